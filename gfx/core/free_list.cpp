/*
 * Hands out fixed-size entries from larger blocks and records their use in one bit per entry.
 * Allocation takes the first clear bit found from the newest block on and adds a block when none
 * is left; freeing finds the block by address, clears the bit and may return the block. The list
 * records can themselves come from a free list, the record list, which stays out of g_allLists. At
 * shutdown DestroyAllFreeLists has to run before DestroyRecordList, because the records of the
 * other lists may lie in its blocks.
 */
#include "gfx/core/free_list.h"

#include <cstring>

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/memory.h"

namespace {

// Block header; the usage bitmap follows it directly.
struct Block {
  GfxLink m_Link;
};

// Static storage for the record list's own record, which cannot come from the list it describes.
GfxFreeList g_recordListStorage;
GfxFreeList* g_pRecordList = nullptr;
// Linked to itself from program start, so a list can be created before any set-up call has run.
GfxLink g_allLists = {&g_allLists, &g_allLists};
bool g_bPreallocate = true;

// Works for positive values: 20 with a multiple of 16 gives 35 / 16 * 16 = 32.
std::int32_t RoundUpTo(std::int32_t value, std::int32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

std::int32_t NormaliseAlignment(std::int32_t alignment) {
  // Doubling from the minimum keeps the result a power of two, which the masking in Entries needs.
  // With a minimum of 16, a request for 24 gives 32 and a request for 0 gives 16.
  std::int32_t result = kGfxFreeListMinAlignment;
  while (result < alignment) result *= 2;
  return result;
}

// The link is the block's first member, so both have the same address.
Block* BlockFromLink(GfxLink* link) { return reinterpret_cast<Block*>(link); }
GfxFreeList* ListFromGlobalLink(GfxLink* link) {
  return reinterpret_cast<GfxFreeList*>(reinterpret_cast<char*>(link) - offsetof(GfxFreeList, m_GlobalLink));
}

std::uint8_t* Bitmap(Block* block) { return reinterpret_cast<std::uint8_t*>(block + 1); }

std::uint8_t* Entries(const GfxFreeList* list, Block* block) {
  const auto start = reinterpret_cast<std::uintptr_t>(Bitmap(block) + list->m_i32BitmapBytes);
  const auto alignment = static_cast<std::uintptr_t>(list->m_i32Alignment);
  // With alignment 16, a bitmap that ends at 0x1012 puts entry 0 at 0x1020.
  return reinterpret_cast<std::uint8_t*>((start + alignment - 1) & ~(alignment - 1));
}

std::size_t BlockAllocationSize(const GfxFreeList* list) {
  // The alignment - 1 spare bytes cover the largest padding Entries can insert, so the last entry
  // fits whatever address the block gets.
  return sizeof(Block) + static_cast<std::size_t>(list->m_i32BitmapBytes) +
         static_cast<std::size_t>(list->m_i32Alignment) - 1 +
         static_cast<std::size_t>(list->m_i32EntriesPerBlock) * static_cast<std::size_t>(list->m_i32EntrySize);
}

Block* NewBlock(GfxFreeList* list, std::uint32_t hint) {
  auto* block = static_cast<Block*>(GfxMalloc(BlockAllocationSize(list), hint));
  if (block == nullptr) return nullptr;
  // Clears the usage bits alone; the entries keep whatever the memory held.
  std::memset(Bitmap(block), 0, static_cast<std::size_t>(list->m_i32BitmapBytes));
  GfxLinkInsertFront(&list->m_Blocks, &block->m_Link);
  return block;
}

void FreeBlock(Block* block) {
  GfxLinkRemove(&block->m_Link);
  GfxFree(block);
}

bool BlockIsEmpty(const GfxFreeList* list, Block* block) {
  const std::uint8_t* bitmap = Bitmap(block);
  // Comparing whole bytes is enough, because allocation never sets the bits past the last entry.
  for (std::int32_t i = 0; i < list->m_i32BitmapBytes; ++i)
    if (bitmap[i] != 0) return false;
  return true;
}

void FreeAllBlocks(GfxFreeList* list) {
  while (!GfxLinkIsEmpty(&list->m_Blocks)) FreeBlock(BlockFromLink(list->m_Blocks.m_pNext));
}

void InitRecord(GfxFreeList* list, std::int32_t entrySize, std::int32_t entriesPerBlock, std::int32_t alignment,
                std::uint8_t flags) {
  list->m_i32Alignment = alignment;
  list->m_i32EntrySize = RoundUpTo(entrySize, alignment);
  list->m_i32EntriesPerBlock = entriesPerBlock;
  // Rounds up to whole bytes: 16 entries need 2 bytes, 17 need 3.
  list->m_i32BitmapBytes = (entriesPerBlock + 7) / 8;
  GfxLinkInitHead(&list->m_Blocks);
  list->m_u8Flags = flags;
  GfxLinkInitHead(&list->m_GlobalLink);
}

// Gives the record back the way it was obtained.
void ReleaseRecord(GfxFreeList* list) {
  if (list->m_u8Flags & kGfxFreeListCallerRecord) return;
  if (g_pRecordList != nullptr && g_pRecordList != list)
    GfxFreeListFree(g_pRecordList, list);
  else if (list != &g_recordListStorage)
    GfxFree(list);
}

}  // namespace

GfxFreeList* GfxFreeListCreatePreallocated(std::int32_t entrySize, std::int32_t entriesPerBlock,
                                           std::int32_t alignment, std::int32_t blocksToPreallocate,
                                           GfxFreeList* record, std::uint32_t hint) {
  if (entrySize <= 0 || entriesPerBlock <= 0 || alignment < 0) return nullptr;
  alignment = NormaliseAlignment(alignment);
  GfxFreeList* list = record;
  std::uint8_t flags = kGfxFreeListReturnBlocks | kGfxFreeListCallerRecord;
  if (list == nullptr) {
    flags = kGfxFreeListReturnBlocks;
    // The record list gets just the duration part of the hint, while a record from the heap is
    // allocated with the whole of it.
    list = g_pRecordList != nullptr
               ? static_cast<GfxFreeList*>(GfxFreeListAlloc(g_pRecordList, hint & kGfxHintDurationMask))
               : static_cast<GfxFreeList*>(GfxMalloc(sizeof(GfxFreeList), hint));
    if (list == nullptr) return nullptr;
  }
  InitRecord(list, entrySize, entriesPerBlock, alignment, flags);
  if (g_bPreallocate) {
    for (std::int32_t i = 0; i < blocksToPreallocate; ++i) {
      if (NewBlock(list, hint) == nullptr) {
        // The list is not in g_allLists yet, so blocks and record can go without unlinking. The
        // blocks go first, as their list head lies in the record.
        FreeAllBlocks(list);
        ReleaseRecord(list);
        return nullptr;
      }
    }
  }
  // Linked last, so that a purge of all lists meets only complete ones.
  GfxLinkInsertFront(&g_allLists, &list->m_GlobalLink);
  return list;
}

GfxFreeList* GfxFreeListCreate(std::int32_t entrySize, std::int32_t entriesPerBlock, std::int32_t alignment,
                               std::uint32_t hint) {
  return GfxFreeListCreatePreallocated(entrySize, entriesPerBlock, alignment, 1, nullptr, hint);
}

void GfxFreeListDestroy(GfxFreeList* list) {
  if (list == nullptr) return;
  GfxLinkRemove(&list->m_GlobalLink);
  // Entries still in use disappear with their blocks; nothing is called for them.
  FreeAllBlocks(list);
  ReleaseRecord(list);
}

void* GfxFreeListAlloc(GfxFreeList* list, std::uint32_t hint) {
  if (list == nullptr) return nullptr;
  for (GfxLink* link = list->m_Blocks.m_pNext; link != &list->m_Blocks; link = link->m_pNext) {
    Block* block = BlockFromLink(link);
    std::uint8_t* bitmap = Bitmap(block);
    for (std::int32_t byte = 0; byte < list->m_i32BitmapBytes; ++byte) {
      if (bitmap[byte] == 0xFF) continue;
      for (std::int32_t bit = 0; bit < 8; ++bit) {
        const std::int32_t index = byte * 8 + bit;
        // The last byte may hold more bits than there are entries: with 10 entries, byte 1 stops
        // at bit 2.
        if (index >= list->m_i32EntriesPerBlock) break;
        // Index 9 is byte 1, bit 1, mask 0x40.
        const auto mask = static_cast<std::uint8_t>(0x80u >> bit);
        if ((bitmap[byte] & mask) == 0) {
          bitmap[byte] |= mask;
          return Entries(list, block) + static_cast<std::size_t>(index) * static_cast<std::size_t>(list->m_i32EntrySize);
        }
      }
    }
  }
  // Every block is full. The new one goes to the front, so the next allocation looks there first,
  // and its cleared bitmap lets entry 0 be taken without a search.
  Block* block = NewBlock(list, hint);
  if (block == nullptr) return nullptr;
  Bitmap(block)[0] = 0x80;
  return Entries(list, block);
}

GfxFreeList* GfxFreeListFree(GfxFreeList* list, void* entry) {
  if (list == nullptr || entry == nullptr) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(entry);
  const auto span = static_cast<std::uintptr_t>(list->m_i32EntriesPerBlock) *
                    static_cast<std::uintptr_t>(list->m_i32EntrySize);
  for (GfxLink* link = list->m_Blocks.m_pNext; link != &list->m_Blocks; link = link->m_pNext) {
    Block* block = BlockFromLink(link);
    const auto start = reinterpret_cast<std::uintptr_t>(Entries(list, block));
    if (address < start || address >= start + span) continue;
    // The division rounds down, so an address inside an entry frees that entry: with 32-byte
    // entries, start + 70 gives index 2.
    const auto index = static_cast<std::int32_t>((address - start) / static_cast<std::uintptr_t>(list->m_i32EntrySize));
    Bitmap(block)[index / 8] &= static_cast<std::uint8_t>(~(0x80u >> (index % 8)));
    // The entry's memory may be gone after this, so a caller must not read it again.
    if ((list->m_u8Flags & kGfxFreeListReturnBlocks) && BlockIsEmpty(list, block)) FreeBlock(block);
    return list;
  }
  return nullptr;
}

std::int32_t GfxFreeListPurge(GfxFreeList* list) {
  if (list == nullptr) return 0;
  std::int32_t freedBlocks = 0;
  GfxLink* link = list->m_Blocks.m_pNext;
  while (link != &list->m_Blocks) {
    // Read before FreeBlock releases the memory that holds the link.
    GfxLink* const next = link->m_pNext;
    Block* block = BlockFromLink(link);
    if (BlockIsEmpty(list, block)) {
      FreeBlock(block);
      ++freedBlocks;
    }
    link = next;
  }
  // The count is of blocks times the entry size, as callers have always read it.
  return freedBlocks * list->m_i32EntrySize;
}

std::int32_t GfxFreeListPurgeAll() {
  std::int32_t total = 0;
  for (GfxLink* link = g_allLists.m_pNext; link != &g_allLists; link = link->m_pNext) {
    const std::int32_t freed = GfxFreeListPurge(ListFromGlobalLink(link));
    if (freed > 0) total += freed;
  }
  return total;
}

// The visitor may free the entry it gets, and with the block's last entry the block goes too. The
// next link is therefore read first and the bits are taken from a copy, which has no further set
// bit once the block is gone.
GfxFreeList* GfxFreeListForAllUsed(GfxFreeList* list, GfxFreeListVisitor function, void* data) {
  if (list == nullptr || function == nullptr) return nullptr;
  GfxLink* link = list->m_Blocks.m_pNext;
  while (link != &list->m_Blocks) {
    GfxLink* const next = link->m_pNext;
    Block* block = BlockFromLink(link);
    auto* copy = static_cast<std::uint8_t*>(GfxMalloc(static_cast<std::size_t>(list->m_i32BitmapBytes), kGfxHintScratch));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, Bitmap(block), static_cast<std::size_t>(list->m_i32BitmapBytes));
    std::uint8_t* const entries = Entries(list, block);
    for (std::int32_t index = 0; index < list->m_i32EntriesPerBlock; ++index) {
      if (copy[index / 8] & (0x80u >> (index % 8)))
        function(entries + static_cast<std::size_t>(index) * static_cast<std::size_t>(list->m_i32EntrySize), data);
    }
    GfxFree(copy);
    link = next;
  }
  return list;
}

