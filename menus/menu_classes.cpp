/*
 * Holds the behaviour of several front-end screens (title, language, main menu, events), the
 * helpers they share and the registration of the menu classes. Each screen's OnUpdate gets mode 1
 * on entry, 0 per frame and 2 on leaving, and answers its own screen id on every path. A screen
 * therefore moves the game on by writing the game manager's flags or calling its Request methods,
 * not by its return value. Button presses arrive through OnWidgetEvent and change the same game
 * flags and event fields. The texts and the message box come from the global yellow pages, so
 * those helpers need no screen.
 */
#include "menus/menu_classes.h"

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "input_logic/input.h"
#include "menus/button_double.h"
#include "menus/detail/menu_read.h"
#include "menus/message_box.h"
#include "menus/option_screens.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/screen_fx.h"
#include "render/video.h"

namespace {

// Game flags the front-end screens write.
constexpr std::uint32_t kFlagLoading = 0x40 | 0x100 | 0x400;
constexpr std::uint32_t kFlagTwoPlayerSeries = 0x80000;
constexpr std::uint32_t kFlagEventSeries = 0x100000;
// Holds both series bits, so a reset also drops a series chosen earlier. Of the three bits in
// kFlagLoading it covers 0x40 and 0x400 but not 0x100, which a reset leaves as it was.
constexpr std::uint32_t kEventSelectionFlags = 0x40 | 0x80000 | 0x100000 | 0x200 | 0x400 | 0x800;

// Both parts must match: the pressed state reported with another kind is not taken as a press.
bool IsPressed(std::uint8_t state, std::uint32_t kind) {
  return kind == 1 && state == CKInterfaceWidget::kStatePressed;
}

// Null when there is no game, no dictionary, or the object in that field is of another kind; the
// kind check comes before the downcast because the field's type does not guarantee it.
CKSound* MenuMusic(CKZqGameManager* game) {
  if (game == nullptr || game->m_pMenuSounds == nullptr || !game->m_pMenuSounds->IsKindOf(CKSoundDictionaryID::kTypeId))
    return nullptr;
  return static_cast<CKSoundDictionaryID*>(game->m_pMenuSounds)->GetSound(0);
}

}  // namespace

// Null both for a menu without an owner and for an owner of another game manager kind, so callers
// test the result before they use it.
CKZqGameManager* ZqGameOf(const CKMenu* menu) {
  IKCommonGameManager* owner = menu->GetOwner();
  return owner != nullptr && owner->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(owner) : nullptr;
}

namespace {

// A missing bank and an object that is not a text accessor both give null, which MenuText and
// OptionText pass on to their callers.
CKLocText* BankEntry(CKBase* bank, std::uint32_t n) {
  return bank != nullptr && bank->IsKindOf(CKLocTextAccessor::kTypeId) ? static_cast<CKLocTextAccessor*>(bank)->GetEntryOrSingle(n)
                                                                       : nullptr;
}

CKGameManager* CurrentGame() {
  CKObject* game = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
  return game != nullptr && game->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(game) : nullptr;
}

}  // namespace

// The menu texts are read from the game's level object, which only serves as a bank if BankEntry
// finds it to be a text accessor.
CKLocText* MenuText(std::uint32_t n) {
  CKGameManager* game = CurrentGame();
  return game != nullptr ? BankEntry(game->m_pLevelObject, n) : nullptr;
}

// The option texts hang on CKZqGameManager, hence the second, narrower kind check before the cast.
CKLocText* OptionText(std::uint32_t n) {
  CKGameManager* game = CurrentGame();
  return game != nullptr && game->IsKindOf(CKZqGameManager::kTypeId)
             ? BankEntry(static_cast<CKZqGameManager*>(game)->m_pOptionTexts, n)
             : nullptr;
}

