// The soldier's states of arrival, approach, harm and handling: the arrival modes, the approach's
// stuck death, deadly ground and path jumps, the held state's break-free, the toss leap's timing
// and the flight's hop, on a flat ground of the collision service and a small path graph.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "game/mechanisms/enemy_target.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/sg_hierarchy.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// A clock set by hand: Step writes the step of channel 0 and nothing else, so the totals stay at
// 0. The step holds until the next Step call, which lets several updates in a row run with the
// same frame length.
class StatesClock : public CKClock {
 public:
  StatesClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  void Step(float dt) { m_afStep[0] = dt; }
};

// The soldier's own state code runs here unchanged. DeletingDestructor is empty because these
// enemies are members of the fixture, and a call to it must not free them.
class StatesEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
};

class StatesManager : public CKGameManager {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 1; }
  void DeletingDestructor(std::uint32_t) override {}
};

// The object a fight zone names for the group leadership: counts the requests.
class LeadershipDesk : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 2; }
  void DeletingDestructor(std::uint32_t) override {}
  // Counts a request only when it carries a record that names an enemy. An ask with a null payload
  // or a null enemy leaves the count alone, so the count also shows that the message was filled
  // in.
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id == CKEnemyLeaderMessage::kAsk && payload != nullptr &&
        static_cast<CKEnemyLeaderMessage*>(payload)->m_pEnemy != nullptr)
      ++m_u32Asked;
    return 0;
  }
  std::uint32_t m_u32Asked = 0;
};

// A target enemies are thrown at: counts what it hears of flights that end at it.
class ThrowTarget : public CKHkEnemyTarget {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 122; }
  void DeletingDestructor(std::uint32_t) override {}
  // Answers 1 to any message, but counts only 0x1300 with a payload. The thrown test reads the
  // count after the update and again after the leave to tell the two notices apart.
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id == 0x1300 && payload != nullptr) ++m_u32Told;
    return 1;
  }
  std::uint32_t m_u32Told = 0;
};

// The corners are taken as given and not sorted, so the caller passes the lower corner first.
CKBox StatesBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  CKBox box;
  box.min = CKVector3{x0, y0, z0};
  box.max = CKVector3{x1, y1, z1};
  return box;
}

