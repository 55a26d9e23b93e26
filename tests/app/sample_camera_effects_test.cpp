// Level 1's camera shake and camera beacon played headless with the walking
// hero seen through the chase view: entering the detection box north of the
// start shakes the view (the shown frame rolls, then comes back level), and
// standing by the picture turns the view towards it. The first clearly rolled
// frame and the tenth aimed frame are golden pictures of the software device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

struct Seen {
  std::uint32_t shakenFrames = 0;
  float largestRoll = 0.0f;  // |x| of the shown up vector
  float lastRoll = 1.0f;
  std::uint32_t aimedFrames = 0;
  std::vector<std::uint32_t> shaken, aimed;
  int width = 0, height = 0;
} g_seen;

class EffectsGame : public CKZqGameManager {
  K_CLASS(EffectsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const CKSrvCamera* camera = CKSrvCamera::Get();
    if (!camera) return;
    if (camera->m_u32Flags & CKSrvCamera::kFlagQuakes) ++g_seen.shakenFrames;
    // The chase view never rolls by itself: a sideways up vector is the shake's.
    const float roll = std::fabs(camera->m_vShownUp.x * camera->m_vShownAt.z - camera->m_vShownUp.z * camera->m_vShownAt.x);
    g_seen.largestRoll = std::max(g_seen.largestRoll, roll);
    g_seen.lastRoll = roll;
    if (camera->m_u8Aiming) ++g_seen.aimedFrames;
    if (roll > 0.02f && g_seen.shaken.empty())
      g_seen.shaken = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
    if (g_seen.aimedFrames == 10 && g_seen.aimed.empty())
      g_seen.aimed = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
  }
};

struct SampleCameraEffects : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_F(SampleCameraEffects, EnteringTheDetectionBoxShakesTheViewOnce) {
  // A second of Up from z = 0 enters the box (z from 5); the shake lasts 0.8 s.
  Play<EffectsGame>("20 key down Up\n50 key up Up\n", 150);
  EXPECT_GT(g_seen.shakenFrames, 10u);
  EXPECT_LT(g_seen.shakenFrames, 40u) << "one shake of 0.8 s";
  EXPECT_GT(g_seen.largestRoll, 0.01f) << "the view rolled";
  EXPECT_LT(g_seen.lastRoll, 1e-4f) << "and came back level";
  EXPECT_EQ(g_seen.aimedFrames, 0u) << "far from the picture";
  ASSERT_FALSE(g_seen.shaken.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_shake", g_seen.shaken, g_seen.width, g_seen.height, 0, 0.0));
}

TEST_F(SampleCameraEffects, StandingByThePictureAimsTheBeacon) {
  os::SetLogConfigForTest("warn,camera=debug");
  ::testing::internal::CaptureStderr();
  // Left walks the hero east (the chase view looks back along -z) from x = -50 to the picture's zone (x from -6).
  Play<EffectsGame>("20 key down Left\n", 330);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_GT(g_seen.aimedFrames, 0u);
  EXPECT_NE(log.find("beacon aimed"), std::string::npos) << log.substr(0, 4000);
  ASSERT_FALSE(g_seen.aimed.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_beacon", g_seen.aimed, g_seen.width, g_seen.height, 0, 0.0));
}

// The same two runs on the OpenGL device: the software device's pictures within 4 levels a channel.
TEST_F(SampleCameraEffects, TheGlDeviceShowsTheSameShakeAndAim) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  Play<EffectsGame>("20 key down Up\n50 key up Up\n", 150);
  ASSERT_FALSE(g_seen.shaken.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_shake", g_seen.shaken, g_seen.width, g_seen.height, 4, 0.001));
  g_seen = Seen{};
  Play<EffectsGame>("20 key down Left\n", 330);
  ASSERT_FALSE(g_seen.aimed.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_beacon", g_seen.aimed, g_seen.width, g_seen.height, 4, 0.001));
}

}  // namespace
