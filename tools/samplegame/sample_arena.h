#pragma once
// The sample's arena in level 1: the arena hook (family 2 class 135) at event index 4, awake in
// bundle 0 after the camera beacon and before the javelin, owned by a sector the level never
// announces (the stage's preparation takes the heroes). A 4-second countdown, the floor well
// below the level's ground, no totem and no enemies yet: the stage runs its clock, the computer
// takes player 2's hero in a one-player game, and the end compares the time both lasted.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kArenaEventIndex = 4;
constexpr std::uint32_t kArenaHookClass = 135;  // family 2: CKHkZendraGameArena
constexpr float kArenaTimeLimit = 4.0f;

inline KwnObjectRef ArenaHookRef() { return MakeKwnObjectRef(kFamilyHook, kArenaHookClass, 0); }
// The hook's record; its next awake hook is `next`.
void AddSampleArena(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next);

}  // namespace sample
