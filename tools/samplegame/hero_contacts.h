#pragma once
// The hero's dangerous grounds and the sample switch, on a strip north of the
// west floor (x -60..-50, from z = 12): a damaging patch (second flag word bit
// 3, strength 1) that knocks the hero back and costs one health, a repelling
// patch (bit 0) that bounces it, the sample switch's square (the sample hook
// holds hero 0 there for two seconds), and at the strip's north end a ledge
// over a pit 6 deep: jumping down it is a deadly fall (hero 0's deadly fall
// height is 4).
// The contacts walk (hero_contacts.script) crosses them in that order.

#include <vector>

#include "tests/support/collision_writer.h"

namespace sample {

inline constexpr float kStripX0 = -60.0f, kStripX1 = -50.0f, kStripZ0 = 12.0f;
inline constexpr float kDamageX0 = -57.0f, kDamageX1 = -53.0f, kDamageZ0 = 14.0f, kDamageZ1 = 15.0f;
inline constexpr float kRepelX0 = -60.0f, kRepelX1 = -57.0f, kRepelZ0 = 17.0f, kRepelZ1 = 18.0f;
inline constexpr float kLedgeZ = 26.0f, kDeepPitZ1 = 29.5f, kDeepPitY = -6.0f;
inline constexpr float kDamageStrength = 1.0f, kRepelStrength = 7.0f;
// The switch's square (the sample hook's; no ground of its own).
inline constexpr float kSwitchX0 = -56.0f, kSwitchX1 = -54.0f, kSwitchZ0 = 21.0f, kSwitchZ1 = 23.0f;

// The strip's grounds (sector 0), appended after the other grounds.
std::vector<kwn::MeshRecord> HeroContactGrounds();

inline constexpr const char* kHeroContactsScriptFile = "hero_contacts.script";
inline constexpr unsigned kHeroContactsFrames = 477;
const char* HeroContactsScript();

}  // namespace sample
