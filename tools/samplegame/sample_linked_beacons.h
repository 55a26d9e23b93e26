#pragma once
// Level 1's linked beacons (game/mechanisms/linked_beacon.h): a chain of three beacons on a
// ground of their own north of the hero grounds (x -50..-15, z 17..30, a sector 0 ground at
// height 0, path node I with no way on or off), each serving hero 1 as a follower. The first
// takes hero 1 when it stands within 1.5 of it; each places the held hero on its point (move mode 4),
// turns it towards the leading hero, holds it with a looping step and, when the leader comes
// within 4.5, hands it on along its near link to the next; the last lets it go. No beacon draws
// on the shared random numbers (chance 100), and nothing in the other runs brings hero 1 here:
// the guides run (guides.script) places hero 0 west of the chain and hero 1 on the first
// beacon, then walks hero 0 east past the three.

#include <cstdint>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr float kBeaconsX0 = -50.0f, kBeaconsZ0 = 17.0f, kBeaconsX1 = -15.0f, kBeaconsZ1 = 30.0f;
inline constexpr std::uint32_t kLinkedBeaconHookClass = 64;   // family 2: CKHkLinkedBeacon
inline constexpr std::uint32_t kLinkedBeaconSeqClass = 296;  // family 12: CKLinkedBeaconSeq
inline constexpr std::uint32_t kLinkedBeaconCount = 3;
// The beacons' points, west to east, and where the guides run places the two heroes.
inline constexpr float kLinkedBeaconPoints[kLinkedBeaconCount][3] = {
    {-36.0f, 0.0f, 23.0f}, {-28.0f, 0.0f, 24.0f}, {-20.0f, 0.0f, 25.0f}};
inline constexpr float kGuidesLeaderStart[3] = {-42.0f, 0.0f, 21.0f};
inline constexpr float kLinkedBeaconNearRadius = 4.5f;

// The chain's ground: a sector 0 ground at height 0.
kwn::MeshRecord LinkedBeaconsGround();
// The step sequence and the three beacons; they follow the crumbling ledge in bundle 0's awake
// chain (after AddSampleCrumblyWall). False (reported) when the ledge is missing.
bool AddSampleLinkedBeacons(kwn::LevelFile& level);

inline constexpr const char* kGuidesScriptFile = "guides.script";
inline constexpr unsigned kGuidesFrames = 360;
const char* GuidesScript();

}  // namespace sample
