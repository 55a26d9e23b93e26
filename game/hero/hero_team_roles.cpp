// The team-role states beside "none" and "leader" (regroup, follower, wait at
// point, go to point) and the action states beside "idle" (attack combo, air
// attack, special), with the attack target queries they use.

#include "game/hero/hero_team_roles.h"

#include <cmath>

#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "render/hot_spot.h"
#include "render/sg_movable.h"

using heroimpl::HeroOf;
using heroimpl::GameTimeOf;
using namespace heroflag;
using heroimpl::kFollowFailed;
using heroimpl::kFollowWaypoint;
using heroimpl::kFollowTransition;

namespace {

// The digit after kW names the flag word the bit belongs to, as in W(0); in another word the same
// bit means something else.
constexpr std::uint32_t kW0NoJumpBit = 1u << 11;
constexpr std::uint32_t kW0Wait = 1u << 6;
constexpr std::uint32_t kW2AirAttackEnd = 1u << 14;
constexpr std::uint32_t kW4AirAttack = 1u << 7;
// ActionAirAttack sets both bits on enter but clears only 1 << 16 on leave. While 1 << 19 is set,
// its update holds kW4AirLanded at 0.
constexpr std::uint32_t kW4AirAttackFlags = (1u << 16) | (1u << 19);
constexpr std::uint32_t kW4AirRequestA = 1u << 18;
constexpr std::uint32_t kW4AirRequestB = 1u << 20;
constexpr std::uint32_t kW4AttackEnded = 1u << 22;
constexpr std::uint32_t kW4AttackRequest = 1u << 27;
constexpr std::uint32_t kW4AirLanded = 1u << 17;
constexpr std::uint32_t kW5ActionsBlocked = 1u << 0;
constexpr std::uint32_t kW5NoRegroup = 1u << 2;
constexpr std::uint32_t kW5AttackRequest = 1u << 3;

// CanAttack and CanAirAttack ask this while their action runs as well, so a bar that appears
// during an attack also ends it.
bool ActionsBarred(const CKHkHero* hero) {
  return (hero->W(0) & kW0Special) || (hero->W(2) & kW2OnLedge) || (hero->W(3) & kW3Teetering) ||
         (hero->W(1) & kW1Sliding) || (hero->W(5) & kW5ActionsBlocked);
}

bool MainAnimationEnds(const CKHkHero* hero) { return (hero->W(0) & kW0MainAnimationEnds) != 0; }

// The scene node of a hooked object, or null.
const CSGMovable* NodeOf(const CKObject* object) {
  // The type is checked before each cast, so an object of another kind answers null instead of
  // being read as a hook.
  if (object == nullptr || !object->IsKindOf(CKHook::kTypeId)) return nullptr;
  const CKObject* node = static_cast<const CKHook*>(object)->m_pNode;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<const CSGMovable*>(node) : nullptr;
}

// The height is dropped, so a point straight above or below gives no direction. The callers test
// the result with IsZero and then keep the wanted direction.
CKVector3 DirectionTo(const CKHkHero* hero, const CKVector3& point) {
  return game::HorizontalDirection(game::Sub(point, hero->m_position));
}

}  // namespace

// ---------------------------------------------------------------- attack targets

CKObject* CKHkHero::GetAttackTarget(bool locked) const {
  // The locked pair is what ActionAttack copied when a step began, while the wanted pair may
  // change during the step. In both, the second target serves only when the first is null.
  if (locked) return m_lockedTarget ? m_lockedTarget : m_secondLockedTarget;
  return m_wantedTarget ? m_wantedTarget : m_secondWantedTarget;
}

bool CKHkHero::GetAttackTargetPosition(bool locked, CKVector3* position, CKHeroAimRecord* aim, std::uint8_t* aimed) {
  CKObject* target = GetAttackTarget(locked);
  if (target == nullptr) return false;
  std::uint8_t answer = 0;
  if (aimed) *aimed = 0;
  // A non-zero result takes the position of the target's scene node and skips the aim record; a
  // target without such a node gives the origin.
  if (target->HandleMessage(0x402, &answer) != 0) {
    const CSGMovable* node = NodeOf(target);
    *position = node ? *node->GetWorldPosition() : CKVector3{0.0f, 0.0f, 0.0f};
    return true;
  }
  CKHeroAimRecord record;
  record.m_pHero = this;
  target->HandleMessage(0x400, &record);
  // The hot spot's position is preferred; the record's own point serves when there is no hot spot
  // or it gives no position.
  if (record.m_pHotSpot == nullptr || !record.m_pHotSpot->GetWorldPosition(position)) *position = record.m_vPoint;
  // The caller's record stays untouched when the answer byte is 0, so aimed tells whether it can
  // be read.
  if (aim && answer) {
    *aim = record;
    if (aimed) *aimed = 1;
  }
  return true;
}

