// Clouds, trails and surface particles.
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "render/clouds_node_fx.h"
#include "render/material.h"
#include "render/surface_particles.h"
#include "render/trail_node_fx.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

CloudSettings Settings(std::uint32_t banks, std::int32_t base, std::int32_t range, float height = 100.0f) {
  // Fields not set below stay zero. The tests vary only banks, puffs and height, so the constants
  // here are what they compare against, such as the puff size base of 10.
  CloudSettings s{};
  s.m_fHeight = height;
  s.m_fHeightSpread = 5.0f;
  s.m_fPuffSizeBase = 10.0f;
  s.m_fPuffSizeScale = 2.0f;
  s.m_fPuffSpread = 3.0f;
  s.m_fPuffVerticalSpread = 1.0f;
  s.m_fSpeed = 10.0f;
  s.m_u32Banks = banks;
  s.m_i32PuffsBase = base;
  s.m_i32PuffsRange = range;
  for (int c = 0; c < 4; ++c) {
    s.m_au8Downwind[c] = 255;
    s.m_au8Upwind[c] = 55;
  }
  return s;
}

class CloudsTest : public EffectTest {
 protected:
  CCloudsNodeFx* Clouds(const CloudSettings& settings, float fadeRate = 1.0f) {
    // Each call makes a new tank and replaces m_pGeometry, so only the clouds made last can be
    // checked through it.
    m_pGeometry = TankGeometry(1000, kGfxPTankPosition | kGfxPTankColour | kGfxPTankSize | kGfxPTankVtx2TexCoords);
    auto* clouds = Make<CCloudsNodeFx>();
    const KwnObjectRef geometry = m_Refs.Name(m_pGeometry);
    kwn::KwnBytes out;
    // The settings go out as raw bytes, so the layout of CloudSettings is the stream layout:
    // moving a field changes the record. The geometry is referenced twice, in the head and at the
    // end.
    EffectHead(out, 0, geometry).F32(100.0f).F32(fadeRate).Raw(&settings, sizeof settings).Ref(geometry);
    EXPECT_EQ(LoadAndAfterLoad(clouds, out.Take()), 1);
    return clouds;
  }
  CParticleGeometry* m_pGeometry = nullptr;
};

TEST_F(CloudsTest, HiddenUntilAppliedAndNotDrawnWhilePaused) {
  CCloudsNodeFx* clouds = Clouds(Settings(5, 3, 0));
  EXPECT_FALSE(clouds->IsShown());
  Frame(clouds, 0.1f);
  EXPECT_EQ(Tank(m_pGeometry)->m_i32PCount, 0);
  clouds->ApplyTargetNow(true);
  EXPECT_FALSE(clouds->IsFrozen());
  Frame(clouds, 0.1f);
  // 5 banks of 3 puffs each make 15 particles.
  EXPECT_EQ(Tank(m_pGeometry)->m_i32PCount, 15);
  EXPECT_EQ(clouds->GetFrameStamp(), GetRenderFrameStamp());
  EXPECT_EQ(m_pGeometry->GetAtomic()->m_BoundingSphere.m_fRadius, 1e10f);
  Frame(clouds, 0.1f, kClockPaused);
  // A paused frame leaves the node's stamp behind the current one, which marks it as not drawn.
  EXPECT_NE(clouds->GetFrameStamp(), GetRenderFrameStamp());
  clouds->ApplyTargetNow(false);
  EXPECT_TRUE(clouds->IsFrozen());
}

