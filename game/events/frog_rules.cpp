#include "game/events/frog_rules.h"

#include <cmath>

#include "core/runtime/random.h"
#include "game/common/game_utils.h"

namespace frog {

namespace {

bool FrogCoin() { return RandomInt() < 16384; }
std::uint8_t OneOrTwo() { return FrogCoin() ? 1 : 2; }

}  // namespace

bool IsInsideZone(const Zone& zone, const CKVector3& point) {
  const CKVector3 d = game::Sub(point, zone.m_vOrigin);
  return std::fabs(game::Dot(d, zone.m_vUp)) <= zone.m_vHalf.y && std::fabs(game::Dot(d, zone.m_vRight)) <= zone.m_vHalf.x &&
         std::fabs(game::Dot(d, zone.m_vAt)) <= zone.m_vHalf.z;
}

CKVector3 PlacementPoint(const CKVector3& centre, const CKVector3& half, float radius, float dropHeight,
                         std::int32_t r1, std::int32_t r2) {
  const float x = centre.x + (1.0f - 2.0f * static_cast<float>(r1) / 32767.0f) * (half.x - radius);
  const float z = centre.z + (1.0f - 2.0f * static_cast<float>(r2) / 32767.0f) * (half.z - radius);
  return CKVector3{x, dropHeight, z};
}

float PlacementTurn(std::int32_t r) { return static_cast<float>(r) / 32767.0f * 360.0f; }

std::uint32_t StartHalf(std::uint32_t frogBalls, std::uint32_t bombs) {
  return static_cast<std::uint32_t>(static_cast<float>(bombs + frogBalls) * 0.5f);
}

float FuseTime(float minimum, float maximum, std::int32_t r) {
  return minimum + static_cast<float>(r) / 32767.0f * (maximum - minimum);
}

std::uint8_t BalanceCommentary(std::int16_t diff, std::int16_t marker, bool opponent, bool freeEvent) {
  if (!opponent) return std::abs(diff) > std::abs(marker) ? 0 : 1;
  if (diff < marker) {
    if (freeEvent) return OneOrTwo();
    return FrogCoin() ? 4 : OneOrTwo();
  }
  return (!freeEvent && FrogCoin()) ? 3 : 0;
}

std::uint8_t EndCommentary(std::uint32_t a, std::uint32_t b, bool opponent, bool freeEvent) {
  if (!opponent) return 0;
  if (a >= b) return (!freeEvent && FrogCoin()) ? 3 : 0;
  if (freeEvent) return OneOrTwo();
  return FrogCoin() ? 4 : OneOrTwo();
}

bool BalanceChanged(std::int16_t diff, std::int16_t marker, std::uint8_t step) {
  return std::abs(static_cast<std::int32_t>(diff) - marker) >= step;
}

std::int16_t MoveMarker(std::int16_t diff, std::int16_t marker, std::uint8_t step) {
  return static_cast<std::int16_t>(diff > marker ? marker + step : marker - step);
}

float BalanceFraction(float fraction, std::uint32_t first, std::uint32_t second, float lowPercent,
                      float highPercent) {
  const std::uint32_t n = first + second;
  if (n == 0) return fraction;
  const float d = static_cast<float>(second) / static_cast<float>(n);
  if (std::fabs(fraction - d) - 1.0f / static_cast<float>(n) < 0.001f) return fraction;
  const float lo = lowPercent / 100.0f, hi = highPercent / 100.0f;
  if (d <= lo || d >= hi) return d;
  return d >= 0.5f ? hi : lo;
}

Outcome Decide(std::uint32_t a, std::uint32_t b, std::uint32_t s1, std::uint32_t s2, bool opponentInSecondZone) {
  Outcome o;
  if (b < a) {
    o.m_i8Winner = 0;
    o.m_u8List = kListSecondZoneFewer;
    o.m_bFailed = opponentInSecondZone;
  } else if (a < b) {
    o.m_i8Winner = 1;
    o.m_u8List = kListFirstZoneFewer;
    o.m_bFailed = !opponentInSecondZone;
  } else if (s1 > s2) {
    o.m_u8List = kListFirstZoneFewer;
    o.m_bFailed = false;
  } else if (s2 > s1) {
    o.m_u8List = kListSecondZoneFewer;
    o.m_bFailed = true;
  } else {
    o.m_u8List = kListDraw;
    o.m_bFailed = false;
  }
  return o;
}

std::uint32_t WeightedItems(const float items[kItems], const std::uint32_t weights[kItems]) {
  std::uint32_t sum = 0;
  for (std::uint8_t i = 0; i < kItems; ++i)
    sum += static_cast<std::uint32_t>(static_cast<std::int64_t>(items[i] * static_cast<float>(weights[i])));
  return sum;
}

bool ThrowBand(float angleDegrees, float speed, float radius, float netHeight, float gravity, Band* band) {
  if (gravity <= 0.0f) return false;
  const float angle = angleDegrees * game::kRadiansPerDegree;
  const float vx = speed * std::cos(angle), vy = speed * std::sin(angle);
  const float h = radius + netHeight + 0.2f;
  const float c = vy * vy - 2.0f * gravity * h;
  if (c < 0.0f) return false;
  const float root = std::sqrt(c);
  band->m_fNear = (vy - root) / gravity * vx;
  band->m_fFar = (vy + root) / gravity * vx;
  return true;
}

void ComputeThrowBands(const float angles[2], const float speeds[2], float radius, float netHeight, float gravity,
                       Band bands[2]) {
  for (int k = 0; k < 2; ++k) ThrowBand(angles[k], speeds[k], radius, netHeight, gravity, &bands[k]);
  bands[0].m_fNear += radius;
  bands[1].m_fNear += radius;
  bands[1].m_fFar -= 1.0f;
}

Edge NearestEdge(const Band bands[2], float u) {
  const Edge edges[4] = {{bands[1].m_fNear, 1, true},
                         {bands[1].m_fFar, 1, false},
                         {bands[0].m_fNear, 0, true},
                         {bands[0].m_fFar, 0, false}};
  Edge best = edges[0];
  for (int i = 1; i < 4; ++i)
    if (std::fabs(edges[i].m_fDistance - u) < std::fabs(best.m_fDistance - u)) best = edges[i];
  return best;
}

void WaypointGrid(const CKVector3& centre, const CKVector3& half, CKVector3 out[16]) {
  static constexpr float kX[4] = {-0.75f, -0.25f, 0.25f, 0.75f};
  static constexpr float kZ[4] = {0.75f, 0.25f, -0.25f, -0.75f};
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      out[row * 4 + column] = CKVector3{centre.x + kX[column] * half.x, 0.0f, centre.z + kZ[row] * half.z};
}

std::uint8_t NearestWaypoint(const CKVector3 waypoints[16], const CKVector3& point) {
  std::uint8_t best = 0;
  float bestDistance = game::Length(game::Sub(waypoints[0], point));
  for (std::uint8_t i = 1; i < 16; ++i) {
    const float d = game::Length(game::Sub(waypoints[i], point));
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

std::int32_t BestWaypoint(const CKVector3 waypoints[16], const std::uint32_t counts[16], const CKVector3& from,
                          float perBall, float perDistance) {
  std::int32_t best = -1;
  float bestScore = 0.0f;
  for (std::int32_t i = 0; i < 16; ++i) {
    if (counts[i] == 0) continue;
    const float score = static_cast<float>(counts[i]) * perBall - game::Length(game::Sub(waypoints[i], from)) * perDistance;
    if (best < 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

float TurnAngle(const CKVector3& start, const CKVector3& axis) {
  const float total = game::kTwoPi - game::AngleBetweenDirections(start, axis);
  return (axis.z * start.x - axis.x * start.z + axis.y * start.y) < 0.0f ? -total : total;
}

float TurnFraction(float elapsed, float duration) { return duration <= 0.0f ? 1.0f : elapsed / duration; }

}  // namespace frog
