// Level 1's intro scene: it starts with the level, holds the camera while it
// runs, tells the sample hook (its listener) when it starts, releases its
// actors and ends, and Enter skips it.
#include <string>

#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "game/flow/zq_game_manager.h"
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
} g_seen;

class CinematicGame : public CKZqGameManager {
  K_CLASS(CinematicGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_seen.frame;
    const CKSrvCinematic* cinematic = CKSrvCinematic::Get();
    if (!cinematic || cinematic->GetScenes().empty()) return;
    const CKCinematicScene* scene = cinematic->GetScenes()[0];
    const CKSrvCamera* camera = CKSrvCamera::Get();
    const bool inGraph = scene->IsRunning() && (scene->m_u8Transition & CKCinematicScene::kEndRunning) == 0;
    if (inGraph) {
      if (!g_seen.firstRunning) g_seen.firstRunning = g_seen.frame;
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
};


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
  // The graph ends after its 3-second counter; the bars fade out over 1 s after (30 frames a second).
  ASSERT_GT(g_seen.released, 0u);
  ASSERT_GT(g_seen.ended, 0u);
  EXPECT_GT(g_seen.released - g_seen.firstRunning, 85u);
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
  // Released at the skip, well before the graph's own end at 3 s.
  ASSERT_GT(g_seen.released, 0u);
  EXPECT_LT(g_seen.released, 40u);
  EXPECT_GE(g_seen.ended - g_seen.released, 28u);
  EXPECT_LE(g_seen.ended - g_seen.released, 32u);
}

}  // namespace