// Affects lists created later; blocks that exist already stay.
void GfxFreeListSetPreallocation(bool preallocate) { g_bPreallocate = preallocate; }
bool GfxFreeListGetPreallocation() { return g_bPreallocate; }

void* GfxFreeListHeapAlloc(GfxFreeList* list, std::uint32_t hint) {
  if (list == nullptr) return nullptr;
  return GfxMalloc(static_cast<std::size_t>(list->m_i32EntrySize), hint);
}

void* GfxFreeListAllocOrHeap(GfxFreeList* list, std::size_t size, std::uint32_t hint) {
  return list != nullptr ? GfxFreeListAlloc(list, hint) : GfxMalloc(size, hint);
}

void GfxFreeListFreeOrHeap(GfxFreeList* list, void* entry) {
  // A null list, or an entry taken from the heap before the pool existed, makes GfxFreeListFree
  // answer null and so ends at GfxFree.
  if (GfxFreeListFree(list, entry) == nullptr) GfxFree(entry);
}

GfxFreeList* GfxFreeListHeapFree(GfxFreeList* list, void* entry) {
  GfxFree(entry);
  return list;
}

void* GfxEngineFreeListAlloc(GfxFreeList* list, std::uint32_t hint) {
  if (list == nullptr) return nullptr;
  const GfxEngineGlobals* globals = GfxEngineGetGlobals();
  // Both functions of the pair must stay the same while entries are out, since a heap entry lies
  // in none of the list's blocks.
  return globals->m_pfnFreeListAlloc != nullptr ? globals->m_pfnFreeListAlloc(list, hint)
                                                : GfxFreeListAlloc(list, hint);
}

