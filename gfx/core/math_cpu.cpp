/*
 * Picks the point and vector transform routines that suit the processor and puts floating-point
 * state into the mode they run in. Feature flags read through CPUID go to a chooser, and the
 * installer hands the chosen family's four functions to the vector code and one multiply function
 * to the matrix code. The x87 control word is modelled as a per-thread variable that nothing here
 * loads into the processor, while flush-to-zero is switched in the real MXCSR register. Installing
 * comes first and restoring last, on the same thread, because both kinds of state belong to a
 * thread.
 */
#include "gfx/core/math_cpu.h"

#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <xmmintrin.h>
#define GFX_MATH_X86 1
#else
#define GFX_MATH_X86 0
#endif

namespace {

// x87 control word: bits 0..5 exception masks, bits 8..9 precision control
// (0 = 24-bit single). 0x037F is the power-on word: all masked, 64-bit.
constexpr std::uint16_t kDefaultControlWord = 0x037F;
constexpr std::uint16_t kPrecisionControlMask = 0x0300;
constexpr std::uint16_t kExceptionMasks = 0x003F;
constexpr std::uint32_t kMxcsrFlushToZero = 0x8000;

// Each thread starts from the power-on word, so lowering precision on one thread leaves the others
// as they were.
thread_local std::uint16_t t_controlWord = kDefaultControlWord;
// One slot shared by all threads, not a stack: each save replaces the one before it.
std::uint16_t g_savedControlWord = kDefaultControlWord;

#if GFX_MATH_X86

// Row of a matrix with its fourth lane (type word or pad) replaced by a copy
// of the third, so that the type word never enters the arithmetic.
inline __m128 LoadRow(const GfxV3d* row, bool aligned) {
  const float* p = &row->x;
  const __m128 r = aligned ? _mm_load_ps(p) : _mm_loadu_ps(p);
  // Lanes become x, y, z, z. The load above reads four floats starting at x, so a row needs four
  // readable bytes after its z.
  return _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 1, 0));
}

// The four matrix rows held by value. They are read in full before a result is stored, so writing
// the destination cannot disturb the matrix in use.
struct SseRows {
  __m128 right, up, at, pos;
  explicit SseRows(const GfxMatrix* m) {
    // One test on the matrix address decides for all four rows, which relies on the rows lying at
    // multiples of 16 bytes from it. An aligned load from any other address would fault.
    const bool aligned = (reinterpret_cast<std::uintptr_t>(m) & 15u) == 0;
    right = LoadRow(&m->right, aligned);
    up = LoadRow(&m->up, aligned);
    at = LoadRow(&m->at, aligned);
    pos = LoadRow(&m->pos, aligned);
  }
};

// Computes (z * at + y * up) + (x * right + pos). Float addition is not associative, so regrouping
// the terms can change the last bits. With identity axes and pos (10, 20, 30), the point (2, 3, 4)
// gives (0, 3, 4) + (12, 20, 30) = (12, 23, 34).
inline __m128 SsePoint(const SseRows& rows, const GfxV3d* src) {
  const __m128 x = _mm_set1_ps(src->x);
  const __m128 y = _mm_set1_ps(src->y);
  const __m128 z = _mm_set1_ps(src->z);
  const __m128 zy = _mm_add_ps(_mm_mul_ps(z, rows.at), _mm_mul_ps(y, rows.up));
  const __m128 xp = _mm_add_ps(_mm_mul_ps(x, rows.right), rows.pos);
  return _mm_add_ps(zy, xp);
}

// Leaves out pos, so translation has no effect on directions. The sum is grouped as (y * up + x *
// right) + z * at, unlike the point version.
inline __m128 SseVector(const SseRows& rows, const GfxV3d* src) {
  const __m128 x = _mm_set1_ps(src->x);
  const __m128 y = _mm_set1_ps(src->y);
  const __m128 z = _mm_set1_ps(src->z);
  const __m128 yx = _mm_add_ps(_mm_mul_ps(y, rows.up), _mm_mul_ps(x, rows.right));
  return _mm_add_ps(_mm_mul_ps(z, rows.at), yx);
}

// First family: x and y in one 8-byte store, z in one 4-byte store.
inline void StoreSse(GfxV3d* dst, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(&dst->x), v);
  // movehl brings lane 2 down to lane 0, the only lane store_ss writes. Just 12 bytes are written,
  // so the next array element stays intact.
  _mm_store_ss(&dst->z, _mm_movehl_ps(v, v));
}

