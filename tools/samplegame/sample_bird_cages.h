#pragma once
// Level 1's bird cages (game/mechanisms/bird_cage.h) on a ground of their own north of the east
// floor (x 36..50, z 12..30, a sector 0 ground at height 0, no path cells: the heroes are placed
// there by the birds run). A bird-cage group in a bundle of its own hands three cage hooks to
// three cage beacons (type key 73) holding 3, 2 and 1 caged birds of one untracked zone; a hero's
// attack on a bird frees it: the birds above settle one place and a flying bird rises from the
// cage and flies off along the zone's path. The group takes its reference point from the leading
// hero and wakes a cage only within kBirdCageRadius of him, so nothing here runs (nor draws on
// the shared random numbers) until a hero comes to the cages: no other run brings one here. The
// birds run (birds.script) places hero 0 south of each cage in turn and strikes until it is empty,
// walking away and back between the first two.

#include <cstdint>

#include "tests/support/beacon_writer.h"
#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

inline constexpr float kBirdCagesX0 = 36.0f, kBirdCagesZ0 = 12.0f, kBirdCagesX1 = 50.0f, kBirdCagesZ1 = 30.0f;
inline constexpr std::uint32_t kBirdCageGroupClass = 34;  // family 4: CKGrpZqBirdCage
inline constexpr std::uint32_t kBirdZoneHookClass = 119;  // family 2: CKHkZqBirdZone
inline constexpr std::uint32_t kBirdHookClass = 120;      // family 2: CKHkZqBird
inline constexpr std::uint32_t kBirdCageHookClass = 121;  // family 2: CKHkZqBirdCage
inline constexpr std::uint32_t kBirdCageCount = 3;
inline constexpr std::uint32_t kFlyingBirdCount = 2;
inline constexpr std::uint32_t kCagedBirdModels = 6;
// The cages' points (x, z on the ground) and their birds.
inline constexpr float kBirdCagePoints[kBirdCageCount][2] = {{40.0f, 22.0f}, {46.0f, 22.0f}, {43.0f, 27.0f}};
inline constexpr std::uint8_t kBirdCageBirds[kBirdCageCount] = {3, 2, 1};
// A cage wakes when the leading hero comes this close.
inline constexpr float kBirdCageRadius = 6.0f;
// The cage beacons' slot in their cluster and their 3 live bits each.
inline constexpr std::uint16_t kBirdCageBeaconSlot = 4;
inline constexpr std::uint32_t kBirdCageBeaconBits = 3 * kBirdCageCount;

inline KwnObjectRef BirdCageGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kBirdCageGroupClass, 0); }

// The cages' ground: a sector 0 ground at height 0.
kwn::MeshRecord BirdCagesGround();
// The beacon service's cage type (key 73, owned by the group) and the cluster of the three cage
// beacons (cluster `index` of sector 0's set), their live bits from `firstBit` of the set's;
// `liveBits` gets their initial counts.
kwn::BeaconTypeSpec BirdCageBeaconType();
kwn::BeaconClusterSpec BirdCageBeaconCluster(std::uint16_t index, std::uint16_t firstBit, kwn::Bytes* liveBits);
// The caged and flying birds' boxes among the extra drawables. False (reported) when they could
// not be written.
bool AddSampleBirdCageDrawables(LevelDrawables* drawables);
// The birds' nodes, hit volumes (paired with the heroes' attack spheres), the zone's path, the
// zone, cages and flying birds, and the group in a bundle of its own (after the heroes' attack
// volumes and the characters' line). False (reported) when something it builds on is missing.
bool AddSampleBirdCages(kwn::LevelFile& level);

inline constexpr const char* kBirdsScriptFile = "birds.script";
inline constexpr unsigned kBirdsFrames = 1500;
const char* BirdsScript();

}  // namespace sample
