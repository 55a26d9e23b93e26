/*
 * Writes and reads a list of objects as records that carry their own end offset, and stages a save
 * in memory so that it reaches its target only when it fits. WriteSaveStream reserves the offset,
 * lets the object save itself and then patches it; ReadSaveStream uses it to find the next record
 * whatever Load consumed. WriteBoundedBlock runs a writer over CKStagingStream, which reports the
 * target's positions, so the absolute offsets still hold after the copy. Nested saves share one
 * placeholder stack, and each must leave it at the depth it found.
 */
#include "core/game/save_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/runtime/memory.h"
#include "core/objects/object.h"
#include "core/io/stream.h"
#include "core/io/stream_memory.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSaveStreamLog = "save";

// Positions of the end-offset placeholders of the records being written,
// innermost last.
std::int32_t g_aPlaceholders[kMaxSaveStreamDepth];
// Counts the open records of all nested saves together. A byte can just hold the limit of 255; a
// higher limit would need a wider type, or the count would wrap to 0.
std::uint8_t g_u8Depth = 0;

const char* NameOf(CKObject* object) {
  const char* name = object ? object->GetDebugName() : nullptr;
  return name ? name : "object";
}

// A stream over a block of at most `limit` bytes whose positions start at
// `base`, as if its bytes lay in another stream from there on. Writes past
// the limit are cut and remembered.
class CKStagingStream final : public CKStream {
 public:
  // The inner stream carries plain bytes and gets no reference hooks; WriteBoundedBlock sets the
  // target's hooks on this outer stream instead.
  bool Begin(std::int32_t base, std::int32_t limit) {
    m_i32Base = base;
    // Growth step 0: the block never holds more than the limit (or the 10-byte minimum).
    if (!m_Block.Init(limit, 0)) return false;
    m_Inner.SetAccessMode(kAccessReadWrite);
    m_Inner.SetReferenceHooks(nullptr, nullptr);
    return m_Inner.Open(&m_Block, 0, 0);
  }
  void End() { m_Inner.Close(); }

  bool Overflowed() const { return m_bOverflow; }
  const std::uint8_t* GetData() const { return m_Block.GetData(); }
  std::int32_t GetDataSize() const { return m_Block.GetSize(); }

  bool Open(void*, std::uint32_t, std::uint32_t) override { return false; }
  std::int32_t Close() override { return 0; }
  std::int32_t Read(void* buffer, std::int32_t count) override { return m_Inner.Read(buffer, count); }
  // A short write means the block is full. The flag is not cleared again, so one cut write fails
  // the whole save even if later seeks and writes succeed.
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    const std::int32_t written = m_Inner.Write(buffer, count);
    if (count > 0 && written < count) m_bOverflow = true;
    return written;
  }
  // Absolute positions are shifted into the block: with base 1000, a seek to 1012 goes to inner
  // offset 12, while one to 900 lies before the block and answers 1 without moving. Other origins
  // are relative to the block's own position or end and need no shift.
  std::int32_t Seek(std::int32_t offset, std::int32_t origin) override {
    if (origin != kSeekStart) return m_Inner.Seek(offset, origin);
    if (offset < m_i32Base) return 1;
    return m_Inner.Seek(offset - m_i32Base, kSeekStart);
  }
  char* ReadLine(char* buffer, std::int32_t count) override { return m_Inner.ReadLine(buffer, count); }
  std::int32_t WriteString(const char* text) override {
    const std::int32_t length = text ? static_cast<std::int32_t>(std::strlen(text)) : 0;
    return length > 0 ? Write(text, length) : 0;
  }
  __attribute__((format(printf, 2, 3))) std::int32_t Printf(const char* format, ...) override {
    if (!format) return 0;
    std::va_list args;
    va_start(args, format);
    // The arguments are walked twice, once to measure and once to print. A va_list cannot be
    // reused after vsnprintf has consumed it, so the measuring pass gets a copy.
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::int32_t written = 0;
    if (length > 0) {
      auto* text = static_cast<char*>(AllocMemory(static_cast<std::size_t>(length) + 1));
      if (text) {
        std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, args);
        written = Write(text, length);
        FreeMemory(text);
      }
    }
    va_end(args);
    return written;
  }
  bool IsEOF() override { return m_Inner.IsEOF(); }
  std::int32_t Flush() override { return 0; }
  std::int32_t Tell() override { return m_i32Base + m_Inner.Tell(); }
  std::int32_t GetSize() override { return m_i32Base + m_Block.GetSize(); }

 private:
  CKMemoryBlock m_Block;
  CKMemoryStream m_Inner;
  std::int32_t m_i32Base = 0;
  bool m_bOverflow = false;
};

}  // namespace

