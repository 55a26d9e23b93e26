#include "game/flow/zq_game_manager.h"

#include "core/loading_manager.h"
#include "core/yellow_pages.h"
#include "platform/os/log.h"

void CKZqGameManager::Start() {
  m_u32Updates = 0;
  CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  m_i32LevelResult = loader ? loader->ImportKLevel(1) : 0;
  if (m_i32LevelResult != 1) PC_LOG(Error, "game", "level 1 could not be loaded (0x%X); no level is played",
                                    static_cast<unsigned>(m_i32LevelResult));
}

void CKZqGameManager::Update(CKClock* frame) {
  (void)frame;
  ++m_u32Updates;
}
