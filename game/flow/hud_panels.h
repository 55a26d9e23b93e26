#pragma once
// The in-game HUD panels as the game manager sees them: one class per panel kind of the manager's
// panel table, each with the operations the manager forwards to it. Stand-ins until the panels
// are built: each operation is handed to Note (logged under "hud" at debug level) and the few
// values the manager reads back (combo thresholds and rewards, the clock, the activator's flags,
// the money display) are plain fields. Tests derive recording panels from these classes.

#include <cstdint>

#include "core/math/math.h"
#include "core/world/ramp.h"
#include "game/common/gauge_frame.h"
#include "menus/menu.h"

struct GfxTexture;

// The object when it is of kind T, else null (the panels look up their
// display objects and elements by kind).
template <class T>
T* KindAs(CKBase* object) {
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

class CKZqHudPanel : public CKMenu {
 public:
  // Every forwarded operation: its name and up to three values.
  virtual void Note(const char* operation, float a = 0.0f, float b = 0.0f, float c = 0.0f);
  // Entry k of the panel's flash message list.
  // Noted, then sent when the panel's flash element of that index is an outgoing message.
  void Send(std::uint32_t message);
  std::uint32_t m_u32PanelFlags = 0;
};

// Panel 0: centre messages and the enemy counter.
class CKZqInGameInterfaceCenter : public CKZqHudPanel {
  K_KIND(CKZqInGameInterfaceCenter, CKMenu, 22860)
 public:
  void ShowCounter(std::int32_t value) { Note("counter", static_cast<float>(value)); }
  // Text-bank entry `entry` with a second line (empty when null).
  virtual void ShowMessage(std::uint32_t entry, const char* secondLine);
  void ShowPrompt(std::int32_t text, std::uint32_t line) { Note("prompt", static_cast<float>(text), static_cast<float>(line)); }
  void HidePrompt() { Note("hide prompt"); }
};

// Shared by the two side panels: a player's power gauge, ready mark and combo counter.
class CKZqSidePanel : public CKZqHudPanel {
 public:
  virtual void SetGaugeFill(std::uint32_t sprite, float fill) { Note("gauge fill", static_cast<float>(sprite), fill); }
  void SetLowMark(bool low) { Note("low mark", low ? 1.0f : 0.0f); }
  void ShowReadyMark() { Note("ready"); }
  void HideReadyMark() { Note("ready off"); }
  virtual void ShowGauge() { Note("show gauge"); }
  virtual void ShowPlayerCounter(std::int32_t count) { Note("combo count", static_cast<float>(count)); }
};

// Panel 1: the first player's health, two progress displays, the player counter and the chain
// counter (game/flow/hud_left.cpp). Health shows as up to six elements of four quarters, the
// current one scaled up and pulsing; the two progress markers fly between the hero's screen
// position and the panel. The game manager's health, progress and chain fields are read directly.
class CKZqInGameInterfaceLeft : public CKZqSidePanel {
  K_CLASS(CKZqInGameInterfaceLeft, CKMenu, kFamilyLogic, 358)
 public:
  static_assert(kTypeId == 22924);
  static constexpr std::uint32_t kPairs = 18, kIncoming = 14, kElements = 26, kGroups = 6, kGroupAnchors = 5;
  static constexpr std::uint32_t kHealthElements = 6, kTextures = 14;
  // Display pairs: fill images 0-5, frame images 6-11, bar nodes, the progress icons.
  static constexpr std::uint32_t kPairFrame = 6, kPairBar1 = 12, kPairBar2 = 13, kPairBar3 = 14, kPairIcon1 = 15,
                                 kPairScaled = 16, kPairIcon2 = 17;
  static constexpr std::uint32_t kIncomingHealthReady = 7, kIncomingProgressReady = 9;
  // Flash elements.
  static constexpr std::uint32_t kElementHealthEffect = 5, kElementMarker1 = 6, kElementMarker2 = 8,
                                 kElementShowHealth = 9, kElementHideHealth = 10, kElementShowProgress1 = 11,
                                 kElementHideProgress1 = 12, kElementShowProgress2 = 15, kElementHideProgress2 = 16,
                                 kElementCounterText = 20, kElementShowChain = 21, kElementHideChain = 22,
                                 kElementChainChanged = 23, kElementChainDecreased = 24, kElementChainText = 25;
  // Anchor groups.
  static constexpr std::uint32_t kGroupHeal = 0, kGroupDamage = 1, kGroupMarker1 = 2, kGroupMarker2 = 3,
                                 kGroupArrival1 = 4, kGroupArrival2 = 5;
  // m_u16Flags bits.
  static constexpr std::uint16_t kHealthShown = 1u << 0, kProgress1Shown = 1u << 1, kProgress2Shown = 1u << 2,
                                 kBar3Follows = 1u << 3, kChainShown = 1u << 4, kMarker1Pending = 1u << 5,
                                 kArrival1Added = 1u << 7, kArrival2Added = 1u << 8;
  // Health textures: frames T0 (full) to T3 (one quarter), fills T10 (full) to T13.
  static constexpr std::uint32_t kFrameFull = 0, kFillFull = 10;
  static constexpr float kArrivedSpeed = 1000.0f;

  // {target x, target y, current x, current y, speed}.
  struct PointRamp {
    float m_afTarget[2] = {};
    float m_afCurrent[2] = {};
    float m_fSpeed = 0.0f;
    // Straight toward the target at speed x dt; onto it when nearer than that.
    void Step(float dt);
    bool Arrived() const { return m_afCurrent[0] == m_afTarget[0] && m_afCurrent[1] == m_afTarget[1]; }
  };

  const char* GetName() override { return "InGame Gauche"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return kPairs; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetIncomingCount() override { return kIncoming; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return kElements; }
  CKBase** GetFlashElements() override { return m_apFlash; }
  std::uint8_t GetAnchorGroupCount() override { return kGroups; }
  CKMenuAnchorGroup* GetAnchorGroups() override { return m_aGroups; }
  std::uint32_t GetAnchorCapacity(std::uint32_t group) override { return group < 2 ? kGroupAnchors : 1; }
  CKBase** GetAnchorRefs(std::uint32_t group) override;
  float* GetAnchorOffsets(std::uint32_t group) override;

  void ReleaseData() override;
  // The screen record (mode 0), then in every mode the panel's fields and 14 textures by name.
  // 0 (logged) for a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 1 enters, mode 2 leaves, mode 0 runs a frame of the game clock's channel 1.
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  // Groups 0-3 keep their anchors one frame, groups 4 and 5 until removed.
  void ResetElements() override;

  // damaged / healed (0 or 1): lays the health elements out and sends the show element.
  void ShowHealth(std::uint32_t damaged, std::uint32_t healed);
  void LayoutHealth(std::uint32_t damaged, std::uint32_t healed);
  void ShowProgress();
  void ShowGauge() override { ShowProgress(); }
  void ShowSecondProgress();
  void ShowPlayerCounter(std::int32_t count) override;
  void IncreaseChainCounter();
  void DecreaseChainCounter();
  // The chain counter's display time, counted down by `step` seconds.
  void UpdateChainCounter(float step);
  void ShowChainCounter();
  void HideChainCounter();
  // Bar 0 or 1 of bar node 1 (layouts A, B) or of bar node 3 (layouts E, F) at `fill`.
  void SetGaugeFill(std::uint32_t bar, float fill) override;
  void SetGauge2Fill(std::uint32_t bar, float fill);
  // The game manager's second-progress follow: element 15 and bar node 3 following the hero;
  // element 16 and back.
  void StartSecondProgressFollow();
  void StopSecondProgressFollow();
  void SetGauge2LowMark(bool low) { Note("gauge2 low mark", low ? 1.0f : 0.0f); }
  // The potion has no display on this panel yet.
  void SetPotionFill(float fill) { Note("potion", fill); }
  void AdvancePotionClip(float step) { Note("potion clip", step); }
  void StartPotionClip() { Note("potion on"); }
  void StopPotionClip() { Note("potion off"); }

  // Stores the element and its offset in the group's first free anchor; false when it is full.
  bool AddToAnchorGroup(std::uint32_t group, CKBase* element, float x, float y);
  void ClearAnchorGroup(std::uint32_t group);
  void AddProgressMarker();
  void AddSecondProgressMarker();
  // Hero n's first hot spot, raised, in screen units from the bottom left (both negated behind
  // the camera); false without the hero or a viewport.
  virtual bool GetCompetitorScreenPosition(std::uint32_t n, float* out);
  // One frame of `dt` seconds (mode 0's work).
  void Advance(float dt);

  std::uint16_t m_u16Flags = 0;
  float m_fSpacing = 0.0f;
  float m_fCurrentGap = 0.0f;
  float m_fCurrentScale = 1.0f;
  float m_fNormalScale = 1.0f;
  CKRamp m_aRamps[kHealthElements] = {};
  float m_fRampRate = 0.0f;
  std::uint8_t m_u8ClipReady = 0;
  std::uint8_t m_u8HealPending = 0, m_u8DamagePending = 0;
  float m_fEffectPosition = 0.0f;
  game::CKGaugeRecord m_LayoutA, m_LayoutB;
  float m_fProgress1Scale = 1.0f, m_fIcon1Scale = 1.0f;
  PointRamp m_Marker1;
  game::CKGaugeRecord m_LayoutC, m_LayoutD;
  float m_fPair16Scale = 1.0f;
  game::CKGaugeRecord m_LayoutE, m_LayoutF;
  float m_fProgress2Scale = 1.0f, m_fIcon2Scale = 1.0f;
  PointRamp m_Marker2;
  std::uint8_t m_u8Marker2Arrived = 0;
  GfxTexture* m_apTextures[kTextures] = {};

  CKMenuRefPair m_aPairs[kPairs] = {};
  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[kElements] = {};
  CKMenuAnchorGroup m_aGroups[kGroups] = {};
  CKBase* m_apAnchors[2][kGroupAnchors] = {};
  float m_afAnchorOffsets[2][2 * kGroupAnchors] = {};
  CKBase* m_apSingleAnchors[kGroups - 2] = {};
  float m_afSingleOffsets[kGroups - 2][2] = {};

 private:
  CKMenuElement2d* Element2dOf(std::uint32_t pair);
  void StartPulse(std::uint32_t pair);
  void SetOscillate(std::uint32_t pair, bool on);
  // Clears the oscillate byte and the element time (and the speed override when asked).
  void StopElement(std::uint32_t pair, bool speedOverride);
  void SetPairOffset(std::uint32_t pair, float x, float y, bool both);
  // The image's offset in its hot spot (out left as it is without one).
  void PairOffset(std::uint32_t pair, float* out);
  void SetPairShown(std::uint32_t pair, bool shown);
  void SetPairScale(std::uint32_t pair, float scale);
  void AddHealthEffect(bool healed);
  class CKZqGameManager* Manager() const;
};

// Panel 2: money, the multiplier, player 1's gauge, the combo thresholds and rewards.
class CKZqInGameInterfaceRight : public CKZqSidePanel {
  K_KIND(CKZqInGameInterfaceRight, CKMenu, 22988)
 public:
  static constexpr std::uint32_t kComboLevels = 6;
  void ShowMoney() { Note("money"); }
  void ShowMoneyBonus() { Note("money bonus"); }
  void HideMoneyBonus() { Note("money bonus off"); }
  void LaunchCoinBurst(std::int32_t count, float x, float y) { Note("coin burst", static_cast<float>(count), x, y); }
  std::int32_t m_ai32ComboThresholds[kComboLevels] = {};
  std::int32_t m_ai32ComboRewards[kComboLevels] = {};
  std::int32_t m_i32AnnouncedCount = 0;
  CKVector3 m_vSpendPosition{0.0f, 0.0f, 0.0f};
  std::int32_t m_i32Spent = 0;
  std::int32_t m_ai32Gain[2] = {};
  float m_fMoneyShowTime = 0.0f;
};

// Panel 5: the sports event's centre (game/flow/event_centre.cpp): the announcement stages
// "ready", "steady", "go" (0 to 2), the end stage (3), the attempt stage "n/m" (4) and two plain
// text stages (5, 6), each with its text, speech and sound through the panel's clip; and the
// event clock, a countdown in whole seconds or a chronometer. It answers the game manager's HUD
// target (0x952 go, 0x953 time up, 0x954 attempt shown) and the game manager (0x26CE once the
// end stage is over and the event's end sequence is done).
class CKZqInGameZendraCenter : public CKZqHudPanel {
  K_CLASS(CKZqInGameZendraCenter, CKMenu, kFamilyLogic, 453)
 public:
  static_assert(kTypeId == 29004);
  // m_u32PanelFlags bits.
  static constexpr std::uint32_t kSequenceRunning = 1u << 0;
  static constexpr std::uint32_t kClockRunning = 1u << 1;
  static constexpr std::uint32_t kClockCountsUp = 1u << 2;
  static constexpr std::uint32_t kClockTextFrozen = 1u << 3;
  // Flash elements and the incoming stage-shown message.
  static constexpr std::uint32_t kElementStageShow = 1, kElementSequenceEnd = 2, kElementClockShow = 3,
                                 kElementClockHide = 4, kElementStageText = 5;
  static constexpr std::uint32_t kIncomingStageShown = 6;
  static constexpr std::uint8_t kStageEnd = 3, kStageAttempt = 4;
  static constexpr std::uint16_t kMsgGo = 0x952, kMsgTimeUp = 0x953, kMsgAttemptShown = 0x954,
                                 kMsgEndShown = 0x26CE;
  static constexpr std::uint32_t kTextUnits = 256;  // the composed stage text, terminator included

  const char* GetName() override { return "Zendra Centre"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return 1; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetIncomingCount() override { return 9; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return 7; }
  CKBase** GetFlashElements() override { return m_apFlash; }

  // The screen record (mode 0), then in every mode: stage delay, end-stage delay, warning
  // threshold (f32), normal and warning colours (u32), the text bank, speech sequences and stage
  // sounds (references). 0 (logged) for a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the text bank, speech sequences and stage sounds first, then the framework's.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 1 clears the sequence and the clock; mode 0 runs a frame of the game clock's channel 0.
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;

  void StartSequence();
  void ShowEndStage();
  // The attempt number and count, each taken as an unsigned byte.
  void ShowAttemptStage(std::uint32_t attempt, std::uint32_t attempts);
  void ShowText5();
  void ShowText6();
  void StartCountdown(float seconds);
  void StartChronometer();
  // Stops the clock and answers its value.
  float StopClock();
  void FreezeClockText() { m_u32PanelFlags |= kClockTextFrozen; }
  // The game manager's immediate end of a sequence: the sequence-end element, bit 0 cleared.
  void EndSequenceNow();
  // One frame of `dt` seconds: the stage sequence, then the clock.
  void Advance(float dt);

  // The stage's text, speech and sound; the attempt suffix "a/b" for stage 4.
  void ShowStage(std::uint32_t a, std::uint32_t b);
  // The stage text as last composed (UTF-16, terminated).
  const char16_t* GetStageText() const { return m_auText; }

  float m_fStageTimer = 0.0f;
  std::uint8_t m_u8Stage = 0;
  CKBase* m_pTextBank = nullptr;  // a CKLocTextAccessor
  float m_fStageDelay = 0.0f;
  float m_fEndStageDelay = 0.0f;
  std::uint8_t m_u8Waiting = 1;
  float m_fClock = 0.0f;
  float m_fWarningThreshold = 0.0f;
  std::uint32_t m_u32NormalColour = 0xFFFFFFFFu;
  std::uint32_t m_u32WarningColour = 0xFFFF0000u;
  CKBase* m_pSpeech = nullptr;       // a CKSekensLauncherCpnt
  CKBase* m_pStageSounds = nullptr;  // a CKSoundDictionaryID

  CKMenuRefPair m_aPairs[1] = {};
  CKBase* m_apIncoming[9] = {};
  std::uint8_t m_au8Incoming[9] = {};
  CKBase* m_apFlash[7] = {};

 private:
  void SendElement(std::uint32_t index);
  // StopClock without the forwarded operation's note.
  float HaltClock();
  // The stage request shared by stages 3 to 6.
  void ShowSingleStage(std::uint8_t stage, std::uint32_t a, std::uint32_t b);
  void TellTarget(std::uint16_t message);
  void WriteClock(const char* text, std::uint32_t colour);
  char16_t m_auText[kTextUnits] = {};
};

// Panels 6 and 7, the event panels of players 0 and 1: game/flow/event_side_panels.h.

// Panels 8 and 9: a player's sound-activator prompt.
class CKZqInGameSoundActivator : public CKZqHudPanel {
  K_KIND(CKZqInGameSoundActivator, CKMenu, 29068)
 public:
  static constexpr std::uint32_t kShown = 1u << 3;
  void SetSequence(const std::uint8_t* symbols, std::uint32_t count) {
    (void)symbols;
    Note("sequence", static_cast<float>(count));
  }
  void SetSequenceStep(std::uint32_t step) { Note("sequence step", static_cast<float>(step)); }
  void ShowSequence() {
    m_u32PanelFlags |= kShown;
    Note("show sequence");
  }
  void HideSequence() {
    m_u32PanelFlags &= ~kShown;
    Note("hide sequence");
  }
};

// Panel 10: the wave-sequence panel.
class CKZqInGameInterfaceHola : public CKZqHudPanel {
  K_KIND(CKZqInGameInterfaceHola, CKMenu, 29836)
 public:
  void SetValue(std::int32_t value) { Note("value", static_cast<float>(value)); }
};
