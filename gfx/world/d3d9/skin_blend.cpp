// The processor blend family: SSE members blend the weighted palette
// matrices and transform once, scalar members transform by each 3 x 4 entry
// and accumulate. One weight rule for both.
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "gfx/core/math_types.h"
#include "gfx/world/d3d9/skin_d3d9.h"

namespace {

// Skins vertices on the processor: for each vertex the weight rule decides how many bones count,
// the matching palette entries move position and normal, and three packed floats go to the
// vertex's place in the output. The eight entry points at the end only fix the blend kind and
// forward to one of two loops, which share the weight rule, the bone unpacking and the output
// addressing but read different palette layouts. Nothing is kept between calls. Bone numbers index
// the palette directly, so it must cover every bone the vertices can name.
enum class SkinBlendKind { kFour, kTwo, kOne, kRigid };

// How many weights of vertex w count (0 when the first bone alone moves it
// with weight 1).
int SkinWeightsThatCount(const float* w, SkinBlendKind kind) {
  // The kind is tested first, so w is not read for kOne and kRigid.
  if (kind == SkinBlendKind::kOne || kind == SkinBlendKind::kRigid || w[0] >= 1.0f) return 0;
  if (kind == SkinBlendKind::kTwo) return 2;
  // Weights are expected packed from the front: {0.5, 0.5, 0, 0.2} gives 2 and the last is
  // ignored. The negated test also sends a NaN to 2.
  if (!(w[2] > 0.0f)) return 2;
  return w[3] > 0.0f ? 4 : 3;
}

// Lowest byte first: 0x00030201 with k = 1 gives 2.
std::uint32_t SkinBone(std::uint32_t indices, int k) { return (indices >> (8 * k)) & 0xFFu; }

// The stride is in bytes, so the output may be one element inside an interleaved vertex.
char* SkinOut(void* base, std::int32_t v, std::int32_t stride) {
  return static_cast<char*>(base) + static_cast<std::ptrdiff_t>(v) * stride;
}

// Copies three lanes only, since a fourth float would overwrite whatever follows in the vertex.
// The aligned temporary serves _mm_store_ps; the target itself needs no alignment.
void SkinStore3(void* to, __m128 value) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, value);
  std::memcpy(to, lanes, 3 * sizeof(float));
}

void SkinBlendSSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette, SkinBlendKind kind) {
  for (std::int32_t v = 0; v < args.m_i32NumVertices; ++v) {
    const float* w = args.m_pWeights + 4 * v;
    const std::uint32_t indices = args.m_pBoneIndices[v];
    __m128 rows[4];
    const int counted = SkinWeightsThatCount(w, kind);
    if (counted == 0) {
      const GfxMatrix& m = palette[kind == SkinBlendKind::kRigid ? args.m_u32RigidBone : SkinBone(indices, 0)];
      // Each load takes four floats from an unaligned address; the fourth lane is carried along
      // and dropped by SkinStore3.
      rows[0] = _mm_loadu_ps(&m.right.x);
      rows[1] = _mm_loadu_ps(&m.up.x);
      rows[2] = _mm_loadu_ps(&m.at.x);
      rows[3] = _mm_loadu_ps(&m.pos.x);
    } else {
      rows[0] = rows[1] = rows[2] = rows[3] = _mm_setzero_ps();
      for (int k = 0; k < counted; ++k) {
        const GfxMatrix& m = palette[SkinBone(indices, k)];
        const __m128 weight = _mm_set1_ps(w[k]);
        rows[0] = _mm_add_ps(rows[0], _mm_mul_ps(weight, _mm_loadu_ps(&m.right.x)));
        rows[1] = _mm_add_ps(rows[1], _mm_mul_ps(weight, _mm_loadu_ps(&m.up.x)));
        rows[2] = _mm_add_ps(rows[2], _mm_mul_ps(weight, _mm_loadu_ps(&m.at.x)));
        rows[3] = _mm_add_ps(rows[3], _mm_mul_ps(weight, _mm_loadu_ps(&m.pos.x)));
      }
    }
    const float* p = args.m_pInPositions + 3 * v;
    // Row-vector product x * right + y * up + z * at + pos: with unrotated axes and pos (10, 0,
    // 0), the point (1, 2, 3) becomes (11, 2, 3).
    __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p[0]), rows[0]), _mm_mul_ps(_mm_set1_ps(p[1]), rows[1])),
                            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(p[2]), rows[2]), rows[3]));
    SkinStore3(SkinOut(args.m_pOutPositions, v, args.m_i32Stride), out);
    if (args.m_pOutNormals != nullptr && args.m_pInNormals != nullptr) {
      const float* n = args.m_pInNormals + 3 * v;
      out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(n[0]), rows[0]), _mm_mul_ps(_mm_set1_ps(n[1]), rows[1])),
                       _mm_mul_ps(_mm_set1_ps(n[2]), rows[2]));
      SkinStore3(SkinOut(args.m_pOutNormals, v, args.m_i32Stride), out);
    }
  }
}