class ZqEnemyStatesTest : public ::testing::Test {
 protected:
  // The order matters: the engine starts before the scopes that use it, and the global pointers
  // are saved before they are replaced. The enemy gets its data, and the manager its group and
  // zone, before AfterLoad runs. Tests that don't call Step themselves run with the 0.1 s frame
  // set last.
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    // TearDown puts these three pointers back, so they have to be read before the lines below
    // overwrite them.
    m_pFormerCollision = g_pYellowPages->m_pSrvCollision;
    m_pFormerPathFinding = g_pYellowPages->m_pSrvPathFinding;
    m_pFormerManager = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pSrvCollision = m_pCollision->Get();
    // The ground: y = 0 over x and z in [-4, 4].
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 4.0f);
    // This builds the chain that leads from the manager to group 0, on to its fight zone and then
    // to the desk. The dormant enemy's request for leadership arrives at the desk through it.
    m_Manager.m_apGroups[0] = &m_Group;
    m_Group.m_pComponent = &m_Zone;
    m_Zone.m_pDesignatedObject = &m_Desk;
    g_pYellowPages->m_pGameManager = &m_Manager;
    m_Data.m_fStunThreshold = 1.0f;
    m_Data.m_fFallHeight = 3.0f;
    m_Enemy.m_pEnemyData = &m_Data;
    m_Enemy.AfterLoad(kModeLevel);
    m_Frame.Step(0.1f);
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = m_pFormerManager;
    // m_pNav is set by BuildGraph alone, and only BuildGraph replaces the path finding pointer. A
    // test without a graph therefore has nothing to restore here. The service is shut down while
    // the graph node and the leaf still exist, since those are freed further down with the other
    // owned objects.
    if (m_pNav != nullptr) {
      g_pYellowPages->m_pSrvPathFinding = m_pFormerPathFinding;
      m_pNav->m_Root.ReleaseData();
      m_pNav->Shutdown();
      m_pNav->DeletingDestructor(kDeleteFree);
    }
    // The enemy and the target are fixture members and outlive this call, while their scene nodes
    // belong to m_Owned. The pointers are dropped first, so neither enemy is left with a freed
    // node.
    m_Enemy.m_pNode = nullptr;
    m_Target.m_pNode = nullptr;
    // Objects go in the reverse of the order they were made, through the engine's own deleting
    // call rather than a plain delete.
    for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
    m_pGround.reset();
    g_pYellowPages->m_pSrvCollision = m_pFormerCollision;
    m_pCollision.reset();
    m_pGfx.reset();
    ShutdownEngineCore();
  }

  // One graph node over the ground, x and z in [-4, 4], its cells of 1 all free.
  void BuildGraph() {
    // The cell size has to agree with the grid below: 8 cells across a box 8 wide, from -4 to 4,
    // gives cells of 1.
    SetCellSize(1.0f);
    m_pNav = new CKSrvPathFinding();
    ASSERT_EQ(m_pNav->Init(), 1);
    g_pYellowPages->m_pSrvPathFinding = m_pNav;
    auto* node = new CKPFGraphNode();
    m_Owned.push_back(node);
    node->m_Grid.Create(StatesBox(-4.0f, -3.0f, -4.0f, 4.0f, 3.0f, 4.0f), 8, 8);
    node->m_u16Index = 0;
    node->m_u16TransitionCount = 0;
    // One slot is allocated although the transition count is 0. The count is what says that the
    // node leads nowhere else.
    node->m_ppTransitions = static_cast<CKPFGraphTransition**>(AllocMemory(sizeof(CKPFGraphTransition*)));
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    m_pNav->m_u32NodeCount = 1;
    m_pNav->m_ppNodes[0] = node;
    auto* leaf = new CKQuadTreeLeaf();
    m_Owned.push_back(leaf);
    leaf->m_Indices.PushFront(nullptr);
    CKQuadTreeRoot& root = m_pNav->m_Root;
    // Each child of the root is the same leaf, so a lookup ends at that leaf whichever side of the
    // split at 0 a point falls on. The leaf is put in m_Owned once and so is freed once.
    for (CKQuadTreeNode*& child : root.m_apChildren) child = leaf;
    root.m_i32SplitX = root.m_i32SplitZ = 0;
    root.m_i32HalfX = root.m_i32HalfZ = 64;
  }
  // Makes a scene node that the fixture owns and the hook merely borrows. The world matrix is
  // refreshed at once because no scene update runs in these tests, and code that reads the node's
  // world position would otherwise miss the placement.
  CSGBranch* NodeAt(CKHook& hook, const CKVector3& at) {
    auto* node = new CSGBranch();
    m_Owned.push_back(node);
    hook.m_pNode = node;
    game::PlaceNode(node, at);
    node->RefreshWorldMatrix(true);
    return node;
  }
  // Runs one update of the current state and returns the state it asks for. The answer is not
  // stored here, so a test can call this again and stay in the same state, or set m_u8State itself
  // to move on. The enter and leave calls of a real switch don't happen.
  std::uint8_t Update() { return m_Enemy.State(m_Enemy.m_u8State, &m_Frame, CKHkZqEnemy::kStateUpdate, m_Enemy.m_u8State); }
  // The old mode bits are cleared before the new mode is shifted in, so the other life flags
  // survive. The mode isn't masked and must fit the field by itself.
  void SetArrival(std::uint32_t mode) {
    m_Enemy.m_u32LifeFlags =
        (m_Enemy.m_u32LifeFlags & ~CKHkZqEnemy::kArrivalMask) | (mode << CKHkZqEnemy::kArrivalShift);
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKService* m_pFormerCollision = nullptr;
  CKService* m_pFormerPathFinding = nullptr;
  CKObject* m_pFormerManager = nullptr;
  CKSrvPathFinding* m_pNav = nullptr;
  std::vector<CKBase*> m_Owned;
  StatesManager m_Manager;
  CKGrpZqEnemy m_Group;
  CKZqFightZoneCpnt m_Zone;
  LeadershipDesk m_Desk;
  CKZqEnemyCpnt m_Data;
  StatesEnemy m_Enemy;
  StatesEnemy m_Target;
  StatesEnemy m_Holder;
  StatesClock m_Frame;
};

// ---- arrival ----------------------------------------------------------------------------------------------------------

