// A hero finding its way on a floor at 0 over x [-10, 10], z [-10, 10] with a
// block whose top is at 2 over x [4, 6], z [-1, 1]; where a test needs the
// path-finding graph, one node over x [-5, 5], z [-3, 7] (one_node_graph.h).
// The regroup role, go to point turning into wait, the jump passages of an
// airborne hero, the crossing help, the push back onto the waypoint, the
// object move's time-out with a path-finding service, and the detach before
// a sector's objects are released.
#include <cmath>
#include <memory>

#include "game/hero/hero_team_roles.h"
#include "hero_world_fixture.h"
#include "one_node_graph.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

using collision_world::Box;
using collision_world::Flat;
using herotest::HeroWorldFixture;
using kwn::MeshKind;
using namespace heroflag;

namespace {

// Path finder answers (the follow status).
constexpr std::uint32_t kWaypoint = 1u << 1;
// With this bit in the follow status the crossing help leaves the hero where it is, even after a
// wait of 5 against a limit of 1.
constexpr std::uint32_t kIsTarget = 1u << 7;

constexpr CKVector3 kOrigin{0.0f, 0.0f, 0.0f};

// Builds one sector holding floor and block in a single cluster, but starts no hero. Each test
// calls StartHero itself, so it can first create the graph or replace m_MakeHero.
struct FollowerPath : HeroWorldFixture {
  void SetUp() override {
    HeroWorldFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    CGround* floor = m_pWorld->Mesh<CGround>(Flat(-10, -10, 10, 10, 0), MeshKind::Ground);
    CGround* block = m_pWorld->Mesh<CGround>(Flat(4, -1, 6, 1, 2), MeshKind::Ground);
    ASSERT_TRUE(floor && block);
    CKMeshKluster* cluster = m_pWorld->Cluster(Box(-20, -20, -20, 20, 20, 20), {floor, block});
    m_pWorld->Level({m_pWorld->Sector(0, Box(-20, -20, -20, 20, 20, 20), cluster)});
    // The render frame stamp outlives a test and the regroup test overwrites it, so it is kept
    // here and put back in TearDown.
    m_u16Stamp = GetRenderFrameStamp();
  }
  void TearDown() override {
    SetRenderFrameStampForTest(m_u16Stamp);
    HeroWorldFixture::TearDown();
    // The graph and the nodes go after the base tear-down, because heroes hold raw pointers to the
    // nodes that GiveNode handed out.
    m_pGraph.reset();
    m_Nodes.clear();
  }
  // Tests that need the graph call this before StartHero.
  void WithGraph() { m_pGraph = std::make_unique<herotest::OneNodeGraph>(); }
  // A node of the hero's own at its position.
  CSGBranch* GiveNode(CKHkHero& hero) {
    // m_Nodes owns the node. The vector holds pointers, so a node keeps its address when later
    // calls make the vector grow.
    m_Nodes.push_back(std::make_unique<CSGBranch>());
    CSGBranch* node = m_Nodes.back().get();
    // Only the position is replaced; the rest of the node's own matrix stays. The world matrix is
    // then refreshed so that it agrees with the new place.
    CKMatrix m = *node->GetModellingMatrix();
    SetMatrixPos(&m, &hero.m_position);
    node->SetMatrix(&m);
    node->RefreshWorldMatrix(true);
    hero.m_pNode = node;
    return node;
  }
  // The index of the role state of a priority.
  std::uint8_t Role(CKHkHero& hero, std::uint32_t priority) {
    // States are addressed by index, while the tests know a role by its priority. Callers check
    // for kNoState before they use the result.
    for (std::uint8_t i = 0; i < hero.m_roleMachine.GetCount(); ++i)
      if (hero.m_roleMachine.GetPriority(i) == priority) return i;
    return kNoState;
  }
  // The hero standing at a point of the floor, facing +z.
  void StandAt(CKHkHero& hero, const CKVector3& at) {
    // Both positions are set alike, so the jump to the new place does not look like movement since
    // the last frame.
    hero.m_position = hero.m_previousPosition = at;
    hero.m_facing = CKVector3{0.0f, 0.0f, 1.0f};
    hero.m_speed = hero.m_verticalSpeed = 0.0f;
    hero.W(0) &= ~kW0Airborne;
    // The probe is reset before the search, so the ground found belongs to the new position and
    // not to that of an earlier case.
    hero.SetGroundProbe(0.0f, 0.0f);
    hero.SearchGroundBelow();
  }

