#pragma once
// CKZqGameManager: the game's manager over IKCommonGameManager (common_game_manager.h),
// created first by the game file: its records (screens, HUD panels, event tables, default
// records, targets, sequence objects), its flow handlers of states 2, 4, 5, 6, 7 and 8, the
// pause screens and the sports events' weights (docs/game-flow.md). Its player records are
// CKZqPlayer (zq_player.h), its game structure, levels, spawn points, play cores and game states
// the game's own (zq_game_structure.h, zq_game_state.h).
// Input: it keeps the "IKCommonGameManager" map of context 0 and answers the input manager's
// questions about it and about the flash manager's map.
// The sample's own behaviours run in CKSampleRules (sample_rules.h) in the sample's play levels.

#include <cstdint>
#include <string>

#include "game/flow/common_game_manager.h"
#include "game/flow/hud_panels.h"
#include "game/flow/event_side_panels.h"
#include "game/flow/zq_game_elements.h"
#include "core/world/beacon_kluster.h"
#include "game/flow/sample_rules.h"
#include "game/flow/zq_game_state.h"
#include "game/flow/zq_game_structure.h"
#include "game/flow/zq_player.h"
#include "core/math/math.h"
#include "platform/os/log.h"
#include "core/game/player.h"

class CKInputMap;
class CSGMovable;
class CKHkHero;
class CKNodeFx;

class CKZqMenuLoadSave;

class CKZqGameManager : public IKCommonGameManager {
  K_CLASS(CKZqGameManager, IKCommonGameManager, kFamilyLogic, 335)
 public:
  // ---- the game's records and flow (docs/game-flow.md) ----
  static constexpr std::uint32_t kScreenCount = 42;
  static constexpr std::uint32_t kHudPanelCount = 13;
  static constexpr std::uint32_t kTextVariableCount = 7;
  static constexpr std::uint32_t kEventCount = 9;
  static constexpr std::uint32_t kAttempts = 3;
  static constexpr std::uint32_t kRanks = 5;
  static constexpr std::uint32_t kTextureCount = 12;
  static constexpr std::uint32_t kExtraListCount = 6;
  // A default-record name keeps 12 UTF-16 units; longer names are cut.
  static constexpr std::uint32_t kRecordNameUnits = 12;
  // Row widths of the sports events' value rows (and their weights), event 0 first.
  static constexpr std::uint32_t kEventRowWidths[kEventCount] = {5, 6, 5, 5, 8, 4, 6, 6, 5};
  static constexpr std::uint32_t kEventRowTotal = 50;
  // The three extra rows of a group: event 0's, event 5's and event 6's widths.
  static constexpr std::uint32_t kExtraRowTotal = 5 + 4 + 6;
  static constexpr std::uint32_t kExtraGroups = 3;

  // Game-flag bits.
  static constexpr std::uint32_t kGameObjectiveShown = 1u << 0;
  static constexpr std::uint32_t kGameObjectiveFirstFrame = 1u << 1;
  static constexpr std::uint32_t kGameUnderWay = 1u << 6;         // set by Start; menus open on screen 8 after a level
  static constexpr std::uint32_t kGameScreenFinished = 1u << 7;   // the front-end screen finished its step
  static constexpr std::uint32_t kGameMenusOpened = 1u << 8;
  static constexpr std::uint32_t kGamePlayStart9 = 1u << 9;
  static constexpr std::uint32_t kGamePlayStart10 = 1u << 10;
  static constexpr std::uint32_t kGamePlaying = 1u << 11;
  static constexpr std::uint32_t kGamePause20 = 1u << 12;  // pause reasons and their screens
  static constexpr std::uint32_t kGamePause33 = 1u << 13;
  static constexpr std::uint32_t kGamePause17 = 1u << 14;
  static constexpr std::uint32_t kGamePause4 = 1u << 15;
  static constexpr std::uint32_t kGameRetryPending = 1u << 16;  // an event asked for a record entry
  static constexpr std::uint32_t kGameCompetition = 1u << 19;
  static constexpr std::uint32_t kGameFlag20 = 1u << 20;
  static constexpr std::uint32_t kGameQuitListOnResume = 1u << 21;
  static constexpr std::uint32_t kGameFlag22 = 1u << 22;
  static constexpr std::uint32_t kGamePause12 = 1u << 23;
  static constexpr std::uint32_t kGamePauseReasons = kGamePause20 | kGamePause33 | kGamePause17 | kGamePause4 | kGamePause12;
  static constexpr std::uint32_t kGameOneShots = 0xFu << 24;  // fire extra lists 0, 5, 2, 3

  // The screens the flow asks for.
  static constexpr std::uint8_t kScreenAfterLevel = 8;
  static constexpr std::uint8_t kScreenCompetition = 13;
  static constexpr std::uint8_t kScreenDifficulty = 14;
  static constexpr std::uint8_t kScreenPause = 18;
  static constexpr std::uint8_t kScreenCompetitionPause = 19;
  static constexpr std::uint8_t kScreenTitle = 23;
  static constexpr std::uint8_t kScreenLanguage = 25;

