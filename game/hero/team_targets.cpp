// The targets a hero marks on screen and the shots the team fires at them.
#include <bit>
#include <cmath>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "fx/target_cursor.h"
#include "game/enemies/projectile.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/viewport.h"

namespace {

constexpr float kTwoPi = 6.28318530718f;
constexpr std::uint32_t kLaunchKind = 21;

// Accepts a null manager, so callers can pass the result of HeroGameManager unchecked.
CKGrpZqEnemy* EnemyGroup(IKCommonGameManager* manager) {
  CKBase* group = manager ? manager->m_apGroups[0] : nullptr;
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

bool IsValidTarget(CKHkZqEnemy* enemy) { return enemy->CanBeHit() && !enemy->m_u8GrabPending && enemy->m_pHolder == nullptr; }

// The query starts out holding the enemy's own position, so an enemy that does not fill in an aim
// point on message 0x400 still gives a usable one.
CKVector3 AimPointOf(CKHkZqEnemy* enemy, CKObject* asker) {
  CKAimPointQuery query;
  query.m_pAsker = asker;
  query.m_vPoint = enemy->m_Position;
  enemy->HandleMessage(0x400, &query);
  return query.m_vPoint;
}

// Clears the caller's pointer whatever kind of node it held, so the same cursor cannot be released
// twice through it.
void ReleaseCursor(CKObject*& cursor, const CKObject* owner) {
  if (cursor && cursor->IsKindOf(CKTargetCursorNodeFx::kTypeId)) static_cast<CKTargetCursorNodeFx*>(cursor)->StopAndRelease(owner, false);
  cursor = nullptr;
}

}  // namespace

// Where the enemy's aim point lies on the screen (x, y in 0..1, y down), when its node was drawn
// in the last rendered frame.
bool CKGrpZqHero::ScreenPointOf(CKHkZqEnemy* enemy, float out[2]) {
  const CKObject* node = enemy->m_pNode;
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId) ||
      static_cast<const CSGLeaf*>(node)->GetFrameStamp() != GetRenderFrameStamp())
    return false;
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  if (viewport == nullptr) return false;
  const CKVector3 aim = AimPointOf(enemy, this);
  const float point[3] = {aim.x, aim.y, aim.z};
  viewport->ProjectToScreen(point, out, false);
  return true;
}

// The pointer leads into the array itself. RemoveTarget shifts entries, so it should not be kept
// across a removal.
const CKGrpZqHero::Target* CKGrpZqHero::GetTarget(std::uint32_t index) const {
  return index < m_u32TargetCount ? &m_aTargets[index] : nullptr;
}

// Later entries move down one place, which keeps the marking order. Removing index 1 of three
// moves entry 2 to 1 and resets entry 2, so a cursor is never listed twice. The index must be
// below the count, since the count is lowered without a check.
void CKGrpZqHero::RemoveTarget(std::uint32_t index) {
  ReleaseCursor(m_aTargets[index].m_pCursor, this);
  for (std::uint32_t i = index + 1; i < m_u32TargetCount; ++i) m_aTargets[i - 1] = m_aTargets[i];
  --m_u32TargetCount;
  m_aTargets[m_u32TargetCount] = Target{};
}

