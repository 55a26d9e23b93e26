#pragma once
// Level 1's crossbow soldier and what it throws. A second enemy type of the courtyard's fight
// zone (type 1, released at most once, from a pool of its own, class 44 instance 1): a soldier
// of kind 0 with weapon variant 2 (family 2 class 25, after the courtyard's two), 2 hit points,
// wearing the third soldier model. Its data (family 6 class 36, instance 1) has one far-band
// attack whose launcher is the crossbow bolts' accessor: each strike shoots a bolt from its left
// hand (hot spot 4) along its facing at 16 a second. Its knock-out drop launcher is the bombs'
// accessor: knocked out by a blow, it drops a bomb where it stood.
//
// The crossbow bolts (family 12 class 80): pool 8, stick mode, following their direction, light
// gravity so that they reach the courtyard's walls, 4 s; each bolt a thin dark shaft node under
// sector 0's root, hidden until shot. The bombs (family 12 class 184, thrown_types.h) get four
// round dark nodes and four fuse spark nodes, yellow to red, that the fuse runs through by its
// quarters. Both accessors are family 12 class 120.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

// Whether the crossbow soldier joins the courtyard's fight. Off while the enemy group runs no
// update of its own (its attack spacing never runs down after the first run-up, so the soldier
// would never shoot) and while the courtyard fight's script does not knock it out (the zone, which
// waits for every type's release, would never be cleared). Off, level 1 holds none of the pieces
// below, and the courtyard fight's script and frame count are those of the two soldiers.
constexpr bool kCrossbowJoinsCourtyard = false;
constexpr std::uint32_t kCrossbowSoldiers = kCrossbowJoinsCourtyard ? 1 : 0;

// The crossbow soldier's enemy type in the courtyard's fight zone, and its release limit.
constexpr std::uint32_t kCrossbowEnemyType = 1;
constexpr std::uint16_t kCrossbowReleaseLimit = 1;
// Its placement in the squad's keys: behind the squad's centre, away from the hero.
constexpr float kCrossbowPlacement[3] = {0.0f, 0.0f, -5.0f};
constexpr std::uint8_t kCrossbowBoltPool = 8;
constexpr std::uint8_t kCrossbowBombPool = 4;
constexpr float kCrossbowBoltSpeed = 16.0f;

KwnObjectRef CrossbowSoldierRef();
KwnObjectRef CrossbowPoolRef();
KwnObjectRef CrossbowBoltsRef();

// The bolts' record with these shaft nodes (null nodes before the scene is written).
kwn::Bytes CrossbowBoltsRecord(const std::vector<KwnObjectRef>& nodes);

// The bolts', bombs' and sparks' drawables and the soldier's dark base, before
// AddSampleGeometries writes them; false (on stderr) when they could not be written.
bool AddSampleCrossbowDrawables(kwn::LevelFile& level, LevelDrawables* drawables);

// The bombs' pieces for their record (thrown_types.h): node per pool entry, the four fuse
// spark nodes; empty before AddSampleCrossbow.
struct CrossbowBombPieces {
  std::vector<KwnObjectRef> nodes;
  std::vector<KwnObjectRef> fuse;
};
const CrossbowBombPieces& CrossbowBombs();

// The shaft, bomb and spark nodes (after every other plain and particle node), the bolts'
// record again with its shafts, the two accessors (the bombs' names the level's one bomb type,
// which AddSampleThrownTypes writes later), the soldier's data, its enemy hook (asleep after the
// courtyard's enemies in the fight bundle), its hidden node and its pool. Call right after
// AddSampleCourtyardFight.
bool AddSampleCrossbow(kwn::LevelFile& level);

}  // namespace sample
