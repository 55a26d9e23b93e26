/*
 * Exercises the request queue, which holds a small fixed number of requests and calls their
 * callbacks on the main thread until they report being done. A post from the main thread runs at
 * once unless something blocks it; a post from a worker waits until the main thread has dealt with
 * it. Between two polls of an unfinished callback the queue runs a modal frame through an
 * installed function, and these tests replace that function to count frames, cancel requests or
 * move a fake clock. The outcome is read from the answer of Post and from the list of ids the
 * callbacks leave behind.
 */
#include "core/runtime/request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/threads.h"
#include "platform/os/thread.h"

namespace {

// Holds one entry per callback call, not per request, so a callback polled four times leaves its
// id four times.
std::vector<std::int32_t> g_ran;
int g_modalFrames = 0;
bool g_quitting = false;

std::int32_t RecordDone(void*, std::int32_t id, std::int32_t) {
  g_ran.push_back(id);
  return 1;
}

// Answers "not done" as many times as the counter it is given says.
std::int32_t DoneAfterPolls(void* data, std::int32_t id, std::int32_t) {
  auto* pollsLeft = static_cast<int*>(data);
  g_ran.push_back(id);
  // The counter is tested before it is decremented: starting at 3, three calls answer 0 and the
  // fourth answers 1. A counter of 0 is done on the first call.
  return (*pollsLeft)-- <= 0 ? 1 : 0;
}

bool CountModalFrame() {
  ++g_modalFrames;
  // Answering false tells the queue that the game is quitting, which completes the running request
  // even if its callback has not finished.
  return !g_quitting;
}

class RequestQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitThreadSupport(), 1);
    g_ran.clear();
    g_modalFrames = 0;
    g_quitting = false;
    SetModalFrameFunction(&CountModalFrame);
    queue = new CKRequestQueue();
    // Nothing is blocked by default. Tests that need requests to stay pending switch m_bEnabled
    // off before posting, since a main thread post would otherwise run at once.
    Allow(1, 1, 1);
  }
  void TearDown() override {
    delete queue;
    // The hooks are global, so they are removed here to keep one test's lambda from being called
    // in the next.
    SetModalFrameFunction(nullptr);
    SetQuitRequestedFunction(nullptr);
    ShutdownThreadSupport();
  }
  void Allow(std::uint8_t enabled, std::uint8_t filePrompts, std::uint8_t modal) {
    queue->m_bEnabled = enabled;
    queue->m_bAllowFilePrompts = filePrompts;
    queue->m_bAllowModal = modal;
  }

  CKRequestQueue* queue = nullptr;
};

TEST_F(RequestQueueTest, HigherPriorityFirstAndNewestFirstAmongEquals) {
  Allow(0, 1, 1);
  EXPECT_EQ(queue->Post(203, 2, nullptr, &RecordDone, 0), RequestPostResult::Queued);
  EXPECT_EQ(queue->Post(500, 2, nullptr, &RecordDone, 0), RequestPostResult::Queued);
  EXPECT_EQ(queue->Post(201, 5, nullptr, &RecordDone, 0), RequestPostResult::Queued);
  EXPECT_EQ(queue->GetHeadRequestId(), 201);
  EXPECT_FALSE(queue->GetModalState()) << "not enabled";
  queue->Run();
  EXPECT_TRUE(g_ran.empty());
  Allow(1, 1, 1);
  EXPECT_TRUE(queue->HasModalRequest());
  queue->Run();
  // 201 has the highest priority. 203 and 500 share priority 2, and 500 was posted later, so it
  // goes first.
  EXPECT_EQ(g_ran, (std::vector<std::int32_t>{201, 500, 203}));
  EXPECT_EQ(queue->GetHeadRequestId(), -1);
  EXPECT_EQ(g_modalFrames, 0) << "callbacks that are done need no modal frame";
}

TEST_F(RequestQueueTest, DropsDuplicatesOverflowAndDisallowedModalIds) {
  Allow(0, 1, 1);
  // -1 cannot be used as an id; it is also what GetHeadRequestId answers for an empty queue.
  EXPECT_EQ(queue->Post(-1, 0, nullptr, &RecordDone, 0), RequestPostResult::Dropped);
  for (std::int32_t id : {200, 201, 202, 203, 204})
    EXPECT_EQ(queue->Post(id, 1, nullptr, &RecordDone, 0), RequestPostResult::Queued);
  // The higher priority of the second post does not move the pending request; the id alone decides
  // that it is a duplicate.
  EXPECT_EQ(queue->Post(201, 9, nullptr, &RecordDone, 0), RequestPostResult::Dropped) << "already pending";
  EXPECT_EQ(queue->Post(500, 9, nullptr, &RecordDone, 0), RequestPostResult::Dropped) << "no sixth node";
  EXPECT_EQ(queue->GetPendingCount(), 5u);
  Allow(1, 1, 1);
  queue->Run();
  EXPECT_EQ(g_ran.size(), 5u);

  Allow(1, 1, 0);
  // A modal id that is not allowed is dropped at once, whereas a blocked file prompt such as 201
  // is kept for later, as the next test shows.
  EXPECT_EQ(queue->Post(500, 1, nullptr, &RecordDone, 0), RequestPostResult::Dropped);
  EXPECT_EQ(queue->GetPendingCount(), 0u);
}

