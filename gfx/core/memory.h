#pragma once
// Memory hooks of the graphics engine. Every allocation the engine makes goes
// through the four functions installed at GfxEngineInit, with a 32-bit hint:
//
//   bits 0..15   id of the allocating module (0x40F error, 0x407 raster, ...)
//   bits 16..23  duration class (1 scratch, 3 object data, 4 engine lifetime)
//   bit 24       the block may later be reallocated
//
// The C runtime's functions serve when the caller gives no table; they ignore
// the hint.

#include <cstddef>
#include <cstdint>

struct GfxFreeList;

struct GfxMemoryFunctions {
  void* (*m_pfnAlloc)(std::size_t size, std::uint32_t hint);
  void (*m_pfnFree)(void* memory);
  void* (*m_pfnRealloc)(void* memory, std::size_t size, std::uint32_t hint);
  void* (*m_pfnCalloc)(std::size_t count, std::size_t size, std::uint32_t hint);
};

inline constexpr std::uint32_t kGfxHintScratch = 0x10000;
inline constexpr std::uint32_t kGfxHintObject = 0x30000;
inline constexpr std::uint32_t kGfxHintEngine = 0x40000;
inline constexpr std::uint32_t kGfxHintResizable = 0x1000000;
inline constexpr std::uint32_t kGfxHintDurationMask = 0xFF0000;

constexpr std::uint32_t GfxMemoryHint(std::uint32_t durationClass, std::uint32_t moduleId) {
  return (durationClass << 16) | moduleId;
}

// The table in the engine globals. Valid from GfxEngineInit to GfxEngineTerm.
GfxMemoryFunctions* GfxEngineGetMemoryFunctions();
void GfxFree(void* memory);

// Shorthands for the installed functions.
void* GfxMalloc(std::size_t size, std::uint32_t hint);
void* GfxRealloc(void* memory, std::size_t size, std::uint32_t hint);
void* GfxCalloc(std::size_t count, std::size_t size, std::uint32_t hint);

// Installs the caller's functions (or the C runtime's) and creates the free
// list of free-list records and the free list of small records. Answers 0 and
// leaves the module closed on failure.
std::int32_t GfxMemoryOpen(const GfxMemoryFunctions* functions);
// Destroys the small-record list, every free list still alive, then the list
// of free-list records.
void GfxMemoryClose();
bool GfxMemoryIsOpen();

// Free list of the engine's small fixed-size records (GfxArray headers and
// similar); null while the memory module is closed.
inline constexpr std::size_t kGfxSmallRecordSize = 32;
GfxFreeList* GfxMemorySmallRecordList();
