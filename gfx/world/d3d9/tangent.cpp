/*
 * Builds tangents in three passes over scratch arrays: each triangle adds the direction in which u
 * grows to its three vertices, matching vertices are merged, and the sums are normalised. The
 * results are then encoded through GfxD3D9WriteVectors. The accumulator and the representative
 * table, both indexed by vertex number, link the passes, so their order is fixed.
 */
#include "gfx/world/d3d9/tangent.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"
#include "gfx/world/d3d9/vertex_element.h"

namespace {

GfxV3d TangentLoad3(const float* p, std::uint32_t vertex) {
  return GfxV3d{p[vertex * 3], p[vertex * 3 + 1], p[vertex * 3 + 2]};
}

// Float normals win when both kinds are present. With neither, the compressed pointer would be
// read as null, so TangentWeld checks first. A compressed 64 gives 0.5.
GfxV3d TangentNormal(const GfxTangentSource& source, std::uint32_t vertex) {
  if (source.m_pNormals != nullptr) return TangentLoad3(source.m_pNormals, vertex);
  const std::int8_t* n = source.m_pCompressedNormals + vertex * 4;
  constexpr float kScale = 1.0f / 128.0f;
  return GfxV3d{n[0] * kScale, n[1] * kScale, n[2] * kScale};
}

// Solves the two edges, written as combinations of tangent and bitangent, for the tangent. With
// texture coordinates (0,0), (1,0), (0,1) the determinant is 1 and the tangent equals e1; if u
// grows to 2 along e1, it is half of e1.
void TangentAddTriangle(const GfxTangentSource& source, GfxV3d* accum, std::uint32_t v0, std::uint32_t v1,
                        std::uint32_t v2) {
  const std::uint32_t n = source.m_u32VertexCount;
  if (v0 >= n || v1 >= n || v2 >= n) return;
  const GfxV3d p0 = TangentLoad3(source.m_pPositions, v0);
  const GfxV3d p1 = TangentLoad3(source.m_pPositions, v1);
  const GfxV3d p2 = TangentLoad3(source.m_pPositions, v2);
  const GfxV3d e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const GfxV3d e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  const float* uv = source.m_pTexCoords;
  const float du1 = uv[v1 * 2] - uv[v0 * 2];
  const float dv1 = uv[v1 * 2 + 1] - uv[v0 * 2 + 1];
  const float du2 = uv[v2 * 2] - uv[v0 * 2];
  const float dv2 = uv[v2 * 2 + 1] - uv[v0 * 2 + 1];
  const float det = du1 * dv2 - dv1 * du2;
  // Texture coordinates that collapse to a line or point give no direction. The negated test also
  // rejects NaN.
  if (!(std::fabs(det) > 1e-12f)) return;
  const GfxV3d t{(e1.x * dv2 - e2.x * dv1) / det, (e1.y * dv2 - e2.y * dv1) / det,
                 (e1.z * dv2 - e2.z * dv1) / det};
  // The sum is not normalised per triangle, so longer tangents weigh more at a shared vertex.
  for (const std::uint32_t v : {v0, v1, v2}) {
    accum[v].x += t.x;
    accum[v].y += t.y;
    accum[v].z += t.z;
  }
}

void TangentAccumulate(const GfxTangentSource& source, GfxV3d* accum) {
  for (std::uint32_t m = 0; m < source.m_u32MeshCount; ++m) {
    const GfxTangentMesh& mesh = source.m_pMeshes[m];
    const std::uint16_t* idx = mesh.m_pIndices;
    const std::uint32_t base = mesh.m_u32LowestVertex;
    if (idx == nullptr || mesh.m_u32IndexCount < 3) continue;
    // Odd strip triangles need no reversal here: swapping two vertices changes the sign of both
    // the numerator and the determinant, and the tangent stays the same.
    if (source.m_bTriangleStrip) {
      for (std::uint32_t i = 0; i + 2 < mesh.m_u32IndexCount; ++i) {
        if (idx[i] == idx[i + 1] || idx[i + 1] == idx[i + 2] || idx[i] == idx[i + 2]) continue;
        TangentAddTriangle(source, accum, base + idx[i], base + idx[i + 1], base + idx[i + 2]);
      }
    } else {
      for (std::uint32_t i = 0; i + 2 < mesh.m_u32IndexCount; i += 3)
        TangentAddTriangle(source, accum, base + idx[i], base + idx[i + 1], base + idx[i + 2]);
    }
  }
}

// Compares each axis on its own, so the tolerance is a small box rather than a sphere.
bool TangentSamePosition(const GfxV3d& a, const GfxV3d& b) {
  constexpr float kEpsilon = 1e-6f;
  return std::fabs(a.x - b.x) <= kEpsilon && std::fabs(a.y - b.y) <= kEpsilon && std::fabs(a.z - b.z) <= kEpsilon;
}

// Vertices that share a position and normal and whose tangents lie within
// cos 0.7 of each other are merged into the lowest-numbered one. rep[j] == j
// marks a representative; a welded vertex names a lower one.
void TangentWeld(const GfxTangentSource& source, GfxV3d* accum, std::uint32_t* rep) {
  const std::uint32_t n = source.m_u32VertexCount;
  const bool haveNormals = source.m_pNormals != nullptr || source.m_pCompressedNormals != nullptr;
  for (std::uint32_t i = 0; i < n; ++i) rep[i] = i;
  for (std::uint32_t i = 0; i < n; ++i) {
    const GfxV3d pi = TangentLoad3(source.m_pPositions, i);
    for (std::uint32_t j = i + 1; j < n; ++j) {
      if (rep[j] != j) continue;
      if (!TangentSamePosition(pi, TangentLoad3(source.m_pPositions, j))) continue;
      if (haveNormals && !(GfxV3dDot(TangentNormal(source, i), TangentNormal(source, j)) >= 0.9999f)) continue;
      const float lengths = std::sqrt(GfxV3dDot(accum[i], accum[i])) * std::sqrt(GfxV3dDot(accum[j], accum[j]));
      // A vertex with a zero tangent is not merged, which also keeps the division valid. The sum
      // in accum[i] changes with each merge, so later candidates are measured against the combined
      // direction.
      if (!(lengths > 0.0f) || !(GfxV3dDot(accum[i], accum[j]) / lengths > 0.7f)) continue;
      accum[i].x += accum[j].x;
      accum[i].y += accum[j].y;
      accum[i].z += accum[j].z;
      rep[j] = i;
    }
  }
}

}  // namespace

