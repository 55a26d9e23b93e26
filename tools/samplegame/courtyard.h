#pragma once
// Level 1's courtyard: a walled yard north of the east floor (x -4..12, z 12..28)
// with a floor, walls 2 high drawn as boxes (the north wall open at x 3..5, where the courtyard
// fight's enemies come in: courtyard_fight.h), a path-graph node of its own and two
// transitions through its south wall (z = 12), where a two-leaf sliding door
// (CKHkDoor) stands in a doorway 2 wide round x = 8, its leaves the children of a frame
// node at the doorway's middle (sector 0's children keep their order when the door
// moves its second leaf beside the first). Each leaf is 1 wide; the
// door opens 1.2 at 1.5 a second along +x (the second leaf the other way). Its
// collision mesh is a ground strip across the doorway whose two outline edges
// face away from it: on while the door is not fully open, it stops the heroes.
// One detector pair in automatic mode (hook flag bits 7 and 9): A outside, B
// inside; entering either opens the door, and leaving the pair after passing
// asks for a close that comes due once hero 0 is farther from the door than
// its camera is from it, plus 0.5. The movement loops a low tone and the ends
// play a short one (a sound list of their own). The opened and closed lists
// fire triggers 18 and 19, which send the sample hook kMsgSampleCourtyardDoor
// (logged "logic: courtyard door opened" / "closed").

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr float kCourtyardX0 = -4.0f, kCourtyardX1 = 12.0f, kCourtyardZ0 = 12.0f, kCourtyardZ1 = 28.0f;
constexpr float kCourtyardWallHeight = 2.0f;
// The doorway, x 7..9 in the south wall; the door node stands at its middle.
constexpr float kCourtyardDoorX = 8.0f, kCourtyardDoorHalfWidth = 1.0f;
constexpr float kCourtyardDoorOpening = 1.2f, kCourtyardDoorSpeed = 1.5f;
constexpr std::uint32_t kDoorClass = 101;  // family 2: CKHkDoor
// The opened list's trigger; the closed list's is the next.
constexpr std::uint32_t kCourtyardDoorTrigger = 18;

inline KwnObjectRef CourtyardDoorRef() { return MakeKwnObjectRef(kFamilyHook, kDoorClass, 0); }

// The courtyard's grounds for sector 0's cluster, appended after the others: the floor
// (walled on its west, north and east sides by its outline), the south wall's two parts
// either side of the doorway, and last the door's mesh across the doorway.
std::vector<kwn::MeshRecord> CourtyardGroundRecords();

// The boxes (floor, walls, the two leaves), added to `drawables` before AddSampleGeometries
// writes them; false (reported on stderr) when the graphics engine could not write them.
bool AddSampleCourtyardDrawables(LevelDrawables* drawables);
// Their plain nodes, after every other plain node: the scenery and the doorway's frame in
// sector 0's child list, the two leaves under the frame.
bool AddSampleCourtyardNodes(kwn::LevelFile& level);
// The door hook (bundle 0's first awake object, its next `next`), its detectors, sounds,
// the logic of its end lists and its mesh (the ground `doorMesh`). Call after
// AddSampleCourtyardNodes, AddSampleHeroSequence (the triggers before 18 are in place) and
// AddSampleSounds.
bool AddSampleCourtyardDoor(kwn::LevelFile& level, KwnObjectRef next, KwnObjectRef doorMesh);

}  // namespace sample
