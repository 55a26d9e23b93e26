#include "tests/app/slow_frames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/runtime/clock.h"
#include "gfx/core/fs.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"

namespace playcore_test {
namespace {

constexpr std::int64_t kTicksPerMs = SlowFrames::kTicksPerSecond / 1000;
// A thread that sleeps while a lock it needs is held elsewhere, or that ends,
// never comes back to sleep: a step gives up waiting for it after this long.
constexpr auto kStepBound = std::chrono::milliseconds(200);

struct Timeline {
  std::mutex lock;
  std::condition_variable changed;
  std::int64_t now = 0;  // guarded by lock; read by the counter without it
  std::map<std::thread::id, std::int64_t> sleeping;  // wake-up time of each sleeper
  std::set<std::thread::id> awake;                   // woken by a step, not asleep again yet
  std::thread::id game;
  std::uint32_t frameMs = 250;
  std::int64_t frameEnd = 0;
};
Timeline* g_pTimeline = nullptr;
std::atomic<std::int64_t> g_Now{0};  // the timeline's now, for the counter

std::int64_t Counter() { return g_Now.load(); }

// Forgets a thread that ends while a step waits for it.
struct ThreadExit {
  bool m_bTracked = false;
  ~ThreadExit() {
    if (!m_bTracked || !g_pTimeline) return;
    std::lock_guard<std::mutex> guard(g_pTimeline->lock);
    g_pTimeline->awake.erase(std::this_thread::get_id());
    g_pTimeline->sleeping.erase(std::this_thread::get_id());
    g_pTimeline->changed.notify_all();
  }
};
thread_local ThreadExit t_Exit;

void PassTime(std::int64_t until);

void Sleep(std::uint32_t milliseconds) {
  Timeline& t = *g_pTimeline;
  const std::thread::id self = std::this_thread::get_id();
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (self == t.game) {
    // The game thread's own waits (for the stream players) take their time too.
    std::unique_lock<std::mutex> guard(t.lock);
    const std::int64_t until = t.now + std::int64_t{milliseconds} * kTicksPerMs;
    guard.unlock();
    PassTime(until);
    return;
  }
  t_Exit.m_bTracked = true;
  std::unique_lock<std::mutex> guard(t.lock);
  const std::int64_t wake = t.now + std::int64_t{milliseconds} * kTicksPerMs;
  t.awake.erase(self);
  t.sleeping[self] = wake;
  t.changed.notify_all();
  // Also woken by real time, so that a thread joined while no frame runs
  // (the program's end) still sees its stop flag; such a pass finds no time
  // gone and does nothing.
  t.changed.wait_for(guard, std::chrono::milliseconds(milliseconds) * 20, [&] { return t.now >= wake; });
  t.sleeping.erase(self);
  if (t.now >= wake) t.awake.insert(self);
}

// The reads of the stream files run on the platform's file worker, in real
// time: were the time to run on meanwhile, a read would land late on this time
// line by however long the machine took, and a stream would starve. The time
// line stands still until they have landed, as with a disk that keeps up.
// Asked without the timeline's lock: the toolkit's lock is taken by threads
// that may then sleep.
void LetReadsLand() {
  const auto bound = std::chrono::steady_clock::now() + kStepBound;
  while (GfxFsOffFrameBusy() && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// The time runs on to `until` in 1 ms steps; each step waits for the threads
// whose sleep it ends to come back to sleep, and for the file reads in flight.
void PassTime(std::int64_t until) {
  Timeline& t = *g_pTimeline;
  std::unique_lock<std::mutex> guard(t.lock);
  while (t.now < until) {
    guard.unlock();
    LetReadsLand();
    guard.lock();
    t.now += kTicksPerMs;
    g_Now.store(t.now);
    t.changed.notify_all();
    t.changed.wait_for(guard, kStepBound, [&] {
      if (!t.awake.empty()) return false;
      for (const auto& [id, wake] : t.sleeping)
        if (wake <= t.now) return false;
      return true;
    });
  }
}

// The rest of a frame: the time runs on to the frame's end.
void FrameRest(std::uint32_t) {
  Timeline& t = *g_pTimeline;
  std::unique_lock<std::mutex> guard(t.lock);
  if (t.now >= t.frameEnd) t.frameEnd = t.now + std::int64_t{t.frameMs} * kTicksPerMs;
  const std::int64_t until = t.frameEnd;
  guard.unlock();
  PassTime(until);
}

}  // namespace

SlowFrames::SlowFrames(std::uint32_t frameMs) {
  g_pTimeline = new Timeline();
  g_pTimeline->game = std::this_thread::get_id();
  g_pTimeline->frameMs = frameMs;
  g_Now.store(0);
  os::SetCounterForTest(&Counter, kTicksPerSecond);
  os::SetSleepForTest(&Sleep);
  SetClockSleepForTest(&FrameRest);
}

SlowFrames::~SlowFrames() {
  SetClockSleepForTest(nullptr);
  os::SetSleepForTest(nullptr);
  os::SetCounterForTest(nullptr, 0);
  // Every sound thread has ended with the program; none reads the timeline now.
  delete g_pTimeline;
  g_pTimeline = nullptr;
}

}  // namespace playcore_test
