// The world pipelines' instancing cache: 500 atomics (each its own lit,
// textured cube of 24 vertices) drawn through the default atomic pipeline
// on the software device, with their instanced data kept from frame to
// frame, against the same draws with every geometry's lock word set so that
// every element is written again each frame. The atomics sit behind the
// camera, whose rasters (as in the camera-frame benchmark) carry no storage
// of their own: the figures are the engine's side of each draw (instancing,
// constants, state), with the device validating the draws but drawing no
// pixels. Reported time is per frame; the counter gives the cached path's
// speed-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"

namespace {

constexpr int kAtomics = 500;

GfxGeometry* BenchCube(GfxMaterial* material) {
  GfxGeometry* g = GfxGeometryCreate(24, 12, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured |
                                                 kGfxGeometryLight);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int v = 0; v < 24; ++v) {
    target->m_pVerts[v] = GfxV3d{(v & 1) ? 0.5f : -0.5f, (v & 2) ? 0.5f : -0.5f, (v & 4) ? 0.5f : -0.5f};
    target->m_pNormals[v] = GfxV3d{0.0f, 0.0f, (v & 4) ? 1.0f : -1.0f};
    g->m_pTexCoords[0][v] = GfxTexCoords{(v & 1) ? 1.0f : 0.0f, (v & 2) ? 1.0f : 0.0f};
  }
  for (int t = 0; t < 12; ++t) {
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], static_cast<std::uint16_t>(2 * t % 24),
                                   static_cast<std::uint16_t>((2 * t + 1) % 24), static_cast<std::uint16_t>((2 * t + 2) % 24));
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  GfxGeometryUnlock(g);
  return g;
}

class AtomicScene {
 public:
  AtomicScene() {
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    m_pMaterial = GfxMaterialCreate();
    m_pFrame = GfxFrameCreate();
    const GfxV3d behind = {0.0f, 0.0f, -10.0f};
    GfxFrameTranslate(m_pFrame, &behind, 0);
    for (int i = 0; i < kAtomics; ++i) {
      GfxGeometry* g = BenchCube(m_pMaterial);
      GfxAtomic* atomic = GfxAtomicCreate();
      GfxAtomicSetGeometry(atomic, g, 0);
      GfxGeometryDestroy(g);
      GfxAtomicSetFrame(atomic, m_pFrame);
      m_Atomics.push_back(atomic);
    }
  }
  ~AtomicScene() {
    for (GfxAtomic* atomic : m_Atomics) GfxAtomicDestroy(atomic);
    if (m_pFrame) GfxFrameDestroy(m_pFrame);
    if (m_pMaterial) GfxMaterialDestroy(m_pMaterial);
  }
  bool Ok() const { return m_pCamera != nullptr; }
  void Frame(bool forceReinstance) {
    if (!GfxCameraBeginUpdate(m_pCamera)) return;
    for (GfxAtomic* atomic : m_Atomics) {
      if (forceReinstance) atomic->m_pGeometry->m_u16Lock = kGfxGeometryLockAll;
      atomic->m_pfnRender(atomic);
    }
    GfxCameraEndUpdate(m_pCamera);
  }

 private:
  benchgfx::HeadlessEngine m_Engine{"AtomicInstanceBench", 320, 240, 8 * 1024 * 1024,
                                    [] { return GfxWorldPluginAttach() != 0; }};
  GfxCamera* m_pCamera = nullptr;
  GfxMaterial* m_pMaterial = nullptr;
  GfxFrame* m_pFrame = nullptr;
  std::vector<GfxAtomic*> m_Atomics;
};

void BM_FiveHundredAtomicsCachedAgainstReinstanced(benchmark::State& state) {
  AtomicScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  scene.Frame(false);  // the first frame instances everything
  double cached = 0.0, reinstanced = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.Frame(false);
    const auto middle = std::chrono::steady_clock::now();
    scene.Frame(true);
    const auto end = std::chrono::steady_clock::now();
    cached += std::chrono::duration<double>(middle - start).count();
    reinstanced += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["cached_frames_per_s"] = static_cast<double>(state.iterations()) / cached;
  state.counters["reinstanced_frames_per_s"] = static_cast<double>(state.iterations()) / reinstanced;
  state.counters["cached_speedup"] = reinstanced / cached;
}
BENCHMARK(BM_FiveHundredAtomicsCachedAgainstReinstanced)->Unit(benchmark::kMillisecond);

}  // namespace
