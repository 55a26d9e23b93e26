/*
 * Offers one set of read, write, skip and close calls over open files, named files, memory buffers
 * and caller-supplied callbacks. GfxStreamOpen takes a record from the module's free list and
 * notes the kind; the later calls switch on that kind. The module must be open before the first
 * stream is opened, and streams must be closed before the module is. The kind also settles
 * ownership: a file opened by name is closed with the stream, while a file handle passed in stays
 * with the caller.
 */
#include "gfx/core/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/fs.h"
#include "gfx/core/memory.h"

namespace {

struct GfxStreamModuleData {
  GfxFreeList* m_pFreeList;
};

constexpr std::int32_t kStreamsPerBlock = 16;
constexpr std::uint32_t kMemoryGrowth = 512;

std::int32_t g_i32StreamModuleOffset = -1;
std::int32_t g_i32StreamModuleOpens = 0;

// The offset keeps its value after the module closes, so it cannot show alone that the module is
// usable. The open count and the engine globals are tested as well.
GfxFreeList* StreamFreeList() {
  if (g_i32StreamModuleOffset < 0 || !g_i32StreamModuleOpens || !GfxEngineGetGlobals()) return nullptr;
  return GfxEngineModuleData<GfxStreamModuleData>(g_i32StreamModuleOffset)->m_pFreeList;
}

void RecordError(std::int32_t code) { GfxErrorRecord(kGfxErrorModuleCore, GfxErrorCode(code)); }

void ReleaseRecord(GfxStream* stream) { GfxEngineFreeListFree(StreamFreeList(), stream); }

bool OpenMemory(GfxStream* stream, std::int32_t access, const GfxStreamMemoryDescriptor* memory) {
  GfxStreamMemory& m = stream->m_Memory;
  switch (access) {
    case kGfxStreamRead:
      if (!memory) return false;
      // Reads straight from the caller's memory, which must stay valid until the stream is closed.
      m = GfxStreamMemory{0, memory->m_u32Length, static_cast<std::uint8_t*>(memory->m_pStart)};
      return true;
    case kGfxStreamWrite:
      // Starts without a buffer; WriteMemory allocates it on the first write.
      m = GfxStreamMemory{0, 0, nullptr};
      return true;
    case kGfxStreamAppend:
      if (!memory) return false;
      // Position and size both equal the existing length, so the first write of at least one byte
      // has to grow the block. It goes through GfxRealloc, so the caller's buffer must come from
      // the matching allocator, and its address may change.
      m = GfxStreamMemory{memory->m_u32Length, memory->m_u32Length, static_cast<std::uint8_t*>(memory->m_pStart)};
      return true;
    default:
      RecordError(kGfxErrorBadAccess);
      return false;
  }
}

bool OpenByName(GfxStream* stream, std::int32_t access, const char* name) {
  const char* mode = access == kGfxStreamRead    ? "rb"
                     : access == kGfxStreamWrite  ? "wb"
                     : access == kGfxStreamAppend ? "ab"
                                                  : nullptr;
  if (!mode) {
    RecordError(kGfxErrorBadAccess);
    return false;
  }
  // A null name takes the same path as a file that cannot be opened.
  stream->m_pFile = name ? GfxFsOpen(name, mode) : nullptr;
  if (!stream->m_pFile) {
    RecordError(kGfxErrorStreamOpen);
    return false;
  }
  return true;
}

bool WriteMemory(GfxStreamMemory& m, const void* buffer, std::uint32_t bytes) {
  const std::uint32_t hint = GfxMemoryHint(3, kGfxModuleStream) | kGfxHintResizable;
  // The first block is always 512 bytes; a larger first write grows it at once below. Writing 600
  // bytes ends with a capacity of 512 + 600 = 1112.
  if (!m.m_pBuffer) {
    m.m_pBuffer = static_cast<std::uint8_t*>(GfxMalloc(kMemoryGrowth, hint));
    if (!m.m_pBuffer) {
      RecordError(kGfxErrorOutOfMemory);
      return false;
    }
    m.m_u32Size = kMemoryGrowth;
  }
  // The minimum keeps the unsigned subtraction from wrapping if the position lies past the size.
  // With size 512 and position 500, a write of 100 finds 12 bytes free and grows the block to
  // 1024.
  if (m.m_u32Size - std::min(m.m_u32Position, m.m_u32Size) < bytes) {
    const std::uint64_t capacity = std::uint64_t{m.m_u32Size} + std::max(bytes, kMemoryGrowth);
    // A 32-bit size that would wrap is refused as out of memory.
    void* grown = capacity <= std::numeric_limits<std::uint32_t>::max() ? GfxRealloc(m.m_pBuffer, capacity, hint)
                                                                        : nullptr;
    // Nothing in m has changed yet, so a failed growth leaves the old pointer, size and position
    // in place.
    if (!grown) {
      RecordError(kGfxErrorOutOfMemory);
      return false;
    }
    m.m_pBuffer = static_cast<std::uint8_t*>(grown);
    m.m_u32Size = static_cast<std::uint32_t>(capacity);
  }
  // A write of 0 bytes skips the copy, so buffer may then be null.
  if (bytes) std::memcpy(m.m_pBuffer + m.m_u32Position, buffer, bytes);
  m.m_u32Position += bytes;
  return true;
}

}  // namespace

void* GfxStreamModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  GfxFreeList* list =
      GfxFreeListCreate(sizeof(GfxStream), kStreamsPerBlock, 0, GfxMemoryHint(4, kGfxModuleStream));
  if (!list) return nullptr;
  GfxPluginData<GfxStreamModuleData>(object, offset)->m_pFreeList = list;
  g_i32StreamModuleOffset = offset;
  ++g_i32StreamModuleOpens;
  return object;
}

void* GfxStreamModuleClose(void* object, std::int32_t offset, std::int32_t) {
  GfxStreamModuleData* data = GfxPluginData<GfxStreamModuleData>(object, offset);
  // The stream records belong to this list, and ReleaseRecord needs it, so a stream still open at
  // this point can no longer be closed properly.
  if (data->m_pFreeList) GfxFreeListDestroy(data->m_pFreeList);
  data->m_pFreeList = nullptr;
  if (g_i32StreamModuleOpens > 0) --g_i32StreamModuleOpens;
  return object;
}

std::int32_t GfxStreamModuleDataSize() { return static_cast<std::int32_t>(sizeof(GfxStreamModuleData)); }

// The type behind target depends on kind: a file handle, a name, a memory descriptor or a table of
// callbacks.
GfxStream* GfxStreamOpen(std::int32_t kind, std::int32_t access, const void* target) {
  auto* stream =
      static_cast<GfxStream*>(GfxEngineFreeListAlloc(StreamFreeList(), GfxMemoryHint(3, kGfxModuleStream)));
  if (!stream) {
    RecordError(kGfxErrorOutOfMemory);
    return nullptr;
  }
  // A record from the free list may hold values of an earlier stream. Clearing it makes fields
  // that the chosen kind does not set read as zero or null.
  std::memset(static_cast<void*>(stream), 0, sizeof *stream);
  stream->m_i32Kind = kind;
  stream->m_i32Access = access;
  stream->m_i32FromFreeList = 1;
  bool opened = false;
  switch (kind) {
    case kGfxStreamFile: {
      auto* file = static_cast<GfxFsFile*>(const_cast<void*>(target));
      stream->m_pFile = file;
      // Asking for the position serves as a test that the handle is usable.
      opened = file && GfxFsTell(file) != -1;
      break;
    }
    case kGfxStreamFileName:
      opened = OpenByName(stream, access, static_cast<const char*>(target));
      break;
    case kGfxStreamMemory:
      opened = OpenMemory(stream, access, static_cast<const GfxStreamMemoryDescriptor*>(target));
      break;
    case kGfxStreamCustom:
      if (target) {
        // Copies the callback table, so the caller's may go away after the open. What the user
        // data pointer refers to has to outlive the stream.
        std::memcpy(&stream->m_Custom, target, sizeof stream->m_Custom);
        opened = true;
      }
      break;
    default:
      RecordError(kGfxErrorBadStreamKind);
      break;
  }
  if (opened) return stream;
  // A failed open gives its record back. A null memory descriptor or callback table fails without
  // recording an error.
  ReleaseRecord(stream);
  return nullptr;
}

std::uint32_t GfxStreamRead(GfxStream* stream, void* buffer, std::uint32_t bytes) {
  if (!stream) return 0;
  switch (stream->m_i32Kind) {
    case kGfxStreamMemory: {
      GfxStreamMemory& m = stream->m_Memory;
      const std::uint32_t left = m.m_u32Size - std::min(m.m_u32Position, m.m_u32Size);
      // A short read still delivers what is left: with 10 bytes remaining, a request for 16 copies
      // 10, records the error and answers 10.
      if (left < bytes) {
        RecordError(kGfxErrorEndOfData);
        bytes = left;
      }
      if (bytes) std::memcpy(buffer, m.m_pBuffer + m.m_u32Position, bytes);
      m.m_u32Position += bytes;
      return bytes;
    }
    case kGfxStreamCustom:
      return stream->m_Custom.m_pfnRead ? stream->m_Custom.m_pfnRead(stream->m_Custom.m_pUserData, buffer, bytes)
                                        : 0;
    case kGfxStreamFile:
    case kGfxStreamFileName: {
      const std::uint32_t got = GfxFsRead(buffer, 1, bytes, stream->m_pFile);
      // The end-of-file state tells running out of data apart from a read that failed midway.
      if (got < bytes) RecordError(GfxFsEof(stream->m_pFile) ? kGfxErrorEndOfData : kGfxErrorShortRead);
      return got;
    }
    default:
      RecordError(kGfxErrorBadStreamKind);
      return 0;
  }
}

