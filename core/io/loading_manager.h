#pragma once
// CKLoadingManager: turns the ".KWN" data files into live engine objects: the
// game file once at start, a level file when a level is entered, sector files
// while it runs, and the localisation files. Objects are created through the
// class registry by family and class id, singletons are fetched from the
// directory, every object reads its own data (CKObject::Load), the after-load
// pass runs in family order, and every 32-bit object reference read meanwhile
// is resolved against the tables built here (the streams' reference reader).
//
// Every count, index and length read from a file is checked against the
// stream and the table it indexes; a bad file fails its load with a logged
// reason naming the file, the object and the offset, and what it built is torn
// down again.
//
// Threading: the main thread loads the game, level and localisation files; the
// streaming thread loads one sector file at a time (RequestSector) while the
// main thread runs. The "Streaming" mutex is held only while the abort flag is
// tested. A streamed load finishes under the requesting level's "Async Flags"
// mutex: it records the sector's state, calls the level back and releases the
// completion semaphore. The sector states and the streamed sector are atomics
// because the main thread reads them while the streaming thread may write them.

#include <atomic>
#include <cstdint>

#include "core/objects/object.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/threads.h"
#include "core/runtime/unique_id.h"
#include "platform/os/thread.h"

class CKStream;
class KwnReader;
class CKLevel;

// One class of a family in the level's tables.
struct KwnClassRecord {
  // Created class: the first element of the registry-made array (stride apart).
  CKBase* m_pObjects = nullptr;
  // Fetched class: the instance pointers (the directory's objects).
  CKBase** m_ppFetched = nullptr;
  // Objects of other files named by unique id (has-ids records only); null entries for unknown ids.
  CKObject** m_ppExternals = nullptr;
  // family | class id << 6 | instance count << 17 (the count rewritten by each sector file).
  std::uint32_t m_u32RefBase = 0;
  std::uint16_t m_u16StartIndex = 0;     // first instance read by the last level or sector block
  std::uint16_t m_u16InstanceCount = 0;  // B, as read from the table
  std::uint16_t m_u16ExternalCount = 0;  // C, replaced by the class block's count (never above the table's)
  std::uint16_t m_u16Stride = 0;         // element size of the created array
  std::uint8_t m_u8Create = 0;           // 1 created by the loader, 0 fetched
  std::uint8_t m_u8HasIds = 0;
  // Bounds the file's indices are checked against.
  std::uint16_t m_u16CreatedCount = 0;       // A: elements of the created array
  std::uint16_t m_u16ExternalCapacity = 0;   // C from the table: entries of the external array (has-ids only)
  std::uint16_t m_u16SectorCount = 0;        // instances of the last sector file
  std::uint8_t m_u8TookPart = 0;             // loaded by the level file's family block
  std::uint8_t m_u8SectorTookPart = 0;       // loaded by the last sector file's family block
};

struct KwnFamilyRecord {
  KwnClassRecord* m_pClasses = nullptr;  // into the loader's class-record array
  std::uint16_t m_u16ClassCount = 0;
  std::uint16_t m_u16SectorBlockCount = 0;
  std::uint16_t m_u16LevelBlockCount = 0;
  std::uint32_t m_u32Stored = 0;  // the word after the block count (not interpreted)
};

// Family blocks follow each other, and the after-load pass runs, in this order.
inline constexpr std::uint32_t kKwnFamilyLoadOrder[kFamilyCount] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};

// Sector states.
enum : std::int32_t {
  kSectorLoading = 0,
  kSectorLoaded = 1,
  kSectorUnloading = 2,
  kSectorAbsent = 3,
};

// The abstract loader base the directory's loading-manager slot stands for.
class CKLoadingManagerBase : public CKObject {
  K_KIND(CKLoadingManagerBase, CKObject, 2366)
};

class CKLoadingManager : public CKLoadingManagerBase, public CKReferenceReader, public CKObjectRefSource {
  K_CLASS(CKLoadingManager, CKLoadingManagerBase, kFamilyLogic, 7)
 public:
  static constexpr std::uint8_t kNoSector = 255;
  static constexpr std::uint32_t kSectorCount = 127;
  static constexpr std::int32_t kErrFileCannotBeOpened = 0x20000;

  CKLoadingManager();
  ~CKLoadingManager() override;

  bool IsTableOwned() const override { return false; }
  void ReleaseData() override {}

  std::int32_t Init() { return 1; }
  void Shutdown() { ReleaseData(); }

