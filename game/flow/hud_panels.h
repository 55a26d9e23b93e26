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

// Panel 5: the sports event's centre (start sequence, clock, attempts, end).
class CKZqInGameZendraCenter : public CKZqHudPanel {
  K_KIND(CKZqInGameZendraCenter, CKMenu, 29004)
 public:
  static constexpr std::uint32_t kClockTextFrozen = 1u << 3;
  void StartSequence() { Note("start sequence"); }
  void ShowText5() { Note("text 5"); }
  void ShowText6() { Note("text 6"); }
  void ShowAttempt(std::uint32_t attempt, std::uint32_t attempts) {
    Note("attempt", static_cast<float>(attempt), static_cast<float>(attempts));
  }
  void ShowEnd() { Note("end"); }
  void StartCountdown(float seconds) { Note("countdown", seconds); }
  void StartChronometer() { Note("chronometer"); }
  float StopClock() {
    Note("stop clock");
    return m_fClock;
  }
  float m_fClock = 0.0f;
};

// Panels 6 and 7: the event panels of players 0 and 1.
class CKZqInGameZendraSide : public CKZqHudPanel {
 public:
  void ShowGauge(float a, float b, std::uint32_t flag) { Note("show gauge", a, b, static_cast<float>(flag)); }
  void ShowGauge2(float a, float b) { Note("show gauge2", a, b); }
  void SetGauge(float a, float b) { Note("gauge", a, b); }
  void SetGauge2(float a, float b) { Note("gauge2", a, b); }
  void HideGauge() { Note("hide gauge"); }
  void HideGauge2() { Note("hide gauge2"); }
  void SetScore(std::int32_t score) { Note("score", static_cast<float>(score)); }
  void ShowFixedText() { Note("fixed text"); }
  void SetText(std::int32_t text) { Note("text", static_cast<float>(text)); }
  void ShowHitCount(std::int32_t count) { Note("hit count", static_cast<float>(count)); }
};
class CKZqInGameZendraLeft : public CKZqInGameZendraSide {
  K_KIND(CKZqInGameZendraLeft, CKMenu, 28876)
};
class CKZqInGameZendraRight : public CKZqInGameZendraSide {
  K_KIND(CKZqInGameZendraRight, CKMenu, 28940)
};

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
