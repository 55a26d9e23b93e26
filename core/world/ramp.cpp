/*
 * Advances a value towards a target by one frame, at a constant rate, with an easing speed, or
 * with acceleration and braking. The steppers keep their state in their own fields, so each call
 * continues from the last. The smooth approach first lets UpdateSpeed choose a signed speed from
 * the remaining distance, then moves by it.
 */
#include "core/world/ramp.h"

#include <cmath>

#include "core/math/math.h"

namespace {

constexpr float kRampPi = 3.1415927f;
constexpr float kRampTwoPi = 6.2831855f;

inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }

// Moves value towards target by d (d >= 0) without passing it.
inline float MoveTowards(float value, float target, float d) {
  if (value < target) {
    value += d;
    return value > target ? target : value;
  }
  value -= d;
  return value < target ? target : value;
}

float WrapAngle(float a) {
  // fmod keeps the sign of the angle, so a negative remainder gets one more turn: -1 becomes about
  // 5.283.
  double v = std::fmod(static_cast<double>(a), static_cast<double>(kRampTwoPi));
  if (v < 0.0) v += kRampTwoPi;
  return static_cast<float>(v);
}

}  // namespace

float CKRamp::Step(float dt) {
  if (m_fValue == m_fTarget) return m_fValue;
  m_fValue = MoveTowards(m_fValue, m_fTarget, dt * m_fRate);
  return m_fValue;
}

float CKRamp::StepAngle(float dt) {
  if (m_fValue == m_fTarget) return m_fValue;
  const float d = dt * m_fRate;
  float a = m_fTarget - m_fValue;
  // One added turn is enough while value and target lie in [0, 2 pi). From 6.0 to 0.2 the
  // difference is -5.8, which becomes about 0.483, so the value moves up through the wrap.
  if (a < 0.0f) a += kRampTwoPi;
  if (a <= kRampPi) {
    if (a < d) {
      m_fValue = m_fTarget;
    } else {
      m_fValue += d;
      if (m_fValue >= kRampTwoPi) m_fValue -= kRampTwoPi;
    }
  } else {
    if (kRampTwoPi - a < d) {
      m_fValue = m_fTarget;
    } else {
      m_fValue -= d;
      if (m_fValue < 0.0f) m_fValue += kRampTwoPi;
    }
  }
  return m_fValue;
}

float CKAccelRamp::Step(float dt) {
  if (m_fValue == m_fTarget) {
    if (m_fSpeed > 0.0f) m_fSpeed = Max(m_fSpeed - dt * m_fAcceleration, 0.0f);
    return m_fValue;
  }
  // The speed changes before the move, so the new speed counts in this frame. With speed 0, target
  // speed 4, acceleration 2 and dt 0.5, the speed becomes 1 and the value moves by 0.5.
  if (m_fSpeed != m_fTargetSpeed) m_fSpeed = MoveTowards(m_fSpeed, m_fTargetSpeed, dt * m_fAcceleration);
  m_fValue = MoveTowards(m_fValue, m_fTarget, dt * m_fSpeed);
  return m_fValue;
}

void CKSmoothApproach::UpdateSpeed(float dt, float dist, bool movingUp) {
  // Below the braking distance the allowed speed is the one that still stops
  // on the target.
  const float braking = m_fMaxSpeed * m_fMaxSpeed / (2.0f * m_fDeceleration);
  // With maximum speed 10 and deceleration 5, braking starts below distance 10; at 2.5 the limit
  // is about 5.05. The small added term keeps the limit above 0 close to the target.
  const float limit =
      dist < braking ? FastSqrt(2.0f * dist * m_fDeceleration) + 0.01f * m_fDeceleration : m_fMaxSpeed;
  if (movingUp) {
    const float bound = Min(limit + m_fTargetVelocity, m_fMaxSpeed);
    // A speed pointing away from the target is first braked at the deceleration rate.
    if (m_fSpeed < 0.0f) {
      m_fSpeed = Min(m_fSpeed + dt * m_fDeceleration, bound);
    } else if (m_fSpeed <= bound) {
      m_fSpeed = Min(m_fSpeed + dt * m_fAcceleration, bound);
    } else {
      m_fSpeed = Max(m_fSpeed - dt * m_fDeceleration, bound);
    }
  } else {
    const float bound = Max(m_fTargetVelocity - limit, -m_fMaxSpeed);
    if (m_fSpeed > 0.0f) {
      m_fSpeed = Max(m_fSpeed - dt * m_fDeceleration, bound);
    } else if (m_fSpeed >= bound) {
      m_fSpeed = Max(m_fSpeed - dt * m_fAcceleration, bound);
    } else {
      m_fSpeed = Min(m_fSpeed + dt * m_fDeceleration, bound);
    }
  }
}

float CKSmoothApproach::Step(float dt) {
  const float dist = std::fabs(m_fValue - m_fTarget);
  if (dist == 0.0f && m_fSpeed == 0.0f && m_fTargetVelocity == 0.0f) return m_fValue;
  const bool movingUp = m_fTarget >= m_fValue;
  UpdateSpeed(dt, dist, movingUp);
  m_fValue += dt * m_fSpeed;
  // The direction was taken before the move, so an overshoot lands on the target. The speed is
  // left unchanged.
  if (movingUp ? m_fValue >= m_fTarget : m_fValue <= m_fTarget) m_fValue = m_fTarget;
  return m_fValue;
}

float CKSmoothApproach::StepAngle(float dt) {
  // Wrapped on entry, because the sum stored by an earlier call may have left the circle.
  const float v = WrapAngle(m_fValue);
  const float g = WrapAngle(m_fTarget);
  float a = g - v;
  if (a < 0.0f) a += kRampTwoPi;
  float dist = std::fabs(g - v);
  if (dist > kRampPi) dist = std::fabs(dist - kRampTwoPi);
  if (dist == 0.0f && m_fSpeed == 0.0f && m_fTargetVelocity == 0.0f) return v;
  UpdateSpeed(dt, dist, a <= kRampPi);
  const float step = dt * m_fSpeed;
  m_fValue = std::fabs(step) >= dist ? g : v + step;
  return m_fValue;
}
