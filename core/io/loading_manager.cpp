/*
 * Turns the game file, level files, sector files and localisation files into live objects, and
 * turns stored references back into pointers. A level file first yields a table of classes with
 * their objects; then its family blocks feed records to those objects through LoadObject, and
 * passes over the loaded objects finish the job. A sector adds no objects: it fills spare ones the
 * level's table created, so a level must be loaded first and one sector is held at a time. Sectors
 * may load on a worker thread, which an abort flag stops between records. Unloading walks the same
 * tables, releasing data before memory.
 */
#include "core/io/loading_manager.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_manager.h"
#include "core/io/detail/loader_reader.h"
#include "core/runtime/error.h"
#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/game/game_manager.h"
#include "core/objects/identified_object.h"
#include "core/world/level.h"
#include "core/runtime/memory.h"
#include "core/game/save_stream.h"
#include "core/runtime/threads.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/srv_trigger.h"
#include "platform/os/file.h"
#include "platform/os/log.h"
#include "gfx/core/texture.h"
#include "render/graphic.h"
#include "render/texture_dictionary.h"
#include "render/renderer.h"

namespace {

constexpr const char* kLoaderLog = "loader";
constexpr const char* kLoaderFileErrorName = "K_Err: FILE_CANNOT_BE_OPENED";
// Class ids are 11 bits wide in type ids and references.
constexpr std::uint32_t kLoaderMaxClassesPerFamily = 0x800;
// Bytes each item needs at least, to bound counts before anything is allocated.
constexpr std::int32_t kLoaderClassRecordBytes = 8;
// The length word that LoadObject reads before an object's own data; even an empty record has it.
constexpr std::int32_t kLoaderObjectDataBytes = 4;
// Family, class id and the record's length word, four bytes each.
constexpr std::int32_t kLoaderLocEntryBytes = 12;
// Four 32-bit words.
constexpr std::int32_t kLoaderIdBytes = 16;

CKCoreManager* LoaderCoreManager() { return g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr; }
CKClassRegistry* LoaderRegistry() { return g_pYellowPages ? g_pYellowPages->m_pClassRegistry : nullptr; }
CKFileManager* LoaderFiles() { return g_pYellowPages ? g_pYellowPages->m_pFileManager : nullptr; }

// A directory object that can carry data: only CKObjects load.
CKObject* AsLoadableObject(CKBase* base) {
  return base && base->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(base) : nullptr;
}

// Null covers three cases alike: no yellow pages yet, a failed query and an empty directory slot.
CKBase* QueryDirectoryObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKBase* found = nullptr;
  if (!g_pYellowPages || !g_pYellowPages->Query(family, classId, index, &found)) return nullptr;
  return found;
}

// Answers null for a count of zero as well as for a failed allocation, so callers test "count &&
// !array". The memory is zeroed but no constructor runs; ReadObjectTable constructs its records in
// place afterwards.
template <class T>
T* AllocLoaderArray(std::uint32_t count) {
  return count ? static_cast<T*>(AllocZeroedMemory(count, sizeof(T))) : nullptr;
}

// Closes the stream through the file manager when the scope ends.
class LoaderOpenedFile {
 public:
  // A null stream is accepted and makes the destructor do nothing. ImportKLevel uses that when the
  // caller brings its own stream, which must stay open.
  explicit LoaderOpenedFile(CKStream* stream) : m_pStream(stream) {}
  ~LoaderOpenedFile() {
    if (m_pStream && LoaderFiles()) LoaderFiles()->Close(m_pStream);
  }
  LoaderOpenedFile(const LoaderOpenedFile&) = delete;
  LoaderOpenedFile& operator=(const LoaderOpenedFile&) = delete;
  CKStream* Get() const { return m_pStream; }

 private:
  CKStream* m_pStream;
};

// The state of one load, on the loading thread's stack: the streaming thread
// and the main thread may each be inside a load at once (a sector streams
// while a language switch or a save restore loads), so the mode references
// resolve in and the bad-reference flag belong to the load, not the manager.
struct LoadContext {
  // Compared by CurrentLoad, so that a load run by one manager is not taken for another's on the
  // same thread.
  const CKLoadingManager* m_pOwner;
  // GetLoadMode answers this before the manager's m_u32LoadMode while the load runs.
  std::uint32_t m_u32Mode;
  // Raised by NoteBadReference while an object loads; LoadObject lowers it before each record and
  // fails the record when it is up afterwards.
  std::uint8_t m_bBadReference = 0;
  KwnObjectRef m_u32BadReference = 0;
  LoadContext* m_pOuter;
};
// The innermost load of this thread. The contexts live on the stack and are linked through
// m_pOuter, so each must leave in the reverse order of its arrival.
thread_local LoadContext* t_pLoadContext = nullptr;

class ScopedLoadContext {
 public:
  ScopedLoadContext(const CKLoadingManager* owner, std::uint32_t mode) : m_Context{owner, mode, 0, 0, t_pLoadContext} {
    t_pLoadContext = &m_Context;
  }
  ~ScopedLoadContext() { t_pLoadContext = m_Context.m_pOuter; }
  ScopedLoadContext(const ScopedLoadContext&) = delete;
  ScopedLoadContext& operator=(const ScopedLoadContext&) = delete;

 private:
  LoadContext m_Context;
};

// The load this thread runs for `owner`, or null.
LoadContext* CurrentLoad(const CKLoadingManager* owner) {
  // Looks at the innermost context only: an outer load of the same owner stays hidden while a load
  // of another manager runs inside it.
  LoadContext* context = t_pLoadContext;
  return context && context->m_pOwner == owner ? context : nullptr;
}

CKStream* OpenLoaderDataFile(const char* name) {
  CKFileManager* files = LoaderFiles();
  if (!files) return nullptr;
  char copy[CKFileManager::kMaxPath];
  // Open takes a pointer to non-const, so the name goes in as a local copy, cut at 259 characters.
  std::snprintf(copy, sizeof copy, "%s", name);
  // Mode 0 reads. The last argument makes the stream the current one on "WYX:", which graphics
  // chunks inside object data need to be read in place.
  return files->Open(copy, 0, kFileKindData, kRootData, true);
}

// LoadGame, ImportKLevel and LoadLocalisation hand the answer of ReportErrorCode on as their own
// result.
std::int32_t ReportLoaderOpenFailure(const char* name) {
  PC_LOG(Error, kLoaderLog, "'%s' cannot be opened under the data root (error %u)", name,
         static_cast<unsigned>(os::GetLastError()));
  return ReportErrorCode(CKLoadingManager::kErrFileCannotBeOpened, kLoaderFileErrorName);
}

}  // namespace

CKLoadingManager::CKLoadingManager() {
  for (auto& state : m_i32SectorStates) state = kSectorAbsent;
}

CKLoadingManager::~CKLoadingManager() {
  // The level goes before the game table: its external entries may point at objects the game file
  // created, and releasing the level still calls them. This call also waits for a running
  // streaming load to end.
  UnloadSector(kNoSector);
  ReleaseGameTable();
}

// ---- names --------------------------------------------------------------------------------

bool CKLoadingManager::FormatLevelName(char* buffer, std::size_t capacity, std::uint32_t level) {
  // Level 5 gives "LVL005\LVL05.KWN". snprintf answers the length the whole text needs, so a cut
  // name shows as written >= capacity and is refused.
  const int written = std::snprintf(buffer, capacity, "%s%03u\\%s%02u%s", "LVL", level, "LVL", level, ".KWN");
  return written > 0 && static_cast<std::size_t>(written) < capacity;
}

bool CKLoadingManager::FormatSectorName(char* buffer, std::size_t capacity, std::uint32_t level,
                                        std::uint32_t sector) {
  // Level 5, sector 3 gives "LVL005\STR05_03.KWN"; a name that does not fit is refused as in
  // FormatLevelName.
  const int written =
      std::snprintf(buffer, capacity, "%s%03u\\%s%02u_%02u%s", "LVL", level, "STR", level, sector, ".KWN");
  return written > 0 && static_cast<std::size_t>(written) < capacity;
}

// ---- abort flag ------------------------------------------------------------------------------

void CKLoadingManager::AbortStreaming() {
  // Only raises the flag. The loader polls it at each streamed record, so a load stops before its
  // next record and never in the middle of one.
  m_streaming.Lock();
  m_bAbort = 1;
  m_streaming.Unlock();
}

// StreamFinish calls this once a failed load is cleaned up; a flag left standing would make
// ReadSectorFile and ReadLevelFile refuse the next file at once.
void CKLoadingManager::ClearAbort() {
  m_streaming.Lock();
  m_bAbort = 0;
  m_streaming.Unlock();
}

bool CKLoadingManager::IsAbortSet() {
  m_streaming.Lock();
  const bool set = m_bAbort != 0;
  m_streaming.Unlock();
  return set;
}

// ---- unique ids -------------------------------------------------------------------------------

void CKLoadingManager::RegisterId(CKObject* object) {
  CKCoreManager* core = LoaderCoreManager();
  const CKUniqueId* id = object->GetUniqueId();
  if (!core || !id) return;
  // One object per id: a second object under a taken id stays unregistered, so
  // that removing either later can never drop the other's entry.
  if (CKObject* holder = core->FindObject(*id); holder && holder != object) {
    PC_LOG(Warn, kLoaderLog, "unique id 0x%x, 0x%x, 0x%x, 0x%x is already registered; the second object is not",
           id->m_u32Words[0], id->m_u32Words[1], id->m_u32Words[2], id->m_u32Words[3]);
    return;
  }
  // Here the id is either free or already held by this very object; the second case must not add
  // it twice.
  if (!core->FindObject(*id)) core->AddObject(object);
}

