#pragma once
// Level 1's thrown projectile types: "bombs" (pool 4, a 3 s fuse, a small
// explosion) and "rubble" (debris: pool 24, bouncing, spinning, shrinking and
// fading). Their pools have no scene nodes yet: nothing throws them so far.

#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

// Writes both types (and the bombs' explosion data); answers their references
// in the projectile service's list order.
std::vector<KwnObjectRef> AddSampleThrownTypes(kwn::LevelFile& level);

}  // namespace sample
