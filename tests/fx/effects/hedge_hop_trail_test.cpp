// The hedge-hop trail: its record, its chain of points, its shape, its vertices and its fade.
#include <cmath>

#include "fx/hedge_hop_trail.h"
#include "gfx/core/surface_properties.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

class HedgeHopTrailTest : public EffectTest {
 protected:
  void TearDown() override {
    for (CNode* scene : m_Scenes) scene->SetRenderables(nullptr);
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    EffectTest::TearDown();
  }
  // Growth, segment length, separation start, width start, decay, fade speed, separation limit,
  // repulsion speed, separation growth, width floor.
  CKHedgeHopTrailFxData* Data() {
    kwn::KwnBytes out;
    out.U32(0).U8(3);
    for (float v : {0.5f, 2.0f, 4.0f, 1.0f, 3.0f, 10.0f, 100.0f, 8.0f, 2.0f, -1.0f, -2.0f, 50.0f, 0.5f})
      out.F32(v);
    auto* data = Make<CKHedgeHopTrailFxData>();
    EXPECT_EQ(LoadAndAfterLoad(data, out.Take()), 1);
    return data;
  }
  // A node of `points` points and `vertexCount` vertices a ribbon over a mesh of `meshVertices`.
  CKHedgeHopTrailNodeFx* Trail(std::uint32_t points, std::uint32_t vertexCount, std::int32_t meshVertices,
                               CKHedgeHopTrailFxData* data) {
    GfxGeometry* mesh = GfxGeometryCreate(meshVertices, 0, kGfxGeometryPositions | kGfxGeometryPrelit);
    GfxGeometryUnlock(mesh);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, mesh, 0);
    GfxGeometryDestroy(mesh);
    auto* geometry = Make<CGeometry>();
    geometry->m_pAtomic = atomic;
    auto* scene = Make<CNode>();
    scene->SetRenderables(geometry);
    m_Scenes.push_back(scene);
    m_pGeometry = geometry;
    auto* node = Make<CKHedgeHopTrailNodeFx>();
    node->SetSceneObject(scene);
    node->m_u32Points = points;
    node->m_u32VertexCount = vertexCount;
    node->AfterLoad(kModeLevel);
    node->SetData(data);
    node->Start();
    return node;
  }
  void Step(CKNodeFx* node, float dt) {
    m_Clock.Set(0.0f, dt);
    node->Update(&m_Clock);
  }
  // Both ribbons' edges at x, ribbon 1 `apart` along z, each strip 0.1 wide along y.
  static void Edges(CKHedgeHopTrailNodeFx* node, float x, float apart = 20.0f) {
    node->SetEdgePoints(0, CKVector3(x, 0, 0), CKVector3(x, 0.1f, 0));
    node->SetEdgePoints(1, CKVector3(x, 0, apart), CKVector3(x, 0.1f, apart));
  }
  GfxGeometry* Mesh() const { return m_pGeometry->GetAtomic()->m_pGeometry; }
  GfxV3d Vertex(std::int32_t i) const { return GfxGeometryGetMorphTarget(Mesh(), 0)->m_pVerts[i]; }

  std::vector<CNode*> m_Scenes;
  CGeometry* m_pGeometry = nullptr;
};

TEST_F(HedgeHopTrailTest, RecordTakesItsOwnOrder) {
  CKHedgeHopTrailFxData* data = Data();
  EXPECT_EQ(data->GetNodeType(), 11340u);
  EXPECT_EQ(data->m_fSpareA, 0.5f);
  EXPECT_EQ(data->m_fWidthGrowth, 2.0f);
  EXPECT_EQ(data->m_fSegmentLength, 4.0f);
  EXPECT_EQ(data->m_fSeparationStart, 1.0f);
  EXPECT_EQ(data->m_fWidthStart, 3.0f);
  EXPECT_EQ(data->m_fWidthDecay, 10.0f);
  EXPECT_EQ(data->m_fFadeSpeed, 100.0f);
  EXPECT_EQ(data->m_fSeparationLimit, 8.0f);
  EXPECT_EQ(data->m_fRepulsionSpeed, 2.0f);
  EXPECT_EQ(data->m_fSpareC, -2.0f);
  EXPECT_EQ(data->m_fSeparationGrowth, 50.0f);
  EXPECT_EQ(data->m_fWidthFloor, 0.5f);
  kwn::KwnBytes cut;
  cut.U32(0).U8(3).F32(1.0f);
  EXPECT_EQ(LoadAndAfterLoad(Make<CKHedgeHopTrailFxData>(), cut.Take()), 0);
}