TEST_F(RequestQueueTest, BlockedFilePromptWaitsForTheFirstFrameThatAllowsIt) {
  Allow(1, 0, 1);
  EXPECT_EQ(queue->Post(201, 1, nullptr, &RecordDone, 7), RequestPostResult::Queued);
  EXPECT_TRUE(queue->IsBlocked(201));
  queue->Run();
  EXPECT_TRUE(g_ran.empty());
  Allow(1, 1, 1);
  queue->Run();
  EXPECT_EQ(g_ran, (std::vector<std::int32_t>{201}));
}

TEST_F(RequestQueueTest, RunsOnTheMainThreadAtOnceWhenNotBlocked) {
  EXPECT_EQ(queue->Post(502, 1, nullptr, &RecordDone, 0), RequestPostResult::Ran);
  EXPECT_EQ(g_ran, (std::vector<std::int32_t>{502}));
}

TEST_F(RequestQueueTest, CallbackIsPolledOncePerModalFrame) {
  int pollsLeft = 3;
  EXPECT_EQ(queue->Post(202, 1, &pollsLeft, &DoneAfterPolls, 0), RequestPostResult::Ran);
  EXPECT_EQ(g_ran.size(), 4u);
  // Frames run between polls and not after the last one, so four calls need three frames.
  EXPECT_EQ(g_modalFrames, 3);
}

