#pragma once
// Level 1's tracker manager (game/mechanisms/tracker_manager.h), beside the buried bonuses
// (x 24..44, z -24..-8): one zone pair along the south edge, the first zone west
// (x 26..34, z -24..-20) and the second east (x 36..44), each watched for heroes 0 and 1, and two
// marker beacons north of them. While the leading hero stands in either zone, a free follower is
// sent (0xC3A) to the marker nearest the leader: the west marker from the first zone, the east
// one from the second. Nothing in it draws on the shared random numbers, and no other run of
// level 1 brings a hero into the zones.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr std::uint32_t kTrackerHookClass = 61;  // family 2: CKHkTrackerManager
// The zones (x0, z0, x1, z1) and the markers' points.
inline constexpr float kTrackerZones[2][4] = {{26.0f, -24.0f, 34.0f, -20.0f}, {36.0f, -24.0f, 44.0f, -20.0f}};
inline constexpr float kTrackerMarkers[2][3] = {{28.0f, 0.0f, -12.0f}, {40.0f, 0.0f, -12.0f}};

// The detectors, their hero lists, the markers and the manager, which follows the crumbling
// ledge in bundle 0's awake chain (after AddSampleLinkedBeacons). False (reported) when the
// ledge or the detection service's record is missing.
bool AddSampleTracker(kwn::LevelFile& level);

}  // namespace sample
