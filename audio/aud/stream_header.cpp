// The header block of a stream file, parsed into AudStreamHeader.
//
// The block stores a 44-byte fixed part whose pointer fields are 32-bit
// presence words, then the variable parts in a fixed order. Rather than write
// pointers over those words, the parse builds the header in memory of its own
// and lets names and extra data point into the block, which stays as read.

#include <cstring>

#include "audio/aud/stream_reader.h"
#include "platform/os/log.h"

namespace {

// Assembles the value byte by byte, so the pointer needs no alignment and the host's byte order
// does not matter. Each byte is widened before its shift, because shifting a promoted int by 24
// could reach the sign bit.
std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t LoadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Rounds up by division, so the alignment need not be a power of two, only nonzero: PadTo(9, 4) is
// 12 / 4 * 4 = 12, and a multiple stays as it is.
constexpr std::uint32_t PadTo(std::uint32_t bytes, std::uint32_t alignment) {
  return (bytes + alignment - 1) / alignment * alignment;
}

// Walks the block; every read is checked against its end.
struct Cursor {
  const std::uint8_t* m_pBlock;
  std::uint32_t m_u32Size;
  // Stays at or below m_u32Size, which is why the subtractions of the two below cannot wrap.
  std::uint32_t m_u32At;
  // Sticky: once a read fails, later reads fail too and the position stays put. Callers can
  // therefore run several reads and test this once, provided they don't dereference a result
  // before that.
  bool m_bOk;

