#pragma once
// The javelin's arithmetic, free of engine objects: the aim swing, the angle
// points, the landing solve, the steered drift, the rings and obstacles of the
// flight and their collection, the icon row, the flash fade, the run camera's
// travel limit and tilt, and the commentary choices. CKHkZendraGameJavelin
// runs its states on them; the tests check them as tables.

#include <cstdint>

#include "core/math/math.h"

namespace javelin {

constexpr std::uint8_t kItems = 6;
constexpr std::uint8_t kStages = 3;
constexpr std::uint8_t kMaxRings = 20;
constexpr std::uint8_t kMaxObstacles = 2 * kMaxRings;
// Points a particle node's list takes at most.
constexpr std::uint32_t kMaxEmitPoints = 64;
constexpr float kDegreesToRadians = 0.01745329f;

// One stage's tuning (22 bytes in the record).
struct Stage {
  float m_fSequenceTime = 0.0f;  // seconds for the button sequences
  float m_fRunAcceleration = 0.0f;
  std::uint16_t m_u16AngleSpeed = 0;  // degrees per second
  float m_fDriftFactor = 0.0f;
  float m_fDriftRate = 0.0f;
  float m_fRunSlowDown = 0.0f;  // units per second per second
};

// The aim: the angle swings between low and high at `speed` degrees per second of real time,
// whatever the game clock's slow motion (`slowPercent`, 0 counts as 100), turning at each limit.
struct Swing {
  float m_fAngle = 0.0f;
  std::int8_t m_s8Direction = 1;
  void Step(float dt, std::uint8_t slowPercent, float speed, float low, float high);
};

// The angle item: rint((1 - error / tolerance) x points); a zero tolerance gives the points for
// no error and 0 otherwise.
float AnglePoints(float error, std::uint8_t tolerance, std::uint16_t points);

// Flight time to the ground of the run start's height from a launch `height` above it at upward
// speed `vy` under `gravity`: the positive root of the two, 0 for none (no flight).
float LandingTime(float height, float vy, float gravity);

// The sideways steering: the drift speed ramps towards u x factor / 255 at `rate` (u the right
// action minus the left, -255..255); the drift stays within +-laneWidth and stops there.
struct Drift {
  float m_fDrift = 0.0f;
  float m_fSpeed = 0.0f;
  void Step(float dt, float u, const Stage& stage, float laneWidth);
};

// The sideways axis of a run direction d: (-d.z, d.y, d.x).
CKVector3 SideAxis(const CKVector3& d);
// The trajectory at time t: L + t V + (0, -0.5 g t^2, 0).
CKVector3 PointAt(const CKVector3& launch, const CKVector3& velocity, float gravity, float t);

// Rings along the flight: one each ring spacing up to the flight end time, at most kMaxRings,
// none for a spacing of 0 or less. Each ring's lane (-1, 0, 1) is drawn from RandomInt until it
// differs from the previous ring's; obstacles stand in the two other lanes.
struct Course {
  CKVector3 m_avRings[kMaxRings] = {};
  std::int8_t m_as8Lanes[kMaxRings] = {};
  std::uint8_t m_u8Rings = 0;
  CKVector3 m_avObstacles[kMaxObstacles] = {};
  std::uint8_t m_u8Obstacles = 0;

  void Place(const CKVector3& launch, const CKVector3& velocity, float gravity, const CKVector3& direction,
             float endTime, float spacing, float laneWidth);
  // The first ring within radius + 0.1 of `point` is taken: the last ring fills its place and its
  // two obstacles leave (the later ones move down). True when one was taken; at most one a call.
  bool Collect(const CKVector3& point, float radius);
  void Clear() { m_u8Rings = m_u8Obstacles = 0; }
};

// The x of an icon row's first icon: centre - (count / 2) x spacing, half a spacing more for an
// even count.
float IconRowStart(float centre, std::uint32_t count, float spacing);
// The flash after one frame: falls by trunc(frame / fadeTime x 255), not below 0 (a fade time of
// 0 or less ends it at once).
std::int16_t FadeFlash(std::int16_t value, float frame, float fadeTime);
// The run camera's travel: foul distance - |(view point - run start) . d| - stop margin.
float TravelLimit(float foulDistance, const CKVector3& viewPoint, const CKVector3& runStart, const CKVector3& d,
                  float stopMargin);
// The run camera's tilt after travelling m: tilt / foul x m x 2 - tilt, within -80..80 (0 for a
// foul distance of 0).
float RunTilt(float tilt, float foulDistance, float travelled);

// The throw's commentary: 5 for a bad angle or a slow run; 7 or 2 (with a target, on a coin) for
// a good angle and a fast run; otherwise 0 (none).
struct Judging {
  float m_fBadAngle = 0.0f, m_fGoodAngle = 0.0f, m_fSlowRun = 0.0f, m_fFastRun = 0.0f, m_fFreeDistance = 0.0f;
};
std::uint8_t ThrowCommentary(const Judging& judging, float angleError, float runSpeed, bool hasTarget);
// The end commentary: against a target, 6 or 0/1 when reached, 8 or 3/4 when missed; without
// one, by the distance against the free-event threshold, 0/1 or 3/4.
std::uint8_t EndCommentary(const Judging& judging, float points, float target, float distance);

}  // namespace javelin
