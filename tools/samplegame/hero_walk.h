#pragma once
// The sample's scripted hero walk (hero_walk.script in the sample folder): 600
// frames of input that walk hero 0 of level 1 into the south wall at an angle
// (sliding along it), north-east up the step and jump twice on it (the second
// in the air), east and down the step, jump onto the moving platform and ride
// it standing still; then west off it and up the steep slope north of the
// floor (it slides back down), into the pool (it swims and floats) and out,
// north to the pit's edge (it teeters and hops back), and south-east off the
// drop into the hole, standing still on the drawn ground.
// Played with PLAYCORE_SAMPLE_WALK=hero and PLAYCORE_INPUT_SCRIPT.

namespace sample {

inline constexpr const char* kHeroWalkScriptFile = "hero_walk.script";
inline constexpr unsigned kHeroWalkFrames = 1040;
const char* HeroWalkScript();

}  // namespace sample
