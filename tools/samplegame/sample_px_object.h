#pragma once
// The crate's physics-object hook (game/mechanisms/px_object.h): the crate body of
// level 1 (physics.h) with a spark emitter for its contacts with other bodies and a
// dust emitter for its ground contacts, both particle nodes on the crate, idle.
// Nothing moves the crate, so the hook stays quiet; the tests set the body's
// velocity and contacts to drive it.

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

// The hook's class (family 2) and the emitters' speeds: a contact faster than its
// threshold emits with its speed times the factor.
constexpr std::uint32_t kPxObjectHookClass = 107;
constexpr float kPxObjectSparkThreshold = 1.0f, kPxObjectSparkFactor = 0.5f;
constexpr float kPxObjectDustThreshold = 0.5f, kPxObjectDustFactor = 0.3f;

// The spark and dust emitters' geometries; false (the reason on stderr) when they
// could not be written.
bool AddSamplePxObjectDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The two particle nodes (after every other particle node, in sector 0's children)
// and the hook; false when the drawables are missing.
bool AddSamplePxObject(kwn::LevelFile& level);
// The hook's reference, and the particle node of its sparks (0) or dust (1).
KwnObjectRef PxObjectHookRef();

}  // namespace sample
