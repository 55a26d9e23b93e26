#pragma once
// The audio engine's heap and its fixed-size pools.
//
// Every allocation carries a 32-bit hint: duration << 16 | module id.
// Durations: 1 temporary, 3 object, 4 global pool. Module ids 0x800 (memory and
// pools) .. 0x810 (streaming graph). The hint only travels to the allocator.
//
// The heap goes through the memory-function table kept by the engine start
// (the caller's, else the graphics engine's); AudFree releases through the same
// table, so a block always returns to the allocator that made it.

#include <cstddef>
#include <cstdint>

#include "audio/aud/link.h"

struct GfxMemoryFunctions;

inline constexpr std::uint32_t kAudHintTemporary = 0x10000;
inline constexpr std::uint32_t kAudHintObject = 0x30000;
inline constexpr std::uint32_t kAudHintGlobal = 0x40000;

inline constexpr std::uint32_t kAudModuleMemory = 0x800;
inline constexpr std::uint32_t kAudModuleGuids = 0x802;
inline constexpr std::uint32_t kAudModuleValueTypes = 0x803;
inline constexpr std::uint32_t kAudModuleListNodes = 0x804;
inline constexpr std::uint32_t kAudModuleCodecs = 0x805;
inline constexpr std::uint32_t kAudModuleWaves = 0x806;
inline constexpr std::uint32_t kAudModuleDictionaries = 0x808;
inline constexpr std::uint32_t kAudModuleTypes = 0x809;
inline constexpr std::uint32_t kAudModuleClasses = 0x80A;
inline constexpr std::uint32_t kAudModuleHandles = 0x80B;
inline constexpr std::uint32_t kAudModuleOutputs = 0x80C;
inline constexpr std::uint32_t kAudModuleVoices = 0x80D;
inline constexpr std::uint32_t kAudModuleStreams = 0x80E;
inline constexpr std::uint32_t kAudModuleGraph = 0x810;

// The table the heap functions use; null before the engine start installs one.
void AudSetMemoryFunctions(const GfxMemoryFunctions* functions);
const GfxMemoryFunctions* AudGetMemoryFunctions();

void* AudAlloc(std::size_t size, std::uint32_t hint);
void* AudAllocZeroed(std::size_t count, std::size_t size, std::uint32_t hint);  // null on count x size overflow
void AudFree(void* memory);
// Keeps the raw pointer in the pointer-sized word before the result; the result
// is aligned to 16.
void* AudAllocAligned4(std::size_t size, std::uint32_t hint);
void AudFreeAligned4(void* memory);

// Bitmap pool of fixed-size entries. A block is one heap allocation:
//   link {next, prev} | bitmap (bit 7 of byte 0 = entry 0; 1 = in use) | pad | entries
// The entries start at the first multiple of the alignment after the bitmap.
struct AudPool {
  std::uint32_t m_u32EntrySize;  // already a multiple of the alignment
  std::uint32_t m_u32EntriesPerBlock;
  std::uint32_t m_u32BitmapBytes;  // (entries per block + 7) / 8
  std::uint32_t m_u32Alignment;
  AudLink m_Blocks;
  std::uint32_t m_u32Flags;  // kAudPoolFlag*
  AudLink m_Link;            // in the engine's pool list
};
inline constexpr std::uint32_t kAudPoolCallerStorage = 0x1;
inline constexpr std::uint32_t kAudPoolReleaseEmptyBlocks = 0x2;

// Null on failure, also when the block layout computed from the caller's
// values does not fit 32 bits.
AudPool* AudPoolCreate(std::uint32_t entrySize, std::uint32_t entriesPerBlock, std::uint32_t alignment,
                       std::uint32_t initialBlocks, AudPool* callerRecord, std::uint32_t hint);
void* AudPoolAlloc(AudPool* pool, std::uint32_t hint);
void AudPoolFree(AudPool* pool, void* entry);  // an address in no block is ignored
void AudPoolDestroy(AudPool* pool);            // leaves the pool list, then releases
void AudPoolRelease(AudPool* pool);            // frees every block and the record
std::uint32_t AudPoolBlockCount(const AudPool* pool);

// Engine module 1: the pool of pool records and the global pool list.
std::int32_t AudPoolsOpen();
void AudPoolsClose();  // destroys every pool still listed (newest first), then the record pool
AudPool* AudPoolOfPools();

// Engine module 3: 16-byte GUID copies.
std::int32_t AudGuidStoreOpen();
void AudGuidStoreClose();
AudPool* AudGuidStore();

// Engine module 4: small value lists {next, prev, value}. A list is an AudLink
// head; index 0 is the first value pushed.
struct AudListNode {
  AudLink m_Link;
  void* m_pValue;
};
std::int32_t AudListNodesOpen();
void AudListNodesClose();
AudListNode* AudListPush(AudLink* head, void* value);
AudLink* AudListRemove(AudLink* head, void* value);  // null when absent
AudListNode* AudListAt(AudLink* head, std::int32_t index);
std::int32_t AudListIndexOf(AudLink* head, const void* value);  // -1 when absent
void AudListClear(AudLink* head);
std::int32_t AudListCount(AudLink* head, bool (*test)(void* value, void* data), void* data);
