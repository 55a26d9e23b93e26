// The seven behaviour states of a movable character and the movement,
// contact, threat, animation, sound and prompt routines they use.

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "camera/flagged_path.h"
#include "camera/curve.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/character/hk_movable_character.h"
#include "game/character/path_step.h"
#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"

using namespace charbit;
using namespace charflag;
using game::kTwoPi;

namespace {

// When set, this query replaces the lookup through the hero team.
CharacterHeroQuery g_HeroQuery = nullptr;

// Leaves the result untouched when there is no manager or no hero group, so the callers must cope
// with a null hero and no leaders.
void TeamHeroes(CharacterHeroes* out) {
  IKCommonGameManager* manager = HeroGameManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  if (!group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
  auto* team = static_cast<CKGrpHero*>(group);
  if (CKHkHero* current = team->GetCurrentHero()) out->m_pCurrent = current->m_pNode;
  CKHkHero** leaders = team->GetLeaders();
  // Empty leader slots are skipped, so the list has no gaps, but an index in it can differ from
  // the index in the team. The bound on i also keeps the count within kMaxLeaders.
  for (std::uint8_t i = 0; leaders && i < team->GetLeaderCount() && i < CharacterHeroes::kMaxLeaders; ++i)
    if (leaders[i]) out->m_apLeaders[out->m_u8LeaderCount++] = leaders[i]->m_pNode;
}

// Asks afresh on each call, so a change of the current hero is seen at once.
CharacterHeroes QueryHeroes() {
  CharacterHeroes heroes;
  if (g_HeroQuery)
    g_HeroQuery(&heroes);
  else
    TeamHeroes(&heroes);
  return heroes;
}

float HorizontalDistance(const CKVector3& a, const CKVector3& b) {
  return game::HorizontalLength(game::Sub(a, b));
}

// The destroying bit of a volume's flag word.
constexpr std::uint16_t kVolumeDestroying = 1u << 3;

}  // namespace

void SetCharacterHeroQuery(CharacterHeroQuery query) { g_HeroQuery = query; }

CKObject* CKHkMovableCharacter::CurrentHeroNode() const { return QueryHeroes().m_pCurrent; }

// ---------------------------------------------------------------- states

std::uint8_t CKHkMovableCharacter::RunState(std::uint8_t state, std::uint32_t event, std::uint8_t other) {
  (void)other;
  // Each state has three events: enter, leave and update. Enter sets timers and sounds, leave
  // undoes what must not outlast the state, and update makes one step of the frame. The state
  // number is handed back unchanged.
  const float dt = Dt();
  const bool still = T(kSpeed) == 0.0f;
  switch (state) {
    case kWalk:
    case kFly:
      if (event == kEnter) {
        // A character without speed uses the distance range as seconds of idling: from 2 to 6, a
        // draw of 0.25 gives 3. Idle counts this down.
        if (still) m_fTimer = T(kMinDistance) + Draw() * (T(kMaxDistance) - T(kMinDistance));
      } else if (event == kLeave) {
        // The next target must get its own decision about stopping.
        m_u32Internal &= ~kStopDecided;
        StopSound(kSoundMove);
        StopSound(kSoundFlee);
      } else {
        // Set before the step because Idle replaces it with 0.
        m_u8WantedAnim = 1;
        if (still)
          Idle();
        else if (state == kWalk)
          WalkStep();
        else
          FlyStep();
      }
      break;
    case kPath:
      if (event == kEnter) {
        // On a path this timer is the time in seconds until the next chance of a random pause.
        // FollowPath counts it down if the path has no stops.
        m_fTimer = T(kMinDistance) + Draw() * (T(kMaxDistance) - T(kMinDistance));
      } else if (event == kLeave) {
        m_u32Internal &= ~kStopDecided;
      } else {
        m_u8WantedAnim = 1;
        if (still)
          Idle();
        else
          FollowPath(T(kSpeed), T(kAcceleration));
      }
      break;
    case kPause:
      if (event == kEnter) {
        m_fTimer = T(kMinPause) + Draw() * (T(kMaxPause) - T(kMinPause));
        if (m_pSoundBank) PlaySound(RandomDrawBelowHalf() ? kSoundPause2 : kSoundPause);
      } else if (event == kUpdate) {
        m_u8WantedAnim = 0;
        m_Speed.m_fValue = 0.0f;
        if (m_fTimer < 0.0f) {
          // With stops on the path and a maximum pause of 0, the pause has no end of its own: it
          // lasts until message 0x497 or 0x499 clears kPauseWanted. Otherwise the timer ends it,
          // and SelectState picks another state in the next frame.
          const bool waitsForRelease = m_pPath && m_pStops && m_pStops->GetCount() > 0 && T(kMaxPause) == 0.0f;
          if (waitsForRelease)
            m_fTimer -= dt;
          else
            m_u32Internal &= ~kPauseWanted;
        } else {
          m_fTimer -= dt;
        }
      }
      break;
    case kFlee:
      if (event == kEnter) {
        PlaySound(kSoundFlight);
        StopSound(kSoundMove);
        LoopSound(kSoundFlee);
        // On a path kMaxTurn serves as the length of the flight in seconds.
        if (m_pPath) m_fTimer = T(kMaxTurn);
        m_Heading.m_fTarget = m_fFleeHeading;
      } else if (event == kLeave) {
        StopSound(kSoundFlee);
      } else {
        UpdateFlee(event);
      }
      break;
    case kHitState:
      if (event == kEnter) {
        m_u32Internal &= ~kThreatNear;
        m_Speed.m_fValue = 0.0f;
      } else if (event == kUpdate) {
        UpdateHit();
      }
      break;
    case kHero:
      if (event == kEnter) {
        // The pose is saved here and put back on leaving, so an interrupted excursion also ends
        // exactly at home.
        m_vHomePosition = Position();
        m_vHomeForward = Forward();
        m_vHomeUp = Up();
        // A timed character starts by following the hero, an untimed one by facing the hero on the
        // spot.
        SetSubState(Has(kHeroTimed) ? 1 : 0);
        m_fHeroTimer = 0.0f;
        m_fHeroSpeed = 0.0f;
        // The path finder must know the starting point before PathStepTowards asks it for a way.
        m_PathFinder.StartFrom(m_vHomePosition);
      } else if (event == kLeave) {
        PlaceAt(m_vHomePosition);
        Face(m_vHomeForward, m_vHomeUp);
      } else {
        UpdateHero();
      }
      break;
    default:
      break;
  }
  return state;
}

// 16384 is half of the range that Draw divides by.
bool CKHkMovableCharacter::RandomDrawBelowHalf() { return RandomInt() < 16384; }

void CKHkMovableCharacter::Idle() {
  m_u8WantedAnim = 0;
  // When the time is up, one draw decides between a pause and a further stretch of idling.
  if (m_fTimer < 0.0f) {
    if (Draw() <= T(kPauseChance))
      m_u32Internal |= kPauseWanted;
    else
      m_fTimer = T(kMinDistance) + Draw() * (T(kMaxDistance) - T(kMinDistance));
  } else {
    m_fTimer -= Dt();
  }
  LoopSound(m_u8State == kFlee ? kSoundFlee : kSoundMove);
}

// Draws once per target. Without kStopDecided the draw would be repeated in each frame of the
// approach, and a chance of 0.1 would grow to about 0.88 over 20 frames.
void CKHkMovableCharacter::DecideStop() {
  if (m_u32Internal & (kStopAtTarget | kStopDecided)) return;
  if (Draw() <= T(kPauseChance)) m_u32Internal |= kStopAtTarget;
  m_u32Internal |= kStopDecided;
}

void CKHkMovableCharacter::StepSpeedTowardsTarget(const CKVector3& position) {
  m_Speed.m_fRate = T(kAcceleration);
  m_Speed.m_fTarget = T(kSpeed);
  // Within the braking distance a stop is decided once per target; without an
  // acceleration no braking decision is made.
  if (Has(kPauses) && T(kAcceleration) != 0.0f) {
    // With a speed of 2 and an acceleration of 4 this gives 2, while an even slowdown would need
    // just 0.5. The character can therefore come to rest before the target, which ReachedTarget
    // has to count as an arrival.
    const float braking = 2.0f * T(kSpeed) * T(kSpeed) / T(kAcceleration);
    if (HorizontalDistance(m_vTarget, position) <= braking) {
      DecideStop();
      if (m_u32Internal & kStopAtTarget) m_Speed.m_fTarget = 0.0f;
    }
  }
  m_Speed.Step(Dt());
}

bool CKHkMovableCharacter::ReachedTarget(const CKVector3& position, const CKVector3& candidate, float within) const {
  // Passed: the signs of both the x and z differences to the target changed.
  const CKVector3 before = game::Sub(m_vTarget, position);
  // Catches a step across the target. With the target at (5, 5), a step from (4.9, 4.9) to (5.3,
  // 5.3) turns both differences from 0.1 to -0.3. It counts as passed although the new distance of
  // 0.42 is above the limit of 0.2. Motion along one axis doesn't meet this test and relies on the
  // distance.
  const CKVector3 after = game::Sub(m_vTarget, candidate);
  const bool passed = (before.x * after.x < 0.0f) && (before.z * after.z < 0.0f);
  // Braking from twice the braking distance stops short of the target: a stop
  // that has come to rest counts as the arrival, or the character would stand
  // there for good.
  const bool stopped = (m_u32Internal & kStopAtTarget) && m_Speed.m_fValue == 0.0f;
  return passed || stopped || HorizontalDistance(m_vTarget, candidate) < within;
}

// Builds a candidate position and lets each check correct it or put it back to the current one;
// the node is not moved before the end. The zone and cell checks come first, then walls, then the
// ground, so that the ground is probed below the corrected point.
void CKHkMovableCharacter::WalkStep() {
  const float dt = Dt();
  const CKVector3 position = Position();
  // 1 and 2.
  StepSpeedTowardsTarget(position);
  // The step goes along the facing, not straight to the target; the turn at the end bends the way
  // towards it.
  CKVector3 candidate = game::Add(position, game::Scale(Forward(), m_Speed.m_fValue * dt));
  // 3.
  KeepInZone(&candidate);
  if (Has(kCellsOrBackAndForth)) CheckCell(&candidate);
  // 4.
  CKVector3 up = Has(kUpright) ? game::kAxisY : Up();
  // A fixed height takes the floor of the zone and skips both the wall sweep and the ground probe.
  if (Has(kFixedHeight)) {
    candidate.y = m_vZoneMin.y;
    m_Shadow.m_Data.m_vPosition = candidate;
    m_Shadow.m_Data.m_vNormal = game::kAxisY;
  } else {
    SweepWalls(&candidate);
    FollowGround(&candidate, &up);
  }
  // 5. A new target.
  if (ReachedTarget(position, candidate, 0.2f) || (m_u32Internal & kTurned)) {
    if (m_u32Internal & kTurned) {
      m_vTarget = game::Add(candidate, game::Scale(m_vTurnDirection, T(kMinDistance)));
      ClampTarget();
    } else {
      // Makes the decision now if the braking code has not made it, as happens without an
      // acceleration.
      DecideStop();
      if (m_u32Internal & kStopAtTarget) {
        // The stop becomes a request for a pause, which SelectState answers in the next frame.
        m_u32Internal |= kPauseWanted;
        m_u32Internal &= ~kStopAtTarget;
      }
      // A new target is chosen even before a pause, so the character has somewhere to go
      // afterwards.
      PickTarget(Forward());
    }
    m_u32Internal &= ~kStopDecided;
  }
  // 6.
  PlaceAt(candidate);
  // Uses the new position, so the heading is already right for the next step.
  TurnTowards(game::HorizontalDirection(game::Sub(m_vTarget, candidate)), up);
}

void CKHkMovableCharacter::FlyStep() {
  const float dt = Dt();
  const CKVector3 position = Position();
  StepSpeedTowardsTarget(position);
  CKVector3 candidate = game::Add(position, game::Scale(Forward(), m_Speed.m_fValue * dt));
  // Climbing and sinking are limited to 0.6 of the cruising speed: at speed 5 and a frame of 0.1
  // seconds, 0.3 at most.
  const float climb = 0.6f * T(kSpeed) * dt;
  candidate.y = position.y + std::clamp(m_vTarget.y - position.y, -climb, climb);
  // The arrival radius is a hundredth of the minimum distance, so a distance of 4 gives 0.04.
  if (ReachedTarget(position, candidate, 0.01f * T(kMinDistance))) {
    if (m_u32Internal & kStopAtTarget) {
      m_u32Internal |= kPauseWanted;
      m_u32Internal &= ~kStopAtTarget;
    }
    PickTarget(Forward());
    m_u32Internal &= ~kStopDecided;
  }
  PlaceAt(candidate);
  const CKVector3 toTarget = game::HorizontalDirection(game::Sub(m_vTarget, candidate));
  if (!game::IsZero(toTarget)) {
    // A flyer faces its target at once, with no limit on the turn. Target and value are set
    // together so that a state that turns by the heading starts from the true facing.
    m_Heading.m_fTarget = HeadingOf(toTarget);
    m_Heading.m_fValue = m_Heading.m_fTarget;
    Face(toTarget, game::kAxisY);
  }
}

void CKHkMovableCharacter::FollowPath(float speed, float acceleration) {
  if (!m_pPath) return;
  const float dt = Dt();
  const float length = m_pPath->GetCurve() ? m_pPath->GetCurve()->GetLength() : 0.0f;
  // A path without length has nowhere to go: the character stays put.
  if (length <= 0.0f) return;
  // The sign of the stored distance is the direction of travel: 4 means at 4 going forwards, -4 at
  // 4 coming back.
  const bool backwards = m_fPathDistance < 0.0f;
  const float old = std::fabs(m_fPathDistance);
  m_Speed.m_fRate = acceleration;
  // Steps towards the target speed set at the end of the previous call.
  m_Speed.Step(dt);
  // Having come to rest for a stop, the character asks for its pause.
  if ((m_u32Internal & kStopAtTarget) && m_Speed.m_fValue == 0.0f) {
    m_u32Internal |= kPauseWanted;
    m_u32Internal &= ~kStopAtTarget;
  }
  float next = backwards ? old - m_Speed.m_fValue * dt : old + m_Speed.m_fValue * dt;
  bool goesBack = backwards;
  float from = old;
  if (!backwards && next >= length) {
    m_pPath->AdvanceTo(length);
    if (Has(kCellsOrBackAndForth)) {
      goesBack = true;
      // Reflects the overshoot: with a length of 10, a step to 10.4 becomes 9.6 on the way back.
      next = length - (next - length);
    } else {
      // Starts a new lap: 10.4 on a length of 10 becomes 0.4. The path goes back to 0, and from is
      // set to 0 so that the count of passed stops covers just the 0.4 of this lap.
      next = std::fmod(next - length, length);
      m_pPath->SetParameter(0.0f);
      from = 0.0f;
    }
  } else if (backwards && next <= 0.0f) {
    m_pPath->AdvanceTo(0.0f);
    goesBack = false;
    // The same reflection at the start: -0.3 becomes 0.3, going forwards again.
    next = -next;
  }
  CKVector3 point{0.0f, 0.0f, 0.0f};
  CKVector3 tangent{0.0f, 0.0f, 1.0f};
  m_pPath->AdvanceTo(&point, next, &tangent);
  CKVector3 along = game::HorizontalDirection(goesBack ? game::Scale(tangent, -1.0f) : tangent);
  // 5. Stops.
  if (Has(kPauses)) {
    if (m_pStops && m_pStops->GetCount() > 0) {
      // On the way back next is below from, so the range has to be ordered before counting.
      const float lo = std::min(from, next);
      const float hi = std::max(from, next);
      const std::uint32_t passedNow = m_pStops->CountValuesInRange(lo, hi);
      // The sum is capped at 255 because the counter has eight bits.
      m_u8StepsPassed = static_cast<std::uint8_t>(std::min<std::uint32_t>(m_u8StepsPassed + passedNow, 255));
      // The character may pass as many stops as message 0x497 has released. With none released,
      // passing the first stop gives 1 > 0 and index 0.
      if (m_u8StepsPassed > m_u8StepsAllowed) {
        const std::uint32_t index = m_u8StepsPassed - 1u;
        if (index < m_pStops->GetCount()) {
          // Puts the character just behind the stop, so that going forwards the next range begins
          // past it and doesn't count it again.
          next = m_pStops->GetValue(index) + 0.001f;
          m_pPath->SetParameter(&point, next, &tangent);
          along = game::HorizontalDirection(goesBack ? game::Scale(tangent, -1.0f) : tangent);
        }
        // The speed is cut to 0 here, and the pause follows on the next call, when the test for
        // rest above sets kPauseWanted.
        m_u32Internal |= kStopAtTarget | kStopDecided;
        m_Speed.m_fValue = 0.0f;
      }
    } else if (m_fTimer > 0.0f) {
      m_fTimer -= dt;
    } else if (!(m_u32Internal & (kStopAtTarget | kStopDecided))) {
      // Without stops on the path, a pause is drawn whenever the timer has run out; if the draw
      // fails, a new waiting time is drawn.
      if (Draw() <= T(kPauseChance)) {
        m_u32Internal |= kStopAtTarget | kStopDecided;
      } else {
        m_fTimer = T(kMinDistance) + Draw() * (T(kMaxDistance) - T(kMinDistance));
        m_u32Internal &= ~kStopDecided;
      }
    }
  }
  // 6.
  m_fPathDistance = goesBack ? -next : next;
  m_Speed.m_fTarget = (m_u32Internal & kStopAtTarget) ? 0.0f : speed;
  if (IsWalker()) {
    if (CKSrvCollision* collision = CKSrvCollision::Get()) {
      CKGroundContact contact;
      contact.Reset();
      CKGroundProbe probe = m_Probe;
      collision->FindGround(&probe, &contact, &point, 1);
      // Just the height is taken from the ground; x and z stay on the path. Contact state 2 is
      // accepted here, while FollowGround refuses it.
      if (contact.m_u32State <= 2) {
        CKVector3 ground;
        contact.GetWorldPoint(&ground);
        point.y = ground.y;
        m_Shadow.m_Data.m_vPosition = ground;
        contact.GetWorldNormal(&m_Shadow.m_Data.m_vNormal);
        m_u32Internal |= kGroundTested;
      }
    }
  }
  PlaceAt(point);
  if (!game::IsZero(along)) {
    Face(along, Has(kUpright) ? game::kAxisY : Up());
    // Keeps the heading equal to the path direction, so that no leftover turn starts when another
    // state takes over.
    m_Heading.m_fValue = m_Heading.m_fTarget = HeadingOf(along);
  }
}

// Handles three kinds of character. A free mover first turns and then runs, one on a path hurries
// along it for a set time, and one that can't move plays its animation once. The flight ends when
// kThreatNear is cleared.
void CKHkMovableCharacter::UpdateFlee(std::uint32_t event) {
  (void)event;
  const float dt = Dt();
  m_u8WantedAnim = 2;
  const bool still = T(kSpeed) == 0.0f;
  if (!still && !m_pPath) {
    // The current speed is carried over, so the character speeds up from its walk instead of
    // starting from rest.
    m_Speed = {T(kFleeSpeed), T(kFleeAcceleration), m_Speed.m_fValue};
    m_Speed.Step(dt);
    m_Heading.m_fRate = kTwoPi;
    m_Heading.m_fTarget = m_fFleeHeading;
    // The character turns on the spot until the heading is reached and runs only then. At two pi
    // per second a half turn takes 0.5 seconds.
    if (m_Heading.m_fValue != m_Heading.m_fTarget) {
      m_Heading.StepAngle(dt);
      Face(DirectionOf(m_Heading.m_fValue), Has(kUpright) ? game::kAxisY : Up());
      return;
    }
    const CKVector3 position = Position();
    CKVector3 candidate = game::Add(position, game::Scale(Forward(), m_Speed.m_fValue * dt));
    // No distance to the threat is tested. A free runner keeps going until the zone border, a
    // blocked cell, a wall or refused ground ends the flight.
    if (InZoneMode() && !InZone(candidate, false)) {
      m_u32Internal &= ~kThreatNear;
      m_Speed.m_fValue = m_Speed.m_fTarget = T(kSpeed);
    }
    KeepInZone(&candidate);
    if (Has(kCellsOrBackAndForth)) CheckCell(&candidate);
    CKVector3 up = Has(kUpright) ? game::kAxisY : Up();
    if (Has(kFixedHeight)) {
      candidate.y = m_vZoneMin.y;
    } else {
      SweepWalls(&candidate);
      FollowGround(&candidate, &up);
      if (m_u32Internal & kGroundBlocked) m_u32Internal &= ~kThreatNear;
    }
    if (!Has(kUpright)) {
      m_Heading.m_fValue = HeadingOf(Forward());
      if (m_u32Internal & (kCellBlocked | kZoneBorder)) m_Heading.m_fTarget = m_Heading.m_fValue;
    }
    PlaceAt(candidate);
    return;
  }
  if (m_pPath) {
    if (m_fTimer >= 0.0f) {
      FollowPath(T(kFleeSpeed), T(kFleeAcceleration));
      m_fTimer -= dt;
      return;
    }
  } else if (still && Has(kAnimated)) {
    CAnimatedNode* node = AnimNode();
    // Waits for the end of the flee animation. Without an animated node the flight ends at once.
    if (node && !node->IsAnimationEnding(dt)) return;
  }
  m_u32Internal &= ~kThreatNear;
}

// Uses m_u8WantedAnim as its phase between frames, where 3 means that the reaction is playing.
// With kTurnToHitter the order is: turn to the hitter, play the reaction, turn back to the saved
// facing. Without it the reaction plays straight away. Clearing kHit ends the state.
void CKHkMovableCharacter::UpdateHit() {
  const float dt = Dt();
  const CKVector3 position = Position();
  // The cast holds because CheckContacts stores a hitter only if it is a CKHook.
  const CKVector3 hitterAt = m_pHitter ? WorldPositionOf(static_cast<CKHook*>(m_pHitter)->m_pNode) : position;
  const bool hitterIsCharacter = m_pHitter && m_pHitter->IsKindOf(CKHkMovableCharacter::kTypeId);
  // The first update after a hit stores the facing and the direction once, so a hitter that moves
  // on doesn't change the turn. Hit by another movable character, this one turns away; otherwise
  // it turns to the hitter.
  if (game::IsZero(m_vSavedFacing)) {
    m_vSavedFacing = Forward();
    if (hitterIsCharacter)
      m_vHitterDirection = game::HorizontalDirection(game::Sub(position, hitterAt));
    else if (m_pHitter)
      m_vHitterDirection = game::HorizontalDirection(game::Sub(hitterAt, position));
  }
  // Between two movable characters there is no reaction animation: the state ends with the turn.
  if (hitterIsCharacter) {
    if (TurnTowards(m_vHitterDirection, Up())) {
      m_vSavedFacing = {0.0f, 0.0f, 0.0f};
      m_u32Internal &= ~kHit;
    }
    return;
  }
  m_Heading.m_fRate = kTwoPi;
  if (Has(kTurnToHitter) && (m_u32Internal & kTurnToHitterPending) && m_pHitter) {
    if (TurnTowards(m_vHitterDirection, Up())) {
      m_u8WantedAnim = 3;
      PlaySound(kSoundHit);
      m_u32Internal &= ~kTurnToHitterPending;
    }
  } else if (m_u8WantedAnim == 3) {
    if (Has(kAnimated)) {
      // UpdateAnimation starts the reaction in the frame that asks for it, so from the next frame
      // on this test waits for its end.
      CAnimatedNode* node = AnimNode();
      if (node && !node->IsAnimationEnding(dt)) return;
    }
    CKVector3 forward = Forward();
    if (Has(kTurnToHitter) && m_pHitter) {
      forward = game::HorizontalDirection(game::Sub(position, hitterAt));
    } else {
      m_u32Internal &= ~kHit;
    }
    // The next target is chosen now, away from the hitter if there is one to turn from, ready for
    // when the character walks on.
    if (T(kSpeed) != 0.0f && !game::IsZero(forward)) PickTarget(forward);
    m_u8WantedAnim = 0;
  } else if (Has(kTurnToHitter)) {
    if (TurnTowards(m_vSavedFacing, Up())) {
      m_vSavedFacing = {0.0f, 0.0f, 0.0f};
      m_u32Internal &= ~kHit;
    }
  } else {
    m_u8WantedAnim = 3;
  }
}

// Sub-state 0 faces the hero on the spot, 1 follows the hero and 2 goes back home. Clearing
// kHeroNear at the end of 2 is what leaves the state.
void CKHkMovableCharacter::UpdateHero() {
  const float dt = Dt();
  CKObject* heroNode = CurrentHeroNode();
  const CKVector3 hero = heroNode ? WorldPositionOf(heroNode) : m_vHomePosition;
  const CKVector3 position = Position();
  switch (SubState()) {
    case 0:  // approach
      if (Has(kHeroTimed) && m_fHeroTimer >= T(kApproachTime)) {
        SetSubState(2);
        m_fHeroTimer = 0.0f;
        break;
      }
      m_fHeroTimer += dt;
      MoveTowards(hero, true);
      m_u8WantedAnim = 4;
      // The timer is not reset here because the return of an untimed character doesn't use it.
      if (!Has(kHeroTimed) && game::Length(game::Sub(hero, position)) >= T(kGiveUpDistance)) SetSubState(2);
      break;
    case 1: {  // follow
      CKVector3 next = position;
      // No hero or no way to the hero sends the character home.
      if (!heroNode || !PathStepTowards(hero, &next)) {
        SetSubState(2);
        m_fHeroTimer = 0.0f;
        break;
      }
      MoveTowards(next, true);
      // Close enough, or hit on the way: the character stays where it is and this step is not
      // taken.
      if (game::Length(game::Sub(hero, next)) <= T(kStopDistance) || (Reacts() && (m_u32Internal & kHit))) {
        SetSubState(0);
      } else {
        PlaceAt(next);
        m_u8WantedAnim = 1;
      }
      // Tested last, so the limits on the distance from home and from the hero win over the switch
      // to sub-state 0.
      if (game::Length(game::Sub(next, m_vHomePosition)) >= T(kHomeLeash) ||
          game::Length(game::Sub(next, hero)) >= T(kGiveUpDistance)) {
        SetSubState(2);
        m_fHeroTimer = 0.0f;
      }
      break;
    }
    default: {  // return home
      // An untimed character never left its place, so for it just the turn back to the home facing
      // remains.
      bool ended = true;
      if (Has(kHeroTimed)) {
        m_fHeroTimer = std::min(m_fHeroTimer + dt, T(kReturnTime));
        CKVector3 next = position;
        // If no way is found, next stays at the current position; the character waits until the
        // return time is over and is then put at home.
        PathStepTowards(m_vHomePosition, &next);
        if (m_fHeroTimer >= T(kReturnTime)) {
          next = m_vHomePosition;
        } else if (game::Length(game::Sub(next, m_vHomePosition)) < 0.1f) {
          // Within 0.1 of home the character stops walking; leaving the state closes the remaining
          // gap.
          next = position;
        } else {
          MoveTowards(next, true);
          m_u8WantedAnim = 1;
          ended = false;
        }
        PlaceAt(next);
      }
      if (ended) {
        m_u8WantedAnim = 0;
        if (MoveTowards(m_vHomeForward, false)) m_u32Internal &= ~kHeroNear;
      }
      break;
    }
  }
}

// ---------------------------------------------------------------- routines

void CKHkMovableCharacter::ScanThreats() {
  // While a threat is known there is no new scan, so a threat that moves doesn't change the flee
  // heading.
  if (!Has(kFlees) || (m_u32Internal & kThreatNear)) return;
  const CKVector3 position = Position();
  for (std::uint16_t i = 0; i < m_u16ThreatCount; ++i) {
    CKObject* threat = m_ppThreats[i];
    if (!threat) continue;
    const CKVector3 d = game::Sub(position, WorldPositionOf(threat));
    const float length = game::Length(d);
    // A threat exactly at the character gives no direction to flee.
    if (length == 0.0f || length > T(kThreatDistance)) continue;
    // The loop goes on after a find: with several threats in range the last one in the list sets
    // the heading, not the nearest. The vector points from the threat to the character, so a
    // threat at the origin and a character at (0, 0, 3) give heading 0, straight along +z.
    m_u32Internal |= kThreatNear;
    m_fFleeHeading = HeadingOf(game::Scale(d, 1.0f / length));
  }
}

void CKHkMovableCharacter::CheckContacts() {
  if (!m_pVolume) return;
  for (CKContactReport* report = m_pVolume->m_pCollisionLink; report; report = report->m_pNext) {
    CKBoundingVolume* other = report->GetFirstVolume();
    // The character's own volume can be on either side of the report.
    if (other == m_pVolume) other = report->GetSecondVolume();
    if (!other || other == m_pVolume) continue;
    if (other->m_u16VolumeWord & kVolumeDestroying) {
      if (m_pHitFx)
        if (CKSrvFx* fx = CKSrvFx::Get()) fx->RequestFx(m_pHitFx, this);
      // The bonus is only marked here. Update drops it in the next frame, when it finds the node
      // hidden.
      if (m_u32Internal & kBonusArmed) m_u32Internal |= kDropBonus;
      ActivateVolume(false);
      m_u32Internal |= kFadingOut;
      SetHidden(true);
      m_Destroyed.Fire(this);
      PC_LOG(Debug, "logic", "character: destroyed by a contact");
      // The volume has just been switched off, so the remaining reports are not looked at.
      return;
    }
    // A character already reacting ignores further contacts, so its reaction isn't started anew.
    if (Reacts() && m_u8State != kHitState) {
      m_u32Internal |= kHit | kTurnToHitterPending;
      CKBase* owner = other->m_pOwner;
      // Owners of other kinds are stored as null, because UpdateHit treats the hitter as a CKHook.
      m_pHitter = owner && owner->IsKindOf(CKHook::kTypeId) ? static_cast<CKObject*>(owner) : nullptr;
    }
  }
}

void CKHkMovableCharacter::UpdateAnimation() {
  CAnimatedNode* node = AnimNode();
  if (!node) return;
  const float dt = Dt();
  GfxAnimation* playing = AnimationFor(m_u8AnimMode);
  // In the frame after a blend has started, kAnimStarted lets the animation advance without
  // comparing it. A different wish made in that frame waits for one frame more.
  if ((m_u32Internal & kAnimStarted) ||
      (m_u8WantedAnim == m_u8AnimMode && playing && node->GetAnimation() == playing)) {
    m_u32Internal &= ~kAnimStarted;
    float step = dt;
    // The animation follows the real speed, but not below 0.8. With a kSpeed of 2, a speed of 1
    // plays at half rate and a speed of 0.2 at 0.8 / 2 = 0.4.
    const float speed = std::max(m_Speed.m_fValue, 0.8f);
    if (m_u8AnimMode == 1 && T(kSpeed) != 0.0f) step *= speed / T(kSpeed);
    if (m_u8AnimMode == 2 && T(kFleeSpeed) != 0.0f) step *= speed / T(kFleeSpeed);
    // Modes 0 to 3 have their own speed factors, which must stay next to each other in the tuning
    // order. Mode 4 runs without one.
    if (m_u8AnimMode <= 3) step *= T(static_cast<Tuning>(kAnimSpeed0 + m_u8AnimMode));
    node->AdvanceAnimationTime(step);
    if (node->IsAnimationEnding(step)) {
      m_AnimEnded.Fire(this);
      if (m_u8AnimMode == 1) m_MoveAnimEnded.Fire(this);
    }
    return;
  }
  if (AnimationFor(m_u8WantedAnim) == nullptr) return;
  PlayModeAnimation(m_u8WantedAnim, true);
  m_u32Internal |= kAnimStarted;
  m_u8AnimMode = m_u8WantedAnim;
}

void CKHkMovableCharacter::UpdateMovingSound() {
  if (!m_pSoundBank) return;
  // The target is tested too: at a start from rest the value is still 0, but the sound should
  // already run.
  if (m_Speed.m_fValue == 0.0f && m_Speed.m_fTarget == 0.0f && !Has(kSoundAlways)) {
    StopSound(kSoundMove);
    StopSound(kSoundFlee);
    return;
  }
  LoopSound(m_u8State == kFlee ? kSoundFlee : kSoundMove);
}

void CKHkMovableCharacter::UpdatePrompt() {
  const CharacterHeroes heroes = QueryHeroes();
  const CKVector3 position = Position();
  std::int32_t best = -1;
  // Starting with the limit itself means that leaders beyond it never qualify. At equal distance
  // the later one is taken.
  float bestDistance = T(kPromptDistance);
  for (std::uint8_t i = 0; i < heroes.m_u8LeaderCount; ++i) {
    if (!heroes.m_apLeaders[i]) continue;
    const float d = game::Length(game::Sub(WorldPositionOf(heroes.m_apLeaders[i]), position));
    if (d <= bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  if (best < 0) {
    RemovePrompt();
    return;
  }
  m_u8PromptLeader = static_cast<std::uint8_t>(best);
  // One prompt is taken and kept while a leader is near; it is just moved in later frames.
  // TakeFree may give none, and then the next frame tries again.
  if (!m_pPrompt)
    if (CKSrvFx* fx = CKSrvFx::Get())
      m_pPrompt = fx->TakeFree(m_pPromptFx, this);
  // The prompt shows over the character, in the world.
  if (m_pPrompt != nullptr && m_pPrompt->IsKindOf(CKInputIconNodeFx::kTypeId)) {
    const CKVector3 at = Position();
    static_cast<CKInputIconNodeFx*>(m_pPrompt)->PlaceAt(at.x, at.y, at.z);
  }
}

// ---------------------------------------------------------------- movement

void CKHkMovableCharacter::PickTarget(const CKVector3& forward) {
  // A draw of 0 turns by +kMaxTurn, 0.5 goes straight on and 1 turns by -kMaxTurn. The distance is
  // drawn evenly between its minimum and maximum.
  const float turn = (1.0f - 2.0f * Draw()) * T(kMaxTurn);
  const float d = T(kMinDistance) + Draw() * (T(kMaxDistance) - T(kMinDistance));
  CKVector3 f = game::HorizontalDirection(forward);
  // A forward vector that points straight up or down has no horizontal part to turn.
  if (game::IsZero(f)) f = {0.0f, 0.0f, 1.0f};
  game::RotateAboutVertical(&f, turn);
  const CKVector3 position = Position();
  m_vTarget = game::Add(position, game::Scale(f, d));
  m_vTarget.y = position.y;
  if (!IsWalker()) {
    // The height varies by half of m up or down, so an m of 4 gives at most 2. Outside zone mode
    // the margin is 0 and the height stays.
    const float m = std::min(m_vInnerMax.y - m_vInnerMin.y, m_fMargin);
    if (m > 0.0f) m_vTarget.y += (1.0f - 2.0f * Draw()) * m * 0.5f;
    ClampFlight(forward);
  } else {
    ClampTarget();
  }
}

// Replaces a target outside the zone by one at the minimum distance in the turned direction. The
// new one is not tested again; KeepInZone stops the character if it leads out.
void CKHkMovableCharacter::ClampTarget() {
  if (!InZoneMode() || InZone(m_vTarget, false)) return;
  TurnAway(Forward());
  m_vTarget = game::Add(Position(), game::Scale(m_vTurnDirection, T(kMinDistance)));
}

void CKHkMovableCharacter::ClampFlight(const CKVector3& forward) {
  const CKVector3 p = Position();
  const float margin = m_fMargin;
  // A flat zone can have an inner minimum above its maximum, and std::clamp requires ordered
  // bounds.
  m_vTarget.y = std::clamp(m_vTarget.y, m_vInnerMin.y, std::max(m_vInnerMin.y, m_vInnerMax.y));
  const bool outX = m_vTarget.x < m_vInnerMin.x || m_vTarget.x > m_vInnerMax.x;
  const bool outZ = m_vTarget.z < m_vInnerMin.z || m_vTarget.z > m_vInnerMax.z;
  const float centreX = 0.5f * (m_vZoneMin.x + m_vZoneMax.x);
  const float centreZ = 0.5f * (m_vZoneMin.z + m_vZoneMax.z);
  // Out on one axis: the target is pinned to the inner border there and moved by the margin
  // towards the centre on the other. With an inner box from 3 to 7, a centre of 5 and a margin of
  // 3, a target at x = 9 and a character at z = 2 give x = 7 and z = 5.
  if (outX && !outZ) {
    m_vTarget.x = m_vTarget.x < m_vInnerMin.x ? m_vInnerMin.x : m_vInnerMax.x;
    m_vTarget.z = p.z < centreZ ? p.z + margin : p.z - margin;
  } else if (outZ && !outX) {
    m_vTarget.z = m_vTarget.z < m_vInnerMin.z ? m_vInnerMin.z : m_vInnerMax.z;
    m_vTarget.x = p.x < centreX ? p.x + margin : p.x - margin;
  } else if (outX && outZ) {
    const bool belowX = m_vTarget.x < m_vInnerMin.x;
    const bool belowZ = m_vTarget.z < m_vInnerMin.z;
    // Out on both axes: the axis that the character faces more is pinned to the border, and on the
    // other the target goes inwards from the current position.
    if (std::fabs(forward.x) > std::fabs(forward.z)) {
      m_vTarget.x = belowX ? m_vInnerMin.x : m_vInnerMax.x;
      m_vTarget.z = belowZ ? p.z + margin : p.z - margin;
    } else {
      m_vTarget.z = belowZ ? m_vInnerMin.z : m_vInnerMax.z;
      m_vTarget.x = belowX ? p.x + margin : p.x - margin;
    }
  }
}

// Undoes a step that leaves the zone and returns false. The character also loses its speed, its
// flight and its pending pause, and a new direction is prepared.
bool CKHkMovableCharacter::KeepInZone(CKVector3* candidate) {
  if (!InZoneMode()) return true;
  if (InZone(*candidate, false)) {
    m_u32Internal &= ~kZoneBorder;
    return true;
  }
  TurnAway(Forward());
  m_u32Internal |= kZoneBorder;
  m_u32Internal &= ~(kThreatNear | kStopDecided | kPauseWanted);
  m_Speed.m_fValue = m_Speed.m_fTarget = 0.0f;
  *candidate = Position();
  return false;
}

void CKHkMovableCharacter::CheckCell(CKVector3* candidate) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  // Without a service, or with no node below the candidate, the step is allowed.
  if (!service) return;
  CKPFPosition at;
  at.m_vPoint = *candidate;
  // The last known node goes in with the point, and the node found is kept for the next call.
  at.m_u16Node = m_u16PathNode;
  if (!service->LocateNode(&at)) return;
  m_u16PathNode = at.m_u16Node;
  CKPFMover mover;
  // A mover of its own for this test, with another kind and class mask than the one ResetMotion
  // gives to the path finder.
  mover.m_u32Flags = (mover.m_u32Flags & ~CKPFMover::kKindMask) | 2u | CKPFMover::kObstaclesBlock;
  mover.SetClassMask(128);
  mover.m_fRadius = 0.0f;
  if (!service->IsWalkable(at, mover)) {
    TurnAway(Forward());
    m_u32Internal |= kCellBlocked;
    m_u32Internal &= ~(kThreatNear | kStopDecided | kPauseWanted);
    *candidate = Position();
  } else {
    m_u32Internal &= ~kCellBlocked;
  }
}

void CKHkMovableCharacter::SweepWalls(CKVector3* candidate) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return;
  CKCollisionRay ray;
  ray.m_vOrigin = Position();
  ray.m_vMotion = game::Sub(*candidate, ray.m_vOrigin);
  // An earlier check may have put the candidate back to the current position, and then there is
  // nothing to sweep.
  if (game::IsZero(ray.m_vMotion)) return;
  CKSweepHit hit;
  CKCollisionFilter filter;
  const float radius = T(kRadius);
  const std::int32_t result = collision->SweepCylinder(&ray, radius, 2.0f * radius, &hit, nullptr, &filter, true);
  if (result == 2 || result == 3) {
    TurnAway(Forward());
    *candidate = game::Add(*candidate, hit.m_vCorrection);
    m_u32Internal |= kGroundBlocked;
    m_u32Internal &= ~(kThreatNear | kStopDecided | kPauseWanted);
  }
}

void CKHkMovableCharacter::FollowGround(CKVector3* candidate, CKVector3* up) {
  // Set even if the probe fails, so Update doesn't probe again in this frame.
  m_u32Internal |= kGroundTested;
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return;
  m_Ground.Reset();
  collision->FindGround(&m_Probe, &m_Ground, candidate, 1);
  // Refusing a step puts the candidate back, prepares a new direction and ends a flight or a
  // pending pause.
  const auto refuse = [&]() {
    TurnAway(Forward());
    m_u32Internal |= kGroundBlocked;
    m_u32Internal &= ~(kThreatNear | kStopDecided | kPauseWanted);
    *candidate = Position();
  };
  if (m_Ground.m_u32State >= 2) {
    refuse();
    if (m_Ground.m_u32State == 3) UnregisterShadow();
    return;
  }
  CKVector3 ground;
  m_Ground.GetWorldPoint(&ground);
  CKVector3 normal;
  m_Ground.GetWorldNormal(&normal);
  m_Shadow.m_Data.m_vPosition = ground;
  m_Shadow.m_Data.m_vNormal = normal;
  // A ground that takes no shadows turns the shadow off while the character stands on it.
  const bool noShadow = m_Ground.m_pGround && (m_Ground.m_pGround->m_u16Flags & kCollisionNoShadow);
  m_Shadow.m_Data.m_u8Flags = static_cast<std::uint8_t>(noShadow ? (m_Shadow.m_Data.m_u8Flags | kShadowOff)
                                                                 : (m_Shadow.m_Data.m_u8Flags & ~kShadowOff));
  // Tests steps up and down alike: with a step height of 0.3, ground 0.5 lower is refused just as
  // ground 0.5 higher is.
  if (std::fabs(candidate->y - ground.y) > T(kStepHeight)) {
    refuse();
    return;
  }
  m_u32Internal &= ~kGroundBlocked;
  candidate->y = ground.y;
  *up = Has(kUpright) ? game::kAxisY : normal;
}

// Used when the movement has not probed the ground. If nothing usable is found, the shadow keeps
// its last position and normal.
void CKHkMovableCharacter::GroundShadowAt(const CKVector3& point) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return;
  CKGroundContact contact;
  contact.Reset();
  CKVector3 at = point;
  collision->FindGround(&m_Probe, &contact, &at, 1);
  if (contact.m_u32State > 1) return;
  contact.GetWorldPoint(&m_Shadow.m_Data.m_vPosition);
  contact.GetWorldNormal(&m_Shadow.m_Data.m_vNormal);
}