bool CKHkHero::GetEnemyList(CKObject*** list, std::uint32_t* count) {
  // The enemy group's members come with the enemies; until then the list is empty.
  *list = nullptr;
  *count = 0;
  return false;
}

namespace heroteam {

// ---------------------------------------------------------------- action states

bool CanAttack(void* owner, CKClock* frame, std::uint8_t) {
  CKHkHero* hero = HeroOf(owner);
  if (hero->IsAirborne() || ActionsBarred(hero) || hero->Tuning(TuningByte::AttackAllowed) == 0) return false;
  // A negative step means that no combo runs, so this branch decides the start: on a request, or
  // on control 5 being set or released, as AttackOnRelease chooses.
  if (hero->m_comboStep < 0) {
    if ((hero->W(5) & kW5AttackRequest) || (hero->W(4) & kW4AttackRequest)) return true;
    return hero->Tuning(TuningByte::AttackOnRelease) == 0 ? (hero->W(1) & kW1Control5) != 0
                                                           : (hero->W(3) & kW3Control5Released) != 0;
  }
  // From here a combo is running and the question is whether it goes on. The step's animation may
  // finish first; after that the last input must be recent. With a window of 0.5 s, an input 0.3 s
  // ago lets ActionAttack begin its next step, and one 0.6 s ago ends the combo.
  if (!MainAnimationEnds(hero)) return true;
  if ((hero->W(4) & kW4ActionsWhileAttached) && hero->m_wantedTarget == nullptr) return false;
  return GameTimeOf(frame) - hero->m_comboTime < hero->Tuning(TuningValue::ComboWindow);
}

std::uint8_t ActionAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  // Entering starts no step. The step number is still negative, so the update that Run makes right
  // afterwards begins step 0.
  if (event == kStateEnter) {
    hero->m_actionCode = 1;
    return kNoState;
  }
  if (event == kStateLeave) {
    hero->m_lockedTarget = hero->m_secondLockedTarget = nullptr;
    // CanAttack reads this as no combo, so the next attack needs a start input again.
    hero->m_comboStep = -1;
    hero->m_speed = 0.0f;
    hero->W(4) |= kW4AttackEnded;
    return kNoState;
  }
  const bool attached = (hero->W(4) & kW4ActionsWhileAttached) != 0;
  const bool requested = (hero->W(5) & kW5AttackRequest) != 0;
  // 1. The combo window.
  if ((hero->W(1) & kW1Control5) || (attached && hero->m_wantedTarget) || requested) hero->m_comboTime = GameTimeOf(frame);
  // Comes after the refresh above and overrides it: an attached hero without a wanted target, or a
  // follower neither attached nor requested, loses the time of its last input.
  if ((attached && hero->m_wantedTarget == nullptr) || (!attached && !requested && !hero->IsLeader()))
    hero->m_comboTime = CKHkHero::kNoTime;
  // 2. A step runs until its animation ends.
  if (!MainAnimationEnds(hero) && hero->m_comboStep >= 0) return parameter;
  // 3. The next step; a step count of 0 counts as 1.
  std::int32_t steps = hero->Tuning(TuningByte::ComboSteps);
  if (steps == 0) steps = 1;
  // With 3 steps the number runs -1, 0, 1, 2, 0; with 1 step it stays at 0 and the step repeats.
  std::int32_t next = hero->m_comboStep + 1;
  if (next >= steps) next = 0;
  hero->m_comboStep = static_cast<std::int8_t>(next);
  // 4. Targets.
  if (hero->IsLeader() || attached) {
    // Targets are fixed for the length of a step, so a new wanted target takes effect at the next
    // one. Unattached followers keep the pair they have.
    hero->m_lockedTarget = hero->m_wantedTarget;
    hero->m_secondLockedTarget = hero->m_secondWantedTarget;
  } else if (hero->m_targetCountdown > 0) {
    --hero->m_targetCountdown;
  }
  // The input that led to this step is used up; one that arrives during the step sets the time
  // again.
  hero->m_comboTime = CKHkHero::kNoTime;
  // 6. The propelled move, halved outside fights.
  const CKVector3& v = hero->m_avTuningVectors[1];
  CKHeroPropel& propel = hero->m_propel;
  propel.m_fDeceleration = v.z;
  propel.m_fTurnRate = hero->Tuning(TuningWord::PropelTurnRate);
  propel.m_u8FollowGround = 1;
  // A hero without a team counts as outside a fight: a tuned speed of 6 becomes 3.
  const bool fight = hero->GetTeam() && (hero->GetTeam()->GetTeamFlags() & CKGrpHero::kFight);
  const float factor = fight ? 1.0f : 0.5f;
  hero->m_speed = v.x * factor;
  hero->m_verticalSpeed = v.y * factor;
  // 7. Towards the target, or the wanted direction.
  CKVector3 at;
  CKVector3 direction = hero->m_wantedDirection;
  if (hero->GetAttackTargetPosition(true, &at, nullptr, nullptr)) {
    const CKVector3 d = DirectionTo(hero, at);
    if (!game::IsZero(d)) direction = d;
  }
  propel.m_vDirection = propel.m_vTargetDirection = direction;
  return parameter;
}

