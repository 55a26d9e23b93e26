#pragma once
// IKCommonGameManager: the game-independent layer of the game manager, over
// the engine's CKGameManager. It runs the game-flow machine (boot steps on the
// front-end level, menus, play, pause, the closing hero sequence, the end of
// the demo) and the screen machine with its requested-screen list every frame
// before the engine's three phases, keeps the demo and idle timers, the fade
// video and the menu-pressed marks, and reads its part of the game file's and
// the level's records. docs/game-flow.md tells the flow. Main thread only.
//
// What the flow reads of the engine around it (clock mode and steps, the pause
// action, full-screen videos, game-stopping scenes, input activity, the hero
// team's hold) goes through the protected queries below, so that tests drive
// the machine without an engine.

#include <cstdint>

#include "core/game/game_manager.h"
#include "core/runtime/containers.h"
#include "core/world/ramp.h"
#include "game/flow/state_machine.h"
#include "input_logic/event_list.h"

class CKLocText;
class CColorizedScreenData;
class CColorizedScreenFx;
class CKGameLevel;
struct CKHeroStartRecord;
class CKInput;
class CKInputMap;
class CKMenu;
class CKObject2d;
class CKStream;
class CKVideo;

// The game-flow states.
enum : std::uint8_t {
  kFlowIdle = 0,          // the boot steps also mark a finished step with it
  kFlowWaitFrontEnd = 1,  // until the front-end level is current
  kFlowLanguage = 2,      // language choice (screen 25)
  kFlowIntro = 3,         // intro video
  kFlowTitle = 4,         // title screen (screen 23)
  kFlowMenus = 5,         // front-end menus
  kFlowPlay = 6,
  kFlowPause = 7,
  kFlowHeroSequence = 8,  // closing hero sequence of the demo
  kFlowDemoEnd = 9,       // end video, then back to the front end
  kFlowUnused = 10,       // entered by no transition
};

class IKCommonGameManager : public CKGameManager {
  K_KIND(IKCommonGameManager, CKGameManager, 15116)
 public:
  // State-word bits of the flow (bits 1-4 are the base's level-change requests).
  static constexpr std::uint32_t kStateFirstWaitFrame = 1u << 5;
  static constexpr std::uint32_t kStateNewGameStart = 1u << 6;
  static constexpr std::uint32_t kStateGameplayRuns = 1u << 8;
  static constexpr std::uint32_t kStateGameplayRan = 1u << 9;
  static constexpr std::uint32_t kStateLevelStarted = 1u << 10;
  static constexpr std::uint32_t kStatePointer0Taken = 1u << 11;
  static constexpr std::uint32_t kStatePointer1Taken = 1u << 12;
  static constexpr std::uint32_t kStatePausePlayer0 = 1u << 13;
  static constexpr std::uint32_t kStatePausePlayer1 = 1u << 14;
  static constexpr std::uint32_t kStateEndDemo = 1u << 15;
  static constexpr std::uint32_t kStateFireListA = 1u << 16;
  static constexpr std::uint32_t kStateFireListB = 1u << 17;
  static constexpr std::uint32_t kStateFireListC = 1u << 18;
  static constexpr std::uint32_t kStateFlag20 = 1u << 20;
  static constexpr std::uint32_t kStateNoPause = 0x1Eu;  // bits 1-4: no pause while any is set

  static constexpr float kDemoLimitSeconds = 360.0f;
  static constexpr float kIdleLimitSeconds = 30.0f;
  static constexpr float kDemoEndFadeSeconds = 60.0f;
  static constexpr std::uint32_t kMenuActionCount = 8;
  static constexpr std::uint32_t kRequestedScreenCapacity = 8;
  static constexpr std::uint32_t kConditionMenuReleased = 1100;
  static constexpr std::uint32_t kConditionMinusOne = 1101;
  static constexpr std::uint32_t kClaimPrecedenceCapacity = 10;
  static constexpr std::uint32_t kObjectsCapacity = 8;
  static constexpr std::uint32_t kPlayers = 2;
  static constexpr std::uint8_t kActionActive = 255;

  IKCommonGameManager();
  ~IKCommonGameManager() override;

