/*
 * Asks the player a question over the running game and holds the caller until it ends. ShowModal
 * opens the screen and runs modal frames in a loop; a pressed button goes from OnWidgetEvent
 * through the 2D manager's box to HandleMessage, which stores the button index in m_i32Result, and
 * ResultCode turns that index into the caller's code. ShowNonModal instead puts up a message
 * without buttons and returns, and WaitMinimumTime later closes it. The clip's suspend flag and
 * the flash manager's modal byte mark the box as up, and Draw reads the flag to decide when the
 * dim may fade.
 */
#include "menus/message_box.h"

#include <algorithm>

#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "game/flow/common_game_manager.h"
#include "input_logic/input.h"
#include "menus/detail/menu_read.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/renderer.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

// The caption (global text) of each button per layout, and each caption's result code.
constexpr std::uint8_t kCaptions[CKMenuMessageBox::kLayoutCount][CKMenuMessageBox::kButtons] = {
    {2, 3, 3}, {2, 3, 3}, {2, 3, 3}, {0, 1, 3}, {5, 3, 3}, {0, 1, 3}, {4, 5, 6}};
// Indexed by caption number, not by button. Layout 6 has captions 4, 5 and 6, so its buttons
// answer 2, 3 and 4.
constexpr std::int32_t kCaptionCodes[7] = {5, 6, 0, 1, 2, 3, 4};
// Captions past this count belong to hidden buttons: layout 3 shows two, so its third caption is
// set but not seen.
constexpr std::uint32_t kLayoutButtons[CKMenuMessageBox::kLayoutCount] = {0, 1, 2, 2, 2, 3, 3};

ModalFrameHook g_pFrameHook = nullptr;
void* g_pFrameContext = nullptr;

// False means that the question must end. It is also the answer when there is neither a hook nor a
// game loop, so that ShowModal then returns the default instead of spinning.
bool RunModalFrame() {
  if (g_pFrameHook != nullptr) return g_pFrameHook(g_pFrameContext);
  CKGameLoop* loop = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameLoop : nullptr;
  return loop != nullptr && loop->ModalFrame();
}

// The clock channel that runs while the game clock is stopped or paused.
constexpr std::uint32_t kRealTimeChannel = 2;

float Now() {
  CKClock* frame = CKMenuMessageBox::Frame();
  return frame != nullptr ? frame->GetGameTime() : 0.0f;
}

// Zero without a frame record: the lock timer and the idle time then stand still.
float Step() {
  CKClock* frame = CKMenuMessageBox::Frame();
  return frame != nullptr ? frame->GetFrameLength() : 0.0f;
}

// Null also when the game manager is of another kind. Callers then skip the cursors, the idle time
// and the answer bits, and the box still works.
IKCommonGameManager* CommonGame() {
  CKObject* game = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
  return game != nullptr && game->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(game)
                                                                         : nullptr;
}

CKLocText* GlobalText(std::uint32_t id) {
  CLocManager* loc = g_pYellowPages != nullptr ? g_pYellowPages->m_pLocManager : nullptr;
  return loc != nullptr ? loc->GetTextObject(id) : nullptr;
}

void SetModalBoxByte(std::uint8_t value) {
  if (CKFlashManager* flash = GetFlashManager()) flash->m_u8ModalBox = value;
}

// Withdraws the request queue's permission for requests 500-503 for one call (unless the
// queue is suspended), then gives it back as it was.
template <class Fn>
void WithoutModalRequests(Fn fn) {
  CKRequestQueue* queue = g_pYellowPages != nullptr ? g_pYellowPages->m_pRequestQueue : nullptr;
  if (queue == nullptr || queue->m_bSuspended != 0) {
    fn();
    return;
  }
  // The old value is put back rather than a plain 1, so a call nested in another leaves the
  // permission withdrawn until the outer one ends.
  const std::uint8_t saved = queue->m_bAllowModal.load();
  queue->m_bAllowModal = 0;
  fn();
  queue->m_bAllowModal = saved;
}

