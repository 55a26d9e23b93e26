#pragma once
// Level 1's follower: a third sample hook whose linked object is a
// path-finding component (planning mover word 0xC07, obstacles blocking it,
// radius 0.3; reach threshold 0.25) and whose node is a plain movable in node
// A of the graph, west of the obstacle box it marks at play start
// (game/flow/sample_follower.h).

#include "tests/support/kwn_writer.h"

namespace sample {

// Hook 2 of the sample hook class; hook 1 leads to it in the bundle's list.
KwnObjectRef FollowerHookRef();
// Appends the follower's movable (the level's fifth), its hook and its component.
bool AddSampleFollower(kwn::LevelFile& level);
constexpr unsigned kFollowerNodeIndex = 4;  // among the level's plain movables
constexpr float kFollowerStartX = -38.0f, kFollowerStartZ = 0.0f;

}  // namespace sample