void CKLoadingManager::GiveId(CKObject* object, const CKUniqueId& id) {
  // Only objects with an id of their own (identified objects, stream waves) hold
  // one; any other object's id in the file is read and dropped.
  if (!object->IsKindOf(CKIdentifiedObject::kTypeId) && !object->GetUniqueId()) return;
  // The id goes into the object first, because RegisterId reads it back from there.
  object->SetUniqueId(&id);
  RegisterId(object);
}

// Removes the entry only when it leads to this object, so an object that RegisterId turned down
// cannot take away the holder's entry. Null is accepted.
void CKLoadingManager::UnregisterId(CKObject* object) {
  CKCoreManager* core = LoaderCoreManager();
  const CKUniqueId* id = object ? object->GetUniqueId() : nullptr;
  if (core && id && core->FindObject(*id) == object) core->RemoveObject(object);
}

// ---- one object -----------------------------------------------------------------------------------

std::int32_t CKLoadingManager::LoadObject(KwnReader& reader, CKObject* object, std::uint32_t mode, bool streamed) {
  // The result is 1 when the stream stands at the next record, 0 when the file must be given up
  // and -1 when streaming was aborted. Only streamed loads look at the abort flag; game file and
  // localisation records ignore it.
  if (streamed) {
    m_streaming.Lock();
    const bool abort = m_bAbort != 0;
    m_streaming.Unlock();
    if (abort) return -1;
  }
  std::uint32_t length = 0;
  if (!reader.Value(&length, "record length word")) return 0;
  // The length does not count its own word, so positions are measured from here, and start - 4 is
  // where the word lies.
  const std::int32_t start = reader.Tell();
  // Compared unsigned, so a huge length cannot pass as a negative number. Past this test the
  // length fits a signed 32-bit value, which the casts below depend on.
  if (length > static_cast<std::uint32_t>(reader.Remaining()))
    return reader.FailAt(start - 4, "record of %u bytes passes the end of the file (%d bytes left)", length,
                         reader.Remaining());
  // Happens for an external whose id is not registered and for a localised class the directory
  // lacks. The record is stepped over and counts as success, so one missing object does not fail
  // the file.
  if (!object) {
    PC_LOG(Warn, kLoaderLog, "'%s' at offset %d: record of %u bytes has no object; skipped", reader.FileName(),
           start, length);
    reader.Stream()->Seek(start + static_cast<std::int32_t>(length), kSeekStart);
    return 1;
  }
  LoadContext* load = CurrentLoad(this);
  // Lowered for each record, so that a bad reference noted earlier is not blamed on this object.
  if (load) load->m_bBadReference = 0;
  const std::int32_t loaded = object->Load(reader.Stream(), mode);
  // With a length of 20, an object that read 16 bytes is moved on by 4 below, while one that read
  // 24 fails the file, since it has eaten into the next record.
  const std::int32_t consumed = reader.Tell() - start;
  if (load && load->m_bBadReference)
    return reader.FailAt(start, "reference 0x%08x names no object of the tables", load->m_u32BadReference);
  if (consumed > static_cast<std::int32_t>(length))
    return reader.FailAt(start, "record read %d bytes past its length word of %u", consumed - static_cast<std::int32_t>(length),
                         length);
  // An object that refused its record fails the file, as a record read past its length does.
  if (loaded == 0) return reader.FailAt(start, "object of type %u refused its record", object->GetTypeId());
  // What the object left unread is skipped, so the next record starts in step.
  if (consumed < static_cast<std::int32_t>(length))
    reader.Stream()->Seek(start + static_cast<std::int32_t>(length), kSeekStart);
  // Counts only what loaded completely. ReleaseSectorObjects gives back this many objects, walking
  // in the same order, so the count must not move for a skipped or refused record.
  if (streamed) ++m_u32LoadedObjects;
  return 1;
}

// ---- game file -----------------------------------------------------------------------------------

std::int32_t CKLoadingManager::LoadGame() {
  // The manager's own mode serves calls made outside a running load; during the load the context
  // set by ReadGameFile answers.
  m_u32LoadMode = kModeGameFile;
  char name[16];
  std::snprintf(name, sizeof name, "%s%s", "GAME", ".KWN");
  LoaderOpenedFile file(OpenLoaderDataFile(name));
  if (!file.Get()) return ReportLoaderOpenFailure(name);
  // A failed read leaves a partly filled table, which ReleaseGameTable can undo because the counts
  // grow slot by slot.
  if (!ReadGameFile(file.Get(), name)) {
    ReleaseGameTable();
    return 0;
  }
  PC_LOG(Info, kLoaderLog, "'%s' loaded: %u objects", name, m_u32GameObjectCount);
  return 1;
}

// Reads the slot count, the file id and the game manager's class, then entries until all slots are
// filled, then one record per slot in slot order. Since every slot has its object before the first
// record loads, a record may refer to a later slot.
bool CKLoadingManager::ReadGameFile(CKStream* stream, const char* fileName) {
  ScopedLoadContext load(this, kModeGameFile);
  ReleaseGameTable();
  KwnReader reader(stream, fileName);
  std::uint32_t slots = 0;
  if (!reader.Value(&slots, "object slot count")) return false;
  // Bounds the count before four arrays are sized by it: with 399 bytes left at most 99 slots are
  // believed.
  if (slots > static_cast<std::uint32_t>(reader.Remaining() / kLoaderObjectDataBytes))
    return reader.Fail("%u object slots cannot fit the %d bytes left", slots, reader.Remaining());
  if (!reader.Id(&m_GameId, "game file unique id")) return false;
  std::uint32_t gameClass = 0;
  if (!reader.Value(&gameClass, "game manager class id")) return false;
  if (gameClass >= kLoaderMaxClassesPerFamily) return reader.Fail("game manager class id %u is out of range", gameClass);
  CKBase* created = CreateObjectByClass(kFamilyLogic, gameClass);
  // A missing class and a class of the wrong kind end alike; the cast below is valid only after
  // this test.
  if (!created || !created->IsKindOf(CKGameManager::kTypeId)) {
    DestroyObject(created);
    return reader.Fail("class %u of family 12 is not a registered game manager", gameClass);
  }
  auto* game = static_cast<CKGameManager*>(created);
  game->Initialise();
  // With a game loop the manager is handed to it, otherwise it goes straight into the yellow
  // pages. It gets no slot for being created here, so ReleaseGameTable does not destroy it.
  if (CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr)
    loop->SetGameManager(game);
  else if (g_pYellowPages)
    g_pYellowPages->m_pGameManager = game;

  // Four parallel arrays with room for one item per slot. That is enough for m_ppGameArrays too,
  // since an entry creates at most one array and only when it fills at least one slot.
  m_ppGameObjects = AllocLoaderArray<CKObject*>(slots);
  m_ppGameArrays = AllocLoaderArray<CKBase*>(slots);
  m_pGameSlotCreated = AllocLoaderArray<std::uint8_t>(slots);
  m_pGameIds = AllocLoaderArray<CKUniqueId>(slots);
  if (slots && (!m_ppGameObjects || !m_ppGameArrays || !m_pGameSlotCreated || !m_pGameIds))
    return reader.Fail("no memory for %u object slots", slots);

  CKClassRegistry* registry = LoaderRegistry();
  std::uint32_t filled = 0;
  // An entry may have a count of zero: it fills nothing but uses up stream bytes, so the loop
  // still ends, at the latest when a read fails.
  while (filled < slots) {
    const std::int32_t entryAt = reader.Tell();
    std::uint32_t typeId = 0, count = 0;
    std::uint8_t create = 0;
    if (!reader.Value(&typeId, "entry type id") || !reader.Value(&count, "entry count") ||
        !reader.Value(&create, "entry create byte"))
      return false;
    const std::uint32_t family = TypeIdFamily(typeId);
    const std::uint32_t classId = TypeIdClass(typeId);
    // A type id has 17 bits, 6 for the family and 11 for the class; anything above them is
    // refused.
    if (family >= kFamilyCount || (typeId >> 17) != 0)
      return reader.FailAt(entryAt, "type id %u is out of range", typeId);
    // Written as a subtraction because filled never passes slots, whereas filled + count could
    // wrap round for a huge count.
    if (count > slots - filled)
      return reader.FailAt(entryAt, "entry of %u objects of type %u overflows the %u slots (%u filled)", count,
                           typeId, slots, filled);
    if (create == 1) {
      if (count == 0) continue;
      if (count > static_cast<std::uint32_t>(reader.Remaining() / kLoaderIdBytes))
        return reader.FailAt(entryAt, "%u unique ids cannot fit the %d bytes left", count, reader.Remaining());
      std::uint16_t stride = 0;
      // One block holds the whole entry. The stride is the distance in bytes between neighbours:
      // with a stride of 96, object 2 starts at byte 192.
      CKBase* first = registry ? registry->CreateArray(family, classId, count, &stride) : nullptr;
      if (!first) return reader.FailAt(entryAt, "type id %u (family %u, class %u) is not registered", typeId, family, classId);
      // The objects of an array share one class, so testing the first covers the rest.
      if (!AsLoadableObject(first)) {
        // The array is not in m_ppGameArrays yet, so ReleaseGameTable would not find it.
        registry->DestroyArray(first);
        return reader.FailAt(entryAt, "type id %u is not an object that loads", typeId);
      }
      // Noted before the ids are read, so that a failure among them still gets the array
      // destroyed.
      m_ppGameArrays[m_u32GameArrayCount++] = first;
      for (std::uint32_t i = 0; i < count; ++i) {
        auto* object = reinterpret_cast<CKObject*>(reinterpret_cast<unsigned char*>(first) +
                                                   static_cast<std::size_t>(stride) * i);
        CKUniqueId id;
        if (!reader.Id(&id, "object unique id")) return false;
        GiveId(object, id);
        // Kept even when GiveId dropped the id or another object holds it; FindGameObjectById and
        // FindGameFileRef work from this copy.
        m_pGameIds[filled] = id;
        m_pGameSlotCreated[filled] = 1;
        m_ppGameObjects[filled++] = object;
        // Follows each filled slot, because ReleaseGameTable trusts this count after a failure
        // part-way.
        m_u32GameObjectCount = filled;
      }
    } else if (create == 0) {
      // Create byte 0: the objects exist in the directory already and are only borrowed. Their ids
      // stay zero and their created flag 0, which later code uses to tell them apart.
      for (std::uint32_t i = 0; i < count; ++i) {
        CKObject* object = AsLoadableObject(QueryDirectoryObject(family, classId, i));
        if (!object)
          return reader.FailAt(entryAt, "the directory holds no object %u of type %u (family %u, class %u)", i, typeId,
                               family, classId);
        m_ppGameObjects[filled++] = object;
        m_u32GameObjectCount = filled;
      }
    } else {
      return reader.FailAt(entryAt, "create byte %u of type %u is neither 0 nor 1", create, typeId);
    }
  }

  // Records carry no slot number; they match the slots by order alone, so one that fails ends the
  // load.
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot) {
    CKObject* object = m_ppGameObjects[slot];
    reader.SetObject(object->GetFamily(), object->GetClassId(), slot);
    if (LoadObject(reader, object, kModeGameFile, false) != 1) return false;
  }
  reader.ClearObject();
  // A separate pass, so that no AfterLoad runs while another object of the file is still without
  // its data.
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot) m_ppGameObjects[slot]->AfterLoad(kModeGameFile);
  return true;
}

