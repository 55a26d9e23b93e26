#pragma once
// The game's structure classes over the engine's:
// - CKZqGameStructure: the game-wide lists of bird clusters, the three pickup
//   kinds and the spawn points; the resume value and byte of a checkpoint.
//   Game file (mode 1), after the base part: u32 and references for the
//   clusters, the first, second and third pickup list and the spawn points.
//   Level file (mode 0), after the base part: u32 and references appended to
//   the clusters and the three pickup lists; purged when the level unloads.
// - CKZqGameLevel: the same per level for bird zones and the three pickup
//   lists. Own block (mode 7) and level data (mode 0), after the base part:
//   u32 and references for the zones, then the three pickup lists.
// - CKZqPlaycore: a play core whose completion may depend on a bird cluster.
//   Own block (mode 7), after the base part: the cluster reference.
// - CKZqGameSpawnPoint: a spawn point with three hero placements and a target.
//   Level data (mode 0), after the base part: three placement beacon
//   references (four u16 each), u8 n (at most 3) and n placement records (last
//   placement first; u8, u8, u32, u8 each), the target reference, one byte.
//   Own block (mode 7), after the base part: the checkpoint byte.

#include <cstdint>

#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/game/playcore.h"
#include "core/game/spawn_point.h"
#include "core/math/math.h"
#include "game/flow/detail/append_list.h"
#include "game/flow/zq_game_elements.h"

class CKZqGameSpawnPoint;

class CKZqGameStructure : public CKGameStructure {
  K_CLASS(CKZqGameStructure, CKGameStructure, kFamilyLogic, 337)
 public:
  static constexpr std::uint32_t kPickupLists = 3;

  CKZqGameStructure();

  std::int32_t Reset(std::uint32_t mode) override;
  // Answers 1, or 0 (logged) when the stream is cut or storage cannot be had.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The base's release, then the level file's clusters and pickups that
  // unloaded; the clusters then count no level-file members (ResetClusters).
  void ReleaseData() override;
  void OnUnload() override;

  // The player's game state restores; the resume value is the player's.
  void RestorePlayerState(CKPlayer* player) override;
  void RestorePlayer(CKPlayer* player) { RestorePlayerState(player); }
  // Stores the current spawn point; while the game is under way (game flag
  // 0x40) a checkpoint spawn point sets its element byte in the current player.
  void SetCurrentSpawnPoint(CKGameSpawnPoint* point) override;
  void SetCurrentSpawn(CKGameSpawnPoint* point) { SetCurrentSpawnPoint(point); }
  // No current spawn point, resume value -1.
  void ClearCurrentSpawn();
  bool FindSpawnPoint(const CKGameSpawnPoint* point, std::uint32_t* index) const;
  // Clusters whose loaded bit equals *filter; all clusters without a filter.
  std::int32_t CountClusters(const std::uint8_t* filter) const;
  // The last cluster listing the zone; null when none.
  CKZqGameBirdCluster* FindClusterOfZone(const CKZqGameBirdZone* zone) const;
  // The pickups write their taken bits into the beacon records. The game
  // manager runs it at each level start and restart, once the pickups' taken
  // bits are what the game state restored.
  void SyncBeacons();
  // Every cluster's level-file member count becomes 0 (after a level unloads).
  void ResetClusters();
  // The base's two one-argument operations: SyncBeacons and ResetClusters.
  void ReservedA(void* argument) override {
    (void)argument;
    SyncBeacons();
  }
  void ReservedB(void* argument) override {
    (void)argument;
    ResetClusters();
  }
  // The checkpoint ordinal of a spawn point (counting checkpoint spawn points in list order); -1 when none.
  std::int32_t GetCheckpointIndex(const CKGameSpawnPoint* point) const;
  std::uint32_t CountCheckpoints() const;

  std::int32_t GetResumeValue() const { return m_i32ResumeValue; }
  void SetResumeValue(std::int32_t value) { m_i32ResumeValue = value; }
  std::uint8_t GetResumeByte() const { return m_u8ResumeByte; }
  const CKZqAppendList<CKZqGameBirdCluster>& GetClusters() const { return m_Clusters; }
  const CKZqAppendList<CKZqGamePickup>& GetPickups(std::uint32_t list) const { return m_Pickups[list]; }
  std::uint32_t GetSpawnPointCount() const { return m_SpawnPoints.Count(); }
  CKZqGameSpawnPoint* GetSpawnPoint(std::uint32_t index) const {
    return index < m_SpawnPoints.Count() ? m_SpawnPoints[index] : nullptr;
  }

 private:
  CKZqAppendList<CKZqGamePickup> m_Pickups[kPickupLists];
  CKGsArray<CKZqGameSpawnPoint*> m_SpawnPoints;
  CKZqAppendList<CKZqGameBirdCluster> m_Clusters;
  std::int32_t m_i32ResumeValue = -1;
  std::uint8_t m_u8ResumeByte = 0;
};

