// CRenderer::RenderFrame with 1,000 test renderables, half in a sorted pass
// (11) and half in a hierarchical one (9, in chains of parent and child),
// against the same Draw calls issued directly: the ratio of the two is the
// renderer's cost per object (queuing, sorting, per-object states, the
// mutex) on the stand-in device.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/render/render_bench_engine.h"
#include "core/objects/app_shell.h"
#include "gfx/core/engine.h"
#include "render/renderable.h"
#include "render/renderer.h"
#include "render/render_pass.h"

namespace {

constexpr int kObjects = 1000;

std::uint64_t g_draws = 0;

class BenchRenderable : public CKRenderable {
  K_CLASS(BenchRenderable, CKRenderable, kFamilyGraphics, 1950)
 public:
  void SetPassDepth(std::uint32_t) override { m_fPassDepth = m_fDepth; }
  void Update(CRenderPass** passes, CKClock*, GfxCamera*, std::uint32_t, float) override {
    QueueInRenderPass(passes, this);
  }
  void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                        std::uint32_t* blendMode) override {
    *translucent = 1;
    *alpha = m_u8Alpha;
    *alphaTest = 1;
    *blendMode = 1;
  }
  void Draw(CKClock*) override { g_draws += m_u32RenderFlags; }
  float m_fDepth = 0.0f;
  std::uint8_t m_u8Alpha = 255;
};

struct BenchScene {
  BenchScene() {
    benchrender::StartRenderBenchEngine();
    m_Params = CKAppParams();
    m_Params.m_i32Width = 64;
    m_Params.m_i32Height = 48;
    m_pRenderer = new CRenderer();
    m_pRenderer->Init(&m_Params);
    m_Objects.reset(new BenchRenderable[kObjects]);
    for (int i = 0; i < kObjects; ++i) {
      BenchRenderable& r = m_Objects[static_cast<std::size_t>(i)];
      r.m_fDepth = static_cast<float>((i * 7919) % 1000);
      r.m_u8Alpha = static_cast<std::uint8_t>(i % 2 == 0 ? 255 : 128);
      if (i % 2 == 0) {
        r.m_u32RenderFlags = 11;
      } else {
        r.m_u32RenderFlags = 9;
        if (i % 4 == 3) r.m_pParentRenderable = &m_Objects[static_cast<std::size_t>(i - 2)];
      }
      m_pRenderer->AddRenderable(&r);
    }
  }
  ~BenchScene() {
    m_pRenderer->ReleaseData();
    delete m_pRenderer;
  }
  CKAppParams m_Params;
  CRenderer* m_pRenderer = nullptr;
  std::unique_ptr<BenchRenderable[]> m_Objects;
};

BenchScene& Scene() {
  static BenchScene scene;
  return scene;
}

void BM_RenderFrameSortedAndHierarchical(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  BenchScene& scene = Scene();
  // A renderer that returns before drawing would be timed doing nothing.
  const std::uint64_t before = g_draws;
  scene.m_pRenderer->RenderFrame(nullptr);
  if (g_draws == before) {
    state.SkipWithError("the renderer drew nothing");
    return;
  }
  for (auto _ : state) scene.m_pRenderer->RenderFrame(nullptr);
  benchmark::DoNotOptimize(g_draws);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_RenderFrameSortedAndHierarchical);

void BM_SameDrawsIssuedDirectly(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  BenchScene& scene = Scene();
  for (auto _ : state)
    for (int i = 0; i < kObjects; ++i) scene.m_Objects[static_cast<std::size_t>(i)].Draw(nullptr);
  benchmark::DoNotOptimize(g_draws);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_SameDrawsIssuedDirectly);

}  // namespace
