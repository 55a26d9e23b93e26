// The soldier's reaction to what happened to it this frame (death requests, grabs, hits and
// blocks) and its decision: the target, the ambush, the approach point, the band and the attack.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/game/game_manager.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/quake_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

// Attack ids: one that cannot be blocked, and the range that shakes the enemy.
constexpr std::uint32_t kZqDecideUnblockable = 21;
constexpr std::uint32_t kZqDecideQuakeFirst = 29;
constexpr std::uint32_t kZqDecideQuakeLast = 33;
constexpr float kZqDecideHeightLimit = 2.0f;
// Cosine of the widest angle between the enemy's forward axis and its target that still allows an
// attack: 0.85 is about 32 degrees to either side.
constexpr float kZqDecideFacing = 0.85f;
constexpr float kZqDecideDegrees = 0.01745329f;
// Multiplied by the ground probe's far height this gives the radius of the path sweep, so a taller
// probe needs a wider corridor.
constexpr float kZqDecidePathRadius = 0.3f;
constexpr std::uint8_t kZqDecideHeroTeam = 1;

CKGameManager* ZqDecideGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager) : nullptr;
}

// Null when the group in the heroes' slot is absent or of another type; GetFightHeroCount then
// gives 0 and the decision finds nobody to target.
CKGrpHero* ZqDecideTeam() {
  CKGameManager* manager = ZqDecideGameManager();
  CKBase* team = manager ? manager->m_apGroups[kZqDecideHeroTeam] : nullptr;
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team) : nullptr;
}

// The forward axis of the enemy's node, or of its heading without a node.
CKVector3 ZqDecideForward(const CKHkZqEnemy& enemy) {
  CKObject* node = enemy.m_pNode;
  if (node && node->IsKindOf(CSGMovable::kTypeId)) {
    if (const CKMatrix* world = static_cast<CSGMovable*>(node)->GetWorldMatrix())
      return CKVector3{world->at.x, world->at.y, world->at.z};
  }
  // Heading 0 looks along +z and a quarter turn along +x, the same convention StatesHeadingOf uses
  // to turn a direction back into a heading.
  return CKVector3{std::sin(enemy.m_fHeading), 0.0f, std::cos(enemy.m_fHeading)};
}

bool ZqDecideAttacking(std::uint8_t state) { return state >= 12 && state <= 14; }

}  // namespace

// ---- the reaction --------------------------------------------------------------------------------------------------

