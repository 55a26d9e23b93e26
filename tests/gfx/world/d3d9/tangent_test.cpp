#include "gfx/world/d3d9/tangent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "gfx/core/memory.h"
#include "platform/d3d9/d3d9_types.h"

namespace {

// A unit quad in the xy plane facing +z; u runs along +x, v along +y.
const float kQuadPositions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const float kQuadNormals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
const float kQuadUvs[] = {0, 0, 1, 0, 0, 1, 1, 1};

GfxTangentSource TangentQuad(const GfxTangentMesh* mesh, bool strip) {
  return GfxTangentSource{kQuadPositions, kQuadNormals, nullptr, kQuadUvs, 4, strip, mesh, 1};
}

// The generator's scratch comes from the engine's memory functions; the C
// runtime's serve here.
class GfxTangent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GfxMemoryIsOpen()) {
      ASSERT_NE(GfxMemoryOpen(nullptr), 0);
      m_bOpened = true;
    }
  }
  void TearDown() override {
    if (m_bOpened) GfxMemoryClose();
  }
  bool m_bOpened = false;
};

TEST_F(GfxTangent, QuadAsListAndStrip) {
  const std::uint16_t list[] = {0, 1, 2, 2, 1, 3};
  const std::uint16_t strip[] = {0, 1, 2, 3};
  const GfxTangentMesh listMesh{list, 6, 0};
  const GfxTangentMesh stripMesh{strip, 4, 0};
  for (const auto& [mesh, isStrip] : {std::pair{&listMesh, false}, std::pair{&stripMesh, true}}) {
    float out[12] = {};
    EXPECT_EQ(GfxD3D9WriteTangents(d3d9::D3DDECLTYPE_FLOAT3, out, 12, TangentQuad(mesh, isStrip)), 12u);
    for (int v = 0; v < 4; ++v) {
      EXPECT_NEAR(out[v * 3], 1.0f, 1e-6f) << "vertex " << v << (isStrip ? " strip" : " list");
      EXPECT_NEAR(out[v * 3 + 1], 0.0f, 1e-6f);
      EXPECT_NEAR(out[v * 3 + 2], 0.0f, 1e-6f);
    }
  }
  // The same quad as two meshes, the second numbered from its lowest vertex.
  const std::uint16_t first[] = {0, 1, 2};
  const std::uint16_t second[] = {1, 0, 2};  // vertices 2, 1, 3
  const GfxTangentMesh meshes[] = {{first, 3, 0}, {second, 3, 1}};
  GfxTangentSource source = TangentQuad(meshes, false);
  source.m_u32MeshCount = 2;
  float out[12] = {};
  GfxD3D9WriteTangents(d3d9::D3DDECLTYPE_FLOAT3, out, 12, source);
  EXPECT_NEAR(out[9], 1.0f, 1e-6f) << "vertex 3 reached through the second mesh's lowest vertex";
}

TEST_F(GfxTangent, FlatTexCoordsAddNothing) {
  const float flatUvs[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const std::uint16_t list[] = {0, 1, 2};
  const GfxTangentMesh mesh{list, 3, 0};
  GfxTangentSource source = TangentQuad(&mesh, false);
  source.m_pTexCoords = flatUvs;
  float out[12];
  for (float& f : out) f = 7.0f;
  GfxD3D9WriteTangents(d3d9::D3DDECLTYPE_FLOAT3, out, 12, source);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 0.0f) << "component " << i << " (no NaN from a zero tangent)";
}

TEST_F(GfxTangent, WeldsSharedCornersAndSkipsBadIndices) {
  // Two triangles meeting at an edge duplicated in the vertex list (vertices
  // 3 and 4 repeat 1 and 2); their tangents differ but stay within the weld
  // angle, so duplicates end up with one averaged tangent.
  const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float uvs[] = {0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1.2f, 1.3f};
  const std::uint16_t list[] = {0, 1, 2, 4, 3, 5, 4, 3, 60};  // the last triangle names a vertex that does not exist
  const GfxTangentMesh mesh{list, 9, 0};
  const GfxTangentSource source{positions, normals, nullptr, uvs, 6, false, &mesh, 1};
  float out[18] = {};
  GfxD3D9WriteTangents(d3d9::D3DDECLTYPE_FLOAT3, out, 12, source);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[3 * 3 + c], out[1 * 3 + c]) << "vertex 3 welded to 1";
    EXPECT_EQ(out[4 * 3 + c], out[2 * 3 + c]) << "vertex 4 welded to 2";
  }
  for (int v = 0; v < 6; ++v) {
    const float* t = out + v * 3;
    EXPECT_NEAR(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), 1.0f, 1e-5f) << "vertex " << v;
  }
  EXPECT_NE(out[0 * 3 + 1], out[1 * 3 + 1]) << "vertex 0 only sees the first triangle";
}

TEST_F(GfxTangent, CompressedNormalsAndPackedOutput) {
  const std::int8_t normals[] = {0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0};
  const std::uint16_t list[] = {0, 1, 2, 2, 1, 3};
  const GfxTangentMesh mesh{list, 6, 0};
  GfxTangentSource source = TangentQuad(&mesh, false);
  source.m_pNormals = nullptr;
  source.m_pCompressedNormals = normals;
  std::uint32_t out[4] = {};
  EXPECT_EQ(GfxD3D9WriteTangents(d3d9::D3DDECLTYPE_UBYTE4N, out, 4, source), 4u);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(out[v], 0xFF0000FFu) << "tangent (1, 0, 0) as UBYTE4N";
}

}  // namespace
