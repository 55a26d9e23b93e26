// The game hero's fights: the thirteen action states (guard, enemy ride, hop
// chain, ground combination, air attack, grab and hold, air dash, air catch,
// carry and throw, slam, aim, twister, knock-out), the operations they share
// (impulse moves, holding an enemy, the carry's speed bands, the steering of a
// combination step, the twister's permission, the catch search), the frame's
// target choice and the combination counter.

#include "game/hero/concrete_hero_actions.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/game/game_manager.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_zq_hero.h"
#include "game/hero/twister.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"

using namespace heroflag;
using heroimpl::FrameLengthOf;
using heroimpl::GameTimeOf;

namespace zqfight {

// Tuning floats, angles and bytes by place.
constexpr std::uint32_t kFloatGrabRadius = 3, kFloatAirAttackRadius = 4, kFloatGroundRadius = 5,
                        kFloatSlamSpeed = 7, kFloatSlamGravity = 8, kFloatThrowRadius = 11, kFloatCursorSpeed = 21,
                        kFloatCursorValue = 22, kFloatCatchRange = 25, kFloatComboWindow = 27,
                        kFloatCallThreshold = 28, kFloatRideTimeOut = 29, kFloatRideDelay = 30;
// Indices into m_au16TuningAngles. The two throw cones are full angles in degrees, which HalfCone
// halves before the comparison.
constexpr std::uint32_t kAngleGrab = 1, kAngleAirAttack = 2, kAngleGround = 3, kAngleAim = 4, kAngleThrowSearch = 6,
                        kAngleThrow = 7, kAngleThrowWide = 8;
// Indices into m_au8TuningBytes2, the table the follower role also uses for its waiting times, so
// the numbers must stay clear of those.
constexpr std::uint32_t kByteTypesNeeded = 4, kByteBlowsPerLevel = 5;
// Attack impulses.
constexpr std::uint32_t kImpulseAirAttack = 0, kImpulseAirDash = 1, kImpulseStrike = 2, kImpulseFinisher = 3;
// The hero team's flags the states read.
constexpr std::uint32_t kTeamNoInput = 1u << 3, kTeamFighting = 1u << 10;
constexpr float kPi = 3.14159265358979f;
constexpr float kTurnAtOnce = 65535.0f;
constexpr TypeId kTypePotionGroup = 2244;

// An unchecked cast: the state functions of this file may be registered for a CKHkZqHero owner and
// no other kind.
CKHkZqHero* Zq(void* owner) { return static_cast<CKHkZqHero*>(owner); }
// Takes a bit number, not a mask, and answers the masked word. Bit 28 answers 0x10000000 when set,
// so test the result for zero and don't compare it with 1. D1 does the same for the status word.
std::uint32_t D0(const CKHkZqHero* h, std::uint32_t bit) { return h->m_actionFlags & (1u << bit); }
std::uint32_t D1(const CKHkZqHero* h, std::uint32_t bit) { return h->m_statusFlags & (1u << bit); }
bool Ended(const CKHkZqHero* h) { return (h->W(0) & kW0MainAnimationEnds) != 0; }
// Checks the animation's number as well, because the end flag by itself doesn't tell which
// animation has ended.
bool AnimEnded(const CKHkZqHero* h, std::uint16_t animation) { return h->m_currentAnim == animation && Ended(h); }
bool Blocked(const CKHkZqHero* h) { return (h->W(5) & Bit(0)) != 0; }
// Special state, ledge, teeter, slide, or the small kind.
bool Barred(const CKHkZqHero* h) {
  return (h->W(0) & Bit(24)) || (h->W(2) & Bit(22)) || (h->W(3) & Bit(2)) || (h->W(1) & Bit(10)) || h->m_kind == 2;
}
bool IsCompetitionOf(const CKHkZqHero* h) {
  return h->m_team && h->m_team->IsKindOf(CKGrpZqHero::kTypeId) &&
         static_cast<const CKGrpZqHero*>(h->m_team)->IsCompetitionTeam();
}
CKGrpZqHero* ZqTeam(const CKHkZqHero* h) {
  return h->m_team && h->m_team->IsKindOf(CKGrpZqHero::kTypeId) ? static_cast<CKGrpZqHero*>(h->m_team) : nullptr;
}
std::uint32_t TeamFlags(const CKHkZqHero* h) { return h->m_team ? h->m_team->GetTeamFlags() : 0; }
// Answers null without a team, for an index the team has no hero for, and for a hero of another
// kind, so each use has to check it.
CKHkZqHero* TeamHero(const CKHkZqHero* h, std::uint8_t index) {
  CKHkHero* other = h->m_team ? h->m_team->GetHero(index) : nullptr;
  return other && other->IsKindOf(CKHkZqHero::kTypeId) ? static_cast<CKHkZqHero*>(other) : nullptr;
}
// The partner of the adventure's pair: hero 1 for team index 0, else hero 0.
CKHkZqHero* Partner(const CKHkZqHero* h) { return TeamHero(h, h->m_teamIndex == 0 ? 1 : 0); }
CKHkZqEnemy* EnemyOf(CKObject* object) {
  return object && object->IsKindOf(CKHkZqEnemy::kTypeId) ? static_cast<CKHkZqEnemy*>(object) : nullptr;
}
float ToRadians(float degrees) { return degrees * kPi / 180.0f; }
// Gives the cosine to compare a dot product of unit vectors with. A cone of 60 degrees gives cos
// 30, about 0.866, and a direction lies inside when its dot product with the facing is greater.
float HalfCone(std::uint16_t degrees) { return std::cos(ToRadians(static_cast<float>(degrees)) * 0.5f); }
CKVector3 Turned(const CKVector3& d, float degrees) {
  CKVector3 out = d;
  game::RotateAboutVertical(&out, ToRadians(degrees));
  return out;
}
// A flat unit vector, or the zero vector when one point lies straight above the other. Callers
// that use it as a facing can therefore get zero.
CKVector3 HorizontalTo(const CKVector3& from, const CKVector3& to) {
  const CKVector3 offset{to.x - from.x, 0.0f, to.z - from.z};
  return game::HorizontalLength(offset) > 0.0f ? game::HorizontalDirection(offset) : offset;
}
float SquaredHorizontal(const CKVector3& a, const CKVector3& b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return dx * dx + dz * dz;
}
// Phase changes go through here so that the arena strike is tried once per change. Setting the
// phase already held does nothing, and the new phase is stored before IsAttacking is asked.
void SetPhase(CKHkZqHero* h, std::uint8_t phase) {
  if (h->m_actionCode == phase) return;
  PC_LOG(Debug, "hero", "hero %u: action phase %u -> %u", h->m_teamIndex, h->m_actionCode, phase);
  h->m_actionCode = phase;
  if (h->IsAttacking()) h->StrikeArenaInReach();
}
IKCommonGameManager* Manager() { return HeroGameManager(); }
// With no impulse the speeds stay as they are and just the directions change. A target without a
// known position turns the hero to its present facing.
void TurnTowards(CKHkZqHero* h, CKObject* target) { h->StartImpulseMove(nullptr, target, nullptr, nullptr, nullptr); }
CKHkZqHero::TargetOptions Options(bool exclude, bool grabbable, bool nearest) {
  CKHkZqHero::TargetOptions o;
  o.m_bExcludePartners = exclude;
  o.m_bGrabbable = grabbable;
  o.m_bNearest = nearest;
  return o;
}
// For states without work of their own between frames: an update hands the parameter back,
// entering and leaving answer no state.
std::uint8_t Stays(std::uint8_t event, std::uint8_t parameter) {
  return event == kStateUpdate ? parameter : static_cast<std::uint8_t>(kNoState);
}

// ---------------------------------------------------------------- guard (5)

bool CanGuard(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (h->IsAirborne() || Barred(h)) return false;
  // Phase 4 with animation 70 holds the guard whatever the input says, as long as the hero is on
  // the ground and not barred.
  if (h->m_actionCode == 4 && h->m_currentAnim == 70) return true;
  // Bit 13 is set when a guard is left with the guard value still non-zero. While it stands
  // without bit 12, no new guard starts; the state lasts just for what is left of animation 72.
  if (D0(h, 13) && !D0(h, 12)) return h->m_currentAnim == 72 && !Ended(h);
  return h->HasAbility(2) && (D0(h, 2) || h->m_guardValue > 0.0f || D0(h, 11));
}

std::uint8_t ActionGuard(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    // With bit 12 set the hero keeps its motion on entering the guard; otherwise it is stopped
    // first.
    if (!D0(h, 12)) h->Halt();
    h->W(0) |= Bit(4) | Bit(8) | Bit(11);
    SetPhase(h, 4);
  } else if (event == kStateLeave) {
    if (h->m_guardValue != 0.0f) h->m_actionFlags |= 1u << 13;
    // Must clear the same three bits that entering set, or they would outlast the guard.
    h->W(0) &= ~(Bit(4) | Bit(8) | Bit(11));
  }
  return Stays(event, parameter);
}

// ---------------------------------------------------------------- enemy ride (6)

bool CanRide(void* owner, CKClock* frame, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  const float now = GameTimeOf(frame);
  const std::uint8_t p = h->m_actionCode;
  if (p == 32) return false;
  // Phases 29 to 31 are a ride in progress. Phase 32, refused above, is how ActionRide asks for
  // the end.
  if (p >= 29 && p <= 31) {
    // The time-out covers the approach and the pull. Once the hero is attached, in phase 31, the
    // ride runs until the phase changes or the enemy can no longer be hit.
    if (p != 31 && now - h->m_rideStart > h->m_afTuningFloats[kFloatRideTimeOut]) {
      h->m_statusFlags |= 1u << 8;
      return false;
    }
    if (CKHkZqHero::CanStillBeHit(h->m_heldEnemy)) return true;
    h->m_statusFlags |= 1u << 8;
    return false;
  }
  // Bit 4 is the call that hero 1 gives in ActionPreUpdate. Without it no ride begins.
  if (!D1(h, 4)) return false;
  CKHkZqHero* first = TeamHero(h, 1);
  // m_rideStart still holds the start of the previous ride here, so the delay counts from that
  // start and not from its end. The search is made around hero 1, in all directions, not around
  // the rider.
  if (now - h->m_rideStart >= h->m_afTuningFloats[kFloatRideDelay] && first) {
    CKObject* enemy = h->FindTarget(h->Tuning(TuningValue::TargetRadius), 360.0f, &first->m_position,
                                    Options(false, false, true), nullptr);
    if (enemy) {
      h->m_wantedTarget = enemy;
      h->m_statusFlags |= 1u << 5;
      return true;
    }
  }
  // Called but unable to ride: bit 6 records this, as bit 5 above records a ride granted.
  h->m_statusFlags |= 1u << 6;
  return false;
}

