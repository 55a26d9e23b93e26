/*
 * Streams a chunked file through a ring of blocks that a consumer takes and gives back. Opening
 * starts a chain of file completions that finds and parses the header and ends with the rings laid
 * out. From then on seeking and reading ahead queue requests, the pump sends them to the file one
 * at a time, and completions mark blocks filled. Blocks that start or end a loop inside themselves
 * are packed into whole ones in a second ring. Ring state is shared with the completions under the
 * reader's lock. Direct reads borrow the file position and restore it.
 */
#include "audio/aud/stream_reader.h"

#include "gfx/core/fs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/aud/memory.h"
#include "platform/os/log.h"

namespace {

// As an end fraction: the segment does not end inside a block, so its last block is used whole.
constexpr std::uint32_t kNoEnd = 0xFFFFFFFFu;
constexpr std::uint32_t kReadAreaHint = kAudHintObject | kAudModuleStreams;
// Room to align the records that follow the blocks of an area.
constexpr std::size_t kAreaSlack = 16;

// Where the chunk walk is.
enum WalkStep : std::uint32_t {
  // A step names the completion being waited for, not the operation to start. AudStreamReaderClose
  // also uses kWalkOpen to tell that the walk has not moved yet.
  kWalkOpen = 1,
  kWalkContainer,
  kWalkSound,
  kWalkPrefix,
  kWalkIdName,
  kWalkBackToHeader,
  kWalkNextContainer,
  kWalkHeader,
  kWalkSkipSound,
  kWalkDataHeader,
  kWalkDone,
};

// Default allocator pair, used when the caller's parameters lack either function. The user data is
// ignored.
void* HeapAllocate(std::size_t size, void*) { return AudAlloc(size, kReadAreaHint); }
void HeapFree(void* memory, void*) { AudFree(memory); }

// Fractions are parts of 2^32: 0x80000000 of 2048 gives 1024. The product needs 64 bits, and the
// result is rounded down, so callers that need a frame boundary round up afterwards.
std::uint32_t FractionOf(std::uint32_t fraction, std::uint32_t value) {
  return static_cast<std::uint32_t>((std::uint64_t{fraction} * value) >> 32);
}
// Works for a unit that is no power of two, such as the frame of several channels: 904 in units of
// 32 gives 928. The unit must not be zero.
std::uint32_t RoundUp(std::uint32_t value, std::uint32_t unit) { return (value + unit - 1) / unit * unit; }
// The mask needs kAreaSlack to be a power of two. Aligning moves the address by at most 15 bytes,
// which the slack in the area sizes pays for.
std::uintptr_t AlignUp(std::uintptr_t value) { return (value + kAreaSlack - 1) & ~std::uintptr_t{kAreaSlack - 1}; }

// The semaphore holds a single count, so code that has it must release it before calling another
// function that takes it. A queue's own lock is taken inside this one, not the other way round.
void Lock(AudStreamReader* reader) { AudSemaphoreTake(&reader->m_Lock); }
void Unlock(AudStreamReader* reader) { AudSemaphoreGive(&reader->m_Lock); }

// Runs without the reader's lock held, so the callback may call back into functions that take it.
void Report(AudStreamReader* reader, std::int32_t status) {
  if (reader->m_Params.m_pfnStatus) reader->m_Params.m_pfnStatus(reader, status, reader->m_Params.m_pStatusData);
}

// After status 1, 5 or 6 the reader has closed itself.
void Fail(AudStreamReader* reader, std::int32_t status) {
  PC_LOG(Warn, "audio", "stream '%s': status %d", reader->m_szFileName, status);
  // Closing comes before the report: when the callback hears of the failure, the file, the header
  // and the reader's own memory are already given up.
  AudStreamReaderClose(reader);
  Report(reader, status);
}

// The block holds either the id and name part during the search or the raw header. Clearing the
// pointer makes a second call harmless, which the close after a failed step relies on.
void FreeHeaderBlock(AudStreamReader* reader) {
  if (reader->m_pHeaderBlock != nullptr) reader->m_Params.m_pfnFree(reader->m_pHeaderBlock, reader->m_Params.m_pUserData);
  reader->m_pHeaderBlock = nullptr;
}

const AudSubStream* SubStream(const AudStreamReader* reader, std::uint32_t index) {
  return &reader->m_pHeader->m_pSubStreams[index];
}
// Bytes of one channel in one block.
std::uint32_t ChannelBytes(const AudSubStream* sub) {
  return std::uint32_t{sub->m_u16ClustersPerBlock} * sub->m_u16ClusterSize;
}

// Finds where the current segment ends inside its last block, as a fraction of 2^32. Must run
// again whenever the current segment changes, since read-ahead and realignment both use the stored
// value.
void ComputeEndFraction(AudStreamReader* reader) {
  const AudStreamHeader* const header = reader->m_pHeader;
  const AudStreamSegment* const segment = reader->m_pCurrentSegment;
  if (header->m_u32SubStreamCount == 0) {
    reader->m_u32EndFraction = 0;
    return;
  }
  // A segment without sizes gives no end inside a block.
  if (segment == nullptr || segment->m_pSubStreamSizes == nullptr) {
    reader->m_u32EndFraction = kNoEnd;
    return;
  }
  std::uint32_t largestSize = 0;
  std::uint32_t largest = 0;
  for (std::uint32_t s = 0; s < header->m_u32SubStreamCount; ++s) {
    const std::uint32_t size = segment->m_pSubStreamSizes[s];
    if (size <= largestSize) continue;
    largestSize = size;
    const std::uint32_t perBlock = header->m_pSubStreams[s].m_u32BytesPerBlock;
    // A size of 5120 with 2048 bytes per block leaves 1024, and 1024 * 2097151 + 1 = 2147482625, a
    // little under one half. Taken back to bytes it gives 1023, which is why users round up to a
    // frame.
    const std::uint32_t fraction = (size % perBlock) * (0xFFFFFFFFu / perBlock) + 1;
    largest = std::max(largest, fraction);
  }
  // A remainder of zero gives a fraction of 1: the segment fills its last block exactly, and
  // nothing has to be cut.
  reader->m_u32EndFraction = largest <= 1 ? kNoEnd : largest;
}

void Step(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data);
void BlockStep(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data);

// The step is stored before the request is made, because the completion chooses its case by it and
// may run before this returns.
void FindChunk(AudStreamReader* reader, std::uint32_t type, std::uint32_t step) {
  reader->m_u32WalkStep = step;
  AudSectorFindChunk(&reader->m_File, &reader->m_Request, type, &reader->m_Chunk, Step, reader);
}

void Seek(AudStreamReader* reader, std::uint32_t position, std::uint32_t step) {
  reader->m_u32WalkStep = step;
  AudSectorSeek(&reader->m_Request, position, Step, reader);
}

// Reached from the prefix when no id or name is wanted, or after a match has moved the file back
// behind the prefix. The size was checked against the chunk and the file in kWalkPrefix.
void ReadWholeHeader(AudStreamReader* reader) {
  const std::uint32_t size = reader->m_au32Prefix[0];
  reader->m_pHeaderBlock = static_cast<std::uint8_t*>(reader->m_Params.m_pfnAllocate(size, reader->m_Params.m_pUserData));
  if (reader->m_pHeaderBlock == nullptr) {
    Fail(reader, kAudStreamRejected);
    return;
  }
  reader->m_u32Flags = (reader->m_u32Flags & ~kAudReaderIdNameRead) | kAudReaderReadHeader;
  reader->m_u32WalkStep = kWalkHeader;
  AudSectorRead(&reader->m_Request, reader->m_pHeaderBlock, size, Step, reader);
}

// The id and name follow the header's fixed part, which is read with them.
bool IdNameMatches(const AudStreamReader* reader) {
  // The id takes 16 bytes when the third prefix word is nonzero and is absent otherwise; the name
  // then starts right behind the fixed part.
  const std::uint32_t idBytes = reader->m_au32Prefix[2] != 0 ? 16 : 0;
  const std::uint8_t* const part = reader->m_pHeaderBlock + kAudStreamHeaderFixedSize;
  // Either match is enough: with both an id and a name wanted, an equal id settles it without a
  // look at the name.
  if (reader->m_pWantedId != nullptr && idBytes != 0 && std::memcmp(part, reader->m_pWantedId, 16) == 0) return true;
  const std::uint32_t nameBytes = reader->m_au32Prefix[4];
  if (reader->m_pWantedName == nullptr || nameBytes == 0) return false;
  const auto* const name = reinterpret_cast<const char*>(part + idBytes);
  // The length is bounded by the stored name size. A name without a terminator inside those bytes
  // is no match, which keeps the comparison from running past the block.
  const std::size_t length = strnlen(name, nameBytes);
  return length < nameBytes && std::strcmp(name, reader->m_pWantedName) == 0;
}

// The rings, laid out once the block size is known. False when they cannot be had.
bool LayOutRings(AudStreamReader* reader) {
  // The area holds the blocks first, then, aligned to 16, one array each of descriptors, positions
  // and buffers. Dividing the area by the cost of one block with its three records gives the
  // ring's length.
  const std::uint32_t blockSize = reader->m_pHeader->m_u32BlockSize;
  const std::size_t perBlock =
      std::size_t{blockSize} + sizeof(AudBlockDescriptor) + sizeof(AudStreamPosition) + sizeof(AudStreamBuffer);
  // A null area here means that no size was asked for, since opening fails when a requested area
  // cannot be had. It is sized by the blocks per read, or for two blocks.
  if (reader->m_pReadArea == nullptr) {
    const std::uint32_t blocks = reader->m_u32BlocksPerRead != 0 ? reader->m_u32BlocksPerRead : 2;
    if (blocks > kAudStreamMaxRingBlocks) return false;
    const std::size_t size = perBlock * blocks + kAreaSlack;
    reader->m_pReadArea = static_cast<std::uint8_t*>(AudAlloc(size, kReadAreaHint));
    if (reader->m_pReadArea == nullptr) return false;
    reader->m_u32ReadAreaSize = static_cast<std::uint32_t>(size);
  }
  // The slack comes off first, as alignment may use it up. If a block with its records took 2100
  // bytes, an area of 10000 would give 9984 / 2100 = 4 blocks. An area no larger than the slack
  // gives 0 instead of wrapping.
  const std::size_t count = reader->m_u32ReadAreaSize > kAreaSlack ? (reader->m_u32ReadAreaSize - kAreaSlack) / perBlock : 0;
  if (count == 0 || count > kAudStreamMaxRingBlocks) {
    PC_LOG(Warn, "audio", "stream '%s': a ring of %zu blocks", reader->m_szFileName, count);
    return false;
  }
  const auto n = static_cast<std::uint32_t>(count);
  reader->m_u32BlockCount = n;
  std::uintptr_t at = AlignUp(reinterpret_cast<std::uintptr_t>(reader->m_pReadArea) + std::size_t{n} * blockSize);
  reader->m_pDescriptors = reinterpret_cast<AudBlockDescriptor*>(at);
  at += n * sizeof(AudBlockDescriptor);
  reader->m_pPositions = reinterpret_cast<AudStreamPosition*>(at);
  at += n * sizeof(AudStreamPosition);
  reader->m_pBuffers = reinterpret_cast<AudStreamBuffer*>(at);
  // The free mark must be set explicitly: read-ahead tests that bit, and a descriptor with an
  // empty state would not be filled.
  for (std::uint32_t i = 0; i < n; ++i) {
    reader->m_pDescriptors[i] = AudBlockDescriptor{nullptr, 0, 0, 0, kAudBlockFree};
    reader->m_pPositions[i] = AudStreamPosition{};
    reader->m_pBuffers[i] = AudStreamBuffer{};
  }

  const std::size_t perRealign = std::size_t{blockSize} + sizeof(AudBlockDescriptor);
  // Allocated here only when the caller gave neither an area nor a size but asked for realignment
  // blocks, since their size is not known before the header is read.
  if (reader->m_pRealignArea == nullptr && reader->m_u32RealignAreaSize == 0 && reader->m_Params.m_u32RealignBlocks != 0) {
    const std::size_t size = perRealign * reader->m_Params.m_u32RealignBlocks + kAreaSlack;
    reader->m_pRealignArea = static_cast<std::uint8_t*>(AudAlloc(size, kReadAreaHint));
    if (reader->m_pRealignArea == nullptr) return false;
    reader->m_u32RealignAreaSize = static_cast<std::uint32_t>(size);
  }
  const std::size_t realign =
      reader->m_u32RealignAreaSize > kAreaSlack ? (reader->m_u32RealignAreaSize - kAreaSlack) / perRealign : 0;
  // The realignment ring is optional. An area that gives no usable count is dropped and the stream
  // goes on with a count of 0, whereas failing to allocate one above rejects the stream.
  if (realign == 0 || realign > kAudStreamMaxRingBlocks) {
    if (reader->m_pRealignArea != nullptr && (reader->m_u32Flags & kAudReaderCallerRealignArea) == 0)
      AudFree(reader->m_pRealignArea);
    reader->m_pRealignArea = nullptr;
    reader->m_u32RealignCount = 0;
  } else {
    const auto m = static_cast<std::uint32_t>(realign);
    reader->m_u32RealignCount = m;
    reader->m_pRealignDescriptors = reinterpret_cast<AudBlockDescriptor*>(
        AlignUp(reinterpret_cast<std::uintptr_t>(reader->m_pRealignArea) + std::size_t{m} * blockSize));
    for (std::uint32_t i = 0; i < m; ++i) reader->m_pRealignDescriptors[i] = AudBlockDescriptor{nullptr, 0, 0, 0, kAudBlockFree};
  }

  // Both limits default to half the ring and are held between 1 and its length: five blocks give
  // 2, a single block gives 1.
  std::uint32_t threshold = reader->m_u32FillThreshold;
  if (threshold == 0) threshold = std::max(n / 2, 1u);
  reader->m_u32FillThreshold = std::min(threshold, n);
  std::uint32_t perRead = reader->m_u32BlocksPerRead;
  if (perRead == 0) perRead = std::max(n / 2, 1u);
  reader->m_u32BlocksPerRead = std::min(perRead, n);
  return true;
}

void BecomeReady(AudStreamReader* reader) {
  // Areas allocated before a failure already hang on the reader, so the close inside Fail frees
  // them.
  if (!LayOutRings(reader) || reader->m_pHeader->m_u32SegmentCount == 0) {
    Fail(reader, kAudStreamRejected);
    return;
  }
  // The next segment has to be set before the seek below, which takes its target from it. The end
  // fraction is computed here because that seek recomputes it only when the segment changes.
  reader->m_pCurrentSegment = reader->m_pNextSegment = &reader->m_pHeader->m_pSegments[0];
  ComputeEndFraction(reader);
  // The walk's bits go: they would hold back the ring's requests.
  reader->m_u32Flags = (reader->m_u32Flags & ~(kAudReaderBusyMask & 0xFF0u)) | kAudReaderReady;
  reader->m_u32WalkStep = kWalkDone;
  // The seek and the pump both refuse a reader that is not ready, so the flag is set before them.
  // The seek queues the positioning to the first segment's data and the pump sends it off.
  AudStreamReaderSeek(reader, 0, 0);
  AudStreamReaderPump(reader);
  // Reported last, so the callback finds a reader with its rings, segment and first request in
  // place.
  Report(reader, kAudStreamReady);
}

// The chunk walk: each completion starts the next step.
void Step(AudSectorFile* /*file*/, std::uint32_t bytes, std::int32_t status, std::int32_t /*kind*/, void* data) {
  auto* const reader = static_cast<AudStreamReader*>(data);
  // A completion that arrives after the close must not touch the header or areas, which are freed
  // by then.
  if ((reader->m_u32Flags & kAudReaderClosed) != 0) return;
  const bool failed = status == kAudSectorError;
  // After a read this lies just behind the bytes read. The seeks below work back from it to the
  // start of the chunk's contents.
  const std::uint32_t position = AudSectorPosition(&reader->m_Request);
  switch (reader->m_u32WalkStep) {
    case kWalkOpen:
      if (failed) return Fail(reader, kAudStreamOpenFailed);
      reader->m_u32Flags |= kAudReaderFileOpen | kAudReaderFindContainer;
      return FindChunk(reader, kAudChunkStreamHeader, kWalkContainer);
    case kWalkContainer:
      if (failed) return Fail(reader, kAudStreamReadFailed);
      reader->m_u32Flags = (reader->m_u32Flags & ~kAudReaderFindContainer) | kAudReaderFindSound;
      return FindChunk(reader, kAudChunkStreamSound, kWalkSound);
    case kWalkSound:
      if (failed) return Fail(reader, kAudStreamReadFailed);
      reader->m_u32Flags = (reader->m_u32Flags & ~kAudReaderFindSound) | kAudReaderReadHeader;
      reader->m_u32WalkStep = kWalkPrefix;
      return AudSectorRead(&reader->m_Request, reader->m_au32Prefix, kAudStreamPrefixSize, Step, reader);
    case kWalkPrefix: {
      // A prefix cut short by the end of the file counts as a read failure; a complete one with
      // impossible sizes is rejected below.
      if (failed || bytes < kAudStreamPrefixSize) return Fail(reader, kAudStreamReadFailed);
      const std::uint32_t headerSize = reader->m_au32Prefix[0];
      // The header must hold its fixed part and fit in the chunk behind the prefix. Taking the
      // minimum makes a chunk smaller than the prefix leave 0 bytes instead of wrapping to a huge
      // room.
      if (headerSize < kAudStreamHeaderFixedSize || headerSize > reader->m_Chunk.m_u32Size - std::min<std::uint32_t>(
                                                                        reader->m_Chunk.m_u32Size, kAudStreamPrefixSize) ||
          reader->m_Chunk.m_u32Size < kAudStreamPrefixSize)
        return Fail(reader, kAudStreamRejected);
      // The header block is memory taken before it is read: a file that ends
      // first fails as its read would, without the memory.
      const std::uint32_t fileSize = reader->m_Request.m_u32OpenValue;
      // What is left of the file is 0 once the position is at or behind its end, so the
      // subtraction cannot wrap.
      if (headerSize > fileSize - std::min(fileSize, position)) return Fail(reader, kAudStreamReadFailed);
      if (reader->m_pWantedId == nullptr && reader->m_pWantedName == nullptr) return ReadWholeHeader(reader);
      // Added in 64 bits: a name size near the 32-bit limit would otherwise wrap to a small part
      // and pass the check below.
      const std::uint64_t part = (reader->m_au32Prefix[2] != 0 ? 16u : 0u) + std::uint64_t{reader->m_au32Prefix[4]};
      if (part + kAudStreamHeaderFixedSize > headerSize) return Fail(reader, kAudStreamRejected);
      reader->m_u32PartSize = static_cast<std::uint32_t>(part) + kAudStreamHeaderFixedSize;
      // A sound with neither id nor name cannot match, so its chunk is skipped unread. Contents
      // that start at 300 and take 1000 bytes send the walk to 1300, where the next container is
      // looked for.
      if (part == 0) {
        reader->m_u32Flags = (reader->m_u32Flags & ~kAudReaderReadHeader) | kAudReaderFindContainer;
        return Seek(reader, position - kAudStreamPrefixSize + reader->m_Chunk.m_u32Size, kWalkNextContainer);
      }
      reader->m_pHeaderBlock =
          static_cast<std::uint8_t*>(reader->m_Params.m_pfnAllocate(reader->m_u32PartSize, reader->m_Params.m_pUserData));
      if (reader->m_pHeaderBlock == nullptr) return Fail(reader, kAudStreamRejected);
      reader->m_u32WalkStep = kWalkIdName;
      return AudSectorRead(&reader->m_Request, reader->m_pHeaderBlock, reader->m_u32PartSize, Step, reader);
    }
    case kWalkIdName: {
      if (failed || bytes < reader->m_u32PartSize) {
        FreeHeaderBlock(reader);
        return Fail(reader, kAudStreamReadFailed);
      }
      reader->m_u32Flags |= kAudReaderIdNameRead;
      const bool match = IdNameMatches(reader);
      // Freed on either outcome: a match reads the header again as a whole into a block of its
      // full size.
      FreeHeaderBlock(reader);
      if (match) {
        // The search is over, and the caller's id and name are not looked at after this.
        reader->m_pWantedId = nullptr;
        reader->m_pWantedName = nullptr;
        // Goes back over the part just read to the byte behind the prefix, where the header's
        // fixed part begins.
        return Seek(reader, position - reader->m_u32PartSize, kWalkBackToHeader);
      }
      reader->m_u32Flags = (reader->m_u32Flags & ~(kAudReaderReadHeader | kAudReaderIdNameRead)) | kAudReaderFindContainer;
      return Seek(reader, position - reader->m_u32PartSize - kAudStreamPrefixSize + reader->m_Chunk.m_u32Size,
                  kWalkNextContainer);
    }
    case kWalkBackToHeader:
      if (failed) return Fail(reader, kAudStreamReadFailed);
      return ReadWholeHeader(reader);
    // The search goes round through kWalkContainer until a sound matches. When no further
    // container can be found, that step ends it with kAudStreamReadFailed.
    case kWalkNextContainer:
      if (failed) return Fail(reader, kAudStreamReadFailed);
      return FindChunk(reader, kAudChunkStreamHeader, kWalkContainer);
    case kWalkHeader: {
      const std::uint32_t headerSize = reader->m_au32Prefix[0];
      if (failed || bytes < headerSize) {
        FreeHeaderBlock(reader);
        return Fail(reader, kAudStreamReadFailed);
      }
      // The raw block is kept after the fix-up and freed at the close, just after the header made
      // from it.
      reader->m_pHeader = AudStreamHeaderFixup(reader->m_pHeaderBlock, headerSize, reader->m_Params.m_pfnAllocate,
                                               reader->m_Params.m_pfnFree, reader->m_Params.m_pUserData);
      if (reader->m_pHeader == nullptr) {
        FreeHeaderBlock(reader);
        return Fail(reader, kAudStreamRejected);
      }
      reader->m_u32Flags = (reader->m_u32Flags & ~kAudReaderReadHeader) | kAudReaderHeaderRead | kAudReaderSkipSound;
      // Skips whatever follows the header in the chunk. With contents from 300 to 1300 and the
      // position behind the header, the sum comes to 1300 for any header size.
      return Seek(reader, position + reader->m_Chunk.m_u32Size - headerSize - kAudStreamPrefixSize, kWalkSkipSound);
    }
    case kWalkSkipSound:
      if (failed) return Fail(reader, kAudStreamReadFailed);
      reader->m_u32Flags = (reader->m_u32Flags & ~kAudReaderSkipSound) | kAudReaderReadDataHeader;
      reader->m_u32WalkStep = kWalkDataHeader;
      // The next chunk header is read directly, not searched for: the data chunk has to follow the
      // sound, and another type there is rejected.
      return AudSectorReadChunkHeader(&reader->m_Request, &reader->m_Chunk, Step, reader);
    case kWalkDataHeader:
      reader->m_u32Flags &= ~kAudReaderReadDataHeader;
      if (failed || bytes < sizeof(AudSectorChunkHeader)) return Fail(reader, kAudStreamReadFailed);
      if (reader->m_Chunk.m_u32Type != kAudChunkStreamData) return Fail(reader, kAudStreamRejected);
      return BecomeReady(reader);
    default:
      return;
  }
}

// Starts the next queued read or positioning when nothing is in flight.
void IssueNext(AudStreamReader* reader) {
  Lock(reader);
  // One file operation runs at a time. A direct read holds the ring's requests back as well, and
  // they stay queued until it has restored the position.
  if ((reader->m_u32Flags & (kAudReaderBusyMask | kAudReaderDirectRead | kAudReaderClosed)) != 0 ||
      (reader->m_u32Flags & kAudReaderReady) == 0 || !AudRequestQueuePop(&reader->m_Queue, &reader->m_Current)) {
    Unlock(reader);
    return;
  }
  const AudReadRequest request = reader->m_Current;
  // The busy flag is set under the same lock that tested it, so two threads cannot both start an
  // operation. It also tells BlockStep which kind has finished.
  reader->m_u32Flags |= request.m_u32Kind == kAudReadKindRead ? kAudReaderReading : kAudReaderPositioning;
  Unlock(reader);
  if (request.m_u32Kind == kAudReadKindRead)
    AudSectorRead(&reader->m_Request, request.m_pBuffer, request.m_u32Length, BlockStep, reader);
  else
    AudSectorSeek(&reader->m_Request, request.m_u32Position, BlockStep, reader);
}

// Completion of a block read or a positioning of the ring.
void BlockStep(AudSectorFile* /*file*/, std::uint32_t bytes, std::int32_t status, std::int32_t /*kind*/, void* data) {
  auto* const reader = static_cast<AudStreamReader*>(data);
  Lock(reader);
  // The flags are kept from before the clearing, because they say whether a read or a positioning
  // has ended.
  const std::uint32_t flags = reader->m_u32Flags;
  reader->m_u32Flags &= ~(kAudReaderReading | kAudReaderPositioning);
  // A flush frees the blocks itself and a close frees their memory, so nothing is delivered here
  // and no further request is started.
  if ((flags & (kAudReaderFlushing | kAudReaderClosed)) != 0) {
    Unlock(reader);
    return;
  }
  if (status == kAudSectorError) reader->m_i32Error = status;
  if ((flags & kAudReaderReading) != 0) {
    const AudReadRequest& request = reader->m_Current;
    // What could not be read plays as silence; the blocks are delivered all the same.
    if (status == kAudSectorError || bytes < request.m_u32Length) {
      const std::uint32_t got = status == kAudSectorError ? 0 : bytes;
      // A read of 4096 bytes that gave 3000 has its last 1096 cleared; a failed one is cleared
      // whole.
      std::memset(request.m_pBuffer + got, 0, request.m_u32Length - got);
      PC_LOG(Warn, "audio", "stream '%s': a block read of %u bytes gave %u; the rest plays as silence",
             reader->m_szFileName, request.m_u32Length, got);
    }
    const std::uint32_t n = reader->m_u32BlockCount;
    // One request may cover several blocks next to each other. Requests finish in the order they
    // were queued, so the completion index walks the ring behind the fill index.
    const std::uint32_t blocks = request.m_u32Length / reader->m_pHeader->m_u32BlockSize;
    for (std::uint32_t i = 0; i < blocks; ++i) {
      AudBlockDescriptor& descriptor = reader->m_pDescriptors[reader->m_u32Completion];
      if ((descriptor.m_u32State & kAudBlockReading) == 0) break;
      std::uint32_t state = kAudBlockFilled | (descriptor.m_u32State & kAudBlockLoopEnd);
      // A loop end inside the block also gets the handed-out mark. Plain delivery passes over such
      // a block, while realignment looks at the filled bit alone and cuts it at the end fraction.
      // Without a realignment ring it is delivered whole.
      if ((state & kAudBlockLoopEnd) != 0 && reader->m_u32RealignCount != 0 && reader->m_u32EndFraction != kNoEnd)
        state |= kAudBlockHandedOut;
      descriptor.m_u32State = state;
      reader->m_u32Completion = (reader->m_u32Completion + 1) % n;
    }
  } else if (status == kAudSectorError) {
    PC_LOG(Warn, "audio", "stream '%s': positioning to %u failed", reader->m_szFileName, reader->m_Current.m_u32Position);
  }
  Unlock(reader);
  // Runs after the unlock because it takes the lock itself. This keeps the queue moving between
  // two calls of the pump.
  IssueNext(reader);
}

// Copies whole frames of one channel from `source` to `destination`, both in
// channel-interleaved clusters, skipping the other channels' clusters.
void CopyChannel(const AudSubStream* sub, std::uint32_t channels, std::uint32_t channel, const std::uint8_t* source,
                 std::uint32_t sourceOffset, std::uint8_t* destination, std::uint32_t destinationOffset,
                 std::uint32_t bytes) {
  // Offsets count bytes of one channel as if its clusters lay end to end; the lambda below turns
  // them into places in the block. With clusters of 16, two channels and channel 1, offset 20 is
  // the second cluster, so (1 * 2 + 1) * 16 + 4 = 52 behind the sub-stream's own offset.
  const std::uint32_t cluster = sub->m_u16ClusterSize;
  const std::uint32_t frame = sub->m_u16FrameSize;
  // The largest power of two up to 16 that divides the frame is the copy unit: a frame of 36 bytes
  // is copied in pieces of 4.
  const std::uint32_t unit = frame % 16 == 0 ? 16 : frame % 8 == 0 ? 8 : frame % 4 == 0 ? 4 : frame % 2 == 0 ? 2 : 1;
  auto physical = [&](std::uint32_t logical) {
    return sub->m_u32BlockOffset + ((logical / cluster) * channels + channel) * cluster + logical % cluster;
  };
  while (bytes > 0) {
    const std::uint32_t sourceRun = cluster - sourceOffset % cluster;
    const std::uint32_t destinationRun = cluster - destinationOffset % cluster;
    // A run stops at the nearer cluster edge of the two sides, as the next cluster of the channel
    // lies elsewhere. With 100 bytes to go, 48 left in the source cluster and 64 in the
    // destination's, it is 48.
    std::uint32_t run = std::min({bytes, sourceRun, destinationRun});
    // Rounded down to whole units but not to zero: at least one unit, or the last few bytes, moves
    // in each round, so the loop ends.
    run = std::max(run / unit * unit, std::min(unit, bytes));
    const std::uint8_t* from = source + physical(sourceOffset);
    std::uint8_t* to = destination + physical(destinationOffset);
    for (std::uint32_t i = 0; i < run; i += unit) std::memcpy(to + i, from + i, std::min(unit, run - i));
    sourceOffset += run;
    destinationOffset += run;
    bytes -= run;
  }
}

}  // namespace