  struct DefaultRecords {
    char16_t m_aszNames[kRanks][kEventCount][kRecordNameUnits + 1] = {};
    std::uint8_t m_au8Characters[kRanks][kEventCount] = {};
    float m_afValues[kRanks][kEventRowTotal] = {};
  };

  CKZqGameManager();
  ~CKZqGameManager() override;

  std::uint32_t GetScreenCount() override { return kScreenCount; }
  CKBase** GetScreens() override { return m_apScreens; }
  std::uint32_t GetHudPanelCount() override { return kHudPanelCount; }
  CKBase** GetHudPanels() override { return m_apHudPanels; }
  std::uint32_t GetTextVariableCount() override { return kTextVariableCount; }
  std::uint32_t* GetTextVariables() override { return m_au32TextVariables; }
  void InstallFlowHandlers(CKStateMachine::Handler* table) override;
  void ClearFrontEndFlags() override {
    m_u32GameFlags &= ~(kGameScreenFinished | kGameCompetition | kGameFlag20 | kGameFlag22);
  }
  void NewGame() override;
  // Opens the load/save screen (2): mode 0 to save, any other to load. Already current, it is
  // entered again.
  void OpenSaveScreen(std::uint32_t mode);
  // In play, with the load/save screen current: the screen is told to finish, then modal frames
  // run until it has left (at most kSaveStepFrames: a screen that never leaves is logged and let
  // be); the fade video stops after.
  void OnSaveStep();
  // Runs the current screen's update, then reads the load/save screen: results[0] := the chosen
  // slot; back chosen gives results[1] := 2, overwrite chosen results[1] := 1 (answer false);
  // a pending exit clears the choice (results[0] := -1, answer false; in play the exit is let go
  // of); otherwise the answer is whether no slot is chosen. False without a load/save screen.
  bool OnSaveResult(std::int32_t* results) override;
  static constexpr std::uint32_t kSaveStepFrames = 600;
  static constexpr std::uint8_t kSaveScreen = 2;
  // Screen object 2 when it is a load/save screen.
  CKZqMenuLoadSave* GetSaveScreen();
  // The base's switch; a level switch asked from the difficulty screen keeps the chosen event for
  // the level's start.
  void GoToGameElement(CKBase* element) override;
  // The game structure makes the event's level current: the event's game-structure element
  // (`m_apEventObjects`, a level or a spawn point) through GoToGameElement. False (logged)
  // without one.
  bool MakeEventLevelCurrent(std::uint8_t event);
  // Pad record 1 lost its controller: the box asks for it again (once, however often asked).
  bool ConfirmSecondPadLoss();

  // The weight of item i of sports event e (raw words of the event's value row); 0 beyond.
  std::uint32_t GetEventWeight(std::uint32_t event, std::uint32_t item) const;
  std::uint32_t GetEventRowOffset(std::uint32_t event) const;