bool CKHkZqEnemy::ReactToHits(CKClock* frame) {
  // The tests below use the state at entry, so a change made here for a grab does not alter what
  // they see.
  const std::uint8_t entry = m_u8State;
  if (entry == 11 || entry == 16) return true;
  // A death request comes before grabs and hits, and both stay unread when it is taken.
  if (m_u32LifeFlags & kLifeMustDie) {
    ChangeState(11, frame);
    return true;
  }
  bool reacted = false;
  if (m_u8GrabPending == 1) {
    m_u8GrabPending = 0;
    ChangeState(6, frame);
    reacted = true;
  }
  // A held enemy still takes the hit below, but reacted keeps it out of the hit and block states.
  // StateHeld itself returns 10 once the hit points are gone.
  if (entry == 6) reacted = true;

  const CKHitRecord& record = m_HitReport.m_Record;
  if (m_u8HitRegistered == 1 && record.m_u32AttackType != 0) {
    // The slide stops after factor x distance: deceleration = speed^2 / (2 x factor x distance).
    const CKZqEnemyCpnt* data = GetZqData();
    // With factor 0.5, distance 4 and speed 6 the stretch is 2 and the deceleration 36 / 4 = 9,
    // which stops the slide after 2 units. A zero in any of the three would give no slide or a
    // division by zero, so both values are cleared instead.
    const float factor = data ? data->m_fKnockBackFactor : 0.0f;
    const float distance = record.m_fKnockBackA, speed = record.m_fKnockBackB;
    const float stretch = factor * distance;
    if (distance == 0.0f || !(speed != 0.0f) || !(stretch != 0.0f)) {
      m_HitReport.m_fSlideSpeed = 0.0f;
      m_HitReport.m_fSlideDeceleration = 0.0f;
    } else {
      m_HitReport.m_fSlideSpeed = speed;
      m_HitReport.m_fSlideDeceleration = speed * speed / (2.0f * stretch);
    }

    // A tossed enemy takes damage without a block, stun or hit state, so its leap goes on unless
    // the hit points run out.
    if (m_u32LifeFlags & kLifeTossed) {
      ApplyHit();
      if (m_u32HitPoints == 0) ChangeState(10, frame);
    } else if (!TryBlock() || record.m_u32AttackType == kZqDecideUnblockable) {
      // TryBlock has already run here, even for the unblockable type, so such a hit can cost guard
      // points as well as hit points.
      ApplyHit();
      // Kind 2 gathers no stun from hits. For the other kinds the dizzy timer restarts in full,
      // and because StateHeld counts down the same timer, a hit also prolongs a hold.
      if (m_u8Kind != 2) {
        m_fStun += record.m_fStun;
        m_fDizzyTimer = data ? data->m_fDizzyDuration : 0.0f;
      }
      if (record.m_u32AttackType >= kZqDecideQuakeFirst && record.m_u32AttackType <= kZqDecideQuakeLast &&
          m_HitReport.m_pQuake != nullptr)
        m_HitReport.m_pQuake->Start();
      if (data != nullptr && m_fStun >= data->m_fStunThreshold) {
        EmitParticles(3, m_vHitPoint.x, m_vHitPoint.y, m_vHitPoint.z, nullptr, 1);
        PlaySound(7, false, false, m_fVoicePitch);
      }
      if (!reacted) {
        ChangeState(m_u32HitPoints > 0 ? 2 : 10, frame);
        return true;
      }
    } else if (!reacted) {
      // The shield flag is read after TryBlock, which may just have cleared it. A kind-1 enemy of
      // variant 0 whose shield broke on this hit therefore goes to 19, while one of variant 1 goes
      // to 5.
      const bool shieldless = (m_u32LifeFlags & kLifeShield) == 0;
      const bool shieldFighter = (m_u8Kind == 1 && GetWeaponVariant() == 1) || m_u8Kind == 2;
      ChangeState(shieldless && !shieldFighter ? 19 : 5, frame);
      return true;
    }
  }
  if (entry == 7 && (m_u32LifeFlags & kLifeDoomed)) ChangeState(11, frame);
  return reacted;
}

void CKHkZqEnemy::ApplyHit() {
  // The group and the game manager hear of the hit before the damage is taken off, so they find
  // the hit points from before it.
  if (CKGrpZqEnemy* group = GetZqGroup()) group->OnEnemyHit(this);
  CKObject* striker = m_HitReport.m_Record.m_pAttacker;
  if (striker != nullptr && striker->IsKindOf(CKHkHero::kTypeId)) {
    CKGameManager* manager = ZqDecideGameManager();
    if (manager != nullptr && manager->IsKindOf(CKZqGameManager::kTypeId))
      static_cast<CKZqGameManager*>(manager)->OnEnemyHit(static_cast<CKHkHero*>(striker)->GetTeamIndex(), m_vHitPoint);
  }
  const std::uint32_t damage = m_HitReport.m_Record.m_u16Damage;
  // The subtraction is unsigned, so it is clamped: 10 points less 15 damage gives 0 instead of
  // wrapping to a huge number.
  m_u32HitPoints = m_u32HitPoints > damage ? m_u32HitPoints - damage : 0u;
  PlayGuardVoice();
  StartEffect(Effect::kHit);
}