// ---- Request queue ------------------------------------------------------------------------

std::int32_t AudRequestQueueInit(AudRequestQueue* queue) {
  *queue = AudRequestQueue{};
  // Three slots hold a positioning and both halves of a read that wraps round the ring. The full
  // flag lets all three be used, since equal indices alone could mean full or empty.
  queue->m_u16Size = 3;
  return AudSemaphoreCreate(&queue->m_Lock, 1, 1);
}

std::int32_t AudRequestQueuePush(AudRequestQueue* queue, std::uint8_t* buffer, std::uint32_t length,
                                 std::uint32_t position, std::uint32_t word, std::uint32_t kind) {
  AudSemaphoreTake(&queue->m_Lock);
  // A full queue refuses the request and returns 0. The caller then has to leave its own counts as
  // they were and try later.
  if (queue->m_u16Full != 0) {
    AudSemaphoreGive(&queue->m_Lock);
    return 0;
  }
  queue->m_aEntries[queue->m_u16Write] = AudReadRequest{word, buffer, length, position, kind};
  queue->m_u16Write = static_cast<std::uint16_t>((queue->m_u16Write + 1) % queue->m_u16Size);
  // With the read index at 0 and the write index at 2, a push moves the write index to 0; they
  // meet, and the queue is full.
  queue->m_u16Full = queue->m_u16Write == queue->m_u16Read ? 1 : 0;
  AudSemaphoreGive(&queue->m_Lock);
  return 1;
}

