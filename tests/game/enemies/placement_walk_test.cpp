// The walk of an enemy to its placement on a flat ground, with no path graph: it needs the
// movement parameters of its data, walks (no jump to the place), stops and turns to the facing
// once there, a push against its way sends it round the other side instead of stalling, and its
// footsteps follow its strides.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/placement_walk.h"
#include "physics/collision/srv_collision.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// The walk asks its enemy for a squad member record; this one hands out a record stored in the
// enemy itself, so the pointer is valid for as long as the enemy is and the test sets up no squad.
class WalkEnemy : public CKHkEnemy {
  K_CLASS(WalkEnemy, CKHkEnemy, kFamilyHook, 1001)
 public:
  CKSquadMemberRecord* GetMemberRecord() override { return &m_Record; }
  CKSquadMemberRecord m_Record;
};

class WalkClock : public CKClock {
 public:
  WalkClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
    m_afStep[0] = 0.016f;
  }
  float GetTime() override { return 0.0f; }
};

// Shared by the tuning and the checks: at 4 a second, one 0.016 s frame covers at most 0.064, the
// bound the tests use.
constexpr float kWalk = 1.6f, kRun = 4.0f;

class PlacementWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    // The former services are kept so that TearDown can put them back; otherwise the pages would
    // still point at the scope's service after it is gone.
    m_pFormerCollision = g_pYellowPages->m_pSrvCollision;
    m_pFormerPathFinding = g_pYellowPages->m_pSrvPathFinding;
    g_pYellowPages->m_pSrvCollision = m_pCollision->Get();
    g_pYellowPages->m_pSrvPathFinding = nullptr;
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 16.0f);
    m_pData = std::make_unique<CKEnemyCpnt>();
    CKHkMoveCpnt& move = m_pData->m_Move;
    move.m_fStepLength = 0.4f;
    move.m_fAvoidanceRadius = 0.5f;
    // Half of each length is one stride: 0.6 walking, 1.4 running, 0.5 sideways. The footstep test
    // has the 0.5 and 1.4 written out as bounds, so change them together.
    move.m_fWalkAnimLength = 1.2f, move.m_fRunAnimLength = 2.8f, move.m_fStrafeAnimLength = 1.0f;
    move.m_fRunSpeed = kRun, move.m_fWalkSpeed = kWalk, move.m_fSlowSpeed = 0.8f;
    move.m_fRunAcceleration = 6.0f, move.m_fWalkAcceleration = 4.0f, move.m_fSlowAcceleration = 3.0f;
    move.m_fRunTurnRate = 4.0f, move.m_fWalkTurnRate = 6.0f, move.m_fSlowTurnRate = 8.0f;
    move.m_fMinimumDrive = 0.1f, move.m_fWalkDrive = 0.6f;
    move.m_fTurnSlowdownAngle = 1.2f, move.m_fStartTurnAngle = 0.8f;
    // A run distance of 5 lies below the 8 units of the long way and above the 4 units of the
    // short one, so the first leg has room for both running and walking.
    move.m_fArrivalRadius = 1.0f, move.m_fRunDistance = 5.0f, move.m_fReplanDistance = 1.0f;
    move.m_fObstacleWeight = move.m_fAvoidanceWeight = move.m_fGoalWeight = 1.0f;
    m_pEnemy = std::make_unique<WalkEnemy>();
    m_pEnemy->AfterLoad(kModeLevel);
    // The targets below share x = 1 with this start, so the straight way runs along z and a change
    // in x means a sidestep.
    m_pEnemy->m_Position = CKVector3{1.0f, 0.0f, 0.0f};
  }
  void TearDown() override {
    // The enemy goes before the data, since its m_pEnemyData is a plain pointer into it; the rest
    // undoes SetUp in reverse.
    m_pEnemy.reset();
    m_pData.reset();
    m_pGround.reset();
    g_pYellowPages->m_pSrvCollision = m_pFormerCollision;
    g_pYellowPages->m_pSrvPathFinding = m_pFormerPathFinding;
    m_pCollision.reset();
    m_pGfx.reset();
    ShutdownEngineCore();
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKService* m_pFormerCollision = nullptr;
  CKService* m_pFormerPathFinding = nullptr;
  std::unique_ptr<CKEnemyCpnt> m_pData;
  std::unique_ptr<WalkEnemy> m_pEnemy;
  WalkClock m_Clock;
};

TEST_F(PlacementWalkTest, WithoutMovementParametersThereIsNoWalk) {
  EXPECT_EQ(PlacementWalkParameters(*m_pEnemy), nullptr);
  m_pEnemy->m_pEnemyData = m_pData.get();
  EXPECT_EQ(PlacementWalkParameters(*m_pEnemy), &m_pData->m_Move);
  CKPlacementWalk walk;
  // The parameters are present here; the clock is null, and without a frame time the step returns
  // false.
  EXPECT_FALSE(StepPlacementWalk(*m_pEnemy, m_pData->m_Move, walk, CKVector3{1.0f, 0.0f, 5.0f},
                                 CKVector3{0.0f, 0.0f, 1.0f}, nullptr));
}