std::uint32_t GetSaveStreamDepth() { return g_u8Depth; }

std::int32_t WriteSaveStream(CKStream* stream, CKObject* const* objects, std::uint32_t count, std::uint32_t mode) {
  if (!stream) return 0;
  // An empty list opens no record and needs no stack slot, so it is written as a bare count of 0
  // even at full depth.
  if (count > 0 && g_u8Depth >= kMaxSaveStreamDepth) {
    PC_LOG(Error, kSaveStreamLog, "save stream of %u records refused: saves nested %u deep", count, g_u8Depth);
    return 0;
  }
  stream->WriteValue(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    CKObject* object = objects[i];
    stream->WriteObjectRef(object);
    // The slot is taken before Save runs, because a nested save stream pushes its own placeholders
    // above this one and pops them before it returns. For a 4-byte reference written at 100, the
    // placeholder lies at 104 and the data starts at 108; 20 bytes of data give an end offset of
    // 128.
    g_aPlaceholders[g_u8Depth++] = stream->Tell();
    stream->WriteValue(std::uint32_t{0});
    // A null object still gets its record, with no data, so the count written above stays true.
    if (object) object->Save(stream, mode);
    const std::int32_t end = stream->Tell();
    const std::int32_t placeholder = g_aPlaceholders[--g_u8Depth];
    if (stream->Seek(placeholder, kSeekStart) == 0) stream->WriteValue(static_cast<std::uint32_t>(end));
    // Back to the end of the record after patching; otherwise the next record would overwrite this
    // one's data.
    stream->Seek(end, kSeekStart);
  }
  return 1;
}

