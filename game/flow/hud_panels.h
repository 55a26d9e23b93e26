#pragma once
// The in-game HUD panels as the game manager sees them: one class per panel kind of the manager's
// panel table, each with the operations the manager forwards to it (the panels' own behaviour is
// in hud_left.cpp, hud_right.cpp, hud_center.cpp, hud_hola.cpp, hud_ddr.cpp,
// event_side_panels.cpp and sound_activator_panel.cpp). Every forwarded operation is handed to Note (logged under "hud" at
// debug level); the marks, the potion clip and the prompts, which no panel clip draws, are
// only noted. The values the manager reads back (combo thresholds and rewards, the clock, the
// activator's flags, the money display) are plain fields. Tests derive recording panels from
// these classes.

#include <array>
#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/world/ramp.h"
#include "game/common/gauge_frame.h"
#include "menus/menu.h"

struct GfxTexture;
class CBillboard2d;
class CKProjectileTypeSplineLock;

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
  // The text of flash element `element` when it is a text element.
  virtual void SetElementText(std::uint32_t element, const char* text);
  std::uint32_t m_u32PanelFlags = 0;
};

// Shared by the two side panels: a player's power gauge, ready mark and combo counter, and what
// both panels do with their pairs (a hot spot and the image it carries), their 2D elements and
// their anchor groups.
class CKZqSidePanel : public CKZqHudPanel {
 public:
  // {target x, target y, current x, current y, speed}.
  struct PointRamp {
    float m_afTarget[2] = {};
    float m_afCurrent[2] = {};
    float m_fSpeed = 0.0f;
    // Straight toward the target at speed x dt; onto it when nearer than that.
    void Step(float dt);
    bool Arrived() const { return m_afCurrent[0] == m_afTarget[0] && m_afCurrent[1] == m_afTarget[1]; }
  };
  static constexpr float kArrivedSpeed = 1000.0f;

  virtual void SetGaugeFill(std::uint32_t sprite, float fill) { Note("gauge fill", static_cast<float>(sprite), fill); }
  void SetLowMark(bool low) { Note("low mark", low ? 1.0f : 0.0f); }
  void ShowReadyMark() { Note("ready"); }
  void HideReadyMark() { Note("ready off"); }
  virtual void ShowGauge() { Note("show gauge"); }
  virtual void ShowPlayerCounter(std::int32_t count) { Note("combo count", static_cast<float>(count)); }

  // Stores the element and its offset in the group's first free anchor; false when it is full.
  bool AddToAnchorGroup(std::uint32_t group, CKBase* element, float x, float y);
  void ClearAnchorGroup(std::uint32_t group);
  // Hero n's first hot spot, raised, in screen units from the bottom left (both negated behind
  // the camera); false without the hero or a viewport.
  virtual bool GetCompetitorScreenPosition(std::uint32_t n, float* out);

 protected:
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
  // The marker's target: the hero's screen position less the icon's place in the panel; false
  // (target unchanged) without the hero's position.
  bool HeroMarkerTarget(std::uint32_t hero, std::uint32_t iconPair, PointRamp* marker);
  // Marker 1 of a side panel: while its display flies the icon hides and the bar node flies to
  // hero `hero`, `shift` further left; otherwise the icon shows and the node flies home.
  void StepProgressMarker(PointRamp* marker, bool flying, std::uint32_t hero, std::uint32_t iconPair,
                          std::uint32_t barPair, float shift, float speed, float dt);
  class CKZqGameManager* Manager() const;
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

  void AddProgressMarker();
  void AddSecondProgressMarker();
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
  void AddHealthEffect(bool healed);
};

