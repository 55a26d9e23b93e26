#include "game/flow/sample_hero_walk.h"

#include <cstdlib>
#include <cstring>

#include "game/hero/hk_hero.h"

namespace sample_walk {

bool HeroWalks() {
  const char* value = std::getenv("PLAYCORE_SAMPLE_WALK");
  return value == nullptr || std::strcmp(value, "tracked") != 0;
}

CKHkHero* HeroOf(CKHook* first) {
  return first && first->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(first) : nullptr;
}

void HoldHero(CKHkHero* hero, bool hold) {
  if (hero == nullptr) return;
  // An outside hot spot "places" the hero: it keeps its pose and leaves its node alone.
  hero->W(2) = hold ? (hero->W(2) | heroflag::kW2PlacedByHotSpot) : (hero->W(2) & ~heroflag::kW2PlacedByHotSpot);
}

}  // namespace sample_walk