TEST_F(CloudsTest, PuffCountsAndTextureQuarters) {
  struct Case {
    std::int32_t m_i32Base, m_i32Range;
    std::uint32_t m_u32Low, m_u32High;
  } cases[] = {{0, 0, 1, 1}, {20, 0, 10, 10}, {3, 0, 3, 3}, {5, 2, 3, 6}, {1, 4, 1, 4}};
  for (const Case& c : cases) {
    CCloudsNodeFx* clouds = Clouds(Settings(100, c.m_i32Base, c.m_i32Range));
    clouds->ApplyTargetNow(true);
    // The banks are filled by ApplyTargetNow itself, so they can be read before any frame has run.
    for (std::uint32_t i = 0; i < 100; ++i) {
      EXPECT_GE(clouds->GetBank(i).m_u32Puffs, c.m_u32Low) << c.m_i32Base << " " << c.m_i32Range;
      EXPECT_LE(clouds->GetBank(i).m_u32Puffs, c.m_u32High) << c.m_i32Base << " " << c.m_i32Range;
    }
  }
  CCloudsNodeFx* clouds = Clouds(Settings(20, 10, 0));
  clouds->ApplyTargetNow(true);
  Frame(clouds, 0.1f);
  std::set<std::array<float, 4>> quarters;
  for (int i = 0; i < Tank(m_pGeometry)->m_i32PCount; ++i)
    quarters.insert(TankValue<std::array<float, 4>>(m_pGeometry, kGfxPTankVtx2TexCoords, i));
  // Each entry is the low corner and then the high corner of one quarter. Only membership is
  // checked, so a run in which some quarter never turns up still passes.
  const std::set<std::array<float, 4>> all = {
      {0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}};
  for (const auto& q : quarters) EXPECT_TRUE(all.count(q)) << q[0] << " " << q[1];
}

// SetTarget: eased transition; half-way it restarts from 0.5; the target keeps
// the previous puff size base and scale; durations below 0.01 s are 0.01 s.
TEST_F(CloudsTest, TransitionsEaseTowardsTheTarget) {
  CCloudsNodeFx* clouds = Clouds(Settings(5, 3, 0, 100.0f));
  clouds->ApplyTargetNow(true);
  CloudSettings next = Settings(5, 3, 0, 200.0f);
  next.m_fPuffSizeBase = 99.0f;
  clouds->SetTarget(&next, 1.0f);
  EXPECT_EQ(clouds->GetWeight(), 0.0f);
  EXPECT_EQ(clouds->GetTarget().m_fPuffSizeBase, 10.0f);
  // One second of transition means a rate of 1, so half a second brings the weight to 0.5 and the
  // height to 100 + 0.5 * 100 = 150.
  Frame(clouds, 0.5f);
  EXPECT_FLOAT_EQ(clouds->GetWeight(), 0.5f);
  EXPECT_NEAR(clouds->GetCurrent().m_fHeight, 150.0f, 1e-3f) << "s(0.5) = 0.5";
  clouds->SetTarget(&next, 0.001f);
  EXPECT_FLOAT_EQ(clouds->GetWeight(), 0.5f);
  // 0.001 s is raised to 0.01 s, and 1 / 0.01 = 100. The next frame of 0.1 s would add 10 to the
  // weight, which has to stop at 1.
  EXPECT_FLOAT_EQ(clouds->GetRate(), 100.0f);
  Frame(clouds, 0.1f);
  EXPECT_EQ(clouds->GetWeight(), 1.0f);
  EXPECT_EQ(clouds->GetCurrent().m_fHeight, 200.0f);
  CloudSettings now = Settings(7, 2, 0, 50.0f);
  // Takes effect at once, with no frame in between.
  clouds->SetNow(&now);
  EXPECT_EQ(clouds->GetCurrent().m_fHeight, 50.0f);
}

// Fewer banks: the ones beyond keep drifting until they have faded.
TEST_F(CloudsTest, LoweredBankCountFadesTheRestOut) {
  CCloudsNodeFx* clouds = Clouds(Settings(20, 2, 0), 1.0f);
  clouds->ApplyTargetNow(true);
  CloudSettings fewer = Settings(10, 2, 0);
  clouds->SetNow(&fewer);
  // At a fade rate of 1 per second, a quarter of a second takes bank 15 from 1 to 0.75. Four more
  // such frames use up the rest, and only then does the created count drop from 20 to 10.
  Frame(clouds, 0.25f);
  EXPECT_EQ(clouds->GetActiveBanks(), 10u);
  EXPECT_EQ(clouds->GetCreatedBanks(), 20u);
  EXPECT_FLOAT_EQ(clouds->GetBank(15).m_fOpacity, 0.75f);
  for (int i = 0; i < 4; ++i) Frame(clouds, 0.25f);
  EXPECT_EQ(clouds->GetCreatedBanks(), 10u);
}

