// The per-frame scene-graph work over 10,000 nodes: the traversal
// (CSGLeaf::Update, a quarter of the branches frozen) and a forced
// RefreshWorldMatrix of the whole tree, against a plain loop of the same
// matrix products (each node's modelling matrix times its parent's world).
// The counter scene_over_plain is the ratio of the two times in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/render/render_bench_engine.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr int kBranches = 100;
constexpr int kLeavesPerBranch = 99;  // with the branches and the root: 10,000 nodes

struct Scene {
  CSGRootNode* m_pRoot = nullptr;
  std::vector<CSGLeaf*> m_Nodes;
  // The plain loop's data: modelling matrices and the index of each parent's world.
  std::vector<GfxMatrix> m_Modelling;
  std::vector<GfxMatrix> m_World;
  std::vector<std::int32_t> m_Parent;

  Scene() {
    InitEngineOnce();
    benchrender::StartRenderBenchEngine();
    GfxFrameDirtyListEnabled = 0;
    m_pRoot = new CSGRootNode();
    Add(m_pRoot, -1);
    for (int b = 0; b < kBranches; ++b) {
      auto* branch = new CSGBranch();
      Translate(branch, static_cast<float>(b), 0.0f, 0.0f);
      m_pRoot->AddChild(branch);
      if (b % 4 == 0) branch->SetFrozen(true);
      const auto branchIndex = static_cast<std::int32_t>(m_Nodes.size());
      Add(branch, 0);
      for (int l = 0; l < kLeavesPerBranch; ++l) {
        auto* leaf = new CSGLeaf();
        Translate(leaf, 0.0f, static_cast<float>(l), 1.0f);
        branch->AddChild(leaf);
        Add(leaf, branchIndex);
      }
    }
  }
  void Add(CSGLeaf* node, std::int32_t parent) {
    m_Nodes.push_back(node);
    m_Modelling.push_back(*node->GetModellingMatrix());
    m_World.push_back(*node->GetModellingMatrix());
    m_Parent.push_back(parent);
  }
  static void Translate(CSGLeaf* node, float x, float y, float z) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    m.pos = {x, y, z};
    node->SetMatrix(&m);
  }
  void SceneFrame() {
    AdvanceRenderFrameStamp();
    m_pRoot->Update(nullptr, nullptr, nullptr, 0, 0);
    m_pRoot->RefreshWorldMatrix(true);
  }
  void PlainFrame() {
    m_World[0] = m_Modelling[0];
    for (std::size_t i = 1; i < m_Modelling.size(); ++i)
      GfxMatrixMultiply(&m_World[i], &m_Modelling[i], &m_World[static_cast<std::size_t>(m_Parent[i])]);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_SceneUpdateAndRefresh(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Scene& scene = TheScene();
  for (auto _ : state) scene.SceneFrame();
}
BENCHMARK(BM_SceneUpdateAndRefresh)->Unit(benchmark::kMicrosecond);

void BM_ScenePlainProducts(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Scene& scene = TheScene();
  for (auto _ : state) {
    scene.PlainFrame();
    benchmark::DoNotOptimize(scene.m_World.data());
  }
}
BENCHMARK(BM_ScenePlainProducts)->Unit(benchmark::kMicrosecond);

// Both back to back, 20 of each per iteration; the counter is scene time / plain time.
void BM_SceneOverPlain(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Scene& scene = TheScene();
  SetRatioCounter(state, "scene_over_plain", 20, [&] { scene.SceneFrame(); },
                  [&] {
                    scene.PlainFrame();
                    benchmark::DoNotOptimize(scene.m_World.data());
                  });
}
BENCHMARK(BM_SceneOverPlain)->Unit(benchmark::kMillisecond);

}  // namespace
