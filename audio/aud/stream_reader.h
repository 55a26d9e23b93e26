#pragma once
// Stream files (".rws") and the stream reader.
//
// A stream file is a sequence of chunks: containers (0x80D), each holding a
// sound chunk (0x80E: a 20-byte prefix, then the header block) followed by a
// data chunk (0x80F) of fixed-size blocks in which every sub-stream keeps its
// bytes at its own offset, channel by channel in clusters.
//
// The reader walks the chunks to the wanted stream through the sector reader,
// keeps the header block as read and parses it into a separate AudStreamHeader
// whose names and extra data point into the block (the block's bytes are never
// rewritten), then keeps a ring of blocks filled ahead of playback. Looping
// segments that end inside their last block are delivered through a second
// ring in which the blocks are realigned.
//
// Threads: the walk and block completions run on the thread that syncs the
// file system (with the sector reader's service semaphore held); the stream
// source calls the rest from the stream update thread. The reader's own
// semaphore guards rings, descriptors, fractions and counters; file operations
// start outside it, one at a time, through a 3-entry request queue.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/aud/format.h"
#include "audio/aud/object_model.h"
#include "audio/aud/sector_reader.h"
#include "audio/aud/sync.h"

inline constexpr std::uint32_t kAudChunkStreamHeader = 0x80D;
inline constexpr std::uint32_t kAudChunkStreamSound = 0x80E;
inline constexpr std::uint32_t kAudChunkStreamData = 0x80F;
inline constexpr std::uint32_t kAudStreamPrefixSize = 20;
inline constexpr std::uint32_t kAudStreamHeaderFixedSize = 44;
inline constexpr std::uint32_t kAudStreamSegmentRecordSize = 32;
inline constexpr std::uint32_t kAudStreamMarkerRecordSize = 20;
inline constexpr std::uint32_t kAudSubStreamRecordSize = 40;
inline constexpr std::uint32_t kAudStreamAlignment = 16;
// The stream source's buffer ring counts blocks in 8 bits.
inline constexpr std::uint32_t kAudStreamMaxRingBlocks = 255;

// ---- The parsed header ------------------------------------------------------------

struct AudStreamMarker {
  AudIdentity m_Identity;
  std::uint32_t m_au32Values[2];  // kept as read
};

struct AudStreamSegment {
  AudIdentity m_Identity;
  const std::uint32_t* m_pSubStreamSizes;  // bytes of each sub-stream's data here; null when absent
  std::uint32_t m_u32MarkerCount;
  AudStreamMarker* m_pMarkers;
  std::uint32_t m_u32DataSize;    // data size / block size blocks
  std::uint32_t m_u32DataOffset;  // of the first block, from the data start
};

struct AudSubStream {
  AudIdentity m_Identity;
  std::uint32_t m_u32SamplesPerFrame;  // of one channel
  AudFormat* m_pFormat;
  std::uint16_t m_u16ClusterSize;       // bytes of one channel before the next channel's cluster
  std::uint16_t m_u16FrameSize;         // bytes of one frame of one channel
  std::uint16_t m_u16ClustersPerBlock;  // of each channel
  std::uint32_t m_u32BytesPerBlock;     // all channels
  std::uint32_t m_u32BlockOffset;
};

struct AudStreamHeader {
  AudIdentity m_Identity;
  std::uint32_t m_u32SegmentCount;
  AudStreamSegment* m_pSegments;
  std::uint32_t m_u32SubStreamCount;
  AudSubStream* m_pSubStreams;
  std::uint32_t m_u32BlockSize;
  std::uint32_t m_u32DataStart;
  std::uint32_t m_au32Unread[2];  // the words at 28 and 40, as read
  const std::uint8_t* m_pBlock;   // the header block as read, untouched
  std::uint32_t m_u32BlockBytes;
};

// Channels of a sub-stream as the block layout counts them: 1 when one block
// covers all channels.
std::uint32_t AudSubStreamChannels(const AudSubStream* subStream);

