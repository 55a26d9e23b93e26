// The notice, the game menu, the chapter selection and the two pause menus.
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "ui2d/text_2d.h"

namespace {

// Bits of the game manager's m_u32GameFlags: the first is only tested here, the second is set when
// the player agrees to leave for the series screen.
constexpr std::uint32_t kPauseFlagTwoPlayerSeries = 0x80000;
constexpr std::uint32_t kPauseFlagQuitToSeries = 0x1000;
constexpr std::uint8_t kAdventureEvent = 8;

// Kind 1 reports a state being entered and kind 2 a state being left, so the same kStatePressed
// means a press here and a release in the next helper.
bool IsPausePress(std::uint8_t state, std::uint32_t kind) {
  return kind == 1 && state == CKInterfaceWidget::kStatePressed;
}
// The widget leaves its pressed state (the press is released).
bool IsPauseRelease(std::uint8_t state, std::uint32_t kind) {
  return kind == 2 && state == CKInterfaceWidget::kStatePressed;
}

// An index without a widget is skipped, so callers need no check of their own.
void EnableWidget(const CKMenu* menu, std::uint32_t index) {
  if (CKInterfaceWidget* widget = menu->GetWidget(index)) widget->SetDisabled(false);
}

}  // namespace

// ---- notice ------------------------------------------------------------------------------------

std::uint32_t CKZqMenuNunchuk::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  // Mode 1 is the entry into the screen and mode 0 a frame of it; the shown time restarts on each
  // entry, else a second visit could close at once.
  if (mode == 1) {
    m_fShownTime = 0.0f;
  } else if (mode == 0) {
    CKZqGameManager* game = ZqGameOf(this);
    // Three things can ask to leave: the maximum time, the finished exit message or the validate
    // action. None counts before kMinSeconds, so an early key press does nothing unless it is
    // still active by then.
    const bool leave = m_fShownTime >= kMaxSeconds || m_au8Incoming[kIncomingExitDone] != 0 ||
                       IsActionActive(kActionValidate);
    // Scheduled once: scheduling again would send the clip its exit message every frame.
    if (m_fShownTime >= kMinSeconds && leave && (m_u32Flags & kFlagScreenPending) == 0 && game != nullptr)
      ScheduleScreen(static_cast<std::uint8_t>(game->GetBackScreenId()));
    // Added after the test, so the first frame is judged with a shown time of 0.
    m_fShownTime += FrameLength(GameFrame());
  }
  // Done in every mode, the entry included.
  HidePointers();
  return GetScreenId();
}

// ---- game menu ---------------------------------------------------------------------------------

std::uint32_t CKZqMenuStory::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1 && game != nullptr) {
    // Entering the menu overwrites the current player with the copy; if either is missing the
    // current one stays as it is.
    CKPlayer* current = game->m_apPlayers[CKGameManager::kPlayerCurrent];
    const CKPlayer* copy = game->m_apPlayers[CKGameManager::kPlayerCopy];
    if (current != nullptr && copy != nullptr) current->CopyFrom(copy);
  } else if (mode == 0) {
    // Repeated each frame, so a disabling done elsewhere lasts no longer than the next update.
    EnableWidget(this, 7);
  }
  return GetScreenId();
}

void CKZqMenuStory::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (!IsPausePress(state, kind) || game == nullptr) return;
  switch (index) {
    // Only the player count changes here; no screen or level is requested.
    case 0: game->m_u8TwoPlayers = 0; break;
    case 3: game->RequestScreen(game->GetPreviousScreenId()); break;
    case 5:
    case 6:
      // The call hands back the answer itself, and any answer but yes leaves the menu as it is.
      if (AskMenuQuestion(kQuitQuestion) == kAnswerYes) ScheduleScreen(static_cast<std::uint8_t>(game->GetBackScreenId()));
      break;
    case 7:
      // Set ahead of the restart, so the level restarts with the two-player flag already on.
      game->m_u8TwoPlayers = 1;
      game->RestartCurrentLevel();
      break;
    default: break;
  }
}

// ---- chapter selection -------------------------------------------------------------------------

std::uint32_t CKZqMenuChapter::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1 && game != nullptr) {
    // Heroes and player count are set before NewGame runs, so the new game begins from hero 0,
    // hero 1 and a single player.
    game->m_u8HeroPlayer1 = 0;
    game->m_u8HeroPlayer2 = 1;
    game->m_u8TwoPlayers = 0;
    game->NewGame();
  }
  return GetScreenId();
}

void CKZqMenuChapter::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  // Widget 9 starts no level; every other index is passed on as the pressed button.
  if (IsPausePress(state, kind) && index != 9) StartPressedButtonLevel(this, index);
}

// ---- adventure pause ---------------------------------------------------------------------------