  // The game's handlers of flow states 2, 4, 5, 6, 7 and 8.
  static std::uint8_t ZqFlowLanguage(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t ZqFlowTitle(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t ZqFlowMenus(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t ZqFlowPlay(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t ZqFlowPause(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t ZqFlowHeroSequence(void* owner, std::uint32_t event, std::uint8_t argument);

  std::uint32_t m_u32GameFlags = 0;
  CKEventList m_aEventQuitLists[kEventCount];
  CKEventList m_aExtraLists[kExtraListCount];
  CKBase* m_apScreens[kScreenCount] = {};
  CKBase* m_apHudPanels[kHudPanelCount] = {};
  std::uint32_t m_au32TextVariables[kTextVariableCount] = {};
  // HUD tuning (level record).
  float m_f32MoneyBonusTime = 0.0f, m_f32MoneyShowTime = 0.0f, m_f32ComboTime = 0.0f, m_f32ComboDrain = 0.0f;
  std::uint8_t m_u8StackMax = 0;
  float m_f32StackShowTime = 0.0f, m_f32HudShowTime = 0.0f, m_f32MarkerHeight = 0.0f, m_f32PanelElementSpeed = 0.0f;
  float m_f32GaugeFastLimit = 0.0f, m_f32GaugeBase = 0.0f, m_f32GaugeStep = 0.0f;
  std::uint8_t m_u8MaxProgress = 0;
  float m_f32GaugeFastRate = 0.0f, m_f32GaugeRate = 0.0f, m_f32GaugeHitGain = 0.0f, m_f32GaugeLowMark = 0.0f;
  float m_f32Gauge2Base = 0.0f, m_f32Gauge2Step = 0.0f;
  std::uint8_t m_u8MaxProgress2 = 0;
  float m_f32Gauge2LowMark = 0.0f;
  CKBase* m_pComboSparks = nullptr;
  GfxTexture* m_apTextures[kTextureCount] = {};
  CKBase* m_pTimerText = nullptr;
  CKBase* m_pCharacterTexts = nullptr;
  CKBase* m_pLevelPotions = nullptr;
  CKBase* m_pOptionTexts = nullptr;  // the option screens' text bank (a CKLocTextAccessor)
  CKBase* m_apEventTexts[kEventCount] = {};
  CKBase* m_apEventMenuTexts[kEventCount] = {};
  // The sports events' value rows: raw words (read as the events' score weights).
  std::uint32_t m_aReferenceRows[kEventRowTotal] = {};
  std::uint32_t m_aExtraReferenceRows[kExtraGroups][kExtraRowTotal] = {};
  DefaultRecords m_DefaultRecords;
  CKBase* m_apEventObjects[kEventCount] = {};
  CKBase* m_apEventScenes[kEventCount] = {};
  CKBase* m_apEventHooks[kEventCount] = {};
  // 27 point targets then 27 distance targets (row = event x 3 + attempt): a distance lies 27
  // floats after its point.
  float m_af32Targets[2 * kEventCount * kAttempts] = {};
  CKBase* m_apHeroAnimations[3] = {};
  CKBase* m_pHeroMusic = nullptr;
  float m_f32MinSkipTime = 0.0f, m_f32RiseDuration = 0.0f;
  CKBase* m_pRiseCamera = nullptr;
  float m_f32RiseAcceleration = 0.0f, m_f32RiseMaxSpeed = 0.0f, m_f32RollRate = 0.0f;
  CKBase* m_apRiseEffects[3] = {};
  float m_f32FallDuration = 0.0f;
  CKBase* m_pFallCamera = nullptr;
  CKBase* m_pFallTintFx = nullptr;
  CKBase* m_pFallTint = nullptr;
  CKBase* m_pSequenceTintFx = nullptr;
  CKBase* m_pSequenceTint = nullptr;
  CKBase* m_pMenuSounds = nullptr;
  std::uint8_t m_u8EventIndex = 0;
  std::uint8_t m_u8HeroPlayer1 = 0;
  std::uint8_t m_u8HeroPlayer2 = 1;
  std::uint8_t m_u8TwoPlayers = 0;
  std::uint8_t m_u8SavedTwoPlayers = 0;
  std::uint8_t m_u8RestoreTwoPlayers = 0;
  std::uint8_t m_u8ZendraMode = 0;
  std::uint8_t m_u8RecordPlayer = 0;
  std::uint8_t m_u8SequenceStep = 0;
  std::uint8_t m_u8SequencePhase = 0;
  // The event chosen in the event selection, kept over its level's start (0xFF none): the sample's
  // event level carries the adventure team, whose start forgets the event (GoToGameElement).
  std::uint8_t m_u8PendingEvent = 0xFF;
  // 1 while the current level plays the event chosen in the event selection (set as the level
  // starts with a pending event): the pauses treat it as an event game although the level's
  // hero team is the adventure team.
  std::uint8_t m_u8EventGame = 0;
  std::int32_t m_i32SaveScreenTarget = -1;  // the load/save screen's chosen slot, -1 none
  // What other parts read of the manager.
  std::uint8_t m_au8ComputerPlayer[kPlayers] = {};
  std::uint8_t m_u8PlayMode = 0;         // 9: the hero balls are kicked automatically
  std::uint8_t m_u8BirdZoneSound = 0;
  CKBase* m_pDanceMechanism = nullptr;   // its enabled flag is the separation byte
  // The competitor name table: a narrow name per competitor index (not owned). A level whose
  // hero text list is a text list points it at the list's names, narrowed as each level starts.
  const char* const* m_ppCompetitorNames = nullptr;
  static constexpr std::uint32_t kCompetitorNames = 12;
  void RefreshCompetitorNames();
  std::string m_asCompetitorNames[kCompetitorNames];
  const char* m_apCompetitorNameTable[kCompetitorNames] = {};
  // The competitor screen's selection markers, one per player (not owned; none unless the game
  // gives them).
  CKObject2d* m_apSelectionMarkers[kPlayers] = {};
  std::uint32_t m_u32CompetitorNameCount = 0;
  // ---- player values (player_values.cpp) ----
  static constexpr std::uint8_t kMaxHealthLimit = 24;
  static constexpr std::uint32_t kComboSparkCapacity = 64;
  static constexpr std::uint32_t kGameGaugeInUse0 = 1u << 2;  // + player
  static constexpr std::uint32_t kGameReadyShown0 = 1u << 4;  // + player
  static constexpr std::uint16_t kMessageComboLevel = 0x26CF;
  // The current player record (null when it is not the game's).
  CKZqPlayer* GetCurrentPlayer() const;
  // The hero team is the twelve competitors' (the menus ask).
  bool IsHeroTeamCompetition() { return IsCompetitionTeam(); }
  // An event is played (the competition team, or the event chosen in the event selection): the
  // pause screens are the event pause (19), not the adventure pause (18).
  bool IsEventGame() { return IsCompetitionTeam() || m_u8EventGame != 0; }
  // A hero's team index as a player (see docs/game-flow.md); the hero index of a player.
  std::uint32_t PlayerOfHero(std::uint32_t heroIndex);
  std::uint8_t HeroOfPlayer(std::uint32_t player);
  // The current player's progress (the maximum in competition mode).
  std::uint8_t PlayerProgress() const;
  // Capacity of the power gauge at progress k, and of the second gauge at progress n.
  float GaugeCapacity(std::uint32_t progress) const { return progress * m_f32GaugeStep + m_f32GaugeBase; }
  float Gauge2Value(std::uint32_t progress) const;
  float CurrentGaugeCapacity();
  void DamagePlayer(std::uint8_t amount, std::uint32_t ignored = 0, bool show = true);
  std::uint8_t GetHealth() const;
  std::uint8_t GetMaxHealth() const;
  std::int32_t GetMoney() const;
  bool SpendMoney(std::int32_t amount, std::uint32_t ignored = 0, const CKVector3* position = nullptr,
                  std::uint32_t ignored2 = 0);
  bool AddMoney(std::int32_t amount, std::uint32_t player);
  std::int32_t AddPlayerScore(std::uint32_t ignored, std::int32_t amount);
  std::uint8_t GetPlayerValue() const;
  void CollectBonus(const CKBeaconRef* bonus, std::int32_t value, std::uint32_t kind);
  void ShowHealthChange();
  void HealOne();
  void AddMaxHealth();
  void UpdateMoneyBonus(float step);
  void SetGaugeInUse(std::uint32_t heroIndex, bool on);
  float GetGauge(std::uint32_t heroIndex);
  void OnEnemyHit(std::uint32_t heroIndex, const CKVector3& position);
  bool RefillGauge(std::uint32_t player, float step);
  void UpdateGauges(float step);
  void SetGaugeDisplay(std::uint32_t player);
  void ShowReady(std::uint32_t player);
  void HideReady(std::uint32_t player);
  void ShowGaugePanel(std::uint32_t player);
  void ProgressUp();
  void UpdateProgressDisplay();
  void OnComboHit(std::uint32_t heroIndex, const CKVector3& position);
  void OnComboStart(std::uint32_t player);
  void OnComboContinue(std::uint32_t player);
  void OnComboEnd(std::uint32_t player);
  void UpdateCombos(float step);
  void RecomputeGauge2();
  void Progress2Up();
  void HudGaugeUp(std::uint32_t kind, std::uint32_t heroIndex);
  void HudGaugeDown(std::uint32_t kind);
  void HudGaugeValue(std::uint32_t kind, std::uint32_t ignored, float value);
  void UpdatePotion(float step);
  void ShowPotion();
  void HidePotion();
  void ShowCompass();
  void HideCompass();
  bool IsCompassShown();
  void StackUp();
  void StackDown();
  void UpdateStack(float step);
  void ResetHudValues();
  void UpdateHud(float step);
  // The heading a thrown bonus drops along (a velocity straight up gives 0).
  static float DropHeading(const CKVector3& velocity);

  // ---- messages and conditions (manager_messages.cpp) ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // The game's own layer of the messages (0 handled, 1 not).
  std::int32_t HandleGameMessage(std::uint16_t messageId, void* payload);
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  bool IsPotionConditionTrue(std::uint32_t argument);
  bool SeriesBit2(std::uint32_t n);
  std::int32_t CompetitorOfPlayer1(std::uint32_t argument);
  std::int32_t CompetitorOfPlayer2(std::uint32_t argument);
  bool IsCompetitionMode(std::uint32_t argument);
  bool IsGameUnderWay(std::uint32_t argument);
  bool IsAdventureIdle(std::uint32_t argument);
  bool EventBit(std::uint32_t n);
  bool CharacterBit(std::uint32_t n);
  bool BoughtBit(std::uint32_t n);

  // ---- HUD forwarders (hud_forwarders.cpp) ----
  static constexpr std::uint32_t kPanelCenter = 0, kPanelLeft = 1, kPanelRight = 2, kPanelEventCenter = 5,
                                 kPanelEventLeft = 6, kPanelEventRight = 7, kPanelActivator0 = 8, kPanelHola = 10;
  CKZqInGameInterfaceCenter* CenterPanel();
  CKZqInGameInterfaceLeft* LeftPanel();
  CKZqInGameInterfaceRight* RightPanel();
  CKZqInGameZendraCenter* EventCenterPanel();
  // Panel 6 for player 0, 7 for player 1; null for any other player.
  CKZqInGameZendraSide* EventPanel(std::uint32_t player);
  CKZqInGameSoundActivator* ActivatorPanel(std::uint32_t player);
  CKZqInGameInterfaceHola* HolaPanel();
  // The event panels (entries 5-7) that have a clip and are not shown yet are entered and shown:
  // the sequence does it as it prepares an event.
  void OpenEventPanels();
  void ShowClaimPrompt(std::int32_t text, std::int32_t value, std::int32_t kind) override;
  void HideClaimPrompt() override;
  void HudStartEvent(CKBase* hook);
  void HudShowCentreText5(CKBase* hook);
  void HudShowCentreText6(CKBase* hook);
  void HudShowAttempt(std::uint32_t attempt, std::uint32_t attempts, CKBase* hook);
  void HudShowEventEnd(std::uint8_t failed);
  void HudHideCentre();
  void HudStartCountdown(float seconds);
  void HudStartChronometer();
  float HudStopClock();
  void HudFreezeClockText();
  float HudGetClock();
  void HudShowGauge(std::uint32_t kind, float a, float b);
  void HudSetGauge(std::uint32_t kind, float a, float b);
  void HudHideGauge(std::uint32_t kind);
  void HudShowPlayerScore(std::uint32_t player, std::uint32_t flag);
  void HudSetPlayerScore(std::uint32_t player, std::int32_t score, std::uint32_t flag);
  void HudSetPlayerText(std::uint32_t player, const char* text, std::uint32_t flag);
  void HudShowHitCount(std::uint32_t player, std::int32_t count);
  void HudPlayPlayerPanelClip(std::uint32_t player);
  void HudPlayPlayerPanelClip2(std::uint32_t player);
  void SetHudCounter(std::int32_t value);
  // Entry `entry` of the level's text bank (the array's entry, or the bank's single text); null
  // without the bank or the entry.
  virtual const char16_t* GetBankText(std::uint32_t entry);
  void SetActivatorSequence(std::uint32_t player, const std::uint8_t* symbols, std::uint32_t count);
  void SetActivatorStep(std::uint32_t player, std::uint32_t step);
  void ShowActivatorSequence(std::uint32_t player);
  void HideActivatorSequence(std::uint32_t player);
  bool IsActivatorShown(std::uint32_t player);
  void ShowRightValue(std::int32_t count, float x, float y);
  void FlashMoney();
  void FlashHealth();
  void SetRecordPlayer(std::uint8_t player);
  void PlayIntroVideo2();
  void StopIntroVideo2();
  void HideTimerText() override;
  void ShowTimerText(float seconds) override;
  // "MM : SS" of the seconds left, as the demo's timer shows it.
  static void FormatTimerText(float seconds, char* out, std::size_t size);
  // Text-bank entry `entry` of the centre panel with "done/total" as its second line.
  void ShowCentreFraction(std::uint32_t entry, std::int32_t done, std::int32_t total);
  // Below the maximum: entry with "value/maximum"; at it, entry + 1 with an empty second line.
  void ShowCentreProgress(std::uint32_t entry, std::int32_t value, std::int32_t maximum);
  void ShowClusterCount(std::uint32_t done, std::uint32_t total);
  void OnBirdsFreed(std::uint32_t first, std::uint32_t last, CKBase* beacon);
  void OnZoneCaptured(const CKUniqueId& zone, std::uint32_t remaining, CKBase* beacon);
  CKZqGameBirdZone* FindLevelElement(const CKUniqueId& id);
  void StartObjectiveDisplay(CKBase* beacon, CKZqGameBirdCluster* cluster);
  void UpdateObjectiveDisplay();
  void EndObjectiveDisplay();
  void ClearObjectiveFlag() { m_u32GameFlags &= ~kGameObjectiveShown; }
  // The game structure's resume value := value (it travels with the player's checkpoint).
  void SetStructureValue(std::int32_t value);

  // HUD and player-value fields.
  float m_f32HudTimer = 0.0f;
  CKBase* m_pHudTarget = nullptr;
  std::int32_t m_i32HudCounter = 0;
  // 1 when the stage just played was lost (`HudShowEventEnd`'s argument); the sequence's step 8
  // clears it.
  std::uint8_t m_u8EventFailed = 0;
  CKZqGameBirdCluster* m_pObjectiveCluster = nullptr;
  CKBase* m_pObjectiveBeacon = nullptr;
  float m_af32Gauges[kPlayers] = {};
  float m_af32ComboElapsed[kPlayers] = {};
  float m_af32ComboTimeLeft[kPlayers] = {};
  std::int32_t m_ai32ComboCount[kPlayers] = {};
  float m_f32MoneyBonusTimer = 0.0f;
  std::int32_t m_i32MoneyBonus = 0;
  float m_f32Gauge2Capacity = 0.0f;
  float m_f32Gauge2Full = 0.0f;
  std::uint8_t m_u8ProgressPending = 0;
  std::uint8_t m_u8StackCount = 0;
  std::uint32_t m_u32ComboSparkCount = 0;
  CKBase* m_pCompass = nullptr;
  // Read by the side panels: the right panel's second counter, the left panel's chain counter
  // (count, its maximum, display time and time left) and the delay between two flying coins.
  std::int32_t m_i32SecondCounter = 0;
  std::uint8_t m_u8ChainCount = 0;
  std::uint8_t m_u8ChainMax = 0;
  float m_f32ChainShowTime = 0.0f;
  float m_f32ChainTimeLeft = 0.0f;
  float m_f32CoinDelay = 0.0f;
  // Channel-1 seconds before the centre panel shows the leaders' indicators.
  float m_f32HudRevealTime = 0.0f;

 protected:
  // ---- what the values read of the heroes, enemies, potions and compass (tests override) ----
  virtual bool IsCompetitionTeam();
  virtual bool IsPlayerHeroLeading(std::uint32_t player);
  // The head of the player's hero (position raised by its height and 0.5); false without a hero.
  virtual bool GetPlayerHeroHead(std::uint32_t player, CKVector3* head);
  virtual bool HasLevelEnemyGroup() { return m_apGroups[0] != nullptr; }
  // No fight runs until the enemy groups are built.
  virtual bool IsFightUnderWay() { return false; }
  virtual void ThrowBonus(const CKVector3& position, const CKVector3& velocity);
  virtual bool ProjectToScreen(const CKVector3& position, float* x, float* y);
  // The level potion group (m_pLevelPotions): its active bit, the one the heroes read; ending
  // ends an active potion (its display goes with it); the ratio is the potion's progress; a
  // potion bonus activates it (a refused activation is not looked at). No compass hook
  // registers until the mechanisms.
  virtual bool IsPotionActive();
  virtual void EndPotion();
  virtual float GetPotionRatio();
  virtual void DrinkPotion();
  // The compass hook of m_pCompass (CKHkZqCompass, which names itself there at its start):
  // its active bit, and its switch (not quiet). False and nothing without one.
  virtual bool IsCompassActive();
  virtual void SetCompassActive(bool on);
  virtual void FireExtraList(std::uint32_t list);
  // The objective's camera beacon switched on or off (a beacon of another class is logged).
  virtual void SetObjectiveBeaconActive(bool on);
  // The cluster's scene and text come with the bird-cage group (the mechanisms): none plays yet.
  virtual bool IsClusterScenePlaying(CKZqGameBirdCluster* cluster) { (void)cluster; return false; }
  virtual std::uint32_t ClusterTextOf(CKZqGameBirdCluster* cluster) { (void)cluster; return 0; }
  virtual void PostManager2dMessage(std::uint32_t message);
 public:

  // ---- the event sequence (manager_sequences.cpp) ----
  static constexpr std::uint16_t kMessageEventStart = 0x955;
  static constexpr std::uint8_t kScreenEventIntro = 17;
  static constexpr std::uint8_t kScreenRetry = 4;
  // One step of the event sequence; the manager's update calls it in flow states 6 and 7.
  void UpdateEventSequence();
  // The step the manager's update runs (manager_event_guard.cpp): a sequence about to start without
  // a sports event at the current index stays idle (logged); then UpdateEventSequence; then, until
  // the record and event-end screens exist, a sequence waiting on screen 4 without a screen object
  // there, or one ended without a screen to show its end, returns to the front end.
  void StepEventSequence();
  bool CanStartEventSequence();
  void LeaveUnansweredEventSequence(std::uint8_t stepBefore);
  // Game-flag bits 15 and 16 set and screen 4 asked for (the sports events' retry).
  void RequestRetryScreen();
  // One of the actions 10 to 18 of the "Flash Manager" map is set.
  bool IsSequenceSkipPressed();
  // No restart asked for and no start or restart pending in the game loop.
  bool IsPlaySettled();
  // Screen 17 closing moves step 2 to 3; screen 4 closing moves step 12 to 13 (outside competition mode).
  void OnScreenLeft(std::uint8_t screen) override;
  // Extra list 5 answers a hero chosen on the character screen (game-flag bit 25); without it in
  // the level, the chosen event's sequence starts again from a restart at the checkpoint.
  static constexpr std::uint32_t kHeroChosenList = 5;
  void StartChosenEvent();
  // The placement of team index `hero` (null without a game structure, its spawn point or the placement):
  // the spawn point's own in the adventure team, the competitors' 0, 1 or 2 in the competition team.
  virtual const CKZqGameSpawnPoint::Placement* GetHeroPlacement(std::uint32_t hero);
  // ---- the closing hero sequence (flow state 8) ----
  // Mode 0 the camera rise, 1 the hero fall; every other member of the team hidden; then state 8.
  void StartHeroSequence(std::uint32_t mode, std::uint32_t hero) override;
  bool IsInFlowState8() { return GetFlowState() == kFlowHeroSequence; }
  // One frame of the sequence: the next flow state (8 to stay, 0 to end).
  std::uint8_t UpdateHeroSequence(float dt);
  void EnterHeroSequence();
  void LeaveHeroSequence();
  std::uint8_t m_u8HeroSequenceMode = 0;
  std::uint8_t m_u8HeroSequenceHero = 0;
  float m_f32HeroSequenceTime = 0.0f;
  float m_f32RiseSpeed = 0.0f;
  float m_f32FallSpeed = 0.0f;
  // The rise's effect nodes taken from the effect service (null where none was free).
  CKNodeFx* m_apRiseEffectNodes[3] = {};
  CKZqGameSpawnPoint::Placement m_PlacementCopy;
  // A tint effect started from its record (when it has one) and held; its hold cleared.
  static void StartHeldTint(CKBase* fx, CKBase* data);
  static void ReleaseTint(CKBase* fx);
  std::uint8_t m_u8SavedZendraMode = 0;
  std::uint8_t m_au8CompetitorPicks[2] = {};
  // ---- what the record screens read and write ----
  static constexpr std::uint32_t kGameRecordEntry = 0x10000;    // the event asked for a record entry
  static constexpr std::uint32_t kGameBrowsingRecords = 0x20000;
  static constexpr std::uint32_t kGameRecordEntered = 0x40000;
  std::uint8_t m_u8ViewedRecordEvent = 0;
  std::uint8_t m_u8ViewedRecordRank = 0;
  std::uint8_t m_u8NewRecordRank = 0;
  std::uint8_t m_u8PointerPlayer = 0;
  // The series: its current event, and the byte the series screen's exit sets.
  std::uint8_t m_u8SeriesEvent = 0;
  std::uint8_t m_u8SeriesExit = 0;
  // Which of its three texts the adventure's event (index 8) explains itself with.
  std::uint8_t m_u8EventVariant = 0;
  // The series: events won and points of each player.
  std::int32_t m_ai32SeriesWins[2] = {};
  std::int32_t m_ai32SeriesPoints[2] = {};
  // Opponent reference item i of event 0, 5 or 6 for a difficulty mode (0 for other events, items
  // beyond the event's or modes above 2).
  float GetOpponentReferenceItem(std::uint32_t mode, std::uint32_t event, std::uint32_t item) const;

 protected:
  // ---- what the event sequence reads and drives (tests override these) ----
  // Entry `entry` of event `event`'s text bank, or of the manager's bank when `event` is
  // negative; empty without the bank or the entry.
  virtual std::u16string SequenceText(std::int32_t event, std::uint32_t entry);
  // The text in the message box (kind 1, layout 0).
  virtual void ShowSequenceText(const std::u16string& text);
  // The sequence tint started (hold set), or its hold cleared.
  virtual void StartSequenceTint();
  virtual void ReleaseSequenceTint();
  // The event's scene started; false without one.
  virtual bool StartEventScene(std::uint32_t event);
  // The event's hook told that the attempt starts; false without a hook.
  virtual bool SendEventStart(std::uint32_t event, float* targets);
  // The hero team's competitors (the competition team's operation).
  virtual void SetTeamCompetitors(std::uint8_t leader, std::uint8_t partner, std::uint8_t twoPlayers);
  // The game loop has a start or restart pending.
  virtual bool IsLoopStartPending();
  // Bit 0 of the event centre panel's flags (the panel still showing the end).
  virtual bool IsEventPanelBusy();
  // What the hero sequence drives: the team's other members hidden, the hero taken (false when it
  // refuses), the rise camera raised and rolled, the fallen hero lowered, and the rest given back.
  virtual void HideTeamBut(std::uint32_t hero);
  virtual bool TakeSequenceHero();
  virtual void RaiseRiseCamera(float height, float roll);
  virtual void LowerSequenceHero(float drop, float dt);
  virtual void ReleaseSequenceHero();
  virtual float GetSequenceStep();
  // Hero `index` of the hero team, or null (no team, or an index outside it).
  CKHkHero* GetTeamHero(std::uint32_t index);
  // The rise's effects started on free nodes of the effect service; stopped and given back.
  void StartRiseEffects();
  void StopRiseEffects();
  // Action `action` of the "Flash Manager" map is set.
  virtual bool IsFlashActionSet(std::uint32_t action);
 public:

  // The checkpoint reached (the body of SetOptionFlag).
  std::int32_t CheckpointReached(std::uint32_t a, std::uint32_t b) { return SetOptionGatedFlag(a, b); }
  void GatherFollower() {}
  void EndGatherFollower() {}

 private:
  bool LoadLevelParts(CKStream* stream);
  void ReleaseTextures();
  // The game's part of a level start.
  void ZqOnStart();
 public:
  static constexpr std::uint32_t kActionsPerPlayer = 44;

  TypeId GetPlayerRecordType() override { return CKZqPlayer::kTypeId; }
  TypeId GetGameStructureType() override { return CKZqGameStructure::kTypeId; }
  TypeId GetSpawnPointType() override { return CKZqGameSpawnPoint::kTypeId; }
  TypeId GetGameLevelType() override { return CKZqGameLevel::kTypeId; }
  TypeId GetPlaycoreType() override { return CKZqPlaycore::kTypeId; }
  TypeId GetGameStateType() override { return CKZqGameState::kTypeId; }
  // The structure's list counts: clusters, the game levels' zones, pickups, the game levels' spawn points;
  // then the hero placements of the current game level's spawn points.
  void LogStructureCounts();
  // At a level start (with `grantUnlocks`) the current player's game state
  // grants its unlocks; at a start or a restart the structure and the current
  // game level write the pickups' taken bits into the beacon records, and the
  // level's zones notify their clusters.
  void RefreshStructure(bool grantUnlocks);
  void Update(CKClock* frame) override;
  // Enters the level the game file names, behind the loading screen.
  void Start() override;
  // In the sample's play levels the sample saves its profile first.
  bool OnStop() override;
  void OnLevelSwitchFailed(std::int32_t level, std::int32_t result) override;
  const CKVector3* GetCurrentHeroNodePosition() override { return m_SampleRules.GetTrackedPosition(); }
  CKObject* GetCurrentHeroNode() override;
  // Level record (mode 0): the base's; then the hero node is taken from the hero team.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The level's data goes: the hero node with it.
  void ReleaseData() override;
  // Play starts: the game's input context is enabled.
  void OnStart() override;
  // A checkpoint restart: the HUD values start again and the player's health is full.
  void OnRestart() override;

  const char* GetInputMapName() override { return "IKCommonGameManager"; }
  std::uint32_t GetActionsPerPlayer() override { return kActionsPerPlayer; }
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override;
  float GetActionValue(std::uint32_t action, std::uint8_t player) override;
  std::uint8_t GetActionEntry(std::uint32_t action, std::uint8_t player) override;
  // A competitor's counter is its player's (0 for a hero no player has); else the team index's.
  std::int32_t GetPowerCounter(std::uint8_t teamIndex) override;
  // The current player record's health (the players share one record).
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override { (void)teamIndex; return GetHealth(); }
  std::int32_t GetPlayerMaxHealth(std::uint8_t teamIndex) override { (void)teamIndex; return GetMaxHealth(); }
  void DamageHeroPlayer(std::uint8_t amount, std::uint8_t teamIndex) override { DamagePlayer(amount, teamIndex, true); }
  // A hero is knocked out: the value and the team index are remembered and logged at info
  // ("game: hero N knocked out"), and the hero sequence starts with the value as its mode and the
  // hero (the others hidden, flow state 8); not in the sample's play levels (zq_knock_out.cpp).
  void KnockOutHero(std::int32_t value, std::uint8_t teamIndex) override;
  std::int32_t m_i32KnockOutValue = 0;
  std::uint8_t m_u8KnockOutTeam = 0;
  std::uint32_t m_u32KnockOuts = 0;
  // The second gauge goes down (only kind 0 acts).
  void EndHeroGauge(std::uint8_t teamIndex) override {
    PC_LOG(Debug, "hero", "hero %u: gauge end", teamIndex);
    HudGaugeDown(0);
  }
  // No HUD panel shows a hero's gauge yet: logged at hero=debug.
  void SetHeroGaugeMax(std::uint8_t teamIndex, float maximum) override {
    PC_LOG(Debug, "hero", "hero %u: gauge maximum %.2f", teamIndex, maximum);
  }
  void SetHeroGaugeValue(std::uint8_t teamIndex, float value) override {
    PC_LOG(Debug, "hero", "hero %u: gauge value %.2f", teamIndex, value);
  }
  // The current player's gauge.
  float GetSharedGauge() override;
  // No panel shows the shots yet: logged at hud=debug.
  void ShowShotsLeft(std::uint8_t shots) override;
  std::uint8_t MapMenuAction(std::uint32_t menuAction) override {
    return menuAction < 8 ? static_cast<std::uint8_t>(menuAction + 10) : 255;
  }
  void OnInputActivity(std::uint32_t deviceClass, std::uint32_t control) override;
  // Moves an index between the players' halves of the game map (44 actions a
  // player, context 0) and of the flash interface's map (20, context 1).
  std::uint32_t RemapActionIndex(std::uint8_t player, std::uint32_t mapHash, std::uint32_t context,
                                 std::uint32_t index) override;
  std::uint32_t GetPlayerCount() override { return m_u8TwoPlayers ? 2 : 1; }
  // State-flag bit 13 clear.
  bool IsPointerFree() override { return (m_u32StateWord & kStatePausePlayer0) == 0; }
  // The map is the flash manager's current input map ("Flash Manager", the menu context).
  bool IsPointerMapEntry(std::uint32_t mapHash, std::uint32_t context) override;
  bool IsPadAssigned(const CKPadDevice* pad) override;
  // The game map's entries below 44 are player 0's, the others player 1's.
  bool IsOwnActionEntry(std::uint8_t player, const CKInputMap* map, const CKInputAction* action) override;
  // The pointer position of the player (above 1: player 1), copied from that player's input root
  // when it exists, else the one stored last.
  const float* GetPointerPosition(std::uint32_t player) override;
  // A bound pad record read no data this frame (every frame until it reads again).
  void OnPadLost(std::uint8_t pad) override;

  // The sample's rules (sample_rules.h) and what the tests read of them.
  CKSampleRules& SampleRules() { return m_SampleRules; }
  std::uint32_t GetUpdateCount() const { return m_SampleRules.GetUpdateCount(); }
  bool IsWalkingByInput() const { return m_SampleRules.IsWalkingByInput(); }
  std::uint32_t GetCircuitRestarts() const { return m_SampleRules.GetCircuitRestarts(); }
  // The loader's answer for the last level that could not be entered (1: none failed).
  std::int32_t GetLevelResult() const { return m_i32LevelResult; }
  std::int32_t GetFailedLevel() const { return m_i32FailedLevel; }
  // The "IKCommonGameManager" map of context 0 (null without an input manager).
  CKInputMap* GameMap();
  void ClearPointerPositions() {
    for (auto& position : m_aafPointerPos) position[0] = position[1] = -1.0f;
  }

 private:
  // The refused level's message, shown once the front end it returned to is up.
  void ShowLevelRefusal();

  std::int32_t m_i32LevelResult = 1;
  std::int32_t m_i32FailedLevel = -1;
  std::uint8_t m_u8RefusalPending = 0;
  CKInputMap* m_pGameMap = nullptr;
  std::uint32_t m_u32PadLostReports = 0;
  float m_aafPointerPos[kPlayers][2] = {{-1.0f, -1.0f}, {-1.0f, -1.0f}};
  CKSampleRules m_SampleRules;
};
