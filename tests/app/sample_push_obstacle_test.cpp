// Level 1's push obstacle, on the fixed 16 ms frame clock: the heroes are placed on the east
// floor west of the block (hero 0 beside its west face); hero 0 grabs it with the action control,
// pushes it east cell by cell into its hole, where it falls in with the slab's explosion and
// fills it, and walks east onto the filled cell (the sample writer's push_obstacle.script). The
// block logs each step and the fill; the pictures after the first push and after the fill are
// goldens on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_obstacle.h"
#include "physics/collision/srv_collision.h"
#include "render/sg_hierarchy.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_push_obstacle.h"

namespace {

// Hero 0 beside the south end of the block's west face (its first place: the walk east after the
// fill drifts north), heroes 1 and 2 behind it.
const CKVector3 kPushStart[3] = {{36.3f, 0.0f, 0.15f}, {35.0f, 0.0f, -0.5f}, {35.0f, 0.0f, 1.5f}};
// The fill's picture: this many frames after the block filled the hole (the explosion under way).
constexpr std::uint32_t kFilledPictureAfter = 12;
constexpr std::uint32_t kSettledFrame = 30;
// Two steps bring the block to the hole's edge; the third push drops it in.
constexpr std::int32_t kPushObstacleStepsToHole = 2;

struct PushSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  std::uint32_t grabbedAt = 0;    // first frame with hero 0 among the pushers
  std::uint32_t filledAt = 0;     // first frame the block rested filled
  std::int32_t lastOffsetX = 0;
  CKVector3 hero{0.0f, 0.0f, 0.0f};
  std::uint8_t state = 254;
  // At kSettledFrame: the block's sides and fill, and the ground the block finds in its hole and
  // on the cell before it.
  std::uint8_t sides = 0;
  bool fillShown = true, settled = false;
  std::uint32_t holeState = 0, edgeState = 0;
  float holeDepth = 0.0f, edgeDepth = 0.0f;
  std::string trace;  // "frame: state offset hero" at each change of the block's state
  playcore_test::DevicePicture step, filled;
} g_push;

CKHkPushObstacle* Block() { return playcore_test::SampleHookAs<CKHkPushObstacle>(sample::kPushObstacleClass); }

class PushGame : public CKZqGameManager {
  K_CLASS(PushGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_push.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kPushStart[i]);
      g_push.placed = true;
      return;
    }
    CKHkPushObstacle* block = Block();
    CKHkHero* hero = team->GetHero(0);
    if (block == nullptr || hero == nullptr) return;
    ++g_push.frame;
    g_push.hero = hero->m_position;
    if (g_push.frame == kSettledFrame) Settle(block);
    if (g_push.grabbedAt == 0 && block->FindPusher(hero) != nullptr) g_push.grabbedAt = g_push.frame;
    // After the first push: the block rests a cell on, or the push goes on from there.
    if (g_push.step.pixels.empty() &&
        ((block->m_i8OffsetX == 1 && block->GetState() == CKHkPushObstacle::kIdle) || block->m_i8OffsetX >= 2))
      g_push.step.Read();
    if (block->GetState() != g_push.state || block->m_i8OffsetX != g_push.lastOffsetX) {
      g_push.state = block->GetState();
      char line[128];
      std::snprintf(line, sizeof line, "%u: state %d offset %d hero (%.2f, %.2f, %.2f)\n", g_push.frame,
                    static_cast<int>(g_push.state), static_cast<int>(block->m_i8OffsetX),
                    static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.y),
                    static_cast<double>(hero->m_position.z));
      g_push.trace += line;
    }
    g_push.lastOffsetX = block->m_i8OffsetX;
    if (g_push.filledAt == 0 && block->GetState() == CKHkPushObstacle::kNone && block->m_u8StartMode == 255)
      g_push.filledAt = g_push.frame;
    if (g_push.filledAt != 0 && g_push.filled.pixels.empty() && g_push.frame == g_push.filledAt + kFilledPictureAfter)
      g_push.filled.Read();
  }

 private:
  static void Settle(CKHkPushObstacle* block) {
    g_push.settled = true;
    g_push.sides = block->m_u8Sides;
    g_push.fillShown = block->m_pFill != nullptr && !block->m_pFill->IsFrozen();
    CKSrvCollision* collision = CKSrvCollision::Get();
    if (collision == nullptr) return;
    const CKVector3 hole{(sample::kPushObstacleHoleX0 + sample::kPushObstacleHoleX1) / 2.0f, 0.0f,
                         (sample::kPushObstacleHoleZ0 + sample::kPushObstacleHoleZ1) / 2.0f};
    const CKVector3 edge{sample::kPushObstacleHoleX0 - 0.5f, 0.0f, hole.z};
    CKGroundContact contact;
    collision->FindGround(&block->m_Probe, &contact, &hole, 1);
    g_push.holeState = contact.m_u32State;
    g_push.holeDepth = contact.m_fDistance;
    CKGroundContact before;
    collision->FindGround(&block->m_Probe, &before, &edge, 1);
    g_push.edgeState = before.m_u32State;
    g_push.edgeDepth = before.m_fDistance;
  }
};

