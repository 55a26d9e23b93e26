#pragma once
// The sample level's physics objects: a crate body (a 1 x 1 x 1 box of mass
// 10) driving a plain crate node on the floor, tied to the world by a fixed
// joint, and a kinematic body in follow mode on the platform's node, with
// their shape containers and islands. They are loaded data only: nothing
// steps them.

#include "tests/support/kwn_writer.h"

namespace sample {

// The crate's node: the level's fourth movable (after the hero's node, the
// platform's and the path marker).
constexpr std::uint32_t kCrateNodeIndex = 3;
// The crate's centre on the floor, clear of the tracked walks.
constexpr float kCrateX = -6.0f, kCrateY = 0.5f, kCrateZ = -6.0f;

// The physics service's reference, for the level's service list.
KwnObjectRef PhysicsServiceRef();
// The bodies, joint, shapes and containers, and the crate's node; false when
// the movables are not as expected (the reason is on stderr).
bool AddSamplePhysics(kwn::LevelFile& level);

}  // namespace sample
