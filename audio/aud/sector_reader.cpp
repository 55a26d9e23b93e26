/*
 * Serves reads by alternating between a service loop and file completions. AudSectorSubmit either
 * claims the reader and runs Service at once, or queues the request for EndRequest to pick up.
 * Service copies what the shared sector buffer holds, then starts one seek or read and returns;
 * FsCompletion re-enters it with the result until the request is finished. EndRequest then calls
 * the request's completion function and chooses the next request. Reads and chunk searches are
 * layered on that completion pointer, while plain seeks and opens bypass the queue.
 * AudSectorReaderOpen must have created the semaphores before a request is submitted.
 */
#include "audio/aud/sector_reader.h"

#include <algorithm>
#include <cstring>

#include "audio/aud/sync.h"
#include "gfx/core/fs.h"
#include "platform/os/log.h"

namespace {

// Rounds a file position down to its sector, which works because the sector size is a power of
// two: 5000 becomes 4096.
constexpr std::uint32_t kSectorMask = ~(kAudSectorSize - 1);
constexpr std::uint32_t kNoSector = 0xFFFFFFFFu;

// Describes what m_au8Sector holds. A hit needs the same request, file and sector, so two requests
// on one file do not share cached bytes. A valid count below 2048 means the file ended inside the
// sector.
struct Cache {
  AudSectorRequest* m_pOwner;
  AudSectorFile* m_pFile;
  std::uint32_t m_u32Sector;  // kNoSector: none
  std::uint32_t m_u32Valid;
};

// m_Queue guards the list, m_pCurrent and the handover of m_Idle. m_Idle stays taken across
// asynchronous file operations, and from one request to the next, until EndRequest finds the queue
// empty.
struct SectorShared {
  AudSectorRequest* m_pFront;  // the queue, served from its front
  AudSectorRequest* m_pCurrent;
  AudSemaphore m_Service;
  AudSemaphore m_Queue;
  AudSemaphore m_Idle;  // taken while a request is in service
  alignas(16) std::uint8_t m_au8Sector[kAudSectorSize];
  Cache m_Cache;
};
SectorShared g_Sector{};

// Whether this thread holds the service semaphore: client callbacks run with
// it held, and what they call (submit, cancel, close) must not take it again.
thread_local bool t_bHoldsService = false;

// The toolkit lock goes first: completions arrive holding it. Answers whether
// it took anything (false when this thread already holds both).
bool TakeService() {
  if (t_bHoldsService) return false;
  GfxFsLock();
  AudSemaphoreTake(&g_Sector.m_Service);
  t_bHoldsService = true;
  return true;
}
// Takes the answer of TakeService, so a nested call releases nothing and the outermost one
// releases both locks in reverse order.
void GiveService(bool taken) {
  if (!taken) return;
  t_bHoldsService = false;
  AudSemaphoreGive(&g_Sector.m_Service);
  GfxFsUnlock();
}

// Clears the key and leaves the bytes. This has to happen before a new read targets the shared
// buffer, or the old key would describe half-overwritten data.
void DropCache() {
  g_Sector.m_Cache.m_pOwner = nullptr;
  g_Sector.m_Cache.m_pFile = nullptr;
  g_Sector.m_Cache.m_u32Sector = kNoSector;
  g_Sector.m_Cache.m_u32Valid = 0;
}

// The caller holds m_Queue, and the request must be in the queue: one without a predecessor is
// taken for the front, so unlinking an unqueued request would replace the whole list with its null
// successor.
void Unlink(AudSectorRequest* request) {
  if (request->m_pPrev) request->m_pPrev->m_pNext = request->m_pNext;
  else g_Sector.m_pFront = request->m_pNext;
  if (request->m_pNext) request->m_pNext->m_pPrev = request->m_pPrev;
  request->m_pNext = request->m_pPrev = nullptr;
}

void PushFront(AudSectorRequest* request) {
  request->m_pPrev = nullptr;
  request->m_pNext = g_Sector.m_pFront;
  if (g_Sector.m_pFront) g_Sector.m_pFront->m_pPrev = request;
  g_Sector.m_pFront = request;
}

GfxFsFile* FsFile(const AudSectorRequest* request) {
  return request->m_pFile != nullptr ? request->m_pFile->m_pFile : nullptr;
}

// Ends the request and answers the next one to serve (now current), or null.
AudSectorRequest* EndRequest(AudSectorRequest* request) {
  // Idle is set before the callback so that the callback may submit this same request again.
  // m_Idle is still taken at that point, so the new submission lands in the queue and is
  // considered just below.
  request->m_u32State = kAudSectorIdle;
  request->m_u32Cancelled = 0;
  if (request->m_pfnCompletion)
    request->m_pfnCompletion(request->m_pFile, request->m_u32Requested - request->m_u32Remaining,
                             request->m_i32Status, static_cast<std::int32_t>(request->m_u32LastKind),
                             request->m_pCompletionData);
  AudSemaphoreTake(&g_Sector.m_Queue);
  AudSectorRequest* next = nullptr;
  // The cache owner is preferred because another request may overwrite the shared sector; its next
  // small read can often be finished from memory.
  AudSectorRequest* const owner = g_Sector.m_Cache.m_pOwner;
  if (owner != nullptr && owner->m_u32State == kAudSectorQueued) next = owner;
  else next = g_Sector.m_pFront;
  if (next != nullptr) {
    Unlink(next);
    next->m_u32State = kAudSectorInService;
  } else {
    // Given back while m_Queue is held. A concurrent submit therefore either gets its request into
    // the queue before this check or finds m_Idle free afterwards, and no request is stranded.
    AudSemaphoreGive(&g_Sector.m_Idle);
  }
  g_Sector.m_pCurrent = next;
  AudSemaphoreGive(&g_Sector.m_Queue);
  return next;
}

// A seek that succeeded comes back as Serve: the file position then matches the wanted sector, so
// the loop goes on to the read.
enum class Event { Serve, ReadDone, SeekFailed };

// The service loop, under the service semaphore. It returns once a file
// operation is in flight or the queue has run empty.
void Service(AudSectorRequest* request, Event event, std::uint32_t got, std::int32_t fsState) {
  while (request != nullptr) {
    bool end = false;
    if (event == Event::SeekFailed) {
      event = Event::Serve;
      request->m_u32State = kAudSectorInService;
      request->m_i32Status = kAudSectorError;
      end = true;
    } else if (event == Event::ReadDone) {
      // Reset so that the following requests of this loop start fresh instead of inheriting this
      // completion.
      event = Event::Serve;
      request->m_u32State = kAudSectorInService;
      if (fsState == kGfxFsFileFailed) {
        request->m_i32Status = kAudSectorError;
        end = true;
      } else if (request->m_pPendingTarget == g_Sector.m_au8Sector) {
        // A short sector is the end of the file: it is kept and served.
        g_Sector.m_Cache = {request, request->m_pFile, request->m_u32PendingOffset,
                            std::min(got, kAudSectorSize)};
        if (got == 0) end = true;
      } else {
        // Whole sectors went straight to the destination, so only the counters move. Fewer bytes
        // than were asked for mean the end of the file, and the request ends with what it has.
        got = std::min(got, request->m_u32Remaining);
        request->m_pDestination += got;
        request->m_u32Position += got;
        request->m_u32Remaining -= got;
        if (got < request->m_u32PendingLength) end = true;
      }
    }
    if (!end && request->m_u32Remaining > 0) {
      const std::uint32_t position = request->m_u32Position;
      const std::uint32_t sector = position & kSectorMask;
      const Cache& cache = g_Sector.m_Cache;
      if (cache.m_pOwner == request && cache.m_pFile == request->m_pFile && cache.m_u32Sector == sector) {
        const std::uint32_t cacheEnd = cache.m_u32Sector + cache.m_u32Valid;
        if (cacheEnd <= position) {
          end = true;  // the cached sector is the file's last and ends before the position
        } else {
          // With position 5000 and a full sector cached at 4096, the cache ends at 6144: up to
          // 1144 bytes are copied, starting at offset 904 of the buffer.
          const std::uint32_t bytes = std::min(cacheEnd - position, request->m_u32Remaining);
          std::memcpy(request->m_pDestination, g_Sector.m_au8Sector + (position - sector), bytes);
          request->m_pDestination += bytes;
          request->m_u32Position += bytes;
          request->m_u32Remaining -= bytes;
          request->m_i32Status = kAudSectorDoneCached;
          // A short sector is the file's last, so nothing more can follow. After a full sector the
          // rest is read from the next sector boundary below.
          if (request->m_u32Remaining > 0 && cache.m_u32Valid < kAudSectorSize) end = true;
        }
      }
    }
    if (!end && request->m_u32Remaining > 0) {
      const std::uint32_t position = request->m_u32Position;
      const std::uint32_t sector = position & kSectorMask;
      const bool aligned = (reinterpret_cast<std::uintptr_t>(request->m_pDestination) & 3) == 0;
      // A read of 5000 bytes from position 0 into an aligned buffer takes 4096 bytes directly; the
      // remaining 904 are less than a sector and go through the shared buffer on the next pass.
      if (!aligned || position != sector || request->m_u32Remaining < kAudSectorSize) {
        DropCache();
        request->m_pPendingTarget = g_Sector.m_au8Sector;
        request->m_u32PendingLength = kAudSectorSize;
      } else {
        // A direct read leaves the shared buffer alone, so another request's cached sector stays
        // usable.
        if (g_Sector.m_Cache.m_pOwner == request) DropCache();
        request->m_pPendingTarget = request->m_pDestination;
        request->m_u32PendingLength = request->m_u32Remaining & kSectorMask;
      }
      request->m_u32PendingOffset = sector;
      request->m_i32Status = kAudSectorDone;
      GfxFsFile* const file = FsFile(request);
      if (file == nullptr) {
        request->m_i32Status = kAudSectorError;
        // Sequential reads find the file already at the sector and save the seek.
        end = true;
      } else if (static_cast<std::uint32_t>(GfxFsTell(file)) == sector) {
        // FsCompletion chooses its branch by this state, so it is set before the operation is
        // issued.
        request->m_u32State = kAudSectorReadPending;
        request->m_u32LastKind = kGfxFsOpRead;
        GfxFsRead(request->m_pPendingTarget, 1, request->m_u32PendingLength, file);
        if (file->m_i32State != kGfxFsFileFailed) return;
        // Refused at once: no completion will come.
        request->m_i32Status = kAudSectorError;
        end = true;
      } else {
        request->m_u32State = kAudSectorSeekPending;
        request->m_u32LastKind = kGfxFsOpSeek;
        GfxFsSeek(file, static_cast<std::int32_t>(sector), 0);
        return;
      }
    }
    // Reached only by a finished request: with bytes still to move, the step above either returns
    // or sets end.
    request = EndRequest(request);
  }
}

// The completion function of every file operation of the reader.
void FsCompletion(GfxFsFile* /*file*/, std::uint32_t value, std::int32_t state, std::int32_t kind, void* data) {
  auto* const request = static_cast<AudSectorRequest*>(data);
  const bool taken = TakeService();
  if (kind == kGfxFsOpRead || kind == kGfxFsOpNone) {
    // A read completion that finds another state, as after a cancel, is dropped.
    if (request->m_u32State == kAudSectorReadPending) Service(request, Event::ReadDone, value, state);
  } else if (request->m_u32State == kAudSectorSeekPending) {
    // A negative position after the seek counts as a failure even when the toolkit reports none.
    const bool failed = state == kGfxFsFileFailed || GfxFsTell(FsFile(request)) < 0;
    Service(request, failed ? Event::SeekFailed : Event::Serve, 0, 0);
  } else {
    // Opens and the seeks of IssueSeek arrive here: they do not set a pending state, and they
    // report to the completion function without passing through EndRequest.
    if (kind == kGfxFsOpOpen) request->m_u32OpenValue = value;
    const std::int32_t status = state == kGfxFsFileFailed ? kAudSectorError : kAudSectorDone;
    if (request->m_pfnCompletion)
      request->m_pfnCompletion(request->m_pFile, value, status, kind, request->m_pCompletionData);
  }
  GiveService(taken);
}

void ClientDone(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data) {
  auto* const request = static_cast<AudSectorRequest*>(data);
  // Cleared before the client runs, since the client may start another operation that sets its own
  // mode.
  request->m_u32Mode = kAudSectorModeDone;
  if (request->m_pfnClient) request->m_pfnClient(file, bytes, status, kind, request->m_pClientData);
}

void OpenDone(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data) {
  auto* const request = static_cast<AudSectorRequest*>(data);
  if (status != kAudSectorError) file->m_pFile = request->m_pFile->m_pFile;
  ClientDone(file, bytes, status, kind, data);
}

// The request keeps the exact offset while the file goes to the sector start: for 5000 the file
// seeks to 4096, and the next read skips the first 904 bytes of the sector.
void IssueSeek(AudSectorRequest* request, std::uint32_t offset) {
  request->m_u32Position = offset;
  request->m_u32LastKind = kGfxFsOpSeek;
  GfxFsSeek(FsFile(request), static_cast<std::int32_t>(offset & kSectorMask), 0);
}

// A search that ends without its chunk reports 0 bytes and a cleared header.
void SearchFailed(AudSectorFile* file, AudSectorRequest* request, std::int32_t kind) {
  request->m_u32Mode = kAudSectorModeDone;
  *request->m_pHeader = AudSectorChunkHeader{};
  if (request->m_pfnClient) request->m_pfnClient(file, 0, kAudSectorError, kind, request->m_pClientData);
}

// Alternates between two steps told apart by m_u32Skip: 0 means a header has just been read, 1
// that the seek past a payload has finished. Fewer than 12 bytes from a read means the file ended
// without a match.
void SearchStep(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data) {
  auto* const request = static_cast<AudSectorRequest*>(data);
  const bool failed = status == kAudSectorError || (kind == kGfxFsOpRead && bytes < sizeof(AudSectorChunkHeader));
  if (failed) return SearchFailed(file, request, kind);
  if (request->m_u32Skip == 0) {
    if (request->m_pHeader->m_u32Type == request->m_u32WantedType) {
      request->m_u32Mode = kAudSectorModeDone;
      if (request->m_pfnClient) request->m_pfnClient(file, bytes, status, kind, request->m_pClientData);
      return;
    }
    // The position already lies behind the header, so adding the payload size gives the next
    // header: a header at 0 with size 100 leads to 12 + 100 = 112. The 64-bit sum cannot wrap, and
    // the limit is the largest offset the signed seek can take.
    const std::uint64_t next = std::uint64_t{request->m_u32Position} + request->m_pHeader->m_u32Size;
    if (GfxFsTell(FsFile(request)) < 0 || next > 0x7FFFFFFFu) return SearchFailed(file, request, kind);
    request->m_u32Skip = 1;
    IssueSeek(request, static_cast<std::uint32_t>(next));
    return;
  }
  request->m_u32Skip = 0;
  // Runs from the seek's completion with the service semaphore held by this thread; if no request
  // is in service, the read starts right here.
  AudSectorSubmit(request, request->m_pHeader, sizeof(AudSectorChunkHeader), SearchStep, request);
}

}  // namespace