  void OnUnload() override;
  // The level's objects are forgotten with its data.
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The game file (mode 1) builds the binding records and action groups.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // The messages level data sends the manager (manager_messages.cpp): 0 handled, 1 not.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Two layers' answers as one: 3 when either is 3, else 2 when either is 2, else 1 when both
  // are non-zero, else 0.
  static std::int32_t CombineAnswers(std::int32_t a, std::int32_t b);
  // Every HUD panel, last to first, told whether it is active.
  void SetPanelsActive(bool active);
  // A box's text is cut to this many units (terminator included).
  static constexpr std::uint32_t kMessageBoxUnits = 256;
  // A box's text, cut to the box (characters outside ASCII as '?').
  static void CopyBoxText(const char16_t* text, char (&out)[kMessageBoxUnits]);
  // The modal message box (kind, layout) with a text; a stand-in that logs until the box exists.
  virtual void ShowMessageBox(const char* text, std::uint32_t kind, std::uint32_t layout);
  // Whether the payload of 0x500 is a scene of the cinematic service flagged to hide the HUD:
  // its first option bit (the scene stops the game). A payload that is no such scene (a
  // trigger's parameter) is only compared, never read.
  virtual bool SceneHidesHud(void* scene);
  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  // The game loop's set-up after the game file is loaded.
  void Initialise() override;
  std::int32_t SetMenuPressed(std::int32_t status, std::int32_t type) override;
  bool AllowsModalRequests() override;

  // ---- operations of the game-independent layer ----
  virtual std::uint8_t GetFlowStateCount() { return 11; }
  // Puts the game's own handlers into the flow table (none here).
  virtual void InstallFlowHandlers(CKStateMachine::Handler* table) { (void)table; }
  virtual std::uint8_t GetNoScreenId() { return 42; }
  virtual std::uint8_t GetEmptyScreenId() { return 42; }
  virtual std::uint8_t GetBackScreenId() { return 41; }
  virtual std::uint8_t GetPreviousScreenId() { return 36; }
  virtual std::uint8_t GetScreenStateCount() { return 43; }
  virtual std::uint32_t GetScreenCount() { return 0; }
  virtual CKBase** GetScreens() { return nullptr; }
  virtual std::uint32_t GetHudPanelCount() { return 0; }
  virtual CKBase** GetHudPanels() { return nullptr; }
  virtual std::uint32_t GetTextVariableCount() { return 0; }
  virtual std::uint32_t* GetTextVariables() { return nullptr; }
  virtual void HideTimerText() {}
  virtual void ShowTimerText(float seconds) { (void)seconds; }
  virtual void ClearFrontEndFlags() {}
  virtual void RefreshInputBlocks() {}
  // The load/save screen's outcome into results[0] (the chosen slot) and results[1] (its kind); the
  // game answers. Without a load/save screen: false.
  virtual bool OnSaveResult(std::int32_t* results) {
    (void)results;
    return false;
  }
  // The closing hero sequence (its body comes with the sequences): state 8.
  virtual void StartHeroSequence(std::uint32_t mode, std::uint32_t hero);
  // Camera sector mode n, when the camera service has sectors for it.
  virtual void SelectCamera(std::uint32_t n);
  // A press by a hero hanging from a bar (kind, team index); nothing in this game.
  virtual void NotifyTwoArgs(std::uint32_t kind, std::uint32_t heroIndex) {
    (void)kind;
    (void)heroIndex;
  }
  // A hero switch a completed bar asks for (team index, delay); nothing in this game.
  virtual void NotifyTwoArgs2(std::uint32_t heroIndex, float delay) {
    (void)heroIndex;
    (void)delay;
  }
  virtual bool RequestLevelAt(std::int32_t level, std::int32_t sector);
  virtual void RestartCurrentLevel();
  virtual void ReturnToFrontEnd();
  // A button's game element made current: a level that is loaded is the current one already;
  // another level is switched to; a spawn point switches to its level at its sector; null goes
  // back to the current player's element (the level of its game state's spawn point). Anything
  // else is logged and left.
  virtual void GoToGameElement(CKBase* element);
  virtual bool RestartObject(std::uint32_t n);
  virtual void NewGame();
  bool IsScreenShown() { return m_ScreenMachine.GetState() != GetEmptyScreenId(); }

  // ---- the heroes ----
  // One claim entry per hero slot: the claimer and its value (the hero reads the winner).
  struct HeroClaim {
    CKBase* m_pObject = nullptr;
    std::uint8_t m_u8Kind = 0;
  };
  // The start record for a team index; none here.
  virtual const CKHeroStartRecord* GetHeroStartRecord(std::uint8_t teamIndex) {
    (void)teamIndex;
    return nullptr;
  }
  std::uint8_t GetMaxPlayerCount() const { return kPlayers; }
  std::uint8_t m_u8CurrentPlayer = 0;
  HeroClaim m_aHeroClaims[kPlayers];

