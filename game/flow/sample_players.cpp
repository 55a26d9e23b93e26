/*
 * Switches two-player mode on and off from the second player's actions, and asks for the world
 * matrices of the heroes after the first. The mode lives in the game manager's flag alone, so
 * nothing here needs a reset between levels.
 */
#include "game/flow/sample_players.h"

#include "game/flow/common_game_manager.h"
#include "game/flow/sample_actions.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "gfx/core/frame.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace sample_players {

namespace {
constexpr std::uint32_t kActionJoin = 0;
constexpr std::uint32_t kActionLeave = 5;
constexpr std::uint8_t kSecondPlayer = 1;
}  // namespace

void Step(CKZqGameManager* game) {
  if (game->GetFlowState() != kFlowPlay) return;
  // The current mode picks the one action looked at, so a join press in two-player mode has no
  // effect here.
  const std::uint32_t action = game->m_u8TwoPlayers ? kActionLeave : kActionJoin;
  if (game->GetActionState(action, kSecondPlayer) <= sample_actions::kPressed) return;
  game->m_u8TwoPlayers = game->m_u8TwoPlayers ? 0 : 1;
  PC_LOG(Info, "game", "player 2 %s", game->m_u8TwoPlayers ? "joins" : "leaves");
}

void RefreshHeroNodes(CKZqGameManager* game) {
  CKBase* group = game->m_apGroups[1];
  if (group == nullptr || !group->IsKindOf(CKGrpHero::kTypeId)) return;
  const auto* team = static_cast<const CKGrpHero*>(group);
  // Starts at 1, so a team of one hero or none does nothing.
  for (std::uint8_t i = 1; i < team->m_u8RecordCount; ++i) {
    CKObject* node = team->GetHeroNode(i);
    if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) continue;
    if (GfxFrame* frame = static_cast<CSGMovable*>(node)->GetFrame()) GfxFrameGetWorldMatrix(frame);
  }
}

}  // namespace sample_players
