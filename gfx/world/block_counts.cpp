/*
 * Holds the table of pool sizes and builds each free list from its row, so a change made through
 * the returned pointer reaches only pools created after it.
 */
#include "gfx/world/block_counts.h"

#include "gfx/core/free_list.h"

namespace {

GfxWorldBlockCount g_WorldBlockCounts[kGfxWorldPoolCount] = {{256, 1}, {128, 1}, {128, 1}};

}  // namespace

GfxWorldBlockCount* GfxWorldGetBlockCounts() { return g_WorldBlockCounts; }

GfxFreeList* GfxWorldPoolCreate(GfxWorldPool pool, std::int32_t entrySize, std::uint32_t hint) {
  const GfxWorldBlockCount& counts = g_WorldBlockCounts[pool];
  return GfxFreeListCreatePreallocated(entrySize, counts.m_i32EntriesPerBlock, 0, counts.m_i32PreallocatedBlocks,
                                       nullptr, hint);
}