// The kind decides first whether its weapon and shield can block at all, then the shared tests on
// state and movement follow. True also covers the hit that breaks the guard, so call this once per
// hit: it spends guard points.
bool CKHkZqEnemy::TryBlock() {
  const bool shield = (m_u32LifeFlags & kLifeShield) != 0;
  const std::uint8_t variant = GetWeaponVariant();
  switch (m_u8Kind) {
    case 1:
    case 3:
      if (variant == 0 && !shield) return false;
      break;
    case 2:
      if (m_u8State == 12) return true;
      break;
    case 0:
    case 4:
      if (variant != 1 || !shield) return false;
      break;
    default: break;
  }
  if (ZqDecideAttacking(m_u8State)) return false;
  const CKZqEnemyCpnt* data = GetZqData();
  const std::uint32_t locomotion = data ? data->m_Move.m_u32LocomotionState : CKHkMoveCpnt::kStanding;
  if (locomotion == CKHkMoveCpnt::kWalk || locomotion == CKHkMoveCpnt::kRun) return false;
  if (m_u8State != 1 && m_u8State != 5) return false;
  // Kind 2 and fighters without a shield block at no cost; the guard points belong to the shield.
  if (m_u8Kind == 2 || !shield) return true;
  const std::uint32_t damage = m_HitReport.m_Record.m_u16Damage;
  // With 10 guard points, 10 damage leaves 0 and the shield stays, while 15 damage breaks it. The
  // breaking hit is still blocked and costs no hit points.
  if (m_u32GuardPoints < damage) {
    // The guard breaks: the shield bone goes and the bare arm shows.
    m_u32GuardPoints = 0;
    const std::uint32_t shieldBone = (m_u8Kind == 1 || m_u8Kind == 3) ? 2 : 3;
    HideBone(shieldBone, true);
    HideBone(shieldBone + 1, false);
    StartEffect(Effect::kGuardBreak);
    m_u32LifeFlags &= ~kLifeShield;
  } else {
    m_u32GuardPoints -= damage;
  }
  return true;
}

// ---- the decision --------------------------------------------------------------------------------------------------

std::uint32_t CKHkZqEnemy::GetFightHeroCount() {
  const CKGrpHero* team = ZqDecideTeam();
  return team && team->GetLeaders() ? team->GetLeaderCount() : 0u;
}

CKObject* CKHkZqEnemy::GetFightHero(std::uint32_t index) {
  const CKGrpHero* team = ZqDecideTeam();
  if (team == nullptr || team->GetLeaders() == nullptr || index >= team->GetLeaderCount()) return nullptr;
  return team->GetLeaders()[index];
}

// On false the output is left untouched. A hero gives its own position; another object is located
// through its scene node, or the node it hooks.
bool CKHkZqEnemy::GetTargetPosition(CKObject* target, CKVector3* out) {
  if (target == nullptr) return false;
  if (target->IsKindOf(CKHkHero::kTypeId)) {
    *out = static_cast<CKHkHero*>(target)->m_position;
    return true;
  }
  CKObject* node = target->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(target)->m_pNode : target;
  const CKVector3* at = node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node)->GetWorldPosition() : nullptr;
  if (at == nullptr) return false;
  *out = *at;
  return true;
}

bool CKHkZqEnemy::WasDrawnLastFrame() {
  return m_pNode != nullptr && m_pNode->IsKindOf(CSGLeaf::kTypeId) &&
         static_cast<const CSGLeaf*>(m_pNode)->GetFrameStamp() == GetRenderFrameStamp();
}

// The result is the sweep's code, where 0 means clear, so callers compare it with 0. Without a
// collision service the path counts as clear.
std::int32_t CKHkZqEnemy::IsPathClear(const CKVector3& from, const CKVector3& to) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return 0;
  CKCollisionRay ray;
  ray.m_vOrigin = from;
  ray.m_vMotion = vec3::Sub(to, from);
  CKSweepHit hit;
  return collision->SweepPoint(&ray, kZqDecidePathRadius * m_Ground.m_Probe.m_fFarHeight, &hit, nullptr,
                               &m_Ground.m_Probe.m_Filter, true);
}

std::uint32_t CKHkZqEnemy::AttackScanStart(std::uint32_t random, std::uint32_t n) {
  // With n = 4, a random value of 16384 gives 2. From 32767 upwards the product reaches n and
  // falls back to 0, which also covers n = 0.
  const auto start = static_cast<std::uint32_t>(static_cast<float>(random & 0xFFFFu) / 32767.0f * static_cast<float>(n));
  return start >= n ? 0u : start;
}

