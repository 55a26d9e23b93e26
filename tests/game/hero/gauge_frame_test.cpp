// Gauge quads: the atlas cell of a frame, and a bar gauge's corners for both sides.
#include <gtest/gtest.h>

#include <memory>

#include "game/common/gauge_frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "render/geometry.h"
#include "render/sg_node.h"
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

}  // namespace