GfxFreeList* GfxEngineFreeListFree(GfxFreeList* list, void* entry) {
  if (list == nullptr) return nullptr;
  const GfxEngineGlobals* globals = GfxEngineGetGlobals();
  return globals->m_pfnFreeListFree != nullptr ? globals->m_pfnFreeListFree(list, entry)
                                               : GfxFreeListFree(list, entry);
}

namespace gfx::detail {

GfxFreeList* CreateRecordList(std::uint32_t hint) {
  if (g_pRecordList != nullptr) return g_pRecordList;
  GfxFreeList* list = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxFreeList)), 16, 0, 0,
                                                    &g_recordListStorage, hint);
  if (list == nullptr) return nullptr;
  // Kept out of the global list so that DestroyAllFreeLists cannot destroy it while it still holds
  // the other lists' records.
  GfxLinkRemove(&list->m_GlobalLink);
  g_pRecordList = list;
  return list;
}

GfxFreeList* GetRecordList() { return g_pRecordList; }

void DestroyRecordList() {
  if (g_pRecordList == nullptr) return;
  GfxFreeList* list = g_pRecordList;
  // Cleared first; lists created from now on take their records from the heap.
  g_pRecordList = nullptr;
  FreeAllBlocks(list);
}

// Each destruction unlinks the first list, which is what ends the loop.
void DestroyAllFreeLists() {
  while (!GfxLinkIsEmpty(&g_allLists)) GfxFreeListDestroy(ListFromGlobalLink(g_allLists.m_pNext));
}

}  // namespace gfx::detail
