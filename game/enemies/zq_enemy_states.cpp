// The soldier's states of arrival, approach, harm and handling (0 to 9), with the flights,
// the toss leap and the way home they use. docs/enemies.md, "States".
#include <algorithm>
#include <cmath>

#include "core/game/game_manager.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/enemy_target.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr float kStatesPi = 3.14159265f;
// Seconds an approaching enemy may spend off walkable ground before it dies.
constexpr float kStatesStuckLimit = 5.0f;
// A ground this flag marks kills whoever stands on it.
constexpr std::uint16_t kStatesDeadlyGround = 0x4;
// Ground flags that keep a thrown enemy from landing.
constexpr std::uint16_t kStatesNoLandingGround = 0x0E;
// The flight's ground probe takes grounds up to this far above the point.
constexpr float kStatesFlightProbeTolerance = 100.0f;
// A homing flight ends this close to its target.
constexpr float kStatesFlightArrival = 0.2f;
// The leap re-aims while its target is farther than this (horizontally).
constexpr float kStatesLeapReaimDistance = 4.0f;
// A leap shorter than this rises higher; the rise takes this share of the leap.
constexpr float kStatesLeapShortLength = 4.0f;
constexpr float kStatesLeapRiseShare = 0.4f;

// A hook is resolved to its node, while other objects must be movable themselves. The node helpers
// below rely on this to accept heroes, enemies and plain nodes alike.
CSGMovable* StatesMovable(CKObject* object) {
  CKObject* node = object;
  if (object != nullptr && object->IsKindOf(CKHook::kTypeId)) node = static_cast<CKHook*>(object)->m_pNode;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// Failure leaves the output as it was, so callers load it with a fallback first and often ignore
// the result.
bool StatesNodePosition(CKObject* object, CKVector3* out) {
  const CSGMovable* movable = StatesMovable(object);
  const CKVector3* at = movable ? movable->GetWorldPosition() : nullptr;
  if (at == nullptr) return false;
  *out = *at;
  return true;
}

bool StatesNodeForward(CKObject* object, CKVector3* out) {
  const CSGMovable* movable = StatesMovable(object);
  const CKMatrix* world = movable ? movable->GetWorldMatrix() : nullptr;
  if (world == nullptr) return false;
  *out = CKVector3{world->at.x, world->at.y, world->at.z};
  return true;
}

// The heading of a horizontal direction: arccos(z), 2 pi less it for a negative x.
float StatesHeadingOf(const CKVector3& d) {
  // Rounding can push z just past 1, where acos has no value, so the ends are handled apart. For
  // (-1, 0, 0) acos gives pi / 2 and the negative x turns it into 3 pi / 2, whose sine is -1
  // again.
  float h = d.z > 1.0f ? 0.0f : (d.z < -1.0f ? kStatesPi : std::acos(d.z));
  if (d.x < 0.0f) h = 2.0f * kStatesPi - h;
  return h;
}

// Turns the node to `forward` (made horizontal) with the world up.
void StatesFaceNode(CKObject* node, const CKVector3& forward) {
  CSGMovable* movable = StatesMovable(node);
  const CKVector3 flat = game::HorizontalDirection(forward);
  if (movable == nullptr || game::IsZero(flat)) return;
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  movable->OrientAtUp(&flat, &up);
}

void StatesPlaceNode(CKObject* node, const CKVector3& at) {
  if (CSGMovable* movable = StatesMovable(node)) game::PlaceNode(movable, at);
}

CKHkHero* StatesHero(CKObject* object) {
  return object && object->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(object) : nullptr;
}

CKHkZqHero* StatesZqHero(CKObject* object) {
  return object && object->IsKindOf(CKHkZqHero::kTypeId) ? static_cast<CKHkZqHero*>(object) : nullptr;
}

// The enemy's ground probe under `point` with the probe's tolerances: the contact and its
// height are the enemy's.
std::uint32_t StatesProbe(CKHkEnemy& enemy, const CKVector3& point) {
  // The probe overwrites the enemy's stored contact and height. Code that reads m_fHeight or asks
  // the contact for a world point gets the result of the latest probe, so no other probe may come
  // in between.
  CKGroundContact& contact = enemy.m_Ground.m_Contact;
  CKSrvCollision* collision = CKSrvCollision::Get();
  // Without a collision service there is no ground, which most callers treat as a fall, whereas
  // StatesPathClear takes the same case as a clear path.
  if (collision == nullptr) {
    contact.Reset();
    contact.m_u32State = kGroundNone;
    return kGroundNone;
  }
  // The search works on a copy, so the caller's point stays as given; the height is applied
  // separately through GetWorldPoint.
  CKVector3 at = point;
  collision->FindGround(&enemy.m_Ground.m_Probe, &contact, &at, 1);
  enemy.m_Ground.m_fHeight = contact.m_fDistance;
  return contact.m_u32State;
}

std::uint16_t StatesGroundFlags(const CKGroundContact& contact) {
  return contact.m_pGround != nullptr ? contact.m_pGround->m_u16Flags : 0;
}

// The sweep of a point from `from` to `to` (radius 0.3 x the probe's far tolerance): true when clear.
bool StatesPathClear(CKHkEnemy& enemy, const CKVector3& from, const CKVector3& to) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return true;
  CKCollisionRay ray;
  ray.m_vOrigin = from;
  ray.m_vMotion = vec3::Sub(to, from);
  CKSweepHit hit;
  return collision->SweepPoint(&ray, 0.3f * enemy.m_Ground.m_Probe.m_fFarHeight, &hit, nullptr,
                               &enemy.m_Ground.m_Probe.m_Filter, true) == kSweepFree;
}

CKZqGameManager* StatesGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

float StatesFrameLength(CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

// A cubic Bezier curve on one coordinate: it starts at p0, ends at p3 and is drawn towards p1 and
// p2 without having to touch them.
float StatesCubic(float p0, float p1, float p2, float p3, float t) {
  const float u = 1.0f - t;
  return u * u * u * p0 + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t * p3;
}

}  // namespace

// ---- shared steps ----------------------------------------------------------------------------------------------------

