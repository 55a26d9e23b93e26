#pragma once
// Small vector arithmetic by value for the camera code.

#include <cmath>

#include "core/math/math.h"
#include "core/math/vec3_ops.h"

namespace camera {

inline constexpr float kDegreesToRadians = 0.01745329f;
// The cosine of 1 degree: an up axis closer than this to the view is taken as vertical.
inline constexpr float kNearVertical = 0.9998477f;

using vec3::Add;
using vec3::Cross;
using vec3::Dot;
using vec3::Scale;
using vec3::Sub;
inline const CKVector3 kWorldUp(0.0f, 1.0f, 0.0f);
inline CKVector3 Raised(const CKVector3& p, float height) { return {p.x, p.y + height, p.z}; }
inline CKVector3 Lerp(const CKVector3& a, const CKVector3& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
// Exact (std::sqrt) unit vector; a zero vector stays zero.
inline CKVector3 Unit(const CKVector3& a) {
  const float len = std::sqrt(Dot(a, a));
  return len > 0.0f ? Scale(a, 1.0f / len) : a;
}
// The horizontal part (y cleared).
inline CKVector3 Flat(const CKVector3& a) { return {a.x, 0.0f, a.z}; }
// An angle in degrees wrapped into [0, 360): exactly 360 becomes 0.
inline float WrapDegrees(float degrees) {
  float a = std::fmod(degrees, 360.0f);
  if (a < 0.0f) a += 360.0f;
  return a >= 360.0f ? 0.0f : a;
}
inline float HorizontalDistance(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace camera

namespace camera {

// v turned about the unit axis by `radians` (right-handed).
inline CKVector3 RotateAbout(const CKVector3& v, const CKVector3& axis, float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  return Add(Add(Scale(v, c), Scale(Cross(axis, v), s)), Scale(axis, Dot(axis, v) * (1.0f - c)));
}
inline float Length(const CKVector3& v) { return std::sqrt(Dot(v, v)); }

}  // namespace camera
