// The particle emitter component over particle nodes built in memory.
#include <cmath>
#include <vector>

#include "core/runtime/size_pool.h"
#include "fx/particles_cpnt.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_advanced.h"
#include "render/geometry.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

class ParticlesCpntTest : public EffectTest {
 protected:
  void TearDown() override {
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    for (PrtEmitterClass* c : m_EmitterClasses) PrtEmitterClassDestroy(c);
    for (PrtParticleClass* c : m_ParticleClasses) PrtParticleClassDestroy(c);
    EffectTest::TearDown();
  }

  // A particle node over an emitter atomic; `points` > 0 gives its emitter a
  // point list of that many points, `sizes` the particle-size property.
  CParticlesNodeFx* Node(std::int32_t points, bool sizes) {
    std::vector<std::int32_t> ids = {0, 1, 6};
    std::vector<std::int32_t> bytes = {40, 172, 52};
    if (sizes) {
      ids.push_back(kPrtEmitterPropSize);
      bytes.push_back(static_cast<std::int32_t>(sizeof(PrtSizeProperty)));
    }
    if (points > 0) {
      ids.push_back(kPrtPropPointList);
      bytes.push_back(24 + 24 * points);
    }
    const std::vector<std::int32_t> particleIds = {0, 1, 6};
    const std::vector<std::int32_t> particleSizes = {16, 12, 12};
    PrtPropertyTable* et = PrtPropertyTableCreate(static_cast<std::int32_t>(ids.size()), ids.data(), bytes.data());
    PrtPropertyTable* pt = PrtPropertyTableCreate(3, particleIds.data(), particleSizes.data());
    PrtEmitterClass* emitterClass = PrtEmitterClassCreate();
    emitterClass->m_u32Id = 0x10000 + static_cast<std::uint32_t>(m_EmitterClasses.size());
    PrtClassSetPropertyTable(emitterClass, et);
    PrtStdEmitterClassSetup(emitterClass);
    PrtAdvancedEmitterClassSetup(emitterClass);
    PrtParticleClass* particleClass = PrtParticleClassCreate();
    particleClass->m_u32Id = emitterClass->m_u32Id;
    PrtClassSetPropertyTable(particleClass, pt);
    PrtStdParticleClassSetup(particleClass);
    PrtAdvancedParticleClassSetup(particleClass);
    PrtPropertyTableDestroy(et);
    PrtPropertyTableDestroy(pt);
    m_EmitterClasses.push_back(emitterClass);
    m_ParticleClasses.push_back(particleClass);

    auto* geometry = Make<CParticleGeometry>();
    GfxAtomic* atomic = GfxAtomicCreate();
    PrtEmitter* emitter = PrtEmitterCreate(emitterClass);
    ++particleClass->m_i32RefCount;
    emitter->m_pParticleClass = particleClass;
    emitter->m_i32ParticlesPerBatch = 16;
    PrtAtomicAddEmitter(atomic, emitter);
    auto* standard = PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(emitterClass->m_pTable, 1));
    standard->m_i32MaxParticles = 64;
    standard->m_i32PerEmission = 1;
    standard->m_fLife = 1.0f;
    geometry->m_pAtomic = atomic;
    geometry->GetGfxGeometry();
    auto* node = Make<CParticlesNodeFx>();
    kwn::KwnBytes out;
    EffectHead(out, 0, m_Refs.Name(geometry)).U8(4).U8(1).F32(0.0f).U8(255).U8(255).U8(255).U8(255).F32(0.0f);
    EXPECT_EQ(LoadAndAfterLoad(node, out.Take()), 1);
    return node;
  }

  CKParticlesCpnt* Cpnt(CParticlesNodeFx* node) {
    auto* cpnt = Make<CKParticlesCpnt>();
    cpnt->SetNode(node);
    return cpnt;
  }
  static PrtStdEmitter* Standard(CParticlesNodeFx* node) {
    return PrtRecord<PrtStdEmitter>(node->GetEmitter(),
                                    PrtPropertyOffset(node->GetEmitter()->m_pClass->m_pTable, kPrtEmitterPropStandard));
  }
  static PrtSizeProperty* Sizes(CParticlesNodeFx* node) {
    return PrtRecord<PrtSizeProperty>(node->GetEmitter(),
                                      PrtPropertyOffset(node->GetEmitter()->m_pClass->m_pTable, kPrtEmitterPropSize));
  }
  static GfxParticleTankInfo* TankOf(CParticlesNodeFx* node) {
    const auto* record = PrtRecord<PrtTankRecord>(
        node->GetEmitter(), PrtPropertyOffset(node->GetEmitter()->m_pClass->m_pTable, kPrtEmitterPropTank));
    return record != nullptr && record->m_pTank != nullptr ? GfxParticleTankGetData(record->m_pTank) : nullptr;
  }
  // Every saved setting set to distinct values.
  static void Configure(CParticlesNodeFx* node) {
    PrtStdEmitter* s = Standard(node);
    s->m_i32PerEmission = 3;
    s->m_i32PerEmissionBias = 2;
    s->m_BoxHalfSize = GfxV3d{1, 2, 3};
    s->m_Direction = GfxV3d{0, 1, 0};
    s->m_DirectionBias = GfxV3d{0.1f, 0.2f, 0.3f};
    s->m_fSpeed = 4.0f;
    s->m_fSpeedBias = 0.5f;
    s->m_afSize[0] = 0.25f;
    s->m_afSize[1] = 0.75f;
    s->m_Force = GfxV3d{0, -9, 0};
    if (PrtSizeProperty* z = Sizes(node)) *z = PrtSizeProperty{{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  }
  // Every setting scrambled.
  static void Scramble(CParticlesNodeFx* node) {
    PrtStdEmitter* s = Standard(node);
    s->m_i32PerEmission = s->m_i32PerEmissionBias = 99;
    s->m_BoxHalfSize = s->m_Direction = s->m_DirectionBias = s->m_Force = GfxV3d{9, 9, 9};
    s->m_fSpeed = s->m_fSpeedBias = s->m_afSize[0] = s->m_afSize[1] = 9.0f;
    if (PrtSizeProperty* z = Sizes(node)) *z = PrtSizeProperty{{9, 9}, {9, 9}, {9, 9}, {9, 9}};
  }
  static void ExpectConfigured(CParticlesNodeFx* node, bool sizes) {
    PrtStdEmitter* s = Standard(node);
    EXPECT_EQ(s->m_i32PerEmission, 3);
    EXPECT_EQ(s->m_i32PerEmissionBias, 2);
    EXPECT_EQ(s->m_BoxHalfSize.z, 3.0f);
    EXPECT_EQ(s->m_Direction.y, 1.0f);
    EXPECT_EQ(s->m_DirectionBias.z, 0.3f);
    EXPECT_EQ(s->m_fSpeed, 4.0f);
    EXPECT_EQ(s->m_fSpeedBias, 0.5f);
    EXPECT_EQ(s->m_Force.y, -9.0f);
    if (sizes) {
      const PrtSizeProperty* z = Sizes(node);
      EXPECT_EQ(z->m_afStart[1], 2.0f);
      EXPECT_EQ(z->m_afStartBias[0], 3.0f);
      EXPECT_EQ(z->m_afEnd[0], 5.0f);
      EXPECT_EQ(z->m_afEndBias[1], 8.0f);
      EXPECT_EQ(s->m_afSize[0], 9.0f) << "the constant size is not one of the saved fields here";
    } else {
      EXPECT_EQ(s->m_afSize[0], 0.25f);
      EXPECT_EQ(s->m_afSize[1], 0.75f);
    }
  }
  static CKVector3 Position(CParticlesNodeFx* node) {
    const CKMatrix* m = node->GetModellingMatrix();
    return CKVector3(m->pos.x, m->pos.y, m->pos.z);
  }

  std::vector<PrtEmitterClass*> m_EmitterClasses;
  std::vector<PrtParticleClass*> m_ParticleClasses;
};

TEST_F(ParticlesCpntTest, CaptureAndRestoreTheSettingsWithAndWithoutTheSizeProperty) {
  for (bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "size property" : "constant size");
    CParticlesNodeFx* node = Node(0, sizes);
    CKParticlesCpnt* cpnt = Cpnt(node);
    Configure(node);
    cpnt->CaptureDefaults();
    Scramble(node);
    cpnt->RestoreDefaults();
    ExpectConfigured(node, sizes);
    const CKParticlesCpnt::Defaults& d = cpnt->GetDefaults();
    if (!sizes) {
      // Only the constant size is saved; the end and bias fields stay untouched.
      EXPECT_EQ(d.m_afEndSize[0] + d.m_afEndSize[1] + d.m_afStartBias[0] + d.m_afStartBias[1] + d.m_afEndBias[0] +
                    d.m_afEndBias[1],
                0.0f);
      const GfxParticleTankInfo* tank = TankOf(node);
      ASSERT_NE(tank, nullptr);
      EXPECT_EQ(tank->m_afSize[1], 0.75f) << "the tank's constant size follows";
      EXPECT_NE(tank->m_u32UpdateFlags & 0x4000u, 0u);
      EXPECT_NEAR(node->GetExtraRadius(), 0.5f * std::sqrt(0.25f * 0.25f + 0.75f * 0.75f), 1e-5f);
    } else {
      EXPECT_GT(node->GetExtraRadius(), 0.0f) << "the radius follows the size property";
    }
  }
}