// Works on an empty, partly filled or full table, since it goes by the counts. The order is fixed:
// borrowed objects drop their data, created ones leave the id directory, then their arrays are
// destroyed.
void CKLoadingManager::ReleaseGameTable() {
  // Directory objects loaded from the game file may point at the created
  // objects about to go: they forget their data first.
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot)
    if (!m_pGameSlotCreated[slot]) m_ppGameObjects[slot]->ReleaseData();
  // Must come before the arrays are destroyed, as UnregisterId reads the id from the object
  // itself.
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot)
    if (m_pGameSlotCreated[slot]) UnregisterId(m_ppGameObjects[slot]);
  CKClassRegistry* registry = LoaderRegistry();
  for (std::uint32_t a = 0; a < m_u32GameArrayCount; ++a)
    if (registry) registry->DestroyArray(m_ppGameArrays[a]);
  FreeMemory(m_ppGameArrays);
  FreeMemory(m_ppGameObjects);
  FreeMemory(m_pGameSlotCreated);
  FreeMemory(m_pGameIds);
  // Cleared together with the counts, so that a second call finds nothing to do and the lookups
  // see no game table.
  m_pGameIds = nullptr;
  m_ppGameArrays = nullptr;
  m_ppGameObjects = nullptr;
  m_pGameSlotCreated = nullptr;
  m_u32GameArrayCount = 0;
  m_u32GameObjectCount = 0;
}

// ---- level and sector files -------------------------------------------------------------------------------

std::int32_t CKLoadingManager::ImportKLevel(std::uint32_t level, CKStream* stream, const char* fileName) {
  // The tables have room for one level; loading over them would lose the only pointers to the old
  // objects.
  if (m_pFamilies) {
    PC_LOG(Warn, kLoaderLog, "level %u imported over a loaded level; the old level is unloaded first", level);
    UnloadSector(kNoSector);
  }
  // ReadSectorFile builds the sector file names from this number later.
  m_u8Level = static_cast<std::uint8_t>(level);
  m_u8StreamedSector = kNoSector;
  m_u32LoadMode = kModeLevel;
  char name[CKFileManager::kMaxPath];
  // A given stream without a name gets the level's usual name, which then serves only messages.
  if (stream && fileName) std::snprintf(name, sizeof name, "%s", fileName);
  else if (!FormatLevelName(name, sizeof name, level)) return ReportLoaderOpenFailure("level");
  // Holds a stream only when one was opened here; the caller's stream is read but never closed.
  LoaderOpenedFile file(stream ? nullptr : OpenLoaderDataFile(name));
  if (!stream && !file.Get()) return ReportLoaderOpenFailure(name);
  if (!ReadLevelFile(stream ? stream : file.Get(), kNoSector, name)) {
    PC_LOG(Error, kLoaderLog, "level %u ('%s') is not loaded", level, name);
    // Gives back whatever part of the tables and objects came into being; with no tables it does
    // next to nothing.
    UnloadSector(kNoSector);
    return 0;
  }
  PC_LOG(Info, kLoaderLog, "level %u ('%s') loaded: %u objects", level, name, m_u32LoadedObjects);
  return 1;
}

bool CKLoadingManager::LoadSectorFile(std::uint32_t sector, CKStream* stream, const char* fileName) {
  // Refused without a level, for a sector not absent, or while another sector holds the place. One
  // at a time is a must: each class record has a single sector count and start index.
  if (!m_pFamilies || sector >= kSectorCount || m_i32SectorStates[sector] != kSectorAbsent ||
      m_u8StreamedSector != kNoSector)
    return false;
  // Set before reading, because UnloadSector releases objects only of a sector whose state is not
  // absent.
  m_i32SectorStates[sector] = kSectorLoading;
  m_u8StreamedSector = static_cast<std::uint8_t>(sector);
  // The flag is tested once more after the read, so an abort that arrives behind the last record
  // still discards the sector.
  if (!ReadSectorFile(sector, stream, fileName) || IsAbortSet()) {
    UnloadSector(sector);
    return false;
  }
  m_i32SectorStates[sector] = kSectorLoaded;
  return true;
}

bool CKLoadingManager::ReadSectorFile(std::uint32_t sector, CKStream* given, const char* fileName) {
  // Tested before the slices are marked and the file opened, so an abort raised before the load
  // began costs no file access.
  if (IsAbortSet()) return false;
  // The sector's logic slices are the newest of the trigger pools: its unload gives them back.
  if (CKSrvTrigger* triggers = CKSrvTrigger::Get()) triggers->MarkSectorSlices();
  // A given stream belongs to the caller and is not closed here, unlike the one opened below.
  if (given) return ReadLevelFile(given, sector, fileName ? fileName : "sector stream");
  char name[CKFileManager::kMaxPath];
  CKStream* stream = FormatSectorName(name, sizeof name, m_u8Level, sector) ? OpenLoaderDataFile(name) : nullptr;
  if (!stream) {
    PC_LOG(Warn, kLoaderLog, "sector file '%s' cannot be opened; the sector stays absent", name);
    // The callers run UnloadSector after a failure. Absent makes it skip the object release, which
    // matters because m_u32LoadedObjects still holds the count of the previous file here. It still
    // frees the sector's place and returns the trigger slices.
    m_i32SectorStates[sector] = kSectorAbsent;
    return false;
  }
  LoaderOpenedFile file(stream);
  return ReadLevelFile(stream, sector, name);
}

// ---- streaming ----------------------------------------------------------------------------------

bool CKLoadingManager::RequestSector(std::uint32_t sector, bool synchronous, CKLevel* requester,
                                     SectorLoadedFn callback) {
  // True means the request was taken up, not that the sector arrived: the callback's last argument
  // and the sector state tell that. kNoSector is refused silently, other indices out of range with
  // a warning.
  if (sector >= kSectorCount) {
    if (sector != kNoSector)
      PC_LOG(Warn, kLoaderLog, "sector index %u is outside the %u sector states; not streamed", sector, kSectorCount);
    return false;
  }
  if (!m_pFamilies || m_i32SectorStates[sector] != kSectorAbsent || m_u8StreamedSector != kNoSector ||
      m_bStreamBusy.load() != 0)
    return false;
  // A completion left by an earlier load that nobody took (a failed or
  // released one) is dropped, so that the next wait waits for this load.
  while (m_completion.WaitTimeout(0)) {
  }
  // The single request block is used again for each load, which is why a busy loader was refused
  // above.
  m_Request.m_pLoader = this;
  m_Request.m_pRequester = requester;
  m_Request.m_pfnCallback = callback;
  m_Request.m_u8Result = 0;
  m_Request.m_u8Sector = static_cast<std::uint8_t>(sector);
  // Both are set on the calling thread before any work starts, so a second request is turned down
  // from this moment.
  m_i32SectorStates[sector] = kSectorLoading;
  m_u8StreamedSector = static_cast<std::uint8_t>(sector);
  // Runs the same two steps in line, so the callback has already run and the completion is already
  // released on return.
  if (synchronous) {
    StreamWork(&m_Request);
    StreamFinish(&m_Request);
    return true;
  }
  m_ThreadStart.pWork = &CKLoadingManager::StreamWork;
  m_ThreadStart.pFinish = &CKLoadingManager::StreamFinish;
  m_ThreadStart.pUserData = &m_Request;
  // Raised before the thread starts. Raised afterwards, it could overwrite the clearing done by a
  // quick StreamFinish and leave the loader busy for good.
  m_bStreamBusy = 1;
  if (!StartWorkerThread(&m_hStreamingThread, &m_ThreadStart, "Streaming Thread", -1)) {
    // No worker will run StreamFinish, so the three marks are taken back here.
    m_bStreamBusy = 0;
    m_i32SectorStates[sector] = kSectorAbsent;
    m_u8StreamedSector = kNoSector;
    return false;
  }
  return true;
}