void CKGrpZqHero::MarkTargetsNearPointer(std::uint32_t markerValue, const float point[2], float radius) {
  m_u32MarkerValue = markerValue;
  IKCommonGameManager* manager = HeroGameManager();
  CKGrpZqEnemy* enemies = EnemyGroup(manager);
  if (enemies == nullptr) return;
  const std::uint32_t shots = manager->m_u8ShotsLeft;
  // The pointer's y runs up while ScreenPointOf gives y running down, so a pointer y of 0.2 is
  // compared as 0.8.
  const float px = point[0], py = 1.0f - point[1];
  // The list never grows past the shots left, nor past the array's capacity.
  for (std::uint32_t e = 0; e < enemies->GetActiveCount() && m_u32TargetCount < shots && m_u32TargetCount < kTargetCapacity;
       ++e) {
    CKHkEnemy* member = enemies->GetActiveEnemy(e);
    if (member == nullptr || !member->IsKindOf(CKHkZqEnemy::kTypeId)) continue;
    auto* enemy = static_cast<CKHkZqEnemy*>(member);
    if (!IsValidTarget(enemy)) continue;
    bool listed = false;
    for (std::uint32_t i = 0; i < m_u32TargetCount; ++i) listed = listed || m_aTargets[i].m_pEnemy == enemy;
    float screen[2] = {};
    if (listed || !ScreenPointOf(enemy, screen)) continue;
    const float dx = screen[0] - px, dy = screen[1] - py;
    // Both axes are fractions of the screen, so on a screen that is not square the radius covers
    // an ellipse in pixels. A target exactly on the edge is not marked.
    if (dx * dx + dy * dy >= radius * radius) continue;
    m_aTargets[m_u32TargetCount++] = Target{enemy, nullptr};
  }
  // As soon as there is one target for each shot, firing starts without waiting for the hold
  // count. With no shots left both sides are 0, and StartFiring returns on its empty list.
  if (m_u32TargetCount == shots) StartFiring(true);
}

// Both loops run from the end, because RemoveTarget shifts later entries down and a forward loop
// would skip one. The IsInPlay pass must come first, as IsValidTarget reads the enemy itself.
void CKGrpZqHero::PruneTargets() {
  IKCommonGameManager* manager = HeroGameManager();
  CKGrpZqEnemy* enemies = EnemyGroup(manager);
  // An enemy out of play (or gone with its sector) has left the group's list: its entry goes
  // before anything reads it.
  for (std::uint32_t i = m_u32TargetCount; i-- > 0;)
    if (enemies == nullptr || !enemies->IsInPlay(m_aTargets[i].m_pEnemy)) RemoveTarget(i);
  if (manager == nullptr) return;
  // More targets than shots: cleared, unless firing. A target that stopped being valid leaves
  // the list either way, so no shot goes to a dead or held enemy.
  if (m_u32TargetCount > manager->m_u8ShotsLeft) ClearTargets(true);
  for (std::uint32_t i = m_u32TargetCount; i-- > 0;)
    if (!IsValidTarget(static_cast<CKHkZqEnemy*>(m_aTargets[i].m_pEnemy))) RemoveTarget(i);
}

// Reads each enemy directly, so the list must have been pruned beforehand. A target whose cursor
// could not be taken stays listed and gets another try on the next call.
void CKGrpZqHero::UpdateTargetCursors() {
  for (std::uint32_t i = 0; i < m_u32TargetCount; ++i) {
    Target& target = m_aTargets[i];
    if (target.m_pCursor == nullptr) target.m_pCursor = TakeFxNode(m_pCursorFxData);
    if (target.m_pCursor == nullptr || !target.m_pCursor->IsKindOf(CKTargetCursorNodeFx::kTypeId)) continue;
    const CKVector3 point = AimPointOf(static_cast<CKHkZqEnemy*>(target.m_pEnemy), this);
    static_cast<CKTargetCursorNodeFx*>(target.m_pCursor)->SetPosition(this, point.x, point.y, point.z);
  }
}

// Without force, firing starts only while exactly one hold is active. A run already under way is
// not restarted, so its shot cycle goes on.
void CKGrpZqHero::StartFiring(bool force) {
  if (!force && m_u8HoldCount != 1) return;
  if (IsFiring() || m_u32TargetCount == 0) return;
  // A time far in the past lets the first FireAtTargets call pass its interval check, and the
  // cycle of -1 makes that shot pick target 0.
  m_fLastShot = -1000.0f;
  m_i8ShotCycle = -1;
  m_u32GameFlags |= kGameFiring;
}

