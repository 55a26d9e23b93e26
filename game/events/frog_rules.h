#pragma once
// The frog event's rules, free of engine objects: the zone test, a ball's
// place in a zone, the start's split, the commentary choice and its balance
// marker, the camera's balance fraction, the outcome at time up; and the
// computer opponent's arithmetic (the throw bands, the nearest band edge, the
// waypoint grid and its best waypoint, the turn towards the throw axis).
// CKHkZendraGameFrog calls them; the tests drive them with plain values.
// Random draws are the engine's RandomInt, in the order the event makes them.

#include <cstdint>

#include "core/math/math.h"

namespace frog {

constexpr std::uint8_t kItems = 5;
constexpr std::uint8_t kStages = 3;
constexpr float kNoFuse = 3.4028235e38f;

// A zone: its box's world position and axes, and its half extents (x right, y up, z at).
struct Zone {
  CKVector3 m_vOrigin{0.0f, 0.0f, 0.0f};
  CKVector3 m_vRight{1.0f, 0.0f, 0.0f};
  CKVector3 m_vUp{0.0f, 1.0f, 0.0f};
  CKVector3 m_vAt{0.0f, 0.0f, 1.0f};
  CKVector3 m_vHalf{0.0f, 0.0f, 0.0f};
};
// |d . up| <= half y, |d . right| <= half x, |d . at| <= half z with d = point - origin (edges inside).
bool IsInsideZone(const Zone& zone, const CKVector3& point);

// A ball's place in a zone from two draws r1, r2 (0..32767): x = cx + (1 - 2 r1 / 32767) (hx - radius),
// z likewise with r2 and hz, y the drop height.
CKVector3 PlacementPoint(const CKVector3& centre, const CKVector3& half, float radius, float dropHeight,
                         std::int32_t r1, std::int32_t r2);
// The ball's turn from a draw: r / 32767 x 360 degrees.
float PlacementTurn(std::int32_t r);

// The integer part of (bombs + frog balls) x 0.5: the first zone's share of the frog balls at the start.
std::uint32_t StartHalf(std::uint32_t frogBalls, std::uint32_t bombs);
// A fuse from a draw: minimum + r / 32767 x (maximum - minimum).
float FuseTime(float minimum, float maximum, std::int32_t r);

// The commentary at a balance change. `diff` is the first-zone count minus the second's, `marker`
// the balance marker. Without an opponent: 0 when |diff| > |marker|, else 1. With one (draws from
// RandomInt): diff below the marker gives 1 or 2 in free-event mode, else 4 on a coin or 1 or 2;
// at or above it, 3 on a coin outside free-event mode, else 0.
std::uint8_t BalanceCommentary(std::int16_t diff, std::int16_t marker, bool opponent, bool freeEvent);
// The commentary at the end (A first-zone, B second-zone count).
std::uint8_t EndCommentary(std::uint32_t a, std::uint32_t b, bool opponent, bool freeEvent);
// Whether a balance change is due: |diff - marker| >= step.
bool BalanceChanged(std::int16_t diff, std::int16_t marker, std::uint8_t step);
// The marker one step towards diff (up when diff is above it, else down).
std::int16_t MoveMarker(std::int16_t diff, std::int16_t marker, std::uint8_t step);

// The camera's balance fraction. With n = first + second balls in play and d = second / n: when
// |fraction - d| - 1/n >= 0.001 the fraction becomes d when d <= lo or d >= hi, else hi for d >= 0.5,
// else lo (lo, hi in percent). No ball in play keeps the fraction.
float BalanceFraction(float fraction, std::uint32_t first, std::uint32_t second, float lowPercent,
                      float highPercent);

// The outcome at time up.
enum List : std::uint8_t {
  kListTimeUp = 0,
  kListFirstZoneFewer = 1,
  kListSecondZoneFewer = 2,
  kListDraw = 3,
  kListStart = 4,
  kLists = 5,
};
struct Outcome {
  std::uint8_t m_u8List = kListDraw;
  bool m_bFailed = false;
  std::int8_t m_i8Winner = -1;  // the player whose item 1 rises (0 or 1), -1 for none
};
// A = first-zone count, B = second-zone count; S1, S2 the weighted items for a tie;
// `opponentInSecondZone` says whether the computer's zone is the second.
Outcome Decide(std::uint32_t a, std::uint32_t b, std::uint32_t s1, std::uint32_t s2, bool opponentInSecondZone);
// Sum over the five items of item x weight, as unsigned (each product truncated).
std::uint32_t WeightedItems(const float items[kItems], const std::uint32_t weights[kItems]);

// ---- the computer opponent ----

// One stage's row (record field 24).
struct OpponentStage {
  float m_fPositionError = 0.0f;  // chance of a shot from a spot too near or too far
  float m_fKeepThrowType = 1.0f;  // chance of keeping the throw the band chose
  float m_fRandomPick = 0.0f;     // chance of a random candidate instead of the nearest
  float m_fAimTolerance = 0.0f;   // degrees
};

// The distances from the middle plane from which a throw clears the obstacle.
struct Band {
  float m_fNear = 0.0f, m_fFar = 0.0f;
};
// A throw at `angleDegrees` and `speed`: the horizontal distances at which the ball passes height
// h = radius + net height + 0.2 going up and coming down. No real solution, or a gravity of 0 or
// less, keeps the band as it was (answers false).
bool ThrowBand(float angleDegrees, float speed, float radius, float netHeight, float gravity, Band* band);
// Both bands, then the first band's near and the second's near raised by the radius and the second
// band's far lowered by 1.0.
void ComputeThrowBands(const float angles[2], const float speeds[2], float radius, float netHeight, float gravity,
                       Band bands[2]);
// Strictly inside.
inline bool InsideBand(const Band& band, float u) { return u > band.m_fNear && u < band.m_fFar; }

// The band edge nearest to u, in the order second near, second far, first near, first far (a later
// edge wins only when strictly nearer).
struct Edge {
  float m_fDistance = 0.0f;
  std::uint8_t m_u8Band = 1;  // 0 the first, 1 the second
  bool m_bNear = true;
};
Edge NearestEdge(const Band bands[2], float u);

// The 4 x 4 waypoint grid of a zone in world axes: rows by z (cz + 0.75 hz first), columns by x
// (cx - 0.75 hx first), height 0.
void WaypointGrid(const CKVector3& centre, const CKVector3& half, CKVector3 out[16]);
// The index of the waypoint nearest to a point (the first of equals).
std::uint8_t NearestWaypoint(const CKVector3 waypoints[16], const CKVector3& point);
// The waypoint with count > 0 that maximises count x perBall - distance to `from` x perDistance (the
// first of equal scores), or -1 when every count is 0.
std::int32_t BestWaypoint(const CKVector3 waypoints[16], const std::uint32_t counts[16], const CKVector3& from,
                          float perBall, float perDistance);
// The total turn (radians) from `start` to `axis`: 2 pi - (horizontal angle from start to axis in
// [0, 2 pi)), negated when axis.z start.x - axis.x start.z + axis.y start.y < 0.
float TurnAngle(const CKVector3& start, const CKVector3& axis);
// The turn's fraction after `elapsed` of `duration` seconds: a duration of 0 or less turns at once (1).
float TurnFraction(float elapsed, float duration);

}  // namespace frog
