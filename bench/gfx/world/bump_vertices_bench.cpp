// Building the material effects' bump vertices of a 10,000-vertex mesh (read
// from its instanced buffers, tangents derived from the triangles, second
// coordinates moved towards the light) against copying 44 bytes a vertex,
// the least any per-frame rebuild costs. Counter "build_vs_copy": build time
// over copy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"

namespace {

constexpr int kSide = 100;  // 100 x 100 vertices
// 10,000 vertices, so the highest index, 9,999, fits the 16-bit triangle indices.
constexpr int kVertices = kSide * kSide;

// The constructor builds a one-material grid and renders it once to get its instanced buffers.
// Build and Copy then fill the same output buffer, so the two timings differ in the work and not
// in the destination.
class BumpScene {
 public:
  BumpScene() {
    // An early return leaves m_bOk false and the pointers null, which the destructor tests for.
    if (!m_Engine.Ok()) return;
    // Without pixel shaders the instance has no tangents: they are derived.
    GfxMaterialEffectsDeviceFacts& facts = const_cast<GfxMaterialEffectsDeviceFacts&>(GfxMaterialEffectsGetDeviceFacts());
    // Has to be set before the render below, since that is when the mesh is instanced.
    facts.m_bPixelShaders = false;
    GfxTexture* base = GfxTextureCreate(GfxRasterCreate(64, 64, 32, GfxRasterTypeTexture | GfxRasterFormat8888));
    GfxTextureSetName(base, "base");
    m_pMaterial = GfxMaterialCreate();
    GfxMaterialSetTexture(m_pMaterial, base);
    // Gives up the local reference once the material has the texture.
    GfxTextureRelease(base);
    GfxMaterialEffectsSetType(m_pMaterial, kGfxMaterialEffectBumpMap);
    GfxMaterialEffectsSetBumpiness(m_pMaterial, 1.0f);
    // Two triangles for each of the 99 x 99 cells: 19,602.
    const int triangles = 2 * (kSide - 1) * (kSide - 1);
    GfxGeometry* g = GfxGeometryCreate(kVertices, triangles, kGfxGeometryPositions | kGfxGeometryNormals |
                                                                  kGfxGeometryTextured | kGfxGeometryLight);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // Row by row: x = 3, y = 2 is vertex 203.
        const int v = y * kSide + x;
        target->m_pVerts[v] = GfxV3d{static_cast<float>(x) * 0.1f, static_cast<float>(y) * 0.1f, 5.0f};
        target->m_pNormals[v] = GfxV3d{0.0f, 0.0f, -1.0f};
        // The coordinates grow with x and y, so no triangle is degenerate in texture space; a
        // tangent could not be derived from one that is.
        g->m_pTexCoords[0][v] = GfxTexCoords{static_cast<float>(x) / kSide, static_cast<float>(y) / kSide};
      }
    int t = 0;
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // The cell's corners: for the first cell a = 0, b = 1, c = 100, d = 101. The triangles 0,
        // 1, 101 and 0, 101, 100 share the diagonal and wind the same way.
        const auto a = static_cast<std::uint16_t>(y * kSide + x), b = static_cast<std::uint16_t>(a + 1);
        const auto c = static_cast<std::uint16_t>(a + kSide), d = static_cast<std::uint16_t>(c + 1);
        GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], a, b, d);
        // The index advances here and not on the line before, because both calls work on the same
        // triangle.
        GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], m_pMaterial);
        GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], a, d, c);
        GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], m_pMaterial);
      }
    GfxMorphTargetCalcBoundingSphere(target);
    // Comes after the last write to the vertices and triangles, and before the first render.
    GfxGeometryUnlock(g);
    m_pAtomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(m_pAtomic, g, 0);
    // Drops the local reference only; the atomic keeps the geometry, so g can still be read after
    // the render.
    GfxGeometryDestroy(g);
    m_pFrame = GfxFrameCreate();
    GfxAtomicSetFrame(m_pAtomic, m_pFrame);
    GfxMaterialEffectsAtomicEnable(m_pAtomic, 1);
    m_pAtomic->m_pfnRender(m_pAtomic);  // instances the mesh
    // The render's result is not looked at; the presence of instanced data is what tells whether
    // it worked.
    m_bOk = g->m_pInstancedData != nullptr;
    if (m_bOk) {
      // Header and mesh point into the geometry's instanced data. They are borrowed, and last no
      // longer than the atomic's geometry.
      m_pHeader = GfxD3D9InstancedDataHeader(g->m_pInstancedData);
      m_pMesh = GfxD3D9InstancedMeshes(m_pHeader);
      // Sized from the instanced mesh's own vertex count, which is what the build works from.
      // 10,000 vertices of 44 bytes make 440,000 bytes.
      m_Out.resize(static_cast<std::size_t>(m_pMesh->m_u32NumVertices) * kGfxMatFxBumpVertexSize);
      m_Source.resize(m_Out.size(), 7);
    }
  }
  // The atomic goes before the frame and material it uses.
  ~BumpScene() {
    if (m_pAtomic) GfxAtomicDestroy(m_pAtomic);
    if (m_pFrame) GfxFrameDestroy(m_pFrame);
    if (m_pMaterial) GfxMaterialDestroy(m_pMaterial);
  }
  bool Ok() const { return m_bOk; }
  // Needs Ok to be true: until then the header and mesh are null and the output is empty.
  bool Build() { return GfxMaterialEffectsBuildBumpVertices(m_pHeader, m_pMesh, m_Out.data()); }
  void Copy() { std::memcpy(m_Out.data(), m_Source.data(), m_Out.size()); }
  std::uint32_t Vertices() const { return m_pMesh->m_u32NumVertices; }

 private:
  // Declared first, so it is destroyed last, after the destructor has released the scene's
  // objects.
  benchgfx::HeadlessEngine m_Engine{"BumpVerticesBench", 64, 64, 16 * 1024 * 1024,
                                    [] { return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach(); }};
  bool m_bOk = false;
  GfxMaterial* m_pMaterial = nullptr;
  GfxAtomic* m_pAtomic = nullptr;
  GfxFrame* m_pFrame = nullptr;
  GfxD3D9InstancedHeader* m_pHeader = nullptr;
  GfxD3D9InstancedMesh* m_pMesh = nullptr;
  std::vector<std::uint8_t> m_Out, m_Source;
};

void BM_BumpVerticesAgainstCopy(benchmark::State& state) {
  BumpScene scene;
  // The order matters: Build runs only on a scene that is Ok. This first build also stays out of
  // the timing.
  if (!scene.Ok() || !scene.Build()) {
    state.SkipWithError("the mesh could not be instanced");
    return;
  }
  double build = 0.0, copy = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(scene.Build());
    const auto middle = std::chrono::steady_clock::now();
    scene.Copy();
    // Makes the copied bytes count as used; otherwise the compiler could drop a copy whose result
    // nothing reads.
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    build += std::chrono::duration<double>(middle - start).count();
    copy += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["vertices"] = scene.Vertices();
  // Each iteration does one build and one copy, so the sums compare directly: 300 against 100
  // microseconds gives 3.
  state.counters["build_vs_copy"] = build / copy;
}
BENCHMARK(BM_BumpVerticesAgainstCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
