#pragma once
// The sector stream reader: turns arbitrary reads of a stream file into
// overlapped reads of whole 2048-byte sectors through the file-system toolkit.
//
// Exactly one request is in service at a time; the others wait in a queue that
// is served from its front (the newest submission first), except that a queued
// request owning the cache goes first. Small and unaligned reads go through one
// shared sector buffer that also serves as a one-sector cache; whole sectors
// go straight into 4-byte aligned destinations.
//
// Threads: submissions come from any thread; the service loop runs under the
// service semaphore, from a submit or from a completion (on the thread that
// syncs the file system, or the toolkit's completion thread, to which an open
// hands its file). Client callbacks run with the service semaphore
// held, so a callback that submits only queues. The toolkit lock is always
// taken before the service semaphore (completions arrive holding it).

#include <cstdint>

struct GfxFsFile;

inline constexpr std::uint32_t kAudSectorSize = 2048;

// Status values given to completion functions and client callbacks.
inline constexpr std::int32_t kAudSectorDone = 0;
inline constexpr std::int32_t kAudSectorDoneCached = 2;  // last bytes from the cache, or cancelled
inline constexpr std::int32_t kAudSectorError = 4;

struct AudSectorFile {
  std::uint32_t m_u32Mode;  // 2: an asynchronous file; other modes carry no file
  std::uint32_t m_u32Value;
  std::uint32_t m_u32Reserved;
  GfxFsFile* m_pFile;  // set when the open completes
};
inline constexpr std::uint32_t kAudSectorAsyncFile = 2;

// (file, bytes, status, operation kind, data). Bytes are those moved, which a
// short read leaves below the bytes asked for.
using AudSectorCallback = void (*)(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind,
                                   void* data);

// The 12-byte chunk header of the engine's binary streams.
struct AudSectorChunkHeader {
  std::uint32_t m_u32Type;
  std::uint32_t m_u32Size;  // payload, children included
  std::uint32_t m_u32Stamp;
};
static_assert(sizeof(AudSectorChunkHeader) == 12);

enum AudSectorState : std::uint32_t {
  kAudSectorIdle = 1,
  kAudSectorQueued = 2,
  kAudSectorInService = 3,
  kAudSectorReadPending = 4,
  kAudSectorSeekPending = 5,
};

enum AudSectorMode : std::uint32_t {
  kAudSectorModeDone = 0,
  kAudSectorModeOpen = 1,
  kAudSectorModeFindChunk = 2,
  kAudSectorModeRead = 3,
};

struct AudSectorRequest {
  AudSectorFile* m_pOwner;
  // Service block.
  AudSectorRequest* m_pNext;  // queue link
  AudSectorRequest* m_pPrev;
  std::uint32_t m_u32State;     // AudSectorState
  std::uint32_t m_u32Position;  // file position of the next byte
  std::uint32_t m_u32Requested;
  std::uint32_t m_u32Remaining;
  std::uint8_t* m_pDestination;
  AudSectorFile* m_pFile;
  AudSectorCallback m_pfnCompletion;  // called when the request ends
  void* m_pCompletionData;
  std::uint32_t m_u32OpenValue;  // the file size an open completion reported
  std::uint32_t m_u32PendingOffset;
  std::uint32_t m_u32PendingLength;
  std::uint8_t* m_pPendingTarget;  // the destination or the shared sector buffer
  std::int32_t m_i32Status;        // what the request ends with so far
  std::uint32_t m_u32LastKind;
  std::uint32_t m_u32Cancelled;
  std::uint32_t m_u32Mode;  // AudSectorMode
  AudSectorCallback m_pfnClient;
  void* m_pClientData;
  std::uint32_t m_u32WantedType;
  AudSectorChunkHeader* m_pHeader;
  std::uint32_t m_u32Skip;  // 1 while a search skips a chunk's payload
};

// Engine module 13: the queue, the cache and the three semaphores.
std::int32_t AudSectorReaderOpen();
void AudSectorReaderClose();

// Mode 2 opens `name` asynchronously; the client callback follows the open's
// completion. Null when the file cannot be opened at all (nothing is called).
AudSectorFile* AudSectorOpen(AudSectorFile* file, AudSectorRequest* request, std::uint32_t mode, std::uint32_t value,
                             const char* name, AudSectorCallback client, void* clientData);
void AudSectorRead(AudSectorRequest* request, void* buffer, std::uint32_t bytes, AudSectorCallback client,
                   void* clientData);
void AudSectorSeek(AudSectorRequest* request, std::uint32_t offset, AudSectorCallback client, void* clientData);
void AudSectorReadChunkHeader(AudSectorRequest* request, AudSectorChunkHeader* header, AudSectorCallback client,
                              void* clientData);
// Reads headers from the request's position on, skipping the payload of every
// other chunk, until one of `wantedType` (12 bytes reported) or a failure (0
// bytes, status 4, the header cleared).
void AudSectorFindChunk(AudSectorFile* file, AudSectorRequest* request, std::uint32_t wantedType,
                        AudSectorChunkHeader* header, AudSectorCallback client, void* clientData);
std::uint32_t AudSectorPosition(const AudSectorRequest* request);
void AudSectorCancel(AudSectorRequest* request);
void AudSectorClose(AudSectorRequest* request);
void AudSectorSubmit(AudSectorRequest* request, void* buffer, std::uint32_t bytes, AudSectorCallback completion,
                     void* completionData);