  // ---- what the heroes and their team read and write (by team index 0-2) ----
  static constexpr std::uint32_t kTeamIndices = 3;
  // The power-level counter of a hero; 0 beyond the table. The game's layer maps a competitor to
  // its player's counter.
  virtual std::int32_t GetPowerCounter(std::uint8_t teamIndex);
  // The current player's health for a hero (0: out of health); no player values here.
  virtual std::int32_t GetPlayerHealth(std::uint8_t teamIndex) {
    (void)teamIndex;
    return 0;
  }
  // The current player's maximum health for a hero; none here.
  virtual std::int32_t GetPlayerMaxHealth(std::uint8_t teamIndex) {
    (void)teamIndex;
    return 0;
  }
  // A hero's player loses health (shown on the HUD); nothing here.
  virtual void DamageHeroPlayer(std::uint8_t amount, std::uint8_t teamIndex) { (void)amount; (void)teamIndex; }
  // A hero is knocked out (value, team index); nothing here.
  virtual void KnockOutHero(std::int32_t value, std::uint8_t teamIndex) { (void)value; (void)teamIndex; }
  // A hero's timed gauge ends (the hang time shown on the HUD); nothing here.
  virtual void EndHeroGauge(std::uint8_t teamIndex) { (void)teamIndex; }
  // A hero's timed gauge: its maximum and its value (nothing here).
  virtual void SetHeroGaugeMax(std::uint8_t teamIndex, float maximum) { (void)teamIndex; (void)maximum; }
  virtual void SetHeroGaugeValue(std::uint8_t teamIndex, float value) { (void)teamIndex; (void)value; }
  // The gauge value every hero of the team shows (none here).
  virtual float GetSharedGauge() { return 0.0f; }
  // The hold strength of a hero (a carried enemy is held while it is not 0); 0 beyond the table.
  std::uint8_t GetHoldStrength(std::uint8_t teamIndex) const {
    return teamIndex < kTeamIndices ? m_au8HoldStrength[teamIndex] : 0;
  }
  bool IsAimAllowed() const { return m_u8AimAllowed != 0; }
  // Which heroes carry an enemy (the carry records).
  void SetHeroCarrying(std::uint8_t teamIndex, bool on) {
    if (teamIndex < kTeamIndices) m_abHeroCarrying[teamIndex] = on;
  }
  bool IsHeroCarrying(std::uint8_t teamIndex) const { return teamIndex < kTeamIndices && m_abHeroCarrying[teamIndex]; }
  // The hero team fired a shot: one shot fewer (none below 0), and the shot display told.
  void OnHeroShot();
  // The kill notification: a hero kills the enemy it holds, outside a sports event. Nothing in
  // this game: the enemy counts its own death on the player's score (AddPlayerScore with 1, as it
  // leaves its held state), so the kill counts once.
  virtual void OnHeroKill(CKBase* enemy) { (void)enemy; }
  virtual void ShowShotsLeft(std::uint8_t shots) { (void)shots; }
  // The rest level of action `action` of player `player`: the level its binding's filter reports
  // (0 outside the game map and without it).
  virtual std::uint8_t GetActionEntry(std::uint32_t action, std::uint8_t player) {
    (void)action; (void)player;
    return 0;
  }
  // The hero team's hold and the heroes' invulnerable flags (bit i: hero i), through the level's
  // hero team (team_hold.cpp); without a team nothing is held and no hero is invulnerable.
  void SetTeamOnHold(bool hold) override;
  bool IsTeamOnHold() override;
  std::uint32_t GetInvulnerableMask() override;
  void SetInvulnerableMask(std::uint32_t mask) override;
  void SetAllInvulnerable(bool on) override;
  std::int32_t m_ai32PowerCounters[kTeamIndices] = {};
  std::uint8_t m_au8HoldStrength[kTeamIndices] = {};
  std::uint8_t m_u8AimAllowed = 0;
  bool m_abHeroCarrying[kTeamIndices] = {};
  std::uint8_t m_u8ShotsLeft = 0;

