// Level 1's rolling block south of the east floor and the ball eater by the ball spawner, played by
// the sample writer's push_stack_variants.script on the fixed 16 ms frame clock: hero 0, placed
// west of the rolling block, walks east at it and the block flees one cell east onto its row's
// head, where the kerb stops it and it rests; placed south of it while it rests, hero 0 grabs it
// and pushes it north: it rolls along its row of three cells and falls into the pit at the row's
// end. Then hero 0, placed south of the ball spawner, walks into it and a ball comes out beside
// the ball eater, which has opened after its timer. The log lines in order, the blocks' places
// and three pictures (fled, dropped, the eater open) are checked on both devices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack_variants.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_ball_eater.h"
#include "tools/samplegame/sample_rolling_block.h"

namespace {

// Frames of the run (the game's update count) at which the test looks: the block resting on
// the row's head after the flee, the block in the pit, and the open eater with the ball out.
constexpr std::uint32_t kRollingFledShot = 420, kRollingDroppedShot = 690, kEaterOpenShot = 780;

struct RollingSeen {
  std::uint32_t frame = 0;
  bool placed = false, placedForPush = false, placedAtSpawner = false;
  CKVector3 fledAt{}, droppedAt{};
  bool restingAfterFlee = false, eaterOpen = false, eaterClosedBefore = false;
  std::uint8_t droppedState = 255;
  playcore_test::DevicePicture fled, dropped, eaterOpenShot;
} g_rolling;

// The views: from high south of each block, looking north (the controls follow them: Up is
// north, Left east).
constexpr float kRollingEye[3] = {18.0f, 5.5f, -27.0f};
constexpr float kRollingLook[3] = {18.0f, 0.0f, -17.0f};
constexpr float kEaterEye[3] = {5.5f, 4.5f, 0.5f};
constexpr float kEaterLook[3] = {5.5f, 0.5f, 8.0f};

void LookFrom(CKObject* asker, const float* eye, const float* look) {
  // Outlives the run: the service may still name it while the program ends.
  static CKCamera s_Camera;
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr) return;
  s_Camera.m_vEye = CKVector3(eye[0], eye[1], eye[2]);
  s_Camera.m_vLookAt = CKVector3(look[0], look[1], look[2]);
  if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(asker, &s_Camera, 0.0f);
}

CKVector3 RollingAt(const float* at) { return CKVector3{at[0], at[1], at[2]}; }

bool StandsAt(const CKHkHero* hero, const CKVector3& want, float within) {
  return std::fabs(hero->m_position.x - want.x) < within && std::fabs(hero->m_position.z - want.z) < within;
}

class RollingBlockGame : public CKZqGameManager {
  K_CLASS(RollingBlockGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    ++g_rolling.frame;
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    auto* block = playcore_test::SampleHookAs<CKHkPushStackType1>(sample::kRollingBlockClass, 0);
    auto* eater = playcore_test::SampleHookAs<CKHkPushStackType2>(sample::kBallEaterClass, 0);
    CKHkHero* zero = team ? team->GetHero(0) : nullptr;
    if (block == nullptr || eater == nullptr || zero == nullptr) return;
    if (!g_rolling.placed) {
      // Hero 0 west of the block, heroes 1 and 2 out of the way south-west of it.
      const CKVector3 places[3] = {RollingAt(sample::kRollingBlockFleeHero), CKVector3{13.5f, 0.0f, -23.0f},
                                   CKVector3{14.5f, 0.0f, -23.0f}};
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, places[i]);
      g_rolling.placed = StandsAt(zero, places[0], 0.5f);
      return;
    }
    if (g_rolling.frame < sample::kBallEaterPlaceFrame) {
      LookFrom(this, kRollingEye, kRollingLook);
    } else {
      LookFrom(this, kEaterEye, kEaterLook);
    }
    if (g_rolling.frame >= sample::kRollingBlockPushPlaceFrame && !g_rolling.placedForPush) {
      const CKVector3 want = RollingAt(sample::kRollingBlockPushHero);
      playcore_test::PlaceHero(zero, want);
      g_rolling.placedForPush = StandsAt(zero, want, 0.1f);
    }
    if (g_rolling.frame == kRollingFledShot) {
      g_rolling.fledAt = block->GetWorldPosition();
      g_rolling.restingAfterFlee = block->IsResting();
      g_rolling.eaterClosedBefore = !eater->IsOpen();
      g_rolling.fled.Read();
    }
    if (g_rolling.frame == kRollingDroppedShot) {
      g_rolling.droppedAt = block->GetWorldPosition();
      g_rolling.droppedState = block->GetState();
      g_rolling.dropped.Read();
    }
    // The ball eater: hero 0 placed south of the spawner, the followers waiting where they are.
    if (g_rolling.frame >= sample::kBallEaterPlaceFrame && !g_rolling.placedAtSpawner) {
      for (std::uint8_t i = 1; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) hero->SetFollowerWaiting(true);
      const CKVector3 want = RollingAt(sample::kBallEaterHero);
      playcore_test::PlaceHero(zero, want);
      g_rolling.placedAtSpawner = StandsAt(zero, want, 0.1f);
    }
    if (g_rolling.frame == kEaterOpenShot) {
      g_rolling.eaterOpen = eater->IsOpen();
      g_rolling.eaterOpenShot.Read();
    }
  }
};