void CKHkMovableCharacter::TurnAway(CKVector3 direction) {
  CKVector3 d = game::HorizontalDirection(direction);
  if (m_u8State == kFlee) {
    // A fleeing character shifts its flee heading by 0.1 radians from its facing.
    game::RotateAboutVertical(&d, 0.1f);
    m_fFleeHeading = HeadingOf(d);
  } else {
    if (!(m_u32Internal & kTurned)) m_fTurnBlend = 0.4f;
    // A blend of 0.4 mixes 0.6 of the facing with 0.4 of the side vector, a turn of about 34
    // degrees.
    const float k = m_fTurnBlend;
    d = game::HorizontalDirection(
        game::Scale(game::Add(game::Scale(Forward(), 1.0f - k), game::Scale(Side(), k)), 0.5f));
  }
  if (game::IsZero(d)) d = Forward();
  m_vTurnDirection = d;
}

bool CKHkMovableCharacter::TurnTowards(const CKVector3& direction, const CKVector3& up) {
  // A direction without a horizontal part keeps the earlier target heading.
  if (!game::IsZero(game::HorizontalDirection(direction))) m_Heading.m_fTarget = HeadingOf(direction);
  m_Heading.StepAngle(Dt());
  Face(DirectionOf(m_Heading.m_fValue), up);
  // Reports that the turn is complete; the callers use this to move to their next phase.
  return m_Heading.m_fValue == m_Heading.m_fTarget;
}

