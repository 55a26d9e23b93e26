/*
 * Exercises the queue, semaphore, thread and helper functions directly against fixed expectations.
 * The queue tests push Counted objects that start with one reference of their own. An accepted
 * push adds a second, a pop hands that one to the caller to release, and freeing the queue
 * releases what is still inside, so each queue test that uses such objects ends by checking for a
 * count of 1. The threaded test runs the same exchange between a producer and the main thread,
 * with a semaphore and a join closing it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "audio/aud/helpers.h"
#include "audio/aud/sync.h"
#include "engine_fixture.h"

namespace {

using audtest::AudioEngineTest;

// Release just counts down and deletes nothing, because the objects live in arrays that the tests
// own.
class Counted final : public AudRefCounted {
 public:
  std::uint32_t AddRef() override { return ++m_Refs; }
  std::uint32_t Release() override { return --m_Refs; }
  // Starts at 1 for the test's own reference. It is atomic because the producer thread adds
  // references while the main thread releases them.
  std::atomic<std::uint32_t> m_Refs{1};
};

TEST_F(AudioEngineTest, RingQueueRefusesWhenFullWithoutTakingAReference) {
  AudRingQueue queue{};
  ASSERT_EQ(AudRingQueueInit(&queue, nullptr, 3), &queue);
  Counted objects[5];
  EXPECT_EQ(AudRingQueueCount(&queue), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AudRingQueuePush(&queue, &objects[i]), 1);
  EXPECT_EQ(AudRingQueueCount(&queue), 3u) << "equal positions with an occupied slot: full";
  EXPECT_EQ(AudRingQueuePush(&queue, &objects[3]), 0);
  EXPECT_EQ(objects[3].m_Refs, 1u) << "a refused push takes no reference";
  EXPECT_EQ(objects[0].m_Refs, 2u);

  // The pop does not release: the queue's reference passes to the caller, so the explicit Release
  // takes the object from 2 back to 1.
  EXPECT_EQ(AudRingQueuePop(&queue), &objects[0]);
  objects[0].Release();
  EXPECT_EQ(AudRingQueuePush(&queue, &objects[3]), 1) << "one pop frees one slot";
  // The write position has wrapped: the count is still the number queued.
  EXPECT_EQ(AudRingQueueCount(&queue), 3u);
  EXPECT_EQ(AudRingQueuePop(&queue), &objects[1]);
  objects[1].Release();
  EXPECT_EQ(AudRingQueueCount(&queue), 2u);
  EXPECT_EQ(AudRingQueuePush(&queue, &objects[4]), 1);
  EXPECT_EQ(AudRingQueuePop(&queue), &objects[2]);
  objects[2].Release();
  // Three slots and five pushes leave the write position at 5 % 3 = 2, while three pops bring the
  // read position to 0.
  EXPECT_EQ(AudRingQueueCount(&queue), 2u) << "write 2, read 0 after wrapping";

  // objects[3] and objects[4] are still queued here, each with a count of 2.
  AudRingQueueFree(&queue);  // drains: the queue's references are released
  for (const Counted& object : objects) EXPECT_EQ(object.m_Refs, 1u);
}

TEST_F(AudioEngineTest, RingQueueInCallerSlotsPopsNullWhenEmpty) {
  AudRefCounted* slots[2] = {};
  AudRingQueue queue{};
  ASSERT_EQ(AudRingQueueInit(&queue, slots, 2), &queue);
  EXPECT_EQ(queue.m_u32Flags, 0u);
  EXPECT_EQ(AudRingQueuePop(&queue), nullptr);
  AudRingQueueFree(&queue);
}

// A producer thread pushes while the main thread pops; every object arrives
// once, in order, and every reference returns. Runs under ThreadSanitizer.
struct Producer {
  AudRingQueue* m_pQueue;
  Counted* m_pObjects;
  int m_iCount;
  AudSemaphore m_Done;
};

// Returning the semaphore's address asks for it to be signalled once the loop is over; EndsQuietly
// returns null instead.
AudSemaphore* Produce(void* argument) {
  Producer* const producer = static_cast<Producer*>(argument);
  for (int i = 0; i < producer->m_iCount; ++i) {
    // Spins while the 8 slots are full. Retrying is harmless to the counts, since a refused push
    // takes no reference.
    while (AudRingQueuePush(producer->m_pQueue, &producer->m_pObjects[i]) == 0) {
    }
  }
  return &producer->m_Done;
}

TEST_F(AudioEngineTest, RingQueueCarriesObjectsBetweenThreads) {
  constexpr int kCount = 500;
  static Counted objects[kCount];
  AudRingQueue queue{};
  ASSERT_EQ(AudRingQueueInit(&queue, nullptr, 8), &queue);
  Producer producer{&queue, objects, kCount, nullptr};
  ASSERT_EQ(AudSemaphoreCreate(&producer.m_Done, 0, 1), 1);
  AudThread thread;
  AudThreadInit(&thread, Produce, 0, 0x4000);
  ASSERT_EQ(AudThreadStart(&thread, &producer), &thread);
  // A null pop means the producer is behind, so received advances just on a real object.
  for (int received = 0; received < kCount;) {
    if (AudRefCounted* const object = AudRingQueuePop(&queue)) {
      EXPECT_EQ(object, &objects[received]);
      object->Release();
      ++received;
    }
  }
  AudSemaphoreTake(&producer.m_Done);  // the trampoline signals the loop's end
  AudThreadJoin(&thread);
  EXPECT_EQ(AudRingQueueCount(&queue), 0u);
  AudRingQueueFree(&queue);
  // Closed after the join, when the thread can no longer be using it.
  AudSemaphoreClose(&producer.m_Done);
  for (const Counted& object : objects) EXPECT_EQ(object.m_Refs, 1u);
}

TEST(AudSync, SemaphoreTryTakeDoesNotWait) {
  AudSemaphore semaphore = nullptr;
  ASSERT_EQ(AudSemaphoreCreate(&semaphore, 1, 1), 1);
  EXPECT_EQ(AudSemaphoreTryTake(&semaphore), 1);
  EXPECT_EQ(AudSemaphoreTryTake(&semaphore), 0);
  EXPECT_EQ(AudSemaphoreGive(&semaphore), 1);
  EXPECT_EQ(AudSemaphoreGive(&semaphore), 0) << "above the maximum";
  AudSemaphoreClose(&semaphore);
  EXPECT_EQ(semaphore, nullptr);
}

AudSemaphore* EndsQuietly(void* argument) {
  static_cast<std::atomic<int>*>(argument)->store(7);
  return nullptr;
}

TEST(AudSync, ThreadWithoutSemaphoreEndsAndJoins) {
  std::atomic<int> value{0};
  AudThread thread;
  AudThreadInit(&thread, EndsQuietly, 2, 0);
  ASSERT_EQ(AudThreadStart(&thread, &value), &thread);
  AudThreadJoin(&thread);
  EXPECT_EQ(value.load(), 7);
  EXPECT_EQ(thread.m_pHandle, nullptr);
}

TEST(AudSync, InterlockedExchangeAnswersThePreviousValue) {
  int a = 0;
  int b = 0;
  void* target = &a;
  EXPECT_EQ(AudInterlockedExchange(&target, &b), &a);
  EXPECT_EQ(target, &b);
}

TEST(AudHelpers, CompareNoCase) {
  struct Case {
    const char* m_pA;
    const char* m_pB;
    std::uint32_t m_u32N;
    std::int32_t m_i32Expected;
  };
  // Letters compare in upper case and the result is the difference of the first unequal bytes,
  // taken as signed: "ab" against "abc" gives 0 - 'C' = -67, and 0xE9 against 0xC9 gives -23 -
  // (-55) = 32. '[' and '{' differ by the same 32 as a letter's two cases, yet must stay unequal.
  const Case cases[] = {
      {"abc", "ABC", 3, 0},
      {"abcd", "ABCx", 3, 0},
      {"abd", "ABC", 3, 'D' - 'C'},
      {"a[c", "a{c", 3, '[' - '{'},  // not letters: compared exactly
      {"a_", "A_", 2, 0},
      {"ab", "ab", 10, 0},  // stops at the shared terminator
      {"ab", "abc", 3, -'C'},
      {"\xE9", "\xC9", 1, static_cast<std::int8_t>('\xE9') - static_cast<std::int8_t>('\xC9')},
      {"x", "y", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudCompareNoCase(c.m_pA, c.m_pB, c.m_u32N), c.m_i32Expected) << c.m_pA << " / " << c.m_pB;
  }
}

TEST(AudHelpers, Multiply64KeepsSixtyThreeBits) {
  struct Case {
    std::uint32_t m_u32A, m_u32B, m_u32High, m_u32Low;
  };
  // 44100 x 3600000 is 158760000000, which is 36 (0x24) times 2^32 plus 0xF6D55A00.
  const Case cases[] = {
      {0, 123, 0, 0},
      {0x10000, 0x10000, 1, 0},
      {44100, 3600000, 0x24, 0xF6D55A00},
      {0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFE, 0x80000001},  // below 2^63: exact
      {0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFE, 0x00000001},  // bit 63 is not kept
  };
  for (const Case& c : cases) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    AudMultiply64(c.m_u32A, c.m_u32B, &high, &low);
    EXPECT_EQ(high, c.m_u32High) << c.m_u32A << " x " << c.m_u32B;
    EXPECT_EQ(low, c.m_u32Low) << c.m_u32A << " x " << c.m_u32B;
  }
  // Zero has no set bit and answers 32, one past the last index. 0x50 is binary 1010000, so its
  // lowest set bit is 4.
  EXPECT_EQ(AudLowestSetBit(0), 32u);
  EXPECT_EQ(AudLowestSetBit(0x50), 4u);
}

}  // namespace