GfxStream* GfxStreamWrite(GfxStream* stream, const void* buffer, std::uint32_t bytes) {
  if (!stream) return nullptr;
  switch (stream->m_i32Kind) {
    case kGfxStreamMemory:
      return WriteMemory(stream->m_Memory, buffer, bytes) ? stream : nullptr;
    case kGfxStreamCustom:
      return stream->m_Custom.m_pfnWrite &&
                     stream->m_Custom.m_pfnWrite(stream->m_Custom.m_pUserData, buffer, bytes)
                 ? stream
                 : nullptr;
    case kGfxStreamFile:
    case kGfxStreamFileName:
      // A partial write counts as a failure, though some bytes may already be in the file.
      if (GfxFsWrite(buffer, 1, bytes, stream->m_pFile) < bytes) {
        RecordError(kGfxErrorShortWrite);
        return nullptr;
      }
      return stream;
    default:
      RecordError(kGfxErrorBadStreamKind);
      return nullptr;
  }
}

GfxStream* GfxStreamSkip(GfxStream* stream, std::uint32_t bytes) {
  // Skipping 0 bytes succeeds for each kind, even an unknown one, and a null stream answers null.
  if (!stream || !bytes) return stream;
  switch (stream->m_i32Kind) {
    case kGfxStreamMemory: {
      GfxStreamMemory& m = stream->m_Memory;
      if (m.m_u32Size - std::min(m.m_u32Position, m.m_u32Size) < bytes) {
        // An overlong skip leaves the position at the end, so a following read gets 0 bytes.
        m.m_u32Position = m.m_u32Size;
        RecordError(kGfxErrorEndOfData);
        return nullptr;
      }
      m.m_u32Position += bytes;
      return stream;
    }
    case kGfxStreamCustom:
      return stream->m_Custom.m_pfnSkip && stream->m_Custom.m_pfnSkip(stream->m_Custom.m_pUserData, bytes)
                 ? stream
                 : nullptr;
    case kGfxStreamFile:
    case kGfxStreamFileName:
      // The toolkit's seek takes a signed 32-bit offset: a larger skip (a
      // corrupt length) would turn into a backward seek, so it fails instead.
      if (bytes > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
          GfxFsSeek(stream->m_pFile, static_cast<std::int32_t>(bytes), 1) != 0) {
        // Seek failures other than end of file or an oversized skip answer null without recording
        // an error.
        if (GfxFsEof(stream->m_pFile) || bytes > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
          RecordError(kGfxErrorEndOfData);
        return nullptr;
      }
      return stream;
    default:
      RecordError(kGfxErrorBadStreamKind);
      return nullptr;
  }
}

bool GfxStreamClose(GfxStream* stream, GfxStreamMemoryDescriptor* out) {
  if (!stream) return false;
  bool closed = true;
  switch (stream->m_i32Kind) {
    case kGfxStreamFileName:
      // Only this kind opened its file itself, so only here can closing the file fail and turn the
      // answer to false.
      closed = GfxFsClose(stream->m_pFile) == 0;
      break;
    case kGfxStreamFile:
      break;
    case kGfxStreamMemory:
      // In read mode the buffer is the caller's own, so it is left alone and out is not filled.
      if (stream->m_i32Access != kGfxStreamRead) {
        if (out) {
          out->m_pStart = stream->m_Memory.m_pBuffer;
          // Hands the buffer to the caller, who must free it. The length is the write position,
          // not the capacity: after 100 bytes written it is 100, although the block holds 512. If
          // nothing was written, the pointer is null and the length 0.
          out->m_u32Length = stream->m_Memory.m_u32Position;
        } else if (stream->m_i32Access == kGfxStreamWrite) {
          GfxFree(stream->m_Memory.m_pBuffer);  // nobody else can reach the buffer
        }
      }
      break;
    case kGfxStreamCustom:
      if (stream->m_Custom.m_pfnClose) stream->m_Custom.m_pfnClose(stream->m_Custom.m_pUserData);
      break;
    default:
      RecordError(kGfxErrorBadStreamKind);
      closed = false;
      break;
  }
  // The record goes back even when closing failed, so the stream must not be used again whatever
  // the answer.
  ReleaseRecord(stream);
  return closed;
}