TEST_F(HedgeHopTrailTest, CountsThatCannotDrawLeaveTheTrailUndrawn) {
  struct Case {
    std::uint32_t points, vertices;
    std::int32_t mesh;
    bool drawable;
  } cases[] = {
      {5, 8, 16, true},     {1, 8, 16, false},       {0, 8, 16, false},  // fewer than two points
      {5, 2, 16, false},    {5, 3, 16, false},                           // fewer than two samples a row
      {5, 8, 15, false},                                                 // a geometry too small
      {0x40000000u, 8, 16, false}, {5, 0x80000000u, 16, false},          // counts beyond any buffer
  };
  for (const Case& c : cases) {
    CKHedgeHopTrailNodeFx* node = Trail(c.points, c.vertices, c.mesh, Data());
    EXPECT_EQ(node->IsDrawable(), c.drawable) << c.points << " " << c.vertices << " " << c.mesh;
    Edges(node, 3.0f);
    Step(node, 0.1f);
    node->Stop();
    if (!c.drawable) EXPECT_TRUE(node->IsIdle()) << "nothing to fade";
  }
}

TEST_F(HedgeHopTrailTest, TheChainGrowsOnlyAsTheOwnerMoves) {
  CKHedgeHopTrailNodeFx* node = Trail(5, 8, 16, Data());  // a new point every 4 / 4 = 1.0
  for (int frame = 0; frame < 10; ++frame) {
    Edges(node, 0.0f);
    Step(node, 0.1f);
  }
  EXPECT_EQ(node->GetPointCount(0), 0) << "a still owner only replaces its heads";
  EXPECT_EQ(node->GetPointCount(1), 1) << "away from where its points stood, one point, then no more";
  // The head is measured from point 1 before it is replaced: the chain follows one frame behind.
  const struct {
    float x;
    std::int32_t count;
    float point1;
  } moves[] = {{1.5f, 0, 0.0f}, {3.0f, 1, 1.5f}, {4.5f, 2, 3.0f}};
  for (const auto& m : moves) {
    Edges(node, m.x);
    Step(node, 0.1f);
    EXPECT_EQ(node->GetPointCount(0), m.count) << m.x;
    EXPECT_EQ(node->Point(0, 0, 0).x, m.x);
    EXPECT_EQ(node->Point(0, 0, 1).x, m.point1) << m.x;
  }
  for (std::uint32_t i = 2; i < 5; ++i) {
    EXPECT_EQ(node->Point(0, 0, i).x, 1.5f) << "the unused tail sits on the last pair in use";
    EXPECT_EQ(node->Point(0, 1, i).y, node->Point(0, 1, 2).y);
  }
  // Full chain: the points slide behind the head by the head's move.
  for (float x : {6.0f, 7.5f, 9.0f}) {
    Edges(node, x);
    Step(node, 0.1f);
  }
  EXPECT_EQ(node->GetPointCount(0), 5);
  Edges(node, 10.5f);
  Step(node, 0.1f);
  EXPECT_EQ(node->GetPointCount(0), 6) << "one past the points: the chain slides";
  EXPECT_EQ(node->Point(0, 0, 0).x, 10.5f);
  EXPECT_FLOAT_EQ(node->Point(0, 0, 1).x, 7.5f + 1.5f) << "moved by the head's distance along the chain";
  EXPECT_FLOAT_EQ(node->Point(0, 0, 4).x, 3.0f + 1.5f);
}

