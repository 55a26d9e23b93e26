// Level 1's intro scene: it starts with the level, holds the camera while it
// runs, flies its path camera to the path's end, fades its picture in and out,
// tells the sample hook (its listener) when it starts, releases its actors and
// ends, and Enter skips it.
#include <algorithm>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/media_blocs.h"
#include "camera/path_tracks.h"
#include "camera/curve.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "tests/app/capture_tones.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sounds.h"
#include "platform/os/log.h"
#include "ui2d/object_2d.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  std::uint32_t frame = 0;
  std::uint32_t firstRunning = 0;
  std::uint32_t released = 0;   // the frame the scene left its graph (end transition or not running)
  std::uint32_t ended = 0;      // the frame it was no longer running
  std::uint32_t heldFrames = 0;
  std::uint32_t unheldFrames = 0;  // graph running without the camera held
  bool barsWhileRunning = false;
  // The bars at the middle of the slide in: offset, centres and colour.
  float offset = -1.0f, firstY = 0.0f, secondY = 0.0f;
  std::uint32_t colour = 0;
  // The intro's blocs: the frames the path camera was the current camera; the picture's alpha by frame.
  std::uint32_t pathCameraFrames = 0;
  std::uint32_t pathEnd = 0;  // the first frame the path camera was at its end
  std::vector<std::uint8_t> pictureAlpha;
  std::uint32_t captureFrame = 0;  // 0: no picture
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_seen;

class CinematicGame : public CKZqGameManager {
  K_CLASS(CinematicGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_seen.frame;
    if (g_seen.captureFrame != 0 && g_seen.frame == g_seen.captureFrame)
      g_seen.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
    const CKSrvCinematic* cinematic = CKSrvCinematic::Get();
    if (!cinematic || cinematic->GetScenes().empty()) return;
    const CKCinematicScene* scene = cinematic->GetScenes()[0];
    const CKSrvCamera* camera = CKSrvCamera::Get();
    const bool inGraph = scene->IsRunning() && (scene->m_u8Transition & CKCinematicScene::kEndRunning) == 0;
    if (inGraph) {
      if (!g_seen.firstRunning) g_seen.firstRunning = g_seen.frame;
      if (camera && camera->m_pCurrentCamera && camera->m_pCurrentCamera->IsKindOf(CKCameraPathTrack::kTypeId))
      {
        ++g_seen.pathCameraFrames;
        if (!g_seen.pathEnd && camera->m_pCurrentCamera->IsAtEnd()) g_seen.pathEnd = g_seen.frame;
      }
      for (CKCinematicNode* node : scene->m_Links)
        if (node && node->IsKindOf(CKDisplayPictureCinematicBloc::kTypeId)) {
          const CBillboard2d* picture = static_cast<CKDisplayPictureCinematicBloc*>(node)->m_pPicture;
          if (picture) g_seen.pictureAlpha.push_back(static_cast<std::uint8_t>(picture->m_Quad.GetColour() >> 24));
        }
      if (camera && camera->GetOwnerCount() == 1)
        ++g_seen.heldFrames;
      else
        ++g_seen.unheldFrames;
      g_seen.barsWhileRunning = g_seen.barsWhileRunning || cinematic->BarsShown();
      const float h = scene->BarHeight();
      if (g_seen.offset < 0.0f && scene->m_fOffset > 0.0f && scene->m_fOffset <= h * 0.5f && cinematic->m_pFirstBar &&
          cinematic->m_pSecondBar) {
        g_seen.offset = scene->m_fOffset;
        g_seen.firstY = cinematic->m_pFirstBar->m_afPosition[1];
        g_seen.secondY = cinematic->m_pSecondBar->m_afPosition[1];
        g_seen.colour = cinematic->m_pFirstBar->m_Quad.GetColour();
      }
    } else if (g_seen.firstRunning && !g_seen.released) {
      g_seen.released = g_seen.frame;
    }
    if (g_seen.firstRunning && !scene->IsRunning() && !g_seen.ended) g_seen.ended = g_seen.frame;
  }
};

