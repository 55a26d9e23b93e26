#pragma once
// The sample's fight walk (hero_fight.script in the sample folder): hero 0 of
// level 1 strikes a ground combination with Left Ctrl (two strikes into the
// air), jumps and attacks from the air (the attack and the dash after it),
// guards with C, then drinks the level potion with P and, once the drinking
// animation is over, presses Left Ctrl twice (the power). Played with
// PLAYCORE_INPUT_SCRIPT.

namespace sample {

inline constexpr const char* kHeroFightScriptFile = "hero_fight.script";
inline constexpr unsigned kHeroFightFrames = 400;
const char* HeroFightScript();

}  // namespace sample
