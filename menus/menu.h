#pragma once
// CKMenuScreen and CKMenu: the bases of every menu, HUD panel and of the menu
// message box (docs/menus.md). A screen owns a flash clip that draws it, a
// list of widgets (widget.h) its menu players move a focus over, and element
// lists that animate 3D nodes and 2D objects of the clip or react to the
// clip's incoming messages. The game manager's screen machine calls
// Update(1) to enter, Update(0) each frame and Update(2) to leave; the answer
// is the screen's id while it stays.

#include <cstdint>

#include "core/objects/object.h"
#include "core/world/ramp.h"

class CKClock;
class CKFlashUI;
class CFlashHotSpot;
class CKInterfaceWidget;
class CParticlesNodeFx;
class CKVideoSegment;
class CKVideo;
class IKCommonGameManager;

// A growable list {data, capacity, count}: grows to the next multiple of its
// initial capacity; the screens walk it from the last entry.
template <class T>
struct CKMenuList {
  T* m_pData = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;

  CKMenuList() = default;
  CKMenuList(const CKMenuList&) = delete;
  CKMenuList& operator=(const CKMenuList&) = delete;
  ~CKMenuList() { Free(); }
  void Free() {
    delete[] m_pData;
    m_pData = nullptr;
    m_u32Capacity = m_u32Count = 0;
  }
  // count entries (value-initialised), capacity the next multiple of `step` at or above count
  // (count itself with step 0); false when out of memory.
  bool Allocate(std::uint32_t count, std::uint32_t step) {
    Free();
    std::uint32_t capacity = count;
    if (step != 0) capacity = count <= step ? step : ((count + step - 1) / step) * step;
    if (capacity == 0) return true;
    m_pData = new (std::nothrow) T[capacity]();
    if (m_pData == nullptr) return false;
    m_u32Capacity = capacity;
    m_u32Count = count;
    return true;
  }
  T& operator[](std::uint32_t i) { return m_pData[i]; }
  const T& operator[](std::uint32_t i) const { return m_pData[i]; }
};

struct CKMenuValuePair {
  std::uint32_t m_u32Value = 0;
  CKBase* m_pObject = nullptr;
};

struct CKMenuRefPair {
  CKBase* m_pFirst = nullptr;
  CKBase* m_pSecond = nullptr;
};

// Rotates a scene node of the clip and scales it.
struct CKMenuElement3d {
  CFlashHotSpot* m_pCondition = nullptr;
  CKBase* m_pNode = nullptr;  // a CSGMovable
  float m_afAmplitude[3] = {};
  float m_afFrequency[3] = {};
  float m_afPhase[3] = {};
  float m_fSpeedPeak = 0.0f;
  float m_fTime = 0.0f;
  CKRamp m_SpeedRamp = {1.0f, 0.0f, 1.0f};
  float m_fScalePeak = 0.0f;
  CKRamp m_ScaleRamp = {1.0f, 0.0f, 1.0f};
  float m_fBaseScale = 1.0f;
};

// Oscillates the scale of a 2D object of the clip.
struct CKMenuElement2d {
  CFlashHotSpot* m_pCondition = nullptr;
  CKBase* m_pObject = nullptr;  // a CKObject2d
  std::uint8_t m_u8Oscillate = 0;
  std::uint8_t m_u8Pulse = 0;
  std::uint8_t m_u8SpeedOverride = 0;
  float m_afAmplitude[2] = {};
  float m_afFrequency[2] = {};
  float m_afPhase[2] = {};
  float m_fTime = 0.0f;
  float m_fBaseScale = 1.0f;
  CKRamp m_PulseScale = {1.0f, 0.0f, 1.0f};
  std::uint32_t m_u32PulseScalePeak = 0;
  CKRamp m_PulseSpeed = {1.0f, 0.0f, 1.0f};
  std::uint32_t m_u32PulseSpeedPeak = 0;
  float m_fSpeedOverride = 0.0f;
};