struct SamplePushObstacle : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_push = PushSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

// The block loads with every reference its record must give, rests idle on its start cell with
// its west and east faces enabled and its fill hidden; the ground it finds is the hole's bottom,
// 1 down, in the hole's cell and the floor on the cell before it.
struct SamplePushObstacleLevel : playcore_test::FixedClockSample {
  void SetUp() override {
    WalkHero();
    FixedClockSample::SetUp();
    g_push = PushSeen{};
  }
};

TEST_F(SamplePushObstacleLevel, TheBlockRestsBesideItsHole) {
  const std::string log = PlayLogged<PushGame>("", kSettledFrame + 10, "warn,mechanisms=debug");
  EXPECT_TRUE(g_push.settled) << "the level's push obstacle loaded";
  EXPECT_EQ(g_push.state, CKHkPushObstacle::kIdle) << g_push.trace;
  EXPECT_EQ(g_push.lastOffsetX, 0);
  EXPECT_EQ(g_push.sides, 0x5) << "sides 0 and 2";
  EXPECT_FALSE(g_push.fillShown);
  EXPECT_EQ(g_push.holeState, kGroundAtOrBelow);
  EXPECT_NEAR(g_push.holeDepth, sample::kPushObstacleHoleDepth, 0.05f);
  EXPECT_EQ(g_push.edgeState, kGroundAtOrBelow);
  EXPECT_NEAR(g_push.edgeDepth, 0.0f, 0.05f);
  EXPECT_EQ(log.find("push obstacle"), std::string::npos) << "nothing missing from its record\n" << log;
}

// The scripted push.
TEST_P(SamplePushObstacle, HeroZeroPushesTheBlockIntoItsHoleAndWalksOverIt) {
  const std::string log = PlayLogged<PushGame>(sample::PushObstacleScript(), sample::kPushObstacleFrames,
                                               "warn,mechanisms=debug");
  playcore_test::ExpectLinesInOrder(log, {": step +x", ": step +x", ": filled"});
  EXPECT_NE(g_push.grabbedAt, 0u) << "hero 0 took its place at the block\n" << log << g_push.trace;
  EXPECT_NE(g_push.filledAt, 0u) << "the block filled its hole\n" << g_push.trace;
  EXPECT_EQ(g_push.lastOffsetX, kPushObstacleStepsToHole) << "two steps, then the fall from the hole's edge";
  // Hero 0 ends on the filled cell, on its top.
  EXPECT_GT(g_push.hero.x, sample::kPushObstacleHoleX0) << g_push.trace;
  EXPECT_LT(g_push.hero.x, sample::kPushObstacleHoleX1);
  EXPECT_GT(g_push.hero.z, sample::kPushObstacleHoleZ0);
  EXPECT_LT(g_push.hero.z, sample::kPushObstacleHoleZ1);
  EXPECT_NEAR(g_push.hero.y, 0.0f, 0.05f);
  const bool gl = GetParam();
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_push_obstacle_step", g_push.step, gl));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_push_obstacle_filled", g_push.filled, gl));
}

INSTANTIATE_TEST_SUITE_P(Devices, SamplePushObstacle, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