TEST_F(ParticlesCpntTest, QueuedBurstsArePlacedOneAFrameNewestFirst) {
  CParticlesNodeFx* node = Node(0, false);
  CKParticlesCpnt* cpnt = Cpnt(node);
  cpnt->Advance(0.016f);
  EXPECT_NE(node->GetFlags() & kSGFlagFrozen, 0u) << "no particle and nothing queued: hidden";
  for (float x : {1.0f, 2.0f, 3.0f}) cpnt->Emit(CKVector3(x, 0, 0), nullptr, nullptr);
  EXPECT_EQ(cpnt->QueuedCount(), 3u);
  for (float expected : {3.0f, 2.0f, 1.0f}) {
    node->SetFlags(node->GetFlags() & ~(kParticlesOneShot | kParticlesEmitting));
    cpnt->Advance(0.016f);
    EXPECT_EQ(node->GetFlags() & kSGFlagFrozen, 0u);
    EXPECT_EQ(Position(node).x, expected);
    EXPECT_EQ(node->GetModellingMatrix()->type & kGfxMatrixIdentity, 0u);
    EXPECT_EQ(node->GetFlags() & (kParticlesOneShot | kParticlesEmitting), kParticlesOneShot | kParticlesEmitting);
    EXPECT_EQ(node->GetEmitter()->m_u32Flags & 0xAu, 0xAu);
  }
  EXPECT_EQ(cpnt->QueuedCount(), 0u);
  // Two more dropped at once (the service's restart).
  cpnt->Emit(CKVector3(5, 0, 0), nullptr, nullptr);
  cpnt->Emit(CKVector3(6, 0, 0), nullptr, nullptr);
  cpnt->DropQueued();
  EXPECT_EQ(cpnt->QueuedCount(), 0u);
  cpnt->Advance(0.016f);
  EXPECT_EQ(Position(node).x, 1.0f);
  // A burst left queued goes back to the pool with its component.
  cpnt->Emit(CKVector3(7, 0, 0), nullptr, nullptr);
}

