#pragma once
// First-fit heap inside one caller-provided block (the resources arena).
// Blocks are kept in address order, each behind a 32-byte header; sizes are
// rounded up to 32 so every block's data is 32-byte aligned.

#include <cstddef>
#include <cstdint>

namespace gfx::detail {

struct HeapBlock;

struct Heap {
  HeapBlock* m_pFirst;
  HeapBlock* m_pLowestFree;  // no free block lies below it
};

struct HeapBlock {
  Heap* m_pHeap;
  HeapBlock* m_pNext;
  HeapBlock* m_pPrev;
  std::uint32_t m_u32Size;  // data bytes behind the header
  std::uint32_t m_u32Used;
};
static_assert(sizeof(HeapBlock) == 32, "heap block headers keep data 32-byte aligned");

inline constexpr std::size_t kHeapGranule = 32;
// A free block is split only when more than this would remain.
inline constexpr std::size_t kHeapSplitThreshold = 64;

// Null when the memory holds fewer than 64 usable bytes past the heap record
// and the first header.
Heap* HeapCreate(void* memory, std::size_t size);
void* HeapAlloc(Heap* heap, std::size_t size);
void HeapFree(void* data);

}  // namespace gfx::detail