TEST_F(ZqEnemyStatesTest, ArrivalModesLeadToTheApproachTheFallOrNowhere) {
  struct Case {
    std::uint32_t mode;
    std::uint8_t next;
  };
  // Modes 0 and 1 go to the approach (state 1) and mode 2 to state 16, while 4 and 7 keep the
  // enemy in state 0. Modes 3 and 5 depend on the ground and on the zone type, so they have tests
  // of their own below.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 16}, Case{4, 0}, Case{7, 0}}) {
    SetArrival(c.mode);
    m_Enemy.m_u8State = 0;
    EXPECT_EQ(Update(), c.next) << "mode " << c.mode;
  }
}

TEST_F(ZqEnemyStatesTest, ADormantEnemyAsksForTheLeadershipInATypeOneZoneOnly) {
  SetArrival(5);
  m_Enemy.m_u8State = 0;
  m_Zone.m_u32ZoneType = CKZqFightZoneCpnt::kZonePlain;
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(m_Desk.m_u32Asked, 0u);
  m_Zone.m_u32ZoneType = CKZqFightZoneCpnt::kZoneType1;
  // The count was still 0 after the update in the plain zone, so three updates ending at exactly 3
  // mean one request per update. The state stays 0 even though the desk answers.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(Update(), 0) << "dormant for good";
  EXPECT_EQ(m_Desk.m_u32Asked, 3u) << "it keeps asking, every frame";
}

TEST_F(ZqEnemyStatesTest, ADescendingEnemyMovesForwardUntilItFindsTheGround) {
  // At a speed of 2 and a frame of 0.1 s, one update moves the enemy 0.2 along its heading: z goes
  // from -6 to -5.8. The ground begins at z = -4, so none is found, and the height stays at 1.
  m_Data.m_Move.m_fWalkSpeed = 2.0f;
  m_Enemy.m_fHeading = 0.0f;  // facing +z
  SetArrival(3);
  m_Enemy.m_u8State = 0;
  // Off the ground's edge it flies on.
  m_Enemy.m_Position = CKVector3{0.0f, 1.0f, -6.0f};
  EXPECT_EQ(Update(), 0);
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.z, -5.8f);
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.y, 1.0f);
  // Over the ground it is put on it; while the walkability test is skipped it waits there.
  m_Enemy.m_Position = CKVector3{0.0f, 1.0f, 0.0f};
  // With this flag set, the enemy is put down from a height of 1 to 0 but still answers state 0.
  // Clearing the flag at the same spot is what lets the next update answer 1.
  m_Enemy.m_u32LifeFlags |= CKHkEnemy::kLifeFreeGround;
  EXPECT_EQ(Update(), 0);
  EXPECT_NEAR(m_Enemy.m_Position.y, 0.0f, 0.01f);
  m_Enemy.m_u32LifeFlags &= ~CKHkEnemy::kLifeFreeGround;
  EXPECT_EQ(Update(), 1);
}

// ---- approach ---------------------------------------------------------------------------------------------------------

TEST_F(ZqEnemyStatesTest, AnApproachOffWalkableGroundDiesAfterFiveSeconds) {
  // No path graph: no position is walkable, and standing still the enemy never gets anywhere.
  m_Enemy.m_u8State = 1;
  m_Enemy.m_Position = m_Enemy.m_vHomePosition = CKVector3{0.0f, 0.0f, 0.0f};
  m_Frame.Step(0.5f);
  // Steps of 0.5 add up without rounding, so the timer reads exactly 5.0 after ten updates, which
  // is still within the limit. The eleventh brings it to 5.5 and leads to state 11. A step such as
  // 0.1 would blur this boundary.
  for (int frame = 1; frame <= 10; ++frame) ASSERT_EQ(Update(), 1) << "frame " << frame << ": 5 s is not more than 5 s";
  EXPECT_FLOAT_EQ(m_Enemy.m_fStuckTimer, 5.0f);
  EXPECT_EQ(Update(), 11);
}

