#pragma once
// Level 1's light room (sample_layout.h): a walled room west of the courtyard, its floor at 0,
// its south wall on the west floor's north side with a doorway closed by a gate (a one-leaf
// CKHkDoor without detectors, sliding east 2 at 1.5 a second). A lamp on the west wall casts a
// beam east (along its node's up axis) onto a fixed mirror turned 45 degrees, which sends it
// north onto a receptacle with three stages (light delay 1.5 s), small boxes above it shown one
// by one as it fills. The receptacle's on events open the gate and its off events close it,
// each through a trigger that sends the door its message.
// A second lamp on the east wall lights an orientable mirror (yaw range 90, tilt range 20, stick
// steering) that a hero grabs with the use action from its south side and turns onto a second
// receptacle (three stages).
// Drawn: the floor, walls and gate as shaded boxes, the lamp's housing, the mirror's pane, the
// receptacle and its stages, and each ray's beam mesh (a box along the beam, on the ray's
// target-beam node, which the ray places on its own scaled node and fades in on a target).
// The light component's beam slots hold no fog box: the boxes' specks draw on the game's shared
// random numbers, which would change every random choice of level 1's runs.
// The mechanisms are bundle 0's hooks ahead of the camera beacon; the light component is the
// mechanism group's second. The mirror's outgoing ray rides a child node of the mirror's.

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/pressure_plate.h"
#include "tools/samplegame/sample_layout.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kLightRayClass = 3;          // family 2: CKHkLightRay
constexpr std::uint32_t kLightReceptacleClass = 4;   // family 2: CKHkLightReceptacle
constexpr std::uint32_t kFixedMirrorClass = 5;       // family 2: CKHkFixedMirror
constexpr std::uint32_t kOrientableMirrorClass = 8;  // family 2: CKHkOrientableMirror
constexpr std::uint32_t kLightMecaComponentClass = 7;    // family 6: CKLightMecaCpnt
// The lamp, the mirror and the receptacle, at the beam's height.
constexpr float kLightBeamY = 1.2f;
constexpr float kLightLamp[3] = {kLightRoomX0 + 0.2f, kLightBeamY, 21.0f};
constexpr float kLightMirror[3] = {-8.0f, kLightBeamY, 21.0f};
constexpr float kLightReceptacle[3] = {-8.0f, kLightBeamY, 23.5f};
constexpr float kLightDelay = 1.5f;
// The second puzzle: a lamp on the east wall casts its beam west onto the orientable mirror
// (its base on the floor, its beam leaving 1.2 up along the base's at axis, north, turned by the
// yaw); the second receptacle stands 30 degrees of yaw east of north from it.
constexpr float kLightLamp2[3] = {kLightRoomX1 - 0.2f, kLightBeamY, 15.0f};
constexpr float kOrientMirror[3] = {-9.0f, 0.0f, 15.0f};
constexpr float kLightReceptacle2[3] = {-7.0f, kLightBeamY, 18.4641f};
constexpr float kOrientYawRange = 90.0f, kOrientTiltRange = 20.0f;
// The doorway in the south wall, x -11..-9; the gate opens 2 at 1.5 a second along +x.
constexpr float kLightGateX = -10.0f, kLightGateHalfWidth = 1.0f;
constexpr float kLightGateOpening = 2.0f, kLightGateSpeed = 1.5f;
// The gate's open trigger (the receptacle's on events); its close trigger is the next.
constexpr std::uint32_t kLightGateTrigger = kPlateTrigger + 2;

inline KwnObjectRef LightRoomFirstHookRef() { return MakeKwnObjectRef(kFamilyHook, kLightRayClass, 0); }
inline KwnObjectRef LightComponentRef() { return MakeKwnObjectRef(kFamilyComponent, kLightMecaComponentClass, 0); }
inline KwnObjectRef LightReceptacleRef() { return MakeKwnObjectRef(kFamilyHook, kLightReceptacleClass, 0); }

// The light walk (light.script): the heroes placed on the west floor south of the gate (the test
// places them); hero 0 waits while the first receptacle fills and the gate opens, walks north
// through the doorway up to the orientable mirror's south side, grabs it with the use
// action (Left Ctrl), turns it with the stick (the arrow keys) until its beam rests on the second
// receptacle, and lets go with the use action.
inline constexpr const char* kLightScriptFile = "light.script";
inline constexpr unsigned kLightScriptFrames = 900;
const char* LightScript();
// Where the test places heroes 0, 1 and 2 before the walk.
inline constexpr float kLightHeroStart[3][3] = {{-9.7f, 0.0f, 10.6f}, {-11.8f, 0.0f, 10.0f}, {-7.9f, 0.0f, 10.0f}};

// The room's grounds for sector 0's cluster: the floor (walled on its west, north and east
// sides by its outline), the south wall's two strips either side of the doorway, and last the
// gate's mesh across the doorway (on while the gate is not fully open).
std::vector<kwn::MeshRecord> LightRoomGroundRecords();
// The boxes, added to `drawables` before AddSampleGeometries writes them; false (reported on
// stderr) when the graphics engine could not write them.
bool AddSampleLightRoomDrawables(LevelDrawables* drawables);
// The nodes, hot spots, component, hooks (the lamp first, the gate's next `next`) and the
// gate's triggers. Call after every other plain node, hot spot and trigger, once the mechanism
// group and the courtyard door are written.
void AddSampleLightRoom(kwn::LevelFile& level, KwnObjectRef next);

}  // namespace sample