// Parses `block` (as read from the file, kept by the caller) into a header in
// memory from `allocate`; null when the block is malformed (a part outside the
// block, an unterminated name, an unknown format, a zero size) or memory runs
// out. The 36-byte stereo IMA ADPCM correction is applied.
using AudStreamAllocate = void* (*)(std::size_t size, void* userData);
using AudStreamFree = void (*)(void* memory, void* userData);
// The header lives in one block from `allocate`, freed with `release`.
AudStreamHeader* AudStreamHeaderFixup(const std::uint8_t* block, std::uint32_t bytes, AudStreamAllocate allocate,
                                      AudStreamFree release, void* userData);

std::int32_t AudStreamFindSegmentById(const AudStreamHeader* header, const AudGuid* id);
std::int32_t AudStreamFindSegmentByName(const AudStreamHeader* header, const char* name);

// ---- Records laid out in the read area ---------------------------------------------------
// The stream source fills them (one of each per read block).

struct AudStreamPosition {
  const void* m_pSelector;  // segment index, name or GUID, by kind
  std::uint32_t m_u32Kind;  // kAudSelect*
  std::uint32_t m_u32Position;
  std::uint32_t m_u32Unit;  // kAudUnit*
};
inline constexpr std::uint32_t kAudSelectName = 1;
inline constexpr std::uint32_t kAudSelectGuid = 2;
inline constexpr std::uint32_t kAudSelectIndex = 3;
inline constexpr std::uint32_t kAudUnitSeconds = 1;  // m_u32Position holds a float's bits
inline constexpr std::uint32_t kAudUnitSamples = 2;

struct AudStreamBuffer;
struct AudStreamRelease {
  void (*m_pfnRelease)(AudStreamBuffer* buffer, void* data);
  void* m_pData;
};
struct AudStreamBuffer {
  std::uint32_t m_u32Flags;  // kAudBufferLast
  std::uint8_t* m_pData;
  std::uint32_t m_u32Size;
  AudStreamPosition* m_pPosition;
  AudStreamRelease* m_pRelease;
};
inline constexpr std::uint32_t kAudBufferLast = 0x8;
// A marker between discontinuous data: the voice ends on it when it has nothing else.
inline constexpr std::uint32_t kAudBufferDiscontinuity = 0x10;

// ---- The reader ------------------------------------------------------------------

struct AudBlockDescriptor {
  AudStreamSegment* m_pSegment;
  std::uint32_t m_u32Index;          // block index inside its segment
  std::uint32_t m_u32LastFraction;   // start fraction of the last positioning
  std::uint32_t m_u32StartFraction;  // see kAudBlock*; during realignment consumed/filled + 1
  std::uint32_t m_u32State;
};
inline constexpr std::uint32_t kAudBlockFree = 0x1;
inline constexpr std::uint32_t kAudBlockFilled = 0x2;
inline constexpr std::uint32_t kAudBlockHandedOut = 0x4;  // on a filled last block: realign first
inline constexpr std::uint32_t kAudBlockReading = 0x8;
inline constexpr std::uint32_t kAudBlockLoopEnd = 0x10;

struct AudReadRequest {
  std::uint32_t m_u32Unused;
  std::uint8_t* m_pBuffer;
  std::uint32_t m_u32Length;
  std::uint32_t m_u32Position;
  std::uint32_t m_u32Kind;  // 4 read, 1 position
};
inline constexpr std::uint32_t kAudReadKindRead = 4;
inline constexpr std::uint32_t kAudReadKindPosition = 1;

struct AudRequestQueue {
  AudReadRequest m_aEntries[3];
  std::uint16_t m_u16Size;
  std::uint16_t m_u16Write;
  std::uint16_t m_u16Read;
  std::uint16_t m_u16Full;
  AudSemaphore m_Lock;
};
std::int32_t AudRequestQueueInit(AudRequestQueue* queue);
std::int32_t AudRequestQueuePush(AudRequestQueue* queue, std::uint8_t* buffer, std::uint32_t length,
                                 std::uint32_t position, std::uint32_t word, std::uint32_t kind);
std::int32_t AudRequestQueuePop(AudRequestQueue* queue, AudReadRequest* out);
void AudRequestQueueClear(AudRequestQueue* queue);
void AudRequestQueueClose(AudRequestQueue* queue);

