/*
 * Carves one allocation into a small control record followed by an aligned memory range, and runs
 * an engine heap inside that range. Creation ends with the same reset that executions use later,
 * so both paths build the inner heap alike. Allocation sets a dirty flag that only a reset clears.
 */
#include "gfx/core/pipeline_heap.h"

#include "gfx/core/detail/engine_heap.h"
#include "gfx/core/memory.h"

struct GfxPipelineHeap {
  // Kept apart from m_pMemory because GfxFree must get the address GfxMalloc gave, not the aligned
  // one.
  void* m_pAllocation;  // what the memory functions gave, header included
  void* m_pMemory;      // first 128-byte boundary past the header
  std::int32_t m_i32Size;
  gfx::detail::Heap* m_pHeap;
  bool m_bDirty;
};

namespace {

// Room past the header so that a 128-byte boundary lies inside the block.
constexpr std::size_t kPacketHeapSlack = 139;
constexpr std::uintptr_t kPacketHeapAlignment = 128;
constexpr std::int32_t kPacketHeapMinimumSize = 1024;

}  // namespace

GfxPipelineHeap* GfxPipelineHeapCreate(std::int32_t size, std::uint32_t hint) {
  std::int32_t rounded = size < kPacketHeapMinimumSize ? kPacketHeapMinimumSize : size;
  // Rounds up to a multiple of 32: 1025 + 31 = 1056, already a multiple, so 1056 bytes are
  // managed.
  rounded = (rounded + 31) & ~31;
  const std::size_t total = sizeof(GfxPipelineHeap) + kPacketHeapSlack + static_cast<std::size_t>(rounded);
  void* allocation = GfxMalloc(total, hint);
  if (allocation == nullptr) return nullptr;
  auto* heap = static_cast<GfxPipelineHeap*>(allocation);
  const auto past = reinterpret_cast<std::uintptr_t>(heap + 1);
  // Moves up to the next boundary, or stays if already on one: 0x1028 + 0x7f = 0x10a7, masked to
  // 0x1080. At most 127 bytes are skipped, which the slack covers.
  const std::uintptr_t start = (past + kPacketHeapAlignment - 1) & ~(kPacketHeapAlignment - 1);
  heap->m_pAllocation = allocation;
  heap->m_pMemory = reinterpret_cast<void*>(start);
  heap->m_i32Size = rounded;
  heap->m_pHeap = nullptr;
  GfxPipelineHeapReset(heap);
  // Reset returns nothing, so a null inner heap is how its failure shows here.
  if (heap->m_pHeap == nullptr) {
    GfxFree(allocation);
    return nullptr;
  }
  return heap;
}

void GfxPipelineHeapDestroy(GfxPipelineHeap* heap) {
  if (heap != nullptr) GfxFree(heap->m_pAllocation);
}

void* GfxPipelineHeapAlloc(GfxPipelineHeap* heap, std::size_t size) {
  if (heap == nullptr) return nullptr;
  void* data = gfx::detail::HeapAlloc(heap->m_pHeap, size);
  if (data != nullptr) heap->m_bDirty = true;
  return data;
}

void GfxPipelineHeapFree(GfxPipelineHeap* heap, void* data) {
  if (heap == nullptr || data == nullptr) return;
  // The dirty flag stays set even when the last block is given back.
  gfx::detail::HeapFree(data);
}

// Rebuilds the heap over the same memory, so every pointer handed out earlier is void afterwards.
// The heap must not be null.
void GfxPipelineHeapReset(GfxPipelineHeap* heap) {
  heap->m_pHeap = gfx::detail::HeapCreate(heap->m_pMemory, static_cast<std::size_t>(heap->m_i32Size));
  heap->m_bDirty = false;
}

bool GfxPipelineHeapIsDirty(const GfxPipelineHeap* heap) { return heap != nullptr && heap->m_bDirty; }

std::int32_t GfxPipelineHeapGetSize(const GfxPipelineHeap* heap) { return heap != nullptr ? heap->m_i32Size : 0; }