void CKHkZqEnemy::Slide(float dt) {
  // A negative speed marks a finished slide. Speed 0 still passes and runs MoveStep, so a hit
  // without knock-back is resolved against the world too.
  if (m_HitReport.m_fSlideSpeed < 0.0f) return;
  m_Position = vec3::Add(m_Position, vec3::Scale(m_vPushDirection, m_HitReport.m_fSlideSpeed * dt));
  // The speed drops after the move, so the first frame travels at full speed. A speed of 6 with
  // deceleration 9 lasts about two thirds of a second.
  m_HitReport.m_fSlideSpeed -= m_HitReport.m_fSlideDeceleration * dt;
  MoveStep();
}

void CKHkZqEnemy::FaceAttacker() {
  // The push points away from the attacker, so its reverse looks at it: a push along +z gives
  // heading pi.
  const CKVector3 away{-m_vPushDirection.x, 0.0f, -m_vPushDirection.z};
  const CKVector3 d = game::HorizontalDirection(away);
  m_fHeading = StatesHeadingOf(d);
}

std::uint8_t CKHkZqEnemy::Land() {
  // Returns the state to enter next: 11 with no ground below, 16 when the ground is at least the
  // fall height below, otherwise 18. The landing effect plays in both of the latter cases.
  const std::uint32_t state = StatesProbe(*this, m_Position);
  if (state == kGroundNone) return 11;
  StartEffect(Effect::kLanding);
  const CKZqEnemyCpnt* data = GetZqData();
  return data != nullptr && m_Ground.m_fHeight >= data->m_fFallHeight ? 16 : 18;
}

// ---- state 0: arrive -------------------------------------------------------------------------------------------------

std::uint8_t CKHkZqEnemy::StateArrive(CKClock* frame, std::uint32_t mode) {
  // The state methods share one contract: the mode selects enter, update or leave, and an update
  // returns the next state, or the state's own number to stay. The arrival way is packed into the
  // life flags.
  const std::uint32_t arrival = (m_u32LifeFlags & kArrivalMask) >> kArrivalShift;
  if (mode == kStateEnter) {
    if (arrival == 3) RequestAnim(m_au8AnimBases[0] + 7u, 0.02f, 0.0f, 0);
    return 0;
  }
  if (mode != kStateUpdate) return 0;
  // Ways 4 and up have no exit of their own here; the enemy stays in state 0 until something else
  // changes it.
  if (arrival >= 4) {
    CKGrpZqEnemy* group = GetZqGroup();
    if (group != nullptr && group->IsZoneType(CKZqFightZoneCpnt::kZoneType1)) group->DropLeadership(this);
  }
  if (arrival <= 1) return 1;
  if (arrival == 2) return 16;
  if (arrival == 3) {
    const CKEnemyCpnt* data = m_pEnemyData && m_pEnemyData->IsKindOf(CKEnemyCpnt::kTypeId)
                                  ? static_cast<const CKEnemyCpnt*>(m_pEnemyData)
                                  : nullptr;
    CKVector3 forward{std::sin(m_fHeading), 0.0f, std::cos(m_fHeading)};
    StatesNodeForward(m_pNode, &forward);
    const float speed = data ? data->m_Move.m_fWalkSpeed : 0.0f;
    m_Position = vec3::Add(m_Position, vec3::Scale(forward, StatesFrameLength(frame) * speed));
    // The walk goes on while there is no ground below. Once found, the enemy is set on it, but it
    // moves on to the approach only if the free-ground flag is clear.
    if (StatesProbe(*this, m_Position) != kGroundNone) {
      m_Ground.m_Contact.GetWorldPoint(&m_Position);
      if ((m_u32LifeFlags & kLifeFreeGround) == 0) return 1;
    }
  }
  SyncNode();
  return 0;
}

// ---- state 1: approach -----------------------------------------------------------------------------------------------

void CKHkZqEnemy::StepFootsteps(const CKHkMoveCpnt& move, bool moved) {
  float stride = 0.0f;  // half a cycle of the locomotion's animation
  switch (m_u32Locomotion) {
    case CKHkMoveCpnt::kWalk: stride = move.m_fWalkAnimLength * 0.5f; break;
    case CKHkMoveCpnt::kRun: stride = move.m_fRunAnimLength * 0.5f; break;
    case CKHkMoveCpnt::kStanding: break;
    default: stride = move.m_fStrafeAnimLength * 0.5f; break;
  }
  // Standing or being blocked clears the remaining stride, so the first movement afterwards sounds
  // a footstep at once.
  if (!(stride > 0.0f) || !moved) {
    m_fStrideLeft = 0.0f;
    return;
  }
  const float dx = m_Position.x - m_vPreviousPosition.x;
  const float dz = m_Position.z - m_vPreviousPosition.z;
  // With a stride of 0.8 and 0.1 left, moving 0.3 gives -0.2: the step sounds and 0.6 remains, so
  // the overshoot counts towards the next step.
  m_fStrideLeft -= std::sqrt(dx * dx + dz * dz);
  if (m_fStrideLeft > 0.0f) return;
  // One footstep a frame at most; a long frame does not pile them up.
  m_fStrideLeft = std::fmax(m_fStrideLeft + stride, 0.0f);
  PlaySound(kFootstepSound, true, false, 1.0f);
  ++m_u32Footsteps;
}

