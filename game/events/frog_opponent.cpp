// The frog event's computer opponent: when the second competitor has no human player, the event
// steers that hero. It walks to balls lying on its side and into one (the ball's own doing: a hero
// walking into a hero ball touches and dribbles it, and holds it while it touches it), dribbles it
// to a distance from the middle plane from which a kick clears the net, turns towards the other
// side and kicks it (the ball pushed along the first or second kick), then waits a moment and
// starts again. The stage's row makes it miss more or less often. States: 0 seek, 1 approach, 2
// carry, 3 and 4 aim and kick (first or second kick), 6 wait.
#include <cmath>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/events/event_balls.h"
#include "game/events/frog_event.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kOpponentLog = "events";
constexpr std::uint32_t kOpponentAttachKind = 3;

float OpponentDraw() { return static_cast<float>(RandomInt()) / 32767.0f; }

}  // namespace

const frog::OpponentStage& CKHkZendraGameFrog::Stage() const {
  return m_aStages[m_u8Stage < frog::kStages ? m_u8Stage : frog::kStages - 1];
}

void CKHkZendraGameFrog::SetUpOpponent() {
  if (m_apHeroes[1] == nullptr) TakeCompetitors();
  CKHkHero* hero = m_apHeroes[1];
  // A hero that leads itself has a human player.
  if (hero == nullptr || hero->IsLeader()) return;
  if (!hero->AttachToObject(this, kOpponentAttachKind)) return;
  m_pOpponent = hero;
  if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(true);
  hero->SetObjectSteersHero(true);
  HoldPlace();
  m_u8OwnZone = IsInsideZone(kZoneFirst, *hero->GetPosition()) ? kZoneFirst : kZoneSecond;
  const std::uint8_t other = m_u8OwnZone == kZoneFirst ? kZoneSecond : kZoneFirst;
  m_vThrowAxis = game::Normalized(game::Sub(m_aZones[other].m_vCentre, m_aZones[m_u8OwnZone].m_vCentre));
  frog::WaypointGrid(m_aZones[m_u8OwnZone].m_vCentre, m_aZones[m_u8OwnZone].m_vHalf, m_avWaypoints);
  m_u8State = kSeek;
  m_pTarget = nullptr;
  m_u8Flags &= ~(kFlagTurning | kFlagReadyToAim | kFlagWaiting | kFlagNearEdge);
  PC_LOG(Info, kOpponentLog, "frog: the computer plays hero %u from the %s zone",
         static_cast<unsigned>(m_au8HeroIndex[1]), m_u8OwnZone == kZoneFirst ? "first" : "second");
}

void CKHkZendraGameFrog::ReleaseOpponent(bool unlockSwitch) {
  if (m_pOpponent && m_pOpponent->GetAttachedObject() == this) m_pOpponent->DetachFromObject();
  m_pOpponent = nullptr;
  if (unlockSwitch)
    if (CKGrpHero* team = HeroTeam()) team->SetSwitchLock(false);
}

void CKHkZendraGameFrog::ComputeThrowBands() {
  const CKHkHeroBall* ball = m_u32FrogCount > 0 ? m_apFrogs[0] : nullptr;
  if (ball == nullptr) return;
  const float angles[2] = {ball->GetThrowAngle(0), ball->GetThrowAngle(1)};
  const float speeds[2] = {ball->GetThrowSpeed(0), ball->GetThrowSpeed(1)};
  frog::ComputeThrowBands(angles, speeds, ball->m_fRadius, m_fNetHeight, ball->GetGravity(), m_aBands);
}

// ---- choices ---------------------------------------------------------------------------------------------------

bool CKHkZendraGameFrog::IsPickable(const CKHkHeroBall* ball, bool heightLimit) const {
  if (ball == nullptr) return false;
  const std::uint32_t flags = ball->m_u32Flags;
  if (!(flags & CKHkHeroBall::kFlagInPlay) || (flags & CKHkHeroBall::kFlagLaunched)) return false;
  if (!IsInsideZone(m_u8OwnZone, ball->m_vPosition)) return false;
  return !heightLimit || ball->m_vPosition.y < m_fPickUpHeight;
}

CKHkHeroBall* CKHkZendraGameFrog::NearestPickable() const {
  if (m_pOpponent == nullptr) return nullptr;
  const CKVector3 at = *m_pOpponent->GetPosition();
  CKHkHeroBall* best = nullptr;
  float bestDistance = 0.0f;
  for (std::uint32_t i = 0; i < BallCount(); ++i) {
    CKHkHeroBall* ball = BallAt(i);
    if (!IsPickable(ball, true)) continue;
    const float d = game::Length(game::Sub(ball->m_vPosition, at));
    if (best == nullptr || d < bestDistance) {
      best = ball;
      bestDistance = d;
    }
  }
  return best;
}