  // 1, 0x20000 when the game file cannot be opened, 0 when it is bad.
  std::int32_t LoadGame();
  // 1, 0x20000 when the level file cannot be opened, 0 when it is bad (nothing of it stays loaded).
  // With a stream, that stream is read in place of the file (tools that read from memory).
  std::int32_t ImportKLevel(std::uint32_t level, CKStream* stream = nullptr, const char* fileName = nullptr);
  // Mode 2 (level, for `level`) or 3 (global). 1, 0x20000 or 0.
  std::int32_t LoadLocalisation(std::uint32_t language, std::uint32_t mode, std::uint32_t level);
  // Called where a requested sector load finishes, under the level's "Async Flags" mutex.
  using SectorLoadedFn = void (*)(CKLevel* requester, std::uint32_t sector, bool loaded);
  // Streams sector file `sector` of the current level: on the calling thread
  // when synchronous, else on the "Streaming Thread". Refused (false) for an
  // index outside the state table, a sector that is not absent, while another
  // sector is streamed or loaded, or without a level.
  bool RequestSector(std::uint32_t sector, bool synchronous, CKLevel* requester, SectorLoadedFn callback);
  // True from an accepted asynchronous request until its finish has run.
  bool IsStreaming() const { return m_bStreamBusy.load() != 0; }
  // Waits up to `milliseconds` for the streaming thread of the last request to
  // end and joins it, so that everything its finish did is seen here; true at
  // once when none runs. Call it on the thread that requests sectors.
  bool WaitForStreamingThread(std::uint32_t milliseconds);
  // The streaming thread waits this long before it reads (a slow disk, or a
  // machine too busy to run it soon); 0, the default, for no wait.
  static void SetStreamDelayForTest(std::uint32_t milliseconds);
  // Aborts a streamed load in flight and waits until its finish has run.
  // Never call it while holding the requester's "Async Flags" mutex.
  void CancelStreaming();
  // Reads sector file `sector` of the current level on the calling thread (the
  // streaming thread's work): marks it loading, then loaded, or absent again
  // when the file is missing, bad or the load was aborted (releasing what it loaded).
  // With a stream, that stream is read in place of the file (tools that read from memory).
  bool LoadSectorFile(std::uint32_t sector, CKStream* stream = nullptr, const char* fileName = nullptr);
  // Sector index or kNoSector for the whole level; always true.
  bool UnloadSector(std::uint32_t sector);
  void UnloadLevel() { UnloadSector(kNoSector); }
  // Destroys the game file's created objects (shutdown).
  void ReleaseGameTable();
  void AbortStreaming();
  void ClearAbort();
  bool IsAbortSet();
  // Load and AfterLoad of a save stream's records in `mode` (references resolve
  // as in that mode); no record may end past `end` (-1: the stream's size).
  // 1, or 0 for a bad stream.
  std::int32_t ReadSaveStream(CKStream* stream, std::uint32_t mode, std::int32_t end = -1);

