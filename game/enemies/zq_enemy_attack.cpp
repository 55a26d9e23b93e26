// The soldier's states 10 to 19: the knock-out flight and death, the run-up, strike and
// recovery of an attack, the taunt, the fall, the two landings and the block without a shield.
// An attack the group counted (StartAttack on entering the run-up) is counted out once
// (EndAttack), whichever way it ends.
#include <cmath>

#include "audio/sekens.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/projectile.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_zq_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/sg_movable.h"

namespace {

// Used by ZqAttackHeading both as the answer for a straight-back direction and to mirror angles
// into the second half turn.
constexpr float kZqAttackPi = 3.14159265f;
// Length of the launch velocity in state 10, whatever the strength of the blow: the direction is
// normalized before this scales it.
constexpr float kZqAttackFlightSpeed = 32.0f;
constexpr float kZqAttackFlightGravity = 10.0f;
// Compared with a dot product of directions, so it is a cosine: a strike starts only when the
// target lies within about 32 degrees of the enemy's forward axis.
constexpr float kZqAttackFacing = 0.85f;

// The kind is checked before the cast, so a missing node and a node of another kind both give
// null; callers test for it and fall back on the enemy's own fields.
CSGMovable* ZqAttackMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// An axis of the enemy node's world matrix (0 right, 1 up, 2 forward); the heading's without a node.
CKVector3 ZqAttackAxis(const CKHkZqEnemy& enemy, std::uint32_t axis) {
  if (const CSGMovable* node = ZqAttackMovable(enemy.m_pNode); node && node->GetWorldMatrix()) {
    const CKMatrix* m = node->GetWorldMatrix();
    const GfxV3d& v = axis == 0 ? m->right : (axis == 1 ? m->up : m->at);
    return CKVector3{v.x, v.y, v.z};
  }
  if (axis == 1) return CKVector3{0.0f, 1.0f, 0.0f};
  const CKVector3 forward{std::sin(enemy.m_fHeading), 0.0f, std::cos(enemy.m_fHeading)};
  // The right axis is the forward one turned a quarter about the vertical: heading 0 gives forward
  // (0, 0, 1) and right (1, 0, 0), which matches the heading convention of ZqAttackHeading.
  return axis == 2 ? forward : CKVector3{forward.z, 0.0f, -forward.x};
}

// Where the node stands can differ from m_Position; states 17 and 18 use this to take the node's
// place over as the enemy's own.
CKVector3 ZqAttackNodePosition(const CKHkZqEnemy& enemy) {
  const CSGMovable* node = ZqAttackMovable(enemy.m_pNode);
  const CKVector3* at = node ? node->GetWorldPosition() : nullptr;
  return at ? *at : enemy.m_Position;
}

// The angle of a horizontal direction: acos(z), mirrored for a negative x; 0 for none.
float ZqAttackHeading(const CKVector3& direction, float fallback) {
  const CKVector3 d = game::HorizontalDirection(direction);
  // Without a horizontal part there is no angle to compute, so the caller's fallback comes back;
  // the callers pass the current heading, which then stays as it is.
  if (game::IsZero(d)) return fallback;
  // The limits keep a z that rounding pushed just past 1 or -1 away from acos, which would give
  // NaN. acos alone covers only half a turn, hence the mirror: (1, 0, 0) gives pi/2, (-1, 0, 0)
  // gives 2 pi - pi/2 = 3 pi/2, whose sine is -1 again.
  float h = d.z > 1.0f ? 0.0f : (d.z < -1.0f ? kZqAttackPi : std::acos(d.z));
  if (d.x < 0.0f) h = 2.0f * kZqAttackPi - h;
  return h;
}

// The ground under a point; false without a collision service.
bool ZqAttackProbe(CKHkZqEnemy& enemy, const CKVector3& at, CKGroundContact* contact) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  // The contact is not filled in this case, so callers must test the answer before they read it.
  if (collision == nullptr) return false;
  collision->FindGround(&enemy.m_Ground.m_Probe, contact, &at, 1);
  return true;
}

// A launcher may be the projectile type itself or an accessor that leads to one; anything else
// gives null, and the callers then launch nothing.
CKProjectileType* ZqAttackProjectileType(CKObject* launcher) {
  if (launcher == nullptr) return nullptr;
  if (launcher->IsKindOf(CKProjectileAccessor::kTypeId)) return static_cast<CKProjectileAccessor*>(launcher)->GetProjectileType();
  return launcher->IsKindOf(CKProjectileType::kTypeId) ? static_cast<CKProjectileType*>(launcher) : nullptr;
}

