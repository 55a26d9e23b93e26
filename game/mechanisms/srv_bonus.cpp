/*
 * Keeps the queue of bonuses waiting to be launched and launches them when they fall due. Load or
 * SetConfigTypes fills the table of placement rules; QueueBonusData runs a drop's entries through
 * those rules and then spreads due times over the requests this added. Update stores the game time
 * that those due times are counted from and passes due requests to OnRequestDue, which CKSrvBonus
 * answers by launching a bonus from the level's group. Callbacks may add to or empty the queue
 * while it is being walked, so the loops recheck the count and work on copies.
 */
#include "game/mechanisms/srv_bonus.h"

#include <cstring>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kBonusQueueUpdateKey = 60;

}  // namespace

CKSrvTimedQueue::CKSrvTimedQueue() {
  m_u32UpdateKey = kBonusQueueUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvBonus = this;
}

CKSrvTimedQueue::~CKSrvTimedQueue() {
  FreeMemory(m_pRequests);
  FreeMemory(m_ppConfigTypes);
  // Clears the directory slot only if it still holds this object, so another service registered
  // since then stays reachable.
  if (g_pYellowPages && g_pYellowPages->m_pSrvBonus == this) g_pYellowPages->m_pSrvBonus = nullptr;
}

CKSrvTimedQueue* CKSrvTimedQueue::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvBonus : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvTimedQueue*>(service) : nullptr;
}

// ---------------------------------------------------------------- life cycle

std::int32_t CKSrvTimedQueue::Init() {
  FreeMemory(m_pRequests);
  // Reserve returns early when a block exists, so the pointer must be null for a new one to be
  // made.
  m_pRequests = nullptr;
  m_u32Count = 0;
  m_u32Capacity = kFirstCapacity;
  return Reserve(kInitCapacity) ? 1 : 0;
}

void CKSrvTimedQueue::Shutdown() {
  FreeMemory(m_pRequests);
  m_pRequests = nullptr;
  m_u32Count = 0;
  m_u32Capacity = kFirstCapacity;
}

bool CKSrvTimedQueue::OnStop() {
  // No request survives a level change.
  m_u32Count = 0;
  return true;
}

// Frees the pointer table only; the placement rules it points to are left alone.
void CKSrvTimedQueue::ReleaseData() {
  FreeMemory(m_ppConfigTypes);
  m_ppConfigTypes = nullptr;
  m_u8ConfigTypeCount = 0;
}

bool CKSrvTimedQueue::SetConfigTypes(CKBonusConfigType* const* types, std::uint8_t count) {
  ReleaseData();
  if (count == 0) return true;
  auto* list = static_cast<CKBonusConfigType**>(AllocZeroedMemory(count, sizeof(CKBonusConfigType*)));
  if (list == nullptr) return false;
  for (std::uint8_t i = 0; i < count; ++i) list[i] = types[i];
  m_ppConfigTypes = list;
  m_u8ConfigTypeCount = count;
  return true;
}

// The table is built in a local list and stored only once every reference is read, so a failed
// load leaves the service with no placement rules. A count of 0 is a valid record.
std::int32_t CKSrvTimedQueue::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  ReleaseData();
  std::uint8_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kBonusLog, "bonus service: record ends before its placement count");
    return 0;
  }
  if (count == 0) return 1;
  if (stream->GetRemaining() < 4 * static_cast<std::int32_t>(count)) {
    PC_LOG(Warn, kBonusLog, "bonus service: %u placement references do not fit at offset %d", count,
           stream->Tell());
    return 0;
  }
  auto* list = static_cast<CKBonusConfigType**>(AllocZeroedMemory(count, sizeof(CKBonusConfigType*)));
  if (list == nullptr) return 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    // A wrong kind reads as null (logged by the stream): that place stays empty.
    if (stream->ReadObjectRef(&list[i]) < 4) {
      PC_LOG(Warn, kBonusLog, "bonus service: placement reference %u cut short", i);
      FreeMemory(list);
      return 0;
    }
    // A null rule keeps its index, so the entries' m_u32ConfigType values still match;
    // QueueBonusData skips it.
    if (list[i] == nullptr) PC_LOG(Warn, kBonusLog, "bonus service: placement %u names no placement rule", i);
  }
  m_ppConfigTypes = list;
  m_u8ConfigTypeCount = count;
  return 1;
}

// ---------------------------------------------------------------- requests

bool CKSrvTimedQueue::Reserve(std::uint32_t capacity) {
  // The capacity alone proves nothing: it is kFirstCapacity even while no block exists.
  if (m_pRequests && capacity <= m_u32Capacity) return true;
  // Keeps the byte size passed to AllocMemory from wrapping round to a small block.
  if (capacity > 0xFFFFFFFFu / sizeof(Request)) return false;
  auto* block = static_cast<Request*>(AllocMemory(sizeof(Request) * capacity));
  if (block == nullptr) return false;
  for (std::uint32_t i = 0; i < m_u32Count; ++i) block[i] = m_pRequests[i];
  // The old block goes only after the copy, so a failed allocation above leaves the queue as it
  // was.
  FreeMemory(m_pRequests);
  m_pRequests = block;
  m_u32Capacity = capacity;
  return true;
}

void CKSrvTimedQueue::AddRequest(std::uint32_t key, const CKVector3& position, const CKVector3& vector) {
  // Before Init there is no array yet: the first request makes one of 10.
  if (m_pRequests == nullptr || m_u32Count == m_u32Capacity) {
    const std::uint32_t grown = m_pRequests ? m_u32Capacity + kGrowth : kGrowth;
    if (!Reserve(grown)) {
      PC_LOG(Warn, kBonusLog, "bonus service: no memory for %u requests, key %u dropped", grown, key);
      return;
    }
  }
  // A request without a due time counts as due at the next Update unless QueueBonusData gives it
  // one.
  m_pRequests[m_u32Count++] = Request{key, kNoDueTime, position, vector};
}