TEST_F(ZqEnemyStatesTest, TheGroundUnderTheApproachDecides) {
  struct Case {
    const char* name;
    CKVector3 at;
    bool deadly;
    std::uint8_t next;
  };
  const Case cases[] = {{"ordinary ground", {0.0f, 0.0f, 0.0f}, false, 1},
                        {"deadly ground", {0.0f, 0.0f, 0.0f}, true, 10},
                        {"no ground", {7.0f, 0.0f, 0.0f}, false, 11}};
  for (const Case& c : cases) {
    m_Enemy.m_u8State = 1;
    // The timer starts from 0 for each case, so no time collected by an earlier one can bring on
    // the stuck death. What remains to decide the answer is the ground: x = 7 lies beyond its edge
    // at 4.
    m_Enemy.m_fStuckTimer = 0.0f;
    m_Enemy.m_Position = m_Enemy.m_vPreviousPosition = m_Enemy.m_vHomePosition = c.at;
    CGround* ground = nullptr;
    // The ground object is known only once an update has stored it in the enemy's contact. The
    // deadly case therefore runs one ordinary update first, marks the ground it finds, and then
    // runs the update that counts.
    if (c.deadly) {
      ASSERT_EQ(Update(), 1);
      ground = m_Enemy.m_Ground.m_Contact.m_pGround;
      ASSERT_NE(ground, nullptr);
      ground->m_u16Flags |= 0x4;
    }
    EXPECT_EQ(Update(), c.next) << c.name;
    // The cases share one ground, so the mark is taken off again before the next case starts.
    if (ground != nullptr) ground->m_u16Flags &= ~0x4;
  }
}

TEST_F(ZqEnemyStatesTest, APathJumpInTheAirSuspendsTheDecisionUntilItLands) {
  // Three frames of 0.1 s are far less than 10 s, so the enemy can't leave the take-off phase by
  // itself during the loop.
  m_Data.m_Move.m_fTakeOffTime = 10.0f;  // the take-off lasts
  m_Enemy.m_u8State = 1;
  m_Enemy.m_Position = m_Enemy.m_vHomePosition = CKVector3{0.0f, 0.0f, 0.0f};
  m_Enemy.m_Jump.m_u8Phase = CKMoveState::kTakeOff;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(Update(), 1);
    EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeDecisionSuspended, 0u) << "frame " << frame;
  }
  EXPECT_EQ(m_Enemy.m_fStuckTimer, 0.0f) << "the stuck timer does not run in the air";
  // An attack chosen before the jump still leads on; none is chosen while it flies (Decide skips).
  m_Enemy.m_Jump.m_u8Phase = CKMoveState::kGround;
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeDecisionSuspended, 0u) << "landed";
}

// ---- held -------------------------------------------------------------------------------------------------------------

TEST_F(ZqEnemyStatesTest, AHeldEnemyStaysUntilItBreaksFreeOrIsLetGo) {
  struct Case {
    const char* name;
    bool held, struck;
    float dizzy;
    std::uint32_t hitPoints, flags;
    std::uint8_t next;
  };
  // The frame is 0.1 s, so a dizziness of 0.05 runs out within one update, while 1.0 leaves about
  // 0.9 and keeps the enemy held. The struck case has the same 0.05 but stays in state 6 because
  // its timer stands still. In the cases without a holder, the thrown and tossed flags choose
  // between states 7, 8 and 9.
  const Case cases[] = {
      {"held and dizzy", true, false, 1.0f, 5, 0, 6},
      {"held, struck with: the dizziness does not wear off", true, true, 0.05f, 5, 0, 6},
      {"held with no hit points left", true, false, 1.0f, 0, 0, 10},
      {"breaks free", true, false, 0.05f, 5, 0, 9},
      {"let go", false, false, 1.0f, 5, 0, 9},
      {"thrown", false, false, 1.0f, 5, CKHkZqEnemy::kLifeThrown, 7},
      {"tossed", false, false, 1.0f, 5, CKHkZqEnemy::kLifeTossed, 8},
  };
  NodeAt(m_Enemy, CKVector3{0.0f, 1.0f, 0.0f});
  NodeAt(m_Holder, CKVector3{1.0f, 0.0f, 0.0f});
  for (const Case& c : cases) {
    m_Enemy.m_pHolder = nullptr;
    // The flags are replaced as a whole, which removes whatever the previous case left. This comes
    // before the attach, so anything the attach does to them is kept.
    m_Enemy.m_u32LifeFlags = c.flags | (c.struck ? CKHkZqEnemy::kLifeStruck : 0u);
    m_Enemy.m_u8State = 6;
    m_Enemy.m_fDizzyTimer = c.dizzy;
    m_Enemy.m_u32HitPoints = c.hitPoints;
    if (c.held) m_Enemy.AttachToHolder(&m_Holder);
    // Cleared after the attach, so the update sees a hold that is already settled, whatever the
    // attach wrote here.
    m_Enemy.m_u8GrabPending = 0;
    EXPECT_EQ(Update(), c.next) << c.name;
    // The enemy with no hit points left goes to state 10 still attached, so state 10 is expected
    // to have a holder just as state 6 is. States 7, 8 and 9 must have none.
    EXPECT_EQ(m_Enemy.m_pHolder != nullptr, c.next == 6 || c.next == 10) << c.name << ": breaking free lets go";
  }
}

