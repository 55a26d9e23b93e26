#include "game/hero/team_switch_messages.h"

#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"

std::int32_t HandleHeroSwitchMessage(CKHkHero* hero, std::uint16_t messageId, void* payload) {
  CKGrpHero* team = hero->GetTeam();
  const std::uint8_t self = hero->m_teamIndex;
  switch (messageId) {
    case 0xC33:
    case 0xC34:
    case 0xC35: {
      // From the hero the payload names, to this one.
      const auto from = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(payload));
      if (team == nullptr || from < 0 || from >= team->GetHeroCount()) return 2;
      team->SwitchHero(static_cast<std::uint8_t>(from), self, messageId == 0xC35, messageId == 0xC34, false, false,
                       false);
      return 0;
    }
    case 0xC36:
    case 0xC37:
    case 0xC38:
    case 0xC45:
    case 0xC4E: {
      // From the current hero to this one.
      if (team == nullptr || team->GetCurrentIndex() < 0) return 0;
      team->SwitchHero(static_cast<std::uint8_t>(team->GetCurrentIndex()), self, messageId == 0xC38,
                       messageId == 0xC37, messageId == 0xC45, false, messageId == 0xC4E);
      return 0;
    }
    case 0xC42: {
      // A leader hands over to the next hero that may take the lead.
      if (team == nullptr || !hero->IsLeader()) return 0;
      const std::uint8_t next = team->FindNextCandidate(self);
      if (next != CKGrpHero::kNone) team->SwitchHero(self, next, false, false, false, false, false);
      return 0;
    }
    default:
      return 1;
  }
}