  // The reference reader.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId* id) override;
  GfxTexture* ResolveTextureRef(const char* name, bool keepReference) override;
  // -1 for null or an object outside the tables; -3 for one of a has-ids record.
  KwnObjectRef FindObjectRef(const CKBase* object) override;
  // kKwnExternalRef and the id for an object the game file created (identified
  // or not), the game-file reference for one it fetched, else kKwnNullRef.
  KwnObjectRef FindGameFileRef(const CKBase* object, CKUniqueId* id) override;
  // The object the game file created under that id; null when none.
  CKObject* FindGameObjectById(const CKUniqueId& id) const;
  // The index-th object of a class record (created, fetched or external order); null when out of range.
  CKBase* GetObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) const;
  const KwnClassRecord* GetClassRecord(std::uint32_t family, std::uint32_t classId) const;
  const KwnFamilyRecord* GetFamilyRecord(std::uint32_t family) const;

  bool HasLevel() const { return m_pFamilies != nullptr; }
  // The mode of the load this thread runs, else that of the last load begun on the main thread.
  std::uint32_t GetLoadMode() const;
  std::uint32_t GetLoadedObjectCount() const { return m_u32LoadedObjects; }
  std::uint32_t GetGameObjectCount() const { return m_u32GameObjectCount; }
  CKObject* GetGameObject(std::uint32_t slot) const {
    return slot < m_u32GameObjectCount ? m_ppGameObjects[slot] : nullptr;
  }
  const CKUniqueId& GetGameId() const { return m_GameId; }
  std::uint8_t GetLevelFlags() const { return m_u8LevelFlags; }
  std::uint8_t GetLevel() const { return m_u8Level; }
  std::int32_t GetSectorState(std::uint32_t sector) const {
    return sector < kSectorCount ? m_i32SectorStates[sector].load() : kSectorAbsent;
  }
  // Objects the level's tables hold (created, fetched and external): no chain
  // of level objects can be longer without repeating one.
  std::uint32_t GetTableObjectCount() const { return m_u32TableObjects; }
  std::uint8_t GetStreamedSector() const { return m_u8StreamedSector; }
  os::Semaphore& GetCompletionSemaphore() { return m_completion; }

  // File names (false when the buffer is too small).
  static bool FormatLevelName(char* buffer, std::size_t capacity, std::uint32_t level);
  static bool FormatSectorName(char* buffer, std::size_t capacity, std::uint32_t level, std::uint32_t sector);

  // Reads a level (sector == kNoSector) or sector file from `stream`; used by
  // ImportKLevel and LoadSectorFile, public for the tools that read files from
  // memory. A false answer leaves what was built for UnloadSector.
  bool ReadLevelFile(CKStream* stream, std::uint32_t sector, const char* fileName);
  // Reads a game file from `stream` (LoadGame's work); a false answer leaves
  // the game table for ReleaseGameTable.
  bool ReadGameFile(CKStream* stream, const char* fileName);
  // Reads a localisation file from `stream` (LoadLocalisation's work) in mode 2
  // (the current level's) or 3 (global).
  bool ReadLocalisation(CKStream* stream, std::uint32_t mode, const char* fileName);

 private:
  bool ReadObjectTable(KwnReader& reader);
  bool ReadClassRecord(KwnReader& reader, std::uint32_t family, std::uint32_t classId, KwnClassRecord& record);
  bool ReadSectorTable(KwnReader& reader);
  // 1 read, 0 bad file, -1 aborted.
  std::int32_t ReadFamilyBlock(KwnReader& reader, std::uint32_t family);
  std::int32_t ReadSectorFamilyBlock(KwnReader& reader, std::uint32_t family);
  // One object's data: its length word, then its Load. With `streamed` the
  // abort flag is tested first and the loaded-object counter counts it.
  // 1 loaded, 0 bad file, -1 aborted. A null object has its data skipped.
  std::int32_t LoadObject(KwnReader& reader, CKObject* object, std::uint32_t mode, bool streamed);
  void AfterLoadPass(bool sector);
  // CKHook::SetUpNode of every hook the level (or sector) file made, with its scene node.
  void SetUpNodePass(bool sector);
  void RegisterId(CKObject* object);
  void UnregisterId(CKObject* object);
  void DestroyLevelTables();
  void ReleaseLevelObjects();
  void ReleaseSectorObjects();
  CKBase* ResolveInLevel(KwnObjectRef ref);
  CKBase* SearchGameObjects(KwnObjectRef ref) const;
  // Whether the level tables hold an object under that reference.
  bool LevelHolds(KwnObjectRef ref) const;
  CKBase* CreatedObject(const KwnClassRecord& record, std::uint32_t index) const;
  void GiveId(CKObject* object, const CKUniqueId& id);
  void CutListCycles();
  void NoteBadReference(KwnObjectRef ref, const char* why);
  // The streaming thread's work and finish (also run in turn by a synchronous request).
  static void StreamWork(void* request);
  static void StreamFinish(void* request);
  // Opens, reads and closes sector file `sector` (or reads `stream` when given); false
  // when it is missing, bad or aborted.
  bool ReadSectorFile(std::uint32_t sector, CKStream* stream = nullptr, const char* fileName = nullptr);

  struct StreamRequest {
    CKLoadingManager* m_pLoader = nullptr;
    CKLevel* m_pRequester = nullptr;
    SectorLoadedFn m_pfnCallback = nullptr;
    std::uint8_t m_u8Result = 0;
    std::uint8_t m_u8Sector = kNoSector;
  };

  KwnFamilyRecord* m_pFamilies = nullptr;   // kFamilyCount records, null when no level is loaded
  KwnClassRecord* m_pClasses = nullptr;     // every class record of the level
  std::uint32_t m_u32ClassCapacity = 0;
  CKObject** m_ppGameObjects = nullptr;     // game-file order
  std::uint32_t m_u32GameObjectCount = 0;
  // Created arrays of the game file (first elements), destroyed by ReleaseGameTable.
  CKBase** m_ppGameArrays = nullptr;
  std::uint8_t* m_pGameSlotCreated = nullptr;  // per slot: 1 created by the game file
  CKUniqueId* m_pGameIds = nullptr;            // per slot: the id the game file gave a created object
  std::uint32_t m_u32GameArrayCount = 0;
  std::uint32_t m_u32LoadedObjects = 0;
  std::uint8_t m_u8LevelFlags = 0;
  std::uint8_t m_u8Level = 0;
  std::atomic<std::uint8_t> m_u8StreamedSector{kNoSector};
  std::atomic<std::int32_t> m_i32SectorStates[kSectorCount];
  std::uint32_t m_u32TableObjects = 0;
  std::uint32_t m_u32LoadMode = kModeGameFile;  // main thread; each load's own mode is in its context
  CKUniqueId m_GameId;
  os::Semaphore m_completion{0, 1};  // released once per finished streamed load
  os::Mutex m_streaming;             // "Streaming": guards the abort flag
  std::uint8_t m_bAbort = 0;
  StreamRequest m_Request;             // the load in flight (one at a time)
  CKThreadStart m_ThreadStart;         // read by the streaming thread while it runs
  os::ThreadHandle m_hStreamingThread = nullptr;
  std::atomic<std::uint8_t> m_bStreamBusy{0};
};