// Runs the ride through its phases: 29 walks to a point behind the enemy, 30 pulls the hero onto
// the enemy's hot spot, 31 rides with the hero's node attached, and 32 makes CanRide end the
// state.
std::uint8_t ActionRide(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->W(1) |= Bit(3);
    h->m_heldEnemy = h->m_wantedTarget;
    h->m_rideStart = GameTimeOf(frame);
    SetPhase(h, 29);
    return kNoState;
  }
  if (event == kStateLeave) {
    h->W(1) &= ~Bit(3);
    // Bit 11 is set when phase 31 begins. A ride that ends before that has left the node where it
    // was, so nothing needs to be brought back.
    if (h->W(2) & Bit(11)) h->AttachNodeToMainScene();
    h->W(2) &= ~Bit(11);
    h->W(0) &= ~Bit(4);
    // Phase 30 runs with zero gravity, so the tuned value has to be restored however the ride
    // ends.
    h->m_gravity = h->Tuning(TuningValue::Gravity);
    h->m_speed = h->m_verticalSpeed = 0.0f;
    h->m_heldEnemy = nullptr;
    return kNoState;
  }
  CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy);
  if (enemy == nullptr) return parameter;
  const float dt = FrameLengthOf(frame);
  if (h->m_actionCode == 29) {
    // Two units behind the enemy: for an enemy at the origin facing +z the goal is at z = -2.
    const CKVector3 goal = game::Sub(enemy->m_Position, game::Scale(enemy->m_vFacing, 2.0f));
    // A squared distance, so the hero has arrived within about 0.71 units of the goal.
    if (SquaredHorizontal(h->m_position, goal) < 0.5f) {
      h->W(0) |= Bit(4);
      h->Land();
      h->m_gravity = 0.0f;
      h->m_speed = h->m_verticalSpeed = 0.0f;
      h->m_rideTimer = 0.0f;
      SetPhase(h, 30);
    } else {
      h->GoToPoint(frame, goal, enemy->m_vFacing, 0.0f, true);
    }
  } else if (h->m_actionCode == 30) {
    CKObject* spotObject = enemy->GetHoldHotSpot();
    CKVector3 spot = enemy->m_Position;
    if (spotObject && spotObject->IsKindOf(CSGHotSpot::kTypeId))
      static_cast<CSGHotSpot*>(spotObject)->GetWorldPosition(&spot);
    h->m_facing = HorizontalTo(h->m_position, spot);
    h->m_rideTimer = std::min(h->m_rideTimer + dt, 0.5f);
    // The pull strengthens with the timer. At 0.25 the frame's move is the gap times half of dt,
    // at 0.5 the gap times dt, so the hero eases in and doesn't jump.
    h->m_extraMove = game::Add(h->m_extraMove, game::Scale(game::Sub(spot, h->m_position), 2.0f * h->m_rideTimer * dt));
    // The exact comparison works because std::min above answers 0.5 itself once the timer has
    // reached it.
    if (h->m_rideTimer == 0.5f) {
      if (enemy->RefusesRider()) {
        h->m_statusFlags |= 1u << 8;
        SetPhase(h, 32);
      } else {
        if (spotObject && spotObject->IsKindOf(CSGHotSpot::kTypeId) && h->m_pNode &&
            h->m_pNode->IsKindOf(CSGLeaf::kTypeId)) {
          auto* leaf = static_cast<CSGLeaf*>(h->m_pNode);
          // The leaf leaves its present branch before the hot spot takes it, so that it doesn't
          // hang in two places of the scene.
          if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
          static_cast<CSGHotSpot*>(spotObject)->AttachNode(leaf);
        }
        h->W(2) |= Bit(11);
        h->m_statusFlags |= 1u << 7;
        SetPhase(h, 31);
      }
    }
  } else if (h->m_actionCode == 31 && Ended(h)) {
    SetPhase(h, 32);
  }
  return parameter;
}

// ---------------------------------------------------------------- hop chain (11)

bool CanHop(void* owner, CKClock* frame, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  // Barred isn't used here because it would also refuse m_kind 2, which this test lets through.
  const bool barred = (h->W(0) & Bit(24)) || (h->W(2) & Bit(22)) || (h->W(3) & Bit(2)) || (h->W(1) & Bit(10));
  if (h->IsAirborne() || barred || h->Tuning(TuningByte::HopAllowed) == 0 || Blocked(h) || IsCompetitionOf(h) ||
      h->m_teamIndex != 0 || !h->IsLevelPotionActive())
    return false;
  if (h->m_hopStep == 255) return (h->W(3) & Bit(29)) || (h->W(5) & Bit(3));
  // A hero that isn't the leader goes on hopping while the follower role holds W(5) bit 3.
  if (!h->IsLeader() && !(h->W(5) & Bit(3))) return false;
  if (!Ended(h)) return true;
  return GameTimeOf(frame) - h->m_pressTime < h->Tuning(TuningValue::PressWindow);
}

std::uint8_t ActionHop(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->m_statusFlags &= ~1u;
    SetPhase(h, 26);
    return kNoState;
  }
  if (event == kStateLeave) {
    h->m_heldEnemy = h->m_secondWantedTarget = nullptr;
    h->m_hopStep = 255;
    h->m_speed = 0.0f;
    h->m_statusFlags &= ~1u;
    h->W(4) |= Bit(22);
    return kNoState;
  }
  const float now = GameTimeOf(frame);
  if ((h->W(1) & Bit(21)) || (h->W(5) & Bit(3))) h->m_pressTime = now;
  // A hero that is neither the leader nor told to hop by its role loses its press, so its chain
  // isn't prolonged.
  if (!(h->W(4) & Bit(26)) && !(h->W(5) & Bit(3)) && !h->IsLeader()) h->m_pressTime = CKHkHero::kNoTime;
  if (Ended(h) || h->m_hopStep == 255) {
    h->m_hopStep = 0;
    // The press is used up by the hop that starts here, so another one is needed during this hop
    // to get the next.
    h->m_pressTime = CKHkHero::kNoTime;
    if (!h->IsLeader() && h->m_targetCountdown > 0) --h->m_targetCountdown;
  }
  // The bit flips on each update and is cleared on entering, so the impulse below is given in the
  // first, third, fifth update and so on.
  h->m_statusFlags ^= 1u;
  if (h->m_statusFlags & 1u) {
    if (h->IsLeader()) {
      h->m_heldEnemy = h->m_wantedTarget;
      h->m_secondWantedTarget = h->m_aimTarget;
    }
    const bool full = (TeamFlags(h) & kTeamFighting) != 0;
    CKHeroImpulse hop{h->Tuning(TuningValue::HopSpeed), h->Tuning(TuningValue::HopLift),
                      h->Tuning(TuningValue::HopDeceleration)};
    // Without the team's fighting flag the hop gets half its speed and half its lift; the
    // deceleration stays.
    if (!full) {
      hop.m_fSpeed *= 0.5f;
      hop.m_fVerticalSpeed *= 0.5f;
    }
    CKVector3 direction = h->m_wantedDirection;
    if (CKObject* target = h->m_heldEnemy) {
      CKAimPointQuery query;
      query.m_pAsker = h;
      // 0x402 asks whether it may be aimed at (its payload a byte); 0x400 then gives the point.
      std::uint8_t aimable = 0;
      if (target->HandleMessage(0x402, &aimable) == 0 && target->HandleMessage(0x400, &query) == 0)
        direction = HorizontalTo(h->m_position, query.m_vPoint);
    }
    // No target is passed, since StartImpulseMove would then aim at its position and discard the
    // direction found from the aim point.
    h->StartImpulseMove(&hop, nullptr, &direction, &direction, nullptr);
  }
  return parameter;
}

// ---------------------------------------------------------------- ground combination (15)

bool CanCombine(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (h->IsAirborne() || Barred(h)) return false;
  const std::uint8_t p = h->m_actionCode;
  if (p >= 16 && p <= 21 && !h->IsLeader() && (h->W(1) & Bit(16))) return false;
  switch (p) {
    case 16:
    case 19: return true;
    case 17:
    case 20: return !Ended(h);
    case 18:
    case 21:
      if (Ended(h)) return false;
      // A finisher that hasn't hit plays to its end. Once bit 28 records a hit, a fresh press or
      // request breaks it off early, so that something else can start.
      if (!D0(h, 28)) return true;
      return !((h->W(1) & Bit(21)) || D0(h, 1));
    default: return !Blocked(h) && (D0(h, 1) || D0(h, 21));
  }
}

CKObject* CombinationTarget(CKHkZqHero* h) {
  return h->FindTarget(h->m_afTuningFloats[kFloatGroundRadius], h->m_au16TuningAngles[kAngleGround], nullptr,
                       CKHkZqHero::TargetOptions{}, nullptr);
}

