// Level 1's closing hero sequence: hero 0 put in the detector box on its landing north of the
// east floor starts it (0x2669 through a trigger): the flow goes from play to state 8, the hero is held by
// the game manager, the rise camera climbs and rolls over it for 3 s,
// then the flow ends the demo (state 9). Pictures after 1 and 2 s on both devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/hero_sequence.h"

namespace {

struct Picture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
};

struct Seen {
  std::uint32_t frame = 0;
  std::uint32_t started = 0;   // the first frame in state 8
  std::uint32_t left = 0;      // the first frame in state 9 after it
  bool heldByManager = false;
  bool riseCameraCurrent = false;
  float eyeAtStart = 0.0f, eyeAtEnd = 0.0f, rollAtEnd = 0.0f;
  Picture at[2];  // after 1 and 2 s
  bool pictures = false;
} g_seen;

class SequenceGame : public CKZqGameManager {
  K_CLASS(SequenceGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_seen.frame;
    if (GetCurrentLevel() != 1) return;
    const std::uint8_t flow = GetFlowState();
    if (flow == kFlowPlay && !g_seen.started) {
      // Into the box once sector 1's floor is there (until then the hero waits inside the airlock),
      // so that the pictures always see the east floor.
      const CKVector3 box{0.5f * (sample::kHeroSequenceBoxMinX + sample::kHeroSequenceBoxMaxX), 0.1f,
                          0.5f * (sample::kHeroSequenceBoxMinZ + sample::kHeroSequenceBoxMaxZ)};
      const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
      const CKSector* one = level ? level->GetSector(1) : nullptr;
      const bool oneLoaded = level && level->IsSectorLoaded(1) && one && one->IsActive();
      if (!oneLoaded || !playcore_test::PlaceHeroZero(this, box)) playcore_test::PlaceHeroZero(this, {11.0f, 0.1f, 0.0f});
      return;
    }
    CKSrvCamera* service = CKSrvCamera::Get();
    CKCameraBase* camera = service ? service->m_pCurrentCamera : nullptr;
    if (flow == kFlowHeroSequence) {
      CKHkHero* hero = playcore_test::HeroZero(this);
      if (!g_seen.started) {
        g_seen.started = g_seen.frame;
        g_seen.heldByManager = hero && hero->GetAttachedObject() == this && hero->IsInvulnerable();
        if (m_pRiseCamera) g_seen.eyeAtStart = static_cast<CKCameraBase*>(m_pRiseCamera)->m_vEye.y;
      }
      g_seen.riseCameraCurrent = g_seen.riseCameraCurrent || (camera && camera == m_pRiseCamera);
      if (camera) {
        g_seen.eyeAtEnd = camera->m_vEye.y;
        g_seen.rollAtEnd = camera->GetRoll();
      }
      for (int i = 0; i < 2; ++i)
        if (g_seen.pictures && g_seen.at[i].pixels.empty() && m_f32HeroSequenceTime >= static_cast<float>(i + 1))
          g_seen.at[i].pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.at[i].width,
                                                                   &g_seen.at[i].height);
    } else if (flow == kFlowDemoEnd && g_seen.started && !g_seen.left) {
      g_seen.left = g_seen.frame;
    }
  }
};

struct SampleHeroSequence : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  void Pictures(bool gl) {
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    g_seen.pictures = true;
    os::SetFrameClockForTest(16);
    Play<SequenceGame>("", 300);
    const char* names[2] = {"sample_hero_sequence_1s", "sample_hero_sequence_2s"};
    for (int i = 0; i < 2; ++i) {
      const Picture& p = g_seen.at[i];
      ASSERT_FALSE(p.pixels.empty()) << "no picture after " << i + 1 << " s";
      EXPECT_TRUE(gl ? playcore_test::MatchesGolden(names[i], p.pixels, p.width, p.height, 4, 0.001)
                     : playcore_test::MatchesGolden(names[i], p.pixels, p.width, p.height, 0, 0.0))
          << (gl ? "OpenGL" : "software") << " " << names[i];
    }
  }
};

TEST_F(SampleHeroSequence, TheBoxStartsTheRiseWhichEndsTheDemo) {
  os::SetLogConfigForTest("warn,flow=debug");
  ::testing::internal::CaptureStderr();
  os::SetFrameClockForTest(16);
  Play<SequenceGame>("", 400);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  const std::size_t start = log.find("flow: state 6 -> 8");
  ASSERT_NE(start, std::string::npos) << log;
  // The sequence ends (8 -> 0) and the frame rule ends the demo (0 -> 9).
  const std::size_t end = log.find("flow: state 8 -> 0", start);
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_NE(log.find("flow: state 0 -> 9", end), std::string::npos) << log;
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  ASSERT_GT(g_seen.started, 0u);
  EXPECT_TRUE(g_seen.heldByManager);
  EXPECT_TRUE(g_seen.riseCameraCurrent);
  // 3 s at 16 ms frames; the camera climbs (its speed capped at 3 a second) and rolls 20 degrees a second.
  ASSERT_GT(g_seen.left, g_seen.started);
  EXPECT_NEAR(static_cast<float>(g_seen.left - g_seen.started) * 0.016f, sample::kHeroRiseSeconds, 0.05f);
  EXPECT_GT(g_seen.eyeAtEnd - g_seen.eyeAtStart, 3.0f);
  EXPECT_LT(g_seen.eyeAtEnd - g_seen.eyeAtStart, sample::kHeroRiseMaxSpeed * sample::kHeroRiseSeconds);
  EXPECT_NEAR(g_seen.rollAtEnd, sample::kHeroRollRate * sample::kHeroRiseSeconds, 1.0f);
}

TEST_F(SampleHeroSequence, AfterOneAndTwoSecondsMatchTheGoldens) { Pictures(false); }

TEST_F(SampleHeroSequence, TheGlDeviceDrawsTheSamePictures) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  Pictures(true);
}

}  // namespace
