/*
 * Keeps a registry of file systems behind method tables and supplies one for Windows, whose files
 * work synchronously or with overlapped reads. Opening picks a file system by the name's prefix,
 * claims a free record and goes through that system's methods. An asynchronous operation leaves
 * its record pending until a later sync, from GfxFsSyncAll or the completion thread, collects the
 * result and runs the callback. Both of these sync under one recursive lock. At shutdown the
 * completion thread has to end before the records it walks are released.
 */
#include "gfx/core/fs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/thread.h"

namespace {

GfxFsManager g_FsManager{};

// Held like a critical section: recursive, because completion callbacks run
// under it and may start the next read on the same file.
std::recursive_mutex& FsLock() {
  static std::recursive_mutex lock;
  return lock;
}

void ReportError(std::int32_t code) {
  if (g_FsManager.m_pfnErrorCallback) g_FsManager.m_pfnErrorCallback(code);
}

// Under the toolkit lock: the completion thread's calls note theirs too.
void NoteSystemError() {
  // Read before the lock is taken, so that nothing the locking does can replace the code.
  const std::uint32_t error = os::GetLastError();
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  g_FsManager.m_u32LastSystemError = error;
}

// Windows file record.
struct GfxWindowsFile {
  GfxFsFile m_Head;
  std::uint64_t m_u64Size;
  std::uint64_t m_u64Position;  // all ones: invalid (a failed seek)
  std::uint32_t m_u32Access;
  os::FileHandle m_hFile;
  os::Overlapped m_Overlapped;
  os::EventHandle m_hReadEvent;  // of the pending read; closed when the read is collected
  char m_szName[kGfxFsNameCapacity];
  // The buffer belongs to the caller and must stay valid until the read has been collected,
  // because a retry writes into it again.
  void* m_pReadBuffer;  // last read, kept to issue it again after a failure
  std::uint32_t m_u32ReadBytes;
  bool m_bOffFrame;  // completed by the completion thread (GfxFsCompleteOffFrame)
};

struct GfxWindowsFileSystem {
  GfxFileSystem m_Head;
  std::uint32_t m_u32SectorSize;
  GfxWindowsFile* m_pRecords;
};

constexpr std::uint64_t kInvalidPosition = ~std::uint64_t{0};

// The casts hold because m_Head is the first member of both records. They are valid only for a
// file system whose record method is WindowsRecord, which is what callers outside its own methods
// compare first.
GfxWindowsFile* AsWindows(GfxFsFile* file) { return reinterpret_cast<GfxWindowsFile*>(file); }
GfxWindowsFileSystem* AsWindows(GfxFileSystem* fs) { return reinterpret_cast<GfxWindowsFileSystem*>(fs); }

void CloseReadEvent(GfxWindowsFile* file) {
  // A read issued for the completion thread has no event of its own, so the shared wake event is
  // never closed here.
  if (!file->m_hReadEvent) return;
  os::CloseHandle(file->m_hReadEvent);
  file->m_hReadEvent = nullptr;
  file->m_Overlapped.event = nullptr;
}

// The completion thread syncs the records marked to complete off the frame
// loop whenever one of their operations may have finished: overlapped reads
// signal its wake event from the platform's file worker, seeks and the mark
// itself signal it directly. It runs each sync under the toolkit lock, as a
// frame's sync does, so completion callbacks see the same locking either way.
// The record list is guarded by the toolkit lock.
struct CompletionThread {
  os::ThreadHandle m_hThread = nullptr;
  os::EventHandle m_hWake = nullptr;  // auto-reset
  std::atomic<bool> m_bStop{false};
  std::vector<GfxWindowsFile*> m_Records;
};
CompletionThread g_Completion;

// Declared early because the completion thread calls it.
std::int32_t WindowsSync(GfxFsFile* head, std::int32_t wait);

std::atomic<std::uint32_t> g_OffFrameDelayMs{0};

std::uint32_t CompletionThreadMain(void*) {
  for (;;) {
    // Being auto-reset, the event can merge several signals into one wake-up, so each pass looks
    // at every marked record and not at a particular one.
    os::WaitForSingleObject(g_Completion.m_hWake, os::INFINITE_WAIT);
    if (g_Completion.m_bStop.load(std::memory_order_acquire)) return 0;
    // A slow disk, or a machine too busy to run this thread soon.
    if (const std::uint32_t delay = g_OffFrameDelayMs.load(std::memory_order_relaxed))
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::recursive_mutex> guard(FsLock());
    // A callback may close a record (and so edit the list): walk a copy, and
    // sync only records still marked.
    const std::vector<GfxWindowsFile*> records = g_Completion.m_Records;
    // The pointers in the copy stay valid, since the record array is released only after this
    // thread has been stopped.
    for (GfxWindowsFile* file : records) {
      if (!file->m_bOffFrame || file->m_Head.m_i32State == kGfxFsFileFree) continue;
      // Does not wait: blocking here would hold the toolkit lock against all other users.
      WindowsSync(&file->m_Head, 0);
    }
  }
}

void WakeCompletionThread(const GfxWindowsFile* file) {
  if (file->m_bOffFrame && g_Completion.m_hWake) os::SetEvent(g_Completion.m_hWake);
}

// Under the toolkit lock.
void UnmarkOffFrame(GfxWindowsFile* file) {
  if (!file->m_bOffFrame) return;
  file->m_bOffFrame = false;
  auto& records = g_Completion.m_Records;
  // The record must leave the list together with its flag; GfxFsCompleteOffFrame appends it again
  // only when the flag is clear.
  records.erase(std::remove(records.begin(), records.end(), file), records.end());
}

// Not under the toolkit lock: the thread takes it for each pass.
void StopCompletionThread() {
  if (!g_Completion.m_hThread) return;
  // Set before the event, so that the thread sees it on the wake-up that follows. The handles are
  // closed only after the thread has ended, as it waits on one of them.
  g_Completion.m_bStop.store(true, std::memory_order_release);
  os::SetEvent(g_Completion.m_hWake);
  os::WaitThread(g_Completion.m_hThread, os::INFINITE_WAIT);
  os::CloseThread(g_Completion.m_hThread);
  os::CloseHandle(g_Completion.m_hWake);
  g_Completion.m_hThread = nullptr;
  g_Completion.m_hWake = nullptr;
  // Reset so that a later GfxFsCompleteOffFrame can start a new thread.
  g_Completion.m_bStop.store(false, std::memory_order_release);
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  // Flags and list are cleared together; a record left flagged would never be entered in the list
  // again.
  for (GfxWindowsFile* file : g_Completion.m_Records) file->m_bOffFrame = false;
  g_Completion.m_Records.clear();
}

// Runs the completion of the finished operation and clears the pending kind.
void Complete(GfxFsFile* file) {
  if (file->m_i32Async && file->m_i32PendingOp != kGfxFsOpNone && file->m_pfnCompletion) {
    const std::int32_t operation = file->m_i32PendingOp;
    // A seek passes the low 32 bits of the new position, a read its byte count and an open the low
    // 32 bits of the file size.
    const std::uint32_t value = operation == kGfxFsOpSeek
                                    ? static_cast<std::uint32_t>(AsWindows(file)->m_u64Position)
                                    : file->m_u32FinishedValue;
    // Cleared before the call because the callback may start the next operation, which sets this
    // field. Clearing it afterwards would wipe out that operation.
    file->m_i32PendingOp = kGfxFsOpNone;
    file->m_pfnCompletion(file, value, file->m_i32State, operation, file->m_pUserData);
    return;
  }
  file->m_i32PendingOp = kGfxFsOpNone;
}

// ---- Windows file system methods ----

GfxFsFile* WindowsRecord(GfxFileSystem* fs, std::int32_t index) {
  // Besides finding a record, this function's address marks a file system as a Windows one:
  // callers compare m_pfnRecord with it before they cast.
  if (index < 0 || index >= fs->m_i32RecordCount) return nullptr;
  return &AsWindows(fs)->m_pRecords[index].m_Head;
}

void WindowsDestroyRecords(GfxFileSystem* fs) {
  GfxFsRelease(AsWindows(fs)->m_pRecords);
  AsWindows(fs)->m_pRecords = nullptr;
  // With a count of zero the record method answers null for each index, so the released array is
  // not touched again.
  fs->m_i32RecordCount = 0;
}

// origin uses the method numbering, one above the 0..2 that GfxFsSeek takes. m_u64Position always
// follows the result, since overlapped reads take their offset from it.
std::uint32_t WindowsSeek(GfxFsFile* head, std::int32_t offset, std::int32_t origin) {
  GfxWindowsFile* file = AsWindows(head);
  const std::uint32_t method = origin == kGfxFsSeekBegin     ? os::FILE_BEGIN
                               : origin == kGfxFsSeekCurrent ? os::FILE_CURRENT
                                                             : os::FILE_END;
  // The high word carries positions past 4 GB.
  std::int32_t high = offset < 0 ? -1 : 0;
  const std::uint32_t low = os::SetFilePointer(file->m_hFile, offset, &high, method);
  NoteSystemError();
  // A low word of all ones is also a legal result, at 4 GB - 1 for instance, so the error code has
  // to tell a failure from a position.
  if (low == os::INVALID_SET_FILE_POINTER && os::GetLastError() != os::ERROR_SUCCESS) {
    file->m_u64Position = kInvalidPosition;
    return low;
  }
  // The high word goes through unsigned first, so that no sign bits spread: high 1 and low 0x10
  // give 0x100000010.
  file->m_u64Position = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low;
  return low;
}

std::int32_t WindowsOpen(GfxFsFile* head, const char* name, std::uint32_t access) {
  GfxWindowsFile* file = AsWindows(head);
  GfxFileSystem* fs = head->m_pFileSystem;
  const char* prefix = fs->m_pszPrefix ? fs->m_pszPrefix : "";
  const std::size_t prefixLength = std::strlen(prefix);
  // A name that already starts with the prefix does not get it twice: with prefix "cd:", both
  // "cd:a/b" and "a/b" are stored as "cd:a\b".
  const char* rest = (prefixLength && !std::strncmp(name, prefix, prefixLength)) ? name + prefixLength : name;
  // The comparison leaves room for the terminator, so joined and m_szName can hold the result.
  if (prefixLength + std::strlen(rest) >= kGfxFsNameCapacity) return kGfxFsOpenRefused;
  char joined[kGfxFsNameCapacity];
  std::memcpy(joined, prefix, prefixLength);
  std::size_t length = prefixLength;
  for (const char* c = rest; *c; ++c) joined[length++] = (*c == '/') ? '\\' : *c;
  joined[length] = '\0';
  for (std::size_t i = 0; i < prefixLength; ++i)
    if (joined[i] == '/') joined[i] = '\\';

  std::uint32_t flags = 0;
  if (access & kGfxFsAsync) {
    head->m_i32Async = 1;
    // Even an open that succeeds at once stays pending; the next sync turns it idle and runs the
    // callback.
    head->m_i32State = kGfxFsFilePending;
    // Unbuffered reads need offsets, sizes and buffer addresses that are multiples of the sector
    // size, which GfxWindowsFileSystemSectorSize answers.
    flags = os::FILE_FLAG_OVERLAPPED | os::FILE_FLAG_NO_BUFFERING;
  } else {
    head->m_i32Async = 0;
  }
  std::uint32_t desired, share, creation;
  if (access & kGfxFsWrite) {
    desired = os::GENERIC_WRITE | ((access & kGfxFsRead) ? os::GENERIC_READ : 0);
    share = os::FILE_SHARE_WRITE | ((access & kGfxFsRead) ? os::FILE_SHARE_READ : 0);
    // Without the append flag, opening for writing empties an existing file.
    creation = (access & kGfxFsAppend) ? os::OPEN_ALWAYS : os::CREATE_ALWAYS;
    if (!head->m_i32Async) flags |= os::FILE_ATTRIBUTE_NORMAL;
  } else {
    desired = (access & kGfxFsRead) ? os::GENERIC_READ : 0;
    share = os::FILE_SHARE_READ;
    creation = os::OPEN_EXISTING;
    flags |= os::FILE_ATTRIBUTE_READONLY;
  }
  file->m_hFile = os::CreateFile(name, desired, share, creation, flags);
  std::memcpy(file->m_szName, joined, length + 1);
  file->m_u32Access = access;
  file->m_u64Position = 0;
  file->m_u64Size = 0;
  NoteSystemError();
  // A failed asynchronous open still answers done. The record stays in the opening state and
  // WindowsSync tries again with the stored name and access, so the caller keeps a valid file
  // pointer meanwhile.
  if (file->m_hFile == os::INVALID_HANDLE_VALUE) {
    if (!head->m_i32Async) return kGfxFsOpenFailed;
    head->m_i32State = kGfxFsFileOpening;
    return kGfxFsOpenDone;
  }
  if (!head->m_i32Async) head->m_i32State = kGfxFsFileIdle;
  std::uint32_t sizeHigh = 0;
  const std::uint32_t sizeLow = os::GetFileSize(file->m_hFile, &sizeHigh);
  file->m_u64Size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  // Moves to the end so that the first write continues the file and m_u64Position agrees with it.
  if (access & kGfxFsAppend) WindowsSeek(head, 0, kGfxFsSeekEnd);
  NoteSystemError();
  return kGfxFsOpenDone;
}

std::int32_t WindowsClose(GfxFsFile* head) {
  GfxWindowsFile* file = AsWindows(head);
  if (file->m_hFile != os::INVALID_HANDLE_VALUE) {
    os::CloseHandle(file->m_hFile);  // waits for an overlapped read still in flight
    file->m_hFile = os::INVALID_HANDLE_VALUE;
  }
  // Comes after the handle is closed, because a read in flight still needs its event.
  CloseReadEvent(file);
  UnmarkOffFrame(file);
  head->m_i32State = kGfxFsFileFree;
  head->m_pFileSystem->m_i32Status = kGfxFsStatusNormal;
  return 0;
}

std::uint32_t WindowsRead(GfxFsFile* head, void* buffer, std::uint32_t bytes) {
  GfxWindowsFile* file = AsWindows(head);
  file->m_pReadBuffer = buffer;
  file->m_u32ReadBytes = bytes;
  // This branch answers 0 in each case, also when the read finishes at once; the byte count goes
  // to m_u32FinishedValue and the callback.
  if (head->m_i32Async) {
    if (head->m_i32State != kGfxFsFileIdle) return 0;
    head->m_i32PendingOp = kGfxFsOpRead;
    CloseReadEvent(file);
    file->m_Overlapped = os::Overlapped{};
    // The choice is made when the read is issued, so marking a file later does not redirect a read
    // already in flight.
    if (file->m_bOffFrame) {
      file->m_Overlapped.event = g_Completion.m_hWake;  // the worker wakes the completion thread
    } else {
      file->m_hReadEvent = os::CreateEvent(true, false);
      file->m_Overlapped.event = file->m_hReadEvent;
    }
    // An overlapped read starts at the offset given here and not at the handle's own position:
    // position 0x100000200 splits into 0x200 and 1.
    file->m_Overlapped.offset = static_cast<std::uint32_t>(file->m_u64Position);
    file->m_Overlapped.offsetHigh = static_cast<std::uint32_t>(file->m_u64Position >> 32);
    std::uint32_t got = 0;
    if (!os::ReadFile(file->m_hFile, buffer, bytes, &got, &file->m_Overlapped)) {
      const std::uint32_t error = os::GetLastError();
      NoteSystemError();
      // Pending is the normal answer; WindowsSync collects the read later.
      if (error == os::ERROR_IO_PENDING || error == os::ERROR_SUCCESS) {
        head->m_i32State = kGfxFsFilePending;
      } else {
        head->m_i32State = kGfxFsFileFailed;
        CloseReadEvent(file);
      }
      return 0;
    }
    // Finished at once.
    CloseReadEvent(file);
    // The position must move before Complete, as the callback may start the next read from it.
    WindowsSeek(head, static_cast<std::int32_t>(got), kGfxFsSeekCurrent);
    head->m_u32FinishedValue = got;
    head->m_i32State = kGfxFsFileIdle;
    // The callback runs inside this call, so a caller can see its completion before GfxFsRead has
    // returned.
    Complete(head);
    return 0;
  }
  head->m_i32State = kGfxFsFilePending;
  std::uint32_t got = 0;
  const bool ok = os::ReadFile(file->m_hFile, buffer, bytes, &got, nullptr);
  NoteSystemError();
  // The state separates the two ways to get 0 bytes: failed after an error, idle at the end of the
  // file.
  if (!ok) {
    head->m_i32State = kGfxFsFileFailed;
    return 0;
  }
  file->m_u64Position += got;
  head->m_i32State = kGfxFsFileIdle;
  return got;
}

std::uint32_t WindowsWrite(GfxFsFile* head, const void* buffer, std::uint32_t bytes) {
  GfxWindowsFile* file = AsWindows(head);
  head->m_i32State = kGfxFsFilePending;
  std::uint32_t put = 0;
  const bool ok = os::WriteFile(file->m_hFile, buffer, bytes, &put, nullptr);
  NoteSystemError();
  if (!ok) {
    head->m_i32State = kGfxFsFileFailed;
    return 0;
  }
  file->m_u64Position += put;
  // Writing past the old end extends the size, which keeps WindowsEof right without asking the
  // system again.
  if (file->m_u64Position > file->m_u64Size) file->m_u64Size = file->m_u64Position;
  head->m_i32State = kGfxFsFileIdle;
  return put;
}

std::int32_t WindowsSync(GfxFsFile* head, std::int32_t wait) {
  GfxWindowsFile* file = AsWindows(head);
  // A synchronous file has nothing to collect, as its operations finish within their calls.
  if (!head->m_i32Async) return head->m_i32State;
  GfxFileSystem* fs = head->m_pFileSystem;
  if (head->m_i32State == kGfxFsFileOpening) {
    fs->m_i32Status = kGfxFsStatusAsyncFailure;
    char name[kGfxFsNameCapacity];
    // WindowsOpen writes m_szName while it still has its name argument, so it gets a copy.
    std::memcpy(name, file->m_szName, sizeof name);
    WindowsOpen(head, name, file->m_u32Access);
    if (head->m_i32State != kGfxFsFileOpening) fs->m_i32Status = kGfxFsStatusNormal;
  }
  // A retried open that succeeded is pending now and goes on to its completion below; one that
  // failed again leaves here.
  if (head->m_i32State != kGfxFsFilePending) return head->m_i32State;

  // This is the value for an open. A read replaces it with its byte count, and for a seek Complete
  // takes the position instead.
  head->m_u32FinishedValue = static_cast<std::uint32_t>(file->m_u64Size);
  if (head->m_i32PendingOp == kGfxFsOpRead) {
    std::uint32_t got = 0;
    if (!os::GetOverlappedResult(file->m_hFile, &file->m_Overlapped, &got, wait != 0)) {
      const std::uint32_t error = os::GetLastError();
      NoteSystemError();
      // The read is still running, so the record stays pending for a later sync.
      if (error == os::ERROR_SUCCESS || error == os::ERROR_IO_INCOMPLETE || error == os::ERROR_IO_PENDING)
        return head->m_i32State;
      // A real failure: reported through the status word and tried again.
      fs->m_i32Status = kGfxFsStatusAsyncFailure;
      // WindowsRead accepts only an idle file. The position has not moved, so the retry reads the
      // same range into the same buffer.
      head->m_i32State = kGfxFsFileIdle;
      WindowsRead(head, file->m_pReadBuffer, file->m_u32ReadBytes);
      return head->m_i32State;
    }
    CloseReadEvent(file);
    fs->m_i32Status = kGfxFsStatusNormal;
    // Overlapped reads leave the handle's position alone, so it is advanced by the bytes received:
    // 2048 bytes read at 4096 give 6144.
    WindowsSeek(head, static_cast<std::int32_t>(got), kGfxFsSeekCurrent);
    head->m_u32FinishedValue = got;
  }
  // Idle before the callback runs, or a read started from inside it would be turned away.
  head->m_i32State = kGfxFsFileIdle;
  Complete(head);
  return head->m_i32State;
}

// Cancels the pending operation: a read in flight is waited for and dropped
// without its completion; the file stays open and idle.
std::int32_t WindowsAbort(GfxFsFile* head) {
  GfxWindowsFile* file = AsWindows(head);
  // Only a read has input in flight that could still write into the caller's buffer; opens and
  // seeks are just marked as pending.
  if (head->m_i32Async && head->m_i32State == kGfxFsFilePending && head->m_i32PendingOp == kGfxFsOpRead) {
    std::uint32_t got = 0;
    os::GetOverlappedResult(file->m_hFile, &file->m_Overlapped, &got, true);
  }
  CloseReadEvent(file);
  head->m_i32PendingOp = kGfxFsOpNone;
  head->m_i32State = file->m_hFile != os::INVALID_HANDLE_VALUE ? kGfxFsFileIdle : kGfxFsFileFree;
  return 1;
}

std::int32_t WindowsEof(GfxFsFile* head) {
  const GfxWindowsFile* file = AsWindows(head);
  // Judged by the position after the last collected operation, so a pending read does not count
  // yet. A failed seek counts as the end, which stops loops that read until then.
  return file->m_u64Position == kInvalidPosition || file->m_u64Position >= file->m_u64Size;
}

std::int32_t WindowsStatus(GfxFsFile* head) {
  // Asking for the state also moves the file on: a finished operation is collected and its
  // callback runs within this call.
  if (head->m_i32State != kGfxFsFileFree) WindowsSync(head, 0);
  return head->m_i32State;
}

std::int32_t WindowsExists(GfxFileSystem* fs, const char* name) {
  const char* prefix = fs->m_pszPrefix ? fs->m_pszPrefix : "";
  const std::size_t prefixLength = std::strlen(prefix);
  const char* rest = (prefixLength && !std::strncmp(name, prefix, prefixLength)) ? name + prefixLength : name;
  // A name too long for WindowsOpen to accept counts as missing.
  if (prefixLength + std::strlen(rest) >= kGfxFsNameCapacity) return 0;
  const bool found = os::GetFileAttributes(name) != os::INVALID_FILE_ATTRIBUTES;
  NoteSystemError();
  return found;
}

// The file system for a name: the first ':' whose leading text is a registered
// prefix wins; otherwise the default.
GfxFileSystem* ChooseFileSystem(const char* name) {
  if (!g_FsManager.m_pFirst) return nullptr;
  for (const char* colon = std::strchr(name, ':'); colon; colon = std::strchr(colon + 1, ':')) {
    // The length includes the colon. For "cd:a.txt" it is 3, so the prefix has to be registered as
    // "cd:"; in "cd:x:a" the next round tries "cd:x:".
    const std::size_t length = static_cast<std::size_t>(colon - name) + 1;
    for (GfxFileSystem* fs = g_FsManager.m_pFirst; fs; fs = fs->m_pNext) {
      const char* prefix = fs->m_pszPrefix ? fs->m_pszPrefix : "";
      if (std::strlen(prefix) == length && !std::strncmp(prefix, name, length)) return fs;
    }
  }
  if (!g_FsManager.m_pDefault) ReportError(kGfxFsErrorNotFound);
  return g_FsManager.m_pDefault;
}

}  // namespace

