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
  if (event == 1 && game && m_u8ScreenId == kOptionsScreen) {
    PC_LOG(Info, "flow", "options screen: not in yet; back to the main menu");
    game->RequestScreen(game->GetBackScreenId());
  }
  if (event != 0 || !game) return argument;
  if (m_u8ScreenId != kPauseScreen && m_u8ScreenId != kAfterLevelScreen) return argument;
  const bool pressed = m_u8ScreenId == kPauseScreen
                           ? game->GetActionState(kSamplePauseAction, 0) == IKCommonGameManager::kActionActive
                           : IsActionActive(kActionValidate);
  if (!pressed) {
    m_bArmed = true;
  } else if (m_bArmed) {
    m_bArmed = false;
    if (m_u8ScreenId == kPauseScreen) {
      game->RequestFlowState(kFlowPlay);
    } else {
      PC_LOG(Info, "flow", "after-level screen: a new game at level 1");
      game->NewGame();
      game->RequestLevelAt(1, 0);
    }
  }
  return argument;
}