// The slide of a hit: one frame while the slide speed is not negative.
void ZqAttackSlide(CKHkZqEnemy& enemy, float dt) {
  CKEnemyHitReport& report = enemy.m_HitReport;
  // The speed falls below zero after the last useful step and ends the slide, MoveStep included.
  // With speed 4, deceleration 8 and a frame of 0.1 s, the enemy moves 0.4 and the speed drops to
  // 3.2.
  if (report.m_fSlideSpeed < 0.0f) return;
  enemy.m_Position = vec3::Add(enemy.m_Position, vec3::Scale(enemy.m_vPushDirection, report.m_fSlideSpeed * dt));
  report.m_fSlideSpeed -= report.m_fSlideDeceleration * dt;
  enemy.MoveStep();
}

CKZqGameManager* ZqAttackGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

}  // namespace

std::uint8_t CKHkZqEnemy::FightState(std::uint8_t state, CKClock* frame, std::uint32_t mode, std::uint8_t other) {
  // ChangeState may pass no frame, so enter and leave code must work with a length of 0.
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKZqEnemyCpnt* data = GetZqData();
  // An index past the table gives null, and every use of the attack below has to allow for that.
  const CKEnemyAttack* attack =
      data && m_u32ChosenAttack < data->m_u32AttackCount ? &data->m_pAttacks[m_u32ChosenAttack] : nullptr;
  // First of four consecutive animations of the attack: a is the strike, a + 1 the run-up
  // standing, a + 2 the run-up moving, a + 3 the recovery. With a = 60 these are 60, 61, 62 and
  // 63.
  const std::uint32_t a = attack ? attack->m_u32Animation : 0u;
  const std::uint32_t dataKind = data ? data->m_u32Kind : 0u;
  const std::uint8_t variant = GetWeaponVariant();
  CKGrpZqEnemy* group = GetZqGroup();
  const auto launchAttack = [&]() {
    CKProjectileType* type = attack ? ZqAttackProjectileType(attack->m_pLauncher) : nullptr;
    if (type == nullptr) return;
    // Starts at the enemy's own position so that the launch has a defined origin even if hot spot
    // 4 gives none.
    CKVector3 from = m_Position;
    HotSpotPosition(4, &from);
    type->Launch(from, ZqAttackAxis(*this, 2), attack->m_fLaunchSpeed, this, nullptr);
  };
  // Safe to repeat: the band is forgotten after the first call, so later ones do nothing. It hands
  // back the band stored at the start, since m_u8Band may have changed by then.
  const auto endCountedAttack = [&]() {
    if (m_u8CountedBand == kNoBand) return;
    if (group != nullptr) group->EndAttack(m_u8CountedBand);
    m_u8CountedBand = kNoBand;
  };
  const bool bandTwoLauncher = attack && attack->m_u8Band == 2 && ZqAttackProjectileType(attack->m_pLauncher);

  switch (state) {
    // ---- 10: knocked out, flung away ----
    case 10:
      if (mode == kStateEnter) {
        // The holder is dealt with before the flight sets its velocity; the second release runs
        // only if LetHolderGo left m_pHolder set.
        LetHolderGo();
        if (m_pHolder != nullptr) ReleaseFromHolder(m_pHolder);
        m_u32LifeFlags |= kLifeDoomed;
        m_MemberRecord.m_u8Mode = 1;
        // Adding 2 upwards makes the flight steep: a level push of length 1 becomes (0.447, 0.894)
        // after normalizing, so about 14.3 along the ground and 28.6 upwards.
        m_vVelocity = vec3::Scale(game::Normalized(vec3::Add(m_vPushDirection, CKVector3{0.0f, 2.0f, 0.0f})),
                                  kZqAttackFlightSpeed);
        RequestAnim(m_au8AnimBases[1] + 4u, 0.04f, 0.0f, 0);
        SetTrail(0, true, false);
        // On entering, `other` is the state just left, so the drop launcher fires only for an
        // enemy knocked out of state 2 or 4.
        if (other == 2 || other == 4) {
          if (CKProjectileType* type = ZqAttackProjectileType(m_pDropLauncher))
            type->Launch(m_Position, m_vPushDirection, 0.0f, this, nullptr);
        }
        if (CKZqGameManager* manager = ZqAttackGameManager()) manager->AddPlayerScore(m_u8Kind, 1);
        DropBonus(m_Position, m_vPushDirection);
        StartEffect(Effect::kHit);
      } else if (mode == kStateLeave) {
        SetTrail(0, false, false);
      } else {
        if (!FlyAway(dt)) return 10;
        // Joins kLifeDoomed, set on entering, so that both bits of kLifeKilled are now present;
        // until the flight ends the enemy is doomed but not yet stopped.
        m_u32LifeFlags |= kLifeStopped;
        return kNoState;
      }
      return state;

    // ---- 11: dead ----
    case 11:
      if (mode == kStateEnter) {
        m_u32LifeFlags |= kLifeDoomed;
        m_MemberRecord.m_u8Mode = 1;
        ReportDeath(true);
        StartEffect(Effect::kDeath);
        // The hero is told only if it is both the last holder and still the present one; a hero
        // that already let go must not be asked to do it again.
        if (CKHkZqHero* hero = m_pLastHolder && m_pLastHolder->IsKindOf(CKHkZqHero::kTypeId)
                                   ? static_cast<CKHkZqHero*>(m_pLastHolder)
                                   : nullptr;
            hero && m_pHolder == hero)
          hero->LetGoOfEnemy(this);
      } else if (mode == kStateUpdate) {
        // The report and effect were done on entering, so the first update merely completes
        // kLifeKilled and leaves the state machine.
        m_u32LifeFlags |= kLifeStopped;
        return kNoState;
      }
      return state;

    // ---- 12: run-up ----
    case 12:
      if (mode == kStateEnter) {
        RequestAnim(a + 1, 0.1f, 0.0f, 0);
        UpdateApproachPoint();
        m_fRunUpDuration = m_fRunUpLeft = GetAnimDuration(a + 1);
        m_fBurstTimer = data ? data->m_fRunUpParticlePeriod : 0.0f;
        endCountedAttack();  // never twice for one enemy
        // The band is remembered only when the group accepts the start; after a refusal there is
        // nothing to count out, and endCountedAttack stays silent.
        if (group != nullptr && group->StartAttack(m_u8Band)) m_u8CountedBand = m_u8Band;
        PlaySound(GetAttackSound(kSoundAttackStart), true, false, m_fVoicePitch);
        // kLifeOutOfRange must go here: a flag left from before would make the first update
        // abandon the run-up.
        m_u32LifeFlags &= ~(kLifeAttackChosen | kLifeOutOfRange);
        BeaconOn(true);
      } else if (mode == kStateLeave) {
        m_fRunUpLeft = 0.0f;
        // On the way to the strike the attack is still running, so its count is kept and state 13
        // gives it back; every other exit gives it back here.
        if (other != 13) endCountedAttack();
        BeaconOn(false);
      } else {
        // Starting from the enemy's own position makes the offset zero when no target position is
        // supplied, and the enemy then keeps its forward direction.
        CKVector3 target = m_Position;
        GetTargetPosition(m_pTarget, &target);
        const CKVector3 offset{target.x - m_Position.x, 0.0f, target.z - m_Position.z};
        const float distance = game::Length(offset);
        const CKVector3 forward = ZqAttackAxis(*this, 2);
        // Avoids dividing by a distance near zero, and lets an enemy standing on its target pass
        // the facing test below. Height is ignored: an offset of 3 and 4 along x and z gives (0.6,
        // 0, 0.8).
        const CKVector3 d = distance < 0.1f ? forward : vec3::Scale(offset, 1.0f / distance);
        if (data != nullptr)
          data->m_Move.Move(&m_Position, &m_fHeading, &m_vVelocity, m_vApproachPoint, d, dt, m_Ground.m_Probe, m_Avoidance,
                            &m_PathFinder, 0, nullptr, 0);
        MoveStep();
        // Must be read after this enemy's own Move call: the movement component belongs to the
        // enemy data and keeps only the latest enemy's result.
        const bool moving = data != nullptr && data->m_Move.m_u32LocomotionState != CKHkMoveCpnt::kStanding;
        // The current animation time is passed as the start, so switching between standing and
        // moving continues the run-up instead of restarting it and delaying the strike.
        RequestAnim(moving ? a + 2 : a + 1, 0.1f, GetAnimTime(0, 0), 0);
        SyncNode();
        if (m_u32LifeFlags & kLifeOutOfRange) return 1;
        // The facing is judged once, when the run-up ends; an enemy turned too far away goes back
        // to state 1 without striking.
        if (IsAnimDone(dt)) return vec3::Dot(d, forward) > kZqAttackFacing ? 13 : 1;
      }
      return state;

    // ---- 13: strike ----
    case 13:
      if (mode == kStateEnter) {
        RequestAnim(a, 0.02f, 0.0f, 0);
        EnableStrikeVolumes();
        // Cooldowns start with the strike, so a run-up that was abandoned costs none. The size is
        // checked as well because the list is separate from the attack table.
        if (attack != nullptr && m_u32ChosenAttack < m_AttackCooldowns.size())
          m_AttackCooldowns[m_u32ChosenAttack] = attack->m_fCooldown;
        m_fGlobalCooldown = data ? data->m_fAttackCooldown : 0.0f;
        if (attack != nullptr && attack->m_u8Band == 1) {
          m_fDashTime = 0.0f;
          m_fDashSpeed = attack->m_DashCurve.m_fStartSpeed;
        }
        // Kind 2 is left out because it launches on entering state 14, after its strike animation
        // has finished.
        if (attack != nullptr && attack->m_u8Band == 2 && dataKind != 2) launchAttack();
        PlaySound(GetAttackSound(kSoundStrike), true, false, m_fVoicePitch);
        BeaconOn(true);
        if ((dataKind == 0 || dataKind == 4) && variant == 2 && a == 60) SetWeaponHidden(true);
        // Bone 2 is shown for the strike and hidden again on leaving it or on entering the
        // recovery.
        if (dataKind == 2 && a == 8) HideBone(2, false);
      } else if (mode == kStateLeave) {
        DisableVolumeGroup(3);
        // Runs on every exit, so a strike cut short by a hit frees its place in the group just
        // like a finished one.
        endCountedAttack();
        BeaconOn(false);
        if ((dataKind == 0 || dataKind == 4) && variant == 2) SetWeaponHidden(false);
        if (dataKind == 2 && bandTwoLauncher) HideBone(2, true);
      } else {
        // The dash changes m_Position first, so that MoveStep works on the position already
        // advanced.
        if (attack != nullptr && attack->m_u8Band == 1) DashStep(dt);
        MoveStep();
        SyncNode();
        return IsAnimDone(dt) ? 14 : 13;
      }
      return state;

    // ---- 14: attack recovery ----
    case 14:
      if (mode == kStateEnter) {
        // The delayed launch of kind 2, with the same attack that state 13 played.
        if (dataKind == 2 && bandTwoLauncher) launchAttack();
        RequestAnim(a + 3, 0.02f, 0.0f, 0);
        if (dataKind == 2 && a == 8) HideBone(2, true);
      } else if (mode == kStateUpdate) {
        SyncNode();
        return IsAnimDone(dt) ? 1 : 14;
      }
      return state;

    // ---- 15: taunt ----
    case 15:
      if (mode == kStateEnter) {
        // The mask keeps the result within animations 36 to 39; a random value of 16384, for
        // example, gives 1 and so animation 37.
        RequestAnim(36u + ((static_cast<std::uint32_t>(RandomInt()) >> 14) & 3u), 0.1f, 0.0f, 0);
        if (data != nullptr && data->m_pSpeech != nullptr) data->m_pSpeech->Launch(0);
      } else if (mode == kStateUpdate) {
        return IsAnimDone(dt) ? 1 : 15;
      }
      return state;

    // ---- 16: fall ----
    case 16:
      if (mode == kStateEnter) {
        RequestAnim(m_au8AnimBases[1] + 2u, 0.1f, 0.0f, 0);
        SetWeaponHidden(true);
        CKGroundContact contact;
        // The ground height is taken once, for the whole fall. If none is found the enemy's own
        // height stands in, and the first update then ends the fall.
        m_fFallGround = ZqAttackProbe(*this, m_Position, &contact) && contact.IsFound() ? contact.m_vPoint.y : m_Position.y;
        m_u32LifeFlags |= kLifeFreeGround;
      } else if (mode == kStateLeave) {
        SetWeaponHidden(false);
      } else {
        // The descent has a constant speed, with no acceleration.
        m_Position.y -= dt * (data ? data->m_fFallDescentSpeed : 0.0f);
        if (m_Position.y <= m_fFallGround) {
          m_Position.y = m_fFallGround;
          // The overshoot of the last frame is removed first, so the path is looked for from the
          // ground. An enemy that cannot get home from there dies instead of staying stranded.
          return FindPathHome() ? 1 : 11;
        }
        SyncNode();
      }
      return state;

    // ---- 17 and 18: land from a toss or a throw, and get up with a side step ----
    case 17:
    case 18: {
      const std::uint32_t id = m_au8AnimBases[2] + (state == 17 ? 3u : 4u);
      if (mode == kStateEnter) {
        RequestAnim(id, 0.0f, 0.0f, 0);
        m_fSideStepTime = 0.0f;
        m_fSideStepSpeed = 0.8f;
        EnableVolumeGroup(0);
        EnableVolumeGroup(1);
        m_u32LifeFlags &= ~kLifeWeapon;
        // Heading and position are taken from the node before SyncNode is called, so the pose in
        // which the flight left it decides where the enemy gets up. State 17 uses the flattened up
        // axis, state 18 the forward one.
        m_fHeading = ZqAttackHeading(ZqAttackAxis(*this, state == 17 ? 1 : 2), m_fHeading);
        m_Position = ZqAttackNodePosition(*this);
        SyncNode();
        m_fStun = data ? data->m_fStunThreshold : 0.0f;
        m_u32LifeFlags |= kLifeFreeGround;
      } else if (mode == kStateLeave) {
        // Groups 0 and 1 came back on landing; group 2 waits until the enemy leaves this state.
        EnableVolumeGroup(2);
      } else {
        // Tested before the side step, so the frame that hands over to state 3 no longer moves the
        // enemy.
        if (IsAnimNearEnd(id, dt)) return 3;
        SideStep(dt, state == 18);
        MoveStep();
        SyncNode();
      }
      return state;
    }

    // ---- 19: block without a shield ----
    case 19:
      if (mode == kStateEnter) {
        RequestAnim(m_u8Kind == 1 || m_u8Kind == 3 ? 86u : 116u, 0.04f, 0.0f, 0);
        // Turns against the push, towards where the blow came from: a push along (0, 0, 1) gives a
        // heading of pi.
        m_fHeading = ZqAttackHeading(vec3::Scale(m_vPushDirection, -1.0f), m_fHeading);
        EmitParticles(0, m_vHitPoint.x, m_vHitPoint.y, m_vHitPoint.z, nullptr, 1);
        PlaySound(6, true, false, 1.0f);
      } else if (mode == kStateUpdate) {
        ZqAttackSlide(*this, dt);
        SyncNode();
        return IsAnimDone(dt) ? 1 : 19;
      }
      return state;

    // A state outside 10 to 19 answers itself, so it causes no transition.
    default: return state;
  }
}

