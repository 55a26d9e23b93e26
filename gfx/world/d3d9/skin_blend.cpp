// The processor blend family: SSE members blend the weighted palette
// matrices and transform once, scalar members transform by each 3 x 4 entry
// and accumulate. One weight rule for both.
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "gfx/core/math_types.h"
#include "gfx/world/d3d9/skin_d3d9.h"

namespace {

enum class SkinBlendKind { kFour, kTwo, kOne, kRigid };

// How many weights of vertex w count (0 when the first bone alone moves it
// with weight 1).
int SkinWeightsThatCount(const float* w, SkinBlendKind kind) {
  if (kind == SkinBlendKind::kOne || kind == SkinBlendKind::kRigid || w[0] >= 1.0f) return 0;
  if (kind == SkinBlendKind::kTwo) return 2;
  if (!(w[2] > 0.0f)) return 2;
  return w[3] > 0.0f ? 4 : 3;
}

std::uint32_t SkinBone(std::uint32_t indices, int k) { return (indices >> (8 * k)) & 0xFFu; }

char* SkinOut(void* base, std::int32_t v, std::int32_t stride) {
  return static_cast<char*>(base) + static_cast<std::ptrdiff_t>(v) * stride;
}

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

void SkinApply3x4(float* out, const GfxSkinMatrix3x4& m, const float* in, float weight, bool translate) {
  for (int r = 0; r < 3; ++r) {
    const float* row = m.m_fRow[r];
    out[r] += weight * (row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + (translate ? row[3] : 0.0f));
  }
}

void SkinBlendScalar(const GfxSkinBlendArgs& args, const GfxSkinMatrix3x4* palette, SkinBlendKind kind) {
  const bool normals = args.m_pOutNormals != nullptr && args.m_pInNormals != nullptr;
  for (std::int32_t v = 0; v < args.m_i32NumVertices; ++v) {
    const float* w = args.m_pWeights + 4 * v;
    const std::uint32_t indices = args.m_pBoneIndices[v];
    float position[3] = {}, normal[3] = {};
    const float* p = args.m_pInPositions + 3 * v;
    const float* n = normals ? args.m_pInNormals + 3 * v : nullptr;
    const int counted = SkinWeightsThatCount(w, kind);
    if (counted == 0) {
      const GfxSkinMatrix3x4& m = palette[kind == SkinBlendKind::kRigid ? args.m_u32RigidBone : SkinBone(indices, 0)];
      SkinApply3x4(position, m, p, 1.0f, true);
      if (normals) SkinApply3x4(normal, m, n, 1.0f, false);
    }
    for (int k = 0; k < counted; ++k) {
      const GfxSkinMatrix3x4& m = palette[SkinBone(indices, k)];
      SkinApply3x4(position, m, p, w[k], true);
      if (normals) SkinApply3x4(normal, m, n, w[k], false);
    }
    std::memcpy(SkinOut(args.m_pOutPositions, v, args.m_i32Stride), position, sizeof(position));
    if (normals) std::memcpy(SkinOut(args.m_pOutNormals, v, args.m_i32Stride), normal, sizeof(normal));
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
