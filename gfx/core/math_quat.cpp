/*
 * Converts rotation matrices to quaternions, composes rotations and reads the axis and angle back.
 * GfxQuatRotate builds a half-angle quaternion and combines it through GfxQuatMultiply, with the
 * same mode numbers as the matrix operations. There is no shared state here beyond the errors
 * recorded for bad arguments.
 */
#include "gfx/core/math_quat.h"

#include <cmath>

#include "gfx/core/detail/math_support.h"
#include "gfx/core/vector.h"

namespace {

constexpr float kQuatPi = 3.14159265f;

}  // namespace

std::int32_t GfxQuatFromMatrix(GfxQuat* out, const GfxMatrix* m) {
  if (!out || !m) return 0;
  const GfxV3d& r = m->right;
  const GfxV3d& u = m->up;
  const GfxV3d& a = m->at;
  const float trace = r.x + u.y + a.z;
  GfxQuat q;
  // Each branch takes the root for a component that is large enough, which keeps the divisor k
  // well away from zero for a rotation matrix. A half turn about z has diagonal (-1, -1, 1) and
  // trace -1, so the last branch runs: s = 2, k = 4 and the result is (0, 0, 1, 0).
  if (trace > 0.0f) {
    const float s = GfxSqrt(trace + 1.0f);
    const float k = 2.0f * s;
    q = GfxQuat{(u.z - a.y) / k, (a.x - r.z) / k, (r.y - u.x) / k, s / 2.0f};
  } else if (r.x > u.y && r.x > a.z) {
    const float s = GfxSqrt(r.x - u.y - a.z + 1.0f);
    const float k = 2.0f * s;
    q = GfxQuat{s / 2.0f, (u.x + r.y) / k, (a.x + r.z) / k, (u.z - a.y) / k};
  } else if (u.y > a.z) {
    const float s = GfxSqrt(u.y - a.z - r.x + 1.0f);
    const float k = 2.0f * s;
    q = GfxQuat{(u.x + r.y) / k, s / 2.0f, (a.y + u.z) / k, (a.x - r.z) / k};
  } else {
    const float s = GfxSqrt(a.z - u.y - r.x + 1.0f);
    const float k = 2.0f * s;
    q = GfxQuat{(a.x + r.z) / k, (a.y + u.z) / k, s / 2.0f, (r.y - u.x) / k};
  }
  *out = q;
  return 1;
}

GfxQuat* GfxQuatMultiply(GfxQuat* out, const GfxQuat* a, const GfxQuat* b) {
  // All four components are computed before out is written, which GfxQuatRotate relies on when it
  // passes q as both operand and result.
  const GfxQuat p{a->w * b->x + b->w * a->x + (a->y * b->z - a->z * b->y),
                  a->w * b->y + b->w * a->y + (a->z * b->x - a->x * b->z),
                  a->w * b->z + b->w * a->z + (a->x * b->y - a->y * b->x),
                  a->w * b->w - (a->x * b->x + a->y * b->y + a->z * b->z)};
  *out = p;
  return out;
}

GfxQuat* GfxQuatRotate(GfxQuat* q, const GfxV3d* axis, float degrees, std::int32_t combine) {
  if (!q || !axis) {
    GfxMathRecordError(kGfxMathModuleQuat, kGfxMathErrNullArgument);
    return nullptr;
  }
  if (combine < kGfxCombineReplace || combine > kGfxCombinePostConcat) {
    GfxMathRecordError(kGfxMathModuleQuat, kGfxMathErrInvalidEnum);
    return nullptr;
  }
  // Half the angle in radians: 90 degrees gives about 0.785, so sine and cosine are both about
  // 0.7071.
  const float half = degrees * kQuatPi / 360.0f;
  const float k = GfxInvSqrt(axis->x * axis->x + axis->y * axis->y + axis->z * axis->z);
  const float s = std::sin(half);
  const GfxQuat r{axis->x * k * s, axis->y * k * s, axis->z * k * s, std::cos(half)};
  if (combine == kGfxCombineReplace) {
    *q = r;
  } else if (combine == kGfxCombinePreConcat) {
    // The factors stand in the opposite order to the matrix product, because in a Hamilton product
    // the right factor acts first.
    GfxQuatMultiply(q, q, &r);
  } else {
    GfxQuatMultiply(q, &r, q);
  }
  return q;
}

GfxQuat* GfxQuatGetRotation(GfxQuat* q, GfxV3d* axis, float* degrees) {
  if (!q || !axis || !degrees) {
    GfxMathRecordError(kGfxMathModuleQuat, kGfxMathErrNullArgument);
    return nullptr;
  }
  const float l = GfxSqrt(q->x * q->x + q->y * q->y + q->z * q->z);
  // With no vector part, the axis comes out as zero and the angle as 0.
  const float k = l != 0.0f ? 1.0f / l : 0.0f;
  const float theta = std::atan2(l, q->w);
  // A half angle above 90 degrees means w is negative; flipping the axis gives the same rotation
  // by the shorter way. For (0, 0, 0.7071, -0.7071) the half angle is 135 degrees, reported as 90
  // degrees about (0, 0, -1).
  if (theta > kQuatPi / 2.0f) {
    *axis = GfxV3d{-k * q->x, -k * q->y, -k * q->z};
    *degrees = (kQuatPi - theta) * 360.0f / kQuatPi;
  } else {
    *axis = GfxV3d{k * q->x, k * q->y, k * q->z};
    *degrees = theta * 360.0f / kQuatPi;
  }
  return q;
}
