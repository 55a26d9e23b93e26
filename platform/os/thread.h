#pragma once
// Threads, locks, semaphores, sleeps and the high-resolution counter.

#include <cstdint>

namespace os {

using ThreadProc = std::uint32_t (*)(void* arg);
struct ThreadTag;
using ThreadHandle = ThreadTag*;

// Priority hints (Win32 values): -2 lowest .. 2 highest, 0 normal, -15 idle, 15 time critical.
// They map to nice values; raising above normal needs rights a game does not have and is
// only a hint here.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

ThreadHandle StartThread(ThreadProc proc, void* arg, int priority);  // null when it cannot start
bool WaitThread(ThreadHandle thread, std::uint32_t milliseconds);    // true when it ended
void CloseThread(ThreadHandle thread);                               // detaches when still running
std::uint64_t CurrentThreadId();
void SetCurrentThreadPriority(int priority);

// Re-entrant for the owning thread, as Win32 mutexes are.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  bool TryLock();
  void Unlock();

 private:
  alignas(8) unsigned char m_storage[64];
};

// Counting semaphore with a maximum count, as Win32's. An initial count above the
// maximum is clamped to it; releasing 0 fails.
class Semaphore {
 public:
  Semaphore(std::uint32_t initial, std::uint32_t maximum);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  bool Release(std::uint32_t count = 1);           // false when it would exceed the maximum
  void Wait();
  bool WaitTimeout(std::uint32_t milliseconds);    // false on time-out

 private:
  alignas(8) unsigned char m_storage[128];
};

constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

void Sleep(std::uint32_t milliseconds);  // 0 yields the rest of the time slice
// Tests replace the sleep (for instance by advancing an injected counter); null
// restores the real one.
using SleepHook = void (*)(std::uint32_t milliseconds);
void SetSleepForTest(SleepHook hook);

// Monotonic high-resolution counter (QueryPerformanceCounter shape).
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();
// Tests inject a counter; null restores the real one.
using CounterSource = std::int64_t (*)();
void SetCounterForTest(CounterSource source, std::int64_t frequency);

}  // namespace os
