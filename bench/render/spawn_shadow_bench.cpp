// Spawn nodes and blob shadows per frame.
//  - 10,000 spawn nodes (distance, frustum and fade, then their renderable
//    handed on) against the frustum sphere test alone over the same spheres:
//    the counter spawn_over_frustum.
//  - The shadow service's update with 255 active casters over a flat ground
//    (ground query, orientation, size and fade, one tank particle each)
//    against writing the same 255 particles (matrix, rectangle, colour) in a
//    plain loop: the counter shadow_over_plain. The case fails, timing
//    nothing, unless the update draws every caster's shadow.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "bench/render/render_bench_engine.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_tank.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/world.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "render/shadow.h"
#include "render/spawn_node.h"
#include "render/spawn_pool.h"
#include "render/viewport.h"
#include "tests/support/collision_world.h"

namespace {

// Laid out as a grid of 100 columns by 100 rows, so a change here has to be matched by the
// divisors in BuildSpawnNodes.
constexpr int kSpawnNodes = 10000;
constexpr std::uint32_t kCasters = 255;

// Every step is a fixed 1/60 s, so the fades that run on this clock advance equally in each frame
// however long the frame really took.
class BenchClock : public CKClock {
 public:
  BenchClock() {
    for (float& step : m_afStep) step = 1.0f / 60.0f;
    m_u32Mode = kClockRunning;
  }
};

// A renderable with its own atomic that queues nothing: what is measured is
// the spawn node's work up to the hand-over.
class BenchGeometry : public CGeometry {
 public:
  // The atomic is a plain member that no create call has set up, so the constructor writes the
  // type and an empty in-frame link itself. m_pAtomic points into the object, which therefore must
  // not be copied or moved.
  BenchGeometry() {
    m_Atomic.m_Object.m_Header.m_u8Type = kGfxObjectTypeAtomic;
    GfxLinkInitHead(&m_Atomic.m_Object.m_InFrame);
    m_pAtomic = &m_Atomic;
  }
  // The atomic is part of this object, so the pointer is cleared before the base destructor runs
  // and finds it.
  ~BenchGeometry() override { m_pAtomic = nullptr; }
  const GfxSphere* GetWorldBoundingSphere(CSGMovable*) override { return &m_Atomic.m_WorldBoundingSphere; }
  void Update(CRenderPass**, CKClock*, GfxCamera*, std::uint32_t, float) override { ++m_u32Queued; }
  GfxAtomic m_Atomic{};
  std::uint32_t m_u32Queued = 0;
};

class CasterNode : public CNode {
 public:
  // Takes the stamp current at the call, so it belongs after AdvanceRenderFrameStamp; called
  // earlier, it would leave the node with the previous frame's stamp.
  void MarkDrawn() { m_u16FrameStamp = GetRenderFrameStamp(); }
};

// Holds the data of both cases, built once. The two sides of each ratio work on the same spheres,
// nodes and tank, so they differ in the work done and not in the input.
struct Scene {
  Scene() {
    InitEngineOnce();
    m_bOk = benchrender::StartRenderBenchEngine();
    // Everything below needs the running engine. On this early return the pointers stay null, and
    // both cases check m_bOk before they touch them.
    if (!m_bOk) return;
    GfxFrameDirtyListEnabled = 0;
    m_pRenderer = std::make_unique<CRenderer>();
    m_Viewport.m_pCameraNode = new CSGMovable();
    // A frustum slab |x| <= 60 around the camera at the origin.
    for (int i = 0; i < 6; ++i) {
      // Even planes face +x and odd ones -x, so the six are three copies of one pair and z is
      // unbounded. Of the columns at x = -100 to 98, those from -60 to 60 lie within the slab: 61
      // of 100.
      m_Camera.m_aFrustumPlanes[i] = GfxFrustumPlane{};
      m_Camera.m_aFrustumPlanes[i].m_Normal = {i % 2 == 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
      m_Camera.m_aFrustumPlanes[i].m_fDistance = 60.0f;
    }
    m_Viewport.m_pMainCamera = &m_Camera;
    g_pYellowPages->m_pViewport = &m_Viewport;
    BuildSpawnNodes();
    BuildShadows();
  }
  ~Scene() {
    if (!m_bOk) return;
    // The viewport is a member of this scene, so the global pointer to it must not outlive it.
    g_pYellowPages->m_pViewport = nullptr;
    m_Viewport.m_pMainCamera = nullptr;
  }

  void BuildSpawnNodes() {
    m_pShakes = new CKSpawnPoolParams();
    m_pFade = new CSpawnPoolRenderParam();
    // The limits are squared distances, 1,600 and 8,100. The grid reaches about 222 from the
    // origin, so it has nodes nearer than 40, between the two limits and beyond 90.
    m_pFade->Set(40.0f * 40.0f, 90.0f * 90.0f);
    m_pPool = new CKSpawnPool();
    m_pPool->SetSector(0, m_pShakes, m_pFade);
    for (int i = 0; i < kSpawnNodes; ++i) {
      // Node 4321 stands in column 21 and row 43: x = 21 * 2 - 100 = -58, z = 43 * 2 = 86.
      const float x = static_cast<float>(i % 100) * 2.0f - 100.0f;
      const float z = static_cast<float>(i / 100) * 2.0f;
      auto* node = new CSpawnNode();
      auto* geometry = new BenchGeometry();
      // The same sphere goes to the atomic, to the link and to m_Spheres. The three must agree, or
      // the spawn pass and the plain frustum pass would test different things.
      geometry->m_Atomic.m_WorldBoundingSphere = {{x, 0.0f, z}, 0.5f};
      node->SetRenderables(geometry);
      // The position is written straight into the matrix, so the type is cleared by hand and the
      // world matrix is refreshed by force once the link is set up.
      node->GetModellingMatrix()->pos = CKVector3(x, 0.0f, z);
      node->GetModellingMatrix()->type = 0;
      SpawnNodeLink& link = node->GetLink();
      link.m_pPool = m_pPool;
      const float sphere[4] = {x, 0.0f, z, 0.5f};
      std::memcpy(link.m_WorldSphere, sphere, sizeof(sphere));
      // Comes after the pool and the sphere are in place, so the link is complete when it is set
      // up.
      link.SetUp(node);
      node->RefreshWorldMatrix(true);
      m_Nodes.push_back(node);
      m_Spheres.push_back(GfxSphere{{x, 0.0f, z}, 0.5f});
    }
  }

  void BuildShadows() {
    // The casters query the ground under them: without one every update
    // returns before it writes a shadow.
    m_pGround = new collision_world::FlatCollisionGround();
    m_pService = new CKSrvShadow();
    const float rectangle[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_pService->SetRectangles(rectangle, 1);
    m_pService->BuildPools(kCasters, 0);
    m_pShadowGeometry = new CParticleGeometry();
    m_pShadowGeometry->m_pAtomic =
        GfxParticleTankCreate(kCasters, kGfxPTankMatrix | kGfxPTankColour | kGfxPTankVtx2TexCoords, 0);
    m_pShadowNode = new CNode();
    m_pService->SetShadowObjects(m_pShadowNode, m_pShadowGeometry);
    // The casters stand in rows of 16 with a spacing of 3, the farthest about 62 from the origin.
    // That is inside both distances and inside the slab, as the case needs all 255 drawn.
    m_Cpnt.m_fMaxDistance = 200.0f;
    m_Cpnt.m_fFadeDistance = 100.0f;
    m_Cpnt.m_fColourSpeed = 2.0f;
    m_Cpnt.m_u8SmoothNormal = 1;
    // Sized before the loop because the service is given the address of each element; growing the
    // vector afterwards would move them.
    m_Casters.resize(kCasters);
    for (std::uint32_t i = 0; i < kCasters; ++i) {
      auto* node = new CasterNode();
      node->GetModellingMatrix()->pos = CKVector3(static_cast<float>(i % 16) * 3.0f, 0.5f, static_cast<float>(i / 16) * 3.0f);
      node->GetModellingMatrix()->type = 0;
      node->RefreshWorldMatrix(true);
      m_CasterNodes.push_back(node);
      m_pService->RegisterCaster(&m_Cpnt, node, &m_Casters[i], 0, nullptr, 0);
    }
    // A null tank clears the flag too, since PlainShadowFrame locks the tank without checking it.
    m_bOk = m_bOk && m_pShadowGeometry->m_pAtomic != nullptr;
  }

  void SpawnFrame() {
    AdvanceRenderFrameStamp();
    for (CSpawnNode* node : m_Nodes) node->Update(nullptr, &m_Clock, &m_Camera, 0, 0);
  }
  void FrustumFrame() {
    std::int32_t inside = 0;
    // The results are summed and the sum is kept alive below, otherwise the compiler could drop
    // the loop.
    for (const GfxSphere& sphere : m_Spheres) inside += GfxCameraFrustumTestSphere(&m_Camera, &sphere);
    benchmark::DoNotOptimize(inside);
  }
  // The order matters: new stamp, then the nodes marked with it, then the update.
  void ShadowFrame() {
    AdvanceRenderFrameStamp();
    for (CasterNode* node : m_CasterNodes) node->MarkDrawn();
    m_pService->Update(&m_Clock);
  }
  // Writes into the service's own tank, so both sides fill the same memory. Each lock returns its
  // own base and stride, and particle i of a field starts at base + i * stride.
  void PlainShadowFrame() {
    GfxAtomic* tank = m_pShadowGeometry->m_pAtomic;
    GfxPTankLockStruct matrices{}, rectangles{}, colours{};
    GfxParticleTankLock(tank, &matrices, kGfxPTankMatrix, kGfxPTankLockWrite);
    GfxParticleTankLock(tank, &rectangles, kGfxPTankVtx2TexCoords, kGfxPTankLockWrite);
    GfxParticleTankLock(tank, &colours, kGfxPTankColour, kGfxPTankLockWrite);
    const float rectangle[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const std::uint8_t colour[4] = {0, 0, 0, 200};
    for (std::uint32_t i = 0; i < kCasters; ++i) {
      CKMatrix m;
      MatrixSetIdentity(&m);
      m.pos = *m_CasterNodes[i]->GetWorldPosition();
      m.pos.y = 0.0f;
      std::memcpy(matrices.m_pData + i * matrices.m_i32Stride, &m, sizeof(m));
      std::memcpy(rectangles.m_pData + i * rectangles.m_i32Stride, rectangle, sizeof(rectangle));
      std::memcpy(colours.m_pData + i * colours.m_i32Stride, colour, sizeof(colour));
    }
    // The count is set once all particles are written; the single unlock then ends the three
    // locks.
    GfxParticleTankGetData(tank)->m_i32PCount = static_cast<std::int32_t>(kCasters);
    GfxParticleTankUnlock(tank);
  }

  bool m_bOk = false;
  std::unique_ptr<CRenderer> m_pRenderer;
  CKViewport m_Viewport;
  GfxCamera m_Camera{};
  BenchClock m_Clock;
  CKSpawnPoolParams* m_pShakes = nullptr;
  CSpawnPoolRenderParam* m_pFade = nullptr;
  CKSpawnPool* m_pPool = nullptr;
  std::vector<CSpawnNode*> m_Nodes;
  std::vector<GfxSphere> m_Spheres;
  collision_world::FlatCollisionGround* m_pGround = nullptr;
  CKSrvShadow* m_pService = nullptr;
  CParticleGeometry* m_pShadowGeometry = nullptr;
  CNode* m_pShadowNode = nullptr;
  CKShadowCpnt m_Cpnt;
  std::vector<CKShadowCaster> m_Casters;
  std::vector<CasterNode*> m_CasterNodes;
};

// The scene lives for the whole run (its objects are the engine's until exit).
Scene& TheScene() {
  // Allocated and never deleted, so the destructor doesn't run at exit, when the engine may
  // already be gone.
  static Scene* scene = new Scene();
  return *scene;
}

void BM_SpawnNodesOverFrustumTest(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Scene& scene = TheScene();
  if (!scene.m_bOk) {
    state.SkipWithError("the engine did not start");
    return;
  }
  SetRatioCounter(state, "spawn_over_frustum", 10, [&] { scene.SpawnFrame(); }, [&] { scene.FrustumFrame(); });
}
BENCHMARK(BM_SpawnNodesOverFrustumTest)->Unit(benchmark::kMillisecond);

void BM_ShadowUpdateOverPlainLoop(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Scene& scene = TheScene();
  if (!scene.m_bOk) {
    state.SkipWithError("the engine did not start");
    return;
  }
  // An update that returns before writing its shadows would be timed doing nothing.
  scene.ShadowFrame();
  const std::uint32_t drawn = scene.m_pService->GetLastDrawnCount();
  // All or nothing: with even one shadow missing, the service would do less work than the plain
  // loop and the ratio would flatter it.
  if (drawn != kCasters) {
    const std::string message =
        "the shadow update drew " + std::to_string(drawn) + " of " + std::to_string(kCasters) + " shadows";
    state.SkipWithError(message.c_str());
    return;
  }
  SetRatioCounter(state, "shadow_over_plain", 10, [&] { scene.ShadowFrame(); }, [&] { scene.PlainShadowFrame(); });
  // The plain loop doesn't call the service, so this is still the count of the last timed update.
  state.counters["shadows_drawn"] = scene.m_pService->GetLastDrawnCount();
}
BENCHMARK(BM_ShadowUpdateOverPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
