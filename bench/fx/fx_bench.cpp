// Sixteen running particles effects of 256 live particles each: the effect
// service's frame (its table of sixteen running particles-effect nodes, each
// over its particle node) and the draw of their emitters' particles on the
// software device, against drawing the same number of textured quads (4,096)
// through the 3D immediate mode in the same run. Rasters carry no storage:
// the device validates the draws but fills no pixels, on both sides. The
// counter fx_over_quads is the ratio of a frame's time on the two sides
// (bench/ratio.h: wall clock, and _cpu on the thread's CPU clock).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/fx/quad_grid.h"
#include "bench/ratio.h"
#include "core/io/stream_memory.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/particles_effect.h"
#include "gfx/core/camera.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/support/particle_classes.h"
#include "render/node_fx.h"

namespace {

constexpr std::uint32_t kFxNodes = 16;
constexpr std::int32_t kFxParticles = 256;
constexpr float kFxStep = 1.0f / 60.0f;

// References through a list: the word is the object's index.
class FxBenchRefs : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::uint32_t Name(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<std::uint32_t>(m_Objects.size() - 1);
  }
  std::vector<CKBase*> m_Objects;
};

class FxClock : public CKClock {
 public:
  void Set(float step) {
    m_afStep[0] = step;
    m_u32Mode = 0;
  }
};

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

bool LoadFrom(CKObject* object, std::vector<std::uint8_t> bytes, FxBenchRefs* refs) {
  CKMemoryBlock block;
  block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  CKMemoryStream stream;
  if (!stream.Open(&block, 0, 0)) return false;
  stream.SetReferenceHooks(refs, nullptr);
  return object->Load(&stream, 0) == 1 && object->AfterLoad(0) == 1;
}

class FxScene {
 public:
  FxScene() {
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    const playcore_test::ParticleClasses classes =
        playcore_test::MakeParticleClasses({0, 1, 2, 6}, {40, 172, 64, 52}, {0, 1, 2, 6}, {16, 12, 32, 12});
    m_pEmitterClass = classes.m_pEmitter;
    m_pParticleClass = classes.m_pParticle;

    // The service's table: one record of the sixteen nodes under key 0.
    std::vector<std::uint8_t> table;
    PutU8(table, 1);
    PutU8(table, 1);
    PutU8(table, static_cast<std::uint8_t>(kFxNodes));
    PutU8(table, 0);
    for (std::uint32_t i = 0; i < kFxNodes; ++i) {
      auto* emitterNode = new CParticlesNodeFx();
      m_EmitterNodes.push_back(emitterNode);
      auto* node = new CKParticlesEffectNodeFx();
      node->SetEmitterNode(emitterNode);
      node->AfterLoad(0);
      m_Nodes.push_back(node);
      PutU32(table, m_Refs.Name(node));
      m_Atomics.push_back(EmitterAtomic());
    }
    PutU32(table, CKParticlesEffectNodeFx::kTypeId);
    PutU32(table, 0);
    PutU8(table, 0);
    if (!LoadFrom(&m_Service, table, &m_Refs)) return;
    m_Data.SetOptions(kParticlesFxTimed);
    m_Data.SetLifeTime(1.0e9f);
    m_Data.AfterLoad(0);
    for (CKParticlesEffectNodeFx* node : m_Nodes) {
      node->SetData(&m_Data);
      node->SetOwner(&m_Data);
      node->Start();
    }
    Frame();
    m_bOk = m_Service.GetTableNodeCount() == kFxNodes;
    for (GfxAtomic* atomic : m_Atomics)
      m_bOk = m_bOk && atomic != nullptr && PrtAtomicGetEmitters(atomic)->m_i32NumParticles == kFxParticles;
    for (CKParticlesEffectNodeFx* node : m_Nodes) m_bOk = m_bOk && !node->IsIdle();
  }
  ~FxScene() {
    m_Service.ReleaseData();
    m_Data.ReleaseData();
    for (CKParticlesEffectNodeFx* node : m_Nodes) DeleteRegisteredObject(node, kDeleteFree);
    for (CParticlesNodeFx* node : m_EmitterNodes) DeleteRegisteredObject(node, kDeleteFree);
    for (GfxAtomic* atomic : m_Atomics)
      if (atomic != nullptr) GfxAtomicDestroy(atomic);
    if (m_pEmitterClass) PrtEmitterClassDestroy(m_pEmitterClass);
    if (m_pParticleClass) PrtParticleClassDestroy(m_pParticleClass);
  }
  bool Ok() const { return m_bOk; }
  GfxCamera* Camera() const { return m_pCamera; }

  // One frame: the service's update (every running node), then each emitter's step and draw.
  void Frame() {
    if (!GfxCameraBeginUpdate(m_pCamera)) return;
    m_Clock.Set(kFxStep);
    m_Service.Update(&m_Clock);
    for (GfxAtomic* atomic : m_Atomics) {
      PrtUpdateRecord record{kFxStep};
      PrtAtomicUpdateEmitters(atomic, &record);
      atomic->m_pfnRender(atomic);
    }
    GfxCameraEndUpdate(m_pCamera);
  }

 private:
  // An emitter atomic whose one emission fills its 256 particles, which then live on.
  GfxAtomic* EmitterAtomic() {
    PrtEmitter* emitter =
        playcore_test::MakeFilledEmitter({m_pEmitterClass, m_pParticleClass}, kFxParticles, 0.5f, 1.0f);
    auto* s = PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(m_pEmitterClass->m_pTable, 1));
    s->m_afSize[0] = s->m_afSize[1] = 0.2f;
    GfxAtomic* atomic = GfxAtomicCreate();
    PrtAtomicAddEmitter(atomic, emitter);
    atomic->m_pfnRender = PrtAtomicRenderEmitters;
    return atomic;
  }

  benchgfx::HeadlessEngine m_Engine{"FxBench", 320, 240, 16 * 1024 * 1024, [] {
    return GfxWorldPluginAttach() && GfxParticleTankPluginAttach() && PrtStandardPluginAttach();
  }};
  bool m_bOk = false;
  GfxCamera* m_pCamera = nullptr;
  PrtEmitterClass* m_pEmitterClass = nullptr;
  PrtParticleClass* m_pParticleClass = nullptr;
  FxBenchRefs m_Refs;
  FxClock m_Clock;
  CKSrvFx m_Service;
  CKParticlesEffectFxData m_Data;
  std::vector<CParticlesNodeFx*> m_EmitterNodes;
  std::vector<CKParticlesEffectNodeFx*> m_Nodes;
  std::vector<GfxAtomic*> m_Atomics;
};

void SixteenParticlesEffectsAgainstQuads(benchmark::State& state) {
  FxScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the effect scene did not start");
    return;
  }
  benchfx::ImmediateQuadGrid grid(static_cast<std::int32_t>(kFxNodes) * kFxParticles, 64, 0.2f, 0.2f, 0xC8C8C8C8u);
  GfxCamera* camera = scene.Camera();
  SetRatioCounter(state, "fx_over_quads", 4, [&] { scene.Frame(); }, [&] { grid.Draw(camera); });
}
BENCHMARK(SixteenParticlesEffectsAgainstQuads)->Unit(benchmark::kMillisecond);

}  // namespace
