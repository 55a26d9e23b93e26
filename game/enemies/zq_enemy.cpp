#include "game/enemies/zq_enemy.h"

#include <cmath>

#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_model.h"
#include "render/anim_controller.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kZqEnemyLog = "enemies";
// How far short of a hero's centre a walking enemy stops, beyond its own radius.
constexpr float kEnemyArmLength = 0.6f;
constexpr std::uint32_t kHeroTeamGroup = 1;

CSGMovable* EnemyMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

CKGameManager* EnemyGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager) : nullptr;
}

}  // namespace

// ---- the enemy ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZqEnemy::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkEnemy::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fRadius) || !stream->ReadValue(&m_u32NoteGroup) || !stream->ReadValue(&m_fWalkSpeed)) {
    PC_LOG(Error, kZqEnemyLog, "enemy: the record is cut short");
    return 0;
  }
  if (!std::isfinite(m_fRadius) || m_fRadius < 0.0f) m_fRadius = 0.0f;
  if (!std::isfinite(m_fWalkSpeed) || m_fWalkSpeed < 0.0f) m_fWalkSpeed = 0.0f;
  return 1;
}

void CKHkZqEnemy::OnStart() {
  // Where its node stands under its parent (a sector root at the origin): a hidden node's world
  // matrix is not kept up to date.
  if (const CSGMovable* node = EnemyMovable(m_pNode); node && node->GetModellingMatrix()) {
    const GfxV3d& at = node->GetModellingMatrix()->pos;
    m_Position = CKVector3{at.x, at.y, at.z};
  }
  m_vHome = m_Position;
  if (m_u8Mode != kModeArena) ShowNode(false);
  LogSoldierData(*this);
}

void CKHkZqEnemy::RebindAnimChannels() {
  const CKEnemyModel* model = GetModel();
  CKAnmController* controller = model ? model->GetController(0) : nullptr;
  const CAnimationDictionary* table = model ? model->GetAnimationTable(0) : nullptr;
  GfxAnimation* first = table ? table->GetAnimation(0, 0) : nullptr;
  if (first == nullptr || controller == nullptr || !controller->IsKindOf(CKAnmKeyFrameController::kTypeId)) return;
  static_cast<CKAnmKeyFrameController*>(controller)->SetAnimation(first, 0.0f);
}

void CKHkZqEnemy::ShowNode(bool shown) {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(!shown);
}

void CKHkZqEnemy::SetArena(IKZqArenaReports* arena) {
  m_pArena = arena;
  m_u8Mode = arena ? kModeArena : 0;
  if (arena == nullptr) {
    m_Position = m_vHome;
    m_u32LifeFlags &= ~kLifeKilled;
    m_u8Blows = 0;
    m_u8Held = 0;
    m_pHolder = nullptr;
    m_pNoteListener = nullptr;
    if (CSGMovable* node = EnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
  }
  ShowNode(arena != nullptr);
}

void CKHkZqEnemy::WalkTowards(const CKVector3& target, float dt) {
  const CKVector3 offset{target.x - m_Position.x, 0.0f, target.z - m_Position.z};
  const float distance = std::sqrt(offset.x * offset.x + offset.z * offset.z);
  if (!(distance > 0.0f) || !(dt > 0.0f)) return;
  m_vFacing = CKVector3{offset.x / distance, 0.0f, offset.z / distance};
  const float room = distance - (m_fRadius + kEnemyArmLength);
  if (room <= 0.0f) return;
  const float step = std::fmin(room, m_fWalkSpeed * dt);
  m_Position.x += m_vFacing.x * step;
  m_Position.z += m_vFacing.z * step;
}

void CKHkZqEnemy::Update(CKClock* frame) {
  if (m_u8Mode != kModeArena) {
    if (m_pSquad != nullptr && IsInPlay() && CanBeHit()) {
      CKHkMoveCpnt* move = PlacementWalkParameters(*this);
      if (move == nullptr || !StepPlacementWalk(*this, *move, m_Walk, m_MemberRecord.m_vTargetPosition,
                                                m_MemberRecord.m_vTargetDirection, frame))
        TakePlacement();
    }
    return;
  }
  if (!CanBeHit()) {
    ShowNode(false);
    return;
  }
  if (m_u8Held) return;  // its holder moves it
  const CKGameManager* manager = EnemyGameManager();
  CKBase* teamBase = manager ? manager->m_apGroups[kHeroTeamGroup] : nullptr;
  if (frame == nullptr || teamBase == nullptr || !teamBase->IsKindOf(CKHookGroup::kTypeId)) return;
  const CKVector3* nearest = nullptr;
  float best = 0.0f;
  CKWalkBound bound;
  for (CKHook* hero = static_cast<CKHookGroup*>(teamBase)->m_pMembers; hero && bound.Step(); hero = hero->m_pNextHook) {
    const CSGMovable* node = EnemyMovable(hero->m_pNode);
    if (node == nullptr) continue;
    const CKVector3* at = node->GetWorldPosition();
    const float dx = at->x - m_Position.x, dz = at->z - m_Position.z;
    const float d = dx * dx + dz * dz;
    if (nearest == nullptr || d < best) {
      nearest = at;
      best = d;
    }
  }
  if (nearest == nullptr) return;
  WalkTowards(*nearest, frame->GetStep(0));
  if (CSGMovable* node = EnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
}

void CKHkZqEnemy::PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) {
  CKHkEnemy::PlaceAt(position, direction, arrivalMode);
  if (CSGMovable* node = EnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
}

void CKHkZqEnemy::TakePlacement() {
  m_Position = m_MemberRecord.m_vTargetPosition;
  m_vFacing = m_MemberRecord.m_vTargetDirection;
  if (CSGMovable* node = EnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
}