// Draws a distance and an angle separately, so points gather more densely near the centre than an
// even spread over the disc would. The height of the centre is kept.
CKVector3 CKGrpZqHero::RandomShotPoint(const CKVector3& centre, float spread) {
  const float d = static_cast<float>(RandomInt()) / 32767.0f * spread;
  const float a = static_cast<float>(RandomInt()) / 32767.0f * kTwoPi;
  return CKVector3{centre.x + d * std::sin(a), centre.y, centre.z + d * std::cos(a)};
}

void CKGrpZqHero::FireAtTargets(CKClock* frame) {
  if (!IsFiring()) return;
  IKCommonGameManager* manager = HeroGameManager();
  if (manager == nullptr) return;
  // Running out of shots is what ends firing here; an empty target list does not, since shots then
  // go to random points.
  if (manager->m_u8ShotsLeft == 0) {
    m_u32GameFlags &= ~kGameFiring;
    return;
  }
  const float now = heroimpl::GameTimeOf(frame);
  if (now - m_fLastShot < m_fShotInterval) return;
  m_fLastShot = now;
  manager->OnHeroShot();
  CKObject* target = nullptr;
  CKVector3 point{0.0f, 0.0f, 0.0f};
  if (m_u32TargetCount > 0) {
    // Steps through the targets in turn and wraps around. With two targets and a cycle of 1, next
    // becomes 2 and falls back to 0. The same test covers a list that shrank between shots.
    std::uint32_t next = m_i8ShotCycle < 0 ? 0 : static_cast<std::uint32_t>(m_i8ShotCycle) + 1;
    if (next >= m_u32TargetCount) next = 0;
    m_i8ShotCycle = static_cast<std::int8_t>(next);
    target = m_aTargets[next].m_pEnemy;
  }
  if (target != nullptr) {
    point = static_cast<CKHkZqEnemy*>(target)->m_Position;
  } else {
    // With no target left, the shot lands at random around the current hero, or around the world
    // origin when there is none.
    const CKHkHero* current = GetCurrentHero();
    point = RandomShotPoint(current ? current->m_position : CKVector3{0.0f, 0.0f, 0.0f}, m_fShotSpread);
  }
  // The launch point is raised above the chosen spot because the projectile is sent straight down.
  point.y += m_fShotHeight;
  if (m_pProjectileAccessor == nullptr || !m_pProjectileAccessor->IsKindOf(CKProjectileAccessor::kTypeId)) return;
  CKProjectileType* type = static_cast<CKProjectileAccessor*>(m_pProjectileAccessor)->GetProjectileType();
  if (type == nullptr) return;
  // The shot value is the launch speed's four bytes. The marker value stands where the shooter
  // goes: a word is no object here, so the shots name no shooter.
  CKLockRecord lock;
  lock.m_pTarget = target;
  lock.m_u32OwnerWord = kLaunchKind;
  type->LaunchLocked(point, CKVector3{0.0f, -1.0f, 0.0f}, std::bit_cast<float>(m_u32ShotValue), nullptr, &lock,
                     nullptr);
}

// Holds are counted, so overlapping ones must each be released. Only the release that brings the
// count to 0 clears the list; a release at 0 is ignored, and the count stops at 255 rather than
// wrapping.
void CKGrpZqHero::HoldTargets(bool on) {
  if (on) {
    if (m_u8HoldCount < 255) ++m_u8HoldCount;
    return;
  }
  if (m_u8HoldCount == 0) return;
  if (--m_u8HoldCount == 0) ClearTargets(true);
}

// Even a forced clear does nothing while firing, which keeps the targets for the shots still to
// come.
void CKGrpZqHero::ClearTargets(bool force) {
  if (!force && m_u8HoldCount != 1) return;
  if (IsFiring()) return;
  for (std::uint32_t i = 0; i < m_u32TargetCount; ++i) {
    ReleaseCursor(m_aTargets[i].m_pCursor, this);
    m_aTargets[i] = Target{};
  }
  m_u32TargetCount = 0;
}