// Turns the character but does not move it. The first argument is a point to look at, or with
// facePoint false a facing to take. Returns true once the facing is close enough.
bool CKHkMovableCharacter::MoveTowards(const CKVector3& pointOrFacing, bool facePoint) {
  const CKVector3 wanted = facePoint ? game::HorizontalDirection(game::Sub(pointOrFacing, Position()))
                                     : game::Normalized(pointOrFacing);
  if (game::IsZero(wanted)) return true;
  const CKVector3 forward = Forward();
  CKVector3 diff = game::Sub(wanted, forward);
  const float length = game::Length(diff);
  const float most = T(kHeroTurnRate) * Dt();
  // Limits the change of the facing per frame: a rate of 3 and a frame of 0.02 seconds allow a
  // vector change of 0.06.
  if (length > most && length > 0.0f) diff = game::Scale(diff, most / length);
  CKVector3 next = game::Normalized(game::Add(forward, diff));
  // When a half turn passes exactly through zero there is no direction to face, so the wanted one
  // is taken at once.
  if (game::IsZero(next)) next = wanted;
  Face(next, Up());
  // Read back from the node, as Face may have ended with another orientation than the one asked
  // for.
  const CKVector3 now = Forward();
  return std::fabs(now.x - wanted.x) <= 0.02f && std::fabs(now.y - wanted.y) <= 0.02f &&
         std::fabs(now.z - wanted.z) <= 0.02f;
}