// Returns 1 on success. On failure it closes the semaphores created so far and returns 0.
std::int32_t AudSectorReaderOpen() {
  g_Sector.m_pFront = nullptr;
  g_Sector.m_pCurrent = nullptr;
  DropCache();
  if (!AudSemaphoreCreate(&g_Sector.m_Service, 1, 1)) return 0;
  if (!AudSemaphoreCreate(&g_Sector.m_Queue, 1, 1)) {
    AudSemaphoreClose(&g_Sector.m_Service);
    return 0;
  }
  if (!AudSemaphoreCreate(&g_Sector.m_Idle, 1, 1)) {
    AudSemaphoreClose(&g_Sector.m_Queue);
    AudSemaphoreClose(&g_Sector.m_Service);
    return 0;
  }
  return 1;
}

void AudSectorReaderClose() {
  AudSemaphore* const semaphores[] = {&g_Sector.m_Service, &g_Sector.m_Queue, &g_Sector.m_Idle};
  for (AudSemaphore* semaphore : semaphores) {
    if (*semaphore == nullptr) continue;
    // Taking the semaphore first makes the close wait for its current holder.
    AudSemaphoreTake(semaphore);
    AudSemaphoreClose(semaphore);
  }
}

// The caller owns both structures and must keep them alive while operations run, because the
// file's completions carry the request pointer. Modes other than the asynchronous one return at
// once without calling the client.
AudSectorFile* AudSectorOpen(AudSectorFile* file, AudSectorRequest* request, std::uint32_t mode, std::uint32_t value,
                             const char* name, AudSectorCallback client, void* clientData) {
  *request = AudSectorRequest{};
  request->m_pOwner = file;
  request->m_pFile = file;
  request->m_u32State = kAudSectorIdle;
  file->m_u32Mode = mode;
  file->m_u32Value = value;
  file->m_u32Reserved = 0;
  file->m_pFile = nullptr;
  if (mode != kAudSectorAsyncFile) return file;
  // A file the asynchronous open cannot take (missing, a folder, a FIFO, not
  // readable) would be retried by it for ever (a disc that is not in yet):
  // here it fails at once.
  if (const char* why = GfxFsWhyUnreadable(name)) {
    PC_LOG(Warn, "audio", "sector reader: '%s' cannot be opened: %s", name ? name : "", why);
    return nullptr;
  }
  // Everything the completion reads is filled in before the open is issued, as it may arrive on
  // another thread.
  request->m_u32Mode = kAudSectorModeOpen;
  request->m_pfnClient = client;
  request->m_pClientData = clientData;
  request->m_pfnCompletion = OpenDone;
  request->m_pCompletionData = request;
  request->m_u32LastKind = kGfxFsOpOpen;
  GfxFsFile* const handle = GfxFsOpenWithFlags(name, kGfxFsRead | kGfxFsAsync, FsCompletion, request);
  if (handle == nullptr) {
    PC_LOG(Warn, "audio", "sector reader: '%s' cannot be opened", name);
    return nullptr;
  }
  file->m_pFile = handle;
  // Completions arrive on the toolkit's completion thread as soon as a read
  // finishes: a stream must not wait for the frame loop's sync.
  GfxFsCompleteOffFrame(handle);
  return file;
}