// Second family: three 4-byte stores.
inline void StoreSse2(GfxV3d* dst, __m128 v) {
  _mm_store_ss(&dst->x, v);
  _mm_store_ss(&dst->y, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
  _mm_store_ss(&dst->z, _mm_movehl_ps(v, v));
}

#endif  // GFX_MATH_X86

}  // namespace

std::int32_t GfxCpuHasSse() { return GfxCpuDetectFeatures().sse; }
std::int32_t GfxCpuHasSse2() { return GfxCpuDetectFeatures().sse2; }
std::int32_t GfxCpuHas3DNow() { return GfxCpuDetectFeatures().amd3DNow; }

GfxCpuFeatures GfxCpuDetectFeatures() {
  GfxCpuFeatures features;
#if GFX_MATH_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    // SSE2 implies SSE, so either bit sets the sse flag.
    features.sse = (edx & (1u << 25)) || (edx & (1u << 26)) ? 1 : 0;
    features.sse2 = (edx & (1u << 26)) ? 1 : 0;
  }
  const unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
  // Leaf 0x80000001 may be queried only when the processor reports an extended maximum that
  // reaches it.
  if (maxExtended > 0x80000000u && __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) {
    features.amd3DNow = (edx & (1u << 31)) ? 1 : 0;
  }
#endif
  return features;
}

// The save must come before the change, or the restore would bring back the lowered word.
void GfxFpuSetSinglePrecision() {
  g_savedControlWord = t_controlWord;
  GfxFpuForceSinglePrecision();
}

void GfxFpuRestore() { t_controlWord = g_savedControlWord; }

void GfxFpuForceSinglePrecision() {
  // Clears the precision field and masks all six exceptions, leaving other bits alone: 0x037F
  // becomes 0x007F.
  t_controlWord = static_cast<std::uint16_t>((t_controlWord & ~kPrecisionControlMask) | kExceptionMasks);
}

std::uint16_t GfxFpuGetControlWord() { return t_controlWord; }

void GfxSseSetFlushToZero(bool on) {
#if GFX_MATH_X86
  const unsigned csr = _mm_getcsr();
  // Only the flush bit changes; rounding mode and exception masks are kept. With it on, an SSE
  // result too small for a normal float becomes zero, as 1e-20f * 1e-20f does.
  _mm_setcsr(on ? (csr | kMxcsrFlushToZero) : (csr & ~kMxcsrFlushToZero));
#else
  (void)on;
#endif
}

bool GfxSseGetFlushToZero() {
#if GFX_MATH_X86
  return (_mm_getcsr() & kMxcsrFlushToZero) != 0;
#else
  return false;
#endif
}

// The x87 family evaluates the portable formula in order; with single
// precision in force each step rounds to float, which is what float
// arithmetic does here.
GfxV3d* GfxX87TransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  return GfxV3dTransformPointGeneric(dst, src, m);
}

GfxV3d* GfxX87TransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  return GfxV3dTransformPointsGeneric(dst, src, count, m);
}

GfxV3d* GfxX87TransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  return GfxV3dTransformVectorGeneric(dst, src, m);
}

GfxV3d* GfxX87TransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  return GfxV3dTransformVectorsGeneric(dst, src, count, m);
}

void GfxX87MatrixMultiply(GfxMatrix* dst, const GfxMatrix* a, const GfxMatrix* b) {
  GfxMatrixMultiplyGeneric(dst, a, b);
}

#if GFX_MATH_X86

// The array routines of the SSE families stop at a count below 1 rather
// than assuming at least one element.
GfxV3d* GfxSseTransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  StoreSse(dst, SsePoint(SseRows(m), src));
  return dst;
}

GfxV3d* GfxSseTransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  const SseRows rows(m);
  // Each element is read before it is stored, so dst may equal src. A dst that starts partway into
  // src would overwrite elements not yet read.
  for (std::int32_t i = 0; i < count; ++i) StoreSse(dst + i, SsePoint(rows, src + i));
  return dst;
}

GfxV3d* GfxSseTransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  StoreSse(dst, SseVector(SseRows(m), src));
  return dst;
}

GfxV3d* GfxSseTransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  const SseRows rows(m);
  for (std::int32_t i = 0; i < count; ++i) StoreSse(dst + i, SseVector(rows, src + i));
  return dst;
}

GfxV3d* GfxSse2TransformPoint(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  StoreSse2(dst, SsePoint(SseRows(m), src));
  return dst;
}