std::uint8_t CKHkZqEnemy::StateApproach(CKClock* frame, std::uint32_t mode) {
  CKEnemyCpnt* data = m_pEnemyData && m_pEnemyData->IsKindOf(CKEnemyCpnt::kTypeId) ? static_cast<CKEnemyCpnt*>(m_pEnemyData)
                                                                                     : nullptr;
  CKGrpZqEnemy* group = GetZqGroup();
  const CKZqFightZoneCpnt* zone = group ? group->GetZoneComponent() : nullptr;
  const float tauntDelay = zone ? zone->m_fApproachValue : 0.0f;
  if (mode == kStateEnter) {
    // Forces a new plan on the first step home, since the path finder was stopped when this state
    // was last left.
    m_u8HomeKeyChanged = 1;
    const CKSquadStep* step = m_pSquad ? m_pSquad->GetCurrentStep() : nullptr;
    const std::uint32_t id = step && step->m_u8IdleChoice == 1 ? m_au8AnimBases[0] : m_au8AnimBases[0] + 1u;
    // Starting at a random point of the clip keeps soldiers that enter together from moving in
    // unison.
    RequestAnim(id, 0.2f, Random01() * GetAnimDuration(id), 0);
    m_fTauntTimer = tauntDelay;
    return 1;
  }
  if (mode == kStateLeave) {
    m_u32LifeFlags &= ~(kLifeTauntWanted | kLifeTaunting | kLifeAmbushFired);
    m_PathFinder.Stop();
    return 1;
  }
  // 1. An attack was chosen.
  if (m_u32LifeFlags & kLifeAttackChosen) return 12;
  const float dt = StatesFrameLength(frame);
  // 2. The movement step: chase the approach point, or go back to the squad place.
  if (data != nullptr && frame != nullptr) {
    CKHkMoveCpnt& move = data->m_Move;
    // The path jump belongs to the enemy, while the movement component works on this record. The
    // fields are copied in before Move and out again after it; one missing from either list would
    // lose its progress between frames.
    CKMoveState record;
    record.m_u8JumpPhase = m_Jump.m_u8Phase;
    record.m_fJumpTimer = m_Jump.m_fTimer;
    record.m_fFlightLength = m_Jump.m_fFlightLength;
    record.m_vStart = m_Jump.m_vStart;
    record.m_vLanding = m_Jump.m_vLanding;
    const bool chase = (m_u32LifeFlags & kLifeInChase) != 0;
    CKVector3 destination = m_vHomePosition;
    CKVector3 facing = m_vHomeDirection;
    std::uint8_t replan = m_u8HomeKeyChanged;
    // In a chase the enemy walks to the approach point but faces the target itself. If the target
    // has no position, it faces the approach point.
    if (chase) {
      destination = m_vApproachPoint;
      CKVector3 target = m_vApproachPoint;
      StatesNodePosition(m_pTarget, &target);
      facing = game::HorizontalDirection(vec3::Sub(target, m_Position));
      replan = 0;
    }
    // Must be stored before Move changes the position, because StepFootsteps measures the distance
    // covered from it.
    m_vPreviousPosition = m_Position;
    move.Move(&m_Position, &m_fHeading, &m_vVelocity, destination, facing, dt, m_Ground.m_Probe, m_Avoidance,
              &m_PathFinder, static_cast<std::uint8_t>(m_u32HomeFlags & 3u), &record, replan);
    m_u8HomeKeyChanged = 0;
    m_u32Locomotion = move.m_u32LocomotionState;
    m_Jump.m_u8Phase = record.m_u8JumpPhase;
    m_Jump.m_fTimer = record.m_fJumpTimer;
    m_Jump.m_fFlightLength = record.m_fFlightLength;
    m_Jump.m_vStart = record.m_vStart;
    m_Jump.m_vLanding = record.m_vLanding;
    m_vFacing = CKVector3{std::sin(m_fHeading), 0.0f, std::cos(m_fHeading)};
    // The taunt control of a kind-2 enemy in an ambush zone, on its way back.
    if (!chase && m_u8Kind == 2 && group != nullptr && group->IsZoneType(CKZqFightZoneCpnt::kZoneAmbush)) {
      // The timer runs only while the ambush is untriggered and no taunt is playing. At zero it
      // asks for a taunt, and the end of that taunt sets it back to the zone's delay.
      if (group->IsAmbushTriggered()) {
        m_u32LifeFlags |= kLifeAmbushFired;
      } else if ((m_u32LifeFlags & kLifeTaunting) == 0) {
        if (m_fTauntTimer <= 0.0f)
          m_u32LifeFlags |= kLifeTauntWanted;
        else
          m_fTauntTimer -= dt;
      }
    }
  }
  // 3. The body volumes follow the follower's free movement.
  const bool free = (m_u32MoveFlags & kMoveFree) != 0;
  if (!free || (m_u32MoveFlags & kMoveFreeCancel) != 0) {
    EnableVolumeGroup(1);
    EnableVolumeGroup(2);
  } else {
    DisableVolumeGroup(1);
    DisableVolumeGroup(2);
  }
  // 4. A path jump in the air suspends the decision.
  const std::uint8_t phase = m_Jump.m_u8Phase;
  // In the air there is no ground to test, so the step, the stuck timer and the deadly-ground
  // checks are skipped. The flag makes Decide return early, and testing it lets the take-off and
  // landing sounds play once each.
  if (phase != CKMoveState::kGround && phase != CKMoveState::kLanding) {
    if ((m_u32LifeFlags & kLifeDecisionSuspended) == 0) {
      m_u32LifeFlags |= kLifeDecisionSuspended;
      PlaySound(0, true, false, m_fVoicePitch);
    }
  } else {
    // 5. On the ground: the stuck timer, the step and the ground under it.
    if (m_u32LifeFlags & kLifeDecisionSuspended) {
      m_u32LifeFlags &= ~kLifeDecisionSuspended;
      PlaySound(1, true, false, 1.0f);
    }
    m_fStuckTimer += dt;
    // The step comes before the probe, so the ground is tested where the enemy ends up. Missing
    // ground or a run-out stuck timer leads to 11, deadly ground to 10.
    const bool moved = MoveStep();
    if (data) StepFootsteps(data->m_Move, moved);
    if (m_fStuckTimer > kStatesStuckLimit) return 11;
    if (StatesProbe(*this, m_Position) == kGroundNone) return 11;
    if (StatesGroundFlags(m_Ground.m_Contact) & kStatesDeadlyGround) return 10;
  }
  // 6. The body animation; a taunt plays to its end.
  const std::uint32_t locomotion = data ? data->m_Move.m_u32LocomotionState : 0u;
  // A taunt holds the animation only while the enemy stands; as soon as it moves, the movement
  // animation takes over.
  if (locomotion == CKHkMoveCpnt::kStanding && (m_u32LifeFlags & kLifeTaunting)) {
    if (IsAnimDone(dt)) {
      m_u32LifeFlags &= ~(kLifeTaunting | kLifeTauntWanted);
      m_fTauntTimer = tauntDelay;
      ChooseMoveAnim();
    }
  } else {
    ChooseMoveAnim();
  }
  // 7.
  SyncNode();
  CountDownCooldowns(dt);
  return 1;
}

// ---- states 2 to 5: hit, recover, dizzy, block -----------------------------------------------------------------------

