// Level 1's camera shake, camera beacon and blended sector switch played
// headless: entering the detection box north of the start shakes the view (the
// shown frame rolls, then comes back level); walking past the picture turns
// the view towards it and back, its aim lists logging through the triggers;
// walking east through the sectors blends the view across a switch. The first
// clearly rolled frame, the tenth aimed frame and the frame halfway through
// the switch are golden pictures of the software device (OpenGL within 4 levels).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "core/io/loading_manager.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

// Frames of Left from the start through the picture's zone and out of it (16 ms each).
constexpr std::uint32_t kThroughTheZone = 1040;
// Up from z = 0 into the detection box (z from 5), and the frames to watch the 0.8 s shake to its end.
constexpr const char* kIntoTheBox = "20 key down Up\n90 key up Up\n";
constexpr std::uint32_t kShakeRun = 220;

struct Seen {
  std::uint32_t shakenFrames = 0;
  float largestRoll = 0.0f;  // |x| of the shown up vector
  float lastRoll = 1.0f;
  std::uint32_t aimedFrames = 0;
  std::vector<std::uint32_t> shaken, aimed;
  int width = 0, height = 0;
  // The switch into sector 1: every frame while its transition runs.
  bool captureBlend = false;
  int blendState = 0;  // 0 before the switch, 1 blending, 2 done
  std::vector<std::vector<std::uint32_t>> blend;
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
    if (g_seen.captureBlend && g_seen.blendState < 2) {
      const bool blending = (camera->m_u32Flags & CKSrvCamera::kFlagTransition) != 0;
      if (g_seen.blendState == 0 && blending && camera->SectorIndex(camera->m_pCurrentSector) == 1) g_seen.blendState = 1;
      if (g_seen.blendState == 1 && !blending) g_seen.blendState = 2;
      if (g_seen.blendState == 1)
        g_seen.blend.push_back(
            playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height));
    }
    if (g_seen.aimedFrames == 10 && g_seen.aimed.empty())
      g_seen.aimed = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
  }
};

// Every run is on the fixed 16 ms frame clock, so its pictures repeat.
struct SampleCameraEffects : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
    os::SetFrameClockForTest(16);
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_F(SampleCameraEffects, EnteringTheDetectionBoxShakesTheViewOnce) {
  // Up from z = 0 enters the box; the shake lasts 0.8 s: 50 frames of 16 ms.
  Play<EffectsGame>(kIntoTheBox, kShakeRun);
  EXPECT_GT(g_seen.shakenFrames, 40u);
  EXPECT_LT(g_seen.shakenFrames, 60u) << "one shake of 0.8 s";
  EXPECT_GT(g_seen.largestRoll, 0.01f) << "the view rolled";
  EXPECT_LT(g_seen.lastRoll, 1e-4f) << "and came back level";
  EXPECT_EQ(g_seen.aimedFrames, 0u) << "far from the picture";
  ASSERT_FALSE(g_seen.shaken.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_shake", g_seen.shaken, g_seen.width, g_seen.height, 0, 0.0));
}

TEST_F(SampleCameraEffects, StandingByThePictureAimsTheBeacon) {
  os::SetLogConfigForTest("warn,camera=debug,logic=info");
  ::testing::internal::CaptureStderr();
  // Left walks the hero east (the chase view looks back along -z) from x = -50 through the picture's zone
  // (x from -6 to 6) and out of it.
  Play<EffectsGame>("20 key down Left\n", kThroughTheZone);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_GT(g_seen.aimedFrames, 0u);
  // The service's own lines, then the triggers the beacon's aim start and end lists fire.
  const std::size_t aimed = log.find("camera: beacon aimed"), left = log.find("camera: beacon left");
  const std::size_t logicAimed = log.find("logic: beacon aimed"), logicLeft = log.find("logic: beacon left");
  ASSERT_NE(aimed, std::string::npos) << log.substr(0, 4000);
  ASSERT_NE(logicAimed, std::string::npos) << log.substr(0, 4000);
  ASSERT_NE(left, std::string::npos) << log.substr(0, 4000);
  ASSERT_NE(logicLeft, std::string::npos) << log.substr(0, 4000);
  EXPECT_LT(aimed, logicAimed);
  EXPECT_LT(logicAimed, left);
  EXPECT_LT(left, logicLeft);
  EXPECT_EQ(log.find("logic: beacon aimed", logicAimed + 1), std::string::npos) << "aimed once";
  ASSERT_FALSE(g_seen.aimed.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_beacon", g_seen.aimed, g_seen.width, g_seen.height, 0, 0.0));
}

// The stand-in walk east (sector mode 0, 16 ms a frame) switches from the sphere's fixed camera to the
// cylinder's rigid track: the free transition carries the view over several frames and ends while the
// walk goes on (the eye catches the running camera). The middle one is golden.
struct SampleCameraBlend : SampleCameraEffects {
  void SetUp() override {
    g_seen = Seen{};
    TrackedWalk();
    ScriptedSample::SetUp();
    os::SetFrameClockForTest(16);
    g_seen.captureBlend = true;
  }
  // The frame halfway through the switch.
  const std::vector<std::uint32_t>& Halfway() {
    // Right is held to the end: the transition must end while the target still walks.
    Play<EffectsGame>("31 key down Right\n", 330);
    EXPECT_EQ(g_seen.blendState, 2) << "the switch's transition ended " << g_seen.blend.size();
    EXPECT_GT(g_seen.blend.size(), 10u) << "a blend, not a cut";
    static const std::vector<std::uint32_t> kNone;
    return g_seen.blend.empty() ? kNone : g_seen.blend[g_seen.blend.size() / 2];
  }
};

TEST_F(SampleCameraBlend, HalfwayThroughTheSectorSwitch) {
  const std::vector<std::uint32_t>& halfway = Halfway();
  ASSERT_FALSE(halfway.empty());
  EXPECT_NE(halfway, g_seen.blend.front());
  EXPECT_NE(halfway, g_seen.blend.back());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_blend", halfway, g_seen.width, g_seen.height, 0, 0.0));
}

// A sector file that reads slowly (a busy machine or disk) lands at the same frame on the frame clock,
// so the switch, and everything the sector's objects do from then on, is the same picture.
TEST_F(SampleCameraBlend, ASlowSectorReadShowsTheSameHalfway) {
  CKLoadingManager::SetStreamDelayForTest(300);
  const std::vector<std::uint32_t> halfway = Halfway();
  CKLoadingManager::SetStreamDelayForTest(0);
  ASSERT_FALSE(halfway.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_blend", halfway, g_seen.width, g_seen.height, 0, 0.0));
}

TEST_F(SampleCameraBlend, TheGlDeviceShowsTheSameBlend) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::vector<std::uint32_t>& halfway = Halfway();
  ASSERT_FALSE(halfway.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_blend", halfway, g_seen.width, g_seen.height, 4, 0.001));
}

// The same two runs on the OpenGL device: the software device's pictures within 4 levels a channel.
TEST_F(SampleCameraEffects, TheGlDeviceShowsTheSameShakeAndAim) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  Play<EffectsGame>(kIntoTheBox, kShakeRun);
  ASSERT_FALSE(g_seen.shaken.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_shake", g_seen.shaken, g_seen.width, g_seen.height, 4, 0.001));
  g_seen = Seen{};
  Play<EffectsGame>("20 key down Left\n", kThroughTheZone);
  ASSERT_FALSE(g_seen.aimed.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_beacon", g_seen.aimed, g_seen.width, g_seen.height, 4, 0.001));
}

}  // namespace