bool PendingModalRequest() {
  const CKRequestQueue* queue = g_pYellowPages != nullptr ? g_pYellowPages->m_pRequestQueue : nullptr;
  return queue != nullptr && queue->GetModalState();
}

}  // namespace

// The context is kept as a raw pointer and handed to the hook on each modal frame, so it must stay
// valid until the hook is replaced.
void SetMessageBoxFrameHook(ModalFrameHook hook, void* context) {
  g_pFrameHook = hook;
  g_pFrameContext = context;
}

// ---- the box screen ----------------------------------------------------------------------------

std::int32_t CKMenuMessageBox::Load(CKStream* stream, std::uint32_t mode) {
  // The lock time follows the base screen's record in the stream, so the base must read its part
  // first.
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->GetRemaining() < 4) {
    PC_LOG(Warn, kMenuLog, "message box record ends before its lock time at offset %d", stream->Tell());
    return 0;
  }
  stream->ReadValue(&m_fLockTime);
  return 1;
}

void CKMenuMessageBox::Open() {
  CKMenu::Open();
  for (std::uint32_t i = 0; i < kButtons; ++i) {
    CKInterfaceWidget* widget = GetWidget(i);
    if (widget != nullptr && widget->IsKindOf(CKInterfaceButton::kTypeId))
      static_cast<CKInterfaceButton*>(widget)->m_u8ButtonFlags |= CKInterfaceButton::kButtonKeepText;
  }
  m_au8Focus[0] = m_au8Focus[1] = 0;
  // Presses are refused from the opening on, until ShowModal's loop calls UpdateLock(0) after its
  // first frame.
  m_u8InputLock = 1;
}

void CKMenuMessageBox::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1 || state != CKInterfaceWidget::kStatePressed) return;
  // Layout 0 is a message without buttons, so there is nothing to answer in it.
  if (m_u8InputLock != 0 || m_i32Layout == kLayoutNone || m_i32Layout == 0) return;
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
  // The box gets a pointer to this local, so it has to read the index during the call, as
  // HandleMessage does.
  std::uint32_t button = index;
  if (box != nullptr) box->HandleMessage(kMessageAnswer, &button);
}

std::int32_t CKMenuMessageBox::ResultCode(std::int32_t layout, std::uint32_t button) {
  if (layout < 1 || layout >= kLayoutCount || button >= kButtons) return kNoAnswer;
  // Each button of layout 1 answers 0, whereas the table would give 1 for the two hidden ones.
  if (layout == 1) return 0;
  // Two steps, button to caption to code: in layout 3, button 1 has caption 1 and answers 6.
  return kCaptionCodes[kCaptions[layout][button]];
}

std::uint32_t CKMenuMessageBox::ButtonCount(std::int32_t layout) {
  return layout >= 0 && layout < kLayoutCount ? kLayoutButtons[layout] : 0;
}

void CKMenuMessageBox::SetLayout(std::int32_t layout, std::int32_t defaultChoice) {
  // ShowModal calls this on each pass. Without the early return, the focus would jump back to the
  // default button every frame and the flash message would be sent again.
  if (layout == m_i32Layout) return;
  if (layout < 0 || layout >= kLayoutCount) {
    // Nothing new is shown; the answers of such a layout are 10.
    m_i32Layout = layout;
    return;
  }
  // The element is the number of buttons plus 2: layouts 2, 3 and 4 show two buttons and use
  // element 4, layouts 5 and 6 show three and use element 5.
  const std::uint32_t element = layout == 0 ? 2 : layout == 1 ? 3 : layout <= 4 ? 4 : 5;
  CKBase** elements = GetFlashElements();
  if (elements != nullptr && elements[element] != nullptr && elements[element]->IsKindOf(CKFlashMessageOut::kTypeId))
    static_cast<CKFlashMessageOut*>(elements[element])->Send();
  const std::uint32_t shown = ButtonCount(layout);
  std::uint8_t focus = 0;
  for (std::uint32_t i = 0; i < kButtons; ++i) {
    CKInterfaceWidget* widget = GetWidget(i);
    if (widget == nullptr) continue;
    if (i < shown) {
      widget->Show();
      widget->m_u8Flags &= static_cast<std::uint8_t>(~CKInterfaceWidget::kFlagNoNavigation);
    } else {
      widget->Hide();
      widget->m_u8Flags |= CKInterfaceWidget::kFlagNoNavigation;
    }
  }
  // Runs downwards so that the lowest matching button wins. With layout 3 and default 6 the focus
  // goes to button 1; a default that no shown button answers leaves it on button 0.
  for (std::uint32_t i = shown; i-- > 0;)
    if (ResultCode(layout, i) == defaultChoice) focus = static_cast<std::uint8_t>(i);
  for (std::uint32_t p = 0; p < 2; ++p) {
    if (!IsMenuPlayer(p)) continue;
    // The old button has to lose the focus before m_au8Focus is overwritten, since that is the
    // record of which one had it.
    ChangeWidgetState(m_au8Focus[p], CKInterfaceWidget::kRequestUnfocus);
    m_au8Focus[p] = focus;
    ChangeWidgetState(focus, CKInterfaceWidget::kRequestFocus);
  }
  m_i32Layout = layout;
}