void CKSrvTimedQueue::QueueBonusData(const CKBonusData* data, const CKVector3& origin, const CKVector3& direction,
                                     const CKVector3& target) {
  if (data == nullptr) return;
  const bool immediate = data->m_fInterval == 0.0f;
  const bool random = (data->m_u8Flags & CKBonusData::kRandomPlacement) != 0;
  // Requests from this index on are treated as this drop's when due times are handed out.
  const std::uint32_t start = m_u32Count;
  // Copies of the arguments: a generator may spawn at once, and what it calls may queue more.
  const CKVector3 from = origin, heading = direction, around = target;
  for (std::uint32_t i = data->m_u8EntryCount; i-- > 0;) {
    const CKBonusEntry entry = data->m_pEntries[i];
    if (entry.m_u32ConfigType >= m_u8ConfigTypeCount) {
      PC_LOG(Warn, kBonusLog, "bonus service: placement %u of key %u out of range, drop cut short",
             entry.m_u32ConfigType, entry.m_u32Key);
      return;
    }
    CKBonusConfigType* type = m_ppConfigTypes[entry.m_u32ConfigType];
    if (type == nullptr) continue;
    type->Generate(this, entry, from, heading, around, immediate, random);
  }
  // The count can be below start if a generator's launch emptied the queue; the subtraction below
  // would then wrap.
  if (immediate || m_u32Count < start) return;
  const std::uint32_t added = m_u32Count - start;
  const float interval = data->m_fInterval;
  // Due times are one interval apart, the first being now. With three requests, an interval of 0.5
  // and m_fNow at 10, they are 11, 10.5 and 10.
  for (std::uint32_t k = added; k-- > 0;) {
    const float due = m_fNow + static_cast<float>(k) * interval;
    if ((data->m_u8Flags & CKBonusData::kRandomOrder) == 0) {
      m_pRequests[start + k].m_fDueTime = due;
      continue;
    }
    // Scales a 15-bit random number to 0..k, an index among the k + 1 requests still without a
    // time. With k = 2 and a random value of 20000, 60000 / 32768 gives 1, so the second such
    // request gets the latest time.
    const auto pick = static_cast<std::uint32_t>(static_cast<std::uint64_t>(RandomInt() & 0x7FFF) * (k + 1) / 32768u);
    std::uint32_t seen = 0;
    for (std::uint32_t j = start; j < m_u32Count; ++j) {
      if (m_pRequests[j].m_fDueTime != kNoDueTime) continue;
      if (seen++ == pick) {
        m_pRequests[j].m_fDueTime = due;
        break;
      }
    }
  }
}

void CKSrvTimedQueue::Update(CKClock* frame) {
  // In any other clock mode nothing launches and m_fNow stands still.
  if (frame == nullptr || frame->GetMode() != 0) return;
  m_fNow = frame->GetGameTime();
  // Walks backwards because removal moves the last request into the freed place: that one was
  // already visited, or was added during this pass and waits for the next Update.
  for (std::uint32_t i = m_u32Count; i-- > 0;) {
    // A due request may queue more (the array may move) or stop play (the array empties).
    if (i >= m_u32Count) continue;
    const Request request = m_pRequests[i];
    if (request.m_fDueTime != kNoDueTime && request.m_fDueTime > m_fNow) continue;
    OnRequestDue(request.m_u32Key, request.m_vPosition, request.m_vVector, true);
    // If the callback emptied the queue, the decrement below would wrap the count.
    if (i >= m_u32Count) continue;
    // With 5 requests and i = 1, the count becomes 4 and request 4 moves to place 1. The request
    // goes even if no bonus was launched, so it is not retried.
    --m_u32Count;
    if (i != m_u32Count) m_pRequests[i] = m_pRequests[m_u32Count];
  }
}

// ---------------------------------------------------------------- the bonus service

namespace {

// The one place that reaches the bonus pools: a bonus of the key from the
// level's bonus group, launched along the vector, or sent to the collector.
// False when there is no group or no free bonus.
bool LaunchPoolBonus(std::uint32_t key, const CKVector3& position, const CKVector3& vector, CKObject* collector,
                     bool last) {
  CKGrpBonus* group = CKGrpBonus::Get();
  if (group == nullptr) return false;
  CKHkBonus* bonus = group->FindPool(key, position, last ? 1u : 0u);
  // The kind check guards the cast below; a bonus of another kind also answers false.
  if (bonus == nullptr || !bonus->IsKindOf(CKHkBasicBonus::kTypeId)) return false;
  auto* basic = static_cast<CKHkBasicBonus*>(bonus);
  if (collector)
    basic->SendToCollector(vector, collector);
  else
    basic->Launch(vector, nullptr);
  return true;
}

}  // namespace

void CKSrvBonus::OnRequestDue(std::uint32_t key, const CKVector3& position, const CKVector3& vector, bool last) {
  if (!LaunchPoolBonus(key, position, vector, nullptr, last))
    PC_LOG(Debug, kBonusLog, "bonus service: no bonus of key %u to launch", key);
}

// Same path as OnRequestDue, except that a collector receives the bonus; with a null collector it
// is launched along the vector.
void CKSrvBonus::OnRequestDueToCollector(std::uint32_t key, const CKVector3& position, const CKVector3& vector,
                                         CKObject* collector, bool last) {
  if (!LaunchPoolBonus(key, position, vector, collector, last))
    PC_LOG(Debug, kBonusLog, "bonus service: no bonus of key %u for the collector", key);
}
