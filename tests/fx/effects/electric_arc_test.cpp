// The electric arc: its ribbon and branch, the branch point, its facing and width, its fades,
// and nodes or records it cannot use.

#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/random.h"
#include "fx/electric_arc.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// A bare object that serves as the arc's owner. The tests need two distinct ones to show that a
// caller other than the owner is refused.
class ArcHolder : public CKObject {
  K_CLASS(ArcHolder, CKObject, kFamilyLogic, 713)
};

// Node builds a mesh, its scene node and the effect node, Take starts a run, and Step advances it
// by one update. Vertex and Hidden then read the result from the mesh and scene node of the last
// Node call, so a test that builds several nodes can inspect just the newest.
class ElectricArc : public fxtest::EffectTest {
 protected:
  // A node of n segments and m branch segments over a mesh of `vertices` vertices.
  CKElectricArcNodeFx* Node(std::uint8_t n, std::uint8_t m, std::int32_t vertices) {
    GfxGeometry* mesh = GfxGeometryCreate(vertices, 0, kGfxGeometryPositions | kGfxGeometryTextured);
    GfxGeometryUnlock(mesh);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, mesh, 0);
    // This gives up the creator's hold only: the atomic still refers to the mesh, and Vertex reads
    // it from there later.
    GfxGeometryDestroy(mesh);
    m_pGeometry = Make<CGeometry>();
    m_pGeometry->m_pAtomic = atomic;
    m_pScene = Make<CNode>();
    m_pScene->SetRenderables(m_pGeometry);
    auto* node = Make<CKElectricArcNodeFx>();
    node->SetSceneObject(m_pScene);
    node->m_u8Segments = n;
    node->m_u8BranchSegments = m;
    node->m_u8TextureFrames = 2;
    // AfterLoad comes after the counts because it settles from them whether the node can draw. A
    // test that changes a count afterwards has to call it again.
    node->AfterLoad(kModeLevel);
    return node;
  }
  // Data and owner are set before Start because Start already builds a mesh from the data, and the
  // end points are later accepted from this owner alone.
  void Take(CKElectricArcNodeFx* node) {
    node->SetData(&m_Data);
    node->SetTaken();
    node->SetOwner(&m_Holder);
    node->Start();
  }
  void Step(CKNodeFx* node, float seconds) {
    m_Clock.Set(0.0f, seconds);
    node->Update(&m_Clock);
  }
  GfxV3d Vertex(std::int32_t i) const {
    return GfxGeometryGetMorphTarget(m_pGeometry->GetAtomic()->m_pGeometry, 0)->m_pVerts[i];
  }
  bool Hidden() const { return (m_pScene->GetFlags() & 0x4) != 0; }
  void TearDown() override {
    // The geometry is detached before the base class tears down. Tests that never call Node leave
    // m_pScene null.
    if (m_pScene != nullptr) m_pScene->SetRenderables(nullptr);
    EffectTest::TearDown();
  }

  CKElectricArcFxData m_Data;
  ArcHolder m_Holder;
  CGeometry* m_pGeometry = nullptr;
  CNode* m_pScene = nullptr;
};

// The mesh is one unit long along z, centred on 0. Four segments make five vertex pairs, and pair
// p lies at z = -0.5 + p / 4, with the even vertex at plus the half width and the odd one at
// minus.
TEST_F(ElectricArc, WithoutCurveOrJitterTheRibbonIsStraightWithBothEndsOnTheAxis) {
  m_Data.m_fHalfWidth = 0.25f;
  m_Data.m_fLife = 1.0f;
  CKElectricArcNodeFx* node = Node(4, 0, 2 * 5 + 2);
  Take(node);
  EXPECT_FALSE(Hidden());
  for (std::int32_t p = 0; p <= 4; ++p) {
    const float z = -0.5f + 0.25f * static_cast<float>(p);
    EXPECT_FLOAT_EQ(Vertex(2 * p).x, 0.25f) << "pair " << p;
    EXPECT_FLOAT_EQ(Vertex(2 * p + 1).x, -0.25f) << "pair " << p;
    EXPECT_FLOAT_EQ(Vertex(2 * p).y, 0.0f);
    EXPECT_NEAR(Vertex(2 * p).z, z, 1e-6f) << "pair " << p;
  }
}

