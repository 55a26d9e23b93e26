/*
 * Runs real worker threads and a headless window to check the thread, semaphore, mutex and
 * message-pump wrappers. The worker tests hand a CKThreadStart to StartWorkerThread and poll
 * GetLiveWorkerCount until it falls back, so the results are read after the worker has gone. The
 * pump tests call PumpWindowMessages on the test's own thread, while a window procedure turns
 * closes and focus changes into flags that the quit callback and g_App.bActive expose. That active
 * flag and the message queue outlive a single test, so the pump tests leave the flag at 0 and the
 * queue drained.
 */
#include "core/runtime/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "core/objects/app_shell.h"
#include "core/objects/game_loop.h"
#include "core/runtime/request_queue.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

namespace {

// The work and finish functions both take the next number from step, so the stored values show
// their order, and 0 means the function did not run. workerIsMain starts true, so the later check
// for false also fails if the work did not run.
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
  // A count of 0 makes the worker block in its wait. It is therefore still alive when the live
  // count is read after the start.
  ASSERT_TRUE(CreateSemaphoreObject(&probe.release, 0, 1));
  CKThreadStart start;
  start.pUserData = &probe;
  start.pWork = [](void* data) {
    auto* p = static_cast<WorkerProbe*>(data);
    p->workerIsMain = IsMainThread();
    // step goes from 0 to 1 here, and the finish function then takes it to 2.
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
  // Polls for at least five seconds at most, so a stuck worker fails the check below instead of
  // hanging the run. The probe is on this stack and must outlive the worker, and its fields are
  // read only after the count has dropped.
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
  // Neither the handle's address nor a name is required. A worker with nothing to run still
  // starts, and it must still leave the live count when it ends.
  ASSERT_TRUE(StartWorkerThread(nullptr, &start, nullptr, 0));
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != 0; ++i) SleepMilliseconds(1);
  EXPECT_EQ(GetLiveWorkerCount(), 0u);
  // Without a start block the call fails, and the failed start must not leave the live count
  // raised.
  EXPECT_FALSE(StartWorkerThread(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLiveWorkerCount(), 0u);
  ShutdownThreadSupport();
}

TEST(SyncWrappers, SemaphoreAndMutex) {
  CKSyncHandle semaphore;
  ASSERT_TRUE(CreateSemaphoreObject(&semaphore, 1, 1));
  EXPECT_TRUE(WaitForObjectTimeout(&semaphore, 0));
  EXPECT_FALSE(WaitForObjectTimeout(&semaphore, 1)) << "count used up";
  // The first release takes the count from 0 to 1 and the second would make it 2, so just one of
  // the two waits below succeeds.
  ReleaseSemaphoreOnce(&semaphore);
  ReleaseSemaphoreOnce(&semaphore);  // above the maximum: ignored
  EXPECT_TRUE(WaitForObjectTimeout(&semaphore, 0));
  EXPECT_FALSE(WaitForObjectTimeout(&semaphore, 0));
  CloseSyncHandle(&semaphore);
  EXPECT_EQ(semaphore.m_hHandle, nullptr);
  // A starting count of 2 over a maximum of 1 is refused at creation.
  EXPECT_FALSE(CreateSemaphoreObject(&semaphore, 2, 1));

  CKSyncHandle mutex;
  ASSERT_TRUE(CreateMutexObject(&mutex, "Async Flags"));
  WaitForObject(&mutex);
  // Starts true, so false proves that the worker ran and that its 5 ms wait timed out.
  std::atomic<bool> gotIt{true};
  CKThreadStart start;
  start.pUserData = &mutex;
  // The work lambda captures nothing and its data pointer already carries the mutex, so the result
  // travels through this static pointer.
  static std::atomic<bool>* s_gotIt;
  s_gotIt = &gotIt;
  start.pWork = [](void* data) { *s_gotIt = WaitForObjectTimeout(static_cast<CKSyncHandle*>(data), 5); };
  ASSERT_TRUE(StartWorkerThread(nullptr, &start, nullptr, -1));
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != 0; ++i) SleepMilliseconds(1);
  EXPECT_FALSE(gotIt) << "the mutex is held by this thread";
  UnlockMutex(&mutex);
  // A zero timeout suffices because the unlock has already freed the mutex. This wait takes it
  // again, hence the second unlock.
  EXPECT_TRUE(WaitForObjectTimeout(&mutex, 0));
  UnlockMutex(&mutex);
  CloseSyncHandle(&mutex);
  ShutdownThreadSupport();
}

