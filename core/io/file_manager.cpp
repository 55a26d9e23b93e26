/*
 * Opens, closes and looks up the game's files, and sets up the toolkit file systems below them.
 * Open resolves a name against a root, builds a stream for a disk file, a save or a memory block,
 * and on request attaches a graphics stream that works through the "WYX:" device. Close takes
 * these apart again, graphics side first. OpenFileSystems must have run for the attachment to
 * work. The free functions at the end share one FileSystemState, whose mutex exists only between
 * opening and closing the file systems.
 */
#include "core/io/file_manager.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/io/detail/stream_device.h"
#include "core/runtime/memory.h"
#include "core/runtime/request_queue.h"
#include "core/io/save_device.h"
#include "core/io/stream_file.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/fs.h"
#include "gfx/core/stream.h"
#include "platform/os/file.h"
#include "platform/os/log.h"
#include "platform/os/path.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"

namespace {

constexpr const char* kFilesLog = "files";
// Host paths may be longer than the engine's 260 characters once the data
// folder is prefixed and case-resolved.
constexpr std::size_t kFilesHostPathCapacity = 4096;
constexpr const char* kFilesDevicePrefix = "WYX:";
constexpr std::uint32_t kFilesZeroChunk = 8192;

bool RootEndsWithSeparator(const char* text, std::size_t length) {
  return length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/');
}

// A leading separator, or a letter followed by a colon, counts as absolute. The second character
// is read only after a letter, so an empty text is never read past its terminator.
bool IsAbsoluteRoot(const char* text) {
  if (text[0] == '/' || text[0] == '\\') return true;
  const char c = text[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && text[1] == ':';
}

// Stores text (plus a backslash unless it ends in a separator) into a root
// buffer; an empty text stays empty when `keepEmpty`. False (root unchanged)
// when it does not fit.
bool StoreRoot(char (&root)[CKFileManager::kMaxPath], const char* text, bool keepEmpty) {
  if (!text) return false;
  const std::size_t length = std::strlen(text);
  // The size test counts the added backslash and the terminator: "data" needs 4 + 1 + 1 = 6 bytes
  // and is stored as "data\".
  const bool append = !(keepEmpty && length == 0) && !RootEndsWithSeparator(text, length);
  if (length + (append ? 1 : 0) + 1 > sizeof root) {
    PC_LOG(Warn, kFilesLog, "root of %zu characters does not fit %u; the old root stays", length,
           CKFileManager::kMaxPath);
    return false;
  }
  std::memcpy(root, text, length);
  std::size_t end = length;
  if (append) root[end++] = '\\';
  root[end] = '\0';
  return true;
}

// ---- file systems ------------------------------------------------------------------

struct FileSystemState {
  os::Mutex* m_pMutex = nullptr;  // "FileSystem"; exists while the file systems are open
  GfxFileSystem* m_pWindows = nullptr;
  GfxFileSystem* m_pDevice = nullptr;
  std::uint32_t m_u32WaitFlag = 0;
};

// Takes apart a file system that registration refused. The block itself goes last, because the
// prefix and the method pointers are read from it.
void DestroyUnregisteredFileSystem(GfxFileSystem* fs) {
  if (fs->m_Methods.m_pfnDestroyRecords) fs->m_Methods.m_pfnDestroyRecords(fs);
  GfxFsRelease(fs->m_pszPrefix);
  if (fs->m_Methods.m_pfnShutDown) fs->m_Methods.m_pfnShutDown(fs);
  GfxFsRelease(fs);
}

// Built on the first call, so it is ready however early a caller needs it.
FileSystemState& FileSystems() {
  static FileSystemState state;
  return state;
}

}  // namespace

// ---- CKFileManager --------------------------------------------------------------------

CKFileManager::CKFileManager() {
  m_pSaveDevice = new CKSaveDevice(this);
  char module[kMaxPath];
  const std::size_t length = os::GetModuleFileName(module, sizeof module);
  // A length that fills the buffer may mean a cut path, so it is ignored and the program root
  // keeps its initial value.
  if (length > 0 && length < sizeof module) {
    char* cut = std::strrchr(module, '\\');
    if (cut) {
      // Keeps the last backslash, since ResolvePath joins root and name without adding one:
      // "C:\game\a.exe" gives "C:\game\".
      cut[1] = '\0';
      std::memcpy(m_szProgramRoot, module, std::strlen(module) + 1);
    }
  }
  m_u32SavedErrorMode = os::SetErrorMode(os::SEM_FAILCRITICALERRORS);
}

CKFileManager::~CKFileManager() {
  if (m_pSaveDevice) {
    m_pSaveDevice->ShutDown();
    delete m_pSaveDevice;
    m_pSaveDevice = nullptr;
  }
  os::SetErrorMode(0);
}

// Being noexcept, a null from AllocMemory makes the new expression yield null without running the
// constructor.
void* CKFileManager::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CKFileManager::operator delete(void* block) { FreeMemory(block); }

// Returns 0 for a mode outside the table, which Open takes as a reason to refuse the call.
std::uint32_t CKFileManager::StreamAccessForOpenMode(std::uint32_t openMode) {
  switch (openMode) {
    case 0: case 4: case 8: return kAccessRead;
    case 1: case 5: return kAccessWrite;
    case 2: case 6: return kAccessReadWrite;
    default: return 0;
  }
}

// Differs from the stream's own access: mode 2 is read-write there but write here, and modes 4, 5
// and 6 give 0, so AttachDeviceStream attaches nothing for them.
std::uint32_t CKFileManager::DeviceAccessForOpenMode(std::uint32_t openMode) {
  switch (openMode) {
    case 0: case 8: return kGfxStreamRead;
    case 1: case 2: return kGfxStreamWrite;
    default: return 0;
  }
}

bool CKFileManager::SetDataRoot(const char* text) {
  if (!text) return false;
  // Declared outside the block because `text` may point into it until StoreRoot has copied the
  // characters.
  std::string absolute;
  if (*text && !IsAbsoluteRoot(text)) {
    // The platform takes relative names from the data folder, so a relative
    // root would be applied twice: it is anchored at the current directory once.
    std::error_code error;
    absolute = std::filesystem::current_path(error).string();
    // When the current directory cannot be read, the relative text is stored as given.
    if (!error) {
      absolute += '/';
      absolute += text;
      text = absolute.c_str();
    }
  }
  // Storing comes first, so a root that does not fit leaves the platform's data folder unchanged
  // too.
  if (!StoreRoot(m_szDataRoot, text, true)) return false;
  os::SetDataFolder(m_szDataRoot[0] ? m_szDataRoot : nullptr);
  return true;
}

void CKFileManager::SetSaveRoot(const char* text) { StoreRoot(m_szSaveRoot, text, false); }

bool CKFileManager::ResolvePath(char* destination, std::size_t capacity, const char* name,
                                std::uint32_t root) const {
  if (!destination || capacity == 0 || !name) return false;
  // The root goes in front only when the name has no colon (drive or device prefix) and does not
  // already contain the root. With root "\data\", "a.kwn" becomes "\data\a.kwn", and resolving
  // that again leaves it as it is.
  const char* rootText = root == kRootProgram ? m_szProgramRoot : root == kRootData ? m_szDataRoot : nullptr;
  int written;
  if (rootText && !std::strchr(name, ':') && !std::strstr(name, rootText))
    written = std::snprintf(destination, capacity, "%s%s", rootText, name);
  else
    written = std::snprintf(destination, capacity, "%s", name);
  // snprintf returns the length it wanted to write, so a value equal to the capacity already means
  // the terminator pushed text out.
  if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
    PC_LOG(Warn, kFilesLog, "path for '%s' does not fit %zu characters", name, capacity - 1);
    os::SetLastError(os::ERROR_FILENAME_EXCED_RANGE);
    destination[0] = '\0';
    return false;
  }
  return true;
}