// Hands the text to the message box and returns its answer. With no box, or a box without a clip,
// nothing is asked and kAnswerNoBox comes back, so callers should compare with the exact answer
// they need. The signed answer is cast to unsigned: a -1 would arrive as 4294967295.
std::uint32_t AskMenuQuestion(std::uint32_t menuText) {
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
  if (box == nullptr || box->GetClip() == nullptr) {
    PC_LOG(Info, kMenuLog, "question (menu text %u): no message box to ask it; answered %u", menuText, kAnswerNoBox);
    return kAnswerNoBox;
  }
  const std::int32_t answer = box->ShowText(MenuText(menuText), 3, kAnswerNo, nullptr, nullptr, -1.0f, 1);
  PC_LOG(Info, kMenuLog, "question (menu text %u) answered %d", menuText, answer);
  return static_cast<std::uint32_t>(answer);
}

// Works as AskMenuQuestion does, for a text the caller has already looked up, for example with
// OptionText.
std::uint32_t AskTextQuestion(CKLocText* text) {
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
  if (box == nullptr || box->GetClip() == nullptr) {
    PC_LOG(Info, kMenuLog, "question: no message box to ask it; answered %u", kAnswerNoBox);
    return kAnswerNoBox;
  }
  const std::int32_t answer = box->ShowText(text, 3, kAnswerNo, nullptr, nullptr, -1.0f, 1);
  PC_LOG(Info, kMenuLog, "question answered %d", answer);
  return static_cast<std::uint32_t>(answer);
}

// The box's answer is dropped and a missing box is only logged, so the caller cannot tell whether
// the notice was seen.
void ShowMenuNotice(std::uint32_t menuText) {
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
  if (box == nullptr || box->GetClip() == nullptr) {
    PC_LOG(Info, kMenuLog, "notice (menu text %u): no message box to show it", menuText);
    return;
  }
  box->ShowText(MenuText(menuText), 1, kAnswerNo, nullptr, nullptr, -1.0f, 1);
  PC_LOG(Info, kMenuLog, "notice (menu text %u) shown", menuText);
}

// ---- initial focus -----------------------------------------------------------------------------

// ---- press start -------------------------------------------------------------------------------

std::int32_t CKZqMenuPressStart::Reset(std::uint32_t mode) {
  // The three fade objects are reset only while the screen has a clip; the text list below is
  // reset regardless.
  if (m_pClip != nullptr) {
    if (m_pFadeIn != nullptr) m_pFadeIn->Reset(mode);
    if (m_pFadeOut != nullptr) m_pFadeOut->Reset(mode);
    if (m_pTransition != nullptr) m_pTransition->Reset(mode);
  }
  if (m_pTextList != nullptr && m_pTextList->IsKindOf(CKObject::kTypeId)) static_cast<CKObject*>(m_pTextList)->Reset(mode);
  return 1;
}

// The base record comes first in the stream and must be read first. Modes other than kModeLevel
// read nothing more here and succeed.
std::int32_t CKZqMenuPressStart::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // The order of this chain is the order of the fields in the record. It stops at the first read
  // that fails, and swapping two reads would give each field the other's data.
  if (MenuReadTyped(stream, &m_pTitleVideo) && MenuReadTyped(stream, &m_pTransition) && MenuReadTyped(stream, &m_pFadeIn) &&
      MenuReadTyped(stream, &m_pFadeOut) && stream->ReadValue(&m_u32Word) && MenuReadRef(stream, &m_pTextList)) {
    return 1;
  }
  PC_LOG(Warn, kMenuLog, "press-start record ends early at offset %d", stream->Tell());
  return 0;
}

// Counts as running while the fade is active and its fourth colour component has not passed
// kFadeDoneAlpha. It can thus answer false while the transition object is still active, and it
// does so at once when there is no transition.
bool CKZqMenuPressStart::IsTransitionRunning() const {
  return m_pTransition != nullptr && m_pTransition->IsActive() &&
         m_pTransition->GetCurrentColour()[3] <= kFadeDoneAlpha;
}

