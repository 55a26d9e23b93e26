/*
 * A queue that holds nothing: Post drops each request without calling its callback, Run does no
 * work, and the queries report every id blocked, no modal state and nothing pending.
 */
#include "core/request_queue.h"

void SetModalFrameFunction(ModalFrameFn) {}
void SetQuitRequestedFunction(QuitRequestedFn) {}
CKRequestQueue::CKRequestQueue() {}
CKRequestQueue::~CKRequestQueue() {}
RequestPostResult CKRequestQueue::Post(std::int32_t, std::uint32_t, void*, RequestCallback, std::int32_t) {
  return RequestPostResult::Dropped;
}
void CKRequestQueue::Run() {}
bool CKRequestQueue::IsBlocked(std::int32_t) const { return true; }
bool CKRequestQueue::GetModalState() const { return false; }
std::int32_t CKRequestQueue::GetHeadRequestId() const { return -1; }
std::uint32_t CKRequestQueue::GetPendingCount() const { return 0; }
