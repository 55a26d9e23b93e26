/*
 * Works out a throw from plain numbers: the swing gives an angle and a power, the release turns
 * the angle into an error ratio, and the flight, the distance and the items are computed from
 * these. The error ratio drives the sideways drift, lowers the distance and sets the accuracy
 * item. Swing and Best carry state from call to call, and the ramp and the camera point belong to
 * the caller.
 */
#include "game/events/hammer_rules.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/random.h"

namespace hammer {

void Swing::Begin(const Stage& stage) {
  // Angle, power and last progress are left as they are. With both times at 0, a first Step later
  // than game time 1 recomputes the speed at once.
  m_fLastTapTime = m_fLastSpeedTime = 0.0f;
  m_fDirection = 1.0f;
  m_fSpeed = stage.m_fSwingSpeed;
}

bool Swing::Step(const Stage& stage, float progress, float time, float step) {
  if (time > m_fLastSpeedTime + 1.0f) {
    // Power counts in hundredths here: a base of 60 and 40 in m_fSwingPerPoint give 80 at power
    // 50.
    m_fSpeed = stage.m_fSwingSpeed + stage.m_fSwingPerPoint * m_fPower * 0.01f;
    m_fLastSpeedTime = time;
  }
  m_fAngle += m_fSpeed * m_fDirection * step;
  const bool tap = progress > m_fLastProgress;
  if (tap) {
    m_fPower = std::min(m_fPower + stage.m_fPowerPerTap, kMaxPower);
    m_fLastTapTime = time;
  } else if (time > m_fLastTapTime + 1.0f) {
    m_fPower = std::max(m_fPower - step * stage.m_fPowerLossPerSecond, 0.0f);
  }
  m_fLastProgress = progress;
  if (std::fabs(m_fAngle) > kMaxAngle) {
    // Clamping to exactly 45 keeps the next frame from turning the swing a second time.
    m_fAngle = m_fAngle > 0.0f ? kMaxAngle : -kMaxAngle;
    m_fDirection = -m_fDirection;
  }
  return tap;
}

bool InWindow(float angle, float halfAngle) { return std::fabs(angle) < halfAngle; }

Release ReleaseAt(float angle, float halfAngle, float handX, float foulX) {
  Release release;
  // The foul is tested first, so even a well-aimed release past the line keeps the error ratio
  // 1.0.
  if (handX < foulX) {
    release.m_bFoul = true;
    return release;
  }
  if (InWindow(angle, halfAngle)) {
    release.m_bInHand = true;
    // The factor is 1/45, so an angle of 9 gives 0.2.
    release.m_fErrorRatio = std::fabs(angle) * 0.022222222f;
  }
  return release;
}

CKVector3 FlightPoint(const FlightShape& shape, const CKVector3& start, float t, bool strong, float errorRatio) {
  CKVector3 point = start;
  point.x = start.x - t * shape.m_fSpeed;
  // With c = 2 and k = 4 a strong throw peaks 16 up at t = 2, a weak one 3.2 up at t = 0.4; each
  // is back at the start height after twice that time.
  const float c = strong ? shape.m_fArcPeak : 0.2f * shape.m_fArcPeak;
  const float height = (c * c - (t - c) * (t - c)) * shape.m_fArcFactor;
  point.y = start.y + (strong ? height : height * 5.0f);
  if (errorRatio > 0.0f) {
    const float a = shape.m_fDriftPeak;
    point.z = start.z - (a * a - (t - a) * (t - a)) * shape.m_fDriftFactor * errorRatio;
  }
  return point;
}

bool InLandingBox(const CKVector3& point, const CKVector3& marker, const LandingBox& box) {
  // There is no far limit on x, so a fast hammer cannot step over the box between two frames.
  return point.x <= marker.x + box.m_fWidth * 0.5f + 0.2f && std::fabs(point.y - marker.y) <= box.m_fHeight * 0.5f &&
         std::fabs(point.z - marker.z) <= box.m_fDepth * 0.5f;
}

float ThrowDistance(float minimum, float maximum, float penaltyPercent, float errorRatio, float power) {
  // From 20 to 80 with penalty 50, error 0.2 and power 80: 20 + 60 x 0.9 x 0.8 = 63.2.
  return minimum + (maximum - minimum) * (1.0f - penaltyPercent * errorRatio * 0.01f) * power * 0.01f;
}

void FillItems(float items[kItems], std::uint8_t stage, float distance, float power, float errorRatio) {
  items[0] = static_cast<float>(stage);
  items[1] = distance;
  items[2] = power;
  items[3] = (1.0f - errorRatio) * 100.0f;
}

std::uint32_t Points(const float items[kItems], const std::uint32_t weights[kItems]) {
  std::uint32_t points = 0;
  for (std::uint8_t i = kItems; i-- > 0;) {
    const float product = static_cast<float>(weights[i]) * items[i];
    // Items are never negative; a product beyond the word (bad weights) counts as nothing.
    if (product > 0.0f && product < 4294967296.0f) points += static_cast<std::uint32_t>(product);
  }
  return points;
}

bool Best::Offer(const float items[kItems], std::uint32_t points) {
  // Zero points still replace an empty best, so the first attempt records its items.
  if (points < m_u32Points) return false;
  std::copy(items, items + kItems, m_afItems);
  m_u32Points = points;
  return true;
}

bool TargetReached(std::uint32_t points, float target) {
  return target > 0.0f && static_cast<float>(points) > target;
}

Turn NextTurn(bool twoPlayers, std::uint8_t current, std::uint8_t attempt, std::uint8_t attempts) {
  // Two players with two attempts run as player 0 then 1 on attempt 1, 0 then 1 on attempt 2, then
  // done.
  Turn turn{current, attempt, false};
  if (!twoPlayers) {
    if (attempt < attempts) {
      turn.m_u8Attempt = static_cast<std::uint8_t>(attempt + 1);
    } else {
      turn.m_bDone = true;
    }
    return turn;
  }
  if (current == 0) {
    turn.m_u8Player = 1;
  } else if (attempt < attempts) {
    turn.m_u8Player = 0;
    turn.m_u8Attempt = static_cast<std::uint8_t>(attempt + 1);
  } else {
    turn.m_bDone = true;
  }
  return turn;
}

void MoveTowards(CKVector3* point, const CKVector3& goal, float speed, float step) {
  const float dx = goal.x - point->x, dy = goal.y - point->y, dz = goal.z - point->z;
  const float remaining = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float move = speed * step;
  if (remaining <= move || remaining == 0.0f) {
    *point = goal;
    return;
  }
  const float f = move / remaining;
  *point = CKVector3{point->x + dx * f, point->y + dy * f, point->z + dz * f};
}

// Only the answer is limited; the ramp keeps its own value.
float StepTilt(CKRamp* ramp, float step) { return std::clamp(ramp->Step(step), -kTiltLimit, kTiltLimit); }

std::int32_t PickCommentary(const std::int32_t* choices, std::uint32_t count) {
  if (count == 0) return -1;
  // With three choices a draw of 20000 gives 60000 / 32768, index 1.
  const std::uint32_t pick = static_cast<std::uint32_t>(RandomInt()) * count / 32768u;
  return choices[pick];
}

}  // namespace hammer
