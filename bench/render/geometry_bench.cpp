// A frame of 1,000 scene nodes holding one geometry each, through the
// renderer's work: the traversal queues every geometry in its pass (frustum
// and distance tests, the material's frame stamp), the pass sets its states
// and each geometry draws (lighting flag, texture transform, fog saved and
// restored, colour, the atomic's render callback). Against it, the same
// atomics' render callbacks called in a plain loop. The callbacks only read
// their atomic, so the counter geometry_over_direct is the renderer's own
// cost per object relative to the cheapest possible draw call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/render/render_bench_engine.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"

namespace {

constexpr int kNodes = 1000;

std::uint64_t g_u64Drawn = 0;

GfxAtomic* CountingRender(GfxAtomic* atomic) {
  g_u64Drawn += static_cast<std::uint64_t>(atomic->m_i32RenderFrame) + 1;
  return atomic;
}

struct GeometryScene {
  CSGRootNode* m_pRoot = nullptr;
  CRenderer* m_pRenderer = nullptr;
  CMaterial m_Material;
  std::vector<GfxAtomic*> m_Atomics;

  GeometryScene() {
    InitEngineOnce();
    benchrender::StartRenderBenchEngine();
    GfxFrameDirtyListEnabled = 0;
    m_pRenderer = new CRenderer();
    CreateRenderPasses(m_pRenderer->m_apPasses);
    m_pRoot = new CSGRootNode();
    for (int i = 0; i < kNodes; ++i) {
      auto* node = new CNode();
      CKMatrix m;
      MatrixSetIdentity(&m);
      m.pos = {static_cast<float>(i % 40), static_cast<float>(i / 40), 5.0f};
      node->SetMatrix(&m);
      m_pRoot->AddChild(node);
      auto* geometry = new CGeometry();
      GfxAtomic* atomic = GfxAtomicCreate();
      atomic->m_BoundingSphere = {{0.0f, 0.0f, 0.0f}, 0.5f};
      atomic->m_pfnRender = CountingRender;
      geometry->m_pAtomic = atomic;
      geometry->m_pMaterial = &m_Material;
      geometry->SelectPass();
      node->SetRenderables(geometry);
      node->AfterLoad(kModeLevel);
      m_Atomics.push_back(atomic);
    }
    m_pRoot->RefreshWorldMatrix(true);
  }
  void RendererFrame() {
    AdvanceRenderFrameStamp();
    m_pRoot->Update(m_pRenderer->m_apPasses, nullptr, nullptr, 0, 0);
    for (std::uint32_t i = 0; i < kRenderPassCount; ++i)
      if (!m_pRenderer->m_apPasses[i]->IsEmpty()) m_pRenderer->m_apPasses[i]->Draw(nullptr);
  }
  void DirectFrame() {
    for (GfxAtomic* atomic : m_Atomics) atomic->m_pfnRender(atomic);
  }
};

GeometryScene& TheGeometryScene() {
  static GeometryScene scene;
  return scene;
}

void BM_GeometryFrameThroughRenderer(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  GeometryScene& scene = TheGeometryScene();
  for (auto _ : state) scene.RendererFrame();
  benchmark::DoNotOptimize(g_u64Drawn);
}
BENCHMARK(BM_GeometryFrameThroughRenderer)->Unit(benchmark::kMicrosecond);

void BM_GeometryFrameDirect(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  GeometryScene& scene = TheGeometryScene();
  for (auto _ : state) scene.DirectFrame();
  benchmark::DoNotOptimize(g_u64Drawn);
}
BENCHMARK(BM_GeometryFrameDirect)->Unit(benchmark::kMicrosecond);

// Both back to back, 20 of each per iteration; the counter is renderer time / direct time.
void BM_GeometryOverDirect(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  GeometryScene& scene = TheGeometryScene();
  SetRatioCounter(state, "geometry_over_direct", 20, [&] { scene.RendererFrame(); }, [&] { scene.DirectFrame(); });
  benchmark::DoNotOptimize(g_u64Drawn);
}
BENCHMARK(BM_GeometryOverDirect)->Unit(benchmark::kMillisecond);

}  // namespace