CKHkHeroBall* CKHkZendraGameFrog::HeldByOpponent() const {
  if (m_pOpponent == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < BallCount(); ++i)
    if (BallAt(i)->GetHolder() == m_pOpponent) return BallAt(i);
  return nullptr;
}

CKHkHeroBall* CKHkZendraGameFrog::Candidate() const {
  if (m_pOpponent == nullptr) return nullptr;
  const CKVector3 at = *m_pOpponent->GetPosition();
  CKHkHeroBall* candidates[2 * kMaxBalls];
  std::uint32_t count = 0;
  CKHkHeroBall* nearest = nullptr;
  float nearestDistance = 0.0f;
  for (std::uint32_t i = 0; i < BallCount(); ++i) {
    CKHkHeroBall* ball = BallAt(i);
    if (!IsPickable(ball, false)) continue;
    const float d = game::Length(game::Sub(ball->m_vPosition, at));
    if (d > m_fPickUpRange) continue;
    candidates[count++] = ball;
    if (nearest == nullptr || d < nearestDistance) {
      nearest = ball;
      nearestDistance = d;
    }
  }
  if (count <= 1) return nearest;
  if (OpponentDraw() <= Stage().m_fRandomPick) {
    // Drawn until it differs from the nearest (there is another one).
    for (;;) {
      CKHkHeroBall* pick = candidates[static_cast<std::uint32_t>(RandomInt()) * count / 32768u];
      if (pick != nearest) return pick;
    }
  }
  return nearest;
}

// ---- moves -----------------------------------------------------------------------------------------------------

void CKHkZendraGameFrog::WalkTo(const CKVector3& point, const CKVector3* facing) {
  if (m_pOpponent == nullptr) return;
  CKVector3 face = facing ? *facing : game::Normalized(game::Sub(point, *m_pOpponent->GetPosition()));
  if (face.x == 0.0f && face.z == 0.0f) face = *m_pOpponent->GetFacingDirection();
  m_pOpponent->StartObjectMoveAlongDirection(point, face, 0.0f, true, false);
}

void CKHkZendraGameFrog::HoldPlace() {
  if (m_pOpponent == nullptr) return;
  m_pOpponent->StartObjectMoveAlongDirection(*m_pOpponent->GetPosition(), *m_pOpponent->GetFacingDirection(), 0.0f,
                                             true, false);
}

void CKHkZendraGameFrog::Approach(CKHkHeroBall* ball) {
  if (m_pOpponent == nullptr || ball == nullptr) return;
  const CKVector3 d = game::Normalized(game::Sub(ball->m_vPosition, *m_pOpponent->GetPosition()));
  const CKVector3 target = game::Add(ball->m_vPosition, game::Scale(d, ball->m_fRadius + ball->GetControlDistance() + 0.1f));
  WalkTo(target, &d);
  m_pTarget = ball;
  m_fApproachTimer = kApproachPeriod;
  m_u8State = kApproach;
}

void CKHkZendraGameFrog::WalkToBestWaypoint() {
  if (m_pOpponent == nullptr) return;
  std::uint32_t counts[16] = {};
  for (std::uint32_t i = 0; i < BallCount(); ++i) {
    const CKHkHeroBall* ball = BallAt(i);
    if (IsPickable(ball, false)) ++counts[frog::NearestWaypoint(m_avWaypoints, ball->m_vPosition)];
  }
  const std::int32_t best =
      frog::BestWaypoint(m_avWaypoints, counts, *m_pOpponent->GetPosition(), m_fWeightPerBall, m_fWeightPerDistance);
  if (best >= 0) WalkTo(m_avWaypoints[best], nullptr);
}

// ---- the state machine -------------------------------------------------------------------------------------------