// Runs in two stages. Until start is pressed, mode 0 keeps music and video going and watches the
// input; the press starts the fade-out and sets m_u8StartPressed, and later frames only wait for
// that fade before they flag the screen as finished.
std::uint32_t CKZqMenuPressStart::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1) {
    if (m_pTitleVideo != nullptr) {
      m_pTitleVideo->m_u32Flags = (m_pTitleVideo->m_u32Flags & ~0x10u) | 0x20u;
      m_pTitleVideo->Play(1, nullptr);
      // The transition is activated only if it accepted the fade data. Without a title video there
      // is no fade-in either.
      if (m_pTransition != nullptr && m_pFadeIn != nullptr && m_pTransition->StartFromData(m_pFadeIn))
        m_pTransition->SetActive(true);
    }
    m_u8StartPressed = 0;
    // Cleared for the time the screen is up and set again in mode 2; the two must stay paired.
    if (game != nullptr) game->m_u32StateWord &= ~IKCommonGameManager::kStatePausePlayer0;
    HidePointer(0);
  } else if (mode == 0) {
    // Returning here keeps a second press from restarting the fade-out. Without a transition the
    // screen is finished on the first frame after the press.
    if (m_u8StartPressed == 1) {
      if (!IsTransitionRunning() && game != nullptr) game->m_u32GameFlags |= CKZqGameManager::kGameScreenFinished;
      return GetScreenId();
    }
    // Checked each frame rather than on entry, so music that has stopped is started again. Mode 2
    // does not stop it.
    if (CKSound* music = MenuMusic(game)) {
      if (!music->IsPlaying()) {
        music->SetNonPositional(true);
        music->SetLoop(true);
        music->Play(0.0f);
      }
    }
    // Loops the video by hand: with 300 frames it restarts once frame 299 is reached. A frame
    // count of 0 skips the test, as there is no last frame to compare with. The restart returns
    // early, so start is next looked at on the following frame.
    if (m_pTitleVideo != nullptr && m_pTitleVideo->GetFrameCount() > 0 &&
        m_pTitleVideo->GetCurrentFrame() >= m_pTitleVideo->GetFrameCount() - 1) {
      m_pTitleVideo->Stop();
      m_pTitleVideo->Play(1, nullptr);
      return GetScreenId();
    }
    const bool start = m_au8Incoming[kIncomingExitDone] != 0 || IsActionActive(kActionValidate) ||
                       IsActionActive(kActionStart);
    // A start signal is ignored until the lock-out time has run down.
    if (m_fLockOut <= 0.0f && start) {
      if (m_pTransition != nullptr && m_pFadeOut != nullptr && m_pTransition->StartFromData(m_pFadeOut))
        m_pTransition->SetActive(true);
      // Set even if no fade could be started; the next frame then finds nothing running and ends
      // the screen.
      m_u8StartPressed = 1;
      PC_LOG(Info, kMenuLog, "title: start pressed");
    }
  } else if (mode == 2) {
    if (game != nullptr) game->m_u32StateWord |= IKCommonGameManager::kStatePausePlayer0;
    if (m_pTitleVideo != nullptr && m_pTitleVideo->IsPlaying()) m_pTitleVideo->Stop();
    if (m_pTransition != nullptr) m_pTransition->SetActive(false);
  }
  return GetScreenId();
}

// ---- language ----------------------------------------------------------------------------------

std::uint32_t CKZqMenuLanguage::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  // Entry zeroes the idle time, each frame adds its length, and passing kIdleSeconds ends the
  // screen just as a press of widget 1 does.
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1) {
    m_fIdleTime = 0.0f;
  } else if (mode == 0) {
    m_fIdleTime += FrameLength(GameFrame());
    // The flag test keeps the request and its log line from repeating while the screen waits to be
    // left.
    if (m_fIdleTime > kIdleSeconds && game != nullptr &&
        (game->m_u32GameFlags & CKZqGameManager::kGameScreenFinished) == 0) {
      PC_LOG(Info, kMenuLog, "language: %.0f s without input", static_cast<double>(kIdleSeconds));
      game->m_u32GameFlags |= CKZqGameManager::kGameScreenFinished;
    }
    const CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
    // Any of the three lowest activity bits restarts the count. This comes after the limit test,
    // so activity takes effect from the next frame.
    if (input != nullptr && (input->GetActivityMask() & 0x7) != 0) m_fIdleTime = 0.0f;
  } else if (mode == 2) {
    // Done on leaving, so the settings are committed whether the idle limit or a press ended the
    // screen.
    if (game != nullptr) game->CommitAndApplySettings();
  }
  return GetScreenId();
}

void CKZqMenuLanguage::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (index == 1 && IsPressed(state, kind) && game != nullptr) game->m_u32GameFlags |= CKZqGameManager::kGameScreenFinished;
}

