#pragma once
// The game's one message box (docs/menus.md, "The message box"): CFlashMessageBox2d is the
// controller the 2D manager names; it asks a question on a CKMenuMessageBox screen (three
// answer buttons and a text, seven layouts), runs render-only modal frames until an answer,
// a callback, a time-out, 30 s without input or a pending modal request ends it, and returns
// a result code. It also shows waiting messages without buttons and dims the screen behind
// the box. Main thread only.

#include <cstdint>

#include "menus/menu_classes.h"
#include "ui2d/manager_2d.h"

class CText2d;

// The box screen: widgets 0-2 are the answer buttons, display pair 0's second object the text.
class CKMenuMessageBox : public CKZqMenuLists<1, 6, 6> {
  K_CLASS(CKMenuMessageBox, CKMenu, kFamilyLogic, 461)
  PC_ZQ_MENU_IDS("Menu Message Box", 0, 0)
 public:
  static constexpr std::int32_t kLayoutNone = -1;
  static constexpr std::int32_t kLayoutCount = 7;
  static constexpr std::uint32_t kButtons = 3;
  static constexpr std::int32_t kNoAnswer = 10;
  static constexpr std::uint16_t kMessageAnswer = 0x2301;

  // Mode 0: the screen record, then the lock time.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Open() override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;

  // The result code of button `button` in `layout`: 10 outside layouts 1..6 or buttons 0..2.
  static std::int32_t ResultCode(std::int32_t layout, std::uint32_t button);
  // The number of buttons a layout shows (0 outside 0..6).
  static std::uint32_t ButtonCount(std::int32_t layout);
  void SetLayout(std::int32_t layout, std::int32_t defaultChoice);
  void SetTexts(const char16_t* text, std::int32_t layout);
  void UpdateLock(std::uint8_t value);
  void OpenModal(bool lock);
  void SuspendClip();
  void CloseModal();
  CText2d* GetMessageText() const;
  // The frame record the box steps by (the menus' frame source).
  static CKClock* Frame() { return GameFrame(); }

  std::int32_t m_i32Layout = kLayoutNone;
  std::uint8_t m_u8InputLock = 0;
  float m_fLockTime = 0.0f;
  float m_fLockTimer = 0.0f;
};

class CFlashMessageBox2d : public CKMessageBoxBase {
  K_CLASS(CFlashMessageBox2d, CKMessageBoxBase, kFamilyGraphics, 52)
 public:
  static constexpr float kIdleSeconds = 30.0f;
  static constexpr float kDimAlpha = 225.0f;
  static constexpr float kDimHoldSeconds = 0.25f;
  static constexpr float kDimFadePerSecond = 900.0f;
  static constexpr float kNoFade = 3.4028235e38f;
  static constexpr std::uint32_t kMinimumMilliseconds = 1000;
  // WaitMinimumTime gives up after this many frames even when the clock stands still.
  static constexpr std::uint32_t kMinimumWaitFrames = 600;
  static constexpr std::int32_t kAborted = 8;

  // The 2D manager forgets the box when the game data that made it goes.
  ~CFlashMessageBox2d() override;
  // Mode 0: the box screen's reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The box screen belongs to the level that named it: the box forgets it with that level.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // 0x2301 with a pointer to the button index: the index becomes the result.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  std::int32_t ShowById(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                        std::uint32_t f, std::uint32_t g) override;
  std::int32_t ShowText(CKLocText* text, std::uint32_t layout, std::int32_t defaultChoice, Callback callback,
                        void* extra, float timeOut, std::uint32_t lock) override;
  std::int32_t ShowModal(const char16_t* text, std::uint32_t layout, std::int32_t defaultChoice, Callback callback,
                         void* extra, float timeOut, std::uint32_t lock) override;
  void ShowNonModal(std::int32_t textId, bool wait, std::uint32_t extra) override;
  void Activate() override;
  void Deactivate() override;
  bool IsActive() override;
  void Draw(CKClock* frame) override;
  bool DimsTheScreen() override;
  void WaitMinimumTime(Callback callback) override;
  CKObject* GetClip() override;

  void Close();
  void DrawScreenTint(std::uint8_t alpha);

  CKMenuMessageBox* m_pScreen = nullptr;
  std::int32_t m_i32Result = -1;
  float m_fStartTime = 0.0f;
  float m_fDimAlpha = 0.0f;
  float m_fDimFadeStart = kNoFade;
  std::int32_t m_i32Nesting = 0;
  float m_fRealStartTime = 0.0f;  // the real-time channel's time when the start time was taken

 private:
  // One modal frame with the request queue's permission for requests 500-503 withdrawn.
  void GuardedModalFrame();
};

// One modal frame of the game; tests install their own (null: the game loop's ModalFrame).
using ModalFrameHook = bool (*)(void* context);
void SetMessageBoxFrameHook(ModalFrameHook hook, void* context);

// The video player's wait step: before the engine has started it ends the loop; otherwise it
// refreshes the pads with requests 500-503 held back. Both pump the window messages once.
void VideoWaitStep(std::int32_t requestId);

void RegisterMessageBoxClasses();
