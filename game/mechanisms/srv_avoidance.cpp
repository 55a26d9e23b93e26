/*
 * Keeps a fixed array of borrowed records and turns their positions into separating pushes. Update
 * hands the renderer's frame stamp to ComputePushes, which first zeroes every push and notes which
 * records take part, then applies AvoidancePairPush to each pair of them. The pair function only
 * adds to the pushes, so the zeroing has to be finished before the first pair runs. The service is
 * found through the directory slot, which the constructor and Init take and the destructor gives
 * back.
 */
#include "game/mechanisms/srv_avoidance.h"

#include <cmath>

#include "core/game/saving_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "platform/os/log.h"
#include "render/renderer.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kAvoidanceLog = "mechanisms";

// The record's position, when its node has one. A node that is a CNode takes
// part only when it was updated in the frame of `stamp`.
bool TakingPartAt(const CKAvoidanceRecord& record, std::uint16_t stamp, CKVector3* position) {
  CKObject* node = record.m_pNode;
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return false;
  if (node->IsKindOf(CNode::kTypeId) && static_cast<const CNode*>(node)->GetFrameStamp() != stamp) return false;
  const CKVector3* at = static_cast<const CSGMovable*>(node)->GetWorldPosition();
  if (at == nullptr) return false;
  *position = *at;
  return true;
}

}  // namespace

// With radii 1 and 1 the touching distance l is 2 and the reach m is 3. At distance 2.5 the
// direction is scaled by (3 - 2.5) / (3 - 2) = 0.5, and at 2 or nearer it keeps length 1.
bool AvoidancePairPush(const CKVector3& d, float radiusI, float weightI, float radiusJ, float weightJ,
                       CKVector3* pushI, CKVector3* pushJ) {
  const float l = radiusI + radiusJ;
  const float m = CKSrvAvoidance::kReachFactor * l;
  const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
  // Written as a negated test so that a distance that is not a number is refused too. Two radii of
  // 0 also stop here, which keeps m - l from being a zero divisor below.
  if (!(squared < m * m)) return false;
  const float o = std::sqrt(squared);
  // Two records at the same point have no direction between them, so they part along the x axis
  // with a full push.
  CKVector3 u{1.0f, 0.0f, 0.0f};
  if (o > 0.0f) {
    float scale = 1.0f / o;
    // Full push up to the touching distance, fading to 0 at the reach.
    if (o > l) scale *= (m - o) / (m - l);
    u = CKVector3{d.x * scale, d.y * scale, d.z * scale};
  }
  // A heavier i takes the full push and leaves j a push of j's own weight.
  float fi = 1.0f, fj = 1.0f;
  if (weightI < weightJ) {
    fi = weightI / weightJ;
  } else if (weightI > weightJ) {
    fj = weightJ;
  }
  pushJ->x += u.x * fj;
  pushJ->y += u.y * fj;
  pushJ->z += u.z * fj;
  pushI->x -= u.x * fi;
  pushI->y -= u.y * fi;
  pushI->z -= u.z * fi;
  return true;
}

CKSrvAvoidance::CKSrvAvoidance() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvAvoidance = this;
}

CKSrvAvoidance::~CKSrvAvoidance() {
  // The slot is emptied only while it still names this service, so another one that has taken it
  // since stays registered.
  if (g_pYellowPages && g_pYellowPages->m_pSrvAvoidance == this) g_pYellowPages->m_pSrvAvoidance = nullptr;
}

CKSrvAvoidance* CKSrvAvoidance::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvAvoidance : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvAvoidance*>(service) : nullptr;
}

std::int32_t CKSrvAvoidance::Init() {
  if (g_pYellowPages) g_pYellowPages->m_pSrvAvoidance = this;
  return 1;
}

std::int32_t CKSrvAvoidance::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(this);
  return 1;
}

std::int32_t CKSrvAvoidance::Load(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  if (mode == kModeLevel) Clear();
  return 1;
}

void CKSrvAvoidance::ReleaseData() { Clear(); }

void CKSrvAvoidance::Clear() {
  for (CKAvoidanceRecord*& record : m_apRecords) record = nullptr;
  m_u32Count = 0;
}

bool CKSrvAvoidance::Register(CKAvoidanceRecord* record) {
  if (record == nullptr) return false;
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    if (m_apRecords[i] == record) {
      PC_LOG(Warn, kAvoidanceLog, "avoidance: a record registered twice is kept once");
      return false;
    }
  }
  if (m_u32Count >= kCapacity) {
    if (!m_bWarnedFull) {
      PC_LOG(Warn, kAvoidanceLog, "avoidance: the list holds %u records; a further record is refused", kCapacity);
      m_bWarnedFull = true;
    }
    return false;
  }
  // An owner that reads its push before the first pass sees zero and no stale value.
  record->m_vPush = CKVector3{0.0f, 0.0f, 0.0f};
  record->m_u32PushCount = 0;
  m_apRecords[m_u32Count++] = record;
  return true;
}

void CKSrvAvoidance::Unregister(CKAvoidanceRecord* record) {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    if (m_apRecords[i] != record) continue;
    // The order of the list is not kept: removing A from A, B, C leaves C, B. When the record is
    // itself the last one, it is copied onto itself and then cleared.
    m_apRecords[i] = m_apRecords[m_u32Count - 1];
    m_apRecords[--m_u32Count] = nullptr;
    return;
  }
}

void CKSrvAvoidance::Update(CKClock* frame) {
  // Outside running mode the pushes are left as the last running frame wrote them.
  if (frame == nullptr || frame->GetMode() != kClockRunning) return;
  ComputePushes(GetRenderFrameStamp());
}

void CKSrvAvoidance::ComputePushes(std::uint16_t stamp) {
  CKVector3 positions[kCapacity];
  bool taking[kCapacity];
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    CKAvoidanceRecord* record = m_apRecords[i];
    record->m_vPush = CKVector3{0.0f, 0.0f, 0.0f};
    record->m_u32PushCount = 0;
    taking[i] = TakingPartAt(*record, stamp, &positions[i]);
  }
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    if (!taking[i]) continue;
    CKAvoidanceRecord* a = m_apRecords[i];
    // Starting at i + 1 meets each pair once, at most 1225 pairs for 50 records. The offset runs
    // from a to b, which matches the i and j order of the arguments.
    for (std::uint32_t j = i + 1; j < m_u32Count; ++j) {
      if (!taking[j]) continue;
      CKAvoidanceRecord* b = m_apRecords[j];
      const CKVector3 d{positions[j].x - positions[i].x, positions[j].y - positions[i].y,
                        positions[j].z - positions[i].z};
      if (!AvoidancePairPush(d, a->m_fRadius, a->m_fWeight, b->m_fRadius, b->m_fWeight, &a->m_vPush, &b->m_vPush))
        continue;
      ++a->m_u32PushCount;
      ++b->m_u32PushCount;
    }
  }
}