  std::unique_ptr<herotest::OneNodeGraph> m_pGraph;
  std::vector<std::unique_ptr<CSGBranch>> m_Nodes;
  std::uint16_t m_u16Stamp = 0;
};

TEST_F(FollowerPath, RegroupLastsUntilTheLeaderHasBeenDrawnLongEnough) {
  StartHero(2, {true, true});
  CKHkHero* current = m_pTeam->GetCurrentHero();
  ASSERT_NE(current, nullptr);
  CKHkHero& hero = current == m_Heroes[0] ? *m_Heroes[1] : *m_Heroes[0];  // the other leader
  GiveNode(hero);
  // TuningValue counts from 1 and the array from 0, hence the - 1. Only this hero's limit changes.
  hero.m_afTuningValues[static_cast<int>(TuningValue::RegroupVisibleLimit) - 1] = 2.0f;
  const std::uint8_t regroup = Role(hero, 7);
  ASSERT_NE(regroup, kNoState);
  m_Clock.At(10.0f);
  // Outside the state W4.30 decides.
  EXPECT_FALSE(heroteam::ShouldRegroup(&hero, &m_Clock, regroup));
  hero.W(4) |= kW4RegroupWanted;
  EXPECT_TRUE(heroteam::ShouldRegroup(&hero, &m_Clock, regroup));
  // The current hero gets the same wish bit as the other leader, so the refusal can only come from
  // its being the current one.
  current->W(4) |= kW4RegroupWanted;
  EXPECT_FALSE(heroteam::ShouldRegroup(current, &m_Clock, regroup)) << "the current hero never regroups";
  // Inside it: while unseen, then for the limit after it was first drawn.
  hero.m_roleMachine.SwitchTo(&hero, &m_Clock, regroup);
  // With the wish bit cleared, the answers below rest on visibility alone.
  hero.W(4) &= ~kW4RegroupWanted;
  // The clock stands at 10 and the limit is 2. Seen since 8.0 is exactly the limit and still
  // stays; seen since 7.5 makes 2.5 and ends the role, so the comparison is strict.
  const struct {
    const char* name;
    bool drawn;
    float seenFor;
    bool stays;
  } cases[] = {
      {"not drawn", false, 5.0f, true},
      {"drawn for a second", true, 1.0f, true},
      {"drawn for the limit", true, 2.0f, true},
      {"drawn for longer", true, 2.5f, false},
  };
  for (const auto& c : cases) {
    // Stamp 0 matches the node's and counts as drawn; 5 does not. The unseen case therefore stays
    // although its 5 seconds exceed the limit.
    SetRenderFrameStampForTest(c.drawn ? 0 : 5);  // the node was never updated: its stamp is 0
    hero.m_visibleSince = 10.0f - c.seenFor;
    EXPECT_EQ(heroteam::ShouldRegroup(&hero, &m_Clock, regroup), c.stays) << c.name;
  }
}

TEST_F(FollowerPath, GoToPointTurnsIntoWaitInTheSameUpdate) {
  WithGraph();
  StartHero();
  CKHkHero& hero = Hero();
  Value(static_cast<TuningValue>(28), 0.5f);
  StandAt(hero, CKVector3{1.0f, 0.0f, 2.0f});
  // The target is the hero's own position and the direction its own facing, so it has arrived by
  // the first update.
  hero.m_followTarget = hero.m_position;
  hero.m_followDirection = hero.m_facing;
  hero.W(2) |= kW2GoToPoint;
  const std::uint8_t go = Role(hero, 25);
  ASSERT_NE(go, kNoState);
  m_Clock.At(3.0f);
  hero.m_roleMachine.SwitchTo(&hero, &m_Clock, go);
  EXPECT_EQ(hero.m_roleCode, 4);
  // The role is called directly instead of through Run, so the swap of the two request bits can be
  // seen before the machine acts on it.
  heroteam::RoleGoToPoint(&hero, &m_Clock, kStateUpdate, go);
  EXPECT_NE(hero.m_followStatus & kWaypoint, 0u) << "a plan on the graph";
  EXPECT_EQ(hero.W(2) & kW2GoToPoint, 0u);
  EXPECT_NE(hero.W(2) & kW2WaitAtPoint, 0u) << "arrived: it waits from now on";
  EXPECT_EQ(hero.m_roleCode, 4) << "the wait state itself starts with the next frame";
  m_Clock.At(3.02f);
  // Run now finds the wait bit set and changes the state, which shows as role code 5.
  hero.m_roleMachine.Run(&hero, &m_Clock);
  EXPECT_EQ(hero.m_roleCode, 5);
}

TEST_F(FollowerPath, AnAirborneHeroKeepsOnlyTheJumpPassagesItHasJumpsFor) {
  StartHero();
  CKHkHero& hero = Hero();
  // The mask is set once for all cases. The 0xF3 expected after a 0xF1 can only come out if
  // PlanPathStep narrows the current mover's mask and leaves the planning mover's whole.
  hero.m_pathFinder.m_PlanningMover.SetClassMask(0xFF);
  // 0xF1 is 0xFF without bits 1 to 3; 0xF3 keeps bit 1 as well. That bit survives in the air only
  // while jump 0 is in progress and jump 1 is available. Jump index 255 means no jump is in
  // progress.
  const struct {
    const char* name;
    bool airborne;
    std::uint8_t jumpIndex;
    std::uint8_t secondAvailable;
    std::uint32_t mask;
  } cases[] = {
      {"on the ground", false, 255, 1, 0xFF},
      {"no jump in progress", true, 255, 1, 0xF1},
      {"the first jump, the second left", true, 0, 1, 0xF3},
      {"the first jump, the second not available", true, 0, 0, 0xF1},
      {"the last jump", true, 1, 1, 0xF1},
  };
  m_Clock.At(1.0f);
  for (const auto& c : cases) {
    // The whole word is assigned, so no flag of the previous case or call remains.
    hero.W(0) = c.airborne ? kW0Airborne : 0u;
    hero.m_jumpIndex = c.jumpIndex;
    hero.m_jumps[0].m_u8Available = 1;
    hero.m_jumps[1].m_u8Available = c.secondAvailable;
    CKVector3 point, goal;
    hero.PlanPathStep(&m_Clock, CKVector3{3.0f, 0.0f, 3.0f}, &point, &goal);
    EXPECT_EQ(hero.m_pathFinder.m_CurrentMover.GetClassMask(), c.mask) << c.name;
  }
}

TEST_F(FollowerPath, TheCrossingHelpPlacesTheHeroOnTheLandingPoint) {
  StartHero();
  CKHkHero& hero = Hero();
  // Both limits are 1, and the cases lie on either side: waits of 0.5 and 1.5, and heights of 0.5
  // and 1.5 under a landing at 2, which leave 1.5 and 0.5 to climb.
  Value(static_cast<TuningValue>(43), 1.0f);
  Value(TuningValue::LandingPlaceDepth, 1.0f);
  const CKVector3 level{2.0f, 0.0f, 0.0f};  // on the floor
  const CKVector3 above{5.0f, 2.0f, 0.0f};  // on the block
  const CKVector3 nowhere{50.0f, 0.0f, 0.0f};
  // The step is a single bit: 1 for walking over, 4 for a jump passage, 16 for a climb, 32 for the
  // head-on block. Each kind has a case that places the hero and one that does not.
  const struct {
    const char* name;
    std::uint32_t step;
    CKVector3 landing;
    float height;  // of the hero; above 0 it is airborne
    float verticalSpeed;
    bool headOn;
    float facingX;
    float waited;
    std::uint32_t status;
    bool placed;
  } cases[] = {
      {"walking over, not yet waited", 1, level, 0.0f, 0.0f, false, 1.0f, 0.5f, 0, false},
      {"waited longer than the limit", 1, level, 0.0f, 0.0f, false, 1.0f, 1.5f, 0, true},
      {"airborne far below the landing", 1, above, 0.5f, 0.0f, false, 1.0f, 0.0f, 0, true},
      {"airborne near the landing", 1, above, 1.5f, 0.0f, false, 1.0f, 0.0f, 0, false},
      {"blocked head-on facing away", 32, level, 0.0f, 0.0f, true, -1.0f, 0.0f, 0, true},
      {"blocked head-on facing the landing", 32, level, 0.0f, 0.0f, true, 1.0f, 0.0f, 0, false},
      {"a jump passage, falling below the landing", 4, above, 0.0f, -1.0f, false, 1.0f, 0.0f, 0, true},
      {"a jump passage, rising", 4, above, 0.0f, 1.0f, false, 1.0f, 0.0f, 0, false},
      {"a climb below the landing", 16, above, 0.0f, 0.0f, false, 1.0f, 0.0f, 0, true},
      {"a climb level with the landing", 16, level, 0.0f, 0.0f, false, 1.0f, 0.0f, 0, false},
      {"the waypoint is the target", 1, level, 0.0f, 0.0f, false, 1.0f, 5.0f, kIsTarget, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // StandAt comes first because it clears the airborne flag and the speeds of the previous case;
    // height, speed and facing are then set on top.
    StandAt(hero, kOrigin);
    hero.m_position.y = c.height;
    if (c.height > 0.0f) hero.W(0) |= kW0Airborne;
    hero.m_verticalSpeed = c.verticalSpeed;
    hero.m_facing = CKVector3{c.facingX, 0.0f, 0.0f};
    hero.W(0) &= ~kW0TookOff;
    SetBit(hero.W(2), kW2WallHeadOn, c.headOn);
    hero.m_followStatus = (1u << 6) | c.status;
    hero.m_landingPoint = c.landing;
    // The call below passes time 10, so the hero has waited exactly c.waited. A wait of 0 rules
    // out the time limit as the reason for a placement.
    hero.m_transitionSince = 10.0f - c.waited;
    hero.HelpAcrossTransition(10.0f, c.step);
    // The hero starts at x 0 and the landing points lie at x 2 and 5, so x alone tells whether it
    // was placed.
    EXPECT_EQ(hero.m_position.x, c.placed ? c.landing.x : 0.0f);
    if (c.placed) {
      EXPECT_NEAR(hero.m_position.y, c.landing.y, 0.01f) << "on the ground there";
    }
  }
  // A landing point without ground cannot take the hero: the wait starts again.
  StandAt(hero, kOrigin);
  hero.m_followStatus = 1u << 6;
  hero.m_landingPoint = nowhere;
  hero.m_transitionSince = 5.0f;
  hero.HelpAcrossTransition(10.0f, 1);
  EXPECT_EQ(hero.m_position.x, 0.0f);
  // The wait of 5 was over the limit, so a placement was tried. Its failure sets the start of the
  // wait to the current time, and the hero itself does not move.
  EXPECT_EQ(hero.m_transitionSince, 10.0f);
}

TEST_F(FollowerPath, APushedHeroIsPutBackOnItsWaypointAndItsNodeSlidesAfterIt) {
  WithGraph();
  StartHero();
  CKHkHero& hero = Hero();
  Byte(TuningByte::CanJump, 1);
  // The hero stands at z 1 and the waypoint is at z 3, so the gap is 2: below 3 the node slides,
  // above 1.5 the hero jumps. A frame move of -0.2 in z leads away from the waypoint, +0.2 towards
  // it.
  const struct {
    const char* name;
    CKVector3 frameMove;
    std::uint32_t w1;
    float jumpBeyond;  // tuning value 72
    bool resynced, jumps;
  } cases[] = {
      {"pushed back: put on the waypoint", {0.0f, 0.0f, -0.2f}, 0, 3.0f, true, false},
      {"pushed back far: a visible jump", {0.0f, 0.0f, -0.2f}, 0, 1.5f, true, true},
      {"moving on: nothing", {0.0f, 0.0f, 0.2f}, 0, 3.0f, false, false},
      {"the node still lags: nothing", {0.0f, 0.0f, -0.2f}, kW1NodeLags, 3.0f, false, false},
  };
  m_Clock.At(2.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandAt(hero, CKVector3{0.0f, 0.0f, 1.0f});
    // Assigning the whole word also clears the lag flag that a resync in the case before has set.
    hero.W(1) = c.w1;
    // No jump is in progress and the first one is available, so the far case is able to start it.
    hero.m_jumpIndex = 255;
    hero.m_jumps[0].m_u8Available = 1;
    Value(static_cast<TuningValue>(72), c.jumpBeyond);
    GiveNode(hero);
    // No path step has been planned here, so the finder is started at the hero's position and the
    // current mover is copied from the planning one by hand.
    hero.m_pathFinder.StartFrom(hero.m_position);
    hero.m_pathFinder.m_CurrentMover = hero.m_pathFinder.m_PlanningMover;
    hero.m_pathPoint = CKVector3{0.0f, 0.0f, 3.0f};
    hero.m_followStatus = kWaypoint;
    hero.m_frameMove = c.frameMove;
    hero.m_pushMoves[0] = kOrigin;
    // The touch flag is set and the push move is zero in every case, so the outcome depends only
    // on the frame move, the lag flag and the tuning value.
    hero.W(0) |= kW0TouchedKind1;
    hero.ResyncOnNavGraph(&m_Clock, false);
    if (c.resynced) {
      EXPECT_EQ(hero.m_position.z, 3.0f);
      EXPECT_NEAR(hero.m_position.y, 0.0f, 0.01f) << "the ground under the waypoint";
      EXPECT_NE(hero.W(1) & kW1NodeLags, 0u);
      // The offset is the old position minus the new one, 1 - 3 = -2. The hero is on the waypoint
      // at once while its node is still drawn from the old place.
      EXPECT_FLOAT_EQ(hero.m_nodeOffset.z, -2.0f) << "the node starts where the hero was";
    } else {
      EXPECT_EQ(hero.m_position.z, 1.0f);
    }
    EXPECT_EQ(hero.IsAirborne(), c.jumps);
  }
}

// An object of a sector, attached to the hero, that counts 0x940.
class SectorObject : public CKHook {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 2015; }
  void DeletingDestructor(std::uint32_t) override {}
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock*) override {}
  // Every message is answered with 0, but only 0x940 is counted, so a detach that sends it can be
  // told from a silent one.
  std::int32_t HandleMessage(std::uint16_t id, void*) override {
    if (id == 0x940) ++m_Released;
    return 0;
  }
  int m_Released = 0;
};

