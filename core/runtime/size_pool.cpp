/*
 * Hands out fixed-size elements from blocks that come from AllocMemory. Take pops the head of a
 * pool's free list and adds a block when the list is empty; Give pushes the element back, so the
 * last one returned is the next one taken. Blocks stay allocated until ReleaseBlocks frees them
 * all.
 */
#include "core/runtime/size_pool.h"

#include <mutex>

#include "core/runtime/memory.h"

namespace {
constexpr CKSizePool MakePool(std::uint32_t pool) {
  return CKSizePool{nullptr, nullptr, static_cast<std::uint32_t>(SizePoolElementSize(pool)),
                    kSizePoolElementsPerBlock[pool]};
}
}  // namespace

// Usable before SetupSizePools: the records are constant-initialised.
constinit CKSizePool g_SizePools[kSizePoolCount] = {MakePool(0), MakePool(1), MakePool(2), MakePool(3), MakePool(4),
                                                    MakePool(5), MakePool(6), MakePool(7), MakePool(8), MakePool(9)};

namespace {
// Shared by all pools and held while AddBlock allocates, so the allocator mutex is taken inside
// it; AddBlock must not lock it again.
std::mutex g_sizePoolLock;
}  // namespace

void* CKSizePool::Take() {
  const std::lock_guard<std::mutex> lock(g_sizePoolLock);
  if (!m_pFreeList && !AddBlock()) return nullptr;
  void* element = m_pFreeList;
  // A free element's first bytes hold the link to the next one, so Take returns memory with
  // leftover contents.
  m_pFreeList = *static_cast<void**>(element);
  return element;
}

void CKSizePool::Give(void* element) {
  const std::lock_guard<std::mutex> lock(g_sizePoolLock);
  *static_cast<void**>(element) = m_pFreeList;
  m_pFreeList = element;
}

bool CKSizePool::AddBlock() {
  const std::size_t bytes = kPoolBlockLinkSize + static_cast<std::size_t>(m_u32ElementSize) * m_u32ElementsPerBlock;
  auto* block = static_cast<unsigned char*>(AllocMemory(bytes));
  if (!block) return false;
  *reinterpret_cast<void**>(block) = m_pBlocks;
  m_pBlocks = block;
  // Elements chained in address order; the last one links to what the free
  // list held (nothing when called for an empty pool).
  unsigned char* element = block + kPoolBlockLinkSize;
  // Stops one element early: with 4 elements it writes 3 links, leaving the last for the line
  // after the loop.
  for (std::uint32_t i = 0; i + 1 < m_u32ElementsPerBlock; ++i, element += m_u32ElementSize)
    *reinterpret_cast<void**>(element) = element + m_u32ElementSize;
  *reinterpret_cast<void**>(element) = m_pFreeList;
  m_pFreeList = block + kPoolBlockLinkSize;
  return true;
}

void CKSizePool::ReleaseBlocks() {
  void* block = m_pBlocks;
  while (block) {
    // The link lives inside the block, so it must be read before the block is freed.
    void* previous = *static_cast<void**>(block);
    FreeMemory(block);
    block = previous;
  }
  m_pBlocks = nullptr;
  m_pFreeList = nullptr;
}

void SetupSizePools() {
  for (std::uint32_t i = 0; i < kSizePoolCount; ++i) g_SizePools[i] = MakePool(i);
}

void ReleaseSizePools() {
  for (CKSizePool& pool : g_SizePools) pool.ReleaseBlocks();
}
