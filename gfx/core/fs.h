#pragma once
// The engine's file-system toolkit: a manager holds the registered file
// systems (newest first); each owns a fixed number of file records. A name is
// routed by its device prefix (the text up to and including a ':', e.g.
// "WYX:") to the file system with that prefix, else to the default one.
//
// File systems and their records are plain records allocated with
// GfxFsAllocate; a file system kind embeds GfxFileSystem first and its records
// embed GfxFsFile first, and fills the method table. The Windows file system
// here works on the platform's Win32-shaped files; other kinds (the engine
// stream device) are built the same way by their owners.
//
// Threading: one toolkit lock (recursive, like a critical section) serialises
// record allocation, closes, seeks and every operation of an asynchronous
// file. Synchronous reads and writes take no lock: a file is used by one
// thread at a time. Completion callbacks run on the thread that syncs, or on the
// completion thread for files handed to it (GfxFsCompleteOffFrame).

#include <cstddef>
#include <cstdint>

struct GfxFileSystem;
struct GfxFsFile;

// Access bits of an open.
inline constexpr std::uint32_t kGfxFsRead = 0x1;
inline constexpr std::uint32_t kGfxFsWrite = 0x2;
inline constexpr std::uint32_t kGfxFsCreate = 0x4;  // create or truncate
inline constexpr std::uint32_t kGfxFsAppend = 0x8;  // keep an existing file and start at its end
inline constexpr std::uint32_t kGfxFsAsync = 0x10;  // overlapped reads reported through the completion

// File record states.
enum GfxFsFileState : std::int32_t {
  kGfxFsFileFree = 1,
  kGfxFsFileIdle = 2,
  kGfxFsFilePending = 3,
  kGfxFsFileFailed = 4,
  kGfxFsFileOpening = 5,  // an asynchronous open that failed; retried by the next sync
};

// Pending operation kinds, as handed to the completion callback.
enum GfxFsOperation : std::int32_t {
  kGfxFsOpNone = 1,
  kGfxFsOpOpen = 2,
  kGfxFsOpSeek = 4,
  kGfxFsOpRead = 5,
};

// File-system status word: 2 normal, 4 after an asynchronous failure until the
// next success; 3, 5, 6 and 7 are further media fault states.
inline constexpr std::int32_t kGfxFsStatusNormal = 2;
inline constexpr std::int32_t kGfxFsStatusAsyncFailure = 4;

// Error callback codes.
inline constexpr std::int32_t kGfxFsErrorNoFileSystem = 4;
inline constexpr std::int32_t kGfxFsErrorManagerFull = 5;
inline constexpr std::int32_t kGfxFsErrorNotFound = 6;
inline constexpr std::int32_t kGfxFsErrorNameTaken = 7;
inline constexpr std::int32_t kGfxFsErrorNoFreeRecord = 8;

// Seek origins of the method (GfxFsSeek takes 0, 1, 2 and adds one).
inline constexpr std::int32_t kGfxFsSeekBegin = 1;
inline constexpr std::int32_t kGfxFsSeekCurrent = 2;
inline constexpr std::int32_t kGfxFsSeekEnd = 3;

// Answers of an open method.
inline constexpr std::int32_t kGfxFsOpenDone = 1;
inline constexpr std::int32_t kGfxFsOpenFailed = 3;
inline constexpr std::int32_t kGfxFsOpenRefused = 5;  // the name does not fit the record

inline constexpr std::size_t kGfxFsNameCapacity = 256;      // file name in a record, terminator included
inline constexpr std::size_t kGfxFsSystemNameCapacity = 9;  // 8 characters and a terminator

// (record, value, state, operation kind, user data): value is the bytes read,
// the file size for an open, the position for a seek.
using GfxFsCompletion = void (*)(GfxFsFile* file, std::uint32_t value, std::int32_t state, std::int32_t operation,
                                 void* userData);

struct GfxFileSystemMethods {
  GfxFsFile* (*m_pfnRecord)(GfxFileSystem* fs, std::int32_t index);  // null past the record count
  void (*m_pfnDestroyRecords)(GfxFileSystem* fs);
  void* m_pReserved;
  std::int32_t (*m_pfnSetUp)(GfxFileSystem* fs);  // hooks: null when absent
  void (*m_pfnShutDown)(GfxFileSystem* fs);
  std::int32_t (*m_pfnOpen)(GfxFsFile* file, const char* name, std::uint32_t access);
  std::int32_t (*m_pfnClose)(GfxFsFile* file);
  std::uint32_t (*m_pfnRead)(GfxFsFile* file, void* buffer, std::uint32_t bytes);
  std::uint32_t (*m_pfnWrite)(GfxFsFile* file, const void* buffer, std::uint32_t bytes);
  std::uint32_t (*m_pfnSeek)(GfxFsFile* file, std::int32_t offset, std::int32_t origin);  // new position
  std::int32_t (*m_pfnSync)(GfxFsFile* file, std::int32_t wait);                            // state
  std::int32_t (*m_pfnAbort)(GfxFsFile* file);
  std::int32_t (*m_pfnEof)(GfxFsFile* file);
  std::int32_t (*m_pfnStatus)(GfxFsFile* file);
  std::int32_t (*m_pfnExists)(GfxFileSystem* fs, const char* name);
};