// One frame of the rising half of the arc. The flight ends when the enemy is not drawn, when its
// upward speed is used up, or when the probe reports a ground state other than kGroundAtOrBelow.
// Starting at 28.6 upwards and losing 10 a second, it lasts at most about 2.9 s. On the ending
// frames the node is not placed again.
bool CKHkZqEnemy::FlyAway(float dt) {
  if (!WasDrawnLastFrame()) return true;  // off screen: the flight is over at once
  m_vVelocity.y -= kZqAttackFlightGravity * dt;
  if (m_vVelocity.y < 0.0f) return true;
  const CKVector3 before = m_Position;
  m_Position = vec3::Add(m_Position, vec3::Scale(m_vVelocity, dt));
  CKGroundContact contact;
  // Without a collision service this test is skipped, and only the other two conditions end the
  // flight.
  if (ZqAttackProbe(*this, m_Position, &contact) && contact.m_u32State != kGroundAtOrBelow) return true;
  if (CSGMovable* node = ZqAttackMovable(m_pNode)) {
    const CKVector3 travel = vec3::Sub(m_Position, before);
    const float length = game::Length(travel);
    const CKVector3 direction = length > 0.0f ? vec3::Scale(travel, 1.0f / length) : travel;
    // A direction almost parallel to the up vector, or no travel at all, cannot define an
    // orientation together with it, so the node gets an upright matrix instead.
    if (!(length > 0.0f) || std::fabs(direction.y) >= 0.99f) {
      CKMatrix identity{};
      identity.right = GfxV3d{1.0f, 0.0f, 0.0f};
      identity.up = GfxV3d{0.0f, 1.0f, 0.0f};
      identity.at = GfxV3d{0.0f, 0.0f, 1.0f};
      identity.pos = GfxV3d{m_Position.x, m_Position.y, m_Position.z};
      node->SetMatrix(&identity);
    } else {
      // Hit side 4 turns the up vector over, so the body flies the other way up along the same
      // path.
      const CKVector3 up{0.0f, m_u32HitSide == 4 ? -1.0f : 1.0f, 0.0f};
      node->OrientAtUp(&direction, &up);
    }
    game::PlaceNode(node, m_Position);
  }
  SetTrail(0, true, true);
  return false;
}

