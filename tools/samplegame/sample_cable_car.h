#pragma once
// Level 1's cable cars, east of the push obstacle's ground, x 44..70, z -8..12.
// The cable car (CKHkTelepher):
// Sector 1's floor ends at x = 60 over a ravine 4 wide (x 60..64, its floor 6 down); the far
// side is a ground of its own (x 64..70). Both rims carry walls 2 high (height records on the
// grounds' rim edges): heroes cannot walk into the ravine. A cable 3.35 up on two gantries runs
// over it along z = 4; the car hangs from it, its floor on the cable path (x 57 to 67, y 0,
// one flag at 0.5: the departure mark 1.7). A boarding detector west of the car (x 53..55.8)
// names the car's rider: hero 0 walking in is led into the cabin, gate 1 shuts behind it,
// gate 2 opens ahead and the car crosses with a swaying cabin and a spinning pulley; at the
// far end hero 0 jumps off to the landing point (69.2, 0, 4) and the empty car runs back.
// The car's nodes and the scenery are plain nodes after every other one, boxes of the level's
// extra drawables; its sounds are four tones of a list of their own (running loop, seat, gate,
// arrival); its shadow goes through the heroes' shadow component. The hook follows the
// courtyard door in bundle 0's awake chain.
// The towed car (CKHkTelepherTowed) stands south of it at the foot of a slope (x 50..59, z -6..-3,
// rising 1.5 eastwards): its cable climbs from (47, 2, -2) to (58, 4.5, -2), one flag at 0.3.
// Hero 0 walking into the detector under it boards; hero 1 is led meanwhile to the pull spot
// beside it and, once hero 0 sits, the game switches to hero 1, who grabs the rope's handle
// with the action control (Left Ctrl) and pulls the car up while it walks east holding it.
// Letting go (0.3 s without the control) lets the car roll back to its departure mark. Its
// hook follows the cable car's.

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kCableCarHookClass = 158;  // family 2: CKHkTelepher
constexpr std::uint32_t kTowedCarHookClass = 159;  // family 2: CKHkTelepherTowed
inline constexpr float kCableCarX0 = 44.0f, kCableCarX1 = 70.0f, kCableCarZ0 = -8.0f, kCableCarZ1 = 12.0f;
// The ravine between the west rim (sector 1's floor's east edge) and the far side.
inline constexpr float kCableCarRavineX0 = 60.0f, kCableCarRavineX1 = 64.0f;
// The cable path (the car's floor) and the far side's landing point.
inline constexpr float kCableCarStart[3] = {57.0f, 0.0f, 4.0f};
inline constexpr float kCableCarEnd[3] = {67.0f, 0.0f, 4.0f};
inline constexpr float kCableCarLanding[3] = {69.2f, 0.0f, 4.0f};
// Where the sample's cable car test puts hero 0 before the script walks it east into the
// boarding detector.
inline constexpr float kCableCarHeroStart[3] = {50.0f, 0.1f, 4.0f};

inline constexpr float kTowedCarStart[3] = {47.0f, 2.0f, -2.0f};
inline constexpr float kTowedCarEnd[3] = {58.0f, 4.5f, -2.0f};
inline constexpr float kTowedCarSlopeX0 = 50.0f, kTowedCarSlopeX1 = 59.0f, kTowedCarSlopeZ0 = -6.0f,
                       kTowedCarSlopeZ1 = -3.0f, kTowedCarSlopeRise = 1.5f;
// Where the towed car's test puts hero 0 (west of the detector) and hero 1.
inline constexpr float kTowedCarRiderStart[3] = {44.6f, 0.1f, -2.0f};
inline constexpr float kTowedCarPullerStart[3] = {45.0f, 0.1f, -5.0f};

inline KwnObjectRef CableCarRef() { return MakeKwnObjectRef(kFamilyHook, kCableCarHookClass, 0); }
inline KwnObjectRef TowedCarRef() { return MakeKwnObjectRef(kFamilyHook, kTowedCarHookClass, 0); }

// The far side's ground, its west rim walled (sector 1's, after its floor).
kwn::MeshRecord CableCarFarGround();
// Sector 1's floor's east rim over the ravine: the wall's height record on the floor's edge
// (false, reported, when the floor has no edge there).
bool AddCableCarRimWall(kwn::MeshRecord* floor);
// The towed car's slope (sector 1's, after the far side).
kwn::MeshRecord TowedCarSlopeGround();

// The boxes of the car and the scenery, added to `drawables` before AddSampleGeometries writes
// them. False (reported on stderr) when the graphics engine could not write them.
bool AddSampleCableCarDrawables(LevelDrawables* drawables);
// The nodes (after every other plain node), hot spots, path, detector, sounds and hook (after
// AddSampleCableCarDrawables and the courtyard door). False (reported) without the drawables, the
// scene or the door.
bool AddSampleCableCar(kwn::LevelFile& level);

inline constexpr const char* kCableCarScriptFile = "cable_car.script";
inline constexpr unsigned kCableCarFrames = 900;
const char* CableCarScript();
inline constexpr const char* kTowedCarScriptFile = "towed_car.script";
inline constexpr unsigned kTowedCarFrames = 1300;
const char* TowedCarScript();

}  // namespace sample