// The memory is zeroed, and new Windows records depend on that for their null events and clear
// flags. A request for 0 bytes still gets a block, so null means failure alone.
void* GfxFsAllocate(std::size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }
void GfxFsRelease(void* memory) { std::free(memory); }

void GfxFsManagerInit(std::int32_t maximum, std::int32_t setting) {
  g_FsManager = GfxFsManager{};
  g_FsManager.m_i32Maximum = maximum;
  g_FsManager.m_i32Setting = setting;
  g_FsManager.m_i32Initialised = 1;
}

void GfxFsManagerClose() {
  if (!g_FsManager.m_i32Initialised) return;
  // Must come before the lock is taken and before any record is released, since the thread needs
  // the lock to finish its pass and uses the records during it.
  StopCompletionThread();
  GfxFileSystem* fs = g_FsManager.m_pFirst;
  while (fs) {
    GfxFileSystem* next = fs->m_pNext;
    for (std::int32_t i = 0; i < fs->m_i32RecordCount; ++i) {
      GfxFsFile* file = fs->m_Methods.m_pfnRecord(fs, i);
      if (!file || file->m_i32State == kGfxFsFileFree) continue;
      // The lock is taken for one file at a time, around the close method that edits the
      // completion list.
      std::lock_guard<std::recursive_mutex> guard(FsLock());
      fs->m_Methods.m_pfnClose(file);
      file->m_i32State = kGfxFsFileFree;
    }
    if (fs->m_Methods.m_pfnDestroyRecords) fs->m_Methods.m_pfnDestroyRecords(fs);
    GfxFsRelease(fs->m_pszPrefix);
    fs->m_pszPrefix = nullptr;
    if (fs->m_Methods.m_pfnShutDown) fs->m_Methods.m_pfnShutDown(fs);
    GfxFsRelease(fs);
    fs = next;
  }
  // The error callback outlives the manager, so errors after closing still reach it.
  const auto callback = g_FsManager.m_pfnErrorCallback;
  g_FsManager = GfxFsManager{};
  g_FsManager.m_pfnErrorCallback = callback;
}