// Kind and weapon variant choose the volumes; a pair not listed, such as kind 2 with variant 1,
// enables none. State 13 switches volume group 3 off when it is left.
void CKHkZqEnemy::EnableStrikeVolumes() {
  const CKZqEnemyCpnt* data = GetZqData();
  if (data == nullptr) return;
  const std::uint32_t variant = data->m_u32WeaponVariant;
  switch (data->m_u32Kind) {
    case 1:
    case 3:
      if (variant == 0) {
        EnableVolume(4);
        EnableVolume(6);
      } else if (variant == 1) {
        EnableVolume(5);
      }
      break;
    case 2:
      if (variant == 0) EnableVolume(4);
      break;
    case 0:
    case 4:
      if (variant == 0) {
        EnableVolume(4);
        EnableVolume(5);
      } else if (variant == 1) {
        EnableVolume(6);
      } else if (variant == 2) {
        EnableVolume(7);
        EnableVolume(8);
      }
      break;
    default: break;
  }
}

// The three times are durations laid end to end, not instants. With start 2, acceleration 10 for
// 0.2 s, hold 0.3 s and deceleration 5 for 0.4 s: t = 0.1 gives 3, t = 0.3 gives 4, t = 0.7 gives
// 4 - 0.2 * 5 = 3, and t = 1 is past the end. `speed` is not written when the answer is false.
bool CKHkZqEnemy::SpeedProfile(const CKEnemySpeedCurve& curve, float t, float* speed) {
  const float t1 = curve.m_fAccelerateTime, t2 = curve.m_fHoldTime, t3 = curve.m_fDecelerateTime;
  if (t < t1) {
    *speed = curve.m_fStartSpeed + t * curve.m_fAcceleration;
  } else if (t < t1 + t2) {
    *speed = curve.m_fStartSpeed + t1 * curve.m_fAcceleration;
  } else if (t < t1 + t2 + t3) {
    *speed = curve.m_fStartSpeed + t1 * curve.m_fAcceleration - (t - t1 - t2) * curve.m_fDeceleration;
  } else {
    return false;
  }
  return true;
}