  // The size is 64-bit so that a count from the file times a record size arrives here without
  // wrapping. A request for 0 bytes succeeds even at the end of the block, so an empty table is
  // not an error.
  const std::uint8_t* Take(std::uint64_t bytes) {
    if (!m_bOk || bytes > m_u32Size - m_u32At) {
      m_bOk = false;
      return nullptr;
    }
    const std::uint8_t* const at = m_pBlock + m_u32At;
    m_u32At += static_cast<std::uint32_t>(bytes);
    return at;
  }
  // A name takes (length + A) rounded down to A bytes: at least one zero follows.
  const char* Name() {
    if (!m_bOk) return nullptr;
    const std::uint32_t left = m_u32Size - m_u32At;
    const auto* const text = reinterpret_cast<const char*>(m_pBlock + m_u32At);
    const std::uint32_t length = static_cast<std::uint32_t>(strnlen(text, left));
    const std::uint32_t padded = (length + kAudStreamAlignment) / kAudStreamAlignment * kAudStreamAlignment;
    // length == left means no terminator was found before the block's end. The padding must fit as
    // well, even for the last name. With A = 4, a 3-character name takes 4 bytes and a 4-character
    // name takes 8.
    if (length == left || padded > left) {
      m_bOk = false;
      return nullptr;
    }
    m_u32At += padded;
    // The text is not copied, so the block has to outlive the header that holds this pointer.
    return text;
  }
};

// Counts that size the in-memory header.
struct Counts {
  std::uint32_t m_u32Segments;
  std::uint32_t m_u32Markers;
  std::uint32_t m_u32SubStreams;
  // An upper bound, not an exact count: the counting pass cannot tell which markers and
  // sub-streams have a GUID and reserves one for each.
  std::uint32_t m_u32Guids;
  std::uint32_t m_u32SizedSegments;  // segments that store a size table
};

// Memory of the parsed header, carved in order of alignment.
struct Parsed {
  AudStreamHeader* m_pHeader;
  AudStreamSegment* m_pSegments;
  AudStreamMarker* m_pMarkers;
  AudSubStream* m_pSubStreams;
  AudFormat* m_pFormats;
  AudGuid* m_pGuids;
  std::uint32_t* m_pSizes;
  // Next free entry of m_pGuids; GUIDs are handed out in the order the block stores them, whoever
  // owns them.
  std::uint32_t m_u32GuidsUsed;
  // Next free table of m_pSizes, counted in whole tables of one word per sub-stream.
  std::uint32_t m_u32SizesUsed;
};

// Must add up the same parts that AudStreamHeaderFixup carves, since the carving itself checks no
// bounds. The size tables come last: 2 sized segments with 3 sub-streams add 6 words, 24 bytes.
std::size_t ParsedSize(const Counts& c) {
  return sizeof(AudStreamHeader) + std::size_t{c.m_u32Segments} * sizeof(AudStreamSegment) +
         std::size_t{c.m_u32Markers} * sizeof(AudStreamMarker) +
         std::size_t{c.m_u32SubStreams} * (sizeof(AudSubStream) + sizeof(AudFormat)) +
         std::size_t{c.m_u32Guids} * sizeof(AudGuid) +
         std::size_t{c.m_u32SizedSegments} * c.m_u32SubStreams * sizeof(std::uint32_t);
}

// Moves the cursor in both passes, so that counting and filling stay in step, but copies only when
// there is a destination. A null result therefore means either a failed read or the counting pass;
// the cursor's flag tells which.
const AudGuid* TakeGuid(Cursor* cursor, Parsed* out) {
  const std::uint8_t* const bytes = cursor->Take(sizeof(AudGuid));
  if (bytes == nullptr || out == nullptr) return nullptr;
  AudGuid* const guid = &out->m_pGuids[out->m_u32GuidsUsed++];
  std::memcpy(guid, bytes, sizeof(AudGuid));
  return guid;
}

// One pass over the block. Without `out` it only checks and counts; with it,
// it fills the records. Answers false on a malformed block.
bool WalkHeader(const std::uint8_t* block, std::uint32_t bytes, Counts* counts, Parsed* out) {
  Cursor cursor{block, bytes, 0, true};
  const std::uint8_t* const fixed = cursor.Take(kAudStreamHeaderFixedSize);
  if (fixed == nullptr) return false;
  const std::uint32_t segmentCount = LoadLe32(fixed + 12);
  const std::uint32_t subCount = LoadLe32(fixed + 20);
  const bool hasSegments = LoadLe32(fixed + 16) != 0;
  const bool hasSubs = LoadLe32(fixed + 24) != 0;
  // A zero presence word says the table is absent, so a nonzero count beside it contradicts the
  // block.
  if ((!hasSegments && segmentCount != 0) || (!hasSubs && subCount != 0)) return false;
  // Each record takes its full size in the block, so a larger count cannot be genuine. Checking
  // here keeps the later 32-bit index products from wrapping and ties the allocation to the
  // block's size.
  if (segmentCount > bytes / kAudStreamSegmentRecordSize || subCount > bytes / kAudSubStreamRecordSize) return false;
  counts->m_u32Segments = segmentCount;
  counts->m_u32SubStreams = subCount;
  AudStreamHeader* const header = out ? out->m_pHeader : nullptr;
  if (header) {
    // The ownership bits are masked off whatever the file says: ids live inside the header's
    // single allocation and names inside the block, so neither is a separate allocation. Segments,
    // markers and sub-streams get the same mask.
    header->m_Identity.m_u32Flags = LoadLe32(fixed + 8) & ~(kAudIdentityOwnsId | kAudIdentityOwnsName);
    header->m_u32SegmentCount = segmentCount;
    header->m_pSegments = out->m_pSegments;
    header->m_u32SubStreamCount = subCount;
    header->m_pSubStreams = out->m_pSubStreams;
    header->m_u32BlockSize = LoadLe32(fixed + 32);
    header->m_u32DataStart = LoadLe32(fixed + 36);
    header->m_au32Unread[0] = LoadLe32(fixed + 28);
    header->m_au32Unread[1] = LoadLe32(fixed + 40);
    header->m_pBlock = block;
    header->m_u32BlockBytes = bytes;
  }
  std::uint32_t guids = 0;
  if (LoadLe32(fixed + 0) != 0) {
    ++guids;
    const AudGuid* const id = TakeGuid(&cursor, out);
    if (header) header->m_Identity.m_pId = id;
  }
  if (LoadLe32(fixed + 4) != 0) {
    const char* const name = cursor.Name();
    if (header) header->m_Identity.m_pName = name;
  }
  const std::uint8_t* const segments = cursor.Take(std::uint64_t{segmentCount} * kAudStreamSegmentRecordSize);
  // The record pointer is null after any failure so far, including one in the id or name above, so
  // this test must precede the first use of segmentRecord.
  if (!cursor.m_bOk) return false;
  auto segmentRecord = [&](std::uint32_t i) { return segments + i * kAudStreamSegmentRecordSize; };
  std::uint32_t markerTotal = 0;
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    const std::uint8_t* const record = segmentRecord(i);
    if (header) {
      AudStreamSegment& segment = out->m_pSegments[i];
      segment = AudStreamSegment{};
      segment.m_Identity.m_u32Flags = LoadLe32(record + 8) & ~(kAudIdentityOwnsId | kAudIdentityOwnsName);
      segment.m_u32MarkerCount = LoadLe32(record + 16);
      segment.m_u32DataSize = LoadLe32(record + 24);
      segment.m_u32DataOffset = LoadLe32(record + 28);
    }
    const std::uint32_t markers = LoadLe32(record + 16);
    if (LoadLe32(record + 20) == 0 && markers != 0) return false;
    // Each count is bounded alone before it is added, so the sum cannot wrap. The running total is
    // then held to the same limit, because all marker tables share one block.
    if (markers > bytes / kAudStreamMarkerRecordSize || markerTotal + markers > bytes / kAudStreamMarkerRecordSize)
      return false;
    markerTotal += markers;
  }
  counts->m_u32Markers = markerTotal;
  // Only the segments that store sizes get a copy: the tables are in the block,
  // so their memory stays within its size.
  std::uint32_t sized = 0;
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    if (LoadLe32(segmentRecord(i) + 12) == 0) continue;
    ++sized;
    const std::uint8_t* const sizes = cursor.Take(std::uint64_t{subCount} * 4);
    if (sizes && header) {
      // Tables are packed by use, not by segment index: if segments 0 and 2 store sizes and there
      // are 3 sub-streams, their copies start at words 0 and 3.
      std::uint32_t* const copy = out->m_pSizes + std::size_t{out->m_u32SizesUsed++} * subCount;
      for (std::uint32_t s = 0; s < subCount; ++s) copy[s] = LoadLe32(sizes + s * 4);
      out->m_pSegments[i].m_pSubStreamSizes = copy;
    }
  }
  counts->m_u32SizedSegments = sized;
  // All segment ids precede all segment names in the block, hence two loops instead of one that
  // reads both per segment.
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    if (LoadLe32(segmentRecord(i) + 0) == 0) continue;
    ++guids;
    const AudGuid* const id = TakeGuid(&cursor, out);
    if (header) out->m_pSegments[i].m_Identity.m_pId = id;
  }
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    if (LoadLe32(segmentRecord(i) + 4) == 0) continue;
    const char* const name = cursor.Name();
    if (header) out->m_pSegments[i].m_Identity.m_pName = name;
  }
  // Marker tables, then their GUIDs, then their names.
  std::uint32_t markerBase = 0;
  for (std::uint32_t pass = 0; pass < 3 && cursor.m_bOk; ++pass) {
    // Restarts for each pass so that a segment finds the same slice of the shared marker array
    // again: with 2 and 3 markers, the slices start at 0 and 2.
    markerBase = 0;
    for (std::uint32_t i = 0; i < segmentCount && cursor.m_bOk; ++i) {
      const std::uint32_t markers = LoadLe32(segmentRecord(i) + 16);
      AudStreamMarker* const table = header ? out->m_pMarkers + markerBase : nullptr;
      if (pass == 0) {
        if (header) out->m_pSegments[i].m_pMarkers = markers ? table : nullptr;
        if (markers == 0) continue;
        const std::uint8_t* const records = cursor.Take(std::uint64_t{markers} * kAudStreamMarkerRecordSize);
        if (records && header) {
          for (std::uint32_t m = 0; m < markers; ++m) {
            const std::uint8_t* const record = records + m * kAudStreamMarkerRecordSize;
            table[m] = AudStreamMarker{};
            table[m].m_Identity.m_u32Flags = LoadLe32(record + 8) & ~(kAudIdentityOwnsId | kAudIdentityOwnsName);
            table[m].m_au32Values[0] = LoadLe32(record + 12);
            table[m].m_au32Values[1] = LoadLe32(record + 16);
            // The presence words travel in the pointer fields until their parts are read.
            table[m].m_Identity.m_pId = LoadLe32(record + 0) ? reinterpret_cast<const AudGuid*>(1) : nullptr;
            table[m].m_Identity.m_pName = LoadLe32(record + 4) ? reinterpret_cast<const char*>(1) : nullptr;
          }
        }
      } else if (header) {
        for (std::uint32_t m = 0; m < markers; ++m) {
          // The placeholder 1 is replaced by the real pointer, or by null if the read fails.
          // Placeholders can outlast a failed walk, but the caller then releases the memory
          // without handing out the header.
          if (pass == 1 && table[m].m_Identity.m_pId) table[m].m_Identity.m_pId = TakeGuid(&cursor, out);
          if (pass == 2 && table[m].m_Identity.m_pName) table[m].m_Identity.m_pName = cursor.Name();
        }
      }
      markerBase += markers;
    }
    // Which markers have GUIDs or names is known only from the filled records, and the counting
    // pass has none.
    if (!header && pass == 0) break;  // counting: the parts after the tables need the filled pass
  }
  if (!header) {
    // Counting stops here: the parts after the marker tables are walked (and
    // checked) by the filling pass. Every marker and sub-stream may have a GUID.
    counts->m_u32Guids = guids + markerTotal + subCount;
    return cursor.m_bOk;
  }
  const std::uint8_t* const subs = cursor.Take(std::uint64_t{subCount} * kAudSubStreamRecordSize);
  if (!cursor.m_bOk) return false;
  for (std::uint32_t s = 0; s < subCount; ++s) {
    const std::uint8_t* const record = subs + s * kAudSubStreamRecordSize;
    AudSubStream& sub = out->m_pSubStreams[s];
    sub = AudSubStream{};
    sub.m_Identity.m_u32Flags = LoadLe32(record + 8) & ~(kAudIdentityOwnsId | kAudIdentityOwnsName);
    sub.m_u32SamplesPerFrame = LoadLe32(record + 12);
    sub.m_u16ClusterSize = LoadLe16(record + 24);
    sub.m_u16FrameSize = LoadLe16(record + 26);
    sub.m_u16ClustersPerBlock = LoadLe16(record + 28);
    sub.m_u32BytesPerBlock = LoadLe32(record + 32);
    sub.m_u32BlockOffset = LoadLe32(record + 36);
  }
  for (std::uint32_t s = 0; s < subCount && cursor.m_bOk; ++s) {
    if (LoadLe32(subs + s * kAudSubStreamRecordSize + 20) == 0) continue;
    const std::uint32_t at = cursor.m_u32At;
    AudFormat* const format = &out->m_pFormats[s];
    // The reader gets all the bytes that are left, since a format's length is known only once it
    // has been read. The cursor then steps over its padded size, which also verifies that the
    // padding lies inside the block.
    if (AudFormatRead(format, block + at, bytes - at, false) == nullptr) return false;
    if (cursor.Take(PadTo(AudFormatSerialSize(format), kAudStreamAlignment)) == nullptr) return false;
    out->m_pSubStreams[s].m_pFormat = format;
  }
  for (std::uint32_t s = 0; s < subCount && cursor.m_bOk; ++s)
    if (LoadLe32(subs + s * kAudSubStreamRecordSize + 0) != 0)
      out->m_pSubStreams[s].m_Identity.m_pId = TakeGuid(&cursor, out);
  for (std::uint32_t s = 0; s < subCount && cursor.m_bOk; ++s)
    if (LoadLe32(subs + s * kAudSubStreamRecordSize + 4) != 0)
      out->m_pSubStreams[s].m_Identity.m_pName = cursor.Name();
  return cursor.m_bOk;
}