TEST_F(HedgeHopTrailTest, WidthsGrowToTheirLimitsAndRibbonsRepelWithinTheirSeparation) {
  CKHedgeHopTrailFxData* data = Data();
  // Width: tail limit 3, then x 0.9 towards the head, never below 0.5; growth 2 a second.
  CKHedgeHopTrailNodeFx* node = Trail(3, 8, 16, data);
  for (float x : {0.0f, 2.0f, 4.0f, 6.0f}) {
    Edges(node, x, 100.0f);
    Step(node, 1.0f);
  }
  ASSERT_EQ(node->GetPointCount(0), 2);
  // Lengths go through the engine's fast square root (relative error about 2^-13 a step).
  constexpr float kFast = 1e-3f;
  EXPECT_NEAR(node->Point(0, 1, 2).y - node->Point(0, 0, 2).y, 3.0f, kFast) << "widened up to the tail's limit";
  EXPECT_NEAR(node->Point(0, 1, 1).y - node->Point(0, 0, 1).y, 2.7f, kFast) << "the limit x 0.9";
  EXPECT_NEAR(node->Point(0, 1, 0).y - node->Point(0, 0, 0).y, 2.1f, kFast) << "0.1 + 2, below 2.43";
  EXPECT_LT(node->Point(0, 1, 2).y - node->Point(0, 0, 2).y, 3.0f * (1.0f + kFast)) << "not past the limit";
  EXPECT_EQ(node->Point(0, 0, 0).z, 0.0f) << "ribbons 100 apart never repel";
  // Ribbons 1.2 apart: the head's separation is 1 (no push), the next 1.5 and 2.25 (push 2 x 0.5 / 2 each).
  CKHedgeHopTrailNodeFx* close = Trail(3, 8, 16, data);
  for (float x : {0.0f, 2.0f, 4.0f, 6.0f}) {
    Edges(close, x, 1.2f);
    Step(close, 0.5f);
  }
  EXPECT_FLOAT_EQ(close->Point(0, 0, 0).z, 0.0f);
  EXPECT_FLOAT_EQ(close->Point(1, 0, 0).z, 1.2f);
  EXPECT_LT(close->Point(0, 0, 1).z, 0.0f);
  EXPECT_GT(close->Point(1, 1, 1).z, 1.2f);
}

TEST_F(HedgeHopTrailTest, RowsSampledIntoTheVerticesAndAStoppedTrailFadesOut) {
  CKHedgeHopTrailNodeFx* node = Trail(3, 8, 16, Data());
  for (float x : {0.0f, 2.0f, 4.0f, 6.0f}) {
    Edges(node, x, 100.0f);
    Step(node, 0.25f);
  }
  // Row A of ribbon 0 is a straight chain 6, 4, 2 along x: four samples from head to tail.
  EXPECT_FLOAT_EQ(Vertex(0).x, 6.0f);
  EXPECT_NEAR(Vertex(1).x, 6.0f - 4.0f / 3.0f, 1e-5f);
  EXPECT_FLOAT_EQ(Vertex(3).x, 2.0f);
  EXPECT_GT(Vertex(4).y, 0.0f) << "row B fills the second half";
  EXPECT_FLOAT_EQ(Vertex(8).z, 100.0f) << "ribbon 1 follows ribbon 0";
  EXPECT_EQ(m_pGeometry->GetAtomic()->m_BoundingSphere.m_fRadius, 300000.0f);
  // Stopped: the node keeps running while its alphas drop by 100 a second.
  node->Stop();
  EXPECT_EQ(node->GetState(), CKHedgeHopTrailNodeFx::kFading);
  EXPECT_FALSE(node->IsIdle());
  for (std::uint8_t expected : {155, 55}) {
    Step(node, 1.0f);
    EXPECT_EQ(Mesh()->m_pPreLitColours[0].m_u8Alpha, expected);
    EXPECT_EQ(Mesh()->m_pPreLitColours[15].m_u8Alpha, expected);
    EXPECT_FALSE(node->IsIdle());
  }
  EXPECT_EQ(node->GetPointCount(0), 2) << "no new point while fading";
  Step(node, 1.0f);
  EXPECT_EQ(Mesh()->m_pPreLitColours[7].m_u8Alpha, 0);
  EXPECT_TRUE(node->IsIdle()) << "faded out: the node stops";
  EXPECT_EQ(node->GetState(), 0);
  node->Start();
  EXPECT_EQ(Mesh()->m_pPreLitColours[7].m_u8Alpha, 255) << "a new run starts opaque";
}

}  // namespace
}  // namespace fxtest
