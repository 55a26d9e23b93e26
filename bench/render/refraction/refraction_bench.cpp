// The refraction of a 2,000-vertex skinned mesh against drawing the same mesh
// plainly. The refraction skins, transforms and colours every vertex on the
// processor into its material's work buffer each frame, then draws it in
// immediate mode over the pool's screen copy; the plain draw goes through
// the skinned atomic's own pipeline. Both draw on the Direct3D 9 driver over
// a headless window whose rasters hold no pixels, so the counter
// refraction_over_plain is the refraction's per-frame cost relative to the
// ordinary skinned draw (which skins in a vertex shader where the device
// offers one), refraction_over_processor_skinned relative to a plain draw
// that skins on the processor too.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/math/math.h"
#include "core/io/stream_memory.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "gfx/world/world.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/pbuffer.h"
#include "render/refraction_render.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr int kColumns = 50, kRows = 40;  // 2,000 vertices
constexpr int kBones = 8;

bool AttachRefractionPlugins() {
  return GfxWorldPluginAttach() != 0 && GfxMaterialEffectsPluginAttach() != 0 && GfxSkinPluginAttach() != 0 &&
         CMaterial::AttachPlugin();
}

// The material record names its geometry by index 0; no textures.
class OneRef : public CKReferenceReader {
 public:
  explicit OneRef(CKBase* object) : m_pObject(object) {}
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override { return ref == 0 ? m_pObject : nullptr; }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }

 private:
  CKBase* m_pObject;
};

class RefractionScene {
 public:
  RefractionScene() {
    InitEngineOnce();
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    const GfxBBox box = {{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    m_pWorld = GfxWorldCreate(&box);
    GfxEngineGetGlobals()->m_pCurrentWorld = m_pWorld;
    m_pRenderer = new CRenderer();
    m_Viewport.m_pMainCamera = m_pCamera;
    m_pRenderer->m_pViewport = &m_Viewport;
    // A view whose depth is 5 in front of the mesh.
    CKMatrix& view = static_cast<CKMatrix&>(m_pCamera->m_ViewMatrix);
    MatrixSetIdentity(&view);
    view.pos = {0.5f, 0.5f, 5.0f};

    GfxGeometry* geometry = MakeMesh();
    m_pFrame = GfxFrameCreate();
    m_pRefracting = MakeAtomic(geometry);
    m_pPlain = MakeAtomic(geometry);
    GfxGeometryDestroy(geometry);
    GfxSkinAtomicSetType(m_pPlain, kGfxSkinPipelineGeneric);

    m_pGeometry = new CGeometry();
    m_pGeometry->m_pAtomic = m_pRefracting;
    m_pMaterial = new CMaterial();
    const struct {
      std::uint32_t m_u32Geometry = 0, m_u32Flags = 7u << kMaterialKindShift, m_u32Companion = kKwnNullRef,
                    m_u32Uses = 1;
      float m_fStrength = 0.25f, m_fDistance = 50.0f;
    } record{};
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&record),
                                    reinterpret_cast<const std::uint8_t*>(&record) + sizeof record);
    CKMemoryBlock block;
    block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    CKMemoryStream stream;
    OneRef refs(m_pGeometry);
    stream.Open(&block, 0, 0);
    stream.SetReferenceHooks(&refs, nullptr);
    m_bOk = m_pMaterial->Load(&stream, kModeLevel) == 1;
    stream.Close();
    m_pGeometry->m_pMaterial = m_pMaterial;
    CMaterial::SetupAtomic(m_pRefracting, 7);

    // The pool with its screen copy, so the refraction draws its screen pass.
    CKPBuffer::AddPoolUser();
    CKPBuffer::UpdateTargets();
    m_bOk = m_bOk && CKPBuffer::GetScreenCopy() != nullptr;
  }
  ~RefractionScene() {
    if (m_pCamera == nullptr) return;
    CKPBuffer::ReleasePool();
    if (m_pGeometry != nullptr) {
      m_pGeometry->m_pMaterial = nullptr;
      m_pGeometry->ReleaseData();  // destroys the refracting atomic
      delete m_pGeometry;
    }
    if (m_pMaterial != nullptr) {
      m_pMaterial->ReleaseData();
      delete m_pMaterial;
    }
    if (m_pPlain != nullptr) GfxAtomicDestroy(m_pPlain);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    m_pRenderer->m_pViewport = nullptr;
    delete m_pRenderer;
    GfxEngineGetGlobals()->m_pCurrentWorld = nullptr;
    if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
  }
  RefractionScene(const RefractionScene&) = delete;
  RefractionScene& operator=(const RefractionScene&) = delete;

  bool Ok() const { return m_bOk; }
  void Refract() { Draw(m_pRefracting); }
  void Plain() { Draw(m_pPlain); }
  // The plain draw skins on the processor too, as on a device without
  // vertex shaders (chosen when the mesh is first instanced, so after a draw).
  void SkinOnProcessor() {
    Plain();
    GfxSkinGeometryGetSkin(m_pPlain->m_pGeometry)->m_u32UseVertexShader = 0;
  }

 private:
  void Draw(GfxAtomic* atomic) {
    // Each frame the bones move and the frame counters advance, as a world
    // camera's frame would: neither draw can reuse a palette.
    AdvanceRenderFrameStamp();
    ++GfxEngineGetGlobals()->m_u16RenderFrame;
    const float turn = 0.001f * static_cast<float>(++m_u32Frame % 100);
    for (int b = 0; b < kBones; ++b) m_aNodes[b].pos.y = turn * static_cast<float>(b);
    if (GfxCameraBeginUpdate(m_pCamera) != nullptr) {
      atomic->m_pfnRender(atomic);
      GfxCameraEndUpdate(m_pCamera);
    }
  }