// Common head of every file system.
struct GfxFileSystem {
  GfxFileSystem* m_pNext;
  std::int32_t m_i32RecordCount;
  std::int32_t m_i32Status;  // kGfxFsStatus*; the engine reads it as the media state
  char* m_pszPrefix;         // owned (GfxFsAllocate); "" for the Windows file system
  std::int32_t m_i32DefaultAsync;
  GfxFileSystemMethods m_Methods;
  char m_szName[kGfxFsSystemNameCapacity];
};

// Common head of every file record.
struct GfxFsFile {
  std::int32_t m_i32State;  // GfxFsFileState
  std::int32_t m_i32Async;  // 1: overlapped
  std::int32_t m_i32PendingOp;
  std::uint32_t m_u32FinishedValue;  // bytes transferred or the file size
  GfxFsCompletion m_pfnCompletion;
  void* m_pUserData;
  GfxFileSystem* m_pFileSystem;
};

struct GfxFsManager {
  GfxFileSystem* m_pFirst;  // newest first
  std::int32_t m_i32Maximum;  // 0 or less: no limit
  std::int32_t m_i32Count;
  std::int32_t m_i32Initialised;
  std::uint32_t m_u32LastSystemError;  // platform last error after the last file call, or an error code above
  void (*m_pfnErrorCallback)(std::int32_t code);  // null: none installed
  std::int32_t m_i32Setting;  // stored, not used
  GfxFileSystem* m_pDefault;
};

// Zeroed memory for file systems, records and prefixes; null on failure.
void* GfxFsAllocate(std::size_t bytes);
void GfxFsRelease(void* memory);

void GfxFsManagerInit(std::int32_t maximum, std::int32_t setting);
// Closes every open record of every file system, destroys the file systems.
void GfxFsManagerClose();
bool GfxFsManagerHasRoom();
GfxFsManager* GfxFsGetManager();

bool GfxFsRegister(GfxFileSystem* fs);
GfxFileSystem* GfxFsFind(const char* name);
bool GfxFsNameTaken(const char* name);
GfxFileSystem* GfxFsFindByPrefix(const char* prefix);
void GfxFsSetDefault(GfxFileSystem* fs);

// Mode text: "r" 1, "r+" 11; "w" 6, "w+" 7; "a" 10, "a+" 11, "ab" 14; "b" adds nothing.
GfxFsFile* GfxFsOpen(const char* name, const char* mode);
GfxFsFile* GfxFsOpenWithFlags(const char* name, std::uint32_t access, GfxFsCompletion completion, void* userData);
GfxFsFile* GfxFsOpenOn(GfxFileSystem* fs, const char* name, std::uint32_t access, GfxFsCompletion completion,
                       void* userData);
std::int32_t GfxFsClose(GfxFsFile* file);  // 0
// Items moved. Asynchronous reads answer 0 and report through the completion.
std::uint32_t GfxFsRead(void* buffer, std::uint32_t itemSize, std::uint32_t count, GfxFsFile* file);
std::uint32_t GfxFsWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t count, GfxFsFile* file);
// Origin 0 begin, 1 current, 2 end. Answers 0, or -1 for another origin.
std::int32_t GfxFsSeek(GfxFsFile* file, std::int32_t offset, std::int32_t origin);
// One line of at most size - 1 bytes with "\r\n" folded to "\n"; null when nothing was read.
char* GfxFsGets(char* buffer, std::int32_t size, GfxFsFile* file);
std::int32_t GfxFsEof(GfxFsFile* file);
std::int32_t GfxFsAbort(GfxFsFile* file);
std::int32_t GfxFsTell(GfxFsFile* file);  // position's low word; -1 when the position is invalid
void GfxFsSyncAll(GfxFileSystem* fs);
// The toolkit lock itself, for readers whose own lock is also taken inside
// completion callbacks: they take this one first, so that both locks are
// always taken in one order.
void GfxFsLock();
void GfxFsUnlock();
// Hands an open asynchronous file of the Windows file system to the toolkit's
// completion thread: its operations complete there as soon as they finish,
// without waiting for a sync, so a reader that streams while it plays does not
// depend on how often the frame loop syncs. Callbacks then run on that thread,
// under the toolkit lock. Closing the file ends it; false for other files.
bool GfxFsCompleteOffFrame(GfxFsFile* file);
// True while a file handed to the completion thread has an open or a read in
// flight (a run on the platform's frame clock, or a test that runs the clock
// by hand, lets such reads land first).
bool GfxFsOffFrameBusy();
// The completion thread waits this long before each pass (0: no wait).
void GfxFsSetOffFrameDelayForTest(std::uint32_t milliseconds);
bool GfxFsFileExists(const char* name);
// Null when `name` is a regular file that can be opened for reading (a file
// system that only knows names: when it exists); otherwise why not.
const char* GfxFsWhyUnreadable(const char* name);

// The Windows file system: platform files, optional overlapped reads.
// Answers 1, or 2 when the manager is full, 6 when the name is taken, 7 when
// the prefix is taken (0 for a name longer than 8 characters).
std::int32_t GfxWindowsFileSystemInit(GfxFileSystem* fs, std::int32_t recordCount, const char* name,
                                      const char* prefix);
GfxFileSystem* GfxWindowsFileSystemCreate(std::int32_t recordCount, const char* prefix, const char* name);
// Bytes per sector of the file system's volume; 0 when the volume gave no answer.
std::uint32_t GfxWindowsFileSystemSectorSize(const GfxFileSystem* fs);