// Panel 2: the money display, counting one unit a frame toward the current player's money; the
// coins flying from a world point or in a burst; the second counter; the second player's progress
// display and counter; and the combo thresholds and rewards the game manager reads
// (game/flow/hud_right.cpp).
class CKZqInGameInterfaceRight : public CKZqSidePanel {
  K_CLASS(CKZqInGameInterfaceRight, CKMenu, kFamilyLogic, 359)
 public:
  static_assert(kTypeId == 22988);
  static constexpr std::uint32_t kComboLevels = 6;
  static constexpr std::uint32_t kPairs = 2, kIncoming = 8, kElements = 16, kGroups = 2, kTextures = 2;
  static constexpr std::uint32_t kPairBar = 0, kPairIcon = 1;
  static constexpr std::uint32_t kIncomingProgressReady = 7;
  // Flash elements.
  static constexpr std::uint32_t kElementMarker = 2, kElementShowProgress = 3, kElementHideProgress = 4,
                                 kElementShowMoney = 5, kElementHideMoney = 6, kElementMoneyText = 7,
                                 kElementCoinTarget = 8, kElementShowSecond = 9, kElementHideSecond = 10,
                                 kElementSecondText = 11, kElementPlayerCounterShown = 12,
                                 kElementPlayerCounterText = 15;
  static constexpr std::uint32_t kGroupMarker = 0, kGroupArrival = 1;
  // m_u8Flags bits.
  static constexpr std::uint8_t kProgressShown = 1u << 0, kMoneyShown = 1u << 1, kSecondShown = 1u << 2,
                                kMarkerPending = 1u << 3, kArrivalAdded = 1u << 4;
  // Coins start this far along the pick ray; the burst's coins fly to this screen point.
  static constexpr float kCoinDepth = 5.0f, kBurstTargetX = 0.8942f, kBurstTargetY = 1.0f - 0.8547f;
  static constexpr float kNoCoinSource = 3.4028235e38f;

  const char* GetName() override { return "InGame Droit"; }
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
  std::uint32_t GetAnchorCapacity(std::uint32_t group) override { return group < kGroups ? 1 : 0; }
  CKBase** GetAnchorRefs(std::uint32_t group) override { return group < kGroups ? &m_apAnchors[group] : nullptr; }
  float* GetAnchorOffsets(std::uint32_t group) override { return group < kGroups ? m_afAnchorOffsets[group] : nullptr; }

  void ReleaseData() override;
  // The screen record (mode 0), then in every mode: layouts G1 and G2, the progress and icon
  // scales, two textures by name, the coin emitter, the coin kind, the six thresholds and the six
  // rewards. 0 (logged) for a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The framework's, then the thresholds and rewards.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The coin emitter with the same mode first.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 1 enters, mode 2 leaves, mode 0 runs a frame of the game clock's channel 1.
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  // Group 0 keeps its anchor one frame, group 1 until removed.
  void ResetElements() override;

  void ShowProgress();
  void ShowGauge() override { ShowProgress(); }
  void ShowNotEnoughMoney();
  // The world point coins start from; null: none.
  void SetCoinSource(const CKVector3* point);
  // `count` coins from the screen point (x, y) (0 to 1, y from the bottom) to the money display.
  void LaunchCoinBurst(std::int32_t count, float x, float y);
  void ShowSecondCounter();
  void HideSecondCounter();
  // The second player's counter into its text (the game manager sends the shown element).
  void ShowPlayerCounter(std::int32_t count) override;
  // One frame's money display: the count toward the player's money, the next coin.
  void UpdateMoney(float dt);
  // One frame of `dt` seconds (mode 0's work).
  void Advance(float dt);
  bool HasCoinSource() const { return m_vCoinSource.x != kNoCoinSource; }