// Two segments have points 0, 1 and 2, and just point 1 lies between the ends. The repeated runs
// would show a choice that strays to an end.
TEST_F(ElectricArc, TwoSegmentsAlwaysBranchAtPointOne) {
  m_Data.m_fLife = 100.0f;
  m_Data.m_fRebuildInterval = 100.0f;
  CKElectricArcNodeFx* node = Node(2, 1, 2 * 3 + 2 * 2);
  for (int run = 0; run < 20; ++run) {
    Take(node);
    // Start leaves the point at -1, and the first update chooses it even though the rebuild
    // interval is far longer than the step.
    EXPECT_EQ(node->GetBranchPoint(), -1);
    Step(node, 0.01f);
    EXPECT_EQ(node->GetBranchPoint(), 1) << "run " << run;
    node->StopAndRelease(&m_Holder);
  }
}

// The mesh Start builds still uses the previous run's branch point; the point is chosen again
// by the first update.
TEST_F(ElectricArc, StartBuildsWithThePreviousRunsBranchPoint) {
  m_Data.m_fLife = 1.0f;
  m_Data.m_fHalfWidth = 0.1f;
  m_Data.m_fBranchWidth = 1.0f;
  m_Data.m_fBranchLength = 0.0f;  // the branch is all at its start
  m_Data.m_u8Flags = CKElectricArcFxData::kFlagCurve;
  m_Data.m_Curve = {{0.0f, 0.0f}, {1.0f, 1.0f}};  // offset = t
  // Three segments take four pairs, vertices 0 to 7, so the branch begins with the pair 8 and 9.
  // One branch segment needs two pairs more.
  CKElectricArcNodeFx* node = Node(3, 1, 2 * 4 + 2 * 2);
  for (const std::int16_t previous : {std::int16_t{1}, std::int16_t{2}}) {
    node->SetBranchPoint(previous);
    Take(node);
    const float t = static_cast<float>(previous) / 3.0f;
    const GfxV3d a = Vertex(8);
    // The middle of a pair cancels its width and gives the point on the arc. From point 1, t is
    // 1/3, so x is 0.333 and z is -0.167; from point 2 they are 0.667 and 0.167.
    const GfxV3d b = Vertex(9);
    EXPECT_NEAR((a.x + b.x) * 0.5f, t, 1e-5f) << "branch from point " << previous;
    EXPECT_NEAR((a.z + b.z) * 0.5f, -0.5f + t, 1e-5f) << "branch from point " << previous;
    EXPECT_EQ(node->GetBranchPoint(), -1);
    node->StopAndRelease(&m_Holder);
  }
}

TEST_F(ElectricArc, TheCurveInterpolatesBetweenKeysAndHoldsTheLastOutside) {
  m_Data.m_u8Flags = CKElectricArcFxData::kFlagCurve;
  m_Data.m_Curve = {{0.2f, 1.0f}, {0.6f, 3.0f}};
  // 0.4 is halfway from 0.2 to 0.6, so the offset is halfway from 1 to 3.
  EXPECT_FLOAT_EQ(m_Data.GetOffset(0.4f), 2.0f);
  EXPECT_FLOAT_EQ(m_Data.GetOffset(0.2f), 1.0f);
  EXPECT_FLOAT_EQ(m_Data.GetOffset(0.1f), 3.0f) << "before the first key: the last key";
  EXPECT_FLOAT_EQ(m_Data.GetOffset(0.6f), 3.0f);
  m_Data.m_u8Flags = 0;
  EXPECT_FLOAT_EQ(m_Data.GetOffset(0.4f), 0.0f) << "the curve counts only with its flag";
}

// The ribbon faces the camera along the arc; flag 0x8 widens it with the arc's length.
TEST_F(ElectricArc, FacesTheCameraAndWidensWithTheLengthUnderFlag8) {
  m_Data.m_fLife = 10.0f;
  m_Data.m_fRebuildInterval = 100.0f;
  for (const std::uint8_t flags : {std::uint8_t{0}, CKElectricArcFxData::kFlagWidthGrows}) {
    m_Data.m_u8Flags = flags;
    CKElectricArcNodeFx* node = Node(2, 0, 6);
    Take(node);
    // The ends are 4 apart and their middle is (3, 2, 0). As the mesh is one unit long and
    // centred, the matrix must stretch its z axis to length 4 and sit at that middle. Its right
    // axis stays at length 1 unless the flag scales the width by the length too.
    node->SetEndPoints(CKVector3(1.0f, 2.0f, 0.0f), CKVector3(5.0f, 2.0f, 0.0f), &m_Holder);
    Step(node, 0.01f);
    const CKMatrix* m = m_pScene->GetModellingMatrix();
    ASSERT_NE(m, nullptr);
    const CKVector3 right = *CKVector3::From(&m->right);
    const CKVector3 at = *CKVector3::From(&m->at);
    EXPECT_FLOAT_EQ(GetVector3Length(&right), flags != 0 ? 4.0f : 1.0f);
    EXPECT_FLOAT_EQ(GetVector3Length(&at), 4.0f);
    // The camera looks along +z with its right along +x: the arc's axis is turned against it.
    EXPECT_FLOAT_EQ(at.x, -4.0f);
    EXPECT_FLOAT_EQ(m->pos.x, 3.0f);
    EXPECT_FLOAT_EQ(m->pos.y, 2.0f);
  }
}

