#pragma once
// Level 1's coins: a bonus group (CKGrpBonus, game manager group slot 3, in a
// bundle of its own) with one game bonus pool (CKGrpZqBonusPool) of 24 coin
// hooks (CKHkBasicBonus) on hidden plain nodes under sector 0's root, each a
// small gold disc, sharing one CKBonusCpnt (half a turn a second, a bob, a magnet
// flight to the hero) and one pick-up sound. The pool owns beacon type key 1:
// 20 coin beacons along the walk line into the courtyard (sector 0) and 10 in
// sector 1 (kCoinPoints). Collected coins stay collected (respawn mode 0).

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"
#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kBonusGroupClass = 92;      // family 4: CKGrpBonus
constexpr std::uint32_t kBonusPoolClass = 31;       // family 4: CKGrpZqBonusPool
constexpr std::uint32_t kBonusHookClass = 114;      // family 2: CKHkBasicBonus
constexpr std::uint32_t kBonusComponentClass = 22;  // family 6: CKBonusCpnt
constexpr std::uint32_t kCoinHooks = 24;
constexpr std::uint32_t kCoinBonusKey = 1;
constexpr std::uint8_t kCoinBeaconType = 1;
constexpr std::uint32_t kCoinPlacementsPerUpdate = 4;
constexpr float kCoinPlacementRadius = 30.0f;
constexpr std::uint32_t kCoinsInSectorZero = 20, kCoinsInSectorOne = 10;

inline KwnObjectRef BonusGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kBonusGroupClass, 0); }
inline KwnObjectRef CoinPoolRef() { return MakeKwnObjectRef(kFamilyGroup, kBonusPoolClass, 0); }
inline KwnObjectRef CoinHookRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kBonusHookClass, i); }
inline KwnObjectRef CoinComponentRef() { return MakeKwnObjectRef(kFamilyComponent, kBonusComponentClass, 0); }

// The coin beacons' points (x, y, z), sector 0's first, then sector 1's.
std::vector<std::array<float, 3>> CoinPoints(std::uint32_t sector);

// The disc, added to `drawables` before AddSampleGeometries writes them; false (reported on
// stderr) when the graphics engine could not write it.
bool AddSampleCoinDrawables(LevelDrawables* drawables);
// The coins' plain nodes (hidden) after every other plain node, in sector 0's child list.
bool AddSampleCoinNodes(kwn::LevelFile& level);
// The group in `bundle`, the pool, the hooks and the game manager's group slot 3.
void AddSampleCoins(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef bundle);
// The component and its sound bank (after AddSampleSounds).
void AddSampleCoinComponent(kwn::LevelFile& level);
// The bonus group's bundle record, the last of the level's list.
kwn::Bytes CoinBundleRecord();

}  // namespace sample