// Returns a stream to be given back through Close, or null with nothing left open. `nameOrBlock`
// is text except for kFileKindMemory, where it is the block itself and is not examined as a name.
// A save also needs a non-empty name, although the save device is not given it.
CKStream* CKFileManager::Open(void* nameOrBlock, std::uint32_t openMode, std::uint32_t kind, std::uint32_t root,
                              bool asCurrent, std::uint32_t zeroFill, std::uint32_t extra) {
  if (!nameOrBlock) return nullptr;
  if (kind != kFileKindMemory && *static_cast<const char*>(nameOrBlock) == '\0') return nullptr;
  const std::uint32_t access = StreamAccessForOpenMode(openMode);
  if (access == 0 || kind > kFileKindMemory) return nullptr;

  char path[kMaxPath];
  if (kind != kFileKindMemory && !ResolvePath(path, sizeof path, static_cast<const char*>(nameOrBlock), root))
    return nullptr;

  CKStream* stream = nullptr;
  switch (kind) {
    case kFileKindSave: {
      stream = m_pSaveDevice ? m_pSaveDevice->Open(openMode) : nullptr;
      if (!stream) return nullptr;
      stream->SetAccessMode(access);
      // Only write-only access is filled; a read-write save keeps its content. On failure Close
      // also deletes the stream.
      if (access == kAccessWrite && !FillWithZeros(stream, zeroFill)) {
        Close(stream);
        return nullptr;
      }
      break;
    }
    case kFileKindMemory: {
      auto* memory = new CKMemoryStream();
      if (!memory) return nullptr;
      memory->SetAccessMode(access);
      if (!memory->Open(nameOrBlock, openMode, extra)) {
        delete memory;
        return nullptr;
      }
      stream = memory;
      break;
    }
    default: {
      char host[kFilesHostPathCapacity];
      if (os::ResolvePath(path, host, sizeof host) == 0) {
        PC_LOG(Info, kFilesLog, "'%s' cannot be opened (error %u)", path, os::GetLastError());
        return nullptr;
      }
      auto* file = new CKFileStream();
      if (!file) return nullptr;
      file->SetAccessMode(access);
      bool opened;
      {
        // The lock covers only the open itself and is released before the attachment below.
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        opened = file->Open(host, openMode, extra);
      }
      if (!opened) {
        PC_LOG(Info, kFilesLog, "'%s' cannot be opened", path);
        delete file;
        return nullptr;
      }
      stream = file;
      break;
    }
  }
  // The attachment is optional: if it fails, the caller still gets a working engine stream, only
  // without a graphics stream.
  if (asCurrent) AttachDeviceStream(stream, openMode);
  return stream;
}

