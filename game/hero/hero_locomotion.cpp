// Locomotion: a move request integrated into a displacement, speed bands,
// moving grounds, the wall sweep, the ground step (steps, ceilings, drops,
// refused edges) and direct placements.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/runtime/clock.h"
#include "core/world/ramp.h"
#include "core/world/sector.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "input_logic/detected_movable.h"
#include "input_logic/srv_detect.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

using heroimpl::GameTimeOf;
using namespace heroflag;
using game::Add;
using game::Dot;
using game::Scale;
using game::Sub;

namespace {

// The longest time slice IntegrateMove feeds to its speed ramps. A frame of 0.05 s runs as 0.0222,
// 0.0222 and 0.0056, so acceleration gives nearly the same path at low and high frame rates.
constexpr float kSubStep = 1.0f / 45.0f;

// A frame length the loops can use: a non-finite or negative one counts as 0 (logged once).
float UsableFrameLength(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (std::isfinite(dt) && dt >= 0.0f) return dt;
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) PC_LOG(Warn, "hero", "a frame length of %g counts as 0", static_cast<double>(dt));
  return 0.0f;
}

}  // namespace

// Compares the leaf's frame stamp with the renderer's current one; a node that is null or not a
// leaf counts as not drawn.
bool CKHkHero::WasNodeDrawn() const {
  return m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) &&
         static_cast<const CSGLeaf*>(m_pNode)->GetFrameStamp() == GetRenderFrameStamp();
}

// The class id must match exactly, which is what makes the downcast valid. A contact in state
// kGroundNone or above, or a ground whose sector is inactive, gives null, so callers treat it as
// ordinary fixed ground.
CDynamicGround* CKHkHero::RiddenGround(const CKGroundContact& contact) const {
  if (contact.m_u32State >= kGroundNone || contact.m_pGround == nullptr) return nullptr;
  if (contact.m_pGround->GetClassId() != CDynamicGround::kClassId) return nullptr;
  auto* ground = static_cast<CDynamicGround*>(static_cast<CKCollisionObject*>(contact.m_pGround));
  if (ground->m_pSector && !ground->m_pSector->IsActive()) return nullptr;
  return ground;
}

// ---------------------------------------------------------------- requests

CKHeroMove CKHkHero::BuildGroundMove() const {
  CKHeroMove move;
  move.m_vFacing = m_facing;
  // Any one of these locks turns the request into "keep facing, target speed 0". The hero then
  // brakes through the acceleration ramp in IntegrateMove instead of stopping dead, and does not
  // turn.
  if (Tuning(TuningByte::CanMove) && (m_u32W[0] & kW0MovementLocked) == 0 && (m_u32W[2] & kW2MoveStopped) == 0 &&
      (m_u32W[3] & kW3StoppedAfterFall) == 0) {
    move.m_vTargetDirection = m_wantedDirection;
    move.m_fTargetSpeed = m_targetSpeed;
  } else {
    move.m_vTargetDirection = m_facing;
    move.m_fTargetSpeed = 0.0f;
  }
  const bool airborne = IsAirborne();
  move.m_fVerticalAcceleration = m_gravity;
  move.m_fVerticalTarget = Tuning(TuningValue::PropelVerticalSpeed);
  move.m_fAcceleration = Tuning(airborne ? TuningValue::AirAcceleration : TuningValue::GroundAcceleration);
  // Without a band table, or with a class beyond its end, the turn rate becomes 0 and the heading
  // stays as it is.
  const CKHeroSpeedBand* band = m_speedBands && m_speedClass < CountSpeedBands() ? &m_speedBands[m_speedClass] : nullptr;
  move.m_fTurnRate = band ? band->m_au16TurnRates[airborne ? 1 : 0] : 0.0f;
  if (!IsLeader() && band) {
    const float t0 = band->m_afTargetSpeeds[0], b = band->m_fBandSpeed;
    // A follower turns faster the further its speed is above the band's first target speed. With
    // t0 = 2 and b = 6, a speed of 4 gives 1.5 times the rate and 6 gives twice; below 2 the rate
    // is unchanged. The test avoids a division by zero when both speeds are equal.
    if (b - t0 != 0.0f) move.m_fTurnRate *= std::max(m_speed - t0, 0.0f) / (b - t0) + 1.0f;
    if (m_followStatus & (1u << 6)) move.m_fTurnRate *= Tuning(TuningValue::TransitionTurnFactor);
  }
  // IntegrateMove reads a limit of 0 as no limit.
  move.m_fDistanceLimit = 0.0f;
  move.m_u8AlongTarget = 0;
  if (!IsLeader() && (m_followStatus & (1u << 1)) && (m_followStatus & (1u << 7)) == 0 && m_speed != 0.0f) {
    const float d = game::HorizontalLength(Sub(m_pathPoint, m_position));
    const float near = WasNodeDrawn() ? Tuning(static_cast<TuningValue>(38)) : Tuning(static_cast<TuningValue>(39));
    // Close to the path point the follower heads straight for it and may cover at most the
    // remaining distance. Moving along the facing instead, it could overshoot or circle the point
    // while still turning.
    if (d < near) {
      move.m_fDistanceLimit = d;
      move.m_u8AlongTarget = 1;
    }
  }
  move.m_u8FollowGround = airborne ? 0 : 1;
  return move;
}

