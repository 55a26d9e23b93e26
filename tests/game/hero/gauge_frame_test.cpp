// Gauge quads and fans: the atlas cell of a frame, a bar gauge's corners for
// both sides, a radial gauge's rim, and the gauge textures' materials.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "game/common/gauge_frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_node.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// A node with two textured quads (positions x = 10 + vertex index, coordinates -1, so
// untouched corners show).
class GaugeFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& quad : m_Quads) {
      quad = std::make_unique<CGeometry>();
      GfxGeometry* geometry = GfxGeometryCreate(4, 2, kGfxGeometryPositions | kGfxGeometryTextured);
      ASSERT_NE(geometry, nullptr);
      GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[0], 0, 1, 2);
      GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[1], 0, 2, 3);
      GfxMaterial* material = GfxMaterialCreate();  // the mesh build groups triangles by material
      for (int t = 0; t < 2; ++t) GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
      GfxMaterialDestroy(material);
      for (int i = 0; i < 4; ++i) {
        geometry->m_pMorphTargets[0].m_pVerts[i] = {10.0f + i, 0.0f, 0.0f};
        geometry->m_pTexCoords[0][i] = {-1.0f, -1.0f};
      }
      quad->m_pAtomic = GfxAtomicCreate();
      GfxAtomicSetGeometry(quad->m_pAtomic, geometry, 0);
      GfxGeometryDestroy(geometry);  // the atomic holds it
    }
    m_Quads[0]->m_pExtraRef = m_Quads[1].get();
    m_Node.SetRenderables(m_Quads[0].get());
  }
  void TearDown() override { m_Node.SetRenderables(nullptr); }

  GfxGeometry* Quad(int k) { return m_Quads[k]->GetGfxGeometry(); }
  float X(int k, int vertex) { return Quad(k)->m_pMorphTargets[0].m_pVerts[vertex].x; }
  GfxTexCoords Uv(int k, int vertex) { return Quad(k)->m_pTexCoords[0][vertex]; }

  playcore_test::GfxEngineScope m_Gfx;
  std::unique_ptr<CGeometry> m_Quads[2];
  CNode m_Node;
};

