/*
 * Checks a fixed-size entry allocator mainly by counting live heap blocks. The fixture starts the
 * engine on counting memory functions, so a test reads Memory().m_i32Live as a baseline, allocates
 * or frees, and compares the difference. The last test leaves pooling off and reads the logged
 * sizes and hints of raster allocations instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/free_list.h"
#include "gfx/core/raster.h"

namespace {

using gfxtest::Memory;

// The base SetUp runs first, then the engine starts on the counting functions. Without them the
// live count would not follow the list's blocks.
struct FreeListTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
  }
};

TEST_F(FreeListTest, BlocksAreAddedWhenFullAndGivenBackWhenEmpty) {
  GfxFreeList* list = GfxFreeListCreate(12, 3, 0, kGfxHintObject);
  ASSERT_NE(list, nullptr);
  // The baseline is taken after creation and already includes the first block. With three entries
  // per block, four allocations therefore add just one more.
  const std::int32_t base = Memory().m_i32Live;
  std::vector<void*> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(GfxFreeListAlloc(list, kGfxHintObject));
  EXPECT_EQ(Memory().m_i32Live, base + 1) << "the fourth entry needed a second block";
  for (void* entry : entries) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry) % kGfxFreeListMinAlignment, 0u);
  }
  // A copy is sorted because std::unique only finds neighbouring duplicates, while the checks
  // below still index entries in allocation order.
  std::vector<void*> sorted = entries;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "entries are distinct";

  EXPECT_EQ(GfxFreeListFree(list, entries[3]), list);
  EXPECT_EQ(Memory().m_i32Live, base) << "a block whose last entry is freed goes back at once";
  EXPECT_EQ(GfxFreeListPurge(list), 0) << "nothing left to purge";

  // Entries 0 and 2 keep this block in use, so the freed slot stays in the list and must be handed
  // out next.
  EXPECT_EQ(GfxFreeListFree(list, entries[1]), list);
  EXPECT_EQ(GfxFreeListAlloc(list, kGfxHintObject), entries[1]) << "the first free entry is reused";
  GfxFreeListDestroy(list);
}

TEST_F(FreeListTest, ForeignPointerIsRefused) {
  GfxFreeList* list = GfxFreeListCreate(16, 4, 0, kGfxHintObject);
  void* entry = GfxFreeListAlloc(list, kGfxHintObject);
  int outside = 0;
  // A stack address lies in no block. Null signals the refusal, while a successful free returns
  // the list.
  EXPECT_EQ(GfxFreeListFree(list, &outside), nullptr);
  const std::int32_t live = Memory().m_i32Live;
  EXPECT_EQ(GfxFreeListFree(list, entry), list) << "the real entry is still in use";
  EXPECT_EQ(Memory().m_i32Live, live - 1);
  GfxFreeListDestroy(list);
}

// A module's entries outlive the pool's coming and going: each goes back to
// whichever gave it, a heap entry never into a list that opened after it.
TEST_F(FreeListTest, OrHeapEntriesGoBackWhereTheyCameFrom) {
  // Taken before the list exists, so the final comparison covers the list record as well as its
  // blocks.
  const std::int32_t base = Memory().m_i32Live;
  void* early = GfxFreeListAllocOrHeap(nullptr, 24, kGfxHintObject);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(Memory().m_i32Live, base + 1) << "no list: a heap block";
  GfxFreeList* list = GfxFreeListCreate(24, 4, 0, kGfxHintObject);
  void* pooled = GfxFreeListAllocOrHeap(list, 24, kGfxHintObject);
  ASSERT_NE(pooled, nullptr);
  const std::int32_t live = Memory().m_i32Live;
  // The list is passed although this entry was allocated without one, so the entry itself has to
  // decide where it goes.
  GfxFreeListFreeOrHeap(list, early);
  EXPECT_EQ(Memory().m_i32Live, live - 1) << "the heap entry went back to the heap";
  // A second entry keeps the block in use.
  ASSERT_NE(GfxFreeListAllocOrHeap(list, 24, kGfxHintObject), nullptr);
  GfxFreeListFreeOrHeap(list, pooled);
  EXPECT_EQ(Memory().m_i32Live, live - 1) << "the pooled entry freed no heap block";
  EXPECT_EQ(GfxFreeListAllocOrHeap(list, 24, kGfxHintObject), pooled) << "it went back to its list";
  // Two entries are still in use here; destroying the list must release their block anyway.
  GfxFreeListDestroy(list);
  EXPECT_EQ(Memory().m_i32Live, base);
}

TEST_F(FreeListTest, PreallocatedEmptyBlockIsPurged) {
  // Two blocks of eight entries are made up front. The single allocation below occupies one,
  // leaving the other empty for the purge.
  GfxFreeList* list = GfxFreeListCreatePreallocated(20, 8, 0, 2, nullptr, kGfxHintObject);
  ASSERT_NE(list, nullptr);
  const std::int32_t live = Memory().m_i32Live;
  void* entry = GfxFreeListAlloc(list, kGfxHintObject);
  EXPECT_EQ(GfxFreeListPurge(list), list->m_i32EntrySize) << "one empty block freed";
  EXPECT_EQ(Memory().m_i32Live, live - 1);
  // This empties the remaining block, which goes back at once, so the purge of all lists finds
  // nothing.
  GfxFreeListFree(list, entry);
  EXPECT_EQ(GfxFreeListPurgeAll(), 0);
  GfxFreeListDestroy(list);
}

TEST_F(FreeListTest, CallerRecordIsNotFreed) {
  const std::int32_t live = Memory().m_i32Live;
  GfxFreeList record;
  GfxFreeList* list = GfxFreeListCreatePreallocated(8, 4, 0, 1, &record, kGfxHintObject);
  ASSERT_EQ(list, &record);
  GfxFreeListAlloc(list, kGfxHintObject);
  GfxFreeListDestroy(list);
  EXPECT_EQ(Memory().m_i32Live, live) << "blocks freed; the record is the caller's";
}

TEST_F(FreeListTest, LargerAlignmentIsHonoured) {
  // An entry of 24 bytes is rounded up to 64 so that neighbours stay aligned. Seven entries at
  // five per block also test the start of a second block.
  GfxFreeList* list = GfxFreeListCreate(24, 5, 64, kGfxHintObject);
  EXPECT_EQ(list->m_i32EntrySize, 64);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GfxFreeListAlloc(list, kGfxHintObject)) % 64, 0u) << i;
  GfxFreeListDestroy(list);
}

// Frees each entry from inside the walk, so a block can disappear while the walk is still running.
// The list and the visit log travel together because the callback gets a single data pointer.
void FreeVisited(void* entry, void* data) {
  auto* state = static_cast<std::pair<GfxFreeList*, std::vector<void*>>*>(data);
  state->second.push_back(entry);
  GfxFreeListFree(state->first, entry);
}

TEST_F(FreeListTest, ForAllUsedVisitsEveryUsedEntryAndAllowsFreeing) {
  GfxFreeList* list = GfxFreeListCreate(16, 4, 0, kGfxHintObject);
  std::vector<void*> entries;
  // Six entries fill one block of four and put two in a second. Freeing one leaves 3 + 2 = 5 to
  // visit.
  for (int i = 0; i < 6; ++i) entries.push_back(GfxFreeListAlloc(list, kGfxHintObject));
  GfxFreeListFree(list, entries[1]);
  std::pair<GfxFreeList*, std::vector<void*>> state{list, {}};
  const std::int32_t live = Memory().m_i32Live;
  EXPECT_EQ(GfxFreeListForAllUsed(list, FreeVisited, &state), list);
  EXPECT_EQ(state.second.size(), 5u);
  EXPECT_EQ(Memory().m_i32Live, live - 2) << "both blocks went back as their entries were freed";
  GfxFreeListDestroy(list);
}

TEST_F(FreeListTest, MemoryCloseDestroysListsStillAlive) {
  GfxFreeList* list = GfxFreeListCreate(16, 4, 0, kGfxHintObject);
  GfxFreeListAlloc(list, kGfxHintObject);
  // The fixture's tear-down terminates the engine and checks that nothing leaked.
}

using FreeListPoolingTest = gfxtest::EngineFixture;

// Uses the plain fixture because FreeListTest already starts the engine with other settings in its
// SetUp.
TEST_F(FreeListPoolingTest, WithoutPoolingEntriesComeStraightFromTheHeap) {
  StartEngine(kGfxEngineInitNoPooling);
  // Cleared after the start so that the logs hold only the raster allocations: two rasters, two
  // entries.
  Memory().m_Hints.clear();
  Memory().m_Sizes.clear();
  GfxRaster* a = GfxRasterCreate(4, 4, 32, 0);
  GfxRaster* b = GfxRasterCreate(4, 4, 32, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Memory().m_Hints.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Memory().m_Hints[i], 0x30407u);
    EXPECT_GE(Memory().m_Sizes[i], static_cast<std::size_t>(GfxRasterGetRegistry()->m_i32SizeOfStruct));
  }
  GfxRasterDestroy(a);
  GfxRasterDestroy(b);
}

}  // namespace