CText2d* CKMenuMessageBox::GetMessageText() const {
  CKBase* second = m_aPairs[0].m_pSecond;
  return second != nullptr && second->IsKindOf(CText2d::kTypeId) ? static_cast<CText2d*>(second) : nullptr;
}

// A null text leaves the message as it is, which WaitMinimumTime relies on. An empty string, by
// contrast, replaces the old message.
void CKMenuMessageBox::SetTexts(const char16_t* text, std::int32_t layout) {
  // The screen's restart hid its display pairs: the message is shown with its string.
  if (text != nullptr)
    if (CText2d* message = GetMessageText()) {
      message->SetTextW(text);
      message->Show();
    }
  if (layout < 0 || layout >= kLayoutCount) return;
  // Hidden buttons get their captions too; which ones are seen is up to SetLayout.
  for (std::uint32_t i = 0; i < kButtons; ++i) {
    CKInterfaceWidget* widget = GetWidget(i);
    if (widget == nullptr || !widget->IsKindOf(CKInterfaceButton::kTypeId)) continue;
    CText2d* label = static_cast<CKInterfaceButton*>(widget)->m_pText;
    CKLocText* caption = GlobalText(kCaptions[layout][i]);
    if (label != nullptr && caption != nullptr) label->SetLocText(caption);
  }
}

// Runs once per pass of ShowModal's loop. The value 1 refuses presses and 0 accepts them.
void CKMenuMessageBox::UpdateLock(std::uint8_t value) {
  // Navigation comes back on the call after the timer has run out, not on the one that empties it:
  // from 0.05 with steps of 0.02, three calls bring the timer to -0.01 and the fourth clears the
  // flag.
  if (m_fLockTimer <= 0.0f)
    m_u32Flags &= ~kFlagNavigationOff;
  else
    m_fLockTimer -= Step();
  // Set before the pointers and the screen are updated below, so that a press reported from there
  // is judged by the new value.
  m_u8InputLock = value;
  if (m_i32Layout == kLayoutNone || m_i32Layout == 0) return;
  // The menu players' pointers follow the input while the box asks.
  if (IKCommonGameManager* game = CommonGame())
    for (std::uint32_t p = 0; p < IKCommonGameManager::kPlayers; ++p)
      if (IsMenuPlayer(p)) game->HandlePointer(p);
  Update(0, 0);
}

// Brings the screen up from its suspended state. SetTexts and SetLayout have to follow, because
// Restart hides the message and Open puts both focuses on button 0.
void CKMenuMessageBox::OpenModal(bool lock) {
  if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr)
    input->SetMapEnabled(1, true);
  SetModalBoxByte(1);
  // The clip stays set to not visible until CloseModal, while Draw updates and renders it by
  // direct calls, above the dim.
  if (m_pClip != nullptr) {
    m_pClip->SetVisible(false);
    m_pClip->m_u32Flags &= ~kFlashSuspended;
  }
  Restart();
  Open();
  if (lock) {
    m_u32Flags |= kFlagNavigationOff;
    // The lock time comes from the level data. UpdateLock counts it down and gives navigation
    // back.
    m_fLockTimer = m_fLockTime;
  } else {
    m_u32Flags &= ~kFlagNavigationOff;
    m_fLockTimer = 0.0f;
  }
  // Mode 1 marks the opening; UpdateLock passes 0 for a running frame and CloseModal 2 for the
  // closing.
  Update(1, 0);
}