void CKFileManager::AttachDeviceStream(CKStream* stream, std::uint32_t openMode) {
  const std::uint32_t access = DeviceAccessForOpenMode(openMode);
  if (access == 0) return;
  GfxFileSystem* device = GfxFsFindByPrefix(kFilesDevicePrefix);
  if (!device) return;  // file systems not open: no graphics chunks can be read in place
  BeginStreamHandOff(stream);
  // The bare prefix is enough as a name, because DeviceOpen ignores it and takes the lent stream.
  GfxFsFile* file = GfxFsOpenOn(device, kFilesDevicePrefix, access == kGfxStreamRead ? kGfxFsRead : kGfxFsWrite,
                                nullptr, nullptr);
  // Needed after a failed open as well: a loan left behind would bind this stream, perhaps deleted
  // by then, to the thread's next device open.
  EndStreamHandOff();
  if (!file) return;
  GfxStream* gfx = GfxStreamOpen(kGfxStreamFile, static_cast<std::int32_t>(access), file);
  if (!gfx) {
    // The graphics engine is not running: the device record is given back.
    GfxFsClose(file);
    return;
  }
  stream->SetGfxStream(gfx);
}

void CKFileManager::DetachDeviceStream(CKStream* stream) {
  if (GfxStream* gfx = stream->GetGfxStream()) {
    // Fetched before GfxStreamClose, after which `gfx` must not be read. The file was opened
    // separately in AttachDeviceStream, so it is closed separately here.
    GfxFsFile* file = gfx->m_i32Kind == kGfxStreamFile ? gfx->m_pFile : nullptr;
    GfxStreamClose(gfx, nullptr);
    if (file) GfxFsClose(file);
    stream->SetGfxStream(nullptr);
  }
}