// The layout rules the reader's arithmetic depends on.
bool SubStreamUsable(const AudSubStream& sub, std::uint32_t blockSize) {
  if (sub.m_pFormat == nullptr) return false;
  const std::uint32_t channels = AudSubStreamChannels(&sub);
  if (channels == 0 || sub.m_u16FrameSize == 0 || sub.m_u16ClusterSize == 0 || sub.m_u16ClustersPerBlock == 0 ||
      sub.m_u32BytesPerBlock == 0 || sub.m_u32SamplesPerFrame == 0)
    return false;
  // Widened to 64 bits because both terms come from the file, and a wrapped 32-bit sum could pass
  // for a small one.
  if (std::uint64_t{sub.m_u32BlockOffset} + sub.m_u32BytesPerBlock > blockSize) return false;
  if (std::uint64_t{sub.m_u16FrameSize} * channels > sub.m_u32BytesPerBlock) return false;
  // Realignment walks clusters of every channel inside the sub-stream's bytes.
  return std::uint64_t{sub.m_u16ClustersPerBlock} * sub.m_u16ClusterSize * channels <= sub.m_u32BytesPerBlock;
}

}  // namespace

// When the format's flag says a block holds all channels together, the answer is 1, so per-channel
// arithmetic treats the block as a single unit. A missing format gives 0, which SubStreamUsable
// rejects.
std::uint32_t AudSubStreamChannels(const AudSubStream* subStream) {
  const AudFormat* const format = subStream->m_pFormat;
  if (format == nullptr) return 0;
  return (format->m_u8Flags & kAudFormatBlockAllChannels) != 0 ? 1u : format->m_u8Channels;
}