void CKMenuMessageBox::SuspendClip() {
  if (m_pClip != nullptr) {
    m_pClip->m_u32Flags |= kFlashSuspended;
    m_pClip->EnableHotSpots();
  }
  // Forgetting the layout makes the next SetLayout do its full work even when the same layout is
  // asked for again.
  m_i32Layout = kLayoutNone;
}

// Undoes OpenModal. The closing update comes first, while the layout is still known and the clip
// is not yet suspended.
void CKMenuMessageBox::CloseModal() {
  Update(2, 0);
  if (m_pClip != nullptr) m_pClip->SetVisible(true);
  SuspendClip();
  Close();
  Shutdown();
}

// ---- the controller ----------------------------------------------------------------------------

CFlashMessageBox2d::~CFlashMessageBox2d() {
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  // Another box may have taken the manager's place by now, and that one must stay registered.
  if (manager != nullptr && manager->GetMessageBox() == this) manager->m_pMessageBox = nullptr;
}

std::int32_t CFlashMessageBox2d::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!MenuReadTyped(stream, &m_pScreen)) {
    PC_LOG(Warn, kMenuLog, "message box record ends before its screen at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CFlashMessageBox2d::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The box starts put away: clip suspended, no layout, no dim.
  if (m_pScreen != nullptr) {
    if (m_pScreen->m_pClip != nullptr) m_pScreen->m_pClip->SetVisible(true);
    m_pScreen->SuspendClip();
  }
  m_fDimAlpha = 0.0f;
  // The largest float as a start time keeps the fade from beginning until a real time is set.
  m_fDimFadeStart = kNoFade;
  return 1;
}

void CFlashMessageBox2d::ReleaseData() {
  CKMessageBoxBase::ReleaseData();
  // IsActive looks through the screen, so it must be asked before the pointer is cleared. A box
  // released while it is up would otherwise leave the modal byte at 1.
  if (m_pScreen != nullptr && IsActive()) SetModalBoxByte(0);
  m_pScreen = nullptr;
  m_fDimAlpha = 0.0f;
  m_fDimFadeStart = kNoFade;
}

std::int32_t CFlashMessageBox2d::Reset(std::uint32_t mode) {
  RegisterObjectForSave(this);
  if (m_pScreen != nullptr && m_pScreen->m_pClip != nullptr) m_pScreen->Reset(mode);
  return 1;
}

// Stores the raw button index; ShowModal converts it once the loop has ended. The input states are
// cleared so that the press which answered is not taken again by what comes next.
std::int32_t CFlashMessageBox2d::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == CKMenuMessageBox::kMessageAnswer && payload != nullptr) {
    m_i32Result = static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(payload));
    if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr) input->ClearStates();
  }
  return 1;
}

std::int32_t CFlashMessageBox2d::ShowById(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t) {
  return CKMenuMessageBox::kNoAnswer;
}

std::int32_t CFlashMessageBox2d::ShowText(CKLocText* text, std::uint32_t layout, std::int32_t defaultChoice,
                                          Callback callback, void* extra, float timeOut, std::uint32_t lock) {
  // A missing text becomes an empty string and not null, because SetTexts would keep the previous
  // message for null.
  const char16_t* units = text != nullptr ? text->GetText() : nullptr;
  return ShowModal(units != nullptr ? units : u"", layout, defaultChoice, callback, extra, timeOut, lock);
}

