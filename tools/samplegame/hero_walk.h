#pragma once
// The sample's scripted hero walk (hero_walk.script in the sample folder): 1040
// frames of input that walk hero 0 of level 1 into the south wall at an angle
// (sliding along it), north-east up the step and jump twice on it (the second
// in the air), east and down the step, jump onto the moving platform and ride
// it standing still; then west off it and up the steep slope north of the
// floor (it slides back down), into the pool (it swims and floats) and out,
// and north-west to the pit's edge (it teeters and hops back); a few frames later
// the run moves on to level 2.
// The drop walk (hero_drop.script): the same first 400 frames, then south-east
// off the platform and east off the drop into the hole, standing still on the
// drawn ground (the hole's walls keep the hero in).
// The ride (no file of its own): the same first 400 frames, then the hero
// stays on the platform as it rises and sinks.
// The team walk (hero_team.script): hero 0 walks north-east then east with
// heroes 1 and 2 in formation behind it; Tab makes hero 1 current (hero 0
// now follows it), the walk goes on east, Tab again makes hero 2 current,
// which walks south past the platform, then east across the split between the
// graph's west and east floors and off the drop into the hole; the followers
// find their way down after it (the graph's drop passage) and gather there.
// The door walk (hero_door.script): the heroes placed on the east floor south of
// the courtyard's door (the test places them), hero 0 walks north up to the door
// and waits there while it opens, walks in and on to the courtyard's middle; heroes
// 1 and 2 follow through, and the door closes behind them.
// Played with PLAYCORE_INPUT_SCRIPT.

#include <string>

namespace sample {

inline constexpr const char* kHeroWalkScriptFile = "hero_walk.script";
inline constexpr unsigned kHeroWalkFrames = 1040;
const char* HeroWalkScript();

const char* HeroRideScript();

inline constexpr const char* kHeroDropScriptFile = "hero_drop.script";
inline constexpr unsigned kHeroDropFrames = 600;
const char* HeroDropScript();

inline constexpr const char* kHeroTeamScriptFile = "hero_team.script";
inline constexpr unsigned kHeroTeamFrames = 480;
const char* HeroTeamScript();

inline constexpr const char* kHeroDoorScriptFile = "hero_door.script";
inline constexpr unsigned kHeroDoorFrames = 400;
const char* HeroDoorScript();
// The coin walk (hero_coins.script): hero 0 placed at the west end of the coin
// line (the test places it) walks east along z = -4 through sector 0's coins into
// sector 1 and its coins, back west out of the airlock (sector 1 streams out),
// east into sector 1 again (its coins stay collected), back west to the east
// floor, north through the east floor's coins and the door into the courtyard
// and its coins; then to level 2 and back to level 1 (N twice).
inline constexpr const char* kHeroCoinsScriptFile = "hero_coins.script";
inline constexpr unsigned kHeroCoinsFrames = 2400;
const char* HeroCoinsScript();
// The team walk with its own timing: the second switch's frame, the frame the
// walk turns from south to east, and the frame it stops (240, 280, 356 above).
std::string HeroTeamScriptTimed(unsigned secondSwitch, unsigned eastFrom, unsigned stopAt);

}  // namespace sample
