#include "game/enemies/enemy_hook.h"

#include "core/io/stream.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "platform/os/log.h"

namespace {
bool EnemyRecordSavesOnly(std::uint32_t mode) { return mode >= 4 && mode <= 6; }
}  // namespace

std::int32_t CKSquadMemberRecord::Save(CKStream* stream, std::uint32_t mode) const {
  if (EnemyRecordSavesOnly(mode)) return 1;
  bool ok = true;
  for (const CKVector3* v : {&m_vTargetPosition, &m_vTargetDirection})
    ok = ok && stream->WriteValue(v->x) && stream->WriteValue(v->y) && stream->WriteValue(v->z);
  for (std::uint8_t b : m_au8Kept) ok = ok && stream->WriteValue(b);
  ok = ok && stream->WriteValue(m_u32Flags);
  return ok ? 1 : 0;
}

std::int32_t CKSquadMemberRecord::Load(CKStream* stream, std::uint32_t mode) {
  if (EnemyRecordSavesOnly(mode)) return 1;
  bool ok = true;
  for (CKVector3* v : {&m_vTargetPosition, &m_vTargetDirection})
    ok = ok && stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
  for (std::uint8_t& b : m_au8Kept) ok = ok && stream->ReadValue(&b);
  ok = ok && stream->ReadValue(&m_u32Flags);
  m_u8Mode = 0;
  if (!ok) PC_LOG(Warn, "enemies", "squad member record: cut off");
  return ok ? 1 : 0;
}

void CKHkEnemy::EnterPlay() {
  SquadLinkAddActive(this);
  m_u32LifeFlags &= ~kLifeInPlayMask;
  m_bInPlay = true;
}

void CKHkEnemy::LeavePlay() {
  SquadLinkRemoveActive(this);
  m_bInPlay = false;
}

void CKHkEnemy::PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) {
  m_Position = position;
  m_vFacing = direction;
  m_u8ArrivalMode = arrivalMode;
}

CKGrpFightZone* CKHkEnemy::GetFightZone() const { return m_pSquad != nullptr ? m_pSquad->GetFightZone() : nullptr; }
