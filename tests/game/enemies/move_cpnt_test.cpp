// The enemy movement step over a one-node navigation graph built in memory:
// the start from a standstill, the speed columns by mode, the turn the
// shorter way with its wrap, the obstacle repulsion of the cell window (and
// the grid search when walled in), and the scripted jump's phases.
//
// The world: cell size 1, one node over x and z 0 to 8 (y 0 to 2), 8 x 8 cells.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "game/enemies/move_cpnt.h"
#include "game/mechanisms/srv_avoidance.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/srv_path_finding.h"

namespace {

constexpr float kTwoPi = 6.28318531f;
constexpr float kInf = std::numeric_limits<float>::infinity();

CKBox MakeBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  CKBox box;
  box.min = CKVector3{x0, y0, z0};
  box.max = CKVector3{x1, y1, z1};
  return box;
}

// Tuning with round numbers: run 4, walk 2, slow 1 m/s; accelerations 8, 4, 2;
// turn rates 2, 1, 0.5 rad/s; drives 0.1 and 0.5; slow-down angles 1.5 and 1.0;
// arrival radius 1; run distance 3; re-plan distance 2; weights 1.
void Tune(CKHkMoveCpnt* move) {
  move->m_fStepLength = 0.5f;
  move->m_fAvoidanceRadius = 0.4f;
  move->m_fWalkAnimLength = 2.0f;
  move->m_fRunAnimLength = 4.0f;
  move->m_fStrafeAnimLength = 1.0f;
  move->m_fRunSpeed = 4.0f;
  move->m_fWalkSpeed = 2.0f;
  move->m_fSlowSpeed = 1.0f;
  move->m_fRunAcceleration = 8.0f;
  move->m_fWalkAcceleration = 4.0f;
  move->m_fSlowAcceleration = 2.0f;
  move->m_fRunTurnRate = 2.0f;
  move->m_fWalkTurnRate = 1.0f;
  move->m_fSlowTurnRate = 0.5f;
  move->m_fMinimumDrive = 0.1f;
  move->m_fWalkDrive = 0.5f;
  move->m_fTurnSlowdownAngle = 1.5f;
  move->m_fStartTurnAngle = 1.0f;
  move->m_fArrivalRadius = 1.0f;
  move->m_fRunDistance = 3.0f;
  move->m_fReplanDistance = 2.0f;
  move->m_fObstacleWeight = 1.0f;
  move->m_fAvoidanceWeight = 1.0f;
  move->m_fGoalWeight = 1.0f;
  move->m_fTakeOffTime = 0.2f;
  move->m_fLandingTime = 0.3f;
  move->m_fFlightTimePerMetre = 0.1f;
  move->m_fArcHeight = 1.0f;
  move->m_fFlightEndFraction = 0.8f;
}

