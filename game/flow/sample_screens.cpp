/*
 * Reads the screen id from a level record and, on the pause screen, turns a fresh press of action
 * 0 into a request for the play state. Records of other modes load as successes with nothing read.
 */
#include "game/flow/sample_screens.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/common_game_manager.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kSamplePauseAction = 0;

IKCommonGameManager* SampleGame() {
  CKObject* game = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return game && game->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(game) : nullptr;
}

}  // namespace

std::int32_t CKSampleScreen::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8ScreenId)) {
    PC_LOG(Warn, "flow", "sample screen record ends early at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::uint32_t CKSampleScreen::Update(std::uint32_t event, std::uint32_t argument) {
  IKCommonGameManager* game = SampleGame();
  if (event == 1) m_bArmed = false;
  if (event != 0 || !game || m_u8ScreenId != kPauseScreen) return argument;
  // An action still active since event 1 cannot request play: one update must first see it
  // inactive. Clearing m_bArmed on the request limits a held press to one.
  if (game->GetActionState(kSamplePauseAction, 0) != IKCommonGameManager::kActionActive) {
    m_bArmed = true;
  } else if (m_bArmed) {
    m_bArmed = false;
    game->RequestFlowState(kFlowPlay);
  }
  return argument;
}
