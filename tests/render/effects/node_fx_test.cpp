// The effect base, the follow point, the glow and the particle node.
#include <array>
#include <cmath>
#include <cstring>

#include "gfx/world/hanim.h"
#include "gfx/world/particles/particle_advanced.h"
#include "render/anim_node.h"
#include "render/renderer.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

// The fast inverse square root reads the started engine's tables.
using FollowPointTest = EffectTest;

TEST_F(FollowPointTest, StepsTowardsTheTargetAndLandsOnIt) {
  struct Case {
    float m_fDt;
    float m_fSpeed;
    CKVector3 m_Expected;
  } cases[] = {
      {0.0f, 5.0f, {0, 0, 0}},   // no time: no move
      {1.0f, 10.0f, {3, 4, 0}},  // step longer than the distance: exactly on the target
      {1.0f, 5.0f, {3, 4, 0}},   // step equal to the distance: not shorter, so moved by the step
      {0.5f, 2.0f, {0.6f, 0.8f, 0}},
  };
  for (const Case& c : cases) {
    CKFollowPoint point{{3, 4, 0}, {0, 0, 0}, c.m_fSpeed};
    const CKVector3* at = point.Update(c.m_fDt);
    EXPECT_NEAR(at->x, c.m_Expected.x, 1e-3f) << c.m_fDt << " " << c.m_fSpeed;
    EXPECT_NEAR(at->y, c.m_Expected.y, 1e-3f) << c.m_fDt << " " << c.m_fSpeed;
  }
  CKFollowPoint arrived{{1, 1, 1}, {1, 1, 1}, 0.0f};
  EXPECT_EQ(arrived.Update(1.0f)->x, 1.0f);
}

class GlowTest : public EffectTest {
 protected:
  // A glow of the sprites (points at z = 10, one normal each) with its tank.
  CGlowNodeFx* Glow(std::uint32_t flags, const std::vector<CKVector3>& normals, std::uint8_t fog = 1,
                    float flickerThreshold = 2.0f) {
    m_pGeometry = TankGeometry(8, kGfxPTankPosition | kGfxPTankColour | kGfxPTankSize | kGfxPTank2DRotate);
    auto* glow = Make<CGlowNodeFx>();
    kwn::KwnBytes out;
    EffectHead(out, flags, m_Refs.Name(m_pGeometry), fog);
    out.U32(static_cast<std::uint32_t>(normals.size())).F32(2.0f).U8(200).U8(100).U8(50).U8(200);
    for (std::size_t i = 0; i < normals.size(); ++i) out.F32(static_cast<float>(i)).F32(0).F32(10);
    if ((flags & kGlowNormals) != 0)
      for (const CKVector3& n : normals) out.F32(n.x).F32(n.y).F32(n.z);
    out.ShortString("").F32(flickerThreshold).F32(0.5f).F32(flickerThreshold).U8(40).U8(10);
    EXPECT_EQ(LoadAndAfterLoad(glow, out.Take()), 1);
    return glow;
  }
  CParticleGeometry* m_pGeometry = nullptr;
};

// The fog byte goes into bit 21 of every geometry of the node.
TEST_F(GlowTest, FogByteSetsTheGeometryFogBit) {
  Glow(0, {{0, 0, -1}}, 1);
  EXPECT_NE(m_pGeometry->m_u32RenderFlags & kGeometryFog, 0u);
  Glow(0, {{0, 0, -1}}, 0);
  EXPECT_EQ(m_pGeometry->m_u32RenderFlags & kGeometryFog, 0u);
}

// Per-sprite mode: t = view direction . normal; only sprites facing the
// camera (t < 0) show, scaled by t^2; side-on (t = 0) gives size and alpha 0.
TEST_F(GlowTest, PerSpriteSizeAndAlphaFollowTheViewAngle) {
  const float h = std::sqrt(0.5f);
  const std::vector<CKVector3> normals = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {0, -h, -h}};
  CGlowNodeFx* glow = Glow(kGlowViewDependent | kGlowNormals | kGlowSizeByAngle | kGlowAlphaByAngle |
                               kGlowRotationByAngle,
                           normals);
  CameraAt(0, 0, 0);
  // The sprites stand at x = 0..3: the view directions are nearly along z.
  Frame(glow, 0.1f);
  for (std::size_t i = 0; i < normals.size(); ++i) {
    CKVector3 d(static_cast<float>(i), 0, 10);
    NormalizeVector3(&d);
    const float t = d.x * normals[i].x + d.y * normals[i].y + d.z * normals[i].z;
    const float scale = t < 0.0f ? t * t : 0.0f;
    const auto size = TankValue<std::array<float, 2>>(m_pGeometry, kGfxPTankSize, static_cast<std::int32_t>(i));
    const auto colour = TankValue<std::array<std::uint8_t, 4>>(m_pGeometry, kGfxPTankColour, static_cast<std::int32_t>(i));
    EXPECT_NEAR(size[0], 2.0f * scale, 1e-3f) << i;
    EXPECT_NEAR(colour[3], scale * 200.0f, 1.0f) << i;
    EXPECT_EQ(scale > 0.0f, i == 0 || i == 3) << i;
  }
  // Seen exactly side-on: nothing.
  EXPECT_EQ((TankValue<std::array<float, 2>>(m_pGeometry, kGfxPTankSize, 1)[0]), 0.0f);
}