class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_pYellowPages == nullptr) m_pPages.reset(new CKYellowPages());
    SetCellSize(1.0f);
    m_pNav = new CKSrvPathFinding();
    ASSERT_EQ(m_pNav->Init(), 1);
    m_pNode = new CKPFGraphNode();
    ASSERT_TRUE(m_pNode->m_Grid.Create(MakeBox(0, 0, 0, 8, 2, 8), 8, 8));
    m_pNode->m_u16Index = 0;
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    m_pNav->m_ppNodes[0] = m_pNode;
    m_pNav->m_u32NodeCount = 1;
    m_pLeaf = new CKQuadTreeLeaf();
    m_pLeaf->m_Indices.PushFront(reinterpret_cast<void*>(std::uintptr_t{0}));
    for (CKQuadTreeNode*& child : m_pNav->m_Root.m_apChildren) child = m_pLeaf;
    m_pNav->m_Root.m_i32HalfX = m_pNav->m_Root.m_i32HalfZ = 64;
    Tune(&m_Move);
    // The follower holds the target as its waypoint: the path does not lead and the facing is not free.
    m_Follower.m_u32Status = CKPathFindingCpnt::kStatusTarget;
    m_Follower.m_PlanningMover.m_u32Flags = CKPFMover::kDefaultWord;
    m_Follower.m_PlanningMover.m_fRadius = 0.25f;
  }
  void TearDown() override {
    m_pNav->m_Root.ReleaseData();
    m_pNav->Shutdown();
    delete m_pNav;
    delete m_pNode;
    delete m_pLeaf;
    SetCellSize(1.0f);
  }
  // Walls ('#') by rows of z, x along each row.
  void Walls(const std::vector<std::string>& rows) {
    for (std::size_t z = 0; z < rows.size(); ++z)
      for (std::size_t x = 0; x < rows[z].size(); ++x)
        if (rows[z][x] == '#') m_pNode->m_Grid.SetCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z), 7);
  }
  // One step towards m_vGoal; the status the follower has before it.
  void Step(std::uint8_t mode, float dt = 0.1f, CKMoveState* state = nullptr) {
    m_Follower.m_u32Status = m_u32Status;
    m_Move.Move(&m_vPosition, &m_fHeading, &m_vVelocity, m_vGoal, m_vFacing, dt, m_Probe, m_Avoidance, &m_Follower,
                mode, state, 0);
  }
  float Speed() const { return std::sqrt(m_vVelocity.x * m_vVelocity.x + m_vVelocity.z * m_vVelocity.z); }

  std::unique_ptr<CKYellowPages> m_pPages;
  CKSrvPathFinding* m_pNav = nullptr;
  CKPFGraphNode* m_pNode = nullptr;
  CKQuadTreeLeaf* m_pLeaf = nullptr;
  CKHkMoveCpnt m_Move;
  CKPathFindingCpnt m_Follower;
  CKGroundProbe m_Probe;
  CKAvoidanceRecord m_Avoidance;
  std::uint32_t m_u32Status = CKPathFindingCpnt::kStatusTarget;
  CKVector3 m_vPosition{4.5f, 0.0f, 4.5f};
  CKVector3 m_vGoal{4.5f, 0.0f, 4.5f};
  CKVector3 m_vFacing{1.0f, 0.0f, 0.0f};  // heading pi / 2
  CKVector3 m_vVelocity{0.0f, 0.0f, 0.0f};
  float m_fHeading = 0.0f;
};

TEST_F(MoveTest, StandingOnTheDestinationTurnsToTheFacingThenStands) {
  // No wall, no push, dist 0: nothing to steer; the enemy turns to face (1, 0, 0) at 0.5 rad/s.
  Step(0);
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kStart) << "turning towards the facing from a standstill";
  EXPECT_FLOAT_EQ(m_Move.m_fAnimationRate, 1.0f);
  EXPECT_NEAR(m_fHeading, 0.05f, 1e-6f);
  EXPECT_EQ(m_vPosition.x, 4.5f);
  EXPECT_EQ(m_vPosition.z, 4.5f);
  EXPECT_EQ(Speed(), 0.0f);
  for (int i = 0; i < 40; ++i) Step(0);
  EXPECT_NEAR(m_fHeading, 1.5707964f, 1e-5f);
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kStanding) << "the turn is done and nothing drives it";
  EXPECT_EQ(m_vPosition.x, 4.5f) << "no translation on the destination";
}

TEST_F(MoveTest, RunModeStartsThenRunsAlongTheHeading) {
  // The goal 4 m ahead along +z (heading 0): m = 1 above the walk drive, farther than the run distance.
  // The run distance is 0.5 so that the whole run stays farther; facing +z keeps the heading.
  m_Move.m_fRunDistance = 0.5f;
  m_vGoal = CKVector3{4.5f, 0.0f, 7.9f};
  m_vFacing = CKVector3{0.0f, 0.0f, 1.0f};
  Step(2, 0.05f);
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kStart);
  EXPECT_NEAR(Speed(), 8.0f * 0.05f, 1e-5f) << "the ramp starts from 0 at the run acceleration";
  EXPECT_NEAR(m_vPosition.z, 4.5f + 0.4f * 0.05f, 1e-5f);
  std::uint32_t lastState = 0;
  for (int i = 0; i < 20 && m_vPosition.z < 6.5f; ++i) {
    const float before = Speed();
    Step(2, 0.05f);
    lastState = m_Move.m_u32LocomotionState;
    if (before > 2.0f + CKHkMoveCpnt::kSpeedMargin) {
      EXPECT_EQ(lastState, CKHkMoveCpnt::kRun) << "faster than walk + 0.05: along the heading, running";
      EXPECT_NEAR(m_Move.m_fAnimationRate, Speed() / 4.0f, 1e-5f) << "played at u / run animation length";
    }
  }
  EXPECT_EQ(lastState, CKHkMoveCpnt::kRun);
  EXPECT_GT(Speed(), 2.0f);
  EXPECT_LE(Speed(), 4.0f);
  EXPECT_EQ(m_vPosition.x, 4.5f) << "straight along the heading";
}

