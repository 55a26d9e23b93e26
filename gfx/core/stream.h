#pragma once
// Graphics-engine streams: every reader and writer of engine data works on a
// GfxStream over a toolkit file (given, or opened by name), a memory buffer,
// or a set of callbacks. Records come from the stream module's free list,
// which lives from the module's open to its close (engine start to stop).
// Failures are answers (0, null, false) with a code in the engine's error
// record. Main thread, or one thread per stream.

#include <cstdint>

struct GfxFsFile;

enum GfxStreamKind : std::int32_t {
  kGfxStreamFile = 1,      // an open toolkit file given by the caller (left open at close)
  kGfxStreamFileName = 2,  // a file opened by name
  kGfxStreamMemory = 3,
  kGfxStreamCustom = 4,
};

enum GfxStreamAccess : std::int32_t {
  kGfxStreamRead = 1,
  kGfxStreamWrite = 2,
  kGfxStreamAppend = 3,
};

// Positive codes of the stream module (recorded with the core's module id).
inline constexpr std::int32_t kGfxErrorEndOfData = 5;
inline constexpr std::int32_t kGfxErrorBadAccess = 13;
inline constexpr std::int32_t kGfxErrorBadStreamKind = 14;

// Memory descriptor for opening a memory stream, and what a closed write
// stream hands back. Write and append streams grow their buffer through the
// engine's memory functions (an append buffer must come from them too).
struct GfxStreamMemoryDescriptor {
  void* m_pStart;
  std::uint32_t m_u32Length;
};

struct GfxStreamMemory {
  std::uint32_t m_u32Position;
  std::uint32_t m_u32Size;  // read and append: the data length; write: the buffer's capacity
  std::uint8_t* m_pBuffer;
};

struct GfxStreamCallbacks {
  void (*m_pfnClose)(void* userData);
  std::uint32_t (*m_pfnRead)(void* userData, void* buffer, std::uint32_t bytes);  // bytes read
  std::int32_t (*m_pfnWrite)(void* userData, const void* buffer, std::uint32_t bytes);  // non-zero: success
  std::int32_t (*m_pfnSkip)(void* userData, std::uint32_t bytes);                       // non-zero: success
  void* m_pUserData;
};

struct GfxStream {
  std::int32_t m_i32Kind;    // GfxStreamKind
  std::int32_t m_i32Access;  // GfxStreamAccess
  std::int32_t m_i32Reserved;
  union {
    GfxFsFile* m_pFile;
    GfxStreamMemory m_Memory;
    GfxStreamCallbacks m_Custom;
  };
  std::int32_t m_i32FromFreeList;  // 1 for every stream the module opens
};

// Engine module callbacks (object = the engine globals, offset = the module's data).
void* GfxStreamModuleOpen(void* object, std::int32_t offset, std::int32_t size);
void* GfxStreamModuleClose(void* object, std::int32_t offset, std::int32_t size);
std::int32_t GfxStreamModuleDataSize();

// target: a GfxFsFile* (kind 1), a file name (kind 2), a
// GfxStreamMemoryDescriptor* (kind 3) or a GfxStreamCallbacks* (kind 4, copied).
GfxStream* GfxStreamOpen(std::int32_t kind, std::int32_t access, const void* target);
// Bytes read; a short read records end of data (or a failed read for a file not at its end).
std::uint32_t GfxStreamRead(GfxStream* stream, void* buffer, std::uint32_t bytes);
GfxStream* GfxStreamWrite(GfxStream* stream, const void* buffer, std::uint32_t bytes);
GfxStream* GfxStreamSkip(GfxStream* stream, std::uint32_t bytes);
// A closed write or append memory stream hands its buffer and the bytes
// written to the descriptor, which then owns the buffer.
bool GfxStreamClose(GfxStream* stream, GfxStreamMemoryDescriptor* out);