// The result sits at the start of one allocation holding all parsed records, so freeing that
// pointer frees them all. The block is only borrowed: it is not freed on failure, and after
// success it must stay alive and unchanged. Null is returned for a malformed block, a failed
// allocation, a zero block size or an unusable sub-stream.
AudStreamHeader* AudStreamHeaderFixup(const std::uint8_t* block, std::uint32_t bytes, AudStreamAllocate allocate,
                                      AudStreamFree release, void* userData) {
  Counts counts{};
  if (block == nullptr || !WalkHeader(block, bytes, &counts, nullptr)) {
    PC_LOG(Warn, "audio", "stream header: a part lies outside the %u-byte block", bytes);
    return nullptr;
  }
  auto* const memory = static_cast<std::uint8_t*>(allocate(ParsedSize(counts), userData));
  if (memory == nullptr) return nullptr;
  // Parts that the block marks as absent are mostly just skipped by the filling pass, so their
  // pointers are null because of this clearing.
  std::memset(memory, 0, ParsedSize(counts));
  Parsed parsed{};
  std::uint8_t* at = memory;
  auto carve = [&at](std::size_t size) {
    std::uint8_t* const here = at;
    at += size;
    return here;
  };
  parsed.m_pHeader = reinterpret_cast<AudStreamHeader*>(carve(sizeof(AudStreamHeader)));
  parsed.m_pSegments = reinterpret_cast<AudStreamSegment*>(carve(counts.m_u32Segments * sizeof(AudStreamSegment)));
  parsed.m_pMarkers = reinterpret_cast<AudStreamMarker*>(carve(counts.m_u32Markers * sizeof(AudStreamMarker)));
  parsed.m_pSubStreams = reinterpret_cast<AudSubStream*>(carve(counts.m_u32SubStreams * sizeof(AudSubStream)));
  parsed.m_pFormats = reinterpret_cast<AudFormat*>(carve(counts.m_u32SubStreams * sizeof(AudFormat)));
  parsed.m_pGuids = reinterpret_cast<AudGuid*>(carve(counts.m_u32Guids * sizeof(AudGuid)));
  parsed.m_pSizes = reinterpret_cast<std::uint32_t*>(at);
  // Receives the second pass's counts, which are not used; sizes and offsets rest on the first
  // pass alone.
  Counts again{};
  AudStreamHeader* const header = parsed.m_pHeader;
  // The filling pass can still fail after counting succeeded, because the parts behind the marker
  // tables are first checked there. The block size is tested here since a header without
  // sub-streams never reaches SubStreamUsable.
  bool ok = WalkHeader(block, bytes, &again, &parsed) && header->m_u32BlockSize != 0;
  // Two 36-byte-block ADPCM formats in stereo are always read with their own geometry.
  if (ok && header->m_u32SubStreamCount > 0 && header->m_pSubStreams[0].m_pFormat != nullptr) {
    AudSubStream& first = header->m_pSubStreams[0];
    const AudFormat* const format = first.m_pFormat;
    if ((AudSameId(format->m_pId, &kAudFormatImaAdpcm) || AudSameId(format->m_pId, &kAudFormatImaAdpcm2)) &&
        format->m_u8Channels == 2) {
      // Replaced before the layout check below, so the new values are the ones validated: at two
      // separate channels, a 36-byte frame needs at least 72 bytes per block. The cluster count
      // and bytes per block stay as stored.
      first.m_u32SamplesPerFrame = 64;
      first.m_u16FrameSize = 36;
      first.m_u16ClusterSize = 4;
    }
  }
  for (std::uint32_t s = 0; ok && s < header->m_u32SubStreamCount; ++s) {
    if (!SubStreamUsable(header->m_pSubStreams[s], header->m_u32BlockSize)) {
      PC_LOG(Warn, "audio", "stream header: sub-stream %u has an unusable layout", s);
      ok = false;
    }
  }
  if (!ok) {
    release(memory, userData);
    return nullptr;
  }
  return header;
}

// Returns the index of the first match, so later duplicates are never found; -1 covers null
// arguments as well as no match. Segments without an id are skipped.
std::int32_t AudStreamFindSegmentById(const AudStreamHeader* header, const AudGuid* id) {
  if (header == nullptr || id == nullptr) return -1;
  for (std::uint32_t i = 0; i < header->m_u32SegmentCount; ++i) {
    const AudGuid* const own = header->m_pSegments[i].m_Identity.m_pId;
    if (own != nullptr && std::memcmp(own, id, sizeof(AudGuid)) == 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t AudStreamFindSegmentByName(const AudStreamHeader* header, const char* name) {
  if (header == nullptr || name == nullptr) return -1;
  for (std::uint32_t i = 0; i < header->m_u32SegmentCount; ++i) {
    const char* const own = header->m_pSegments[i].m_Identity.m_pName;
    // An exact, case-sensitive comparison. It reads text inside the header block, where parsing
    // made sure of a terminator, so the block must still be in memory.
    if (own != nullptr && std::strcmp(own, name) == 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}
