#pragma once
// Work that must run on the main thread between frames: at most five pending
// requests, highest priority first, run at the end of a frame. While a request
// is not done the main thread renders modal frames; a worker that posted it
// waits until the main thread has run it.
//
// Only ids 200..204 (file-system prompts, 203 the sector-streaming wait) and
// 500..503 run; other ids can be queued but block everything behind them.

#include <atomic>
#include <cstdint>

#include "core/runtime/memory.h"
#include "platform/os/thread.h"

// Answers nonzero when the request is done.
using RequestCallback = std::int32_t (*)(void* userData, std::int32_t id, std::int32_t value);

// One modal frame of the game loop; false when the game is quitting.
using ModalFrameFn = bool (*)();
void SetModalFrameFunction(ModalFrameFn modalFrame);
// The game loop's quit-request byte; while it answers true every request is blocked.
using QuitRequestedFn = bool (*)();
void SetQuitRequestedFunction(QuitRequestedFn quitRequested);
// What the registered function answers (false while none is registered).
bool GameQuitRequested();

enum class RequestPostResult : std::uint8_t {
  Ran,      // the request has been run (its callback reported done, or the game quit)
  Dropped,  // id -1, a duplicate id, no free node, or 500..503 not allowed
  Queued,   // pending; it runs on a later frame
};

class CKRequestQueue {
 public:
  static constexpr std::uint32_t kNodeCount = 5;

  CKRequestQueue();
  virtual ~CKRequestQueue();
  CKRequestQueue(const CKRequestQueue&) = delete;
  CKRequestQueue& operator=(const CKRequestQueue&) = delete;

  // Any thread. A worker whose request is neither blocked nor behind a running
  // queue waits until the main thread has run it; on the main thread the queue
  // runs at once.
  RequestPostResult Post(std::int32_t id, std::uint32_t priority, void* userData, RequestCallback callback,
                         std::int32_t value);
  // Main thread: runs the head requests while they may run.
  void Run();
  // Drops the pending requests of this id made for `userData`, whose owner is
  // going away: their callbacks are not called again, also when one of them
  // is the request being run now. A worker waiting for one wakes as if it had
  // run. Any thread.
  void Cancel(std::int32_t id, void* userData);
  bool IsBlocked(std::int32_t id) const;
  bool GetModalState() const;
  bool HasModalRequest() const { return GetModalState(); }
  // Id of the head request, -1 when empty.
  std::int32_t GetHeadRequestId() const;
  std::uint32_t GetPendingCount() const;

  // Set every frame by the frame driver (main thread); read by posting workers.
  std::atomic<std::uint8_t> m_bEnabled{0};
  std::atomic<std::uint8_t> m_bAllowFilePrompts{0};  // ids 200..204
  std::atomic<std::uint8_t> m_bAllowModal{0};        // ids 500..503
  // Where a language change keeps the three bytes above while it runs.
  std::uint8_t m_bSaved[3] = {0, 0, 0};
  // Nothing sets these.
  std::uint8_t m_bSuspended = 0;
  std::uint8_t m_bDisplayOff = 0;

  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

 private:
  struct Node {
    Node* m_pNext = nullptr;
    std::uint32_t m_u32Priority = 0x7FFFFFFFu;
    std::int32_t m_i32Id = -1;
    void* m_pUserData = nullptr;
    RequestCallback m_pCallback = nullptr;
    std::int32_t m_i32Value = 0;
    os::Semaphore m_semaphore{0, 1};
    std::uint8_t m_bPosterWaits = 0;
    // Counts completions, so a poster can tell whether its request ran after
    // the node has been reused.
    std::uint32_t m_u32Serial = 0;
  };

  static bool IsModalId(std::int32_t id);
  bool IsAllowedModal(std::int32_t id) const;
  Node* FindPending(std::int32_t id) const;

  Node* m_pFreeList = nullptr;
  Node* m_pHead = nullptr;
  Node m_nodes[kNodeCount];
  mutable os::Mutex m_mutex;  // guards the two lists and the nodes' fields
  std::atomic<std::uint8_t> m_bRunning{0};
};