inline constexpr float kMenuNoHideTime = 3.4028235e38f;

// A particle effect switched on by one incoming message, off after its time or by another.
struct CKMenuTimedEffect {
  CFlashHotSpot* m_pCondition = nullptr;
  CParticlesNodeFx* m_pEffect = nullptr;
  CKBase* m_pShowMessage = nullptr;
  CKBase* m_pHideMessage = nullptr;
  float m_fDuration = 0.0f;
  float m_fHideTime = kMenuNoHideTime;
};

// Plays a segment of the background video when an incoming message arrives.
struct CKMenuVideoCue {
  CKBase* m_pMessage = nullptr;
  CKVideoSegment* m_pSegment = nullptr;
  std::uint32_t m_u32WaitFrame = 0;
};

// A particle effect that emits at the screen positions of a list of flash elements.
struct CKMenuAnchorGroup {
  CParticlesNodeFx* m_pTarget = nullptr;
  std::uint32_t m_u32First = 0;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8Clear = 0;
};

// Where the screens read the "Flash Manager" map (p x 20 + a); tests install their own.
struct CKMenuInputSource {
  std::uint8_t (*m_pState)(std::uint32_t action) = nullptr;
  float (*m_pValue)(std::uint32_t action) = nullptr;
};
void SetMenuInputSource(const CKMenuInputSource* source);  // null: the input manager's map
// The frame record the screens step by; null: the game clock's.
void SetMenuFrameSource(CKClock* frame);

class CKMenuScreen : public CKObject {
  K_KIND(CKMenuScreen, CKObject, 29452)
 public:
  virtual void Open() = 0;
  virtual void Pause(bool stopVideo) = 0;
  virtual void Resume() = 0;
  virtual void Close() = 0;
  virtual CKFlashUI* GetClip() = 0;
  virtual void SetActive(bool active) = 0;
};

class CKMenu : public CKMenuScreen {
  K_KIND(CKMenu, CKMenuScreen, 4428)
 public:
  // flags bits.
  static constexpr std::uint32_t kFlagActive = 1u << 0;
  static constexpr std::uint32_t kFlagRunning = 1u << 1;
  static constexpr std::uint32_t kFlagValidateLatch = 1u << 2;
  static constexpr std::uint32_t kFlagScreenPending = 1u << 3;
  static constexpr std::uint32_t kFlagNavigationOff = 1u << 4;
  static constexpr std::uint8_t kNone = 255;
  // A held direction steps once at its press, again after kRepeatDelaySeconds, then every
  // kRepeatSeconds; a direction held as the screen enters waits for the delay too.
  static constexpr float kRepeatSeconds = 0.2f;
  static constexpr float kRepeatDelaySeconds = 0.5f;
  static constexpr std::uint8_t kHeldOnEntry = 254;
  static constexpr float kLockOutSeconds = 0.5f;
  static constexpr std::uint32_t kWidgetStep = 3;
  static constexpr std::uint32_t kMaxEmitPoints = 64;
  // Incoming messages with fixed meanings.
  static constexpr std::uint32_t kIncomingExitDone = 3;
  static constexpr std::uint32_t kIncomingHoldBack = 4;
  static constexpr std::uint32_t kIncomingClose = 5;
  // "Flash Manager" actions of a player (p x 20 + a).
  static constexpr std::uint32_t kActionsPerPlayer = 20;
  static constexpr std::uint32_t kActionValidate = 4;
  static constexpr std::uint32_t kActionBack = 5;
  static constexpr std::uint32_t kActionStart = 14;
  static constexpr std::uint32_t kActionBackSecond = 15;
  static constexpr std::uint16_t kMessageFlashIn = 0x2300;

  CKMenu() = default;
  ~CKMenu() override;