std::uint8_t CKHkZqEnemy::StateHit(CKClock* frame, std::uint32_t mode) {
  if (mode == kStateEnter) {
    // Indexed by the side of the hit and added to the animation base. The order is not rising:
    // side 2 takes offset 12 and side 3 offset 11.
    static constexpr std::uint8_t kSideOffsets[6] = {9, 10, 12, 11, 13, 14};
    if (m_u32HitSide < 6) {
      RequestAnim(m_au8AnimBases[0] + kSideOffsets[m_u32HitSide], 0.02f, 0.0f, 1);
    } else {
      const std::uint32_t id = (m_u8Kind == 1 || m_u8Kind == 3) ? 87u : (m_u8Kind == 2 ? 38u : 117u);
      RequestAnim(id, 0.02f, 0.0f, 1);
    }
    return 2;
  }
  if (mode != kStateUpdate) return 2;
  const float dt = StatesFrameLength(frame);
  // Side 6 plays its reaction on the spot, without the knock-back slide.
  if (m_u32HitSide != 6) {
    Slide(dt);
    SyncNode();
  }
  if (!IsAnimDone(dt)) return 2;
  const CKZqEnemyCpnt* data = GetZqData();
  const float threshold = data ? data->m_fStunThreshold : 0.0f;
  // Stun above the threshold is cut to it before the dizzy state, so a heavy surplus does not
  // carry over. Below the threshold the enemy recovers directly.
  if (m_fStun >= threshold) {
    m_fStun = threshold;
    return 4;
  }
  return 3;
}

std::uint8_t CKHkZqEnemy::StateRecover(CKClock* frame, std::uint32_t mode) {
  if (mode == kStateEnter) {
    RequestAnim(m_au8AnimBases[0] + 15u, 0.2f, 0.0f, 0);
    SetWeaponHidden(false);
    return 3;
  }
  if (mode == kStateLeave) {
    // Leaving recovery clears every cooldown, so the enemy may choose an attack at its next
    // decision.
    m_fGlobalCooldown = 0.0f;
    std::fill(m_AttackCooldowns.begin(), m_AttackCooldowns.end(), 0.0f);
    return 3;
  }
  const float dt = StatesFrameLength(frame);
  m_fStun -= dt;
  SyncNode();
  if (!IsAnimDone(dt)) return 3;
  m_fStun = 0.0f;
  return 1;
}

std::uint8_t CKHkZqEnemy::StateDizzy(CKClock* frame, std::uint32_t mode) {
  if (mode == kStateEnter) {
    RequestAnim(m_au8AnimBases[0] + 16u, 0.2f, 0.0f, 0);
    PlaySound(8, false, true, m_fVoicePitch);
    return 4;
  }
  if (mode == kStateLeave) {
    // Time left on the timer means the dizziness was cut short, for example by a grab, and the
    // weapon is hidden. When it runs out normally the weapon stays visible.
    if (m_fDizzyTimer > 0.0f) SetWeaponHidden(true);
    StopSound(8);
    return 4;
  }
  const float dt = StatesFrameLength(frame);
  m_fDizzyTimer -= dt;
  const CKZqEnemyCpnt* data = GetZqData();
  // With a duration of 4 seconds the weapon comes back for the last second.
  if (data != nullptr && m_fDizzyTimer < 0.25f * data->m_fDizzyDuration) SetWeaponHidden(false);
  SyncNode();
  return m_fDizzyTimer <= 0.0f ? 3 : 4;
}

std::uint8_t CKHkZqEnemy::StateBlock(CKClock* frame, std::uint32_t mode) {
  if (mode == kStateEnter) {
    RequestAnim(m_au8AnimBases[0] + 17u, 0.04f, 0.0f, 1);
    // Turns before the slide begins, so the enemy is pushed backwards while facing the blow. The
    // slide values were set by ReactToHits.
    FaceAttacker();
    EmitParticles(0, m_vHitPoint.x, m_vHitPoint.y, m_vHitPoint.z, nullptr, 1);
    PlaySound(6, true, false, 1.0f);
    return 5;
  }
  if (mode != kStateUpdate) return 5;
  const float dt = StatesFrameLength(frame);
  Slide(dt);
  SyncNode();
  return IsAnimDone(dt) ? 1 : 5;
}

// ---- state 6: held ---------------------------------------------------------------------------------------------------

std::uint8_t CKHkZqEnemy::StateHeld(CKClock* frame, std::uint32_t mode, std::uint8_t other) {
  if (mode == kStateEnter) {
    SetWeaponHidden(true);
    DisableVolumeGroup(1);
    return 6;
  }
  if (mode == kStateLeave) {
    LeaveHeld(other);
    return 6;
  }
  const float dt = StatesFrameLength(frame);
  // 1. Out of its zone's objective box: it dies.
  CKVector3 at = m_Position;
  // While held, the node's place is what counts; m_Position is the fallback and is brought up to
  // date in LeaveHeld.
  StatesNodePosition(m_pNode, &at);
  const CKGrpFightZone* fightZone = GetFightZone();
  if (fightZone != nullptr && !fightZone->m_Objective.Contains(at)) return 11;
  // 2. The shadow follows the ground under it.
  StatesProbe(*this, at);
  // 3. Struck with by its holder, or working itself free.
  bool brokeFree = false;
  // Being used as a weapon stops the escape timer: it runs down only in the other branch. An enemy
  // grabbed with 1.5 seconds of dizziness left breaks free after that much time not spent being
  // struck with.
  if (m_u32LifeFlags & kLifeStruck) {
    SetTrail(1, true, true);
    CKHkZqHero* holder = StatesZqHero(m_pHolder);
    if (holder != nullptr && holder->IsStrikingWithHeld()) {
      CKVector3 spot = at, from = at;
      HotSpotPosition(1, &spot);
      StatesNodePosition(holder, &from);
      const CKVector3 d = game::Normalized(vec3::Sub(spot, from));
      EmitParticles(5, d.x, d.y, d.z, &spot, 1);
      m_u32LifeFlags |= kLifeWeapon;
    }
  } else {
    m_fDizzyTimer -= dt;
    brokeFree = m_fDizzyTimer <= 0.0f;
  }
  // 4.
  if (m_u32LifeFlags & kLifeTrail0) SetTrail(0, true, true);
  // 5. Still held.
  if (m_pHolder != nullptr && !brokeFree) return m_u32HitPoints > 0 ? 6 : 10;
  // The holder is told first and the enemy's own link is released after it, so both sides agree
  // before the next state is chosen.
  if (m_pHolder != nullptr) {  // broken free: the holder lets go
    if (CKHkZqHero* hero = StatesZqHero(m_pHolder)) hero->LetGoOfEnemy(this);
    ReleaseFromHolder(m_pHolder);
  }
  // 6. Released.
  CKVector3 holderAt = at;
  StatesNodePosition(m_pLastHolder, &holderAt);
  // States 7 and 9 start from the last holder's position, where LeaveHeld moves the enemy. A wall
  // between the two would put it on the far side, so a blocked path ends in 11. A toss starts from
  // where the enemy is and needs no such test.
  if (m_u32LifeFlags & kLifeThrown) return StatesPathClear(*this, at, holderAt) ? 7 : 11;
  if (m_u32LifeFlags & kLifeTossed) return 8;
  return StatesPathClear(*this, at, holderAt) ? 9 : 11;
}

