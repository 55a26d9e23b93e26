#pragma once
// Level 1's crumbling ledge (CKHkLedge): a second grabbable stretch of the south
// wall's top (z = -8, 2 high), x -44..-40, east of the hero's ledge walk. A hero
// that hangs from it sets it shaking; after 2 s it falls (its ground goes off, the
// hero drops, three drops of the level's rubble fall from along it) and 5 s later
// it is back. Its hook stands on a plain node in sector 0 with the ledge node (no
// geometry: the wall itself is what the hero sees) as its child, and joins bundle
// 0's awake chain right after the courtyard door. The crumbling walk
// (crumbling_ledge.script): hero 0 walks east to below the stretch, south to the
// wall, jumps at it and hangs until the ledge gives way.

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr float kCrumblingLedgeX0 = -44.0f, kCrumblingLedgeX1 = -40.0f;
inline constexpr float kCrumblingShakeSeconds = 2.0f, kCrumblingRespawnSeconds = 5.0f;
inline constexpr std::uint32_t kLedgeHookClass = 86;  // family 2: CKHkLedge

// The stretch of the wall's top: a sector 0 ground whose second flag word allows grabbing.
kwn::MeshRecord CrumblingLedgeGround();

// The ledge's nodes, debris accessor and hook (after AddSampleCourtyardDoor: it follows the door in the
// awake chain; after AddSampleThrownTypes: its debris is the rubble).
// False (reported) without a scene, the door or its ground.
bool AddSampleCrumblingLedge(kwn::LevelFile& level);

inline constexpr const char* kCrumblingLedgeScriptFile = "crumbling_ledge.script";
inline constexpr unsigned kCrumblingLedgeFrames = 420;
const char* CrumblingLedgeScript();

}  // namespace sample
