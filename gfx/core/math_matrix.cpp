/*
 * Builds, combines, measures and inverts row-vector transforms, and uses the type word to skip
 * work: an operand marked as identity is copied, and a matrix marked orthonormal is inverted by
 * transposing. The combining operations therefore have to leave the type bits no stronger than the
 * rows justify. Full products go through one replaceable function pointer in the shared g_matrix,
 * which also holds the default tolerances and the open count. GfxMatrixOpen has to succeed before
 * matrices are taken from the pool, and the last matching close destroys that pool.
 */
#include "gfx/core/math_matrix.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "gfx/core/detail/math_support.h"
#include "gfx/core/object_lock.h"
#include "gfx/core/vector.h"

namespace {

struct MatrixModule {
  std::uint32_t identityMask = kGfxMatrixIdentity;
  GfxMatrixMultiplyFn multiply = GfxMatrixMultiplyGeneric;
  float tolerances[3] = {0.01f, 0.01f, 0.01f};  // normality, orthogonality, identity
  std::int32_t openCount = 0;
};

MatrixModule g_matrix;

constexpr float kDegreesToRadians = 0.017453292f;

// Tests the type bit, not the numbers. Code that writes rows directly has to clear the bit, or
// later products and inverses will treat the matrix as identity and ignore the new values.
inline bool CountsAsIdentity(const GfxMatrix* m) { return (m->type & g_matrix.identityMask) != 0; }


inline GfxV3d Scaled(const GfxV3d& v, float k) { return GfxV3d{v.x * k, v.y * k, v.z * k}; }

inline GfxV3d Normalised(const GfxV3d& v) { return Scaled(v, GfxInvSqrt(GfxV3dDot(v, v))); }

bool ValidCombine(std::int32_t combine) {
  if (combine >= kGfxCombineReplace && combine <= kGfxCombinePostConcat) return true;
  GfxMathRecordError(kGfxMathModuleMatrix, kGfxMathErrInvalidEnum);
  return false;
}

// Product into a temporary, so that dst may be an operand.
void MultiplyInto(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b, std::uint32_t type) {
  // Starts from a copy of dst because the multiply function writes only the twelve floats; the
  // pads would otherwise be indeterminate when the whole struct is copied back.
  GfxMatrix product = *dst;
  g_matrix.multiply(&product, a, b);
  product.type = type;
  *dst = product;
}

}  // namespace

// Matrices are also made and given back on the streaming thread (sector
// meshes), so the pool is taken under the engine's object lock, as frames are.
GfxMatrix* GfxMatrixCreate() {
  const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
  GfxMatrix* m = GfxMathMatrixPoolAlloc();
  if (!m) return nullptr;
  // Zeroing first gives the pads a defined value, since the identity helper sets only the rows.
  std::memset(m, 0, sizeof(*m));
  GfxMatrixSetIdentityRows(m);
  m->type = kGfxMatrixIdentityType;
  return m;
}

std::int32_t GfxMatrixDestroy(GfxMatrix* m) {
  const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
  GfxMathMatrixPoolFree(m);
  return 1;
}

// Each axis row of a is treated as a direction and carried through the rows of b; the position row
// also adds b's position, as a point would. Rows are stored as they are computed, so an operand
// that shares memory with dst would be overwritten while still being read.
void GfxMatrixMultiplyGeneric(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b) {
  const auto row = [b](const GfxV3d& r) {
    return GfxV3d{r.x * b->right.x + r.y * b->up.x + r.z * b->at.x,
                  r.x * b->right.y + r.y * b->up.y + r.z * b->at.y,
                  r.x * b->right.z + r.y * b->up.z + r.z * b->at.z};
  };
  dst->right = row(a->right);
  dst->up = row(a->up);
  dst->at = row(a->at);
  const GfxV3d& p = a->pos;
  dst->pos = GfxV3d{p.x * b->right.x + p.y * b->up.x + p.z * b->at.x + b->pos.x,
                    p.x * b->right.y + p.y * b->up.y + p.z * b->at.y + b->pos.y,
                    p.x * b->right.z + p.y * b->up.z + p.z * b->at.z + b->pos.z};
}

GfxMatrix* GfxMatrixMultiply(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b) {
  if (CountsAsIdentity(a)) {
    *dst = *b;
  } else if (CountsAsIdentity(b)) {
    *dst = *a;
  } else {
    g_matrix.multiply(dst, a, b);
    // A bit survives only when both operands carry it: 0x3 with 0x3 stays 0x3, while 0x3 with 0
    // gives 0, so a product with a scaled matrix is not later inverted by transposing.
    dst->type = a->type & b->type;
  }
  return dst;
}

std::int32_t GfxMatrixSetMultiplyFunction(GfxMatrixMultiplyFn fn) {
  g_matrix.multiply = fn ? fn : GfxMatrixMultiplyGeneric;
  return 1;
}

