// Level 1's chimney smoke, on the fixed 16 ms frame clock: the effect service logs its table at
// level start, the level-start trigger places the particles effect on the chimney's top and
// the four-second counter places it again, so that the second effect node takes over as the
// first one's time runs out (the first node, stopped in that frame's service update, is the
// free one the lap's trigger takes again); the picture shows the plume on both devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "fx/particles_effect.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/chimney.h"

namespace {

// The picture's frame: 2.5 s into play, the first plume well risen.
constexpr std::uint32_t kPictureFrame = 156;
constexpr std::uint32_t kFrames = 330;

struct PlumeSeen {
  std::uint32_t frame = 0;
  std::uint32_t running[sample::kChimneyEffectNodes] = {};  // frames each node ran
  std::uint32_t firstRun[sample::kChimneyEffectNodes] = {0, 0};
  float lastLife[sample::kChimneyEffectNodes] = {0.0f, 0.0f};
  std::uint32_t renewals = 0, renewedAt = 0;  // a running node's life set back by a new placement
  std::int32_t particlesHigh = 0;
  float emitterTop[3] = {};
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_plume;

CKParticlesEffectNodeFx* EffectNode(std::uint32_t i) {
  CKBase* object = SampleLevelObject(kFamilyLogic, sample::kParticlesEffectNodeClass, i);
  return object && object->IsKindOf(CKParticlesEffectNodeFx::kTypeId) ? static_cast<CKParticlesEffectNodeFx*>(object)
                                                                       : nullptr;
}

class PlumeGame : public CKZqGameManager {
  K_CLASS(PlumeGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    playcore_test::HoldHeroAtContentView(this);
    ++g_plume.frame;
    for (std::uint32_t i = 0; i < sample::kChimneyEffectNodes; ++i) {
      CKParticlesEffectNodeFx* node = EffectNode(i);
      if (node == nullptr || node->IsIdle()) continue;
      if (g_plume.running[i]++ == 0) g_plume.firstRun[i] = g_plume.frame;
      else if (node->GetRemainingLife() > g_plume.lastLife[i] + 1.0f) {
        ++g_plume.renewals;
        g_plume.renewedAt = g_plume.frame;
      }
      g_plume.lastLife[i] = node->GetRemainingLife();
      if (CParticlesNodeFx* emitter = node->GetEmitterNode()) {
        if (emitter->GetEmitter() != nullptr)
          g_plume.particlesHigh = std::max(g_plume.particlesHigh, emitter->GetEmitter()->m_i32NumParticles);
        const CKMatrix* m = emitter->GetModellingMatrix();
        g_plume.emitterTop[0] = m->pos.x;
        g_plume.emitterTop[1] = m->pos.y;
        g_plume.emitterTop[2] = m->pos.z;
      }
    }
    if (g_plume.frame == kPictureFrame)
      g_plume.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_plume.width, &g_plume.height);
  }
};

struct SampleFx : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    FixedClockSample::SetUp();
    g_plume = PlumeSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleFx, SmokeRisesFromTheChimneyAndRenewsItself) {
  const std::string log = PlayLogged<PlumeGame>("", kFrames, "warn,fx=debug");
  playcore_test::ExpectLinesInOrder(log, {"table nodes, 9 particle components, 0 standalone"});
  EXPECT_LE(g_plume.firstRun[0], 2u) << "placed by the level-start trigger";
  EXPECT_NEAR(g_plume.emitterTop[0], sample::kChimneyTop[0], 1e-4f);
  EXPECT_NEAR(g_plume.emitterTop[1], sample::kChimneyTop[1], 1e-4f);
  EXPECT_NEAR(g_plume.emitterTop[2], sample::kChimneyTop[2], 1e-4f);
  // Four seconds are 250 frames of 16 ms: the lap's trigger places the smoke again then.
  EXPECT_EQ(g_plume.renewals + (g_plume.firstRun[1] != 0 ? 1u : 0u), 1u);
  const std::uint32_t renewed = g_plume.firstRun[1] != 0 ? g_plume.firstRun[1] : g_plume.renewedAt;
  EXPECT_NEAR(static_cast<double>(renewed), 251.0, 3.0) << "the four-second counter's trigger";
  EXPECT_GT(g_plume.particlesHigh, 10);
  ASSERT_FALSE(g_plume.pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_fx_plume", g_plume.pixels, g_plume.width, g_plume.height,
                                                 GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleFx, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
