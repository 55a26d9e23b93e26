#pragma once
// Small utilities the game layer shares (heroes, enemies, mechanisms): angle
// wrapping, horizontal direction arithmetic, the ground below a point and the
// camera's control direction. No state of their own.

#include <cstdint>

#include "core/math/math.h"
#include "core/math/vec3_ops.h"

class CKObject;
class CSGMovable;
struct CKGroundContact;
struct CKGroundProbe;
struct CKPFPosition;

namespace game {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.0174533f;

// Small vector arithmetic on CKVector3 values.
using vec3::Add;
using vec3::Dot;
using vec3::Scale;
using vec3::Sub;
inline bool IsZero(const CKVector3& a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }
float Length(const CKVector3& a);
float HorizontalLength(const CKVector3& a);
// The (x, 0, z) part made unit; zero stays zero.
CKVector3 HorizontalDirection(const CKVector3& a);
// Made unit; zero stays zero.
CKVector3 Normalized(const CKVector3& a);

inline const CKVector3 kAxisX{1.0f, 0.0f, 0.0f};
inline const CKVector3 kAxisY{0.0f, 1.0f, 0.0f};

// Moves the node to the position, its rotation and scale kept; nothing for a
// node without a modelling matrix.
void PlaceNode(CSGMovable* node, const CKVector3& position);

// True when any component differs.
inline bool Vec3NotEqual(const CKVector3& a, const CKVector3& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

// A plane: the points p with normal . p + w = 0.
struct CKPlaneEquation {
  CKVector3 m_Normal{0.0f, 1.0f, 0.0f};
  float m_fW = 0.0f;
};
// t such that point + t x direction lies on the plane: -(n . point + w) / (n . direction);
// 0 when |n . direction| is at most 1e-6 (the ray runs along the plane).
float RayPlaneDistance(const CKPlaneEquation& plane, const CKVector3& point, const CKVector3& direction);

// [0, 2 pi), by whole turns in one step. A non-finite angle comes back unchanged.
float WrapAngle2Pi(float angle);
// [-pi, pi), by whole turns in one step.
float WrapAnglePi(float angle);
// WrapAngle2Pi(angle of b - angle of a), the angles of the (x, z) parts from +x.
float AngleBetweenDirections(const CKVector3& a, const CKVector3& b);
// Turns the direction about the vertical: y := 0, (x, z) rotated by the angle
// from +x towards +z, made unit. Nothing for a zero direction or angle.
void RotateAboutVertical(CKVector3* direction, float angle);
// The ground below `point` with `probe` (null: tolerances 0 and 0, include 1,
// exclude 8). False for a ground above (state 2) or none (state 3); else the
// point becomes the contact's world point lowered by 0.01.
bool FindGroundBelow(CKGroundContact* contact, CKVector3* point, const CKGroundProbe* probe);
// `count` points on the circle of `radius` around `centre` at its height: the
// direction turns by `step` before each point (the first point is one step
// from `start`). The last direction goes to `last` when given; count 0 writes
// nothing and gives back the start direction.
void PlacePointsOnCircle(const CKVector3& centre, const CKVector3& start, float step, float radius, CKVector3* out,
                         std::uint8_t count, CKVector3* last);
// The position's height onto the ground found from its graph node's top down
// (the default probe), and its node located again: true when a ground is
// found and the node stays the same.
bool SnapPFPositionToGround(CKGroundContact* contact, CKPFPosition* position);
// Whether the scene node lies in a present sector: under sector 0's root or
// the level's current sector's. True without a node or a level; a node outside
// every root is outside.
bool IsNodeInCurrentSector(CKObject* node);
// The camera service's control direction (the view's horizontal forward
// axis); (0, 0, 1) without a camera service.
void GetCameraViewDirection(CKVector3* out);

}  // namespace game