namespace {
// Atomic because it is set on one thread and read on the streaming one.
std::atomic<std::uint32_t> g_u32StreamDelayMs{0};
}  // namespace

void CKLoadingManager::SetStreamDelayForTest(std::uint32_t milliseconds) { g_u32StreamDelayMs.store(milliseconds); }

void CKLoadingManager::StreamWork(void* data) {
  auto* request = static_cast<StreamRequest*>(data);
  // The wait comes before the read, while the sector already counts as loading.
  if (const std::uint32_t delay = g_u32StreamDelayMs.load()) SleepMilliseconds(delay);
  // StreamFinish picks the result up from the request; nothing is published to the level yet.
  request->m_u8Result = request->m_pLoader->ReadSectorFile(request->m_u8Sector) ? 1 : 0;
}

// Ends a load, failed or not: settles the sector state, tells the requester, releases the
// completion and only then clears the busy flag. The requester's mutex is held throughout, so its
// flags change together with the sector state.
void CKLoadingManager::StreamFinish(void* data) {
  auto* request = static_cast<StreamRequest*>(data);
  CKLoadingManager* loader = request->m_pLoader;
  os::Mutex* flags = request->m_pRequester ? &request->m_pRequester->GetAsyncFlagsMutex() : nullptr;
  if (flags) flags->Lock();
  const std::uint32_t sector = request->m_u8Sector;
  // An abort raised after the last record still counts as a failed load.
  const bool loaded = request->m_u8Result != 0 && !loader->IsAbortSet();
  if (!loaded) {
    // Passing a real sector number matters: kNoSector would call CancelStreaming, which waits for
    // the very flag this function has yet to clear.
    loader->UnloadSector(sector);
    // Cleared after the unload and before the busy flag falls, so that the next request does not
    // start out aborted.
    loader->ClearAbort();
  } else {
    loader->m_i32SectorStates[sector] = kSectorLoaded;
  }
  PC_LOG(Info, kLoaderLog, "sector %u %s", sector, loaded ? "streamed in" : "not loaded");
  // Called with the requester's mutex held. For a worker's load the busy flag is still up, so a
  // RequestSector made from inside the callback is refused.
  if (request->m_pfnCallback) request->m_pfnCallback(request->m_pRequester, sector, loaded);
  loader->m_completion.Release();
  // The last touch of the loader: after this the main thread may destroy it.
  loader->m_bStreamBusy = 0;
  if (flags) flags->Unlock();
}

// True only when no load is running any more. After a timeout the handle is kept, so a later call
// can wait again; once the thread has finished it is dropped.
bool CKLoadingManager::WaitForStreamingThread(std::uint32_t milliseconds) {
  if (m_hStreamingThread == nullptr) return !IsStreaming();
  if (!FinishWorkerThread(m_hStreamingThread, milliseconds)) return false;
  m_hStreamingThread = nullptr;
  return !IsStreaming();
}

void CKLoadingManager::CancelStreaming() {
  // With no load running there would be no StreamFinish to lower the abort flag again, so it must
  // not be raised.
  if (m_bStreamBusy.load() == 0) return;
  // Blocks until StreamFinish has run. A caller holding the requester's async-flags mutex would
  // wait for ever, since StreamFinish needs that mutex first; so would the streaming thread
  // itself.
  AbortStreaming();
  while (m_bStreamBusy.load() != 0) SleepMilliseconds(1);
}

// Reads a whole level for kNoSector and otherwise a sector on top of the loaded level. The two
// share the order of work: table, family blocks, then the passes over the loaded objects.
bool CKLoadingManager::ReadLevelFile(CKStream* stream, std::uint32_t sector, const char* fileName) {
  ScopedLoadContext load(this, kModeLevel);
  if (IsAbortSet()) return false;
  const bool level = sector == kNoSector;
  if (!level && !m_pFamilies) return false;
  if (level && m_pFamilies) UnloadSector(kNoSector);
  // A stream handed in may stand anywhere.
  stream->Seek(0, kSeekStart);
  // From here the count is that of this file alone, which is what lets ReleaseSectorObjects stop
  // at the right object.
  m_u32LoadedObjects = 0;
  KwnReader reader(stream, fileName);
  if (level ? !ReadObjectTable(reader) : !ReadSectorTable(reader)) return false;
  // The blocks carry no family number, so the file must follow this order. AfterLoadPass and
  // ReleaseSectorObjects walk it too.
  for (const std::uint32_t family : kKwnFamilyLoadOrder) {
    const std::int32_t result = level ? ReadFamilyBlock(reader, family) : ReadSectorFamilyBlock(reader, family);
    if (result == 0) return false;
    // A negative result is an abort, not a broken file; the test after the loop turns it into a
    // failure.
    if (result < 0) break;
  }
  reader.ClearObject();
  if (IsAbortSet()) return false;
  if (level) GetMemoryManager()->EndLevelLoad();
  // The passes start only when the last record is in, so an object may follow its references into
  // other families here.
  AfterLoadPass(!level);
  CutListCycles();
  SetUpNodePass(!level);
  return true;
}

void CKLoadingManager::CutListCycles() {
  // Over every object of the tables and of the game file: a sector's objects
  // may link into the level's lists as well as into their own.
  std::vector<CKObject*> objects(m_ppGameObjects, m_ppGameObjects + m_u32GameObjectCount);
  for (std::uint32_t c = 0; c < m_u32ClassCapacity; ++c) {
    const KwnClassRecord& record = m_pClasses[c];
    // Takes the whole array, not only the level's instances, because a sector's objects live in
    // the same one.
    if (record.m_pObjects)
      for (std::uint32_t i = 0; i < record.m_u16CreatedCount; ++i)
        objects.push_back(static_cast<CKObject*>(CreatedObject(record, i)));
    if (record.m_ppFetched)
      for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i)
        objects.push_back(static_cast<CKObject*>(record.m_ppFetched[i]));
    // Entries whose id was not found are null, so the list handed on may contain nulls.
    if (record.m_ppExternals)
      for (std::uint32_t e = 0; e < record.m_u16ExternalCapacity; ++e) objects.push_back(record.m_ppExternals[e]);
  }
  CutLoadedListCycles(objects.data(), objects.size());
}

// Builds the level's tables: a family record for each family, and one shared array of class
// records. No object data is read, but the objects are created here and their ids registered.
bool CKLoadingManager::ReadObjectTable(KwnReader& reader) {
  std::uint32_t skipped = 0, total = 0;
  CKUniqueId levelId;
  if (!reader.Value(&skipped, "object table word") || !reader.Value(&m_u8LevelFlags, "level flags") ||
      !reader.Id(&levelId, "level unique id") || !reader.Value(&total, "class record count"))
    return false;
  // A class record takes 8 bytes: three 16-bit counts and two flag bytes. This bounds the array
  // before it is allocated.
  if (total > static_cast<std::uint32_t>(reader.Remaining() / kLoaderClassRecordBytes))
    return reader.Fail("%u class records cannot fit the %d bytes left", total, reader.Remaining());
  m_pFamilies = AllocLoaderArray<KwnFamilyRecord>(kFamilyCount);
  m_pClasses = AllocLoaderArray<KwnClassRecord>(total);
  if (!m_pFamilies || (total && !m_pClasses)) return reader.Fail("no memory for %u class records", total);
  // The arrays are raw zeroed memory; constructing the records gives the members their initial
  // values before anything can fail and be unloaded.
  for (std::uint32_t f = 0; f < kFamilyCount; ++f) new (&m_pFamilies[f]) KwnFamilyRecord();
  for (std::uint32_t c = 0; c < total; ++c) new (&m_pClasses[c]) KwnClassRecord();
  // DestroyLevelTables walks this many records, including those no family claims.
  m_u32ClassCapacity = total;

  std::uint32_t used = 0;
  for (std::uint32_t family = 0; family < kFamilyCount; ++family) {
    std::uint16_t count = 0;
    reader.ClearObject();
    if (!reader.Value(&count, "family class count")) return false;
    if (count > kLoaderMaxClassesPerFamily)
      return reader.Fail("family %u lists %u classes; class ids stop at %u", family, count, kLoaderMaxClassesPerFamily - 1);
    // Used never passes total, so the subtraction cannot wrap.
    if (count > total - used)
      return reader.Fail("family %u lists %u classes; only %u of the %u class records are left", family, count,
                         total - used, total);
    KwnFamilyRecord& record = m_pFamilies[family];
    // Each family gets the next run of the shared array: if family 0 lists 3 classes, the records
    // of family 1 start at index 3.
    record.m_pClasses = m_pClasses + used;
    record.m_u16ClassCount = count;
    used += count;
    // The file does not store class ids; a class is known by its place in the family's list.
    for (std::uint32_t classId = 0; classId < count; ++classId) {
      reader.SetObject(family, classId, 0);
      if (!ReadClassRecord(reader, family, classId, record.m_pClasses[classId])) return false;
    }
  }
  reader.ClearObject();
  m_u32TableObjects = 0;
  for (std::uint32_t c = 0; c < used; ++c) {
    const KwnClassRecord& record = m_pClasses[c];
    // A created class with 10 objects and 2 external entries adds 12; a class of 3 directory
    // objects adds 3.
    m_u32TableObjects += record.m_u16CreatedCount + (record.m_ppExternals ? record.m_u16ExternalCapacity : 0u) +
                         (record.m_u8Create ? 0u : record.m_u16InstanceCount);
  }

  std::uint32_t blockWord = 0, blockSize = 0;
  if (!reader.Value(&blockWord, "memory block word") || !reader.Value(&blockSize, "memory block size")) return false;
  if (blockSize > kArenaSize)
    return reader.Fail("memory block of %u bytes is larger than the %zu-byte arena", blockSize, kArenaSize);
  // Called even for a size of zero, where a null answer is no failure.
  if (!GetMemoryManager()->AllocLevelBlock(blockSize, blockWord) && blockSize > 0)
    return reader.Fail("no memory for the level block of %u bytes", blockSize);
  return true;
}

