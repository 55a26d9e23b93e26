// The game manager's side of a hero's knock-out.

#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"

void CKZqGameManager::KnockOutHero(std::int32_t value, std::uint8_t teamIndex) {
  m_i32KnockOutValue = value;
  m_u8KnockOutTeam = teamIndex;
  ++m_u32KnockOuts;
  PC_LOG(Info, "game", "hero %u knocked out", teamIndex);
}
