#pragma once
// Level 1's ball play at the courtyard gate: a hero ball spawner (CKHkHeroBallSpawner) on the
// east floor outside the door, east of the doorway, with its component (CKHeroBallSpawnerCpnt)
// and a pool of three hero balls (CKHkHeroBall). The spawner is a box with a hot spot on its
// north-facing front where the parked ball sits; it asks 5 coins for a ball (the money box
// counts down; without them it refuses and the price shows as the text variable) and gives no
// ball on its own (auto release off). Each ball lives 60 s, is a small orange box scaled by its
// radius, has a sphere volume the heroes' volumes push, the water effects' target cursor, and
// tones for its launch, bounce and burst. A hero dribbles a ball by running into it and kicks it
// with the action control (Left Ctrl, pad X; a longer press kicks harder); with a hero ahead the
// kick is a pass to it.
//
// The hero_balls.script run: hero 0 (placed west of the spawner with at least 5 coins) walks
// east into the spawner, which delivers a ball; it steps back and runs north after the ball,
// dribbling it up to the courtyard's outer wall, and kicks it against the wall; then it turns
// west towards hero 1 and passes to it.
//
// Level 1 does not call these yet: the paid contact needs a volume pair between the heroes'
// volumes and the spawner's volume in the collision service's record, which the level does not
// have. Written into level 1 as it stands, the records load, the ball parks at the spawner's hot
// spot and a hero dribbles a delivered ball.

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
// The spawner's foot, on the east floor south of the courtyard's wall (z = 12), east of the
// door; it faces west.
constexpr float kHeroBallSpawnerAt[3] = {11.3f, 0.0f, 8.0f};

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
inline constexpr unsigned kHeroBallsFrames = 500;
const char* HeroBallsScript();

}  // namespace sample