class AttachingHero : public CKHkZqHero {
 public:
  bool CanAttachTo(CKObject*, std::uint32_t) override { return true; }
};

// An object that belongs to no sector.
struct PlainObject : CKObject {
  std::uint32_t GetFamily() const override { return kFamilyComponent; }
  std::uint32_t GetClassId() const override { return 251; }
  void DeletingDestructor(std::uint32_t) override {}
};

TEST_F(FollowerPath, ASectorOnItsWayOutTakesItsObjectOffTheHeroWithoutAWord) {
  m_MakeHero = []() -> CKHkZqHero* { return new AttachingHero(); };
  StartHero();
  CKHkHero& hero = Hero();
  // The flag starts cleared, so finding it set later shows that OnOwnerDeactivated set it.
  hero.m_u32Flags &= ~kLifeOwnerOff;
  SectorObject mechanism;
  // The owner is compared with the sector going out: 2 leaves the attachment alone, 3 ends it.
  mechanism.m_u32Owner = 3;
  ASSERT_TRUE(hero.AttachToObject(&mechanism, 1));
  hero.OnOwnerDeactivated(2);
  EXPECT_TRUE(hero.IsAttached()) << "another sector";
  hero.OnOwnerDeactivated(3);
  EXPECT_FALSE(hero.IsAttached());
  // The hero lets go without sending 0x940 to an object whose sector is being released.
  EXPECT_EQ(mechanism.m_Released, 0);
  EXPECT_EQ(hero.m_u32Flags & kLifeOwnerOff, 0u) << "the hero itself lives in sector 0";
  // An object of no sector stays; the hero's own sector takes the hero off too.
  PlainObject plain;
  ASSERT_TRUE(hero.AttachToObject(&plain, 1));
  // Sector 3 is neither the hero's nor the plain object's, so this call changes nothing; the next
  // one, for sector 0, sets the hero's owner-off flag.
  hero.OnOwnerDeactivated(3);
  hero.OnOwnerDeactivated(0);
  EXPECT_TRUE(hero.IsAttached());
  EXPECT_NE(hero.m_u32Flags & kLifeOwnerOff, 0u);
  // The object lives on the stack of this test and the hero outlives it until TearDown, so the
  // hero must let go here.
  hero.DetachFromObject();
}