TEST_F(ElectricArc, FadesInAndOutInWholeStepsAndStopsAtTheEndOfItsLife) {
  m_Data.m_fLife = 1.0f;
  // Fade rates are alpha units per second. At 1000, a step of 0.1 s adds 100. At 510, fading all
  // 255 takes 0.5 s, so it starts at 1 - 0.5 = 0.5 s.
  m_Data.m_fFadeIn = 1000.0f;
  m_Data.m_fFadeOut = 510.0f;  // the fade-out starts half a second before the end
  m_Data.m_fRebuildInterval = 100.0f;
  CKElectricArcNodeFx* node = Node(2, 0, 6);
  Take(node);
  EXPECT_FLOAT_EQ(node->GetFadeOutTime(), 0.5f);
  Step(node, 0.1f);
  EXPECT_EQ(node->GetAlpha(), 100);
  Step(node, 0.1f);
  EXPECT_EQ(node->GetAlpha(), 200);
  EXPECT_TRUE(m_pGeometry->m_u32RenderFlags & kGeometryTranslucent);
  // 300 would pass the top, so alpha is held at 255, and a fully opaque arc drops its translucent
  // flag.
  Step(node, 0.1f);
  EXPECT_EQ(node->GetAlpha(), 255);
  EXPECT_FALSE(m_pGeometry->m_u32RenderFlags & kGeometryTranslucent);
  // Only 0.05 s of this step lies past the start of the fade-out, yet the whole step counts: 0.25
  // * 510 = 127.5.
  Step(node, 0.25f);  // 0.55 s: fading out
  EXPECT_EQ(node->GetAlpha(), 255 - 127) << "127.5 truncated";
  // The step takes 153 from the remaining 128. The node is invisible from here but not idle, since
  // its life of 1 s ends with the next step, at 1.05 s.
  Step(node, 0.3f);   // 0.85 s
  EXPECT_EQ(node->GetAlpha(), 0) << "below one: none";
  EXPECT_FALSE(node->IsIdle());
  Step(node, 0.2f);
  EXPECT_TRUE(node->IsIdle());
  EXPECT_TRUE(Hidden());
}

// The effects' alpha walk over a node's geometries ends when the list comes back on itself.
TEST_F(ElectricArc, TheAlphaWalkEndsOnALoopedGeometryList) {
  CGeometry* a = Make<CGeometry>();
  CGeometry* b = Make<CGeometry>();
  CGeometry* c = Make<CGeometry>();
  a->m_pExtraRef = b;
  b->m_pExtraRef = c;
  // The walk goes a, b, c and back to b, not to its first geometry, so comparing with the head
  // alone would never end it.
  c->m_pExtraRef = b;  // comes back
  CNode* node = Make<CNode>();
  node->SetRenderables(a);
  SetFxNodeAlpha(node, 100);
  for (const CGeometry* g : {a, b, c}) EXPECT_EQ(g->GetColour() >> 24, 100u);
  c->m_pExtraRef = c;  // a geometry naming itself
  SetFxNodeAlpha(node, 40);
  for (const CGeometry* g : {a, b, c}) EXPECT_EQ(g->GetColour() >> 24, 40u);
  // The links are cut before teardown so that no loop is left among the geometries.
  for (CGeometry* g : {a, b, c}) g->m_pExtraRef = nullptr;
  node->SetRenderables(nullptr);
}

