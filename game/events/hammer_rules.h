#pragma once
// The hammer's rules, free of engine objects: the swing and the power of phase
// 4, the release window and the foul line, the flight arc, the landing box, the
// distance and the points, the best attempt and the turn order, and the two
// camera helpers of the presentation (a point moving to its goal, the tilt ramp).
// CKHkZendraGameHammer calls them; the tests drive them with plain values.

#include <cstdint>

#include "core/math/math.h"
#include "core/world/ramp.h"

namespace hammer {

constexpr std::uint8_t kItems = 4;
constexpr std::uint8_t kStages = 3;
constexpr float kMaxAngle = 45.0f;
constexpr float kMaxPower = 100.0f;
// The gauge on the HUD trails the real power by this many points a second.
constexpr float kGaugeRate = 30.0f;
constexpr float kTiltLimit = 80.0f;

// One stage's tuning row (record field 31).
struct Stage {
  float m_fSwingSpeed = 0.0f;          // degrees per second at no power
  float m_fSwingPerPoint = 0.0f;       // degrees per second added per point of power
  float m_fWindowHalfAngle = 0.0f;     // degrees
  float m_fPowerPerTap = 0.0f;
  float m_fPowerLossPerSecond = 0.0f;
  float m_fStrongThreshold = 0.0f;     // power above which a throw is strong
};

// The swing of phase 4 before the release test.
struct Swing {
  float m_fAngle = kMaxAngle;
  float m_fDirection = 1.0f;
  float m_fSpeed = 0.0f;
  float m_fPower = 0.0f;
  float m_fLastProgress = 0.0f;
  float m_fLastTapTime = 0.0f;
  float m_fLastSpeedTime = 0.0f;

  // Phase 3's start of the swing: no tap or speed change yet, direction +1, the stage's base speed.
  void Begin(const Stage& stage);
  // One frame at game time `time`, `step` seconds long, the power block's progress `progress`:
  // the speed is recomputed at most once a second, the angle moves and turns at +-45, a rising
  // progress is a tap (power up to 100) and a second without taps drains the power (down to 0).
  // Answers whether the frame had a tap.
  bool Step(const Stage& stage, float progress, float time, float step);
};

// Strictly inside the window: a release exactly at the half angle is outside.
bool InWindow(float angle, float halfAngle);

// How a release ends the swing.
struct Release {
  float m_fErrorRatio = 1.0f;  // |angle| / 45 inside the window, else 1.0
  bool m_bFoul = false;        // the hand had passed the foul line
  bool m_bInHand = false;      // a good release: the hammer goes in the hand
};
// The release at `angle` with the hand at `handX`: before the line (handX >= foulX) and inside the
// window keeps the accuracy; outside the window or past the line the error ratio is 1.0.
Release ReleaseAt(float angle, float halfAngle, float handX, float foulX);

// The flight's shape (record fields 12, 17-20).
struct FlightShape {
  float m_fSpeed = 0.0f;  // units per second along minus x
  float m_fDriftPeak = 0.0f, m_fDriftFactor = 0.0f;  // a, b
  float m_fArcPeak = 0.0f, m_fArcFactor = 0.0f;      // c, k
};
// The hammer's point t seconds after the release from `start`: a strong throw follows the arc of
// peak time c, a weak one the arc of c' = 0.2 c scaled by 5 (one fifth as high); the sideways drift
// only with an error ratio above 0.
CKVector3 FlightPoint(const FlightShape& shape, const CKVector3& start, float t, bool strong, float errorRatio);

// The landing box around the marker (depth z, height y, width x), edges included.
struct LandingBox {
  float m_fDepth = 0.0f, m_fHeight = 0.0f, m_fWidth = 0.0f;
};
bool InLandingBox(const CKVector3& point, const CKVector3& marker, const LandingBox& box);

// min + (max - min) x (1 - penalty x error x 0.01) x power x 0.01.
float ThrowDistance(float minimum, float maximum, float penaltyPercent, float errorRatio, float power);

// The four items: the stage, the distance, the power, the accuracy (1 - error) x 100.
void FillItems(float items[kItems], std::uint8_t stage, float distance, float power, float errorRatio);
// The sum of the four products weight x item, each truncated to an integer on its own.
std::uint32_t Points(const float items[kItems], const std::uint32_t weights[kItems]);

// One player's best attempt: an attempt with points at or above the best replaces it (a tie too).
struct Best {
  float m_afItems[kItems] = {};
  std::uint32_t m_u32Points = 0;
  // Answers whether the attempt became the best.
  bool Offer(const float items[kItems], std::uint32_t points);
};
// The target is reached only by points strictly above it; a target of 0 (free event) is never judged.
bool TargetReached(std::uint32_t points, float target);

// The turn after player `current`'s attempt number `attempt` (1-based).
struct Turn {
  std::uint8_t m_u8Player = 0;
  std::uint8_t m_u8Attempt = 1;
  bool m_bDone = false;
};
// One human player plays `attempts` attempts; two alternate, player 0 first, and each plays `attempts`.
Turn NextTurn(bool twoPlayers, std::uint8_t current, std::uint8_t attempt, std::uint8_t attempts);

// The point moves towards its goal by speed x step along the straight line and is set to the goal
// when the remaining distance is at most that step.
void MoveTowards(CKVector3* point, const CKVector3& goal, float speed, float step);
// The tilt ramp stepped by `step`, the answer limited to -80..80.
float StepTilt(CKRamp* ramp, float step);

// The three commentary choices: one of `count` indices with equal chances (RandomInt).
std::int32_t PickCommentary(const std::int32_t* choices, std::uint32_t count);

}  // namespace hammer
