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

// Owned by the starter until CloseThread; a thread closed while running owns its record
// and frees it when it ends (after detach, so the std::thread inside is no longer joinable).
struct ThreadTag {
  std::thread thread;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;  // guarded by lock
  bool closed = false;    // guarded by lock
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
  // Nice values stand in for Win32 priority steps (two nice steps per step, idle at the
  // weakest). Raising above normal needs rights a game does not have, so it stays a hint;
  // Linux applies nice per thread when given the thread id.
  if (priority >= THREAD_PRIORITY_NORMAL) return;
  const int nice = priority <= THREAD_PRIORITY_IDLE ? 19 : -priority * 2;
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

ThreadHandle StartThread(ThreadProc proc, void* arg, int priority) {
  auto* tag = new (std::nothrow) ThreadTag();
  if (!tag) return nullptr;
  try {
    tag->thread = std::thread([tag, proc, arg, priority] {
      SetCurrentThreadPriority(priority);
      proc(arg);
      bool owner;
      {
        std::lock_guard<std::mutex> guard(tag->lock);
        tag->finished = true;
        tag->done.notify_all();
        owner = tag->closed;
      }
      if (owner) delete tag;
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
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    if (!thread->finished) {
      // Never joined: the worker ends on its own and frees the record then.
      thread->thread.detach();
      thread->closed = true;
      return;
    }
  }
  thread->thread.join();
  delete thread;
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

namespace {
struct SemaphoreState {
  std::mutex lock;
  std::condition_variable available;
  std::uint32_t count;    // guarded by lock; never above maximum
  std::uint32_t maximum;
};
static_assert(sizeof(std::recursive_mutex) <= 64 && alignof(std::recursive_mutex) <= 8, "Mutex storage too small");
static_assert(sizeof(SemaphoreState) <= 128 && alignof(SemaphoreState) <= 8, "Semaphore storage too small");

std::recursive_mutex& AsMutex(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
SemaphoreState& AsSemaphore(unsigned char* storage) {
  return *std::launder(reinterpret_cast<SemaphoreState*>(storage));
}
}  // namespace

Mutex::Mutex() { new (m_storage) std::recursive_mutex(); }
Mutex::~Mutex() { AsMutex(m_storage).~recursive_mutex(); }
void Mutex::Lock() { AsMutex(m_storage).lock(); }
bool Mutex::TryLock() { return AsMutex(m_storage).try_lock(); }
void Mutex::Unlock() { AsMutex(m_storage).unlock(); }

Semaphore::Semaphore(std::uint32_t initial, std::uint32_t maximum) {
  auto* state = new (m_storage) SemaphoreState();
  state->maximum = maximum;
  state->count = initial < maximum ? initial : maximum;
}
Semaphore::~Semaphore() { AsSemaphore(m_storage).~SemaphoreState(); }

bool Semaphore::Release(std::uint32_t count) {
  SemaphoreState& state = AsSemaphore(m_storage);
  std::lock_guard<std::mutex> guard(state.lock);
  if (count == 0 || count > state.maximum - state.count) return false;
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

namespace {
std::atomic<SleepHook> g_sleepHook{nullptr};
}  // namespace

void SetSleepForTest(SleepHook hook) { g_sleepHook.store(hook); }

void Sleep(std::uint32_t milliseconds) {
  if (SleepHook hook = g_sleepHook.load()) {
    hook(milliseconds);
  } else if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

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