struct AudStreamReader;
using AudStreamStatusCallback = void (*)(AudStreamReader* reader, std::int32_t status, void* userData);

struct AudStreamOpenParams {
  AudStreamAllocate m_pfnAllocate;  // null: the engine heap
  AudStreamFree m_pfnFree;
  void* m_pUserData;
  const void* m_pKey;      // chooses the source type (open kind 2); not read here
  const char* m_pFileName;
  std::uint32_t m_u32OpenKind;  // only 1 (by name)
  const AudGuid* m_pWantedId;   // either may be null
  const char* m_pWantedName;
  std::uint32_t m_u32FillThreshold;
  std::uint32_t m_u32BlocksPerRead;
  std::uint32_t m_u32ReadAreaSize;
  void* m_pReadArea;
  std::uint32_t m_u32RealignBlocks;
  std::uint32_t m_u32RealignAreaSize;
  void* m_pRealignArea;
  AudStreamStatusCallback m_pfnStatus;
  void* m_pStatusData;
};

// Status values of the status callback.
inline constexpr std::int32_t kAudStreamReady = 0;
inline constexpr std::int32_t kAudStreamRejected = 1;
inline constexpr std::int32_t kAudStreamReadFailed = 5;
inline constexpr std::int32_t kAudStreamOpenFailed = 6;

// Reader flags.
inline constexpr std::uint32_t kAudReaderCallerReadArea = 0x1;
inline constexpr std::uint32_t kAudReaderCallerRealignArea = 0x2;
inline constexpr std::uint32_t kAudReaderFileOpen = 0x4;
inline constexpr std::uint32_t kAudReaderReading = 0x8;
inline constexpr std::uint32_t kAudReaderFindContainer = 0x10;
inline constexpr std::uint32_t kAudReaderPositioning = 0x20;
inline constexpr std::uint32_t kAudReaderFindSound = 0x40;
inline constexpr std::uint32_t kAudReaderReadHeader = 0x80;
inline constexpr std::uint32_t kAudReaderHeaderRead = 0x100;
inline constexpr std::uint32_t kAudReaderSkipSound = 0x200;
inline constexpr std::uint32_t kAudReaderReadDataHeader = 0x400;
inline constexpr std::uint32_t kAudReaderIdNameRead = 0x800;
inline constexpr std::uint32_t kAudReaderClosed = 0x1000;
inline constexpr std::uint32_t kAudReaderFlushing = 0x2000;
inline constexpr std::uint32_t kAudReaderLooping = 0x4000;
inline constexpr std::uint32_t kAudReaderReady = 0x8000;
inline constexpr std::uint32_t kAudReaderRealigned = 0x10000;
inline constexpr std::uint32_t kAudReaderDirectRead = 0x20000;
inline constexpr std::uint32_t kAudReaderDirectSeek = 0x40000;
inline constexpr std::uint32_t kAudReaderBusyMask = 0x2FF8;

inline constexpr std::size_t kAudStreamNameCapacity = 256;

struct AudStreamDirectRead;

