// Ball play at the courtyard gate in level 1 (the sample writer's hero_balls.script, on the fixed
// 16 ms frame clock): hero 0, with coins in the money box, walks into the ball spawner, which takes
// its price and lets a ball out; hero 0 runs into the ball and dribbles it north, kicks it against
// the courtyard's outer wall, where it bounces, and passes it to hero 1 with the target cursor on
// it. A golden trace keeps, per frame, each ball's position, speed, radius and flags and the hero
// pushing it; the pictures of the dribble and of the pass's cursor are compared on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/ball_spawner.h"
#include "game/mechanisms/hero_ball.h"
#include "game/mechanisms/marker_beacon.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_balls.h"

namespace {

// Hero 0 south of the spawner; hero 1 waits west of it along the courtyard's wall for the pass,
// hero 2 out of the way.
const CKVector3 kBallsStart[3] = {{4.8f, 0.0f, 7.0f}, {1.0f, 0.0f, 10.5f}, {10.5f, 0.0f, -2.0f}};
// Hero 0 faces north, hero 1 east (towards hero 0's pass), hero 2 north.
const float kBallsFacing[3][3] = {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

struct BallsSeen {
  bool placed = false;
  std::uint32_t frame = 0;
  std::int32_t moneyAtStart = -1, money = -1;
  std::uint32_t dribbleFrames = 0;  // frames hero 0 pushed a ball
  std::uint32_t wallFrame = 0;      // the first frame a launched ball touched a wall
  std::uint32_t passFrame = 0;      // the first frame a ball flew with hero 1 as its target
  bool reached = false;             // hero 1 touched the passed ball
  std::string trace;
  playcore_test::DevicePicture dribble, cursor;
} g_balls;

// Places `hero` at `at` facing `facing`, with a placement marker's message.
void BallsPlace(CKHkHero* hero, const CKVector3& at, const float (&facing)[3]) {
  CKMarkerBeacon marker;
  marker.m_afPosition[0] = at.x;
  marker.m_afPosition[1] = at.y;
  marker.m_afPosition[2] = at.z;
  std::memcpy(marker.m_au32Values, facing, sizeof(facing));
  CKMarkerBeacon* holder = &marker;
  hero->HandleMessage(0xC39, &holder);
}

CKHkHeroBall* BallsBall(std::uint32_t i) { return playcore_test::SampleHookAs<CKHkHeroBall>(sample::kHeroBallClass, i); }

class BallsGame : public CKZqGameManager {
  K_CLASS(BallsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_balls.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) {
          BallsPlace(hero, kBallsStart[i], kBallsFacing[i]);
          // The followers wait where they stand.
          if (i != 0) hero->SetFollowerWaiting(true);
        }
      g_balls.placed = true;
      g_balls.moneyAtStart = GetMoney();
      return;
    }
    CKHkHero* zero = team->GetHero(0);
    CKHkHero* one = team->GetHero(1);
    if (zero == nullptr || one == nullptr) return;
    ++g_balls.frame;
    g_balls.money = GetMoney();
    char line[512];
    int at = std::snprintf(line, sizeof(line), "frame=%u", g_balls.frame);
    for (std::uint32_t i = 0; i < sample::kHeroBallPool; ++i) {
      const CKHkHeroBall* ball = BallsBall(i);
      if (ball == nullptr || at < 0 || at >= static_cast<int>(sizeof(line))) break;
      const CKHkHero* pusher = ball->m_pPushingHero;
      const int pushing = pusher == zero ? 0 : pusher == one ? 1 : pusher != nullptr ? 2 : -1;
      at += std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at),
                          " b%u: p=(%.3f,%.3f,%.3f) v=%.3f r=%.3f f=%08x h=%d", i, ball->m_vPosition.x,
                          ball->m_vPosition.y, ball->m_vPosition.z, ball->m_fSpeed, ball->m_fRadius, ball->m_u32Flags,
                          pushing);
      if (pusher == zero) ++g_balls.dribbleFrames;
      const bool launched = (ball->m_u32Flags & CKHkHeroBall::kFlagLaunched) != 0;
      if (launched && g_balls.wallFrame == 0 && (ball->m_u32Flags & CKHkHeroBall::kFlagWallContact))
        g_balls.wallFrame = g_balls.frame;
      if (launched && g_balls.passFrame == 0 && ball->m_pTarget == one) g_balls.passFrame = g_balls.frame;
      if (g_balls.passFrame != 0 && ball->m_pHeroInContact == one) g_balls.reached = true;
    }
    if (const CKVector3* p = zero->GetPosition(); p != nullptr && at > 0 && at < static_cast<int>(sizeof(line)))
      std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at), " h0=(%.3f,%.3f,%.3f)", p->x, p->y, p->z);
    g_balls.trace += line;
    g_balls.trace += '\n';
    if (g_balls.frame == sample::kHeroBallsDribblePicture) g_balls.dribble.Read();
    if (g_balls.frame == sample::kHeroBallsCursorPicture) g_balls.cursor.Read();
  }
};

struct SampleHeroBalls : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_balls = BallsSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleHeroBalls, HeroZeroBuysABallDribblesKicksAndPassesIt) {
  const std::string log =
      PlayLogged<BallsGame>(sample::HeroBallsScript(), sample::kHeroBallsFrames, "warn,balls=debug");
  playcore_test::ExpectLinesInOrder(log, {"balls: 1 spawners, 11 balls", "balls: spawner 0 delivers ball 2"});
  EXPECT_EQ(g_balls.moneyAtStart - g_balls.money, sample::kHeroBallPrice) << "the spawner takes its price once";
  EXPECT_GT(g_balls.dribbleFrames, 30u) << "hero 0 dribbles the ball";
  EXPECT_NE(g_balls.wallFrame, 0u) << "the kicked ball bounces off the wall";
  EXPECT_GT(g_balls.passFrame, g_balls.wallFrame) << "the pass to hero 1 follows the kick";
  EXPECT_TRUE(g_balls.reached) << "hero 1 gets the pass";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_balls", g_balls.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_ball_dribble", g_balls.dribble, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_ball_pass_cursor", g_balls.cursor, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleHeroBalls, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
