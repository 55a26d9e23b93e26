/*
 * Carves one caller-provided memory range into a chain of blocks linked in address order, with all
 * bookkeeping stored inside that range. Allocation takes the first free block that is big enough
 * and splits off a large remainder; freeing merges a block with its free neighbours, so two free
 * blocks never stay side by side. Both keep the lowest-free pointer exact, because the search
 * starts there and would miss any free block below it.
 */
#include "gfx/core/detail/engine_heap.h"

namespace gfx::detail {

namespace {

// alignment must be a power of two. With 32, 33 becomes 64 and 64 stays 64.
std::uintptr_t AlignUp(std::uintptr_t value, std::uintptr_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

void* DataOf(HeapBlock* block) { return block + 1; }
// Valid only for pointers HeapAlloc returned, since the header is found purely by stepping back 32
// bytes.
HeapBlock* BlockOf(void* data) { return static_cast<HeapBlock*>(data) - 1; }

// Absorbs the block behind `block` (which must be free) into it.
void Absorb(HeapBlock* block, HeapBlock* next) {
  // The absorbed header becomes data too: 64 bytes absorbing a block of 96 gives 64 + 32 + 96 =
  // 192.
  block->m_u32Size += static_cast<std::uint32_t>(sizeof(HeapBlock)) + next->m_u32Size;
  block->m_pNext = next->m_pNext;
  if (next->m_pNext != nullptr) next->m_pNext->m_pPrev = block;
}

}  // namespace

Heap* HeapCreate(void* memory, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t end = start + size;
  const std::uintptr_t first = AlignUp(start + sizeof(Heap), kHeapGranule);
  if (first + sizeof(HeapBlock) > end) return nullptr;
  const std::uintptr_t usable = (end - first - sizeof(HeapBlock)) & ~(kHeapGranule - 1);
  if (usable < 64) return nullptr;
  auto* heap = static_cast<Heap*>(memory);
  auto* block = reinterpret_cast<HeapBlock*>(first);
  *block = HeapBlock{heap, nullptr, nullptr, static_cast<std::uint32_t>(usable), 0};
  heap->m_pFirst = block;
  heap->m_pLowestFree = block;
  return heap;
}

void* HeapAlloc(Heap* heap, std::size_t size) {
  // A request for 0 bytes still takes one granule, so it gets a distinct pointer.
  const std::size_t needed = AlignUp(size == 0 ? 1 : size, kHeapGranule);
  for (HeapBlock* block = heap->m_pLowestFree; block != nullptr; block = block->m_pNext) {
    if (block->m_u32Used || block->m_u32Size < needed) continue;
    // With 192 bytes free, a request for 50 takes 64 and leaves 128, which becomes a header and 96
    // data bytes. A request for 100 takes 128 and leaves 64, so the whole block is handed out.
    if (block->m_u32Size - needed > kHeapSplitThreshold) {
      auto* rest = reinterpret_cast<HeapBlock*>(reinterpret_cast<std::uint8_t*>(DataOf(block)) + needed);
      *rest = HeapBlock{heap, block->m_pNext, block,
                        static_cast<std::uint32_t>(block->m_u32Size - needed - sizeof(HeapBlock)), 0};
      if (block->m_pNext != nullptr) block->m_pNext->m_pPrev = rest;
      block->m_pNext = rest;
      block->m_u32Size = static_cast<std::uint32_t>(needed);
    }
    block->m_u32Used = 1;
    // Only taking the lowest free block can move the mark. After a split the scan stops at once on
    // the remainder; null means the heap is full.
    if (block == heap->m_pLowestFree) {
      HeapBlock* next = block->m_pNext;
      while (next != nullptr && next->m_u32Used) next = next->m_pNext;
      heap->m_pLowestFree = next;
    }
    return DataOf(block);
  }
  return nullptr;
}

void HeapFree(void* data) {
  if (data == nullptr) return;
  HeapBlock* block = BlockOf(data);
  Heap* heap = block->m_pHeap;
  block->m_u32Used = 0;
  // The block behind goes first, while this header is still the one in the chain; merging into the
  // previous block then carries the combined size along.
  if (block->m_pNext != nullptr && !block->m_pNext->m_u32Used) Absorb(block, block->m_pNext);
  if (block->m_pPrev != nullptr && !block->m_pPrev->m_u32Used) {
    HeapBlock* prev = block->m_pPrev;
    Absorb(prev, block);
    block = prev;
  }
  // This also replaces a mark that pointed at the block just absorbed from behind, as that one lay
  // at a higher address.
  if (heap->m_pLowestFree == nullptr ||
      reinterpret_cast<std::uintptr_t>(block) < reinterpret_cast<std::uintptr_t>(heap->m_pLowestFree))
    heap->m_pLowestFree = block;
}

}  // namespace gfx::detail
