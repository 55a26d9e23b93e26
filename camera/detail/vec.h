#pragma once
// Small vector arithmetic by value for the camera code.

#include <cmath>

#include "core/math/math.h"

namespace camera {

inline constexpr float kDegreesToRadians = 0.01745329f;

inline CKVector3 Add(const CKVector3& a, const CKVector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline CKVector3 Sub(const CKVector3& a, const CKVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline CKVector3 Scale(const CKVector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline CKVector3 Cross(const CKVector3& a, const CKVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline CKVector3 Lerp(const CKVector3& a, const CKVector3& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
// Exact (std::sqrt) unit vector; a zero vector stays zero.
inline CKVector3 Unit(const CKVector3& a) {
  const float len = std::sqrt(Dot(a, a));
  return len > 0.0f ? Scale(a, 1.0f / len) : a;
}
inline float HorizontalDistance(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace camera