class TrailTest : public EffectTest {
 protected:
  // A point-mode trail of one source (N points, V vertices) over a geometry
  // of `vertices` prelit vertices.
  CTrailNodeFx* Trail(std::uint32_t n, std::uint32_t v, std::int32_t vertices = 16, std::int32_t expected = 1) {
    auto* geometry = Make<CGeometry>();
    GfxGeometry* mesh = GfxGeometryCreate(vertices, 0, kGfxGeometryPositions | kGfxGeometryPrelit);
    geometry->m_pAtomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(geometry->m_pAtomic, mesh, 0);
    // The atomic keeps the mesh alive after this, so m_pMesh is a borrowed pointer, valid only
    // while the geometry object holds its atomic.
    GfxGeometryDestroy(mesh);
    m_pMesh = mesh;
    auto* trail = Make<CTrailNodeFx>();
    kwn::KwnBytes out;
    EffectHead(out, kTrailModePoints << kTrailModeShift, m_Refs.Name(geometry));
    // One source: its flag and colour bytes, two empty references, then the point and vertex
    // counts. The 20 is the green value that the shrinking test reads back from the mesh.
    out.U32(1).U8(0).U8(1).U8(10).U8(20).U8(30).U8(255).NullRef().NullRef().U32(n).U32(v);
    EXPECT_EQ(LoadAndAfterLoad(trail, out.Take()), expected);
    return trail;
  }
  GfxV3d Vertex(std::int32_t i) { return GfxGeometryGetMorphTarget(m_pMesh, 0)->m_pVerts[i]; }
  GfxGeometry* m_pMesh = nullptr;
};

TEST_F(TrailTest, BadSourcesFailTheLoad) {
  Trail(0, 8, 16, 0);
  // 3 vertices are refused, while the single-slot test loads with 4.
  Trail(4, 3, 16, 0);
  Trail(4, 32, 16, 0);  // more vertices than the geometry
}

// Recording shifts the history; a stopped trail shrinks one slot per frame
// over its live length, then stops being drawn.
TEST_F(TrailTest, StoppedTrailShrinksOverItsLiveLength) {
  CTrailNodeFx* trail = Trail(4, 8);
  TrailSource* source = trail->GetSource(0);
  source->m_PointA = {0, 0, 0};
  source->m_PointB = {0, 1, 0};
  trail->ResetTrail(0);
  source->m_u8LiveLength = 3;
  source->m_u8Flags = kTrailRecording | kTrailColourChanged;
  // The newest point goes into slot 0 and the older ones move up, so after four frames the slots
  // hold x = 4, 3, 2, 1.
  for (int f = 1; f <= 4; ++f) {
    source->m_PointA = {static_cast<float>(f), 0, 0};
    Frame(trail, 0.1f);
  }
  EXPECT_EQ(source->m_pPoints[0].x, 4.0f);
  EXPECT_EQ(source->m_pPoints[3].x, 1.0f);
  EXPECT_EQ(trail->GetFrameStamp(), GetRenderFrameStamp());
  EXPECT_EQ(Vertex(0).x, 4.0f) << "the curve starts at the newest point";
  // Vertex 7 is the last of the 8, so the colour has reached the whole strip. The changed flag is
  // cleared once that is done.
  EXPECT_EQ(m_pMesh->m_pPreLitColours[7].m_u8Green, 20);
  EXPECT_EQ(source->m_u8Flags & kTrailColourChanged, 0u);
  // With recording off, each frame takes one from the live length: 3 becomes 2, 1, 0. It must then
  // stay at 0, since a byte taken below that would wrap to 255.
  source->m_u8Flags = 0;
  std::vector<std::uint8_t> lengths;
  for (int f = 0; f < 4; ++f) {
    Frame(trail, 0.1f);
    lengths.push_back(source->m_u8LiveLength);
  }
  EXPECT_EQ(lengths, (std::vector<std::uint8_t>{2, 1, 0, 0}));
  EXPECT_NE(trail->GetFrameStamp(), GetRenderFrameStamp()) << "nothing records or shrinks: not drawn";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Vertex(i).x, 4.0f) << "collapsed on the newest pair";
  // Of the 8 vertices the first 4 belong to edge A and the next 4 to edge B, whose point has y =
  // 1.
  EXPECT_EQ(Vertex(4).y, 1.0f) << "edge B";
}

