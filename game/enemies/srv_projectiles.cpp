/*
 * Keeps the list of a level's projectile types and drives their projectiles. Load fills the array
 * from the stream, Update hands the length of a running frame to StepAll, and StepAll lets
 * StepType move, collide and retire the projectiles of each type that has some. The array and its
 * count belong together: ReleaseData clears both, and a level Load begins with it, so a second
 * load replaces the list. OnStop empties the types but keeps the list.
 */
#include "game/enemies/srv_projectiles.h"

#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "game/enemies/projectile.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kSrvProjectilesLog = "projectiles";
}  // namespace

CKSrvProjectiles::CKSrvProjectiles() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pSrvProjectiles = this;
}

CKSrvProjectiles::~CKSrvProjectiles() {
  CKSrvProjectiles::ReleaseData();
  // The slot is cleared only while it still names this service; if another service has registered
  // itself since, that entry stays.
  if (g_pYellowPages != nullptr && g_pYellowPages->m_pSrvProjectiles == this) g_pYellowPages->m_pSrvProjectiles = nullptr;
}

CKSrvProjectiles* CKSrvProjectiles::Get() {
  CKService* service = g_pYellowPages != nullptr ? g_pYellowPages->m_pSrvProjectiles : nullptr;
  // The kind is checked before the cast because the directory's entry is handled as a plain
  // CKService.
  return service != nullptr && service->IsKindOf(kTypeId) ? static_cast<CKSrvProjectiles*>(service) : nullptr;
}

void CKSrvProjectiles::ReleaseData() {
  if (m_ppTypes != nullptr) FreeMemory(m_ppTypes);
  m_ppTypes = nullptr;
  m_u8TypeCount = 0;
}

std::int32_t CKSrvProjectiles::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKSrvProjectiles::ReleaseData();
  std::uint8_t count = 0;
  if (!ReadRefCount(stream, &count, 1)) {
    PC_LOG(Warn, kSrvProjectilesLog, "projectile service: its type list (%u) is cut off at offset %d", count,
           stream->Tell());
    return 0;
  }
  if (count == 0) return 1;
  // Sized by the count in the stream, while m_u8TypeCount counts the kept entries. References A,
  // null, A, B reserve four slots and end as A, B with a count of 2; the slots behind them stay
  // null and are not reached.
  m_ppTypes = static_cast<CKProjectileType**>(AllocZeroedMemory(count, sizeof(CKProjectileType*)));
  if (m_ppTypes == nullptr) {
    PC_LOG(Warn, kSrvProjectilesLog, "projectile service: no memory for %u types", count);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CKBase* object = nullptr;
    if (stream->ReadObjectRef(&object) <= 0) {
      PC_LOG(Warn, kSrvProjectilesLog, "projectile service: its type list ends early at entry %u", i);
      CKSrvProjectiles::ReleaseData();
      return 0;
    }
    if (object == nullptr || !object->IsKindOf(CKProjectileType::kTypeId)) {
      PC_LOG(Warn, kSrvProjectilesLog, "projectile service: entry %u is %s; left out", i,
             object == nullptr ? "null" : "not a projectile type");
      continue;
    }
    CKProjectileType* const type = static_cast<CKProjectileType*>(object);
    bool repeated = false;
    // A type listed twice would have its projectiles stepped twice in one frame.
    for (std::uint32_t k = 0; k < m_u8TypeCount && !repeated; ++k) repeated = m_ppTypes[k] == type;
    if (repeated) {
      PC_LOG(Warn, kSrvProjectilesLog, "projectile service: entry %u names a type already listed; left out", i);
      continue;
    }
    m_ppTypes[m_u8TypeCount++] = type;
  }
  return 1;
}

std::int32_t CKSrvProjectiles::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)messageId;
  (void)payload;
  return 0;
}

void CKSrvProjectiles::OnStart() { PC_LOG(Debug, kSrvProjectilesLog, "%u types", m_u8TypeCount); }

bool CKSrvProjectiles::OnStop() {
  for (std::uint32_t t = 0; t < m_u8TypeCount; ++t) {
    CKProjectileType* const type = m_ppTypes[t];
    while (type->GetActiveCount() > 0) {
      const std::uint8_t before = type->GetActiveCount();
      // Taking index 0 until the count is 0 works whichever projectile fills the gap.
      type->Remove(0);
      if (type->GetActiveCount() >= before) break;  // a Remove that keeps its projectile would never end
    }
  }
  return true;
}

void CKSrvProjectiles::Update(CKClock* frame) {
  if (frame == nullptr || frame->GetMode() != 0) return;
  StepAll(frame->GetFrameLength());
}

void CKSrvProjectiles::StepAll(float dt) {
  for (std::uint32_t t = 0; t < m_u8TypeCount; ++t) {
    CKProjectileType* const type = m_ppTypes[t];
    if (type->GetActiveCount() == 0) continue;
    StepType(type, dt);
  }
}

void CKSrvProjectiles::StepType(CKProjectileType* type, float dt) {
  // A signed index, so that stepping back from 0 comes round to 0 again.
  for (std::int32_t j = 0; j < type->GetActiveCount(); ++j) {
    const std::uint8_t index = static_cast<std::uint8_t>(j);
    type->Step(index, dt);
    type->ProcessContacts(index);
    type->Collide(index, dt);
    type->UpdateNode(index, dt);
    if (type->IsFinished(index) == 1) {
      const std::uint8_t before = type->GetActiveCount();
      // With three active projectiles and the second one finished, the count falls from 3 to 2 and
      // j from 1 to 0, so the loop comes to index 1 again and handles the projectile now standing
      // there.
      type->Release(index);
      // A release that keeps its projectile is not visited again this frame.
      if (type->GetActiveCount() < before) --j;
    }
  }
}
