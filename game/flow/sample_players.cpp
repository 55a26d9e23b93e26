#include "game/flow/sample_players.h"

#include "game/flow/common_game_manager.h"
#include "game/flow/sample_actions.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"

namespace sample_players {

namespace {
constexpr std::uint32_t kActionJoin = 0;
constexpr std::uint32_t kActionLeave = 5;
constexpr std::uint8_t kSecondPlayer = 1;
}  // namespace

void Step(CKZqGameManager* game) {
  if (game->GetFlowState() != kFlowPlay) return;
  const std::uint32_t action = game->m_u8TwoPlayers ? kActionLeave : kActionJoin;
  if (game->GetActionState(action, kSecondPlayer) <= sample_actions::kPressed) return;
  game->m_u8TwoPlayers = game->m_u8TwoPlayers ? 0 : 1;
  PC_LOG(Info, "game", "player 2 %s", game->m_u8TwoPlayers ? "joins" : "leaves");
}

}  // namespace sample_players