  void ReleaseData() override;
  // Mode 0: the screen record; other modes read nothing. 0 (logged) for a record the stream
  // cannot hold or an anchor group the class cannot take.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: widget entries that are not widgets are emptied, the clip hidden, OnAfterLoad.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // 0x2300 with the CKFlashMessageIn that fired: timed effects, incoming flags, video cues.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // ---- CKMenuScreen ----
  void Open() override;
  void Pause(bool stopVideo) override;
  void Resume() override;
  void Close() override;
  CKFlashUI* GetClip() override { return m_pClip; }
  void SetActive(bool active) override;

  // ---- CKMenu, in slot order ----
  virtual std::uint32_t GetPairCount() { return 0; }
  virtual CKMenuRefPair* GetPairs() { return nullptr; }
  virtual std::uint8_t GetAnchorGroupCount() { return 0; }
  virtual CKMenuAnchorGroup* GetAnchorGroups() { return nullptr; }
  // The class's capacity of group g's anchor references (and offsets).
  virtual std::uint32_t GetAnchorCapacity(std::uint32_t group) { (void)group; return 0; }
  virtual CKBase** GetAnchorRefs(std::uint32_t group) { (void)group; return nullptr; }
  virtual float* GetAnchorOffsets(std::uint32_t group) { (void)group; return nullptr; }
  virtual void OnAfterLoad() {}
  virtual void ResetElements();
  virtual void Restart();
  virtual void Reopen();
  virtual void AnimateElements();
  virtual void Shutdown();
  virtual void Notify(std::uint32_t argument) { (void)argument; }
  virtual bool SetClipSuspended(bool resume);
  virtual bool IsOverlay() { return false; }
  virtual const char* GetName() { return ""; }
  virtual std::uint8_t GetFlashElementCount() { return 0; }
  virtual CKBase** GetFlashElements() { return nullptr; }
  virtual std::uint8_t GetIncomingCount() { return 0; }
  virtual CKBase** GetIncomingMessages() { return nullptr; }
  virtual std::uint8_t* GetIncomingFlags() { return nullptr; }
  virtual std::uint8_t GetExtraCount() { return 0; }
  virtual CKBase** GetExtras() { return nullptr; }
  virtual std::uint32_t Update(std::uint32_t mode, std::uint32_t argument);
  virtual std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) {
    (void)mode; (void)argument;
    return GetScreenId();
  }
  virtual std::uint8_t GetScreenId() { return kNone; }
  virtual std::uint8_t GetInitialFocus(std::uint32_t player) { (void)player; return 0; }
  virtual void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
    (void)index; (void)state; (void)kind;
  }
  virtual void OnWidgetReset(CKInterfaceWidget* widget) { (void)widget; }

  // The game manager's notifications (level start, restart, stop) and the HUD panels' display.
  virtual void OnStart() {}
  virtual void OnRestart() {}
  virtual void OnStop() {}
  virtual void Show() { m_bVisible = true; }
  virtual void Hide() { m_bVisible = false; }
  virtual void SetPosition(float x, float y) {
    m_afPosition[0] = x;
    m_afPosition[1] = y;
  }
  bool IsVisible() const { return m_bVisible; }
  bool IsActive() const { return (m_u32Flags & kFlagActive) != 0; }

  // ---- non-virtual ----
  void ChangeWidgetState(std::uint8_t index, std::uint32_t request);
  void ScheduleScreen(std::uint8_t screen);
  // Shows or hides the 2D objects of the display pairs (the texts a screen fills in).
  void ShowDisplayPairs(bool shown);
  // Notes which display pairs' objects are hidden as the screen enters; HideEnteredPairs hides
  // them again as it leaves (a pair past the 64th is always hidden), so that a leaving screen
  // takes the texts and pictures it showed with it.
  void NoteHiddenPairs();
  void HideEnteredPairs();
  void SetFirstPlayerDirection(std::uint8_t direction);
  std::uint8_t GetFirstPlayerDirection();
  void PlayBackgroundVideo();
  void StopBackgroundVideo();
  bool PauseBackgroundVideo();
  void ResumeBackgroundVideo();
  // The clip is present and its animation loaded.
  bool IsClipReady() const;
  CKInterfaceWidget* GetWidget(std::uint32_t index) const;
  IKCommonGameManager* GetOwner() const;
  bool IsMenuPlayer(std::uint32_t player) const;
  // The game manager's pointers (both, or one player's) hidden.
  void HidePointers() const;
  void HidePointer(std::uint32_t player) const;
  static bool IsInModalFrame();
  // Action p x 20 + a of "Flash Manager": active, and its analog value.
  static bool IsActionActive(std::uint32_t action);
  static float GetActionValue(std::uint32_t action);

  // Per-frame navigation (public for the screens and the tests).
  void UpdateNavigation(CKClock* frame);
  std::uint8_t ReadDirection(std::uint32_t player, float step);
  // The direction player p holds this frame (255 none), without repeat.
  std::uint8_t HeldDirection(std::uint32_t player);
  // Frames that do not navigate still see releases, so the next press is a fresh one.
  void NoteReleasedDirections();
  bool CheckShortcuts(std::uint32_t player, float step);
  bool HandleValidate(std::uint32_t player, std::uint8_t direction, float step);
  void MoveFocus(std::uint32_t player, std::uint8_t direction);
  std::uint8_t PickWidget(std::uint32_t player);
  // The widget whose hit rectangle holds the normalised point (x right, y up), 255 none.
  std::uint8_t PickWidgetAt(const float* point);
  // A fresh click of the mouse's first button this frame: true, with the pointer's normalised
  // place (-1 outside the window).
  static bool ReadMouseClick(float* point);
  // A click goes to the widget under the pointer: it takes the focus of player 0, and a click
  // over no widget presses nothing. Answers true when the frame's validate is to be ignored.
  bool FocusClickedWidget();

  // ---- fields ----
  std::uint32_t m_u32Flags = 0;
  CKBase* m_pOwner = nullptr;
  CKFlashUI* m_pClip = nullptr;
  CKMenuList<CKMenuValuePair> m_ValuePairs;
  CKMenuList<CKMenuElement3d> m_Elements3d;
  CKMenuList<CKMenuElement2d> m_Elements2d;
  CKMenuList<CKMenuTimedEffect> m_TimedEffects;
  float m_fScreenClock = 0.0f;
  std::int8_t m_i8DeferredFlag = -1;
  CKMenuList<CKMenuVideoCue> m_VideoCues;
  CKVideoSegment* m_pPausedSegment = nullptr;
  std::int32_t m_i32CueFrame = -1;
  float m_fShortcutTimer = 0.0f;
  std::uint8_t m_u8ShortcutWidget = 0;
  float m_afValidateTimers[2] = {};
  std::uint8_t m_au8Focus[2] = {};
  float m_afDirectionTimers[2] = {};  // time left until a held direction repeats
  std::uint8_t m_au8HeldDirection[2] = {kNone, kNone};
  std::uint8_t m_u8IgnoreValidate = 0;  // 1: this frame's validate came from a click over no widget
  std::uint8_t m_au8Directions[2] = {kNone, kNone};
  float m_fLockOut = 0.0f;
  // Bit i: display pair i's object was hidden when the screen entered.
  std::uint64_t m_u64PairsHiddenOnEntry = ~std::uint64_t{0};
  CKMenuList<CKBase*> m_Widgets;
  std::uint8_t m_u8ScheduledScreen = 0;

  // The HUD panels' display state.
  bool m_bVisible = false;
  float m_afPosition[2] = {};

 protected:
  // The frame record of the game clock (null without one).
  static CKClock* GameFrame();
  static float FrameLength(CKClock* frame);
  // The background video of the owner (null without one).
  CKVideo* BackgroundVideo() const;

 private:
  bool LoadRecord(CKStream* stream);
  void ClearIncomingFlags();
};
