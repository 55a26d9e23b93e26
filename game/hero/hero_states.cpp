// The four state tables every hero copies. Each holds the base records first
// and the game layer's after them, at their fixed priorities. The states built
// so far: the role states "none" and "leader", the action state "idle", the
// movement states (hero_move_states.cpp), the base animation states
// (hero_anim_states.cpp), the game hero's animation states (concrete_hero_anim.cpp);
// the base role and action states (hero_team_roles.cpp); the game hero's action
// states and its fighting follower (concrete_hero_actions.cpp).

#include <iterator>

#include "game/hero/concrete_hero_actions.h"
#include "game/hero/concrete_hero_anim.h"
#include "game/hero/hero_anim_states.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hero_ledge.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hero_move_states.h"
#include "game/hero/hero_team_roles.h"

using heroimpl::HeroOf;
namespace {

// Condition of the priority-0 rows: they sort last and hold for everyone, so Select finds a state
// in each of the four tables.
bool Always(void*, CKClock*, std::uint8_t) { return true; }

// The update answers the state's own index, which UpdateCurrent reads as staying. The role code is
// written on entry: 0 here, 1 leader, 2 regroup, 3 follower, 4 go to point, 5 wait at point.
std::uint8_t RoleNone(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  if (event == kStateEnter) HeroOf(owner)->m_roleCode = 0;
  return event == kStateUpdate ? parameter : static_cast<std::uint8_t>(kNoState);
}

// ActionAttack writes 1 to the same field, ActionAirAttack 2 and ActionSpecial 3; CanAirAttack
// reads the 2 back.
std::uint8_t ActionIdle(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  if (event == kStateEnter) HeroOf(owner)->m_actionCode = 0;
  return event == kStateUpdate ? parameter : static_cast<std::uint8_t>(kNoState);
}

// The opposite of FollowsAnother, so a hero satisfies exactly one of the two.
bool LeadsItself(void* owner, CKClock*, std::uint8_t) { return HeroOf(owner)->IsLeader(); }

// The leader: reads its controls, jumps on the jump control (airborne, or not
// on steep ground) or on a jump request.
std::uint8_t RoleLeader(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) hero->m_roleCode = 1;
  if (event != kStateUpdate) return kNoState;
  hero->RefreshControls();
  // Copied after RefreshControls so that the test works on refreshed bits. With the jump control
  // set, an airborne hero takes off even when kW0Steep is set, a grounded one only without it;
  // kW1JumpRequested skips both checks.
  const std::uint32_t w0 = hero->W(0), w1 = hero->W(1);
  if (((w1 & heroflag::kW1JumpControl) && ((w0 & heroflag::kW0Airborne) || (w0 & heroflag::kW0Steep) == 0)) ||
      (w1 & heroflag::kW1JumpRequested))
    hero->TakeOff(frame, true);
  return parameter;
}

// Walk: the ground move integrated and added as the hero's own move.
std::uint8_t MoveWalk(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  if (event != kStateUpdate) return kNoState;
  CKHkHero* hero = HeroOf(owner);
  CKVector3 move{0.0f, 0.0f, 0.0f};
  hero->IntegrateMove(frame, hero->BuildGroundMove(), &move);
  heromove::AddAsOwnMove(hero, move);
  return parameter;
}

// Anim(35, 17) gives 0x00230011. The animation must stay below 65536, or its upper bits would mix
// into the priority.
constexpr std::uint32_t Anim(std::uint32_t priority, std::uint32_t animation) { return (priority << 16) | animation; }

// Row order is free because Build sorts its copy; the number decides. When CanSlide (30) and
// CanFollowCurve (50) both hold, MoveCurve runs, and MoveWalk runs when no other condition holds.
const CKHeroStateRecord kMovement[] = {
    {MoveWalk, Always, 0},
    {heromove::MovePropelled, heromove::CanBePropelled, 10},
    {heromove::MoveDash, heromove::CanDash, 11},
    {heromove::MoveSlide, heromove::CanSlide, 30},
    {heromove::MoveCurve, heromove::CanFollowCurve, 50},
    {heromove::MoveBounce, heromove::CanBounce, 40},
    {heromove::MoveSwim, heromove::CanSwim, 60},
    {heroledge::MoveLedgeHang, heroledge::CanHangOnLedge, 70},
    {heromove::MoveTeeter, heromove::CanTeeter, 20},
};

// A leader sent to a point runs RoleGoToPoint (25) in place of RoleLeader (5). On arrival that
// state swaps its own flags for the wait flag, so the next selection falls to RoleWaitAtPoint (15)
// unless FightsAsFollower (20) holds.
const CKHeroStateRecord kRole[] = {
    {RoleNone, Always, 0},
    {RoleLeader, LeadsItself, 5},
    {heroteam::RoleRegroup, heroteam::ShouldRegroup, 7},
    {heroteam::RoleFollower, heroteam::FollowsAnother, 10},
    {heroteam::RoleGoToPoint, heroteam::GoesToPoint, 25},
    {heroteam::RoleWaitAtPoint, heroteam::WaitsAtPoint, 15},  // base
    {zqfight::RoleFightingFollower, zqfight::FightsAsFollower, 20},  // game layer
};

