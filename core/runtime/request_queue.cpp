#include "core/runtime/request_queue.h"

#include "core/runtime/clock.h"
#include "core/runtime/threads.h"

namespace {

std::atomic<ModalFrameFn> g_pModalFrame{nullptr};
std::atomic<QuitRequestedFn> g_pQuitRequested{nullptr};

class QueueLock {
 public:
  explicit QueueLock(os::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~QueueLock() { m_mutex.Unlock(); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  os::Mutex& m_mutex;
};

bool IsFilePromptId(std::int32_t id) { return id >= 200 && id <= 204; }
bool IsModalGroupId(std::int32_t id) { return id >= 500 && id <= 503; }

}  // namespace

void SetModalFrameFunction(ModalFrameFn modalFrame) { g_pModalFrame.store(modalFrame); }
void SetQuitRequestedFunction(QuitRequestedFn quitRequested) { g_pQuitRequested.store(quitRequested); }

bool GameQuitRequested() {
  const QuitRequestedFn quitRequested = g_pQuitRequested.load();
  return quitRequested != nullptr && quitRequested();
}

CKRequestQueue::CKRequestQueue() {
  for (Node& node : m_nodes) {
    node.m_i32Id = -1;
    node.m_pNext = m_pFreeList;
    m_pFreeList = &node;
  }
}

CKRequestQueue::~CKRequestQueue() = default;

bool CKRequestQueue::IsModalId(std::int32_t id) { return IsFilePromptId(id) || IsModalGroupId(id); }

bool CKRequestQueue::IsAllowedModal(std::int32_t id) const {
  return (IsFilePromptId(id) && m_bAllowFilePrompts.load() != 0) || (IsModalGroupId(id) && m_bAllowModal.load() != 0);
}

bool CKRequestQueue::IsBlocked(std::int32_t id) const {
  if (GameQuitRequested()) return true;
  if (m_bEnabled.load() == 0) return true;
  if (IsFilePromptId(id) && m_bAllowFilePrompts.load() == 0) return true;
  if (IsModalGroupId(id) && m_bAllowModal.load() == 0) return true;
  return false;
}

bool CKRequestQueue::GetModalState() const {
  QueueLock lock(m_mutex);
  return m_bEnabled.load() != 0 && m_pHead && IsAllowedModal(m_pHead->m_i32Id);
}

std::int32_t CKRequestQueue::GetHeadRequestId() const {
  QueueLock lock(m_mutex);
  return m_pHead ? m_pHead->m_i32Id : -1;
}

std::uint32_t CKRequestQueue::GetPendingCount() const {
  QueueLock lock(m_mutex);
  std::uint32_t count = 0;
  for (const Node* node = m_pHead; node; node = node->m_pNext) ++count;
  return count;
}

CKRequestQueue::Node* CKRequestQueue::FindPending(std::int32_t id) const {
  for (Node* node = m_pHead; node; node = node->m_pNext)
    if (node->m_i32Id == id) return node;
  return nullptr;
}

RequestPostResult CKRequestQueue::Post(std::int32_t id, std::uint32_t priority, void* userData,
                                       RequestCallback callback, std::int32_t value) {
  if (id == -1) return RequestPostResult::Dropped;
  if (IsModalGroupId(id) && m_bAllowModal.load() == 0) return RequestPostResult::Dropped;

  const bool onMainThread = IsMainThread();
  Node* node;
  std::uint32_t serial;
  {
    QueueLock lock(m_mutex);
    if (FindPending(id) || !m_pFreeList) return RequestPostResult::Dropped;
    node = m_pFreeList;
    m_pFreeList = node->m_pNext;
    // A release left by an earlier user of the node must not wake this poster.
    while (node->m_semaphore.WaitTimeout(0)) {
    }
    node->m_u32Priority = priority & 0xFFu;
    node->m_i32Id = id;
    node->m_pUserData = userData;
    node->m_pCallback = callback;
    node->m_i32Value = value;
    node->m_bPosterWaits = onMainThread ? 0 : 1;
    serial = node->m_u32Serial;
    // Before the first request of lower or equal priority: among equals the newest runs first.
    Node** link = &m_pHead;
    while (*link && (*link)->m_u32Priority > node->m_u32Priority) link = &(*link)->m_pNext;
    node->m_pNext = *link;
    *link = node;
  }

  // A worker that will wait owns the node again once released: it gives it back.
  auto takeBackAfterRun = [this, node] {
    node->m_semaphore.Wait();
    QueueLock lock(m_mutex);
    node->m_pNext = m_pFreeList;
    m_pFreeList = node;
  };

  if (IsBlocked(id) || m_bRunning.load() != 0) {
    if (onMainThread) return RequestPostResult::Queued;
    {
      QueueLock lock(m_mutex);
      if (node->m_u32Serial == serial) {
        // Still pending: nobody will wait for it, so Run must not release for it.
        node->m_bPosterWaits = 0;
        return RequestPostResult::Queued;
      }
    }
    takeBackAfterRun();  // it already ran and was handed back to this poster
    return RequestPostResult::Ran;
  }
  if (!onMainThread) {
    takeBackAfterRun();
    return RequestPostResult::Ran;
  }
  Run();
  QueueLock lock(m_mutex);
  return node->m_u32Serial != serial ? RequestPostResult::Ran : RequestPostResult::Queued;
}

void CKRequestQueue::Cancel(std::int32_t id, void* userData) {
  QueueLock lock(m_mutex);
  for (Node** link = &m_pHead; *link;) {
    Node* node = *link;
    if (node->m_i32Id != id || node->m_pUserData != userData) {
      link = &node->m_pNext;
      continue;
    }
    *link = node->m_pNext;
    node->m_i32Id = -1;
    node->m_pUserData = nullptr;
    node->m_pCallback = nullptr;
    ++node->m_u32Serial;
    if (node->m_bPosterWaits) {
      // The waiting poster gives the node back once it has woken.
      node->m_pNext = nullptr;
      node->m_semaphore.Release(1);
    } else {
      node->m_pNext = m_pFreeList;
      m_pFreeList = node;
    }
  }
}

void CKRequestQueue::Run() {
  std::int32_t headId;
  {
    QueueLock lock(m_mutex);
    headId = m_pHead ? m_pHead->m_i32Id : -1;
  }
  if (!GetModalState() || IsBlocked(headId)) return;

  m_bRunning.store(1);
  for (;;) {
    Node* node;
    void* userData;
    RequestCallback callback;
    std::int32_t id, value;
    std::uint32_t serial;
    {
      QueueLock lock(m_mutex);
      node = m_pHead;
      // Only modal ids run; any other id at the head holds everything behind it.
      if (!node || !m_bEnabled.load() || !IsAllowedModal(node->m_i32Id)) break;
      userData = node->m_pUserData;
      callback = node->m_pCallback;
      id = node->m_i32Id;
      value = node->m_i32Value;
      serial = node->m_u32Serial;
    }
    if (IsBlocked(id)) break;

    CKGameClock* clock = GetGameClock();
    if (clock) clock->Suspend();
    bool done = callback && callback(userData, id, value) != 0;
    if (!done) {
      ModalFrameFn modalFrame = g_pModalFrame.load();
      // A game that is quitting completes the request.
      if (modalFrame && !modalFrame()) done = true;
    }
    if (done) {
      QueueLock lock(m_mutex);
      if (node->m_u32Serial != serial) {
        // Cancelled while its callback or modal frame ran: Cancel has handed
        // the node back already (it may carry a new request by now).
        done = false;
      } else {
        for (Node** link = &m_pHead; *link; link = &(*link)->m_pNext) {
          if (*link == node) {
            *link = node->m_pNext;
            break;
          }
        }
        node->m_i32Id = -1;
        ++node->m_u32Serial;
        if (node->m_bPosterWaits) {
          // The waiting poster gives the node back once it has woken.
          node->m_pNext = nullptr;
          node->m_semaphore.Release(1);
        } else {
          node->m_pNext = m_pFreeList;
          m_pFreeList = node;
        }
      }
    }
    if (clock) {
      clock->Unsuspend();
      if (done) clock->Advance();
    }
  }
  m_bRunning.store(0);
}
