#pragma once
// Level 1's path-finding graph: three nodes (A the floor west of x = -10 with
// the slope's cells walled, B the floor east of it with the hole's cells
// walled, C the drawn ground below the drop), four transitions (A and B both
// ways, B down to C, and the lift from C back to B, closed until sector 1
// becomes active), the quad tree over them and the path-finding service's
// record.

#include "tests/support/kwn_writer.h"

namespace sample {

void AddSampleNavigation(kwn::LevelFile& level);
// The path-finding service's reference, for the level's service list.
KwnObjectRef PathFindingServiceRef();
// The lift transition (C to B), opened by level 1's logic.
KwnObjectRef LiftTransitionRef();
// Node indices in the service's table.
constexpr unsigned kNavNodeA = 0, kNavNodeB = 1, kNavNodeC = 2;

}  // namespace sample