// Three action bits steer the update: 28 says that the current step has hit, 25 asks for a strike
// and 26 for a finisher. Entering sets 25 without striking; the first update sees it at its end
// and starts the blow.
std::uint8_t ActionCombination(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->m_wantedTarget = CombinationTarget(h);
    h->W(0) |= Bit(4);
    h->m_actionFlags = (h->m_actionFlags & ~(1u << 28)) | (1u << 25);
    return kNoState;
  }
  if (event == kStateLeave) {
    h->m_wantedTarget = nullptr;
    h->m_actionFlags &= ~(1u << 28);
    h->W(0) &= ~(Bit(11) | Bit(4));
    return kNoState;
  }
  // 1. A blow dealt: the step has hit.
  if (h->W(4) & Bit(25)) {
    h->m_actionFlags |= 1u << 28;
    h->W(0) &= ~Bit(11);
  }
  std::uint8_t p = h->m_actionCode;
  // The follow-through phases 17 and 20 accept the next step at once. The strike phases 16 and 19
  // accept it after they have hit, as set below.
  bool checks = p == 17 || p == 20;
  if (p == 16 || p == 19) {
    if (Ended(h)) {
      // The strike's animation is over: 16 goes to 17, 19 to 20.
      SetPhase(h, static_cast<std::uint8_t>(p + 1));
    } else {
      h->SteerCombination();
      checks = D0(h, 28) != 0;
    }
  }
  // 3. The next step, or the finisher.
  if (checks) {
    // The speed must have run down to zero, so a new step doesn't begin while the last one still
    // carries the hero. The target is searched again for each step.
    if (D0(h, 1) && h->m_speed == 0.0f) {
      CKObject* next = CombinationTarget(h);
      if (next != h->m_wantedTarget) h->m_wantedTarget = next;
      h->m_actionFlags = (h->m_actionFlags & ~(1u << 28)) | (1u << 25);
    }
    if (((h->W(1) & Bit(21)) || D0(h, 22)) && h->HasAbility(1)) {
      if (!CKHkZqHero::CanStillBeHit(h->m_wantedTarget)) h->m_wantedTarget = nullptr;
      // Both routes end in the finisher of the same side: 16 and 17 lead to 18, 19 and 20 lead to
      // 21.
      SetPhase(h, static_cast<std::uint8_t>(p + ((p == 16 || p == 19) ? 2 : 1)));
      // The finisher replaces a step started in the same frame.
      h->m_actionFlags = (h->m_actionFlags & ~((1u << 28) | (1u << 25))) | (1u << 26);
    }
  }
  // Read again, because the steps above may have changed the phase, and a finisher that has just
  // started is steered in the same update.
  p = h->m_actionCode;
  if (p == 18 || p == 21) h->SteerCombination();
  // 5. A strike starts: side-on to its direction, turned at once.
  if (D0(h, 25) || D0(h, 26)) {
    CKVector3 target;
    const CKVector3 d = CKHkZqHero::TargetPosition(h->m_wantedTarget, &target) ? HorizontalTo(h->m_position, target)
                                                                                : h->m_wantedDirection;
    // Picks the side the hero already turns towards the target, so the turn to the side-on facing
    // is 90 degrees at most. When the target is straight ahead or behind, the dot product is zero
    // and phase 16's side is used.
    const bool side = game::Dot(d, Turned(h->m_facing, 90.0f)) > 0.0f;
    const CKVector3 facing = Turned(d, side ? -90.0f : 90.0f);
    const float rate = kTurnAtOnce;
    // The target argument stays null: with one, StartImpulseMove would point both directions at
    // the target and the side-on facing would be lost.
    h->StartImpulseMove(&h->m_attackImpulses[D0(h, 26) ? kImpulseFinisher : kImpulseStrike], nullptr, &d, &facing,
                        &rate);
    h->W(0) |= Bit(11);
    // A finisher keeps the phase it was given above; just a plain strike takes its phase from the
    // side.
    if (D0(h, 25)) SetPhase(h, side ? 19 : 16);
  }
  return parameter;
}

// ---------------------------------------------------------------- air attack (20)

constexpr float kDashForward[6] = {0.0f, 0.0f, 0.9f, 7.3f, 0.0f, 8.5f};
// Both profiles are laid out as StartDash reads them: three durations, then start speed,
// acceleration and braking. The second is the shorter, slower one.
constexpr float kDashBack[6] = {0.0f, 0.0f, 0.7f, 4.5f, 0.0f, 5.0f};

// Fills in the dash and raises the request flag; the movement isn't made here. Travel and facing
// are separate so that the hero can move backwards while still looking ahead.
void StartDash(CKHkZqHero* h, const float (&profile)[6], const CKVector3& move, const CKVector3& facing) {
  CKHeroDash& dash = h->m_dash;
  for (int i = 0; i < 3; ++i) dash.m_afDurations[i] = profile[i];
  dash.m_fStartSpeed = profile[3];
  dash.m_fAcceleration = profile[4];
  dash.m_fBraking = profile[5];
  dash.m_vTargetDirection = move;
  dash.m_vDirection = facing;
  dash.m_fStartTime = CKHkHero::kNoTime;
  h->W(4) |= kW4DashRequested;
}

bool CanAirAttackZq(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (Barred(h) || Blocked(h)) return false;
  const std::uint8_t p = h->m_actionCode;
  // Phase 12 isn't bound to an animation's end here: it lasts until ActionAirAttackZq changes it
  // or the hero is barred or blocked.
  if (p == 12) return true;
  if (p == 13 || p == 14) return !Ended(h);
  // A new attack needs the hero in the air with move mode 0; the other mode used in this file, 1,
  // is the one CanSlam asks for.
  if (h->IsAirborne() && h->m_moveSubMode == 0) return D0(h, 1) || D0(h, 16);
  return false;
}

std::uint8_t ActionAirAttackZq(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->m_heldEnemy = h->FindTarget(h->m_afTuningFloats[kFloatAirAttackRadius], h->m_au16TuningAngles[kAngleAirAttack],
                                   nullptr, CKHkZqHero::TargetOptions{}, nullptr);
    h->StartImpulseMove(&h->m_attackImpulses[kImpulseAirAttack], h->m_heldEnemy, nullptr, nullptr, nullptr);
    h->W(0) |= Bit(11);
    SetPhase(h, 12);
    return kNoState;
  }
  if (event == kStateLeave) {
    h->m_heldEnemy = nullptr;
    h->W(4) &= ~kW4DashRequested;
    h->W(0) &= ~Bit(11);
    return kNoState;
  }
  // Phases 13 and 14 need no steering, because the dash requested on entering them was given its
  // directions once.
  if (h->m_actionCode != 12) return parameter;
  TurnTowards(h, h->m_heldEnemy);
  if (AnimEnded(h, 41)) {
    SetPhase(h, 13);
    StartDash(h, kDashForward, h->m_facing, h->m_facing);
  }
  // May be true in the same update as the animation's end above. It comes second, so phase 14 and
  // the backward dash then replace phase 13 and the forward one.
  if ((h->W(0) & Bit(25)) || (h->W(2) & Bit(16))) {
    if (h->W(2) & Bit(16)) h->m_actionFlags |= 1u << 29;
    SetPhase(h, 14);
    StartDash(h, kDashBack, game::Scale(h->m_facing, -1.0f), h->m_facing);
  }
  return parameter;
}

// ---------------------------------------------------------------- grab and hold (30)

bool CanGrab(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (h->IsAirborne() || Barred(h)) return false;
  const std::uint8_t p = h->m_actionCode;
  if (p >= 5 && p <= 9 && !h->IsLeader() && (h->W(1) & Bit(16))) return false;
  switch (p) {
    // A grab that caught nothing is over when animation 56 ends; with an enemy held it goes on
    // into phase 6.
    case 5: return !(AnimEnded(h, 56) && h->m_heldEnemy == nullptr);
    case 6:
    case 7:
    // Phases 6, 7 and 9 depend on the held enemy alone, so releasing it from anywhere ends the
    // state.
    case 9: return h->m_heldEnemy != nullptr;
    case 8: return !Ended(h);
    default: return !Blocked(h) && (D0(h, 0) || D0(h, 17));
  }
}