bool CanAirAttack(void* owner, CKClock* frame, std::uint8_t) {
  (void)frame;
  CKHkHero* hero = HeroOf(owner);
  // The action code lets a running air attack pass once the hero has touched ground and IsAirborne
  // no longer holds.
  if (!(hero->IsAirborne() || hero->m_actionCode == 2) || ActionsBarred(hero) ||
      hero->Tuning(TuningByte::AirAttackAllowed) == 0)
    return false;
  if ((hero->W(4) & (kW4AirRequestA | kW4AirRequestB)) && hero->m_ground.m_fDistance >= hero->Tuning(TuningValue::AirAttackHeight) &&
      hero->CanAirAttack())
    return true;
  if (hero->m_actionCode != 2) return false;
  const CKHeroStateRecord* record = hero->m_animMachine.GetRecord(hero->m_animMachine.GetCurrent());
  const std::uint16_t base = record ? static_cast<std::uint16_t>(record->m_u32Word & 0xFFFFu) : 0;
  // The attack stays until the base animation of the current animation state has ended; the end of
  // another animation does not count.
  return !MainAnimationEnds(hero) || hero->m_currentAnim != base;
}

std::uint8_t ActionAirAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  (void)frame;
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    const CKVector3& v = hero->m_avTuningVectors[2];
    hero->m_speed = v.x;
    hero->m_verticalSpeed = v.y;
    CKHeroPropel& propel = hero->m_propel;
    propel.m_fTurnRate = hero->Tuning(TuningWord::PropelTurnRate);
    propel.m_fDeceleration = v.z;
    CKVector3 direction = hero->m_wantedDirection;
    // The locked target sets the direction only when it has a scene node; otherwise the wanted
    // direction stands.
    if (const CSGMovable* node = NodeOf(hero->m_lockedTarget)) {
      const CKVector3 d = DirectionTo(hero, *node->GetWorldPosition());
      if (!game::IsZero(d)) direction = d;
    }
    propel.m_vDirection = propel.m_vTargetDirection = direction;
    propel.m_u8FollowGround = 1;
    hero->W(0) |= kW0NoJumpBit;
    hero->W(4) |= kW4AirAttack | kW4AirAttackFlags;
    hero->m_actionCode = 2;
    return kNoState;
  }
  if (event == kStateLeave) {
    hero->W(2) |= kW2AirAttackEnd;
    hero->W(4) &= ~(kW4AirAttack | (1u << 16));
    hero->W(0) &= ~kW0NoJumpBit;
    hero->m_lockedTarget = nullptr;
    return kNoState;
  }
  SetBit(hero->W(4), kW4AirLanded, (hero->W(0) & kW0Landed) && (hero->W(4) & (1u << 19)) == 0);
  return parameter;
}

bool InSpecialState(void* owner, CKClock*, std::uint8_t) { return (HeroOf(owner)->W(0) & kW0Special) != 0; }

std::uint8_t ActionSpecial(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    // RoleWaitAtPoint uses kW0MovementLocked too, but sets it on every update, not once on entry
    // as here.
    hero->W(0) |= kW0MovementLocked | kW0NoJumpBit;
    hero->m_actionCode = 3;
  } else if (event == kStateLeave) {
    hero->W(0) &= ~(kW0MovementLocked | kW0NoJumpBit);
  }
  return event == kStateUpdate ? parameter : static_cast<std::uint8_t>(kNoState);
}

// ---------------------------------------------------------------- role states