// Base and game rows interleave by number: the base CanAirAttack (25) is asked before
// CanAirAttackZq (20). IsOut (70) is asked first, so it pre-empts the other actions.
const CKHeroStateRecord kAction[] = {
    {ActionIdle, Always, 0},
    {heroteam::ActionAttack, heroteam::CanAttack, 10},
    {heroteam::ActionAirAttack, heroteam::CanAirAttack, 25},
    {heroteam::ActionSpecial, heroteam::InSpecialState, 50},  // base
    {zqfight::ActionGuard, zqfight::CanGuard, 5},  // game layer
    {zqfight::ActionRide, zqfight::CanRide, 6},
    {zqfight::ActionHop, zqfight::CanHop, 11},
    {zqfight::ActionCombination, zqfight::CanCombine, 15},
    {zqfight::ActionAirAttackZq, zqfight::CanAirAttackZq, 20},
    {zqfight::ActionGrab, zqfight::CanGrab, 30},
    {zqfight::ActionAirDash, zqfight::CanAirDash, 35},
    {zqfight::ActionCatch, zqfight::CanCatch, 40},
    {zqfight::ActionCarry, zqfight::CanCarry, 45},
    {zqfight::ActionSlam, zqfight::CanSlam, 55},
    {zqfight::ActionAim, zqfight::CanAim, 60},
    {zqfight::ActionTwister, zqfight::CanSpin, 65},
    {zqfight::ActionKnockOut, zqfight::IsOut, 70},
};

// AnimPlain and AnimSingle serve several rows, so a state is known by its index and record, not by
// its handler. AnimPlain has base animation 33 in the InCombat row and 6 in the TurnsOnTheSpot
// row.
const CKHeroStateRecord kAnimation[] = {
    {heroanim::AnimDefault, Always, Anim(0, 5)},
    {heroanim::AnimFidget, heroanim::CanFidget, Anim(5, 0)},
    {heroanim::AnimPlain, heroanim::InCombat, Anim(10, 33)},
    {heroanim::AnimQuick, heroanim::RecoversFromAttack, Anim(15, 38)},
    {heroanim::AnimPlain, heroanim::TurnsOnTheSpot, Anim(20, 6)},
    {heroanim::AnimLocomotion, heroanim::Moves, Anim(25, 7)},
    {heroanim::AnimBrake, heroanim::Brakes, Anim(30, 16)},
    {heroanim::AnimJump, heroanim::JumpsOrFalls, Anim(35, 17)},
    {heroanim::AnimLanding, heroanim::Lands, Anim(50, 29)},
    {heroanim::AnimAttack, heroanim::Attacks, Anim(55, 34)},
    {heroanim::AnimAirAttack, heroanim::AirAttacks, Anim(85, 39)},
    {heroanim::AnimSlide, heroanim::Slides, Anim(95, 27)},
    {heroanim::AnimSpecial, heroanim::InSpecial, Anim(100, 31)},
    {heroanim::AnimLedge, heroanim::HangsOnLedge, Anim(105, 73)},  // base
    {zqanim::AnimGuard, zqanim::Guards, Anim(40, 70)},  // game layer
    {zqanim::AnimSingle, zqanim::KnockOutSlides, Anim(41, 92)},
    {zqanim::AnimCombination, zqanim::CombinationStep, Anim(45, 45)},
    {zqanim::AnimLooping, zqanim::Hops, Anim(56, 53)},
    {zqanim::AnimAirAttack, zqanim::AirAttacks, Anim(60, 41)},
    {zqanim::AnimGrabHold, zqanim::GrabsOrHolds, Anim(65, 56)},
    {zqanim::AnimSingle, zqanim::AirDashes, Anim(70, 44)},
    {zqanim::AnimAirCatch, zqanim::CatchesInAir, Anim(75, 51)},
    {zqanim::AnimCarryThrow, zqanim::CarriesOrThrows, Anim(80, 62)},
    {zqanim::AnimSlam, zqanim::Slams, Anim(90, 67)},
    {zqanim::AnimSingle, zqanim::StartsTwister, Anim(96, 55)},
    {zqanim::AnimKnockOut, zqanim::IsKnockedOut, Anim(110, 31)},
};

template <std::size_t N>
const CKHeroStateRecord* Table(const CKHeroStateRecord (&table)[N], std::uint8_t* count) {
  *count = static_cast<std::uint8_t>(N);
  // N comes from the array type, so a new row updates the count by itself. The count has 8 bits,
  // so a table may hold at most 255 rows; 256 would become 0.
  return table;
}

}  // namespace

const CKHeroStateRecord* HeroMovementStates(std::uint8_t* count) { return Table(kMovement, count); }
const CKHeroStateRecord* HeroRoleStates(std::uint8_t* count) { return Table(kRole, count); }
const CKHeroStateRecord* HeroActionStates(std::uint8_t* count) { return Table(kAction, count); }
// This table needs Priority::AnimationByte in Build. Read by the low byte, the AnimFidget word
// Anim(5, 0) would count as priority 0 and sort behind AnimDefault, whose condition holds for
// everyone.
const CKHeroStateRecord* HeroAnimationStates(std::uint8_t* count) { return Table(kAnimation, count); }
