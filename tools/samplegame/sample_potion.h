#pragma once
// Level 1's potion spawner: a potion spawner (CKHkZqPotionSpawner, respawning) beside the
// start, and the potion it places: a second game bonus pool (CKGrpZqBonusPool, bonus key 6)
// of the bonus group, after the coins' pool, with two potion hooks (CKHkBasicBonus) on
// hidden plain nodes, each a small red flask, sharing one bonus component (picked up within
// 0.9 m, bobbing, collected at once). The spawner places the potion at once and again 3 s
// after it has been taken.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kPotionSpawnerClass = 127;  // family 2: CKHkZqPotionSpawner
constexpr std::uint32_t kPotionBonusKey = 6;
constexpr std::uint32_t kPotionHooks = 2;
constexpr float kPotionAt[3] = {2.5f, -2.6f, 6.0f};
constexpr float kPotionRespawnSeconds = 3.0f;

inline KwnObjectRef PotionSpawnerRef() { return MakeKwnObjectRef(kFamilyHook, kPotionSpawnerClass, 0); }

// The flask among the extra drawables (before AddSampleGeometries). False (reported) when the
// graphics engine could not write it.
bool AddSamplePotionDrawables(LevelDrawables* drawables);
bool SamplePotionDrawn();
// The potion's nodes, hooks, component and pool (after AddSampleCoinNodes and
// AddSampleCoinComponent), and the spawner, whose life link names `next`.
bool AddSamplePotion(kwn::LevelFile& level, KwnObjectRef next);

}  // namespace sample