std::int32_t AudRequestQueuePop(AudRequestQueue* queue, AudReadRequest* out) {
  AudSemaphoreTake(&queue->m_Lock);
  // Equal indices without the full flag mean an empty queue; the output is then left unwritten.
  if (queue->m_u16Full == 0 && queue->m_u16Read == queue->m_u16Write) {
    AudSemaphoreGive(&queue->m_Lock);
    return 0;
  }
  *out = queue->m_aEntries[queue->m_u16Read];
  queue->m_u16Read = static_cast<std::uint16_t>((queue->m_u16Read + 1) % queue->m_u16Size);
  queue->m_u16Full = 0;
  AudSemaphoreGive(&queue->m_Lock);
  return 1;
}

// Drops what is queued. A request already popped is with the file and has to be cancelled there.
void AudRequestQueueClear(AudRequestQueue* queue) {
  AudSemaphoreTake(&queue->m_Lock);
  queue->m_u16Read = queue->m_u16Write;
  queue->m_u16Full = 0;
  AudSemaphoreGive(&queue->m_Lock);
}

void AudRequestQueueClose(AudRequestQueue* queue) {
  // The lock is null when the queue was not initialised, and there is nothing to close then.
  if (queue->m_Lock != nullptr) AudSemaphoreClose(&queue->m_Lock);
}