  // ---- game input (game_input.cpp) ----
  static constexpr std::uint32_t kGameActionsPerPlayer = 44;
  static constexpr std::uint32_t kBindingCount = 36;
  static constexpr std::uint32_t kBindingsPerPlayer = 18;
  static constexpr std::uint32_t kFlashActionsPerPlayer = 20;
  static constexpr std::uint16_t kMessageClaimPrompt = 0x2666;
  // An action reference of a binding record: the action, the map's name index, 0.
  struct ActionRef {
    std::uint32_t m_u32Action = 0;
    std::uint32_t m_u32MapIndex = 0;
    std::uint32_t m_u32Zero = 0;
  };
  struct BindingRecord {
    ActionRef* m_pAction = nullptr;
    std::uint32_t m_u32Count = 0;
  };
  struct ActionGroup {
    std::uint32_t* m_pBindings = nullptr;
    std::uint32_t m_u32Count = 0;
  };
  // The prompt query a claimer answers (message 0x2666).
  struct ClaimPromptQuery {
    std::int32_t m_i32Text = 0;
    std::int32_t m_i32Slot = 0;
    std::int32_t m_i32Value = 0;
    std::int32_t m_i32Kind = 0;
    // The text itself, when the claimer answers with a text object: the first word then only
    // says that there is one (a pointer does not fit it).
    const CKLocText* m_pText = nullptr;
  };
  // Game action a of player p as an entry of the game map: a + 44 p for the per-player actions,
  // a + 44 (players - 1) + 2 p for the shared ones above 43.
  static std::uint32_t ActionEntry(std::uint32_t action, std::uint32_t player, std::uint32_t players = kPlayers);
  // The action of a position of the cameras' table (and of the B and C bytes) for
  // m_u8ActionPlayer; 0 for a position of 9 or more or an entry of 255.
  std::uint8_t GetCameraActionState(std::uint32_t position);
  std::uint8_t GetActionB(std::uint32_t position);
  std::uint8_t GetActionC(std::uint32_t position);
  // The spy camera reads its actions through the table (set at the game loop's set-up).
  static std::uint8_t SpyCameraAction(std::uint32_t position);
  static void ConnectCameraActions();
  // Action 14 or 5 of the "Flash Manager" map is active.
  bool IsSkipPressed();
  // Player p's pointer: its position taken from the input once a frame (again in every modal
  // frame), its cursor placed there and shown. The message box runs it while it asks.
  void HandlePointer(std::uint32_t player);
  void SetPlayerPointerStored(std::uint32_t player) { m_u32StateWord |= player == 0 ? kStatePointer0Taken : kStatePointer1Taken; }
  // The player's pointer-stored flag set or cleared (bit 11 for player 0, bit 12 for any other).
  void SetPlayerPointerStored(std::uint32_t player, bool stored) {
    const std::uint32_t bit = player == 0 ? kStatePointer0Taken : kStatePointer1Taken;
    m_u32StateWord = stored ? (m_u32StateWord | bit) : (m_u32StateWord & ~bit);
  }
  // Binding records and action groups (built with the game file, freed at teardown).
  void BuildBindings(std::uint32_t mapIndex);
  void FreeBindings();
  const BindingRecord* GetBindings() const { return m_aBindings; }
  const ActionGroup* GetActionGroups() const { return m_aActionGroups; }
  std::uint32_t GetActionGroupCount() const { return m_u32ActionGroupCount; }
  // The binding records' action lists of player 0 and the groups' display order.
  static const std::uint8_t kBindingActions[kBindingsPerPlayer];
  static const std::uint8_t kGroupOrder[kBindingCount];
  // Settings (pads, display): the edited block unless told otherwise.
  void StorePadGuids(UserSettings* settings);
  void ResetPadSettings();
  void ResetDisplaySettings();
  // The pads' and the display's part of a reset (the base's reset runs it first).
  void ResetGameLayerSettings() override;
  // The reset, then the edited block applied.
  void RestoreDefaultSettings();
  void ApplyDisplaySettings(UserSettings* settings);
  void ApplyGameLayerSettings(UserSettings* block, bool committed) override;
  void ShowBindings(std::uint32_t player, const std::uint8_t* padGuid, bool force);
  // Layout l for player p's bound actions and its "Flash Manager" actions; other players nothing.
  void SelectBindingLayout(std::uint32_t player, std::uint32_t layout);
  // Layout 1 copied into 3 for the player's 18 binding records (and 3 into 4 on a keyboard).
  void ResetPlayerBindings(std::uint32_t player);
  // Hero claims: true when the claimer takes the slot's entry this frame.
  bool ClaimHero(CKBase* claimer, std::uint8_t value, std::uint8_t slot);
  void ClearClaims();
  // Each frame: the prompt query of every claim, then the table is emptied.
  void RunClaimPrompts();
  virtual void ShowClaimPrompt(std::int32_t text, std::int32_t value, std::int32_t kind) {
    (void)text; (void)value; (void)kind;
  }
  virtual void HideClaimPrompt() {}

