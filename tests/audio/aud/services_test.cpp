/*
 * Exercises the audio engine's small services by themselves: the bitmap allocator, the block heap,
 * the clock and the counted list. The plain tests work on records of their own, while those on
 * AudioEngineTest run with the engine up, as when a service takes its own memory. Many checks
 * depend on the steps before them, because entries taken or chunks freed earlier decide what the
 * next call finds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aud/bitmap_allocator.h"
#include "audio/aud/block_heap.h"
#include "audio/aud/clock.h"
#include "audio/aud/counted_list.h"
#include "audio/aud/object_model.h"
#include "engine_fixture.h"
#include "platform/os/thread.h"

namespace {

using audtest::AudioEngineTest;

// One bit an entry, rounded up to whole bytes and at least one byte: 5 entries need 1, 10 and 16
// need 2, and 0 still gets 1.
TEST(AudBitmapAllocator, SizeCoversTheBitmap) {
  EXPECT_EQ(AudBitmapAllocatorSize(5), sizeof(AudBitmapAllocator) + 1);
  EXPECT_EQ(AudBitmapAllocatorSize(16), sizeof(AudBitmapAllocator) + 2);
  EXPECT_EQ(AudBitmapAllocatorSize(0), sizeof(AudBitmapAllocator) + 1);
  EXPECT_EQ(AudBitmapAllocatorSize(10), sizeof(AudBitmapAllocator) + 2) << "ten entries need two bitmap bytes";
}

TEST(AudBitmapAllocator, TenEntriesWithTheSpareBitsMarked) {
  AudBitmapAllocator record{};
  std::uint8_t bitmap[2] = {0xEE, 0xEE};
  // Given a record and a bitmap, the allocator works in the caller's memory and returns that
  // record.
  ASSERT_EQ(AudBitmapAllocatorInit(10, &record, bitmap), &record);
  EXPECT_EQ(record.m_u32Bytes, 2u);
  // One bit more than the largest index needs: 9 fits in four bits, so the width is 5; with 32
  // entries, 31 fits in five and the width is 6.
  EXPECT_EQ(record.m_u32IndexWidth, 5u);
  EXPECT_EQ(bitmap[0], 0);
  // Marks the bits past the last entry as used, so that a search cannot hand them out.
  AudBitmapAllocatorMark(&record, 10, 6, true);
  EXPECT_EQ(bitmap[1], 0xFC) << "least significant bit first: entries 10..15 are bits 2..7 of byte 1";
  std::uint32_t out = 0;
  for (std::uint32_t entry = 0; entry < 10; ++entry) {
    ASSERT_EQ(AudBitmapAllocatorAlloc(&record, 1, &out), 1);
    // A result packs the run's length above its first entry: entry 3 alone gives 32 + 3 = 35.
    EXPECT_EQ(out, (1u << 5) | entry);
  }
  EXPECT_EQ(AudBitmapAllocatorAlloc(&record, 1, &out), 0);
  EXPECT_EQ(out, 0u);
  AudBitmapAllocatorMark(&record, 3, 1, false);
  // The search finds the gap in front although the last allocation was at the end.
  ASSERT_EQ(AudBitmapAllocatorAlloc(&record, 1, &out), 1);
  EXPECT_EQ(out & 31u, 3u);
  AudBitmapAllocatorMark(&record, 14, 100, false);  // bits beyond the bitmap are left alone
  // With entries 8 and 9 taken the byte was 0xFF; clearing entries 14 and 15, its bits 6 and 7,
  // leaves 0x3F.
  EXPECT_EQ(bitmap[1], 0x3F);
}

TEST(AudBitmapAllocator, RunsRestartAfterAUsedEntry) {
  AudBitmapAllocator record{};
  std::uint8_t bitmap[4];
  ASSERT_NE(AudBitmapAllocatorInit(32, &record, bitmap), nullptr);
  EXPECT_EQ(record.m_u32IndexWidth, 6u);
  AudBitmapAllocatorMark(&record, 2, 1, true);
  AudBitmapAllocatorMark(&record, 12, 1, true);
  struct Case {
    std::uint32_t m_u32Count;
    std::int32_t m_i32Result;
    std::uint32_t m_u32First;
  };
  // The cases share one bitmap and run in order: each success takes its entries, so moving a row
  // changes the results after it. Entries 2 and 12 are taken beforehand and break the runs.
  const Case cases[] = {
      {2, 1, 0},    // entries 0-1
      {9, 1, 3},    // 3..11, across the byte boundary
      {12, 1, 13},  // 13..24: a whole zero byte counts eight at once
      {8, 0, 0},    // 25..31 is only seven long
      {7, 1, 25},
      {33, 0, 0},   // more than the entries: refused at once
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts non-zero, so a refused call must have written the 0 expected below.
    std::uint32_t out = 99;
    EXPECT_EQ(AudBitmapAllocatorAlloc(&record, c.m_u32Count, &out), c.m_i32Result) << c.m_u32Count;
    // Nine entries from 3 give 9 * 64 + 3 = 579.
    EXPECT_EQ(out, c.m_i32Result != 0 ? (c.m_u32Count << 6 | c.m_u32First) : 0u) << c.m_u32Count;
  }
}

TEST_F(AudioEngineTest, BitmapAllocatorOwnsWhatItTook) {
  // With no record and no bitmap passed in, the allocator takes both for itself and must give both
  // back.
  AudBitmapAllocator* const allocator = AudBitmapAllocatorInit(40, nullptr, nullptr);
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator->m_u32Flags, 3u);
  std::uint32_t out = 0;
  EXPECT_EQ(AudBitmapAllocatorAlloc(allocator, 40, &out), 1);
  AudBitmapAllocatorDestroy(allocator);  // the teardown checks that both blocks came back
}

TEST_F(AudioEngineTest, BlockHeapAddsBlocksAtTheFrontAndReleasesEmptiedOnes) {
  AudBlockHeap* const heap = AudBlockHeapCreate(24, 4, 8, 1, nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->m_u32Alignment, 8u);
  std::vector<void*> chunks;
  for (int i = 0; i < 4; ++i) {
    void* const chunk = AudBlockHeapAlloc(heap, 24);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % 8, 0u);
    // Fills the chunk to its last byte, so that overlap with a neighbour or the heap's own links
    // could upset the calls that follow.
    std::memset(chunk, 0xCD, 24);
    chunks.push_back(chunk);
  }
  EXPECT_EQ(AudBlockHeapBlockCount(heap), 1u) << "a block holds its entries per block";
  AudLink* const first = heap->m_Blocks.m_pNext;
  void* const fifth = AudBlockHeapAlloc(heap, 24);
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(AudBlockHeapBlockCount(heap), 2u);
  EXPECT_NE(heap->m_Blocks.m_pNext, first) << "the new block is at the front";

  AudBlockHeapFree(heap, fifth);
  EXPECT_EQ(AudBlockHeapBlockCount(heap), 1u) << "the emptied block was not the only one";
  // A freed gap is found again, first fit, also by a smaller chunk.
  AudBlockHeapFree(heap, chunks[1]);
  // The 16-byte chunk fits the 24-byte gap and starts at the same address.
  EXPECT_EQ(AudBlockHeapAlloc(heap, 16), chunks[1]);
  AudBlockHeapFree(heap, chunks[1]);
  for (void* const chunk : {chunks[0], chunks[2], chunks[3]}) AudBlockHeapFree(heap, chunk);
  // All chunks are free again, yet the last block stays: an emptied block goes only while another
  // remains.
  EXPECT_EQ(AudBlockHeapBlockCount(heap), 1u);
  EXPECT_EQ(AudBlockHeapAlloc(heap, 1u << 20), nullptr) << "larger than a block";
  // The refused size did not cost a new block.
  EXPECT_EQ(AudBlockHeapBlockCount(heap), 1u);
  AudBlockHeapDestroy(heap);
}

TEST_F(AudioEngineTest, BlockHeapRespectsLargeAlignments) {
  AudBlockHeap record{};
  AudBlockHeap* const heap = AudBlockHeapCreate(40, 3, 64, 0, &record);
  ASSERT_EQ(heap, &record);
  for (int i = 0; i < 3; ++i) {
    void* const chunk = AudBlockHeapAlloc(heap, 40);
    ASSERT_NE(chunk, nullptr);
    // Starts 64 bytes apart make three 40-byte chunks span at least 2 * 64 + 40 = 168 bytes, so a
    // block needs room for the padding too.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % 64, 0u);
  }
  EXPECT_EQ(AudBlockHeapBlockCount(heap), 1u);
  EXPECT_EQ(AudBlockHeapCreate(8, 4, 12, 0, nullptr), nullptr) << "alignment not a power of two";
  AudBlockHeapDestroy(heap);
}

// Time stands still unless a test adds to this.
std::int64_t g_i64Counter = 0;
std::int64_t InjectedCounter() { return g_i64Counter; }

TEST_F(AudioEngineTest, ClockReadingsKeepAllOfTheCounter) {
  // Injected before the clock is opened; at this frequency one tick is a nanosecond.
  os::SetCounterForTest(InjectedCounter, 1000000000);
  g_i64Counter = 0x1FFFFFF00;  // low word just below a wrap
  ASSERT_EQ(AudClockOpen(), 1);
  EXPECT_EQ(AudClockFrequency(), 1000000000u);
  EXPECT_EQ(AudClockNow(), 0x1FFFFFF00u);
  g_i64Counter += 5000000000;  // 5 s: longer than a wrap of the low word
  // A difference of the low words alone would give 5000000000 - 4294967296 = 705032704.
  EXPECT_EQ(AudClockElapsed(), 5000000000u);
  AudClockRestart();
  g_i64Counter += 7;
  EXPECT_EQ(AudClockElapsed(), 7u);
  // Takes the injected counter out again, so that later tests do not run on g_i64Counter.
  os::SetCounterForTest(nullptr, 0);
}

struct Member {
  int m_iValue;
  AudLink m_Link;
};

TEST(AudCountedList, KeepsCountAndRefusesIndicesAtOrPastIt) {
  AudCountedList list;
  AudCountedListInit(&list);
  EXPECT_EQ(AudCountedListAt(&list, 0), nullptr);
  Member members[3] = {{0, {}}, {1, {}}, {2, {}}};
  for (Member& member : members) AudCountedListPush(&list, &member.m_Link);
  EXPECT_EQ(list.m_u32Count, 3u);
  // Pushing 0, 1, 2 at the front leaves the order 2, 1, 0.
  EXPECT_EQ(AudCountedListAt(&list, 0), &members[2].m_Link) << "pushed at the front";
  EXPECT_EQ(AudCountedListAt(&list, 2), &members[0].m_Link);
  EXPECT_EQ(AudCountedListAt(&list, 3), nullptr);
  EXPECT_EQ(AudCountedListFindValue(&list, &members[1].m_Link), &members[1].m_Link);
  AudCountedListRemove(&list, &members[1].m_Link);
  EXPECT_EQ(list.m_u32Count, 2u);
  EXPECT_EQ(AudCountedListFindValue(&list, &members[1].m_Link), nullptr);
}

}  // namespace