CKVector3 CKHkHero::ProjectOnGround(const CKVector3& direction, const CKVector3& normal, float length) {
  // Removes the part of the direction along the normal, then rescales, so a slope changes the
  // direction but not the distance covered. For direction (1, 0, 0), unit normal (-0.6, 0.8, 0)
  // and length 5, the remainder (0.64, 0.48, 0) becomes (4, 3, 0). A direction parallel to the
  // normal leaves nothing to normalise and is used as it is.
  CKVector3 d = Sub(direction, Scale(normal, Dot(direction, normal)));
  const float l = game::Length(d);
  d = l > 0.0f ? Scale(d, 1.0f / l) : direction;
  return Scale(d, length);
}

// Adds this frame's displacement to the accumulator rather than replacing it, then stores the new
// speeds, heading and facing. The displacement uses the directions held in the request, so a turn
// made here only affects the path from the next request on.
void CKHkHero::IntegrateMove(CKClock* frame, const CKHeroMove& request, CKVector3* accumulator) {
  const float dt = UsableFrameLength(frame);
  const float targetAngle = AngleXZFromX(&request.m_vTargetDirection);
  CKRamp speed{request.m_fTargetSpeed, request.m_fAcceleration, m_speed};
  CKRamp vertical{request.m_fVerticalTarget, request.m_fVerticalAcceleration, m_verticalSpeed};
  CKRamp heading{targetAngle, request.m_fTurnRate * game::kRadiansPerDegree, m_heading};
  if (Tuning(TuningByte::SharpTurns) && (m_u32W[0] & kW0NoTurnBraking) == 0) {
    // t is pi minus the angle between heading and target: pi when aligned, 0 when opposite. A turn
    // of 90 degrees or more brakes towards 0. Smaller turns scale the acceleration: at 45 degrees
    // t is 2.356 and the factor 1.5, and when aligned it is 2.
    const float t = std::fabs(game::kPi - game::WrapAngle2Pi(m_heading - targetAngle));
    if (t <= game::kPi / 2.0f)
      speed.m_fTarget = 0.0f;
    else
      speed.m_fRate *= t * 0.63662f;
  }
  const bool vertically = IsAirborne() && (m_u32W[0] & kW0NoVerticalMotion) == 0;
  float distance = 0.0f, height = 0.0f, remaining = dt;
  // The body runs once even for a frame of length 0, so a grounded hero still has his vertical
  // speed cleared. Each slice moves by the speed reached at its end.
  do {
    const float step = std::min(remaining, kSubStep);
    speed.Step(step);
    distance += speed.m_fValue * step;
    if (vertically) {
      vertical.Step(step);
      height += vertical.m_fValue * step;
    } else {
      vertical.m_fValue = 0.0f;
    }
    remaining -= kSubStep;
  } while (remaining > 0.0f);
  heading.StepAngle(dt);
  // Only the distance is cut; the stored speed keeps its ramped value.
  if (request.m_fDistanceLimit > 0.0f && distance > request.m_fDistanceLimit) distance = request.m_fDistanceLimit;
  const CKVector3& direction = request.m_u8AlongTarget ? request.m_vTargetDirection : request.m_vFacing;
  const CKVector3 move = request.m_u8FollowGround ? ProjectOnGround(direction, m_groundNormal, distance)
                                                  : Scale(direction, distance);
  *accumulator = Add(*accumulator, CKVector3{move.x, move.y + height, move.z});
  m_speed = speed.m_fValue;
  m_verticalSpeed = vertical.m_fValue;
  m_heading = heading.m_fValue;
  m_facing = CKVector3{std::cos(m_heading), 0.0f, std::sin(m_heading)};
}