// ---- main menu ---------------------------------------------------------------------------------

void CKZqMenuMain::ResetEventSelection() {
  // Puts the choice back to one player with heroes 0 and 1 and no series. It runs on entry and
  // again at every press, before the press is acted on.
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  game->m_u8HeroPlayer1 = 0;
  game->m_u8HeroPlayer2 = 1;
  game->m_u8TwoPlayers = 0;
  game->m_u32GameFlags &= ~kEventSelectionFlags;
}

// The first video of widget 6's pressed state, or null if the widget is missing, is not a button
// or has no videos. OnUpdate and OnWidgetEvent both use it to follow the same playback.
CKVideo* CKZqMenuMain::WidgetVideo() const {
  CKInterfaceWidget* widget = GetWidget(6);
  if (widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId)) return nullptr;
  const CKButtonState& pressed = static_cast<CKInterfaceButton*>(widget)->m_aStates[CKInterfaceWidget::kStatePressed];
  return pressed.m_Videos.m_u32Count != 0 ? pressed.m_Videos[0].m_pVideo : nullptr;
}

// Finds the level by comparing addresses: the button's first game element is returned as a level
// only if the game structure lists that same object. An element of another sort thus gives null
// instead of a wrong cast.
CKGameLevel* PressedButtonLevel(CKZqGameManager* game, CKInterfaceWidget* widget) {
  if (game == nullptr || widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId)) return nullptr;
  const CKButtonState& pressed = static_cast<CKInterfaceButton*>(widget)->m_aStates[CKInterfaceWidget::kStatePressed];
  if (pressed.m_GameElements.m_u32Count == 0) return nullptr;
  CKBase* element = pressed.m_GameElements[0];
  CKGameStructure* structure = game->GetGameStructure();
  if (element == nullptr || structure == nullptr) return nullptr;
  // Counts down without going below zero: with 3 levels i takes 2, 1, 0, and with none the body
  // never runs.
  for (std::uint32_t i = structure->GetLevelCount(); i-- > 0;) {
    CKGameLevel* level = structure->GetLevel(i);
    if (level != nullptr && static_cast<CKBase*>(level) == element) return level;
  }
  return nullptr;
}

// True once a level has been requested, false if the widget leads to none. A button that has game
// elements but matches no level is logged; one without elements fails silently.
bool StartPressedButtonLevel(CKMenu* menu, std::uint32_t index) {
  CKZqGameManager* game = ZqGameOf(menu);
  CKInterfaceWidget* widget = menu->GetWidget(index);
  CKGameLevel* level = PressedButtonLevel(game, widget);
  if (level == nullptr) {
    if (widget != nullptr && widget->IsKindOf(CKInterfaceButton::kTypeId) &&
        static_cast<CKInterfaceButton*>(widget)->m_aStates[CKInterfaceWidget::kStatePressed].m_GameElements.m_u32Count != 0)
      PC_LOG(Info, kMenuLog, "%s: widget %u names no level of the game structure", menu->GetName(), index);
    return false;
  }
  PC_LOG(Info, kMenuLog, "%s: level %d starts", menu->GetName(), level->GetLevelNumber());
  // The game pointer needs no check here: PressedButtonLevel gives null without a game, so a level
  // found implies one.
  game->RequestLevel(level->GetLevelNumber());
  return true;
}

bool CKZqMenuMain::StartPressedLevel(std::uint32_t index) { return StartPressedButtonLevel(this, index); }

std::uint32_t CKZqMenuMain::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1) {
    for (std::uint32_t w : {1u, 3u, 4u, 5u})
      if (CKInterfaceWidget* widget = GetWidget(w)) widget->SetDisabled(true);
    ResetEventSelection();
    if (game != nullptr) game->NewGame();
  } else if (mode == 0) {
    CKVideo* video = WidgetVideo();
    if (video != nullptr && video->IsPlaying()) {
      // While widget 6's video plays, back stops it; otherwise the game's idle time is held at
      // zero so that watching does not count as idling.
      if (game != nullptr && game->IsMenuBackPressed())
        video->Stop();
      else if (game != nullptr)
        game->m_f32IdleTime = 0.0f;
    } else if ((m_u32Flags & kFlagNavigationOff) != 0) {
      // Here kFlagNavigationOff marks that widget 6's press stopped the background video. On the
      // first frame that finds the widget's video no longer playing, the background starts again
      // and the flag is cleared, so this happens once per viewing. After a stop by back that is
      // the next frame.
      PlayBackgroundVideo();
      m_u32Flags &= ~kFlagNavigationOff;
    }
  }
  return GetScreenId();
}