TEST_F(ZqEnemyStatesTest, LeavingTheHeldStatePutsTheEnemyWhereItGoesNext) {
  NodeAt(m_Enemy, CKVector3{0.5f, 1.0f, 0.0f});
  NodeAt(m_Holder, CKVector3{1.0f, 0.0f, 2.0f});
  // The last holder is set directly and no current holder exists, so the drop has to take its
  // place from this pointer. The holder stands at z = 2 and the enemy's own node at z = 0, which
  // shows which of the two was used.
  m_Enemy.m_pLastHolder = &m_Holder;
  m_Enemy.m_u32LifeFlags = CKHkZqEnemy::kLifeWeapon | CKHkZqEnemy::kLifeStruck;
  m_Enemy.LeaveHeld(9);
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.z, 2.0f) << "dropped: at the holder";
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & (CKHkZqEnemy::kLifeWeapon | CKHkZqEnemy::kLifeStruck), 0u);
  m_Enemy.LeaveHeld(3);
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.x, 0.5f) << "otherwise at its own node";
}

// ---- thrown ----------------------------------------------------------------------------------------------------------

TEST_F(ZqEnemyStatesTest, AThrownEnemyReachingAnEnemyTargetEndsItsFlightAndDies) {
  ThrowTarget target;
  NodeAt(target, CKVector3{1.0f, 0.5f, 0.0f});
  // A speed of 10 over 0.1 s covers 1.0, exactly the distance to the target, so a single update
  // reaches it.
  m_Data.m_fThrownFlightSpeed = 10.0f;
  m_Enemy.m_Position = m_Enemy.m_vFlightPosition = CKVector3{0.0f, 0.5f, 0.0f};
  m_Enemy.m_pThrowTarget = &target;
  m_Enemy.m_u8State = 7;
  EXPECT_EQ(Update(), 11);
  EXPECT_NEAR(m_Enemy.m_Position.x, 1.0f, 1e-4f) << "at the target";
  EXPECT_EQ(target.m_u32Told, 1u);
  // The leave call is made by hand, since the fixture's Update doesn't switch states. It sends the
  // target a second notice on top of the one from the update.
  m_Enemy.State(7, &m_Frame, CKHkZqEnemy::kStateLeave, 11);
  EXPECT_EQ(target.m_u32Told, 2u) << "the leave tells it once more";
  // The node belongs to the fixture and is freed in TearDown. The target is local, so it lets go
  // of the node before it is destroyed.
  target.m_pNode = nullptr;
}

TEST_F(ZqEnemyStatesTest, AFlightWithoutAFightZoneEnds) {
  m_Data.m_fThrownFlightSpeed = 10.0f;
  m_Enemy.m_Position = m_Enemy.m_vPreviousPosition = m_Enemy.m_vFlightPosition = CKVector3{0.0f, 0.5f, 0.0f};
  m_Enemy.m_vFlightDirection = CKVector3{1.0f, 0.0f, 0.0f};
  m_Enemy.m_u8State = 7;
  // The flight moves before it ends: 10 x 0.1 s along +x puts the enemy at x = 1 although the
  // answer is already 11.
  EXPECT_EQ(Update(), 11);
  EXPECT_FLOAT_EQ(m_Enemy.m_Position.x, 1.0f);
}

// ---- the toss leap ----------------------------------------------------------------------------------------------------

