#include "gfx/core/chunk.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "gfx/core/detail/chunk_internal.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "platform/os/log.h"

namespace {

// Strings read without a caller's buffer: object-data duration.
constexpr std::uint32_t kChunkStringHint = 0x30002;
// Where the stream cannot tell how much it holds, a string chunk is read into a
// buffer of its own only up to this size: a damaged length must not take gigabytes.
constexpr std::uint32_t kChunkMostUnboundedString = 0x100000;
// Piece sizes of the staged copies; the staging is where a big-endian platform
// would swap.
constexpr std::uint32_t kChunkRealPiece = 256;
constexpr std::uint32_t kChunkUnicodePiece = 128;

std::uint32_t ChunkLoadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void ChunkStoreU32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool ChunkIsContainer(std::uint32_t type) {
  return (type >= 5 && type <= 11) || (type >= 14 && type <= 16) || type == 18 || type == 20 || type == 26;
}

bool ChunkCheckVersion(std::uint32_t type, std::uint32_t version) {
  if (GfxChunkVersionAccepted(version)) return true;
  gfx::detail::ChunkFail(kGfxErrorChunkVersion, "chunk 0x%x has version 0x%x, outside 0x%x..0x%x", type, version,
                         kGfxChunkMinVersion, kGfxChunkMaxVersion);
  return false;
}

// Reads exactly bytes or fails with 0x8000001a.
bool ChunkReadExactly(GfxStream* stream, void* destination, std::uint32_t bytes, const char* what) {
  if (bytes == 0) return true;
  const std::uint32_t got = GfxStreamRead(stream, destination, bytes);
  if (got == bytes) return true;
  gfx::detail::ChunkFail(kGfxErrorShortRead, "%s: %u of %u bytes read", what, got, bytes);
  return false;
}

bool ChunkSkip(GfxStream* stream, std::uint32_t bytes, const char* what) {
  if (GfxStreamSkip(stream, bytes) != nullptr) return true;
  gfx::detail::ChunkFail(kGfxErrorShortRead, "%s: cannot skip %u bytes", what, bytes);
  return false;
}

// 8-bit string payload into buffer: keeps what fits beside the zero.
bool ChunkReadNarrow(GfxStream* stream, std::uint32_t payload, char* buffer, std::uint32_t capacity) {
  const std::uint32_t keep = std::min(payload, capacity - 1);
  if (!ChunkReadExactly(stream, buffer, keep, "string chunk")) return false;
  buffer[keep] = '\0';
  return payload == keep || ChunkSkip(stream, payload - keep, "string chunk");
}

// 16-bit string payload: the low byte of each unit; an odd last byte is not a
// character and is skipped with what does not fit.
bool ChunkReadUnicode(GfxStream* stream, std::uint32_t payload, char* buffer, std::uint32_t capacity) {
  const std::uint32_t keep = std::min(payload / 2, capacity - 1);
  std::uint8_t piece[kChunkUnicodePiece];
  for (std::uint32_t done = 0; done < keep;) {
    const std::uint32_t units = std::min(keep - done, kChunkUnicodePiece / 2);
    if (!ChunkReadExactly(stream, piece, units * 2, "16-bit string chunk")) return false;
    for (std::uint32_t i = 0; i < units; ++i) buffer[done + i] = static_cast<char>(piece[2 * i]);
    done += units;
  }
  buffer[keep] = '\0';
  const std::uint32_t rest = payload - keep * 2;
  return rest == 0 || ChunkSkip(stream, rest, "16-bit string chunk");
}

}  // namespace

namespace gfx::detail {

bool ChunkStreamBytesLeft(const GfxStream* stream, std::uint32_t* left) {
  if (stream == nullptr || stream->m_i32Kind != kGfxStreamMemory || stream->m_i32Access != kGfxStreamRead)
    return false;
  const GfxStreamMemory& memory = stream->m_Memory;
  *left = memory.m_u32Size - std::min(memory.m_u32Position, memory.m_u32Size);
  return true;
}

bool ChunkStreamHolds(const GfxStream* stream, std::uint32_t bytes) {
  std::uint32_t left = 0;
  return !ChunkStreamBytesLeft(stream, &left) || bytes <= left;
}

void ChunkFail(std::int32_t code, const char* format, ...) {
  GfxErrorRecord(kGfxErrorModuleCore, code);
  if (!os::LogEnabled(os::LogLevel::Warn)) return;
  std::va_list args;
  va_start(args, format);
  os::LogWriteV(os::LogLevel::Warn, "gfx", format, args);
  va_end(args);
}

}  // namespace gfx::detail

