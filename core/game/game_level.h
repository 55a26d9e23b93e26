#pragma once
// CKGameLevel: a level of the game as the game file knows it: its number, the
// unique id of the level object it describes, and the play cores, spawn
// points, sequences and videos listed for it. The game file gives each array
// its first entries; the level file appends its own after them, and they are
// dropped again when the level unloads.
//
// Own block (mode 7): structure ref, i32 level number, 16-byte level id, then
// for play cores, spawn points, sequences and videos: u32 k, k refs; then the
// extra ref. Level data (mode 0): for the four arrays u32 k, k refs appended
// after the game-file entries; then the intro scene ref.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/objects/identified_object.h"
#include "core/runtime/unique_id.h"

class CKCinematicScene;
class CKGameManager;
class CKGameSekens;
class CKGameSpawnPoint;
class CKGameStructure;
class CKGameVideo;
class CKPlaycore;

class CKGameLevel : public CKIdentifiedObject {
  K_CLASS(CKGameLevel, CKIdentifiedObject, kFamilyLogic, 353)
 public:
  // The four arrays, in stream order.
  enum List : std::uint32_t { kPlaycores = 0, kSpawnPoints = 1, kSequences = 2, kVideos = 3, kListCount = 4 };

  CKGameLevel();
  ~CKGameLevel() override;

  // Reset(mode) on every entry of the four arrays, each from its last entry.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // Answers 1, or 0 (logged) when the stream is cut or storage cannot be had.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { (void)mode; return 1; }
  // Ready while the directory's level is the level this game level describes.
  bool IsReady() override;
  void ClearLoaded() override;
  void OnLoaded() override;
  // Drops the entries whose loaded bit is clear.
  void ReleaseOwnData() override;
  void ResetLoaded() override;
  // ApplyState on every play core, sequence and video, each from the last entry.
  void ApplyState() override;
  virtual void MarkAllDone();

  std::int32_t CountPlayCores(const std::uint8_t* filter);
  // The structure's game manager; null without a structure.
  CKGameManager* GetGameManager();
  // Starts the intro scene once: when there is one and the done bit is clear.
  void PlayIntroScene();
  // The last sequence entry naming `sequence` gets its done bit; false when none.
  bool MarkSequenceDone(CKObject* sequence);
  bool IsSequenceDone(CKObject* sequence);
  bool HasSequence(CKObject* sequence);
  bool MarkVideoDone(CKObject* video);
  bool HasVideo(CKObject* video);
  bool IsVideoDone(CKObject* video);
  // Loaded play cores with the counted flag, and those of them that are active.
  std::int32_t CountCountedPlayCores();
  std::int32_t CountActivePlayCores();

  // Appends an object as the level file does (after the game-file entries).
  bool AppendPlaycore(CKPlaycore* playcore, bool fromLevelData);
  bool AppendSpawnPoint(CKGameSpawnPoint* point, bool fromLevelData);
  bool AppendSequence(CKGameSekens* sequence, bool fromLevelData);
  bool AppendVideo(CKGameVideo* video, bool fromLevelData);

  std::uint32_t GetCount(List list) const;
  std::uint32_t GetCapacity(List list) const;
  std::int32_t GetGameFileCount(List list) const { return m_i32GameFileCounts[list]; }
  std::int32_t GetLevelDataCount(List list) const { return m_i32LevelDataCounts[list]; }
  CKPlaycore* GetPlaycore(std::uint32_t index) const;
  CKGameSpawnPoint* GetSpawnPoint(std::uint32_t index) const;
  CKGameSekens* GetSequence(std::uint32_t index) const;
  CKGameVideo* GetVideo(std::uint32_t index) const;

  CKGameStructure* GetStructure() const { return m_pStructure; }
  void SetStructure(CKGameStructure* structure) { m_pStructure = structure; }
  std::int32_t GetLevelNumber() const { return m_i32LevelNumber; }
  void SetLevelNumber(std::int32_t number) { m_i32LevelNumber = number; }
  const CKUniqueId& GetLevelId() const { return m_LevelId; }
  void SetLevelId(const CKUniqueId& id) { m_LevelId = id; }
  CKCinematicScene* GetIntroScene() const { return m_pIntroScene; }
  void SetIntroScene(CKCinematicScene* scene) { m_pIntroScene = scene; }
  CKObject* GetExtra() const { return m_pExtra; }
  void SetExtra(CKObject* extra) { m_pExtra = extra; }

 private:
  template <class T>
  bool Append(CKGsArray<T*>& array, List list, T* object, bool fromLevelData);
  template <class T>
  void DropUnloaded(CKGsArray<T*>& array, List list, bool shrink);
  std::int32_t LoadOwnBlock(CKStream* stream);
  std::int32_t LoadLevelData(CKStream* stream);
  bool RenewArrays();
  void FreeArrays();

  CKGameStructure* m_pStructure = nullptr;
  std::int32_t m_i32LevelNumber = -1;
  CKUniqueId m_LevelId;
  CKGsArray<CKPlaycore*> m_Playcores;
  CKGsArray<CKGameSpawnPoint*> m_SpawnPoints;
  CKGsArray<CKGameSekens*> m_Sequences;
  CKGsArray<CKGameVideo*> m_Videos;
  std::int32_t m_i32GameFileCounts[kListCount] = {};
  std::int32_t m_i32LevelDataCounts[kListCount] = {};
  CKCinematicScene* m_pIntroScene = nullptr;
  CKObject* m_pExtra = nullptr;
};
