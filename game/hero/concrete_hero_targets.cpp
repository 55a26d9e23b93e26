// The game hero's target search, the nodes of its node list (aim marker and
// second node), the compass layer of a kind-1 hero and the phases its
// propelled moves belong to.

#include <cfloat>
#include <cmath>

#include "core/objects/yellow_pages.h"
#include "core/game/game_manager.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/enemy_target.h"
#include "game/mechanisms/meca_group.h"
#include "render/anim_controller.h"
#include "render/renderer.h"
#include "render/viewport.h"
#include "render/sg_hierarchy.h"

using namespace heroflag;

namespace {

// The tuning angle of the narrow second pass of the search.
constexpr std::uint32_t kNarrowConeAngle = 0;
// Accepted enemies the search compares at most.
constexpr std::uint32_t kTargetListCapacity = 50;
constexpr std::uint32_t kCompassBit = 1u << 10;  // D0 bit 10
constexpr std::uint8_t kCompassLayer = 2;

CKGrpZqEnemy* TargetEnemyGroup() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKGameManager*>(object)->m_apGroups[0];
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

float HalfConeCosine(float coneDegrees) { return std::cos(coneDegrees * 0.5f * game::kRadiansPerDegree); }

}  // namespace

// ---------------------------------------------------------------- the target search

void CKHkZqHero::StrikeArenaOnBasePhase() {
  if (!IsAttacking()) {
    m_struckPhase = 0;
    m_struckStep = -1;
    return;
  }
  if (m_struckPhase == m_actionCode && m_struckStep == m_comboStep) return;
  StrikeArenaInReach();
}

// Soldiers fighting through their volumes are not walked here: the attack volume reaches their
// hurt volumes and their own reaction applies the blow.
void CKHkZqHero::StrikeArenaInReach() {
  m_struckPhase = m_actionCode;
  m_struckStep = m_comboStep;
  CKGrpZqEnemy* group = TargetEnemyGroup();
  if (group == nullptr || AttackTypeOfPhase() == 0) return;  // a phase that deals no blow (an attack's end)
  CKHkZqEnemy* struck[CKGrpZqEnemy::kMaxActive];
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < group->GetActiveCount() && count < CKGrpZqEnemy::kMaxActive; ++i) {
    CKHkEnemy* hook = group->GetActiveEnemy(i);
    if (hook == nullptr || !hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* enemy = static_cast<CKHkZqEnemy*>(hook);
    if (enemy->m_u8Mode != CKHkZqEnemy::kModeArena && enemy->m_pNoteListener == nullptr) continue;
    if (!enemy->CanBeHit() || std::fabs(enemy->m_Position.y - m_position.y) > 2.0f) continue;
    const CKVector3 offset{enemy->m_Position.x - m_position.x, 0.0f, enemy->m_Position.z - m_position.z};
    const float reach = GetRadius() + enemy->GetRadius() + kStrikeReach;
    if (!(offset.x * offset.x + offset.z * offset.z < reach * reach)) continue;
    if (offset.x * m_facing.x + offset.z * m_facing.z < 0.0f) continue;
    struck[count++] = enemy;
  }
  // Blows after the walk: a kill may take the enemy out of the list.
  for (std::uint32_t i = 0; i < count; ++i) struck[i]->TakeBlow(this);
}