  std::uint8_t m_u8Flags = 0;
  std::int32_t m_ai32ComboThresholds[kComboLevels] = {};
  std::int32_t m_ai32ComboRewards[kComboLevels] = {};
  std::int32_t m_i32LastThreshold = 0;
  std::uint8_t m_u8SameThreshold = 0;
  CKVector3 m_vCoinSource{kNoCoinSource, kNoCoinSource, kNoCoinSource};
  std::int32_t m_i32ShownMoney = 0;
  float m_fCoinTimer = 0.0f;
  CKBase* m_pCoinEmitter = nullptr;  // a CKProjectileAccessor naming the coins' spline-lock type
  // The coins' spline-lock type the emitter names, or null.
  CKProjectileTypeSplineLock* CoinType() const;
  std::uint32_t m_u32CoinKind = 0;
  std::int32_t m_i32CoinsPending = 0;
  std::int32_t m_ai32Added[2] = {};
  game::CKGaugeRecord m_LayoutG1, m_LayoutG2;
  float m_fProgressScale = 1.0f, m_fIconScale = 1.0f;
  PointRamp m_Marker;
  GfxTexture* m_apTextures[kTextures] = {};

  CKMenuRefPair m_aPairs[kPairs] = {};
  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[kElements] = {};
  CKMenuAnchorGroup m_aGroups[kGroups] = {};
  CKBase* m_apAnchors[kGroups] = {};
  float m_afAnchorOffsets[kGroups][2] = {};

 protected:
  void WriteNumber(std::uint32_t element, std::int32_t value);
  // The progress marker into anchor group 0 (none with a zero divisor).
  void AddProgressMarker();
  // The world point `depth` along the pick ray through the screen point (x, y) (0 to 1, y from the
  // bottom); false without a viewport.
  virtual bool PickPoint(float x, float y, float depth, CKVector3* out);
  // Launches one coin from `start`, toward the world point `target` (direction null) or along
  // `direction` toward the screen point `target`.
  void LaunchCoin(const CKVector3& start, const float* direction, const float* target);
};

// Panel 0: the HUD counter, a two-line message, two value lines and the indicators of the leading
// heroes: an arrow at the screen edge for one off screen, a marker over one the camera cannot see
// (game/flow/hud_center.cpp).
class CKZqInGameInterfaceCenter : public CKZqHudPanel {
  K_CLASS(CKZqInGameInterfaceCenter, CKMenu, kFamilyLogic, 357)
 public:
  static_assert(kTypeId == 22860);
  static constexpr std::uint32_t kPairs = 2, kIncoming = 8, kElements = 11, kLeaders = 2, kTextures = 2;
  static constexpr std::uint32_t kMessageBytes = 512;
  static constexpr std::uint32_t kElementHideCounter = 0, kElementShowCounter = 1, kElementCounterChanged = 3,
                                 kElementCounterText = 4, kElementShowLines = 5, kElementHideLines = 6,
                                 kElementShowMessage = 7, kElementHideMessage = 8, kElementMessageLine1 = 9,
                                 kElementMessageLine2 = 10;
  static constexpr std::uint8_t kCounterShown = 1u << 0, kLinesShown = 1u << 1, kMessageShown = 1u << 2;

