#pragma once
// The bonus service and the bar hook, as far as the hero team spawns bonuses
// and looks for bars. Stand-ins until the bonuses and bars are built: the
// service keeps the requests it was given (the last kRequestCapacity), the
// bar is a mechanism of its type that does nothing. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/manager.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/meca_hook.h"

class CKSrvTimedQueue : public CKService {
  K_CLASS(CKSrvTimedQueue, CKService, kFamilyService, 25)
 public:
  static constexpr std::uint32_t kRequestCapacity = 8;
  struct Request {
    CKObject* m_pData = nullptr;
    CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
    CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
  };

  // Queues the bonus data's drop at the point; only the direction's x-z angle orients it.
  virtual void QueueBonusDataAt(CKObject* data, const CKVector3& point, const CKVector3& direction) {
    if (data == nullptr) return;
    m_aRequests[m_u32Queued % kRequestCapacity] = Request{data, point, direction};
    ++m_u32Queued;
  }
  const Request* GetLastRequest() const {
    return m_u32Queued ? &m_aRequests[(m_u32Queued - 1) % kRequestCapacity] : nullptr;
  }
  std::uint32_t GetQueuedCount() const { return m_u32Queued; }

  // The bonus service of the directory, or null.
  static CKSrvTimedQueue* Get() {
    CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvBonus : nullptr;
    return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvTimedQueue*>(service) : nullptr;
  }

 private:
  Request m_aRequests[kRequestCapacity];
  std::uint32_t m_u32Queued = 0;
};

class CKHkBar : public CKHkMeca {
  K_CLASS(CKHkBar, CKHkMeca, kFamilyHook, 29)
 public:
  static_assert(kTypeId == 1858);
  // Whether the bar takes a hero now (the bar's own readiness check); always until bars are built.
  virtual bool IsReady() { return true; }
};
