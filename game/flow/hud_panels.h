#pragma once
// The in-game HUD panels as the game manager sees them: one class per panel kind of the manager's
// panel table, each with the operations the manager forwards to it. Stand-ins until the panels
// are built: each operation is handed to Note (logged under "hud" at debug level) and the few
// values the manager reads back (combo thresholds and rewards, the clock, the activator's flags,
// the money display) are plain fields. Tests derive recording panels from these classes.

#include <cstdint>

#include "core/math/math.h"
#include "menus/menu.h"

class CKZqHudPanel : public CKMenu {
 public:
  // Every forwarded operation: its name and up to three values.
  virtual void Note(const char* operation, float a = 0.0f, float b = 0.0f, float c = 0.0f);
  // Entry k of the panel's flash message list.
  void Send(std::uint32_t message) { Note("message", static_cast<float>(message)); }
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
  void SetGaugeFill(std::uint32_t sprite, float fill) { Note("gauge fill", static_cast<float>(sprite), fill); }
  void SetLowMark(bool low) { Note("low mark", low ? 1.0f : 0.0f); }
  void ShowReadyMark() { Note("ready"); }
  void HideReadyMark() { Note("ready off"); }
  void ShowGauge() { Note("show gauge"); }
  void ShowPlayerCounter(std::int32_t count) { Note("combo count", static_cast<float>(count)); }
};

// Panel 1: health, player 0's gauge, the second gauge, the potion and the stack counter.
class CKZqInGameInterfaceLeft : public CKZqSidePanel {
  K_KIND(CKZqInGameInterfaceLeft, CKMenu, 22924)
 public:
  void ShowHealth(std::uint32_t a, std::uint32_t b) { Note("health", static_cast<float>(a), static_cast<float>(b)); }
  void ShowGauge2Gain() { Note("gauge2 gain"); }
  void SetGauge2Fill(std::uint32_t sprite, float fill) { Note("gauge2 fill", static_cast<float>(sprite), fill); }
  void SetGauge2LowMark(bool low) { Note("gauge2 low mark", low ? 1.0f : 0.0f); }
  void ShowGauge2() { Note("show gauge2"); }
  void HideGauge2() { Note("hide gauge2"); }
  void SetPotionFill(float fill) { Note("potion", fill); }
  void AdvancePotionClip(float step) { Note("potion clip", step); }
  void StartPotionClip() { Note("potion on"); }
  void StopPotionClip() { Note("potion off"); }
  void ShowStack(std::uint32_t count) { Note("stack", static_cast<float>(count)); }
  void HideStack() { Note("stack off"); }
  // The stack counter's display time counts down (hidden at 0).
  void CountDownStack(float step) {
    if (m_fStackTime <= 0.0f) return;
    m_fStackTime -= step;
    if (m_fStackTime <= 0.0f) {
      m_fStackTime = 0.0f;
      HideStack();
    }
  }
  float m_fStackTime = 0.0f;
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
