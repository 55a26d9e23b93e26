#include "game/enemies/enemy_hook.h"

#include "core/io/stream.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"

std::int32_t CKSquadMemberRecord::Save(CKStream* stream, std::uint32_t mode) const {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKSquadMemberRecord::Load(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  m_u8Mode = 0;
  return 1;
}

void CKHkEnemy::EnterPlay() {
  m_u32LifeFlags &= ~kLifeInPlayMask;
  m_bInPlay = true;
}

void CKHkEnemy::LeavePlay() { m_bInPlay = false; }

void CKHkEnemy::PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) {
  m_Position = position;
  m_vFacing = direction;
  m_u8ArrivalMode = arrivalMode;
}

CKGrpFightZone* CKHkEnemy::GetFightZone() const { return m_pSquad != nullptr ? m_pSquad->GetFightZone() : nullptr; }
