#include "game/enemies/enemy_cpnt.h"

std::int32_t CKEnemyCpnt::Load(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
CKZqEnemyCpnt::~CKZqEnemyCpnt() = default;
void CKZqEnemyCpnt::ReleaseData() {}
std::int32_t CKZqEnemyCpnt::Load(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
bool CKZqEnemyCpnt::InBand(std::uint8_t, float) const { return false; }
bool CKZqEnemyCpnt::SetAttacks(const CKEnemyAttack*, std::uint32_t) { return false; }
CKEnemySectorCpnt::~CKEnemySectorCpnt() = default;
void CKEnemySectorCpnt::ReleaseData() {}
std::int32_t CKEnemySectorCpnt::Load(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