// ---- Names ------------------------------------------------------------------------------------

const char* AudFileExtension(const char* name) {
  // The result points into the name itself. "a.b.rws" gives "rws", while a name without a dot, or
  // whose last dot comes first, is returned whole, so a plain "rws" passes as its own extension.
  if (name == nullptr) return nullptr;
  const char* const dot = std::strrchr(name, '.');
  return dot != nullptr && dot != name ? dot + 1 : name;
}

bool AudIsStreamFileName(const char* name) {
  const char* const extension = AudFileExtension(name);
  if (extension == nullptr) return false;
  // Lowers the first string only, so the second must be given in lower case. Both have to end
  // together: "rw" and "rwsx" are not equal to "rws".
  auto equal = [](const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
      const char la = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
      if (la != *b) return false;
    }
    return *a == *b;
  };
  return equal(extension, "rws") || equal(extension, "rws;1");
}

// ---- The reader ---------------------------------------------------------------------------------

std::int32_t AudStreamReaderOpen(AudStreamReader* reader, const AudStreamOpenParams* params) {
  // Resetting comes before the checks, so even a refused reader has a null lock, by which closing
  // and setting the loop know there is nothing to do. 0 means the walk did not start; after 1,
  // later success or failure comes through the status callback.
  new (reader) AudStreamReader{};
  if (params == nullptr || params->m_u32OpenKind != 1 || !AudIsStreamFileName(params->m_pFileName)) return 0;
  const std::size_t length = std::strlen(params->m_pFileName);
  // A name as long as the buffer is refused, because the terminator needs a place too.
  if (length >= kAudStreamNameCapacity) return 0;
  reader->m_Params = *params;
  // If one of the two is missing both are replaced, so memory is not taken by one allocator and
  // freed by another.
  if (reader->m_Params.m_pfnAllocate == nullptr || reader->m_Params.m_pfnFree == nullptr) {
    reader->m_Params.m_pfnAllocate = HeapAllocate;
    reader->m_Params.m_pfnFree = HeapFree;
  }
  // The name the file is opened by is a copy; the caller's string is left as it is.
  for (std::size_t i = 0; i <= length; ++i)
    reader->m_szFileName[i] = params->m_pFileName[i] == '/' ? '\\' : params->m_pFileName[i];
  if (!AudRequestQueueInit(&reader->m_Queue)) return 0;
  reader->m_u32ReadAreaSize = params->m_u32ReadAreaSize;
  reader->m_u32RealignAreaSize = params->m_u32RealignAreaSize;
  // An area of the caller's is flagged so that it is not freed here. Its size must come with it:
  // the ring's length is computed from that.
  if (params->m_pReadArea != nullptr) {
    reader->m_pReadArea = static_cast<std::uint8_t*>(params->m_pReadArea);
    reader->m_u32Flags |= kAudReaderCallerReadArea;
  } else if (params->m_u32ReadAreaSize != 0) {
    reader->m_pReadArea = static_cast<std::uint8_t*>(AudAlloc(params->m_u32ReadAreaSize, kReadAreaHint));
  }
  if (params->m_pRealignArea != nullptr) {
    reader->m_pRealignArea = static_cast<std::uint8_t*>(params->m_pRealignArea);
    reader->m_u32Flags |= kAudReaderCallerRealignArea;
  } else if (params->m_u32RealignAreaSize != 0) {
    reader->m_pRealignArea = static_cast<std::uint8_t*>(AudAlloc(params->m_u32RealignAreaSize, kReadAreaHint));
  }
  // A size of 0 is no failure: that area is laid out later, once the block size is known.
  const bool memory = (params->m_u32ReadAreaSize == 0 || reader->m_pReadArea != nullptr) &&
                      (params->m_u32RealignAreaSize == 0 || reader->m_pRealignArea != nullptr);
  if (!memory || !AudSemaphoreCreate(&reader->m_Lock, 1, 1)) {
    if ((reader->m_u32Flags & kAudReaderCallerReadArea) == 0) AudFree(reader->m_pReadArea);
    if ((reader->m_u32Flags & kAudReaderCallerRealignArea) == 0) AudFree(reader->m_pRealignArea);
    AudRequestQueueClose(&reader->m_Queue);
    new (reader) AudStreamReader{};
    return 0;
  }
  reader->m_u32FillThreshold = params->m_u32FillThreshold;
  reader->m_u32BlocksPerRead = params->m_u32BlocksPerRead;
  // Only the pointers are stored, so the id and the name must stay valid until the walk has found
  // its sound.
  reader->m_pWantedId = params->m_pWantedId;
  reader->m_pWantedName = params->m_pWantedName;
  reader->m_u32WalkStep = kWalkOpen;
  // A file that cannot be opened is reported through the callback like later failures, before this
  // function returns, and the result is still 1.
  if (AudSectorOpen(&reader->m_File, &reader->m_Request, kAudSectorAsyncFile, 0, reader->m_szFileName, Step, reader) ==
      nullptr)
    Fail(reader, kAudStreamOpenFailed);
  return 1;
}