  const char* GetName() override { return "InGame Centre"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return kPairs; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetIncomingCount() override { return kIncoming; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return kElements; }
  CKBase** GetFlashElements() override { return m_apFlash; }

  void ReleaseData() override;
  // The screen record (mode 0), then in every mode: the radius, fade, inset and pointer factors,
  // the marker alpha, delay and height, the message time, the indicators (arrow 1, pointer 1,
  // arrow 0, pointer 0) and two textures by name (team 1's first). 0 (logged) for a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The indicators with the same mode (with a clip), then the framework's.
  std::int32_t Reset(std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void ResetElements() override;
  bool SetClipSuspended(bool resume) override;

  // The game manager's HUD counter into the counter text.
  void ShowCounter();
  // Text-bank entry `entry` of the game manager's texts with a second line (empty when null).
  virtual void ShowMessage(std::uint32_t entry, const char* secondLine);
  // The localised text (nothing without one) narrowed into line 1, `narrow` into line 2.
  void ShowMessage(const char16_t* text, const char* narrow);
  void ShowLine1(const char16_t* text) { ShowLine(0, text); }
  void ShowLine2(const char16_t* text) { ShowLine(1, text); }
  void HideLines();
  void ShowPrompt(std::int32_t text, std::uint32_t line) { Note("prompt", static_cast<float>(text), static_cast<float>(line)); }
  void HidePrompt() { Note("hide prompt"); }
  // The arrows and markers of the hero team's leading heroes (the first two).
  void UpdateLeaderIndicators(float step);
  // Leader r's arrow and pointer (off screen) or marker (seen through a wall), for a hero at
  // `position`, `height` tall, of team index `team`, carrying something when `attached`.
  void PlaceIndicator(std::uint32_t r, const CKVector3& position, float height, std::uint8_t team, bool attached,
                      float step);
  void HideIndicators();
  // One frame of `dt` seconds, the channel's total at `total` (mode 0's work).
  void Advance(float dt, float total);
  const char* GetMessageText() const { return m_szMessage; }

  std::uint8_t m_u8Flags = 0;
  CKBase* m_apArrows[kLeaders] = {};    // CBillboard2d
  CKBase* m_apPointers[kLeaders] = {};  // CBillboard2d
  float m_fRadiusFactor = 0.0f, m_fFadeFactor = 0.0f, m_fInsetFactor = 0.0f, m_fPointerFactor = 0.0f;
  std::uint8_t m_u8MarkerAlpha = 0;
  float m_fMarkerDelay = 0.0f;
  float m_afMarkerTimers[kLeaders] = {};
  float m_fMarkerHeight = 0.0f;
  float m_fMessageTime = 0.0f;
  float m_fMessageTimer = 0.0f;
  GfxTexture* m_apTextures[kTextures] = {};

  CKMenuRefPair m_aPairs[kPairs] = {};
  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[kElements] = {};

 protected:
  // Projects a world point to pixels; false when it lies behind the camera (the point is still
  // written, mirrored). Tests override it.
  virtual bool ProjectToPixels(const CKVector3& point, float* out);
  // The screen size in pixels.
  virtual void ScreenSize(float* width, float* height);
  // The camera service's view of the point blocked.
  virtual bool IsPointHidden(const CKVector3& point);
  // Places an indicator at the pixel (x, y) from the top-left corner.
  virtual void PlaceImage(CBillboard2d* image, float x, float y);

 private:
  void ShowLine(std::uint32_t pair, const char16_t* text);
  class CKZqGameManager* Manager() const;
  char m_szMessage[kMessageBytes] = {};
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

// Panels 8 and 9 (and 3 as the default): a player's sound-activator panel,
// game/flow/sound_activator_panel.h.
class CKZqInGameSoundActivator;

// Panel 10: the wave overlay (game/flow/hud_hola.cpp). When the game manager's reward ladder
// reaches a new rung (its message 0x26CF, rung 0 to 4) one of five patterns plays: pictures rise
// in from the four screen edges one after another, drift along the edge by their tilt, fall back,
// with a sound per pattern and per picture.
class CKZqInGameInterfaceHola : public CKZqHudPanel {
  K_CLASS(CKZqInGameInterfaceHola, CKMenu, kFamilyLogic, 466)
 public:
  static_assert(kTypeId == 29836);
  static constexpr std::uint32_t kSides = 4, kPatterns = 5, kIncoming = 6, kElements = 1;
  static constexpr std::uint8_t kRising = 0, kFalling = 1, kIdle = 2, kNoPicture = 255;
  static constexpr std::uint32_t kPictureSounds = 5;  // sounds 5-9; 0-4 are the patterns'
  static constexpr float kWideRatio = 0.5625f;       // height over width of a 16:9 screen

  struct Pattern {
    float m_fRiseRate = 0.0f;
    float m_fFallRate = 0.0f;
    float m_fInterval = 0.0f;
    std::uint32_t m_u32MostLaunches = 0;
  };
  struct Side {
    std::vector<CKBase*> m_Pictures;  // CBillboard2d
    std::vector<std::array<float, 2>> m_Current;
    std::vector<std::array<float, 2>> m_Base;
    std::vector<float> m_StartTimes;
    std::vector<std::uint8_t> m_States;
    float m_fNextLaunch = 0.0f;
    std::uint8_t m_u8Next = kNoPicture;
  };

  const char* GetName() override { return "InGame Hola"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint8_t GetIncomingCount() override { return kIncoming; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return kElements; }
  CKBase** GetFlashElements() override { return m_apFlash; }

  void ReleaseData() override;
  // The screen record (mode 0), then in every mode: the side limits, tilt range, sway speed, the
  // five patterns, each side's pictures, the textures by name and the stage sounds. 0 (logged)
  // for a record cut short or a count the stream cannot hold.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  bool SetClipSuspended(bool resume) override;

  // Rung 0 to 4 (others are ignored) at the game clock's channel-0 time.
  void StartWave(std::int32_t rung);
  void StartWaveAt(std::uint32_t rung, float now);
  void StopWave();
  void LaunchPicture(std::uint32_t side, std::uint32_t picture, float now);
  // One frame at channel-0 time `now` after a step `dt`, the channel-1 total `total`.
  void Advance(float now, float dt, float total);
  // The pictures a side may use on this screen shape.
  std::uint32_t UsedCount(std::uint32_t side);
  bool IsRunning() const { return m_u8Running != 0; }

  Side m_aSides[kSides];
  Pattern m_aPatterns[kPatterns];
  std::vector<GfxTexture*> m_Textures;
  std::uint8_t m_au8SideLimits[4] = {};
  float m_fTiltRange = 0.0f;
  float m_fSwaySpeed = 0.0f;
  CKBase* m_pStageSounds = nullptr;  // a CKSoundDictionaryID
  std::uint32_t m_u32Pattern = 0;
  std::uint32_t m_u32Launched = 0;
  std::uint8_t m_u8Running = 0;

  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[kElements] = {};

 protected:
  // The screen in pixels (0 x 0 without a frame buffer).
  virtual void ScreenSize(float* width, float* height);
  // The picture's height in pixels.
  virtual float PictureHeight(CKBase* picture);
  // Stage sound n, non-positional, at pan (clamped to -1..1).
  virtual void PlaySound(std::uint32_t n, float pan);
  // Stops sounds 0-9 (with `loop`, sounds 0-4 are set looping first).
  virtual void StopSounds(bool loop);
  // Places the picture at the pixel (x, y) from the top-left corner.
  virtual void PlacePicture(CBillboard2d* picture, float x, float y);

 private:
  CBillboard2d* Picture(std::uint32_t side, std::uint32_t i);
  void HideAll();
  void LaunchNext(std::uint32_t side, std::uint32_t n, float now);
};

// Panels 11 and 12: the rhythm panels (game/flow/hud_ddr.cpp). The dance mechanism issues notes,
// each an input-icon effect of its kind travelling across the panel toward the target over the
// note duration (leftward on the left panel, rightward on the right one); it asks which note is
// due, reports hits and misses, and is given the target's screen position every frame.
class CKZqDDRPanel : public CKZqHudPanel {
 public:
  static constexpr std::uint32_t kSlots = 10, kPairs = 5, kElements = 10, kGroups = 2;
  static constexpr float kIntroRepeat = 1.5f;
  static constexpr std::uint32_t kIncomingIntroOver = 6;
  static constexpr std::uint32_t kElementStop = 0, kElementIntro = 1, kElementTextShown = 3, kElementStarted = 4,
                                 kElementStopped = 5, kElementCounterChanged = 6, kElementTarget = 7,
                                 kElementText = 8, kElementCounterText = 9;
  static constexpr std::uint32_t kGroupHits = 0, kGroupMisses = 1;

  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return kPairs; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetFlashElementCount() override { return kElements; }
  CKBase** GetFlashElements() override { return m_apFlash; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetAnchorGroupCount() override { return kGroups; }
  CKMenuAnchorGroup* GetAnchorGroups() override { return m_aGroups; }
  std::uint32_t GetAnchorCapacity(std::uint32_t group) override { return group < kGroups ? 1 : 0; }
  CKBase** GetAnchorRefs(std::uint32_t group) override { return group < kGroups ? &m_apAnchors[group] : nullptr; }
  float* GetAnchorOffsets(std::uint32_t group) override { return group < kGroups ? m_afAnchorOffsets[group] : nullptr; }

  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void ResetElements() override;

  // Ignored while waiting or running.
  void Start(class CKHkZqDDR* mechanism);
  void SetNoteDuration(float seconds) { m_fNoteDuration = seconds; }
  // A kind beyond the mechanism's kinds adds no note.
  void AddNote(std::uint8_t kind);
  void Stop();
  void NoteHit();
  void NoteMissed();
  void ShowText(const char16_t* text);
  std::uint8_t GetDueNoteKind() const;
  float GetDueNoteAge() const;
  void SetCounter(std::int32_t value);
  void SetNotesHidden(std::uint8_t hidden);
  // One frame of `dt` seconds (mode 0's work).
  void Advance(float dt);
  bool IsWaiting() const { return m_u8Waiting != 0; }
  bool IsRunning() const { return m_u8Running != 0; }

  class CKHkZqDDR* m_pMechanism = nullptr;
  float m_fNoteDuration = 0.0f;
  std::int16_t m_i16DueNote = -1;
  std::uint8_t m_u8NextSlot = 0;
  std::uint8_t m_au8Kinds[kSlots] = {};
  float m_afAges[kSlots] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  class CKInputIconNodeFx* m_apEffects[kSlots] = {};
  std::uint8_t m_u8Waiting = 0;
  std::uint8_t m_u8Running = 0;
  float m_fWaitTimer = 0.0f;

  CKMenuRefPair m_aPairs[kPairs] = {};
  CKBase* m_apIncoming[8] = {};
  std::uint8_t m_au8Incoming[8] = {};
  CKBase* m_apFlash[kElements] = {};
  CKMenuAnchorGroup m_aGroups[kGroups] = {};
  CKBase* m_apAnchors[kGroups] = {};
  float m_afAnchorOffsets[kGroups][2] = {};

 protected:
  // Leftward (left panel) or rightward (right panel).
  virtual bool MovesRight() const = 0;
  // Whether a note of this age is late.
  virtual bool IsLate(float age) const = 0;
  // The target hot spot's screen position; false when it gives none.
  virtual bool TargetScreenPosition(float* out);
  // The target object's position (x0, y0).
  virtual void TargetPosition(float* out);
  // The first of the effect service's icons of this node type and key that no one has taken
  // (a note travels without an icon when there is none).
  virtual class CKInputIconNodeFx* FindIcon(std::int32_t nodeTypeId, std::uint8_t eventKey);

 private:
  void BeginDance();
  void ReleaseNote(std::uint32_t slot);
  void AdvanceDue();
  void TellMarker();
  bool AddToGroup(std::uint32_t group);
};

class CKZqInGameDDRLeftInterface : public CKZqDDRPanel {
  K_CLASS(CKZqInGameDDRLeftInterface, CKMenu, kFamilyLogic, 465)
 public:
  static_assert(kTypeId == 29772);
  const char* GetName() override { return "Interface DDR Gauche"; }
  std::uint8_t GetIncomingCount() override { return 8; }

 protected:
  bool MovesRight() const override { return false; }
  bool IsLate(float age) const override;
};

class CKZqInGameDDRRightInterface : public CKZqDDRPanel {
  K_CLASS(CKZqInGameDDRRightInterface, CKMenu, kFamilyLogic, 467)
 public:
  static_assert(kTypeId == 29900);
  const char* GetName() override { return "Interface DDR Droite"; }
  std::uint8_t GetIncomingCount() override { return 7; }

 protected:
  bool MovesRight() const override { return true; }
  bool IsLate(float age) const override;
};
