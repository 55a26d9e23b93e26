#pragma once
// CKStream: the byte stream every Load and Save goes through, and the stream
// conventions shared by all engine data: little-endian values, short and wide
// strings, object references (KwnObjectRef), texture references and unique ids.
//
// Streams are created, opened and closed by the file manager only. A stream
// opened for reading takes the directory's reference reader (the loading
// manager), one opened for writing its reference writer (the saving manager).

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/objects/object.h"

class CKUniqueId;
struct GfxStream;
struct GfxTexture;

static_assert(std::endian::native == std::endian::little,
              "engine streams store values little-endian and copy them as they lie in memory");

// A 32-bit reference to an engine object inside a data file or save stream.
//   Bits 0..5:   family
//   Bits 6..16:  class id within the family
//   Bits 17..31: instance index among that class's objects of the file
// 0xFFFFFFFF is the null reference; 0xFFFFFFFD names an object of another file
// by the 16-byte unique id that follows it in the stream.
using KwnObjectRef = std::uint32_t;
constexpr KwnObjectRef kKwnNullRef = 0xFFFFFFFFu;
constexpr KwnObjectRef kKwnExternalRef = 0xFFFFFFFDu;

constexpr KwnObjectRef MakeKwnObjectRef(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  return (family & 0x3Fu) | ((classId & 0x7FFu) << 6) | (index << 17);
}
constexpr std::uint32_t KwnRefFamily(KwnObjectRef ref) { return ref & 0x3Fu; }
constexpr std::uint32_t KwnRefClassId(KwnObjectRef ref) { return (ref >> 6) & 0x7FFu; }
constexpr std::uint32_t KwnRefIndex(KwnObjectRef ref) { return ref >> 17; }

// The streams' reference reader: turns a reference word read from a stream
// into the object it names. The loading manager implements it; a stream opened
// for reading finds it through the directory's reference-reader slot.
class CKReferenceReader {
 public:
  // `ref` is never the null reference. `id` is the unique id that followed an
  // external reference (kKwnExternalRef) and null for every other word.
  // Answers null for a reference that names nothing.
  virtual CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId* id) = 0;
  // The texture registered under `name` (never empty). With `keepReference`
  // the texture's reference count is raised for the caller; otherwise the
  // answer is held without owning a reference.
  virtual GfxTexture* ResolveTextureRef(const char* name, bool keepReference) = 0;

 protected:
  ~CKReferenceReader() = default;
};

// The streams' reference writer: turns an object into the reference word that
// names it in the stream being written. The saving manager implements it; a
// stream opened for writing finds it through the directory's saving-manager slot.
class CKReferenceWriter {
 public:
  // Never called with null. Answers kKwnNullRef for an object the stream cannot
  // name, or kKwnExternalRef after copying the object's unique id to *id.
  virtual KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId* id) = 0;
  // The name a texture is saved under (at most 31 characters); null or empty
  // for a texture without one.
  virtual const char* GetTextureName(const GfxTexture* texture) = 0;

 protected:
  ~CKReferenceWriter() = default;
};

// Access modes (they also select the reference hooks).
enum : std::uint32_t {
  kAccessRead = 1,
  kAccessWrite = 2,
  kAccessReadWrite = 3,
  kAccessNone = 4,
};

// Seek origins. kSeekEnd counts backwards: Seek(n, kSeekEnd) lands n bytes before the end.
enum : std::int32_t {
  kSeekStart = 0,
  kSeekCurrent = 1,
  kSeekEnd = 2,
};

// Longest texture name a reference can carry (the name buffer is 32 bytes).
constexpr std::int32_t kTextureNameCapacity = 32;

class CKStream {
 public:
  CKStream() = default;
  CKStream(const CKStream&) = delete;
  CKStream& operator=(const CKStream&) = delete;
  virtual ~CKStream() = default;

  // `target` is what the concrete stream opens: a file name (const char*) for
  // the file stream, a CKMemoryBlock for the memory stream.
  virtual bool Open(void* target, std::uint32_t openMode, std::uint32_t extra) = 0;
  virtual std::int32_t Close() = 0;  // 0 ok, -1 failure
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;  // bytes read
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;  // bytes written
  virtual std::int32_t Seek(std::int32_t offset, std::int32_t origin) = 0;  // 0 ok
  // Reads up to `count` bytes, stopping after a CR or LF (kept); no terminator. Answers null.
  virtual char* ReadLine(char* buffer, std::int32_t count);
  // Writes the text with every LF turned into CR LF; answers the bytes written.
  virtual std::int32_t WriteString(const char* text);
  // Formatted output; streams without it answer 0 and write nothing.
  virtual std::int32_t Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual bool IsEOF() = 0;
  virtual std::int32_t Flush() = 0;  // 0 ok, -1 failure
  virtual std::int32_t Tell() = 0;
  virtual std::int32_t GetSize();
  // Moves one block between the stream's backing store and memory: exactly one
  // of `source` (write) and `destination` (read) is given. Answers the bytes moved.
  virtual std::int32_t TransferBlock(const void* source, void* destination, std::int32_t offset,
                                     std::int32_t count) {
    (void)source; (void)destination; (void)offset; (void)count;
    return 0;
  }

