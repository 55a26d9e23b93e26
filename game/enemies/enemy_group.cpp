#include "game/enemies/enemy_group.h"

#include <cmath>

#include "core/io/stream.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kEnemyGroupLog = "enemies";

}  // namespace

// ---- CKGrpEnemy ------------------------------------------------------------------------------------------------------

CKGrpEnemy::CKGrpEnemy() { m_u32UpdateKey = kUpdateKey; }
CKGrpEnemy::~CKGrpEnemy() = default;

void CKGrpEnemy::ReleaseData() {
  CKHookGroup::ReleaseData();
  m_HitDefinitions.clear();
  m_FrozenWith.clear();
  m_PoolNodes.clear();
}

std::int32_t CKGrpEnemy::HandleMessage(std::uint16_t messageId, void* payload) {
  return CKHookGroup::HandleMessage(messageId, payload);
}

std::int32_t CKGrpEnemy::Reset(std::uint32_t mode) { return CKHookGroup::Reset(mode); }

std::int32_t CKGrpEnemy::Load(CKStream* stream, std::uint32_t mode) { return CKHookGroup::Load(stream, mode); }

std::int32_t CKGrpEnemy::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHookGroup::AfterLoad(mode);
  m_u32ActiveCount = 0;
  return result;
}

void CKGrpEnemy::Freeze() {}
void CKGrpEnemy::Unfreeze() {}
void CKGrpEnemy::GetAnchorMatrix(std::uint32_t index, CKMatrix* out) {
  (void)index;
  (void)out;
}

std::unique_ptr<CKEnemyHitDefinition> CKGrpEnemy::CreateHitDefinition() { return std::make_unique<CKEnemyHitDefinition>(); }
void CKGrpEnemy::SaveHitDefinition(CKStream* stream, const CKEnemyHitDefinition& definition) {
  (void)stream;
  (void)definition;
}
bool CKGrpEnemy::LoadHitDefinition(CKStream* stream, CKEnemyHitDefinition* definition) {
  (void)stream;
  (void)definition;
  return true;
}

bool CKGrpEnemy::AddActiveEnemy(CKHkEnemy* enemy) {
  if (enemy == nullptr || m_u32ActiveCount >= kMaxActive) return false;
  m_apActive[m_u32ActiveCount++] = enemy;
  return true;
}

void CKGrpEnemy::RemoveActiveEnemy(CKHkEnemy* enemy) {
  for (std::uint32_t i = 0; i < m_u32ActiveCount; ++i) {
    if (m_apActive[i] != enemy) continue;
    m_apActive[i] = m_apActive[--m_u32ActiveCount];
    m_apActive[m_u32ActiveCount] = nullptr;
    return;
  }
}

const CKEnemyHitDefinition* CKGrpEnemy::GetHitDefinition(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_HitDefinitions.size()) return nullptr;
  return m_HitDefinitions[static_cast<std::size_t>(index)].get();
}

bool CKGrpEnemy::AnyEnemyInCone(float x, float y, float z, float dirX, float dirY, float dirZ, float halfAngle,
                                float maxDistance) const {
  (void)x, (void)y, (void)z, (void)dirX, (void)dirY, (void)dirZ, (void)halfAngle, (void)maxDistance;
  return false;
}

bool CKGrpEnemy::AnyEnemyWithinRadius(float x, float y, float z, float radius) const {
  (void)x, (void)y, (void)z, (void)radius;
  return false;
}

void CKGrpEnemy::SetCurrentZone(CKGrpFightZone* zone) {
  if (m_pCurrentZone == nullptr) m_pCurrentZone = zone;
}

void CKGrpEnemy::ClearCurrentZone(CKGrpFightZone* zone) {
  if (m_pCurrentZone == zone) m_pCurrentZone = nullptr;
}

// ---- CKGrpZqEnemy ----------------------------------------------------------------------------------------------------

