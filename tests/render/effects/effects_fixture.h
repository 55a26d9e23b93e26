#pragma once
// Effect-node tests: the geometry tests' engine (recording device, world,
// materials, particle tanks and emitters) with the advanced particle plugin,
// tanks and emitter atomics built in memory, node records written in full,
// and the engine generator seeded.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/geometry.h"
#include "render/node_fx.h"
#include "tests/render/geometry/geometry_fixture.h"
#include "tests/support/kwn_writer.h"

namespace fxtest {

// The renderable node's record: identity matrix at the origin, no parent,
// the flags, no bone, no sibling, no child, the renderable, culling distance
// 1; then the fog byte of the effect base.
kwn::KwnBytes& EffectHead(kwn::KwnBytes& out, std::uint32_t flags, KwnObjectRef renderable, std::uint8_t fog = 1);

class EffectTest : public geomtest::GeometryTest {
 protected:
  bool AttachPlugins() override;
  void SetUp() override;
  void TearDown() override;

  // A particle geometry holding a tank of the capacity and array flags,
  // its pass chosen (the tank's own sphere).
  CParticleGeometry* TankGeometry(std::int32_t capacity, std::uint32_t flags);
  // The per-particle array of a tank, read as T.
  template <class T>
  static T TankValue(CParticleGeometry* geometry, std::uint32_t kind, std::int32_t index) {
    GfxPTankLockStruct lock{nullptr, 0};
    T value{};
    if (GfxParticleTankLock(geometry->GetAtomic(), &lock, kind, kGfxPTankLockRead) && lock.m_pData != nullptr)
      std::memcpy(&value, lock.m_pData + static_cast<std::ptrdiff_t>(lock.m_i32Stride) * index, sizeof(T));
    return value;
  }
  static GfxParticleTankInfo* Tank(CParticleGeometry* geometry) { return GfxParticleTankGetData(geometry->GetAtomic()); }
  // Runs one frame: the next frame stamp, then the node's update.
  void Frame(CSGLeaf* node, float step, std::uint32_t mode = kClockRunning);
  // Loads the record into the object and runs its AfterLoad; answers both.
  std::int32_t LoadAndAfterLoad(CKObject* object, const kwn::Bytes& record);
};

}  // namespace fxtest
