#pragma once
// Fixed-size element pools for small list nodes. Take and Give hold one lock
// shared by every pool: sectors load on the streaming thread while the main
// thread runs, and both take list cells.
//
// A pool block is one AllocMemory block: a kPoolBlockLinkSize slot whose first
// word links to the previously added block, then the elements. A free
// element's first word links to the next free element. Blocks are kept until
// ReleaseSizePools.

#include <cstddef>
#include <cstdint>

struct CKSizePool {
  void* m_pBlocks;    // newest block first
  void* m_pFreeList;
  std::uint32_t m_u32ElementSize;
  std::uint32_t m_u32ElementsPerBlock;

  // Adds one block and chains its elements, in address order, into the free list.
  bool AddBlock();
  void ReleaseBlocks();

  // Null only when a block could not be added.
  void* Take();
  void Give(void* element);
};

constexpr std::uint32_t kSizePoolCount = 10;
constexpr std::size_t kPoolBlockLinkSize = 16;
// Element sizes: each pool serves records of N pointer-sized words (the
// records were laid out as N 32-bit words); counts per block as designed.
constexpr std::uint32_t kSizePoolWords[kSizePoolCount] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
constexpr std::uint32_t kSizePoolElementsPerBlock[kSizePoolCount] = {2047, 1024, 512, 128, 512,
                                                                     512,  512,  512, 128, 8};
constexpr std::size_t SizePoolElementSize(std::uint32_t pool) { return kSizePoolWords[pool] * sizeof(void*); }

extern CKSizePool g_SizePools[kSizePoolCount];

// Raw storage for a T from pool kPool; the caller constructs it.
template <class T, std::uint32_t kPool>
T* TakeFromPool() {
  static_assert(kPool < kSizePoolCount, "no such pool");
  static_assert(sizeof(T) <= SizePoolElementSize(kPool), "record does not fit the pool's elements");
  static_assert(alignof(T) <= alignof(void*), "pool elements are pointer-aligned");
  return static_cast<T*>(g_SizePools[kPool].Take());
}
template <std::uint32_t kPool>
void GiveToPool(void* element) {
  static_assert(kPool < kSizePoolCount, "no such pool");
  g_SizePools[kPool].Give(element);
}