TEST_F(MoveTest, ATurnBehindSlowsToTheSlowSpeed) {
  // Running at 3 m/s along +z, the goal behind (-z): delta pi exceeds the turn-slowdown angle.
  m_vVelocity = CKVector3{0.0f, 0.0f, 3.0f};
  m_vGoal = CKVector3{4.5f, 0.0f, 0.5f};
  Step(2, 0.05f);
  EXPECT_NEAR(Speed(), 3.0f - 8.0f * 0.05f, 1e-5f) << "run acceleration down towards the slow speed";
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kRun);
  EXPECT_NEAR(m_vPosition.z, 4.5f + Speed() * 0.05f, 1e-5f) << "still along the heading";
  EXPECT_NEAR(m_fHeading, 0.1f, 1e-5f) << "turning at the run turn rate";
  for (int i = 0; i < 5; ++i) Step(2, 0.05f);
  EXPECT_LT(Speed(), 2.0f + CKHkMoveCpnt::kSpeedMargin);
  EXPECT_GE(Speed(), 1.0f) << "not below the slow speed";
}

TEST_F(MoveTest, AHeadingNearTwoPiTurnsThroughTheWrap) {
  // Heading 6.2, wanted 0.1: 0.18 apart the shorter way, so no slow-down; the turn crosses 2 pi.
  m_fHeading = 6.2f;
  m_vVelocity = CKVector3{3.0f * std::sin(6.2f), 0.0f, 3.0f * std::cos(6.2f)};
  m_vGoal = CKVector3{4.5f + 3.5f * std::sin(0.1f), 0.0f, 4.5f + 3.5f * std::cos(0.1f)};
  Step(2, 0.05f);
  EXPECT_NEAR(m_fHeading, 6.2f + 0.1f - kTwoPi, 1e-4f) << "H increased by the run turn rate x dt and wrapped";
  EXPECT_NEAR(Speed(), 3.4f, 1e-5f) << "ramping up to the run speed, not slowed for a turn of 6.1"; 
  bool reached = false;
  EXPECT_NEAR(CKHkMoveCpnt::TurnTowards(0.1f, 6.2f, 0.05f, &reached), 0.05f, 1e-6f) << "and the other way down";
  EXPECT_NEAR(CKHkMoveCpnt::TurnTowards(0.01f, 6.2f, 0.05f, &reached), 0.01f - 0.05f + kTwoPi, 1e-5f);
  EXPECT_FALSE(reached);
  EXPECT_NEAR(CKHkMoveCpnt::TurnTowards(6.2f, 0.1f, 0.5f, &reached), 0.1f, 1e-6f);
  EXPECT_TRUE(reached);
}

TEST_F(MoveTest, LocomotionDirectionAndHeadings) {
  struct Case {
    float movement, heading;
    std::uint32_t state;
  } const cases[] = {
      {1.0f, 0.0f, CKHkMoveCpnt::kSideLeft},   {2.5f, 0.0f, CKHkMoveCpnt::kBackward},
      {4.5f, 0.0f, CKHkMoveCpnt::kSideRight},  {6.0f, 0.0f, CKHkMoveCpnt::kForward},
      {0.0f, 1.0f, CKHkMoveCpnt::kSideRight},  {0.0f, 2.5f, CKHkMoveCpnt::kBackward},
      {0.0f, 4.5f, CKHkMoveCpnt::kSideLeft},   {0.1f, 0.0f, CKHkMoveCpnt::kForward},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CKHkMoveCpnt::LocomotionDirection(c.movement, c.heading), c.state) << c.movement << " vs " << c.heading;
  EXPECT_NEAR(CKHkMoveCpnt::HeadingOf(CKVector3{-1.0f, 0.0f, 0.0f}), 4.712389f, 1e-5f);
  EXPECT_EQ(CKHkMoveCpnt::HeadingOf(CKVector3{0.0f, 0.0f, 0.0f}), 0.0f);
  EXPECT_NEAR(CKHkMoveCpnt::HeadingOf(CKVector3{0.0f, 0.0f, -1.0000001f}), 3.1415927f, 1e-6f);
}

