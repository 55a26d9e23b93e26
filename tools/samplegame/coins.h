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

#include "tests/support/beacon_writer.h"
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
// The coin type's slot in every beacon cluster (slots 0 and 1 hold the hero placements and the pickups).
constexpr std::uint8_t kCoinBeaconSlot = 2;
// The bonus service (CKSrvBonus), its one placement rule (a star) and the soldiers' drop of five coins.
constexpr std::uint32_t kBonusServiceClass = 7;     // family 1
constexpr std::uint32_t kBonusStarClass = 190;      // family 12: CKBonusConfigTypeStar
constexpr std::uint32_t kBonusDataClass = 26;       // family 6: CKBonusData
constexpr std::uint32_t kCoinDropCount = 5;

inline KwnObjectRef BonusGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kBonusGroupClass, 0); }
inline KwnObjectRef CoinPoolRef() { return MakeKwnObjectRef(kFamilyGroup, kBonusPoolClass, 0); }
inline KwnObjectRef CoinHookRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kBonusHookClass, i); }
inline KwnObjectRef CoinComponentRef() { return MakeKwnObjectRef(kFamilyComponent, kBonusComponentClass, 0); }
inline KwnObjectRef BonusServiceRef() { return MakeKwnObjectRef(kFamilyService, kBonusServiceClass, 0); }
inline KwnObjectRef CoinDropRef() { return MakeKwnObjectRef(kFamilyComponent, kBonusDataClass, 0); }

// The coin beacons' points (x, y, z), sector 0's first, then sector 1's.
std::vector<std::array<float, 3>> CoinPoints(std::uint32_t sector);

// The beacon service's coin type: key kCoinBeaconType in slot kCoinBeaconSlot, saved, owned by the pool.
kwn::BeaconTypeSpec CoinBeaconType();
// The coin beacons of `sector` in clusters of their own (one a stretch of the line), each
// naming its place in the sector's set from `firstCluster` on; one state bit a coin (collected)
// from `firstBit` of the set's live bits.
std::vector<kwn::BeaconClusterSpec> CoinBeaconClusters(std::uint16_t sector, std::uint16_t firstCluster,
                                                       std::uint16_t firstBit);

// The disc, added to `drawables` before AddSampleGeometries writes them; false (reported on
// stderr) when the graphics engine could not write it.
bool AddSampleCoinDrawables(LevelDrawables* drawables);
// The coins' plain nodes (hidden) after every other plain node, in sector 0's child list.
bool AddSampleCoinNodes(kwn::LevelFile& level);
// The group in `bundle`, the pool, the hooks and the game manager's group slot 3.
void AddSampleCoins(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef bundle);
// The component and its sound bank (after AddSampleSounds).
void AddSampleCoinComponent(kwn::LevelFile& level);
// The bonus service with its star rule, and the soldiers' drop (a star of five coins).
void AddSampleBonusService(kwn::LevelFile& level);
// The bonus group's bundle record, the last of the level's list.
kwn::Bytes CoinBundleRecord(KwnObjectRef next = kKwnNullRef);

}  // namespace sample