TEST_F(TrailTest, SingleSlotPausedAndIdentityMatrix) {
  CTrailNodeFx* trail = Trail(1, 4);
  TrailSource* source = trail->GetSource(0);
  source->m_u8LiveLength = 1;
  source->m_u8Flags = kTrailRecording;
  source->m_PointA = {5, 0, 0};
  Frame(trail, 0.1f, kClockPaused);
  EXPECT_EQ(source->m_pPoints[0].x, 0.0f) << "paused: nothing changes";
  Frame(trail, 0.1f);
  EXPECT_EQ(source->m_pPoints[0].x, 5.0f);
  // Both edges share one array, with B starting at index N; here N is 1, so B is at index 1.
  EXPECT_EQ(source->m_pPoints[1].y, 0.0f) << "edge B follows directly";
  // The recorded points go into the mesh unchanged, so the node's matrix has to be the identity or
  // the trail would be moved twice.
  EXPECT_EQ(trail->GetWorldMatrix()->right.x, 1.0f);
  EXPECT_EQ(trail->GetWorldMatrix()->pos.x, 0.0f);
  // 4 vertices leave 2 per edge, and with a single slot both lie on the same point.
  EXPECT_EQ(m_pMesh->m_pMorphTargets[0].m_pVerts[1].x, 5.0f);
  // The given sphere holds for culling: not the mesh's, made with every vertex at the origin.
  const GfxSphere* sphere = GfxAtomicGetWorldBoundingSphere(trail->GetRenderables()->GetAtomic());
  EXPECT_EQ(sphere->m_fRadius, 300000.0f);
}