struct SampleRollingBlock : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_rolling = RollingSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleRollingBlock, FleesFromHeroZeroRollsOverItsDropWhenPushedAndTheEaterOpens) {
  const std::string log = PlayLogged<RollingBlockGame>(sample::PushStackVariantsScript(),
                                                       sample::kPushStackVariantsScriptFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_rolling.placed) << "hero 0 never stood west of the block\n" << log;
  ASSERT_GE(g_rolling.frame, kEaterOpenShot) << "the run ended early";
  EXPECT_TRUE(g_rolling.placedForPush) << "hero 0 never stood south of the block";
  EXPECT_TRUE(g_rolling.placedAtSpawner) << "hero 0 never stood south of the spawner";
  playcore_test::ExpectLinesInOrder(log, {"push stack 3: flee", "push stack 3: roll", "push stack 3: rest",
                                          "push stack 3: Idle -> Grab", "push stack 3: Hold -> Move",
                                          "push stack 3: roll", "push stack 3: Move -> Fall",
                                          "push stack 3: Land -> Idle"});
  playcore_test::ExpectLinesInOrder(log, {"ball eater 4: open"});
  EXPECT_EQ(log.find("push stack 3: flee", log.find("push stack 3: Idle -> Grab")), std::string::npos)
      << "the block flees only once: it rests while hero 0 takes its place south of it";
  // Fled one cell east onto the row's head (the kerb stopped it there), resting.
  EXPECT_NEAR(g_rolling.fledAt.x, sample::kRollingBlockRowHead[0], 1e-3f);
  EXPECT_NEAR(g_rolling.fledAt.z, sample::kRollingBlockRowHead[2], 1e-3f);
  EXPECT_TRUE(g_rolling.restingAfterFlee);
  // Rolled along the row onto the cell over the pit and fell to its floor.
  EXPECT_NEAR(g_rolling.droppedAt.x, sample::kRollingBlockDropCell[0], 1e-3f);
  EXPECT_NEAR(g_rolling.droppedAt.z, sample::kRollingBlockDropCell[2], 1e-3f);
  EXPECT_NEAR(g_rolling.droppedAt.y, sample::kRollingBlockDropCell[1], 1e-2f);
  EXPECT_EQ(g_rolling.droppedState, CKHkPushStack::kIdle);
  // The eater is shut before its timer runs out and open after it.
  EXPECT_TRUE(g_rolling.eaterClosedBefore);
  EXPECT_TRUE(g_rolling.eaterOpen);
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_rolling_block_fled", g_rolling.fled, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_rolling_block_dropped", g_rolling.dropped, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_ball_eater_open", g_rolling.eaterOpenShot, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleRollingBlock, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