  // A grid of kColumns x kRows vertices as a triangle list, each vertex
  // weighted between two neighbouring bones along the grid's length.
  GfxGeometry* MakeMesh() {
    constexpr int vertices = kColumns * kRows, triangles = 2 * (kColumns - 1) * (kRows - 1);
    GfxGeometry* geometry = GfxGeometryCreate(vertices, triangles,
                                              kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryPrelit);
    GfxMaterial* material = GfxMaterialCreate();
    int t = 0;
    for (int r = 0; r + 1 < kRows; ++r) {
      for (int c = 0; c + 1 < kColumns; ++c) {
        const auto a = static_cast<std::uint16_t>(r * kColumns + c);
        const auto b = static_cast<std::uint16_t>(a + 1), d = static_cast<std::uint16_t>(a + kColumns),
                   e = static_cast<std::uint16_t>(d + 1);
        GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[t], a, d, b);
        GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t++], material);
        GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[t], b, d, e);
        GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t++], material);
      }
    }
    GfxMaterialDestroy(material);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
    std::vector<float> weights(4 * vertices);
    std::vector<std::uint32_t> indices(vertices);
    for (int v = 0; v < vertices; ++v) {
      const float x = static_cast<float>(v % kColumns) / (kColumns - 1);
      const float y = static_cast<float>(v / kColumns) / (kRows - 1);
      target->m_pVerts[v] = {x - 0.5f, y - 0.5f, 0.1f * std::sin(6.0f * x)};
      target->m_pNormals[v] = {0.0f, 0.0f, -1.0f};
      geometry->m_pPreLitColours[v] = {255, 255, 255, 255};
      const float along = x * (kBones - 1);
      const int bone = static_cast<int>(along) < kBones - 1 ? static_cast<int>(along) : kBones - 2;
      const float share = along - static_cast<float>(bone);
      weights[4 * v] = 1.0f - share;
      weights[4 * v + 1] = share;
      indices[v] = static_cast<std::uint32_t>(bone) | static_cast<std::uint32_t>(bone + 1) << 8;
    }
    target->m_BoundingCenter = {0.0f, 0.0f, 0.0f};
    target->m_fBoundingRadius = 1.0f;
    GfxGeometryUnlock(geometry);
    GfxMatrix inverseBind[kBones];
    for (int b = 0; b < kBones; ++b) {
      MatrixSetIdentity(static_cast<CKMatrix*>(&inverseBind[b]));
      MatrixSetIdentity(static_cast<CKMatrix*>(&m_aNodes[b]));
    }
    GfxSkinGeometrySetSkin(geometry, GfxSkinCreate(vertices, kBones, weights.data(), indices.data(), inverseBind));
    m_Hierarchy = GfxAnimHierarchy{};
    m_Hierarchy.m_i32NumNodes = kBones;
    m_Hierarchy.m_pMatrixArray = m_aNodes;
    return geometry;
  }

  GfxAtomic* MakeAtomic(GfxGeometry* geometry) {
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxAtomicSetFrame(atomic, m_pFrame);
    atomic->m_BoundingSphere = {{0.0f, 0.0f, 0.0f}, 1.0f};
    GfxSkinAtomicSetHierarchy(atomic, &m_Hierarchy);
    return atomic;
  }

  benchgfx::HeadlessEngine m_Engine{"RefractionBench", 800, 600, 1 << 20, AttachRefractionPlugins};
  GfxCamera* m_pCamera = nullptr;
  GfxWorld* m_pWorld = nullptr;
  CRenderer* m_pRenderer = nullptr;
  CKViewport m_Viewport;
  GfxFrame* m_pFrame = nullptr;
  GfxAtomic* m_pRefracting = nullptr;
  GfxAtomic* m_pPlain = nullptr;
  CGeometry* m_pGeometry = nullptr;
  CMaterial* m_pMaterial = nullptr;
  alignas(16) GfxMatrix m_aNodes[kBones];
  GfxAnimHierarchy m_Hierarchy{};
  std::uint32_t m_u32Frame = 0;
  bool m_bOk = false;
};

void BM_RefractionSkinned(benchmark::State& state) {
  RefractionScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the scene could not be set up");
    return;
  }
  for (auto _ : state) scene.Refract();
}
BENCHMARK(BM_RefractionSkinned)->Unit(benchmark::kMicrosecond);

void BM_PlainSkinned(benchmark::State& state) {
  RefractionScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the scene could not be set up");
    return;
  }
  for (auto _ : state) scene.Plain();
}
BENCHMARK(BM_PlainSkinned)->Unit(benchmark::kMicrosecond);

// Both back to back, 20 of each per iteration; the counter is refraction time / plain time.
void BM_RefractionOverPlain(benchmark::State& state) {
  RefractionScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the scene could not be set up");
    return;
  }
  SetRatioCounter(state, "refraction_over_plain", 20, [&] { scene.Refract(); }, [&] { scene.Plain(); });
}
BENCHMARK(BM_RefractionOverPlain)->Unit(benchmark::kMillisecond);

// The same against a plain draw that skins on the processor as well.
void BM_RefractionOverProcessorSkinned(benchmark::State& state) {
  RefractionScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("the scene could not be set up");
    return;
  }
  scene.SkinOnProcessor();
  SetRatioCounter(state, "refraction_over_processor_skinned", 20, [&] { scene.Refract(); }, [&] { scene.Plain(); });
}
BENCHMARK(BM_RefractionOverProcessorSkinned)->Unit(benchmark::kMillisecond);

}  // namespace