// ---------------------------------------------------------------- speed bands

std::uint8_t CKHkHero::ClassifySpeed(float speed) const {
  std::uint8_t result = 0;
  const std::uint32_t column = m_speedColumn < 3 ? m_speedColumn : 0;
  // The last usable band whose target speed is reached wins, so the table is expected in rising
  // order. A non-zero speed never stays at 0 if a later band is usable: with targets 0, 2 and 5, a
  // speed of 1 gives band 1, 3 gives 1, 6 gives 2, and only 0 gives band 0.
  for (std::uint8_t i = 0; m_speedBands && i < CountSpeedBands(); ++i) {
    const CKHeroSpeedBand& band = m_speedBands[i];
    if (!band.m_u8Enabled || band.m_u8Locked) continue;
    if (speed >= band.m_afTargetSpeeds[column])
      result = i;
    else if (speed != 0.0f && result == 0)
      result = i;
  }
  return result;
}

void CKHkHero::LockBandsExcept(std::uint8_t a, std::uint8_t b) {
  // The locks are written into the band table itself and last until UnlockBands or another call.
  // ClassifySpeed skips locked bands; passing the same index twice leaves a single one open.
  for (std::uint8_t i = 0; m_speedBands && i < CountSpeedBands(); ++i) m_speedBands[i].m_u8Locked = i == a || i == b ? 0 : 1;
}

void CKHkHero::UnlockBands() {
  for (std::uint8_t i = 0; m_speedBands && i < CountSpeedBands(); ++i) m_speedBands[i].m_u8Locked = 0;
}

// ---------------------------------------------------------------- moving grounds

void CKHkHero::FollowMovingGround(CKClock* frame, bool newGround) {
  // Forgetting the ground also makes the next ride start with a fresh reference angle, because the
  // ground then differs from m_movingGround.
  auto none = [this] {
    m_movingGround = nullptr;
    m_carryMove = CKVector3{0.0f, 0.0f, 0.0f};
    m_movingGroundTurn = 0.0f;
  };
  CDynamicGround* ground = Tuning(TuningByte::RideMovingGrounds) ? RiddenGround(m_ground) : nullptr;
  if (ground == nullptr) return none();
  CKVector3 p;
  m_ground.GetWorldPoint(&p);
  // Ground that has risen to at least the near height above the feet catches an airborne hero.
  // Land may end the airborne state, so it is tested again before any carrying is done.
  if (IsAirborne()) {
    if (m_position.y + m_groundProbe.m_fNearHeight <= p.y) Land();
    if (IsAirborne()) return none();
  }
  if (m_u32W[2] & kW2Swimming) return none();
  const float dt = UsableFrameLength(frame);
  // The limit is a speed, so it scales with the frame: at 0.02 s a gap of more than 3 units is not
  // followed.
  if (game::Length(Sub(p, m_position)) > 150.0f * dt) return none();  // the ground jumped
  // The carry is the gap between the hero and his contact point on the ground. If the ground has
  // sunk by the near height or more, he takes off instead of being pulled down with it.
  if (m_position.y - p.y < m_groundProbe.m_fNearHeight) {
    m_carryMove = Sub(p, m_position);
  } else {
    TakeOff(frame, false);
    none();
    return;
  }
  const CKMatrix* matrix = ground->GetMatrix();
  const float a = matrix ? AngleXZFromX(CKVector3::From(&matrix->right)) : 0.0f;
  // On a newly entered ground the reference is its present angle, so the first turn is 0.
  // Otherwise the hero would be spun by the difference between two unrelated grounds.
  if (ground != m_movingGround || newGround) m_movingGroundAngle = a;
  const float turn = game::WrapAnglePi(a - m_movingGroundAngle);  // across the 0 / 2 pi seam: the short way
  m_movingGroundTurn = turn;
  m_heading = game::WrapAngle2Pi(m_heading + turn);
  m_facing = CKVector3{std::cos(m_heading), 0.0f, std::sin(m_heading)};
  // The wanted direction turns along with the heading; left alone, it would make the hero steer
  // back against the ground's rotation.
  game::RotateAboutVertical(&m_wantedDirection, turn);
  m_movingGround = ground;
  m_movingGroundAngle = a;
}