GfxMatrix* GfxMatrixUpdateFlags(GfxMatrix* m, const float* tolerances) {
  const float* tol = tolerances ? tolerances : g_matrix.tolerances;
  // The measures are sums of squared errors, not lengths. A single row of length 1.04 gives
  // (1.0816 - 1)^2, about 0.0067, and passes the default 0.01; length 1.1 gives 0.21^2, about
  // 0.044, and fails.
  const bool normal = GfxMatrixNormalityError(m) <= tol[0];
  const bool orthogonal = GfxMatrixOrthogonalityError(m) <= tol[1];
  std::uint32_t type = m->type & ~kGfxMatrixIdentityType;
  if (normal) type |= kGfxMatrixNormal;
  if (orthogonal) type |= kGfxMatrixOrthogonal;
  // Identity is granted only on top of both other bits, because the shortcuts that read it copy
  // the other operand's type word as well.
  if (normal && orthogonal && GfxMatrixIdentityError(m) <= tol[2]) type |= kGfxMatrixIdentity;
  m->type = type;
  return m;
}

// Nothing is measured here. Until GfxMatrixUpdateFlags grants the bits again, the matrix goes
// through full products and the general inverse.
GfxMatrix* GfxMatrixMarkChanged(GfxMatrix* m) {
  m->type &= ~kGfxMatrixIdentityType;
  return m;
}

GfxMatrix* GfxMatrixOrthoNormalize(GfxMatrix* dst, const GfxMatrix* src) {
  GfxV3d r = src->right, u = src->up, a = src->at;
  const float ir = GfxInvSqrt(GfxV3dDot(r, r));
  const float iu = GfxInvSqrt(GfxV3dDot(u, u));
  const float ia = GfxInvSqrt(GfxV3dDot(a, a));
  r = Scaled(r, ir);
  u = Scaled(u, iu);
  a = Scaled(a, ia);

  enum class Keep { Right, Up, At };
  Keep keep;
  // A row whose inverse length is not positive cannot give a direction, so the case is chosen that
  // rebuilds it from the other two.
  if (ir <= 0.0f) {
    keep = Keep::Up;
  } else if (iu <= 0.0f) {
    keep = Keep::At;
  } else if (ia <= 0.0f) {
    keep = Keep::Right;
  } else {
    // Otherwise the pair of rows closest to perpendicular is used, as its cross product is the
    // best conditioned. With d1 = 0.1, d2 = 0.3 and d3 = 0.2, up and at are the best pair: right
    // is rebuilt from them, up is kept, and at is then corrected.
    const float d1 = std::fabs(GfxV3dDot(a, u));
    const float d2 = std::fabs(GfxV3dDot(a, r));
    const float d3 = std::fabs(GfxV3dDot(u, r));
    if (d1 < d2) {
      keep = d1 < d3 ? Keep::Up : Keep::Right;
    } else {
      keep = d2 < d3 ? Keep::At : Keep::Right;
    }
  }
  switch (keep) {
    case Keep::Up:
      r = Normalised(GfxV3dCross(u, a));
      a = Normalised(GfxV3dCross(r, u));
      break;
    case Keep::At:
      u = Normalised(GfxV3dCross(a, r));
      r = Normalised(GfxV3dCross(u, a));
      break;
    case Keep::Right:
      a = Normalised(GfxV3dCross(r, u));
      u = Normalised(GfxV3dCross(a, r));
      break;
  }
  const GfxV3d pos = src->pos;
  dst->right = r;
  dst->up = u;
  dst->at = a;
  dst->pos = pos;
  // Bits other than these come from dst's previous type word, not from src.
  dst->type = (dst->type & ~kGfxMatrixIdentity) | kGfxMatrixOrthonormal;
  return dst;
}

GfxMatrix* GfxMatrixRotate(GfxMatrix* m, const GfxV3d* axis, float degrees, std::int32_t combine) {
  const float radians = degrees * kDegreesToRadians;
  const GfxV3d unit = Normalised(*axis);
  // Double precision matters for small angles: at 0.01 degrees 1 - cos is about 1.5e-8, but a
  // float cosine would round to 1 and give 0.
  const double r = radians;
  GfxMatrixRotateUnitAxis(m, &unit, static_cast<float>(1.0 - std::cos(r)), static_cast<float>(std::sin(r)), combine);
  return m;
}

