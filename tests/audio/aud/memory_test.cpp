/*
 * Checks the audio memory layer: pools that hand out fixed-size entries from blocks, aligned and
 * zeroed allocation, and the linked list of values. The tests run on the engine fixture, whose log
 * shows the hints that reach the allocator and can make an allocation fail. Several of them read
 * the pool record, and the bitmap behind a block's link, straight from memory, so a change to the
 * block layout breaks them even when the behaviour stays the same.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aud/memory.h"
#include "engine_fixture.h"

namespace {

using audtest::AudioEngineTest;
using audtest::Memory;

constexpr std::uint32_t kHint = kAudHintObject | kAudModuleMemory;

AudLink* FrontBlock(AudPool* pool) { return pool->m_Blocks.m_pNext; }

TEST_F(AudioEngineTest, PoolGeometryFollowsTheCallerValues) {
  struct Case {
    std::uint32_t m_u32Size, m_u32PerBlock, m_u32Alignment;
    std::uint32_t m_u32Stored, m_u32BitmapBytes, m_u32StoredAlignment;
  };
  // The entry size is rounded up to the alignment, 10 to 12 for alignment 4, and the bitmap takes
  // one bit per entry in whole bytes: 8 entries fit in one byte, 9 need two.
  const Case cases[] = {
      {10, 4, 4, 12, 1, 4},   // raised to a multiple of the alignment
      {10, 12, 0, 10, 2, 1},  // alignment 0 is taken as 1; 12 entries need two bitmap bytes
      {16, 8, 16, 16, 1, 16},
      {1, 9, 8, 8, 2, 8},
  };
  for (const Case& c : cases) {
    AudPool* const pool = AudPoolCreate(c.m_u32Size, c.m_u32PerBlock, c.m_u32Alignment, 1, nullptr, kHint);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->m_u32EntrySize, c.m_u32Stored) << c.m_u32Size << " aligned " << c.m_u32Alignment;
    EXPECT_EQ(pool->m_u32BitmapBytes, c.m_u32BitmapBytes) << c.m_u32PerBlock << " entries";
    EXPECT_EQ(pool->m_u32Alignment, c.m_u32StoredAlignment);
    // Every entry of the first block is aligned and inside the block.
    std::vector<void*> entries;
    for (std::uint32_t i = 0; i < c.m_u32PerBlock; ++i) entries.push_back(AudPoolAlloc(pool, kHint));
    // Exactly one block's worth was taken, so a second block would mean that the first holds fewer
    // entries than asked for.
    EXPECT_EQ(AudPoolBlockCount(pool), 1u);
    for (void* const entry : entries) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry) % c.m_u32StoredAlignment, 0u);
      std::memset(entry, 0xAB, pool->m_u32EntrySize);  // the sanitizers see an overrun
    }
    AudPoolDestroy(pool);
  }
}

TEST_F(AudioEngineTest, PoolCreationFailsWhenTheLayoutOverflows) {
  // 0x80000000 x 4 is 2 to the power 33, which wraps to 0 in 32 bits. Below, 0xFFFFFFFF + 15 wraps
  // to 14, and 16 x 0x10000000 wraps to 0. Unchecked, each would give a block far too small for
  // its entries.
  EXPECT_EQ(AudPoolCreate(0x80000000u, 4, 1, 0, nullptr, kHint), nullptr);
  EXPECT_EQ(AudPoolCreate(0xFFFFFFFFu, 1, 16, 0, nullptr, kHint), nullptr) << "rounding the entry up overflows";
  EXPECT_EQ(AudPoolCreate(16, 0x10000000u, 1, 0, nullptr, kHint), nullptr);
}

TEST_F(AudioEngineTest, PoolBitmapStartsAtTheMostSignificantBitAndNewBlocksGoToTheFront) {
  AudPool* const pool = AudPoolCreate(8, 12, 8, 0, nullptr, kHint);
  ASSERT_NE(pool, nullptr);
  std::vector<void*> entries;
  for (int i = 0; i < 12; ++i) entries.push_back(AudPoolAlloc(pool, kHint));
  AudLink* const first = FrontBlock(pool);
  // The bitmap follows directly after the link at the start of the block.
  const std::uint8_t* const bitmap = reinterpret_cast<const std::uint8_t*>(first + 1);
  EXPECT_EQ(bitmap[0], 0xFF);
  EXPECT_EQ(bitmap[1], 0xF0) << "entries 8..11 are the top four bits of byte 1";
  for (int i = 1; i < 12; ++i) {
    EXPECT_EQ(static_cast<char*>(entries[i]) - static_cast<char*>(entries[i - 1]), 8) << "entries in index order";
  }

  // All 12 entries are taken, so this one needs a second block.
  void* const thirteenth = AudPoolAlloc(pool, kHint);
  ASSERT_NE(thirteenth, nullptr);
  EXPECT_EQ(AudPoolBlockCount(pool), 2u);
  EXPECT_NE(FrontBlock(pool), first) << "the new block is linked at the front";
  // Only entry 0 of the new block is in use, which is the top bit.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(FrontBlock(pool) + 1)[0], 0x80);

  // Freeing an entry of the old block moves it to the front, so it is used next.
  AudPoolFree(pool, entries[5]);
  EXPECT_EQ(FrontBlock(pool), first);
  // The freed slot is the only free one in the front block, so the same address comes back.
  EXPECT_EQ(AudPoolAlloc(pool, kHint), entries[5]);

  // The last entry of a block that is not the only one releases the block.
  AudPoolFree(pool, thirteenth);
  EXPECT_EQ(AudPoolBlockCount(pool), 1u);
  // The last entry of the only block keeps it.
  for (void* const entry : entries) AudPoolFree(pool, entry);
  EXPECT_EQ(AudPoolBlockCount(pool), 1u);
  int dummy = 0;
  AudPoolFree(pool, &dummy);  // an address in no block is ignored
  EXPECT_EQ(AudPoolBlockCount(pool), 1u);
  AudPoolDestroy(pool);
}

TEST_F(AudioEngineTest, PoolHintsReachTheAllocatorAndFailuresAnswerNull) {
  AudPool* const pool = AudPoolCreate(32, 4, 8, 0, nullptr, kHint);
  ASSERT_NE(pool, nullptr);
  // Forgets the hints recorded by the engine start and the pool's creation.
  Memory().m_Hints.clear();
  void* const entry = AudPoolAlloc(pool, 0x40123);
  ASSERT_NE(entry, nullptr);
  // The pool was created without a block, so the first entry causes exactly one allocation, made
  // with the hint of that call.
  ASSERT_EQ(Memory().m_Hints.size(), 1u);
  EXPECT_EQ(Memory().m_Hints[0], 0x40123u);
  // Fills the block of 4, so that the next entry needs a new block and meets the failing
  // allocator.
  for (int i = 0; i < 3; ++i) AudPoolAlloc(pool, kHint);
  Memory().m_i32FailAfter = 0;
  EXPECT_EQ(AudPoolAlloc(pool, kHint), nullptr);
  Memory().m_i32FailAfter = -1;
  AudPoolDestroy(pool);
}

TEST_F(AudioEngineTest, PoolInCallerStorageKeepsItsRecord) {
  AudPool record{};
  AudPool* const pool = AudPoolCreate(8, 4, 8, 1, &record, kHint);
  // The pool is the caller's record itself, not a new one.
  ASSERT_EQ(pool, &record);
  EXPECT_EQ(record.m_u32Flags, 3u);
  EXPECT_NE(AudPoolAlloc(pool, kHint), nullptr);
  AudPoolDestroy(pool);  // frees the block, not the record
}

TEST_F(AudioEngineTest, PoolsLeftOpenAreReleasedAtStop) {
  // The teardown's live count proves these go with the pool of pools' close.
  AudPool* const pool = AudPoolCreate(24, 4, 8, 2, nullptr, kHint);
  ASSERT_NE(pool, nullptr);
  EXPECT_NE(AudPoolAlloc(pool, kHint), nullptr);
}

TEST_F(AudioEngineTest, AlignedAllocationKeepsTheRawPointerInTheWordBefore) {
  // Sizes well below, just below and above the alignment of 16.
  for (std::size_t size : {1u, 15u, 100u}) {
    void* const memory = AudAllocAligned4(size, kHint);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 16, 0u);
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<char*>(memory) - sizeof(void*), sizeof(void*));
    // There must be room for a whole pointer between the raw start and the aligned address, or the
    // stored word would lie outside the allocation.
    EXPECT_LE(static_cast<char*>(raw) + sizeof(void*), static_cast<char*>(memory));
    std::memset(memory, 0, size);
    // The aligned address is not the one the allocator gave out, so it has to be released by the
    // matching function, which can find the raw pointer.
    AudFreeAligned4(memory);
  }
}

TEST_F(AudioEngineTest, ZeroedAllocationRefusesAnOverflowingCount) {
  // The product does not fit in size_t, so the call must refuse it and not allocate a wrapped
  // size.
  EXPECT_EQ(AudAllocZeroed(SIZE_MAX / 2, 4, kHint), nullptr);
  void* const memory = AudAllocZeroed(3, 5, kHint);
  ASSERT_NE(memory, nullptr);
  // Byte 14 is the last of 3 x 5 = 15.
  EXPECT_EQ(static_cast<unsigned char*>(memory)[14], 0);
  AudFree(memory);
}

TEST_F(AudioEngineTest, ListIndexZeroIsTheFirstValuePushed) {
  AudLink head;
  AudLinkInit(&head);
  int values[4] = {};
  for (int& value : values) ASSERT_NE(AudListPush(&head, &value), nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(AudListAt(&head, i)->m_pValue, &values[i]);
    EXPECT_EQ(AudListIndexOf(&head, &values[i]), i);
  }
  EXPECT_EQ(AudListAt(&head, 4), nullptr);
  EXPECT_EQ(AudListAt(&head, -1), nullptr);
  EXPECT_EQ(AudListIndexOf(&head, nullptr), -1);
  EXPECT_EQ(AudListCount(&head, nullptr, nullptr), 4);
  // The callback compares addresses: of the four array elements only values[2] and values[3] lie
  // above values[1].
  EXPECT_EQ(AudListCount(&head, [](void* value, void* data) { return value > data; }, &values[1]), 2);

  // Answers the head when the value was found and null when it was not.
  EXPECT_EQ(AudListRemove(&head, &values[1]), &head);
  EXPECT_EQ(AudListRemove(&head, &values[1]), nullptr) << "absent";
  // Later values move down: values[2] goes from index 2 to 1.
  EXPECT_EQ(AudListAt(&head, 1)->m_pValue, &values[2]);
  // The head and the values are locals, so the list is emptied before they go out of scope.
  AudListClear(&head);
  EXPECT_TRUE(AudLinkEmpty(&head));
}

}  // namespace
