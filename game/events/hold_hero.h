#pragma once
// An object of the events takes a hero into its hands or lets it go: the hammer
// holds its competitors through a throw, the chariot race its drivers. The hero
// is steered, held and animated by the holder while attached to it (attachment
// kind 3). Main thread only.

class CKHkHero;
class CKObject;

namespace events {

// On: when the hero accepts `holder` (its attach query, kind 3) and is not already attached to
// it, it is attached, steered, held and animated by the holder. Off: a hero attached to `holder`
// is detached and waits as a follower again (SetFollowerWaiting). Null hero or holder: nothing.
void HoldHero(CKObject* holder, CKHkHero* hero, bool on);

}  // namespace events
