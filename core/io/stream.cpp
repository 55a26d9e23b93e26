/*
 * Builds counts, strings and object and texture references on top of the stream's basic read,
 * write, seek and tell operations. SetAccessMode takes the reference writer and reader from the
 * directory, and reference calls made afterwards go through them. Without them the stream keeps
 * its layout: references are still consumed or written at their proper size, but carry no object.
 * Counts are compared with the bytes left before a caller sizes anything by them. Most string and
 * reference calls return a byte count, which callers can use to notice a short read.
 */
#include "core/io/stream.h"

#include <cstring>
#include <limits>

#include "core/game/saving_manager.h"
#include "core/runtime/unique_id.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kStreamLog = "stream";

}  // namespace

// Both pointers are cleared first, so a missing directory, or a manager that lacks the interface,
// leaves them null instead of keeping those of the previous mode. The directory must therefore be
// filled before this call.
void CKStream::SetAccessMode(std::uint32_t mode) {
  m_u32AccessMode = mode;
  m_pReferenceWriter = nullptr;
  m_pReferenceReader = nullptr;
  const CKYellowPages* pages = YellowPages();
  if (!pages) return;
  if (mode == kAccessWrite || mode == kAccessReadWrite)
    m_pReferenceWriter = dynamic_cast<CKReferenceWriter*>(pages->m_pSavingManager);
  if (mode == kAccessRead || mode == kAccessReadWrite)
    m_pReferenceReader = dynamic_cast<CKReferenceReader*>(pages->m_pReferenceReader);
}

char* CKStream::ReadLine(char* buffer, std::int32_t count) {
  for (std::int32_t stored = 0; stored < count; ++stored) {
    char c = 0;
    if (Read(&c, 1) != 1) break;
    buffer[stored] = c;
    if (c == '\r' || c == '\n') break;
  }
  return nullptr;
}

// Each line feed goes out as CR LF, and the added byte is counted: "a\nb" writes 4 bytes.
std::int32_t CKStream::WriteString(const char* text) {
  if (!text) return 0;
  std::int32_t written = 0;
  const char* run = text;
  for (;;) {
    const char* lineFeed = std::strchr(run, '\n');
    const std::size_t length = lineFeed ? static_cast<std::size_t>(lineFeed - run) : std::strlen(run);
    if (length > 0) written += Write(run, static_cast<std::int32_t>(length));
    if (!lineFeed) break;
    written += Write("\r\n", 2);
    run = lineFeed + 1;
  }
  return written;
}

std::int32_t CKStream::Printf(const char* format, ...) {
  (void)format;
  return 0;
}

// Measures by moving to the end and back, so the stream must be seekable and nothing else may use
// its position meanwhile.
std::int32_t CKStream::GetSize() {
  const std::int32_t position = Tell();
  Seek(0, kSeekEnd);
  const std::int32_t size = Tell();
  Seek(position, kSeekStart);
  return size;
}

std::int32_t CKStream::ReadWords(std::uint32_t* words, std::int32_t n) {
  // The upper bound keeps n * 4 within 32 bits; the largest n accepted is 536,870,911.
  if (n <= 0 || n > std::numeric_limits<std::int32_t>::max() / 4) return 0;
  return Read(words, n * 4);
}

std::int32_t CKStream::GetRemaining() {
  const std::int32_t remaining = GetSize() - Tell();
  return remaining > 0 ? remaining : 0;
}

// A negative count fails without moving. A count past the end leaves the position at the end, so
// later reads fail instead of taking leftover data for fields.
bool CKStream::Skip(std::int32_t count) {
  if (count <= 0) return count == 0;
  if (count > GetRemaining()) {
    Seek(0, kSeekEnd);
    return false;
  }
  return Seek(count, kSeekCurrent) == 0;
}

