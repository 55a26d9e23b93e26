#pragma once
// Level 1's buried bonuses, south of the east floor (x 24..44, z -24..-8, sector 0's ground):
// a buried-bonus group (CKGrpZqBurriedBonus) in a bundle of its own with three hooks over three
// beacons of type key 46 on a row at z = -16, all of one kind: buried until dug up, then a shower
// of coins from the coins' pool. A hero slamming the ground within the inner dig radius brings
// one up. The wake of a bonus draws on the shared random numbers, so the group hands its hooks
// only to beacons within kBuriedBonusWakeRadius of the leading hero: the bonuses lie dormant
// until a hero walks up to them, which no other run of level 1 does.

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/beacon_writer.h"
#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr float kBuriedBonusX0 = 24.0f, kBuriedBonusX1 = 44.0f, kBuriedBonusZ0 = -24.0f, kBuriedBonusZ1 = -8.0f;
constexpr std::uint32_t kBuriedBonusGroupClass = 16;  // family 4: CKGrpZqBurriedBonus
constexpr std::uint32_t kBuriedBonusHookClass = 67;   // family 2: CKHkZqBurriedBonus
constexpr std::uint32_t kBuriedBonusKindClass = 21;   // family 6: CKBurriedBonusCpnt
constexpr std::uint8_t kBuriedBonusBeaconType = 46;
// The type's slot in every beacon cluster (after the coins' slot 2).
constexpr std::uint8_t kBuriedBonusBeaconSlot = 3;
constexpr std::uint32_t kBuriedBonusCount = 3;
constexpr std::uint32_t kBuriedBonusStateBits = 29;
inline constexpr std::array<std::array<float, 3>, kBuriedBonusCount> kBuriedBonusPoints{
    {{30.0f, 0.0f, -16.0f}, {34.0f, 0.0f, -16.0f}, {38.0f, 0.0f, -16.0f}}};
constexpr float kBuriedBonusInnerDig = 2.5f, kBuriedBonusOuterDig = 5.0f;
constexpr float kBuriedBonusWakeRadius = 5.0f;
constexpr float kBuriedBonusRiseHeight = 1.2f, kBuriedBonusRiseSeconds = 0.6f, kBuriedBonusRadius = 0.4f;

inline KwnObjectRef BuriedBonusGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kBuriedBonusGroupClass, 0); }
inline KwnObjectRef BuriedBonusHookRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kBuriedBonusHookClass, i); }

// The area's floor, sector 0's.
std::vector<kwn::MeshRecord> BuriedBonusGroundRecords();
// The beacon service's type: key 46 in slot kBuriedBonusBeaconSlot, saved, owned by the group.
kwn::BeaconTypeSpec BuriedBonusBeaconType();
// The three beacons in a cluster of their own (index `cluster` of sector 0's set), their state
// bits from `firstBit`.
kwn::BeaconClusterSpec BuriedBonusCluster(std::uint16_t cluster, std::uint16_t firstBit);
// The floor, the bonus's box and the ring's emitter (before AddSampleGeometries). False (reported)
// when the graphics engine could not write them.
bool AddSampleBuriedBonusDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The nodes, the kind, the hooks and the group in `bundle`. False (reported) when something it
// needs is missing.
bool AddSampleBuriedBonuses(kwn::LevelFile& level, KwnObjectRef bundle);
// The group's bundle record: the group, its hooks asleep.
kwn::Bytes BuriedBonusBundleRecord();

}  // namespace sample
