#include "game/flow/zq_game_manager.h"

#include "core/clock.h"
#include "core/game_loop.h"
#include "core/level.h"
#include "core/loading_manager.h"
#include "core/yellow_pages.h"
#include "platform/os/log.h"

void CKZqGameManager::Start() {
  m_u32Updates = 0;
  m_TrackedPosition = CKVector3(-kTrackedX, 0.0f, 0.0f);
  CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  m_i32LevelResult = loader ? loader->ImportKLevel(1) : 0;
  if (m_i32LevelResult != 1) {
    PC_LOG(Error, "game", "level 1 could not be loaded (0x%X); no level is played",
           static_cast<unsigned>(m_i32LevelResult));
    return;
  }
  if (CKLevel* level = g_pYellowPages->m_pLevel) level->StartAtSector(-2);
  if (CKGameLoop* loop = g_pYellowPages->m_pGameLoop) loop->OnStart();
}

void CKZqGameManager::Update(CKClock* frame) {
  ++m_u32Updates;
  const bool far = (m_u32Updates / kTrackedHalfPeriod) % 2 == 1;
  m_TrackedPosition.x = far ? kTrackedX : -kTrackedX;
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  if (level && m_i32LevelResult == 1 && (!frame || frame->GetMode() == 0)) level->Update(frame);
}