GfxV3d* GfxSse2TransformPoints(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  const SseRows rows(m);
  for (std::int32_t i = 0; i < count; ++i) StoreSse2(dst + i, SsePoint(rows, src + i));
  return dst;
}

GfxV3d* GfxSse2TransformVector(GfxV3d* dst, const GfxV3d* src, const GfxMatrix* m) {
  StoreSse2(dst, SseVector(SseRows(m), src));
  return dst;
}

GfxV3d* GfxSse2TransformVectors(GfxV3d* dst, const GfxV3d* src, std::int32_t count, const GfxMatrix* m) {
  const SseRows rows(m);
  for (std::int32_t i = 0; i < count; ++i) StoreSse2(dst + i, SseVector(rows, src + i));
  return dst;
}

#else  // no SSE unit: the families fall back to the portable routines

GfxV3d* GfxSseTransformPoint(GfxV3d* d, const GfxV3d* s, const GfxMatrix* m) { return GfxV3dTransformPointGeneric(d, s, m); }
GfxV3d* GfxSseTransformPoints(GfxV3d* d, const GfxV3d* s, std::int32_t n, const GfxMatrix* m) { return GfxV3dTransformPointsGeneric(d, s, n, m); }
GfxV3d* GfxSseTransformVector(GfxV3d* d, const GfxV3d* s, const GfxMatrix* m) { return GfxV3dTransformVectorGeneric(d, s, m); }
GfxV3d* GfxSseTransformVectors(GfxV3d* d, const GfxV3d* s, std::int32_t n, const GfxMatrix* m) { return GfxV3dTransformVectorsGeneric(d, s, n, m); }
GfxV3d* GfxSse2TransformPoint(GfxV3d* d, const GfxV3d* s, const GfxMatrix* m) { return GfxV3dTransformPointGeneric(d, s, m); }
GfxV3d* GfxSse2TransformPoints(GfxV3d* d, const GfxV3d* s, std::int32_t n, const GfxMatrix* m) { return GfxV3dTransformPointsGeneric(d, s, n, m); }
GfxV3d* GfxSse2TransformVector(GfxV3d* d, const GfxV3d* s, const GfxMatrix* m) { return GfxV3dTransformVectorGeneric(d, s, m); }
GfxV3d* GfxSse2TransformVectors(GfxV3d* d, const GfxV3d* s, std::int32_t n, const GfxMatrix* m) { return GfxV3dTransformVectorsGeneric(d, s, n, m); }

#endif  // GFX_MATH_X86

// A processor with SSE2 and 3DNow gets the Sse family, not Sse2. Portable is never returned.
GfxTransformFamily GfxMathChooseTransformFamily(const GfxCpuFeatures& features) {
  if (!features.sse) return GfxTransformFamily::X87;
  if (features.sse2 && !features.amd3DNow) return GfxTransformFamily::Sse2;
  return GfxTransformFamily::Sse;
}

// Restore before installing again: a second call would save the lowered 0x007F over the original
// 0x037F.
GfxTransformFamily GfxMathInstallProcessorRoutines(const GfxCpuFeatures& features) {
  GfxFpuSetSinglePrecision();
  if (features.sse) GfxSseSetFlushToZero(true);
  // The multiply is the same for every family; only the transforms differ.
  GfxMatrixSetMultiplyFunction(GfxX87MatrixMultiply);
  const GfxTransformFamily family = GfxMathChooseTransformFamily(features);
  switch (family) {
    case GfxTransformFamily::X87:
    case GfxTransformFamily::Portable:
      GfxVectorSetTransformFunctions(GfxX87TransformPoint, GfxX87TransformPoints, GfxX87TransformVector,
                                     GfxX87TransformVectors);
      break;
    case GfxTransformFamily::Sse:
      GfxVectorSetTransformFunctions(GfxSseTransformPoint, GfxSseTransformPoints, GfxSseTransformVector,
                                     GfxSseTransformVectors);
      break;
    case GfxTransformFamily::Sse2:
      GfxVectorSetTransformFunctions(GfxSse2TransformPoint, GfxSse2TransformPoints, GfxSse2TransformVector,
                                     GfxSse2TransformVectors);
      break;
  }
  return family;
}

// Takes the same features as the install, since sse decides whether flush-to-zero is cleared. The
// bit is turned off whatever it was before the install, and the installed functions stay in place.
void GfxMathRestoreProcessorState(const GfxCpuFeatures& features) {
  GfxFpuRestore();
  if (features.sse) GfxSseSetFlushToZero(false);
}