  // Stores the mode and takes the reference hooks from the directory: the
  // writer for modes 2 and 3, the reader for modes 1 and 3. A slot whose
  // object does not implement the hook leaves the stream without it.
  void SetAccessMode(std::uint32_t mode);
  // Sets the hooks directly (streams made outside the file manager).
  void SetReferenceHooks(CKReferenceReader* reader, CKReferenceWriter* writer) {
    m_pReferenceReader = reader;
    m_pReferenceWriter = writer;
  }
  std::uint32_t GetAccessMode() const { return m_u32AccessMode; }
  CKReferenceReader* GetReferenceReader() const { return m_pReferenceReader; }
  CKReferenceWriter* GetReferenceWriter() const { return m_pReferenceWriter; }
  GfxStream* GetGfxStream() const { return m_pGfxStream; }
  void SetGfxStream(GfxStream* stream) { m_pGfxStream = stream; }

  // Plain values (integers, floats, enums; never pointers) as they lie in memory.
  template <class T>
  bool ReadValue(T* value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "only plain values are read raw");
    return Read(value, static_cast<std::int32_t>(sizeof(T))) == static_cast<std::int32_t>(sizeof(T));
  }
  template <class T>
  bool WriteValue(const T& value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "only plain values are written raw");
    return Write(&value, static_cast<std::int32_t>(sizeof(T))) == static_cast<std::int32_t>(sizeof(T));
  }
  // Reads n 32-bit words in one Read; answers the bytes read.
  std::int32_t ReadWords(std::uint32_t* words, std::int32_t n);
  // Skips `count` bytes forward; false when the stream holds fewer.
  bool Skip(std::int32_t count);
  // Bytes between the position and the end.
  std::int32_t GetRemaining();
  // Reads a u32 count of elements of `elementSize` bytes each and checks that
  // they fit in what the stream has left; false (logged) when they cannot.
  bool ReadCount(std::uint32_t* count, std::size_t elementSize);
  // The same for a u16 count.
  bool ReadCount(std::uint16_t* count, std::size_t elementSize);

  // Short string: i16 length, then the bytes, no terminator. Reads into a
  // buffer of `capacity` bytes (at least 1); a longer text is cut to
  // capacity - 1 characters and its rest skipped. Always terminated.
  // Answers 2 plus the bytes read into the buffer.
  std::int32_t ReadShortString(char* buffer, std::int32_t capacity);
  template <std::size_t N>
  std::int32_t ReadShortString(char (&buffer)[N]) {
    static_assert(N > 0 && N <= 0x7FFF);
    return ReadShortString(buffer, static_cast<std::int32_t>(N));
  }
  // Writes `text` (null writes the empty string; cut at 32767 bytes). Answers the bytes written.
  std::int32_t WriteShortString(const char* text);

  // Wide string: i32 count of UTF-16 units, then the units; -1 means no string.
  // Answers the bytes consumed, or -1 (logged) for a count the stream cannot
  // hold. `isNull` (optional) tells a missing string from an empty one.
  std::int32_t ReadWideString(std::u16string* text, bool* isNull = nullptr);
  std::int32_t WriteWideString(const char16_t* text);

  // Object references. With a reader, each word is resolved to the object it
  // names, and an object that is not of kind `expectedType` (0: any) is
  // refused: the field becomes null and the mismatch is logged. Without a
  // reader the field stays null; `rawRef` (optional) receives the word as read.
  // Answers the bytes read (4, or 20 for an external reference).
  std::int32_t ReadObjectRef(CKBase** field, TypeId expectedType = 0, KwnObjectRef* rawRef = nullptr);
  // Reads n references, resolved one by one; a short stream leaves the rest null.
  std::int32_t ReadObjectRefs(CKBase** array, std::int32_t n, TypeId expectedType = 0);
  template <class T>
  std::int32_t ReadObjectRef(T** field, KwnObjectRef* rawRef = nullptr) {
    CKBase* object = nullptr;
    const std::int32_t bytes = ReadObjectRef(&object, T::kTypeId, rawRef);
    *field = static_cast<T*>(object);
    return bytes;
  }
  template <class T>
  std::int32_t ReadObjectRefs(T** array, std::int32_t n) {
    std::int32_t bytes = 0;
    for (std::int32_t i = 0; i < n; ++i) bytes += ReadObjectRef(&array[i]);
    return bytes;
  }
  // Writes the reference that names `object` (null writes -1). Without a
  // writer no object can be named in 32 bits, so every object is written as
  // the null reference. Answers the bytes written.
  std::int32_t WriteObjectRef(const CKBase* object);
  std::int32_t WriteObjectRefs(const CKBase* const* array, std::int32_t n);
  template <class T>
  std::int32_t WriteObjectRefs(T* const* array, std::int32_t n) {
    std::int32_t bytes = 0;
    for (std::int32_t i = 0; i < n; ++i) bytes += WriteObjectRef(array[i]);
    return bytes;
  }
  // Texture reference: the texture's name as a short string (at most 31 characters).
  // The field is cleared first unless `keep` is set; with `keep` a found texture
  // gains a reference. Answers the bytes read.
  std::int32_t ReadTextureRef(GfxTexture** field, bool keep);
  std::int32_t WriteTextureRef(const GfxTexture* texture);

 protected:
  GfxStream* m_pGfxStream = nullptr;  // set while this is the file manager's current stream
  std::uint32_t m_u32AccessMode = kAccessNone;
  CKReferenceWriter* m_pReferenceWriter = nullptr;
  CKReferenceReader* m_pReferenceReader = nullptr;
  std::uint8_t m_u8Reserved = 0;

 public:
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }
};
