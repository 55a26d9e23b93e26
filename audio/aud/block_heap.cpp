/*
 * Serves allocations of varying size from large blocks, using first fit over the gaps between
 * chunks. Each block keeps its chunks in a list sorted by address, and every chunk's header sits
 * directly before the memory handed out, so freeing needs only the pointer and the heap. Heaps
 * grow by a block when no gap fits and give emptied blocks back, down to the last one. Open must
 * run before heaps are created, since it sets up the shared record pool and the list of live
 * heaps.
 */
#include "audio/aud/block_heap.h"

#include <algorithm>

#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"

namespace {

// Source of the heap records that callers do not supply themselves.
AudPool* g_pHeapRecords = nullptr;
// Links every live heap, which lets AudBlockHeapsClose destroy those still open.
AudLink g_Heaps{&g_Heaps, &g_Heaps};

constexpr std::uint32_t kHeapRecordsPerBlock = 8;

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

AudBlockHeapBlock* BlockOf(AudLink* link) { return AUD_CONTAINER(AudBlockHeapBlock, m_Link, link); }

AudBlockHeapBlock* AddBlock(AudBlockHeap* heap) {
  AudBlockHeapBlock* const block =
      static_cast<AudBlockHeapBlock*>(AudAlloc(heap->m_uBlockBytes, kAudHintObject | kAudModuleMemory));
  if (block == nullptr) return nullptr;
  block->m_pFirst = nullptr;
  // New blocks go to the front of the list, so AudBlockHeapAlloc searches the newest first.
  AudLinkInsertAfter(&heap->m_Blocks, &block->m_Link);
  return block;
}

// First gap of the block that holds `size` bytes at the heap's alignment.
void* AllocInBlock(AudBlockHeap* heap, AudBlockHeapBlock* block, std::size_t size) {
  const std::uintptr_t blockEnd = Address(block) + heap->m_uBlockBytes;
  std::uintptr_t previousEnd = Address(block + 1);
  AudBlockHeapChunk* previous = nullptr;
  AudBlockHeapChunk* next = block->m_pFirst;
  for (;;) {
    const std::uintptr_t gapEnd = next != nullptr ? Address(next) : blockEnd;
    // The memory is aligned, not the header. With a 24-byte header and alignment 64, a gap from
    // 1010 gives 1034, rounded to 1088, and the header lies at 1064.
    const std::uintptr_t start = AudRoundUp(previousEnd + sizeof(AudBlockHeapChunk), heap->m_u32Alignment);
    // The order of the tests matters: the subtraction is unsigned and would wrap if start were
    // past the gap's end.
    if (start <= gapEnd && gapEnd - start >= size) {
      AudBlockHeapChunk* const chunk = reinterpret_cast<AudBlockHeapChunk*>(start - sizeof(AudBlockHeapChunk));
      chunk->m_pNext = next;
      chunk->m_pPrev = previous;
      chunk->m_uSize = size;
      if (next != nullptr) next->m_pPrev = chunk;
      if (previous != nullptr) {
        previous->m_pNext = chunk;
      } else {
        block->m_pFirst = chunk;
      }
      return reinterpret_cast<void*>(start);
    }
    if (next == nullptr) return nullptr;
    previous = next;
    previousEnd = Address(next + 1) + next->m_uSize;
    next = next->m_pNext;
  }
}

}  // namespace

std::int32_t AudBlockHeapsOpen() {
  AudLinkInit(&g_Heaps);
  g_pHeapRecords = AudPoolCreate(sizeof(AudBlockHeap), kHeapRecordsPerBlock, alignof(AudBlockHeap), 0, nullptr,
                                 kAudHintGlobal | kAudModuleMemory);
  return g_pHeapRecords != nullptr ? 1 : 0;
}

void AudBlockHeapsClose() {
  while (!AudLinkEmpty(&g_Heaps)) AudBlockHeapDestroy(AUD_CONTAINER(AudBlockHeap, m_Link, g_Heaps.m_pNext));
  // Comes after the heaps are destroyed, because their records may lie in this pool.
  AudPoolDestroy(g_pHeapRecords);
  g_pHeapRecords = nullptr;
}

