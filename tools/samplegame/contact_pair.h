#pragma once
// Level 1's volume pair: a box standing on the step across the walk line and
// a sphere (radius 0.5) that the sample hook hangs under the hero stand-in's
// node, both active from the start; the collision service tells the sample
// hook (its owner 0) of their contacts with 0x300.

#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kContactSphereClass = 14;  // family 11 (CKBoundingSphere)
// The box on the step: centre and half size (x -25.5 to -24.5, y 0.3 to 1.3, z -0.5 to 0.5).
constexpr float kContactBoxX = -25.0f, kContactBoxY = 0.8f, kContactBoxHalf = 0.5f;
// The sphere in the hero node's frame: 0.5 above its feet.
constexpr float kContactSphereRadius = 0.5f, kContactSphereLift = 0.5f;

// After the scene's volumes: the box joins class 17, the sphere class 14, the
// pair the collision service's record. False when the volumes are not in place.
bool AddSampleContactPair(kwn::LevelFile& level);
// More pairs after the contact pair (listed inactive); false before AddSampleContactPair.
bool AddSampleVolumePairs(kwn::LevelFile& level, const std::vector<kwn::VolumePairRecord>& pairs);
// One more receiver of 0x300 in the collision service's owner list; answers its index for the
// pairs (0xFFFF before AddSampleContactPair).
std::uint16_t AddSampleVolumeOwner(kwn::LevelFile& level, KwnObjectRef owner);

}  // namespace sample