// The stream is deleted even when its own Close reports an error, so the pointer is dead after
// this call whatever the result. A null stream gives -1.
std::int32_t CKFileManager::Close(CKStream* stream) {
  if (!stream) return -1;
  // Must come before the stream is closed and deleted, because the device record still points to
  // it.
  DetachDeviceStream(stream);
  std::int32_t result;
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    result = stream->Close();
  }
  delete stream;
  return result;
}

bool CKFileManager::FileExists(const char* name, std::uint32_t kind, std::uint32_t root) {
  if (!name || !*name) return false;
  if (kind == kFileKindSave) {
    // A save is looked up by opening it for reading and closing it again.
    CKStream* stream = m_pSaveDevice ? m_pSaveDevice->Open(0) : nullptr;
    if (!stream) return false;
    Close(stream);
    return true;
  }
  char path[kMaxPath];
  if (!ResolvePath(path, sizeof path, name, root)) return false;
  // The mutex has to be recursive: a "WYX:" name can lead the toolkit to DeviceExists, which calls
  // FileExists again on the same thread while this lock is held.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  bool found;
  if (GfxFsGetManager()->m_pDefault || std::strchr(path, ':')) {
    found = GfxFsFileExists(path);
  } else {
    // Before the file systems are open the platform answers directly.
    found = os::GetFileAttributes(path) != os::INVALID_FILE_ATTRIBUTES;
  }
  return found;
}

// Overwrites the first `n` bytes and leaves the position at the start, ready for the caller's own
// data. With `n` 0 it only seeks and succeeds.
bool CKFileManager::FillWithZeros(CKStream* stream, std::uint32_t n) {
  if (!stream) return false;
  static const std::uint8_t zeros[kFilesZeroChunk] = {};
  stream->Seek(0, kSeekStart);
  while (n > 0) {
    // Below 8192 the chunk is the largest power of two that fits: 10000 bytes are written as 8192,
    // 1024, 512, 256 and 16.
    std::uint32_t chunk = kFilesZeroChunk;
    if (n < kFilesZeroChunk) {
      chunk = 1;
      while (chunk * 2 <= n) chunk *= 2;
    }
    if (stream->Write(zeros, static_cast<std::int32_t>(chunk)) != static_cast<std::int32_t>(chunk)) return false;
    n -= chunk;
  }
  stream->Seek(0, kSeekStart);
  return true;
}

void CKFileManager::InitSaveDevice() {
  if (!m_pSaveDevice) return;
  m_pSaveDevice->SetUp();
  if (!m_pSaveDevice->InitSavePath())
    PC_LOG(Info, kFilesLog, "no documents folder: the save path stays empty");
}

// ---- file systems ------------------------------------------------------------------------

bool OpenFileSystems() {
  FileSystemState& state = FileSystems();
  // A repeated call reports the first outcome and does not try again. After a failure the mutex
  // remains, so CloseFileSystems has to run before another attempt.
  if (state.m_pMutex) return state.m_pWindows && state.m_pDevice;
  GfxFsManagerInit(2, 0);
  state.m_pMutex = new os::Mutex();
  state.m_pMutex->Lock();
  GfxFileSystem* windows = GfxWindowsFileSystemCreate(4, "", "");
  const bool windowsIn = windows && GfxFsRegister(windows);
  if (windows && !windowsIn) DestroyUnregisteredFileSystem(windows);
  GfxFileSystem* device = CreateStreamDevice(4, kFilesDevicePrefix, "WYX");
  const bool deviceIn = device && GfxFsRegister(device);
  if (device && !deviceIn) DestroyUnregisteredFileSystem(device);
  state.m_pWindows = windowsIn ? windows : nullptr;
  state.m_pDevice = deviceIn ? device : nullptr;
  // The default is set only when both file systems are in; until then FileExists asks the platform
  // for names without a colon.
  if (windowsIn && deviceIn) GfxFsSetDefault(windows);
  state.m_pMutex->Unlock();
  if (!(windowsIn && deviceIn)) PC_LOG(Error, kFilesLog, "file systems could not be opened");
  return windowsIn && deviceIn;
}