// Reads the counts and flags of one class and gets its objects: from the directory for create byte
// 0, newly made for 1. Fields are filled as soon as each thing exists, so that an unload after a
// failure finds it.
bool CKLoadingManager::ReadClassRecord(KwnReader& reader, std::uint32_t family, std::uint32_t classId,
                                       KwnClassRecord& record) {
  const std::int32_t at = reader.Tell();
  std::uint16_t created = 0, instances = 0, externals = 0;
  std::uint8_t hasIds = 0, create = 0;
  if (!reader.Value(&created, "created count") || !reader.Value(&instances, "instance count") ||
      !reader.Value(&externals, "external count") || !reader.Value(&hasIds, "has-ids byte") ||
      !reader.Value(&create, "create byte"))
    return false;
  // Family in bits 0 to 5, class id in bits 6 to 16, instance count above. Family 12, class 1 with
  // 3 instances gives 12 + 64 + 0x60000 = 0x6004C.
  record.m_u32RefBase = family | (classId << 6) | (static_cast<std::uint32_t>(instances) << 17);
  // A class the level does not use; its flag bytes are not even checked, and the family block
  // holds nothing for it.
  if (created == 0 && instances == 0 && externals == 0) return true;
  if (create > 1) return reader.FailAt(at, "create byte %u is neither 0 nor 1", create);
  if (hasIds > 1) return reader.FailAt(at, "has-ids byte %u is neither 0 nor 1", hasIds);
  record.m_u8Create = create;
  record.m_u8HasIds = hasIds;
  record.m_u16InstanceCount = instances;
  CKCoreManager* core = LoaderCoreManager();

  if (create == 0) {
    // Borrowed pointers: the array is freed with the tables, the objects stay the directory's. The
    // created and external counts play no part on this path.
    record.m_ppFetched = AllocLoaderArray<CKBase*>(instances);
    if (instances && !record.m_ppFetched) return reader.FailAt(at, "no memory for %u fetched objects", instances);
    for (std::uint32_t i = 0; i < instances; ++i) {
      record.m_ppFetched[i] = AsLoadableObject(QueryDirectoryObject(family, classId, i));
      if (!record.m_ppFetched[i])
        return reader.FailAt(at, "the directory holds no object %u of class %u in family %u", i, classId, family);
    }
    return true;
  }

  // The created count sizes the array for the level and its sectors together. With 10 created and
  // 6 instances, 4 objects are left for a sector to fill.
  if (instances > created)
    return reader.FailAt(at, "instance count %u is above the %u created objects", instances, created);
  // Managers and services are the directory's: a second one made by a level would take
  // the directory's slot and leave it empty when it goes with the level.
  if (created > 0 && (family == kFamilyManager || family == kFamilyService) &&
      QueryDirectoryObject(family, classId, 0) != nullptr)
    return reader.FailAt(at, "class %u of family %u is the directory's own; a level cannot create another", classId,
                         family);
  if (created > 0) {
    CKClassRegistry* registry = LoaderRegistry();
    std::uint16_t stride = 0;
    record.m_pObjects = registry ? registry->CreateArray(family, classId, created, &stride) : nullptr;
    if (!record.m_pObjects)
      return reader.FailAt(at, "class %u of family %u (type id %u) is not registered", classId, family,
                           MakeTypeId(family, classId));
    if (!AsLoadableObject(record.m_pObjects)) {
      registry->DestroyArray(record.m_pObjects);
      // Cleared after the destruction, or DestroyLevelTables would destroy the array a second
      // time.
      record.m_pObjects = nullptr;
      return reader.FailAt(at, "class %u of family %u is not an object that loads", classId, family);
    }
    // Stride and count are set only once the array is accepted; CreatedObject and the range checks
    // depend on both.
    record.m_u16Stride = stride;
    record.m_u16CreatedCount = created;
  }
  // Without ids there is no external array, but the family block still holds
  // the C records (read and skipped): C bounds the block's external count.
  record.m_u16ExternalCapacity = externals;
  record.m_u16ExternalCount = externals;
  if (!hasIds) return true;
  // Added in 32 bits, so two large 16-bit counts cannot wrap.
  if (static_cast<std::uint32_t>(externals) + instances > static_cast<std::uint32_t>(reader.Remaining() / kLoaderIdBytes))
    return reader.FailAt(at, "%u unique ids cannot fit the %d bytes left", externals + instances, reader.Remaining());
  record.m_ppExternals = AllocLoaderArray<CKObject*>(externals);
  if (externals && !record.m_ppExternals) return reader.FailAt(at, "no memory for %u external objects", externals);
  for (std::uint32_t e = 0; e < externals; ++e) {
    CKUniqueId id;
    if (!reader.Id(&id, "external unique id")) return false;
    // An id nobody registered leaves a null entry: its record is skipped by LoadObject and the
    // later passes step over it.
    record.m_ppExternals[e] = core ? core->FindObject(id) : nullptr;
  }
  for (std::uint32_t i = 0; i < instances; ++i) {
    CKUniqueId id;
    if (!reader.Id(&id, "instance unique id")) return false;
    // Ids go to elements 0 upwards as the table is read, before any record loads, so a record can
    // name an object of a family that loads later.
    GiveId(static_cast<CKObject*>(CreatedObject(record, i)), id);
  }
  return true;
}

// Reads one family's blocks, one for each class that has something to load: externals first, then
// the class's own instances. Answers 1, 0 or -1 with the meaning LoadObject gives them.
std::int32_t CKLoadingManager::ReadFamilyBlock(KwnReader& reader, std::uint32_t family) {
  KwnFamilyRecord& group = m_pFamilies[family];
  std::uint16_t blocks = 0;
  reader.ClearObject();
  if (!reader.Value(&blocks, "class block count") || !reader.Value(&group.m_u32Stored, "family block word")) return 0;
  group.m_u16LevelBlockCount = blocks;
  std::uint32_t loaded = 0;
  // The file announces how many blocks follow, so the walk stops there even when more classes
  // remain.
  for (std::uint32_t classId = 0; classId < group.m_u16ClassCount && loaded < blocks; ++classId) {
    KwnClassRecord& record = group.m_pClasses[classId];
    // Such a class has no block in the file; reading one would put the stream out of step.
    if (record.m_u16InstanceCount == 0 && record.m_u16ExternalCount == 0) continue;
    reader.SetObject(family, classId, 0);
    // The core manager's record (the group root, the object life service) is the game
    // file's. A level's is read past and the core manager takes no part in the level:
    // otherwise the level's release, after its unload or a refused load, would take the
    // directory's group root with it and no later level could load.
    const bool gameFileOnly = !record.m_u8Create && family == kFamilyLogic && classId == CKCoreManager::kClassId;
    // Set before the first record, so that after a load stopped part-way ReleaseLevelObjects still
    // visits the class.
    record.m_u8TookPart = gameFileOnly ? 0 : 1;
    std::uint32_t skipped = 0;
    if (!reader.Value(&skipped, "class block word")) return 0;
    std::uint32_t objects = record.m_u16InstanceCount;
    if (record.m_u8Create) {
      std::uint16_t externals = 0;
      if (!reader.Value(&externals, "class block external count")) return 0;
      // The block may use fewer externals than the table made room for, never more.
      if (externals > record.m_u16ExternalCapacity)
        return reader.Fail("external count %u is above the table's %u", externals, record.m_u16ExternalCapacity);
      record.m_u16ExternalCount = externals;
      for (std::uint32_t e = 0; e < externals; ++e) {
        reader.SetObject(family, classId, e);
        // Without an id array the object is null, and LoadObject reads past the record.
        CKObject* external = record.m_ppExternals ? record.m_ppExternals[e] : nullptr;
        const std::int32_t result = LoadObject(reader, external, kModeLevel, true);
        if (result != 1) return result;
      }
      objects += externals;
      std::uint16_t start = 0;
      if (!reader.Value(&start, "class block start index")) return 0;
      // A start of 2 with 3 instances fills objects 2, 3 and 4 and so needs at least 5 created
      // ones.
      if (static_cast<std::uint32_t>(start) + record.m_u16InstanceCount > record.m_u16CreatedCount)
        return reader.Fail("start index %u plus %u instances passes the %u created objects", start,
                           record.m_u16InstanceCount, record.m_u16CreatedCount);
      // The passes after the load find the instances through this index.
      record.m_u16StartIndex = start;
      for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i) {
        reader.SetObject(family, classId, start + i);
        const std::int32_t result =
            LoadObject(reader, static_cast<CKObject*>(CreatedObject(record, start + i)), kModeLevel, true);
        if (result != 1) return result;
      }
    } else {
      for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i) {
        reader.SetObject(family, classId, i);
        if (gameFileOnly) {
          std::uint32_t length = 0;
          if (!reader.Value(&length, "record length word")) return 0;
          if (length > static_cast<std::uint32_t>(reader.Remaining()))
            return reader.Fail("record of %u bytes passes the end of the file (%d bytes left)", length, reader.Remaining());
          PC_LOG(Warn, kLoaderLog, "'%s' at offset %d: the core manager's record is the game file's; the level's is skipped",
                 reader.FileName(), reader.Tell());
          // Tell now stands behind the length word, so the seek lands on the next record.
          reader.Stream()->Seek(reader.Tell() + static_cast<std::int32_t>(length), kSeekStart);
          continue;
        }
        const std::int32_t result =
            LoadObject(reader, static_cast<CKObject*>(record.m_ppFetched[i]), kModeLevel, true);
        if (result != 1) return result;
      }
    }
    // A block whose own counts are both zero is read but not counted, because the announced number
    // is measured against blocks that load something.
    if (objects > 0) ++loaded;
  }
  reader.ClearObject();
  // Too few blocks means the table and the family block disagree; reading on would take the next
  // family from the wrong place.
  if (loaded < blocks)
    return reader.Fail("family %u announces %u class blocks; its records load only %u", family, blocks, loaded);
  return 1;
}

