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

}  // namespace playcore_test