// Returns the default choice after a time-out, a pending request or a failed frame, kAborted when
// the callback ends the question, and otherwise the code of the pressed button.
std::int32_t CFlashMessageBox2d::ShowModal(const char16_t* text, std::uint32_t layoutArgument,
                                           std::int32_t defaultChoice, Callback callback, void* extra, float timeOut,
                                           std::uint32_t lock) {
  const auto layout = static_cast<std::int32_t>(layoutArgument);
  // -1 stands for no answer yet and keeps the loop running.
  m_i32Result = -1;
  const float t0 = Now();
  if (m_pScreen != nullptr) m_pScreen->OpenModal(lock != 0);
  Activate();
  if (m_pScreen != nullptr) {
    m_pScreen->SetTexts(text, layout);
    m_pScreen->SetLayout(layout, defaultChoice);
    // Presses during the first frame are refused, so a button still held from the previous menu
    // does not answer at once.
    m_pScreen->UpdateLock(1);
  }
  // The frame or the callback may ask a question of its own. The count lets the outermost one
  // alone close the box.
  ++m_i32Nesting;
  enum { kAnswered, kTimedOut, kAbortedByCallback } ending = kAnswered;
  do {
    // Whatever the frame does to the lock timer is undone, so that it falls by one Step per pass,
    // in UpdateLock.
    const float lockTimer = m_pScreen != nullptr ? m_pScreen->m_fLockTimer : 0.0f;
    const bool running = RunModalFrame();
    if (m_pScreen != nullptr) m_pScreen->m_fLockTimer = lockTimer;
    // A pending modal request, or the program closing, ends the question with the default.
    if (PendingModalRequest() || !running) {
      ending = kTimedOut;
      break;
    }
    Activate();
    if (m_pScreen != nullptr) {
      // Applied again on each pass, because the frame just run may have put the screen to another
      // use.
      m_pScreen->SetTexts(text, layout);
      m_pScreen->SetLayout(layout, defaultChoice);
    }
    // Zero tells WaitMinimumTime that no waiting message is up, so it returns at once after a
    // question.
    m_fStartTime = 0.0f;
    if (m_pScreen != nullptr) m_pScreen->UpdateLock(0);
    if (callback != nullptr && callback(extra) == 1) {
      ending = kAbortedByCallback;
      break;
    }
    // -1 means no limit. With a start at 100 and a limit of 10, the first pass at 110 or later
    // ends the question. This check comes before the loop condition, so a press on that same pass
    // loses to the time-out.
    if (timeOut != -1.0f && Now() - t0 >= timeOut) {
      ending = kTimedOut;
      break;
    }
    if (IKCommonGameManager* game = CommonGame()) {
      const CKInput* input = g_pYellowPages->m_pInput;
      // The idle time lives in the game manager and is not cleared when the question starts: after
      // 20 idle seconds before it, 10 more are enough to end it.
      if (input != nullptr && input->GetActivityMask() != 0) {
        game->m_f32IdleTime = 0.0f;
      } else {
        game->m_f32IdleTime += Step();
        if (game->m_f32IdleTime >= kIdleSeconds || game->m_u8AttractPlaying != 0) {
          game->m_u8AttractPlaying = 1;
          ending = kTimedOut;
          break;
        }
      }
    }
  } while (m_i32Result == -1);
  if (--m_i32Nesting == 0) Close();
  if (ending == kTimedOut) return defaultChoice;
  if (ending == kAbortedByCallback) return kAborted;
  // Buttons 0 to 2 set three neighbouring bits of the state word, one per button. The other
  // endings have returned above and set none.
  if (m_i32Result >= 0 && m_i32Result < static_cast<std::int32_t>(CKMenuMessageBox::kButtons))
    if (IKCommonGameManager* game = CommonGame())
      game->m_u32StateWord |= IKCommonGameManager::kStateFireListA << m_i32Result;
  return m_i32Result < 0 ? CKMenuMessageBox::kNoAnswer
                         : CKMenuMessageBox::ResultCode(layout, static_cast<std::uint32_t>(m_i32Result));
}

void CFlashMessageBox2d::GuardedModalFrame() {
  WithoutModalRequests([] { RunModalFrame(); });
}