// The phases are 5 for the reach, 6 for the hold, 7 for the lift, 8 for the strike and 9 for the
// pass that leads to the carry. The input steps follow one another in one update, so a reach that
// finishes can be lifted, struck or passed in that same update.
std::uint8_t ActionGrab(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    // A second grab keeps the enemy already held.
    if (h->m_heldEnemy == nullptr)
      h->m_heldEnemy = h->FindTarget(h->m_afTuningFloats[kFloatGrabRadius], h->m_au16TuningAngles[kAngleGrab],
                                     nullptr, Options(false, true, false), nullptr);
    // Needs m_heldEnemy set above. For an enemy already held it does nothing, because bit 15 is
    // still set.
    h->HoldEnemy();
    h->SetCarrySpeedBands(true);
    h->Halt();
    // Marks the press that started this grab, so that step 4 below doesn't take the same press for
    // a pass.
    h->m_actionFlags |= 1u << 9;
    SetPhase(h, 5);
    return kNoState;
  }
  if (event == kStateLeave) {
    // CanCarry sets bit 8 when the carry takes over. The enemy and the carry's speed bands must
    // then survive this exit.
    if (!D0(h, 8)) {
      if (h->m_actionCode == 8 && h->m_heldEnemy) {
        CKGrpZqHero* team = ZqTeam(h);
        // The kill is reported before Kill and before the release, while the enemy is still held.
        // Bit 1 of the team's game flags suppresses the report but not the kill.
        if ((team == nullptr || (team->m_u32GameFlags & 2u) == 0) && Manager()) Manager()->OnHeroKill(h->m_heldEnemy);
        if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) enemy->Kill();
        if (h->m_kind == 0) h->W(2) |= Bit(14);
      }
      h->ReleaseHeldEnemy();
      h->SetCarrySpeedBands(false);
    }
    h->W(0) &= ~(Bit(11) | Bit(4));
    h->W(5) &= ~Bit(4);
    return kNoState;
  }
  const float now = GameTimeOf(frame);
  // 1. The grab's animation.
  if (h->m_currentAnim == 56 && h->m_actionCode == 5) {
    if (Ended(h)) {
      h->W(0) &= ~(Bit(11) | Bit(4));
      h->W(5) |= Bit(4);
      SetPhase(h, 6);
    } else {
      TurnTowards(h, h->m_heldEnemy);
    }
  }
  // 2. The lift.
  const bool lift = (h->W(1) & Bit(21)) || D0(h, 18);
  // Each press renews the time, so repeated presses keep the lift up. Phase 7 drops back to 6 when
  // its animation has ended and the last press is older than the press window.
  if (lift) h->m_liftTime = now;
  if (h->m_actionCode == 6 && lift) {
    h->W(0) |= Bit(11);
    h->m_actionFlags |= 1u << 14;
    SetPhase(h, 7);
  } else if (h->m_actionCode == 7 && Ended(h) && now - h->m_liftTime > h->Tuning(TuningValue::PressWindow)) {
    h->W(0) &= ~Bit(11);
    SetPhase(h, 6);
  }
  // 3. The strike.
  if (h->m_actionCode == 6 && D0(h, 1)) {
    // Phase 8 leads to the kill on leaving: CanGrab keeps the state until the strike's animation
    // ends, and the exit above then finishes the enemy.
    h->W(0) |= Bit(11) | Bit(4);
    if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) enemy->SnapToNode(true);
    SetPhase(h, 8);
  }
  // 4. The pass (not with the grab's own press).
  if ((D0(h, 0) || D0(h, 19)) && !D0(h, 9) && (h->m_actionCode == 5 || h->m_actionCode == 6)) {
    if (CKGrpZqHero* team = ZqTeam(h)) team->FireActionEvent();
    if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) enemy->MarkStruckByHolder(h);
    h->W(0) |= Bit(11);
    h->W(5) |= Bit(4);
    // Phase 9 throws nothing. CanCarry waits for animation 61 to end with the enemy still held and
    // takes it from there.
    SetPhase(h, 9);
  }
  // 5. The held enemy at hot spot 13, facing the hero.
  if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) {
    CSGHotSpot* spot = h->GetHotSpot(13);
    CKVector3 at;
    if (spot && spot->GetWorldPosition(&at)) {
      enemy->PlaceAt(at);
      enemy->m_vFacing = HorizontalTo(at, h->m_position);
    }
  }
  return parameter;
}

// ---------------------------------------------------------------- air dash (35)

bool CanAirDash(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (!h->IsAirborne() || Barred(h) || Blocked(h)) return false;
  // The press is enough by itself, in any phase; without one, a dash already running lasts until
  // its animation ends.
  if ((h->W(1) & Bit(21)) || D0(h, 20)) return true;
  return h->m_actionCode == 15 && !Ended(h);
}

std::uint8_t ActionAirDash(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->m_heldEnemy = h->m_wantedTarget;
    // A copy, so that the tuned impulse isn't changed. The hero's present vertical speed goes into
    // it because StartImpulseMove would otherwise replace the rise or fall with the tuned value.
    CKHeroImpulse dash = h->m_attackImpulses[kImpulseAirDash];
    dash.m_fVerticalSpeed = h->m_verticalSpeed;
    h->StartImpulseMove(&dash, h->m_heldEnemy, nullptr, nullptr, nullptr);
    h->W(0) |= Bit(11);
    SetPhase(h, 15);
  } else if (event == kStateLeave) {
    h->m_heldEnemy = nullptr;
    h->W(0) &= ~Bit(11);
  }
  return Stays(event, parameter);
}

// ---------------------------------------------------------------- air catch (40)

bool CanCatch(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (!h->IsAirborne() || Barred(h) || Blocked(h)) return false;
  if (h->W(1) & Bit(21)) {
    // The target is stored in m_wantedTarget for ActionCatch, which takes it over on entering. A
    // press with nothing to catch falls through to the checks for a catch in progress.
    if (CKObject* enemy = h->FindCatchTarget()) {
      h->m_wantedTarget = enemy;
      return true;
    }
  }
  if (h->m_actionCode == 24) return !Ended(h);
  if (h->m_actionCode == 25) return !AnimEnded(h, 52);
  return false;
}

std::uint8_t ActionCatch(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->Halt();
    h->m_heldEnemy = h->m_wantedTarget;
    SetPhase(h, 24);
    return kNoState;
  }
  if (event == kStateLeave) {
    h->m_heldEnemy = nullptr;
    return kNoState;
  }
  // Holds the hero up: the fall can't be faster than one frame of gravity gives. With a gravity of
  // -20 and a frame of 0.02 the speed stays at -0.4 or above.
  h->m_verticalSpeed = std::max(h->m_verticalSpeed, FrameLengthOf(frame) * h->Tuning(TuningValue::Gravity));
  if (h->m_actionCode == 24) {
    // The blow must have landed on the very enemy being caught; a hit on another one leaves the
    // phase at 24.
    if ((h->W(4) & Bit(25)) && h->m_lastHitTarget == h->m_heldEnemy && h->m_heldEnemy) {
      const CKVector3 head{h->m_position.x, h->m_position.y + h->Tuning(TuningValue::DefaultHeight), h->m_position.z};
      if (CKGrpZqHero* team = ZqTeam(h)) team->SpawnBonusB(head, h->m_facing);
      // Level 4 is the highest that UpdateCombination reaches, so a successful catch reports the
      // top level at once.
      std::int32_t payload = 4;
      if (IKCommonGameManager* m = Manager()) m->HandleMessage(CKZqGameManager::kMessageComboLevel, &payload);
      SetPhase(h, 25);
    } else {
      TurnTowards(h, h->m_heldEnemy);
    }
  } else {
    CKVector3 view{0.0f, 0.0f, 1.0f};
    game::GetCameraViewDirection(&view);
    // The reversed camera view laid flat, so the hero turns to the viewer. The start value of view
    // stands in if the camera gives none.
    const CKVector3 toCamera = HorizontalTo(CKVector3{0.0f, 0.0f, 0.0f}, game::Scale(view, -1.0f));
    h->StartImpulseMove(nullptr, nullptr, &toCamera, &toCamera, nullptr);
  }
  return parameter;
}

// ---------------------------------------------------------------- carry and throw (45)

bool CanCarry(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (Barred(h)) return false;
  const std::uint8_t p = h->m_actionCode;
  if (p == 10 || p == 11) {
    if ((h->W(3) & Bit(17)) || (!h->IsLeader() && (h->W(1) & Bit(16))) || h->m_heldEnemy == nullptr) return false;
    IKCommonGameManager* m = Manager();
    // The carry lasts while the manager reports strength left. When it is used up, a throw already
    // begun in phase 11 may still finish its animation.
    if (m && m->GetHoldStrength(h->m_teamIndex) != 0) return true;
    return p == 11 && !Ended(h);
  }
  if (AnimEnded(h, 61) && h->m_heldEnemy && (h->IsLeader() || !(h->W(1) & Bit(16)))) {
    // Tells ActionGrab, which is about to be left, not to release the enemy.
    h->m_actionFlags |= 1u << 8;
    return true;
  }
  // The second way in: the leader, in the air, takes an enemy that the partner has tossed.
  if (h->IsAirborne() && D0(h, 0) && h->IsLeader()) {
    if (CKObject* enemy = h->FindCatchTarget()) {
      h->m_wantedTarget = enemy;
      return true;
    }
  }
  return false;
}

void SetCarrying(CKHkZqHero* h, bool on) {
  if (IKCommonGameManager* m = Manager()) m->SetHeroCarrying(h->m_teamIndex, on);
}