// The request must not be queued or in service, since its service fields are overwritten here. The
// position is kept, so successive reads continue where the last one stopped.
void AudSectorSubmit(AudSectorRequest* request, void* buffer, std::uint32_t bytes, AudSectorCallback completion,
                     void* completionData) {
  request->m_u32State = kAudSectorInService;
  request->m_u32Requested = bytes;
  request->m_u32Remaining = bytes;
  request->m_pDestination = static_cast<std::uint8_t*>(buffer);
  request->m_pfnCompletion = completion;
  request->m_pCompletionData = completionData;
  request->m_i32Status = kAudSectorDone;
  request->m_u32LastKind = kGfxFsOpRead;
  request->m_u32Cancelled = 0;
  AudSemaphoreTake(&g_Sector.m_Queue);
  if (AudSemaphoreTryTake(&g_Sector.m_Idle)) {
    g_Sector.m_pCurrent = request;
    // Released before the service semaphore is taken, because EndRequest and AudSectorCancel take
    // the two in the opposite order and could otherwise deadlock with this call. Holding m_Idle
    // already keeps other submissions from starting.
    AudSemaphoreGive(&g_Sector.m_Queue);
    const bool taken = TakeService();
    Service(request, Event::Serve, 0, 0);
    GiveService(taken);
    return;
  }
  request->m_u32State = kAudSectorQueued;
  PushFront(request);
  AudSemaphoreGive(&g_Sector.m_Queue);
}

