/*
 * Checks the engine's memory manager, first as an arena over a buffer the test owns, then with
 * system backing, and last through the global hooks and class-level new. The arena cases allocate
 * and free in chosen patterns, then compare block addresses and sizes with the statistics.
 * CheckHeap is called after the risky steps to confirm that the block structure still holds
 * together. The final cases share the engine-wide arena, so they must hand back what they take,
 * while each ArenaFixture is private to its test.
 */
#include "core/runtime/memory.h"

#include "core/io/file_manager.h"
#include "core/io/stream_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t H = kMemoryHeaderSize;
constexpr std::size_t A = kMemoryAlignment;

// A real arena over a test-owned buffer (tested the same way in both build kinds).
class ArenaFixture {
 public:
  // The arena's first block gets exactly `firstPayload` bytes.
  explicit ArenaFixture(std::size_t firstPayload) : m_buffer(firstPayload + H + A) {
    // The buffer holds A spare bytes because the vector's storage need not start on an A boundary.
    // The outer modulo turns a skip of A into 0 when the address is already aligned, so the skip
    // stays below A and the arena fits.
    auto raw = reinterpret_cast<std::uintptr_t>(m_buffer.data());
    const std::size_t skip = (A - raw % A) % A;
    EXPECT_TRUE(m_manager.InitOver(m_buffer.data() + skip, firstPayload + H));
  }
  MemoryManager& operator*() { return m_manager; }
  MemoryManager* operator->() { return &m_manager; }

 private:
  // Declared before the manager, so it is built first and destroyed last; the manager works inside
  // these bytes for its whole life.
  std::vector<unsigned char> m_buffer;
  MemoryManager m_manager;
};

TEST(MemoryArena, RequestsRoundUpToTheAlignment) {
  ArenaFixture arena(4096);
  // A request of 0 still gets a real block of the minimum size, and A + 1 already costs two units.
  // BlockSize reports the rounded size, not the requested one.
  const struct {
    std::size_t request, expected;
  } cases[] = {{0, A}, {1, A}, {A, A}, {A + 1, 2 * A}, {100, 112}};
  for (const auto& c : cases) {
    void* block = arena->Alloc(c.request, 0, true);
    ASSERT_NE(block, nullptr) << c.request;
    EXPECT_EQ(MemoryManager::BlockSize(block), c.expected) << "request " << c.request;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % A, 0u);
    arena->Free(block);
  }
  EXPECT_TRUE(arena->CheckHeap());
}

// One free block of `freeSize` serving `request`: given whole when the
// remainder cannot hold a header and a minimal payload, else split.
TEST(MemoryArena, SplitsOnlyAboveTheThreshold) {
  const struct {
    std::size_t freeSize, request;
    bool split;
  } cases[] = {
      {64, 64, false},                                 // exact fit
      {64, 48, false},                                 // remainder 16 < header + 16
      {48 + kMemorySplitThreshold - A, 48, false},     // one step below the threshold
      {48 + kMemorySplitThreshold, 48, true},          // remainder: header + 16
      {1024, 16, true},
  };
  for (const auto& c : cases) {
    ArenaFixture arena(c.freeSize);
    void* block = arena->Alloc(c.request, 0, true);
    ASSERT_NE(block, nullptr);
    const CKMemoryStats stats = arena->GetStats();
    if (c.split) {
      EXPECT_EQ(MemoryManager::BlockSize(block), c.request) << c.freeSize << "/" << c.request;
      EXPECT_EQ(stats.freeBlocks, 1u);
      // The rest pays for its own header. With 48 + threshold free and 48 requested, header + 16
      // remains, which leaves a free payload of 16.
      EXPECT_EQ(stats.largestFreeBlock, c.freeSize - c.request - H);
      EXPECT_EQ(stats.bytesInUse, c.request + H);
    } else {
      // A block given whole is charged whole: a request for 48 out of 64 counts 64 bytes of
      // payload, so the statistics match what Free later returns.
      EXPECT_EQ(MemoryManager::BlockSize(block), c.freeSize) << c.freeSize << "/" << c.request;
      EXPECT_EQ(stats.freeBlocks, 0u);
      EXPECT_EQ(stats.payloadBytes, c.freeSize);
      EXPECT_EQ(stats.bytesInUse, c.freeSize + H);
    }
    EXPECT_TRUE(arena->CheckHeap());
    arena->Free(block);
    EXPECT_EQ(arena->GetStats().bytesInUse, 0u);
    EXPECT_TRUE(arena->CheckHeap());
  }
}

