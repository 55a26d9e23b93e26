/*
 * Carries Win32-shaped file, volume and event calls out on POSIX descriptors. Names are first
 * resolved to host paths; an opened file becomes a FileTag, kept in a process-wide list that later
 * opens are tested against for sharing. Plain reads and writes run on the calling thread, while
 * overlapped ones become IoRequest records that one worker executes in queue order. Their results
 * stay on the file's list until they are collected, the Overlapped record is reused or the handle
 * closes. Failure codes go to a thread-local last error, to be read on the same thread before
 * another call replaces it.
 */
#include "platform/os/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/detail/path_index.h"

namespace os {

// Event state with a count of owners: one for the creator's handle, plus one for each request in
// flight that will signal it. The last owner to let go deletes the record.
struct EventTag {
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = false;
  bool manualReset = false;
  std::atomic<int> references{1};
};

namespace {

// One overlapped operation; owned by the file's list from issue to collection
// (or to the close of the file).
struct IoRequest {
  FileTag* file = nullptr;
  const Overlapped* key = nullptr;  // identifies the operation; never written by the worker
  bool write = false;
  void* buffer = nullptr;
  std::uint32_t bytes = 0;
  std::uint64_t offset = 0;
  EventHandle event = nullptr;  // one reference held while in flight
  bool done = false;            // guarded by the file's lock
  std::uint32_t error = ERROR_SUCCESS;
  std::uint32_t transferred = 0;
};

}  // namespace

struct FileTag {
  int fd = -1;
  std::uint32_t access = 0;
  std::uint32_t share = 0;
  bool overlapped = false;
  // Device and inode together identify the file itself, so two names or hard links for one file
  // still meet under the same sharing rules.
  dev_t device = 0;
  ino_t inode = 0;
  // Guards the requests, their results and `inFlight`; the worker marks
  // completion under it, after signalling the event.
  std::mutex lock;
  // Notified after each finished request: GetOverlappedResult waits on it for one request,
  // CloseHandle for inFlight to reach 0.
  std::condition_variable completed;
  std::vector<IoRequest*> requests;
  // Requests queued or running. A finished but uncollected one is still in `requests` but no
  // longer counted here.
  int inFlight = 0;
};

namespace {

thread_local std::uint32_t t_lastError = ERROR_SUCCESS;
std::atomic<std::uint32_t> g_errorMode{0};
// Swapped back to 0 by the operation that picks it up, so one injected error hits a single
// operation.
std::atomic<std::uint32_t> g_failNextOverlapped{0};

// Codes without a case become ERROR_GEN_FAILURE. A caller that needs another answer tests errno
// before coming here, as CreateDirectory does for EEXIST and ENOENT.
std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENXIO: return ERROR_ACCESS_DENIED;  // ENXIO: a FIFO without a reader
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Answers false so that a bool function can set the error and leave in one statement; functions
// that answer a handle or a size call it and then return their own failure value.
bool Fail(std::uint32_t error) {
  t_lastError = error;
  return false;
}

// Has to follow the failing call directly, because a library call in between may overwrite errno.
// Where a close comes first, CreateFile saves the translated code beforehand.
bool FailErrno() { return Fail(ErrorFromErrno(errno)); }

// Open handles of this process, for the sharing rules.
std::mutex& OpenFilesLock() {
  static std::mutex lock;
  return lock;
}
std::vector<FileTag*>& OpenFiles() {
  static std::vector<FileTag*> files;
  return files;
}

// The test runs both ways: the held handle must share what the new one asks for, and the new one
// must share what the held one already has. Example: a handle held with GENERIC_READ and
// FILE_SHARE_READ refuses a new GENERIC_WRITE open at the second test, whatever the new one
// shares.
bool SharingAllows(const FileTag& held, std::uint32_t access, std::uint32_t share) {
  if ((access & GENERIC_READ) && !(held.share & FILE_SHARE_READ)) return false;
  if ((access & GENERIC_WRITE) && !(held.share & FILE_SHARE_WRITE)) return false;
  if ((held.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if ((held.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

// Full transfer with retries on interruption; answers the bytes moved, or -1.
std::int64_t ReadAll(int fd, void* buffer, std::uint32_t bytes, const std::uint64_t* offset) {
  std::uint32_t done = 0;
  auto* bytesOut = static_cast<unsigned char*>(buffer);
  while (done < bytes) {
    // With an offset, pread leaves the descriptor's file pointer alone, as overlapped operations
    // require; without one, read advances it.
    const ssize_t got = offset ? pread(fd, bytesOut + done, bytes - done, static_cast<off_t>(*offset + done))
                               : read(fd, bytesOut + done, bytes - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file. The count so far is answered as a success, so a 100-byte request with 30 bytes
    // left gives 30, and the next one 0.
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

// Same loop as ReadAll for the other direction. An error part-way answers -1, and bytes already
// written stay in the file.
std::int64_t WriteAll(int fd, const void* buffer, std::uint32_t bytes, const std::uint64_t* offset) {
  std::uint32_t done = 0;
  const auto* bytesIn = static_cast<const unsigned char*>(buffer);
  while (done < bytes) {
    const ssize_t put = offset ? pwrite(fd, bytesIn + done, bytes - done, static_cast<off_t>(*offset + done))
                               : write(fd, bytesIn + done, bytes - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::uint32_t>(put);
  }
  return done;
}

// The thread that takes the count from 1 to 0 deletes the event; acquire-release ordering makes
// the other owners' last use of it happen before the delete. Null is accepted, for requests that
// carry no event.
void ReleaseEvent(EventHandle event) {
  if (event && event->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete event;
}

// The single worker that carries out overlapped operations in issue order.
class IoWorker {
 public:
  // Runs at process exit, as the worker is a function-local static. Run leaves its loop once the
  // queue is empty, so requests still queued are carried out before the join returns.
  ~IoWorker() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // The first request starts the thread, under the lock so that two callers cannot both start it.
  // False means the thread could not be started; the request was not queued and still belongs to
  // the caller.
  bool Queue(IoRequest* request) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { Run(); });
      } catch (...) {
        return false;
      }
    }
    m_queue.push_back(request);
    m_wake.notify_one();
    return true;
  }

 private:
  void Run() {
    for (;;) {
      IoRequest* request;
      {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return m_stop || !m_queue.empty(); });
        // The wait ended with nothing queued, so m_stop must be set. While requests remain they
        // are taken first, even after a stop.
        if (m_queue.empty()) return;
        request = m_queue.front();
        m_queue.pop_front();
      }
      // Called without m_lock, so other threads can queue requests during a slow transfer.
      Execute(request);
    }
  }

  // Runs on the worker thread. The transfer itself needs no lock, because the request's inputs do
  // not change after queuing; the results are published under the file's lock. Once that lock is
  // released a collector may delete the request.
  static void Execute(IoRequest* request) {
    std::uint32_t error = g_failNextOverlapped.exchange(0);
    std::int64_t moved = 0;
    if (!error) {
      moved = request->write ? WriteAll(request->file->fd, request->buffer, request->bytes, &request->offset)
                             : ReadAll(request->file->fd, request->buffer, request->bytes, &request->offset);
      if (moved < 0) {
        error = ErrorFromErrno(errno);
        moved = 0;
      } else if (moved == 0 && request->bytes && !request->write) {
        // The size was checked at issue, but the file can shrink before the worker gets here. A
        // request for 0 bytes does not count as end of file.
        error = ERROR_HANDLE_EOF;
      }
    }
    FileTag* file = request->file;
    std::lock_guard<std::mutex> guard(file->lock);
    // Signalled before `done` and under the file's lock: a thread woken by the
    // event that collects the result waits on this lock and then finds it done.
    if (request->event) {
      SetEvent(request->event);
      ReleaseEvent(request->event);
      request->event = nullptr;
    }
    request->error = error;
    request->transferred = static_cast<std::uint32_t>(moved);
    request->done = true;
    --file->inFlight;
    // Notified with the lock still held: a waiting CloseHandle cannot go on to delete the file,
    // and this condition variable with it, before notify_all returns.
    file->completed.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<IoRequest*> m_queue;
  std::thread m_thread;
  bool m_stop = false;
};

IoWorker& Worker() {
  static IoWorker worker;
  return worker;
}

bool Resolve(const char* name, std::string* hostPath) {
  std::uint32_t error = ERROR_SUCCESS;
  if (!detail::ResolveHostPath(name, hostPath, &error)) return Fail(error);
  return true;
}

// Checks, records and queues one operation. It answers false even when all went well;
// ERROR_IO_PENDING is what tells a queued operation from a refused one. The request joins the
// file's list before the worker sees it, since that list is where its result is looked up.
bool IssueOverlapped(FileHandle file, void* buffer, std::uint32_t bytes, Overlapped* overlapped, bool write) {
  if (!file->overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!(file->access & (write ? GENERIC_WRITE : GENERIC_READ))) return Fail(ERROR_ACCESS_DENIED);
  // The two halves form one 64-bit offset: offsetHigh 1 with offset 16 gives 0x100000010.
  const std::uint64_t offset = (static_cast<std::uint64_t>(overlapped->offsetHigh) << 32) | overlapped->offset;
  if (!write) {
    struct stat info;
    if (fstat(file->fd, &info) != 0) return FailErrno();
    // A read of 0 bytes passes at any offset.
    if (bytes && offset >= static_cast<std::uint64_t>(info.st_size)) return Fail(ERROR_HANDLE_EOF);
  }
  auto* request = new (std::nothrow) IoRequest();
  if (!request) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  request->file = file;
  request->key = overlapped;
  request->write = write;
  request->buffer = buffer;
  request->bytes = bytes;
  request->offset = offset;
  {
    std::lock_guard<std::mutex> guard(file->lock);
    // The record's address is the lookup key, so a file holds at most one request per Overlapped.
    // Reuse while the earlier operation is in flight is refused; otherwise two requests would
    // match the same key.
    for (auto it = file->requests.begin(); it != file->requests.end(); ++it) {
      if ((*it)->key != overlapped) continue;
      if (!(*it)->done) {
        delete request;
        return Fail(ERROR_INVALID_PARAMETER);
      }
      delete *it;  // an uncollected result of an earlier operation on the same record
      file->requests.erase(it);
      break;
    }
    if (overlapped->event) {
      // Reset before the request is queued, so that the worker's signal cannot be wiped out by it.
      // The event's lock is taken inside the file's here and in Execute; taking them the other way
      // round elsewhere could deadlock.
      ResetEvent(overlapped->event);
      overlapped->event->references.fetch_add(1, std::memory_order_relaxed);
      request->event = overlapped->event;
    }
    // Completion alone does not change this value: it stays STATUS_PENDING until
    // GetOverlappedResult copies the result in.
    overlapped->internal = STATUS_PENDING;
    overlapped->internalHigh = 0;
    file->requests.push_back(request);
    ++file->inFlight;
  }
  if (!Worker().Queue(request)) {
    std::lock_guard<std::mutex> guard(file->lock);
    file->requests.pop_back();
    --file->inFlight;
    ReleaseEvent(request->event);
    delete request;
    overlapped->internal = ERROR_NOT_ENOUGH_MEMORY;
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return Fail(ERROR_IO_PENDING);
}

// Works out the absolute target before moving, so a target below 0 gets its own error and leaves
// the pointer where it was. Example: FILE_END with -10 in a 100-byte file gives base 100 and
// position 90, while -101 is refused. A target past the end is accepted and does not grow the
// file.
bool Seek(FileHandle file, std::int64_t distance, std::uint32_t method, std::int64_t* position) {
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  const off_t current = lseek(file->fd, 0, SEEK_CUR);
  struct stat info;
  if (current < 0 || fstat(file->fd, &info) != 0) return FailErrno();
  const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : info.st_size;
  if ((distance < 0 && base + distance < 0)) return Fail(ERROR_NEGATIVE_SEEK);
  const off_t moved = lseek(file->fd, static_cast<off_t>(base + distance), SEEK_SET);
  if (moved < 0) return FailErrno();
  *position = moved;
  t_lastError = ERROR_SUCCESS;
  return true;
}

}  // namespace

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t error) { t_lastError = error; }
std::uint32_t SetErrorMode(std::uint32_t mode) { return g_errorMode.exchange(mode); }

void FailNextOverlappedForTest(std::uint32_t error) { g_failNextOverlapped.store(error); }

// The name goes to mkfifo as given, without the path rules that CreateFile applies.
bool MakeFifoForTest(const char* name) { return name != nullptr && mkfifo(name, 0666) == 0; }

// Works in stages: resolve the name, open without truncating, refuse what is not a regular file,
// test sharing, and only then truncate and list the handle. A failure after the open closes the
// descriptor before returning.
FileHandle CreateFile(const char* name, std::uint32_t desiredAccess, std::uint32_t shareMode,
                      std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
  std::string hostPath;
  if (!Resolve(name, &hostPath)) return INVALID_HANDLE_VALUE;
  // The range test relies on the dispositions being the consecutive values 1 to 5.
  // TRUNCATE_EXISTING needs write access because ftruncate does.
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
      (creationDisposition == TRUNCATE_EXISTING && !(desiredAccess & GENERIC_WRITE))) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool reading = desiredAccess & GENERIC_READ;
  const bool writing = desiredAccess & GENERIC_WRITE;
  // With neither access bit the descriptor is opened read-only, but `access` stays 0, so ReadFile
  // and WriteFile refuse the handle while size queries still work.
  const int mode = writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Used only when the file is created here, and reduced by the umask. The mode does not restrict
  // the descriptor that creates the file, so a read-only file can still be filled through this
  // handle.
  const mode_t permissions = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const bool mayCreate = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                         creationDisposition == OPEN_ALWAYS;

  // Opened without truncation first: the sharing rules are checked before the
  // file's contents are touched.
  int fd = -1;
  bool created = false;
  // Opening and creating are separate steps so that `created` is exact. Another process may create
  // or delete the file in between: ENOENT from the open leads to an exclusive create, and EEXIST
  // from that leads back to the open, for at most four rounds. Example: OPEN_ALWAYS on a missing
  // name fails the first open, then creates the file in the same round.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    if (creationDisposition != CREATE_NEW) {
      fd = open(hostPath.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0 || errno != ENOENT || !mayCreate) break;
    }
    fd = open(hostPath.c_str(), mode | O_CLOEXEC | O_NONBLOCK | O_CREAT | O_EXCL, permissions);
    if (fd >= 0) created = true;
    else if (errno != EEXIST || creationDisposition == CREATE_NEW) break;
  }
  if (fd < 0) {
    std::uint32_t error = ErrorFromErrno(errno);
    if (error == ERROR_FILE_NOT_FOUND) {
      // Win32 tells a missing folder from a missing file.
      const std::size_t slash = hostPath.rfind('/');
      struct stat info;
      if (slash != std::string::npos && slash > 0 && stat(hostPath.substr(0, slash).c_str(), &info) != 0)
        error = ERROR_PATH_NOT_FOUND;
    }
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  // Opened without blocking so that a FIFO or device under a file's name
  // cannot stall the caller; only regular files are files here.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Later transfers expect a blocking descriptor: ReadAll and WriteAll retry on EINTR but treat
  // EAGAIN as an error.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const std::uint32_t error = ErrorFromErrno(errno);
    close(fd);
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }

  auto* file = new (std::nothrow) FileTag();
  if (!file) {
    close(fd);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  file->fd = fd;
  file->access = desiredAccess & (GENERIC_READ | GENERIC_WRITE);
  file->share = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE);
  file->overlapped = flagsAndAttributes & FILE_FLAG_OVERLAPPED;
  file->device = info.st_dev;
  file->inode = info.st_ino;
  {
    // Held from the sharing test through truncation to the insertion. Released earlier, it would
    // let two conflicting opens both pass before either was listed.
    std::lock_guard<std::mutex> guard(OpenFilesLock());
    for (const FileTag* held : OpenFiles()) {
      if (held->device != file->device || held->inode != file->inode) continue;
      if (!SharingAllows(*held, file->access, file->share)) {
        close(fd);
        delete file;
        Fail(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
    }
    if (!created && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) &&
        ftruncate(fd, 0) != 0) {
      const std::uint32_t error = ErrorFromErrno(errno);
      close(fd);
      delete file;
      Fail(error);
      return INVALID_HANDLE_VALUE;
    }
    OpenFiles().push_back(file);
  }
  if (created) detail::NotePathCreated(hostPath);
  t_lastError = (!created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS))
                    ? ERROR_ALREADY_EXISTS
                    : ERROR_SUCCESS;
  return file;
}

// The worker uses this record and the callers' buffers until inFlight is 0, so the wait has to
// come before anything is freed. Results nobody collected are dropped.
bool CloseHandle(FileHandle file) {
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  {
    std::unique_lock<std::mutex> guard(file->lock);
    file->completed.wait(guard, [file] { return file->inFlight == 0; });
    for (IoRequest* request : file->requests) delete request;
    file->requests.clear();
  }
  {
    // Taken off the list before the delete, so that a concurrent CreateFile does not compare
    // against a freed record.
    std::lock_guard<std::mutex> guard(OpenFilesLock());
    auto& files = OpenFiles();
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
  }
  const int result = close(file->fd);
  delete file;
  // The handle is gone even when close reports an error, so the caller must not close it again.
  if (result != 0) return FailErrno();
  return true;
}

bool ReadFile(FileHandle file, void* buffer, std::uint32_t bytes, std::uint32_t* bytesRead, Overlapped* overlapped) {
  // Cleared first, so that each failure below, ERROR_IO_PENDING included, reports 0 bytes.
  if (bytesRead) *bytesRead = 0;
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!buffer && bytes) return Fail(ERROR_INVALID_PARAMETER);
  if (overlapped) return IssueOverlapped(file, buffer, bytes, overlapped, false);
  if (!(file->access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  const std::int64_t got = ReadAll(file->fd, buffer, bytes, nullptr);
  if (got < 0) return FailErrno();
  if (bytesRead) *bytesRead = static_cast<std::uint32_t>(got);
  t_lastError = ERROR_SUCCESS;
  return true;
}

bool WriteFile(FileHandle file, const void* buffer, std::uint32_t bytes, std::uint32_t* bytesWritten,
               Overlapped* overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!buffer && bytes) return Fail(ERROR_INVALID_PARAMETER);
  // The cast only fits the request's shared buffer field; with `write` set the worker reads from
  // the buffer and does not store into it.
  if (overlapped) return IssueOverlapped(file, const_cast<void*>(buffer), bytes, overlapped, true);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  const std::int64_t put = WriteAll(file->fd, buffer, bytes, nullptr);
  if (put < 0) return FailErrno();
  if (bytesWritten) *bytesWritten = static_cast<std::uint32_t>(put);
  t_lastError = ERROR_SUCCESS;
  return true;
}

// Finds the request by the address of the caller's record, copies the result there and deletes the
// request. A later call finds no request and answers from the record itself, so its status fields
// have to be left alone between calls.
bool GetOverlappedResult(FileHandle file, Overlapped* overlapped, std::uint32_t* bytesTransferred, bool wait) {
  if (bytesTransferred) *bytesTransferred = 0;
  if (!file || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  std::unique_lock<std::mutex> guard(file->lock);
  const auto it = std::find_if(file->requests.begin(), file->requests.end(),
                               [overlapped](const IoRequest* request) { return request->key == overlapped; });
  if (it != file->requests.end()) {
    IoRequest* request = *it;
    if (!request->done) {
      if (!wait) return Fail(ERROR_IO_INCOMPLETE);
      file->completed.wait(guard, [request] { return request->done; });
    }
    overlapped->internal = request->error;
    overlapped->internalHigh = request->transferred;
    // Searched for again because the wait gives up the lock: other threads may have added or
    // removed requests meanwhile, which makes `it` stale.
    file->requests.erase(std::find(file->requests.begin(), file->requests.end(), request));
    delete request;
  } else if (overlapped->internal == STATUS_PENDING) {
    return Fail(ERROR_INVALID_PARAMETER);  // issued on another handle, or never
  }
  if (bytesTransferred) *bytesTransferred = static_cast<std::uint32_t>(overlapped->internalHigh);
  if (overlapped->internal != ERROR_SUCCESS) return Fail(static_cast<std::uint32_t>(overlapped->internal));
  t_lastError = ERROR_SUCCESS;
  return true;
}

std::uint32_t SetFilePointer(FileHandle file, std::int32_t distance, std::int32_t* distanceHigh,
                             std::uint32_t method) {
  // Each half passes through an unsigned 32-bit type, which keeps a negative low word from
  // sign-extending over the high one. Example: high -1 and low -16 form 0xFFFFFFFFFFFFFFF0, which
  // is -16.
  const std::int64_t wide =
      distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh))
                                                << 32) |
                                               static_cast<std::uint32_t>(distance))
                   : distance;
  std::int64_t position = 0;
  if (!Seek(file, wide, method, &position)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<std::int32_t>(static_cast<std::uint64_t>(position) >> 32);
  // A valid position can also have the low word 0xFFFFFFFF. The last error tells it from a
  // failure, as Seek sets it to 0 on success.
  return static_cast<std::uint32_t>(position);
}

bool SetFilePointerEx(FileHandle file, std::int64_t distance, std::int64_t* newPosition, std::uint32_t method) {
  std::int64_t position = 0;
  if (!Seek(file, distance, method, &position)) return false;
  if (newPosition) *newPosition = position;
  return true;
}

std::uint32_t GetFileSize(FileHandle file, std::uint32_t* sizeHigh) {
  std::int64_t size = 0;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
  // The same rule as for SetFilePointer holds when the low word is 0xFFFFFFFF. Example: a 5 GiB
  // file answers 0x40000000 with a high word of 1.
  return static_cast<std::uint32_t>(size);
}

bool GetFileSizeEx(FileHandle file, std::int64_t* size) {
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  struct stat info;
  if (fstat(file->fd, &info) != 0) return FailErrno();
  *size = info.st_size;
  t_lastError = ERROR_SUCCESS;
  return true;
}

std::uint32_t GetFileAttributes(const char* name) {
  std::string hostPath;
  if (!Resolve(name, &hostPath)) return INVALID_FILE_ATTRIBUTES;
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) {
    FailErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  std::uint32_t attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  // Read-only means that this process may not write the file, as access judges it, rather than a
  // stored attribute. Folders are not marked.
  if (!S_ISDIR(info.st_mode) && access(hostPath.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  t_lastError = ERROR_SUCCESS;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool CreateDirectory(const char* name) {
  std::string hostPath;
  if (!Resolve(name, &hostPath)) return false;
  if (mkdir(hostPath.c_str(), 0777) != 0) {
    // These two cases are picked out first because ErrorFromErrno would answer ERROR_FILE_EXISTS
    // and ERROR_FILE_NOT_FOUND for them.
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno();
  }
  detail::NotePathCreated(hostPath);
  t_lastError = ERROR_SUCCESS;
  return true;
}

bool DeleteFile(const char* name) {
  std::string hostPath;
  if (!Resolve(name, &hostPath)) return false;
  struct stat info;
  // Uses lstat, so a symbolic link to a folder does not count as a folder; unlink then removes the
  // link and leaves its target alone.
  if (lstat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(hostPath.c_str()) != 0) return FailErrno();
  t_lastError = ERROR_SUCCESS;
  return true;
}

namespace {

bool VolumeOf(const char* path, struct statvfs* volume) {
  std::string hostPath;
  // Null and the empty string both stand for the current name ".", which goes through the same
  // path rules.
  if (!Resolve(path && *path ? path : ".", &hostPath)) return false;
  if (statvfs(hostPath.c_str(), volume) != 0) return FailErrno();
  return true;
}

std::uint32_t Clamp32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

bool GetDiskFreeSpace(const char* rootPath, std::uint32_t* sectorsPerCluster, std::uint32_t* bytesPerSector,
                      std::uint32_t* freeClusters, std::uint32_t* totalClusters) {
  struct statvfs volume;
  if (!VolumeOf(rootPath, &volume)) return false;
  constexpr std::uint32_t kSector = 512;
  // The block counts are in units of f_frsize; f_bsize stands in when that field is 0.
  const std::uint64_t block = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
  // Blocks of 4096 bytes give 8 sectors, so a cluster equals a block. Blocks under 512 bytes still
  // give one sector, and the counts below are converted through bytes to match.
  const std::uint32_t sectors = static_cast<std::uint32_t>(std::max<std::uint64_t>(block / kSector, 1));
  const std::uint64_t cluster = static_cast<std::uint64_t>(sectors) * kSector;
  if (sectorsPerCluster) *sectorsPerCluster = sectors;
  if (bytesPerSector) *bytesPerSector = kSector;
  if (freeClusters) *freeClusters = Clamp32(volume.f_bavail * block / cluster);
  if (totalClusters) *totalClusters = Clamp32(volume.f_blocks * block / cluster);
  t_lastError = ERROR_SUCCESS;
  return true;
}

bool GetDiskFreeSpaceEx(const char* directory, std::uint64_t* freeBytesToCaller, std::uint64_t* totalBytes,
                        std::uint64_t* totalFreeBytes) {
  struct statvfs volume;
  if (!VolumeOf(directory, &volume)) return false;
  const std::uint64_t block = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users while f_bfree includes them, so the
  // caller's figure can be the smaller one.
  if (freeBytesToCaller) *freeBytesToCaller = static_cast<std::uint64_t>(volume.f_bavail) * block;
  if (totalBytes) *totalBytes = static_cast<std::uint64_t>(volume.f_blocks) * block;
  if (totalFreeBytes) *totalFreeBytes = static_cast<std::uint64_t>(volume.f_bfree) * block;
  t_lastError = ERROR_SUCCESS;
  return true;
}

EventHandle CreateEvent(bool manualReset, bool initialState) {
  auto* event = new (std::nothrow) EventTag();
  if (!event) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  event->manualReset = manualReset;
  event->signalled = initialState;
  return event;
}

bool SetEvent(EventHandle event) {
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  {
    std::lock_guard<std::mutex> guard(event->lock);
    event->signalled = true;
  }
  // Wakes all waiters, but with an auto-reset event the first to get the lock clears the flag and
  // the others go back to waiting.
  event->changed.notify_all();
  return true;
}

bool ResetEvent(EventHandle event) {
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> guard(event->lock);
  event->signalled = false;
  return true;
}

std::uint32_t WaitForSingleObject(EventHandle event, std::uint32_t milliseconds) {
  if (!event) {
    Fail(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;  // WAIT_FAILED
  }
  std::unique_lock<std::mutex> guard(event->lock);
  const auto ready = [event] { return event->signalled; };
  // Needs its own branch: taken as a duration, this value would end the wait after about 49.7
  // days. A time of 0 goes to the other branch and just polls the flag.
  if (milliseconds == 0xFFFFFFFFu) {
    event->changed.wait(guard, ready);
  } else if (!event->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // Cleared under the same lock hold that saw it set, so one signal of an auto-reset event
  // releases one waiter.
  if (!event->manualReset) event->signalled = false;
  return WAIT_OBJECT_0;
}

// Gives up the creator's reference only. A waiting thread holds none, so waits on the event must
// be over before this call.
bool CloseHandle(EventHandle event) {
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  ReleaseEvent(event);
  return true;
}

}  // namespace os