class CKZqGameLevel : public CKGameLevel {
  K_CLASS(CKZqGameLevel, CKGameLevel, kFamilyLogic, 354)
 public:
  static constexpr std::uint32_t kPickupLists = 3;

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ClearLoaded() override;
  void ReleaseOwnData() override;
  void ResetLoaded() override;

  // The last zone whose unique id is `id`; null when none.
  CKZqGameBirdZone* FindElementById(const CKUniqueId& id) const;
  // The last pickup of list 0, 1 or 2 whose beacon reference equals `ref`; null when none.
  CKZqGamePickup* FindPickup(std::uint32_t list, const CKBeaconRef& ref) const;
  CKZqGamePickup* FindPickup1(const CKBeaconRef& ref) const { return FindPickup(0, ref); }
  CKZqGamePickup* FindPickup2(const CKBeaconRef& ref) const { return FindPickup(1, ref); }
  CKZqGamePickup* FindPickup3(const CKBeaconRef& ref) const { return FindPickup(2, ref); }
  // Takes the pickup found; false when none.
  bool TakePickup(std::uint32_t list, const CKBeaconRef& ref);
  bool TakePickup1(const CKBeaconRef& ref) { return TakePickup(0, ref); }
  bool TakePickup2(const CKBeaconRef& ref) { return TakePickup(1, ref); }
  bool TakePickup3(const CKBeaconRef& ref) { return TakePickup(2, ref); }
  void SyncBeacons();
  // The per-zone notification: for each zone of the level, last first, the
  // structure's cluster that lists it checks its completion (each cluster
  // once), so that a cluster whose birds were all freed before the level's
  // objects were loaded again fires its completion events for them. Answers
  // how many clusters were told.
  std::uint32_t NotifyZones();

  const CKZqAppendList<CKZqGameBirdZone>& GetZones() const { return m_Zones; }
  const CKZqAppendList<CKZqGamePickup>& GetPickups(std::uint32_t list) const { return m_Pickups[list]; }

 private:
  bool LoadGroups(CKStream* stream, bool levelFile);

  CKZqAppendList<CKZqGamePickup> m_Pickups[kPickupLists];
  CKZqAppendList<CKZqGameBirdZone> m_Zones;
};

class CKZqPlaycore : public CKPlaycore {
  K_CLASS(CKZqPlaycore, CKPlaycore, kFamilyLogic, 339)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // With a cluster: no bird remains; without: the done bit.
  bool IsComplete();
  // The commands with value B; then a cluster of the structure's list frees its birds again.
  void SendActiveCommands() override;
  void SendValueB() { SendActiveCommands(); }

  CKZqGameBirdCluster* GetCluster() const { return m_pCluster; }
  void SetCluster(CKZqGameBirdCluster* cluster) { m_pCluster = cluster; }

 private:
  CKZqGameBirdCluster* m_pCluster = nullptr;
};

class CKZqGameSpawnPoint : public CKGameSpawnPoint {
  K_CLASS(CKZqGameSpawnPoint, CKGameSpawnPoint, kFamilyLogic, 338)
 public:
  static constexpr std::uint32_t kPlacements = 3;

  struct Placement {
    CKVector3 m_Position;
    CKVector3 m_Direction;
    std::uint8_t m_u8A = 0;
    std::uint8_t m_u8B = 0;
    std::uint32_t m_u32Value = 0;
    std::uint8_t m_u8C = 0;
  };

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Answers 1, or 0 (logged) when the stream is cut or holds more than three placements.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Also forgets the target.
  void OnLoaded() override;

  // The placement of hero 0-2 from its beacon: position = coordinates x 0.1,
  // direction (sin a, 0, cos a) with a = facing byte x 2 pi / 256. Null above
  // hero 2, for no beacon, or when the beacon does not resolve (logged once).
  const Placement* GetPlacement(std::uint32_t hero);
  // Its target, else the game manager's current hero node.
  CKObject* GetTarget();
  CKObject* GetCameraTarget() override { return GetTarget(); }
  bool IsCheckpoint() const { return m_u8Checkpoint != 0; }
  void SetCheckpoint(bool on) { m_u8Checkpoint = on ? 1 : 0; }
  const CKBeaconRef& GetPlacementRef(std::uint32_t hero) const { return m_aPlacementRefs[hero]; }
  std::uint32_t GetPlacementCount() const { return m_u8PlacementCount; }
  const Placement& GetPlacementRecord(std::uint32_t index) const { return m_aPlacements[index]; }

 private:
  CKObject* m_pTarget = nullptr;
  CKBeaconRef m_aPlacementRefs[kPlacements];
  Placement m_aPlacements[kPlacements];
  std::uint8_t m_u8PlacementCount = 0;
  std::uint8_t m_u8Byte = 0;
  std::uint8_t m_u8Checkpoint = 0;
  bool m_bReportedBadPlacement = false;
};