void CKHkZqEnemy::UpdateApproachPoint() {
  CKVector3 target;
  if (!GetTargetPosition(m_pTarget, &target)) return;
  // The point lies on the line from the target towards home. With home at x = 10, the target at x
  // = 4 and a reach of 2 it is x = 6, at the target's height.
  CKVector3 d{m_vHomePosition.x - target.x, 0.0f, m_vHomePosition.z - target.z};
  // Home straight above or on the target gives no direction to normalize, so the x axis stands in.
  if (d.x == 0.0f && d.z == 0.0f)
    d = CKVector3{1.0f, 0.0f, 0.0f};
  else
    d = game::Normalized(d);
  const CKZqEnemyCpnt* data = GetZqData();
  const float reach = data ? data->ApproachDistance(m_u8Band) : 0.0f;
  m_vApproachPoint = vec3::Add(target, vec3::Scale(d, reach));
}

void CKHkZqEnemy::Decide(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // 1. Held back while the heroes are frozen or on hold, in a path jump, or on animation 1.
  if (const CKGrpHero* team = ZqDecideTeam()) {
    const CKHkHero* first = team->GetHero(0);
    if (first != nullptr && (first->m_u32Flags & kLifeFrozen)) return;
  }
  if (CKGameManager* manager = ZqDecideGameManager(); manager && manager->IsTeamOnHold()) return;
  if (m_u32LifeFlags & kLifeDecisionSuspended) return;
  if (const CKEnemyAnimChannel* body = GetChannel(0, 0); body && body->m_u8Current == 1) return;

  // 2. Once per decision period, the remainder carried.
  const CKZqEnemyCpnt* data = GetZqData();
  // With a period of 0.5, a timer at 0.02 and a 0.03 frame leave -0.01; the next call decides and
  // sets 0.49. The early returns above do not run the timer.
  if (m_fThinkTimer > 0.0f) {
    m_fThinkTimer -= dt;
    return;
  }
  m_fThinkTimer += data ? data->m_fDecisionPeriod : 0.0f;

  // 3. Home from the squad's record.
  m_vHomePosition = m_MemberRecord.m_vTargetPosition;
  m_u32HomeFlags = m_MemberRecord.m_u32Flags & CKSquadMemberRecord::kKeyFlagsMask;
  m_u8HomeKeyChanged = m_MemberRecord.m_u8KeyChanged;
  const CKVector3 direction = game::HorizontalDirection(m_MemberRecord.m_vTargetDirection);
  // A record without a horizontal direction keeps the last valid one, so the enemy still has a way
  // to face at home.
  if (!game::IsZero(direction)) m_vHomeDirection = direction;

  // 4-5. The target.
  m_fTargetDistance = std::numeric_limits<float>::max();
  CKGrpZqEnemy* group = GetZqGroup();
  const CKZqFightZoneCpnt* zone = group ? group->GetZoneComponent() : nullptr;
  const bool ambushWaits = group != nullptr && group->IsZoneType(CKZqFightZoneCpnt::kZoneAmbush) && !group->IsAmbushTriggered();
  const bool attacking = ZqDecideAttacking(m_u8State);
  CKVector3 targetAt{0.0f, 0.0f, 0.0f};
  if (attacking) {
    // An attack keeps its target even if another hero comes nearer. If the target cannot be
    // located, the distance stays at the maximum and the run-up is marked out of range.
    if (GetTargetPosition(m_pTarget, &targetAt)) {
      m_fTargetDistance = game::Length(vec3::Sub(m_Position, targetAt));
      m_fPlaceTargetDistance = game::Length(vec3::Sub(m_vHomePosition, targetAt));
    }
  } else {
    const CKVector3 forward = ZqDecideForward(*this);
    for (std::uint32_t i = GetFightHeroCount(); i-- > 0;) {
      CKObject* hero = GetFightHero(i);
      CKVector3 at;
      if (!GetTargetPosition(hero, &at)) continue;
      const CKVector3 offset = vec3::Sub(at, m_Position);
      const float d = game::Length(offset);
      // The angle is measured to either side of forward: 60 degrees needs a dot product of at
      // least 0.5. The d > 0 test comes before the division by d.
      if (ambushWaits && zone != nullptr && d < zone->m_fAmbushDistance && d > 0.0f &&
          vec3::Dot(vec3::Scale(offset, 1.0f / d), forward) >= std::cos(zone->m_fAmbushConeDegrees * kZqDecideDegrees)) {
        group->TriggerAmbush(this);
        ChangeState(15, frame);
        return;
      }
      if (d < m_fTargetDistance) {
        m_pTarget = hero;
        targetAt = at;
        m_fTargetDistance = d;
        m_fPlaceTargetDistance = game::Length(vec3::Sub(m_vHomePosition, at));
      }
    }
  }

  // 6-7. The flags; the run-up only checks its range.
  m_u32LifeFlags &= ~(kLifeAttackChosen | kLifeOutOfRange | kLifeInChase);
  // A missing component or a band out of bounds gives range 0, and since no distance is below 0,
  // such a band cannot pass the range tests for choosing or chasing.
  const auto range = [&](std::uint32_t band) {
    return data != nullptr && band < CKZqEnemyCpnt::kBands ? data->m_afAttackRanges[band] : 0.0f;
  };
  if (m_u8State == 12) {
    if (m_fTargetDistance > range(m_u8Band))
      m_u32LifeFlags |= kLifeOutOfRange;
    else
      UpdateApproachPoint();
    return;
  }
  // 8. The enemies of an untriggered ambush neither chase nor attack.
  if (ambushWaits) return;
  if (data == nullptr) return;
  // The index is used in both the attack table and the cooldown array, so the shorter of them sets
  // the limit.
  const std::uint32_t count = std::min<std::uint32_t>(data->m_u32AttackCount, static_cast<std::uint32_t>(m_AttackCooldowns.size()));

  // 9. The smallest band with an attack off cooldown whose range holds the target.
  if (!attacking) {
    std::uint8_t band = 2;
    bool found = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const CKEnemyAttack& attack = data->m_pAttacks[i];
      if (m_AttackCooldowns[i] > 0.0f || !CKZqEnemyCpnt::IsChoosable(attack)) continue;
      // With ranges 2, 6 and 12 and the target at 5, band 0 fails and bands 1 and 2 pass; the <=
      // keeps 1 whichever comes first in the table.
      if (attack.m_u8Band <= band && m_fTargetDistance < range(attack.m_u8Band)) {
        band = attack.m_u8Band;
        found = true;
      }
    }
    m_u8Band = found ? band : 0;
  }
  // 10. Chase when the target is within reach of the squad place.
  if (m_fPlaceTargetDistance < range(m_u8Band)) {
    // The distance tested is from the home place, not from the enemy, so a chase does not draw it
    // ever farther from its squad.
    UpdateApproachPoint();
    m_u32LifeFlags |= kLifeInChase;
  }
  // 11. No new attack while attacking, cooling down or refused by the group.
  if (attacking || m_fGlobalCooldown > 0.0f || group == nullptr || !group->CanStartAttack(m_u8Band)) return;

  // 12. The cyclic scan from a random start; the last attack that passes wins.
  const std::uint32_t start = AttackScanStart(static_cast<std::uint32_t>(RandomInt()), count);
  const CKVector3 forward = ZqDecideForward(*this);
  const CKVector3 toTarget = game::HorizontalDirection(vec3::Sub(targetAt, m_Position));
  // With four attacks and start 2 the order is 2, 3, 0, 1. If 3 and 0 both pass, 0 is kept, so the
  // random start decides between equals. A count of 0 skips the loop and its modulo.
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t i = (start + k) % count;
    const CKEnemyAttack& attack = data->m_pAttacks[i];
    if (std::fabs(targetAt.y - m_Position.y) > kZqDecideHeightLimit) continue;
    if (attack.m_u8Band != m_u8Band || m_AttackCooldowns[i] > 0.0f || !(m_fTargetDistance < range(m_u8Band))) continue;
    if (!(vec3::Dot(toTarget, forward) > kZqDecideFacing)) continue;
    // Bands 1 and 2 are refused inside the next nearer band's range, as when the close attacks are
    // cooling down, and while the enemy is not being drawn.
    if (m_u8Band >= 1 && (!(m_fTargetDistance > range(m_u8Band - 1u)) || !WasDrawnLastFrame())) continue;
    if (IsPathClear(m_Position, targetAt) != 0) continue;
    m_u32ChosenAttack = i;
    m_u32LifeFlags |= kLifeAttackChosen;
  }
}