std::uint32_t GfxD3D9WriteTangents(std::uint32_t type, void* dest, std::uint32_t stride,
                                   const GfxTangentSource& source) {
  const std::uint32_t n = source.m_u32VertexCount;
  // No vertices: the element size is still reported, and neither dest nor the scratch memory is
  // touched.
  if (n == 0) return GfxD3D9DeclTypeSize(type);
  constexpr std::uint32_t kTangentScratchHint = 0x1050D;
  auto* accum = static_cast<GfxV3d*>(GfxMalloc(sizeof(GfxV3d) * n, kTangentScratchHint));
  auto* rep = static_cast<std::uint32_t*>(GfxMalloc(sizeof(std::uint32_t) * n, kTangentScratchHint));
  if (accum == nullptr || rep == nullptr) {
    GfxFree(accum);
    GfxFree(rep);
    return 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) accum[i] = GfxV3d{0.0f, 0.0f, 0.0f};

  TangentAccumulate(source, accum);
  TangentWeld(source, accum, rep);

  // Welded vertices name a lower vertex, so walking upwards always copies a
  // tangent that is already final.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (rep[i] != i) {
      accum[i] = accum[rep[i]];
      continue;
    }
    const float lengthSq = GfxV3dDot(accum[i], accum[i]);
    // A vertex that received no tangent stays at zero and is written as such, rather than divided
    // by zero.
    if (lengthSq > 0.0f) {
      const float inv = 1.0f / std::sqrt(lengthSq);
      accum[i].x *= inv;
      accum[i].y *= inv;
      accum[i].z *= inv;
    }
  }

  auto* out = static_cast<std::uint8_t*>(dest);
  std::uint32_t size = GfxD3D9DeclTypeSize(type);
  for (std::uint32_t i = 0; i < n; ++i, out += stride) {
    const float tangent[3] = {accum[i].x, accum[i].y, accum[i].z};
    // One vector per call, because the encoder advances by stride itself and each call starts at
    // its own vertex.
    size = GfxD3D9WriteVectors(type, out, tangent, 1, stride);
  }
  GfxFree(accum);
  GfxFree(rep);
  return size;
}