// The client may be called before this returns, for example when the cache holds all the bytes.
void AudSectorRead(AudSectorRequest* request, void* buffer, std::uint32_t bytes, AudSectorCallback client,
                   void* clientData) {
  request->m_u32Mode = kAudSectorModeRead;
  request->m_pfnClient = client;
  request->m_pClientData = clientData;
  AudSectorSubmit(request, buffer, bytes, ClientDone, request);
}

// Goes straight to the file without the queue, so the request must have nothing queued or in
// service.
void AudSectorSeek(AudSectorRequest* request, std::uint32_t offset, AudSectorCallback client, void* clientData) {
  request->m_u32Mode = kAudSectorModeRead;
  request->m_pfnClient = client;
  request->m_pClientData = clientData;
  request->m_pfnCompletion = ClientDone;
  request->m_pCompletionData = request;
  IssueSeek(request, offset);
}

void AudSectorReadChunkHeader(AudSectorRequest* request, AudSectorChunkHeader* header, AudSectorCallback client,
                              void* clientData) {
  AudSectorRead(request, header, sizeof(AudSectorChunkHeader), client, clientData);
}

// On success the request's position is at the payload of the chunk found, ready for reading it.
void AudSectorFindChunk(AudSectorFile* /*file*/, AudSectorRequest* request, std::uint32_t wantedType,
                        AudSectorChunkHeader* header, AudSectorCallback client, void* clientData) {
  request->m_u32Mode = kAudSectorModeFindChunk;
  request->m_pfnClient = client;
  request->m_pClientData = clientData;
  request->m_u32WantedType = wantedType;
  request->m_pHeader = header;
  request->m_u32Skip = 0;
  AudSectorSubmit(request, header, sizeof(AudSectorChunkHeader), SearchStep, request);
}