void CKHkZqEnemy::LeaveHeld(std::uint8_t next) {
  m_u32LifeFlags &= ~kLifeWeapon;
  CKVector3 own = m_Position;
  StatesNodePosition(m_pNode, &own);
  // Only death on release scores and drops the bonus here, at the place of the node.
  if (next == 11) {
    if (CKZqGameManager* manager = StatesGameManager()) manager->AddPlayerScore(m_u8Kind, 1);
    DropBonus(own, m_vPushDirection);
  } else if (next != 7 && next != 8 && next != 10) {
    // The volumes stay off for the flight, the toss and the two deaths. StateThrown and
    // StateTossed set the groups they need on entry and enable all three when left.
    for (std::uint32_t g = 0; g < 3; ++g) EnableVolumeGroup(g);
  }
  DisarmHitSphere(0);
  DisarmHitSphere(1);
  CKVector3 placed = own;
  if (next == 7 || next == 9) StatesNodePosition(m_pLastHolder, &placed);
  m_Position = placed;
  // The path finder must restart from the final position, so this follows the move to the holder.
  m_PathFinder.StartFrom(m_Position);
  CKVector3 forward;
  if (StatesNodeForward(m_pNode, &forward)) {
    const CKVector3 flat = game::HorizontalDirection(forward);
    if (!game::IsZero(flat)) m_fHeading = StatesHeadingOf(flat);
  }
  if (m_u32LifeFlags & kLifeTrail0) SetTrail(0, false, false);
  SetTrail(1, false, false);
  m_u32LifeFlags &= ~kLifeStruck;
  if (m_ParticleNodes.size() > 5 && m_ParticleNodes[5] != nullptr) m_ParticleNodes[5]->SetEmitting(false);
}

// ---- state 7: thrown -------------------------------------------------------------------------------------------------

std::uint8_t CKHkZqEnemy::StateThrown(CKClock* frame, std::uint32_t mode, std::uint8_t other) {
  if (mode == kStateEnter) {
    for (std::uint32_t g = 0; g < 3; ++g) DisableVolumeGroup(g);
    ArmHitSphere(0);
    if (!m_HitSpheres.empty() && m_HitSpheres[0] != nullptr) m_HitSpheres[0]->m_u8VolumeByte = 4;
    RequestAnim(GetAnimIdFromBase3(1), 0.04f, 0.0f, 0);
    PlayHitVoice();
    BeaconOn(false);
    SetTrail(2, true, false);
    const CKHkHero* thrower = StatesHero(m_pThrower);
    // The hop is added only to throws made in the air; a throw from the ground keeps the flight's
    // own height.
    m_u8ArcActive = thrower != nullptr && thrower->IsAirborne() ? 1 : 0;
    m_vFlightStart = m_vFlightPosition = m_Position;
    m_fArcProgress = 0.0f;
    CKVector3 direction{0.0f, 0.0f, 1.0f};
    if (m_pThrowTarget != nullptr) {
      CKAimPointQuery query;
      query.m_pAsker = this;
      CKVector3 aim = m_Position;
      // A reply of 0 means the target filled in its aim point. Otherwise its node position is
      // used, and failing that the enemy's own, which leaves no direction and falls back to +z
      // below.
      if (m_pThrowTarget->HandleMessage(0x400, &query) == 0)
        aim = query.m_vPoint;
      else
        StatesNodePosition(m_pThrowTarget, &aim);
      direction = game::HorizontalDirection(vec3::Sub(aim, m_Position));
    } else if (!StatesNodeForward(m_pLastHolder, &direction)) {
      direction = CKVector3{0.0f, 0.0f, 1.0f};
    }
    if (game::IsZero(direction)) direction = CKVector3{0.0f, 0.0f, 1.0f};
    m_vFlightDirection = direction;
    // Cleared at the start so that only this flight's own collision can allow a landing; with the
    // flag unset, the end of the flight leads to 11.
    m_u32LifeFlags &= ~kLifeCanLand;
    return 7;
  }
  if (mode == kStateLeave) {
    SetTrail(2, false, false);
    m_u32LifeFlags &= ~(kLifeThrown | kLifeWeapon);
    DisarmHitSphere(0);
    for (std::uint32_t g = 0; g < 3; ++g) EnableVolumeGroup(g);
    if (other == 11 && m_pThrowTarget != nullptr) m_pThrowTarget->HandleMessage(0x1300, this);
    return 7;
  }
  // Chosen anew each frame: when FlyToTarget drops its target, the next frame flies straight on
  // along the direction set at entry.
  const bool ended = m_pThrowTarget != nullptr ? FlyToTarget(frame) : FlyStraight(frame);
  if (ended) return (m_u32LifeFlags & kLifeCanLand) ? Land() : 11;
  SetTrail(2, true, true);
  return 7;
}