void AudStreamReaderClose(AudStreamReader* reader) {
  // Makes a second close do nothing, which matters because a failed reader has already closed
  // itself. A null lock means the opening did not get that far.
  if ((reader->m_u32Flags & kAudReaderClosed) != 0 || reader->m_Lock == nullptr) return;
  Lock(reader);
  // The flag goes up first and under the lock: completions and new requests test it and stay away
  // from the memory freed below.
  reader->m_u32Flags |= kAudReaderClosed;
  Unlock(reader);
  AudRequestQueueClear(&reader->m_Queue);
  if (reader->m_File.m_pFile != nullptr || reader->m_u32WalkStep != kWalkOpen) AudSectorClose(&reader->m_Request);
  reader->m_u32Flags &= ~kAudReaderFileOpen;
  // The areas come from AudAlloc, the header from the caller's allocator, and each goes back the
  // way it came. Blocks still held by a consumer point into these areas and end with them.
  if ((reader->m_u32Flags & kAudReaderCallerReadArea) == 0) AudFree(reader->m_pReadArea);
  if ((reader->m_u32Flags & kAudReaderCallerRealignArea) == 0) AudFree(reader->m_pRealignArea);
  reader->m_pReadArea = nullptr;
  reader->m_pRealignArea = nullptr;
  reader->m_u32RealignCount = 0;
  if (reader->m_pHeader != nullptr) reader->m_Params.m_pfnFree(reader->m_pHeader, reader->m_Params.m_pUserData);
  reader->m_pHeader = nullptr;
  FreeHeaderBlock(reader);
  // The locks go last, after everything that could still take them.
  AudSemaphoreClose(&reader->m_Lock);
  AudRequestQueueClose(&reader->m_Queue);
}

std::int32_t AudStreamReaderSeek(AudStreamReader* reader, std::uint32_t subStream, std::uint32_t bytePosition) {
  // Queues a positioning inside the next segment, which becomes the current one here. The file
  // moves once the pump or a completion sends the request. A reader that is not ready or an
  // unknown sub-stream gives 0.
  if ((reader->m_u32Flags & kAudReaderReady) == 0 || subStream >= reader->m_pHeader->m_u32SubStreamCount) return 0;
  const AudStreamHeader* const header = reader->m_pHeader;
  const AudSubStream* const sub = SubStream(reader, subStream);
  const std::uint32_t frame = sub->m_u16FrameSize * AudSubStreamChannels(sub);
  const std::uint32_t perBlock = sub->m_u32BytesPerBlock;
  const std::uint32_t block = bytePosition / perBlock;
  // The rest inside the block goes up to a whole frame over all channels. With 4096 bytes per
  // block and frames of 32, position 5000 is block 1 and a rest of 904, rounded to 928.
  const std::uint32_t rest = RoundUp(bytePosition - block * perBlock, frame);
  // In that example 928 / 32 = 29 frames out of 128 give 29 * 33554431 = 973078499, and the 1
  // added below makes 973078500. A rest of 0 stays 0, which stands for a block used from its head.
  std::uint32_t fraction = (rest / frame) * (0xFFFFFFFFu / (perBlock / frame));
  if (fraction >= 2) fraction += 1;
  Lock(reader);
  AudStreamSegment* const next = reader->m_pNextSegment;
  const std::uint64_t offset =
      std::uint64_t{header->m_u32BlockSize} * block + next->m_u32DataOffset + header->m_u32DataStart;
  // The sum is made in 64 bits and positions above 0x7FFFFFFF are refused. Counts and segment
  // change only after the queue has taken the request, so a failed seek leaves the reader as it
  // was.
  if (offset > 0x7FFFFFFFu ||
      !AudRequestQueuePush(&reader->m_Queue, nullptr, 0, static_cast<std::uint32_t>(offset), 0, kAudReadKindPosition)) {
    Unlock(reader);
    return 0;
  }
  if (next != reader->m_pCurrentSegment) {
    reader->m_pCurrentSegment = next;
    ComputeEndFraction(reader);
  }
  reader->m_u32StartFraction = fraction;
  reader->m_u32BlocksInSegment = next->m_u32DataSize / header->m_u32BlockSize;
  // Counted in whole blocks: with 10 in the segment and a start in block 3, 7 remain. A start
  // behind the segment's end leaves 0, and read-ahead then treats the segment as finished.
  const std::uint32_t left = reader->m_u32BlocksInSegment > block ? reader->m_u32BlocksInSegment - block : 0;
  reader->m_u32BlocksToRead = reader->m_u32BlocksToDeliver = left;
  Unlock(reader);
  return 1;
}

