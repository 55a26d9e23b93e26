/*
 * Checks the semaphore, threads, mutex, performance counter and thread ids of the platform layer.
 * Where threads meet, semaphores set the order instead of sleeps, so the results do not depend on
 * timing. Most waits use a timeout of 0, which only asks for the present state. The counter source
 * is shared by the whole process and has to be restored after use.
 */
#include "platform/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Semaphore, TimedWaitAndMaximum) {
  // The arguments are the initial count and the maximum.
  os::Semaphore semaphore(0, 1);
  EXPECT_FALSE(semaphore.WaitTimeout(1));
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release()) << "a release past the maximum fails";
  EXPECT_TRUE(semaphore.WaitTimeout(0));
  EXPECT_FALSE(semaphore.WaitTimeout(0));
}

TEST(Semaphore, CountsAndBounds) {
  os::Semaphore semaphore(5, 3);
  int taken = 0;
  while (semaphore.WaitTimeout(0)) ++taken;
  EXPECT_EQ(taken, 3) << "the initial count is clamped to the maximum";
  EXPECT_FALSE(semaphore.Release(0)) << "releasing nothing fails";
  // Goes from 0 to 2. The refused release that follows must add nothing, not even the one that
  // would fit, so that a single release then reaches 3.
  EXPECT_TRUE(semaphore.Release(2));
  EXPECT_FALSE(semaphore.Release(2)) << "2 + 2 exceeds 3, and the count stays 2";
  EXPECT_TRUE(semaphore.Release(1));
  taken = 0;
  while (semaphore.WaitTimeout(0)) ++taken;
  EXPECT_EQ(taken, 3);
}

TEST(Semaphore, AReleaseWakesAnInfiniteWaiter) {
  os::Semaphore ready(0, 1), done(0, 1);
  std::thread waiter([&] {
    // Tells the main thread that the worker is running. The worker may not have reached its Wait
    // when done is released, but the semaphore keeps the count, so either order works.
    ready.Release();
    done.Wait();
  });
  ready.Wait();
  EXPECT_TRUE(done.Release());
  waiter.join();
  EXPECT_FALSE(done.WaitTimeout(0)) << "the waiter took the count";
}

std::uint32_t RunUntilReleased(void* arg) {
  auto* gate = static_cast<os::Semaphore*>(arg);
  gate->Wait();
  return 0;
}

TEST(Thread, WaitAndCloseWhileRunningOrFinished) {
  os::Semaphore gate(0, 1);
  os::ThreadHandle thread = os::StartThread(RunUntilReleased, &gate, os::THREAD_PRIORITY_BELOW_NORMAL);
  ASSERT_NE(thread, nullptr);
  // The gate has not been released, so the worker cannot have ended, however the threads are
  // scheduled.
  EXPECT_FALSE(os::WaitThread(thread, 0)) << "still waiting on the gate";
  gate.Release();
  EXPECT_TRUE(os::WaitThread(thread, os::INFINITE_WAIT));
  os::CloseThread(thread);

  // Closed while running: the thread frees its own record when it ends (LeakSanitizer checks).
  // The gate outlives the worker, which may still be leaving Wait when the test ends.
  static os::Semaphore* const gate2 = new os::Semaphore(0, 1);
  os::ThreadHandle detached = os::StartThread(RunUntilReleased, gate2, os::THREAD_PRIORITY_IDLE);
  ASSERT_NE(detached, nullptr);
  // The handle must not be used after this line. The gate is released only afterwards, so the
  // thread is certainly still running when it is closed.
  os::CloseThread(detached);
  gate2->Release();
}

TEST(Mutex, IsReentrantForItsOwner) {
  os::Mutex mutex;
  mutex.Lock();
  EXPECT_TRUE(mutex.TryLock()) << "the owner may lock again";
  bool otherGotIt = true;
  // Has to be tried from another thread, because the owner itself would succeed.
  std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  // Lock and TryLock each took the mutex once, so it takes two unlocks to free it for others.
  mutex.Unlock();
  mutex.Unlock();
  std::thread([&] {
    otherGotIt = mutex.TryLock();
    // Unlocked by the thread that took it, so that the mutex is free when it is destroyed.
    if (otherGotIt) mutex.Unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

// The source is passed as a plain function, which cannot capture anything, so its value lives in a
// global.
std::atomic<std::int64_t> g_fakeTicks{0};
std::int64_t FakeCounter() { return g_fakeTicks.load(); }

TEST(Counter, InjectedSourceAndRestore) {
  g_fakeTicks = 12345;
  os::SetCounterForTest(FakeCounter, 1000);
  EXPECT_EQ(os::QueryPerformanceCounter(), 12345);
  EXPECT_EQ(os::QueryPerformanceFrequency(), 1000);
  g_fakeTicks = 12346;
  EXPECT_EQ(os::QueryPerformanceCounter(), 12346);
  // Null brings back the real counter, which runs at 1,000,000,000 ticks per second, or one per
  // nanosecond.
  os::SetCounterForTest(nullptr, 0);
  EXPECT_EQ(os::QueryPerformanceFrequency(), 1000000000);
  const std::int64_t a = os::QueryPerformanceCounter();
  EXPECT_LE(a, os::QueryPerformanceCounter()) << "the real counter is monotonic";
}

TEST(Thread, CurrentThreadIdDiffersBetweenThreads) {
  const std::uint64_t mine = os::CurrentThreadId();
  std::uint64_t theirs = mine;
  std::thread([&] { theirs = os::CurrentThreadId(); }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(mine, os::CurrentThreadId());
}

}  // namespace
