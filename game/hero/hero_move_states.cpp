// The movement states beside walk. Every handler answers its own index on
// update; enter and leave answers are ignored by the machine.

#include "game/hero/hero_move_states.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/runtime/clock.h"
#include "core/runtime/utils.h"
#include "core/world/ramp.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"

using heroimpl::HeroOf;
using heroimpl::GameTimeOf;
using namespace heroflag;
using game::Add;
using game::Dot;
using game::Scale;
using game::Sub;

namespace heromove {
namespace {

constexpr float kSubStep = 1.0f / 45.0f;
const CKVector3 kZero{0.0f, 0.0f, 0.0f};

// A frame length the states can divide by: non-finite or negative counts as 0.
float FrameLength(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  return std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
}
CKVector3 Direction(float angle) { return {std::cos(angle), 0.0f, std::sin(angle)}; }
float AngleOf(const CKVector3& v) { return AngleXZFromX(&v); }

// A zero frame keeps the speeds.
void SpeedsFrom(CKHkHero* hero, const CKVector3& d, float dt) {
  if (dt <= 0.0f) return;
  hero->m_speed = game::HorizontalLength(d) / dt;
  hero->m_verticalSpeed = d.y / dt;
}

// The ground or air turn rate of the speed band numbered by the speed class.
float BandTurnRate(const CKHkHero* hero) {
  if (hero->m_speedBands == nullptr || hero->m_speedClass >= hero->CountSpeedBands()) return 0.0f;
  return hero->m_speedBands[hero->m_speedClass].m_au16TurnRates[hero->IsAirborne() ? 1 : 0];
}

// The team's swim band for the hero, when it and the next one are bands of the hero.
bool SwimBand(const CKHkHero* hero, std::uint8_t* band) {
  const std::uint8_t s = hero->m_team ? hero->m_team->GetSwimBandIndex(hero->m_teamIndex) : 255;
  if (hero->m_speedBands == nullptr || s >= 255 || s + 1 >= hero->CountSpeedBands()) return false;
  *band = s;
  return true;
}

// W2.20, W3.28 and W0.7: propelled or dashing (no lean, no bank, no braking in turns).
void SetPropelledBits(CKHkHero* hero, bool on) {
  SetBit(hero->W(2), kW2NoLean, on);
  SetBit(hero->W(3), kW3NoBank, on);
  SetBit(hero->W(0), kW0NoTurnBraking, on);
}

// The common part of the propelled and dash requests: gravity, the
// vertical target and motion along the facing.
CKHeroMove AirborneRequest(const CKHkHero* hero, const CKVector3& facing, const CKVector3& target) {
  CKHeroMove move;
  move.m_vFacing = facing;
  move.m_vTargetDirection = target;
  move.m_fVerticalAcceleration = hero->m_gravity;
  move.m_fVerticalTarget = hero->Tuning(TuningValue::PropelVerticalSpeed);
  move.m_fDistanceLimit = 0.0f;
  move.m_u8AlongTarget = 0;
  return move;
}

}  // namespace

void AddAsOwnMove(CKHkHero* hero, const CKVector3& move) {
  hero->m_ownMove.x += move.x;
  hero->m_ownMove.z += move.z;
  if (hero->IsAirborne())
    hero->m_extraMove.y += move.y;
  else
    hero->m_ownMove.y += move.y;
}

// ---------------------------------------------------------------- propelled (10)

bool CanBePropelled(void* owner, CKClock* frame, std::uint8_t index) {
  CKHkHero* hero = HeroOf(owner);
  return hero->IsPropelledByAction(frame, index) || (hero->W(0) & kW0Special) || (hero->W(2) & kW2WallJump) ||
         (hero->W(3) & (kW3HopBack | kW3ActionPropelled | kW3LetGo));
}

std::uint8_t MovePropelled(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  switch (event) {
    case kStateEnter:
      SetPropelledBits(hero, true);
      return kNoState;
    case kStateLeave:
      hero->m_wantedDirection = hero->m_facing;
      SetPropelledBits(hero, false);
      return kNoState;
    default:
      break;
  }
  const CKHeroPropel& propel = hero->m_propel;
  CKHeroMove move = AirborneRequest(hero, propel.m_vDirection, propel.m_vTargetDirection);
  move.m_fTargetSpeed = 0.0f;
  move.m_fAcceleration = propel.m_fDeceleration;
  move.m_fTurnRate = propel.m_fTurnRate;
  move.m_u8FollowGround = propel.m_u8FollowGround;
  CKVector3 d = kZero;
  hero->IntegrateMove(frame, move, &d);
  AddAsOwnMove(hero, d);
  return parameter;
}

// ---------------------------------------------------------------- dash (11)

bool CanDash(void* owner, CKClock* frame, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  if ((hero->W(4) & kW4DashRequested) == 0) return false;
  const CKHeroDash& dash = hero->m_dash;
  if (dash.m_fStartTime == CKHkHero::kNoTime) return true;  // runs until entered
  return GameTimeOf(frame) - dash.m_fStartTime < dash.m_afDurations[0] + dash.m_afDurations[1] + dash.m_afDurations[2];
}

std::uint8_t MoveDash(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  CKHeroDash& dash = hero->m_dash;
  switch (event) {
    case kStateEnter:
      dash.m_fStartTime = GameTimeOf(frame);
      hero->m_speed = dash.m_fStartSpeed;
      SetPropelledBits(hero, true);
      return kNoState;
    case kStateLeave:
      dash.m_fStartTime = CKHkHero::kNoTime;
      hero->m_wantedDirection = hero->m_facing;
      SetPropelledBits(hero, false);
      hero->W(4) &= ~kW4DashRequested;
      return kNoState;
    default:
      break;
  }
  const float e = GameTimeOf(frame) - dash.m_fStartTime;
  CKHeroMove move = AirborneRequest(hero, dash.m_vDirection, dash.m_vTargetDirection);
  move.m_fTurnRate = hero->Tuning(TuningWord::PropelTurnRate);
  move.m_u8FollowGround = 1;
  if (e < dash.m_afDurations[0]) {
    move.m_fTargetSpeed = 1000.0f;
    move.m_fAcceleration = dash.m_fAcceleration;
  } else if (e - dash.m_afDurations[0] < dash.m_afDurations[1]) {
    move.m_fTargetSpeed = hero->m_speed;
    move.m_fAcceleration = 0.0f;
  } else {
    move.m_fTargetSpeed = 0.0f;
    move.m_fAcceleration = dash.m_fBraking;
  }
  hero->IntegrateMove(frame, move, &hero->m_ownMove);
  return parameter;
}

// ---------------------------------------------------------------- teeter (20)

bool CanTeeter(void* owner, CKClock* frame, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  if (hero->IsAirborne()) return false;
  const std::uint32_t w3 = hero->W(3);
  return ((w3 & kW3Teetering) && (w3 & kW3TeeterOver) == 0) ||
         ((w3 & kW3EdgeRefused) && GameTimeOf(frame) - hero->m_edgeStamp > 0.1f);
}

std::uint8_t MoveTeeter(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  const float now = GameTimeOf(frame);
  switch (event) {
    case kStateEnter:
      hero->m_speed = hero->m_verticalSpeed = 0.0f;
      hero->m_teeterSince = now;
      hero->W(3) |= kW3Teetering;
      return kNoState;
    case kStateLeave:
      if (hero->W(3) & kW3HopBack) {  // the hop back over the edge
        CKHeroPropel& propel = hero->m_propel;
        propel.m_vDirection = Scale(hero->m_edgeNormal, -1.0f);
        propel.m_vTargetDirection = hero->m_edgeNormal;
        propel.m_fDeceleration = hero->Tuning(TuningValue::TeeterHopDeceleration);
        propel.m_fTurnRate = BandTurnRate(hero);
        propel.m_u8FollowGround = 1;
        hero->m_speed = hero->Tuning(TuningValue::TeeterHopSpeed);
        hero->m_verticalSpeed = hero->Tuning(TuningValue::TeeterHopLift);
      }
      hero->m_teeterSince = CKHkHero::kNoTime;
      hero->W(3) &= ~kW3Teetering;
      return kNoState;
    default:
      break;
  }
  // 1. A moving ground turns the edge with it.
  if (hero->RiddenGround(hero->m_ground)) game::RotateAboutVertical(&hero->m_edgeNormal, hero->m_movingGroundTurn);
  // 2.
  CKHeroMove move;
  move.m_vFacing = move.m_vTargetDirection = hero->m_edgeNormal;
  move.m_fTargetSpeed = 0.0f;
  move.m_fAcceleration =
      hero->Tuning(hero->IsAirborne() ? TuningValue::AirAcceleration : TuningValue::GroundAcceleration);
  move.m_fVerticalAcceleration = hero->m_gravity;
  move.m_fVerticalTarget = hero->Tuning(TuningValue::PropelVerticalSpeed);
  move.m_fTurnRate = BandTurnRate(hero);
  move.m_u8FollowGround = 0;
  hero->IntegrateMove(frame, move, &hero->m_extraMove);
  // 3. Time over: pushed over the edge the hero may go; otherwise it hops back.
  if (now - hero->m_teeterSince >= hero->Tuning(TuningValue::TeeterTime)) {
    hero->W(3) |= kW3TeeterOver;
    if ((hero->m_speedBand != 0 && Dot(hero->m_controlDirection, hero->m_facing) > 0.0f) ||
        !game::IsZero(hero->m_pushMoves[0]))
      hero->m_edgeStamp = now;
    else
      hero->W(3) |= kW3HopBack;
  }
  // 4.
  if ((hero->W(0) & kW0TouchingWall) && (hero->W(2) & kW2WallHeadOn) == 0) {
    hero->W(3) |= kW3TeeterOver;
    hero->m_edgeStamp = now;
  }
  return parameter;
}

// ---------------------------------------------------------------- slide (30)

bool CanSlide(void* owner, CKClock* frame, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  return (hero->W(0) & kW0Steep) && !hero->IsAirborne() &&
         GameTimeOf(frame) - hero->m_steepSince > hero->Tuning(TuningValue::SteepTime);
}

std::uint8_t MoveSlide(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  switch (event) {
    case kStateEnter:
      hero->m_speed = hero->m_verticalSpeed = 0.0f;
      hero->m_slideVelocity = kZero;
      for (CKVector3& entry : hero->m_slideHeadings) entry = hero->m_facing;
      hero->m_slideHeadingIndex = 0;
      hero->m_slideHeadingSum = Scale(hero->m_facing, 10.0f);
      hero->m_slideHeading = hero->m_heading;
      hero->W(0) |= kW0NoJump;
      hero->W(3) |= kW3SlidePose;
      hero->W(1) |= kW1Sliding;
      return kNoState;
    case kStateLeave: {
      const bool airborne = hero->IsAirborne();
      hero->m_wantedDirection = hero->m_facing;
      hero->m_verticalSpeed -= hero->m_speed;  // before the horizontal speed goes
      hero->m_speed = 0.0f;
      hero->W(0) &= ~kW0NoJump;
      hero->SetHeadBumped(airborne);
      hero->SetSlideTilt(false);
      SetBit(hero->W(3), kW3StoppedAfterFall, airborne);
      hero->W(1) &= ~kW1Sliding;
      return kNoState;
    }
    default:
      break;
  }
  const float dt = FrameLength(frame);
  const CKVector3& n = hero->m_groundNormal;
  // 1.-3. Downhill (a flat normal has none), the sideways push, the slope within the ground's plane.
  const CKVector3 downhill = game::HorizontalDirection(n);
  CKVector3 side = kZero;
  if (hero->m_speedBand != 0) {
    side = downhill;
    game::RotateAboutVertical(&side, game::kPi / 2.0f);
    if (Dot(side, hero->m_wantedDirection) < 0.0f) side = Scale(side, -1.0f);
  }
  const CKVector3 slope = game::Normalized(Sub(downhill, Scale(n, Dot(downhill, n))));
  const float slideSpeed = hero->Tuning(TuningValue::SlideSpeed);
  const CKVector3 goal = Scale(slope, slideSpeed);
  // 4.
  const float sideSpeed =
      slideSpeed != 0.0f ? game::Length(hero->m_slideVelocity) * hero->Tuning(TuningValue::SideSlideFactor) / slideSpeed
                         : 0.0f;
  // 5.
  const float acceleration = hero->Tuning(TuningValue::SlideAcceleration);
  CKVector3 v = hero->m_slideVelocity, d = kZero;
  for (float remaining = dt; remaining > 0.0f; remaining -= kSubStep) {
    const float step = std::min(remaining, kSubStep);
    const CKVector3 toGoal = Sub(goal, v);
    const float gap = game::Length(toGoal), reach = acceleration * step;
    v = gap <= reach ? goal : Add(v, Scale(toGoal, reach / gap));
    d = Add(d, Add(Scale(v, step), Scale(side, sideSpeed * step)));
  }
  // 6.
  if (game::HorizontalLength(d) > 0.0f) {
    CKRamp heading{AngleOf(game::HorizontalDirection(d)),
                   hero->Tuning(TuningWord::SlideTurnRate) * game::kRadiansPerDegree, hero->m_slideHeading};
    hero->m_slideHeading = heading.StepAngle(dt);
  }
  // 7.
  hero->m_extraMove = Add(hero->m_extraMove, d);
  hero->m_slideVelocity = v;
  SpeedsFrom(hero, d, dt);
  // 8. The facing is the average of the last ten sliding directions.
  CKVector3& entry = hero->m_slideHeadings[hero->m_slideHeadingIndex];
  hero->m_slideHeadingSum = Sub(hero->m_slideHeadingSum, entry);
  entry = Direction(hero->m_slideHeading);
  hero->m_slideHeadingSum = Add(hero->m_slideHeadingSum, entry);
  const CKVector3 facing = game::Normalized(Scale(hero->m_slideHeadingSum, 0.1f));
  if (!game::IsZero(facing)) {
    hero->m_facing = facing;
    hero->m_heading = AngleOf(facing);
  }
  hero->m_slideHeadingIndex = static_cast<std::uint8_t>((hero->m_slideHeadingIndex + 1) % 10);
  // 9.
  hero->m_slideUp = n;
  return parameter;
}

// ---------------------------------------------------------------- bounce (40)

bool CanBounce(void* owner, CKClock*, std::uint8_t) { return (HeroOf(owner)->W(1) & kW1Bouncing) != 0; }

std::uint8_t MoveBounce(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  switch (event) {
    case kStateEnter:
      hero->TakeOff(frame, true);
      hero->W(2) |= kW2Bounced;
      hero->W(0) |= kW0NoJump;
      return kNoState;
    case kStateLeave:
      hero->W(1) &= ~kW1Bouncing;
      hero->W(0) &= ~kW0NoJump;
      return kNoState;
    default:
      break;
  }
  const float dt = FrameLength(frame);
  // 1. The velocity is used up along its own direction at the gravity's rate.
  CKVector3& velocity = hero->m_bounceVelocity;
  CKVector3 d = kZero;
  const float rate = std::fabs(hero->m_gravity);
  for (float remaining = dt; remaining > 0.0f; remaining -= kSubStep) {
    const float step = std::min(remaining, kSubStep);
    const float length = game::Length(velocity);
    if (length <= rate * step)
      velocity = kZero;
    else
      velocity = Sub(velocity, Scale(velocity, rate * step / length));
    d = Add(d, Scale(velocity, step));
  }
  // 2. A leader steers a little.
  if (hero->IsLeader() && !game::IsZero(hero->m_controlDirection))
    d = Add(d, Scale(hero->m_controlDirection, dt * hero->Tuning(TuningValue::SteerDuringSlide)));
  // 3.
  CKRamp heading{AngleOf(hero->m_wantedDirection), hero->Tuning(TuningWord::HeadingTurnRate) * game::kRadiansPerDegree,
                 hero->m_heading};
  hero->m_heading = heading.StepAngle(dt);
  hero->m_facing = Direction(hero->m_heading);
  // 4.
  hero->m_ownMove = Add(hero->m_ownMove, d);
  SpeedsFrom(hero, d, dt);
  // 5. The state ends with its velocity.
  SetBit(hero->W(1), kW1Bouncing, !game::IsZero(velocity));
  return parameter;
}

// ---------------------------------------------------------------- curve (50)

bool CanFollowCurve(void* owner, CKClock*, std::uint8_t) { return (HeroOf(owner)->W(1) & kW1CurveMove) != 0; }

std::uint8_t MoveCurve(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  CKHeroCurveMove& curve = hero->m_curveMove;
  switch (event) {
    case kStateEnter:
      if (curve.m_u8JumpAtStart) hero->TakeOff(frame, true);
      curve.m_fProgress = 0.0f;
      curve.m_fTurnAmount = -1.0f;
      return kNoState;
    case kStateLeave:
      // The object that asked for the move places the hero at its end: no let-go for that object.
      if (curve.m_u8PlaceAtEnd) hero->Relocate(curve.m_avPoints[3], hero->m_facing, false, false, -1, false);
      hero->m_wantedDirection = hero->m_facing;
      if (hero->IsAirborne()) hero->Land();
      hero->W(1) &= ~kW1CurveMove;
      return kNoState;
    default:
      break;
  }
  const float dt = FrameLength(frame);
  // 1. A duration of 0 reaches the end at once.
  const float progress = curve.m_fDuration > 0.0f ? curve.m_fProgress + dt / curve.m_fDuration : 1.0f;
  curve.m_fProgress = std::clamp(progress, 0.0f, 1.0f);
  SetBit(hero->W(1), kW1CurveMove, curve.m_fProgress != 1.0f);
  // 2.
  CKVector3 p;
  EvalCubicBezier(&p.x, &curve.m_avPoints[0].x, &curve.m_avPoints[1].x, &curve.m_avPoints[2].x,
                  &curve.m_avPoints[3].x, curve.m_fProgress);
  const CKVector3 d = Sub(p, hero->m_position);
  hero->m_extraMove = Add(hero->m_extraMove, d);
  SpeedsFrom(hero, d, dt);
  // 3. From the turn start the facing turns linearly to the end direction.
  CKVector3 facing;
  if (curve.m_fTurnStart != -1.0f && curve.m_fProgress >= curve.m_fTurnStart) {
    const float end = AngleOf(curve.m_vEndDirection);
    if (curve.m_fTurnAmount == -1.0f) curve.m_fTurnAmount = game::WrapAnglePi(end - hero->m_heading);
    const float span = 1.0f - curve.m_fTurnStart;
    const float left = span > 0.0f ? (1.0f - curve.m_fProgress) / span : 0.0f;
    facing = Direction(end - left * curve.m_fTurnAmount);
  } else {
    facing = game::HorizontalDirection(d);
  }
  // 4. A standing point keeps the facing.
  if (!game::IsZero(facing)) {
    hero->m_heading = game::WrapAngle2Pi(AngleOf(facing));
    hero->m_facing = facing;
  }
  return parameter;
}

// ---------------------------------------------------------------- swim (60)

bool CanSwim(void* owner, CKClock*, std::uint8_t) {
  const CKHkHero* hero = HeroOf(owner);
  const std::uint32_t w2 = hero->W(2);
  if ((w2 & kW2Swimming) && (w2 & kW2Floating) == 0) return true;
  if (hero->IsAirborne() && hero->m_verticalSpeed > 0.0f) return false;
  const CGround* ground = hero->m_ground.IsFound() ? hero->m_ground.m_pGround : nullptr;
  if (ground == nullptr || (ground->m_u16Flags & kCollisionWater) == 0) return false;
  // The depth is the water's over the contact's point: a floating hero's own
  // ground point is its position, at exactly the swim depth.
  CKVector3 floor;
  hero->m_ground.GetWorldPointOr(hero->m_groundPoint, &floor);
  if (!(ground->m_fWaterHeight - floor.y > hero->Tuning(TuningValue::SwimDepth))) return false;
  if (ground->m_fWaterHeight < hero->m_position.y) return false;
  if (!hero->Tuning(TuningByte::CanSwim)) return false;
  std::uint8_t band;
  if (!SwimBand(hero, &band)) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      PC_LOG(Warn, "hero", "hero %u: no swim bands among its %u speed bands; it does not swim", hero->m_teamIndex,
             hero->CountSpeedBands());
    return false;
  }
  return true;
}

