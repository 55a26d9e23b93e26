#pragma once
// Level 1's path-finding graph: seven nodes (A the floor west of x = -10 with
// the slope's and the platform's cells walled, B the floor east of it up to x 70 with the
// hole's, the platform's and the east ravine's (x 60..64) cells walled, C the drawn ground below the drop,
// D the platform's top, stacked over A and B, E the arena's platform in the
// south-west, beside A in its leaf, with no way on or off, F the courtyard north of the east
// floor), G the ground north of the east floor (x 12..36, z 12..30), H the rolling block's area
// south of the east floor (x 12..24, z -24..-8, no way on or off), I the linked beacons' ground
// north of the hero grounds (x -50..-15, z 17..30, no way on or off: the heroes are placed there), twelve transitions (A and B both ways, B down to C, the lift from C back to B, closed
// until sector 1 becomes active, the floor west and east of the platform onto it and back,
// B into the courtyard and back through its door, open while the door is, and B and G both
// ways across z = 12), the
// quad tree over them and the path-finding service's record.

#include "tests/support/kwn_writer.h"

namespace sample {

void AddSampleNavigation(kwn::LevelFile& level);
// The path-finding service's reference, for the level's service list.
KwnObjectRef PathFindingServiceRef();
// The lift transition (C to B), opened by level 1's logic.
KwnObjectRef LiftTransitionRef();
// Node indices in the service's table.
constexpr unsigned kNavNodeA = 0, kNavNodeB = 1, kNavNodeC = 2, kNavNodeD = 3, kNavNodeE = 4, kNavNodeF = 5,
                   kNavNodeG = 6, kNavNodeH = 7, kNavNodeI = 8;
// The courtyard door's transitions: 0 from B into the courtyard (node F), 1 back; the door
// opens and shuts them.
KwnObjectRef CourtyardTransitionRef(std::uint32_t i);

}  // namespace sample