bool GfxFsManagerHasRoom() {
  // A maximum of 0 or less means no limit.
  if (g_FsManager.m_i32Maximum <= 0 || g_FsManager.m_i32Count < g_FsManager.m_i32Maximum) return true;
  ReportError(kGfxFsErrorManagerFull);
  return false;
}

GfxFsManager* GfxFsGetManager() { return &g_FsManager; }

GfxFileSystem* GfxFsFind(const char* name) {
  for (GfxFileSystem* fs = g_FsManager.m_pFirst; fs; fs = fs->m_pNext)
    if (name && !std::strcmp(fs->m_szName, name)) return fs;
  ReportError(kGfxFsErrorNotFound);
  return nullptr;
}

bool GfxFsNameTaken(const char* name) {
  if (GfxFsFind(name)) {
    ReportError(kGfxFsErrorNameTaken);
    return true;
  }
  return false;
}

// Unlike GfxFsFind, a miss is an ordinary answer here and goes unreported.
GfxFileSystem* GfxFsFindByPrefix(const char* prefix) {
  for (GfxFileSystem* fs = g_FsManager.m_pFirst; fs; fs = fs->m_pNext)
    if (prefix && fs->m_pszPrefix && !std::strcmp(fs->m_pszPrefix, prefix)) return fs;
  return nullptr;
}