// Queues at most one read, split in two where the ring wraps. Returns 1 when it was queued, 2 when
// the queue took none or just the first half, 3 when not ready or short of free blocks, 4 at the
// end without looping, and 0 when the seek back to the loop's start failed.
std::int32_t AudStreamReaderReadAhead(AudStreamReader* reader) {
  if ((reader->m_u32Flags & kAudReaderReady) == 0 || (reader->m_u32Flags & kAudReaderClosed) != 0) return 3;
  const std::uint32_t n = reader->m_u32BlockCount;
  const std::uint32_t blockSize = reader->m_pHeader->m_u32BlockSize;
  for (;;) {
    Lock(reader);
    if ((reader->m_pDescriptors[reader->m_u32Fill].m_u32State & kAudBlockFree) == 0) {
      Unlock(reader);
      return 3;
    }
    const std::uint32_t fill = reader->m_u32Fill;
    // Free blocks from the fill index on: a block still handed out (or being
    // read) ends the run, even where the fill and release indices meet.
    std::uint32_t free = 0;
    while (free < n && (reader->m_pDescriptors[(fill + free) % n].m_u32State & kAudBlockFree) != 0) ++free;
    // Reading waits until the occupied part of the ring has shrunk to the threshold: with 8 blocks
    // and a threshold of 3, at least 5 must be free.
    if (free < n - reader->m_u32FillThreshold) {
      Unlock(reader);
      return 3;
    }
    if (reader->m_u32BlocksToRead == 0) {
      const bool looping = (reader->m_u32Flags & kAudReaderLooping) != 0;
      // Unlocked before the seek, which takes the lock itself.
      Unlock(reader);
      if (!looping) return 4;
      // The loop starts again at the head of the next segment, which is how a newly selected
      // segment follows the current one. The round is then repeated with the new counts.
      if (!AudStreamReaderSeek(reader, 0, 0)) return 0;
      continue;
    }
    const std::uint32_t count = std::min({reader->m_u32BlocksPerRead, free, reader->m_u32BlocksToRead});
    // With 8 blocks, a fill index of 6 and 4 to read, the first piece covers blocks 6 and 7 and
    // the second blocks 0 and 1. No positions are given, because the file goes on where the last
    // request ended.
    const std::uint32_t first = std::min(count, n - fill);
    const std::uint32_t second = count - first;
    std::uint8_t* const area = reader->m_pReadArea;
    if (!AudRequestQueuePush(&reader->m_Queue, area + std::size_t{fill} * blockSize, first * blockSize, 0, 0,
                             kAudReadKindRead)) {
      Unlock(reader);
      return 2;
    }
    std::int32_t answer = 1;
    std::uint32_t marked = count;
    if (second != 0 && !AudRequestQueuePush(&reader->m_Queue, area, second * blockSize, 0, 0, kAudReadKindRead)) {
      // Only the blocks whose read was queued are marked. The rest stay free and counted as to be
      // read, so the next call goes on exactly there.
      marked = first;
      answer = 2;
    }
    std::uint32_t last = fill;
    for (std::uint32_t i = 0; i < marked; ++i) {
      AudBlockDescriptor& descriptor = reader->m_pDescriptors[reader->m_u32Fill];
      descriptor.m_pSegment = reader->m_pCurrentSegment;
      // The block's place in its segment: 10 blocks with 7 still to read make this number 3.
      descriptor.m_u32Index = reader->m_u32BlocksInSegment - reader->m_u32BlocksToRead;
      descriptor.m_u32State = kAudBlockReading;
      // The start fraction goes to the block where its value changes, the first after a seek;
      // those behind it start at their head. The last fraction stays with all of them, because
      // AudStreamBlockPosition adds it to their sample position.
      if (reader->m_u32StartFraction != reader->m_u32LastFraction) {
        descriptor.m_u32StartFraction = reader->m_u32StartFraction;
        reader->m_u32LastFraction = reader->m_u32StartFraction;
      } else {
        descriptor.m_u32StartFraction = 0;
      }
      descriptor.m_u32LastFraction = reader->m_u32LastFraction;
      --reader->m_u32BlocksToRead;
      last = reader->m_u32Fill;
      reader->m_u32Fill = (reader->m_u32Fill + 1) % n;
    }
    // Set on the segment's final block when looping and the end falls inside it. Both completion
    // and realignment go by this mark, so it has to be in place before the lock is released.
    if (reader->m_u32BlocksToRead == 0 && reader->m_u32EndFraction != kNoEnd &&
        (reader->m_u32Flags & kAudReaderLooping) != 0)
      reader->m_pDescriptors[last].m_u32State |= kAudBlockLoopEnd;
    Unlock(reader);
    return answer;
  }
}

void AudStreamReaderPump(AudStreamReader* reader) {
  if ((reader->m_u32Flags & kAudReaderReady) == 0 || (reader->m_u32Flags & kAudReaderClosed) != 0) return;
  // Called regularly, this starts queued requests when no completion is there to do it, as after a
  // seek on an idle file.
  IssueNext(reader);
  if (reader->m_u32RealignCount == 0) return;
  Lock(reader);
  const AudBlockDescriptor& source = reader->m_pDescriptors[reader->m_u32RealignSource];
  const AudBlockDescriptor& target = reader->m_pRealignDescriptors[reader->m_u32RealignFill];
  bool realign = false;
  // The source may still be reading: which ring delivers it can already be decided. A target that
  // is filled or handed out leaves the decision for a later call.
  if ((source.m_u32State & kAudBlockFree) == 0 && (target.m_u32State & (kAudBlockFilled | kAudBlockHandedOut)) == 0) {
    // The block about to be delivered decides: a block that starts inside
    // itself or ends a loop inside itself goes through the realignment ring.
    const bool whole = source.m_u32StartFraction == 0 && target.m_u32StartFraction == 0 &&
                       ((source.m_u32State & kAudBlockLoopEnd) == 0 || reader->m_u32EndFraction == kNoEnd);
    if (whole) {
      // Delivery goes back to the read ring once the next realigned block is free, so blocks
      // already packed come out before the plain ones that follow them.
      if ((reader->m_pRealignDescriptors[reader->m_u32RealignDelivery].m_u32State & kAudBlockFree) != 0)
        reader->m_u32Flags &= ~kAudReaderRealigned;
    } else {
      reader->m_u32Flags |= kAudReaderRealigned;
      realign = true;
    }
  }
  Unlock(reader);
  // Called after the unlock, as realignment takes the lock for short stretches and copies without
  // it.
  if (realign) AudStreamReaderRealign(reader);
}

// Packs source pieces end to end until one target block is full and returns it, or null when no
// filled source or open target is left. If a source starts at half, its second half fills the
// target's first; the next source's first half completes the target, and its other half waits for
// the next one.
AudBlockDescriptor* AudStreamReaderRealign(AudStreamReader* reader) {
  const AudStreamHeader* const header = reader->m_pHeader;
  if (reader->m_u32RealignCount == 0 || header->m_u32SubStreamCount == 0) return nullptr;
  const std::uint32_t n = reader->m_u32BlockCount;
  const std::uint32_t m = reader->m_u32RealignCount;
  const std::uint32_t blockSize = header->m_u32BlockSize;
  for (;;) {
    Lock(reader);
    AudBlockDescriptor& source = reader->m_pDescriptors[reader->m_u32RealignSource];
    AudBlockDescriptor& target = reader->m_pRealignDescriptors[reader->m_u32RealignFill];
    // Tests the filled bit alone on the source, so a loop-end block that plain delivery passes
    // over is accepted here.
    const bool ready = (source.m_u32State & kAudBlockFilled) != 0 &&
                       (target.m_u32State & (kAudBlockFilled | kAudBlockHandedOut)) == 0;
    Unlock(reader);
    if (!ready) return nullptr;
    // An untouched target takes its segment and index from the source that supplies its first
    // piece; later pieces leave them alone.
    if (target.m_u32StartFraction == 0) {
      target.m_pSegment = source.m_pSegment;
      target.m_u32Index = source.m_u32Index;
      target.m_u32LastFraction = source.m_u32LastFraction;
    }
    const std::uint8_t* const from = reader->m_pReadArea + std::size_t{reader->m_u32RealignSource} * blockSize;
    std::uint8_t* const to = reader->m_pRealignArea + std::size_t{reader->m_u32RealignFill} * blockSize;
    // Sub-stream 0's geometry measures the fractions of the whole block.
    bool full = false, usedUp = false;
    std::uint32_t targetFraction = 0, sourceFraction = 0;
    for (std::uint32_t s = 0; s < header->m_u32SubStreamCount; ++s) {
      const AudSubStream* const sub = &header->m_pSubStreams[s];
      const std::uint32_t channels = AudSubStreamChannels(sub);
      const std::uint32_t frame = sub->m_u16FrameSize;
      const std::uint32_t o = ChannelBytes(sub);
      // Rounding up undoes the loss in the fraction: half of 4096 is stored as 2147481601, gives
      // 2047 and comes back to 2048. The limit keeps the offset inside the channel's part of the
      // block.
      const std::uint32_t sourceOffset = std::min(RoundUp(FractionOf(source.m_u32StartFraction, o), frame), o);
      std::uint32_t sourceEnd = o;
      // Bytes behind the loop's end are left out, so the next source, the loop's start, follows
      // without a gap.
      if ((source.m_u32State & kAudBlockLoopEnd) != 0 && reader->m_u32EndFraction != kNoEnd)
        sourceEnd = std::min(RoundUp(FractionOf(reader->m_u32EndFraction, o), frame), o);
      const std::uint32_t targetOffset = std::min(RoundUp(FractionOf(target.m_u32StartFraction, o), frame), o);
      // The smaller of what the source still has and what the target can take; 0 when the source
      // starts at or behind its end.
      const std::uint32_t bytes = std::min(sourceEnd > sourceOffset ? sourceEnd - sourceOffset : 0, o - targetOffset);
      for (std::uint32_t c = 0; c < channels; ++c)
        CopyChannel(sub, channels, c, from, sourceOffset, to, targetOffset, bytes);
      if (s == 0) {
        full = targetOffset + bytes >= o;
        usedUp = sourceOffset + bytes >= sourceEnd;
        targetFraction = (targetOffset + bytes) * (0xFFFFFFFFu / o) + 1;
        sourceFraction = (sourceOffset + bytes) * (0xFFFFFFFFu / o) + 1;
      }
    }
    AudBlockDescriptor* completed = nullptr;
    Lock(reader);
    if (full) {
      target.m_u32State = kAudBlockFilled;
      target.m_u32StartFraction = 0;
      reader->m_u32RealignFill = (reader->m_u32RealignFill + 1) % m;
      completed = &target;
    } else {
      // The target stays open and keeps how far it is filled. The nonzero fraction also makes the
      // pump carry on with realignment even if the next source is whole.
      target.m_u32StartFraction = targetFraction;
    }
    if (usedUp) {
      // The consumer does not get to see this block, so it is freed here and not through a
      // release. The release and delivery indices go along when they stood on it; otherwise plain
      // delivery would wait at a block that is already used up.
      source.m_u32State = kAudBlockFree;
      source.m_u32StartFraction = 0;
      const std::uint32_t next = (reader->m_u32RealignSource + 1) % n;
      if (reader->m_u32Release == reader->m_u32RealignSource) reader->m_u32Release = reader->m_u32Delivery = next;
      reader->m_u32RealignSource = next;
    } else {
      // The rest of the source begins here in the next round, at the head of the next target.
      source.m_u32StartFraction = sourceFraction;
    }
    Unlock(reader);
    if (completed != nullptr) return completed;
  }
}

