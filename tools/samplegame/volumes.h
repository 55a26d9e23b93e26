#pragma once
// The sample level's bounding volumes, leaves under sector 0's root after the
// light leaves: a moving sphere that tracks its motion at the sign, a box
// around the lower fence and a vertical cylinder around the upper one. No
// owner: nothing answers their contacts yet.

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kMovingSphereClass = 15;  // family 11 (CKDynamicBoundingSphere)
constexpr std::uint32_t kAABBClass = 17;          // family 11 (CKAABB)
constexpr std::uint32_t kCylinderClass = 24;      // family 11 (CKAACylinder)

// The first volume of the chain.
inline KwnObjectRef FirstVolumeRef() { return MakeKwnObjectRef(kFamilySceneNode, kMovingSphereClass, 0); }

// The three volumes under `parent`.
void AddSampleVolumes(kwn::LevelFile& level, KwnObjectRef parent);

}  // namespace sample
