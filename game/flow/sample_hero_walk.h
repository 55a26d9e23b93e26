#pragma once
// The sample's playable hero in level 1. With PLAYCORE_SAMPLE_WALK=hero, hero 0
// walks and jumps with the player's controls, the tracked position (what the
// streaming and the detectors follow) is the current hero's, and the
// viewport's camera node is a chase view: 6 units behind the hero (-z), 2.5
// above, looking at a point 1 above it; the camera service answers its
// horizontal forward axis as the control direction. Without the switch hero 0
// stands held where it is and the stand-in walk moves the tracked position.

#include "core/math/math.h"

class CKHook;
class CKHkHero;

namespace sample_walk {

constexpr float kChaseBack = 6.0f;
constexpr float kChaseHeight = 2.5f;
constexpr float kChaseLookHeight = 1.0f;

// PLAYCORE_SAMPLE_WALK=hero.
bool HeroWalks();
// The hero among the team's first hooks, or null.
CKHkHero* HeroOf(CKHook* first);
// The switch off: the hero is held in place (its node left to the stand-in walk); on: let go.
void HoldHero(CKHkHero* hero, bool hold);
// The chase view on the position; the control direction into the camera service.
void ChaseHero(const CKVector3& position);

}  // namespace sample_walk