// Paused: the glow is drawn as it stands.
TEST_F(GlowTest, PausedClockKeepsTheLastValues) {
  CGlowNodeFx* glow = Glow(kGlowViewDependent | kGlowNormals | kGlowSizeByAngle, {{0, 0, -1}});
  Frame(glow, 0.1f);
  const float drawn = TankValue<std::array<float, 2>>(m_pGeometry, kGfxPTankSize, 0)[0];
  CameraAt(0, 0, 20);  // now behind the sprite
  Frame(glow, 0.1f, kClockPaused);
  EXPECT_EQ((TankValue<std::array<float, 2>>(m_pGeometry, kGfxPTankSize, 0)[0]), drawn);
  EXPECT_EQ(glow->GetFrameStamp(), GetRenderFrameStamp()) << "still drawn";
  Frame(glow, 0.1f);
  EXPECT_EQ((TankValue<std::array<float, 2>>(m_pGeometry, kGfxPTankSize, 0)[0]), 0.0f);
}

// A frozen effect node neither draws nor changes, and its children are not visited.
TEST_F(GlowTest, FrozenNodeAndChildrenStandStill) {
  CGlowNodeFx* glow = Glow(kGlowFlicker, {{0, 0, -1}}, 1, 0.0f);
  auto* child = Make<CNode>();
  glow->AddChild(child);
  glow->SetFrozen(true);
  const float size = Tank(m_pGeometry)->m_afSize[0];
  Frame(glow, 0.1f);
  EXPECT_EQ(glow->GetFrameStamp(), 0u);
  EXPECT_EQ(Tank(m_pGeometry)->m_afSize[0], size);
  glow->SetFrozen(false);
  Frame(glow, 0.1f);
  EXPECT_EQ(glow->GetFrameStamp(), GetRenderFrameStamp());
  // Flicker at threshold 0 always fires: size 2 x (1 + r x 0.5).
  EXPECT_GE(Tank(m_pGeometry)->m_afSize[0], 2.0f);
  EXPECT_LE(Tank(m_pGeometry)->m_Colour.m_u8Alpha, 50);
  EXPECT_GE(Tank(m_pGeometry)->m_Colour.m_u8Alpha, 30);
}

TEST_F(GlowTest, PointsBeyondTheRecordOrTheTankFailTheLoad) {
  auto* geometry = TankGeometry(1, kGfxPTankPosition);
  kwn::KwnBytes cut;
  EffectHead(cut, 0, m_Refs.Name(geometry)).U32(1000).F32(1).U32(0).F32(0).F32(0).F32(0);
  EXPECT_EQ(LoadRecord(Make<CGlowNodeFx>(), cut.Take()), 0);
  kwn::KwnBytes two;
  EffectHead(two, 0, m_Refs.Name(geometry)).U32(2).F32(1).U32(0);
  two.F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).ShortString("").F32(1).F32(0).F32(1).U8(0).U8(0);
  EXPECT_EQ(LoadAndAfterLoad(Make<CGlowNodeFx>(), two.Take()), 0) << "two points, a tank of one";
}

