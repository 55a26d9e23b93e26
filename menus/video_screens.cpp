// The screens that play full-screen videos from the menu: the bonus screen (11) and the video
// list (24); the post cards share their video show.
#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/game_structure.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "input_logic/input.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/video.h"
#include "ui2d/object_2d.h"

namespace {

// Yields sound 0 of the game's menu sound dictionary, or null without a game, without a sound
// object or when that object is of another type. Callers must test the result.
CKSound* ShowMenuMusic(CKMenu* menu) {
  CKZqGameManager* game = ZqGameOf(menu);
  if (game == nullptr || game->m_pMenuSounds == nullptr || !game->m_pMenuSounds->IsKindOf(CKSoundDictionaryID::kTypeId))
    return nullptr;
  return static_cast<CKSoundDictionaryID*>(game->m_pMenuSounds)->GetSound(0);
}

// The skip request: action 14 or 5 of "Flash Manager".
bool IsVideoSkipRequested() {
  return CKMenu::IsActionActive(CKMenu::kActionStart) || CKMenu::IsActionActive(CKMenu::kActionBack);
}

// The failure is logged here with the stream offset, so a Load only has to turn false into its own
// 0.
bool ReadLauncher(CKStream* stream, CKBase** launcher, const char* what) {
  if (MenuReadRef(stream, launcher)) return true;
  PC_LOG(Warn, kMenuLog, "%s record ends before its launcher at offset %d", what, stream->Tell());
  return false;
}

// Only mode 0 is passed on. The launcher is held as a plain CKBase, hence the type check before
// the cast.
void ResetLauncher(CKBase* launcher, std::uint32_t mode) {
  if (mode == 0 && launcher != nullptr && launcher->IsKindOf(CKObject::kTypeId)) static_cast<CKObject*>(launcher)->Reset(mode);
}

}  // namespace

// Takes the first video entry of the pressed state. The result is null for a widget that is no
// button, for an empty list and for an entry that names only a segment.
CKVideo* PressedButtonVideo(CKInterfaceWidget* widget) {
  if (widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId)) return nullptr;
  const CKButtonState& pressed = static_cast<CKInterfaceButton*>(widget)->m_aStates[CKInterfaceWidget::kStatePressed];
  return pressed.m_Videos.m_u32Count != 0 ? pressed.m_Videos[0].m_pVideo : nullptr;
}

// ---- the video show ----------------------------------------------------------------------------

bool CKMenuVideoShow::VideoClock::IsPlaying() { return m_pVideo != nullptr && m_pVideo->IsPlaying(); }

// Without a video the clock stands at 0.
float CKMenuVideoShow::VideoClock::GetCurrentTime() { return m_pVideo != nullptr ? m_pVideo->GetCurrentTime() : 0.0f; }

void CKMenuVideoShow::Unsync() {
  // The sequence is let go of only while it still follows this clock.
  if (m_pSynced != nullptr && m_pSynced->m_pTimeSource == &m_Clock) m_pSynced->SyncToVideo(nullptr);
  // Forgotten in either case, so a second call does nothing.
  m_pSynced = nullptr;
}

CKSekensLauncherCpnt* CKMenuVideoShow::Launcher() const {
  return m_pLauncher != nullptr && m_pLauncher->IsKindOf(CKSekensLauncherCpnt::kTypeId)
             ? static_cast<CKSekensLauncherCpnt*>(m_pLauncher)
             : nullptr;
}

// A video that never started counts as not running, which is what lets Frame bring the menu back.
bool CKMenuVideoShow::IsRunning() const { return m_pVideo != nullptr && m_pVideo->IsPlaying(); }

void CKMenuVideoShow::ShowMenu(CKMenu* menu, bool shown) {
  for (std::uint32_t i = 0; i < menu->m_Widgets.m_u32Count; ++i)
    if (CKInterfaceWidget* widget = menu->GetWidget(i)) shown ? widget->Show() : widget->Hide();
  // The pairs belong to the screen; only the second object of a pair is switched, and only when it
  // is a 2D object.
  for (std::uint32_t i = 0; m_pDecorations != nullptr && i < m_u32DecorationCount; ++i) {
    CKBase* object = m_pDecorations[i].m_pSecond;
    if (object != nullptr && object->IsKindOf(CKObject2d::kTypeId))
      shown ? static_cast<CKObject2d*>(object)->Show() : static_cast<CKObject2d*>(object)->Hide();
  }
}