// ---------------------------------------------------------------- walls

void CKHkHero::SweepWalls(CKVector3* frameMove, CKVector3* target, const CKVector3& carry, bool carryIsZero) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  // The cylinder starts this far above the feet and still ends at the hero's height, so lower
  // obstacles are left to the ground step. With a raise of 0.4 and a height of 1.8 it spans 0.4 to
  // 1.8.
  const float raise = Tuning(TuningValue::WallSweepHeight) - m_wallTopMargin;
  CKCollisionRay ray;
  // frameMove includes the carry. The sweep starts at the carried position and covers only the
  // hero's own motion, so the ground's movement is not tested against walls.
  ray.m_vOrigin = carryIsZero ? m_position : Add(m_position, carry);
  ray.m_vOrigin.y += raise;
  ray.m_vMotion = carryIsZero ? *frameMove : Sub(*frameMove, carry);
  const CKCollisionFilter filter{1, 8};
  m_wallHit = CKSweepHit{};
  m_wallHit2 = CKSweepHit{};
  m_wallResult = collision ? collision->SweepCylinder(&ray, m_wallRadius, m_height - raise, &m_wallHit, &m_wallHit2,
                                                      &filter, true)
                           : kSweepFree;
  // Remembered before the flag is cleared, so that a new contact can be told from a continuing
  // one.
  const bool touching = (m_u32W[0] & kW0TouchingWall) != 0;
  m_u32W[0] &= ~kW0TouchingWall;
  m_u32W[2] &= ~kW2WallHeadOn;
  if (m_wallResult == kSweepFree) return;
  if (!touching && m_team && m_team->GetCurrentHero() == this)  // once per contact
    PC_LOG(Debug, "collision", "walk stopped at x=%.3f z=%.3f (result %d)",
           static_cast<double>(target->x + m_wallHit.m_vCorrection.x),
           static_cast<double>(target->z + m_wallHit.m_vCorrection.z), m_wallResult);
  const CKVector3& c = m_wallHit.m_vCorrection;
  float h = 0.0f;
  // On the ground the push out of the wall follows the slope: its height comes from the same
  // horizontal distance projected on the ground plane. In the air or while sliding, the push is
  // purely horizontal.
  if (!IsAirborne() && (m_u32W[1] & kW1Sliding) == 0) {
    const CKVector3 flat{c.x, 0.0f, c.z};
    h = ProjectOnGround(game::HorizontalDirection(flat), m_groundNormal, game::HorizontalLength(flat)).y;
  }
  *target = Add(*target, CKVector3{c.x, h, c.z});
  *frameMove = Sub(*target, m_position);
  const float friction = Tuning(TuningByte::WallFriction) * 0.01f;
  // A second contact costs the full friction share. A single wall costs it in proportion to how
  // squarely the hero faces it: with friction at 50 percent, d = -0.5 leaves 75 percent of the
  // speed and d = -1 leaves half. Running parallel costs nothing but still counts as head-on.
  if (m_wallHit.m_u8Flags & CKSweepHit::kSecond) {
    m_speed *= 1.0f - friction;
    m_u32W[2] |= kW2WallHeadOn;
  } else {
    const CKVector3 n = game::HorizontalDirection(m_wallHit.m_vNormal);
    const float d = Dot(n, m_facing);
    if (d < 0.0f) m_speed *= 1.0f - std::fabs(d) * friction;
    SetBit(m_u32W[2], kW2WallHeadOn, d <= 0.0f);
  }
  m_u32W[0] |= kW0TouchingWall;
}

