#pragma once
// CKLevel: the level object of the level file and the directory's level entry.
// It owns the level's sectors, decides from the tracked position and the
// sector airlocks which sector is wanted, asks the loading manager to stream
// it (one sector besides sector 0 at a time), and activates it on the main
// thread once loaded: the sector's scene root joins the renderer's root and
// the sector notifications are broadcast through the game loop.
//
// Threading: the sector numbers and the three state bytes below are shared
// with the streaming thread, whose finish (OnSectorFileLoaded) writes them
// under the "Async Flags" mutex; the main thread writes them under the same
// mutex. They are atomics so that the main thread may read them without it.
// Lock order: "Async Flags" before the loading manager's completion semaphore.

#include <atomic>
#include <cstdint>

#include "core/runtime/unique_id.h"
#include "core/objects/updatable.h"
#include "platform/os/thread.h"

class CKSector;
class CKTriggerSynchro;
class CKLoadingManager;

class CKLevel : public CKUpdatable {
  K_CLASS(CKLevel, CKUpdatable, kFamilyLogic, 5)
 public:
  static constexpr std::int32_t kNoSector = -2;
  // Change-flag bits: set by every sector request, activation and release; cleared at the end of each update.
  static constexpr std::uint8_t kChangeFlags = 0x3;
  static constexpr std::int32_t kRequestSectorWait = 203;

  CKLevel();
  ~CKLevel() override;

  bool IsTableOwned() const override { return false; }
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  CKUniqueId* GetUniqueId() override { return &m_UniqueId; }

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override;
  void OnSectorLoaded(std::uint32_t sector) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  void OnSectorUnloaded(std::uint32_t sector) override;

  // Right after the level file is loaded: -2 starts in the default sector; a
  // streamed sector is loaded synchronously.
  void StartAtSector(std::int32_t sector);
  // Answers 1. Sectors outside the level are refused.
  std::int32_t SetTargetSector(std::int32_t sector, std::uint8_t switchFlag);
  // Answers 1: makes the sector the target and shows the modal wait (request
  // 203) until it is current; a faulted file system gets its prompt instead.
  std::int32_t SwitchToSector(std::int32_t sector);
  // Answers 1; nothing is done while a sector is unloading.
  std::int32_t RequestSectorLoad(std::int32_t sector, bool synchronous);
  // The loading manager's completion callback (streaming thread, or the caller
  // of a synchronous load), called under the "Async Flags" mutex.
  static void OnSectorFileLoaded(CKLevel* level, std::uint32_t loaderSector, bool loaded);
  void ReleaseStreamedSector();
  // Present sectors in turn: null gives the current streamed sector when it is
  // active, else sector 0; sector 0 gives null; another sector gives sector 0.
  CKSector* NextActiveSector(CKSector* sector);
  // Chooses the wanted sector from the position (x, y, z; null tests nothing).
  void UpdateTarget(const float* position);

  std::int32_t GetDefaultSector() const { return m_i32DefaultSector; }
  CKUniqueId* GetUniqueIdAddress() { return &m_UniqueId; }
  std::int32_t GetSectorCount() const { return m_i32SectorCount; }
  CKSector* GetSector(std::int32_t sector) const;
  // Sector 0 stays loaded with the level; besides it only the current streamed sector is.
  bool IsSectorLoaded(std::int32_t sector) const {
    return sector >= 0 && sector < m_i32SectorCount && (sector == 0 || sector == m_i32CurrentSector);
  }
  std::int32_t GetCurrentSector() const { return m_i32CurrentSector; }
  // The number of the game level that is ready (its level id is this level's):
  // 0 without a game manager, -1 when no game level is ready.
  std::int32_t GetGameLevelNumber() const;
  std::int32_t GetLoadingSector() const { return m_i32LoadingSector; }
  std::int32_t GetUnloadingSector() const { return m_i32UnloadingSector; }
  std::int32_t GetRequestedSector() const { return m_i32RequestedSector; }
  std::uint8_t GetSectorFileBase() const { return m_u8SectorFileBase; }
  bool IsCompletionPending() const { return m_u8CompletionPending != 0; }
  std::uint8_t GetChangeFlags() const { return m_u8ChangeFlags; }
  void SetChangeFlags(std::uint8_t bits) { m_u8ChangeFlags |= bits; }
  CKTriggerSynchro* GetSectorTrigger() const { return m_pSectorTrigger; }
  os::Mutex& GetAsyncFlagsMutex() { return m_asyncFlags; }
  // The loading manager's sector index of a level sector (base + sector - 1).
  std::uint32_t LoaderIndexOf(std::int32_t sector) const;

  CKUniqueId m_UniqueId;
  std::int32_t m_i32SectorCount = 0;
  std::atomic<std::int32_t> m_i32CurrentSector{0};

 private:
  void ActivateCompleted();
  void BroadcastActivation(std::int32_t sector);
  void BroadcastDeactivation(std::int32_t sector);
  void AttachRoot(CKSector* sector);
  void DetachRoot(CKSector* sector);
  void SetTriggerEntry(std::int32_t sector, std::uint8_t on);
  bool IsLevelSector(std::int32_t sector) const { return sector >= 0 && sector < m_i32SectorCount; }
  void ClearSectors();

  // Index = sector number; null for a sector the file did not name (or named twice).
  CKSector** m_ppSectors = nullptr;
  std::uint32_t m_u32Reserved = 0;
  os::Mutex m_asyncFlags;  // "Async Flags"
  std::int32_t m_i32DefaultSector = 0;
  std::atomic<std::int32_t> m_i32LoadingSector{kNoSector};
  std::atomic<std::int32_t> m_i32UnloadingSector{kNoSector};
  std::atomic<std::int32_t> m_i32RequestedSector{kNoSector};
  std::uint8_t m_u8SectorFileBase = 1;
  std::atomic<std::uint8_t> m_u8CompletionPending{0};
  std::atomic<std::uint8_t> m_u8ReactivateSector0{0};
  std::atomic<std::uint8_t> m_u8ChangeFlags{0};
  std::uint32_t m_u32Stored = 0;
  CKTriggerSynchro* m_pSectorTrigger = nullptr;
};