GfxMatrix* GfxMatrixRotateUnitAxis(GfxMatrix* m, const GfxV3d* unitAxis, float k, float s, std::int32_t combine) {
  if (!ValidCombine(combine)) return nullptr;
  const float x = unitAxis->x, y = unitAxis->y, z = unitAxis->z;
  GfxMatrix rot = *m;
  // Here k is 1 - cos and s is sin. For the z axis at 90 degrees both are 1, which gives right =
  // (0, 1, 0), up = (-1, 0, 0) and at = (0, 0, 1).
  rot.right = GfxV3d{1.0f - k * (1.0f - x * x), k * x * y + s * z, k * x * z - s * y};
  rot.up = GfxV3d{k * x * y - s * z, 1.0f - k * (1.0f - y * y), k * y * z + s * x};
  rot.at = GfxV3d{k * x * z + s * y, k * y * z - s * x, 1.0f - k * (1.0f - z * z)};
  rot.pos = GfxV3d{0.0f, 0.0f, 0.0f};
  rot.type = kGfxMatrixOrthonormal;
  if (combine == kGfxCombineReplace || CountsAsIdentity(m)) {
    *m = rot;
  } else if (combine == kGfxCombinePreConcat) {
    // A rotation preserves lengths and angles, so m keeps whichever of the two orthonormal bits it
    // had; the mask drops everything else.
    MultiplyInto(m, &rot, m, m->type & kGfxMatrixOrthonormal);
  } else {
    MultiplyInto(m, m, &rot, m->type & kGfxMatrixOrthonormal);
  }
  return m;
}

GfxMatrix* GfxMatrixInvert(GfxMatrix* dst, const GfxMatrix* src) {
  if (CountsAsIdentity(src)) {
    *dst = *src;
    return dst;
  }
  if ((src->type & kGfxMatrixOrthonormal) != kGfxMatrixOrthonormal) return GfxMatrixInvertGeneral(dst, src);
  // The inverse of a rotation is its transpose, and the new position is the old one projected on
  // the old axes and negated. With unrotated axes, position (5, 0, 0) becomes (-5, 0, 0).
  dst->right = GfxV3d{src->right.x, src->up.x, src->at.x};
  dst->up = GfxV3d{src->right.y, src->up.y, src->at.y};
  dst->at = GfxV3d{src->right.z, src->up.z, src->at.z};
  const GfxV3d& p = src->pos;
  dst->pos = GfxV3d{-GfxV3dDot(p, src->right), -GfxV3dDot(p, src->up), -GfxV3dDot(p, src->at)};
  dst->type = kGfxMatrixOrthonormal;
  return dst;
}

GfxMatrix* GfxMatrixInvertGeneral(GfxMatrix* dst, const GfxMatrix* src) {
  const GfxV3d& r = src->right;
  const GfxV3d& u = src->up;
  const GfxV3d& a = src->at;
  // Adjugate: the columns of the inverse are the cross products of the rows.
  const GfxV3d ua = GfxV3dCross(u, a);
  const GfxV3d ar = GfxV3dCross(a, r);
  const GfxV3d ru = GfxV3dCross(r, u);
  const float det = GfxV3dDot(r, ua);
  // Without scaling, k stays 1 and the division by zero is avoided.
  const bool scale = !(det == 0.0f && !std::signbit(det));
  const float k = scale ? 1.0f / det : 1.0f;
  GfxMatrix inv;
  // For rows (2, 0, 0), (0, 4, 0) and (0, 0, 5) the determinant is 40 and ua is (20, 0, 0), so the
  // first entry becomes 20 / 40 = 0.5.
  inv.right = GfxV3d{ua.x * k, ar.x * k, ru.x * k};
  inv.up = GfxV3d{ua.y * k, ar.y * k, ru.y * k};
  inv.at = GfxV3d{ua.z * k, ar.z * k, ru.z * k};
  const GfxV3d& p = src->pos;
  dst->right = inv.right;
  dst->up = inv.up;
  dst->at = inv.at;
  dst->pos = GfxV3d{-(p.x * inv.right.x + p.y * inv.up.x + p.z * inv.at.x),
                    -(p.x * inv.right.y + p.y * inv.up.y + p.z * inv.at.y),
                    -(p.x * inv.right.z + p.y * inv.up.z + p.z * inv.at.z)};
  // No hint is claimed for a general inverse; GfxMatrixUpdateFlags can measure it afterwards.
  dst->type = 0;
  return dst;
}

GfxMatrix* GfxMatrixScale(GfxMatrix* m, const GfxV3d* s, std::int32_t combine) {
  if (!ValidCombine(combine)) return nullptr;
  if (combine == kGfxCombineReplace) {
    GfxMatrixSetIdentityRows(m);
    m->right.x = s->x;
    m->up.y = s->y;
    m->at.z = s->z;
  } else if (combine == kGfxCombinePreConcat) {
    // Scaling first stretches whole axis rows and leaves the position alone; scaling last, below,
    // multiplies columns and so moves the position too.
    m->right = Scaled(m->right, s->x);
    m->up = Scaled(m->up, s->y);
    m->at = Scaled(m->at, s->z);
  } else {
    for (GfxV3d* row : {&m->right, &m->up, &m->at, &m->pos}) {
      row->x *= s->x;
      row->y *= s->y;
      row->z *= s->z;
    }
  }
  m->type &= ~kGfxMatrixIdentityType;
  return m;
}

