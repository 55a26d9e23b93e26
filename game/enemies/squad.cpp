#include "game/enemies/squad.h"

#include "game/enemies/choreography.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/fight_zone.h"

CKGrpSquad::CKGrpSquad() { m_u32UpdateKey = kUpdateKey; }
CKGrpSquad::~CKGrpSquad() { SquadFreeMatrices(); }
bool CKGrpSquad::AcceptsMember(CKObject* object) {
  return object != nullptr && object->IsKindOf(CKHkEnemy::kTypeId) && CKHookGroup::AcceptsMember(object);
}
std::int32_t CKGrpSquad::HandleMessage(std::uint16_t messageId, void* payload) {
  return CKHookGroup::HandleMessage(messageId, payload);
}
std::int32_t CKGrpSquad::Reset(std::uint32_t mode) { return CKHookGroup::Reset(mode); }
std::int32_t CKGrpSquad::Load(CKStream* stream, std::uint32_t mode) { return CKHookGroup::Load(stream, mode); }
std::int32_t CKGrpSquad::AfterLoad(std::uint32_t mode) { return CKHookGroup::AfterLoad(mode); }
void CKGrpSquad::ReleaseData() { CKHookGroup::ReleaseData(); }
std::int32_t CKGrpSquad::ExecuteCommand(void* command) { (void)command; return 0; }
std::int32_t CKGrpSquad::BindCondition(CKBindRequest* request, std::uint32_t flag) { (void)request; (void)flag; return 1; }
void CKGrpSquad::Update(CKClock* frame) { (void)frame; }
void CKGrpSquad::Wake() {}
void CKGrpSquad::Sleep() {}
void CKGrpSquad::Freeze() {}
void CKGrpSquad::Unfreeze() {}
void CKGrpSquad::SetStep(std::uint32_t step) { (void)step; }
void CKGrpSquad::PlaceSquad() {}
void CKGrpSquad::AdvanceChoreography(CKClock* frame) { (void)frame; }
void CKGrpSquad::AdvanceChoreographyBy(float seconds) { (void)seconds; }
void CKGrpSquad::AssignPlacement(CKHkEnemy* member) { (void)member; }
void CKGrpSquad::AssignAllMembers() {}
CKHkEnemy* CKGrpSquad::SpawnMember(std::uint32_t type) { (void)type; return nullptr; }
void CKGrpSquad::PlaceNewMember(CKHkEnemy* enemy) { (void)enemy; }
void CKGrpSquad::SpawnAll() {}
void CKGrpSquad::SpawnPending() {}
void CKGrpSquad::RefillType(std::uint32_t type) { (void)type; }
void CKGrpSquad::AddOneOfType(std::uint32_t type) { (void)type; }
void CKGrpSquad::ScheduleRefills() {}
void CKGrpSquad::RunRefillTimers(float seconds) { (void)seconds; }
void CKGrpSquad::ProcessDepartures() {}
void CKGrpSquad::ReleaseMember(CKHkEnemy* member) { (void)member; }
void CKGrpSquad::ReleaseAll() {}
std::int32_t CKGrpSquad::TotalOfType(std::uint32_t type) { (void)type; return 0; }
std::int32_t CKGrpSquad::CountPlacementsOfType(std::uint32_t type) const { (void)type; return 0; }
std::int32_t CKGrpSquad::MissingOfType(std::uint32_t type) { (void)type; return 0; }
bool CKGrpSquad::HasPending() const { return false; }
CKSquadTypeCounters* CKGrpSquad::Counters(std::uint32_t type) { return type < m_Counters.size() ? &m_Counters[type] : nullptr; }
bool CKGrpSquad::PrefersSpawnPoint(std::uint32_t index) { return index < m_Preferences.size() && m_Preferences[index] == 1; }
void CKGrpSquad::AddCounter(std::int8_t* counter, std::int32_t delta) { (void)counter; (void)delta; }
CKGrpFightZone* CKGrpSquad::GetFightZone() const {
  return m_pParent != nullptr && m_pParent->IsKindOf(CKGrpFightZone::kTypeId) ? static_cast<CKGrpFightZone*>(m_pParent) : nullptr;
}
const CKSquadStep* CKGrpSquad::GetCurrentStep() const { return m_u8CurrentStep < m_Steps.size() ? &m_Steps[m_u8CurrentStep] : nullptr; }
CKChoreoKey* CKGrpSquad::GetCurrentKey() const { return nullptr; }
CKVector3 CKGrpSquad::GetPosition() const { return CKVector3{0.0f, 0.0f, 0.0f}; }
void CKGrpSquad::SquadReportShortArray(const char* what, std::uint32_t index) { (void)what; (void)index; }
void CKGrpSquad::SquadClearCounters() {}
void CKGrpSquad::SquadFreeMatrices() {}
