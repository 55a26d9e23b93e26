#include "core/runtime/threads.h"

#include <atomic>
#include <new>

#include "core/objects/app_shell.h"
#include "core/runtime/request_queue.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

namespace {

// The thread mutex guards the live-worker count and the list of worker
// handles that are still to be closed.
os::Mutex& ThreadMutex() {
  static os::Mutex mutex;
  return mutex;
}

std::atomic<std::uint64_t> g_u64MainThreadId{0};
std::uint32_t g_u32LiveWorkers = 0;

// Handles of started workers. A handle is closed once its thread has ended
// (closing a running one would leave its record behind), at the next start or
// at shutdown; workers are never waited for while they run.
constexpr std::uint32_t kMaxKeptHandles = 32;
os::ThreadHandle g_ahWorkers[kMaxKeptHandles] = {};

void CloseEndedWorkersLocked(bool all) {
  for (os::ThreadHandle& handle : g_ahWorkers) {
    if (!handle) continue;
    if (all || os::WaitThread(handle, 0)) {
      os::CloseThread(handle);
      handle = nullptr;
    }
  }
}

std::uint32_t WorkerTrampoline(void* argument) {
  // A copy: the owner of the record may free it once the work has signalled
  // it (the loading screen's stop waits only for that), before this returns.
  const CKThreadStart start = *static_cast<const CKThreadStart*>(argument);
  if (start.pWork) start.pWork(start.pUserData);
  if (start.pFinish) start.pFinish(start.pUserData);
  ThreadMutex().Lock();
  --g_u32LiveWorkers;
  ThreadMutex().Unlock();
  return 0;
}

constexpr std::uint32_t kInactiveWaitMs = 100;

void DispatchOne(const os::Msg& msg) {
  os::TranslateMessage(msg);
  os::DispatchMessage(msg);
}

}  // namespace

int InitThreadSupport() {
  g_u64MainThreadId.store(os::CurrentThreadId(), std::memory_order_release);
  os::SetCurrentThreadPriority(os::THREAD_PRIORITY_NORMAL);
  return 1;
}

void ShutdownThreadSupport() {
  ThreadMutex().Lock();
  // Workers that have left the trampoline are waited for briefly so their
  // records go; any still running are left to end on their own.
  for (os::ThreadHandle& handle : g_ahWorkers) {
    if (handle && g_u32LiveWorkers == 0) os::WaitThread(handle, 1000);
  }
  CloseEndedWorkersLocked(true);
  ThreadMutex().Unlock();
  g_u64MainThreadId.store(0, std::memory_order_release);
}

bool IsMainThread() {
  return os::CurrentThreadId() == g_u64MainThreadId.load(std::memory_order_acquire);
}

bool StartWorkerThread(os::ThreadHandle* outHandle, CKThreadStart* start, const char* name, int priority) {
  (void)name;
  if (outHandle) *outHandle = nullptr;
  if (!start) return false;
  if (priority == -1) priority = kDefaultWorkerPriority;

  ThreadMutex().Lock();
  CloseEndedWorkersLocked(false);
  ++g_u32LiveWorkers;
  ThreadMutex().Unlock();

  os::ThreadHandle handle = os::StartThread(&WorkerTrampoline, start, priority);
  ThreadMutex().Lock();
  if (!handle) {
    // The trampoline never runs, so nothing else would lower the count.
    --g_u32LiveWorkers;
    ThreadMutex().Unlock();
    PC_LOG(Error, "thread", "a worker thread could not start");
    return false;
  }
  bool kept = false;
  for (os::ThreadHandle& slot : g_ahWorkers) {
    if (!slot) {
      slot = handle;
      kept = true;
      break;
    }
  }
  ThreadMutex().Unlock();
  if (!kept) os::CloseThread(handle);
  if (outHandle) *outHandle = handle;
  return true;
}

bool FinishWorkerThread(os::ThreadHandle handle, std::uint32_t milliseconds) {
  // Only a handle still in the table is touched: one closed at its start
  // (table full) frees itself when it ends. Workers are started and closed
  // on one thread, so the entry stays valid while it is waited for.
  ThreadMutex().Lock();
  bool listed = false;
  for (os::ThreadHandle slot : g_ahWorkers) listed = listed || (handle != nullptr && slot == handle);
  ThreadMutex().Unlock();
  if (!listed) return true;
  if (!os::WaitThread(handle, milliseconds)) return false;
  ThreadMutex().Lock();
  for (os::ThreadHandle& slot : g_ahWorkers) {
    if (slot == handle) {
      os::CloseThread(slot);
      slot = nullptr;
    }
  }
  ThreadMutex().Unlock();
  return true;
}

