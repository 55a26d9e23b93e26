#pragma once
// The sample level's bone chains on the blending figure (figure 1): an IK
// chain of one link on its top bone (the head; the base bone below it) that
// the sample hook turns to look at the camera, and an animated chain over its
// two lower bones with a three-by-three grid of breakpoints (its pose grids
// come from an owner that does not exist yet, so it stays idle).

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kIKChainClass = 5;        // family 13: CKIKChain
constexpr std::uint32_t kAnimatedChainClass = 6;  // family 13: CKAnimatedChain
constexpr std::uint32_t kLookingFigure = 1;
constexpr float kLookPitchLimit = 40.0f;  // degrees either way
constexpr float kLookYawLimit = 80.0f;

void AddSampleChains(kwn::LevelFile& level);

}  // namespace sample
