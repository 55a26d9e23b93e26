// The game manager's hold of the hero team and the heroes' invulnerable flags.
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"

namespace {

constexpr std::uint32_t kInvulnerable = 1u << 2;  // the hero's flag word 2, bit 2
// A mask has one bit per hero.
constexpr std::uint8_t kMaskHeroes = 32;

// Null for a missing group or one of another class; the callers then do nothing or answer false or
// 0.
CKGrpHero* TeamOf(CKBase* group) {
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// An empty slot is skipped but keeps its index, so bit i of a mask belongs to slot i.
template <class F>
void ForEachHero(CKGrpHero* team, F&& f) {
  if (team == nullptr) return;
  // Capped at 32 because the index becomes a shift count on a 32-bit mask.
  const std::uint8_t count = team->m_u8RecordCount < kMaskHeroes ? team->m_u8RecordCount : kMaskHeroes;
  for (std::uint8_t i = 0; i < count; ++i)
    if (CKHkHero* hero = team->GetHero(i)) f(i, hero);
}

// Touches bit 2 alone: a word of 0x9 becomes 0xD when on and 0x9 again when off.
void SetInvulnerable(CKHkHero* hero, bool on) { hero->W(2) = on ? (hero->W(2) | kInvulnerable) : (hero->W(2) & ~kInvulnerable); }

}  // namespace

void IKCommonGameManager::SetTeamOnHold(bool hold) {
  if (CKGrpHero* team = TeamOf(m_apGroups[1])) team->SetTeamOnHold(hold);
}

bool IKCommonGameManager::IsTeamOnHold() {
  const CKGrpHero* team = TeamOf(m_apGroups[1]);
  return team && team->IsTeamOnHold();
}

// Flagged heroes in slots 0 and 2 give 1 | 4 = 5.
std::uint32_t IKCommonGameManager::GetInvulnerableMask() {
  std::uint32_t mask = 0;
  ForEachHero(TeamOf(m_apGroups[1]), [&](std::uint8_t i, CKHkHero* hero) {
    if (hero->W(2) & kInvulnerable) mask |= 1u << i;
  });
  return mask;
}

// A clear bit removes the flag: mask 5 on three heroes clears slot 1.
void IKCommonGameManager::SetInvulnerableMask(std::uint32_t mask) {
  ForEachHero(TeamOf(m_apGroups[1]), [&](std::uint8_t i, CKHkHero* hero) { SetInvulnerable(hero, (mask >> i) & 1u); });
}

void IKCommonGameManager::SetAllInvulnerable(bool on) {
  ForEachHero(TeamOf(m_apGroups[1]), [&](std::uint8_t, CKHkHero* hero) { SetInvulnerable(hero, on); });
}