bool CKHkZqEnemy::FlyStraight(CKClock* frame) {
  const float dt = StatesFrameLength(frame);
  const CKZqEnemyCpnt* data = GetZqData();
  const float speed = data ? data->m_fThrownFlightSpeed : 0.0f;
  // The flight position is kept apart from m_Position, so the height of the hop is not added again
  // to the next frame's start.
  m_vFlightPosition = vec3::Add(m_vFlightPosition, vec3::Scale(m_vFlightDirection, dt * speed));
  m_Position = m_vFlightPosition;
  if (m_fArcProgress <= 1.0f) ArcHop(dt);
  // Checked before the node is placed, because the check may lift the enemy to the ground or set
  // it back.
  const bool ended = CheckFlight();
  StatesPlaceNode(m_pNode, m_Position);
  StatesFaceNode(m_pNode, m_vFlightDirection);
  return ended;
}

bool CKHkZqEnemy::FlyToTarget(CKClock* frame) {
  CKObject* target = m_pThrowTarget;
  // A target that is already doomed is given up and this frame moves nothing; the flight goes on
  // straight from the next one.
  if (target != nullptr && target->IsKindOf(CKHkEnemy::kTypeId) &&
      (static_cast<CKHkEnemy*>(target)->m_u32LifeFlags & kLifeDoomed)) {
    m_pThrowTarget = nullptr;
    return false;
  }
  const float dt = StatesFrameLength(frame);
  CKVector3 point = m_vFlightPosition;
  if (target != nullptr) {
    CKAimPointQuery query;
    query.m_pAsker = this;
    if (target->HandleMessage(0x400, &query) == 0)
      point = query.m_vPoint;
    else
      StatesNodePosition(target, &point);
  }
  const CKZqEnemyCpnt* data = GetZqData();
  const float step = dt * (data ? data->m_fThrownFlightSpeed : 0.0f);
  const CKVector3 toward = vec3::Sub(point, m_vFlightPosition);
  const float distance = game::Length(toward);
  // With 0.3 left and a step of 0.5 the enemy stops at the point instead of passing it. The second
  // test also keeps a zero distance out of the division below.
  if (distance <= step || !(distance > 0.0f))
    m_vFlightPosition = point;
  else
    m_vFlightPosition = vec3::Add(m_vFlightPosition, vec3::Scale(toward, step / distance));
  m_Position = m_vFlightPosition;
  if (m_fArcProgress <= 1.0f) ArcHop(dt);
  StatesPlaceNode(m_pNode, m_Position);
  StatesFaceNode(m_pNode, vec3::Sub(point, m_Position));
  if (target != nullptr && game::Length(vec3::Sub(point, m_Position)) <= kStatesFlightArrival) {
    // Reaching an enemy target ends the flight without the landing flag, so the enemy goes to 11.
    // Near another kind of target the homing ends, and the flight continues until CheckFlight
    // stops it.
    if (target->IsKindOf(CKHkEnemyTarget::kTypeId)) {
      // The leave operation tells the target once more; the target takes the second as it likes.
      target->HandleMessage(0x1300, this);
      return true;
    }
    m_pThrowTarget = nullptr;
  }
  const bool ended = CheckFlight();
  // Placed a second time because CheckFlight may have changed the position since.
  StatesPlaceNode(m_pNode, m_Position);
  return ended;
}

void CKHkZqEnemy::ArcHop(float dt) {
  if (m_u8ArcActive != 1) return;
  const CKZqEnemyCpnt* data = GetZqData();
  if (data == nullptr || !(data->m_fArcDuration > 0.0f)) {
    // No duration: the hop is over at once.
    m_fArcProgress = 2.0f;
    return;
  }
  CKVector3 forward{std::sin(m_fHeading), 0.0f, std::cos(m_fHeading)};
  StatesNodeForward(m_pNode, &forward);
  const CKVector3 ahead = vec3::Add(m_Position, vec3::Scale(forward, data->m_fArcForward));
  // The curve runs from the start height to that of the point ahead, with the first control point
  // raised. With both ends at 0 and an arc height of 2, it peaks at about 0.89 a third of the way
  // through, not at 2.
  const float middle = 0.5f * (m_vFlightStart.y + ahead.y);
  const float t = std::clamp(m_fArcProgress, 0.0f, 1.0f);
  m_Position.y = StatesCubic(m_vFlightStart.y, middle + data->m_fArcHeight, middle, ahead.y, t);
  // Progress is a share of the duration, so the callers stop the hop once it passes 1.
  m_fArcProgress += dt / data->m_fArcDuration;
}

bool CKHkZqEnemy::CheckFlight() {
  // Without a fight zone there is no box to fly in: the flight ends rather than go on for good.
  const CKGrpFightZone* zone = GetFightZone();
  const bool inside = zone != nullptr && zone->m_Activation.Contains(m_Position);
  if (inside) {
    // Swept from the previous position, so a fast flight cannot skip over a thin wall between two
    // frames.
    if (StatesPathClear(*this, m_vPreviousPosition, m_Position)) {
      // The tolerance is widened for this one probe, to find ground that has risen above the
      // flight, and put back before other code uses the probe.
      const float near = m_Ground.m_Probe.m_fNearHeight;
      m_Ground.m_Probe.m_fNearHeight = kStatesFlightProbeTolerance;
      const std::uint32_t state = StatesProbe(*this, m_Position);
      m_Ground.m_Probe.m_fNearHeight = near;
      if (state == kGroundNear || state == kGroundFar) {
        m_Ground.m_Contact.GetWorldPoint(&m_Position);
        m_vFlightPosition = m_Position;
      }
      return false;
    }
    // A blocked flight steps back to the last position and may land there if the ground carries
    // none of the three forbidden flags. Leaving the activation box does neither and so leads to
    // 11.
    m_Position = m_vPreviousPosition;
    if (StatesProbe(*this, m_Position) != kGroundNone &&
        (StatesGroundFlags(m_Ground.m_Contact) & kStatesNoLandingGround) == 0)
      m_u32LifeFlags |= kLifeCanLand;
  }
  m_PathFinder.StartFrom(m_Position);
  return true;
}

// ---- state 8: tossed -------------------------------------------------------------------------------------------------