std::int32_t GfxStreamReadChunkHeader(GfxStream* stream, std::uint32_t* type, std::uint32_t* size,
                                      std::uint32_t* version, std::uint32_t* build) {
  if (stream == nullptr) return 0;
  std::uint8_t bytes[sizeof(GfxChunkHeader)];
  const std::uint32_t got = GfxStreamRead(stream, bytes, sizeof bytes);
  if (got != sizeof bytes) {
    gfx::detail::ChunkFail(kGfxErrorShortRead, "chunk header: %u of 12 bytes read", got);
    return 0;
  }
  const std::uint32_t stamp = ChunkLoadU32(bytes + 8);
  if (type != nullptr) *type = ChunkLoadU32(bytes);
  if (size != nullptr) *size = ChunkLoadU32(bytes + 4);
  if (version != nullptr) *version = GfxChunkStampVersion(stamp);
  if (build != nullptr) *build = GfxChunkStampBuild(stamp);
  return 1;
}

bool GfxStreamHolds(const GfxStream* stream, std::uint32_t bytes) {
  return gfx::detail::ChunkStreamHolds(stream, bytes);
}

GfxStream* GfxStreamReadChunkHeaderInfo(GfxStream* stream, GfxChunkHeaderInfo* info) {
  GfxChunkHeaderInfo read{};
  if (!GfxStreamReadChunkHeader(stream, &read.m_u32Type, &read.m_u32Length, &read.m_u32Version, &read.m_u32Build))
    return nullptr;
  read.m_i32IsContainer = ChunkIsContainer(read.m_u32Type) ? 1 : 0;
  if (info != nullptr) *info = read;
  return stream;
}

GfxStream* GfxStreamWriteChunkHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size,
                                     std::uint32_t version, std::uint32_t build) {
  std::uint8_t bytes[sizeof(GfxChunkHeader)];
  ChunkStoreU32(bytes, type);
  ChunkStoreU32(bytes + 4, size);
  ChunkStoreU32(bytes + 8, GfxChunkStampEncode(version, build));
  return GfxStreamWrite(stream, bytes, sizeof bytes);
}

std::int32_t GfxStreamFindChunk(GfxStream* stream, std::uint32_t type, std::uint32_t* size,
                                std::uint32_t* version) {
  std::uint32_t foundType = 0;
  std::uint32_t foundSize = 0;
  std::uint32_t foundVersion = 0;
  // Every pass consumes a header at least, so the search ends with the stream.
  for (;;) {
    if (!GfxStreamReadChunkHeader(stream, &foundType, &foundSize, &foundVersion, nullptr)) return 0;
    if (foundType == type) break;
    if (!ChunkSkip(stream, foundSize, "chunk search")) return 0;
  }
  if (!ChunkCheckVersion(foundType, foundVersion)) return 0;
  if (size != nullptr) *size = foundSize;
  if (version != nullptr) *version = foundVersion;
  return 1;
}

GfxStream* GfxStreamReadArray(GfxStream* stream, void* destination, std::uint32_t bytes) {
  if (stream == nullptr) return nullptr;
  return ChunkReadExactly(stream, destination, bytes, "array") ? stream : nullptr;
}

GfxStream* GfxStreamWriteInt32Array(GfxStream* stream, const void* source, std::uint32_t bytes) {
  return GfxStreamWrite(stream, source, bytes);
}

GfxStream* GfxStreamWriteRealArray(GfxStream* stream, const void* source, std::uint32_t bytes) {
  if (stream == nullptr) return nullptr;
  const auto* from = static_cast<const std::uint8_t*>(source);
  std::uint8_t piece[kChunkRealPiece];
  while (bytes > 0) {
    const std::uint32_t count = std::min(bytes, kChunkRealPiece);
    std::memcpy(piece, from, count);
    if (GfxStreamWrite(stream, piece, count) == nullptr) return nullptr;
    from += count;
    bytes -= count;
  }
  return stream;
}

