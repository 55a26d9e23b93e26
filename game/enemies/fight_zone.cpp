#include "game/enemies/fight_zone.h"

#include "game/enemies/enemy_hook.h"
#include "game/enemies/squad.h"

CKGrpFightZone::CKGrpFightZone() { m_u32UpdateKey = kUpdateKey; }
CKGrpFightZone::~CKGrpFightZone() = default;
bool CKGrpFightZone::AcceptsMember(CKObject* object) {
  return object != nullptr && object->IsKindOf(CKHkEnemy::kTypeId) && CKHookGroup::AcceptsMember(object);
}
std::int32_t CKGrpFightZone::HandleMessage(std::uint16_t messageId, void* payload) { return CKHookGroup::HandleMessage(messageId, payload); }
std::int32_t CKGrpFightZone::Reset(std::uint32_t mode) { return CKHookGroup::Reset(mode); }
std::int32_t CKGrpFightZone::Load(CKStream* stream, std::uint32_t mode) { return CKHookGroup::Load(stream, mode); }
std::int32_t CKGrpFightZone::AfterLoad(std::uint32_t mode) { return CKHookGroup::AfterLoad(mode); }
void CKGrpFightZone::ReleaseData() { CKHookGroup::ReleaseData(); }
std::int32_t CKGrpFightZone::BindCondition(CKBindRequest* request, std::uint32_t flag) { (void)request; (void)flag; return 1; }
void CKGrpFightZone::OnStart() {}
void CKGrpFightZone::OnRestart() {}
void CKGrpFightZone::Update(CKClock* frame) { (void)frame; }
void CKGrpFightZone::Sleep() {}
void CKGrpFightZone::Freeze() {}
void CKGrpFightZone::Unfreeze() {}
void CKGrpFightZone::RegisterSquad(void* squad) { (void)squad; }
void CKGrpFightZone::UnregisterSquad(void* squad) { (void)squad; }
void CKGrpFightZone::UpdatePresence() {}
void CKGrpFightZone::SetArmed(bool on) { (void)on; }
void CKGrpFightZone::Activate() {}
void CKGrpFightZone::Deactivate() {}
void CKGrpFightZone::Stop() {}
bool CKGrpFightZone::IsCleared() { return false; }
bool CKGrpFightZone::IsTypeExhausted(std::uint32_t type) { (void)type; return false; }
std::int32_t CKGrpFightZone::CountRelease(std::uint32_t type, std::int32_t n) { (void)type; return n; }
void CKGrpFightZone::ResetReleaseCounts() {}
void CKGrpFightZone::CoolDownSpawnPoints(float seconds) { (void)seconds; }
void CKGrpFightZone::ChooseSpawnCandidates() {}
void CKGrpFightZone::ChooseSpawnCandidatesFrom(const CKFightZoneView& view) { (void)view; }
bool CKGrpFightZone::SpawnAtSpawnPoint(CKHkEnemy* enemy) { (void)enemy; return false; }
void CKGrpFightZone::ScheduleLocationSpawn(std::uint32_t location) { (void)location; }
void CKGrpFightZone::RunLocationSpawns() {}
void CKGrpFightZone::OrderTransfer(std::uint32_t rule) { (void)rule; }
void CKGrpFightZone::RunTransfers() {}
CKGrpSquad* CKGrpFightZone::FindSquadMissing(std::uint32_t type, std::int32_t n, const CKGrpSquad* excluded) { (void)type; (void)n; (void)excluded; return nullptr; }
CKGrpSquad* CKGrpFightZone::FindSquadHolding(std::uint32_t type, std::int32_t n, const CKGrpSquad* excluded) { (void)type; (void)n; (void)excluded; return nullptr; }
CKGrpSquad* CKGrpFightZone::FirstSquad(const CKGrpSquad* excluded) { (void)excluded; return nullptr; }
CKFightZoneEnemyType* CKGrpFightZone::EnemyType(std::uint32_t type) { return type < m_Types.size() ? &m_Types[type] : nullptr; }
CKGrpSquad* CKGrpFightZone::AsSquad(CKGroup* group) {
  return group != nullptr && group->IsKindOf(CKGrpSquad::kTypeId) ? static_cast<CKGrpSquad*>(group) : nullptr;
}

std::int32_t CKGrpPoolSquad::Reset(std::uint32_t mode) { return CKHookGroup::Reset(mode); }
std::int32_t CKGrpPoolSquad::Load(CKStream* stream, std::uint32_t mode) { return CKHookGroup::Load(stream, mode); }
std::int32_t CKGrpPoolSquad::AfterLoad(std::uint32_t mode) { return CKHookGroup::AfterLoad(mode); }
void CKGrpPoolSquad::ReleaseData() { CKHookGroup::ReleaseData(); }
CKObject* CKGrpPoolSquad::GetEnemyData(std::uint32_t variant) const { return variant < m_EnemyData.size() ? m_EnemyData[variant] : nullptr; }
std::uint32_t CKGrpPoolSquad::CountIdle() const { return 0; }

CKFightZoneSectorGrpRoot::CKFightZoneSectorGrpRoot() { m_u32UpdateKey = kUpdateKey; }
void CKFightZoneSectorGrpRoot::ReleaseData() { CKHookGroup::ReleaseData(); }
void CKFightZoneSectorGrpRoot::OnRestart() {}
void CKFightZoneSectorGrpRoot::Activate() {}
void CKFightZoneSectorGrpRoot::Deactivate() {}
void CKFightZoneSectorGrpRoot::Freeze() {}
void CKFightZoneSectorGrpRoot::Unfreeze() {}
