#pragma once
// Pooled allocator of fixed-size records. Records live in blocks of
// m_i32EntriesPerBlock entries; a block is
//
//   { GfxLink, usage bitmap of m_i32BitmapBytes bytes } padding { entries }
//
// with the entries starting at the first multiple of the alignment past the
// bitmap. Bitmap bit 7 of byte 0 stands for entry 0 (most significant bit
// first). A block whose last entry is freed goes back to the memory functions
// at once. Main thread only.

#include <cstddef>
#include <cstdint>

#include "gfx/core/link.h"

inline constexpr std::uint8_t kGfxFreeListCallerRecord = 0x01;  // record is caller memory, never freed
inline constexpr std::uint8_t kGfxFreeListReturnBlocks = 0x02;  // empty blocks go back at once

// Entries are aligned at least this much, so that any engine record (pointers,
// SSE vectors) can live in them; smaller requested alignments are raised.
inline constexpr std::int32_t kGfxFreeListMinAlignment = static_cast<std::int32_t>(alignof(std::max_align_t));

struct GfxFreeList {
  std::int32_t m_i32EntrySize;  // rounded up to the alignment
  std::int32_t m_i32EntriesPerBlock;
  std::int32_t m_i32BitmapBytes;  // (entries per block + 7) / 8
  std::int32_t m_i32Alignment;
  GfxLink m_Blocks;  // circular list of blocks, most recently added first
  std::uint8_t m_u8Flags;
  GfxLink m_GlobalLink;  // in the list of every live free list
};

GfxFreeList* GfxFreeListCreate(std::int32_t entrySize, std::int32_t entriesPerBlock, std::int32_t alignment,
                               std::uint32_t hint);
// record: caller memory for the list record, or null. Blocks are preallocated
// only while the preallocation flag is set.
GfxFreeList* GfxFreeListCreatePreallocated(std::int32_t entrySize, std::int32_t entriesPerBlock,
                                           std::int32_t alignment, std::int32_t blocksToPreallocate,
                                           GfxFreeList* record, std::uint32_t hint);
void GfxFreeListDestroy(GfxFreeList* list);
void* GfxFreeListAlloc(GfxFreeList* list, std::uint32_t hint);
// Answers the list, or null (and changes nothing) when the entry lies in none
// of its blocks.
GfxFreeList* GfxFreeListFree(GfxFreeList* list, void* entry);
std::int32_t GfxFreeListPurge(GfxFreeList* list);
std::int32_t GfxFreeListPurgeAll();
// Calls function(entry, data) for every entry in use, block by block; the
// function may free the entry it is given. Answers the list, or null when the
// scratch copy of a bitmap could not be allocated.
using GfxFreeListVisitor = void (*)(void* entry, void* data);
GfxFreeList* GfxFreeListForAllUsed(GfxFreeList* list, GfxFreeListVisitor function, void* data);
void GfxFreeListSetPreallocation(bool preallocate);
bool GfxFreeListGetPreallocation();

// For a module whose pool exists only while it is open: an entry from the
// list when there is one, else `size` bytes from the memory functions.
void* GfxFreeListAllocOrHeap(GfxFreeList* list, std::size_t size, std::uint32_t hint);
// Gives the entry back to whichever holds it: the list when the entry lies in
// one of its blocks, else the memory functions.
void GfxFreeListFreeOrHeap(GfxFreeList* list, void* entry);

// Heap-backed pair, installed by GfxEngineInit when pooling is off: entries
// come straight from the memory functions.
void* GfxFreeListHeapAlloc(GfxFreeList* list, std::uint32_t hint);
GfxFreeList* GfxFreeListHeapFree(GfxFreeList* list, void* entry);

// Allocation through the pair chosen at GfxEngineInit. Every engine module
// takes its records this way. A null list answers null.
void* GfxEngineFreeListAlloc(GfxFreeList* list, std::uint32_t hint);
GfxFreeList* GfxEngineFreeListFree(GfxFreeList* list, void* entry);
