#pragma once
// Binary chunks: every graphics object in the data files is a tree of chunks
// inside a GfxStream.
//
//   object chunk (its own type)
//     struct chunk (type 1): the object's fixed fields
//     chunks of the objects it contains, if any
//     extension chunk (type 3): one chunk per plugin with data (chunk_extension.h)
//
// A chunk is a 12-byte little-endian header followed by its payload; the
// payload size counts everything after the header, child chunks included.
// Readers answer success (the stream, the object, 1) or failure (null, 0) with
// the cause in the engine's error record; a failed read leaves the stream
// where the failure happened. Main thread, or one thread per stream.

#include <cstdint>

struct GfxStream;

struct GfxChunkHeader {
  std::uint32_t m_u32Type;
  std::uint32_t m_u32Size;   // payload bytes after this header
  std::uint32_t m_u32Stamp;  // library version and build, see GfxChunkStampEncode
};
static_assert(sizeof(GfxChunkHeader) == 12);

// What GfxStreamReadChunkHeaderInfo fills: the header with its stamp decoded.
struct GfxChunkHeaderInfo {
  std::uint32_t m_u32Type;
  std::uint32_t m_u32Length;
  std::uint32_t m_u32Version;
  std::uint32_t m_u32Build;
  std::int32_t m_i32IsContainer;  // 1 for the chunk types that hold other chunks
};

enum GfxChunkType : std::uint32_t {
  kGfxChunkStruct = 0x1,
  kGfxChunkString = 0x2,
  kGfxChunkExtension = 0x3,
  kGfxChunkCamera = 0x5,
  kGfxChunkTexture = 0x6,
  kGfxChunkMaterial = 0x7,
  kGfxChunkMaterialList = 0x8,
  kGfxChunkMatrix = 0xD,
  kGfxChunkFrameList = 0xE,
  kGfxChunkGeometry = 0xF,
  kGfxChunkClump = 0x10,
  kGfxChunkLight = 0x12,
  kGfxChunkUnicodeString = 0x13,
  kGfxChunkAtomic = 0x14,
  kGfxChunkNativeTexture = 0x15,
  kGfxChunkTexDictionary = 0x16,
  kGfxChunkImage = 0x18,
  kGfxChunkGeometryList = 0x1A,
  kGfxChunkAnimation = 0x1B,
  kGfxChunkTeam = 0x1C,
  kGfxChunkTeamDictionary = 0x22,
  kGfxChunkParticles = 0x25,
  kGfxChunkWaveDictionary = 0x809,
};

// Every header written carries this version and build (stamp 0x1C020065).
inline constexpr std::uint32_t kGfxChunkLibraryVersion = 0x37002;
inline constexpr std::uint32_t kGfxChunkLibraryBuild = 0x65;
// Chunks searched for, extension chunks and string chunks must carry a version
// in this window; anything else records 0x80000004 and the read fails.
inline constexpr std::uint32_t kGfxChunkMinVersion = 0x35000;
inline constexpr std::uint32_t kGfxChunkMaxVersion = 0x37002;

// Stamp layout for a version v in 0x30000..0x3FFFF and a build b:
//   bits 22..31  (v - 0x30000) >> 8
//   bits 16..21  v & 0x3F
//   bits  0..15  b
// A stamp of 0xFFFF or less is the older form: the version shifted right by 8,
// build 0.
constexpr std::uint32_t GfxChunkStampEncode(std::uint32_t version, std::uint32_t build) {
  return (((version << 16) & 0x3FFFFFu) | (build & 0xFFFFu) | ((version >> 8) << 22)) + 0x40000000u;
}
constexpr std::uint32_t GfxChunkStampVersion(std::uint32_t stamp) {
  return stamp > 0xFFFFu ? 0x30000u + ((stamp >> 22) << 8) + ((stamp >> 16) & 0x3Fu) : stamp << 8;
}
constexpr std::uint32_t GfxChunkStampBuild(std::uint32_t stamp) { return stamp > 0xFFFFu ? stamp & 0xFFFFu : 0; }
constexpr bool GfxChunkVersionAccepted(std::uint32_t version) {
  return version >= kGfxChunkMinVersion && version <= kGfxChunkMaxVersion;
}
static_assert(GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == 0x1C020065u);

// Reads 12 bytes and decodes the stamp; a short header records 0x8000001a.
// Each out may be null. Answers 1 or 0.
std::int32_t GfxStreamReadChunkHeader(GfxStream* stream, std::uint32_t* type, std::uint32_t* size,
                                      std::uint32_t* version, std::uint32_t* build);
GfxStream* GfxStreamReadChunkHeaderInfo(GfxStream* stream, GfxChunkHeaderInfo* info);
GfxStream* GfxStreamWriteChunkHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size,
                                     std::uint32_t version, std::uint32_t build);

// False when the stream is known to hold fewer than `bytes` more bytes (a
// memory stream being read); true when it holds them or its length is not
// known. Readers check a claimed size with it before allocating for it.
bool GfxStreamHolds(const GfxStream* stream, std::uint32_t bytes);

// Skips chunks of other types (without looking at their versions) up to a chunk
// of this type and leaves the stream at the start of its payload. Answers 1,
// or 0 when the stream ends first, a skip fails or the found chunk's version is
// outside the window. Outs may be null.
std::int32_t GfxStreamFindChunk(GfxStream* stream, std::uint32_t type, std::uint32_t* size,
                                std::uint32_t* version);

// 32-bit integers or reals, byte for byte (this platform is little-endian).
// The read fails, recording 0x8000001a, unless every byte arrives.
GfxStream* GfxStreamReadArray(GfxStream* stream, void* destination, std::uint32_t bytes);
GfxStream* GfxStreamWriteInt32Array(GfxStream* stream, const void* source, std::uint32_t bytes);
GfxStream* GfxStreamWriteRealArray(GfxStream* stream, const void* source, std::uint32_t bytes);

// A payload of a known size read into a fixed record: at most recordSize bytes
// are read (all of them must arrive), the rest of the payload is skipped and a
// shorter payload leaves the rest of the record as it was.
GfxStream* GfxStreamReadChunkPayload(GfxStream* stream, std::uint32_t size, void* record,
                                     std::uint32_t recordSize);
// Finds the struct chunk and reads it over a zeroed record as above; size gets
// the struct chunk's payload size (may be null).
GfxStream* GfxStreamReadStructChunk(GfxStream* stream, void* record, std::uint32_t recordSize,
                                    std::uint32_t* size);

// String chunks. Type 2 holds 8-bit text with its zero, padded with zeros to a
// multiple of 4; type 0x13 holds 16-bit units, of which a read keeps the low
// byte. A null string is written as the empty one.
std::int32_t GfxStringStreamGetSize(const char* string);  // payload bytes
const char* GfxStringStreamWrite(const char* string, GfxStream* stream);
// Reads the next string chunk, skipping chunks of other types. Without a
// buffer the result is allocated (hint 0x30002; the caller frees it with
// GfxFree). With a buffer, at most capacity - 1 characters are kept and the
// rest of the chunk skipped. The result is always zero-terminated.
char* GfxStringStreamRead(char* buffer, std::uint32_t capacity, GfxStream* stream);