TEST_F(PlacementWalkTest, WalksRunsAndStopsOnThePlacementFacingItsDirection) {
  m_pEnemy->m_pEnemyData = m_pData.get();
  const CKVector3 target{1.0f, 0.0f, 8.0f};
  const CKVector3 facing{-1.0f, 0.0f, 0.0f};
  CKPlacementWalk walk;
  bool ran = false, walked = false, fast = false;
  // Walking the full 8 units at 1.6 a second would take 5 s, so 8 s of frames leave time to stop
  // and turn.
  for (int frame = 0; frame < 500; ++frame) {
    ASSERT_TRUE(StepPlacementWalk(*m_pEnemy, m_pData->m_Move, walk, target, facing, &m_Clock));
    const CKVector3& p = m_pEnemy->m_Position;
    const CKVector3& q = m_pEnemy->m_vPreviousPosition;
    // The distance covered in this frame, height left out; 1e-4 allows for rounding on top of the
    // 0.064 a run can cover.
    fast = fast || std::hypot(p.x - q.x, p.z - q.z) > kRun * 0.016f + 1e-4f;
    ran = ran || walk.m_u32Locomotion == CKHkMoveCpnt::kRun;
    walked = walked || walk.m_u32Locomotion == CKHkMoveCpnt::kWalk;
    ASSERT_NEAR(p.y, 0.0f, 0.01f) << "on the ground, frame " << frame;
  }
  EXPECT_TRUE(ran) << "far from the placement it runs";
  EXPECT_TRUE(walked) << "near it, it walks";
  EXPECT_FALSE(fast) << "never faster than the run speed";
  EXPECT_EQ(walk.m_u32Locomotion, CKHkMoveCpnt::kStanding);
  // The flag is still set once the enemy stands, so it tells that the walk has moved at some time,
  // not that it is moving now.
  EXPECT_TRUE(walk.m_bMoved);
  EXPECT_LT(std::hypot(m_pEnemy->m_Position.x - target.x, m_pEnemy->m_Position.z - target.z), 0.3f);
  // Facing -x is heading 3 pi / 2, about 4.712; the headings are compared directly, so the enemy's
  // must be wrapped into the same 0 to 2 pi range.
  EXPECT_NEAR(m_pEnemy->m_fHeading, CKHkMoveCpnt::HeadingOf(facing), 1e-3f) << "turned to the placement's direction";
}

TEST_F(PlacementWalkTest, APushAgainstTheWaySendsItRoundToOneSide) {
  m_pEnemy->m_pEnemyData = m_pData.get();
  const CKVector3 target{1.0f, 0.0f, 8.0f};
  CKPlacementWalk walk;
  // Something stands ahead on the way: the push points back along it.
  m_pEnemy->m_Avoidance.m_vPush = CKVector3{0.0f, 0.0f, -0.5f};
  for (int frame = 0; frame < 60; ++frame)
    ASSERT_TRUE(StepPlacementWalk(*m_pEnemy, m_pData->m_Move, walk, target, CKVector3{0.0f, 0.0f, 1.0f}, &m_Clock));
  EXPECT_FLOAT_EQ(walk.m_vPush.z, -0.5f) << "the step used the record's push";
  // Push and goal both lie along z, so the drift in x can come from neither; it is the walk's own
  // choice of side.
  EXPECT_LT(m_pEnemy->m_Position.x, 0.95f) << "it stepped aside (to -x going +z) instead of stalling";
  EXPECT_GT(m_pEnemy->m_Position.z, 0.05f) << "and still made way towards its place";
}

TEST_F(PlacementWalkTest, FootstepsStartWithTheFirstStepAndFollowTheStridesUntilItStands) {
  m_pEnemy->m_pEnemyData = m_pData.get();
  CKPlacementWalk walk;
  const CKVector3 facing{0.0f, 0.0f, 1.0f};
  // A footstep falls in the frame that finishes its stride, so a stride counted in whole frames
  // is off by at most one frame's travel; the half cycles are 0.5 (sideways and starting), 0.6
  // (walk) and 1.4 (run).
  constexpr float kFrameAtRun = kRun * 0.016f;
  // Both legs share one walk, so the second, from near z = 8 back to 4, starts with whatever state
  // the first left behind.
  for (const CKVector3 target : {CKVector3{1.0f, 0.0f, 8.0f}, CKVector3{1.0f, 0.0f, 4.0f}}) {
    float travelled = 0.0f;
    bool first = true;
    for (int frame = 0; frame < 500; ++frame) {
      const std::uint32_t before = walk.m_u32Footsteps;
      ASSERT_TRUE(StepPlacementWalk(*m_pEnemy, m_pData->m_Move, walk, target, facing, &m_Clock));
      const CKVector3& p = m_pEnemy->m_Position;
      const CKVector3& q = m_pEnemy->m_vPreviousPosition;
      const bool moving = walk.m_u32Locomotion != CKHkMoveCpnt::kStanding && walk.m_bMoved;
      // The counts are unsigned: a counter that went back would wrap to a huge difference and fail
      // here too.
      ASSERT_LE(walk.m_u32Footsteps - before, 1u) << "one a frame at most, frame " << frame;
      if (moving && first) {
        EXPECT_EQ(walk.m_u32Footsteps, before + 1) << "the first step sounds at once";
        first = false;
        travelled = 0.0f;
        continue;
      }
      if (!moving) {
        EXPECT_EQ(walk.m_u32Footsteps, before) << "no footstep standing, frame " << frame;
        continue;
      }
      travelled += std::hypot(p.x - q.x, p.z - q.z);
      // No footstep yet: the stride so far must stay under 1.4 + 0.064 = 1.464. When one falls,
      // the finished stride must exceed 0.5 - 0.064 = 0.436, and the count starts again from 0.
      if (walk.m_u32Footsteps == before) {
        EXPECT_LT(travelled, 1.4f + kFrameAtRun) << "no stride is longer than the run's half cycle";
        continue;
      }
      EXPECT_GT(travelled, 0.5f - kFrameAtRun) << "no stride is shorter than the sideways half cycle";
      travelled = 0.0f;
    }
    EXPECT_FALSE(first) << "it walked";
    EXPECT_EQ(walk.m_u32Locomotion, CKHkMoveCpnt::kStanding);
    EXPECT_FLOAT_EQ(walk.m_fStrideLeft, 0.0f) << "standing, the next step starts a new stride";
  }
}

}  // namespace