// One vertex's sums, kept in locals so that the bone loop works in registers.
struct SkinScalarSums {
  float m_fP[3] = {0.0f, 0.0f, 0.0f};
  float m_fN[3] = {0.0f, 0.0f, 0.0f};
};

// Row r yields output coordinate r. The translation is weighted too: two bones at 0.5 that shift x
// by 2 and 4 shift it by 3 together.
inline void SkinAddBone(SkinScalarSums* sums, const GfxSkinMatrix3x4& m, float weight, float x, float y, float z,
                        const float* n) {
  for (int r = 0; r < 3; ++r) {
    const float* row = m.m_fRow[r];
    sums->m_fP[r] += weight * (row[0] * x + row[1] * y + row[2] * z + row[3]);
  }
  if (n == nullptr) return;
  const float a = n[0], b = n[1], c = n[2];
  for (int r = 0; r < 3; ++r) {
    const float* row = m.m_fRow[r];
    sums->m_fN[r] += weight * (row[0] * a + row[1] * b + row[2] * c);
  }
}

void SkinBlendScalar(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette, SkinBlendKind kind) {
  const bool normals = args.m_pOutNormals != nullptr && args.m_pInNormals != nullptr;
  for (std::int32_t v = 0; v < args.m_i32NumVertices; ++v) {
    const float* w = args.m_pWeights + 4 * v;
    const std::uint32_t indices = args.m_pBoneIndices[v];
    const float* p = args.m_pInPositions + 3 * v;
    const float x = p[0], y = p[1], z = p[2];
    const float* n = normals ? args.m_pInNormals + 3 * v : nullptr;
    SkinScalarSums sums;
    const int counted = SkinWeightsThatCount(w, kind);
    if (counted == 0) {
      // Full weight is passed instead of w[0], so a first weight of 1.2 does not scale the vertex.
      // The loop below then runs zero times.
      SkinAddBone(&sums, palette[kind == SkinBlendKind::kRigid ? args.m_u32RigidBone : SkinBone(indices, 0)], 1.0f, x,
                  y, z, n);
    }
    for (int k = 0; k < counted; ++k) SkinAddBone(&sums, palette[SkinBone(indices, k)], w[k], x, y, z, n);
    std::memcpy(SkinOut(args.m_pOutPositions, v, args.m_i32Stride), sums.m_fP, sizeof(sums.m_fP));
    if (normals) std::memcpy(SkinOut(args.m_pOutNormals, v, args.m_i32Stride), sums.m_fN, sizeof(sums.m_fN));
  }
}

}  // namespace

void GfxSkinTransformVerticesSSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette) {
  SkinBlendSSE(args, palette, SkinBlendKind::kFour);
}
void GfxSkinBlend2SSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette) {
  SkinBlendSSE(args, palette, SkinBlendKind::kTwo);
}
void GfxSkinBlend1SSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette) {
  SkinBlendSSE(args, palette, SkinBlendKind::kOne);
}
// The bone index array is read for each vertex even though m_u32RigidBone decides, so it must be
// valid here too.
void GfxSkinRigidSSE(const GfxSkinBlendArgs& args, const GfxMatrix* palette) {
  SkinBlendSSE(args, palette, SkinBlendKind::kRigid);
}
void GfxSkinBlend4(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette) {
  SkinBlendScalar(args, palette, SkinBlendKind::kFour);
}
void GfxSkinBlend2(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette) {
  SkinBlendScalar(args, palette, SkinBlendKind::kTwo);
}
void GfxSkinBlend1(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette) {
  SkinBlendScalar(args, palette, SkinBlendKind::kOne);
}
void GfxSkinRigid(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette) {
  SkinBlendScalar(args, palette, SkinBlendKind::kRigid);
}