std::uint8_t ActionCarry(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    // Coming from a grab the enemy is already held. An empty hand means that CanCarry found a
    // tossed enemy, which has to be held first.
    if (h->m_heldEnemy == nullptr) {
      h->m_heldEnemy = h->m_wantedTarget;
      h->HoldEnemy();
      if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) enemy->MarkStruckByHolder(h);
    }
    if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) {
      CSGHotSpot* spot = h->GetHotSpot(14);
      if (spot && enemy->m_pNode && enemy->m_pNode->IsKindOf(CSGLeaf::kTypeId)) {
        auto* leaf = static_cast<CSGLeaf*>(enemy->m_pNode);
        // Taken off its old branch before it goes onto hot spot 14, so the enemy's node has one
        // parent.
        if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
        spot->AttachNode(leaf);
      }
      enemy->AttachToHolder(h);
    }
    SetCarrying(h, true);
    h->W(5) |= Bit(4);
    h->W(4) |= Bit(31);
    h->m_statusFlags |= 1u << 10;
    h->m_throwMode = 0;
    SetPhase(h, 10);
    return kNoState;
  }
  if (event == kStateLeave) {
    // Bit 27 is set by CanSlam: the slam takes the enemy over, so it isn't thrown here. After a
    // throw in step 3 the hand is already empty and this part is skipped too.
    if (h->m_heldEnemy && !D0(h, 27)) {
      // Must come before the toss or throw, while m_heldEnemy is still set: it moves the enemy's
      // node from the hero to the scene root.
      h->DetachHeldEnemy();
      CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy);
      CKHkZqHero* partner = Partner(h);
      CKGrpZqHero* team = ZqTeam(h);
      const bool inZone = team && partner && team->IsInExclusionZone(*partner->GetPosition());
      // The enemy goes to the partner when W(3) bit 17 is set, outside competitions and with the
      // partner clear of an exclusion zone. Otherwise it flies in the wanted direction.
      // m_throwMode keeps the outcome as 1 or 2.
      if (!IsCompetitionOf(h) && (h->W(3) & Bit(17)) && partner && !inZone) {
        if (enemy) enemy->TossTo(h, partner);
        h->m_throwMode = 1;
      } else {
        if (enemy) enemy->ThrowInDirection(h, h->m_wantedDirection);
        h->m_throwMode = 2;
      }
      h->m_heldEnemy = nullptr;
      // Cleared together with m_heldEnemy, because HoldEnemy returns at once while bit 15 is set
      // and the next enemy wouldn't be attached.
      h->m_actionFlags &= ~(1u << 15);
      h->SetCarrySpeedBands(false);
    }
    SetCarrying(h, false);
    h->W(5) &= ~Bit(4);
    h->W(4) &= ~Bit(31);
    h->m_aimTarget = nullptr;
    return kNoState;
  }
  // 1. The throw's animation.
  if (h->m_actionCode == 11) {
    if (Ended(h))
      SetPhase(h, 10);
    else
      TurnTowards(h, h->m_throwTarget);
  }
  // 2. A throw aimed at the nearest enemy in the throw cone.
  if (h->m_actionCode == 10 && (D0(h, 1) || D0(h, 23)) && !h->IsAirborne() && h->HasAbility(3)) {
    CKObject* target = h->FindTarget(h->m_afTuningFloats[kFloatThrowRadius], h->m_au16TuningAngles[kAngleThrowSearch],
                                     nullptr, CKHkZqHero::TargetOptions{}, nullptr);
    CKVector3 at;
    // Ability 4 widens the cone. A target outside it is dropped, but the throw still starts;
    // TurnTowards then keeps the hero's present facing.
    const float cone = HalfCone(h->m_au16TuningAngles[h->HasAbility(4) ? kAngleThrowWide : kAngleThrow]);
    h->m_throwTarget =
        target && CKHkZqHero::TargetPosition(target, &at) && game::Dot(HorizontalTo(h->m_position, at), h->m_facing) > cone
            ? target
            : nullptr;
    h->Halt();
    SetPhase(h, 11);
  }
  // 3. Thrown or dropped (not in the frame the carry started).
  if (!D1(h, 10) && (D0(h, 0) || D0(h, 24) || (TeamFlags(h) & kTeamNoInput))) {
    h->DetachHeldEnemy();
    // ActionPreUpdate chose this during phase 10. Without one, the search covers the aim cone at
    // any distance.
    CKObject* target = h->m_aimTarget;
    if (target == nullptr)
      target = h->FindTarget(3.402823466e+38f, h->m_au16TuningAngles[kAngleAim], nullptr, CKHkZqHero::TargetOptions{},
                             nullptr);
    if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) {
      if (target)
        enemy->ThrowAt(h, target);
      else
        enemy->ThrowInDirection(h, h->m_wantedDirection);
    }
    // 0 is a throw at a target, 2 a throw in the wanted direction. The hand is emptied next, so
    // CanCarry ends the state.
    h->m_throwMode = target ? 0 : 2;
    h->m_heldEnemy = nullptr;
    h->m_actionFlags &= ~(1u << 15);
  }
  return parameter;
}

// ---------------------------------------------------------------- slam (55)

bool CanSlam(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  if (Barred(h)) return false;
  if (h->m_actionCode == 10 && h->m_moveSubMode == 1 && h->m_heldEnemy && h->HasAbility(5)) {
    // Tells ActionCarry, as it is left, to keep the enemy in the hero's hands for the slam.
    h->m_actionFlags |= 1u << 27;
    return true;
  }
  if (h->m_actionCode != 22) return false;
  // If the enemy is lost in the air the slam stops; on the ground it goes on until animation 69
  // has ended.
  if (h->m_heldEnemy == nullptr && h->IsAirborne()) return false;
  return !AnimEnded(h, 69);
}

std::uint8_t ActionSlam(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    h->W(0) |= Bit(11);
    h->W(5) |= Bit(4);
    // The slam brings its own vertical speed and gravity; leaving puts the tuned gravity back.
    h->m_verticalSpeed = h->m_afTuningFloats[kFloatSlamSpeed];
    h->m_gravity = h->m_afTuningFloats[kFloatSlamGravity];
    SetPhase(h, 22);
    return kNoState;
  }
  if (event == kStateLeave) {
    h->ReleaseHeldEnemy();
    h->W(5) &= ~Bit(4);
    h->W(0) &= ~(Bit(11) | Bit(4));
    h->W(2) |= Bit(14);
    h->m_gravity = h->Tuning(TuningValue::Gravity);
    h->m_slamHeight = 0.0f;
    return kNoState;
  }
  // The enemy is killed on landing but released when the state is left, so it stays in the hands
  // during the final animation.
  if (h->W(0) & kW0Landed) {
    h->m_slamPoint = h->m_position;
    if (CKHkZqEnemy* enemy = EnemyOf(h->m_heldEnemy)) enemy->Kill();
    h->W(0) |= Bit(4);
  }
  if (h->IsAirborne()) {
    // The height over a line two units above the ground, not below zero: at 7 over a ground of 1
    // the result is 4, at 2 it is 0.
    const float over = h->m_position.y - (h->m_groundPoint.y + 2.0f);
    h->m_slamHeight = over > 0.0f ? over : 0.0f;
  }
  return parameter;
}

// ---------------------------------------------------------------- aim (60)

bool CanAim(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  CKGrpZqHero* team = ZqTeam(h);
  if ((h->W(0) & Bit(24)) || (team && team->IsFiring()) || h->m_kind == 2) return false;
  const std::uint8_t p = h->m_actionCode;
  IKCommonGameManager* m = Manager();
  // Aiming starts from phases 0 and 1 alone; 23 is aiming itself. It lasts while the aim input
  // isn't zero.
  return (p == 0 || p == 1 || p == 23) && m && m->IsAimAllowed() && h->m_aimValue != 0.0f;
}

std::uint8_t ActionAim(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  CKGrpZqHero* team = ZqTeam(h);
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (event == kStateEnter) {
    if (camera) camera->m_u32Flags &= ~CKSrvCamera::kFlagResetDone;
    // The cursor runs from 0 to 1 on both axes and starts in the middle.
    h->m_cursor[0] = h->m_cursor[1] = 0.5f;
    h->m_cursor[2] = 0.0f;
    if (team) team->HoldTargets(true);
    SetPhase(h, 23);
    return kNoState;
  }
  if (event == kStateLeave) {
    if (team) {
      // Firing follows when the aim input was let go. If the state ends for another reason with
      // the input still held, nothing is fired.
      if (h->m_aimValue == 0.0f) team->StartFiring(false);
      team->HoldTargets(false);
    }
    if (camera) camera->m_u32Flags |= CKSrvCamera::kFlagResetDone;
    return kNoState;
  }
  // An axis value of 255 moves the cursor by the tuned speed per second. With a speed of 0.5 and a
  // frame of 0.02, one update moves it by 0.01. The x axis counts against the cursor and the y
  // axis with it.
  const float s = FrameLengthOf(frame) * h->m_afTuningFloats[kFloatCursorSpeed] / 255.0f;
  h->m_cursor[0] = std::clamp(h->m_cursor[0] - static_cast<float>(h->m_cursorAxisX) * s, 0.0f, 1.0f);
  h->m_cursor[1] = std::clamp(h->m_cursor[1] + static_cast<float>(h->m_cursorAxisY) * s, 0.0f, 1.0f);
  if (team)
    team->MarkTargetsNearPointer(static_cast<std::uint32_t>(h->m_teamIndex), h->m_cursor,
                                 h->m_afTuningFloats[kFloatCursorValue]);
  return parameter;
}

// ---------------------------------------------------------------- twister (65)

bool CanSpin(void* owner, CKClock*, std::uint8_t index) {
  CKHkZqHero* h = Zq(owner);
  if (!h->CanTwister(true)) return false;
  CKZqHeroTwisterCpnt* twister = h->Twister();
  // Already spinning: the component's clock decides the end for both heroes, and without a
  // component the state ends.
  if (h->m_actionMachine.GetCurrent() == index) return twister && twister->GetElapsed() <= twister->GetDuration();
  CKHkZqHero* partner = Partner(h);
  if (partner && (partner->m_actionCode == 27 || partner->m_actionCode == 28)) {
    h->m_statusFlags &= ~(1u << 3);
    return true;
  }
  if (D1(h, 1) && partner && partner->CanTwister(true)) {
    h->m_statusFlags |= 1u << 3;
    return true;
  }
  return false;
}

