#include "core/runtime/threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/objects/app_shell.h"
#include "platform/os/window.h"

namespace {

struct WorkerProbe {
  CKSyncHandle release;
  std::atomic<int> step{0};
  std::atomic<bool> workerIsMain{true};
  std::atomic<int> workOrder{0}, finishOrder{0};
};

TEST(Threads, WorkerRunsWorkThenFinishAndIsCountedWhileAlive) {
  ASSERT_EQ(InitThreadSupport(), 1);
  EXPECT_TRUE(IsMainThread());
  WorkerProbe probe;
  ASSERT_TRUE(CreateSemaphoreObject(&probe.release, 0, 1));
  CKThreadStart start;
  start.pUserData = &probe;
  start.pWork = [](void* data) {
    auto* p = static_cast<WorkerProbe*>(data);
    p->workerIsMain = IsMainThread();
    p->workOrder = ++p->step;
    WaitForObject(&p->release);
  };
  start.pFinish = [](void* data) {
    auto* p = static_cast<WorkerProbe*>(data);
    p->finishOrder = ++p->step;
  };
  const std::uint32_t before = GetLiveWorkerCount();
  os::ThreadHandle handle = nullptr;
  ASSERT_TRUE(StartWorkerThread(&handle, &start, "probe", -1));
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(GetLiveWorkerCount(), before + 1);
  ReleaseSemaphoreOnce(&probe.release);
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != before; ++i) SleepMilliseconds(1);
  EXPECT_EQ(GetLiveWorkerCount(), before);
  EXPECT_FALSE(probe.workerIsMain);
  EXPECT_EQ(probe.workOrder, 1);
  EXPECT_EQ(probe.finishOrder, 2);
  CloseSyncHandle(&probe.release);
  ShutdownThreadSupport();
}

TEST(Threads, NullFunctionsAreSkipped) {
  ASSERT_EQ(InitThreadSupport(), 1);
  CKThreadStart start;  // no work, no finish
  ASSERT_TRUE(StartWorkerThread(nullptr, &start, nullptr, 0));
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != 0; ++i) SleepMilliseconds(1);
  EXPECT_EQ(GetLiveWorkerCount(), 0u);
  EXPECT_FALSE(StartWorkerThread(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLiveWorkerCount(), 0u);
  ShutdownThreadSupport();
}

TEST(SyncWrappers, SemaphoreAndMutex) {
  CKSyncHandle semaphore;
  ASSERT_TRUE(CreateSemaphoreObject(&semaphore, 1, 1));
  EXPECT_TRUE(WaitForObjectTimeout(&semaphore, 0));
  EXPECT_FALSE(WaitForObjectTimeout(&semaphore, 1)) << "count used up";
  ReleaseSemaphoreOnce(&semaphore);
  ReleaseSemaphoreOnce(&semaphore);  // above the maximum: ignored
  EXPECT_TRUE(WaitForObjectTimeout(&semaphore, 0));
  EXPECT_FALSE(WaitForObjectTimeout(&semaphore, 0));
  CloseSyncHandle(&semaphore);
  EXPECT_EQ(semaphore.m_hHandle, nullptr);
  EXPECT_FALSE(CreateSemaphoreObject(&semaphore, 2, 1));

  CKSyncHandle mutex;
  ASSERT_TRUE(CreateMutexObject(&mutex, "Async Flags"));
  WaitForObject(&mutex);
  std::atomic<bool> gotIt{true};
  CKThreadStart start;
  start.pUserData = &mutex;
  static std::atomic<bool>* s_gotIt;
  s_gotIt = &gotIt;
  start.pWork = [](void* data) { *s_gotIt = WaitForObjectTimeout(static_cast<CKSyncHandle*>(data), 5); };
  ASSERT_TRUE(StartWorkerThread(nullptr, &start, nullptr, -1));
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != 0; ++i) SleepMilliseconds(1);
  EXPECT_FALSE(gotIt) << "the mutex is held by this thread";
  UnlockMutex(&mutex);
  EXPECT_TRUE(WaitForObjectTimeout(&mutex, 0));
  UnlockMutex(&mutex);
  CloseSyncHandle(&mutex);
  ShutdownThreadSupport();
}

TEST(PumpWindowMessages, InactiveWaitEndsOnQuitAndKeepsIt) {
  g_App.bActive = 0;
  os::PostQuitMessage(3);
  PumpWindowMessages(1);
  os::Msg msg;
  ASSERT_TRUE(os::PeekMessage(&msg, true)) << "the quit stays for the main loop";
  EXPECT_EQ(msg.message, os::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);

  g_App.bActive = 1;
  PumpWindowMessages(1);  // active and nothing waiting: returns at once
  PumpWindowMessages(0);
  EXPECT_FALSE(os::PeekMessage(&msg, true));
  g_App.bActive = 0;
}

}  // namespace
