#include "game/flow/zq_game_manager.h"

#include "core/yellow_pages.h"
#include "input_logic/bind_request.h"
#include "input_logic/input.h"
#include "platform/os/log.h"

namespace {

// A game action of the game manager's input map (0 without input).
std::uint8_t GameActionState(std::uint32_t action) {
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  const CKInputMap* map = input ? input->GetMap(input->FindMap("IKCommonGameManager")) : nullptr;
  return map ? map->GetActionState(action) : 0;
}

}  // namespace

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
  // The states of the previous frame: the input manager reads its devices after this update.
  for (std::uint32_t m = 0; m < kMenuActionCount; ++m) {
    m_au8MenuPressedBefore[m] = m_au8MenuPressed[m];
    m_au8MenuPressed[m] = GameActionState(m + kMenuActionBase) != 0 ? 1 : 0;
  }
  UpdateBase(frame);  // level switches and the current level's update
}

bool CKZqGameManager::IsMenuActionReleased(std::uint32_t menuAction) {
  return menuAction < kMenuActionCount && m_au8MenuPressedBefore[menuAction] == 1 && m_au8MenuPressed[menuAction] == 0;
}

std::int32_t CKZqGameManager::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionMenuReleased) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKZqGameManager::IsMenuActionReleased));
  return 0;
}