TEST_F(RequestQueueTest, QuittingCompletesTheRequestInItsModalFrames) {
  g_quitting = true;
  // With no callback nothing can report completion, so the request ends because the modal frame
  // function answers false.
  EXPECT_EQ(queue->Post(203, 1, nullptr, nullptr, 0), RequestPostResult::Ran);
  EXPECT_EQ(g_modalFrames, 1);
  // Static, because a lambda passed as a plain function pointer cannot capture a local.
  static bool s_quitRequested;
  s_quitRequested = true;
  SetQuitRequestedFunction([] { return s_quitRequested; });
  EXPECT_TRUE(queue->IsBlocked(201));
  EXPECT_EQ(queue->Post(201, 1, nullptr, &RecordDone, 0), RequestPostResult::Queued);
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(RequestQueueTest, OtherIdsAtTheHeadHoldEverythingBehindThem) {
  Allow(0, 1, 1);
  queue->Post(100, 9, nullptr, &RecordDone, 0);
  queue->Post(201, 1, nullptr, &RecordDone, 0);
  Allow(1, 1, 1);
  queue->Run();
  // 100 is at the head and does not run, so the 201 behind it waits too, although nothing blocks
  // 201 itself.
  EXPECT_TRUE(g_ran.empty());
  EXPECT_EQ(queue->GetHeadRequestId(), 100);

  // Reached behind a modal request, such an id still does not run.
  CKRequestQueue* other = new CKRequestQueue();
  other->m_bAllowFilePrompts = 1;
  other->Post(201, 9, nullptr, &RecordDone, 0);
  other->Post(100, 1, nullptr, &RecordDone, 0);
  // Enabled after both posts, so they are pending together when Run starts.
  other->m_bEnabled = 1;
  g_ran.clear();
  other->Run();
  EXPECT_EQ(g_ran, (std::vector<std::int32_t>{201}));
  EXPECT_EQ(other->GetHeadRequestId(), 100);
  delete other;
}

// A request whose owner goes away is cancelled, pending or while its own
// callback waits in a modal frame: it is not called again, and its node
// serves later posts (five fit, not six).
TEST_F(RequestQueueTest, CancelledRequestsAreNotCalledAgain) {
  int first = 0, second = 0;
  Allow(0, 1, 1);
  // The data pointer doubles as the owner: Cancel removes a request when both its id and this
  // pointer match.
  queue->Post(200, 1, &first, &DoneAfterPolls, 0);
  queue->Post(201, 1, &second, &DoneAfterPolls, 0);
  queue->Cancel(200, &second);
  queue->Cancel(202, &first);
  EXPECT_EQ(queue->GetPendingCount(), 2u) << "another owner's request, or another id, stays";
  queue->Cancel(200, &first);
  EXPECT_EQ(queue->GetPendingCount(), 1u);
  Allow(1, 1, 1);
  queue->Run();
  EXPECT_EQ(g_ran, (std::vector<std::int32_t>{201}));

  static CKRequestQueue* s_queue;
  static int s_pollsLeft;
  s_queue = queue;
  // Far more polls than the test allows, so the request can end only by being cancelled or by
  // quitting.
  s_pollsLeft = 100;
  // The game quits in that frame, which completes a request that still runs.
  SetModalFrameFunction([] {
    ++g_modalFrames;
    s_queue->Cancel(203, &s_pollsLeft);
    return false;
  });
  g_ran.clear();
  queue->Post(203, 1, &s_pollsLeft, &DoneAfterPolls, 0);
  EXPECT_EQ(g_ran, (std::vector<std::int32_t>{203})) << "cancelled in its first modal frame";
  EXPECT_EQ(g_modalFrames, 1);
  EXPECT_EQ(queue->GetPendingCount(), 0u);

  Allow(0, 1, 1);
  // Five posts fit again, so the nodes of both cancelled requests came back. One lost node would
  // make the fifth post fail.
  for (std::int32_t id : {200, 201, 202, 203, 204})
    EXPECT_EQ(queue->Post(id, 1, nullptr, &RecordDone, 0), RequestPostResult::Queued);
  EXPECT_EQ(queue->Post(500, 1, nullptr, &RecordDone, 0), RequestPostResult::Dropped) << "no sixth node";
}

// Threaded: a worker waiting for its request wakes when the request is cancelled.
struct WaitingPoster {
  CKRequestQueue* queue;
  int owner = 0;
  // Stays at -1 until Post has returned. The two results are atomic because the main thread reads
  // them while the worker may still be writing.
  std::atomic<int> result{-1};
  std::atomic<bool> finished{false};
};

TEST_F(RequestQueueTest, CancellingTheRequestAWorkerWaitsForWakesIt) {
  WaitingPoster poster;
  poster.queue = queue;
  CKThreadStart start;
  start.pWork = [](void* data) {
    auto* p = static_cast<WaitingPoster*>(data);
    p->result = static_cast<int>(p->queue->Post(201, 1, &p->owner, &RecordDone, 0));
  };
  start.pFinish = [](void* data) { static_cast<WaitingPoster*>(data)->finished = true; };
  start.pUserData = &poster;
  ASSERT_TRUE(StartWorkerThread(nullptr, &start, "poster", -1));
  for (int i = 0; i < 5000 && queue->GetPendingCount() == 0; ++i) os::Sleep(1);
  ASSERT_EQ(queue->GetPendingCount(), 1u);
  // The main thread never calls Run here, so nothing but this Cancel can release the worker.
  queue->Cancel(201, &poster.owner);
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != 0; ++i) os::Sleep(1);
  ASSERT_TRUE(poster.finished.load());
  // Ran means that the wait is over, not that the callback was called: a cancelled request gives
  // the same answer.
  EXPECT_EQ(poster.result.load(), static_cast<int>(RequestPostResult::Ran));
  EXPECT_TRUE(g_ran.empty()) << "the callback never ran";
  EXPECT_EQ(queue->GetPendingCount(), 0u);
  Allow(0, 1, 1);
  for (std::int32_t id : {200, 201, 202, 203, 204})
    EXPECT_EQ(queue->Post(id, 1, nullptr, &RecordDone, 0), RequestPostResult::Queued) << "the worker gave the node back";
}

std::int64_t g_queueTicks = 0;
// At 1000 ticks a second, time moves only when the test changes g_queueTicks, so the measured step
// does not depend on the speed of the machine.
std::int64_t QueueCounter() { return g_queueTicks; }
void QueueNoSleep(std::uint32_t) {}