GfxStream* GfxStreamReadChunkPayload(GfxStream* stream, std::uint32_t size, void* record,
                                     std::uint32_t recordSize) {
  if (stream == nullptr) return nullptr;
  const std::uint32_t keep = std::min(size, recordSize);
  if (!ChunkReadExactly(stream, record, keep, "chunk payload")) return nullptr;
  if (size > keep && !ChunkSkip(stream, size - keep, "chunk payload")) return nullptr;
  return stream;
}

GfxStream* GfxStreamReadStructChunk(GfxStream* stream, void* record, std::uint32_t recordSize,
                                    std::uint32_t* size) {
  std::uint32_t found = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkStruct, &found, nullptr)) return nullptr;
  if (recordSize > 0) std::memset(record, 0, recordSize);
  if (GfxStreamReadChunkPayload(stream, found, record, recordSize) == nullptr) return nullptr;
  if (size != nullptr) *size = found;
  return stream;
}

std::int32_t GfxStringStreamGetSize(const char* string) {
  if (string == nullptr) return 4;
  return static_cast<std::int32_t>((std::strlen(string) + 4) & ~static_cast<std::size_t>(3));
}

const char* GfxStringStreamWrite(const char* string, GfxStream* stream) {
  const char* text = string != nullptr ? string : "";
  const std::size_t length = std::strlen(text);
  if (length > 0x7FFFFFF0u) return nullptr;
  const auto padded = static_cast<std::uint32_t>((length + 4) & ~static_cast<std::size_t>(3));
  const std::uint8_t zeros[4] = {};
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkString, padded, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) ==
          nullptr ||
      GfxStreamWrite(stream, text, static_cast<std::uint32_t>(length)) == nullptr ||
      GfxStreamWrite(stream, zeros, padded - static_cast<std::uint32_t>(length)) == nullptr)
    return nullptr;
  return text;
}

char* GfxStringStreamRead(char* buffer, std::uint32_t capacity, GfxStream* stream) {
  if (stream == nullptr) return nullptr;
  if (buffer != nullptr && capacity == 0) {
    gfx::detail::ChunkFail(kGfxErrorNullArgument, "string chunk: no room in the caller's buffer");
    return nullptr;
  }
  std::uint32_t type = 0;
  std::uint32_t payload = 0;
  std::uint32_t version = 0;
  for (;;) {
    if (!GfxStreamReadChunkHeader(stream, &type, &payload, &version, nullptr)) return nullptr;
    if (!ChunkCheckVersion(type, version)) return nullptr;
    if (type == kGfxChunkString || type == kGfxChunkUnicodeString) break;
    if (!ChunkSkip(stream, payload, "string search")) return nullptr;
  }
  if (payload > 0x7FFFFFFFu || !gfx::detail::ChunkStreamHolds(stream, payload)) {
    gfx::detail::ChunkFail(kGfxErrorShortRead, "string chunk claims %u bytes, more than the stream holds", payload);
    return nullptr;
  }
  char* result = buffer;
  std::uint32_t left = 0;
  if (result == nullptr && payload > kChunkMostUnboundedString && !gfx::detail::ChunkStreamBytesLeft(stream, &left)) {
    gfx::detail::ChunkFail(kGfxErrorShortRead, "string chunk claims %u bytes from a stream of unknown length", payload);
    return nullptr;
  }
  if (result == nullptr) {
    // One byte beyond what the payload holds keeps the result terminated even
    // when the stored text lacks its zero.
    const std::uint32_t characters = type == kGfxChunkString ? payload : payload / 2;
    result = static_cast<char*>(GfxMalloc(static_cast<std::size_t>(characters) + 1, kChunkStringHint));
    if (result == nullptr) {
      gfx::detail::ChunkFail(kGfxErrorOutOfMemory, "string chunk: no memory for %u bytes", characters + 1);
      return nullptr;
    }
    capacity = characters + 1;
  }
  const bool read = type == kGfxChunkString ? ChunkReadNarrow(stream, payload, result, capacity)
                                            : ChunkReadUnicode(stream, payload, result, capacity);
  if (read) return result;
  if (buffer == nullptr) GfxFree(result);
  return nullptr;
}
