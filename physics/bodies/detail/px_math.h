#pragma once
// Small vector helpers shared by the physics objects' routines. Lengths go
// through the engine's table square root.

#include <cmath>

#include "core/math/math.h"
#include "core/math/vec3_ops.h"

namespace px {

using vec3::Add;
using vec3::Cross;
using vec3::Dot;
using vec3::Sub;
inline CKVector3 Mul(const CKVector3& a, float s) { return vec3::Scale(a, s); }
inline float Length(const CKVector3& v) { return FastSqrt(Dot(v, v)); }
// Scaled to unit length in place; a zero vector stays zero. Answers the length.
inline float Normalize(CKVector3* v) {
  const float length = Length(*v);
  if (length > 0.0f) *v = Mul(*v, 1.0f / length);
  return length;
}
// Scales v down to `maximum` when longer; true when it was clamped.
inline bool ClampLength(CKVector3* v, float maximum) {
  const float length = Length(*v);
  if (!(length > maximum)) return false;
  *v = length > 0.0f ? Mul(*v, maximum / length) : CKVector3{0.0f, 0.0f, 0.0f};
  return true;
}
// The rotation part of m applied to v (row vectors: v.x right + v.y up + v.z at).
inline CKVector3 Rotate(const CKMatrix& m, const CKVector3& v) {
  CKVector3 out;
  m.TransformVectors(&out, &v, 1);
  return out;
}
// v in the axes of m (the transpose of its rotation part).
inline CKVector3 InverseRotate(const CKMatrix& m, const CKVector3& v) {
  return {Dot(v, *CKVector3::From(&m.right)), Dot(v, *CKVector3::From(&m.up)), Dot(v, *CKVector3::From(&m.at))};
}
inline const CKVector3& Position(const CKMatrix& m) { return *CKVector3::From(&m.pos); }
inline const CKVector3& Axis(const CKMatrix& m, int i) {
  return *CKVector3::From(i == 0 ? &m.right : i == 1 ? &m.up : &m.at);
}
inline bool IsFinite(float f) { return std::isfinite(f); }
// The slack rule of spherical, wheel and spring joints.
inline float ReduceBySlack(float e, float slack) {
  if (e > slack) return e - slack;
  if (e >= -slack) return 0.0f;
  return e + slack;
}

}  // namespace px