bool GfxFsRegister(GfxFileSystem* fs) {
  if (!fs || !GfxFsManagerHasRoom() || GfxFsFind(fs->m_szName)) return false;
  // Runs before the file system is linked, so no search finds one that has not been set up.
  if (fs->m_Methods.m_pfnSetUp) fs->m_Methods.m_pfnSetUp(fs);
  // Newest first: searches meet the latest registration before older ones.
  fs->m_pNext = g_FsManager.m_pFirst;
  g_FsManager.m_pFirst = fs;
  ++g_FsManager.m_i32Count;
  return true;
}

void GfxFsSetDefault(GfxFileSystem* fs) { g_FsManager.m_pDefault = fs; }

GfxFsFile* GfxFsOpenOn(GfxFileSystem* fs, const char* name, std::uint32_t access, GfxFsCompletion completion,
                       void* userData) {
  if (!fs) {
    ReportError(kGfxFsErrorNoFileSystem);
    return nullptr;
  }
  if (!name) return nullptr;
  GfxFsFile* file = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FsLock());
    for (std::int32_t i = 0; i < fs->m_i32RecordCount && !file; ++i) {
      GfxFsFile* record = fs->m_Methods.m_pfnRecord(fs, i);
      if (record && record->m_i32State == kGfxFsFileFree) file = record;
    }
    if (!file) {
      g_FsManager.m_u32LastSystemError = kGfxFsErrorNoFreeRecord;
      ReportError(kGfxFsErrorNoFreeRecord);
      return nullptr;
    }
    // Claims the record while the lock is held, so that a second open cannot choose it too. The
    // open method itself runs without the lock.
    file->m_i32State = kGfxFsFileOpening;
  }
  file->m_pFileSystem = fs;
  if ((access & kGfxFsAsync) || file->m_i32Async || fs->m_i32DefaultAsync) {
    // Set before the open method runs, because the sync that completes the open reads the
    // operation and the callback from the record. A synchronous file ignores the completion
    // argument.
    file->m_i32PendingOp = kGfxFsOpOpen;
    file->m_pfnCompletion = completion;
    file->m_pUserData = userData;
    if (fs->m_i32DefaultAsync) access |= kGfxFsAsync;
  }
  // Any other answer frees the record again, so the caller gets either a claimed file or null.
  if (fs->m_Methods.m_pfnOpen(file, name, access) == kGfxFsOpenDone) return file;
  file->m_i32State = kGfxFsFileFree;
  return nullptr;
}