TEST_F(ElectricArc, EndPointsComeOnlyFromItsHolder) {
  m_Data.m_fLife = 1.0f;
  CKElectricArcNodeFx* node = Node(2, 0, 6);
  ArcHolder other;
  Take(node);
  // Take named m_Holder as owner, so this call from another object must leave the end points as
  // they were.
  node->SetEndPoints(CKVector3(1, 1, 1), CKVector3(2, 2, 2), &other);
  EXPECT_FLOAT_EQ(node->GetEndPoint().z, 1.0f) << "the unit span of a fresh node";
  node->SetStartPoint(CKVector3(7, 0, 0), &m_Holder);
  EXPECT_FLOAT_EQ(node->GetStartPoint().x, 7.0f);
}

// A mesh too small for the ribbon and its branch, no segment, or no texture frame: the node
// never writes its mesh and stays hidden while its time runs.
TEST_F(ElectricArc, ANodeItCannotDrawStaysHiddenAndWritesNothing) {
  m_Data.m_fLife = 0.5f;
  m_Data.m_fHalfWidth = 3.0f;
  struct Case {
    const char* name;
    std::uint8_t n, m, frames;
    std::int32_t vertices;
  };
  // Four segments and two branch segments need 10 + 6 = 16 vertices, and the first case has 15.
  // The other two have vertices enough and fail on their zero count alone.
  for (const Case c : {Case{"short mesh", 4, 2, 2, 2 * 5 + 2 * 3 - 1}, Case{"no segment", 0, 0, 2, 16},
                       Case{"no frame", 2, 0, 0, 16}}) {
    CKElectricArcNodeFx* node = Node(c.n, c.m, c.vertices);
    if (c.frames == 0) {
      node->m_u8TextureFrames = 0;
      node->AfterLoad(kModeLevel);
    }
    EXPECT_FALSE(node->CanDraw()) << c.name;
    // The 42 is a marker: a ribbon built with this half width would put 3 or so in the first
    // vertex, so any write would show.
    GfxGeometryGetMorphTarget(m_pGeometry->GetAtomic()->m_pGeometry, 0)->m_pVerts[0] = GfxV3d{42.0f, 0.0f, 0.0f};
    Take(node);
    Step(node, 0.1f);
    EXPECT_TRUE(Hidden()) << c.name;
    EXPECT_FLOAT_EQ(Vertex(0).x, 42.0f) << c.name;
    // The time is now 0.6 s, past the life of 0.5 s.
    Step(node, 0.5f);
    EXPECT_TRUE(node->IsIdle()) << c.name << ": its life still ends";
  }
}

TEST_F(ElectricArc, RecordsLoadInTheirOrderAndACurveCountPastTheStreamFails) {
  kwn::KwnBytes out;
  out.U32(0).U8(3);
  out.F32(2.0f).F32(0.5f).F32(0.1f).F32(0.05f).F32(1.0f).F32(0.5f).F32(0.2f).F32(0.3f);
  out.U8(2).F32(100.0f).F32(200.0f).U8(CKElectricArcFxData::kFlagCurve);
  // Both records share everything up to the curve count, so the count alone decides which of them
  // loads.
  kwn::KwnBytes good = out;
  good.U32(1).F32(0.5f).F32(0.25f);
  CKElectricArcFxData data;
  ASSERT_EQ(LoadRecord(&data, good.Take()), 1);
  EXPECT_EQ(data.GetEventKey(), 3);
  EXPECT_FLOAT_EQ(data.m_fLife, 2.0f);
  EXPECT_FLOAT_EQ(data.m_fHalfWidth, 0.5f);
  EXPECT_FLOAT_EQ(data.m_fRebuildInterval, 0.05f);
  EXPECT_FLOAT_EQ(data.m_fLifeBias, 0.3f);
  EXPECT_EQ(data.m_u8TextureFrame, 2);
  EXPECT_FLOAT_EQ(data.m_fFadeOut, 200.0f);
  ASSERT_EQ(data.m_Curve.size(), 1u);
  EXPECT_FLOAT_EQ(data.m_Curve[0].value, 0.25f);
  EXPECT_EQ(data.GetNodeType(), CKElectricArcNodeFx::kTypeId);

  kwn::KwnBytes bad = out;
  // The count claims 0x10000000 keys, but the stream holds one. The load must fail and leave the
  // curve empty, not sized to the claimed count.
  bad.U32(0x10000000u).F32(0.5f).F32(0.25f);
  CKElectricArcFxData cut;
  EXPECT_EQ(LoadRecord(&cut, bad.Take()), 0);
  EXPECT_TRUE(cut.m_Curve.empty());
}

}  // namespace
