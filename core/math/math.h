#pragma once
// The engine's math layer: CKVector3 (the layout of GfxV3d), CKMatrix (a
// GfxMatrix with operations), CKQuaternion, CKBox, geometric tests and bit
// operations. Square roots are the graphics engine's table roots, reached
// through FastSqrt and FastInvSqrt (relative error about 2^-13).
//
// Matrix and quaternion rotations take degrees; planar angle queries answer
// radians in [0, 2 pi).

#include <cstdint>

#include "gfx/core/math_types.h"

class CKStream;

float FastSqrt(float x);
float FastInvSqrt(float x);

struct CKVector3 : GfxV3d {
  CKVector3() = default;
  constexpr CKVector3(float vx, float vy, float vz) : GfxV3d{vx, vy, vz} {}
  CKVector3(const CKVector3& other) = default;
  CKVector3& operator=(const CKVector3& other) = default;

  void CopyFrom(const CKVector3* other) { *this = *other; }
  // Multiplies by the reciprocal of s.
  void DivideBy(float s);

  // The rows of a GfxMatrix and other GfxV3d share this layout.
  static CKVector3* From(GfxV3d* v) { return static_cast<CKVector3*>(v); }
  static const CKVector3* From(const GfxV3d* v) { return static_cast<const CKVector3*>(v); }
};
static_assert(sizeof(CKVector3) == 12);

struct CKVector2 {
  float x;
  float y;
};

// Each output may be one of the inputs.
CKVector3* AccumulateVector3(CKVector3* v, const CKVector3* w);                          // v += w
void AddScaledVector3(CKVector3* v, const CKVector3* w, float s);                        // v += s w
void MultiplyAddVector3(CKVector3* out, const CKVector3* a, float s, const CKVector3* w);  // out = a + s w
void GetVector3Difference(CKVector3* out, const CKVector3* a, const CKVector3* b);        // out = a - b
const CKVector3* ScaleVector3(CKVector3* out, const CKVector3* v, float s);              // out = s v; answers v
CKVector3* Vec3Scale(CKVector3* v, float s);                                             // v *= s
CKVector3* NegateVector3(CKVector3* out, const CKVector3* v);
void CrossVector3(CKVector3* out, const CKVector3* a, const CKVector3* b);
float GetVector3Length(const CKVector3* v);
float Vec3Distance(const CKVector3* a, const CKVector3* b);
// In place; a zero vector stays as it is and answers 0. Answers the length.
float NormalizeVector3(CKVector3* v);

// Exactly a GfxMatrix: rows right, up, at, pos with the type word after the
// right row. Save and Load stream these 64 bytes unchanged (little-endian).
struct CKMatrix : GfxMatrix {
  static CKMatrix* Create();  // identity from the matrix pool, null when exhausted
  static void Destroy(CKMatrix* m);

  void Add(const CKMatrix* a, const CKMatrix* b);  // over all twelve floats
  CKMatrix* Multiply(const CKMatrix* a, const CKMatrix* b);  // this must be neither a nor b
  CKMatrix* PreTransform(const CKMatrix* m);   // this = m x this
  CKMatrix* PostTransform(const CKMatrix* m);  // this = this x m
  CKMatrix* Invert(const CKMatrix* other);     // this must not be other
  CKMatrix* Orthonormalize();
  CKMatrix* SetRotationDegrees(const CKVector3* axis, float degrees);
  void TransformPoints(CKVector3* dst, const CKVector3* src, std::int32_t count) const;
  void TransformVectors(CKVector3* dst, const CKVector3* src, std::int32_t count) const;

  // Selector 0 about z, 1 about y, 2 about x; the position is untouched.
  void SetAxisRotation(std::int32_t selector, float radians);
  void Roll(float degrees);  // turns right and up about at
  void Yaw(float degrees);   // turns right and at about up
  void RotateAboutPoint(const CKVector3* point, const CKVector3* axis, float degrees);
  void RotateKeepPosition(const CKVector3* axis, float degrees);

  // Rotation rows from a primary axis a (kept as given) and a hint b. False,
  // matrix unchanged, when |cross|^2 < 0.0175.
  bool SetOrientationRight(const CKVector3* a, const CKVector3* b);
  bool SetOrientationUpAt(const CKVector3* a, const CKVector3* b);
  bool SetOrientationUpRight(const CKVector3* a, const CKVector3* b);
  bool SetOrientationAtUp(const CKVector3* a, const CKVector3* b);
  bool SetOrientationAtRight(const CKVector3* a, const CKVector3* b);

