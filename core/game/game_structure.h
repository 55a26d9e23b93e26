#pragma once
// CKGameStructure: the game as a structure that outlives every level. The game
// file gives it the game manager, its game levels and game states and the
// start state; each level file appends its own levels and states and the
// trigger synchronisers that serve the level's play cores. The game layer
// derives its own structure from this abstract base.
//
// Game-file entries come first in the level and state arrays; the current
// level file's entries follow them and are dropped again when the level
// unloads (their loaded bit is clear by then).

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/objects/object.h"

class CKGameManager;
class CKGameLevel;
class CKGameSpawnPoint;
class CKGameState;
class CKPlayer;
class CKTriggerSynchro;
class CKUniqueId;

class CKGameStructure : public CKObject {
  K_KIND(CKGameStructure, CKObject, MakeTypeId(kFamilyLogic, 237))
 public:
  CKGameStructure();
  ~CKGameStructure() override;

  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 237; }

  // Frees the level and state arrays.
  void OnUnload() override;
  // Drops the levels and states whose loaded bit is clear, frees the
  // synchronisers and forgets a current spawn point that was not loaded when set.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 1: the game file's part; mode 0: a level file's part. Answers 1, or
  // 0 (logged) when the stream is cut or storage cannot be had.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0 binds the synchronisers to their play cores; mode 1 chooses the
  // start state and tells the game manager where to start.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  bool IsTableOwned() const override { return false; }
  CKUniqueId* GetUniqueId() override { return nullptr; }

  virtual void ReservedA(void* argument) { (void)argument; }
  virtual void ReservedB(void* argument) { (void)argument; }
  virtual void MarkAllLevelsDone();
  virtual void ApplyCurrentLevelState();
  virtual void RestorePlayerState(CKPlayer* player);
  virtual bool FindKey(std::int32_t key, std::uint32_t* index) { (void)key; (void)index; return false; }
  // With a null filter the number of game states; else those whose loaded bit equals *filter.
  virtual std::int32_t CountStates(const std::uint8_t* filter);
  virtual void SetCurrentSpawnPoint(CKGameSpawnPoint* point);
  virtual void SetGameManager(CKGameManager* manager) { m_pGameManager = manager; }

  // Scanning from the last level, the first that is ready; null when none.
  CKGameLevel* GetCurrentGameLevel();
  std::int32_t CountLevels(const std::uint8_t* filter);
  void MarkSequenceDone(CKObject* sequence);
  bool HasSequence(CKObject* sequence);
  // True when no level lists the sequence, or some level's entry for it is done.
  bool IsSequenceDone(CKObject* sequence);
  // The same for a video: true when no level lists it, or some level's entry for it is done.
  bool IsVideoUnlocked(CKObject* video);
  // On the current game level only.
  void MarkVideoDone(CKObject* video);
  void UpdatePlayCoreTriggers();
  std::int32_t CountLevelElements();
  std::int32_t CountActivePlayCores();

  // The game file and the level files fill the arrays through Load; these are
  // the same appends for callers that build a structure themselves.
  bool AppendLevel(CKGameLevel* level, bool fromLevelData);
  bool AppendState(CKGameState* state, bool fromLevelData);

  CKGameManager* GetGameManager() const { return m_pGameManager; }
  CKGameSpawnPoint* GetCurrentSpawnPoint() const { return m_pCurrentSpawnPoint; }
  CKGameState* GetStartGameState() const { return m_pStartGameState; }
  std::uint32_t GetLevelCount() const { return m_Levels.Count(); }
  CKGameLevel* GetLevel(std::uint32_t index) const;
  std::uint32_t GetStateCount() const { return m_States.Count(); }
  CKGameState* GetState(std::uint32_t index) const;
  std::int32_t GetGameFileLevelCount() const { return m_i32GameFileLevels; }
  std::int32_t GetLevelDataLevelCount() const { return m_i32LevelDataLevels; }
  std::int32_t GetGameFileStateCount() const { return m_i32GameFileStates; }
  std::int32_t GetLevelDataStateCount() const { return m_i32LevelDataStates; }
  std::uint32_t GetSynchroCount() const { return m_Synchros.Count(); }

  // The start state the game file names, before AfterLoad(1) chooses.
  void SetStartGameState(CKGameState* state) { m_pStartGameState = state; }
  // The start-state choice of AfterLoad(1): `startId` from the command line,
  // else `startIndex` when it lies in 0 .. state count - 1 (-1: keep the file's).
  void ChooseStartState(const CKUniqueId& startId, std::int32_t startIndex);

 private:
  std::int32_t LoadGameFile(CKStream* stream);
  std::int32_t LoadLevelData(CKStream* stream);

  CKGameManager* m_pGameManager = nullptr;  // not owned
  CKGameSpawnPoint* m_pCurrentSpawnPoint = nullptr;
  CKGsArray<CKGameLevel*> m_Levels;
  CKGsArray<CKGameState*> m_States;
  CKGsArray<CKTriggerSynchro*> m_Synchros;
  std::int32_t m_i32GameFileLevels = 0;
  std::int32_t m_i32LevelDataLevels = 0;
  std::int32_t m_i32GameFileStates = 0;
  std::int32_t m_i32LevelDataStates = 0;
  CKGameState* m_pStartGameState = nullptr;
  std::uint8_t m_bCurrentSpawnPointLoaded = 0;
};