// Returns the next block in order, or null when it is not filled yet. The pointer leads into the
// ring and stays the consumer's until AudStreamReaderReleaseBlock gets it; the descriptor is
// optional.
std::uint8_t* AudStreamReaderTakeBlock(AudStreamReader* reader, AudBlockDescriptor** descriptor) {
  if ((reader->m_u32Flags & kAudReaderReady) == 0 || (reader->m_u32Flags & kAudReaderClosed) != 0) return nullptr;
  const std::uint32_t blockSize = reader->m_pHeader->m_u32BlockSize;
  Lock(reader);
  const bool flushing = (reader->m_u32Flags & kAudReaderFlushing) != 0;
  auto takeable = [flushing](const AudBlockDescriptor& d) {
    // Blocks reserved for realignment are passed over in normal use. During a flush they are taken
    // too, or the drain would stop at them.
    return (d.m_u32State & kAudBlockFilled) != 0 && (flushing || (d.m_u32State & kAudBlockHandedOut) == 0);
  };
  std::uint8_t* data = nullptr;
  if ((reader->m_u32Flags & kAudReaderRealigned) != 0) {
    AudBlockDescriptor& d = reader->m_pRealignDescriptors[reader->m_u32RealignDelivery];
    if (takeable(d)) {
      d.m_u32State = kAudBlockHandedOut;
      data = reader->m_pRealignArea + std::size_t{reader->m_u32RealignDelivery} * blockSize;
      if (descriptor) *descriptor = &d;
      reader->m_u32RealignDelivery = (reader->m_u32RealignDelivery + 1) % reader->m_u32RealignCount;
    }
  } else {
    AudBlockDescriptor& d = reader->m_pDescriptors[reader->m_u32Delivery];
    if (takeable(d)) {
      d.m_u32State = kAudBlockHandedOut;
      data = reader->m_pReadArea + std::size_t{reader->m_u32Delivery} * blockSize;
      if (descriptor) *descriptor = &d;
      const std::uint32_t next = (reader->m_u32Delivery + 1) % reader->m_u32BlockCount;
      // The realignment source follows a plain delivery, or it would stay behind on a block that
      // has already gone to the consumer.
      if (reader->m_u32RealignSource == reader->m_u32Delivery) reader->m_u32RealignSource = next;
      reader->m_u32Delivery = next;
    }
  }
  if (data != nullptr && reader->m_u32BlocksToDeliver > 0) --reader->m_u32BlocksToDeliver;
  Unlock(reader);
  return data;
}

// Frees by address, so blocks may come back in another order than they were taken. A null pointer
// or one outside both areas is ignored.
void AudStreamReaderReleaseBlock(AudStreamReader* reader, const std::uint8_t* block) {
  if (reader->m_pReadArea == nullptr || block == nullptr) return;
  const std::uint32_t blockSize = reader->m_pHeader->m_u32BlockSize;
  const std::uint32_t n = reader->m_u32BlockCount;
  Lock(reader);
  // Outside the read area the block may belong to the realignment ring, where clearing its state
  // is enough: that ring keeps no release index.
  if (block < reader->m_pReadArea || block >= reader->m_pReadArea + std::size_t{n} * blockSize) {
    if (reader->m_pRealignArea != nullptr && block >= reader->m_pRealignArea &&
        block < reader->m_pRealignArea + std::size_t{reader->m_u32RealignCount} * blockSize)
      reader->m_pRealignDescriptors[(block - reader->m_pRealignArea) / blockSize].m_u32State = kAudBlockFree;
    Unlock(reader);
    return;
  }
  const auto index = static_cast<std::uint32_t>((block - reader->m_pReadArea) / blockSize);
  reader->m_pDescriptors[index].m_u32State = kAudBlockFree;
  reader->m_pDescriptors[index].m_u32StartFraction = 0;
  // The block before the delivery index is the one handed out last. Release and delivery then both
  // move to the realignment source, which may already stand further on.
  if ((index + 1) % n == reader->m_u32Delivery) {
    reader->m_u32Release = reader->m_u32Delivery = reader->m_u32RealignSource;
  } else {
    // The release index passes free blocks and stops at one still held or at the delivery index.
    // If 0, 1 and 2 are out and 1 comes back first, it stays at 0; when 0 follows, it moves on to
    // 2.
    for (std::uint32_t i = 0; i < n && (reader->m_pDescriptors[reader->m_u32Release].m_u32State & kAudBlockFree) != 0 &&
                              reader->m_u32Release != reader->m_u32Delivery;
         ++i)
      reader->m_u32Release = (reader->m_u32Release + 1) % n;
  }
  Unlock(reader);
}

void AudStreamReaderFlush(AudStreamReader* reader) {
  // Empties the ring in a fixed order: flag, queue, file, blocks, indices. Since the file position
  // and the remaining block count no longer agree afterwards, a seek must come before further
  // reading.
  if ((reader->m_u32Flags & kAudReaderReady) == 0 || (reader->m_u32Flags & kAudReaderClosed) != 0) return;
  Lock(reader);
  // With the flag up, a completion of the cancelled operation delivers nothing and starts nothing.
  reader->m_u32Flags |= kAudReaderFlushing;
  Unlock(reader);
  AudRequestQueueClear(&reader->m_Queue);
  // Done without the lock, so that a completion running meanwhile can take it.
  AudSectorCancel(&reader->m_Request);
  const std::uint32_t n = reader->m_u32BlockCount;
  Lock(reader);
  // Cleared here as well, so the reader does not stay busy if the cancelled operation brings no
  // completion.
  reader->m_u32Flags &= ~(kAudReaderReading | kAudReaderPositioning);
  // Blocks waiting for data lie in one run from the completion index on; the first that is not
  // being read ends it.
  for (std::uint32_t i = 0, at = reader->m_u32Completion; i < n; ++i, at = (at + 1) % n) {
    if ((reader->m_pDescriptors[at].m_u32State & kAudBlockReading) == 0) break;
    reader->m_pDescriptors[at].m_u32State = kAudBlockFree;
  }
  Unlock(reader);
  while (std::uint8_t* const block = AudStreamReaderTakeBlock(reader, nullptr)) AudStreamReaderReleaseBlock(reader, block);
  Lock(reader);
  // Blocks still held downstream are dropped too: the ring starts over.
  for (std::uint32_t i = 0; i < n; ++i) reader->m_pDescriptors[i] = AudBlockDescriptor{nullptr, 0, 0, 0, kAudBlockFree};
  // A half-packed target is given up, so the next realignment begins at its head.
  if (reader->m_u32RealignCount != 0) reader->m_pRealignDescriptors[reader->m_u32RealignFill].m_u32StartFraction = 0;
  reader->m_u32Fill = reader->m_u32Completion = reader->m_u32Release = reader->m_u32Delivery =
      reader->m_u32RealignSource = 0;
  reader->m_u32Flags &= ~kAudReaderFlushing;
  Unlock(reader);
}

void AudStreamReaderSelectSegmentById(AudStreamReader* reader, const AudGuid* id) {
  // The choice is only noted. It takes effect at the next seek, including the one read-ahead makes
  // when a loop wraps, so the current segment plays to its end first. An unknown id keeps the
  // earlier choice.
  const std::int32_t index = AudStreamFindSegmentById(reader->m_pHeader, id);
  if (index < 0) {
    PC_LOG(Warn, "audio", "stream '%s': no segment with that id", reader->m_szFileName);
    return;
  }
  Lock(reader);
  reader->m_pNextSegment = &reader->m_pHeader->m_pSegments[index];
  Unlock(reader);
}