TEST(MemoryArena, TakesTheBestFittingFreeBlock) {
  ArenaFixture arena(64 * 1024);
  // Free holes of 64, 160 and 96 bytes, kept apart by blocks in use.
  void* hole64 = arena->Alloc(64, 0, true);
  // Without the guards, the freed neighbours would merge into one large block and there would be
  // no separate holes to choose from.
  void* guard1 = arena->Alloc(16, 0, true);
  void* hole160 = arena->Alloc(160, 0, true);
  void* guard2 = arena->Alloc(16, 0, true);
  void* hole96 = arena->Alloc(96, 0, true);
  void* guard3 = arena->Alloc(16, 0, true);
  arena->Free(hole64);
  arena->Free(hole160);
  arena->Free(hole96);
  // The three holes plus the unused rest of the arena.
  ASSERT_EQ(arena->GetStats().freeBlocks, 4u);

  EXPECT_EQ(arena->Alloc(96, 0, true), hole96) << "an exact fit is taken";
  EXPECT_EQ(arena->Alloc(50, 0, true), hole64) << "the smallest block that holds 64";
  // 70 rounds up to 80. The holes of 64 and 96 are taken again by now, so 160 is the smallest
  // block left that fits.
  void* fromLarge = arena->Alloc(70, 0, true);
  EXPECT_EQ(fromLarge, hole160) << "the 160-byte hole before the arena's rest";
  EXPECT_EQ(MemoryManager::BlockSize(fromLarge), 80u) << "split: 160 - 80 leaves a header and 48";
  EXPECT_TRUE(arena->CheckHeap());
  (void)guard1;
  (void)guard2;
  (void)guard3;
}

