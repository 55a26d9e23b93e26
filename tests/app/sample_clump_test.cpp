// The sample clump's moving parts in the played sample: hook 1 turns the
// spinning cube's node with the game clock, the morphing square swings
// between its targets and the emitters keep particles alive, all as level
// objects (plain nodes with their geometries).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/runtime/clock.h"
#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"

namespace {

struct ClumpSeen {
  float m_fTime = 0.0f;
  float m_fStep = 0.0f;
  CKVector3 m_vRight;   // the spinner's right axis at the last frame
  float m_fMinRight = 1.0f, m_fMaxRight = -1.0f;
  float m_fMinMorph = 1.0f, m_fMaxMorph = 0.0f;
  std::int32_t m_i32Particles = 0;  // the fountain's live particles at the last frame
  std::int32_t m_i32Sparks = 0;     // the sparks' live particles at the last frame
  bool m_bSparkSprites = false;     // the sparks' tank draws point sprites
  bool m_bFound = false;
};
ClumpSeen g_clumpSeen;

CGeometry* FirstGeometry(CSGLeaf* leaf) {
  return leaf != nullptr && leaf->GetTypeId() == CNode::kTypeId ? static_cast<CNode*>(leaf)->GetRenderables() : nullptr;
}

// The tank of a geometry's first emitter (null before it is made).
const GfxParticleTankInfo* EmitterTank(const CGeometry* geometry) {
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  PrtEmitter* list = atomic != nullptr ? PrtAtomicGetEmitters(atomic) : nullptr;
  if (list == nullptr || list->m_pClass == nullptr) return nullptr;
  auto* tank = PrtRecord<PrtTankRecord>(list, PrtPropertyOffset(list->m_pClass->m_pTable, kPrtEmitterPropTank));
  return tank != nullptr && tank->m_pTank != nullptr ? GfxParticleTankGetData(tank->m_pTank) : nullptr;
}

std::int32_t LiveParticles(const CGeometry* geometry) {
  const GfxParticleTankInfo* info = EmitterTank(geometry);
  return info != nullptr ? info->m_i32PCount : 0;
}

class ClumpGame : public CKZqGameManager {
  K_CLASS(ClumpGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
    CKBase* hook = loader != nullptr ? loader->GetObject(kFamilyHook, 2000, 1) : nullptr;
    if (hook == nullptr || !hook->IsKindOf(CKHkZqSample::kTypeId)) return;
    CKObject* spinner = static_cast<CKHkZqSample*>(hook)->m_pNode;
    if (spinner == nullptr || spinner->GetTypeId() != CNode::kTypeId) return;
    // The clump's children in order: spinner, morph, ring, fountain.
    CSGLeaf* morph = static_cast<CNode*>(spinner)->GetNextSibling();
    CSGLeaf* ring = morph != nullptr ? morph->GetNextSibling() : nullptr;
    CGeometry* morphGeometry = FirstGeometry(morph);
    CSGLeaf* fountainNode = ring != nullptr ? ring->GetNextSibling() : nullptr;
    CGeometry* fountain = FirstGeometry(fountainNode);
    CGeometry* sparks = FirstGeometry(fountainNode != nullptr ? fountainNode->GetNextSibling() : nullptr);
    if (morphGeometry == nullptr || morphGeometry->GetAtomic() == nullptr || fountain == nullptr) return;
    g_clumpSeen.m_bFound = true;
    g_clumpSeen.m_fTime = frame->GetGameTime();
    g_clumpSeen.m_fStep = frame->GetFrameLength();
    g_clumpSeen.m_vRight = *CKVector3::From(&static_cast<CNode*>(spinner)->GetModellingMatrix()->right);
    g_clumpSeen.m_fMinRight = std::min(g_clumpSeen.m_fMinRight, g_clumpSeen.m_vRight.x);
    g_clumpSeen.m_fMaxRight = std::max(g_clumpSeen.m_fMaxRight, g_clumpSeen.m_vRight.x);
    const float morphAt = morphGeometry->GetAtomic()->m_Interpolator.m_fPosition;
    g_clumpSeen.m_fMinMorph = std::min(g_clumpSeen.m_fMinMorph, morphAt);
    g_clumpSeen.m_fMaxMorph = std::max(g_clumpSeen.m_fMaxMorph, morphAt);
    g_clumpSeen.m_i32Particles = LiveParticles(fountain);
    g_clumpSeen.m_i32Sparks = LiveParticles(sparks);
    const GfxParticleTankInfo* sparkTank = EmitterTank(sparks);
    g_clumpSeen.m_bSparkSprites = sparkTank != nullptr && sparkTank->m_i32UsePointSprites != 0;
  }
};

struct SampleClump : playcore_test::ScriptedSample {
  void SetUp() override {
    g_clumpSeen = ClumpSeen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleClump, TheSpinnerTurnsTheMorphSwingsAndTheFountainRuns) {
  Play<ClumpGame>("", 200);
  ASSERT_TRUE(g_clumpSeen.m_bFound);
  ASSERT_GT(g_clumpSeen.m_fTime, 3.0f);
  // Half a turn a second about the node's y axis, from the game clock: the
  // right axis stays level and matches the clock's angle now or a frame ago
  // (whichever side of the hook this update runs).
  constexpr float kPi = 3.14159265f;
  EXPECT_NEAR(g_clumpSeen.m_vRight.y, 0.0f, 1e-4f);
  const float now = std::cos(kPi * g_clumpSeen.m_fTime), before = std::cos(kPi * (g_clumpSeen.m_fTime - g_clumpSeen.m_fStep));
  EXPECT_TRUE(std::fabs(g_clumpSeen.m_vRight.x - now) < 0.01f || std::fabs(g_clumpSeen.m_vRight.x - before) < 0.01f)
      << g_clumpSeen.m_vRight.x << " at " << g_clumpSeen.m_fTime;
  EXPECT_LT(g_clumpSeen.m_fMinRight, -0.9f);
  EXPECT_GT(g_clumpSeen.m_fMaxRight, 0.9f);
  // The morph has been near both of its targets.
  EXPECT_LT(g_clumpSeen.m_fMinMorph, 0.1f);
  EXPECT_GT(g_clumpSeen.m_fMaxMorph, 0.9f);
  EXPECT_GT(g_clumpSeen.m_i32Particles, 0);
}

// The sample asks for point sprites: on either device the sparks' tank
// (positions, colours and sizes) draws one sprite a particle.
struct SampleSparks : SampleClump, ::testing::WithParamInterface<d3d9::DeviceBackend> {
  void TearDown() override {
    SampleClump::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleSparks, AreDrawnAsPointSprites) {
  if (GetParam() == d3d9::DeviceBackend::Gl) PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(GetParam());
  Play<ClumpGame>("", 40);
  ASSERT_TRUE(g_clumpSeen.m_bFound);
  EXPECT_GT(g_clumpSeen.m_i32Sparks, 0);
  EXPECT_TRUE(g_clumpSeen.m_bSparkSprites);
}

INSTANTIATE_TEST_SUITE_P(BothDevices, SampleSparks,
                         ::testing::Values(d3d9::DeviceBackend::Software, d3d9::DeviceBackend::Gl),
                         [](const ::testing::TestParamInfo<d3d9::DeviceBackend>& info) {
                           return info.param == d3d9::DeviceBackend::Gl ? "Gl" : "Software";
                         });

}  // namespace