GfxFsFile* GfxFsOpenWithFlags(const char* name, std::uint32_t access, GfxFsCompletion completion, void* userData) {
  if (!name) return nullptr;
  GfxFileSystem* fs = ChooseFileSystem(name);
  if (!fs) return nullptr;
  return GfxFsOpenOn(fs, name, access, completion, userData);
}

// Never asks for asynchronous access itself, but a file system whose default is asynchronous still
// opens the file that way, without a callback.
GfxFsFile* GfxFsOpen(const char* name, const char* mode) {
  if (!mode) return nullptr;
  const bool plus = std::strchr(mode, '+') != nullptr;
  std::uint32_t access = 0;
  if (std::strchr(mode, 'r')) access |= plus ? (kGfxFsRead | kGfxFsWrite | kGfxFsAppend) : kGfxFsRead;
  // Lacking the append flag, a plain "w" makes WindowsOpen start with an empty file.
  if (std::strchr(mode, 'w')) access |= kGfxFsWrite | kGfxFsCreate | (plus ? kGfxFsRead : 0);
  if (std::strchr(mode, 'a')) {
    access |= kGfxFsWrite | kGfxFsAppend | (plus ? kGfxFsRead : 0);
    if (std::strchr(mode, 'b')) access |= kGfxFsCreate;
  }
  return GfxFsOpenWithFlags(name, access, nullptr, nullptr);
}

