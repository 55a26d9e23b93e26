/*
 * Routes allocations through a replaceable set of functions and builds fixed-size entry pools on
 * top of them. A pool owns a list of blocks, each holding a link, a bitmap of used entries and
 * then the aligned entries. Finished pools join a global list, so that closing can destroy
 * whatever is still open. Pool records themselves come from a pool of pools once that exists,
 * which is why AudPoolsOpen belongs before the other opens. The value lists at the end draw their
 * nodes from one shared pool.
 */
#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"

#include <cstring>
#include <limits>

#include "gfx/core/memory.h"

namespace {

// A copy of the caller's table, so that table need not outlive the call that sets it.
GfxMemoryFunctions g_Memory{};
bool g_bMemorySet = false;

AudPool* g_pPoolOfPools = nullptr;
// Points to itself from the start, so the list is valid and empty even before AudPoolsOpen.
AudLink g_Pools{&g_Pools, &g_Pools};
AudPool* g_pGuidStore = nullptr;
AudPool* g_pListNodes = nullptr;

constexpr std::uint32_t kPoolOfPoolsPerBlock = 16;
constexpr std::uint32_t kGuidsPerBlock = 8;
constexpr std::uint32_t kListNodesPerBlock = 32;

// Block geometry, all derived from the pool record.
std::uint8_t* BlockBitmap(AudLink* block) { return reinterpret_cast<std::uint8_t*>(block + 1); }
// The start depends on the block's own address, so it is worked out each time rather than stored.
std::uint8_t* BlockEntries(const AudPool* pool, AudLink* block) {
  const std::uintptr_t bitmapEnd = reinterpret_cast<std::uintptr_t>(BlockBitmap(block)) + pool->m_u32BitmapBytes;
  return reinterpret_cast<std::uint8_t*>(AudRoundUp(bitmapEnd, pool->m_u32Alignment));
}
// Adds a full alignment as room for the rounding in BlockEntries. For the GUID pool that is 16 * 8
// + 1 + 4 = 133 bytes plus the link.
std::size_t BlockBytes(const AudPool* pool) {
  return static_cast<std::size_t>(pool->m_u32EntrySize) * pool->m_u32EntriesPerBlock + pool->m_u32BitmapBytes +
         pool->m_u32Alignment + sizeof(AudLink);
}

// Clears only the bitmap; the entries stay uninitialised. The block goes to the front, where
// AudPoolAlloc looks first. On failure the pool is unchanged.
AudLink* NewBlock(AudPool* pool, std::uint32_t hint) {
  AudLink* const block = static_cast<AudLink*>(AudAlloc(BlockBytes(pool), hint));
  if (block == nullptr) return nullptr;
  std::memset(BlockBitmap(block), 0, pool->m_u32BitmapBytes);
  AudLinkInsertAfter(&pool->m_Blocks, block);
  return block;
}

// Whole bytes can be compared because the spare bits of the last byte are never set.
bool BitmapEmpty(const AudPool* pool, AudLink* block) {
  const std::uint8_t* const bitmap = BlockBitmap(block);
  for (std::uint32_t i = 0; i < pool->m_u32BitmapBytes; ++i) {
    if (bitmap[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Freeing uses whatever functions are set at that moment, so memory taken through one set must be
// freed before another replaces it. After a null, allocations fail and AudFree does nothing.
void AudSetMemoryFunctions(const GfxMemoryFunctions* functions) {
  g_bMemorySet = functions != nullptr;
  g_Memory = functions != nullptr ? *functions : GfxMemoryFunctions{};
}
const GfxMemoryFunctions* AudGetMemoryFunctions() { return g_bMemorySet ? &g_Memory : nullptr; }

void* AudAlloc(std::size_t size, std::uint32_t hint) {
  if (!g_bMemorySet || g_Memory.m_pfnAlloc == nullptr) return nullptr;
  return g_Memory.m_pfnAlloc(size, hint);
}

void* AudAllocZeroed(std::size_t count, std::size_t size, std::uint32_t hint) {
  if (!g_bMemorySet) return nullptr;
  // Rejects a count * size that would wrap round to a small block; the size test avoids dividing
  // by zero.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  // The zeroing function is optional; without it the plain allocator and a memset do the same
  // work.
  if (g_Memory.m_pfnCalloc != nullptr) return g_Memory.m_pfnCalloc(count, size, hint);
  void* const memory = AudAlloc(count * size, hint);
  if (memory != nullptr) std::memset(memory, 0, count * size);
  return memory;
}

void AudFree(void* memory) {
  if (memory != nullptr && g_bMemorySet && g_Memory.m_pfnFree != nullptr) g_Memory.m_pfnFree(memory);
}

// Returns memory aligned to 16 bytes, with the allocator's own pointer stored in the word just
// before it. Such memory must go back through AudFreeAligned4.
void* AudAllocAligned4(std::size_t size, std::uint32_t hint) {
  constexpr std::size_t kAlign = 16;
  constexpr std::size_t kWord = sizeof(void*);
  if (size > std::numeric_limits<std::size_t>::max() - kAlign - kWord) return nullptr;
  void* const raw = AudAlloc(size + kWord + kAlign - 1, hint);
  if (raw == nullptr) return nullptr;
  // Skipping one word before rounding leaves room for the stored pointer. With 8-byte pointers,
  // raw 0x1004 gives 0x100C, rounded to 0x1010, and the pointer is kept at 0x1008.
  const std::uintptr_t result = AudRoundUp(reinterpret_cast<std::uintptr_t>(raw) + kWord, kAlign);
  std::memcpy(reinterpret_cast<void*>(result - kWord), &raw, kWord);
  return reinterpret_cast<void*>(result);
}

void AudFreeAligned4(void* memory) {
  if (memory == nullptr) return;
  void* raw = nullptr;
  // Only valid for memory from AudAllocAligned4; for other memory the preceding bytes are not such
  // a pointer.
  std::memcpy(&raw, static_cast<char*>(memory) - sizeof(void*), sizeof(void*));
  AudFree(raw);
}

AudPool* AudPoolCreate(std::uint32_t entrySize, std::uint32_t entriesPerBlock, std::uint32_t alignment,
                       std::uint32_t initialBlocks, AudPool* callerRecord, std::uint32_t hint) {
  // An alignment of 0 would divide by zero in the next step.
  if (alignment == 0) alignment = 1;
  // Rounds the entry size up so that each entry in a row stays aligned: 10 with alignment 4
  // becomes 12. The sum is done in 64 bits so that it cannot wrap.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(entrySize) + alignment - 1) / alignment * alignment;
  const std::uint64_t bitmapBytes = (static_cast<std::uint64_t>(entriesPerBlock) + 7) / 8;
  // The whole block size must stay a 32-bit quantity, as the record's fields are.
  const std::uint64_t blockBytes = rounded * entriesPerBlock + bitmapBytes + alignment + sizeof(AudLink);
  // A block of no entries is refused because AudPoolAlloc marks the first entry of a new block
  // without a check.
  if (rounded > UINT32_MAX || blockBytes > UINT32_MAX || entriesPerBlock == 0) return nullptr;

  AudPool* pool = callerRecord;
  // The caller-storage flag tells AudPoolRelease to leave the record alone.
  std::uint32_t flags = kAudPoolReleaseEmptyBlocks | kAudPoolCallerStorage;
  if (pool == nullptr) {
    flags = kAudPoolReleaseEmptyBlocks;
    pool = g_pPoolOfPools != nullptr
               ? static_cast<AudPool*>(AudPoolAlloc(g_pPoolOfPools, kAudHintObject | kAudModuleMemory))
               : static_cast<AudPool*>(AudAlloc(sizeof(AudPool), kAudHintObject | kAudModuleMemory));
    if (pool == nullptr) return nullptr;
  }
  pool->m_u32EntrySize = static_cast<std::uint32_t>(rounded);
  pool->m_u32EntriesPerBlock = entriesPerBlock;
  pool->m_u32BitmapBytes = static_cast<std::uint32_t>(bitmapBytes);
  pool->m_u32Alignment = alignment;
  pool->m_u32Flags = flags;
  AudLinkInit(&pool->m_Blocks);
  AudLinkInit(&pool->m_Link);
  for (std::uint32_t i = 0; i < initialBlocks; ++i) {
    if (NewBlock(pool, hint) == nullptr) {
      // Gives back the blocks made so far and the record, unless it is the caller's. The pool is
      // not in the global list yet, so nothing needs unlinking.
      AudPoolRelease(pool);
      return nullptr;
    }
  }
  AudLinkInsertAfter(&g_Pools, &pool->m_Link);
  return pool;
}

// Takes the first free entry, block by block, and adds a block only when all are full. The entry's
// contents are not cleared.
void* AudPoolAlloc(AudPool* pool, std::uint32_t hint) {
  if (pool == nullptr) return nullptr;
  const std::uint32_t entries = pool->m_u32EntriesPerBlock;
  for (AudLink* block = pool->m_Blocks.m_pNext; block != &pool->m_Blocks; block = block->m_pNext) {
    std::uint8_t* const bitmap = BlockBitmap(block);
    for (std::uint32_t byte = 0; byte < pool->m_u32BitmapBytes; ++byte) {
      if (bitmap[byte] == 0xFF) continue;
      // The second condition stops at the real entry count: with 10 entries, the second byte
      // offers only bits 0 and 1.
      for (std::uint32_t bit = 0; bit < 8 && byte * 8 + bit < entries; ++bit) {
        // Entry 0 is the highest bit of the first byte; entry 10 is byte 1, mask 0x20. AudPoolFree
        // must use the same order.
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> bit);
        if ((bitmap[byte] & mask) == 0) {
          bitmap[byte] |= mask;
          return BlockEntries(pool, block) + static_cast<std::size_t>(byte * 8 + bit) * pool->m_u32EntrySize;
        }
      }
    }
  }
  AudLink* const block = NewBlock(pool, hint);
  if (block == nullptr) return nullptr;
  BlockBitmap(block)[0] = 0x80;
  return BlockEntries(pool, block);
}

void AudPoolFree(AudPool* pool, void* entry) {
  if (pool == nullptr || entry == nullptr) return;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(entry);
  const std::size_t span = static_cast<std::size_t>(pool->m_u32EntrySize) * pool->m_u32EntriesPerBlock;
  // The owning block is found by address range; a pointer that lies in no block is ignored.
  for (AudLink* block = pool->m_Blocks.m_pNext; block != &pool->m_Blocks; block = block->m_pNext) {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(BlockEntries(pool, block));
    if (address < first || address >= first + span) continue;
    const std::uint32_t index = static_cast<std::uint32_t>((address - first) / pool->m_u32EntrySize);
    BlockBitmap(block)[index / 8] &= static_cast<std::uint8_t>(~(0x80u >> (index % 8)));
    // Unlinked before the test below, so a non-empty list means another block remains. The last
    // block is therefore kept even when empty.
    AudLinkRemove(block);
    if (!AudLinkEmpty(&pool->m_Blocks) && (pool->m_u32Flags & kAudPoolReleaseEmptyBlocks) != 0 &&
        BitmapEmpty(pool, block)) {
      AudFree(block);
    } else {
      // Back at the front, so the freed entry is among the first the next allocation considers.
      AudLinkInsertAfter(&pool->m_Blocks, block);
    }
    return;
  }
}

// Frees every block whether or not entries are in use, so pointers to them die here. It does not
// take the pool out of the global list; AudPoolDestroy does that.
void AudPoolRelease(AudPool* pool) {
  if (pool == nullptr) return;
  while (!AudLinkEmpty(&pool->m_Blocks)) {
    AudLink* const block = pool->m_Blocks.m_pNext;
    AudLinkRemove(block);
    AudFree(block);
  }
  if ((pool->m_u32Flags & kAudPoolCallerStorage) != 0) return;
  // The pool of pools has a heap record, as does a pool made before it existed.
  if (pool == g_pPoolOfPools || g_pPoolOfPools == nullptr) {
    AudFree(pool);
  } else {
    AudPoolFree(g_pPoolOfPools, pool);
  }
}

void AudPoolDestroy(AudPool* pool) {
  if (pool == nullptr) return;
  // Must precede the release, which may free the record that holds this link.
  AudLinkRemove(&pool->m_Link);
  AudPoolRelease(pool);
}

std::uint32_t AudPoolBlockCount(const AudPool* pool) {
  std::uint32_t count = 0;
  for (const AudLink* block = pool->m_Blocks.m_pNext; block != &pool->m_Blocks; block = block->m_pNext) ++count;
  return count;
}

std::int32_t AudPoolsOpen() {
  // Resets the list without destroying anything, so pools made earlier would drop out of it.
  AudLinkInit(&g_Pools);
  // Made while no pool of pools exists, so its record comes from the heap; it
  // leaves the global list so that closing the other pools does not take it.
  AudPool* const pool = AudPoolCreate(sizeof(AudPool), kPoolOfPoolsPerBlock, alignof(AudPool), 0, nullptr,
                                      kAudHintGlobal | kAudModuleMemory);
  if (pool == nullptr) return 0;
  AudLinkRemove(&pool->m_Link);
  g_pPoolOfPools = pool;
  return 1;
}

// Close the GUID store and list nodes first: this destroys their pools but does not reset their
// pointers. The pool of pools goes last because the other records are returned to it.
void AudPoolsClose() {
  while (!AudLinkEmpty(&g_Pools)) AudPoolDestroy(AUD_CONTAINER(AudPool, m_Link, g_Pools.m_pNext));
  AudPool* const pool = g_pPoolOfPools;
  if (pool != nullptr) {
    AudPoolRelease(pool);
    g_pPoolOfPools = nullptr;
  }
}

AudPool* AudPoolOfPools() { return g_pPoolOfPools; }

std::int32_t AudGuidStoreOpen() {
  // With 0 initial blocks only the record is made; the first block comes with the first
  // allocation.
  g_pGuidStore = AudPoolCreate(16, kGuidsPerBlock, 4, 0, nullptr, kAudHintGlobal | kAudModuleGuids);
  return g_pGuidStore != nullptr ? 1 : 0;
}
void AudGuidStoreClose() {
  AudPoolDestroy(g_pGuidStore);
  g_pGuidStore = nullptr;
}
AudPool* AudGuidStore() { return g_pGuidStore; }

std::int32_t AudListNodesOpen() {
  g_pListNodes = AudPoolCreate(sizeof(AudListNode), kListNodesPerBlock, alignof(AudListNode), 0, nullptr,
                               kAudHintGlobal | kAudModuleListNodes);
  return g_pListNodes != nullptr ? 1 : 0;
}
void AudListNodesClose() {
  AudPoolDestroy(g_pListNodes);
  g_pListNodes = nullptr;
}

// Stores the pointer without checking for duplicates. Returns null when no node can be had,
// including before AudListNodesOpen.
AudListNode* AudListPush(AudLink* head, void* value) {
  AudListNode* const node = static_cast<AudListNode*>(AudPoolAlloc(g_pListNodes, kAudHintObject | kAudModuleListNodes));
  if (node == nullptr) return nullptr;
  node->m_pValue = value;
  AudLinkInsertAfter(head, &node->m_Link);
  return node;
}

// Walking from the head backwards visits the values in the order they were pushed.
AudListNode* AudListAt(AudLink* head, std::int32_t index) {
  if (index < 0) return nullptr;
  for (AudLink* link = head->m_pPrev; link != head; link = link->m_pPrev) {
    // After pushing A, B and C, index 0 is A and index 2 is C; an index past the end runs back to
    // the head and yields null.
    if (index-- == 0) return AUD_CONTAINER(AudListNode, m_Link, link);
  }
  return nullptr;
}

// Counts in the same order as AudListAt; for duplicates it reports the one pushed first.
std::int32_t AudListIndexOf(AudLink* head, const void* value) {
  std::int32_t index = 0;
  for (AudLink* link = head->m_pPrev; link != head; link = link->m_pPrev, ++index) {
    if (AUD_CONTAINER(AudListNode, m_Link, link)->m_pValue == value) return index;
  }
  return -1;
}

// Removes only the oldest match and returns the head as a sign of success, null when nothing
// matched. What the value points to is not freed.
AudLink* AudListRemove(AudLink* head, void* value) {
  for (AudLink* link = head->m_pPrev; link != head; link = link->m_pPrev) {
    if (AUD_CONTAINER(AudListNode, m_Link, link)->m_pValue == value) {
      AudLinkRemove(link);
      AudPoolFree(g_pListNodes, AUD_CONTAINER(AudListNode, m_Link, link));
      return head;
    }
  }
  return nullptr;
}

void AudListClear(AudLink* head) {
  while (!AudLinkEmpty(head)) {
    AudLink* const link = head->m_pNext;
    // The link lies inside the node, so it must leave the list before the node returns to its
    // pool.
    AudLinkRemove(link);
    AudPoolFree(g_pListNodes, AUD_CONTAINER(AudListNode, m_Link, link));
  }
}

// A null test counts every node. The test must not remove the node it is given, since the walk
// goes on from that link.
std::int32_t AudListCount(AudLink* head, bool (*test)(void* value, void* data), void* data) {
  std::int32_t count = 0;
  for (AudLink* link = head->m_pNext; link != head; link = link->m_pNext) {
    if (test == nullptr || test(AUD_CONTAINER(AudListNode, m_Link, link)->m_pValue, data)) ++count;
  }
  return count;
}