TEST_F(ParticlesCpntTest, BurstsComeFromAPoolThatHoldsThem) {
  static_assert(sizeof(ParticleBurst) == 2 * sizeof(CKVector3) + 2 * sizeof(void*));
  // Taking and giving back a burst through the queue reuses the pool's element.
  CKParticlesCpnt* cpnt = Cpnt(Node(0, false));
  cpnt->Emit(CKVector3(1, 0, 0), nullptr, nullptr);
  cpnt->DropQueued();
  cpnt->Emit(CKVector3(2, 0, 0), nullptr, nullptr);
  EXPECT_EQ(cpnt->QueuedCount(), 1u);
}

TEST_F(ParticlesCpntTest, MultiPointNodesTakeAtMostSixtyFourPointsAFrame) {
  CParticlesNodeFx* node = Node(70, false);
  CKParticlesCpnt* cpnt = Cpnt(node);
  node->SetFlags(node->GetFlags() | kSGFlagFrozen);
  CKMatrix* frame = node->GetModellingMatrix();
  frame->pos = GfxV3d{5, 5, 5};
  const CKVector3 up(0, 1, 0);
  for (int i = 0; i < 65; ++i) cpnt->Emit(CKVector3(static_cast<float>(i), 0, 0), &up, nullptr);
  EXPECT_EQ(node->GetQueuedPoints(), 64u) << "the 65th point of the frame is dropped";
  EXPECT_EQ(cpnt->QueuedCount(), 0u);
  EXPECT_EQ(node->GetPointList()->m_pfPositions[3 * 63], 63.0f);
  EXPECT_EQ(node->GetPointList()->m_pfDirections[3 * 10 + 1], 1.0f);
  EXPECT_NE(node->GetFlags() & kParticlesBudgetChanged, 0u);
  EXPECT_NE(node->GetFlags() & kParticlesEmitting, 0u);
  EXPECT_EQ(node->GetFlags() & kSGFlagFrozen, 0u);
  EXPECT_EQ(node->GetEmitter()->m_u32Flags & 0xAu, 0xAu);
  EXPECT_EQ(Position(node).x, 0.0f) << "the points are world positions";
  cpnt->Advance(0.016f);
  EXPECT_NE(node->GetFlags() & kParticlesEmptyBudget, 0u);
  EXPECT_EQ(node->GetFlags() & kSGFlagFrozen, 0u) << "a multi-point node is always shown";
}