std::int32_t GfxFsClose(GfxFsFile* file) {
  if (!file || !file->m_pFileSystem) return -1;
  // The lock is recursive, so a completion callback may close its own file.
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  file->m_pFileSystem->m_Methods.m_pfnClose(file);
  file->m_i32State = kGfxFsFileFree;
  return 0;
}

std::uint32_t GfxFsRead(void* buffer, std::uint32_t itemSize, std::uint32_t count, GfxFsFile* file) {
  // Keeps the product within 32 bits: with 4-byte items the largest count is 0x3FFFFFFF, and
  // 0x40000000 is refused.
  if (!file || !itemSize || count > UINT32_MAX / itemSize) return 0;
  const auto read = file->m_pFileSystem->m_Methods.m_pfnRead;
  if (!read) return 0;
  // The completion thread may be syncing an asynchronous file, so its reads take the lock.
  // Synchronous files are never given to that thread and read without it, so a slow disk does not
  // hold up other users.
  if (file->m_i32Async) {
    std::lock_guard<std::recursive_mutex> guard(FsLock());
    return read(file, buffer, itemSize * count) / itemSize;
  }
  // Answers whole items: 10 bytes read as 4-byte items give 2, though the position has moved by
  // 10.
  return read(file, buffer, itemSize * count) / itemSize;
}

std::uint32_t GfxFsWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t count, GfxFsFile* file) {
  if (!file || !itemSize || count > UINT32_MAX / itemSize || !file->m_pFileSystem->m_Methods.m_pfnWrite) return 0;
  return file->m_pFileSystem->m_Methods.m_pfnWrite(file, buffer, itemSize * count) / itemSize;
}

std::int32_t GfxFsSeek(GfxFsFile* file, std::int32_t offset, std::int32_t origin) {
  if (origin < 0 || origin > 2 || !file || !file->m_pFileSystem->m_Methods.m_pfnSeek) return -1;
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  if (file->m_i32Async) {
    // The seek takes place within this call; the pending state only defers its callback to the
    // next sync.
    file->m_i32State = kGfxFsFilePending;
    file->m_i32PendingOp = kGfxFsOpSeek;
  }
  // The methods number the origins from 1, so 0..2 become 1..3.
  file->m_pFileSystem->m_Methods.m_pfnSeek(file, offset, origin + 1);
  // No input will signal the event for a seek, so the thread is woken by hand.
  if (file->m_i32Async && file->m_pFileSystem->m_Methods.m_pfnRecord == WindowsRecord)
    WakeCompletionThread(AsWindows(file));
  return 0;
}

