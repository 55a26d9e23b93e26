#pragma once
// Thread support, the worker trampoline and the sync-object wrappers.
//
// All game logic and rendering run on the main thread (the one that called
// InitThreadSupport). Workers start through StartWorkerThread, are never
// joined, and are counted while they run so that each frame can yield to them.

#include <cstdint>

#include "platform/os/thread.h"

// Filled by the starter and kept alive by it until the thread ends. Either function may be null.
struct CKThreadStart {
  using Fn = void (*)(void* userData);
  Fn pWork = nullptr;
  Fn pFinish = nullptr;
  void* pUserData = nullptr;
};

constexpr int kDefaultWorkerPriority = os::THREAD_PRIORITY_BELOW_NORMAL;

// 1 on success. Records the calling thread as the main thread.
int InitThreadSupport();
void ShutdownThreadSupport();
bool IsMainThread();
// priority -1 means the default (one step below normal). The name is not
// used. The handle is closed at once (the thread is never joined); *outHandle
// receives it for identification only and may be null. False when the
// thread cannot start (the live count is then lowered again).
bool StartWorkerThread(os::ThreadHandle* outHandle, CKThreadStart* start, const char* name, int priority);
std::uint32_t GetLiveWorkerCount();
// Waits up to `milliseconds` for a worker started above to end and, when it
// has, joins it and forgets it (so no ended thread outlives its owner's stop).
// False when it is still running after the wait; it is then closed later.
// Call it on the thread that starts workers.
bool FinishWorkerThread(os::ThreadHandle handle, std::uint32_t milliseconds);
// flag 1: dispatch waiting window messages, and while the application is not
// active wait on the message queue until it is, or until the game is quitting
// (GameQuitRequested); any flag: then yield, sleeping 1 ms while a worker is
// alive. False when flag 1 met WM_QUIT: the quit is posted again for the main
// message loop, and the caller's modal wait should end.
// Off the main thread nothing is dispatched: the caller only waits (up to
// 100 ms) while the application is inactive.
bool PumpWindowMessages(int flag);
// The application's activation as the window procedure records it, for
// workers to read.
void NoteApplicationActive(bool active);
bool IsApplicationActive();

// Sync wrappers: one holder per mutex or semaphore. Mutexes are unnamed (the
// name is not used) and not owned at creation.
struct CKSyncHandle {
  enum class Kind : std::uint8_t { None, Mutex, Semaphore };
  Kind m_kind = Kind::None;
  void* m_hHandle = nullptr;  // os::Mutex or os::Semaphore
};
bool CreateMutexObject(CKSyncHandle* holder, const char* name);
bool CreateSemaphoreObject(CKSyncHandle* outHandle, std::uint32_t initial, std::uint32_t maximum);
// Waits without time-out: locks a mutex or takes a semaphore.
void WaitForObject(CKSyncHandle* holder);
// True unless the wait timed out.
bool WaitForObjectTimeout(CKSyncHandle* holder, std::uint32_t milliseconds);
void UnlockMutex(CKSyncHandle* holder);
void ReleaseSemaphoreOnce(CKSyncHandle* holder);
void CloseSyncHandle(CKSyncHandle* holder);
void SleepMilliseconds(std::uint32_t milliseconds);