bool ShouldRegroup(void* owner, CKClock* frame, std::uint8_t index) {
  CKHkHero* hero = HeroOf(owner);
  CKGrpHero* team = hero->GetTeam();
  if (!hero->IsLeader() || (hero->W(5) & kW5NoRegroup) || team == nullptr || team->GetCurrentHero() == hero ||
      (team->GetTeamFlags() & (CKGrpHero::kFramingOffCommand | CKGrpHero::kFramingLock | CKGrpHero::kFramingOff)))
    return false;
  // The index tells entering from staying: kW4RegroupWanted is needed to enter and is no longer
  // asked once the state is current.
  if (hero->m_roleMachine.GetCurrent() != index) return (hero->W(4) & kW4RegroupWanted) != 0;
  // With a limit of 1 s and a hero visible since 10.0, the state holds at 10.8 and ends at 11.2. A
  // hero whose node was not drawn stays in it.
  return !hero->WasNodeDrawn() || GameTimeOf(frame) - hero->m_visibleSince <= hero->Tuning(TuningValue::RegroupVisibleLimit);
}

std::uint8_t RoleRegroup(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    hero->W(4) |= kW4Regroup;
    hero->m_roleCode = 2;
    return kNoState;
  }
  if (event == kStateLeave) {
    hero->W(4) &= ~kW4Regroup;
    return kNoState;
  }
  hero->RefreshControls();
  // The controls are refreshed and then cleared, so that input does not compete with the move
  // towards the current hero.
  hero->ClearControls(true);
  hero->UpdateControls();
  if (CKHkHero* current = hero->GetTeam() ? hero->GetTeam()->GetCurrentHero() : nullptr)
    hero->GoToPointExact(frame, current->m_position, hero->m_facing, false, true, true);
  // When the path fails, the hero is relocated instead of walking on.
  if (hero->m_followStatus & kFollowFailed) hero->RelocateNearCamera(true, true);
  return parameter;
}

bool FollowsAnother(void* owner, CKClock*, std::uint8_t) { return !HeroOf(owner)->IsLeader(); }

std::uint8_t RoleFollower(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) hero->m_roleCode = 3;
  if (event != kStateUpdate) return kNoState;
  hero->m_followerValue = hero->GetFollowerValue();
  if (hero->W(1) & kW1JumpRequested) hero->TakeOff(frame, true);
  hero->FollowLeader(frame);
  return parameter;
}

bool WaitsAtPoint(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  // A transition ends the wait for good, since leaving the state clears kW2WaitAtPoint.
  return (hero->W(2) & kW2WaitAtPoint) && (hero->m_followStatus & kFollowTransition) == 0;
}

std::uint8_t RoleWaitAtPoint(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    hero->m_roleCode = 5;
    return kNoState;
  }
  if (event == kStateLeave) {
    hero->W(0) &= ~(kW0CarryMoves | kW0Wait | kW0MovementLocked);
    hero->W(2) &= ~kW2WaitAtPoint;
    return kNoState;
  }
  SetBit(hero->W(0), kW0CarryMoves, !game::IsZero(hero->m_carryMove));
  // Set on each update, so the lock returns after ActionSpecial has cleared it on its own leave.
  hero->W(0) |= kW0Wait | kW0MovementLocked;
  return parameter;
}

bool GoesToPoint(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  return (hero->W(2) & (kW2GoToPoint | kW2GoFacingLeader)) || (hero->W(3) & kW3GoKeepFacing);
}

std::uint8_t RoleGoToPoint(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) {
    hero->m_roleCode = 4;
    return kNoState;
  }
  if (event == kStateLeave) {
    // The go flags end with the state whatever ended it, so LeaveAll also cancels a walk under
    // way.
    hero->W(3) &= ~kW3GoKeepFacing;
    hero->W(2) &= ~(kW2GoFacingLeader | kW2GoToPoint);
    return kNoState;
  }
  if (hero->W(3) & kW3GoKeepFacing) {
    hero->m_followDirection = hero->m_facing;
  } else if (hero->W(2) & kW2GoFacingLeader) {
    // Recomputed on each update because both heroes may move; without a leader the last direction
    // stays.
    if (const CKHkHero* leader = hero->GetLeaderHero()) hero->m_followDirection = DirectionTo(hero, leader->m_position);
  }
  const bool arrived =
      hero->GoToPointExact(frame, hero->m_followTarget, hero->m_followDirection, hero->IsLeader(), false, true);
  // Arriving is not enough, kFollowWaypoint must be set too. Swapping the flags makes GoesToPoint
  // false at the next selection and lets WaitsAtPoint hold; the leave event that follows clears
  // the go flags only, so the wait flag survives it.
  if (arrived && (hero->m_followStatus & kFollowWaypoint)) {
    hero->W(3) &= ~kW3GoKeepFacing;
    hero->W(2) &= ~(kW2GoFacingLeader | kW2GoToPoint);
    hero->W(2) |= kW2WaitAtPoint;
  }
  return parameter;
}

}  // namespace heroteam