// Particle nodes drive a point-list emitter on their geometry's atomic.
class ParticlesTest : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    const std::vector<std::int32_t> emitterIds = {0, 1, 6, kPrtPropPointList};
    const std::vector<std::int32_t> emitterSizes = {40, 172, 52, 24 + 24 * ListPoints()};
    const std::vector<std::int32_t> particleIds = {0, 1, 6};
    const std::vector<std::int32_t> particleSizes = {16, 12, 12};
    PrtPropertyTable* et = PrtPropertyTableCreate(4, emitterIds.data(), emitterSizes.data());
    PrtPropertyTable* pt = PrtPropertyTableCreate(3, particleIds.data(), particleSizes.data());
    m_pEmitterClass = PrtEmitterClassCreate();
    m_pEmitterClass->m_u32Id = 0x10000;
    PrtClassSetPropertyTable(m_pEmitterClass, et);
    PrtStdEmitterClassSetup(m_pEmitterClass);
    PrtAdvancedEmitterClassSetup(m_pEmitterClass);
    m_pParticleClass = PrtParticleClassCreate();
    m_pParticleClass->m_u32Id = 0x10000;
    PrtClassSetPropertyTable(m_pParticleClass, pt);
    PrtStdParticleClassSetup(m_pParticleClass);
    PrtAdvancedParticleClassSetup(m_pParticleClass);
    PrtPropertyTableDestroy(et);
    PrtPropertyTableDestroy(pt);
  }
  void TearDown() override {
    // The emitters go with their objects, before the classes and the engine.
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    PrtEmitterClassDestroy(m_pEmitterClass);
    PrtParticleClassDestroy(m_pParticleClass);
    EffectTest::TearDown();
  }
  // Points the emitters' point list holds.
  virtual std::int32_t ListPoints() const { return 4; }
  // A particle node over an emitter atomic (ListPoints list points, life 1 s).
  CParticlesNodeFx* Particles(std::uint32_t flags, std::array<std::uint8_t, 4> excluded = {255, 255, 255, 255}) {
    auto* geometry = Make<CParticleGeometry>();
    GfxAtomic* atomic = GfxAtomicCreate();
    PrtEmitter* emitter = PrtEmitterCreate(m_pEmitterClass);
    ++m_pParticleClass->m_i32RefCount;
    emitter->m_pParticleClass = m_pParticleClass;
    emitter->m_i32ParticlesPerBatch = 16;
    PrtAtomicAddEmitter(atomic, emitter);
    auto* standard = PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(m_pEmitterClass->m_pTable, 1));
    standard->m_i32MaxParticles = 64;
    standard->m_i32PerEmission = 1;
    standard->m_fLife = 1.0f;
    standard->m_fGap = 0.0f;
    geometry->m_pAtomic = atomic;
    geometry->GetGfxGeometry();  // the emitters' tank
    auto* node = Make<CParticlesNodeFx>();
    kwn::KwnBytes out;
    EffectHead(out, flags, m_Refs.Name(geometry)).U8(4).U8(1).F32(0.0f);
    for (std::uint8_t b : excluded) out.U8(b);
    out.F32(0.5f);
    EXPECT_EQ(LoadAndAfterLoad(node, out.Take()), 1);
    return node;
  }
  PrtEmitterClass* m_pEmitterClass = nullptr;
  PrtParticleClass* m_pParticleClass = nullptr;
};

TEST_F(ParticlesTest, AfterLoadTakesTheEmitterAndItsPointList) {
  CParticlesNodeFx* on = Particles(kParticlesEmitting);
  ASSERT_NE(on->GetEmitter(), nullptr);
  ASSERT_NE(on->GetPointList(), nullptr);
  EXPECT_EQ(on->GetBudget(), 4u) << "the point list's count";
  EXPECT_EQ(on->GetEmitter()->m_u32Flags & 0xAu, 0xAu);
  EXPECT_NE(on->GetFlags() & kParticlesBudgetChanged, 0u);
  CParticlesNodeFx* off = Particles(kParticlesEmptyBudget);
  EXPECT_EQ(off->GetBudget(), 0u);
  EXPECT_EQ(off->GetEmitter()->m_u32Flags & 0xAu, 0u);
}

// Emission off and no particle: neither advanced nor drawn, children not visited.
TEST_F(ParticlesTest, SwitchedOffWithoutParticlesDoesNothing) {
  CParticlesNodeFx* node = Particles(kParticlesClockStep | kParticlesAlwaysAdvance);
  auto* child = Make<CNode>();
  node->AddChild(child);
  Frame(node, 0.1f);
  EXPECT_EQ(node->GetEmitter()->m_i32NumParticles, 0);
  EXPECT_EQ(node->GetFrameStamp(), 0u);
  EXPECT_EQ(child->GetFrameStamp(), 0u);
}

