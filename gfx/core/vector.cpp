/*
 * Computes fast approximate square roots and reciprocal roots from lookup tables, and builds
 * vector length, normalising and matrix transforms around them. One shared module state holds both
 * tables, the four installed transform routines and an open count. `GfxVectorOpen` must succeed
 * before roots of non-zero values are taken, since it allocates and fills the tables; the matching
 * last close frees them. The public transforms only forward to the installed routines, which start
 * out as the generic ones here and can be replaced.
 */
#include "gfx/core/vector.h"

#include <bit>
#include <cmath>

#include "gfx/core/detail/math_support.h"

namespace {

// One exponent bit and eleven mantissa bits make a 12-bit index, hence 4096 entries.
constexpr std::int32_t kTableEntries = 4096;
constexpr std::uint32_t kTableHint = 0x40401;

struct VectorModule {
  // Index bits: bit 11 = lowest exponent bit, bits 0..10 = top mantissa bits.
  // Each entry holds the root's bits minus the exponent part that the lookup
  // adds back from the argument.
  std::uint32_t* sqrtTable = nullptr;
  std::uint32_t* invSqrtTable = nullptr;
  GfxV3dTransformFn point = GfxV3dTransformPointGeneric;
  GfxV3dTransformArrayFn points = GfxV3dTransformPointsGeneric;
  GfxV3dTransformFn vector = GfxV3dTransformVectorGeneric;
  GfxV3dTransformArrayFn vectors = GfxV3dTransformVectorsGeneric;
  // The tables exist exactly while this is above 0.
  std::int32_t openCount = 0;
};

VectorModule g_vector;

inline std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float FromBits(std::uint32_t u) { return std::bit_cast<float>(u); }

void BuildTables(std::uint32_t* sqrtTable, std::uint32_t* invTable) {
  // Walk x from 1.0 through [1, 4) in steps of 4096 mantissa units: [1, 2)
  // fills entries 2048.. (odd exponent), [2, 4) fills entries 0.. (even).
  std::uint32_t x = 0x3F800000u;
  for (std::int32_t i = 0; i < 2048; ++i, x += 0x1000) {
    const double v = FromBits(x);
    // The constant removed here is what the lookup adds back for the same argument. For 1.0 the
    // entry is 0x3F800000 - 0x1FC00000 = 0x1FC00000. The lookup of 4.0 uses the same entry and
    // adds 0x20400000, giving 0x40000000, which is 2.0.
    sqrtTable[2048 + i] = Bits(static_cast<float>(std::sqrt(v))) - 0x1FC00000u;
    invTable[2048 + i] = Bits(static_cast<float>(1.0 / std::sqrt(v))) - 0x20000000u;
  }
  // `x` carries on from the first loop: 2048 steps of 0x1000 have brought it to 0x40000000, which
  // is 2.0. With the other exponent parity the two constants change places.
  for (std::int32_t i = 0; i < 2048; ++i, x += 0x1000) {
    const double v = FromBits(x);
    sqrtTable[i] = Bits(static_cast<float>(std::sqrt(v))) - 0x20000000u;
    invTable[i] = Bits(static_cast<float>(1.0 / std::sqrt(v))) - 0x1FC00000u;
  }
}

inline float SquaredLength(const GfxV3d* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }

}  // namespace

float GfxSqrt(float x) {
  const std::uint32_t a = Bits(x);
  if (a == 0) return 0.0f;
  // A carry out of the mantissa is harmless because index and exponent are both taken from `e`:
  // 0x3FFFFFFF, just below 2.0, becomes 0x400007FF and uses entry 0, the one for 2.0.
  const std::uint32_t e = a + 2048;  // round the mantissa to the nearest table step
  return FromBits(g_vector.sqrtTable[(e >> 12) & 0xFFF] + ((e >> 1) & 0x3FC00000u));
}

float GfxInvSqrt(float x) {
  const std::uint32_t a = Bits(x);
  // Zero answers 0 rather than infinity, so callers that need to notice it must test for it
  // themselves.
  if (a == 0) return 0.0f;
  const std::uint32_t e = a + 2048;
  // Inverting the bits negates the exponent before it is halved. For 4.0 the masked part is
  // 0x1F800000; with the entry 0x1F800000 this gives 0x3F000000, which is 0.5.
  return FromBits(g_vector.invSqrtTable[(e >> 12) & 0xFFF] + ((~e >> 1) & 0x3FC00000u));
}

float GfxV3dLength(const GfxV3d* v) { return GfxSqrt(SquaredLength(v)); }

float GfxV3dNormalize(GfxV3d* dst, const GfxV3d* src) {
  const float sq = SquaredLength(src);
  const float length = GfxSqrt(sq);
  // A zero vector has no direction: the result is the zero vector, an error is recorded and 0 is
  // returned.
  if (!(length > 0.0f)) {
    *dst = GfxV3d{0.0f, 0.0f, 0.0f};
    GfxMathRecordError(1, kGfxMathErrZeroLengthVector);
    return 0.0f;
  }
  const float k = GfxInvSqrt(sq);
  *dst = GfxV3d{src->x * k, src->y * k, src->z * k};
  return length;
}

float GfxV2dNormalize(float dst[2], const float src[2]) {
  const float sq = src[0] * src[0] + src[1] * src[1];
  const float length = GfxSqrt(sq);
  if (!(length > 0.0f)) {
    dst[0] = 0.0f;
    dst[1] = 0.0f;
    GfxMathRecordError(1, kGfxMathErrZeroLengthVector);
    return 0.0f;
  }
  const float k = GfxInvSqrt(sq);
  // Both products are formed before either is stored, so `dst` may be the same array as `src`.
  const float x = src[0] * k;
  const float y = src[1] * k;
  dst[0] = x;
  dst[1] = y;
  return length;
}