namespace {

// The caller's count stays 0 on failure, so a loop over it does nothing. For example, 100 elements
// of 8 bytes need 800 bytes and are refused when 500 are left.
template <class Count>
bool ReadCheckedCount(CKStream& stream, Count* count, std::size_t elementSize) {
  *count = 0;
  Count stored = 0;
  if (!stream.ReadValue(&stored)) {
    PC_LOG(Warn, kStreamLog, "count cut off at offset %d", stream.Tell());
    return false;
  }
  // Widened before multiplying: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits and pass
  // the test.
  const std::uint64_t needed = static_cast<std::uint64_t>(stored) * elementSize;
  const std::int32_t remaining = stream.GetRemaining();
  if (needed > static_cast<std::uint64_t>(remaining)) {
    PC_LOG(Warn, kStreamLog, "count %u x %zu bytes exceeds the %d bytes left at offset %d",
           static_cast<unsigned>(stored), elementSize, remaining, stream.Tell());
    return false;
  }
  *count = stored;
  return true;
}

}  // namespace

bool CKStream::ReadCount(std::uint32_t* count, std::size_t elementSize) {
  return ReadCheckedCount(*this, count, elementSize);
}

bool CKStream::ReadCount(std::uint16_t* count, std::size_t elementSize) {
  return ReadCheckedCount(*this, count, elementSize);
}

// Returns 0 when the length word is missing, else 2 plus the text bytes read. With capacity 8 and
// a stored length of 10, it reads 8 bytes, puts the terminator over the eighth, skips the other 2
// and returns 10.
std::int32_t CKStream::ReadShortString(char* buffer, std::int32_t capacity) {
  std::int16_t length = 0;
  if (!ReadValue(&length)) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    return 0;
  }
  if (!buffer || capacity <= 0) {
    // Nowhere to put the text: consume it so the stream stays in step.
    PC_LOG(Error, kStreamLog, "short string read without a buffer at offset %d", Tell());
    if (length > 0) Skip(length);
    return 2;
  }
  buffer[0] = '\0';
  // The length is signed, so a negative one is treated like an empty text and only its two bytes
  // are consumed.
  if (length < 1) return 2;
  // A text of capacity bytes or more fills the buffer and is cut to capacity - 1 characters.
  const std::int32_t kept = length < capacity ? length : capacity;
  std::int32_t got = Read(buffer, kept);
  if (got < 0) got = 0;
  buffer[got < capacity ? got : capacity - 1] = '\0';
  if (got < kept) {
    PC_LOG(Warn, kStreamLog, "short string of %d bytes cut off by the end of the stream", length);
    return 2 + got;
  }
  if (length > kept && !Skip(length - kept))
    PC_LOG(Warn, kStreamLog, "short string of %d bytes cut off by the end of the stream", length);
  return 2 + got;
}

std::int32_t CKStream::WriteShortString(const char* text) {
  std::size_t length = text ? std::strlen(text) : 0;
  // The stored length is a signed 16-bit value; anything larger would turn negative and be read
  // back as empty.
  if (length > 0x7FFF) {
    PC_LOG(Warn, kStreamLog, "short string of %zu bytes cut to 32767", length);
    length = 0x7FFF;
  }
  const std::int16_t stored = static_cast<std::int16_t>(length);
  std::int32_t written = Write(&stored, 2);
  if (written == 2 && length > 0) written += Write(text, static_cast<std::int32_t>(length));
  return written;
}

// Returns -1 for bad data and 4 for a null or empty string; isNull tells those two apart. It is
// also true after a missing or refused count, so test the result first.
std::int32_t CKStream::ReadWideString(std::u16string* text, bool* isNull) {
  text->clear();
  if (isNull) *isNull = true;
  std::int32_t count = 0;
  if (!ReadValue(&count)) return -1;
  if (count == -1) return 4;
  // Dividing the remaining bytes avoids overflow in count * 2; with 10 bytes left, at most 5 units
  // are accepted.
  if (count < 0 || count > GetRemaining() / 2) {
    PC_LOG(Warn, kStreamLog, "wide string of %d units does not fit the stream at offset %d", count, Tell());
    return -1;
  }
  if (isNull) *isNull = false;
  text->resize(static_cast<std::size_t>(count));
  const std::int32_t got = count > 0 ? Read(text->data(), count * 2) : 0;
  if (got != count * 2) {
    text->clear();
    return -1;
  }
  return 4 + got;
}

// The count is in 16-bit units without the terminator, and -1 stands for null, as ReadWideString
// expects.
std::int32_t CKStream::WriteWideString(const char16_t* text) {
  if (!text) {
    const std::int32_t none = -1;
    return Write(&none, 4);
  }
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  const std::int32_t count = static_cast<std::int32_t>(length);
  std::int32_t written = Write(&count, 4);
  if (written == 4 && count > 0) written += Write(text, count * 2);
  return written;
}

