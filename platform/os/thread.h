#pragma once
// Threads, locks, semaphores, sleeps and the high-resolution counter.

#include <cstdint>

namespace os {

using ThreadProc = std::uint32_t (*)(void* arg);
struct ThreadTag;
using ThreadHandle = ThreadTag*;

// Priority hints (Win32 values): -2 lowest .. 2 highest, 0 normal.
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;

ThreadHandle StartThread(ThreadProc proc, void* arg, int priority);  // null when it cannot start
bool WaitThread(ThreadHandle thread, std::uint32_t milliseconds);    // true when it ended
void CloseThread(ThreadHandle thread);                               // detaches when still running
std::uint64_t CurrentThreadId();
void SetCurrentThreadPriority(int priority);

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

// Counting semaphore with a maximum count, as Win32's.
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

void Sleep(std::uint32_t milliseconds);

// Monotonic high-resolution counter (QueryPerformanceCounter shape).
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();
// Tests inject a counter; null restores the real one.
using CounterSource = std::int64_t (*)();
void SetCounterForTest(CounterSource source, std::int64_t frequency);

}  // namespace os