// The window cases: blocked mask (bit 0 C00, 1 C10, 2 C01, 3 C11), (u, w), k, and the expected vector.
TEST(CellWindowRepulsionTest, CasesByBlockedCells) {
  struct Case {
    const char* name;
    std::uint32_t blocked;
    float u, w, k;
    float x, z;
  } const cases[] = {
      {"none", 0x0, 1.2f, 0.7f, 2.0f, 0.0f, 0.0f},
      // n = 1: away from the blocked cell's centre, strength min(1, k s).
      {"C11, s = min(u, w) = 0.3", 0x8, 0.3f, 1.0f, 2.0f, -0.6f * 1.7f / std::sqrt(1.7f * 1.7f + 1.0f),
       -0.6f * 1.0f / std::sqrt(1.7f * 1.7f + 1.0f)},
      {"C00, s = 2 - max(u, w) = 1.5: full", 0x1, 0.5f, 0.3f, 2.0f, 0.5f / std::sqrt(0.34f), 0.3f / std::sqrt(0.34f)},
      {"C10, s = min(2 - w, u) = 0.2", 0x2, 0.2f, 1.0f, 1.0f, -0.2f * 1.8f / std::sqrt(1.8f * 1.8f + 1.0f),
       0.2f * 1.0f / std::sqrt(1.8f * 1.8f + 1.0f)},
      {"C01, s = min(w, 2 - u) = 0.25", 0x4, 1.75f, 1.0f, 2.0f, 0.5f * 1.75f / std::sqrt(1.75f * 1.75f + 1.0f),
       -0.5f * 1.0f / std::sqrt(1.75f * 1.75f + 1.0f)},
      // n = 2, rows and columns: straight out.
      {"C11 and C01", 0xC, 1.0f, 0.2f, 2.0f, 0.0f, -0.4f},
      {"C10 and C00", 0x3, 1.0f, 1.8f, 2.0f, 0.0f, 0.4f},
      {"C11 and C10", 0xA, 0.1f, 1.0f, 2.0f, -0.2f, 0.0f},
      {"C00 and C01", 0x5, 1.9f, 1.0f, 2.0f, 0.2f, 0.0f},
      // n = 2, diagonals: to the centre of a free cell.
      {"C11 and C00 with u = w: towards C10", 0x9, 0.8f, 0.8f, 2.0f, 1.2f / std::sqrt(2.08f), -0.8f / std::sqrt(2.08f)},
      {"C11 and C00 with u < w: towards C01", 0x9, 0.5f, 1.5f, 0.5f, -0.25f * 0.5f / std::sqrt(0.5f),
       0.25f * 0.5f / std::sqrt(0.5f)},
      {"C01 and C10, u < 2 - w: towards C00", 0x6, 0.2f, 0.4f, 2.0f, -0.4f * 0.2f / std::sqrt(0.2f),
       -0.4f * 0.4f / std::sqrt(0.2f)},
      // n = 3: to the free cell's centre.
      {"free C11, s = 2 - min(u, w) = 1.8", 0x7, 0.2f, 1.0f, 1.0f, 1.8f / std::sqrt(1.8f * 1.8f + 1.0f),
       1.0f / std::sqrt(1.8f * 1.8f + 1.0f)},
      {"free C00, s = max(u, w) = 0.2", 0xE, 0.2f, 0.1f, 1.0f, -0.2f * 0.2f / std::sqrt(0.05f),
       -0.2f * 0.1f / std::sqrt(0.05f)},
      {"free C10, s = max(2 - u, w) = 0.1", 0xD, 1.9f, 0.1f, 1.0f, 0.1f * 0.1f / std::sqrt(0.02f),
       -0.1f * 0.1f / std::sqrt(0.02f)},
      // A mover as wide as half a cell: any strength above 0 is full, 0 stays 0.
      {"k infinite, s > 0", 0x8, 0.01f, 1.0f, kInf, -1.99f / std::sqrt(1.99f * 1.99f + 1.0f),
       -1.0f / std::sqrt(1.99f * 1.99f + 1.0f)},
      {"k infinite, s = 0", 0xC, 1.0f, 0.0f, kInf, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    CKVector3 a{9.0f, 9.0f, 9.0f};
    EXPECT_TRUE(CKHkMoveCpnt::CellWindowRepulsion(c.blocked, c.u, c.w, c.k, &a)) << c.name;
    EXPECT_NEAR(a.x, c.x, 1e-5f) << c.name;
    EXPECT_EQ(a.y, 0.0f) << c.name;
    EXPECT_NEAR(a.z, c.z, 1e-5f) << c.name;
  }
  CKVector3 a;
  EXPECT_FALSE(CKHkMoveCpnt::CellWindowRepulsion(0xF, 1.0f, 1.0f, 2.0f, &a)) << "four blocked cells are not handled";
}

TEST_F(MoveTest, RepulsionReadsTheWindowAroundThePosition) {
  // A wall at cell (5, 5); the mover at (4.8, 4.7) sits in cell (4, 4) above its centre, so
  // the window is cells 4-5 by 4-5 with the wall as C11; u = 0.6, w = 0.4 (half cells).
  Walls({"", "", "", "", "", ".....#"});
  CKVector3 a;
  m_Move.ObstacleRepulsion(CKVector3{4.8f, 0.5f, 4.7f}, &a, &m_Follower);
  // k = 0.5 / (0.5 - 0.25) = 2; s = min(u, w) = 0.4; away from C11's centre (u, w) = (2, 2).
  const float l = std::sqrt(1.4f * 1.4f + 1.6f * 1.6f);
  EXPECT_NEAR(a.x, -0.8f * 1.4f / l, 1e-4f);
  EXPECT_NEAR(a.z, -0.8f * 1.6f / l, 1e-4f);
  // Radius 0.5 (r = h): the divide by zero is gone: any positive strength is full.
  m_Follower.m_PlanningMover.m_fRadius = 0.5f;
  m_Move.ObstacleRepulsion(CKVector3{4.8f, 0.5f, 4.7f}, &a, &m_Follower);
  EXPECT_NEAR(std::sqrt(a.x * a.x + a.z * a.z), 1.0f, 1e-5f);
  EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.z));
  // Off the grid's low edge with no transition: the cells beyond count as blocked (a column, C00 and C01).
  m_Follower.m_PlanningMover.m_fRadius = 0.25f;
  // u = (0.45 + 0.5) / 0.5 = 1.9: strength k (2 - u) = 0.2 along +x.
  m_Move.ObstacleRepulsion(CKVector3{0.45f, 0.5f, 3.0f}, &a, &m_Follower);
  EXPECT_NEAR(a.x, 0.2f, 1e-5f);
  EXPECT_EQ(a.z, 0.0f);
  // Off the graph: no repulsion.
  m_Move.ObstacleRepulsion(CKVector3{40.0f, 0.5f, 40.0f}, &a, &m_Follower);
  EXPECT_EQ(a.x, 0.0f);
  EXPECT_EQ(a.z, 0.0f);
}