std::uint8_t MoveSwim(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  std::uint8_t band = 0;
  const bool bands = SwimBand(hero, &band);
  switch (event) {
    case kStateEnter:
      if (bands) {
        hero->LockBandsExcept(band, static_cast<std::uint8_t>(band + 1));
        hero->m_speedBands[band].m_u8Enabled = hero->m_speedBands[band + 1].m_u8Enabled = 1;
      }
      SetBit(hero->W(2), kW2Floating, !hero->IsAirborne());
      hero->W(2) |= kW2SwimState;
      SetBit(hero->W(0), kW0NoJump, hero->IsAirborne());
      hero->NotifyCameraAirborne(false);
      hero->W(2) |= kW2Swimming;
      return kNoState;
    case kStateLeave:
      hero->UnlockBands();
      if (bands) hero->m_speedBands[band].m_u8Enabled = hero->m_speedBands[band + 1].m_u8Enabled = 0;
      hero->W(2) &= ~(kW2SwimState | kW2Floating | kW2Swimming);
      hero->W(0) &= ~kW0NoJump;
      return kNoState;
    default:
      break;
  }
  // 1. Without a water ground under it the hero counts as at the surface.
  const CGround* ground = hero->m_ground.IsFound() ? hero->m_ground.m_pGround : nullptr;
  const bool water = ground && (ground->m_u16Flags & kCollisionWater);
  const float waterHeight = water ? ground->m_fWaterHeight : hero->m_position.y;
  const float depth = waterHeight - hero->m_position.y;
  const float floatDepth = hero->Tuning(TuningValue::SwimDepth);
  CKHeroMove move = hero->BuildGroundMove();
  const bool floating = (hero->W(2) & kW2Floating) != 0;
  if (floating) {
    // 2.
    hero->m_ownMove.y += depth - floatDepth;
  } else {
    // 3.
    move.m_fVerticalTarget = depth * hero->Tuning(TuningValue::SwimVerticalFactor);
    move.m_fVerticalAcceleration = std::max(depth * hero->Tuning(TuningValue::SwimBuoyancy), 0.0f);
    if (hero->m_ground.m_u32State == kGroundNear) hero->m_verticalSpeed = std::max(hero->m_verticalSpeed, 0.0f);
  }
  // 4.
  hero->IntegrateMove(frame, move, &hero->m_ownMove);
  // 5. Rising to the surface: float.
  if (!floating && hero->m_verticalSpeed >= 0.0f &&
      waterHeight < hero->m_ownMove.y + floatDepth + hero->m_position.y) {
    hero->W(2) |= kW2Floating;
    hero->W(0) &= ~kW0NoJump;
    hero->Land();
    hero->m_verticalSpeed = 0.0f;
  }
  return parameter;
}

}  // namespace heromove