void CKHkZendraGameFrog::StepOpponent(CKClock* frame, float step) {
  if (m_pOpponent == nullptr) {
    SetUpOpponent();
    return;
  }
  const bool arrived = m_pOpponent->UpdateObjectMoveAlongDirection(frame);
  CKHkHeroBall* held = HeldByOpponent();
  switch (m_u8State) {
    case kSeek:
      if (held) {
        m_u8State = kCarry;
      } else if (CKHkHeroBall* ball = NearestPickable()) {
        Approach(ball);
      } else {
        WalkTo(m_aZones[m_u8OwnZone].m_vCentre, &m_vThrowAxis);
      }
      return;
    case kApproach:
      if (held) {
        m_u8State = kCarry;
      } else if (m_pTarget && IsInsideZone(m_u8OwnZone, m_pTarget->m_vPosition)) {
        m_fApproachTimer -= step;
        if (m_fApproachTimer <= 0.0f) {
          if (CKHkHeroBall* ball = NearestPickable()) {
            Approach(ball);
          } else {
            m_u8State = kSeek;
          }
        }
      } else {
        m_u8State = kSeek;
      }
      return;
    case kCarry:
      if (held) {
        Carry();
      } else {
        m_u8State = kWait;
        m_u8Flags &= ~kFlagWaiting;
      }
      return;
    case kAimFirst:
    case kAimSecond:
      if (held) {
        Aim(arrived, step);
      } else {
        m_fWaitTimer = kWaitTime;
        m_u8State = kWait;
        m_u8Flags &= ~(kFlagWaiting | kFlagTurning);
      }
      return;
    case kWait: {
      if (NearestPickable() == nullptr) {
        m_u8State = kSeek;
        return;
      }
      CKHkHeroBall* candidate = Candidate();
      if (candidate && !(m_u8Flags & kFlagWaiting)) {
        Approach(candidate);
        return;
      }
      if (m_fWaitTimer <= 0.0f) {
        m_u8State = kSeek;
        m_u8Flags &= ~kFlagWaiting;
      } else if (m_fWaitTimer == kWaitTime) {
        WalkToBestWaypoint();
        m_fWaitTimer -= step;
        m_u8Flags |= kFlagWaiting;
      } else {
        m_fWaitTimer -= step;
      }
      return;
    }
    default:
      m_u8State = kSeek;
      return;
  }
}

void CKHkZendraGameFrog::Carry() {
  const CKVector3 at = *m_pOpponent->GetPosition();
  const float u = std::fabs(game::Dot(game::Sub(at, m_vMiddle), m_vThrowAxis));
  if (frog::InsideBand(m_aBands[0], u)) {
    HoldPlace();
    m_u8State = kAimFirst;
  } else if (frog::InsideBand(m_aBands[1], u)) {
    HoldPlace();
    m_u8State = kAimSecond;
  } else {
    const frog::Edge edge = frog::NearestEdge(m_aBands, u);
    // Along the throw axis through the hero: away from the middle plane below the edge, towards it above.
    const float signedU = game::Dot(game::Sub(at, m_vMiddle), m_vThrowAxis);
    const float side = signedU < 0.0f ? -1.0f : 1.0f;
    CKVector3 target = game::Add(at, game::Scale(m_vThrowAxis, side * (edge.m_fDistance - u)));
    m_u8Flags = edge.m_bNear ? (m_u8Flags | kFlagNearEdge) : (m_u8Flags & ~kFlagNearEdge);
    m_u8State = edge.m_u8Band == 1 ? kAimSecond : kAimFirst;
    if (OpponentDraw() <= Stage().m_fPositionError)
      target = game::Add(target, game::Scale(m_vThrowAxis, (m_u8Flags & kFlagNearEdge) ? 0.6f : -0.6f));
    WalkTo(target, nullptr);
  }
  if (OpponentDraw() > Stage().m_fKeepThrowType) m_u8State = m_u8State == kAimFirst ? kAimSecond : kAimFirst;
  m_u8Flags &= ~(kFlagTurning | kFlagReadyToAim);
}

void CKHkZendraGameFrog::Aim(bool arrived, float step) {
  if (!(m_u8Flags & kFlagReadyToAim)) {
    if (arrived) m_u8Flags |= kFlagReadyToAim;
    return;
  }
  const CKVector3 facing = *m_pOpponent->GetFacingDirection();
  if (game::Dot(facing, m_vThrowAxis) >= std::cos(Stage().m_fAimTolerance * game::kRadiansPerDegree)) {
    Throw(HeldByOpponent());
    m_fWaitTimer = kWaitTime;
    m_u8State = kWait;
    m_u8Flags &= ~kFlagWaiting;
    return;
  }
  if (!(m_u8Flags & kFlagTurning)) {
    m_fTurnElapsed = 0.0f;
    m_vTurnStart = facing;
    m_fTurnTotal = frog::TurnAngle(facing, m_vThrowAxis);
    m_u8Flags |= kFlagTurning;
  } else {
    const CKVector3 at = *m_pOpponent->GetPosition();
    CKVector3 point;
    game::PlacePointsOnCircle(at, m_vTurnStart, m_fTurnTotal * frog::TurnFraction(m_fTurnElapsed, m_fTurnDuration),
                              kTurnRadius, &point, 1, nullptr);
    WalkTo(point, nullptr);
  }
  m_fTurnElapsed += step;
}

void CKHkZendraGameFrog::Throw(CKHkHeroBall* ball) {
  if (ball == nullptr || m_pOpponent == nullptr) return;
  const std::uint32_t kind = m_u8State == kAimFirst ? 0 : 1;
  ball->Push(ball->ThrowDirection(*m_pOpponent->GetFacingDirection(), kind), ball->GetThrowSpeed(kind));
  ++m_u32Throws;
  PC_LOG(Debug, kOpponentLog, "frog: the computer throws (kind %u)", kind + 1);
}