std::uint8_t ActionTwister(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  // The driver starts, moves and stops the component and holds the team's switch lock. The other
  // hero just follows the driver's place, so neither is done twice.
  const bool active = D1(h, 3) != 0;
  CKZqHeroTwisterCpnt* twister = h->Twister();
  CKHkZqHero* partner = Partner(h);
  if (event == kStateEnter) {
    h->W(0) |= Bit(4) | Bit(11) | Bit(26);
    h->m_speed = 0.0f;
    h->Land();
    h->W(1) |= Bit(30);
    // Both heroes use hero 1's radius against walls while they spin; leaving gives each its own
    // back.
    if (CKHkZqHero* first = TeamHero(h, 1)) h->m_wallRadius = first->Tuning(TuningValue::Radius);
    if (active) {
      if (h->m_team) h->m_team->SetSwitchLock(true);
      if (twister) twister->Start();
    }
    SetPhase(h, 27);
    return kNoState;
  }
  if (event == kStateLeave) {
    if (active) {
      if (h->m_team) h->m_team->SetSwitchLock(false);
      if (twister) twister->Stop();
    } else if (partner) {
      h->PlaceAt(partner->m_position, partner->m_facing);
      h->m_speed = 2.0f;
    }
    h->m_wallRadius = h->Tuning(TuningValue::Radius);
    // Phase 28 starts by freezing the leaf, so it has to be freed here whichever way the state
    // ends.
    if (h->m_pNode && h->m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(h->m_pNode)->SetFrozen(false);
    h->W(1) &= ~Bit(30);
    h->W(0) &= ~(Bit(11) | Bit(4) | Bit(26));
    return kNoState;
  }
  const float dt = FrameLengthOf(frame);
  if (h->m_actionCode == 27) {
    if (Ended(h)) {
      if (h->m_pNode && h->m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(h->m_pNode)->SetFrozen(true);
      if (active && twister) twister->Begin(h->m_position, h->m_facing);
      h->W(0) &= ~Bit(4);
      SetPhase(h, 28);
    }
  } else if (active) {
    if (twister) {
      twister->AddElapsed(dt);
      twister->StepLevel(dt, D1(h, 2) != 0);
      CKVector3 out{0.0f, 0.0f, 0.0f};
      twister->Move(dt, h->m_controlDirection, h->m_position, &out);
      h->m_extraMove = game::Add(h->m_extraMove, out);
      // The facing changes just when the twister moved, since a zero move has no direction. The
      // heading follows as the angle from +z, so a facing of +x gives a quarter turn.
      if (game::HorizontalLength(out) > 0.0f) {
        h->m_facing = game::HorizontalDirection(out);
        h->m_heading = std::atan2(h->m_facing.x, h->m_facing.z);
      }
    }
  } else if (partner) {
    h->PlaceAt(partner->m_position, partner->m_facing);
  }
  return parameter;
}

// ---------------------------------------------------------------- knock-out (70)

bool IsOut(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  IKCommonGameManager* m = Manager();
  // Without a manager no hero is out. W(3) bit 13 keeps the state away even at zero health.
  return m && m->GetPlayerHealth(h->m_teamIndex) == 0 && !(h->W(3) & Bit(13));
}

std::uint8_t ActionKnockOut(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    if (h->m_team) {
      h->m_team->ResetSwitchCandidate();
      h->m_team->SetTeamFlag(CKGrpHero::kSwitchInProgress, false);
      // A switch under way is dropped and further ones are locked before the fall begins.
      h->m_team->SetTeamFlag(CKGrpHero::kSwitchLock, true);
    }
    SetPhase(h, 33);
    return kNoState;
  }
  if (event == kStateUpdate) {
    // The knock-out is reported when the hero is on the ground and in one of these two animations,
    // so a hero hit in the air falls first.
    if (!h->IsAirborne() && (h->m_currentAnim == 93 || h->m_currentAnim == 94)) h->KnockOut(0);
    h->W(0) |= Bit(4) | Bit(11);
  }
  return Stays(event, parameter);
}

// ---------------------------------------------------------------- the fighting follower (role, 20)

constexpr std::uint32_t kFloatFollowerRadius = 0, kFloatChaseTime = 1, kFloatFollowerFarRadius = 2;
constexpr std::uint32_t kByteWaitMin = 2, kByteWaitMax = 3;

bool FightsAsFollower(void* owner, CKClock*, std::uint8_t) {
  CKHkZqHero* h = Zq(owner);
  // The role is for a hero that isn't leading while the team's fighting flag is set; each further
  // test names a condition under which it gives way.
  if (h->IsLeader() || (h->W(1) & Bit(16)) || !(TeamFlags(h) & kTeamFighting)) return false;
  if ((h->W(2) & (Bit(5) | Bit(29))) || (h->W(3) & Bit(30))) return false;
  if ((h->W(2) & Bit(6)) && !(h->m_followStatus & heroimpl::kFollowTransition)) return false;
  return h->m_kind != 2;
}

// Back to choosing a point. A zero role point means none taken, which FindWanderPoint relies on to
// skip this hero. m_roleTarget is kept, so the hero can still face an enemy that touched it.
void RestartRole(CKHkZqHero* h) {
  h->m_roleStep = 1;
  h->m_rolePoint = CKVector3{0.0f, 0.0f, 0.0f};
  h->m_wantedTarget = h->m_heldEnemy = nullptr;
  h->W(5) &= ~Bit(3);
}

CKObject* FollowerSearch(CKHkZqHero* h, float radius, const CKVector3* centre) {
  return h->FindTarget(radius, 360.0f, centre, Options(true, false, true), nullptr);
}

// Works in steps: 1 picks a point near the leader or a bar, 2 walks there, 3 waits for an enemy, 4
// goes for it and 5 fights one that touched the hero. The checks ahead of the switch can throw any
// step back to 1, and step 1 then runs in the same update.
std::uint8_t RoleFightingFollower(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* h = Zq(owner);
  if (event == kStateEnter) {
    // A target chosen before the role began is pursued directly; otherwise step 0 forces a restart
    // in the first update.
    h->m_roleStep = h->m_wantedTarget ? 4 : 0;
    if (h->m_actionCode == 1) h->m_heldEnemy = nullptr;
    h->m_roleFlag = 0;
    h->m_roleCode = 6;
    return kNoState;
  }
  if (event == kStateLeave) {
    h->m_roleStep = h->m_roleFlag = 0;
    h->m_rolePoint = CKVector3{0.0f, 0.0f, 0.0f};
    h->m_roleTarget = h->m_heldEnemy = h->m_wantedTarget = nullptr;
    h->W(5) &= ~Bit(3);
    return kNoState;
  }
  CKHkZqHero* leader = TeamHero(h, h->m_leaderIndex);
  if (leader == nullptr) return parameter;
  const float now = GameTimeOf(frame);
  CKGrpZqHero* team = ZqTeam(h);
  CKObject* bar = team ? team->FindBarNearLeader() : nullptr;
  CKVector3 centre = leader->m_position;
  std::int32_t centreKind = 0;
  CKVector3 barFacing = h->m_referenceVector;
  if (bar && bar->IsKindOf(CKHook::kTypeId)) {
    CKObject* node = static_cast<CKHook*>(bar)->m_pNode;
    if (node && node->IsKindOf(CSGLeaf::kTypeId)) {
      const CKMatrix* m = static_cast<CSGLeaf*>(node)->GetWorldMatrix();
      centre = CKVector3{m->pos.x, m->pos.y, m->pos.z};
      barFacing = CKVector3{m->at.x, 0.0f, m->at.z};
      centreKind = 1;
    }
  }
  // 1. Nothing going on: a restart.
  bool restart = h->m_roleStep == 0;
  // 2. An enemy touching the hero.
  CKHkZqEnemy* touching = (h->W(0) & kW0TouchedKind2) ? EnemyOf(h->m_touchedObject) : nullptr;
  if (touching && h->m_heldEnemy == nullptr) {
    // An enemy that can't be hit, or that the leader is after, isn't fought. It is remembered to
    // be faced, and the hero looks for another place.
    if (!touching->CanBeHit() || touching == leader->m_wantedTarget) {
      h->m_roleTarget = touching;
      restart = true;
    } else {
      // The wait is a whole number between both bounds, each included: 2 and 4 give 2, 3 or 4. If
      // the upper bound isn't greater, the lower one is used.
      const std::int32_t lo = h->m_au8TuningBytes2[kByteWaitMin], hi = h->m_au8TuningBytes2[kByteWaitMax];
      h->m_roleWait = static_cast<float>(lo + (hi > lo ? RandomInt() % (hi - lo + 1) : 0));
      h->m_roleTime = now;
      h->m_wantedTarget = h->m_heldEnemy = touching;
      h->m_roleStep = 5;
      // CanHop reads this bit, so it is what lets a follower start and keep up the hop chain
      // without a press.
      h->W(5) |= Bit(3);
    }
  }
  // 3. Validity.
  const bool stale = (h->m_wantedTarget && !CKHkZqHero::CanStillBeHit(h->m_wantedTarget)) ||
                     (h->m_heldEnemy && !CKHkZqHero::CanStillBeHit(h->m_heldEnemy)) ||
                     (h->m_wantedTarget && h->m_wantedTarget == leader->m_wantedTarget) ||
                     (h->m_followStatus & heroimpl::kFollowFailed);
  // The enemy died or can't be hit, the leader has picked the same one, or the path failed. Giving
  // up here keeps the two heroes on different enemies.
  if (stale) {
    h->m_wantedTarget = h->m_heldEnemy = nullptr;
    restart = true;
  }
  // 4. Steps 2 and 3 restart when the centre moved on.
  if (h->m_roleStep == 2 || h->m_roleStep == 3) {
    // m_roleFlag holds the kind of centre the point was chosen for, 0 for the leader and 1 for a
    // bar, so a change between them makes the point useless.
    if (h->m_roleFlag != centreKind) restart = true;
    if (h->m_roleStep == 3 && bar == nullptr && !game::IsNodeInCurrentSector(h->m_pNode)) restart = true;
    if (h->m_roleStep == 3 && now - h->m_roleTime > h->m_afTuningFloats[kFloatChaseTime]) restart = true;
    const float follow = team ? team->GetFollowDistance() : 0.0f;
    // The point is given up when the centre has moved further from it than the follow distance.
    // Both sides are squared to spare the root.
    if (SquaredHorizontal(h->m_rolePoint, centre) > follow * follow) restart = true;
    if (h->m_roleStep == 2 && (h->W(0) & kW0TouchedKind3) && SquaredHorizontal(leader->m_position, h->m_rolePoint) < 4.0f)
      restart = true;
  }
  // 5. Restart.
  if (restart) RestartRole(h);
  switch (h->m_roleStep) {
    case 1: {  // 6. A wander point around the centre.
      CKVector3 point;
      // The point is random and may be refused. The hero then heads for the centre and tries again
      // in the next update.
      if (!h->FindWanderPoint(centre, barFacing, centreKind == 0, centreKind == 1, &point)) {
        h->GoToPoint(frame, centre, h->m_facing, 0.0f, true);
      } else {
        h->m_rolePoint = point;
        h->m_roleFlag = centreKind;
        h->m_roleStep = 2;
      }
      break;
    }
    case 2: {  // 7. Walk to the point facing an enemy.
      CKObject* goal = CKHkZqHero::CanStillBeHit(h->m_roleTarget)
                           ? h->m_roleTarget
                           : FollowerSearch(h, h->m_afTuningFloats[kFloatFollowerRadius], nullptr);
      // Starts as the hero's own position, because TargetPosition leaves it alone without a goal;
      // the facing passed on is then the zero vector.
      CKVector3 at = h->m_position;
      CKHkZqHero::TargetPosition(goal, &at);
      const CKVector3 facing = HorizontalTo(h->m_position, at);
      const bool arrived = h->GoToPointExact(frame, h->m_rolePoint, facing, false, true, true);
      if (arrived && (h->m_followStatus & heroimpl::kFollowWaypoint)) {
        h->m_roleTarget = nullptr;
        h->m_roleTime = now;
        h->m_roleStep = 3;
      }
      break;
    }
    case 3: {  // 8. Wait at the point for an enemy of its own.
      // While the leader fights, the hero looks for its own enemy around the leader. Near a bar it
      // searches around itself. With neither it goes on waiting and just faces an enemy in the
      // wider radius.
      const bool leaderFights = leader->m_actionCode != 0 && leader->m_actionCode != 4 && leader->m_wantedTarget;
      if (leaderFights && centreKind == 0)
        h->m_wantedTarget = FollowerSearch(h, h->m_afTuningFloats[kFloatFollowerRadius], &centre);
      else if (bar)
        h->m_wantedTarget = FollowerSearch(h, h->m_afTuningFloats[kFloatFollowerRadius], nullptr);
      if (h->m_wantedTarget) {
        h->m_roleStep = 4;
        break;
      }
      CKObject* far = FollowerSearch(h, h->m_afTuningFloats[kFloatFollowerFarRadius], nullptr);
      CKVector3 at = h->m_position;
      CKHkZqHero::TargetPosition(far, &at);
      h->GoToPointExact(frame, h->m_rolePoint, HorizontalTo(h->m_position, at), false, true, true);
      break;
    }
    case 4: {  // 9. Go for the enemy.
      CKVector3 at;
      if (CKHkZqHero::TargetPosition(h->m_wantedTarget, &at)) h->GoToPoint(frame, at, h->m_facing, 0.0f, true);
      break;
    }
    case 5:  // 10. Fight the enemy that touched it for a while.
      // The enemy is kept in m_roleTarget when the time is up, so that step 2 can face it on the
      // way to the next point.
      if (now - h->m_roleTime > h->m_roleWait || h->m_heldEnemy == nullptr) {
        h->m_roleTarget = h->m_heldEnemy;
        h->m_roleTime = CKHkHero::kNoTime;
        h->m_wantedTarget = h->m_heldEnemy = nullptr;
        h->m_roleWait = 0.0f;
        h->m_roleStep = 1;
        h->W(5) &= ~Bit(3);
      }
      break;
    default:
      break;
  }
  return parameter;
}

}  // namespace zqfight