// Works in two steps: the menu gives way to the sequence, then, only if the video is already
// playing, background video, music, pointer and navigation are turned off. The video is not
// started here; a button's pressed state does that through RunMediaLists.
void CKMenuVideoShow::Start(CKMenu* menu, CKVideo* video, std::uint32_t sequence) {
  m_pVideo = video;
  CKSekensLauncherCpnt* launcher = Launcher();
  // A sequence that is already busy is not launched again. Without a launcher the menu is still
  // hidden.
  if (launcher == nullptr || !launcher->IsBusy(sequence)) {
    ShowMenu(menu, false);
    m_u8Hidden = 1;
    if (CKSekens* sekens = launcher != nullptr ? launcher->Get(sequence) : nullptr) {
      // The old sequence must be let go before the clock gets the new video, or it would follow
      // that video's time.
      Unsync();
      m_Clock.m_pVideo = video;
      sekens->SyncToVideo(&m_Clock);
      m_pSynced = sekens;
      launcher->Launch(sequence);
    }
    // Kept for the Stop call in Frame, even when the launcher has no such sequence.
    m_u32Sequence = sequence;
  }
  // With nothing playing the menu stays hidden only until the next Frame, which finds m_u8Hidden
  // set and restores it.
  if (video == nullptr || !video->IsPlaying()) return;
  menu->StopBackgroundVideo();
  // Also the mark by which Frame knows that background video, music and the pause bit have to be
  // restored.
  menu->m_u32Flags |= CKMenu::kFlagNavigationOff;
  if (CKSound* music = ShowMenuMusic(menu))
    if (music->IsPlaying()) music->Stop(true);
  if (IKCommonGameManager* owner = menu->GetOwner()) owner->m_u32StateWord &= ~IKCommonGameManager::kStatePausePlayer0;
  menu->HidePointer(0);
  if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr) input->ClearStates();
}

// Returns true only on the call that brings the menu back; false while the video runs and when no
// show is pending.
bool CKMenuVideoShow::Frame(CKMenu* menu) {
  if (IsRunning()) {
    menu->HidePointer(0);
    // A skip only stops the video. The menu is restored by a later call that finds it no longer
    // playing.
    if (IsVideoSkipRequested()) m_pVideo->Stop();
    return false;
  }
  // Set means a video really played. With the flag clear, m_u8Hidden alone decides whether there
  // is a menu to bring back.
  if ((menu->m_u32Flags & CKMenu::kFlagNavigationOff) != 0) {
    menu->PlayBackgroundVideo();
    if (CKSound* music = ShowMenuMusic(menu)) {
      music->SetNonPositional(true);
      music->SetLoop(true);
      if (!music->IsPlaying()) music->Play(0.0f);
    }
    if (IKCommonGameManager* owner = menu->GetOwner()) owner->m_u32StateWord |= IKCommonGameManager::kStatePausePlayer0;
    menu->m_u32Flags &= ~CKMenu::kFlagNavigationOff;
  } else if (m_u8Hidden == 0) {
    return false;
  }
  // Also when the video never played (no file): the menu must not stay hidden.
  if (CKSekensLauncherCpnt* launcher = Launcher()) launcher->Stop(m_u32Sequence, true);
  Unsync();
  ShowMenu(menu, true);
  m_u8Hidden = 0;
  // With the video, the flag and m_u8Hidden all cleared, further calls return false until the next
  // Start.
  m_pVideo = nullptr;
  return true;
}

// ---- bonus -------------------------------------------------------------------------------------

CKZqMenuBonus::CKZqMenuBonus() {
  // The show borrows this screen's array and does not copy it.
  m_Show.m_pDecorations = m_aPairs;
  m_Show.m_u32DecorationCount = kPairs;
}

std::int32_t CKZqMenuBonus::Reset(std::uint32_t mode) {
  ResetLauncher(m_Show.m_pLauncher, mode);
  return 1;
}

// The base record comes first, then the thresholds in index order, then the launcher. Modes other
// than kModeLevel end after the base.
std::int32_t CKZqMenuBonus::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  for (std::uint32_t& threshold : m_au32Thresholds)
    if (!stream->ReadValue(&threshold)) {
      PC_LOG(Warn, kMenuLog, "bonus record ends in its thresholds at offset %d", stream->Tell());
      return 0;
    }
  return ReadLauncher(stream, &m_Show.m_pLauncher, "bonus") ? 1 : 0;
}

