#include "game/flow/zq_game_manager.h"

#include "platform/os/log.h"

void CKZqGameManager::Start() {
  m_u32Updates = 0;
  m_i32LevelResult = 1;
  m_i32FailedLevel = -1;
  m_TrackedPosition = CKVector3(-kTrackedX, 0.0f, 0.0f);
  ChangeLevel();
}

void CKZqGameManager::OnLevelSwitchFailed(std::int32_t level, std::int32_t result) {
  m_i32FailedLevel = level;
  m_i32LevelResult = result;
  PC_LOG(Error, "game", "level %d could not be loaded (0x%X); no level is played", level,
         static_cast<unsigned>(result));
}

void CKZqGameManager::Update(CKClock* frame) {
  ++m_u32Updates;
  const bool far = (m_u32Updates / kTrackedHalfPeriod) % 2 == 1;
  m_TrackedPosition.x = far ? kTrackedX : -kTrackedX;
  UpdateBase(frame);  // level switches and the current level's update
}
