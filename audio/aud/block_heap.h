#pragma once
// First-fit heap of variable-size chunks inside large blocks; backs the
// instance pools of types that do not ask for a bitmap pool.
//
// A block is one heap allocation: header {next, prev, first chunk}, then chunks
// in address order, each preceded by a chunk header {next, prev, size}. Free
// space is the gap between neighbouring chunks. Header sizes come from sizeof.

#include <cstddef>
#include <cstdint>

#include "audio/aud/link.h"

struct AudBlockHeapChunk {
  AudBlockHeapChunk* m_pNext;
  AudBlockHeapChunk* m_pPrev;
  std::size_t m_uSize;
};

struct AudBlockHeapBlock {
  AudLink m_Link;
  AudBlockHeapChunk* m_pFirst;
};

struct AudBlockHeap {
  std::uint32_t m_u32Flags;  // bit 0 caller storage
  std::size_t m_uBlockBytes;
  std::uint32_t m_u32Alignment;
  AudLink m_Blocks;
  AudLink m_Link;  // in the engine's list of heaps
};

// Engine module 2: the pool of heap records and the list of heaps.
std::int32_t AudBlockHeapsOpen();
void AudBlockHeapsClose();  // destroys every heap left, then the record pool

AudBlockHeap* AudBlockHeapCreate(std::uint32_t entrySize, std::uint32_t entriesPerBlock, std::uint32_t alignment,
                                 std::uint32_t initialBlocks, AudBlockHeap* callerRecord);
void* AudBlockHeapAlloc(AudBlockHeap* heap, std::size_t size);
void AudBlockHeapFree(AudBlockHeap* heap, void* memory);  // a pointer in no block is ignored
void AudBlockHeapDestroy(AudBlockHeap* heap);
std::uint32_t AudBlockHeapBlockCount(const AudBlockHeap* heap);
