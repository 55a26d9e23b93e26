/*
 * Runs a timed potion in level 1: a press starts it or refills its time, and the frame lengths
 * count it down until it is switched off. The time left is checked against the potion's own active
 * flag, since the potion can also be ended elsewhere.
 */
#include "game/flow/sample_potion.h"

#include "core/runtime/clock.h"
#include "game/flow/sample_actions.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "game/mechanisms/level_potion.h"
#include "platform/os/log.h"

void CKSamplePotion::Step(CKZqGameManager* game, CKClock* frame) {
  CKBase* object = game->GetCurrentLevel() == 1 ? game->m_pLevelPotions : nullptr;
  auto* potion = object && object->IsKindOf(CKGrpZqLevelPotion::kTypeId) ? static_cast<CKGrpZqLevelPotion*>(object) : nullptr;
  if (potion == nullptr) {
    m_fLeft = 0.0f;
    return;
  }
  if (CKZqPlayer* player = game->GetCurrentPlayer()) player->m_u16BoughtBits |= kFightMoves;
  if (game->GetActionState(kActionPotion, 0) > sample_actions::kPressed) {
    if (m_fLeft <= 0.0f || !potion->IsActive()) {
      PC_LOG(Info, "sample", "level potion on");
      game->ShowPotion();
    }
    // The time is set, not added: a press with 2 seconds left gives kSeconds, not kSeconds + 2.
    m_fLeft = kSeconds;
    potion->SetActive(true);
    return;
  }
  if (m_fLeft <= 0.0f) return;
  // Ended by the game manager (message 0x26D2): its display went with it.
  if (!potion->IsActive()) {
    m_fLeft = 0.0f;
    return;
  }
  // A null clock takes nothing off, so the potion stays on.
  m_fLeft -= frame ? frame->GetFrameLength() : 0.0f;
  if (m_fLeft <= 0.0f) {
    m_fLeft = 0.0f;
    potion->SetActive(false);
    game->HidePotion();
    PC_LOG(Info, "sample", "level potion off");
  }
}