// ---------------------------------------------------------------- the ground step

void CKHkHero::SetGroundProbe(float verticalMove, float speed) {
  const float base = Tuning(TuningValue::StepTolerance);
  float step = base, vertical = m_height;
  // A fall has a negative verticalMove, so subtracting it lengthens both reaches; otherwise a fast
  // fall could pass through the ground between two frames. With a tolerance of 0.4 and a move of
  // -0.3, the near height is 0.7.
  if (verticalMove < 0.0f) {
    step -= verticalMove;
    vertical -= verticalMove;
  }
  const float fast = Tuning(TuningValue::StepToleranceSpeed);
  // Fast walking covers more height per frame on slopes and steps. At 1.5 times the threshold
  // speed the tolerance grows by half, at twice by a whole one. A threshold of 0 turns this off.
  if (!IsAirborne() && fast != 0.0f && speed > fast) step += (speed - fast) / fast * base;
  m_groundProbe.m_fNearHeight = step;
  m_groundProbe.m_fFarHeight = vertical;
}

void CKHkHero::StepOnGround(CKClock* frame, CKVector3* target) {
  m_u32W[2] &= ~kW2NoGroundEitherTry;
  m_u32W[4] &= ~kW4CeilingBothTries;
  m_u32W[3] &= ~(kW3EdgeRefused | kW3AtEdge);
  // TryGroundAt overwrites m_ground. This copy lets it compare the two grounds, and is put back if
  // both tries fail.
  m_previousGround = m_ground;
  CKCollisionObject* switchedOff = nullptr;
  // A failed first try has usually moved the target back to the previous x and z, or to an edge,
  // and the second try tests that place. If a pass-through object caused the failure, the target
  // is unchanged and the object is switched off for the second search.
  bool ok = TryGroundAt(frame, target, m_position, false, &switchedOff);
  if (!ok) {
    // Speed survives a failed try only when the hero stopped at an edge that was not refused.
    if (!((m_u32W[3] & kW3AtEdge) && (m_u32W[3] & kW3EdgeRefused) == 0)) m_speed = 0.0f;
    const std::uint32_t s1 = m_ground.m_u32State;
    ok = TryGroundAt(frame, target, m_position, true, nullptr);
    if (!ok) {
      SetBit(m_u32W[2], kW2NoGroundEitherTry, s1 == kGroundNone && m_ground.m_u32State == kGroundNone);
      SetBit(m_u32W[4], kW4CeilingBothTries, s1 == kGroundFar && m_ground.m_u32State == kGroundFar);
      m_ground = m_previousGround;
    }
  }
  // Has to come after the second try, which must not find the object, and on every path, or the
  // object would stay out of the collision world.
  if (switchedOff) switchedOff->SetActive(true);
  m_previousPosition = m_position;
  m_position = *target;
  if (m_ground.m_pGround && m_ground.m_u32State < kGroundNone) {
    m_groundNormal = m_ground.m_vNormal;
    // A moving ground's contact normal is in the ground's own space and has to be turned into
    // world space.
    if (CDynamicGround* ground = RiddenGround(m_ground)) {
      if (const CKMatrix* matrix = ground->GetMatrix()) matrix->TransformVectors(&m_groundNormal, &m_ground.m_vNormal, 1);
    }
  } else if (m_ground.m_pGround == nullptr) {
    m_groundNormal = CKVector3{0.0f, 1.0f, 0.0f};
  }
  m_previousGroundPoint = m_groundPoint;
  if (IsAirborne() || (m_u32W[3] & kW3AtEdge))
    m_ground.GetWorldPointOr(m_position, &m_groundPoint);
  else
    m_groundPoint = m_position;
}