TEST_F(MoveTest, FourBlockedCellsPointToTheNearestFreeCell) {
  Walls({"", "", "", "...##", "...##"});
  CKVector3 a;
  // In cell (4, 4) below its centre on both axes: the window is cells 3-4 by 3-4, all walls.
  m_Move.ObstacleRepulsion(CKVector3{4.2f, 0.01f, 4.1f}, &a, &m_Follower);
  // Nearest free centre: (5.5, 4.5), 1.36 away (the others of the ring are 1.43 or more).
  const float l = std::sqrt(1.3f * 1.3f + 0.4f * 0.4f);
  EXPECT_NEAR(a.x, 1.3f / l, 1e-4f);
  EXPECT_NEAR(a.z, 0.4f / l, 1e-4f);
}

TEST_F(MoveTest, JumpWithoutTakeOffOrLandingTimes) {
  m_Move.m_fTakeOffTime = 0.0f;
  m_Move.m_fLandingTime = 0.0f;
  m_Move.m_fArcHeight = 0.5f;
  CKMoveState state;
  state.m_u8JumpPhase = CKMoveState::kGround;
  state.m_vLanding = CKVector3{4.5f, 0.0f, 7.5f};  // no collision service: the landing point is kept
  m_vPosition = CKVector3{4.5f, 1.0f, 4.5f};
  m_vVelocity = CKVector3{1.0f, 0.0f, 0.0f};
  m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kFlight) << "take-off time 0: the flight starts in the same frame";
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kFlight);
  // 3 across, 1 down, twice the arc: 5 m; 0.5 s of flight.
  EXPECT_NEAR(state.m_fFlightLength, 5.0f, 1e-5f);
  EXPECT_NEAR(m_Move.m_fAnimationRate, 1.0f / (0.8f * 0.1f * 5.0f), 1e-4f);
  int frames = 0;
  while (state.m_u8JumpPhase != CKMoveState::kGround && frames < 20) {
    Step(0, 0.125f, &state);  // a started jump runs through Move whatever the follower says
    ++frames;
    EXPECT_EQ(Speed(), 0.0f) << "no velocity during a jump";
  }
  EXPECT_EQ(frames, 4) << "0.5 s of flight";
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kStanding) << "landing time 0: the jump ends at parameter 1";
  EXPECT_NEAR(m_vPosition.x, 4.5f, 1e-5f);
  EXPECT_NEAR(m_vPosition.y, 0.0f, 1e-5f);
  EXPECT_NEAR(m_vPosition.z, 7.5f, 1e-5f);
  EXPECT_EQ(state.m_fJumpTimer, 0.0f);
}

