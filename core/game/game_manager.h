#pragma once
// CKGameManager: the engine side of the game manager. The game file creates
// the game layer's class, which derives from this base. The base owns the
// player records and the per-level save area, switches levels behind the
// loading screen, starts, restarts, pauses and stops play through the game
// loop, updates the current level every frame, and holds the user settings
// twice (committed and edited). Main thread only.
//
// Per-level save area: one block of the build record's level block size per
// level, as many as the build record gives per slot (12 x 6,144 = 73,728
// bytes). Level n's block starts at n x block size; a level without a block
// (n at or above the count) is neither saved nor restored.

#include <cstdint>

#include "core/io/stream_memory.h"
#include "core/runtime/unique_id.h"
#include "core/objects/updatable.h"
#include "core/game/user_settings.h"
#include "input_logic/event_list.h"

class CKGameSpawnPoint;
class CKGameStructure;
class CKLevel;
class CKPlayer;
class CKVideo;
class CKStream;
struct CKPadGuid;
class CKInputAction;
class CKInputMap;
class CKPadDevice;
struct CKVector3;

class CKGameManager : public CKUpdatable {
  K_KIND(CKGameManager, CKUpdatable, 3020)
 public:
  static constexpr std::uint32_t kPlayerRecordCount = 7;
  // Player record pointers: [0] current player, [1..5] save slots, [6] a copy.
  static constexpr std::uint32_t kPlayerCurrent = 0;
  static constexpr std::uint32_t kPlayerFirstSlot = 1;
  static constexpr std::uint32_t kPlayerSlotCount = 5;
  static constexpr std::uint32_t kPlayerCopy = 6;
  static constexpr std::uint32_t kGroupCount = 5;
  // Saved-levels mask of a player record: one bit per level.
  static constexpr std::int32_t kSavedLevelMaskBits = 32;

  // State word bits. Bits 1..3 are requests whose actions are empty in this
  // program; bits 1, 2 and 4 make the manager busy (no level change).
  static constexpr std::uint32_t kStateNoModalDisplay = 1u << 0;
  static constexpr std::uint32_t kStateRequest1 = 1u << 1;
  static constexpr std::uint32_t kStateRequest2 = 1u << 2;
  static constexpr std::uint32_t kStateRequest3 = 1u << 3;
  static constexpr std::uint32_t kStateBusy = 1u << 4;
  static constexpr std::uint32_t kStateRequests = kStateRequest1 | kStateRequest2 | kStateRequest3 | kStateBusy;

  // Full type ids of the engine's game-structure classes.
  static constexpr TypeId kSpawnPointType = 12684;
  static constexpr TypeId kGameLevelType = 22604;
  static constexpr TypeId kPlaycoreType = 13132;
  static constexpr TypeId kVideoType = 7116;
  static constexpr TypeId kSequenceType = 20556;
  static constexpr TypeId kGameStateType = 13004;

  // The records save of the game manager: language index and the committed block.
  static constexpr std::int32_t kRecordsSaveSize = 4 + static_cast<std::int32_t>(kUserSettingsSize);

  CKGameManager();
  ~CKGameManager() override;

  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;
  bool IsTableOwned() const override { return false; }
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The level record's groups and object go with the level: after a level is unloaded, or
  // refused part-way through its load, the manager holds none of them.
  void ReleaseData() override;

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  // The game layer's update; it runs UpdateBase.
  void Update(CKClock* frame) override { UpdateBase(frame); }