std::int32_t ReadSaveStream(CKStream* stream, std::uint32_t mode, std::int32_t end) {
  if (!stream) return 0;
  const std::int32_t size = stream->GetSize();
  // In a stream of 500 bytes, an end of -1 or 900 gives a limit of 500, and an end of 300 stays
  // 300.
  const std::int32_t limit = end < 0 || end > size ? size : end;
  const std::int32_t start = stream->Tell();
  std::uint32_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kSaveStreamLog, "save stream at offset %d: record count cut off", start);
    return 0;
  }
  const std::int32_t room = limit - stream->Tell();
  // Tested before the allocation, so a damaged count cannot ask for a huge list: 24 bytes left
  // hold at most 3 records. The product is taken in 64 bits because 0x20000000 records times 8
  // would wrap to 0 in 32.
  if (room < 0 || static_cast<std::uint64_t>(count) * kSaveRecordHeaderMin > static_cast<std::uint64_t>(room)) {
    PC_LOG(Warn, kSaveStreamLog, "save stream at offset %d: %u records cannot fit in the %d bytes left", start, count,
           room);
    return 0;
  }
  if (count == 0) return 1;

  auto** loaded = static_cast<CKObject**>(AllocMemory(static_cast<std::size_t>(count) * sizeof(CKObject*)));
  if (!loaded) {
    PC_LOG(Error, kSaveStreamLog, "save stream at offset %d: no memory for %u records", start, count);
    return 0;
  }
  std::uint32_t loadedCount = 0;
  std::int32_t result = 1;
  bool intact = true;
  for (std::uint32_t i = 0; i < count && intact; ++i) {
    const std::int32_t recordStart = stream->Tell();
    CKBase* named = nullptr;
    KwnObjectRef ref = kKwnNullRef;
    const std::int32_t refBytes = stream->ReadObjectRef(&named, CKObject::kTypeId, &ref);
    std::uint32_t recordEnd = 0;
    // An external reference is its marker word plus a 16-byte id, 20 bytes in all. After a wrong
    // count the end offset cannot be found, and without it neither can the next record.
    if (refBytes != (ref == kKwnExternalRef ? 20 : 4) || !stream->ReadValue(&recordEnd)) {
      PC_LOG(Warn, kSaveStreamLog, "save stream record %u at offset %d: header cut off", i, recordStart);
      intact = false;
      break;
    }
    const std::int32_t dataStart = stream->Tell();
    // An end offset equal to the data start is valid and means an empty record. A smaller one
    // would send the stream backwards.
    if (recordEnd < static_cast<std::uint32_t>(dataStart) || recordEnd > static_cast<std::uint32_t>(limit)) {
      PC_LOG(Warn, kSaveStreamLog, "save stream record %u at offset %d: end offset %u outside %d..%d", i, recordStart,
             recordEnd, dataStart, limit);
      intact = false;
      break;
    }
    auto* object = static_cast<CKObject*>(named);
    if (object) {
      // A failed Load turns the answer to 0 but does not stop the loop: the end offset still leads
      // to the next record, and the object still goes on the list for AfterLoad.
      if (object->Load(stream, mode) == 0) {
        PC_LOG(Warn, kSaveStreamLog, "save stream record %u at offset %d: %s failed to load", i, recordStart,
               NameOf(object));
        result = 0;
      }
      const std::int32_t position = stream->Tell();
      if (position != static_cast<std::int32_t>(recordEnd))
        PC_LOG(Warn, kSaveStreamLog, "save stream record %u at offset %d: %s read %d bytes of a %u-byte record", i,
               recordStart, NameOf(object), position - dataStart, recordEnd - static_cast<std::uint32_t>(dataStart));
      loaded[loadedCount++] = object;
    } else {
      PC_LOG(Warn, kSaveStreamLog, "save stream record %u at offset %d: reference 0x%08x names no object; skipped", i,
             recordStart, ref);
    }
    if (stream->Seek(static_cast<std::int32_t>(recordEnd), kSeekStart) != 0) {
      PC_LOG(Warn, kSaveStreamLog, "save stream record %u at offset %d: cannot reach its end offset %u", i, recordStart,
             recordEnd);
      intact = false;
    }
  }
  // AfterLoad waits for the last record, so an object can rely on the others having been through
  // Load. A broken stream cancels it even for records already loaded.
  if (intact) {
    for (std::uint32_t i = 0; i < loadedCount; ++i) loaded[i]->AfterLoad(mode);
  } else {
    result = 0;
  }
  FreeMemory(loaded);
  return result;
}

std::int32_t WriteBoundedBlock(CKStream* target, std::int32_t blockStart, std::int32_t blockSize, BlockWriteFn write,
                               void* context) {
  // The end is tested by subtraction because blockStart + blockSize could itself overflow: from
  // 2147483000, a block of 647 bytes is accepted and one of 648 refused.
  if (!target || !write || blockStart < 0 || blockSize < 0 ||
      blockStart > std::numeric_limits<std::int32_t>::max() - blockSize) {
    PC_LOG(Error, kSaveStreamLog, "bounded write: block of %d bytes at offset %d is not a block", blockSize, blockStart);
    return 0;
  }
  CKStagingStream staging;
  if (!staging.Begin(blockStart, blockSize)) {
    PC_LOG(Error, kSaveStreamLog, "bounded write: no memory to stage a block of %d bytes", blockSize);
    return 0;
  }
  staging.SetReferenceHooks(target->GetReferenceReader(), target->GetReferenceWriter());
  const std::int32_t result = write(&staging, context);
  // The size is needed besides the overflow flag because the staging block has a minimum of 10
  // bytes: a save of 10 bytes for an 8-byte block is not cut, and only its size shows that it does
  // not fit.
  const std::int32_t size = staging.GetDataSize();
  std::int32_t answer = result;
  if (result == 0) {
    // The writer failed and said so; the block keeps what it held.
  } else if (staging.Overflowed() || size > blockSize) {
    PC_LOG(Error, kSaveStreamLog, "save of more than %d bytes does not fit its block at offset %d; block left as it was",
           blockSize, blockStart);
    answer = 0;
  } else if (target->Seek(blockStart, kSeekStart) != 0 || target->Write(staging.GetData(), size) != size) {
    PC_LOG(Error, kSaveStreamLog, "save of %d bytes could not be copied to offset %d", size, blockStart);
    answer = 0;
  }
  staging.End();
  return answer;
}
