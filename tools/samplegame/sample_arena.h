#pragma once
// The sample's arena in level 1: the arena hook (family 2 class 135) at event index 4, awake in
// bundle 0 after the camera beacon, then its three stand-in enemies (family 2 class 25, instances
// 0-2) and the javelin; the arena is owned by a sector the level never announces (the stage's
// preparation takes the heroes). A 4-second countdown, the floor well below the level's ground,
// a totem that rises on a ring just ahead of hero 0 (a hero's strike on it builds
// its player's combo). The level's enemy group (family 4 class 94, the game manager's first group) keeps
// the three on its bench until the arena's "go": then the boxes show and walk towards the heroes
// round the level's start, where hero 0's strikes score. In a one-player game the computer takes
// player 2's hero; the end compares the points and the time both lasted.

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kArenaEventIndex = 4;
constexpr std::uint32_t kArenaHookClass = 135;  // family 2: CKHkZendraGameArena
constexpr std::uint32_t kArenaEnemyClass = 25;  // family 2: CKHkZqEnemy
constexpr std::uint32_t kArenaEnemyGroupClass = 94;  // family 4: CKGrpZqEnemy
constexpr std::uint32_t kArenaEnemies = 3;
constexpr float kArenaTimeLimit = 4.0f;
// Where the enemies stand at the start (enemy 0 just right of hero 0, ahead of its shoulder).
inline constexpr float kArenaEnemyStarts[kArenaEnemies][3] = {
    {-48.6f, 0.5f, 0.5f}, {-47.0f, 0.5f, 4.0f}, {-53.0f, 0.5f, 4.0f}};

// The arena centre, where the totem's eight spawn points ring: just ahead of hero 0 at the start.
inline constexpr float kArenaTotemCentre[3] = {-50.0f, 0.5f, 1.6f};

inline KwnObjectRef ArenaHookRef() { return MakeKwnObjectRef(kFamilyHook, kArenaHookClass, 0); }
inline KwnObjectRef ArenaEnemyRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kArenaEnemyClass, i); }
inline KwnObjectRef ArenaEnemyGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kArenaEnemyGroupClass, 0); }
// The hook's record, the enemy group and the game manager's event hook 4 and first group; the
// last enemy hands the awake chain on to `next`.
void AddSampleArena(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next);
// The enemies' boxes in `drawables` (before AddSampleGeometries writes them), their hidden nodes
// after sector 0's zone node and the enemies themselves; false (reported on stderr) when the boxes
// could not be written.
bool AddSampleArenaProps(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