// Moves the given position one step along the path to the target. False means that there is no
// way; the caller places the node itself.
bool CKHkMovableCharacter::PathStepTowards(const CKVector3& target, CKVector3* position) {
  const CKVector3& current = m_PathFinder.m_Target.m_vPoint;
  // The way is requested anew only when the target has changed.
  if (game::Vec3NotEqual(current, target) && !m_PathFinder.SetTarget(target)) return false;
  const std::uint32_t status = m_PathFinder.Follow(*position);
  if (status & 1u) return false;
  if (status & 2u) {
    const float dt = Dt();
    // The speed builds up over the frames and starts at 0 when the hero state is entered.
    m_fHeroSpeed = std::min(T(kHeroTopSpeed), m_fHeroSpeed + T(kHeroAcceleration) * dt);
    const CKVector3 to = game::Sub(m_PathFinder.GetWaypoint(), *position);
    const float distance = game::Length(to);
    const float step = m_fHeroSpeed * dt;
    *position = distance <= step ? m_PathFinder.GetWaypoint() : game::Add(*position, game::Scale(to, step / distance));
  }
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    CKGroundContact contact;
    contact.Reset();
    collision->FindGround(&m_Probe, &contact, position, 1);
    // Without usable ground the height from the path is kept.
    if (contact.m_u32State <= 1) {
      CKVector3 ground;
      contact.GetWorldPoint(&ground);
      position->y = ground.y;
      m_Shadow.m_Data.m_vPosition = ground;
      contact.GetWorldNormal(&m_Shadow.m_Data.m_vNormal);
    }
  }
  return true;
}
