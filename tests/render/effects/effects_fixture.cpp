/*
 * Builds effect nodes in memory and steps them one frame at a time. A test makes a tank geometry,
 * names it in a record that starts with EffectHead, loads the record through LoadAndAfterLoad and
 * then calls Frame. Frames share the clock, the render passes and the global frame stamp of the
 * base fixture.
 */
#include "tests/render/effects/effects_fixture.h"

#include <cstring>

#include "core/runtime/random.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_advanced.h"
#include "render/render_pass.h"
#include "render/renderer.h"

namespace fxtest {

kwn::KwnBytes& EffectHead(kwn::KwnBytes& out, std::uint32_t flags, KwnObjectRef renderable, std::uint8_t fog) {
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(flags).U8(255).NullRef();  // parent, flags, bone, next sibling
  out.NullRef();                               // first child
  out.Ref(renderable).F32(1.0f);               // renderables, culling distance
  out.U8(fog);
  return out;
}

bool EffectTest::AttachPlugins() { return GeometryTest::AttachPlugins() && PrtAdvancedPluginAttach() == 1; }

void EffectTest::SetUp() {
  GeometryTest::SetUp();
  // A fixed seed makes draws from the engine generator repeat from run to run.
  SeedRandom(7);
}

void EffectTest::TearDown() {
  GeometryTest::TearDown();
}

CParticleGeometry* EffectTest::TankGeometry(std::int32_t capacity, std::uint32_t flags) {
  auto* geometry = Make<CParticleGeometry>();
  geometry->m_pAtomic = GfxParticleTankCreate(capacity, flags, 0);
  EXPECT_NE(geometry->m_pAtomic, nullptr);
  geometry->SelectPass();
  return geometry;
}

void EffectTest::Frame(CSGLeaf* node, float step, std::uint32_t mode) {
  // As after the renderer drew last frame's passes.
  for (std::uint32_t i = 0; i < kRenderPassCount; ++i) m_pRenderer->m_apPasses[i]->Clear();
  // The stamp moves before the update, so a node that draws ends up with the new stamp.
  AdvanceRenderFrameStamp();
  m_Clock.Set(0.0f, step, mode);
  node->Update(m_pRenderer->m_apPasses, &m_Clock, nullptr, 0, 0);
}

std::int32_t EffectTest::LoadAndAfterLoad(CKObject* object, const kwn::Bytes& record) {
  const std::int32_t loaded = LoadRecord(object, record);
  // AfterLoad must not run on an object whose record failed to load.
  if (loaded != 1) return loaded;
  return object->AfterLoad(kModeLevel);
}

}  // namespace fxtest
