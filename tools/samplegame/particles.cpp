#include "tools/samplegame/particles.h"

#include <cstdint>
#include <vector>

#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/particles/particle_standard.h"

namespace sample {

namespace {

struct SampleClasses {
  PrtEmitterClass* m_pEmitter = nullptr;
  PrtParticleClass* m_pParticle = nullptr;
};

SampleClasses MakeClasses(std::uint32_t id, const std::vector<std::int32_t>& emitterIds,
                          const std::vector<std::int32_t>& emitterSizes, const std::vector<std::int32_t>& particleIds,
                          const std::vector<std::int32_t>& particleSizes) {
  SampleClasses classes;
  PrtPropertyTable* et = PrtPropertyTableCreate(static_cast<std::int32_t>(emitterIds.size()), emitterIds.data(),
                                                emitterSizes.data());
  PrtPropertyTable* pt = PrtPropertyTableCreate(static_cast<std::int32_t>(particleIds.size()), particleIds.data(),
                                                particleSizes.data());
  if (et != nullptr && pt != nullptr) {
    classes.m_pEmitter = PrtEmitterClassCreate();
    classes.m_pParticle = PrtParticleClassCreate();
  }
  if (classes.m_pEmitter != nullptr && classes.m_pParticle != nullptr) {
    classes.m_pEmitter->m_u32Id = id;
    classes.m_pParticle->m_u32Id = id;
    PrtClassSetPropertyTable(classes.m_pEmitter, et);
    PrtClassSetPropertyTable(classes.m_pParticle, pt);
    PrtStdEmitterClassSetup(classes.m_pEmitter);
    PrtStdParticleClassSetup(classes.m_pParticle);
  }
  if (et != nullptr) PrtPropertyTableDestroy(et);
  if (pt != nullptr) PrtPropertyTableDestroy(pt);
  return classes;
}

void DropClasses(const SampleClasses& classes) {
  if (classes.m_pEmitter != nullptr) PrtEmitterClassDestroy(classes.m_pEmitter);
  if (classes.m_pParticle != nullptr) PrtParticleClassDestroy(classes.m_pParticle);
}

template <class T>
T* Property(PrtEmitter* emitter, std::int32_t id) {
  return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

PrtEmitter* NewEmitter(const SampleClasses& classes, std::int32_t perBatch) {
  if (classes.m_pEmitter == nullptr || classes.m_pParticle == nullptr) return nullptr;
  PrtEmitter* emitter = PrtEmitterCreate(classes.m_pEmitter);
  if (emitter == nullptr) return nullptr;
  ++classes.m_pParticle->m_i32RefCount;
  emitter->m_pParticleClass = classes.m_pParticle;
  emitter->m_i32ParticlesPerBatch = perBatch;
  return emitter;
}

void SetColours(PrtColourProperty* c, const float start[4], const float startBias[4], const float end[4],
                const float endBias[4]) {
  for (int k = 0; k < 4; ++k) {
    c->m_afStart[k] = start[k];
    c->m_afStartBias[k] = startBias[k];
    c->m_afEnd[k] = end[k];
    c->m_afEndBias[k] = endBias[k];
  }
}

// A textured fountain: coloured, growing, spinning quads thrown up and
// pulled down.
PrtEmitter* Fountain(const SampleClasses& classes, GfxTexture* texture) {
  PrtEmitter* emitter = NewEmitter(classes, 64);
  if (emitter == nullptr) return nullptr;
  PrtStdEmitter* s = Property<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = 20261;
  s->m_i32MaxParticles = 240;
  s->m_Force = GfxV3d{0.0f, -2.6f, 0.0f};
  s->m_BoxCentre = GfxV3d{1.9f, -1.7f, -0.6f};
  s->m_BoxHalfSize = GfxV3d{0.05f, 0.0f, 0.05f};
  s->m_fGap = 1.0f / 30.0f;
  s->m_i32PerEmission = 3;
  s->m_i32PerEmissionBias = 2;
  s->m_fSpeed = 2.6f;
  s->m_fSpeedBias = 0.3f;
  s->m_fLife = 1.3f;
  s->m_fLifeBias = 0.25f;
  s->m_Direction = GfxV3d{0.0f, 1.0f, 0.0f};
  s->m_DirectionBias = GfxV3d{0.22f, 0.0f, 0.22f};
  s->m_pTexture = texture;
  const float start[4] = {140, 210, 255, 255}, startBias[4] = {220, 240, 255, 255};
  const float end[4] = {30, 90, 255, 0}, endBias[4] = {90, 60, 200, 0};
  SetColours(Property<PrtColourProperty>(emitter, kPrtEmitterPropColour), start, startBias, end, endBias);
  auto* uv = Property<PrtTexCoordsProperty>(emitter, kPrtEmitterPropTexCoords);
  const float corner1[8] = {1, 1, 0, 0, 1, 1, 0, 0};
  for (int k = 0; k < 8; ++k) uv->m_afCorner[1][k] = corner1[k];
  auto* rotation = Property<PrtRotationProperty>(emitter, kPrtEmitterPropRotation);
  *rotation = PrtRotationProperty{0.0f, 3.1f, 2.5f, 1.0f};
  auto* size = Property<PrtSizeProperty>(emitter, kPrtEmitterPropSize);
  *size = PrtSizeProperty{{0.1f, 0.1f}, {0.02f, 0.02f}, {0.32f, 0.32f}, {0.06f, 0.06f}};
  PrtTankRecord* tank = Property<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  tank->m_i32SrcBlend = 5;  // source alpha
  tank->m_i32DstBlend = 2;  // one: the drops add up
  return emitter;
}

// Sparks drawn as point sprites: positions, colours and sizes only.
PrtEmitter* Sparks(const SampleClasses& classes) {
  PrtEmitter* emitter = NewEmitter(classes, 64);
  if (emitter == nullptr) return nullptr;
  PrtStdEmitter* s = Property<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = 4242;
  s->m_i32MaxParticles = 160;
  s->m_BoxCentre = GfxV3d{0.95f, 0.95f, -0.6f};
  s->m_BoxHalfSize = GfxV3d{0.04f, 0.04f, 0.04f};
  s->m_fGap = 1.0f / 15.0f;
  s->m_i32PerEmission = 4;
  s->m_fSpeed = 0.7f;
  s->m_fSpeedBias = 0.2f;
  s->m_fLife = 1.6f;
  s->m_fLifeBias = 0.3f;
  s->m_DirectionBias = GfxV3d{1.0f, 1.0f, 1.0f};
  const float start[4] = {255, 230, 90, 255}, startBias[4] = {255, 170, 40, 255};
  const float end[4] = {255, 70, 20, 60}, endBias[4] = {200, 40, 10, 40};
  SetColours(Property<PrtColourProperty>(emitter, kPrtEmitterPropColour), start, startBias, end, endBias);
  auto* size = Property<PrtSizeProperty>(emitter, kPrtEmitterPropSize);
  *size = PrtSizeProperty{{0.16f, 0.16f}, {0.04f, 0.04f}, {0.05f, 0.05f}, {0.0f, 0.0f}};
  PrtTankRecord* tank = Property<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  tank->m_i32SrcBlend = 5;
  tank->m_i32DstBlend = 2;
  return emitter;
}

}  // namespace

bool AddSampleEmitters(GfxClump* clump, GfxFrame* frame, GfxGeometry* geometry, GfxTexture* texture) {
  // Without the standard particle plugin the clump goes without emitters.
  if (GfxAtomicGetPluginOffset(kPrtPluginId) < 0) return true;
  const SampleClasses fountain = MakeClasses(0x20, {0, 1, 2, 3, 4, 5, 6}, {40, 172, 64, 64, 16, 32, 52},
                                             {0, 1, 2, 3, 4, 5, 6}, {16, 12, 32, 32, 8, 24, 12});
  const SampleClasses sparks = MakeClasses(0x21, {0, 1, 2, 5, 6}, {40, 172, 64, 32, 52}, {0, 1, 2, 5, 6},
                                           {16, 12, 32, 24, 12});
  PrtEmitter* emitters[2] = {Fountain(fountain, texture), Sparks(sparks)};
  bool ok = true;
  for (PrtEmitter* emitter : emitters) {
    GfxAtomic* atomic = emitter != nullptr ? GfxAtomicCreate() : nullptr;
    if (atomic == nullptr) {
      if (emitter != nullptr) PrtEmitterDestroy(emitter);
      ok = false;
      continue;
    }
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxAtomicSetFrame(atomic, frame);
    PrtAtomicAddEmitter(atomic, emitter);
    GfxClumpAddAtomic(clump, atomic);
  }
  // The emitters hold their classes from here on.
  DropClasses(fountain);
  DropClasses(sparks);
  return ok;
}

}  // namespace sample