// A sector's table holds just an instance count for each class. Classes are matched by position,
// so the class counts must equal the level's.
bool CKLoadingManager::ReadSectorTable(KwnReader& reader) {
  for (std::uint32_t family = 0; family < kFamilyCount; ++family) {
    KwnFamilyRecord& group = m_pFamilies[family];
    std::uint16_t count = 0;
    if (!reader.Value(&count, "sector family class count")) return false;
    if (count != group.m_u16ClassCount)
      return reader.Fail("sector lists %u classes for family %u; the level has %u", count, family,
                         group.m_u16ClassCount);
    for (std::uint32_t classId = 0; classId < count; ++classId) {
      KwnClassRecord& record = group.m_pClasses[classId];
      std::uint16_t instances = 0;
      if (!reader.Value(&instances, "sector instance count")) return false;
      // Lowered for each class, so that the passes do not pick up the classes of an earlier
      // sector.
      record.m_u8SectorTookPart = 0;
      // The count was read first to keep the stream in step; directory classes have no use for it.
      if (!record.m_u8Create) continue;
      record.m_u16SectorCount = instances;
      // Keeps the 17 bits of family and class and puts the sector's count above them: 0x6004C with
      // 5 sector instances becomes 0xA004C.
      record.m_u32RefBase = (record.m_u32RefBase & 0x1FFFFu) | (static_cast<std::uint32_t>(instances) << 17);
    }
  }
  return true;
}

// The sector's counterpart of ReadFamilyBlock. Its blocks have no externals and no directory
// objects, only a start index and the instances.
std::int32_t CKLoadingManager::ReadSectorFamilyBlock(KwnReader& reader, std::uint32_t family) {
  KwnFamilyRecord& group = m_pFamilies[family];
  std::uint16_t blocks = 0;
  reader.ClearObject();
  if (!reader.Value(&blocks, "class block count") || !reader.Value(&group.m_u32Stored, "family block word")) return 0;
  group.m_u16SectorBlockCount = blocks;
  std::uint32_t loaded = 0;
  for (std::uint32_t classId = 0; classId < group.m_u16ClassCount && loaded < blocks; ++classId) {
    KwnClassRecord& record = group.m_pClasses[classId];
    if (!record.m_u8Create || record.m_u16SectorCount == 0) continue;
    reader.SetObject(family, classId, 0);
    std::uint32_t skipped = 0;
    std::uint16_t start = 0;
    if (!reader.Value(&skipped, "class block word") || !reader.Value(&start, "class block start index")) return 0;
    // The sector fills objects the level created, so its range must end inside that array; 10
    // created objects allow a start of 6 with at most 4 instances.
    if (static_cast<std::uint32_t>(start) + record.m_u16SectorCount > record.m_u16CreatedCount)
      return reader.Fail("start index %u plus %u sector instances passes the %u created objects", start,
                         record.m_u16SectorCount, record.m_u16CreatedCount);
    // Replaces the level's start index, which the level's own passes have finished with by now.
    record.m_u16StartIndex = start;
    // Set before the records load, so a load that stops in this class is still released.
    record.m_u8SectorTookPart = 1;
    for (std::uint32_t i = 0; i < record.m_u16SectorCount; ++i) {
      reader.SetObject(family, classId, start + i);
      const std::int32_t result =
          LoadObject(reader, static_cast<CKObject*>(CreatedObject(record, start + i)), kModeLevel, true);
      if (result != 1) return result;
    }
    ++loaded;
  }
  reader.ClearObject();
  if (loaded < blocks)
    return reader.Fail("family %u announces %u sector class blocks; its records load only %u", family, blocks, loaded);
  return 1;
}

void CKLoadingManager::AfterLoadPass(bool sector) {
  // Walks in load order and visits only the classes that took part in this file, so a sector's
  // pass does not call AfterLoad again on the level's own instances.
  for (const std::uint32_t family : kKwnFamilyLoadOrder) {
    const KwnFamilyRecord& group = m_pFamilies[family];
    for (std::uint32_t classId = 0; classId < group.m_u16ClassCount; ++classId) {
      const KwnClassRecord& record = group.m_pClasses[classId];
      if (!(sector ? record.m_u8SectorTookPart : record.m_u8TookPart)) continue;
      if (!record.m_u8Create) {
        for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i)
          static_cast<CKObject*>(record.m_ppFetched[i])->AfterLoad(kModeLevel);
        continue;
      }
      // Only a level's blocks carry records for externals, so only the level's pass calls them.
      if (!sector) {
        for (std::uint32_t e = 0; e < record.m_u16ExternalCount && record.m_ppExternals; ++e)
          if (record.m_ppExternals[e]) record.m_ppExternals[e]->AfterLoad(kModeLevel);
      }
      const std::uint32_t count = sector ? record.m_u16SectorCount : record.m_u16InstanceCount;
      for (std::uint32_t i = 0; i < count; ++i)
        static_cast<CKObject*>(CreatedObject(record, record.m_u16StartIndex + i))->AfterLoad(kModeLevel);
    }
  }
}

// Runs after AfterLoad and the list repair, and touches only hooks that this level or sector
// filled; objects from the directory are left out.
void CKLoadingManager::SetUpNodePass(bool sector) {
  const KwnFamilyRecord& group = m_pFamilies[kFamilyHook];
  for (std::uint32_t classId = 0; classId < group.m_u16ClassCount; ++classId) {
    const KwnClassRecord& record = group.m_pClasses[classId];
    if (!record.m_u8Create || !(sector ? record.m_u8SectorTookPart : record.m_u8TookPart)) continue;
    const std::uint32_t count = sector ? record.m_u16SectorCount : record.m_u16InstanceCount;
    for (std::uint32_t i = 0; i < count; ++i) {
      CKBase* object = CreatedObject(record, record.m_u16StartIndex + i);
      if (object == nullptr || !object->IsKindOf(CKHook::kTypeId)) continue;
      auto* hook = static_cast<CKHook*>(object);
      hook->SetUpNode(hook->m_pNode);
    }
  }
}

// ---- unloading ----------------------------------------------------------------------------------------------------

bool CKLoadingManager::UnloadSector(std::uint32_t sector) {
  // kNoSector means the whole level. The worker must be out of the tables before anything here is
  // taken apart.
  if (sector == kNoSector) CancelStreaming();
  if (!m_pFamilies) return true;
  if (sector != kNoSector) {
    if (sector >= kSectorCount) return true;
    // A sector that is not there has nothing of its own to give back.
    if (m_i32SectorStates[sector] != kSectorAbsent) {
      // An absent sector skips this, although it may still hold the place cleared below when its
      // file could not be opened.
      m_i32SectorStates[sector] = kSectorUnloading;
      if (m_u32LoadedObjects > 0) ReleaseSectorObjects();
      m_i32SectorStates[sector] = kSectorAbsent;
    }
    if (m_u8StreamedSector == sector) {
      m_u8StreamedSector = kNoSector;
      // Tied to the streamed sector, because ReadSectorFile set the mark for that one; the slices
      // go back only after the objects were released.
      if (CKSrvTrigger* triggers = CKSrvTrigger::Get()) triggers->ReturnToSectorMark();
    }
    return true;
  }
  // The sector goes first, while the level's records still describe its objects. The recursion
  // ends there, as the argument is a real sector number.
  if (m_u8StreamedSector != kNoSector) UnloadSector(m_u8StreamedSector);
  // Objects give up their data before the level block is freed and before the tables holding them
  // are destroyed.
  ReleaseLevelObjects();
  m_u8StreamedSector = kNoSector;
  for (auto& state : m_i32SectorStates) state = kSectorAbsent;
  MemoryManager* memory = GetMemoryManager();
  // Repeated here for a level whose load failed before ReadLevelFile reached its own call.
  memory->EndLevelLoad();
  memory->FreeLevelBlock();
  DestroyLevelTables();
  if (CKGraphic* graphic = g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr) graphic->PurgeMemory();
  return true;
}

