#pragma once
// The sample's playable hero in level 1: hero 0 walks and jumps with the
// player's controls and the tracked position (what the streaming and the
// detectors follow) is the current hero's; the camera service keeps the hero's
// node in view and answers the control direction. With
// PLAYCORE_SAMPLE_WALK=tracked (and in level 2) hero 0 stands held where it is
// and the stand-in walk moves the tracked position (and the hero's node with it).

#include "core/math/math.h"

class CKHook;
class CKHkHero;

namespace sample_walk {

// True unless PLAYCORE_SAMPLE_WALK=tracked (=hero, the old switch, is the default).
bool HeroWalks();
// PLAYCORE_SAMPLE_CAMERA=chase: the walking hero is seen through the old chase
// view (a fixed offset behind it) in place of the follow camera.
bool ChaseView();
// The hero among the team's first hooks, or null.
CKHkHero* HeroOf(CKHook* first);
// The team's current hero (it changes at each hero switch), else `hero` itself.
CKHkHero* CurrentHeroOf(CKHkHero* hero);
// The switch off: the hero is held in place (its node left to the stand-in walk); on: let go.
void HoldHero(CKHkHero* hero, bool hold);

}  // namespace sample_walk