std::uint8_t CKHkZqEnemy::StateTossed(CKClock* frame, std::uint32_t mode, std::uint8_t other) {
  CKHkZqHero* thrower = StatesZqHero(m_pThrower);
  if (mode == kStateEnter) {
    EnableVolumeGroup(2);
    SetTrail(2, true, false);
    m_vLeapStart = m_Position;
    m_fLeapRise = 0.0f;
    m_fLeapReaim = 0.0f;
    const CKEnemyAnimChannel* body = GetChannel(0, 0);
    RequestAnim(GetAnimIdFromBase3(2), 0.04f, 0.0f, body ? body->m_u8Loop : 0);
    m_fLeapSpeedFactor = 1.0f;
    if (thrower != nullptr) {
      thrower->ShowThrowMarker(true);
      StatesNodePosition(m_pThrowTarget, &m_vLeapLanding);
      const CKZqEnemyCpnt* data = GetZqData();
      const float c = game::HorizontalLength(vec3::Sub(m_vLeapLanding, m_Position));
      if (data != nullptr) {
        // The factor rises in a line between the two distances. With near 2, far 10 and a near
        // factor of 0.5, a target at 6 gives 0.75; beyond far it stays 1.
        const float nearDistance = data->m_fJumpNearDistance, farDistance = data->m_fJumpFarDistance;
        const float nearFactor = data->m_fJumpNearSpeedFactor;
        if (c <= nearDistance)
          m_fLeapSpeedFactor = nearFactor;
        else if (c <= farDistance && farDistance > nearDistance)
          m_fLeapSpeedFactor = nearFactor + (1.0f - nearFactor) * (c - nearDistance) / (farDistance - nearDistance);
      }
    }
    return 8;
  }
  if (mode == kStateLeave) {
    SetTrail(2, false, false);
    for (std::uint32_t g = 0; g < 3; ++g) EnableVolumeGroup(g);
    // An enemy caught again goes back to state 6, so its position and heading are not taken over
    // from the node.
    if (other != 6) {
      StatesNodePosition(m_pNode, &m_Position);
      CKVector3 forward;
      if (StatesNodeForward(m_pNode, &forward)) {
        const CKVector3 flat = game::HorizontalDirection(forward);
        if (!game::IsZero(flat)) m_fHeading = StatesHeadingOf(flat);
      }
    }
    if (thrower != nullptr) thrower->ShowThrowMarker(false);
    m_u32LifeFlags &= ~kLifeTossed;
    return 8;
  }
  // The way home is searched once the leap is over. Without one, or if the leap was marked doomed,
  // the enemy dies instead of walking back in state 17.
  if (Leap(frame)) return (!FindPathHome() || (m_u32LifeFlags & kLifeDoomed)) ? 11 : 17;
  if (thrower != nullptr) thrower->PlaceThrowMarker(&m_vLeapLanding.x);
  return 8;
}

bool CKHkZqEnemy::Leap(CKClock* frame) {
  // 1.
  if (m_pThrowTarget == nullptr) return true;
  const CKZqEnemyCpnt* data = GetZqData();
  const float overshoot = data ? data->m_afJumpShape[0] : 0.0f;
  float apex = data ? data->m_afJumpShape[1] : 0.0f;
  const float speed = data ? data->m_afJumpShape[2] : 0.0f;
  // 2. Re-aim while the target is far or the leap has not begun.
  CKVector3 targetAt = m_vLeapTarget;
  const bool located = StatesNodePosition(m_pThrowTarget, &targetAt);
  // Zero means still aiming. Once the leap has begun and the target is within the re-aim distance,
  // the value becomes 1 and the landing point is fixed for the rest of the leap.
  const bool reaim = m_fLeapReaim == 0.0f &&
                     (game::HorizontalLength(vec3::Sub(targetAt, m_Position)) > kStatesLeapReaimDistance || m_fLeapRise == 0.0f);
  if (reaim && located) {
    // Measured from the leap's start, not the current position, so the line stays put. A target 8
    // away with an overshoot of 2 is scaled by 10 / 8, which lands 2 units behind it.
    const CKVector3 v = vec3::Sub(targetAt, m_vLeapStart);
    const float length = game::Length(v);
    // A target at the leap's start has no line to push along: it stays where it is.
    CKVector3 point = length > 0.0f ? vec3::Add(m_vLeapStart, vec3::Scale(v, (length + overshoot) / length)) : targetAt;
    // On the ground under it.
    if (StatesProbe(*this, point) != kGroundNone) m_Ground.m_Contact.GetWorldPoint(&point);
    // On the path graph.
    bool snapped = false;
    if (CKSrvPathFinding* service = CKSrvPathFinding::Get()) {
      CKPFPosition position;
      position.m_vPoint = point;
      // Off the graph the nearest node point is taken; on it but blocked, the nearest free cell.
      // Landing on the graph is what gives FindPathHome a start.
      if (!service->LocateNode(&position)) {
        position = service->NearestNodePoint(position);
      } else if (!service->IsWalkable(position, m_PathFinder.m_CurrentMover)) {
        if (CKPFGraphNode* node = service->GetNode(position.m_u16Node); node != nullptr) {
          CKSrvPathFinding::PrepareGrid(node->m_Grid, m_PathFinder.m_CurrentMover);
          CKVector3 free = position.m_vPoint;
          if (node->m_Grid.FindNearestFreeCell(position.m_vPoint, &free)) position.m_vPoint = free;
        }
      }
      CKGroundContact contact;
      if (position.m_u16Node != CKPFPosition::kNoNode && game::SnapPFPositionToGround(&contact, &position)) {
        point = position.m_vPoint;
        m_u16NodeHint = position.m_u16Node;
        snapped = true;
      }
    }
    // With no place to land, the leap ends at once and the doomed flag sends it to 11, with the
    // push direction set back against the leap.
    if (!snapped) {
      m_vPushDirection = CKVector3{-v.x, 0.0f, -v.z};
      FixPushDirection(nullptr);
      m_u32LifeFlags |= kLifeDoomed;
      return true;
    }
    m_vLeapTarget = point;
  } else if (!reaim) {
    m_fLeapReaim = 1.0f;
  }
  const CKVector3 v = vec3::Sub(m_vLeapTarget, m_vLeapStart);
  // 3. Timing. A zero speed takes the floor of one second.
  const float length = game::Length(v);
  // A length of 8 and an apex of 2 at speed 5 take 2 seconds, of which the first 0.8 rise.
  float total = speed != 0.0f ? (length + apex) / speed : 1.0f;
  float rise = kStatesLeapRiseShare * total;
  // Applied after the timing, so a short leap goes higher without lasting longer: at length 2 an
  // apex of 2 becomes 3.
  if (length < kStatesLeapShortLength) apex *= (kStatesLeapShortLength - length) * 0.25f + 1.0f;
  if (!(total >= 1.0f)) {
    total = 1.0f;
    rise = kStatesLeapRiseShare;
  }
  const float top = m_vLeapTarget.y + apex;
  // 4. The ground under it, the probe widened by the last frame's drop.
  const float dt = StatesFrameLength(frame);
  const float near = m_Ground.m_Probe.m_fNearHeight;
  // A fast drop can carry the enemy below the ground in one frame; widening the probe by the last
  // height change still finds that ground above it.
  m_Ground.m_Probe.m_fNearHeight = std::fabs(m_vPreviousPosition.y - m_Position.y) + CKEnemyGround::kNearTolerance;
  const std::uint32_t ground = StatesProbe(*this, m_Position);
  m_Ground.m_Probe.m_fNearHeight = near;
  const CKVector3 flat = game::HorizontalDirection(v);
  const auto land = [&] {
    StatesFaceNode(m_pNode, game::IsZero(flat) ? m_vFacing : flat);
    if (m_Ground.m_Contact.IsFound()) m_Ground.m_Contact.GetWorldPoint(&m_Position);
    StatesPlaceNode(m_pNode, m_Position);
    return true;
  };
  if (ground == kGroundNone) {
    m_vPushDirection = CKVector3{-v.x, 0.0f, -v.z};
    FixPushDirection(nullptr);
    m_u32LifeFlags |= kLifeDoomed;
    return true;
  }
  // Ground contact ends the leap only after the rise, otherwise the ground it took off from would
  // stop it in the first frame.
  if ((ground == kGroundNear || ground == kGroundFar) && m_fLeapRise >= rise) return land();
  // 5.
  m_fLeapRise += dt * m_fLeapSpeedFactor;
  if (m_fLeapRise > total) return land();
  // 6. On the arc.
  const float t = m_fLeapRise;
  float height;
  // Two half parabolas meet at the top. Rising from 0 to 3 within 0.8 seconds, the height at 0.4
  // is 3 x (1 - 0.25) = 2.25. The second half falls to the target's height at exactly the total
  // time.
  if (t < rise) {
    const float r = (rise - t) / rise;
    height = m_vLeapStart.y + (top - m_vLeapStart.y) * (1.0f - r * r);
  } else {
    const float r = (t - rise) / (total - rise);
    height = m_vLeapTarget.y + (top - m_vLeapTarget.y) * (1.0f - r * r);
  }
  const CKVector3 along = vec3::Add(m_vLeapStart, vec3::Scale(v, t / total));
  const CKVector3 previous = m_Position;
  m_Position = CKVector3{along.x, height, along.z};
  StatesPlaceNode(m_pNode, m_Position);
  // The node faces along the frame's movement; a purely vertical step has no heading, so the
  // leap's own direction is used.
  const CKVector3 travel = vec3::Sub(m_Position, previous);
  StatesFaceNode(m_pNode, game::IsZero(game::HorizontalDirection(travel)) ? flat : travel);
  return false;
}