AudBlockHeap* AudBlockHeapCreate(std::uint32_t entrySize, std::uint32_t entriesPerBlock, std::uint32_t alignment,
                                 std::uint32_t initialBlocks, AudBlockHeap* callerRecord) {
  // Chunk headers hold pointers, so chunks start at least pointer-aligned.
  const std::uint64_t align = std::max<std::uint64_t>(alignment, alignof(AudBlockHeapChunk));
  // Accepts powers of two up to 65536. An alignment of 0 has already been raised to that of the
  // chunk header.
  if ((align & (align - 1)) != 0 || align > 0x10000) return nullptr;
  // Every chunk advances by its size plus header rounded to the alignment; the
  // first one may lose up to one alignment to the block's own placement.
  const std::uint64_t stride = AudRoundUp(static_cast<std::uint64_t>(entrySize) + sizeof(AudBlockHeapChunk), align);
  // Entries of 100 bytes with a 24-byte header and alignment 16 have a stride of 128, so ten need
  // 1280 bytes plus alignment and block header. The sum is done in 64 bits so that the next line
  // can catch sizes beyond 32.
  const std::uint64_t blockBytes = stride * entriesPerBlock + align + sizeof(AudBlockHeapBlock);
  if (entriesPerBlock == 0 || blockBytes > UINT32_MAX) return nullptr;

  AudBlockHeap* heap = callerRecord;
  if (heap == nullptr) {
    heap = static_cast<AudBlockHeap*>(AudPoolAlloc(g_pHeapRecords, kAudHintObject | kAudModuleMemory));
    if (heap == nullptr) return nullptr;
    heap->m_u32Flags = 0;
  } else {
    // Bit 0 marks a caller's record, which AudBlockHeapDestroy must not return to the pool.
    heap->m_u32Flags = 1;
  }
  heap->m_uBlockBytes = static_cast<std::size_t>(blockBytes);
  heap->m_u32Alignment = static_cast<std::uint32_t>(align);
  // Both lists are set up before any block is added, so the failure path below can use the normal
  // destroy.
  AudLinkInit(&heap->m_Blocks);
  AudLinkInsertAfter(&g_Heaps, &heap->m_Link);
  for (std::uint32_t i = 0; i < initialBlocks; ++i) {
    if (AddBlock(heap) == nullptr) {
      AudBlockHeapDestroy(heap);
      return nullptr;
    }
  }
  return heap;
}

void* AudBlockHeapAlloc(AudBlockHeap* heap, std::size_t size) {
  if (heap == nullptr) return nullptr;
  for (AudLink* link = heap->m_Blocks.m_pNext; link != &heap->m_Blocks; link = link->m_pNext) {
    if (void* const memory = AllocInBlock(heap, BlockOf(link), size)) return memory;
  }
  AudBlockHeapBlock* const block = AddBlock(heap);
  if (block == nullptr) return nullptr;
  void* const memory = AllocInBlock(heap, block, size);
  if (memory == nullptr && heap->m_Blocks.m_pPrev != &block->m_Link) {
    // Larger than any block: the fresh block is not kept unless it is the only one.
    AudLinkRemove(&block->m_Link);
    AudFree(block);
  }
  return memory;
}

void AudBlockHeapFree(AudBlockHeap* heap, void* memory) {
  if (heap == nullptr || memory == nullptr) return;
  const std::uintptr_t address = Address(memory);
  for (AudLink* link = heap->m_Blocks.m_pNext; link != &heap->m_Blocks; link = link->m_pNext) {
    AudBlockHeapBlock* const block = BlockOf(link);
    // Finds the block by address range. A pointer that lies in none of the heap's blocks is
    // ignored.
    if (address < Address(block + 1) || address >= Address(block) + heap->m_uBlockBytes) continue;
    AudBlockHeapChunk* const chunk = reinterpret_cast<AudBlockHeapChunk*>(address - sizeof(AudBlockHeapChunk));
    if (chunk->m_pNext != nullptr) chunk->m_pNext->m_pPrev = chunk->m_pPrev;
    if (chunk->m_pPrev != nullptr) {
      chunk->m_pPrev->m_pNext = chunk->m_pNext;
    } else {
      block->m_pFirst = chunk->m_pNext;
    }
    if (block->m_pFirst == nullptr) {
      // Taken out first so that the list shows whether other blocks remain. If not, the block is
      // put back, and the heap keeps one for the next allocation.
      AudLinkRemove(&block->m_Link);
      if (!AudLinkEmpty(&heap->m_Blocks)) {
        AudFree(block);
      } else {
        AudLinkInsertAfter(&heap->m_Blocks, &block->m_Link);
      }
    }
    // The walk must end here, since link may belong to the block just freed.
    return;
  }
}

void AudBlockHeapDestroy(AudBlockHeap* heap) {
  if (heap == nullptr) return;
  while (!AudLinkEmpty(&heap->m_Blocks)) {
    AudLink* const link = heap->m_Blocks.m_pNext;
    // Unlinked before the free, because the link is stored inside the block.
    AudLinkRemove(link);
    AudFree(BlockOf(link));
  }
  AudLinkRemove(&heap->m_Link);
  if ((heap->m_u32Flags & 1) == 0) AudPoolFree(g_pHeapRecords, heap);
}

std::uint32_t AudBlockHeapBlockCount(const AudBlockHeap* heap) {
  std::uint32_t count = 0;
  for (const AudLink* link = heap->m_Blocks.m_pNext; link != &heap->m_Blocks; link = link->m_pNext) ++count;
  return count;
}