TEST(SurfaceParticleFadeTest, AlphaAndWindowByDepth) {
  // Mode 1 fades in with depth and mode 2 fades out. Depth 15 between 10 and 20 is half-way:
  // 127.5, cut to 127. With near and far equal there is no span to divide by, so mode 2 becomes a
  // step, 255 below the distance and 0 from it on.
  struct Case {
    std::uint32_t m_u32Mode;
    float m_fDepth, m_fNear, m_fFar;
    int m_iAlpha;
  } cases[] = {
      {1, 10, 10, 20, 0},   {1, 20, 10, 20, 255}, {1, 15, 10, 20, 127}, {2, 15, 10, 20, 127},
      {2, 10, 10, 20, 255}, {2, 20, 10, 20, 0},   {2, 9, 10, 10, 255},  {2, 10, 10, 10, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SurfaceParticleAlpha(c.m_u32Mode, c.m_fDepth, c.m_fNear, c.m_fFar), c.m_iAlpha)
        << c.m_u32Mode << " " << c.m_fDepth;
  float w[4];
  // The half-width is 0.5 / (1 - t + 0.0001), with t the share of the way from near to far. Just
  // past near it is about 0.5, giving 0 to 1; at depth 15 it is 0.5 / 0.5001.
  SurfaceParticleWindow(10.001f, 10, 20, w);
  EXPECT_NEAR(w[0], 0.0f, 1e-3f);
  EXPECT_NEAR(w[3], 1.0f, 1e-3f);
  SurfaceParticleWindow(15, 10, 20, w);
  EXPECT_NEAR(w[0], 0.5f - 0.5f / 0.5001f, 1e-5f);
  EXPECT_NEAR(w[2], 0.5f + 0.5f / 0.5001f, 1e-5f);
  // At the far distance the window closes to the single value 0.5 instead of growing further.
  SurfaceParticleWindow(20, 10, 20, w);
  EXPECT_EQ(w[0], 0.5f);
  EXPECT_EQ(w[3], 0.5f);
}

TEST(SurfaceParticleColourTest, ParticleColourTimesTheTankColour) {
  GfxParticleTankInfo tank{};
  tank.m_Colour = GfxRGBA{128, 255, 0, 255};
  const std::uint8_t rgba[4] = {255, 100, 200, 51};
  std::uint32_t out[4] = {};
  SurfaceParticleColourWriter(&tank, rgba, out);
  // Each channel is multiplied and divided by 255, then packed with alpha on top: alpha 51 stays
  // 0x33, red 255 * 128 / 255 is 0x80, green 100 stays 0x64 and blue becomes 0. The four outputs
  // are the same.
  EXPECT_EQ(out[0], 0x33806400u);
  EXPECT_EQ(out[3], out[0]);
}

class SurfaceTest : public EffectTest {
 protected:
  CKSurfaceParticlesRendable* Surface(std::uint32_t mode, float nearDistance, float farDistance, bool record = true) {
    m_pParticles = TankGeometry(4, kGfxPTankPosition | kGfxPTankColour);
    GfxParticleTankSetCount(m_pParticles->GetAtomic(), 1);
    CGeometry* surface = GeometryWithAtomic();
    auto* holder = Make<CSGMovable>();
    // The atomic needs a frame to have a place in the world; the holder supplies it, at the
    // origin.
    GfxAtomicSetFrame(surface->GetAtomic(), holder->GetFrame());
    m_pHolder = holder;
    auto* material = Make<CMaterial>();
    kwn::KwnBytes m;
    // The flag tells the loader whether the surface fields follow, so flag and fields must be
    // written or left out together. The last float is there either way.
    m.Ref(m_Refs.Name(surface)).U32(record ? kMaterialSurfaceParticles : 0u);
    if (record) m.U32(mode).F32(nearDistance).F32(farDistance).U32(0).NullRef().Ref(m_Refs.Name(m_pParticles));
    m.F32(50.0f);
    EXPECT_EQ(LoadRecord(material, m.Take()), 1);
    // Linked by hand before the rendable loads, because the rendable is given only the surface and
    // reaches the particle record through its material.
    surface->m_pMaterial = material;
    auto* rendable = Make<CKSurfaceParticlesRendable>();
    kwn::KwnBytes out;
    out.NullRef().NullRef().U32(3).Ref(m_Refs.Name(surface)).U32(0x80FFFFFFu);
    EXPECT_EQ(LoadAndAfterLoad(rendable, out.Take()), 1);
    return rendable;
  }
  CParticleGeometry* m_pParticles = nullptr;
  CSGMovable* m_pHolder = nullptr;
};

TEST_F(SurfaceTest, FadesWithTheCamerasDepth) {
  CKSurfaceParticlesRendable* rendable = Surface(2, 10.0f, 20.0f);
  ASSERT_NE(rendable->GetSurfaceRecord(), nullptr);
  EXPECT_EQ(Tank(m_pParticles)->m_pfnVertexColour, &SurfaceParticleColourWriter);
  CameraAt(0, 0, -15);  // looking along +z at the surface at the origin
  rendable->Draw(&m_Clock);
  // The camera is 15 away, half-way through the fade, which gives 127. Scaled by the rendable's
  // own alpha of 0x80 that is 128 * 127 / 255 = 63 in whole numbers.
  EXPECT_EQ(Tank(m_pParticles)->m_Colour.m_u8Alpha, 0x80 * 127 / 255);
  const CKMatrix* eye = CKSceneNodeFx::CameraMatrix();
  EXPECT_EQ(eye->right.x, 1.0f) << "the camera's axes are put back";
  // A marker value: if Draw got as far as setting the colour, the 7 would be overwritten.
  Tank(m_pParticles)->m_Colour.m_u8Alpha = 7;
  CameraAt(0, 0, -25);
  rendable->Draw(&m_Clock);
  EXPECT_EQ(Tank(m_pParticles)->m_Colour.m_u8Alpha, 7) << "beyond the far distance: nothing drawn";
}

TEST_F(SurfaceTest, WithoutARecordNothingIsDrawn) {
  CKSurfaceParticlesRendable* rendable = Surface(2, 10.0f, 20.0f, false);
  EXPECT_EQ(rendable->GetSurfaceRecord(), nullptr);
  rendable->Draw(&m_Clock);
  // The rendable's colour has alpha 0x80, so a Draw that went ahead would not have left 255 here.
  EXPECT_EQ(Tank(m_pParticles)->m_Colour.m_u8Alpha, 255);
}

}  // namespace
}  // namespace fxtest