void CKHkZqEnemy::DashStep(float dt) {
  const CKZqEnemyCpnt* data = GetZqData();
  if (data == nullptr || m_u32ChosenAttack >= data->m_u32AttackCount) return;
  float speed = 0.0f;
  // Once the curve has ended the dash adds no more movement, though the strike goes on until its
  // animation is done.
  if (!SpeedProfile(data->m_pAttacks[m_u32ChosenAttack].m_DashCurve, m_fDashTime, &speed)) return;
  m_fDashSpeed = speed;
  // Advanced after the curve was read, so the first frame of a dash runs at the curve's start
  // speed.
  m_fDashTime += dt;
  // Holds the displacement of this frame, already multiplied by dt, and is therefore added to the
  // position as it is.
  m_vVelocity = vec3::Scale(ZqAttackAxis(*this, 2), dt * speed);
  m_Position = vec3::Add(m_Position, m_vVelocity);
}

void CKHkZqEnemy::SideStep(float dt, bool backwards) {
  const CKZqEnemyCpnt* data = GetZqData();
  if (data == nullptr) return;
  if (!backwards) {
    // Standing on a sliding ground that rises above the enemy, it cannot get up.
    const CGround* ground = m_Ground.m_Contact.m_pGround;
    if (ground != nullptr && (ground->m_u16Flags2 & kGroundSlide) && ground->m_fWaterHeight > m_Position.y) {
      m_u32LifeFlags |= kLifeDoomed;
      return;
    }
  }
  float speed = 0.0f;
  if (!SpeedProfile(backwards ? data->m_SideStep2 : data->m_SideStep1, m_fSideStepTime, &speed)) return;
  m_fSideStepTime += dt;
  // The curve gives the speed without the direction; the sign makes the enemy move against its
  // forward axis. A speed of 1.5 over 0.02 s moves it back by 0.03, and m_fSideStepSpeed keeps the
  // sign.
  if (backwards) speed = -speed;
  m_fSideStepSpeed = speed;
  m_Position = vec3::Add(m_Position, vec3::Scale(ZqAttackAxis(*this, 2), dt * speed));
}