// ---------------------------------------------------------------- shared operations

bool CKHkZqHero::TargetPosition(CKObject* target, CKVector3* out) {
  // Without a position the answer is false and out stays untouched, so callers can preset a
  // default. Enemies and heroes are the kinds that have one.
  if (target == nullptr) return false;
  if (CKHkZqEnemy* enemy = zqfight::EnemyOf(target)) {
    *out = enemy->m_Position;
    return true;
  }
  if (target->IsKindOf(CKHkHero::kTypeId)) {
    *out = static_cast<CKHkHero*>(target)->m_position;
    return true;
  }
  return false;
}

bool CKHkZqHero::CanStillBeHit(CKObject* target) {
  // Null and objects that aren't enemies, heroes included, answer false.
  CKHkZqEnemy* enemy = zqfight::EnemyOf(target);
  return enemy && enemy->CanBeHit();
}

void CKHkZqHero::StartImpulseMove(const CKHeroImpulse* impulse, CKObject* target, const CKVector3* move,
                                  const CKVector3* facing, const float* turnRate) {
  // An impulse sets the speeds and starts a propelled move. Without one, a move in progress is
  // just given new directions, which is how the states steer during an animation.
  if (impulse) {
    m_speed = impulse->m_fSpeed;
    m_verticalSpeed = impulse->m_fVerticalSpeed;
    m_propel.m_fDeceleration = impulse->m_fDeceleration;
    m_propel.m_fTurnRate = turnRate ? *turnRate : Tuning(TuningWord::PropelTurnRate);
    W(3) |= heroflag::kW3ActionPropelled;
  }
  CKVector3 at;
  // A target with a position wins over both direction arguments: the hero moves to it and faces
  // it. For a facing that differs from the move, the target must be null.
  if (TargetPosition(target, &at)) {
    m_propel.m_vDirection = m_propel.m_vTargetDirection = zqfight::HorizontalTo(m_position, at);
    return;
  }
  m_propel.m_vDirection = move ? *move : m_facing;
  m_propel.m_vTargetDirection = facing ? *facing : m_facing;
}

void CKHkZqHero::Halt() {
  // A propelled move with no speed: the hero stands still along its facing under the action's
  // control.
  m_speed = m_verticalSpeed = 0.0f;
  m_propel.m_fDeceleration = 0.0f;
  m_propel.m_fTurnRate = Tuning(TuningWord::PropelTurnRate);
  m_propel.m_vDirection = m_propel.m_vTargetDirection = m_facing;
  W(3) |= heroflag::kW3ActionPropelled;
}

void CKHkZqHero::HoldEnemy() {
  // Bit 15 means that an enemy is held, so a second call doesn't attach it again.
  if (m_actionFlags & (1u << 15)) return;
  if (CKHkZqEnemy* enemy = zqfight::EnemyOf(m_heldEnemy)) {
    enemy->AttachToHolder(this);
    enemy->SetHeldFlag(true);
  }
  m_lastEnemyAnim = -1;
  // Set just when there is an enemy, so an empty grab leaves the hand free for a later one.
  if (m_heldEnemy) m_actionFlags |= 1u << 15;
}

void CKHkZqHero::DetachHeldEnemy() {
  // Changes where the node hangs and nothing else: m_heldEnemy and bit 15 stay for the caller,
  // which still has to throw or release the enemy.
  if (m_heldEnemy == nullptr || !(m_actionFlags & (1u << 15))) return;
  CKHkZqEnemy* enemy = zqfight::EnemyOf(m_heldEnemy);
  CKObject* node = enemy ? enemy->m_pNode : nullptr;
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId) || m_pNode == nullptr) return;
  auto* leaf = static_cast<CSGLeaf*>(node);
  // Under the hero's node (directly or through a hot spot).
  bool under = false;
  for (CSGBranch* parent = leaf->GetParent(); parent && !under; parent = parent->GetParent())
    under = parent == static_cast<CKObject*>(m_pNode);
  CKObject* root = g_pYellowPages ? g_pYellowPages->m_pSector0Root : nullptr;
  // A node that doesn't hang under the hero needs no move, and without a root it has nowhere to
  // go.
  if (!under || root == nullptr || !root->IsKindOf(CSGBranch::kTypeId)) return;
  // Copied before the leaf leaves its parent. Set again under the root, it keeps the enemy in the
  // same place in the world.
  CKMatrix world = *leaf->GetWorldMatrix();
  leaf->GetParent()->RemoveChild(leaf);
  static_cast<CSGBranch*>(root)->AddChild(leaf);
  leaf->SetMatrix(&world);
  leaf->RefreshWorldMatrix(true);
}

void CKHkZqHero::ReleaseHeldEnemy() {
  // The detach comes first, as it needs both m_heldEnemy and bit 15, which are cleared below.
  if (m_heldEnemy && (m_actionFlags & (1u << 15))) DetachHeldEnemy();
  if (CKHkZqEnemy* enemy = zqfight::EnemyOf(m_heldEnemy)) enemy->ReleaseFromHolder(this);
  m_heldEnemy = nullptr;
  m_lastEnemyAnim = -1;
  m_actionFlags &= ~(1u << 15);
}

void CKHkZqHero::SetCarrySpeedBands(bool on) {
  if (m_speedBands == nullptr) return;
  const std::uint8_t count = CountSpeedBands();
  // Bands are enabled but not disabled here: carrying turns on 4 and 5, its end turns on 0 to 2.
  // Band 3 is locked for as long as the carry lasts.
  for (std::uint8_t i = 0; i < count; ++i) {
    if (i <= 2 && !on) m_speedBands[i].m_u8Enabled = 1;
    if ((i == 4 || i == 5) && on) m_speedBands[i].m_u8Enabled = 1;
  }
  if (count > 3) m_speedBands[3].m_u8Locked = on ? 1 : 0;
}

void CKHkZqHero::SteerCombination() {
  CKVector3 at;
  if (!TargetPosition(m_wantedTarget, &at) ||
      !(std::fabs(at.y - m_position.y) < Tuning(TuningValue::HeightTolerance))) {
    // No target, or one too far above or below: the present directions are handed back, so the
    // strike goes on straight.
    StartImpulseMove(nullptr, nullptr, &m_propel.m_vDirection, &m_propel.m_vTargetDirection, nullptr);
    return;
  }
  const CKVector3 d = zqfight::HorizontalTo(m_position, at);
  // Phases 19 and 21 are the mirrored side; the sign must match the one ActionCombination used, or
  // the hero would flip over.
  const bool mirrored = m_actionCode == 19 || m_actionCode == 21;
  const CKVector3 facing = zqfight::Turned(d, mirrored ? -90.0f : 90.0f);
  const float distance = std::sqrt(zqfight::SquaredHorizontal(m_position, at));
  // Too close to the target or already past it, the speed is halved on each update: 8, 4, 2. This
  // keeps the strike from carrying the hero through the enemy.
  if (!(distance > Tuning(TuningValue::KeepDistance) && game::Dot(d, m_propel.m_vDirection) >= 0.0f))
    m_speed *= 0.5f;
  StartImpulseMove(nullptr, nullptr, &d, &facing, nullptr);
}