TEST(PumpWindowMessages, InactiveWaitEndsOnQuitAndKeepsIt) {
  // The quit is queued before the pump starts, so the inactive wait has something to end on. The
  // peek below then removes it, which leaves the queue empty for the active case.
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

// The modal frames' pump with the window unfocused, on the headless backend: it waits on the
// queue as the main loop does, each empty wait a frame (the input script plays on, the frame
// limit closes the window), and it gives the frames back once the game is quitting (its window
// closed by the frame limit or a termination signal) or the focus has returned.
struct InactivePump : ::testing::Test {
  // Proc and Quitting are static callbacks with no fixture to reach, so their state is static too.
  // It lasts from one test to the next, which is why SetUp resets it.
  static std::atomic<bool> s_quitting;
  static std::atomic<int> s_closes;
  static bool Quitting() { return s_quitting.load(); }
  static os::LRESULT Proc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
    // Returns before DefWindowProc, so a close is counted and raises the quitting flag while the
    // window stays for TearDown to destroy.
    if (message == os::WM_CLOSE) {
      ++s_closes;
      s_quitting = true;
      return 0;
    }
    if (message == os::WM_ACTIVATEAPP) {
      g_App.bActive = wparam != 0 ? 1 : 0;
      return 0;
    }
    return os::DefWindowProc(window, message, wparam, lparam);
  }

  void SetUp() override {
    ASSERT_EQ(InitThreadSupport(), 1);
    s_quitting = false;
    s_closes = 0;
    ASSERT_TRUE(os::RegisterWindowClass("inactive_pump", &Proc));
    m_hWindow = os::CreateWindow("inactive_pump", "t", 0, 0, 0, 64, 32);
    ASSERT_NE(m_hWindow, nullptr);
    SetQuitRequestedFunction(&Quitting);
    os::SetInputScriptForTest("");
    g_App.bActive = 0;
  }
  void TearDown() override {
    g_App.bActive = 0;
    SetQuitRequestedFunction(nullptr);
    os::SetExitAfterFramesForTest(0);
    os::SetInputScriptForTest(nullptr);
    os::DestroyWindow(m_hWindow);
    os::UnregisterWindowClass("inactive_pump");
    os::Msg msg;
    // Empties the queue, since a leftover quit, such as the one Pump's rescue thread posts, would
    // end the next test's wait early.
    while (os::PeekMessage(&msg, true)) {
    }
    ShutdownThreadSupport();
  }

  // Pumps as a modal frame does. A pump still waiting after a few seconds is ended by a quit
  // (which the pump leaves queued); `rescued` tells whether that was needed.
  bool Pump(bool* rescued) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> quitPosted{false};
    std::thread rescue([&] {
      std::unique_lock<std::mutex> guard(lock);
      // The predicate is checked before sleeping, so a pump that returned before this thread got
      // here is still noticed. False means five seconds passed with the pump still waiting.
      if (!done.wait_for(guard, std::chrono::seconds(5), [&] { return finished; })) {
        quitPosted = true;
        os::PostQuitMessage(9);
      }
    });
    const bool result = PumpWindowMessages(1);
    {
      // Setting the flag under the lock keeps it from slipping between the rescue thread's check
      // and its sleep, where the notify would be lost.
      std::lock_guard<std::mutex> guard(lock);
      finished = true;
    }
    done.notify_all();
    // The thread uses this function's locals by reference, so it has to end before they do. After
    // the join quitPosted is final.
    rescue.join();
    *rescued = quitPosted.load();
    return result;
  }

  os::WindowHandle m_hWindow = nullptr;
};

std::atomic<bool> InactivePump::s_quitting{false};
std::atomic<int> InactivePump::s_closes{0};

TEST_F(InactivePump, TheFrameLimitClosesTheWindowAndTheWaitEnds) {
  // With no input and no focus, three empty waits make up the three frames, after which the close
  // arrives once.
  os::SetExitAfterFramesForTest(3);
  bool rescued = false;
  EXPECT_TRUE(Pump(&rescued));
  EXPECT_FALSE(rescued) << "the idle waits reach the frame limit";
  EXPECT_EQ(s_closes, 1) << "the limit's close";
  EXPECT_EQ(os::FramesPresented(), 3u);
}

TEST_F(InactivePump, TheScriptsFocusGainedEndsTheWait) {
  // The scripted focus reaches Proc as WM_ACTIVATEAPP and sets bActive to 1. The zero close count
  // shows that the wait did not end through quitting.
  os::SetInputScriptForTest("2 focus gained\n");
  bool rescued = false;
  EXPECT_TRUE(Pump(&rescued));
  EXPECT_FALSE(rescued) << "the idle waits play the script";
  EXPECT_EQ(g_App.bActive, 1);
  EXPECT_EQ(s_closes, 0);
}

TEST_F(InactivePump, ATerminationSignalEndsTheWait) {
  // Raised before the pump starts, so the signal is already pending when the wait begins. It must
  // arrive as a window close, counted once, rather than end the process.
  ASSERT_EQ(raise(SIGTERM), 0);
  bool rescued = false;
  EXPECT_TRUE(Pump(&rescued));
  EXPECT_FALSE(rescued) << "the signal's close ends the wait";
  EXPECT_EQ(s_closes, 1);
}

// A quit met in a modal frame ends the modal wait as a close does, and stays for the main loop.
TEST_F(InactivePump, AModalFrameThatMeetsTheQuitStopsTheGame) {
  CKGameLoop loop;
  os::PostQuitMessage(4);
  EXPECT_FALSE(loop.ModalFrame());
  EXPECT_TRUE(loop.IsStopping());
  os::Msg msg;
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.message, os::WM_QUIT);
}

}  // namespace