TEST(MemoryArena, FreeCoalescesNeighboursInAnyOrder) {
  // These are the six possible orders, so a block gets freed with a free neighbour before it,
  // after it, on both sides or on neither. In 0, 2, 1 the last Free has to join both sides at
  // once.
  const std::array<std::array<int, 3>, 6> orders = {{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  for (const auto& order : orders) {
    ArenaFixture arena(4096);
    void* blocks[3] = {arena->Alloc(32, 0, true), arena->Alloc(48, 0, true), arena->Alloc(64, 0, true)};
    // Keeps the third block from merging with the arena's rest, which would hide whether the three
    // merged with each other.
    void* guard = arena->Alloc(16, 0, true);
    for (int index : order) {
      EXPECT_TRUE(arena->Free(blocks[index]));
      EXPECT_TRUE(arena->CheckHeap());
    }
    const CKMemoryStats stats = arena->GetStats();
    EXPECT_EQ(stats.freeBlocks, 2u) << "the three merged, plus the arena's rest";
    // This request fits the merged block exactly, since two of the three headers became payload.
    // Best fit therefore picks it over the larger rest.
    void* merged = arena->Alloc(32 + 48 + 64 + 2 * H, 0, true);
    EXPECT_EQ(merged, blocks[0]) << "one block of the three sizes plus two headers, order "
                                 << order[0] << order[1] << order[2];
    (void)guard;
  }
}

TEST(MemoryArena, FreeIgnoresFreeBlocksAndForeignPointers) {
  ArenaFixture arena(4096);
  void* first = arena->Alloc(32, 0, true);
  void* second = arena->Alloc(32, 0, true);
  void* guard = arena->Alloc(32, 0, true);
  EXPECT_TRUE(arena->Free(first));
  EXPECT_TRUE(arena->Free(second));  // merged into the first
  const CKMemoryStats before = arena->GetStats();
  // After merging, this address lies inside the payload of a larger free block and no longer
  // starts a block of its own. Free must reject it from its own records instead of relying on the
  // old header.
  EXPECT_FALSE(arena->Free(second)) << "a block merged into its free neighbour is not freed twice";
  EXPECT_FALSE(arena->Free(first));
  int onStack = 0;
  EXPECT_FALSE(arena->Free(&onStack));
  const CKMemoryStats after = arena->GetStats();
  EXPECT_EQ(after.bytesInUse, before.bytesInUse);
  EXPECT_EQ(after.freeBlocks, before.freeBlocks);
  EXPECT_TRUE(arena->CheckHeap());
  (void)guard;
}

TEST(MemoryArena, ExhaustionFailsAndLeavesTheArenaUnchanged) {
  ArenaFixture arena(1024);
  // Static storage lets the handler's lambda use the counter without a capture. It also outlives
  // the test body, hence the explicit reset.
  static std::size_t failures;
  failures = 0;
  arena->SetFailureHandler([](std::size_t) { ++failures; });
  std::vector<void*> blocks;
  while (void* block = arena->Alloc(64, 0, true)) blocks.push_back(block);
  // The loop above ends on its first null, so exactly one failure has been reported.
  EXPECT_EQ(failures, 1u);
  EXPECT_FALSE(blocks.empty());
  const CKMemoryStats full = arena->GetStats();

  // The sizes range from just too big to SIZE_MAX, where adding a header or rounding up would wrap
  // to a small number and wrongly succeed if the size were not checked first.
  const std::size_t hugeRequests[] = {2048, kArenaSize + 1, std::size_t{1} << 40, SIZE_MAX};
  for (std::size_t request : hugeRequests) EXPECT_EQ(arena->Alloc(request, 0, true), nullptr) << request;
  EXPECT_EQ(arena->AllocZeroed(SIZE_MAX / 2, 4), nullptr) << "count x size overflows";
  EXPECT_EQ(arena->Realloc(blocks[0], SIZE_MAX), nullptr);
  EXPECT_EQ(arena->GetStats().bytesInUse, full.bytesInUse);
  EXPECT_EQ(arena->GetStats().liveAllocations, full.liveAllocations);
  // One from the fill loop, four huge requests, one AllocZeroed and one Realloc. Each failing call
  // reports once, so Realloc must not report again on top of the allocation inside it.
  EXPECT_EQ(failures, 1u + 4u + 1u + 1u);
  EXPECT_TRUE(arena->CheckHeap());

  for (void* block : blocks) arena->Free(block);
  EXPECT_EQ(arena->GetStats().liveAllocations, 0u);
  EXPECT_EQ(arena->GetStats().freeBlocks, 1u);
}

TEST(MemoryArena, ReallocMovesAndCopiesTheSmallerSize) {
  ArenaFixture arena(4096);
  auto* block = static_cast<unsigned char*>(arena->Alloc(64, 0, true));
  for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i + 1);
  // 60 rounds up to 64, the size the block already has.
  EXPECT_EQ(arena->Realloc(block, 60), block) << "the same rounded size keeps the block";

  void* guard = arena->Alloc(16, 0, true);
  auto* smaller = static_cast<unsigned char*>(arena->Realloc(block, 32));
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, block) << "a smaller size moves to a new block";
  EXPECT_EQ(MemoryManager::BlockSize(smaller), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(smaller[i], i + 1);

  auto* larger = static_cast<unsigned char*>(arena->Realloc(smaller, 128));
  ASSERT_NE(larger, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(larger[i], i + 1);
  // The last block and the guard: each successful move released the block it copied from.
  EXPECT_EQ(arena->GetStats().liveAllocations, 2u);

  EXPECT_EQ(arena->Realloc(larger, 8192), nullptr);
  EXPECT_EQ(larger[5], 6) << "a failed realloc keeps the old block";
  EXPECT_TRUE(arena->CheckHeap());
  (void)guard;
}

TEST(MemoryArena, ZeroedAllocationIsCleared) {
  ArenaFixture arena(4096);
  auto* dirty = static_cast<unsigned char*>(arena->Alloc(256, 0, true));
  // Fills the memory with a pattern before freeing it, because fresh memory could be zero by
  // chance. The zeroed request is 16 * 16 = 256 bytes, the same size.
  std::memset(dirty, 0xAB, 256);
  arena->Free(dirty);
  auto* clean = static_cast<unsigned char*>(arena->AllocZeroed(16, 16));
  ASSERT_NE(clean, nullptr);
  EXPECT_TRUE(std::all_of(clean, clean + 256, [](unsigned char b) { return b == 0; }));
}

TEST(MemoryArena, HeapIndexWithoutFallbackFails) {
  ArenaFixture arena(4096);
  EXPECT_NE(arena->Alloc(16, 0, false), nullptr);
  // The last argument decides: with false the index is binding, with true it is a preference.
  EXPECT_EQ(arena->Alloc(16, 1, false), nullptr) << "there is only heap 0";
  EXPECT_NE(arena->Alloc(16, 1, true), nullptr) << "the fallback searches the other heaps";
}

TEST(MemoryArena, LevelBlockKeepsItsValues) {
  ArenaFixture arena(4096);
  void* block = arena->AllocLevelBlock(1000, 77);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(arena->IsLoadingLevelBlock());
  EXPECT_EQ(arena->GetLevelBlockSize(), 1000u);
  EXPECT_EQ(arena->GetLevelBlockValue(), 77u);
  // Ends only the loading state. The block itself stays until FreeLevelBlock, which also clears
  // the pointer and the live count.
  arena->EndLevelLoad();
  EXPECT_FALSE(arena->IsLoadingLevelBlock());
  arena->FreeLevelBlock();
  EXPECT_EQ(arena->GetLevelBlock(), nullptr);
  EXPECT_EQ(arena->GetStats().liveAllocations, 0u);
}

TEST(MemoryArena, ConcurrentAllocationsKeepTheArenaConsistent) {
  ArenaFixture arena(1 << 20);
  auto worker = [&arena](unsigned seed) {
    std::vector<void*> held;
    for (unsigned i = 0; i < 2000; ++i) {
      seed = seed * 214013u + 2531011u;
      // Sizes run from 16 to 16 + 511 = 527 bytes, so the threads keep mixing splits, whole blocks
      // and merges.
      const std::size_t size = 16 + ((seed >> 16) & 0x1FF);
      if (void* block = arena->Alloc(size, 0, true)) {
        // Writing the full requested size makes an overlap visible: it would overwrite another
        // block's header, which CheckHeap can then find.
        std::memset(block, static_cast<int>(seed), size);
        held.push_back(block);
      }
      if (held.size() > 20 || (seed & 0x100)) {
        // Frees the oldest block first, so neighbouring blocks, often owned by other threads, are
        // released in a different order from the one they were taken in.
        arena->Free(held.front());
        held.erase(held.begin());
      }
    }
    for (void* block : held) arena->Free(block);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1);
  for (std::thread& thread : threads) thread.join();
  // Checked only after the joins, when no thread can be halfway through a change. One free block
  // means that everything merged back.
  EXPECT_TRUE(arena->CheckHeap());
  EXPECT_EQ(arena->GetStats().liveAllocations, 0u);
  EXPECT_EQ(arena->GetStats().freeBlocks, 1u);
}

TEST(MemorySystemBacked, KeepsTheArenaAccountingAndLimit) {
  MemoryManager manager;
  ASSERT_TRUE(manager.CreateArena(4096, MemoryManager::Backing::System));
  void* a = manager.Alloc(100, 0, true);
  void* b = manager.Alloc(1, 0, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MemoryManager::BlockSize(a), 112u);
  CKMemoryStats stats = manager.GetStats();
  // 100 rounds to 112 and 1 rounds to A, and each block adds a header to bytesInUse, the same sums
  // as in the arena cases.
  EXPECT_EQ(stats.payloadBytes, 112u + A);
  EXPECT_EQ(stats.bytesInUse, 112u + A + 2 * H);
  EXPECT_EQ(stats.liveAllocations, 2u);
  EXPECT_EQ(manager.Alloc(4096, 0, true), nullptr) << "the arena's size still limits";
  void* moved = manager.Realloc(a, 200);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(manager.Free(b));
  EXPECT_EQ(manager.GetStats().liveAllocations, 1u);
  // Destroying drops the blocks still live (the sanitizers would report a leak otherwise).
  manager.DestroyArena();
  EXPECT_FALSE(manager.IsReady());
}

TEST(EngineMemory, HooksReachTheEngineArena) {
  ASSERT_TRUE(CreateMemoryArena());
  // In the flag word, 0x00100000 asks for heap 0 and 0x00200000 for heap 1, and 0x00800000 forbids
  // the fallback. Heap 1 does not exist, so it succeeds only where falling back is allowed.
  void* plain = ArenaMallocHook(40, 0x30004u);  // object data of module 4
  void* heap0 = ArenaMallocHook(40, 0x00100000u);
  void* strict = ArenaMallocHook(40, 0x00200000u | 0x00800000u);  // heap 1, no fallback
  void* fallback = ArenaMallocHook(40, 0x00200000u);
  EXPECT_NE(plain, nullptr);
  EXPECT_NE(heap0, nullptr);
  EXPECT_EQ(strict, nullptr);
  EXPECT_NE(fallback, nullptr);
  auto* zeroed = static_cast<unsigned char*>(ArenaCallocHook(3, 5));
  ASSERT_NE(zeroed, nullptr);
  // 3 * 5 is 15 bytes, so index 14 is the last one requested.
  EXPECT_EQ(zeroed[14], 0);
  void* grown = ArenaReallocHook(plain, 400);
  EXPECT_NE(grown, nullptr);
  // plain is absent because the realloc took it over, and strict because it was never allocated.
  for (void* block : {grown, heap0, fallback, static_cast<void*>(zeroed)}) ArenaFreeHook(block);
  FreeMemory(nullptr);
}

TEST(EngineMemory, ClassNewAnswersNullOnAFullArena) {
  ASSERT_TRUE(CreateMemoryArena());
  std::vector<void*> filler;
  // Takes blocks from 16 MiB downward, halving the size whenever one no longer fits. Ending at A
  // matters: after that not even the smallest request can succeed, so the objects below cannot
  // find room.
  for (std::size_t size = std::size_t{1} << 24; size >= A; size /= 2)
    while (void* block = AllocMemory(size)) filler.push_back(block);
  // No constructor runs on the null the allocator answers, and the callers' checks see it.
  EXPECT_EQ(new CKMemoryBlock(), nullptr);
  EXPECT_EQ(new CKMemoryStream(), nullptr);
  // These two live on the stack because new would fail here; Open then has to answer null as well.
  CKFileManager files;
  CKMemoryBlock block;
  EXPECT_EQ(files.Open(&block, 0, kFileKindMemory, kRootData, false, 0, 0), nullptr);
  for (void* held : filler) FreeMemory(held);
  auto* stream = new CKMemoryStream();
  EXPECT_NE(stream, nullptr) << "the arena serves again once freed";
  delete stream;
}

}  // namespace