// Finds the ground under the target and corrects the target to fit. True accepts the step,
// including one that ends in a take-off; false makes StepOnGround try again, or give up after the
// second try.
bool CKHkHero::TryGroundAt(CKClock* frame, CKVector3* target, const CKVector3& previous, bool secondTry,
                           CKCollisionObject** meshOut) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return true;
  collision->FindGround(&m_groundProbe, &m_ground, target, 1);
  const CKCollisionObject* ground = m_ground.m_pGround;
  const float stepTolerance = Tuning(TuningValue::StepTolerance);
  auto refuse = [&] {
    // The first refusal keeps the new height, so the second try still tests the vertical part of
    // the move at the old x and z. Only the second refusal restores the height too.
    target->x = previous.x;
    if (secondTry) target->y = previous.y;
    target->z = previous.z;
    return false;
  };
  switch (m_ground.m_u32State) {
    case kGroundFar: {
      target->x = previous.x;
      target->z = previous.z;
      if (!secondTry) return false;
      // How far the hero must go down to leave 0.01 of room under the contact. With a far height
      // of 1.8 and a distance of 1.5 he is lowered by 0.31, along the ground's own up axis if it
      // moves.
      const float lift = m_groundProbe.m_fFarHeight + 0.01f - m_ground.m_fDistance;
      CKVector3 down{0.0f, -lift, 0.0f};
      if (CDynamicGround* moving = RiddenGround(m_ground))
        if (const CKMatrix* matrix = moving->GetMatrix()) down = Scale(*CKVector3::From(&matrix->up), -lift);
      *target = Add(*target, down);
      if (stepTolerance + m_groundPoint.y <= target->y) {  // the ground is above the head: a ceiling
        m_verticalSpeed = std::min(m_verticalSpeed, 0.0f);
        if (IsAirborne()) m_u32W[0] |= kW0Bumped;
        return false;
      }
      if (ground && (ground->m_u16Flags & kCollisionUnderside)) return false;
      CKVector3 p;
      m_ground.GetWorldPointOr(*target, &p);
      // The hero is put on top of the contact only if it lies at most the default height above his
      // last ground point; otherwise he returns to that point's height.
      target->y = p.y - m_groundPoint.y <= Tuning(TuningValue::DefaultHeight) ? p.y : m_groundPoint.y;
      Land();
      return false;
    }
    case kGroundNone:
      return refuse();
    default:
      break;
  }
  // While this flag is set, contact with a different ground object undoes the horizontal move, so
  // the hero cannot walk off the one he is on.
  if ((m_u32W[0] & kW0KeepGround) && m_previousGround.m_pGround != m_ground.m_pGround) {
    target->x = previous.x;
    target->z = previous.z;
    return false;
  }
  if (m_ground.m_u32State == kGroundNear) {
    if (IsAirborne()) {
      // The object is switched off and the try fails, so that the second search looks past it. The
      // second try has no meshOut and simply fails, so at most one object is switched off per
      // step.
      if (ground && (GetPassThroughMask() & ground->m_u16Flags2)) {
        if (meshOut) {
          const_cast<CKCollisionObject*>(ground)->SetActive(false);
          *meshOut = const_cast<CKCollisionObject*>(ground);
        }
        return false;
      }
      if (ground && (ground->m_u16Flags & kCollisionUnderside)) {
        m_verticalSpeed = 0.0f;
        m_u32W[0] |= kW0Bumped;
        return true;
      }
      if ((m_u32W[2] & kW2SwimState) == 0) Land();
    }
    m_ground.GetWorldPointOr(previous, target);
    return true;
  }
  // Ground below the feet.
  if ((m_u32W[2] & kW2SwimState) || IsAirborne()) return true;
  // A drop smaller than the near height is followed down at once. This keeps the hero on stairs
  // and descending slopes instead of taking off at each step.
  if (m_ground.m_fDistance < m_groundProbe.m_fNearHeight) {
    m_ground.GetWorldPointOr(previous, target);
    return true;
  }
  if (!Tuning(TuningByte::CanJump) || (m_u32W[0] & kW0NoVerticalMotion)) return refuse();
  if (IsLeader() && GameTimeOf(frame) - m_edgeStamp > 0.1f && collision) {
    // The segment starts below the target, beyond the edge, and runs back towards the previous
    // point moved by the carry, so it meets the side of the ground just left.
    CKCollisionRay ray;
    ray.m_vOrigin = CKVector3{target->x, target->y - stepTolerance, target->z};
    ray.m_vMotion = Sub(Add(previous, m_carryMove), ray.m_vOrigin);
    const CKCollisionFilter filter{1, 8};
    CKEdgeHit edge;
    if (collision->FindEdgeCrossing(&ray, stepTolerance, &edge, false, &filter, true)) {
      // An edge is refused when the drop exceeds the limit or the ground below carries one of the
      // tested flags, unless a state flag overrules it. Edge grabbing stops the hero at the same
      // place but leaves kW3EdgeRefused clear, which lets StepOnGround keep his speed.
      const bool refused = Tuning(TuningByte::RefuseDrops) && (m_u32W[2] & kW2NoEdgeRefusal) == 0 &&
                           (m_u32W[0] & (kW0Steep | kW0Special)) == 0 &&
                           (m_ground.m_fDistance > Tuning(TuningValue::DropLimit) ||
                            (ground && (ground->m_u16Flags2 & 0x94)));
      if ((Tuning(TuningByte::GrabEdges) && (m_u32W[0] & kW0Special) == 0) || refused) {
        // 0.01 further inside, measured on the ground. The segment starts a step
        // below the target and ends at the previous height, so at the crossing
        // it is (1 - fraction) steps below the walked line: put that back, not a
        // whole step (a stop beside the previous point would rise by a step).
        const float length = game::HorizontalLength(ray.m_vMotion);
        // Dividing by the length turns 0.01 units into a fraction: over a length of 0.5 it adds
        // 0.02. The cap at 1 keeps the stop from going past the segment's end.
        const float fraction = std::min(1.0f, edge.m_fFraction + (length > 0.0f ? 0.01f / length : 0.0f));
        const CKVector3 at = Add(ray.m_vOrigin, Scale(ray.m_vMotion, fraction));
        *target = CKVector3{at.x, at.y + (1.0f - fraction) * stepTolerance, at.z};
        m_edgeNormal = game::HorizontalDirection(edge.m_vNormal);
        if (refused) m_u32W[3] |= kW3EdgeRefused;
        m_u32W[3] |= kW3AtEdge;
        return false;
      }
    }
  }
  TakeOff(frame, false);
  // BuildGroundMove then holds the target speed at 0 for as long as this flag is set.
  if (m_u32W[2] & kW2WallHeadOn) m_u32W[3] |= kW3StoppedAfterFall;
  return true;
}