struct SampleCinematic : playcore_test::ScriptedSample {
  void SetUp() override {
    WithIntro();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    unsetenv("PLAYCORE_AUDIO_CAPTURE");
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // Halfway along the intro's flight (2 s of 16 ms frames after the camera was taken): the path
  // camera's view between the cinema bars, the picture faded out again.
  void HalfwayPicture(bool gl) {
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    g_seen = Seen{};
    g_seen.captureFrame = 127;
    os::SetFrameClockForTest(16);
    Play<CinematicGame>("", 128);
    os::SetFrameClockForTest(0);
    ASSERT_FALSE(g_seen.pixels.empty()) << "no picture was read";
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_intro_path", g_seen.pixels, g_seen.width, g_seen.height, gl))
        << (gl ? "OpenGL" : "software");
  }
};

TEST_F(SampleCinematic, HalfwayAlongThePathMatchesTheGolden) { HalfwayPicture(false); }

TEST_F(SampleCinematic, TheGlDeviceDrawsTheSameHalfwayPicture) {
  // The golden is the software device's picture: a rewrite leaves this run out.
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  HalfwayPicture(true);
}

TEST_F(SampleCinematic, TheCaptureHoldsTheIntroToneInItsFirstSeconds) {
  const std::string wav = (m_Data / "intro.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  g_seen = Seen{};
  Play<CinematicGame>("", 150);
  std::vector<float> left;
  std::uint32_t rate = 0;
  ASSERT_TRUE(playcore_test::ReadCaptureLeft(wav, &left, &rate)) << "no capture at " << wav;
  const std::size_t window = rate / 4;
  // The level's 440 Hz loop marks the level's start; the one-second tone follows within the first second.
  std::size_t start = 0;
  while (start * window + window <= left.size() &&
         playcore_test::ToneLevel(left.data() + start * window, window, 440.0, rate) < 100.0)
    ++start;
  ASSERT_LT((start + 12) * window, left.size());
  std::size_t with = 0;
  for (std::size_t i = start; i < start + 6; ++i)
    if (playcore_test::ToneLevel(left.data() + i * window, window, sample::kIntroToneHz, rate) > 100.0) ++with;
  EXPECT_GE(with, 3u) << "the tone is heard in the level's first seconds";
  for (std::size_t i = start + 8; i < start + 12; ++i)
    EXPECT_LT(playcore_test::ToneLevel(left.data() + i * window, window, sample::kIntroToneHz, rate), 30.0)
        << "the one-second tone is over at " << i - start;
}


TEST_F(SampleCinematic, IntroRunsHoldsTheCameraAndTellsItsListener) {
  g_seen = Seen{};
  os::SetLogConfigForTest("warn,cinematic=info");
  ::testing::internal::CaptureStderr();
  Play<CinematicGame>("", 330);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  const std::size_t started = log.find("cinematic: scene 0 started");
  const std::size_t released = log.find("cinematic: scene 0 released");
  const std::size_t ended = log.find("cinematic: scene 0 ended");
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(released, std::string::npos) << log;
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_LT(started, released);
  EXPECT_LT(released, ended);
  // The camera service makes no sector choice while the scene holds it: it is its one owner.
  EXPECT_GT(g_seen.heldFrames, 85u);
  EXPECT_EQ(g_seen.unheldFrames, 0u);
  EXPECT_TRUE(g_seen.barsWhileRunning);
  // Half way through the slide: each bar half out of the screen, opaque black (bytes 0, 0, 0, 255).
  ASSERT_GT(g_seen.offset, 0.0f);
  EXPECT_GT(g_seen.offset, 0.12f * 0.5f - 0.12f / 15.0f);  // a frame's step of the 0.5 s slide
  EXPECT_NEAR(g_seen.firstY, 1.0f - 0.06f + g_seen.offset, 1e-5f);
  EXPECT_NEAR(g_seen.secondY, 0.06f - g_seen.offset, 1e-5f);
  EXPECT_EQ(g_seen.colour, 0xFF000000u);
  // The graph ends when the path camera reaches the path's end (its 4 s flight at the camera
  // service's step), the frame after; the bars fade out over 1 s after (30 frames a second).
  ASSERT_GT(g_seen.released, 0u);
  ASSERT_GT(g_seen.ended, 0u);
  ASSERT_GT(g_seen.pathEnd, 0u);
  EXPECT_EQ(g_seen.released, g_seen.pathEnd + 1);
  EXPECT_GT(g_seen.released - g_seen.firstRunning, 120u);
  EXPECT_EQ(g_seen.pathCameraFrames, g_seen.released - g_seen.firstRunning - 1) << "the bloc's first update takes it";
  // The picture fades in for about 1 s and out for about 1 s, then stays clear.
  ASSERT_GE(g_seen.pictureAlpha.size(), 70u);
  const auto peak = std::max_element(g_seen.pictureAlpha.begin(), g_seen.pictureAlpha.end());
  EXPECT_EQ(*peak, 255);
  const auto peakFrame = peak - g_seen.pictureAlpha.begin();
  EXPECT_GE(peakFrame, 28);
  EXPECT_LE(peakFrame, 33);
  EXPECT_NEAR(g_seen.pictureAlpha[static_cast<std::size_t>(peakFrame) / 2], 127, 9) << "halfway up";
  EXPECT_EQ(g_seen.pictureAlpha[70], 0) << "faded out";
  for (std::size_t i = 1; i < static_cast<std::size_t>(peakFrame); ++i)
    EXPECT_GE(g_seen.pictureAlpha[i], g_seen.pictureAlpha[i - 1]) << i;
  EXPECT_GE(g_seen.ended - g_seen.released, 28u);
  EXPECT_LE(g_seen.ended - g_seen.released, 32u);
  const CKSrvCamera* camera = CKSrvCamera::Get();
  EXPECT_TRUE(camera == nullptr || camera->GetOwnerCount() == 0);
}

TEST_F(SampleCinematic, EnterSkipsTheIntro) {
  g_seen = Seen{};
  os::SetLogConfigForTest("warn,cinematic=info");
  ::testing::internal::CaptureStderr();
  Play<CinematicGame>("20 key down Enter\n22 key up Enter\n", 90);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_NE(log.find("cinematic: scene 0 ended"), std::string::npos) << log;
  // Released at the skip, well before the flight's end at 4 s.
  ASSERT_GT(g_seen.released, 0u);
  EXPECT_LT(g_seen.released, 40u);
  EXPECT_GE(g_seen.ended - g_seen.released, 28u);
  EXPECT_LE(g_seen.ended - g_seen.released, 32u);
}

}  // namespace