  // Elements of three floats at byte strides; answers the address after the
  // last source element. A count below 1 transforms nothing.
  const void* TransformPointsStrided(void* dst, std::int32_t dstStride, const void* src, std::int32_t srcStride,
                                     std::int32_t count) const;
  const void* TransformVectorsStrided(void* dst, std::int32_t dstStride, const void* src, std::int32_t srcStride,
                                      std::int32_t count) const;
  // Exact inverses only for orthonormal matrices.
  void InverseRotateVectors(CKVector3* dst, const CKVector3* src, std::int32_t count) const;
  void InverseTransformPoints(CKVector3* dst, const CKVector3* src, std::int32_t count) const;

  // Measures the type word again (default tolerances), then writes 64 bytes.
  bool Save(CKStream* stream);
  // Reads 64 bytes, type word included; false (matrix unchanged, logged) when
  // the stream holds fewer.
  bool Load(CKStream* stream);
};
static_assert(sizeof(CKMatrix) == 64);

void MatrixSetIdentity(CKMatrix* m);  // pads untouched
void CopyMatrix(CKMatrix* dst, const CKMatrix* src);
CKVector3* MatrixGetPosition(CKMatrix* m);
void SetMatrixPos(CKMatrix* m, const CKVector3* v);
void SetMatrixRight(CKMatrix* m, const CKVector3* v);
void SetMatrixUp(CKMatrix* m, const CKVector3* v);
void MatrixSetAt(CKMatrix* m, const CKVector3* v);
void MatrixScaleAxes(CKMatrix* m, float a, float b, float c);

struct CKQuaternion : GfxQuat {
  void Normalize();  // near-zero (squared length <= 0.001) becomes the identity
  void Multiply(const CKQuaternion* a, const CKQuaternion* b);  // this = a * b; may alias
  void Slerp(const CKQuaternion* a, const CKQuaternion* b, float t);  // short arc, not normalised
  void SetFromEulerDegrees(const CKVector3* degrees);  // about x, then y, then z
  CKVector3* ToEulerDegrees(CKVector3* out) const;
  CKMatrix* ToMatrix(CKMatrix* out) const;
  CKMatrix* ToMatrixUnit(CKMatrix* out) const;  // takes the quaternion to be of unit length
  CKQuaternion* SetFromMatrix(const CKMatrix* m);
  void SetFromMatrixNormalized(const CKMatrix* m);
  void RotateAxisAngle(const CKVector3* axis, float degrees);  // this = this (x) R
  void GetAxisAngle(CKVector3* axis, float* degrees);
};
static_assert(sizeof(CKQuaternion) == 16);

// Maximum corner first, then the minimum corner. The empty box has
// max = -FLT_MAX and min = +FLT_MAX, so growing it by a point gives that point.
struct CKBox {
  CKVector3 max;
  CKVector3 min;

  bool Contains(const CKVector3* p) const;  // bounds included
};
static_assert(sizeof(CKBox) == 24);

// Segment from origin to origin + delta.
struct CKSegment3 {
  CKVector3 origin;
  CKVector3 delta;
};

struct CKSegment2 {
  float x;
  float y;
  float dx;
  float dy;
};

void MakeBoxEmpty(CKBox* box);
void MakeBoxFromCenterExtents(CKBox* box, const CKVector3* centre, const CKVector3* halfExtents);
void GrowBoxByPoints(CKBox* box, const CKVector3* points, std::uint32_t count);
void ClampPointToBox(const CKBox* box, const CKVector3* p, CKVector3* out);
void TransformBox(CKBox* box, const CKBox* in, const CKMatrix* m);
bool BoxIsInside(const CKBox* box, const CKBox* other);
bool SegmentIntersectsBox(const CKBox* box, const CKSegment3* segment);  // touching counts

// t is written even when the answer is false.
bool IntersectSegments2D(const CKSegment2* s1, const CKSegment2* s2, float* t, float* u);
std::int32_t IntersectSegmentCircle2D(const CKSegment2* s, const CKVector2* centre, float radius, float* t1,
                                      float* t2);
bool PointsWithinDistance(const CKVector3* a, const CKVector3* b, float r);
bool PointsWithinDistanceXZ(const CKVector3* a, const CKVector3* b, float r);
bool PointsWithinDistanceSq(const CKVector3* a, const CKVector3* b, float d, float dSquared);
bool PointsWithinDistanceSqXZ(const CKVector3* a, const CKVector3* b, float d, float dSquared);

// Angles in [0, 2 pi); 0 for the null vector.
float AngleXZFromX(const CKVector3* v);
float AngleXZFromZ(const CKVector3* v);
float AngleXYFromX(const CKVector3* v);
float AngleYZFromY(const CKVector3* v);

// n, shift and width are taken modulo 32 (modulo 8 for the byte).
void SetBit(std::uint32_t* word, std::int32_t n, std::int32_t value);
void SetByteBit(std::uint8_t* byte, std::int32_t n, std::uint8_t value);
void SetBitField(std::uint32_t* word, std::uint32_t value, std::int32_t shift, std::int32_t width);