bool CKHkZqEnemy::FindPathHome() {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr) return false;
  CKPFPosition start;
  start.m_vPoint = m_Position;
  // The hint left by the leap's landing search says where to look first. It is replaced only after
  // a path is found, so a failed search keeps the old one.
  start.m_u16Node = m_u16NodeHint;
  if (!service->LocateNode(&start)) return false;
  CKPFPosition goal;
  goal.m_vPoint = m_vHomePosition;
  if (!service->LocateNode(&goal)) return false;
  std::uint32_t count = 0;
  if (!service->FindPathNow(start, goal, m_PathFinder.m_CurrentMover, &count)) return false;
  m_u16NodeHint = start.m_u16Node;
  return true;
}

// ---- state 9: dropped ------------------------------------------------------------------------------------------------

std::uint8_t CKHkZqEnemy::StateDropped(CKClock* frame, std::uint32_t mode) {
  if (mode == kStateEnter) {
    SetWeaponHidden(false);
    if (CKHkZqHero* hero = StatesZqHero(m_pLastHolder)) {
      // Either side may still hold the link, so both are tested before the hero is told to let go.
      if (m_pHolder == hero || hero->GetHeldEnemyIfHolding() == this) hero->LetGoOfEnemy(this);
      hero->RecordDropped(this);
      RequestAnim(GetAnimIdFromBase3(hero->GetThrowMode() == 0 ? 19 : 20), 0.1f, 0.0f, 0);
    }
    const CKZqEnemyCpnt* data = GetZqData();
    // These replace the values of the last hit, since the slide after a drop comes from the
    // enemy's own data.
    m_HitReport.m_fSlideSpeed = data ? data->m_fSlideSpeed : 0.0f;
    m_HitReport.m_fSlideDeceleration = data ? data->m_fSlideDeceleration : 0.0f;
    m_u32LifeFlags |= kLifeFreeGround;
    return 9;
  }
  if (mode != kStateUpdate) return 9;
  const float dt = StatesFrameLength(frame);
  // The animation sets the length of the state; a slide that is not finished by then is cut off.
  if (IsAnimDone(dt)) return 1;
  if (m_HitReport.m_fSlideSpeed >= 0.0f) {
    CKVector3 forward{std::sin(m_fHeading), 0.0f, std::cos(m_fHeading)};
    StatesNodeForward(m_pNode, &forward);
    m_vPreviousPosition = m_Position;
    // Subtracting the forward axis slides the enemy backwards, still facing the same way.
    m_Position = vec3::Sub(m_Position, vec3::Scale(forward, m_HitReport.m_fSlideSpeed * dt));
    m_HitReport.m_fSlideSpeed -= m_HitReport.m_fSlideDeceleration * dt;
    if (StatesProbe(*this, m_Position) != kGroundNone) {
      const CKZqEnemyCpnt* data = GetZqData();
      // Sliding over an edge at least as high as the fall height turns the drop into a fall; the
      // state changes before MoveStep can act on the position.
      if (data != nullptr && m_Ground.m_fHeight >= data->m_fFallHeight) return 16;
      MoveStep();
    }
  }
  SyncNode();
  return 9;
}