  // ---- operations the game layer gives ----
  // Game-layer set-up; runs Setup.
  virtual void Initialise() { Setup(); }
  virtual TypeId GetPlayerRecordType() { return 0; }
  virtual TypeId GetGameStructureType() { return 0; }
  // Called before the manager is destroyed.
  virtual void Shutdown() {}
  // Called once after the game file was loaded.
  virtual void Start() {}
  // Every modal frame asks whether to keep going (always true in this program).
  virtual bool ContinueModal() { return true; }
  // After the managers' OnReset: spawn, intro scene, level start events.
  virtual void OnEngineReset();
  // Sets the game loop's quit-request byte (the window procedure calls it on WM_CLOSE).
  virtual void RequestQuit();
  // Whether modal requests 500-503 may run this frame.
  virtual bool AllowsModalRequests() { return true; }
  // True while the screen state machine is in state 25 (read by the language switch).
  virtual bool IsInScreen25() { return false; }
  // Gated-option byte := 1 and answer 1 when the flag is set and the committed
  // gating option is set, else 0. The game layer extends it.
  virtual std::int32_t SetOptionGatedFlag(std::uint32_t ignored, std::uint32_t flag);
  // The game layer's part of resetting the edited block (run first by SetDefaultSettings).
  virtual void ResetGameLayerSettings() {}
  // The game layer's part of applying a settings block.
  virtual void ApplyGameLayerSettings(UserSettings* block, bool committed) { (void)block; (void)committed; }
  // The hero's scene node and the tracked position used to choose sectors.
  virtual CKObject* GetCurrentHeroNode() { return nullptr; }
  virtual const CKVector3* GetCurrentHeroNodePosition() { return nullptr; }
  // The loading video of a level: with no pending sector the object the game
  // file names; otherwise the game layer's list (none in the base).
  virtual CKVideo* GetLevelVideo(std::int32_t id);
  // A level switch failed (`result`: the loader's answer); play was not started
  // and no level is current. The game layer decides what follows.
  virtual void OnLevelSwitchFailed(std::int32_t level, std::int32_t result) { (void)level; (void)result; }
  virtual TypeId GetSpawnPointType() { return kSpawnPointType; }
  virtual TypeId GetGameLevelType() { return kGameLevelType; }
  virtual TypeId GetPlaycoreType() { return kPlaycoreType; }
  virtual TypeId GetVideoType() { return kVideoType; }
  virtual TypeId GetSequenceType() { return kSequenceType; }
  virtual TypeId GetGameStateType() { return kGameStateType; }

