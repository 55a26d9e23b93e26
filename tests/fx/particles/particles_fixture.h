/*
 * Builds complete particle nodes for tests and gives typed access to the emitter data behind them.
 * Node() makes an emitter class, an emitter on an atomic, a geometry around the atomic and a node
 * loaded from a written record; Cpnt() puts a component on top. The static accessors find a
 * property record through the offset table of the emitter's class, so they work on whatever
 * property set the node was built with. Configure(), Scramble() and ExpectConfigured() go
 * together: set known values, overwrite them, then check that the code under test brought them
 * back.
 */
#pragma once
// Particle components and particles effects over particle nodes built in
// memory: emitter classes with or without the particle-size property and a
// point list, and the nodes over them.

#include <cmath>
#include <vector>

#include "fx/particles_cpnt.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_advanced.h"
#include "render/geometry.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/support/particle_classes.h"

namespace fxtest {

class ParticlesFxTest : public EffectTest {
 protected:
  void TearDown() override {
    // Two passes: every object releases its data while all the others still exist, because nodes,
    // geometries and components refer to one another. Only then is the first one deleted.
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    // The classes go after the objects, since each emitter points to its class and reads its
    // property offsets from it.
    for (PrtEmitterClass* c : m_EmitterClasses) PrtEmitterClassDestroy(c);
    for (PrtParticleClass* c : m_ParticleClasses) PrtParticleClassDestroy(c);
    EffectTest::TearDown();
  }

  // A particle node over an emitter atomic; `points` > 0 gives its emitter a
  // point list of that many points, `sizes` the particle-size property.
  CParticlesNodeFx* Node(std::int32_t points, bool sizes) {
    // Two parallel lists: ids[i] is a property and bytes[i] the size of its record, so anything
    // added to one must be added to the other.
    std::vector<std::int32_t> ids = {0, 1, 6};
    std::vector<std::int32_t> bytes = {40, 172, 52};
    if (sizes) {
      ids.push_back(kPrtEmitterPropSize);
      bytes.push_back(static_cast<std::int32_t>(sizeof(PrtSizeProperty)));
    }
    if (points > 0) {
      ids.push_back(kPrtPropPointList);
      // A 24-byte head and 24 bytes a point: 4 points take 24 + 96 = 120 bytes.
      bytes.push_back(24 + 24 * points);
    }
    const std::vector<std::int32_t> particleIds = {0, 1, 6};
    const std::vector<std::int32_t> particleSizes = {16, 12, 12};
    // The number of classes made so far goes into the id, so each node gets a class of its own:
    // 0x10000 for the first, 0x10001 for the second.
    const playcore_test::ParticleClasses classes = playcore_test::MakeParticleClasses(
        ids, bytes, particleIds, particleSizes, 0x10000 + static_cast<std::uint32_t>(m_EmitterClasses.size()), true);
    PrtEmitterClass* emitterClass = classes.m_pEmitter;
    PrtParticleClass* particleClass = classes.m_pParticle;
    m_EmitterClasses.push_back(emitterClass);
    m_ParticleClasses.push_back(particleClass);

    auto* geometry = Make<CParticleGeometry>();
    GfxAtomic* atomic = GfxAtomicCreate();
    PrtEmitter* emitter = PrtEmitterCreate(emitterClass);
    // The emitter keeps a pointer to the particle class, so it is counted as one more holder
    // before the pointer is stored.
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
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value:
    // a failed load is reported and the node is still returned.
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
  // Callers take null to mean that the node was built without the particle-size property.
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
    // None of the values that ExpectConfigured() looks for is 9 or 99, so a setting left scrambled
    // cannot pass as restored.
    PrtStdEmitter* s = Standard(node);
    s->m_i32PerEmission = s->m_i32PerEmissionBias = 99;
    s->m_BoxHalfSize = s->m_Direction = s->m_DirectionBias = s->m_Force = GfxV3d{9, 9, 9};
    s->m_fSpeed = s->m_fSpeedBias = s->m_afSize[0] = s->m_afSize[1] = 9.0f;
    if (PrtSizeProperty* z = Sizes(node)) *z = PrtSizeProperty{{9, 9}, {9, 9}, {9, 9}, {9, 9}};
  }
  // `sizes` must match what Node() was given: with true, the size record is read without a null
  // check. Only then are the standard emitter's own two sizes left unchecked.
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
    } else {
      EXPECT_EQ(s->m_afSize[0], 0.25f);
      EXPECT_EQ(s->m_afSize[1], 0.75f);
    }
  }
  // The position in the node's own modelling matrix, relative to its parent and not in the world.
  static CKVector3 Position(CParticlesNodeFx* node) {
    const CKMatrix* m = node->GetModellingMatrix();
    return CKVector3(m->pos.x, m->pos.y, m->pos.z);
  }

  std::vector<PrtEmitterClass*> m_EmitterClasses;
  std::vector<PrtParticleClass*> m_ParticleClasses;
};

}  // namespace fxtest