TEST_F(ParticlesCpntTest, OverridesApplyWithTheBurstAndTheNextBurstRunsWithTheSavedSettings) {
  CParticlesNodeFx* node = Node(0, true);
  CKParticlesCpnt* cpnt = Cpnt(node);
  Configure(node);
  cpnt->CaptureDefaults();
  ParticleOverrides none;
  none.m_u32EmissionCount = 50;
  none.m_fSpeed = 50.0f;  // flags 0: nothing applies
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, &none);
  cpnt->Advance(0.016f);
  ExpectConfigured(node, true);

  ParticleOverrides all;
  all.m_u32Flags = 0x1FF;
  all.m_u32EmissionCount = 11;
  all.m_u32EmissionBias = 12;
  all.m_EmitterSize = CKVector3(13, 13, 13);
  all.m_Direction = CKVector3(1, 0, 0);
  all.m_DirectionBias = CKVector3(14, 14, 14);
  all.m_fSpeed = 15.0f;
  all.m_fSpeedBias = 16.0f;
  all.m_fEndHeightBias = 17.0f;
  all.m_Force = CKVector3(0, 18, 0);
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, &all);
  cpnt->Advance(0.016f);
  const PrtStdEmitter* s = Standard(node);
  EXPECT_EQ(s->m_i32PerEmission, 11);
  EXPECT_EQ(s->m_i32PerEmissionBias, 12);
  EXPECT_EQ(s->m_BoxHalfSize.x, 13.0f);
  EXPECT_EQ(s->m_Direction.x, 1.0f);
  EXPECT_EQ(s->m_DirectionBias.y, 14.0f);
  EXPECT_EQ(s->m_fSpeed, 15.0f);
  EXPECT_EQ(s->m_fSpeedBias, 16.0f);
  EXPECT_EQ(Sizes(node)->m_afEndBias[1], 17.0f);
  EXPECT_EQ(Sizes(node)->m_afStart[0], 0.0f);
  EXPECT_EQ(s->m_Force.y, 18.0f);

  cpnt->Emit(CKVector3(0, 0, 0), nullptr, nullptr);
  cpnt->Advance(0.016f);
  ExpectConfigured(node, true);
}

TEST_F(ParticlesCpntTest, PlaceEmitterTurnsAlongNonZeroDirections) {
  struct Case {
    CKVector3 m_Direction;
    CKVector3 m_At;
    CKVector3 m_Up;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // zero: orientation unchanged
      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}},   // the up reference (0, 1, 0)
      {{0, 1, 0}, {0, 1, 0}, {-1, 0, 0}},  // along +Y: the reference (1, 0, 0)
      {{0, -2, 0}, {0, -1, 0}, {1, 0, 0}},
  };
  CParticlesNodeFx* node = Node(0, false);
  for (const Case& c : cases) {
    node->SetIdentity();
    CKParticlesCpnt::PlaceEmitter(node, CKVector3(1, 2, 3), &c.m_Direction);
    const CKMatrix* m = node->GetModellingMatrix();
    SCOPED_TRACE(testing::Message() << c.m_Direction.x << "," << c.m_Direction.y);
    EXPECT_EQ(m->pos.z, 3.0f);
    EXPECT_NEAR(m->at.x, c.m_At.x, 1e-5f);
    EXPECT_NEAR(m->at.y, c.m_At.y, 1e-5f);
    EXPECT_NEAR(m->at.z, c.m_At.z, 1e-5f);
    EXPECT_NEAR(std::fabs(m->up.x), std::fabs(c.m_Up.x), 1e-5f);
    EXPECT_NEAR(std::fabs(m->up.y), std::fabs(c.m_Up.y), 1e-5f);
  }
}

TEST_F(ParticlesCpntTest, LoadTakesOnlyAParticleNode) {
  CParticlesNodeFx* node = Node(0, false);
  auto* cpnt = Make<CKParticlesCpnt>();
  kwn::KwnBytes good;
  good.Ref(m_Refs.Name(node));
  EXPECT_EQ(LoadRecord(cpnt, good.Take()), 1);
  EXPECT_EQ(cpnt->GetNode(), node);
  kwn::KwnBytes wrong;
  wrong.Ref(m_Refs.Name(Make<CParticleGeometry>()));
  EXPECT_EQ(LoadRecord(cpnt, wrong.Take()), 1);
  EXPECT_EQ(cpnt->GetNode(), nullptr) << "not a particle node: refused";
  EXPECT_EQ(LoadRecord(cpnt, kwn::Bytes{1, 2}), 0) << "cut off";
  // A component without a node does nothing.
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, nullptr);
  cpnt->Advance(0.016f);
  cpnt->DropQueued();
}

}  // namespace
}  // namespace fxtest