CKObject* CKHkZqHero::FindTarget(float radius, float coneDegrees, const CKVector3* centre,
                                 const TargetOptions& options, const CKVector3* aim) {
  CKGrpZqEnemy* group = TargetEnemyGroup();
  if (group == nullptr) return nullptr;
  const CKVector3 c = centre ? *centre : m_position;
  const CKVector3 a = aim ? *aim : m_wantedDirection;
  const float h = HalfConeCosine(coneDegrees);
  const float r2 = radius * radius;

  // 1. The partners' candidates.
  CKObject* partners[2] = {};
  std::uint32_t partnerCount = 0;
  if (options.m_bExcludePartners && m_team) {
    for (std::uint8_t i = 0; i < 3; ++i) {
      const CKHkHero* other = i == m_teamIndex ? nullptr : m_team->GetHero(i);
      if (other && other->m_wantedTarget && partnerCount < 2) partners[partnerCount++] = other->m_wantedTarget;
    }
  }

  struct Entry {
    CKHkZqEnemy* m_pEnemy;
    CKVector3 m_vDirection;
    float m_fDistanceSq;
  };
  Entry list[kTargetListCapacity];
  std::uint32_t count = 0;
  std::int32_t best = -1;
  float bestDistance = FLT_MAX;
  float bestDot = h;
  // The enemies in play (the group's active list holds at most the list's capacity).
  for (std::uint32_t i = 0; i < group->GetActiveCount(); ++i) {
    CKHkEnemy* hook = group->GetActiveEnemy(i);
    if (hook == nullptr || !hook->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* enemy = static_cast<CKHkZqEnemy*>(hook);
    // 2. Enemies the search may take.
    if (!enemy->IsInCurrentSector() || !enemy->CanBeHit()) continue;
    bool taken = false;
    for (std::uint32_t i = 0; i < partnerCount; ++i) taken = taken || partners[i] == enemy;
    if (taken || (options.m_bGrabbable && !enemy->IsGrabbable()) || (options.m_bSkipMode1 && enemy->m_u8Kind == 1))
      continue;
    // 3. Inside the radius and the cone.
    const CKVector3 offset{enemy->m_Position.x - c.x, 0.0f, enemy->m_Position.z - c.z};
    const float distanceSq = offset.x * offset.x + offset.z * offset.z;
    if (!(distanceSq < r2)) continue;
    const CKVector3 d = game::HorizontalDirection(offset);
    const float dot = game::Dot(d, a);
    if (!(dot > h)) continue;
    // 4. Kept (past the capacity, the last place is replaced).
    const std::uint32_t slot = count < kTargetListCapacity ? count++ : kTargetListCapacity - 1;
    list[slot] = Entry{enemy, d, distanceSq};
    // 5. The best so far.
    if (options.m_bNearest ? distanceSq < bestDistance : dot > bestDot) {
      best = static_cast<std::int32_t>(slot);
      bestDistance = distanceSq;
      bestDot = dot;
    }
  }
  if (best < 0) return nullptr;
  // 6. Narrowing: a nearer enemy close to the first best's direction wins.
  if (count > 1) {
    const float g = HalfConeCosine(static_cast<float>(m_au16TuningAngles[kNarrowConeAngle]));
    const CKVector3 first = list[best].m_vDirection;
    float current = list[best].m_fDistanceSq;
    std::int32_t narrowed = best;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (static_cast<std::int32_t>(i) == best) continue;
      if (list[i].m_fDistanceSq < current && game::Dot(list[i].m_vDirection, first) > g) {
        narrowed = static_cast<std::int32_t>(i);
        current = list[i].m_fDistanceSq;
      }
    }
    best = narrowed;
  }
  return list[best].m_pEnemy;
}

// ---------------------------------------------------------------- the aim target

CKObject* CKHkZqHero::FindAimTarget() {
  constexpr std::uint32_t kAngleAimCone = 4;
  const float h = HalfConeCosine(static_cast<float>(m_au16TuningAngles[kAngleAimCone]));
  CKHkEnemyTarget* best = nullptr;
  std::int32_t bestInterest = 1;
  float bestDot = -1.0f;
  // The mechanism group's active list, up to its first null entry.
  const CKGrpMeca* mechanisms = CKHkMeca::GetMechanismGroup();
  for (std::uint32_t i = 0; mechanisms != nullptr; ++i) {
    CKHkMeca* meca = mechanisms->GetActive(i);
    if (meca == nullptr) break;
    if (!meca->IsKindOf(CKHkEnemyTarget::kTypeId)) continue;
    auto* target = static_cast<CKHkEnemyTarget*>(meca);
    if (!game::IsNodeInCurrentSector(target->m_pNode)) continue;
    const std::int32_t interest = target->GetTargetPriority(this, m_position);
    if (interest < 1) continue;
    const CKVector3 at = target->GetPosition();
    const CKVector3 offset{at.x - m_position.x, 0.0f, at.z - m_position.z};
    const float dot = game::Dot(m_facing, game::HorizontalDirection(offset));
    if (!(dot > h)) continue;
    if (interest > bestInterest || dot > bestDot) {
      best = target;
      bestInterest = interest;
      bestDot = dot;
    }
  }
  return best;
}