// Reads up to size - 1 bytes ahead, cuts at the first line feed and gives the rest back by
// seeking. With "ab\r\ncd" 6 bytes arrive, folding leaves "ab\ncd" with 5, and 2 lie past the
// line, so the seek by -2 ends at 4, the start of "cd".
char* GfxFsGets(char* buffer, std::int32_t size, GfxFsFile* file) {
  if (!buffer || size < 2 || !file) return nullptr;
  std::uint32_t got = GfxFsRead(buffer, 1, static_cast<std::uint32_t>(size - 1), file);
  if (!got) return nullptr;
  for (std::uint32_t i = 0; i < got; ++i) {
    // A carriage return without a line feed after it in the bytes read stays in the text.
    if (buffer[i] == '\r' && i + 1 < got && buffer[i + 1] == '\n') {
      std::memmove(buffer + i, buffer + i + 1, got - i - 1);
      --got;
    }
    if (buffer[i] == '\n') {
      // Bytes read past the line go back to the file; the folded CR was read too.
      const std::uint32_t after = got - i - 1;
      buffer[i + 1] = '\0';
      if (after) GfxFsSeek(file, -static_cast<std::int32_t>(after), 1);
      return buffer;
    }
  }
  // No line feed was found. At most size - 1 bytes were read, so the terminator fits.
  buffer[got] = '\0';
  return buffer;
}

std::int32_t GfxFsEof(GfxFsFile* file) {
  // A null file or a missing method counts as the end, so reading loops stop.
  if (!file || !file->m_pFileSystem->m_Methods.m_pfnEof) return 1;
  return file->m_pFileSystem->m_Methods.m_pfnEof(file);
}

std::int32_t GfxFsAbort(GfxFsFile* file) {
  if (!file || !file->m_pFileSystem->m_Methods.m_pfnAbort) return 0;
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  return file->m_pFileSystem->m_Methods.m_pfnAbort(file);
}

std::int32_t GfxFsTell(GfxFsFile* file) {
  if (!file) return -1;
  if (file->m_pFileSystem->m_Methods.m_pfnRecord != WindowsRecord) {
    // Other kinds keep their own position: ask their seek method for it.
    if (!file->m_pFileSystem->m_Methods.m_pfnSeek) return -1;
    std::lock_guard<std::recursive_mutex> guard(FsLock());
    return static_cast<std::int32_t>(file->m_pFileSystem->m_Methods.m_pfnSeek(file, 0, kGfxFsSeekCurrent));
  }
  // The low 32 bits as a signed number: positions from 2 GB up come out negative, and the invalid
  // position gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(AsWindows(file)->m_u64Position));
}

void GfxFsSyncAll(GfxFileSystem* fs) {
  if (!fs || !fs->m_Methods.m_pfnSync) return;
  // Held for the whole pass, so the callbacks run under it and the completion thread waits
  // meanwhile.
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  for (std::int32_t i = 0; i < fs->m_i32RecordCount; ++i) {
    GfxFsFile* file = fs->m_Methods.m_pfnRecord(fs, i);
    // The state is checked when each record's turn comes, as an earlier callback may have closed
    // the file.
    if (file && file->m_i32State != kGfxFsFileFree) fs->m_Methods.m_pfnSync(file, 0);
  }
}

void GfxFsSetOffFrameDelayForTest(std::uint32_t milliseconds) { g_OffFrameDelayMs.store(milliseconds); }

bool GfxFsOffFrameBusy() {
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  for (const GfxWindowsFile* file : g_Completion.m_Records) {
    const std::int32_t state = file->m_Head.m_i32State;
    if (state == kGfxFsFilePending || state == kGfxFsFileOpening) return true;
  }
  return false;
}

// Takes asynchronous files of a Windows file system. Mark a file before its first read: a read
// already in flight signals its own event and does not wake the thread. The thread starts with the
// first marked file and serves later ones too.
bool GfxFsCompleteOffFrame(GfxFsFile* file) {
  if (!file || !file->m_pFileSystem || file->m_pFileSystem->m_Methods.m_pfnRecord != WindowsRecord ||
      !file->m_i32Async)
    return false;
  std::lock_guard<std::recursive_mutex> guard(FsLock());
  // Checked under the lock, since the file may have been closed before it was obtained.
  if (file->m_i32State == kGfxFsFileFree) return false;
  if (!g_Completion.m_hThread) {
    g_Completion.m_hWake = os::CreateEvent(false, false);
    if (!g_Completion.m_hWake) return false;
    g_Completion.m_hThread = os::StartThread(CompletionThreadMain, nullptr, os::THREAD_PRIORITY_HIGHEST);
    if (!g_Completion.m_hThread) {
      // Undone completely, so that a later call can try again from the start.
      os::CloseHandle(g_Completion.m_hWake);
      g_Completion.m_hWake = nullptr;
      return false;
    }
  }
  GfxWindowsFile* const windows = AsWindows(file);
  if (!windows->m_bOffFrame) {
    windows->m_bOffFrame = true;
    g_Completion.m_Records.push_back(windows);
  }
  // An operation already pending (the open) is collected at once.
  WakeCompletionThread(windows);
  return true;
}

// Lets callers group several file calls; each lock needs its own unlock on the same thread.
void GfxFsLock() { FsLock().lock(); }
void GfxFsUnlock() { FsLock().unlock(); }

bool GfxFsFileExists(const char* name) {
  if (!name) return false;
  GfxFileSystem* fs = ChooseFileSystem(name);
  return fs && fs->m_Methods.m_pfnExists && fs->m_Methods.m_pfnExists(fs, name);
}

