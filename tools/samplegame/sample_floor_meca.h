#pragma once
// Level 1's floor mechanisms, east of the courtyard (x 12..30, z 12..30, its own floor at y 0,
// sector 0's grounds on path node G):
// - a springing pressure stone (stone 0) at (21, 15), pressed by hero 0 only; its pressed list
//   opens a gate (a two-leaf CKHkDoor without detectors, north-west of it at (16, 18), whose
//   mesh stops the heroes while it is not fully open) and its released list closes it, through
//   triggers: standing on the stone opens the gate, stepping off closes it once it has risen;
// - a stone pair (stones 2 and 3, x 25.5 and 27.5 at z 15), an assisting stone group
//   (CKHkPressionStoneGroup) of heroes 0 and 1: while hero 0 stands on one stone, hero 1 is sent
//   to the other; once both hold, the group's success opens the pair's gate (at (28.5, 18.5)),
//   the stones stay down and hero 1 is let go 1 s later;
// - a butterfly bridge (CKHkButterflyBridge, two segments of 2 without wings) over a pit
//   x 18..24, z 22..26, its segments sliding north out from under the floor's edge at z 22,
//   opened by a second stone (stone 1) at (21, 20) that stays down.
// The stones' grounds lie flush with the floor, before it in sector 0's ground list (so that a
// hero on one stands on it), their boxes sink 0.1 into it. The floor walk (floor.script): hero 0,
// placed at (21, 13) facing north, walks onto stone 0 and waits while the gate opens, walks
// east onto the pair's west stone while hero 1 takes the east one, then back west and north
// onto stone 1, waits while the bridge slides out, and crosses it.
// The gates are doors 2 and 3 (after the light room's gate, door 1) and the stones' triggers
// follow the light room's two (from kFloorMecaTrigger), both checked at write time.

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/pressure_plate.h"

namespace sample {

struct LevelDrawables;

inline constexpr float kFloorMecaX0 = 12.0f, kFloorMecaX1 = 30.0f, kFloorMecaZ0 = 12.0f, kFloorMecaZ1 = 30.0f;
inline constexpr float kFloorMecaPitX0 = 18.0f, kFloorMecaPitX1 = 24.0f, kFloorMecaPitZ0 = 22.0f,
                       kFloorMecaPitZ1 = 26.0f;
// The walk's line (stones and bridge centred on it), the stones' places along it.
inline constexpr float kFloorMecaLineX = 21.0f;
inline constexpr float kFloorMecaGateStoneZ = 15.0f, kFloorMecaBridgeStoneZ = 20.0f;
inline constexpr float kFloorMecaStoneHalf = 0.6f, kFloorMecaStoneDepth = -0.1f;
// The gate: its frame's place, its leaves' opening and speed.
inline constexpr float kFloorMecaGateX = 16.0f, kFloorMecaGateZ = 18.0f;
inline constexpr float kFloorMecaGateOpening = 1.2f, kFloorMecaGateSpeed = 1.5f;
// The bridge: its root at the pit's south edge, segment length and count.
inline constexpr float kFloorMecaSegmentLength = 2.0f;
inline constexpr std::uint32_t kFloorMecaSegments = 2;

// The stone pair: two springing stones either side of x 26.5 that heroes 0 and 1 press, and its
// gate north-east of them.
inline constexpr float kFloorMecaPairX[2] = {25.5f, 27.5f};
inline constexpr float kFloorMecaPairZ = 15.0f;
inline constexpr float kFloorMecaPairGateX = 28.5f, kFloorMecaPairGateZ = 18.5f;

inline constexpr std::uint32_t kPressionStoneClass = 21;  // family 2: CKHkPressionStone
inline constexpr std::uint32_t kPressionStoneGroupClass = 13;  // family 2: CKHkPressionStoneGroup
inline constexpr std::uint32_t kButterflyBridgeClass = 45;  // family 2: CKHkButterflyBridge
// The gates follow the courtyard's door (door 0) and the light room's gate (door 1).
inline constexpr std::uint32_t kFloorMecaGateDoor = 2, kFloorMecaPairGateDoor = 3;
// The stones' four triggers (the gate's open and close, the bridge's open, the pair gate's open)
// follow the light room gate's two (kLightGateTrigger = kPlateTrigger + 2).
inline constexpr std::uint32_t kFloorMecaTrigger = kPlateTrigger + 4, kFloorMecaTriggerCount = 4;

inline KwnObjectRef FloorMecaFirstHookRef() { return MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 0); }

// The area's static grounds for sector 0's list, in order: stones 0 and 1, the gate's mesh,
// stones 2 and 3, the pair gate's mesh, then the floor's four parts around the pit (the closing
// landing's, the light room's and the courtyard's follow).
std::vector<kwn::MeshRecord> FloorMecaGroundRecords();
// The bridge segments' dynamic grounds (each in its segment node's frame), for the level's
// dynamic ground class after the moving platform's (AddSampleFloorMeca names their nodes).
std::vector<kwn::MeshRecord> FloorMecaDynamicGroundRecords();
// The first of the bridge segments' dynamic grounds (the moving platform's is 0).
inline constexpr std::uint32_t kFloorMecaFirstDynamicGround = 1;

// The boxes (floor, pit, stones, gate leaves, bridge segments), added to `drawables` before
// AddSampleGeometries writes them; false (reported) when they could not be written.
bool AddSampleFloorMecaDrawables(LevelDrawables* drawables);
// True once the boxes are written (AddSampleFloorMeca then places the area).
bool SampleFloorMecaDrawn();
// The nodes, the triggers of the stones' lists and the hooks (stones, bridge, gate), the
// first of which is answered: link it into bundle 0's awake chain; the last names `next`.
// Call after the light room (its gate is door 1, its triggers before these). Answers `next`
// (reported) when the boxes, the scene or the doors and triggers before it are not in place.
KwnObjectRef AddSampleFloorMeca(kwn::LevelFile& level, KwnObjectRef next);

inline constexpr const char* kFloorScriptFile = "floor.script";
inline constexpr unsigned kFloorFrames = 900;
const char* FloorScript();

}  // namespace sample