void CKZqMenuMain::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (!IsPressed(state, kind)) return;
  // Runs before the switch, so the bits a case sets are not wiped and nothing from an earlier
  // press is carried over.
  ResetEventSelection();
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  switch (index) {
    case 0: StartPressedLevel(0); break;
    case 1: game->m_u32GameFlags |= kFlagLoading; break;
    case 2: game->RequestScreen(game->GetPreviousScreenId()); break;
    case 3:
      game->m_u32GameFlags &= ~CKZqGameManager::kGameUnderWay;
      game->m_u32GameFlags |= kFlagTwoPlayerSeries;
      break;
    case 4:
    case 5: game->m_u32GameFlags &= ~CKZqGameManager::kGameUnderWay; break;
    case 6: {
      game->m_u32GameFlags &= ~CKZqGameManager::kGameUnderWay;
      CKVideo* video = WidgetVideo();
      if (video != nullptr && video->IsPlaying()) {
        // Only when the widget's video is already playing does it replace the background; the flag
        // set next is what makes OnUpdate bring the background back.
        StopBackgroundVideo();
        m_u32Flags |= kFlagNavigationOff;
        if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr) input->ClearStates();
      }
      break;
    }
    case 7:
      // Only an explicit yes quits; with any other answer the menu stays, with just the event
      // selection reset.
      if (AskMenuQuestion(kQuitQuestion) == kAnswerYes) game->RequestQuit();
      break;
    default: break;
  }
}

// ---- events screen -----------------------------------------------------------------------------

std::uint16_t CKZqMenuZendraTest::OpenEvents() const {
  // Keeps bits 0 to 8 of the player's event bits, one per event: 0x0605 becomes 0x005, which means
  // events 0 and 2 are open. Without a game or a current player no event is open.
  const CKZqGameManager* game = ZqGameOf(this);
  const CKZqPlayer* player = game != nullptr ? game->GetCurrentPlayer() : nullptr;
  return player != nullptr ? static_cast<std::uint16_t>(player->m_u16EventBits & 0x1FF) : 0;
}

std::uint32_t CKZqMenuZendraTest::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  // The widgets are set up on entry only, so an event opened while the screen is up shows at the
  // next entry.
  if (mode != 1) return GetScreenId();
  const std::uint16_t open = OpenEvents();
  std::uint32_t count = 0;
  for (std::uint32_t j = 0; j < kEvents; ++j) {
    const bool isOpen = (open & (1u << j)) != 0;
    count += isOpen ? 1 : 0;
    if (CKInterfaceWidget* widget = GetWidget(j)) widget->SetDisabled(!isOpen);
  }
  // A series needs at least two open events: with 0x005 the count is 2 and the series widget is
  // enabled, with 0x001 it is disabled.
  if (CKInterfaceWidget* series = GetWidget(kSeriesWidget)) series->SetDisabled(count < 2);
  return GetScreenId();
}