// ---------------------------------------------------------------- the node list

CKObject* CKHkZqHero::ListedNode(std::uint32_t index) const {
  return m_extraRefs && index < CountExtraRefs() ? m_extraRefs[index] : nullptr;
}

namespace {

// The marker's size is tuning float 20; its width follows the display aspect over 4:3.
constexpr std::uint32_t kFloatMarkerScale = 20;
float AimMarkerHorizontalFactor() {
  const CRenderer* renderer = GetRenderer();
  const CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  return viewport != nullptr ? viewport->GetDisplayAspect() / (4.0f / 3.0f) : 1.0f;
}

CSGLeaf* ListedLeaf(const CKHkZqHero* hero, std::uint32_t index) {
  CKObject* node = hero->ListedNode(index);
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

}  // namespace

void CKHkZqHero::ShowSecondNode(bool shown) {
  if (m_kind != 0 && m_kind != 1) return;
  if (CSGLeaf* node = ListedLeaf(this, 1)) node->SetFrozen(!shown);
}

void CKHkZqHero::SetSecondNodeOffset(const CKVector3& offset) {
  if (m_kind != 0 && m_kind != 1) return;
  if (CSGLeaf* node = ListedLeaf(this, 1)) game::PlaceNode(node, offset);
}

void CKHkZqHero::UpdateAimMarker(bool shown, const float* cursor) {
  CSGLeaf* node = ListedLeaf(this, 0);
  if (node) node->SetFrozen(!shown);
  if (cursor) {
    m_cursor[0] = cursor[0];
    m_cursor[1] = cursor[1];
    m_cursor[2] = 0.0f;
  }
  if (node == nullptr) return;
  // On the screen at the cursor, facing +z with its right along -x, sized by the marker scale.
  CKMatrix matrix;
  matrix.right = GfxV3d{-1.0f, 0.0f, 0.0f};
  matrix.up = GfxV3d{0.0f, 1.0f, 0.0f};
  matrix.at = GfxV3d{0.0f, 0.0f, 1.0f};
  matrix.pos = GfxV3d{m_cursor[0], m_cursor[1], m_cursor[2]};
  matrix.type = 0;
  matrix.pad1 = matrix.pad2 = matrix.pad3 = 0;
  node->SetMatrix(&matrix);
  const float scale = m_afTuningFloats[kFloatMarkerScale];
  node->ScaleXYZ(scale * AimMarkerHorizontalFactor(), scale, scale);
}

// ---------------------------------------------------------------- animation layer 2, propelled phases

void CKHkZqHero::AnimationPostUpdate(CKClock* frame) {
  (void)frame;
  if (m_kind != 1) return;
  if (m_actionFlags & kCompassBit) {
    if (W(0) & kW0AnimationStarted)
      PlayLayerAnimation(kCompassLayer, m_currentAnim, m_lastStart, m_lastBlend);
    else
      AdvanceLayer(kCompassLayer, m_lastAdvance);
    return;
  }
  // Off: the layer fades out over the last blend time, once, while the main layer plays.
  const CKBlendDriver* layer = GetLayer(kCompassLayer);
  const CKAnmKeyFrameController* front = layer ? layer->GetSideController(layer->m_i32TargetSide) : nullptr;
  if (front && front->GetAnimation() && MainLayerHasAnimation())
    PlayLayerAnimation(kCompassLayer, -2, 0.0f, m_lastBlend);
}

bool CKHkZqHero::IsPropelledByAction(CKClock* frame, std::uint8_t index) {
  (void)frame;
  (void)index;
  const std::uint8_t p = m_actionCode;
  return (p >= 1 && p <= 5) || p == 11 || p == 12 || (p >= 15 && p <= 21) || (p >= 24 && p <= 26);
}
