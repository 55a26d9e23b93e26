#pragma once
// The courtyard's fight zone (level 1). Sector 0's fight-zone root (family 4 class 100) holds one
// zone (class 95): armed on its own, it activates when hero 0's node stands in its activation box
// (world coordinates: the courtyard from 2 past the door, x -4..12, z 14..28, y -2..4, so that
// the heroes following hero 0 are through the door when it shuts; the objective box is the
// courtyard and 2 more on each side). Its activated list logs "logic: courtyard fight started",
// asks the zone to fill its squad (message 0xD02, type 0), shuts the courtyard door behind the heroes (its sensors off,
// 0x999, and closed, 0x997) and sets the enemy group's zone flag (0x1305: the HUD's health and
// money rows stay while it runs); its ended list (the goal reached: both soldiers released and
// down) logs "logic: courtyard fight cleared" and opens the door again (0x996). Its one enemy
// type comes from a squad pool (class 44) holding the two soldiers (family 2 class 25,
// instances 3 and 4, after the arena's), released at most twice, no
// total limit, at two spawn points in the opening of the courtyard's north wall, just inside its
// floor (rule 1: out of the camera's widened cone). The squad (class 24) has one step: a matrix at the
// courtyard's centre that stays there (follow mode 0) and turns to face the leading hero, and a
// two-key choreography (family 12 classes 27 and 15) whose two placements, 2 either side of the
// centre, swap every 4 seconds; the enemies carry the soldier's data (soldier.h) and walk to
// their placements through their approach state, pushed apart by the avoidance service, each
// wearing a soldier model of its own (soldier.h). The zone's
// component (family 6 class 56) is of type 2 without a goal counter (the enemy group's zone flag
// runs while the zone does), with two attackers and 1.5 seconds between attacks, which the enemy
// group (run by its own bundle, the sixth) counts down. The root, zone, squad and the two enemies live in a bundle of their own (the fifth,
// which the coins' bundle leads to): the zone, the squad and the enemies asleep in its sleeping
// list, so that sector 0's announcement reaches them, until the root wakes the zone at play
// start and the squad wakes the enemies it takes. The collision service pairs each hero's attack
// volume (hero_volumes.h) with each soldier's hurt volumes.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/crossbow.h"
#include "tools/samplegame/slab.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kCourtyardFightEnemies = 2;
// The gap in the north wall the enemies come through: x 3..5 at z = 28.
constexpr float kCourtyardGapX0 = 3.0f, kCourtyardGapX1 = 5.0f;
constexpr float kCourtyardFightSwapSeconds = 4.0f;
// The squad's two placements stand this far either side of its centre, along its right axis.
constexpr float kCourtyardFightPlacementOffset = 2.0f;
// The activated list's triggers (the log, the fill, then after the ended list's the zone flag),
// after the slab's.
constexpr std::uint32_t kCourtyardFightTrigger = kSlabTrigger + 1;
// Their actions: the two logs, the fill (and the crossbow soldier's when it joins) with the
// door's sensors off and its close, the door's open, the zone flag.
constexpr std::uint32_t kCourtyardFightActions = 7 + kCrossbowSoldiers;

KwnObjectRef CourtyardFightBundleRef();
KwnObjectRef CourtyardFightZoneRef();
KwnObjectRef CourtyardSquadRef();

// The enemies' soldier figures (soldier.h), their materials added to `drawables` before
// AddSampleGeometries writes them; false (reported on stderr) when they could not be written.
bool AddSampleCourtyardFightDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The root, zone, component, squad, choreography, pool and the two enemies with their hidden
// nodes (after every other plain node), the fifth bundle and the end lists' logic. Call after
// AddSampleArenaProps (the arena's enemies come first) and after every other trigger is in place.
bool AddSampleCourtyardFight(kwn::LevelFile& level);
// The bundle record: root of the fight zones, its zone and squad asleep.
kwn::Bytes CourtyardFightBundleRecord();

}  // namespace sample