class ZqEnemyLeapTest : public ZqEnemyStatesTest {
 protected:
  void SetUp() override {
    // The base comes first because it starts the engine and saves the path finding pointer that
    // BuildGraph then replaces.
    ZqEnemyStatesTest::SetUp();
    BuildGraph();
    m_Enemy.m_PathFinder.m_CurrentMover.m_fRadius = 0.3f;
  }
  // Starts a leap at (0, 0, 0) onto a target at `to`.
  void StartLeap(const CKVector3& to, float overshoot, float apex, float speed) {
    m_Data.m_afJumpShape[0] = overshoot;
    m_Data.m_afJumpShape[1] = apex;
    m_Data.m_afJumpShape[2] = speed;
    // Every start makes a new node for the target. The earlier ones stay in m_Owned until
    // TearDown, so one test can start several leaps.
    NodeAt(m_Target, to);
    m_Enemy.m_pThrowTarget = &m_Target;
    m_Enemy.m_Position = m_Enemy.m_vPreviousPosition = m_Enemy.m_vLeapStart = CKVector3{0.0f, 0.0f, 0.0f};
    // The leap's running values and the life flags are reset too, so a second leap in the same
    // test doesn't inherit the progress or the doom of the first.
    m_Enemy.m_fLeapRise = 0.0f;
    m_Enemy.m_fLeapReaim = 0.0f;
    m_Enemy.m_fLeapSpeedFactor = 1.0f;
    m_Enemy.m_u32LifeFlags = 0;
  }
  // Runs the leap to progress `t` in frames of `dt`; false when it ended first.
  bool LeapTo(float t, float dt) {
    m_Frame.Step(dt);
    // The small margin stops rounding from adding a frame. For t = 1.2 and dt = 0.3 the loop must
    // run four times, even if the sum comes out slightly below 1.2.
    for (float at = 0.0f; at + 1e-4f < t; at += dt) {
      // Leap is called without the rest of the frame, so the previous position has to be carried
      // along here.
      m_Enemy.m_vPreviousPosition = m_Enemy.m_Position;
      if (m_Enemy.Leap(&m_Frame)) return false;
    }
    return true;
  }
};

TEST_F(ZqEnemyLeapTest, TimingOfShortAndQuickLeaps) {
  struct Case {
    const char* name;
    float apex, speed;
    float rise, top;  // the rise time and the apex height reached then
  };
  // Target 2 away: L = 2 below 4 raises the apex by (4 - 2) x 0.25 + 1 = 1.5.
  const Case cases[] = {
      {"tau = (2 + 1) / 1 = 3, rise 1.2", 1.0f, 1.0f, 1.2f, 1.5f},
      {"tau = (2 + 0.5) / 10 below 1: 1 s, rise 0.4", 0.5f, 10.0f, 0.4f, 0.75f},
      {"a zero speed takes the same floor", 0.5f, 0.0f, 0.4f, 0.75f},
  };
  for (const Case& c : cases) {
    StartLeap(CKVector3{2.0f, 0.0f, 0.0f}, 0.0f, c.apex, c.speed);
    // The rise takes 0.4 of the total time. For the first case that is 0.4 x 3 = 1.2 s, run in
    // four frames of 0.3 s so that the last one ends right at the top.
    ASSERT_TRUE(LeapTo(c.rise, c.rise / 4.0f)) << c.name;
    const float total = c.rise / 0.4f;
    // The target point lies on the path graph's ground level.
    EXPECT_NEAR(m_Enemy.m_Position.y, m_Enemy.m_vLeapTarget.y + c.top, 1e-4f) << c.name;
    // The horizontal motion is even over the whole leap: after 1.2 of 3 s, the first case has
    // covered 2 x 1.2 / 3 = 0.8.
    EXPECT_NEAR(m_Enemy.m_Position.x, 2.0f * c.rise / total, 1e-3f) << c.name;
    EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkEnemy::kLifeDoomed, 0u) << c.name;
    // It lands on the target's point once the progress passes the total time.
    bool ended = false;
    // The frames keep the length set by LeapTo. The limit of 200 turns a leap that doesn't end
    // into a failed check instead of an endless loop.
    for (int frame = 0; frame < 200 && !ended; ++frame) {
      m_Enemy.m_vPreviousPosition = m_Enemy.m_Position;
      ended = m_Enemy.Leap(&m_Frame);
    }
    EXPECT_TRUE(ended) << c.name;
    EXPECT_NEAR(m_Enemy.m_Position.x, 2.0f, 0.3f) << c.name;
    EXPECT_NEAR(m_Enemy.m_Position.y, 0.0f, 0.01f) << c.name;
  }
}