// ---------------------------------------------------------------- placement

bool CKHkHero::Relocate(const CKVector3& point, const CKVector3& facing, bool notify, bool groundCheck,
                        std::int32_t nodeValue, bool keepState) {
  (void)nodeValue;
  CKPFPosition nav;
  nav.m_vPoint = point;
  // Validation works on copies, so a refused placement leaves the hero unchanged.
  CKGroundContact contact = m_ground;
  if (groundCheck && !ValidateNavPoint(&contact, &nav, m_pfMover, false, nullptr)) return false;
  const CKVector3 placed = nav.m_vPoint;
  if (notify && IsAttached() && m_attachedObject) m_attachedObject->HandleMessage(0x940, this);
  // Has to be taken before the position is overwritten; the bounding spheres below are shifted by
  // it.
  const CKVector3 displacement = Sub(placed, m_position);
  m_position = placed;
  if (groundCheck) {
    m_ground = m_previousGround = contact;
  } else {
    m_ground.Reset();
    m_previousGround.Reset();
  }
  const CKVector3 flat = game::HorizontalDirection(facing);
  // A facing with no horizontal part keeps the old heading.
  if (!game::IsZero(flat)) {
    m_facing = flat;
    m_heading = AngleXZFromX(&m_facing);
  }
  m_speed = m_verticalSpeed = 0.0f;
  m_takeOffPoint = m_position;
  SetBit(m_u32W[5], kW5DrawnAtTakeOff, WasNodeDrawn());
  for (std::uint8_t i = 0; m_volumes && i < CountVolumes(); ++i) {
    CKObject* volume = m_volumes[i];
    if (volume == nullptr || !volume->IsKindOf(CKDynamicBoundingSphere::kTypeId)) continue;
    auto* sphere = static_cast<CKDynamicBoundingSphere*>(volume);
    // Both centres shift together and the displacement is cleared, so the jump does not look like
    // a fast sweep through everything between the two places.
    sphere->m_vPreviousCentre = Add(sphere->m_vPreviousCentre, displacement);
    sphere->m_vCurrentCentre = Add(sphere->m_vCurrentCentre, displacement);
    sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
  }
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (CKSrvDetect* detect = CKSrvDetect::Get())
      for (std::uint32_t i = 0; CKDetectedMovable* list = detect->GetList(i); ++i)
        list->SetPosition(static_cast<const CSGMovable*>(m_pNode), m_position);
  // A follower's path would otherwise still lead from the old place.
  if (!IsLeader()) m_pathFinder.StartFrom(m_position);
  // Pushes collected at the old place would shift the hero away from the new one.
  for (CKVector3& push : m_pushMoves) push = CKVector3{0.0f, 0.0f, 0.0f};
  m_u32W[0] &= ~(kW0TouchingWall | kW0TouchedKind3);
  m_u32W[1] &= ~(kW1Confined | kW1CurveMove);
  if (!keepState) m_movement.LeaveAll(this, GameClock());
  m_u32W[1] |= kW1Placed;
  return true;
}