std::uint32_t GetLiveWorkerCount() {
  ThreadMutex().Lock();
  const std::uint32_t count = g_u32LiveWorkers;
  ThreadMutex().Unlock();
  return count;
}

namespace {
std::atomic<bool> g_bApplicationActive{false};
}  // namespace

void NoteApplicationActive(bool active) { g_bApplicationActive.store(active); }
bool IsApplicationActive() { return g_bApplicationActive.load(); }

bool PumpWindowMessages(int flag) {
  if (!IsMainThread()) {
    if (flag == 1 && !g_bApplicationActive.load()) os::Sleep(kInactiveWaitMs);
    return true;
  }
  bool quit = false;
  if (flag == 1) {
    for (;;) {
      os::Msg msg;
      while (os::PeekMessage(&msg, true)) {
        if (msg.message == os::WM_QUIT) {
          // Left for the main message loop: a quit must not be lost in a modal frame.
          os::PostQuitMessage(static_cast<int>(msg.wParam));
          quit = true;
          break;
        }
        DispatchOne(msg);
      }
      // A game that is stopping (its window closed, by a person or a signal) must get
      // its frames back to stop, focused or not.
      if (quit || g_App.bActive || GameQuitRequested()) break;
      // Inactive: wait on the queue as the main loop does, instead of spinning until the
      // focus returns. A backend that shows nothing counts each empty wait as a frame (an
      // input script plays on and a frame limit is reached, as in the main loop).
      if (!os::GetMessage(&msg)) {
        os::PostQuitMessage(static_cast<int>(msg.wParam));
        quit = true;
        break;
      }
      DispatchOne(msg);
    }
  }
  os::Sleep(GetLiveWorkerCount() != 0 ? 1 : 0);
  return !quit;
}

bool CreateMutexObject(CKSyncHandle* holder, const char* name) {
  (void)name;
  auto* mutex = new (std::nothrow) os::Mutex();
  if (!mutex) return false;
  holder->m_kind = CKSyncHandle::Kind::Mutex;
  holder->m_hHandle = mutex;
  return true;
}

bool CreateSemaphoreObject(CKSyncHandle* outHandle, std::uint32_t initial, std::uint32_t maximum) {
  if (maximum == 0 || initial > maximum) return false;
  auto* semaphore = new (std::nothrow) os::Semaphore(initial, maximum);
  if (!semaphore) return false;
  outHandle->m_kind = CKSyncHandle::Kind::Semaphore;
  outHandle->m_hHandle = semaphore;
  return true;
}

void WaitForObject(CKSyncHandle* holder) { WaitForObjectTimeout(holder, os::INFINITE_WAIT); }

bool WaitForObjectTimeout(CKSyncHandle* holder, std::uint32_t milliseconds) {
  if (!holder || !holder->m_hHandle) return true;
  if (holder->m_kind == CKSyncHandle::Kind::Mutex) {
    auto* mutex = static_cast<os::Mutex*>(holder->m_hHandle);
    if (milliseconds == os::INFINITE_WAIT) {
      mutex->Lock();
      return true;
    }
    // Timed mutex waits poll in 1 ms steps (no timed lock below).
    for (std::uint32_t waited = 0;; ++waited) {
      if (mutex->TryLock()) return true;
      if (waited >= milliseconds) return false;
      os::Sleep(1);
    }
  }
  auto* semaphore = static_cast<os::Semaphore*>(holder->m_hHandle);
  if (milliseconds == os::INFINITE_WAIT) {
    semaphore->Wait();
    return true;
  }
  return semaphore->WaitTimeout(milliseconds);
}

void UnlockMutex(CKSyncHandle* holder) {
  if (holder && holder->m_kind == CKSyncHandle::Kind::Mutex && holder->m_hHandle)
    static_cast<os::Mutex*>(holder->m_hHandle)->Unlock();
}

void ReleaseSemaphoreOnce(CKSyncHandle* holder) {
  if (holder && holder->m_kind == CKSyncHandle::Kind::Semaphore && holder->m_hHandle)
    static_cast<os::Semaphore*>(holder->m_hHandle)->Release(1);
}

void CloseSyncHandle(CKSyncHandle* holder) {
  if (!holder || !holder->m_hHandle) return;
  if (holder->m_kind == CKSyncHandle::Kind::Mutex) delete static_cast<os::Mutex*>(holder->m_hHandle);
  else if (holder->m_kind == CKSyncHandle::Kind::Semaphore) delete static_cast<os::Semaphore*>(holder->m_hHandle);
  holder->m_hHandle = nullptr;
  holder->m_kind = CKSyncHandle::Kind::None;
}

void SleepMilliseconds(std::uint32_t milliseconds) { os::Sleep(milliseconds); }