std::uint8_t CKZqMenuPauseStory::GetInitialFocus(std::uint32_t player) {
  (void)player;
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr || game->m_u8TwoPlayers == 0) return 0;
  // With two players the focus goes to widget 5, except in a hero team competition outside a
  // two-player series. For example, a competition with bit 0x80000 clear gives 0, and with the bit
  // set gives 5.
  const bool competitionAlone =
      game->IsHeroTeamCompetition() && (game->m_u32GameFlags & kPauseFlagTwoPlayerSeries) == 0;
  return competitionAlone ? 0 : 5;
}

std::uint32_t CKZqMenuPauseStory::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 0) EnableWidget(this, 5);
  return GetScreenId();
}

void CKZqMenuPauseStory::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  // Going back reacts to the press, while the choices below wait for the release, so this test
  // must come before the release filter.
  if (index == 2 && IsPausePress(state, kind)) {
    game->RequestScreen(game->GetPreviousScreenId());
    return;
  }
  if (!IsPauseRelease(state, kind)) return;
  switch (index) {
    // Three ways to resume: widget 0 with one player, widget 5 with two, and widget 4 with the
    // player count untouched.
    case 0:
      game->m_u8TwoPlayers = 0;
      game->RequestFlowState(kFlowPlay);
      break;
    case 4: game->RequestFlowState(kFlowPlay); break;
    case 5:
      game->m_u8TwoPlayers = 1;
      game->RequestFlowState(kFlowPlay);
      break;
    case 3:
      if (AskMenuQuestion(kQuitQuestion) == kAnswerYes) game->ReturnToFrontEnd();
      break;
    default: break;
  }
}

// ---- event pause -------------------------------------------------------------------------------

std::uint32_t CKZqMenuPauseZendra::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    // A question answered "yes" leaves the screen before its lock has run out: entering again,
    // the navigation the lock switched off comes back (else no key or click would reach it).
    m_fLockTime = 0.0f;
    m_u32Flags &= ~kFlagNavigationOff;
  } else if (mode == 0 && m_fLockTime > 0.0f) {
    m_fLockTime -= FrameLength(GameFrame());
    // With 0.01 s left and a frame of 0.02 s the timer falls to -0.01, is set to 0 and navigation
    // returns; at 0 the branch is no longer entered, so this happens once per lock.
    if (m_fLockTime <= 0.0f) {
      m_fLockTime = 0.0f;
      m_u32Flags &= ~kFlagNavigationOff;
    }
  }
  return GetScreenId();
}

void CKZqMenuPauseZendra::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  if (index == 3 && IsPausePress(state, kind)) {
    game->RequestScreen(game->GetPreviousScreenId());
    return;
  }
  // The condition on flag and event is the exact opposite of toMenuLevel below; change both
  // together, or the label will announce a different destination from the one the button asks
  // about.
  if (index == 5 && kind == 1 && state == CKInterfaceWidget::kStateFocused &&
      (game->m_u32GameFlags & kPauseFlagTwoPlayerSeries) == 0 && game->m_u8EventIndex != kAdventureEvent) {
    // Outside a two-player series the button leads to the series screen: its label says so.
    CKInterfaceWidget* widget = GetWidget(index);
    CKLocText* label = MenuText(kSeriesQuestion);
    // The type test has to precede the cast, since GetWidget returns a plain widget and only a
    // button has m_pText.
    if (widget != nullptr && widget->IsKindOf(CKInterfaceButton::kTypeId) && label != nullptr)
      if (CText2d* text = static_cast<CKInterfaceButton*>(widget)->m_pText) text->SetLocText(label);
    return;
  }
  if (!IsPauseRelease(state, kind)) return;
  switch (index) {
    case 0:
    case 6: game->RequestFlowState(kFlowPlay); break;
    case 3: game->RequestScreen(game->GetPreviousScreenId()); break;
    case 5: {
      // The lock is set before the question is asked. After a refusal the menu stays up and
      // OnUpdate gives navigation back once kLockSeconds have been counted down.
      m_u32Flags |= kFlagNavigationOff;
      m_fLockTime = kLockSeconds;
      // Event 8 leads to the front end even with the series bit clear; event 3 with the bit clear
      // asks the series question instead.
      const bool toMenuLevel =
          (game->m_u32GameFlags & kPauseFlagTwoPlayerSeries) != 0 || game->m_u8EventIndex == kAdventureEvent;
      if (toMenuLevel) {
        if (AskMenuQuestion(kQuitQuestion) == kAnswerYes) game->ReturnToFrontEnd();
      } else if (AskMenuQuestion(kSeriesQuestion) == kAnswerYes) {
        // Raised only after a yes, and before the series screen is scheduled, so a refusal leaves
        // the game flags unchanged.
        game->m_u32GameFlags |= kPauseFlagQuitToSeries;
        ScheduleScreen(kSeriesScreen);
      }
      break;
    }
    default: break;
  }
}
