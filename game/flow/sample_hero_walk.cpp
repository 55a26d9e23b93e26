/*
 * Reads the sample's two environment switches, afresh at each call and matching case exactly, and
 * finds, holds or frees the hero that the sample drives.
 */
#include "game/flow/sample_hero_walk.h"

#include <cstdlib>
#include <cstring>

#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"

namespace sample_walk {

bool HeroWalks() {
  const char* value = std::getenv("PLAYCORE_SAMPLE_WALK");
  return value == nullptr || std::strcmp(value, "tracked") != 0;
}

bool ChaseView() {
  const char* value = std::getenv("PLAYCORE_SAMPLE_CAMERA");
  return value != nullptr && std::strcmp(value, "chase") == 0;
}

CKHkHero* HeroOf(CKHook* first) {
  return first && first->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(first) : nullptr;
}

CKHkHero* CurrentHeroOf(CKHkHero* hero) {
  const CKGrpHero* team = hero ? hero->GetTeam() : nullptr;
  if (team == nullptr || team->m_ppHeroes == nullptr) return hero;
  const std::int8_t index = team->GetCurrentIndex();
  // A negative or too large index, or an empty slot, falls back to the hero passed in, so null
  // comes back only for a null argument.
  CKHkHero* current = index >= 0 && index < team->m_u8RecordCount ? team->m_ppHeroes[index] : nullptr;
  return current ? current : hero;
}

void HoldHero(CKHkHero* hero, bool hold) {
  // Only this one bit changes; the other flags in the word are kept.
  if (hero == nullptr) return;
  // An outside hot spot "places" the hero: it keeps its pose and leaves its node alone.
  hero->W(2) = hold ? (hero->W(2) | heroflag::kW2PlacedByHotSpot) : (hero->W(2) & ~heroflag::kW2PlacedByHotSpot);
}

}  // namespace sample_walk