void CFlashMessageBox2d::ShowNonModal(std::int32_t textId, bool wait, std::uint32_t extra) {
  (void)extra;
  // A negative id means no text, and the message shown last is then kept.
  CKLocText* text = textId >= 0 ? GlobalText(static_cast<std::uint32_t>(textId)) : nullptr;
  const char16_t* units = text != nullptr ? text->GetText() : nullptr;
  // A clip that is already running is not opened again, so a second message replaces the text
  // without restarting the screen.
  if (m_pScreen != nullptr && (m_pScreen->m_pClip == nullptr || m_pScreen->m_pClip->GetState() != kFlashRunning))
    m_pScreen->OpenModal(false);
  Activate();
  m_fStartTime = Now();
  CKClock* frame = CKMenuMessageBox::Frame();
  // Two start times are kept: the game time shows by being non-zero that a message is up, and the
  // real-time one measures how long.
  m_fRealStartTime = frame != nullptr ? frame->GetTotal(kRealTimeChannel) : 0.0f;
  if (m_pScreen != nullptr) {
    m_pScreen->SetTexts(units, 0);
    m_pScreen->SetLayout(0, CKMenuMessageBox::kNoAnswer);
  }
  // With wait set, two frames run before the return, so that the message has been drawn when the
  // caller goes on with its own work.
  if (!wait) return;
  GuardedModalFrame();
  GuardedModalFrame();
}

void CFlashMessageBox2d::Activate() {
  if (m_pScreen != nullptr && m_pScreen->m_pClip != nullptr) m_pScreen->m_pClip->m_u32Flags &= ~kFlashSuspended;
  SetModalBoxByte(1);
}

// Puts the box aside without the screen's Close and Shutdown, unlike Close below; Activate brings
// it back.
void CFlashMessageBox2d::Deactivate() {
  if (m_pScreen != nullptr) m_pScreen->SuspendClip();
  SetModalBoxByte(0);
}

bool CFlashMessageBox2d::IsActive() {
  return m_pScreen != nullptr && m_pScreen->m_pClip != nullptr &&
         (m_pScreen->m_pClip->m_u32Flags & kFlashSuspended) == 0;
}

CKObject* CFlashMessageBox2d::GetClip() { return m_pScreen != nullptr ? m_pScreen->m_pClip : nullptr; }

// The dim is left alone here: once the clip is suspended, Draw stops renewing it and lets it fade.
void CFlashMessageBox2d::Close() {
  if (IKCommonGameManager* game = CommonGame())
    for (std::uint32_t p = 0; p < IKCommonGameManager::kPlayers; ++p)
      if (game->m_apCursor[p] != nullptr) game->m_apCursor[p]->Hide();
  if (m_pScreen != nullptr) m_pScreen->CloseModal();
  SetModalBoxByte(0);
}

// The wait is measured on the real-time channel, which runs while the game clock is stopped
// or paused, and is bounded in frames as well.
void CFlashMessageBox2d::WaitMinimumTime(Callback callback) {
  if (!IsActive() || m_fStartTime == 0.0f) return;
  CKClock* frame = CKMenuMessageBox::Frame();
  // Without a frame record the elapsed time stays 0, and this bound alone ends the wait.
  for (std::uint32_t frames = 0; frames < kMinimumWaitFrames; ++frames) {
    const float elapsed = frame != nullptr ? frame->GetTotal(kRealTimeChannel) - m_fRealStartTime : 0.0f;
    // Whole milliseconds left: 0.4 s elapsed gives 1000 - 400 = 600 and one more frame, 1 s gives
    // 0 and ends the wait.
    if (static_cast<std::int32_t>(kMinimumMilliseconds) - static_cast<std::int32_t>(elapsed * 1000.0f) <= 0) break;
    m_fDimAlpha = kDimAlpha;
    m_fDimFadeStart = m_fRealStartTime + kDimHoldSeconds;
    if (m_pScreen != nullptr) m_pScreen->SetTexts(nullptr, 0);
    GuardedModalFrame();
    if (callback != nullptr && callback(nullptr) == 1) break;
  }
  Close();
}

