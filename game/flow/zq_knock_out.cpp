// The game manager's side of a hero's knock-out: the closing hero sequence
// with the knocked-out hero (the value is the sequence's mode: 1, the hero
// falls), the team's other heroes hidden. In the sample's play levels the
// sample's rules get the hero up instead (sample_switch.h).

#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"

void CKZqGameManager::KnockOutHero(std::int32_t value, std::uint8_t teamIndex) {
  m_i32KnockOutValue = value;
  m_u8KnockOutTeam = teamIndex;
  ++m_u32KnockOuts;
  PC_LOG(Info, "game", "hero %u knocked out", teamIndex);
  if (CKSampleRules::IsSampleLevel(GetCurrentLevel())) return;
  StartHeroSequence(static_cast<std::uint32_t>(value), teamIndex);
}