// This is the request's own position, not the file's: after a 12-byte read from 0 it is 12, while
// the file stands behind the sector it read.
std::uint32_t AudSectorPosition(const AudSectorRequest* request) { return request->m_u32Position; }

// A request in service is ended through its completion function, a queued one is removed without a
// callback, and an idle one just loses its cached sector.
void AudSectorCancel(AudSectorRequest* request) {
  const bool taken = TakeService();
  bool completeNow = false;
  if (request->m_u32State == kAudSectorIdle) {
    if (g_Sector.m_Cache.m_pOwner == request) DropCache();
  } else {
    AudSemaphoreTake(&g_Sector.m_Queue);
    if (g_Sector.m_pCurrent == request) {
      GfxFsAbort(FsFile(request));
      request->m_u32State = kAudSectorInService;
      // With nothing remaining, Service skips the cache and the file and goes straight to
      // EndRequest, which also starts the next queued request.
      request->m_u32Remaining = 0;
      request->m_u32Cancelled = 1;
      completeNow = true;
    } else if (request->m_u32State == kAudSectorQueued) {
      Unlink(request);
      request->m_u32State = kAudSectorIdle;
    }
    // EndRequest reads the owner's state through this pointer, so it must not outlive a request
    // that its caller may now free.
    if (g_Sector.m_Cache.m_pOwner == request) DropCache();
    AudSemaphoreGive(&g_Sector.m_Queue);
  }
  // Done after m_Queue is given back, because EndRequest takes it itself.
  if (completeNow) {
    request->m_i32Status = kAudSectorDoneCached;
    request->m_u32LastKind = kGfxFsOpNone;
    Service(request, Event::Serve, 0, 0);
  }
  GiveService(taken);
}

// Cancels first, so the queue and the cache hold no pointer to the request when the handle goes
// away.
void AudSectorClose(AudSectorRequest* request) {
  AudSectorCancel(request);
  AudSectorFile* const file = request->m_pFile;
  if (file == nullptr || file->m_u32Mode != kAudSectorAsyncFile) return;
  GfxFsFile* const handle = file->m_pFile;
  if (handle != nullptr) {
    // Completions arrive holding this lock, so none can come in between the abort and the close.
    GfxFsLock();
    GfxFsAbort(handle);
    GfxFsClose(handle);
    GfxFsUnlock();
  }
  // A repeated close finds no handle, and a later read that needs the file ends with
  // kAudSectorError.
  file->m_pFile = nullptr;
}
