#include "platform/os/thread.h"

#include <gtest/gtest.h>

TEST(Semaphore, TimedWaitAndMaximum) {
  os::Semaphore semaphore(0, 1);
  EXPECT_FALSE(semaphore.WaitTimeout(1));
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release());
  EXPECT_TRUE(semaphore.WaitTimeout(0));
}