struct AudStreamReader {
  std::int32_t m_i32Error;
  AudSectorFile m_File;
  AudSectorRequest m_Request;
  AudSectorChunkHeader m_Chunk;
  AudRequestQueue m_Queue;
  AudReadRequest m_Current;
  std::uint32_t m_u32EndFraction;  // 0xFFFFFFFF: every sub-stream ends on a block boundary
  std::uint32_t m_u32LastFraction;
  std::uint32_t m_u32StartFraction;
  std::uint32_t m_u32BlocksToRead;
  std::uint32_t m_u32BlocksToDeliver;
  std::uint32_t m_u32BlocksInSegment;
  AudStreamOpenParams m_Params;  // allocate, free, user data, status callback as given
  AudStreamHeader* m_pHeader;
  std::uint8_t* m_pHeaderBlock;  // as read; the header's names point into it
  std::uint32_t m_au32Prefix[5];
  const AudGuid* m_pWantedId;
  const char* m_pWantedName;
  AudStreamSegment* m_pCurrentSegment;
  AudStreamSegment* m_pNextSegment;
  // Read area: n blocks, then n descriptors, n positions and n buffers.
  std::uint8_t* m_pReadArea;
  AudBlockDescriptor* m_pDescriptors;
  AudStreamPosition* m_pPositions;
  AudStreamBuffer* m_pBuffers;
  std::uint32_t m_u32Fill, m_u32Completion, m_u32Release, m_u32Delivery, m_u32RealignSource;
  std::uint32_t m_u32ReadAreaSize, m_u32BlockCount;
  // Realignment area: m blocks, then m descriptors.
  std::uint8_t* m_pRealignArea;
  AudBlockDescriptor* m_pRealignDescriptors;
  std::uint32_t m_u32RealignFill, m_u32RealignDelivery, m_u32RealignCount, m_u32RealignAreaSize;
  std::uint32_t m_u32BlocksPerRead;
  std::uint32_t m_u32FillThreshold;
  // Changed under the lock (or by the walk, before the rings exist); read
  // without it by the source's update, hence atomic.
  std::atomic<std::uint32_t> m_u32Flags;
  AudSemaphore m_Lock;
  std::uint32_t m_u32SavedPosition;
  std::uint32_t m_u32WalkStep;  // where the chunk walk is
  std::uint32_t m_u32PartSize;  // of the id and name part being read
  AudStreamDirectRead* m_pDirect;
  char m_szFileName[kAudStreamNameCapacity];  // the caller's name with '/' turned into '\'
};

std::int32_t AudStreamReaderOpen(AudStreamReader* reader, const AudStreamOpenParams* params);
void AudStreamReaderClose(AudStreamReader* reader);
std::int32_t AudStreamReaderSeek(AudStreamReader* reader, std::uint32_t subStream, std::uint32_t bytePosition);
// 1 reads queued, 2 the queue filled up, 3 nothing to do, 4 end of the data, 0
// the loop's re-positioning failed.
std::int32_t AudStreamReaderReadAhead(AudStreamReader* reader);
void AudStreamReaderPump(AudStreamReader* reader);
std::uint8_t* AudStreamReaderTakeBlock(AudStreamReader* reader, AudBlockDescriptor** descriptor);
void AudStreamReaderReleaseBlock(AudStreamReader* reader, const std::uint8_t* block);
void AudStreamReaderFlush(AudStreamReader* reader);
// Copies the filled read blocks into the realignment ring; answers the
// realignment block it completed, or null.
AudBlockDescriptor* AudStreamReaderRealign(AudStreamReader* reader);
void AudStreamReaderSelectSegmentById(AudStreamReader* reader, const AudGuid* id);
void AudStreamReaderSelectSegmentByName(AudStreamReader* reader, const char* name);
void AudStreamReaderSetLooping(AudStreamReader* reader, bool looping);
std::uint32_t AudStreamBlockPosition(const AudStreamReader* reader, const AudBlockDescriptor* descriptor,
                                     std::uint32_t subStream);
// A copy, taken under the lock, of the descriptor at the completion index.
AudBlockDescriptor AudStreamReaderCompletedBlock(AudStreamReader* reader);
// Nothing is buffered for delivery (read under the lock).
bool AudStreamReaderEmpty(AudStreamReader* reader);

struct AudStreamDirectRead {
  AudStreamReader* m_pReader;
  std::uint8_t* m_pDestination;
  std::uint32_t m_u32Position;  // in the sub-stream, advanced as it goes
  std::uint32_t m_u32Length;
  std::uint32_t m_u32SubStream;
  std::uint32_t m_u32Segment;
  AudSectorCallback m_pfnCompletion;
  void* m_pUserData;
  std::uint32_t m_u32Done;
  std::uint32_t m_u32BlockOffset;
};
std::int32_t AudStreamReaderDirectRead(AudStreamDirectRead* read);

// The extension: what follows the last '.', or the whole name when it has no
// '.' after its first character.
const char* AudFileExtension(const char* name);
// "rws" or "rws;1", ignoring ASCII case.
bool AudIsStreamFileName(const char* name);