  // ---- the flow ----
  // Asks for a flow state; applied by the next update before its handler. Answers the state.
  std::uint8_t RequestFlowState(std::uint8_t state);
  std::uint8_t GetFlowState() const { return m_FlowMachine.GetState(); }
  CKStateMachine& FlowMachine() { return m_FlowMachine; }
  // Switches the flow at once (leave, enter), logging the transition.
  void SwitchFlow(std::uint8_t state);

  // ---- the screens ----
  // The requester's idiom: the list emptied, then `screen` appended.
  void RequestScreen(std::uint8_t screen);
  // A screen was left for another (the screen machine's change); the game's sequences wait on some.
  virtual void OnScreenLeft(std::uint8_t screen) { (void)screen; }
  // Appends to the list; a ninth entry is refused (false, logged).
  bool AppendRequestedScreen(std::uint8_t screen);
  // Switches to the last requested screen when it is not current (true).
  bool ApplyRequestedScreen();
  std::uint8_t GetScreen() const { return m_ScreenMachine.GetState(); }
  CKStateMachine& ScreenMachine() { return m_ScreenMachine; }
  // One screen step of the frame: requests, the current screen's update, the fade video, requests.
  void StepScreens();
  // The current screen's update; a different answer is switched to.
  void UpdateCurrentScreen();
  // The fade video's ramp steps (by the video's fixed step while it plays) and sets its alpha.
  void StepFadeVideo();
  // Fades `m_pScreenFade` from the colour (null: black) to clear over `seconds`.
  void ScreenFade(float seconds, const std::uint8_t* rgb);

  // ---- menu-pressed marks ----
  // Condition 1100: menu action n marked in the previous frame and not in this one.
  bool IsMenuActionReleased(std::uint32_t n);
  std::int32_t GetMinusOne(std::uint32_t argument) { (void)argument; return -1; }

  // ---- records ----
  // Game file (mode 1): claim precedence (u32 n, n class ids), four refs (front-end level, intro
  // videos, end video), u32 m and m refs (restartable objects), the text variables, the fade video,
  // the action table. Level (mode 0): the screens, the HUD panels, the screen fade, the cursors,
  // the pause tint and three event lists. A record that ends early fails its load (logged).
  const CKPtrArray& GetClaimPrecedence() const { return m_ClaimPrecedence; }
  const CKPtrArray& GetRestartObjects() const { return m_Objects; }

  // Fields (named as the records and the flow tell them).
  float m_aPointerPos[kPlayers][2] = {};
  CKObject2d* m_apCursor[kPlayers] = {};
  CKObject2d* m_apCursor2[kPlayers] = {};
  CKPtrArray m_ClaimPrecedence;  // u32 class ids stored in the pointer slots
  CKBase* m_pFrontEndLevel = nullptr;
  CKVideo* m_pIntroVideo = nullptr;
  CKVideo* m_pIntroVideo2 = nullptr;
  CKVideo* m_pEndVideo = nullptr;  // also the attract video
  CKInputMap* m_pInputMap = nullptr;
  CKStateMachine m_FlowMachine;
  std::int8_t m_i8FlowAtFrameStart = -1;
  std::int8_t m_i8FlowAfterUpdate = -1;
  std::int8_t m_i8PendingFlow = -1;
  std::uint32_t m_u32ReturningFromLevel = 0;
  CKStateMachine m_ScreenMachine;
  std::uint8_t m_au8RequestedScreens[kRequestedScreenCapacity] = {};
  std::uint32_t m_u32RequestedCount = 0;
  std::uint8_t m_u8PreviousScreen = 43;
  float m_f32ClaimGate = 0.0f;
  // The sound output's level saved by the pause. Kept as the float it is, with a flag of its own:
  // a level below 1.0 must come back too.
  float m_fSavedVolume = 0.0f;
  std::uint8_t m_u8VolumeSaved = 0;
  std::int32_t m_i32DesktopVideoMode = 0xFFFF;
  CKVideo* m_pFadeVideo = nullptr;
  CKRamp m_FadeRamp{255.0f, 0.0f, 255.0f};
  CKPtrArray m_Objects;
  std::uint8_t m_au8MenuPressed[kMenuActionCount] = {};
  std::uint8_t m_au8MenuPressedBefore[kMenuActionCount] = {};
  CColorizedScreenFx* m_pScreenFade = nullptr;
  float m_f32DemoElapsed = 0.0f;
  float m_f32IdleTime = 0.0f;
  std::uint8_t m_u8AttractPlaying = 0;
  std::uint8_t m_u8EndVideoPlaying = 0;
  std::uint8_t m_u8VideosPaused = 0;
  CKVideo* m_pFlowCinematicVideo = nullptr;
  std::uint8_t m_au8ActionTable[9] = {};
  std::uint8_t m_u8ActionB = 0;
  std::uint8_t m_u8ActionC = 0;
  std::uint8_t m_u8ActionPlayer = 0;
  CKEventList m_EventListA;
  CKEventList m_EventListB;
  CKEventList m_EventListC;
  CColorizedScreenFx* m_pPauseTintFx = nullptr;
  CColorizedScreenData* m_pPauseTint = nullptr;
  std::uint8_t m_u8RestartRequested = 0;
  std::uint8_t m_u8SecondPlayerPaused = 0;
  BindingRecord m_aBindings[kBindingCount];
  ActionGroup m_aActionGroups[kBindingCount];
  std::uint32_t m_u32ActionGroupCount = 0;
  std::uint32_t m_u32AppliedMultisampling = 0;