// Null means that no obstacle was found. A Windows file is opened on trial, since a name can exist
// and still refuse reading.
const char* GfxFsWhyUnreadable(const char* name) {
  if (!name) return "no name";
  GfxFileSystem* fs = ChooseFileSystem(name);
  if (!fs || !fs->m_Methods.m_pfnExists || !fs->m_Methods.m_pfnExists(fs, name)) return "no such file";
  // Other file systems answer only whether the name exists.
  if (fs->m_Methods.m_pfnOpen != WindowsOpen) return nullptr;
  const os::FileHandle handle =
      os::CreateFile(name, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, os::FILE_ATTRIBUTE_READONLY);
  if (handle != os::INVALID_HANDLE_VALUE) {
    os::CloseHandle(handle);
    return nullptr;
  }
  switch (os::GetLastError()) {
    case os::ERROR_FILE_NOT_FOUND:
    case os::ERROR_PATH_NOT_FOUND:
      return "no such file";
    // Windows also gives this error when a directory is opened like a file, hence the double
    // wording.
    case os::ERROR_ACCESS_DENIED:
      return "not a regular file, or not readable";
    default:
      return "it cannot be opened for reading";
  }
}

// Answers 1 on success, 0 for bad arguments or lack of memory, 2 when the manager is full, 6 for a
// name in use and 7 for a prefix in use. The record method and the default mode must be in place
// beforehand, as each record is initialised through them.
std::int32_t GfxWindowsFileSystemInit(GfxFileSystem* fs, std::int32_t recordCount, const char* name,
                                      const char* prefix) {
  if (!fs || !name || std::strlen(name) >= kGfxFsSystemNameCapacity) return 0;
  if (!prefix) prefix = "";
  if (!GfxFsManagerHasRoom()) return 2;
  if (GfxFsNameTaken(name)) return 6;
  // An empty prefix is compared like any other, so only one registered file system can go without
  // one.
  if (GfxFsFindByPrefix(prefix)) return 7;
  std::memcpy(fs->m_szName, name, std::strlen(name) + 1);
  fs->m_i32RecordCount = recordCount;
  for (std::int32_t i = 0; i < recordCount; ++i) {
    GfxFsFile* file = fs->m_Methods.m_pfnRecord(fs, i);
    file->m_i32State = kGfxFsFileFree;
    file->m_i32Async = fs->m_i32DefaultAsync;
    file->m_i32PendingOp = kGfxFsOpNone;
    file->m_pFileSystem = fs;
  }
  const std::size_t prefixLength = std::strlen(prefix);
  // The file system owns this copy, which GfxFsManagerClose releases.
  fs->m_pszPrefix = static_cast<char*>(GfxFsAllocate(prefixLength + 1));
  if (!fs->m_pszPrefix) return 0;
  std::memcpy(fs->m_pszPrefix, prefix, prefixLength + 1);
  fs->m_i32Status = kGfxFsStatusNormal;
  // Clears both hooks, so a caller that wants them must install them after this call and before
  // GfxFsRegister.
  fs->m_Methods.m_pfnSetUp = nullptr;
  fs->m_Methods.m_pfnShutDown = nullptr;
  return 1;
}

// Builds the file system without registering it; it can be found by name or prefix only after
// GfxFsRegister.
GfxFileSystem* GfxWindowsFileSystemCreate(std::int32_t recordCount, const char* prefix, const char* name) {
  if (recordCount < 0 || !name || GfxFsNameTaken(name)) return nullptr;
  auto* fs = static_cast<GfxWindowsFileSystem*>(GfxFsAllocate(sizeof(GfxWindowsFileSystem)));
  if (!fs) return nullptr;
  fs->m_pRecords = static_cast<GfxWindowsFile*>(GfxFsAllocate(sizeof(GfxWindowsFile) * recordCount));
  if (!fs->m_pRecords) {
    GfxFsRelease(fs);
    return nullptr;
  }
  GfxFileSystemMethods& methods = fs->m_Head.m_Methods;
  methods.m_pfnRecord = WindowsRecord;
  methods.m_pfnDestroyRecords = WindowsDestroyRecords;
  methods.m_pfnOpen = WindowsOpen;
  methods.m_pfnClose = WindowsClose;
  methods.m_pfnRead = WindowsRead;
  methods.m_pfnWrite = WindowsWrite;
  methods.m_pfnSeek = WindowsSeek;
  methods.m_pfnSync = WindowsSync;
  methods.m_pfnAbort = WindowsAbort;
  methods.m_pfnEof = WindowsEof;
  methods.m_pfnStatus = WindowsStatus;
  methods.m_pfnExists = WindowsExists;
  fs->m_Head.m_i32RecordCount = recordCount;  // the record method answers within this count
  if (GfxWindowsFileSystemInit(&fs->m_Head, recordCount, name, prefix) != 1) {
    // Still null from the zeroed allocation when the initialisation stopped before copying the
    // prefix, and releasing null does nothing.
    GfxFsRelease(fs->m_Head.m_pszPrefix);
    GfxFsRelease(fs->m_pRecords);
    GfxFsRelease(fs);
    return nullptr;
  }
  char root[kGfxFsNameCapacity + 2];
  // Prefix "d:" gives the root "d:\"; an empty one gives "\", the root of the current drive.
  std::snprintf(root, sizeof root, "%s\\", prefix ? prefix : "");
  // Keeps Windows from showing an error box when the drive has no medium; the earlier mode is
  // restored right after the query.
  const std::uint32_t previousMode = os::SetErrorMode(os::SEM_FAILCRITICALERRORS);
  std::uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  // When the query fails the sector size stays 0, so callers must be ready for that answer.
  if (os::GetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    fs->m_u32SectorSize = bytesPerSector;
  os::SetErrorMode(previousMode);
  return &fs->m_Head;
}

std::uint32_t GfxWindowsFileSystemSectorSize(const GfxFileSystem* fs) {
  if (!fs || fs->m_Methods.m_pfnRecord != WindowsRecord) return 0;
  return reinterpret_cast<const GfxWindowsFileSystem*>(fs)->m_u32SectorSize;
}
