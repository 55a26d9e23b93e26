/*
 * Implements vector arithmetic, matrix building and transforming, matrix streaming and bit-field
 * writes. Vectors are rows: a transform scales right, up and at by x, y and z, and points add pos
 * as well. Products, inversion and axis rotations go to the graphics library, while the simpler
 * row edits are done here. Whatever edits rows directly must also correct the type word, whose
 * bits state what is known about the rows. Load and Save move that word together with the rows.
 */
#include "core/math/math.h"

#include <cmath>
#include <cstring>

#include "core/io/stream.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"
#include "platform/os/log.h"

namespace {

constexpr float kDegreesToRadiansRoll = 0.01745329f;
// Compared with a squared length. For two unit vectors that length is the squared sine of the
// angle between them, so directions closer than about 7.6 degrees to parallel or opposite are
// refused.
constexpr float kMinOrientationCross = 0.0175f;

inline float Dot(const GfxV3d& a, const GfxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline CKVector3 Cross(const GfxV3d& a, const GfxV3d& b) {
  return CKVector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline CKVector3 Scaled(const GfxV3d& v, float k) { return CKVector3{v.x * k, v.y * k, v.z * k}; }

inline CKVector3 Combine(float ca, const GfxV3d& a, float cb, const GfxV3d& b) {
  return CKVector3{ca * a.x + cb * b.x, ca * a.y + cb * b.y, ca * a.z + cb * b.z};
}

// Going through memcpy lets the strided transforms work on byte addresses that are not aligned for
// float.
inline void ReadV3(const void* p, GfxV3d* v) { std::memcpy(v, p, sizeof(*v)); }
inline void WriteV3(void* p, const GfxV3d& v) { std::memcpy(p, &v, sizeof(v)); }

// Common tail of the orientation builders: the kept row, the cross product
// that becomes the second row, and the third row from the other two.
enum class Row { Right, Up, At };

GfxV3d& RowOf(CKMatrix* m, Row r) {
  switch (r) {
    case Row::Right: return m->right;
    case Row::Up: return m->up;
    case Row::At: break;
  }
  return m->at;
}

// Shared by the five SetOrientation methods, which differ in which row is kept, which takes the
// normalised cross product and in what order the third is formed. The kept axis is copied without
// normalising, and the third row inherits its length, so it must be a unit vector for the
// orthonormal type to be true.
bool BuildOrientation(CKMatrix* m, const CKVector3* kept, Row keptRow, const CKVector3& cross, Row crossRow,
                      Row thirdRow, bool thirdIsCrossFirst) {
  const float sq = Dot(cross, cross);
  if (sq < kMinOrientationCross) return false;
  const CKVector3 second = Scaled(cross, FastInvSqrt(sq));
  // All three rows are computed before the first is stored, so the kept axis may point at a row of
  // this same matrix.
  const CKVector3 first = *kept;
  // Third row = cross x kept or kept x cross, as the table of builders says.
  const CKVector3 third = thirdIsCrossFirst ? Cross(second, first) : Cross(first, second);
  RowOf(m, keptRow) = first;
  RowOf(m, crossRow) = second;
  RowOf(m, thirdRow) = third;
  m->type = kGfxMatrixOrthonormal;
  return true;
}

// Each element is copied to a local before its result is written, so transforming in place with
// equal strides works. Bytes between elements are left alone. The answer is src advanced by count
// strides: 3 elements at stride 32 give src + 96, and a count of 0 gives src itself, so calls can
// be chained over consecutive runs.
template <bool kWithPosition>
const void* TransformStrided(const CKMatrix* m, void* dst, std::int32_t dstStride, const void* src,
                             std::int32_t srcStride, std::int32_t count) {
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  for (std::int32_t i = 0; i < count; ++i, out += dstStride, in += srcStride) {
    GfxV3d v;
    ReadV3(in, &v);
    if (kWithPosition) {
      GfxV3dTransformPointGeneric(&v, &v, m);
    } else {
      GfxV3dTransformVectorGeneric(&v, &v, m);
    }
    WriteV3(out, v);
  }
  return in;
}

}  // namespace

float FastSqrt(float x) { return GfxSqrt(x); }
float FastInvSqrt(float x) { return GfxInvSqrt(x); }

void CKVector3::DivideBy(float s) {
  const float k = 1.0f / s;
  x *= k;
  y *= k;
  z *= k;
}

// Each component reads only its own counterpart, so passing the same vector twice doubles it
// correctly.
CKVector3* AccumulateVector3(CKVector3* v, const CKVector3* w) {
  v->x += w->x;
  v->y += w->y;
  v->z += w->z;
  return v;
}

void AddScaledVector3(CKVector3* v, const CKVector3* w, float s) {
  v->x += s * w->x;
  v->y += s * w->y;
  v->z += s * w->z;
}

void MultiplyAddVector3(CKVector3* out, const CKVector3* a, float s, const CKVector3* w) {
  *out = CKVector3{a->x + s * w->x, a->y + s * w->y, a->z + s * w->z};
}

void GetVector3Difference(CKVector3* out, const CKVector3* a, const CKVector3* b) {
  *out = CKVector3{a->x - b->x, a->y - b->y, a->z - b->z};
}

const CKVector3* ScaleVector3(CKVector3* out, const CKVector3* v, float s) {
  *out = Scaled(*v, s);
  return v;
}

CKVector3* Vec3Scale(CKVector3* v, float s) {
  *v = Scaled(*v, s);
  return v;
}

CKVector3* NegateVector3(CKVector3* out, const CKVector3* v) {
  *out = CKVector3{-v->x, -v->y, -v->z};
  return out;
}

// Cross returns a finished temporary before out is assigned; writing component by component would
// spoil an input that is also the output.
void CrossVector3(CKVector3* out, const CKVector3* a, const CKVector3* b) { *out = Cross(*a, *b); }

float GetVector3Length(const CKVector3* v) { return FastSqrt(Dot(*v, *v)); }

float Vec3Distance(const CKVector3* a, const CKVector3* b) {
  const CKVector3 d{a->x - b->x, a->y - b->y, a->z - b->z};
  return FastSqrt(Dot(d, d));
}

float NormalizeVector3(CKVector3* v) {
  const float length = FastSqrt(Dot(*v, *v));
  // The test is for exact zero and guards the division below. Components so small that their
  // squares underflow to 0 also end here, and the vector stays unscaled.
  if (length == 0.0f) return 0.0f;
  *v = Scaled(*v, 1.0f / length);
  return length;
}

// The downcast works because CKMatrix adds operations but no data to GfxMatrix. Memory from this
// pool has to go back through Destroy.
CKMatrix* CKMatrix::Create() { return static_cast<CKMatrix*>(GfxMatrixCreate()); }

void CKMatrix::Destroy(CKMatrix* m) { GfxMatrixDestroy(m); }

void CKMatrix::Add(const CKMatrix* a, const CKMatrix* b) {
  right = Combine(1.0f, a->right, 1.0f, b->right);
  up = Combine(1.0f, a->up, 1.0f, b->up);
  at = Combine(1.0f, a->at, 1.0f, b->at);
  pos = Combine(1.0f, a->pos, 1.0f, b->pos);
  // A sum of rotations does not keep unit rows: identity plus identity has 2 on its diagonal. Both
  // claims are therefore withdrawn.
  type &= ~(kGfxMatrixIdentity | kGfxMatrixNormal);
}

CKMatrix* CKMatrix::Multiply(const CKMatrix* a, const CKMatrix* b) {
  GfxMatrixMultiply(this, a, b);
  return this;
}

CKMatrix* CKMatrix::PreTransform(const CKMatrix* m) {
  GfxMatrixTransform(this, m, kGfxCombinePreConcat);
  return this;
}

CKMatrix* CKMatrix::PostTransform(const CKMatrix* m) {
  GfxMatrixTransform(this, m, kGfxCombinePostConcat);
  return this;
}

CKMatrix* CKMatrix::Invert(const CKMatrix* other) {
  GfxMatrixInvert(this, other);
  return this;
}

CKMatrix* CKMatrix::Orthonormalize() {
  GfxMatrixOrthoNormalize(this, this);
  return this;
}

CKMatrix* CKMatrix::SetRotationDegrees(const CKVector3* axis, float degrees) {
  GfxMatrixRotate(this, axis, degrees, kGfxCombineReplace);
  return this;
}

void CKMatrix::TransformPoints(CKVector3* dst, const CKVector3* src, std::int32_t count) const {
  GfxV3dTransformPoints(dst, src, count, this);
}

void CKMatrix::TransformVectors(CKVector3* dst, const CKVector3* src, std::int32_t count) const {
  GfxV3dTransformVectors(dst, src, count, this);
}

// Writes the rotation rows outright instead of combining with the old ones. A quarter turn with
// selector 0 gives right = (0, 1, 0) and up = (-1, 0, 0); with selector 1 it gives right = (0, 0,
// -1) and at = (1, 0, 0).
void CKMatrix::SetAxisRotation(std::int32_t selector, float radians) {
  type = kGfxMatrixOrthonormal;
  const float c = static_cast<float>(std::cos(static_cast<double>(radians)));
  const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
  switch (selector) {
    case 0:
      right = CKVector3{c, s, 0.0f};
      up = CKVector3{-s, c, 0.0f};
      at = CKVector3{0.0f, 0.0f, 1.0f};
      break;
    case 1:
      right = CKVector3{c, 0.0f, -s};
      up = CKVector3{0.0f, 1.0f, 0.0f};
      at = CKVector3{s, 0.0f, c};
      break;
    case 2:
      right = CKVector3{1.0f, 0.0f, 0.0f};
      up = CKVector3{0.0f, c, s};
      at = CKVector3{0.0f, -s, c};
      break;
    default:
      break;
  }
}

// Mixes the matrix's own rows, so the turn is about its current at axis and pos stays put. From
// the identity, 90 degrees gives right = (0, -1, 0) and up = (1, 0, 0), the opposite sense to
// SetAxisRotation's selector 0.
void CKMatrix::Roll(float degrees) {
  const double radians = degrees * kDegreesToRadiansRoll;
  const float c = static_cast<float>(std::cos(radians));
  const float s = static_cast<float>(std::sin(radians));
  // The old right row is still needed for the up row after right has been overwritten.
  const GfxV3d r = right;
  right = Combine(c, r, -s, up);
  up = Combine(c, up, s, r);
  type &= ~kGfxMatrixIdentity;
}

// Works like Roll on the right and at rows, but turns in the same sense as SetAxisRotation's
// selector 1: 90 degrees from the identity gives right = (0, 0, -1).
void CKMatrix::Yaw(float degrees) {
  const double radians = degrees * kDegreesToRadiansRoll;
  const float c = static_cast<float>(std::cos(radians));
  const float s = static_cast<float>(std::sin(radians));
  const GfxV3d r = right;
  right = Combine(c, r, -s, at);
  at = Combine(c, at, s, r);
  type &= ~kGfxMatrixIdentity;
}

// Moves the point to the origin, rotates, then moves back. With pos (3, 0, 0), point (1, 0, 0) and
// 180 degrees about y, pos goes to (2, 0, 0), (-2, 0, 0) and finally (-1, 0, 0). The point must
// not be this matrix's own pos row, because it is read again after pos has changed.
void CKMatrix::RotateAboutPoint(const CKVector3* point, const CKVector3* axis, float degrees) {
  pos = Combine(1.0f, pos, -1.0f, *point);
  // Cleared before the call, so that the rotation receives a type word that agrees with the
  // shifted position.
  type &= ~kGfxMatrixIdentity;
  GfxMatrixRotate(this, axis, degrees, kGfxCombinePostConcat);
  pos = Combine(1.0f, pos, 1.0f, *point);
}

void CKMatrix::RotateKeepPosition(const CKVector3* axis, float degrees) {
  // Post-concatenation swings the position about the origin as well, so it is saved here and put
  // back afterwards.
  const GfxV3d saved = pos;
  GfxMatrixRotate(this, axis, degrees, kGfxCombinePostConcat);
  pos = saved;
  type &= ~kGfxMatrixIdentity;
}

// In this family the first name part gives the kept row. The hint b stands in for the row that is
// neither kept nor made from the cross product; here it is an approximate up.
bool CKMatrix::SetOrientationRight(const CKVector3* a, const CKVector3* b) {
  return BuildOrientation(this, a, Row::Right, Cross(*a, *b), Row::At, Row::Up, true);  // up = at x right
}

// The hint is an approximate right vector, not an at vector. With a = (0, 1, 0) and b = (1, 0, 0),
// b x a gives at = (0, 0, 1), and up x at gives right = (1, 0, 0).
bool CKMatrix::SetOrientationUpAt(const CKVector3* a, const CKVector3* b) {
  return BuildOrientation(this, a, Row::Up, Cross(*b, *a), Row::At, Row::Right, false);  // right = up x at
}

// Here the hint is an approximate at vector, since up x at gives right.
bool CKMatrix::SetOrientationUpRight(const CKVector3* a, const CKVector3* b) {
  return BuildOrientation(this, a, Row::Up, Cross(*a, *b), Row::Right, Row::At, true);  // at = right x up
}

// Here the hint is an approximate right vector, since at x right gives up.
bool CKMatrix::SetOrientationAtUp(const CKVector3* a, const CKVector3* b) {
  return BuildOrientation(this, a, Row::At, Cross(*a, *b), Row::Up, Row::Right, true);  // right = up x at
}

// Here the hint is an approximate up vector, since up x at gives right.
bool CKMatrix::SetOrientationAtRight(const CKVector3* a, const CKVector3* b) {
  return BuildOrientation(this, a, Row::At, Cross(*b, *a), Row::Right, Row::Up, false);  // up = at x right
}

const void* CKMatrix::TransformPointsStrided(void* dst, std::int32_t dstStride, const void* src,
                                             std::int32_t srcStride, std::int32_t count) const {
  return TransformStrided<true>(this, dst, dstStride, src, srcStride, count);
}

const void* CKMatrix::TransformVectorsStrided(void* dst, std::int32_t dstStride, const void* src,
                                              std::int32_t srcStride, std::int32_t count) const {
  return TransformStrided<false>(this, dst, dstStride, src, srcStride, count);
}

// Dot products with the rows multiply by the transpose, which equals the inverse only while the
// rows are orthonormal. The local copy allows dst and src to be the same array.
void CKMatrix::InverseRotateVectors(CKVector3* dst, const CKVector3* src, std::int32_t count) const {
  for (std::int32_t i = 0; i < count; ++i) {
    const CKVector3 v = src[i];
    dst[i] = CKVector3{Dot(v, right), Dot(v, up), Dot(v, at)};
  }
}

void CKMatrix::InverseTransformPoints(CKVector3* dst, const CKVector3* src, std::int32_t count) const {
  for (std::int32_t i = 0; i < count; ++i) {
    // The forward transform adds pos last, so its inverse must subtract pos first. With identity
    // rows and pos (5, 0, 0), the point (7, 0, 0) becomes (2, 0, 0).
    const CKVector3 d = Combine(1.0f, src[i], -1.0f, pos);
    dst[i] = CKVector3{Dot(d, right), Dot(d, up), Dot(d, at)};
  }
}

// The 64 bytes are the matrix as it lies in memory (little-endian, no
// pointers): right, type word, up, pad, at, pad, pos, pad.
bool CKMatrix::Save(CKStream* stream) {
  // Refreshes the type word in memory too, which is why Save is not const.
  GfxMatrixUpdateFlags(this, nullptr);
  return stream->Write(this, static_cast<std::int32_t>(sizeof(GfxMatrix))) ==
         static_cast<std::int32_t>(sizeof(GfxMatrix));
}

bool CKMatrix::Load(CKStream* stream) {
  constexpr std::int32_t kBytes = static_cast<std::int32_t>(sizeof(GfxMatrix));
  const std::int32_t left = stream->GetRemaining();
  if (left < kBytes) {
    PC_LOG(Error, "math", "matrix record at offset %d: 64 bytes expected, %d left", stream->Tell(), left);
    return false;
  }
  // Reading into a local keeps a short read from leaving the matrix half overwritten.
  GfxMatrix read;
  if (stream->Read(&read, kBytes) != kBytes) {
    PC_LOG(Error, "math", "matrix record: short read at offset %d", stream->Tell());
    return false;
  }
  std::memcpy(static_cast<GfxMatrix*>(this), &read, sizeof(read));
  return true;
}

void MatrixSetIdentity(CKMatrix* m) {
  m->right = CKVector3{1.0f, 0.0f, 0.0f};
  m->up = CKVector3{0.0f, 1.0f, 0.0f};
  m->at = CKVector3{0.0f, 0.0f, 1.0f};
  m->pos = CKVector3{0.0f, 0.0f, 0.0f};
  m->type = kGfxMatrixIdentityType;
}

void CopyMatrix(CKMatrix* dst, const CKMatrix* src) { *dst = *src; }

// The pointer leads into the matrix, and writing through it leaves the type word as it was. Use
// SetMatrixPos to move a matrix that may be flagged as identity.
CKVector3* MatrixGetPosition(CKMatrix* m) { return CKVector3::From(&m->pos); }

void SetMatrixPos(CKMatrix* m, const CKVector3* v) {
  m->pos = *v;
  // Only the identity claim is lost, since moving the matrix does not alter its three rotation
  // rows.
  m->type &= ~kGfxMatrixIdentity;
}

// A replaced row may no longer be of unit length or square to the others, so this and the two
// setters below clear the whole mask, not just the identity bit.
void SetMatrixRight(CKMatrix* m, const CKVector3* v) {
  m->right = *v;
  m->type &= ~kGfxMatrixIdentityType;
}

void SetMatrixUp(CKMatrix* m, const CKVector3* v) {
  m->up = *v;
  m->type &= ~kGfxMatrixIdentityType;
}

void MatrixSetAt(CKMatrix* m, const CKVector3* v) {
  m->at = *v;
  m->type &= ~kGfxMatrixIdentityType;
}

void MatrixScaleAxes(CKMatrix* m, float a, float b, float c) {
  m->right = Scaled(m->right, a);
  m->up = Scaled(m->up, b);
  m->at = Scaled(m->at, c);
  m->type &= ~(kGfxMatrixIdentity | kGfxMatrixNormal);
}

// Pass 0 or 1. The low byte of value is shifted as it is, so 3 at n = 4 sets bits 4 and 5.
void SetBit(std::uint32_t* word, std::int32_t n, std::int32_t value) {
  const std::uint32_t shift = static_cast<std::uint32_t>(n) & 31u;
  *word = (*word & ~(1u << shift)) | ((static_cast<std::uint32_t>(value) & 0xFFu) << shift);
}

void SetByteBit(std::uint8_t* byte, std::int32_t n, std::uint8_t value) {
  // Computed on a 32-bit word and stored as its low byte: bits 8..31 fall off.
  const std::uint32_t shift = static_cast<std::uint32_t>(n) & 31u;
  // With n = 9 both the cleared and the written bits lie above the low byte, so the stored byte
  // equals the one read.
  const std::uint32_t word = (*byte & ~(1u << shift)) | (static_cast<std::uint32_t>(value) << shift);
  *byte = static_cast<std::uint8_t>(word);
}

// Value must fit in width bits, since it is not masked and any excess would be ORed into the
// neighbouring field. Writing 2 at shift 4, width 3 into 0xFF clears mask 0x70, leaving 0x8F, and
// gives 0xAF.
void SetBitField(std::uint32_t* word, std::uint32_t value, std::int32_t shift, std::int32_t width) {
  const std::uint32_t s = static_cast<std::uint32_t>(shift) & 31u;
  const std::uint32_t w = static_cast<std::uint32_t>(width) & 31u;
  const std::uint32_t mask = ((1u << w) - 1u) << s;
  *word = (*word & ~mask) | (value << s);
}