void CFlashMessageBox2d::DrawScreenTint(std::uint8_t alpha) {
  const std::uint8_t rgba[4] = {0, 0, 0, alpha};
  DrawFullScreenQuad(false, 5, 6, 0.0f, 0.0f, rgba, rgba, nullptr);
}

bool CFlashMessageBox2d::DimsTheScreen() {
  if (m_pScreen == nullptr || m_pScreen->m_pClip == nullptr) return false;
  const CKFlashUI* clip = m_pScreen->m_pClip;
  // Still true after the box has closed, as long as the dim is fading, so that Draw can finish the
  // fade.
  return m_fDimAlpha > 0.0f || (clip->GetState() == kFlashRunning && (clip->m_u32Flags & kFlashSuspended) == 0);
}

void CFlashMessageBox2d::Draw(CKClock* frame) {
  if (m_pScreen == nullptr || m_pScreen->m_pClip == nullptr) return;
  CKFlashUI* clip = m_pScreen->m_pClip;
  // The dim holds and fades on the real-time channel: a question asked in a pause (the game clock
  // stopped) must not leave the screen dimmed under the next menu.
  const float now = frame != nullptr ? frame->GetTotal(kRealTimeChannel) : 0.0f;
  // While the box is up, the start of the fade is pushed ahead on each draw, so it begins 0.25 s
  // after the last frame that showed the box.
  if (clip->GetState() == kFlashRunning && (clip->m_u32Flags & kFlashSuspended) == 0) {
    m_fDimAlpha = kDimAlpha;
    m_fDimFadeStart = now + kDimHoldSeconds;
  }
  if (m_fDimAlpha <= 0.0f) return;
  clip->Update(frame);
  DrawScreenTint(static_cast<std::uint8_t>(std::clamp(m_fDimAlpha, 0.0f, 255.0f)));
  if (now >= m_fDimFadeStart) {
    // The step is capped at 1/60 s, so a long frame cannot swallow the fade: at most 900 / 60 = 15
    // goes per draw, and 225 takes at least 15 draws.
    const float step = std::min(frame != nullptr ? frame->GetStep(kRealTimeChannel) : 0.0f, 1.0f / 60.0f);
    m_fDimAlpha = std::max(0.0f, m_fDimAlpha - kDimFadePerSecond * step);
  }
  CRenderer* renderer = GetRenderer();
  // The states set for 2D drawing are popped at the end, so nothing between the two calls may
  // return early.
  if (renderer != nullptr) renderer->PushRenderStates();
  CManager2d::SetRenderStates2d();
  // Drawn from back to front over the tint: clip, buttons, message, then the cursors, which a
  // message without buttons does not need.
  clip->Render();
  for (std::uint32_t i = 0; i < CKMenuMessageBox::kButtons; ++i)
    if (CKInterfaceWidget* widget = m_pScreen->GetWidget(i)) widget->Render(frame);
  if (CText2d* text = m_pScreen->GetMessageText()) text->Draw(frame);
  if (m_pScreen->m_i32Layout > 0)
    if (IKCommonGameManager* game = CommonGame())
      for (std::uint32_t p = 0; p < IKCommonGameManager::kPlayers; ++p)
        if (game->m_apCursor[p] != nullptr) game->m_apCursor[p]->Draw(frame);
  if (renderer != nullptr) renderer->PopRenderStates();
}

void VideoWaitStep(std::int32_t requestId) {
  (void)requestId;
  if (g_App.bEngineStarted == 0) {
    if (CKGameLoop* loop = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameLoop : nullptr) loop->RequestQuit();
    PumpWindowMessages(0);
    return;
  }
  if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr)
    WithoutModalRequests([input] { input->NotifyPads(); });
  PumpWindowMessages(0);
}

void RegisterMessageBoxClasses() {
  RegisterClass<CFlashMessageBox2d>(1, "CFlashMessageBox2d");
  RegisterClass<CKMenuMessageBox>(1, "CKMenuMessageBox");
}