void CKLoadingManager::ReleaseSectorObjects() {
  // Released in the order they were loaded, so that a load stopped part-way
  // gives back exactly the objects it loaded; under "Update And Extract", so
  // that no frame's traversal meets an object being released.
  LockUpdateAndExtract();
  for (const std::uint32_t family : kKwnFamilyLoadOrder) {
    const KwnFamilyRecord& group = m_pFamilies[family];
    for (std::uint32_t classId = 0; classId < group.m_u16ClassCount; ++classId) {
      const KwnClassRecord& record = group.m_pClasses[classId];
      if (!record.m_u8SectorTookPart) continue;
      // The loaded count limits the walk across classes: with blocks of 4 and 3 and a count of 5,
      // the first class gives back 4 objects and the second 1.
      for (std::uint32_t i = 0; i < record.m_u16SectorCount && m_u32LoadedObjects > 0; ++i, --m_u32LoadedObjects)
        CreatedObject(record, record.m_u16StartIndex + i)->ReleaseData();
    }
  }
  // Objects of a sector and of the level share this counter, so it must not carry a rest into the
  // next load.
  m_u32LoadedObjects = 0;
  UnlockUpdateAndExtract();
}

void CKLoadingManager::ReleaseLevelObjects() {
  // Goes through the families by number, not in load order. Nothing is destroyed here; objects
  // only lose their ids and data.
  for (std::uint32_t family = 0; family < kFamilyCount; ++family) {
    const KwnFamilyRecord& group = m_pFamilies[family];
    for (std::uint32_t classId = 0; classId < group.m_u16ClassCount; ++classId) {
      const KwnClassRecord& record = group.m_pClasses[classId];
      if (record.m_u8Create && record.m_u8HasIds && record.m_pObjects) {
        // Ids were registered by the table, whether or not the objects loaded.
        for (std::uint32_t i = 0; i < record.m_u16InstanceCount && i < record.m_u16CreatedCount; ++i)
          UnregisterId(static_cast<CKObject*>(CreatedObject(record, i)));
      }
      // A class whose block was never reached has no loaded data to release.
      if (!record.m_u8TookPart) continue;
      if (record.m_u8Create) {
        for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i) CreatedObject(record, i)->ReleaseData();
        // Externals belong to others but read records from this level, so they drop that data too;
        // entries may be null.
        for (std::uint32_t e = 0; e < record.m_u16ExternalCount && record.m_ppExternals; ++e)
          if (record.m_ppExternals[e]) record.m_ppExternals[e]->ReleaseData();
      } else {
        // Directory objects survive the level and only forget what it gave them.
        for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i)
          if (record.m_ppFetched[i]) record.m_ppFetched[i]->ReleaseData();
      }
    }
  }
  m_u32LoadedObjects = 0;
}

// Destroys the created objects and frees the pointer arrays, not what the fetched and external
// entries point at. ReleaseLevelObjects must have run, since the objects are gone afterwards.
void CKLoadingManager::DestroyLevelTables() {
  CKClassRegistry* registry = LoaderRegistry();
  for (std::uint32_t c = 0; c < m_u32ClassCapacity; ++c) {
    KwnClassRecord& record = m_pClasses[c];
    if (record.m_pObjects && registry) registry->DestroyArray(record.m_pObjects);
    FreeMemory(record.m_ppFetched);
    FreeMemory(record.m_ppExternals);
  }
  FreeMemory(m_pClasses);
  FreeMemory(m_pFamilies);
  // A null family table is how the rest of the class knows that no level is loaded.
  m_pClasses = nullptr;
  m_pFamilies = nullptr;
  m_u32ClassCapacity = 0;
  m_u32TableObjects = 0;
}

// ---- localisation ---------------------------------------------------------------------------------------------------

std::int32_t CKLoadingManager::LoadLocalisation(std::uint32_t language, std::uint32_t mode, std::uint32_t level) {
  char name[CKFileManager::kMaxPath];
  int written;
  // Language 2 gives "02GLOC.KWN" for the global texts and, for level 5, "LVL005\02LLOC05.KWN".
  // Any other mode answers 0 without opening a file.
  if (mode == kModeGlobalLoc)
    written = std::snprintf(name, sizeof name, "%02u%s%s", language, "GLOC", ".KWN");
  else if (mode == kModeLevelLoc)
    written = std::snprintf(name, sizeof name, "%s%03u\\%02u%s%02u%s", "LVL", level, language, "LLOC", level, ".KWN");
  else
    return 0;
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof name) return ReportLoaderOpenFailure("localisation");
  m_u32LoadMode = mode;
  LoaderOpenedFile file(OpenLoaderDataFile(name));
  if (!file.Get()) return ReportLoaderOpenFailure(name);
  return ReadLocalisation(file.Get(), mode, name) ? 1 : 0;
}

// Feeds localised records to objects that exist already: each entry names a family and a class,
// and the directory's object 0 of that class receives the record.
bool CKLoadingManager::ReadLocalisation(CKStream* stream, std::uint32_t mode, const char* fileName) {
  ScopedLoadContext load(this, mode);
  KwnReader reader(stream, fileName);
  std::uint32_t count = 0;
  if (!reader.Value(&count, "localised object count")) return false;
  // An entry needs at least 12 bytes, so 100 bytes left allow no more than 8 entries.
  if (count > static_cast<std::uint32_t>(reader.Remaining() / kLoaderLocEntryBytes))
    return reader.Fail("%u localised objects cannot fit the %d bytes left", count, reader.Remaining());
  CKObject** objects = AllocLoaderArray<CKObject*>(count);
  if (count && !objects) return reader.Fail("no memory for %u localised objects", count);
  bool ok = true;
  for (std::uint32_t i = 0; i < count && ok; ++i) {
    std::uint32_t family = 0, classId = 0;
    if (!reader.Value(&family, "localised object family") || !reader.Value(&classId, "localised object class id")) {
      // Failures leave the loop instead of returning, so that the array is freed below.
      ok = false;
      break;
    }
    if (family >= kFamilyCount || classId >= kLoaderMaxClassesPerFamily) {
      ok = reader.Fail("localised object of family %u, class %u is out of range", family, classId);
      break;
    }
    reader.SetObject(family, classId, 0);
    // May be null; LoadObject then skips the record and the file goes on loading.
    objects[i] = AsLoadableObject(QueryDirectoryObject(family, classId, 0));
    ok = LoadObject(reader, objects[i], mode, false) == 1;
  }
  // Runs only when the whole file was read; after a failure no object is told that its load is
  // complete.
  if (ok)
    for (std::uint32_t i = 0; i < count; ++i)
      if (objects[i]) objects[i]->AfterLoad(mode);
  FreeMemory(objects);
  return ok;
}

// ---- save streams ----------------------------------------------------------------------------------------------------

std::int32_t CKLoadingManager::ReadSaveStream(CKStream* stream, std::uint32_t mode, std::int32_t end) {
  if (!stream) return 0;
  // While the stream is read, references resolve by the save mode, whatever m_u32LoadMode holds.
  ScopedLoadContext load(this, mode);
  // The leading colons pick the free function; without them the method would call itself.
  return ::ReadSaveStream(stream, mode, end);
}

// ---- references ---------------------------------------------------------------------------------------------------------

CKBase* CKLoadingManager::CreatedObject(const KwnClassRecord& record, std::uint32_t index) const {
  // Steps in bytes, because the objects are as large as the stride says, not as CKBase. The index
  // is not checked: callers keep it below the created count and the array present.
  return reinterpret_cast<CKBase*>(reinterpret_cast<unsigned char*>(record.m_pObjects) +
                                   static_cast<std::size_t>(record.m_u16Stride) * index);
}

void CKLoadingManager::NoteBadReference(KwnObjectRef ref, const char* why) {
  PC_LOG(Warn, kLoaderLog, "reference 0x%08x (family %u, class %u, index %u): %s", ref, KwnRefFamily(ref),
         KwnRefClassId(ref), KwnRefIndex(ref), why);
  // Outside a load the reference is only logged. Inside one, LoadObject finds the flag after the
  // object returns and fails the file.
  if (LoadContext* load = CurrentLoad(this)) {
    load->m_u32BadReference = ref;
    load->m_bBadReference = 1;
  }
}