TEST_F(MoveTest, JumpPhasesWithTimesAndAFlightOfNoDuration) {
  m_Move.m_fLandingTime = 0.25f;
  CKMoveState state;
  state.m_vLanding = CKVector3{6.5f, 0.0f, 4.5f};
  m_vPosition = CKVector3{4.5f, 0.0f, 4.5f};
  m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kTakeOff);
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kTakeOff);
  EXPECT_NEAR(m_Move.m_fAnimationRate, 1.0f / 0.2f, 1e-5f);
  EXPECT_NEAR(m_fHeading, 0.05f, 1e-6f) << "turning towards the landing point at the slow turn rate";
  m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kTakeOff);
  m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kFlight) << "0.2 s of take-off";
  // No flight time: the flight lands at once instead of dividing by zero.
  m_Move.m_fFlightTimePerMetre = 0.0f;
  m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kLanding);
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kLanding);
  EXPECT_NEAR(m_vPosition.x, 6.5f, 1e-5f);
  for (int i = 0; i < 2; ++i) m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kLanding);
  m_Move.StepJump(&m_vPosition, &m_fHeading, m_vGoal, 0.1f, &m_Follower, &state);
  EXPECT_EQ(state.m_u8JumpPhase, CKMoveState::kGround) << "0.25 s of landing";
  EXPECT_EQ(m_Move.m_u32LocomotionState, CKHkMoveCpnt::kStanding);
}

TEST_F(MoveTest, RatesWithoutPositiveLengthsPlayAtOne) {
  m_Move.m_fWalkAnimLength = 0.0f;
  m_Move.m_fStrafeAnimLength = -1.0f;
  m_Move.m_u32LocomotionState = CKHkMoveCpnt::kWalk;
  m_Move.UpdateAnimationRate(1.5f, 0.0f);
  EXPECT_EQ(m_Move.m_fAnimationRate, 1.0f);
  m_Move.m_u32LocomotionState = CKHkMoveCpnt::kSideLeft;
  m_Move.UpdateAnimationRate(1.5f, 0.0f);
  EXPECT_EQ(m_Move.m_fAnimationRate, 1.0f);
  m_Move.m_u32LocomotionState = CKHkMoveCpnt::kFlight;
  m_Move.UpdateAnimationRate(0.0f, 0.0f);
  EXPECT_EQ(m_Move.m_fAnimationRate, 1.0f);
}

}  // namespace