GfxV3d* GfxV3dTransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  g_vector.point(dst, src, m);
  return dst;
}

// The processor-specific array routines handle at least one element, so a
// count below 1 never reaches the installed routine.
GfxV3d* GfxV3dTransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  if (count > 0) g_vector.points(dst, src, count, m);
  return dst;
}

GfxV3d* GfxV3dTransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  g_vector.vector(dst, src, m);
  return dst;
}

GfxV3d* GfxV3dTransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  if (count > 0) g_vector.vectors(dst, src, count, m);
  return dst;
}

// Each null argument puts the generic routine back in its own slot, so four nulls restore the
// defaults.
std::int32_t GfxVectorSetTransformFunctions(GfxV3dTransformFn point, GfxV3dTransformArrayFn points,
                                            GfxV3dTransformFn vector, GfxV3dTransformArrayFn vectors) {
  g_vector.point = point ? point : GfxV3dTransformPointGeneric;
  g_vector.points = points ? points : GfxV3dTransformPointsGeneric;
  g_vector.vector = vector ? vector : GfxV3dTransformVectorGeneric;
  g_vector.vectors = vectors ? vectors : GfxV3dTransformVectorsGeneric;
  return 1;
}

void GfxVectorGetTransformFunctions(GfxV3dTransformFn* point, GfxV3dTransformArrayFn* points,
                                    GfxV3dTransformFn* vector, GfxV3dTransformArrayFn* vectors) {
  *point = g_vector.point;
  *points = g_vector.points;
  *vector = g_vector.vector;
  *vectors = g_vector.vectors;
}

GfxV3d* GfxV3dTransformPointGeneric(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  // The source is read completely before the first store, which allows transforming a point in
  // place.
  const float x = src->x, y = src->y, z = src->z;
  dst->x = x * m->right.x + y * m->up.x + z * m->at.x + m->pos.x;
  dst->y = x * m->right.y + y * m->up.y + z * m->at.y + m->pos.y;
  dst->z = x * m->right.z + y * m->up.z + z * m->at.z + m->pos.z;
  return dst;
}

// The array routines take the matrix into locals once: a destination never
// overlaps the matrix, so the rows need not be reloaded after each store.
GfxV3d* GfxV3dTransformPointsGeneric(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  const GfxMatrix k = *m;
  for (std::int32_t i = 0; i < count; ++i) GfxV3dTransformPointGeneric(dst + i, src + i, &k);
  return dst;
}

// Leaves out `pos`, so directions are rotated and scaled but not moved.
GfxV3d* GfxV3dTransformVectorGeneric(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  const float x = src->x, y = src->y, z = src->z;
  dst->x = x * m->right.x + y * m->up.x + z * m->at.x;
  dst->y = x * m->right.y + y * m->up.y + z * m->at.y;
  dst->z = x * m->right.z + y * m->up.z + z * m->at.z;
  return dst;
}

GfxV3d* GfxV3dTransformVectorsGeneric(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  const GfxMatrix k = *m;
  for (std::int32_t i = 0; i < count; ++i) GfxV3dTransformVectorGeneric(dst + i, src + i, &k);
  return dst;
}

void* GfxVectorOpen() {
  // This runs on every open, nested ones too, and before the allocations that can fail. Custom
  // routines must therefore be installed after the open, and another open discards them.
  GfxVectorSetTransformFunctions(nullptr, nullptr, nullptr, nullptr);
  if (g_vector.openCount == 0) {
    auto* sqrtTable = static_cast<std::uint32_t*>(GfxMathAlloc(kTableEntries * sizeof(std::uint32_t), kTableHint));
    if (!sqrtTable) {
      GfxMathRecordError(kGfxMathModuleVector, kGfxMathErrOutOfMemory);
      return nullptr;
    }
    auto* invTable = static_cast<std::uint32_t*>(GfxMathAlloc(kTableEntries * sizeof(std::uint32_t), kTableHint));
    if (!invTable) {
      GfxMathFree(sqrtTable);
      GfxMathRecordError(kGfxMathModuleVector, kGfxMathErrOutOfMemory);
      return nullptr;
    }
    BuildTables(sqrtTable, invTable);
    // The tables are published only when both exist and are filled, so a failed open leaves the
    // state without tables and the count at 0.
    g_vector.sqrtTable = sqrtTable;
    g_vector.invSqrtTable = invTable;
  }
  ++g_vector.openCount;
  return &g_vector;
}

// Calls beyond the number of opens do nothing. The tables are freed by the last close only, while
// the installed transform routines stay as they are.
void GfxVectorClose() {
  if (g_vector.openCount <= 0) return;
  if (--g_vector.openCount > 0) return;
  GfxMathFree(g_vector.invSqrtTable);
  GfxMathFree(g_vector.sqrtTable);
  g_vector.invSqrtTable = nullptr;
  g_vector.sqrtTable = nullptr;
}

// Hands `object` back on success and null on failure, so the result serves as a success test.
void* GfxVectorModuleOpen(void* object, std::int32_t, std::int32_t) {
  return GfxVectorOpen() != nullptr ? object : nullptr;
}

void* GfxVectorModuleClose(void* object, std::int32_t, std::int32_t) {
  GfxVectorClose();
  return object;
}