// Consumes 4 bytes, or 20 when an external reference is followed by its unique id. The field is
// null unless the reference resolves to an object of the expected type; an expected type of 0
// accepts any object.
std::int32_t CKStream::ReadObjectRef(CKBase** field, TypeId expectedType, KwnObjectRef* rawRef) {
  *field = nullptr;
  KwnObjectRef ref = kKwnNullRef;
  if (!ReadValue(&ref)) {
    PC_LOG(Warn, kStreamLog, "object reference cut off at offset %d", Tell());
    if (rawRef) *rawRef = kKwnNullRef;
    return 0;
  }
  if (rawRef) *rawRef = ref;
  std::int32_t bytes = 4;
  CKUniqueId id;
  if (ref == kKwnExternalRef) {
    const std::int32_t idBytes = id.Read(this);
    if (idBytes != 16) {
      PC_LOG(Warn, kStreamLog, "unique id of an external reference cut off at offset %d", Tell());
      return bytes + (idBytes > 0 ? idBytes : 0);
    }
    bytes += 16;
  }
  // Tested only after the id has been read, so a stream without a reader still stands at the next
  // field.
  if (ref == kKwnNullRef || !m_pReferenceReader) return bytes;
  CKBase* object = m_pReferenceReader->ResolveObjectRef(ref, ref == kKwnExternalRef ? &id : nullptr);
  if (object && expectedType != 0 && !object->IsKindOf(expectedType)) {
    PC_LOG(Warn, kStreamLog, "reference 0x%08x names type %u where type %u is expected", ref,
           object->GetTypeId(), expectedType);
    object = nullptr;
  }
  *field = object;
  return bytes;
}

std::int32_t CKStream::ReadObjectRefs(CKBase** array, std::int32_t n, TypeId expectedType) {
  std::int32_t bytes = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t got = ReadObjectRef(&array[i], expectedType);
    bytes += got;
    // Less than 4 bytes means the reference word itself was cut off; the remaining entries are
    // nulled so that none is left uninitialised.
    if (got < 4) {
      for (std::int32_t rest = i + 1; rest < n; ++rest) array[rest] = nullptr;
      break;
    }
  }
  return bytes;
}

std::int32_t CKStream::WriteObjectRef(const CKBase* object) {
  KwnObjectRef ref = kKwnNullRef;
  CKUniqueId id;
  if (object && m_pReferenceWriter) {
    ref = m_pReferenceWriter->GetObjectRef(object, &id);
  } else if (object) {
    PC_LOG(Warn, kStreamLog, "object of type %u written as a null reference: the stream has no writer",
           object->GetTypeId());
  }
  std::int32_t written = Write(&ref, 4);
  // The id follows only the external marker, which is how ReadObjectRef knows to expect it.
  if (written == 4 && ref == kKwnExternalRef) written += id.Write(this);
  return written;
}

std::int32_t CKStream::WriteObjectRefs(const CKBase* const* array, std::int32_t n) {
  std::int32_t bytes = 0;
  for (std::int32_t i = 0; i < n; ++i) bytes += WriteObjectRef(array[i]);
  return bytes;
}

std::int32_t CKStream::ReadTextureRef(GfxTexture** field, bool keep) {
  // With keep set, the old pointer stays in the field for now, and it remains there if the stream
  // has no reader. With a reader, the field is replaced either way, by null for an empty name.
  if (!keep) *field = nullptr;
  char name[kTextureNameCapacity];
  const std::int32_t bytes = ReadShortString(name);
  if (!m_pReferenceReader) return bytes;
  *field = name[0] != '\0' ? m_pReferenceReader->ResolveTextureRef(name, keep) : nullptr;
  return bytes;
}

std::int32_t CKStream::WriteTextureRef(const GfxTexture* texture) {
  const char* name = texture && m_pReferenceWriter ? m_pReferenceWriter->GetTextureName(texture) : nullptr;
  char cut[kTextureNameCapacity] = {};
  // The buffer starts zeroed and its last byte is never copied to, so a long name is cut but still
  // terminated. A texture without a name is written as an empty string, which reads back as null.
  if (name) std::strncpy(cut, name, sizeof(cut) - 1);
  return WriteShortString(cut);
}