TEST_F(FollowerPath, AnObjectMoveThatTimesOutIsPlacedWhenThereIsAPath) {
  WithGraph();
  m_MakeHero = []() -> CKHkZqHero* { return new AttachingHero(); };
  StartHero();
  CKHkHero& hero = Hero();
  SectorObject holder;
  StandAt(hero, CKVector3{-2.0f, 0.0f, 0.0f});
  ASSERT_TRUE(hero.AttachToObject(&holder, 1));
  hero.SetObjectSteersHero(true);
  // Start (-2, 0) and point (2, 4) in x and z both lie inside the graph's one node, so a path
  // exists.
  const CKVector3 point{2.0f, 0.0f, 4.0f};
  hero.StartObjectMove(point, CKVector3{1.0f, 0.0f, 0.0f}, 0.5f, false, false);
  // The time-out of 0.5 runs from the first update, not from StartObjectMove: 10.0 starts it, and
  // at 10.6 the elapsed 0.6 is over it.
  m_Clock.At(10.0f);
  EXPECT_FALSE(hero.UpdateObjectMove(&m_Clock, nullptr)) << "the time-out starts";
  EXPECT_EQ(hero.m_position.x, -2.0f);
  m_Clock.At(10.6f);
  EXPECT_TRUE(hero.UpdateObjectMove(&m_Clock, nullptr)) << "run out, and the graph has a path there";
  EXPECT_EQ(hero.m_position.x, 2.0f);
  EXPECT_EQ(hero.m_position.z, 4.0f);
  EXPECT_FLOAT_EQ(hero.m_facing.x, 1.0f);
  hero.DetachFromObject();
}

}  // namespace
