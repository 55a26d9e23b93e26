#pragma once
// The sample's arena in level 1: the arena hook (family 2 class 135) at event index 4, awake in
// bundle 0 after the camera beacon, then its three stand-in enemies (family 2 class 25, instances
// 0-2) and the javelin; the arena is owned by a sector the level never announces (the stage's
// preparation takes the heroes). The arena is a raised platform, 16 x 12 and 1.5 high, on a floor
// of its own in the level's far south-west, away from the other play round the spawn: the arena's
// hook names the platform's node, so each stage puts the two heroes on it, either side of its
// centre, facing north (the musical fight's hook names the same node and plays there too). A hero
// who steps off drops to the floor below, under the arena's fall height, and is out. A 4-second
// countdown, a totem that rises on a ring just ahead of player 1 (a hero's attack volume touching
// its volume builds its player's combo; the totem, family 2 class 2002, is awake after the
// enemies). The level's enemy group (family 4 class 94, the game manager's first group) keeps
// the three on its bench until the arena's "go": then the boxes show and walk towards the heroes
// on the platform, where player 1's strikes score. In a one-player game the computer takes
// player 2's hero; the end compares the points and the time both lasted.

#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kArenaEventIndex = 4;
constexpr std::uint32_t kArenaHookClass = 135;  // family 2: CKHkZendraGameArena
constexpr std::uint32_t kArenaEnemyClass = 25;  // family 2: CKHkZqEnemy
constexpr std::uint32_t kArenaEnemyGroupClass = 94;  // family 4: CKGrpZqEnemy
constexpr std::uint32_t kArenaEnemies = 3;
constexpr float kArenaTimeLimit = 4.0f;
// The platform: its top's centre (where its node stands), its half sizes and the floor round it.
inline constexpr float kArenaPlatformTop[3] = {-85.0f, 1.5f, -20.0f};
inline constexpr float kArenaPlatformHalf[3] = {8.0f, 0.75f, 6.0f};
inline constexpr float kArenaFloorMin[2] = {-99.0f, -29.0f}, kArenaFloorMax[2] = {-71.0f, -11.0f};  // x, z
// The arena's fall height: between the floor (0) and the platform's top.
constexpr float kArenaFallHeight = 0.5f;
// Where the enemies stand at the start, on the platform: enemy 0 between the heroes, just ahead
// of player 1's shoulder, the others 4 ahead on either side.
inline constexpr float kArenaEnemyStarts[kArenaEnemies][3] = {
    {-85.1f, 2.0f, -19.5f}, {-83.5f, 2.0f, -16.0f}, {-89.5f, 2.0f, -16.0f}};

// The arena centre, where the totem's eight spawn points ring: just ahead of player 1 at the start.
inline constexpr float kArenaTotemCentre[3] = {-86.5f, 2.0f, -18.4f};

inline KwnObjectRef ArenaHookRef() { return MakeKwnObjectRef(kFamilyHook, kArenaHookClass, 0); }
inline KwnObjectRef ArenaEnemyRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kArenaEnemyClass, i); }
inline KwnObjectRef ArenaEnemyGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kArenaEnemyGroupClass, 0); }
// The enemy group's own bundle (family 12 class 3, the sixth, after the courtyard fight's): it
// names the group, so the group runs each frame (its attack spacing, alert and leadership timers).
constexpr std::uint32_t kEnemyGroupBundle = 5;
inline KwnObjectRef EnemyGroupBundleRef() { return MakeKwnObjectRef(kFamilyLogic, 3, kEnemyGroupBundle); }
kwn::Bytes EnemyGroupBundleRecord(KwnObjectRef next = kKwnNullRef);
// The hook's record, the enemy group and the game manager's event hook 4 and first group; the
// last enemy hands the awake chain on to `next`.
void AddSampleArena(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next);
// The enemies' boxes in `drawables` (before AddSampleGeometries writes them), their hidden nodes
// after sector 0's zone node, the enemies themselves, and the platform and its floor (boxes and
// nodes; the arena's and the musical fight's hooks name the platform's node); false (reported on
// stderr) when the boxes could not be written.
bool AddSampleArenaProps(kwn::LevelFile& level, LevelDrawables* drawables);
// The totem's volume (a sphere the arena hangs under the totem node, read by the totem's own hit
// test) and its pairs with the heroes' attack volumes; call after the heroes' attack volumes and
// the collision service are written. False (reported on stderr) when the pairs could not be added.
bool AddSampleArenaTotemVolume(kwn::LevelFile& level);
// The platform's ground and the floor round it, for sector 0's grounds.
std::vector<kwn::MeshRecord> ArenaGrounds();

}  // namespace sample