void AudStreamReaderSelectSegmentByName(AudStreamReader* reader, const char* name) {
  // Works like the selection by id, and also leaves the earlier choice when the name is not found.
  const std::int32_t index = AudStreamFindSegmentByName(reader->m_pHeader, name);
  if (index < 0) {
    PC_LOG(Warn, "audio", "stream '%s': no segment '%s'", reader->m_szFileName, name ? name : "");
    return;
  }
  Lock(reader);
  reader->m_pNextSegment = &reader->m_pHeader->m_pSegments[index];
  Unlock(reader);
}

// Read-ahead looks at the flag when it queues a segment's last block and again when no blocks are
// left. Turning it on after that last block was queued still loops, but the block has no loop-end
// mark and plays whole.
void AudStreamReaderSetLooping(AudStreamReader* reader, bool looping) {
  if (reader->m_Lock == nullptr) return;
  Lock(reader);
  if (looping) reader->m_u32Flags |= kAudReaderLooping;
  else reader->m_u32Flags &= ~kAudReaderLooping;
  Unlock(reader);
}

std::uint32_t AudStreamBlockPosition(const AudStreamReader* reader, const AudBlockDescriptor* descriptor,
                                     std::uint32_t subStream) {
  const AudSubStream* const sub = SubStream(reader, subStream);
  // With 4096 bytes per block, frames of 16 and 28 samples per frame, a block has 256 * 28 = 7168
  // samples, so block 3 starts at 21504.
  const std::uint32_t samplesPerBlock = (sub->m_u32BytesPerBlock / sub->m_u16FrameSize) * sub->m_u32SamplesPerFrame;
  // The fraction left by the last seek shifts the blocks that follow it.
  std::uint32_t position = descriptor->m_u32Index * samplesPerBlock + FractionOf(descriptor->m_u32LastFraction, samplesPerBlock);
  // Without this flag the count covers the channels together: for two channels 21504 becomes
  // 10752.
  if ((sub->m_pFormat->m_u8Flags & kAudFormatBlockAllChannels) == 0) position /= sub->m_pFormat->m_u8Channels;
  return position;
}

// Returns a copy of the block that the next finished read will fill. Before the rings are laid out
// the result is an empty descriptor.
AudBlockDescriptor AudStreamReaderCompletedBlock(AudStreamReader* reader) {
  if (reader->m_pDescriptors == nullptr) return AudBlockDescriptor{};
  Lock(reader);
  const AudBlockDescriptor copy = reader->m_pDescriptors[reader->m_u32Completion];
  Unlock(reader);
  return copy;
}

bool AudStreamReaderEmpty(AudStreamReader* reader) {
  Lock(reader);
  bool empty;
  if ((reader->m_u32Flags & kAudReaderRealigned) != 0) {
    const std::uint32_t state = reader->m_pRealignDescriptors[reader->m_u32RealignDelivery].m_u32State;
    // A target still being packed has kept its free mark, so it counts as empty until it is full.
    empty = (state & (kAudBlockFree | kAudBlockHandedOut)) != 0;
  } else {
    // Equal indices can also mean a full ring; the free mark tells the two apart. A block handed
    // out but not yet released holds the release index back, so the ring does not count as empty.
    empty = reader->m_u32Release == reader->m_u32Fill &&
            (reader->m_pDescriptors[reader->m_u32Fill].m_u32State & kAudBlockFree) != 0;
  }
  Unlock(reader);
  return empty;
}

// ---- Direct reads -----------------------------------------------------------------------------

namespace {

void DirectStep(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data);

// Last step of a direct read: the file is back where the ring left it, so the flags go and the
// requests held back meanwhile can start.
void DirectRestored(AudSectorFile*, std::uint32_t, std::int32_t, std::int32_t, void* data) {
  auto* const reader = static_cast<AudStreamReader*>(data);
  Lock(reader);
  reader->m_u32Flags &= ~(kAudReaderDirectRead | kAudReaderDirectSeek);
  reader->m_pDirect = nullptr;
  Unlock(reader);
  IssueNext(reader);
}

// Positions to the direct read's next piece.
void DirectPosition(AudStreamDirectRead* read) {
  AudStreamReader* const reader = read->m_pReader;
  const AudSubStream* const sub = SubStream(reader, read->m_u32SubStream);
  const AudStreamSegment* const segment = &reader->m_pHeader->m_pSegments[read->m_u32Segment];
  const std::uint32_t perBlock = sub->m_u32BytesPerBlock;
  // Position 5000 with 4096 bytes per block is 904 bytes into its block. The next piece is cut by
  // this so that it does not cross into another sub-stream's data.
  read->m_u32BlockOffset = read->m_u32Position % perBlock;
  const std::uint32_t offset =
      segment->m_u32DataOffset + reader->m_pHeader->m_u32BlockSize * (read->m_u32Position / perBlock) + read->m_u32BlockOffset;
  // Tells DirectStep that the coming completion ends a positioning and not a read.
  reader->m_u32Flags |= kAudReaderDirectSeek;
  AudSectorSeek(&reader->m_Request, offset, DirectStep, read);
}

void DirectFinish(AudStreamDirectRead* read, AudSectorFile* file, std::int32_t status, std::int32_t kind) {
  // Fetched before the callback, after which the record is not used again. The direct-read flag is
  // still set during the callback, so another direct read started from there is refused.
  AudStreamReader* const reader = read->m_pReader;
  if (read->m_pfnCompletion) read->m_pfnCompletion(file, read->m_u32Done, status, kind, read->m_pUserData);
  // The ring's position comes back, and with it the ring's requests.
  AudSectorSeek(&reader->m_Request, reader->m_u32SavedPosition, DirectRestored, reader);
}

// Alternates between positioning and reading until the length is reached. An error ends it, and
// the callback then gets the bytes done so far.
void DirectStep(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t kind, void* data) {
  auto* const read = static_cast<AudStreamDirectRead*>(data);
  AudStreamReader* const reader = read->m_pReader;
  if (status == kAudSectorError) return DirectFinish(read, file, status, kind);
  const std::uint32_t perBlock = SubStream(reader, read->m_u32SubStream)->m_u32BytesPerBlock;
  if ((reader->m_u32Flags & kAudReaderDirectSeek) != 0) {
    reader->m_u32Flags &= ~kAudReaderDirectSeek;
    // From position 5000, 10000 bytes at 4096 per block are read as 3192, 4096 and 2712.
    const std::uint32_t piece = std::min(read->m_u32Length - read->m_u32Done, perBlock - read->m_u32BlockOffset);
    AudSectorRead(&reader->m_Request, read->m_pDestination, piece, DirectStep, read);
    return;
  }
  read->m_u32Position += bytes;
  read->m_u32Done += bytes;
  read->m_pDestination += bytes;
  // A read that gives nothing also ends it; otherwise it would go on for ever at the end of the
  // file.
  if (read->m_u32Done >= read->m_u32Length || bytes == 0) return DirectFinish(read, file, status, kind);
  DirectPosition(read);
}

}  // namespace

// Reads part of one sub-stream past the ring. It is not queued: 0 means not ready, busy or out of
// range, and the caller has to try again. After 1 the record must stay valid until its completion
// is called.
std::int32_t AudStreamReaderDirectRead(AudStreamDirectRead* read) {
  AudStreamReader* const reader = read->m_pReader;
  if ((reader->m_u32Flags & kAudReaderReady) == 0) return 0;
  // Completions run on the file toolkit's completion thread under its lock:
  // the check and the first piece are made under it too, so no completion
  // changes the reader half-way.
  GfxFsLock();
  Lock(reader);
  // One file operation at a time: a ring operation in flight holds it back too.
  if ((reader->m_u32Flags & (kAudReaderDirectRead | kAudReaderReading | kAudReaderPositioning)) != 0 ||
      read->m_u32SubStream >= reader->m_pHeader->m_u32SubStreamCount ||
      read->m_u32Segment >= reader->m_pHeader->m_u32SegmentCount) {
    Unlock(reader);
    GfxFsUnlock();
    return 0;
  }
  // From here on IssueNext holds the ring's requests back, so the saved position stays the one to
  // return to.
  reader->m_u32Flags |= kAudReaderDirectRead;
  reader->m_pDirect = read;
  reader->m_u32SavedPosition = AudSectorPosition(&reader->m_Request);
  Unlock(reader);
  // The done count is reset here, but position and destination advance in the caller's record, so
  // a record used again needs both set anew.
  read->m_u32Done = 0;
  DirectPosition(read);
  GfxFsUnlock();
  return 1;
}
