#include "game/flow/zq_game_manager.h"

void CKZqGameManager::Update(CKClock* frame) {
  (void)frame;
  ++m_u32Updates;
}
