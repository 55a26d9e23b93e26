#pragma once
// Level 1's hazard yard north of the east floor, x 50..70, z 12..30 (sector 0's): a floor slab at
// y = 0; a barrel ramp along its south side (a slope of its own from x 52 down to x 60, a bump at
// x 62, the foot at x 68) down which a spawner sends the four barrels of its pool, in fixed 0.01 s
// steps, bursting at the foot; and across the yard's middle a ram (a push kill object) that comes
// down from its parked height and cycles back and forth along x from play start; over the rest
// of the yard a scrap shower drops the level's rubble near hero 0 while it is inside (a growing
// ground marker and a rising tone first). The spawner and
// the ram are bundle 0's awake hooks right after the courtyard door, owned by a sector the level
// never loads: they stay dormant (no update, no random draw) until hero 0 first walks into the
// yard, whose detector's trigger has the sample hook announce that sector. Heroes are not walked there (the view
// is placed over the yard by the tests).

#include <cstdint>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/sample_floor_meca.h"

namespace sample {

struct LevelDrawables;

constexpr float kHazardsX0 = 50.0f, kHazardsX1 = 70.0f, kHazardsZ0 = 12.0f, kHazardsZ1 = 30.0f;
// The owner sector of the yard's hooks: announced by the yard's own run only, when hero 0 first
// walks into the yard (its detector's trigger asks the sample hook).
constexpr std::uint32_t kHazardsSector = 0xFE;
// The yard's trigger follows the floor mechanisms'.
inline constexpr std::uint32_t kHazardTrigger = kFloorMecaTrigger + kFloorMecaTriggerCount, kHazardTriggerCount = 1;
constexpr std::uint32_t kPushKillObjectClass = 53;  // family 2: CKHkPushKillObject
// The ram's node at its working place (offset 0), its cycle offsets along x and their times.
inline constexpr float kRamStart[3] = {56.0f, 0.6f, 21.0f};
inline constexpr float kRamCycle[3][2] = {{0.0f, 0.0f}, {1.0f, 6.0f}, {2.0f, 0.0f}};  // (time, offset)
constexpr float kRamParkedOffset = 3.0f;  // above its working place (the approach axis is up)

inline KwnObjectRef RamRef() { return MakeKwnObjectRef(kFamilyHook, kPushKillObjectClass, 0); }

constexpr std::uint32_t kRollingBarrelClass = 256;  // family 2: CKHkRollingBarrel
constexpr std::uint32_t kBarrelCount = 4;
constexpr float kBarrelRadius = 0.5f;
// The barrels' path (their centres): down the ramp, over the bump, to the foot.
inline constexpr float kBarrelPath[5][3] = {
    {52.0f, 2.5f, 15.0f}, {60.0f, 0.5f, 15.0f}, {62.0f, 0.8f, 15.0f}, {63.0f, 0.5f, 15.0f}, {68.0f, 0.5f, 15.0f}};
// The schedule: a period and the spawn times inside it.
constexpr float kBarrelPeriod = 3.0f;
inline constexpr float kBarrelSpawnTimes[2] = {0.5f, 2.0f};
inline KwnObjectRef BarrelSpawnerRef() { return MakeKwnObjectRef(kFamilyHook, kRollingBarrelClass, 0); }

// The scrap shower's node (moved to each drop point) and the yard's ground at y = 0.
inline constexpr float kScrapShowerAt[3] = {60.0f, 0.0f, 24.0f};
constexpr std::uint32_t kScrapShowerClass = 73;  // family 2: CKHkScrapShower
inline KwnObjectRef ScrapShowerRef() { return MakeKwnObjectRef(kFamilyHook, kScrapShowerClass, 0); }
kwn::MeshRecord HazardYardGround();

// The slab's, the ramp's, the barrels' and the ram's boxes (before AddSampleGeometries). False (reported) when the graphics
// engine could not write them.
bool AddSampleHazardDrawables(LevelDrawables* drawables);
// The nodes, the sounds, the path, the barrel pool, the spawner and the ram (after the courtyard door, with the scene and the sounds in
// place). False (reported) when something they need is missing.
bool AddSampleHazards(kwn::LevelFile& level);

constexpr std::uint32_t kSandalClass = 188;  // family 12: CKSandal
constexpr std::uint8_t kSandalPool = 2;
// The sandal projectile type for the level's projectile list: a pool of two records without
// nodes (no sample object throws sandals), lifetime 1.5 s, fading out over its last 0.5 s.
KwnObjectRef AddSampleSandalType(kwn::LevelFile& level);

}  // namespace sample
