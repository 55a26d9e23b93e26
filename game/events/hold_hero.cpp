/*
 * Turns a holder's grip on a hero on or off through the hero's own attach calls, changing nothing
 * when the request does not apply.
 */
#include "game/events/hold_hero.h"

#include "game/hero/hk_hero.h"

namespace events {

void HoldHero(CKObject* holder, CKHkHero* hero, bool on) {
  if (holder == nullptr || hero == nullptr) return;
  constexpr std::uint32_t kHeldByEvent = 3;
  if (on) {
    if (hero->GetAttachedObject() == holder || !hero->CanAttachTo(holder, kHeldByEvent)) return;
    if (!hero->AttachToObject(holder, kHeldByEvent)) return;
    hero->SetObjectSteersHero(true);
    hero->SetObjectHoldsHero(true, nullptr, nullptr);
    hero->SetObjectDrivesAnimation(true);
    return;
  }
  // A hero held by something else is left alone.
  if (hero->GetAttachedObject() != holder) return;
  hero->DetachFromObject();
  hero->SetFollowerWaiting(true);
}

}  // namespace events