std::int32_t CKGrpZqEnemy::HandleMessage(std::uint16_t messageId, void* payload) {
  return CKGrpEnemy::HandleMessage(messageId, payload);
}
std::int32_t CKGrpZqEnemy::Reset(std::uint32_t mode) { return CKGrpEnemy::Reset(mode); }
std::int32_t CKGrpZqEnemy::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}
std::int32_t CKGrpZqEnemy::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGrpEnemy::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  m_pBench = m_pMembers;
  m_pMembers = nullptr;
  return 1;
}
std::int32_t CKGrpZqEnemy::AfterLoad(std::uint32_t mode) { return CKGrpEnemy::AfterLoad(mode); }
std::int32_t CKGrpZqEnemy::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  return CKGrpEnemy::BindCondition(request, flag);
}
void CKGrpZqEnemy::OnStart() {}
void CKGrpZqEnemy::OnRestart() {}
void CKGrpZqEnemy::OnBeforeStop() {}
void CKGrpZqEnemy::Update(CKClock* frame) { (void)frame; }
void CKGrpZqEnemy::ReleaseData() {
  CKGrpEnemy::ReleaseData();
  m_pBench = nullptr;
}

bool CKGrpZqEnemy::IsZoneRunning() { return m_pComponent != nullptr && (m_u32ZoneFlags & kZoneFlag) != 0; }
bool CKGrpZqEnemy::IsColourFlagSet() { return m_pComponent != nullptr && (m_u32ZoneFlags & kColourFlag) != 0; }
std::uint32_t CKGrpZqEnemy::GetEnemyClassId(std::uint32_t) { return 25; }
TypeId CKGrpZqEnemy::GetEnemyDataTypeId(std::uint32_t) { return 2310; }
bool CKGrpZqEnemy::IsSingleModel(std::uint32_t) { return false; }
std::uint32_t CKGrpZqEnemy::GetPartCount(std::uint32_t) { return 1; }
std::uint32_t CKGrpZqEnemy::GetBoneCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetKindValueA(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetKindValueB(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetVolumeCount(std::uint32_t) { return 10; }
std::uint32_t CKGrpZqEnemy::GetHitSphereCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetFollowerCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetParticleNodeCount(std::uint32_t) { return 6; }
std::uint32_t CKGrpZqEnemy::GetTrailCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetInstanceNodeCount(std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetChannelCount(std::uint32_t, std::uint32_t) { return 1; }
std::uint32_t CKGrpZqEnemy::GetKindTableA(std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetKindTableB(std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t CKGrpZqEnemy::GetKindValueC(std::uint32_t) { return 0; }
void CKGrpZqEnemy::OnFightZoneActivated(CKGrpFightZone* zone) { SetCurrentZone(zone); }
void CKGrpZqEnemy::OnFightZoneDeactivated(CKGrpFightZone* zone) { ClearCurrentZone(zone); }
void CKGrpZqEnemy::OnEnemyRemoved(CKHkEnemy* enemy) { (void)enemy; }
std::unique_ptr<CKEnemyHitDefinition> CKGrpZqEnemy::CreateHitDefinition() {
  auto definition = CKGrpEnemy::CreateHitDefinition();
  definition->m_bHasExtra = true;
  return definition;
}
void CKGrpZqEnemy::SaveHitDefinition(CKStream* stream, const CKEnemyHitDefinition& definition) {
  CKGrpEnemy::SaveHitDefinition(stream, definition);
}
bool CKGrpZqEnemy::LoadHitDefinition(CKStream* stream, CKEnemyHitDefinition* definition) {
  return CKGrpEnemy::LoadHitDefinition(stream, definition);
}
bool CKGrpZqEnemy::CanStartAttack(std::uint32_t) { return false; }
bool CKGrpZqEnemy::StartAttack(std::uint32_t) { return false; }
bool CKGrpZqEnemy::EndAttack(std::uint32_t) { return false; }
bool CKGrpZqEnemy::IsZoneType(std::uint32_t) const { return false; }
float CKGrpZqEnemy::GetLeadershipDelay() const { return 0.0f; }
CKObject* CKGrpZqEnemy::GetDesignatedObject() const { return nullptr; }
CKHookGroup* CKGrpZqEnemy::GetLeadershipGroup() const { return nullptr; }
std::uint8_t CKGrpZqEnemy::GetZoneOption() const { return 0; }
void CKGrpZqEnemy::SetLeader(CKHkZqEnemy* leader, bool) { m_pLeader = leader; }
void CKGrpZqEnemy::DropLeadership(CKHkZqEnemy*) {}
CKHkZqEnemy* CKGrpZqEnemy::FindSuccessor(CKHkZqEnemy*) { return nullptr; }
void CKGrpZqEnemy::RunSuccession(float) {}
void CKGrpZqEnemy::FireEvent(std::uint32_t) {}
void CKGrpZqEnemy::FireColourEvent(std::uint32_t) {}
void CKGrpZqEnemy::TriggerAmbush(CKHkEnemy*) {}
void CKGrpZqEnemy::OnEnemyHit(CKHkZqEnemy*) {}
void CKGrpZqEnemy::CreditArenaHit(CKHkEnemy*) {}
void CKGrpZqEnemy::StartAlert() {}
std::uint8_t CKGrpZqEnemy::ChooseColour(CKHkEnemy*) { return kNoColour; }
bool CKGrpZqEnemy::CountKills(std::uint32_t n) {
  m_u32CountedKills += n;
  return false;
}
void CKGrpZqEnemy::ReleaseCameraHold() { m_u32ZoneFlags &= ~kCameraHeld; }

bool CKGrpZqEnemy::HasMember(const CKHook* hook) const {
  std::uint32_t guard = 0;
  for (const CKHook* member = m_pMembers; member && guard < kMaxMembers; member = member->m_pNextHook, ++guard)
    if (member == hook) return true;
  return false;
}

// ---- the bench of the arena and the musical fight ---------------------------------------------------------------------

void CKGrpZqEnemy::EnterArena(IKZqArenaReports* arena) {
  m_pArena = arena;
  if (m_pBench == nullptr) return;
  CKHook* last = m_pBench;
  std::uint32_t count = 1;
  CKWalkBound bound;
  for (; last->m_pNextHook && bound.Step(); last = last->m_pNextHook) ++count;
  CKWalkBound members;
  for (CKHook* hook = m_pBench; hook && members.Step(); hook = hook->m_pNextHook)
    if (hook->IsKindOf(CKHkZqEnemy::kTypeId)) static_cast<CKHkZqEnemy*>(hook)->SetArena(arena);
  last->m_pNextHook = m_pMembers;
  m_pMembers = m_pBench;
  m_pBench = nullptr;
  PC_LOG(Info, kEnemyGroupLog, "enemies: %u in the arena", count);
}

void CKGrpZqEnemy::LeaveArena() {
  m_pArena = nullptr;
  m_bTotemUp = false;
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook)
    if (hook->IsKindOf(CKHkZqEnemy::kTypeId)) static_cast<CKHkZqEnemy*>(hook)->SetArena(nullptr);
  if (m_pMembers == nullptr) return;
  CKHook* last = m_pMembers;
  CKWalkBound tail;
  while (last->m_pNextHook && tail.Step()) last = last->m_pNextHook;
  last->m_pNextHook = m_pBench;
  m_pBench = m_pMembers;
  m_pMembers = nullptr;
}

void CKGrpZqEnemy::SetTotem(const CKVector3* at) {
  m_bTotemUp = at != nullptr && m_pArena != nullptr;
  if (at) m_vTotem = *at;
}

bool CKGrpZqEnemy::StrikeTotem(CKObject* hero, const CKVector3& position, const CKVector3& facing, float reach) {
  if (!m_bTotemUp || m_pArena == nullptr || std::fabs(m_vTotem.y - position.y) > 2.0f) return false;
  const float dx = m_vTotem.x - position.x, dz = m_vTotem.z - position.z;
  const float r = reach + kTotemRadius;
  if (!(dx * dx + dz * dz < r * r) || dx * facing.x + dz * facing.z < 0.0f) return false;
  m_pArena->AddComboHit(hero);
  return true;
}