TEST_F(RequestQueueTest, GameClockIsSuspendedDuringModalFramesAndAdvancedOnceAfter) {
  os::SetCounterForTest(&QueueCounter, 1000);
  SetClockSleepForTest(&QueueNoSleep);
  auto* gameClock = new CKGameClock();
  ASSERT_EQ(gameClock->Start(), 1);
  gameClock->Restart();
  // The clock is paused beforehand so that the check after the request tells restoring the old
  // mode apart from simply starting the clock.
  gameClock->Pause();
  static CKGameClock* s_clock;
  static std::vector<std::uint32_t> s_modes;
  s_clock = gameClock;
  s_modes.clear();
  SetModalFrameFunction([] {
    s_modes.push_back(s_clock->GetClock()->GetMode());
    g_queueTicks += 20;
    return true;
  });
  int pollsLeft = 2;
  EXPECT_EQ(queue->Post(500, 1, &pollsLeft, &DoneAfterPolls, 0), RequestPostResult::Ran);
  EXPECT_EQ(s_modes, (std::vector<std::uint32_t>{kClockSuspended, kClockSuspended}));
  EXPECT_EQ(gameClock->GetClock()->GetMode(), kClockPaused);
  // Two modal frames of 20 ticks make 40 ticks, or 0.04 s, and this arrives as a single step.
  EXPECT_NEAR(gameClock->GetClock()->GetStep(2), 0.04f, 1e-5f) << "one advance after the request";
  delete gameClock;
  SetClockSleepForTest(nullptr);
  os::SetCounterForTest(nullptr, 0);
}

// Threaded: workers post file prompts while the main thread runs frames and
// modal frames. Every post is answered; a worker whose post was not queued
// behind a running queue returns only after its request has run.
struct PosterState {
  CKRequestQueue* queue;
  std::int32_t id;
  int posts;
  std::atomic<int> ran{0}, queued{0}, dropped{0};
  std::atomic<bool> finished{false};
};
std::atomic<int> g_callbacksDone{0};
std::atomic<bool> g_callbackOffMain{false};

std::int32_t WorkerCallback(void*, std::int32_t, std::int32_t value) {
  if (!IsMainThread()) g_callbackOffMain = true;
  // value: polls before done, counted down in a per-id table (main thread only).
  static int pollsSeen[1024];
  // Each request takes three calls: two answer 0 and the third clears the slot and answers 1. The
  // table is not atomic, which is fine as long as the calls stay on the main thread;
  // g_callbackOffMain records a breach of that.
  if (pollsSeen[value % 1024]++ < 2) return 0;
  pollsSeen[value % 1024] = 0;
  ++g_callbacksDone;
  return 1;
}

void PosterWork(void* data) {
  auto* state = static_cast<PosterState*>(data);
  for (int i = 0; i < state->posts; ++i) {
    // The id is also passed as the value, which gives each worker its own slot in the poll table.
    // A post that was merely queued returns while its request is pending, so the worker's next
    // post may be dropped as a duplicate.
    switch (state->queue->Post(state->id, 3, nullptr, &WorkerCallback, state->id)) {
      case RequestPostResult::Ran: ++state->ran; break;
      case RequestPostResult::Queued: ++state->queued; break;
      case RequestPostResult::Dropped: ++state->dropped; break;
    }
  }
}
void PosterFinish(void* data) { static_cast<PosterState*>(data)->finished = true; }

TEST_F(RequestQueueTest, WorkersPostWhileTheMainThreadRunsModalFrames) {
  g_callbacksDone = 0;
  SetModalFrameFunction([] {
    PumpWindowMessages(0);
    return true;
  });
  constexpr int kWorkers = 3, kPosts = 40;
  // Distinct ids keep the workers from being dropped as duplicates of each other, and three
  // requests fit within the five nodes.
  PosterState states[kWorkers] = {{queue, 200, kPosts}, {queue, 201, kPosts}, {queue, 202, kPosts}};
  CKThreadStart starts[kWorkers];
  for (int w = 0; w < kWorkers; ++w) {
    starts[w].pWork = &PosterWork;
    starts[w].pFinish = &PosterFinish;
    starts[w].pUserData = &states[w];
    ASSERT_TRUE(StartWorkerThread(nullptr, &starts[w], "poster", -1));
  }
  auto allFinished = [&states] {
    for (const PosterState& s : states)
      if (!s.finished) return false;
    return true;
  };
  // The main thread's frames: each ends by running the queue.
  for (int frame = 0; frame < 30000 && !(allFinished() && queue->GetPendingCount() == 0); ++frame) {
    queue->Run();
    os::Sleep(1);
  }
  for (int i = 0; i < 5000 && GetLiveWorkerCount() != 0; ++i) os::Sleep(1);
  ASSERT_TRUE(allFinished());
  EXPECT_EQ(queue->GetPendingCount(), 0u);
  int answered = 0, dropped = 0;
  for (const PosterState& s : states) {
    answered += s.ran + s.queued;
    dropped += s.dropped;
  }
  EXPECT_EQ(answered + dropped, kWorkers * kPosts);
  // Queued posts count as answered because the loop above goes on until the queue is empty, so
  // their callbacks have finished too.
  EXPECT_EQ(g_callbacksDone, answered) << "every request that was not dropped ran to completion";
  EXPECT_FALSE(g_callbackOffMain);
}

}  // namespace