void CKZqMenuZendraTest::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (!IsPressed(state, kind)) return;
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  if (index < kEvents) {
    // Choosing a single event cancels a series picked before.
    game->m_u32GameFlags &= ~kFlagEventSeries;
    game->m_u8EventIndex = static_cast<std::uint8_t>(index);
    return;
  }
  if (index != kSeriesWidget) return;
  // Read again at the press instead of relying on the widget states set on entry.
  const std::uint16_t open = OpenEvents();
  std::uint32_t count = 0, lowest = kEvents;
  // Walking down leaves the smallest open index in lowest: for 0x005 it is first 2, then 0, with a
  // count of 2. With nothing open it stays at kEvents.
  for (std::uint32_t j = kEvents; j-- > 0;)
    if ((open & (1u << j)) != 0) {
      ++count;
      lowest = j;
    }
  // Written even when just one event is open and no series follows; with none open the old value
  // is kept.
  if (lowest < kEvents) game->m_u8SeriesEvent = static_cast<std::uint8_t>(lowest);
  if (count < 2) return;
  // Past the count test at least two events are open, so lowest is a valid event index from here
  // on.
  game->m_u32GameFlags |= kFlagEventSeries;
  game->m_u8EventIndex = static_cast<std::uint8_t>(lowest);
  CKInterfaceWidget* widget = GetWidget(lowest);
  // The series begins by running the pressed actions of its first event's own button, so that
  // button's data decides what happens next. If the widget is missing or not a button, only the
  // game fields have changed.
  if (widget != nullptr && widget->IsKindOf(CKInterfaceButton::kTypeId))
    static_cast<CKInterfaceButton*>(widget)->RunStateActions(CKInterfaceWidget::kStatePressed);
}

// ---- registration ------------------------------------------------------------------------------

void RegisterMenuClasses() {
  // A new menu class needs its own line in this list, with the name matching the class.
  RegisterClass<CKInterfaceButton>(1, "CKInterfaceButton");
  RegisterClass<CKInterfaceButtonDouble>(1, "CKInterfaceButtonDouble");
  RegisterClass<CKInterfaceScrollingMenu>(1, "CKInterfaceScrollingMenu");
  RegisterClass<CKZqMenuMain>(1, "CKZqMenuMain");
  RegisterClass<CKZqMenuChapter>(1, "CKZqMenuChapter");
  RegisterClass<CKZqMenuLoadSave>(1, "CKZqMenuLoadSave");
  RegisterClass<CKZqMenuRecord>(1, "CKZqMenuRecord");
  RegisterClass<CKZqMenuRecordInfo>(1, "CKZqMenuRecordInfo");
  RegisterClass<CKZqMenuRecordName>(1, "CKZqMenuRecordName");
  RegisterClass<CKZqMenuStory>(1, "CKZqMenuStory");
  RegisterClass<CKZqMenuSkill>(1, "CKZqMenuSkill");
  RegisterClass<CKZqMenuStatistic>(1, "CKZqMenuStatistic");
  RegisterClass<CKZqMenuBonus>(1, "CKZqMenuBonus");
  RegisterClass<CKZqMenuCharacter>(1, "CKZqMenuCharacter");
  RegisterClass<CKZqMenuZendraChar>(1, "CKZqMenuZendraChar");
  RegisterClass<CKZqMenuZendraMode>(1, "CKZqMenuZendraMode");
  RegisterClass<CKZqMenuZendraTest>(1, "CKZqMenuZendraTest");
  RegisterClass<CKZqMenuZendraProgress>(1, "CKZqMenuZendraProgress");
  RegisterClass<CKZqMenuExplanation>(1, "CKZqMenuExplanation");
  RegisterClass<CKZqMenuPauseStory>(1, "CKZqMenuPauseStory");
  RegisterClass<CKZqMenuPauseZendra>(1, "CKZqMenuPauseZendra");
  RegisterClass<CKZqMenuSeries>(1, "CKZqMenuSeries");
  RegisterClass<CKZqMenuSeriesProgress>(1, "CKZqMenuSeriesProgress");
  RegisterClass<CKZqMenuResult>(1, "CKZqMenuResult");
  RegisterClass<CKZqMenuPressStart>(1, "CKZqMenuPressStart");
  RegisterClass<CKZqMenuVideo>(1, "CKZqMenuVideo");
  RegisterClass<CKZqMenuLanguage>(1, "CKZqMenuLanguage");
  RegisterClass<CKZqMenuPostCard>(1, "CKZqMenuPostCard");
  RegisterClass<CKZqMenuShop>(1, "CKZqMenuShop");
  RegisterClass<CKZqMenuNunchuk>(1, "CKZqMenuNunchuk");
  RegisterClass<CKZqMenuMain_PC>(1, "CKZqMenuMain_PC");
  // Message boxes and option screens keep their own lists, so their classes are added there and
  // not above.
  RegisterMessageBoxClasses();
  RegisterOptionScreenClasses();
}
