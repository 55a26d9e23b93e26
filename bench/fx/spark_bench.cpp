// 1,024 live sparks: the spark nodes' frame (each spark moved, turned to the
// camera, faded and written into the particle tank's matrix and colour
// arrays) and the draw of their tanks on the software device, against drawing
// 1,024 pre-built textured quads through the 3D immediate mode in the same
// run. Rasters carry no storage: the device validates the draws but fills no
// pixels, on both sides. The counter sparks_over_quads is the ratio of a
// frame's time on the two sides (bench/ratio.h: wall clock, and _cpu on the
// thread's CPU clock).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/fx/quad_grid.h"
#include "bench/ratio.h"
#include "core/runtime/clock.h"
#include "fx/spark.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/geometry.h"
#include "render/sg_node.h"

namespace {

constexpr std::int32_t kSparkBenchCount = 1024;
constexpr float kSparkBenchStep = 1.0f / 60.0f;

class SparkBenchClock : public CKClock {
 public:
  void Set(float step) {
    m_afStep[0] = step;
    m_u32Mode = 0;
  }
};

// Four spark nodes of 256 sparks each (a node's burst is counted in 8 bits,
// so one node keeps at most 256 sparks going), each over its own tank.
constexpr std::int32_t kSparkBenchNodes = 4;
constexpr std::int32_t kSparkBenchPerNode = kSparkBenchCount / kSparkBenchNodes;

class SparkBenchScene {
 public:
  SparkBenchScene() {
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    m_Data.AfterLoad(0);
    // Sparks that live on: they slow down in the air, fall, grow and fade to a dim red.
    m_Data.m_afSpeed[0] = 4.0f;
    m_Data.m_afSpeed[1] = 1.0f;
    m_Data.m_vAccelBase = CKVector3(0.0f, -2.0f, 0.0f);
    m_Data.m_afDrag[0] = 0.01f;
    m_Data.m_afLife[0] = 1.0e9f;
    m_Data.m_u8PerBurst = 255;
    m_Data.m_afStartSizeBase[0] = 0.05f;
    m_Data.m_afStartSizeBase[1] = 0.3f;
    m_Data.m_afEndSizeBase[0] = 0.1f;
    m_Data.m_afEndSizeBase[1] = 0.6f;
    m_Data.m_vDirBase = CKVector3(0.0f, 1.0f, 0.0f);
    m_Data.m_vDirRange = CKVector3(1.0f, 0.2f, 1.0f);
    m_Data.m_vBox = CKVector3(1.0f, 0.2f, 1.0f);
    std::memset(m_Data.m_au8StartA, 255, 4);
    const std::uint8_t end[4] = {128, 16, 0, 64};
    std::memcpy(m_Data.m_au8EndA, end, 4);
    m_Data.m_fEmissionTime = 1.0e9f;
    m_Data.m_u16Flags = kSparkEndless;
    for (std::int32_t n = 0; n < kSparkBenchNodes; ++n) {
      auto* geometry = new CParticleGeometry();
      m_Geometries.push_back(geometry);
      geometry->m_pAtomic = GfxParticleTankCreate(kSparkBenchPerNode, kGfxPTankMatrix | kGfxPTankColour, 0);
      if (geometry->m_pAtomic == nullptr) return;
      auto* scene = new CNode();
      m_Scenes.push_back(scene);
      scene->SetRenderables(geometry);
      const std::size_t first = m_Sparks.size();
      for (std::int32_t i = 0; i < kSparkBenchPerNode; ++i) m_Sparks.push_back(new CKSpark());
      for (std::size_t i = first; i + 1 < m_Sparks.size(); ++i) m_Sparks[i]->m_pNext = m_Sparks[i + 1];
      auto* node = new CKSparkNodeFx();
      m_Nodes.push_back(node);
      node->SetSceneObject(scene);
      node->SetSparks(m_Sparks[first]);
      node->SetCapacity(static_cast<std::uint32_t>(kSparkBenchPerNode));
      node->AfterLoad(0);
      node->SetData(&m_Data);
      node->Start();
    }
    Frame();
    Frame();
    m_bOk = true;
    for (std::int32_t n = 0; n < kSparkBenchNodes; ++n)
      m_bOk = m_bOk && m_Nodes[n]->GetActiveCount() == static_cast<std::uint32_t>(kSparkBenchPerNode) &&
              GfxParticleTankGetData(m_Geometries[n]->m_pAtomic)->m_i32PCount == kSparkBenchPerNode;
  }
  ~SparkBenchScene() {
    for (CKSparkNodeFx* node : m_Nodes) {
      node->SetSceneObject(nullptr);
      node->ReleaseData();
      DeleteRegisteredObject(node, kDeleteFree);
    }
    m_Data.ReleaseData();
    for (CKSpark* spark : m_Sparks) DeleteRegisteredObject(spark, kDeleteFree);
    for (CNode* scene : m_Scenes) {
      scene->SetRenderables(nullptr);
      DeleteRegisteredObject(scene, kDeleteFree);
    }
    for (CParticleGeometry* geometry : m_Geometries) DeleteRegisteredObject(geometry, kDeleteFree);
  }
  bool Ok() const { return m_bOk; }
  GfxCamera* Camera() const { return m_pCamera; }

  // One frame: each node's update, then the tanks' draws.
  void Frame() {
    if (!GfxCameraBeginUpdate(m_pCamera)) return;
    m_Clock.Set(kSparkBenchStep);
    for (CKSparkNodeFx* node : m_Nodes) node->Update(&m_Clock);
    // As the world's particle pass draws: unlit, both faces.
    GfxSetRenderStateCached(d3d9::D3DRS_LIGHTING, 0);
    GfxSetRenderStateCached(d3d9::D3DRS_CULLMODE, d3d9::D3DCULL_NONE);
    for (CParticleGeometry* geometry : m_Geometries) geometry->m_pAtomic->m_pfnRender(geometry->m_pAtomic);
    GfxCameraEndUpdate(m_pCamera);
  }

 private:
  benchgfx::HeadlessEngine m_Engine{"SparkBench", 320, 240, 16 * 1024 * 1024,
                                    [] { return GfxWorldPluginAttach() && GfxParticleTankPluginAttach(); }};
  bool m_bOk = false;
  GfxCamera* m_pCamera = nullptr;
  std::vector<CParticleGeometry*> m_Geometries;
  std::vector<CNode*> m_Scenes;
  std::vector<CKSpark*> m_Sparks;
  std::vector<CKSparkNodeFx*> m_Nodes;
  SparkBenchClock m_Clock;
  CKSparkFxData m_Data;
};

void ThousandSparksAgainstQuads(benchmark::State& state) {
  SparkBenchScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the spark scene did not fill");
    return;
  }
  benchfx::ImmediateQuadGrid grid(kSparkBenchCount, 32, 0.05f, 0.3f, 0xC8FF8040u);
  GfxCamera* camera = scene.Camera();
  SetRatioCounter(state, "sparks_over_quads", 4, [&] { scene.Frame(); }, [&] { grid.Draw(camera); });
}
BENCHMARK(ThousandSparksAgainstQuads)->Unit(benchmark::kMillisecond);

}  // namespace