bool CKHkZqHero::CanTwister(bool value) {
  // For a hero already spinning the caller chooses the answer through value; the callers in this
  // file pass true, so a running twister isn't stopped by the tests below.
  if (m_actionCode == 27 || m_actionCode == 28) return value;
  if ((W(0) & Bit(24)) || (W(2) & Bit(22)) || (W(1) & (Bit(10) | Bit(24) | Bit(26) | Bit(27))) || (W(5) & Bit(0)) ||
      (W(3) & Bit(13)) || (m_u32Flags & kLifeFrozen))
    return false;
  if (zqfight::IsCompetitionOf(this) || !HasAbility(6) || m_teamIndex == 2) return false;
  // An attached hero may spin just when it hangs on an object of the potion group type.
  if (IsAttached() && !(m_attachedObject && m_attachedObject->IsKindOf(zqfight::kTypePotionGroup))) return false;
  return IsLevelPotionActive();
}

CKZqHeroTwisterCpnt* CKHkZqHero::Twister() const {
  CKGrpZqHero* team = zqfight::ZqTeam(this);
  CKObject* object = team ? team->m_pTwisterTimer : nullptr;
  return object && object->IsKindOf(CKZqHeroTwisterCpnt::kTypeId) ? static_cast<CKZqHeroTwisterCpnt*>(object) : nullptr;
}

CKObject* CKHkZqHero::FindCatchTarget() {
  CKObject* managerObject = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (managerObject == nullptr || !managerObject->IsKindOf(CKGameManager::kTypeId) || zqfight::IsCompetitionOf(this))
    return nullptr;
  CKBase* groupBase = static_cast<CKGameManager*>(managerObject)->m_apGroups[0];
  if (groupBase == nullptr || !groupBase->IsKindOf(CKGrpZqEnemy::kTypeId)) return nullptr;
  auto* group = static_cast<CKGrpZqEnemy*>(groupBase);
  CKHkZqHero* partner = zqfight::Partner(this);
  if (partner == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < group->GetActiveCount(); ++i) {
    CKHkZqEnemy* enemy = zqfight::EnemyOf(group->GetActiveEnemy(i));
    // Looks for an enemy in the air that was tossed by the partner. Thrown enemies of other heroes
    // are passed over.
    if (enemy == nullptr || (enemy->m_u32LifeFlags & CKHkZqEnemy::kLifeTossed) == 0 || enemy->m_pThrower != partner) continue;
    const float range = m_afTuningFloats[zqfight::kFloatCatchRange];
    // Both the enemy and the partner must be within range, measured flat so that height doesn't
    // count. The first tossed enemy decides: if it is out of range the search ends with null.
    const bool near = zqfight::SquaredHorizontal(enemy->m_Position, m_position) < range * range &&
                      zqfight::SquaredHorizontal(m_position, partner->m_position) < range * range;
    return near ? enemy : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------- the frame's targets

void CKHkZqHero::ActionPreUpdate(CKClock* frame) {
  (void)frame;
  // 0. The arena's blow of a phase the base states started last frame (the game layer's phases give theirs at once).
  StrikeArenaOnBasePhase();
  // 1. The candidate.
  if (IsLeader())
    m_wantedTarget = m_kind == 2 ? nullptr
                                 : FindTarget(Tuning(TuningValue::TargetRadius),
                                              static_cast<float>(Tuning(TuningWord::TargetCone)), nullptr,
                                              TargetOptions{}, nullptr);
  // 2. The aim target while carrying.
  m_aimTarget = m_actionCode == 10 && m_kind != 2 ? FindAimTarget() : nullptr;
  // 3. Hero 1 calls hero 2 with a short press of the call input.
  if (!zqfight::IsCompetitionOf(this) && m_teamIndex == 1 && m_callValue == 0.0f && m_callValuePrev != 0.0f) {
    // Bit 4 is the call that CanRide waits for. A press held to the threshold or beyond isn't a
    // call.
    CKHkZqHero* third = zqfight::TeamHero(this, 2);
    if (third && m_callValuePrev < third->m_afTuningFloats[zqfight::kFloatCallThreshold])
      third->m_statusFlags |= 1u << 4;
  }
}

// ---------------------------------------------------------------- the combination counter

void CKHkZqHero::UpdateCombination(float t) {
  // Keeps a log of recent blows and raises a level when enough different kinds fall within the
  // time window. Level -1 means no combination; without a log nothing is counted.
  if (m_comboLog == nullptr) return;
  // 1. Entries older than the window leave (the last takes the place).
  const float oldest = t - m_afTuningFloats[zqfight::kFloatComboWindow];
  // The index stays when an entry is removed, because the one moved into its place hasn't been
  // tested yet. With three entries and the first too old, the third moves to the front and is
  // looked at next.
  for (std::int32_t i = 0; i < m_comboCount;) {
    if (m_comboLog[i].m_fTime < oldest)
      m_comboLog[i] = m_comboLog[--m_comboCount];
    else
      ++i;
  }
  // Just a leader's blows enter the log, but any blow dealt by this hero can count towards the
  // next level below.
  const bool dealt = (W(4) & Bit(25)) != 0;
  // 2. A leader's blow is logged.
  if (IsLeader() && dealt && m_lastAttackType != 0) AppendCombo(t, m_lastAttackType);
  // 3. Distinct types 0-33.
  std::uint64_t seen = 0;
  for (std::int32_t i = 0; i < m_comboCount; ++i) {
    const std::int32_t type = m_comboLog[i].m_i32AttackType;
    // One bit per kind, so repeated blows of a kind count once. The kinds go up to 33, which is
    // why the set has 64 bits.
    if (type >= 0 && type <= 33) seen |= std::uint64_t{1} << type;
  }
  std::int32_t n = 0;
  // Each turn clears the lowest set bit, so the loop runs once per kind: 1011 takes three turns.
  for (; seen; seen &= seen - 1) ++n;
  const std::int32_t needed = m_au8TuningBytes2[zqfight::kByteTypesNeeded];
  // 4. Too few kinds of blow end the level.
  if (m_comboLevel != -1 && n < needed) {
    m_comboLevel = -1;
    m_comboHits = 0;
  }
  // 5. Start or raise the level.
  if (!dealt) return;
  bool raised = false;
  if (m_comboLevel == -1) {
    if (n >= needed) {
      m_comboLevel = 0;
      raised = true;
    }
  } else if (++m_comboHits >= m_au8TuningBytes2[zqfight::kByteBlowsPerLevel]) {
    // Stops at 4 but still counts as raised, so at the top level the message and the bonus come
    // again after each further set of blows.
    m_comboLevel = std::min(m_comboLevel + 1, 4);
    raised = true;
  }
  if (!raised) return;
  // A copy goes into the message by address, so a handler that writes to it can't change the
  // hero's own level.
  std::int32_t level = m_comboLevel;
  PC_LOG(Debug, "hero", "hero %u: combination level %d", m_teamIndex, level);
  if (IKCommonGameManager* m = zqfight::Manager()) m->HandleMessage(CKZqGameManager::kMessageComboLevel, &level);
  // The count starts anew for the next level, whether this was a first level or a raise.
  m_comboHits = 0;
  const CKVector3 head{m_position.x, m_position.y + Tuning(TuningValue::DefaultHeight), m_position.z};
  if (CKGrpZqHero* team = zqfight::ZqTeam(this)) team->SpawnBonusA(head, m_facing);
}

// ---------------------------------------------------------------- the wander point

bool CKHkZqHero::FindWanderPoint(const CKVector3& centre, const CKVector3& reference, bool nearHalf, bool far,
                                 CKVector3* out) {
  CKGrpZqHero* team = zqfight::ZqTeam(this);
  if (team == nullptr || out == nullptr) return false;
  const CKGrpZqHero::FollowerFight& f = team->GetFollowerFight();
  const float u1 = static_cast<float>(RandomInt()), u2 = static_cast<float>(RandomInt());
  // Spreads the point across the width: for a width of 10, a random value of 0 gives +5 and 32767
  // gives -5.
  const float x = (1.0f - 2.0f * u1 / 32767.0f) * f.m_fWanderWidth * 0.5f;
  // With a near depth of 2 and a far depth of 8 the span is 6. Halved for the leader this gives 0
  // to 3; for a bar the near depth is added, which gives 2 to 8.
  float z = u2 / 32767.0f * (f.m_fFarDepth - f.m_fNearDepth);
  if (nearHalf) z *= 0.5f;
  if (far) z += f.m_fNearDepth;
  const float length = std::sqrt(x * x + z * z);
  CKVector3 d{x, 0.0f, z};
  // Turned about the vertical by minus the reference's angle from +z.
  const float angle = std::atan2(reference.x, reference.z);
  // A length of zero can't be scaled to a unit vector; the point is then the centre itself.
  if (length > 0.0f) {
    d = game::Scale(d, 1.0f / length);
    game::RotateAboutVertical(&d, angle);
  }
  const CKVector3 point = game::Add(centre, game::Scale(d, length));
  // Reachable: a walkable point of the leader's path graph.
  CKHkZqHero* leader = zqfight::TeamHero(this, m_leaderIndex);
  // A copy of the leader's path position with the point replaced, so the leader's own stays.
  // Without a leader the hero's own is used.
  CKPFPosition position = leader ? *leader->GetPathPosition() : *GetPathPosition();
  position.m_vPoint = point;
  CKGroundContact contact;
  // Refused points aren't tried again here; step 1 of the follower role asks anew in the next
  // update.
  if (!ValidateNavPoint(&contact, &position, m_pfMover, false, nullptr)) return false;
  // Away from the other followers' points.
  for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i) {
    CKHkZqHero* other = zqfight::TeamHero(this, i);
    // A zero role point means that this follower has taken none, so it claims no space. The leader
    // claims none either.
    if (other == nullptr || other == this || other->IsLeader() || game::IsZero(other->m_rolePoint)) continue;
    if (zqfight::SquaredHorizontal(other->m_rolePoint, point) <= f.m_fSpacing * f.m_fSpacing) return false;
  }
  *out = point;
  // Reached when the point is walkable and keeps the spacing; on each refusal above, out is left
  // untouched.
  return true;
}