  // The eleven handlers of this layer (the game's replace some).
  static std::uint8_t FlowIdle(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowWaitFrontEnd(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowLanguage(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowIntro(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowTitle(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowMenus(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowPlay(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowPause(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowHeroSequence(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowDemoEnd(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t FlowUnused(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t ScreenObject(void* owner, std::uint32_t event, std::uint8_t argument);
  static std::uint8_t NoScreen(void* owner, std::uint32_t event, std::uint8_t argument);

 protected:
  // ---- what the flow reads of the engine (tests override these) ----
  virtual std::uint32_t GetClockMode();
  virtual std::uint32_t GetFrameMode(const CKClock* frame);
  virtual float GetUnscaledStep(const CKClock* frame);
  virtual float GetUnscaledTime();
  virtual float GetRealStep(const CKClock* frame);
  virtual bool IsInModalFrame();
  virtual bool IsFullScreenVideoPlaying();
  virtual bool IsGameStoppingScenePlaying();
  virtual bool HasInputActivity();
  virtual bool IsFlashKeyPressed();
  virtual bool IsFrontEndLevelCurrent();
  virtual bool IsLevelLoaded();
  virtual std::uint32_t GetLanguageCount();
  virtual bool IsSectorTargetPending();
  // The sound output's level (0..1) and its setting.
  virtual float GetOutputLevel();
  virtual void SetOutputLevel(float level);
  // The pause and resume of the game clock, and one render-only modal frame.
  virtual void PauseForFlow() { PauseGame(); }
  virtual void ResumeForFlow() { ResumeGame(); }
  virtual void RenderModalFrame();
  // Action `action` of the game map for the flow (255 active).
  virtual std::uint8_t GetMapActionState(std::uint32_t action);
  // The input manager the game reads (null without one).
  virtual CKInput* GameInput();
  // The input context of the menus' "Flash Manager" map, and that map (null without input).
  static constexpr std::uint32_t kFlashContext = 1;
  CKInputMap* FlashMap();
  // What the claims read of the hero team: whether there is a team and it has a leader, the
  // slot's hero (false without one) with the object it is attached to, and whether that hero
  // would attach to the claimer.
  virtual bool HasHeroTeam();
  virtual bool HeroTeamHasLeader();
  virtual bool GetSlotHeroAttachment(std::uint8_t slot, CKBase** attached);
  virtual bool CanSlotHeroAttach(std::uint8_t slot, CKBase* claimer, std::uint8_t value);
  void SetMapActionFlag(std::uint32_t action, bool on);

  // Called by the handlers.
  void HidePointers();
  void RunBootSteps();
  void RunDemoTimers(CKClock* frame);
  void RunAttractVideo();
  void StopFadeVideo();
  CKBase* GetScreenObject(std::uint8_t screen);
  // A requested screen whose object is null is logged once per level.
  std::uint8_t m_u8NullScreenLogged = 0;
  // The flow entry of this frame, for logs.
  void LogFlow(std::uint8_t from, std::uint8_t to);

 private:
  void FreeArrays();
  bool LoadGameFile(CKStream* stream);
  bool LoadLevel(CKStream* stream);
  void ResetLevelScreens();
};