// Emitting: particles appear; Step ends them at the next update and
// switches emission off; the one-shot burst clears itself.
TEST_F(ParticlesTest, EmitsAndStepEndsTheEffect) {
  CParticlesNodeFx* node = Particles(kParticlesEmitting | kParticlesClockStep | kParticlesAlwaysAdvance);
  Frame(node, 0.1f);
  EXPECT_GT(node->GetEmitter()->m_i32NumParticles, 0);
  node->Step();
  EXPECT_EQ(node->GetFlags() & kParticlesEmitting, 0u);
  EXPECT_EQ(node->GetEmitter()->m_u32Flags & kPrtEmitterEmit, 0u);
  Frame(node, 0.1f);
  EXPECT_EQ(node->GetEmitter()->m_i32NumParticles, 0);
  EXPECT_EQ(node->GetEmitter()->m_u32Flags & kPrtEmitterActive, 0u) << "no particle, no emission: inactive";

  CParticlesNodeFx* burst =
      Particles(kParticlesEmitting | kParticlesOneShot | kParticlesClockStep | kParticlesAlwaysAdvance);
  Frame(burst, 0.1f);
  EXPECT_GT(burst->GetEmitter()->m_i32NumParticles, 0);
  EXPECT_EQ(burst->GetFlags() & (kParticlesOneShot | kParticlesEmitting), 0u);
}

// Bone emission: every bone excluded leaves no point and marks the budget.
TEST_F(ParticlesTest, BoneEmissionSkipsExcludedBones) {
  GfxMatrix bones[3] = {};
  for (int i = 0; i < 3; ++i) bones[i].pos = {static_cast<float>(10 * (i + 1)), 0, 0};
  GfxAnimHierarchy hierarchy{};
  hierarchy.m_i32NumNodes = 3;
  hierarchy.m_pMatrixArray = bones;
  auto* figure = Make<CAnimatedNode>();
  figure->SetHierarchyAndController(&hierarchy, nullptr, 1, 0);
  struct Case {
    std::array<std::uint8_t, 4> m_Excluded;
    std::int32_t m_i32Points;
    float m_fFirstX;
  } cases[] = {{{255, 255, 255, 255}, 3, 30.0f}, {{2, 255, 255, 255}, 2, 20.0f}, {{0, 1, 2, 255}, 0, 0.0f}};
  for (const Case& c : cases) {
    CParticlesNodeFx* node =
        Particles(kParticlesEmitting | kParticlesFromBones | kParticlesClockStep | kParticlesAlwaysAdvance, c.m_Excluded);
    figure->AddChild(node);
    Frame(node, 0.1f);
    EXPECT_EQ(node->GetPointList()->m_i32NumPoints, c.m_i32Points);
    if (c.m_i32Points > 0) {
      EXPECT_EQ(node->GetPointList()->m_pfPositions[0], c.m_fFirstX);
    }
    if (c.m_i32Points == 0) {
      EXPECT_EQ(node->GetEmitter()->m_i32NumParticles, 0);
      EXPECT_EQ(node->GetEmitter()->m_u32Flags & kPrtEmitterEmit, 0u);
      EXPECT_NE(node->GetFlags() & kParticlesBudgetChanged, 0u) << "the count differs from the budget of 4";
    }
    figure->RemoveChild(node);
  }
  figure->SetHierarchyAndController(nullptr, nullptr, 1, 0);
}

// A point list longer than a frame's queue: the queue's own limit refuses the 65th point.
class WideListParticlesTest : public ParticlesTest {
 protected:
  std::int32_t ListPoints() const override { return 80; }
};

TEST_F(WideListParticlesTest, AFrameQueuesAtMostSixtyFourPoints) {
  CParticlesNodeFx* node = Particles(0);
  const CKVector3 p(1, 2, 3);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(node->AddEmitPoint(&p)) << i;
  EXPECT_FALSE(node->AddEmitPoint(&p)) << "a 65th point in one frame";
  EXPECT_EQ(node->GetQueuedPoints(), 64u);
}

TEST_F(ParticlesTest, EmitPointsQueueUpToTheListAndSizeSetsTheRadius) {
  CParticlesNodeFx* node = Particles(0);
  const CKVector3 p(1, 2, 3);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(node->AddEmitPoint(&p)) << i;
  EXPECT_FALSE(node->AddEmitPoint(&p)) << "the point list holds four";
  EXPECT_EQ(node->GetQueuedPoints(), 4u);
  EXPECT_EQ(node->GetPointList()->m_pfPositions[9], 1.0f);
  node->ComputeEmitterRadius();
  EXPECT_NEAR(node->GetExtraRadius(), std::sqrt(2.0f) / 2.0f, 1e-5f) << "no size property: the tank's size 1 x 1";
  node->SetParticleSize(3.0f, 4.0f);
  EXPECT_EQ(node->GetExtraRadius(), 2.5f) << "half the diagonal of the tank's constant size";
  node->SetEmitting(true);
  EXPECT_EQ(node->GetEmitter()->m_u32Flags & 0xAu, 0xAu);
}

}  // namespace
}  // namespace fxtest
