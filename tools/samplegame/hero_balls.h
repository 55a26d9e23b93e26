#pragma once
// Level 1's ball play at the courtyard gate: a hero ball spawner (CKHkHeroBallSpawner) on the
// east floor outside the door, west of the doorway and off the coin walk, with its component
// (CKHeroBallSpawnerCpnt) and a pool of three hero balls (CKHkHeroBall). The spawner is a box with a hot spot on its
// east-facing front where the parked ball sits; it asks 5 coins for a ball (the money box
// counts down; without them it refuses and the price shows as the text variable) and gives no
// ball on its own (auto release off). Each ball lives 60 s, is a small orange box scaled by its
// radius, has a sphere volume the other balls and the heroes' bodies touch, the water effects' target cursor, and
// tones for its launch, bounce and burst. A hero dribbles a ball by running into it and kicks it
// with the action control (Left Ctrl, pad X; a longer press kicks harder); with a hero ahead the
// kick is a pass to it.
//
// Hero 0's body sphere (hero_volumes.h) pays at the spawner's volume, every hero's body touches
// the balls' volumes, through the collision service's pairs; the balls' and the spawner's
// volumes keep their reports on themselves. The spawner has one hot spot, so it takes no random
// draw to pick one and leaves the level's random sequence as it was.
//
// The hero_balls.script run: hero 0 (placed south of the spawner, with the player's coins) walks
// north into the spawner, which takes its price and lets a ball out east; hero 0 goes round it
// south-east and runs north into it, dribbling it towards the courtyard's outer wall, and kicks
// it (a short charge) against the wall, where it bounces back; hero 0 then turns west along the
// wall after the ball and, with the target cursor on hero 1 (waiting west of the spawner, facing
// east), passes it to hero 1.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kHeroBallClass = 88;          // family 2: CKHkHeroBall
constexpr std::uint32_t kHeroBallSpawnerClass = 91;   // family 2: CKHkHeroBallSpawner
constexpr std::uint32_t kHeroBallSpawnerCpntClass = 30;  // family 6: CKHeroBallSpawnerCpnt
constexpr std::uint32_t kHeroBallPool = 3;
constexpr std::uint8_t kHeroBallPrice = 5;
constexpr float kHeroBallLife = 60.0f;
constexpr float kHeroBallRadius = 0.3f;
// The spawner's foot, on the east floor south of the courtyard's wall (z = 12), west of the
// door's detector and of the coins' walk (x 11.5, then the doorway); it faces east.
constexpr float kHeroBallSpawnerAt[3] = {4.8f, 0.0f, 9.5f};

inline KwnObjectRef HeroBallSpawnerRef() { return MakeKwnObjectRef(kFamilyHook, kHeroBallSpawnerClass, 0); }
inline KwnObjectRef HeroBallRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kHeroBallClass, i); }

// The spawner's and the ball's boxes among the extra drawables (before AddSampleGeometries).
// False (reported) when the graphics engine could not write them.
bool AddSampleHeroBallDrawables(LevelDrawables* drawables);
// The spawner, its component, its hot spot and volume, the balls, their nodes, volumes and
// sounds (after every other plain node and hot spot). The hooks join bundle 0's awake list
// right after the courtyard door.
bool AddSampleHeroBalls(kwn::LevelFile& level);

// The ball run: hero 0 buys a ball, dribbles it, kicks it against the wall and passes it.
inline constexpr const char* kHeroBallsScriptFile = "hero_balls.script";
inline constexpr unsigned kHeroBallsFrames = 240;
// The frames the run's pictures are taken at: the dribble north, and the pass's cursor on hero 1.
inline constexpr unsigned kHeroBallsDribblePicture = 80, kHeroBallsCursorPicture = 137;
const char* HeroBallsScript();

}  // namespace sample