TEST_F(GaugeFrameTest, AtlasCellOfTheSecondQuad) {
  struct Case {
    std::uint8_t columns, rows, frame;
    float u0, v0, u1, v1;  // the cell's corners (0, 0) and (1, 1)
  };
  const Case cases[] = {
      {1, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f},
      {4, 2, 0, 0.0f, 0.0f, 0.25f, 0.5f},
      {4, 2, 6, 0.5f, 0.5f, 0.75f, 1.0f},  // row 1, column 2
      {3, 3, 4, 1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(game::SetQuadAtlasFrame(&m_Node, c.columns, c.rows, c.frame));
    const float expected[4][2] = {{c.u0, c.v0}, {c.u1, c.v0}, {c.u1, c.v1}, {c.u0, c.v1}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(Uv(1, i).u, expected[i][0]) << int(c.frame) << " vertex " << i;
      EXPECT_FLOAT_EQ(Uv(1, i).v, expected[i][1]) << int(c.frame) << " vertex " << i;
    }
  }
  EXPECT_FLOAT_EQ(Uv(0, 2).u, -1.0f) << "the first quad is left alone";
  EXPECT_FALSE(game::SetQuadAtlasFrame(&m_Node, 0, 1, 0)) << "no columns: no cell";
  m_Quads[0]->m_pExtraRef = nullptr;
  EXPECT_FALSE(game::SetQuadAtlasFrame(&m_Node, 1, 1, 0)) << "no second quad";
  EXPECT_FALSE(game::SetQuadAtlasFrame(nullptr, 1, 1, 0));
}

TEST_F(GaugeFrameTest, BarGaugeMovesTheCornersOfItsSide) {
  game::CKGaugeRecord left{100.0f, 0.0f, 0.0f, 5.0f, 0};
  ASSERT_TRUE(game::SetGaugeFrame(&m_Node, left, 0, 0.25f, 2, 1, 1));
  EXPECT_FLOAT_EQ(X(0, 0), 10.0f);
  EXPECT_FLOAT_EQ(X(0, 1), 30.0f) << "fill x w + origin";
  EXPECT_FLOAT_EQ(X(0, 2), 25.0f) << "fill x w";
  EXPECT_FLOAT_EQ(X(0, 3), 13.0f);
  EXPECT_FLOAT_EQ(Uv(0, 0).u, 0.5f) << "frame 1 of two columns";
  EXPECT_FLOAT_EQ(X(1, 1), 11.0f) << "the second quad is left alone";

  // The right side grows from its right end toward the origin, on the second quad.
  game::CKGaugeRecord right{100.0f, 0.0f, 0.0f, 5.0f, 1};
  ASSERT_TRUE(game::SetGaugeFrame(&m_Node, right, 1, 0.25f, 1, 1, 0));
  EXPECT_FLOAT_EQ(X(1, 0), -25.0f) << "(1 - fill) x w + o - (o + w)";
  EXPECT_FLOAT_EQ(X(1, 3), -30.0f) << "(1 - fill) x w - (o + w)";
  EXPECT_FLOAT_EQ(X(1, 1), 11.0f);
  EXPECT_FLOAT_EQ(X(1, 2), 12.0f);
  ASSERT_TRUE(game::SetGaugeFrame(&m_Node, right, 1, 1.0f, 1, 1, 0));
  EXPECT_FLOAT_EQ(X(1, 0), -100.0f) << "full: the bar reaches the far end";
  ASSERT_TRUE(game::SetGaugeFrame(&m_Node, right, 1, 0.0f, 1, 1, 0));
  EXPECT_FLOAT_EQ(X(1, 0), 0.0f) << "empty: both corners at the right end";
  EXPECT_FLOAT_EQ(X(1, 3), -5.0f);

  m_Quads[0]->m_pExtraRef = nullptr;
  EXPECT_FALSE(game::SetGaugeFrame(&m_Node, right, 1, 0.5f, 1, 1, 0)) << "no second geometry";
  EXPECT_FALSE(game::SetGaugeFrame(&m_Node, left, 0, 0.5f, 0, 1, 0));
}

// A fan of n vertices (0 the centre at (2, 3), every vertex at z 7) on its own node.
std::unique_ptr<CGeometry> MakeFan(std::int32_t n) {
  auto fan = std::make_unique<CGeometry>();
  GfxGeometry* geometry = GfxGeometryCreate(n, n > 2 ? n - 2 : 0, kGfxGeometryPositions | kGfxGeometryTextured);
  if (geometry == nullptr) return nullptr;
  GfxMaterial* material = GfxMaterialCreate();
  for (std::int32_t t = 0; t + 2 < n; ++t) {
    GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[t], 0, static_cast<std::uint16_t>(t + 1),
                                   static_cast<std::uint16_t>(t + 2));
    GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
  }
  GfxMaterialDestroy(material);
  for (std::int32_t i = 0; i < n; ++i) {
    geometry->m_pMorphTargets[0].m_pVerts[i] = {2.0f, 3.0f, 7.0f};
    geometry->m_pTexCoords[0][i] = {-1.0f, -1.0f};
  }
  fan->m_pAtomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(fan->m_pAtomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  return fan;
}

TEST(RadialGaugeTest, TheRimSpreadsOverTheFillClockwiseFromY) {
  playcore_test::GfxEngineScope gfx;
  std::unique_ptr<CGeometry> fan = MakeFan(10);
  ASSERT_NE(fan, nullptr);
  CNode node;
  node.SetRenderables(fan.get());
  GfxGeometry* g = fan->GetGfxGeometry();

  // Half full, 8 steps of pi/8 from the bottom (t = pi) round the left to the top; atlas
  // cell 3 of 2 x 2 (row 1, column 1) takes the quarter (0.5..1, 0.5..1).
  ASSERT_TRUE(game::SetRadialGaugeFill(&node, 0.5f, 2, 2, 3));
  struct Rim {
    int vertex;
    float x, y, u, v;
  };
  const Rim rim[] = {
      {0, 2.0f, 3.0f, 0.75f, 0.75f},  // the centre stays; its coordinate is the cell's centre
      {1, 2.0f, 2.0f, 0.75f, 1.0f},   // t = pi: below the centre
      {5, 1.0f, 3.0f, 0.5f, 0.75f},   // t = 3 pi / 2: left of it
      {9, 2.0f, 4.0f, 0.75f, 0.5f},   // t = 2 pi: above it, where the fill ends
  };
  for (const Rim& r : rim) {
    const GfxV3d& p = g->m_pMorphTargets[0].m_pVerts[r.vertex];
    const GfxTexCoords& uv = g->m_pTexCoords[0][r.vertex];
    EXPECT_NEAR(p.x, r.x, 1e-5f) << "vertex " << r.vertex;
    EXPECT_NEAR(p.y, r.y, 1e-5f) << "vertex " << r.vertex;
    EXPECT_FLOAT_EQ(p.z, 7.0f) << "vertex " << r.vertex << " keeps its z";
    EXPECT_NEAR(uv.u, r.u, 1e-5f) << "vertex " << r.vertex;
    EXPECT_NEAR(uv.v, r.v, 1e-5f) << "vertex " << r.vertex;
  }

  // Full, one cell: the rim starts and ends at the top, the texture follows the circle.
  ASSERT_TRUE(game::SetRadialGaugeFill(&node, 1.0f, 1, 1, 0));
  EXPECT_NEAR(g->m_pMorphTargets[0].m_pVerts[1].y, 4.0f, 1e-5f);
  EXPECT_NEAR(g->m_pTexCoords[0][1].v, 0.0f, 1e-5f);
  EXPECT_NEAR(g->m_pMorphTargets[0].m_pVerts[3].x, 3.0f, 1e-5f) << "a quarter turn clockwise: +x";
  EXPECT_NEAR(g->m_pTexCoords[0][3].u, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(g->m_pTexCoords[0][0].u, 0.5f);

  EXPECT_FALSE(game::SetRadialGaugeFill(&node, 0.5f, 0, 1, 0)) << "no columns";
  EXPECT_FALSE(game::SetRadialGaugeFill(&node, 0.5f, 1, 0, 0)) << "no rows";
  EXPECT_FALSE(game::SetRadialGaugeFill(nullptr, 0.5f, 1, 1, 0));
  std::unique_ptr<CGeometry> stub = MakeFan(2);
  ASSERT_NE(stub, nullptr);
  node.SetRenderables(stub.get());
  EXPECT_FALSE(game::SetRadialGaugeFill(&node, 0.5f, 1, 1, 0)) << "two vertices make no fan (the step divides by n - 2)";
  node.SetRenderables(nullptr);
}

TEST_F(GaugeFrameTest, GaugeTexturesMakeBothMaterialsBlend) {
  CMaterial materials[2];
  for (CMaterial& material : materials) {
    // The kind-2 flags are all the record gives without a geometry.
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(kwn::KwnBytes().NullRef().U32(2u << kMaterialKindShift).F32(0.0f).Take(), nullptr));
    material.Load(&in.m_Stream, kModeLevel);
    ASSERT_EQ(material.GetKind(), 2u);
  }
  m_Quads[0]->m_pMaterial = &materials[0];
  m_Quads[1]->m_pMaterial = &materials[1];
  game::SetGaugeTexture(&m_Node, nullptr);
  for (const CMaterial& material : materials) {
    EXPECT_EQ(material.GetFlags() & (kMaterialNeedsBlending | kMaterialBlendedPasses),
              kMaterialNeedsBlending | kMaterialBlendedPasses);
    EXPECT_EQ(material.GetKind(), 2u) << "the kind is kept";
  }
  m_Quads[1]->m_pMaterial = nullptr;
  game::SetGaugeTextures(&m_Node, nullptr, nullptr);  // a geometry without material is skipped
  m_Quads[0]->m_pMaterial = nullptr;
}

}  // namespace