  // ---- the input manager's questions to the game (neutral answers; the game layer answers) ----
  // The input map holding the game actions, and a player's copy of action a of it.
  virtual const char* GetInputMapName() { return nullptr; }
  virtual std::uint32_t GetActionsPerPlayer() { return 0; }
  virtual std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) { (void)action; (void)player; return 0; }
  virtual float GetActionValue(std::uint32_t action, std::uint8_t player) { (void)action; (void)player; return 0.0f; }
  // The index of player's copy of an action of the map (name hash, context).
  virtual std::uint32_t RemapActionIndex(std::uint8_t player, std::uint32_t mapHash, std::uint32_t context,
                                         std::uint32_t index) {
    (void)player; (void)mapHash; (void)context;
    return index;
  }
  virtual std::uint32_t GetPlayerCount() { return 1; }
  // Whether a player's pointer is free (the prompts then show player 1's controls, else player 0's).
  virtual bool IsPointerFree() { return false; }
  // Whether the map (name hash, context) is the one the flash interface currently uses.
  virtual bool IsPointerMapEntry(std::uint32_t mapHash, std::uint32_t context) { (void)mapHash; (void)context; return false; }
  // Whether the pad record has a bound controller.
  virtual bool IsPadAssigned(const CKPadDevice* pad) { (void)pad; return false; }
  // The pointer position of a player (normalised, y 1 at the top; (-1, -1) none); null when the
  // game keeps none.
  virtual const float* GetPointerPosition(std::uint32_t player) { (void)player; return nullptr; }
  // Menu action 0-7 to game action 10-17; 255 none.
  virtual std::uint8_t MapMenuAction(std::uint32_t menuAction) { (void)menuAction; return 255; }
  // Whether the action is an entry of the game's map that belongs to the player (rebinding may
  // take a control from it).
  virtual bool IsOwnActionEntry(std::uint8_t player, const CKInputMap* map, const CKInputAction* action) {
    (void)player; (void)map; (void)action;
    return false;
  }
  // The input manager's activity report: the first active control of a device (class 0 pad,
  // 2 keyboard or mouse) this frame.
  virtual void OnInputActivity(std::uint32_t deviceClass, std::uint32_t control) { (void)deviceClass; (void)control; }
  virtual void OnPadLost(std::uint8_t pad) { (void)pad; }
  // Menu action types 8-15 seen this frame (status 0); a non-zero status is returned at once.
  // Answers type - 8. The game layer keeps the marks; the base keeps none.
  virtual std::int32_t SetMenuPressed(std::int32_t status, std::int32_t type) { return status ? status : type - 8; }

  // ---- what the camera and audio layers ask of the hero (neutral answers without a team) ----
  // World position of the current hero (the zero vector without one), the forward axis of its
  // node's world matrix and its wanted movement direction.
  virtual const CKVector3* GetCurrentHeroPosition();
  virtual const CKVector3* GetCurrentHeroForward();
  virtual const CKVector3* GetCurrentHeroWantedDirection();
  // The hero team's hold (a scene or a sequence stops the heroes) and invulnerability bits.
  virtual void SetTeamOnHold(bool hold) { (void)hold; }
  virtual bool IsTeamOnHold() { return false; }
  virtual std::uint32_t GetInvulnerableMask() { return 0; }
  virtual void SetInvulnerableMask(std::uint32_t mask) { (void)mask; }
  virtual void SetAllInvulnerable(bool on) { (void)on; }
  // Bytes 30 and 29 of the committed settings: the camera's turn and zoom inputs inverted.
  virtual bool IsCameraTurnInverted() { return m_CommittedSettings.m_u8Option30 != 0; }
  virtual bool IsCameraZoomInverted() { return m_CommittedSettings.m_u8Option29 != 0; }

  // ---- set-up ----
  // Players, save area, game structure; run once when the game file creates the manager.
  void Setup();
  // Undoes Setup (also run by the destructor).
  void Teardown();

  // ---- levels and play ----
  void RequestLevel(std::int32_t level);
  // First level of a game: loading screen, global localisation, switch, default
  // settings, play.
  void ChangeLevel();
  // Leaves the current level and enters the requested one behind the loading
  // screen. False when no level is requested or the level could not be loaded.
  bool SwitchLevel();
  void LeaveLevel();
  void StartPlay();
  void RestartAtSector(std::int32_t sector);
  void PauseGame();
  void ResumeGame();
  void StopPlay();
  // End of game (the game loop's last frame): black screen, a paused clock
  // resumed, play stopped unless it is stopped already.
  virtual void EndPlay();
  void UpdateBase(CKClock* frame);
  // Request bit 3 of the state word (the records are saved with it).
  void SetRequestBit3() { m_u32StateWord |= kStateRequest3; }
  bool IsBusy() const { return (m_u32StateWord & (kStateRequest1 | kStateRequest2 | kStateBusy)) != 0; }
  // False when the camera had to be turned to the hero this call.
  bool EnsureCameraOnHero();
  bool IsMenuBackPressed();
  // A timed rumble of the players' pads under this manager's key (nothing without an input manager).
  void RumblePlayersPads(std::uint8_t key, float seconds, std::uint8_t strength);

  // ---- save data ----
  void ClearSaveData();
  // Reads the current level's block of the save area (mode 4) when the current
  // player has saved data for it.
  bool RestoreLevelData();
  // Writes the current level's block (mode 4) and marks the level in the
  // current player's saved-levels mask. False (logged; the area unchanged)
  // without a block for the level or when the save does not fit its block.
  bool SaveLevelData();
  // Start of level `level`'s block in the save area; -1 when it has none.
  static std::int32_t LevelBlockOffset(std::int32_t level);
  static std::int32_t LevelBlockCount();

  // ---- user settings ----
  void ApplySettings(UserSettings* block, bool committed);
  void ApplyEditedSettings() { ApplySettings(&m_EditedSettings, false); }
  void ApplyCommittedSettings() { ApplySettings(&m_CommittedSettings, true); }
  void CopyCommittedToEdited() { m_EditedSettings = m_CommittedSettings; }
  void CopyEditedToCommitted() { m_CommittedSettings = m_EditedSettings; }
  void BeginSettingsEdit();
  void CommitAndApplySettings();
  void ResetSettings(bool askLanguage);
  void SetDefaultSettings(bool askLanguage);
  void PreviewDefaultSettings();
  void StepLanguage(bool down);
  void ToggleSpeechOption();
  void StepSoundOutput(bool down);
  void ToggleVibration();
  void ToggleOption29();
  void ToggleOption30();
  // Steps the aspect until a display mode has it; after one full cycle without
  // such a mode the index is back where it started.
  void StepAspect(bool down);
  void StepAdjustHorizontal(bool down);
  void StepAdjustVertical(bool down);
  void CyclePlayerPad(CKPadGuid* player1, CKPadGuid* player2, bool down);

  // ---- queries ----
  // The loaded level's game level number (CKLevel::GetGameLevelNumber); -1
  // when no game level is ready or no level is loaded.
  std::int32_t GetCurrentLevelNumber();
  // The game structure's current spawn point (its state, read by the camera service).
  CKGameSpawnPoint* GetGameStructureState() const;
  std::int32_t GetCurrentLevel() const { return m_i32NumCurrentLevel; }
  CKGameStructure* GetGameStructure() const { return m_pGameStructure; }
  CKPlayer* GetPlayer(std::uint32_t index) const { return index < kPlayerRecordCount ? m_apPlayers[index] : nullptr; }
  CKMemoryBlock& GetSaveArea() { return m_SaveArea; }
  CKStream* GetSaveStream() const { return m_pSaveStream; }
  const UserSettings& GetCommittedSettings() const { return m_CommittedSettings; }
  const UserSettings& GetEditedSettings() const { return m_EditedSettings; }
  UserSettings& EditedSettings() { return m_EditedSettings; }
  UserSettings& CommittedSettings() { return m_CommittedSettings; }
  std::uint8_t GetRestartByte() const { return m_bRestart; }

  // Edited fields kept when an edit starts (offsets 8, 12, 16, 20, 24, 32, 36).
  struct SettingsSnapshot {
    std::uint32_t m_u32SoundOutput = 0;
    std::uint32_t m_u32Aspect = 0;
    float m_fVolumeLast = 0.0f;
    float m_fVolumeSecond = 0.0f;
    float m_fVolumeFirst = 0.0f;
    std::int32_t m_i32AdjustHorizontal = 0;
    std::int32_t m_i32AdjustVertical = 0;
  };
  const SettingsSnapshot& GetSettingsSnapshot() const { return m_Snapshot; }

  CKBase* m_apGroups[kGroupCount] = {};  // enemy group, hero team, mechanism group, bonus group, level group
  CKLevel* m_pLevel = nullptr;           // the directory's level, taken at set-up
  CKMemoryBlock m_SaveArea;               // the per-level save area
  CKStream* m_pSaveStream = nullptr;      // read-write stream on the save area; owned
  CKBase* m_pPlayerArray = nullptr;       // registry-made array of the player records; owned
  CKPlayer* m_apPlayers[kPlayerRecordCount] = {};
  std::uint16_t m_u16PlayerStride = 0;
  std::uint32_t m_u32StateWord = 0;
  CKGameStructure* m_pGameStructure = nullptr;  // owned
  CKEventList m_OnLevelStart;
  CKEventList m_OnLevelRestart;
  std::uint8_t m_bRestart = 0;              // 1 when the next start is a restart
  CKBase* m_pGameFileObject = nullptr;      // read from the game file (the loading video)
  std::uint8_t m_u8GatedOption = 0;
  std::uint8_t m_u8ClearedAtSetup = 0;
  CKUniqueId m_aIds[2];
  std::int32_t m_ai32IdWords[2] = {-1, -1};
  UserSettings m_CommittedSettings;
  // The display mode the options screens have chosen (an index of the graphics manager's list),
  // -1 none.
  std::int32_t m_i32CurrentDisplayMode = -1;
  UserSettings m_EditedSettings;
  SettingsSnapshot m_Snapshot;
  CKBase* m_pLevelObject = nullptr;          // read with the level: the manager's text bank
  std::int32_t m_i32NumCurrentLevel = -1;    // -1: none
  std::int32_t m_i32NumNextLevel = -1;       // requested level, -1 none
  std::int32_t m_i32PendingStartSector = -2; // sector to start the requested level in, -2 none
  std::int32_t m_i32SelectedSlot = -1;       // selected save slot, -1 none
  std::int32_t m_i32LanguageIndex = -1;      // read from the records save

 private:
  void DestroyPlayers();
};
