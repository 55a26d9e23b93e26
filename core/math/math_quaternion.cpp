/*
 * Builds, blends and converts rotation quaternions, with angles in degrees at the interface. Both
 * matrix conversions share FillMatrix and differ only in the scale they pass; multiplication,
 * reading a matrix and axis-angle work go to the GfxQuat functions. Slerp does not restore unit
 * length, which is Normalize's separate step.
 */
#include <cmath>

#include "core/math/math.h"
#include "gfx/core/math_quat.h"

namespace {

constexpr float kDegreesToRadians = 0.01745329f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kNormalizeThreshold = 0.001f;
constexpr float kSlerpLinear = 0.9999f;
constexpr float kEulerPole = 0.9999f;

inline float Dot4(const GfxQuat& a, const GfxQuat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

inline float Atan2f(float y, float x) { return static_cast<float>(std::atan2(static_cast<double>(y), x)); }

// e must be 2 divided by the squared length of q for the result to be a pure rotation. For q = (0,
// 0, 2, 2) that is 2 / 8 = 0.25, and right becomes (0, 1, 0), a quarter turn about z.
void FillMatrix(const GfxQuat& q, float e, CKMatrix* out) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  out->right = CKVector3{1.0f - e * (y * y + z * z), e * (x * y + z * w), e * (x * z - y * w)};
  out->up = CKVector3{e * (x * y - z * w), 1.0f - e * (x * x + z * z), e * (y * z + x * w)};
  out->at = CKVector3{e * (x * z + y * w), e * (y * z - x * w), 1.0f - e * (x * x + y * y)};
  out->pos = CKVector3{0.0f, 0.0f, 0.0f};
  out->type = kGfxMatrixOrthonormal;
}

}  // namespace

void CKQuaternion::Normalize() {
  const float sq = Dot4(*this, *this);
  // The test is on the squared length, so the cut lies at a length of about 0.032; shorter input,
  // and NaN, becomes the identity.
  if (sq > kNormalizeThreshold) {
    const float k = FastInvSqrt(sq);
    x *= k;
    y *= k;
    z *= k;
    w *= k;
  } else {
    x = y = z = 0.0f;
    w = 1.0f;
  }
}

void CKQuaternion::Multiply(const CKQuaternion* a, const CKQuaternion* b) { GfxQuatMultiply(this, a, b); }

void CKQuaternion::Slerp(const CKQuaternion* a, const CKQuaternion* b, float t) {
  GfxQuat bb = *b;
  float d = Dot4(*a, bb);
  // q and -q are the same rotation, so a negative dot product flips b to blend along the shorter
  // arc.
  if (d < 0.0f) {
    bb = GfxQuat{-bb.x, -bb.y, -bb.z, -bb.w};
    d = -d;
  }
  float wa, wb;
  // Near-equal inputs would divide by a sine close to zero, and rounding can lift d above 1,
  // outside the range of acos, so they take linear weights.
  if (d < kSlerpLinear) {
    const double angle = std::acos(static_cast<double>(d));
    const float k = static_cast<float>(1.0 / std::sin(angle));
    wa = k * static_cast<float>(std::sin((1.0f - t) * angle));
    wb = k * static_cast<float>(std::sin(t * angle));
  } else {
    wa = 1.0f - t;
    wb = t;
  }
  // Copied before the first write, because a may be this same object.
  const GfxQuat aa = *a;
  x = wa * aa.x + wb * bb.x;
  y = wa * aa.y + wb * bb.y;
  z = wa * aa.z + wb * bb.z;
  w = wa * aa.w + wb * bb.w;
}

void CKQuaternion::SetFromEulerDegrees(const CKVector3* degrees) {
  const double hx = degrees->x * kDegreesToRadians * 0.5f;
  const double hy = degrees->y * kDegreesToRadians * 0.5f;
  const double hz = degrees->z * kDegreesToRadians * 0.5f;
  const float cx = static_cast<float>(std::cos(hx)), sx = static_cast<float>(std::sin(hx));
  const float cy = static_cast<float>(std::cos(hy)), sy = static_cast<float>(std::sin(hy));
  const float cz = static_cast<float>(std::cos(hz)), sz = static_cast<float>(std::sin(hz));
  x = sx * cy * cz - cx * sy * sz;
  y = cx * sy * cz + sx * cy * sz;
  z = cx * cy * sz - sx * sy * cz;
  w = cx * cy * cz + sx * sy * sz;
}

CKVector3* CKQuaternion::ToEulerDegrees(CKVector3* out) const {
  const float s = 2.0f * (w * y - z * x);
  if (s > -kEulerPole && s < kEulerPole) {
    const float c = FastSqrt(1.0f - s * s);
    out->y = Atan2f(s, c) * kRadiansToDegrees;
    out->x = Atan2f(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y)) * kRadiansToDegrees;
    out->z = Atan2f(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z)) * kRadiansToDegrees;
  } else {
    // Either pole answers +90: the sign of the pitch is not recovered here.
    out->y = 90.0f;
    // At the +90 pole x and z turn about the same axis, so x carries both and z is reported as 0:
    // angles (30, 90, 10) come back as (20, 90, 0).
    out->x = Atan2f(2.0f * (w * x - y * z), 1.0f - 2.0f * (x * x + z * z)) * kRadiansToDegrees;
    out->z = 0.0f;
  }
  return out;
}

CKMatrix* CKQuaternion::ToMatrix(CKMatrix* out) const {
  FillMatrix(*this, 2.0f / Dot4(*this, *this), out);
  return out;
}

CKMatrix* CKQuaternion::ToMatrixUnit(CKMatrix* out) const {
  // Saves the division, so the quaternion must already have unit length.
  FillMatrix(*this, 2.0f, out);
  return out;
}

CKQuaternion* CKQuaternion::SetFromMatrix(const CKMatrix* m) {
  GfxQuatFromMatrix(this, m);
  return this;
}

void CKQuaternion::SetFromMatrixNormalized(const CKMatrix* m) {
  GfxQuatFromMatrix(this, m);
  Normalize();
}

void CKQuaternion::RotateAxisAngle(const CKVector3* axis, float degrees) {
  GfxQuatRotate(this, axis, degrees, kGfxCombinePreConcat);
}

void CKQuaternion::GetAxisAngle(CKVector3* axis, float* degrees) { GfxQuatGetRotation(this, axis, degrees); }