void CloseFileSystems() {
  FileSystemState& state = FileSystems();
  if (state.m_pMutex) state.m_pMutex->Lock();
  GfxFsManagerClose();
  // Cleared so that GetFileSystemStatus does not read a file system that has been shut down.
  state.m_pWindows = nullptr;
  state.m_pDevice = nullptr;
  if (state.m_pMutex) {
    state.m_pMutex->Unlock();
    delete state.m_pMutex;
    // A null mutex marks the file systems as closed and lets OpenFileSystems start afresh.
    state.m_pMutex = nullptr;
  }
}

void SyncFileSystem() {
  FileSystemState& state = FileSystems();
  if (!state.m_pMutex) return;
  state.m_pMutex->Lock();
  // Only the Windows file system is synced; transfers on the stream device finish within their own
  // callbacks.
  if (state.m_pWindows) GfxFsSyncAll(state.m_pWindows);
  state.m_pMutex->Unlock();
}

std::int32_t GetFileSystemStatus() {
  const FileSystemState& state = FileSystems();
  if (!state.m_pWindows) return kGfxFsStatusNormal;
  // The toolkit's completion thread writes the status word under its lock.
  GfxFsLock();
  const std::int32_t status = state.m_pWindows->m_i32Status;
  GfxFsUnlock();
  return status;
}

bool IsFileSystemFaulted() {
  const std::int32_t status = GetFileSystemStatus();
  return status >= 3 && status <= 5;
}

// Wider than IsFileSystemFaulted: statuses 6 and 7 count here but not there.
bool IsFileSystemUnavailable() {
  const std::int32_t status = GetFileSystemStatus();
  return status >= 3 && status <= 7;
}

// Gives the request to post for a status, or -1 when it calls for none.
std::int32_t FileSystemRequestForStatus(std::int32_t status) {
  switch (status) {
    case 3: return 204;
    case 4: return 200;
    case 5: return 201;
    case 6: case 7: return 202;
    default: return -1;
  }
}

// Syncs first so that the status is current, then answers 1 once it no longer maps to this
// request. Request 204 gets 0 while the status is 3, and 1 when it has become 4, which maps to
// 200.
std::int32_t FileSystemMessageDone(void* userData, std::int32_t requestId, std::int32_t value) {
  (void)userData;
  (void)value;
  SyncFileSystem();
  return FileSystemRequestForStatus(GetFileSystemStatus()) != requestId ? 1 : 0;
}

bool FindGameData() {
  CKFileManager* files = g_pYellowPages ? g_pYellowPages->m_pFileManager : nullptr;
  char name[16];
  std::snprintf(name, sizeof name, "%s%s", "GAME", ".KWN");
  char path[CKFileManager::kMaxPath];
  if (files) (void)files->ResolvePath(path, sizeof path, name, kRootData);
  // The game data never sits on removable media here: it is always found.
  return true;
}

std::uint32_t GetGameDataWaitFlag() { return FileSystems().m_u32WaitFlag; }

void WaitForGameData(std::uint32_t flag) {
  FileSystems().m_u32WaitFlag = flag;
  while (!FindGameData()) {
    CKRequestQueue* queue = g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr;
    // Without a queue, or when the post is dropped, nobody could answer the request, so the wait
    // is given up instead of spinning.
    if (!queue || queue->Post(204, 0, nullptr, &FileSystemMessageDone, 0) == RequestPostResult::Dropped) break;
  }
}