GfxMatrix* GfxMatrixTranslate(GfxMatrix* m, const GfxV3d* t, std::int32_t combine) {
  if (!ValidCombine(combine)) return nullptr;
  if (combine == kGfxCombineReplace) {
    GfxMatrixSetIdentityRows(m);
    m->pos = *t;
    m->type |= kGfxMatrixOrthonormal;
  } else if (combine == kGfxCombinePreConcat) {
    // The offset is expressed in m's own axes: with right = (0, 1, 0), an offset of (1, 0, 0)
    // moves the position by (0, 1, 0).
    m->pos.x += t->x * m->right.x + t->y * m->up.x + t->z * m->at.x;
    m->pos.y += t->x * m->right.y + t->y * m->up.y + t->z * m->at.y;
    m->pos.z += t->x * m->right.z + t->y * m->up.z + t->z * m->at.z;
  } else {
    m->pos.x += t->x;
    m->pos.y += t->y;
    m->pos.z += t->z;
  }
  // Moving a matrix leaves its axis rows as they were, so only the identity bit has to go.
  m->type &= ~kGfxMatrixIdentity;
  return m;
}

GfxMatrix* GfxMatrixTransform(GfxMatrix* m, const GfxMatrix* t, std::int32_t combine) {
  if (!ValidCombine(combine)) return nullptr;
  if (combine == kGfxCombineReplace) {
    *m = *t;
  } else if (combine == kGfxCombinePreConcat) {
    if (CountsAsIdentity(t)) return m;
    if (CountsAsIdentity(m)) {
      *m = *t;
    } else {
      MultiplyInto(m, t, m, m->type & t->type);
    }
  } else {
    if (CountsAsIdentity(m)) {
      *m = *t;
    } else if (!CountsAsIdentity(t)) {
      MultiplyInto(m, m, t, m->type & t->type);
    }
  }
  return m;
}

// Signed volume spanned by the axis rows: 1 for a rotation, negative when the axes are mirrored.
float GfxMatrixDeterminant(const GfxMatrix* m) { return GfxV3dDot(m->right, GfxV3dCross(m->up, m->at)); }

// Squaring each dot product keeps errors of opposite sign from cancelling.
float GfxMatrixOrthogonalityError(const GfxMatrix* m) {
  const float ra = GfxV3dDot(m->right, m->at);
  const float au = GfxV3dDot(m->at, m->up);
  const float ru = GfxV3dDot(m->right, m->up);
  return ra * ra + au * au + ru * ru;
}

float GfxMatrixNormalityError(const GfxMatrix* m) {
  const float r = GfxV3dDot(m->right, m->right) - 1.0f;
  const float u = GfxV3dDot(m->up, m->up) - 1.0f;
  const float a = GfxV3dDot(m->at, m->at) - 1.0f;
  return r * r + u * u + a * a;
}

// The position counts as well, so a pure translation is not mistaken for identity unless it is
// within tolerance.
float GfxMatrixIdentityError(const GfxMatrix* m) {
  const GfxV3d r{m->right.x - 1.0f, m->right.y, m->right.z};
  const GfxV3d u{m->up.x, m->up.y - 1.0f, m->up.z};
  const GfxV3d a{m->at.x, m->at.y, m->at.z - 1.0f};
  return GfxV3dDot(r, r) + GfxV3dDot(u, u) + GfxV3dDot(a, a) + GfxV3dDot(m->pos, m->pos);
}

void* GfxMatrixOpen() {
  if (g_matrix.openCount == 0 && !GfxMathMatrixPoolCreate()) return nullptr;
  // Nested opens reset these settings too, so a custom multiply function has to be installed after
  // the last open.
  g_matrix.identityMask = kGfxMatrixIdentity;
  g_matrix.multiply = GfxMatrixMultiplyGeneric;
  g_matrix.tolerances[0] = g_matrix.tolerances[1] = g_matrix.tolerances[2] = 0.01f;
  ++g_matrix.openCount;
  return &g_matrix;
}

void GfxMatrixClose() {
  // An unmatched close is ignored, which keeps the count from going negative.
  if (g_matrix.openCount <= 0) return;
  if (--g_matrix.openCount == 0) GfxMathMatrixPoolDestroy();
}

void* GfxMatrixModuleOpen(void* object, std::int32_t, std::int32_t) {
  // Null reports the failure to the registry; otherwise the object is handed back unchanged.
  return GfxMatrixOpen() != nullptr ? object : nullptr;
}

void* GfxMatrixModuleClose(void* object, std::int32_t, std::int32_t) {
  GfxMatrixClose();
  return object;
}