// A missing argument comes from the scene node, or from the hero's own values if there is no
// movable node. Unlike Relocate, this leaves ground contact, speed and movement states alone. The
// previous position is set too, so the change does not read as motion.
void CKHkHero::SetPose(const CKVector3* point, const CKVector3* direction) {
  const CSGMovable* node = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<const CSGMovable*>(m_pNode)
                                                                             : nullptr;
  CKVector3 p = point ? *point : (node ? *node->GetWorldPosition() : m_position);
  CKVector3 d = direction ? *direction
                          : (node && node->GetWorldMatrix() ? *CKVector3::From(&node->GetWorldMatrix()->at) : m_facing);
  m_position = m_previousPosition = p;
  const CKVector3 flat = game::HorizontalDirection(d);
  if (!game::IsZero(flat)) {
    m_facing = flat;
    m_heading = AngleXZFromX(&m_facing);
  }
}

void CKHkHero::SetPoseFromHotSpot(const CKVector3* point, const CKVector3* direction) {
  CKVector3 p, d;
  const CKVector3* usePoint = point;
  const CKVector3* useDirection = direction;
  if (point == nullptr || direction == nullptr) {
    // Index 255 means no hot spot. The spot fills only the arguments left null; if it gives no
    // matrix, they stay null and SetPose falls back to the node.
    const CSGHotSpot* spot = m_hotSpotIndices[0] != 255 ? GetHotSpot(m_hotSpotIndices[0]) : nullptr;
    CKMatrix matrix;
    if (spot && spot->GetWorldMatrix(&matrix)) {
      p = *CKVector3::From(&matrix.pos);
      d = *CKVector3::From(&matrix.at);
      if (!usePoint) usePoint = &p;
      if (!useDirection) useDirection = &d;
    }
  }
  SetPose(usePoint, useDirection);
  // Without this the hero would start turning back to the direction wanted before the placement.
  m_wantedDirection = m_facing;
  m_pushMoves[0] = CKVector3{0.0f, 0.0f, 0.0f};
  m_takeOffPoint.y = m_position.y;
}
