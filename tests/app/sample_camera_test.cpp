// The sample seen through the camera service: walking east from the start box
// into the cylinder over sector 1's side switches the view, in the log and in
// two pictures on both devices (the software device exactly, OpenGL within 4
// levels a channel on 99.9% of the pixels), at a frame clock of 16 ms a frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint32_t kFrameClockMs = 16;
// Right is held from frame 31: the target walks east at 20 units a second from x = -50.
constexpr const char* kWalkEast = "31 key down Right\n";
constexpr std::uint32_t kBeforeFrame = 100;  // x about -28: the start box
constexpr std::uint32_t kAfterFrame = 260;   // x about 23: the cylinder
constexpr std::uint32_t kFrames = 270;

struct Seen {
  std::vector<std::uint32_t> pixels[2];
  int width[2] = {}, height[2] = {};
  std::int32_t sectors[2] = {-1, -1};
  CKVector3 targets[2] = {};
} g_seen;

class CameraGame : public CKZqGameManager {
  K_CLASS(CameraGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t frames[2] = {kBeforeFrame, kAfterFrame};
    for (int i = 0; i < 2; ++i) {
      if (os::FramesPresented() != frames[i] || !g_seen.pixels[i].empty()) continue;
      g_seen.pixels[i] = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width[i],
                                                             &g_seen.height[i]);
      if (const CKSrvCamera* camera = CKSrvCamera::Get()) {
        g_seen.sectors[i] = camera->SectorIndex(camera->m_pCurrentSector);
        g_seen.targets[i] = camera->m_vTargetPoint;
      }
    }
  }
};

struct SampleCamera : playcore_test::ScriptedSample {
  void SetUp() override {
    // Sector mode 0's cameras serve the stand-in walk of the tracked position.
    TrackedWalk();
    ScriptedSample::SetUp();
    g_seen = Seen{};
    os::SetFrameClockForTest(kFrameClockMs);
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
};

TEST_F(SampleCamera, WalkingEastSwitchesFromTheStartBoxToTheCylinder) {
  os::SetLogConfigForTest("warn,camera=debug");
  ::testing::internal::CaptureStderr();
  Play<CameraGame>(kWalkEast, kFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  const std::size_t start = log.find("sector 0 camera CKCamera");
  const std::size_t sphere = log.find("sector 2 camera CKCameraFixTrack");
  const std::size_t cylinder = log.find("sector 1 camera CKCameraRigidTrack");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(sphere, std::string::npos) << "the one-shot sphere on the way: " << log;
  ASSERT_NE(cylinder, std::string::npos) << log;
  EXPECT_LT(start, sphere);
  EXPECT_LT(sphere, cylinder);
  EXPECT_EQ(log.find("sector 2 camera", sphere + 1), std::string::npos) << "the sphere ends once left";
  EXPECT_EQ(g_seen.sectors[0], 0) << g_seen.targets[0].x;
  EXPECT_EQ(g_seen.sectors[1], 1) << g_seen.targets[1].x;
  ASSERT_FALSE(g_seen.pixels[0].empty());
  ASSERT_FALSE(g_seen.pixels[1].empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_sector0", g_seen.pixels[0], g_seen.width[0],
                                           g_seen.height[0], 0, 0.0));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_sector1", g_seen.pixels[1], g_seen.width[1],
                                           g_seen.height[1], 0, 0.0));
}

// The same walk on the OpenGL device: the software device's pictures within 4 levels a channel.
TEST_F(SampleCamera, TheGlDeviceShowsTheSameViews) {
  // The goldens are the software device's pictures: a rewrite leaves this run out.
  if (playcore_test::UpdatingGoldens())
    GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  Play<CameraGame>(kWalkEast, kFrames);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  EXPECT_EQ(g_seen.sectors[0], 0);
  EXPECT_EQ(g_seen.sectors[1], 1);
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_sector0", g_seen.pixels[0], g_seen.width[0],
                                           g_seen.height[0], 4, 0.001));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_camera_sector1", g_seen.pixels[1], g_seen.width[1],
                                           g_seen.height[1], 4, 0.001));
}

}  // namespace
