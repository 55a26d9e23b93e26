#pragma once
// Vector arithmetic by value, for code that reads better as expressions than
// through the out-parameter functions of core/math/math.h.

#include "core/math/math.h"

namespace vec3 {

inline CKVector3 Add(const CKVector3& a, const CKVector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline CKVector3 Sub(const CKVector3& a, const CKVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline CKVector3 Scale(const CKVector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline CKVector3 Cross(const CKVector3& a, const CKVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace vec3
