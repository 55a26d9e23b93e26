#pragma once
// A standard emitter class and particle class over given property lists (ids and byte
// sizes), for tests and benchmarks that build particle emitters by hand. The caller owns
// one reference of each class and destroys them.

#include <cstdint>
#include <vector>

#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"

namespace playcore_test {

struct ParticleClasses {
  PrtEmitterClass* m_pEmitter = nullptr;
  PrtParticleClass* m_pParticle = nullptr;
};

// With `advanced`, the advanced plugin's set-up runs after the standard one on both classes.
// Answers null classes when a property table cannot be made.
inline ParticleClasses MakeParticleClasses(const std::vector<std::int32_t>& emitterIds,
                                           const std::vector<std::int32_t>& emitterSizes,
                                           const std::vector<std::int32_t>& particleIds,
                                           const std::vector<std::int32_t>& particleSizes, std::uint32_t id = 0,
                                           bool advanced = false) {
  ParticleClasses classes;
  PrtPropertyTable* et = PrtPropertyTableCreate(static_cast<std::int32_t>(emitterIds.size()), emitterIds.data(),
                                                emitterSizes.data());
  PrtPropertyTable* pt = PrtPropertyTableCreate(static_cast<std::int32_t>(particleIds.size()), particleIds.data(),
                                                particleSizes.data());
  if (et != nullptr && pt != nullptr) {
    classes.m_pEmitter = PrtEmitterClassCreate();
    classes.m_pEmitter->m_u32Id = id;
    PrtClassSetPropertyTable(classes.m_pEmitter, et);
    PrtStdEmitterClassSetup(classes.m_pEmitter);
    classes.m_pParticle = PrtParticleClassCreate();
    classes.m_pParticle->m_u32Id = id;
    PrtClassSetPropertyTable(classes.m_pParticle, pt);
    PrtStdParticleClassSetup(classes.m_pParticle);
    if (advanced) {
      PrtAdvancedEmitterClassSetup(classes.m_pEmitter);
      PrtAdvancedParticleClassSetup(classes.m_pParticle);
    }
  }
  if (et != nullptr) PrtPropertyTableDestroy(et);
  if (pt != nullptr) PrtPropertyTableDestroy(pt);
  return classes;
}

// An emitter of the standard classes whose one emission fills its `particles` particles,
// which then live on (life and gap 1e9 s), rising along +y from a box of `halfSize`, in a
// flat colour of 200. The emitter takes a reference of the particle class.
inline PrtEmitter* MakeFilledEmitter(const ParticleClasses& classes, std::int32_t particles, float speed,
                                     float halfSize) {
  PrtEmitter* emitter = PrtEmitterCreate(classes.m_pEmitter);
  if (emitter == nullptr) return nullptr;
  ++classes.m_pParticle->m_i32RefCount;
  emitter->m_pParticleClass = classes.m_pParticle;
  emitter->m_i32ParticlesPerBatch = particles;
  auto* s = PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(classes.m_pEmitter->m_pTable, 1));
  s->m_i32MaxParticles = particles;
  s->m_i32PerEmission = particles;
  s->m_fLife = 1.0e9f;
  s->m_fSpeed = speed;
  s->m_Direction = GfxV3d{0.0f, 1.0f, 0.0f};
  s->m_DirectionBias = GfxV3d{1.0f, 1.0f, 1.0f};
  s->m_BoxHalfSize = GfxV3d{halfSize, halfSize, halfSize};
  s->m_fGap = 1.0e9f;
  auto* colour = PrtRecord<PrtColourProperty>(emitter, PrtPropertyOffset(classes.m_pEmitter->m_pTable, 2));
  for (int k = 0; k < 4; ++k) colour->m_afStart[k] = colour->m_afEnd[k] = 200.0f;
  return emitter;
}

}  // namespace playcore_test
