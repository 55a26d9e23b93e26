/*
 * Works out the numbers of a javelin throw. Swing and Drift are stepped frame by frame and carry
 * their own state. Course::Place samples the flight through PointAt and sets rings and obstacles
 * across it along SideAxis; Collect later takes rings from what Place left. The remaining
 * functions turn their arguments straight into a time, a score, a screen position or a commentary
 * index. RandomInt feeds the lanes and the commentary coin, so those results may differ from call
 * to call.
 */
#include "game/events/javelin_rules.h"

#include <algorithm>
#include <cmath>

#include "core/math/vec3_ops.h"
#include "core/runtime/random.h"
#include "core/world/ramp.h"
#include "game/common/game_utils.h"

namespace javelin {

namespace {

std::uint8_t JavelinCoin() { return static_cast<std::uint8_t>((RandomInt() >> 14) & 1); }

float JavelinDistance(const CKVector3& a, const CKVector3& b) { return game::Length(vec3::Sub(a, b)); }

}  // namespace

void Swing::Step(float dt, std::uint8_t slowPercent, float speed, float low, float high) {
  const float percent = slowPercent == 0 ? 100.0f : static_cast<float>(slowPercent);
  // Dividing by the percentage takes the slow motion back out of dt: at 50 percent a step of 0.01
  // counts as 0.02.
  m_fAngle += dt * 100.0f / percent * static_cast<float>(m_s8Direction) * speed;
  if (m_fAngle < low) {
    // The overshoot past a limit is dropped, so the angle stays within low..high after a step.
    m_fAngle = low;
    m_s8Direction = 1;
  } else if (m_fAngle > high) {
    m_fAngle = high;
    m_s8Direction = -1;
  }
}

float AnglePoints(float error, std::uint8_t tolerance, std::uint16_t points) {
  if (tolerance == 0) return error == 0.0f ? static_cast<float>(points) : 0.0f;
  return std::rint((1.0f - error / static_cast<float>(tolerance)) * static_cast<float>(points));
}

float LandingTime(float height, float vy, float gravity) {
  if (gravity == 0.0f) {
    if (vy == 0.0f) return 0.0f;
    return std::max(0.0f, -height / vy);
  }
  // Solves height + vy t - gravity t^2 / 2 = 0: height 5, vy 0 and gravity 10 give d = 100, roots
  // -1 and 1, and the answer 1.
  const float d = vy * vy + 2.0f * gravity * height;
  if (d < 0.0f) return 0.0f;
  const float root = std::sqrt(d);
  const float r1 = (vy - root) / gravity;
  const float r2 = (vy + root) / gravity;
  return r1 > 0.0f ? r1 : std::max(0.0f, r2);
}

void Drift::Step(float dt, float u, const Stage& stage, float laneWidth) {
  CKRamp ramp{u * stage.m_fDriftFactor * 0.003921569f, std::fabs(stage.m_fDriftRate), m_fSpeed};
  m_fSpeed = ramp.Step(dt);
  m_fDrift += m_fSpeed * dt;
  const float limit = std::fabs(laneWidth);
  if (m_fDrift > limit || m_fDrift < -limit) {
    m_fDrift = std::clamp(m_fDrift, -limit, limit);
    // Without this the old speed would have to ramp down before steering back could move the drift
    // off the limit.
    m_fSpeed = 0.0f;
  }
}

CKVector3 SideAxis(const CKVector3& d) { return CKVector3{-d.z, d.y, d.x}; }

CKVector3 PointAt(const CKVector3& launch, const CKVector3& velocity, float gravity, float t) {
  return CKVector3{launch.x + t * velocity.x, launch.y + t * velocity.y - 0.5f * gravity * t * t,
                   launch.z + t * velocity.z};
}

void Course::Place(const CKVector3& launch, const CKVector3& velocity, float gravity, const CKVector3& direction,
                   float endTime, float spacing, float laneWidth) {
  Clear();
  // Written as negated comparisons so that NaN is refused too.
  if (!(spacing > 0.0f) || !(endTime > 0.0f)) return;
  const float wanted = std::floor(endTime / spacing);
  // The bound is tested on the float, before the cast to eight bits. An end time of 2.5 with
  // spacing 0.4 gives 6 rings, at 0.4 to 2.4.
  const std::uint8_t count = wanted >= kMaxRings ? kMaxRings : static_cast<std::uint8_t>(wanted);
  const CKVector3 side = SideAxis(direction);
  for (std::uint8_t k = 0; k < count; ++k) {
    const CKVector3 p = PointAt(launch, velocity, gravity, static_cast<float>(k + 1) * spacing);
    std::int8_t lane = 0;
    do {
      // A draw of 0..32767 becomes 0, 1 or 2 and then lane -1, 0 or 1; 20000 gives 60000 >> 15 =
      // 1, so lane 0.
      lane = static_cast<std::int8_t>(((RandomInt() * 3) >> 15) - 1);
    } while (k > 0 && lane == m_as8Lanes[k - 1]);
    for (std::int8_t j = -1; j <= 1; ++j) {
      if (j == lane) continue;
      const float w = static_cast<float>(j) * laneWidth;
      m_avObstacles[m_u8Obstacles++] = CKVector3{p.x + w * side.x, p.y + w * side.y, p.z + w * side.z};
    }
    const float w = static_cast<float>(lane) * laneWidth;
    m_avRings[k] = CKVector3{p.x + w * side.x, p.y + w * side.y, p.z + w * side.z};
    m_as8Lanes[k] = lane;
    m_u8Rings = static_cast<std::uint8_t>(k + 1);
  }
}

bool Course::Collect(const CKVector3& point, float radius) {
  for (std::uint8_t i = 0; i < m_u8Rings; ++i) {
    if (JavelinDistance(m_avRings[i], point) > radius + 0.1f) continue;
    --m_u8Rings;
    m_avRings[i] = m_avRings[m_u8Rings];
    m_as8Lanes[i] = m_as8Lanes[m_u8Rings];
    const std::uint32_t first = 2u * i;
    if (first + 1 < m_u8Obstacles) {
      std::copy(m_avObstacles + first + 2, m_avObstacles + m_u8Obstacles, m_avObstacles + first);
      m_u8Obstacles = static_cast<std::uint8_t>(m_u8Obstacles - 2);
    }
    return true;
  }
  return false;
}

float IconRowStart(float centre, std::uint32_t count, float spacing) {
  // Three icons start at centre - spacing; four start at centre - 1.5 x spacing, which puts two on
  // either side.
  float x = centre - static_cast<float>(count / 2) * spacing;
  if (count % 2 == 0) x += spacing * 0.5f;
  return x;
}

std::int16_t FadeFlash(std::int16_t value, float frame, float fadeTime) {
  if (!(fadeTime > 0.0f)) return 0;
  const float drop = std::trunc(frame / fadeTime * 255.0f);
  const float next = static_cast<float>(value) - drop;
  return next <= 0.0f ? std::int16_t{0} : static_cast<std::int16_t>(next);
}

float TravelLimit(float foulDistance, const CKVector3& viewPoint, const CKVector3& runStart, const CKVector3& d,
                  float stopMargin) {
  const float along =
      (viewPoint.x - runStart.x) * d.x + (viewPoint.y - runStart.y) * d.y + (viewPoint.z - runStart.z) * d.z;
  return foulDistance - std::fabs(along) - stopMargin;
}

float RunTilt(float tilt, float foulDistance, float travelled) {
  if (foulDistance == 0.0f) return 0.0f;
  // Runs from -tilt at the start through 0 halfway to +tilt at the foul line, before the clamp.
  return std::clamp(tilt / foulDistance * travelled * 2.0f - tilt, -80.0f, 80.0f);
}

std::uint8_t ThrowCommentary(const Judging& judging, float angleError, float runSpeed, bool hasTarget) {
  if (angleError >= judging.m_fBadAngle || runSpeed < judging.m_fSlowRun) return 5;
  if (angleError <= judging.m_fGoodAngle && runSpeed >= judging.m_fFastRun) {
    if (hasTarget) return JavelinCoin() == 0 ? 7 : 2;
    return 2;
  }
  return 0;
}

std::uint8_t EndCommentary(const Judging& judging, float points, float target, float distance) {
  if (target > 0.0f) {
    // A first toss of 0 gives 6; otherwise a second toss chooses between 0 and 1.
    if (points >= target) return JavelinCoin() == 0 ? 6 : JavelinCoin();
    return JavelinCoin() == 0 ? 8 : static_cast<std::uint8_t>(JavelinCoin() + 3);
  }
  if (distance >= judging.m_fFreeDistance) return JavelinCoin();
  return static_cast<std::uint8_t>(JavelinCoin() + 3);
}

}  // namespace javelin