// Turns a stored reference into an object. A null reference answers null quietly; an external one
// is looked up by id; any other is read as family, class and index, in the game table or the level
// tables depending on the load mode.
CKBase* CKLoadingManager::ResolveObjectRef(KwnObjectRef ref, const CKUniqueId* id) {
  if (ref == kKwnNullRef) return nullptr;
  if (ref == kKwnExternalRef) {
    if (!id) return nullptr;
    CKCoreManager* core = LoaderCoreManager();
    if (CKObject* found = core ? core->FindObject(*id) : nullptr) return found;
    // Finds created game objects the core manager does not list, such as those whose id GiveId
    // dropped.
    return FindGameObjectById(*id);
  }
  const std::uint32_t mode = GetLoadMode();
  // No level table is consulted for the game file, and a miss answers null without marking the
  // record bad.
  if (mode == kModeGameFile) return SearchGameObjects(ref);
  // A save stream also names the game file's fetched objects, which the level
  // tables do not hold.
  if (mode >= kModeLevelSave && mode <= kModeSaveRecords && !LevelHolds(ref))
    if (CKBase* found = SearchGameObjects(ref)) return found;
  if (!m_pFamilies) {
    NoteBadReference(ref, "no level tables are loaded");
    return nullptr;
  }
  return ResolveInLevel(ref);
}

bool CKLoadingManager::LevelHolds(KwnObjectRef ref) const {
  const KwnClassRecord* record = GetClassRecord(KwnRefFamily(ref), KwnRefClassId(ref));
  if (!record) return false;
  // A directory class counts as held whatever the index, since ResolveInLevel searches the game
  // table for such classes itself.
  return record->m_u8Create ? KwnRefIndex(ref) < record->m_u16CreatedCount : record->m_u16InstanceCount > 0;
}

CKBase* CKLoadingManager::ResolveInLevel(KwnObjectRef ref) {
  const std::uint32_t family = KwnRefFamily(ref);
  const std::uint32_t classId = KwnRefClassId(ref);
  const std::uint32_t index = KwnRefIndex(ref);
  if (family >= kFamilyCount) {
    NoteBadReference(ref, "family out of range");
    return nullptr;
  }
  const KwnFamilyRecord& group = m_pFamilies[family];
  if (classId >= group.m_u16ClassCount) {
    NoteBadReference(ref, "class id out of range");
    return nullptr;
  }
  const KwnClassRecord& record = group.m_pClasses[classId];
  if (record.m_u8Create) {
    if (index >= record.m_u16CreatedCount) {
      NoteBadReference(ref, "instance index out of range");
      return nullptr;
    }
    return CreatedObject(record, index);
  }
  // With a single directory object the index is not looked at.
  if (record.m_u16InstanceCount == 1) return record.m_ppFetched[0];
  // With several, the game file's numbering is tried before the level's own list, so the index
  // check comes only after that search fails.
  if (CKBase* found = SearchGameObjects(ref)) return found;
  if (index >= record.m_u16InstanceCount) {
    NoteBadReference(ref, "instance index out of range");
    return nullptr;
  }
  return record.m_ppFetched[index];
}

// The index counts within a run of neighbouring slots of one type. For slots of types A, A, B, A
// the runs are 0, 1, 0, 0: index 1 of A is slot 1, and index 0 is slot 0, never slot 3.
CKBase* CKLoadingManager::SearchGameObjects(KwnObjectRef ref) const {
  const std::uint32_t family = KwnRefFamily(ref);
  const std::uint32_t classId = KwnRefClassId(ref);
  const std::uint32_t index = KwnRefIndex(ref);
  // No type id has more than 17 bits, so the first slot starts a run of its own.
  TypeId previous = 0xFFFFFFFFu;
  std::uint32_t run = 0;
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot) {
    CKObject* object = m_ppGameObjects[slot];
    const TypeId type = object->GetTypeId();
    run = type == previous ? run + 1 : 0;
    previous = type;
    if (object->GetFamily() == family && object->GetClassId() == classId && run == index) return object;
  }
  return nullptr;
}

GfxTexture* CKLoadingManager::ResolveTextureRef(const char* name, bool keepReference) {
  if (!name || !*name) return nullptr;
  const char* leaf = std::strrchr(name, '\\');
  // The name after the last backslash may have at most 31 characters; a longer one answers null
  // without trying to load.
  if (std::strlen(leaf ? leaf + 1 : name) >= 32) return nullptr;
  GfxTexture* texture = CTextureDictionary::LoadTextureByName(name);
  // With keepReference the caller takes over the reference that the load gave and must release it.
  if (!texture || keepReference) return texture;
  // The field holds the texture without owning a reference: only a texture
  // that a dictionary keeps alive can be held so. One read from its file
  // into no dictionary would be left with nobody's reference, so it goes.
  const bool held = texture->m_pDictionary != nullptr;
  // Whether a dictionary holds the texture was found out before this call, which may free it.
  GfxTextureRelease(texture);
  if (!held) PC_LOG(Warn, kLoaderLog, "texture '%s' is in no dictionary; the reference stays empty", name);
  return held ? texture : nullptr;
}

// The way back from ResolveInLevel: finds the class record an object belongs to and builds its
// reference. Null, a missing level and an object outside the tables answer the null reference.
KwnObjectRef CKLoadingManager::FindObjectRef(const CKBase* object) {
  if (!object || !m_pFamilies) return kKwnNullRef;
  const auto address = reinterpret_cast<std::uintptr_t>(object);
  for (std::uint32_t family = 0; family < kFamilyCount; ++family) {
    const KwnFamilyRecord& group = m_pFamilies[family];
    for (std::uint32_t classId = 0; classId < group.m_u16ClassCount; ++classId) {
      const KwnClassRecord& record = group.m_pClasses[classId];
      if (record.m_pObjects && record.m_u16Stride) {
        const auto first = reinterpret_cast<std::uintptr_t>(record.m_pObjects);
        const std::uintptr_t span = static_cast<std::uintptr_t>(record.m_u16Stride) * record.m_u16CreatedCount;
        // The address must lie in the array and exactly at an object's start. With a stride of 96,
        // an offset of 192 is index 2, while 200 is no object. Classes with ids answer the
        // external reference, as their objects are named by id.
        if (address >= first && address - first < span && (address - first) % record.m_u16Stride == 0)
          return record.m_u8HasIds ? kKwnExternalRef
                                   : MakeKwnObjectRef(family, classId,
                                                      static_cast<std::uint32_t>((address - first) / record.m_u16Stride));
      }
      // Loops to the capacity, because the block read may have lowered the external count below
      // the number of entries.
      for (std::uint32_t e = 0; e < record.m_u16ExternalCapacity && record.m_ppExternals; ++e)
        if (record.m_ppExternals[e] == object) return kKwnExternalRef;
      if (!record.m_u8Create)
        for (std::uint32_t i = 0; i < record.m_u16InstanceCount; ++i)
          if (record.m_ppFetched[i] == object) return MakeKwnObjectRef(family, classId, i);
    }
  }
  return kKwnNullRef;
}

// Created objects answer the external reference and fill in the id; directory objects answer
// family, class and run index and leave the id untouched.
KwnObjectRef CKLoadingManager::FindGameFileRef(const CKBase* object, CKUniqueId* id) {
  if (!object || !m_pGameIds) return kKwnNullRef;
  // The running count within the run of consecutive slots of one type, as
  // SearchGameObjects counts it.
  TypeId previous = 0xFFFFFFFFu;
  std::uint32_t run = 0;
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot) {
    const CKObject* candidate = m_ppGameObjects[slot];
    const TypeId type = candidate->GetTypeId();
    run = type == previous ? run + 1 : 0;
    previous = type;
    if (candidate != object) continue;
    if (m_pGameSlotCreated[slot]) {
      *id = m_pGameIds[slot];
      return kKwnExternalRef;
    }
    // The run index is the one SearchGameObjects will count again when the reference is read back.
    return MakeKwnObjectRef(candidate->GetFamily(), candidate->GetClassId(), run);
  }
  return kKwnNullRef;
}

CKObject* CKLoadingManager::FindGameObjectById(const CKUniqueId& id) const {
  if (!m_pGameIds) return nullptr;
  // Slots from the directory are passed over: their ids were never filled in and are all zero.
  for (std::uint32_t slot = 0; slot < m_u32GameObjectCount; ++slot)
    if (m_pGameSlotCreated[slot] && m_pGameIds[slot] == id) return m_ppGameObjects[slot];
  return nullptr;
}

// A plain lookup in the level tables: a miss answers null and neither logs nor marks a running
// load.
CKBase* CKLoadingManager::GetObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) const {
  const KwnClassRecord* record = GetClassRecord(family, classId);
  if (!record) return nullptr;
  if (record->m_u8Create) return index < record->m_u16CreatedCount ? CreatedObject(*record, index) : nullptr;
  return index < record->m_u16InstanceCount ? record->m_ppFetched[index] : nullptr;
}

const KwnClassRecord* CKLoadingManager::GetClassRecord(std::uint32_t family, std::uint32_t classId) const {
  // The one range check for family and class; with no level loaded it answers null as well.
  if (!m_pFamilies || family >= kFamilyCount || classId >= m_pFamilies[family].m_u16ClassCount) return nullptr;
  return &m_pFamilies[family].m_pClasses[classId];
}

const KwnFamilyRecord* CKLoadingManager::GetFamilyRecord(std::uint32_t family) const {
  return m_pFamilies && family < kFamilyCount ? &m_pFamilies[family] : nullptr;
}

std::uint32_t CKLoadingManager::GetLoadMode() const {
  // A thread inside a load gets that load's mode, so two threads loading at once do not disturb
  // each other; elsewhere the mode set last is answered.
  const LoadContext* load = CurrentLoad(this);
  return load ? load->m_u32Mode : m_u32LoadMode;
}