// Mode 1 prepares the screen, mode 0 runs one frame of the show and mode 2 leaves it.
std::uint32_t CKZqMenuBonus::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    CKZqGameManager* game = Game();
    const CKZqPlayer* player = game != nullptr ? game->GetCurrentPlayer() : nullptr;
    // Without a player the count stays 0, so a bonus with a threshold above 0 is disabled. With 12
    // collected, a threshold of 20 disables its widget, while 10 or 12 leaves it alone.
    std::uint32_t collected = 0, total = 0;
    if (player != nullptr) player->GetCompletionCounts(&collected, &total);
    // A bonus is open from its threshold on; one above it keeps its state.
    for (std::uint32_t k = kBonuses; k-- > 0;)
      if (collected < m_au32Thresholds[k])
        if (CKInterfaceWidget* widget = GetWidget(kFirstBonusWidget + k)) widget->SetDisabled(true);
    m_Show.ShowMenu(this, true);
    m_Show.m_pVideo = nullptr;
    m_Show.m_u8Hidden = 0;
  } else if (mode == 0) {
    if (m_Show.Frame(this)) {
      const std::uint8_t focus = GetInitialFocus(0);
      // Unfocus comes before focus because both may name the same widget; the other way round it
      // would end up unfocused.
      ChangeWidgetState(m_au8Focus[0], CKInterfaceWidget::kRequestUnfocus);
      ChangeWidgetState(focus, CKInterfaceWidget::kRequestFocus);
      m_au8Focus[0] = focus;
    }
  } else if (mode == 2) {
    m_Show.Leave();
  }
  return GetScreenId();
}

void CKZqMenuBonus::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1 || state != CKInterfaceWidget::kStatePressed) return;
  if (index < kFirstBonusWidget || index >= kFirstBonusWidget + kBonuses) return;
  // Sequences are numbered from the first bonus widget: widget kFirstBonusWidget + 2 launches
  // sequence 2.
  m_Show.Start(this, PressedButtonVideo(GetWidget(index)), index - kFirstBonusWidget);
}

// ---- video list --------------------------------------------------------------------------------

CKZqMenuVideo::CKZqMenuVideo() {
  m_Show.m_pDecorations = m_aPairs;
  m_Show.m_u32DecorationCount = kPairs;
}

std::int32_t CKZqMenuVideo::Reset(std::uint32_t mode) {
  ResetLauncher(m_Show.m_pLauncher, mode);
  return 1;
}

std::int32_t CKZqMenuVideo::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  return ReadLauncher(stream, &m_Show.m_pLauncher, "video list") ? 1 : 0;
}

std::uint32_t CKZqMenuVideo::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    CKZqGameManager* game = Game();
    // Without a game structure an entry that has a video counts as unlocked.
    CKGameStructure* structure = game != nullptr ? game->GetGameStructure() : nullptr;
    if (CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(GetWidget(0))) {
      // Children beyond kEntries are left as they are.
      const std::uint32_t count = list->GetChildCount() < kEntries ? list->GetChildCount() : kEntries;
      for (std::uint32_t i = 0; i < count; ++i) {
        CKInterfaceWidget* entry = list->GetChild(i);
        // An entry without a video list keeps its loaded state.
        if (entry == nullptr || !entry->IsKindOf(CKInterfaceButton::kTypeId)) continue;
        if (static_cast<CKInterfaceButton*>(entry)->m_aStates[CKInterfaceWidget::kStatePressed].m_Videos.m_u32Count == 0) continue;
        CKVideo* video = PressedButtonVideo(entry);
        // An entry whose first video reference is null is disabled as well.
        const bool unlocked = video != nullptr && (structure == nullptr || structure->IsVideoUnlocked(video));
        entry->SetDisabled(!unlocked);
      }
    }
    // Frame takes this flag as a finished video to clean up after, so it must not be left over
    // from an earlier visit.
    m_u32Flags &= ~kFlagNavigationOff;
    m_Show.ShowMenu(this, true);
    m_Show.m_pVideo = nullptr;
    m_Show.m_u8Hidden = 0;
  } else if (mode == 0) {
    // The result is not used: unlike the bonus screen, this one does not move the focus when the
    // menu returns.
    m_Show.Frame(this);
  } else if (mode == 2) {
    m_Show.Leave();
  }
  return GetScreenId();
}

// Widget 0 is the list itself, so the entry is found through the highlight and its own visual
// state is tested instead of the state passed in.
void CKZqMenuVideo::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  (void)state;
  if (index != 0 || kind != 1) return;
  CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(GetWidget(0));
  if (list == nullptr) return;
  CKInterfaceWidget* entry = list->GetChild(static_cast<std::uint32_t>(list->m_i32Highlight));
  if (list->m_i32Highlight < 0 || entry == nullptr || entry->m_u8VisualState != CKInterfaceWidget::kStatePressed) return;
  // The highlight also serves as the sequence number, so the launcher's sequences must be in the
  // order of the list entries.
  m_Show.Start(this, PressedButtonVideo(entry), static_cast<std::uint32_t>(list->m_i32Highlight));
}
