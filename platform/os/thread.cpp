#include "platform/os/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace os {

struct ThreadTag {
  std::thread thread;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

namespace {
struct ThreadStart {
  ThreadTag* tag;
  ThreadProc proc;
  void* arg;
  int priority;
};
}  // namespace

void SetCurrentThreadPriority(int priority) {
  // Nice values stand in for Win32 priority steps; raising priority needs rights we may
  // not have, so only lowering is applied.
  if (priority < 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -priority * 2);
}

ThreadHandle StartThread(ThreadProc proc, void* arg, int priority) {
  auto* tag = new (std::nothrow) ThreadTag();
  if (!tag) return nullptr;
  try {
    tag->thread = std::thread([tag, proc, arg, priority] {
      SetCurrentThreadPriority(priority);
      proc(arg);
      std::lock_guard<std::mutex> guard(tag->lock);
      tag->finished = true;
      tag->done.notify_all();
    });
  } catch (...) {
    delete tag;
    return nullptr;
  }
  return tag;
}

bool WaitThread(ThreadHandle thread, std::uint32_t milliseconds) {
  if (!thread) return true;
  std::unique_lock<std::mutex> guard(thread->lock);
  if (milliseconds == INFINITE_WAIT) {
    thread->done.wait(guard, [thread] { return thread->finished; });
    return true;
  }
  return thread->done.wait_for(guard, std::chrono::milliseconds(milliseconds), [thread] { return thread->finished; });
}

void CloseThread(ThreadHandle thread) {
  if (!thread) return;
  bool finished;
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    finished = thread->finished;
  }
  if (finished) {
    thread->thread.join();
    delete thread;
  } else {
    // Never joined: the worker ends on its own. The record is leaked on purpose.
    thread->thread.detach();
  }
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

namespace {
struct SemaphoreState {
  std::mutex lock;
  std::condition_variable available;
  std::uint32_t count;
  std::uint32_t maximum;
};
static_assert(sizeof(std::mutex) <= 64, "Mutex storage too small");
static_assert(sizeof(SemaphoreState) <= 128, "Semaphore storage too small");

std::mutex& AsMutex(unsigned char* storage) { return *std::launder(reinterpret_cast<std::mutex*>(storage)); }
SemaphoreState& AsSemaphore(unsigned char* storage) {
  return *std::launder(reinterpret_cast<SemaphoreState*>(storage));
}
}  // namespace

Mutex::Mutex() { new (m_storage) std::mutex(); }
Mutex::~Mutex() { AsMutex(m_storage).~mutex(); }
void Mutex::Lock() { AsMutex(m_storage).lock(); }
bool Mutex::TryLock() { return AsMutex(m_storage).try_lock(); }
void Mutex::Unlock() { AsMutex(m_storage).unlock(); }

Semaphore::Semaphore(std::uint32_t initial, std::uint32_t maximum) {
  auto* state = new (m_storage) SemaphoreState();
  state->count = initial;
  state->maximum = maximum;
}
Semaphore::~Semaphore() { AsSemaphore(m_storage).~SemaphoreState(); }

bool Semaphore::Release(std::uint32_t count) {
  SemaphoreState& state = AsSemaphore(m_storage);
  std::lock_guard<std::mutex> guard(state.lock);
  if (count > state.maximum - state.count) return false;
  state.count += count;
  state.available.notify_all();
  return true;
}

void Semaphore::Wait() { WaitTimeout(INFINITE_WAIT); }

bool Semaphore::WaitTimeout(std::uint32_t milliseconds) {
  SemaphoreState& state = AsSemaphore(m_storage);
  std::unique_lock<std::mutex> guard(state.lock);
  auto ready = [&state] { return state.count > 0; };
  if (milliseconds == INFINITE_WAIT) {
    state.available.wait(guard, ready);
  } else if (!state.available.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  --state.count;
  return true;
}

void Sleep(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {
std::atomic<CounterSource> g_counterSource{nullptr};
std::atomic<std::int64_t> g_counterFrequency{1000000000};
}  // namespace

std::int64_t QueryPerformanceCounter() {
  if (CounterSource source = g_counterSource.load()) return source();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t QueryPerformanceFrequency() { return g_counterSource.load() ? g_counterFrequency.load() : 1000000000; }

void SetCounterForTest(CounterSource source, std::int64_t frequency) {
  g_counterFrequency.store(frequency > 0 ? frequency : 1);
  g_counterSource.store(source);
}

}  // namespace os