TEST_F(ZqEnemyLeapTest, OvershootPushesTheTargetOnAndATargetAtTheStartStaysPut) {
  StartLeap(CKVector3{2.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 1.0f);
  ASSERT_TRUE(LeapTo(0.1f, 0.1f));
  // The target at 2 plus an overshoot of 1 gives 3. Moving it onto a free cell may shift it by up
  // to half a cell of 1, hence the tolerance of 0.5.
  EXPECT_NEAR(m_Enemy.m_vLeapTarget.x, 3.0f, 0.5f) << "pushed 1 further, then onto a free cell";
  EXPECT_GT(m_Enemy.m_vLeapTarget.x, 2.4f);

  // With the target at the start there is no direction to push it along, and a division by the
  // distance would give values that aren't finite. The overshoot of 1 must then have no effect.
  StartLeap(CKVector3{0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 1.0f);
  ASSERT_TRUE(LeapTo(0.3f, 0.1f));
  EXPECT_TRUE(std::isfinite(m_Enemy.m_vLeapTarget.x) && std::isfinite(m_Enemy.m_Position.y));
  EXPECT_NEAR(m_Enemy.m_vLeapTarget.x, 0.0f, 0.5f) << "the target's own point";
  EXPECT_NEAR(m_Enemy.m_Position.x, m_Enemy.m_vLeapTarget.x * 0.3f, 1e-3f);
  EXPECT_GT(m_Enemy.m_Position.y, 0.0f) << "it still rises";
}

TEST_F(ZqEnemyLeapTest, ALeapEndsAtOnceWithoutATargetAndDoomsWithoutGround) {
  StartLeap(CKVector3{2.0f, 0.0f, 0.0f}, 0.0f, 1.0f, 1.0f);
  m_Enemy.m_pThrowTarget = nullptr;
  EXPECT_TRUE(m_Enemy.Leap(&m_Frame));
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkEnemy::kLifeDoomed, 0u);

  // Carried off the ground's edge mid-leap: no ground under it.
  StartLeap(CKVector3{2.0f, 0.0f, 0.0f}, 0.0f, 1.0f, 1.0f);
  ASSERT_TRUE(LeapTo(0.2f, 0.1f));
  // The ground ends at z = 4, so z = 9 has nothing beneath it. The leap had been moving along +x,
  // which is why the push is expected along -x and not along z.
  m_Enemy.m_Position = CKVector3{0.0f, 0.5f, 9.0f};
  EXPECT_TRUE(m_Enemy.Leap(&m_Frame));
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkEnemy::kLifeDoomed, 0u);
  EXPECT_NEAR(m_Enemy.m_vPushDirection.x, -1.0f, 1e-4f) << "pushed back the way it came";
}

// ---- the thrown flight's hop ------------------------------------------------------------------------------------------

TEST_F(ZqEnemyStatesTest, TheFlightsHopRisesAndAZeroDurationEndsIt) {
  m_Data.m_fArcHeight = 2.0f;
  m_Data.m_fArcForward = 4.0f;
  m_Enemy.m_u8ArcActive = 1;
  m_Enemy.m_Position = m_Enemy.m_vFlightStart = CKVector3{0.0f, 0.0f, 0.0f};
  // One step of 0.1 s in a hop lasting 1.0 s adds 0.1, taking the progress from 0.5 to 0.6.
  m_Enemy.m_fArcProgress = 0.5f;
  m_Data.m_fArcDuration = 1.0f;
  m_Enemy.ArcHop(0.1f);
  EXPECT_GT(m_Enemy.m_Position.y, 0.5f) << "half way through the hop it is up";
  EXPECT_FLOAT_EQ(m_Enemy.m_fArcProgress, 0.6f);

  // Dividing the step by a duration of 0 would make the progress infinite. The hop has to end with
  // a finite progress above 1, and with the height still at 0.
  m_Data.m_fArcDuration = 0.0f;
  m_Enemy.m_fArcProgress = 0.0f;
  m_Enemy.m_Position = CKVector3{0.0f, 0.0f, 0.0f};
  m_Enemy.ArcHop(0.1f);
  EXPECT_GT(m_Enemy.m_fArcProgress, 1.0f) << "the hop is over";
  EXPECT_TRUE(std::isfinite(m_Enemy.m_fArcProgress)) << "not an infinite progress";
  EXPECT_TRUE(std::isfinite(m_Enemy.m_Position.y));
  EXPECT_EQ(m_Enemy.m_Position.y, 0.0f);
}

}  // namespace
