// A hero's ground step, wall sweep, moving grounds and placement on a small
// collision world:
//   floor F at 0 over x [-10, 0], z [-5, 5], a 2-high wall on its north edge
//   and an outline edge over the drop on its east edge; the low ground L at -3
//   over x [0, 10]; a step S 0.2 high over x [-6, -4]; north of the walk line
//   (z [3, 5]) a ceiling C at 2 over x [-6, -5], a ground U at 1 touched only
//   from below over x [-9, -8] and a pass-through ground P at 1 over
//   x [-3, -2]; a moving ground D at 0 over x [12, 14], z [-1, 1].
#include <cmath>
#include <memory>

#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "gfx/core/frame.h"
#include "game/common/game_utils.h"
#include "game/mechanisms/marker_beacon.h"
#include "hero_world_fixture.h"
#include "physics/collision/srv_collision.h"
#include "render/sg_movable.h"
#include "tests/support/collision_world.h"

using collision_world::Box;
using collision_world::Flat;
using herotest::HeroWorldFixture;
using kwn::MeshKind;
using namespace heroflag;

namespace {

constexpr std::uint16_t kPassFlag = 0x100;

class PassHero : public CKHkZqHero {
 public:
  std::uint32_t GetPassThroughMask() override { return kPassFlag; }
};

struct HeroGroundTest : HeroWorldFixture {
  void SetUp() override {
    HeroWorldFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    kwn::MeshRecord floor = Flat(-10, -5, 0, 5, 0);
    floor.edges = {{2, 3}};
    floor.heights = {{1, 2, 2.0f, 2.0f}};
    kwn::MeshRecord under = Flat(-9, 3, -8, 5, 1);
    under.flags = 1 | kCollisionUnderside;
    kwn::MeshRecord pass = Flat(-3, 3, -2, 5, 1);
    pass.flags2 = kPassFlag;
    kwn::MeshRecord moving = Flat(12, -1, 14, 1, 0);
    m_pNode = m_pWorld->Node(0, 0, 0);
    moving.node = m_pWorld->RefOf(m_pNode);
    m_pFloor = m_pWorld->Mesh<CGround>(floor, MeshKind::Ground);
    m_pLow = m_pWorld->Mesh<CGround>(Flat(0, -5, 10, 5, -3), MeshKind::Ground);
    m_pStep = m_pWorld->Mesh<CGround>(Flat(-6, -5, -4, 5, 0.2f), MeshKind::Ground);
    m_pCeiling = m_pWorld->Mesh<CGround>(Flat(-6, 3, -5, 5, 2), MeshKind::Ground);
    m_pUnder = m_pWorld->Mesh<CGround>(under, MeshKind::Ground);
    m_pPass = m_pWorld->Mesh<CGround>(pass, MeshKind::Ground);
    m_pMoving = m_pWorld->Mesh<CDynamicGround>(moving, MeshKind::DynamicGround);
    ASSERT_TRUE(m_pFloor && m_pLow && m_pStep && m_pCeiling && m_pUnder && m_pPass && m_pMoving);
    CKMeshKluster* cluster = m_pWorld->Cluster(
        Box(-20, -20, -20, 20, 20, 20), {m_pFloor, m_pLow, m_pStep, m_pCeiling, m_pUnder, m_pPass, m_pMoving});
    m_pWorld->Level({m_pWorld->Sector(0, Box(-20, -20, -20, 20, 20, 20), cluster)});

    m_MakeHero = []() -> CKHkZqHero* { return new PassHero(); };
    StartHero();
    Value(TuningValue::StepTolerance, 0.3f);
    Value(TuningValue::DefaultHeight, 1.6f);
    Value(TuningValue::DropLimit, 1.0f);
    Value(TuningValue::WallSweepHeight, 0.3f);
    Byte(TuningByte::CanJump, 1);
    Byte(TuningByte::WallFriction, 50);
    Byte(TuningByte::RideMovingGrounds, 1);
    Hero().m_height = 1.6f;
    Hero().m_wallRadius = 0.4f;
    Hero().m_jumps[0].m_u8Available = 1;
    // The restart's probe leaves out grounds with bit 3; this one admits them, to reach the rule for them.
    Hero().m_groundProbe.m_Filter.m_u32Exclude = 0;
  }

  // Puts the hero at `from` (on the ground below unless airborne) and steps to `to`.
  void Step(const CKVector3& from, const CKVector3& to, bool airborne = false) {
    CKHkZqHero& hero = Hero();
    hero.m_position = hero.m_previousPosition = from;
    hero.W(0) = airborne ? kW0Airborne : 0u;
    hero.W(3) = 0;
    hero.m_edgeStamp = CKHkHero::kNoTime;
    hero.m_jumpIndex = 255;
    hero.m_ground.Reset();
    hero.SetGroundProbe(0.0f, 0.0f);
    hero.SearchGroundBelow();
    hero.m_groundPoint = CKVector3{from.x, 0.0f, from.z};
    hero.m_speed = 2.0f;
    hero.m_verticalSpeed = airborne ? 1.0f : 0.0f;
    CKVector3 target = to;
    m_Clock.At(5.0f, 0.02f);
    hero.SetGroundProbe(to.y - from.y, hero.m_speed);
    hero.StepOnGround(&m_Clock, &target);
  }

  CSGMovable* m_pNode = nullptr;
  CGround *m_pFloor = nullptr, *m_pLow = nullptr, *m_pStep = nullptr, *m_pCeiling = nullptr, *m_pUnder = nullptr,
          *m_pPass = nullptr;
  CDynamicGround* m_pMoving = nullptr;
};

TEST_F(HeroGroundTest, GroundStepTable) {
  const struct {
    const char* name;
    CKVector3 from, to;
    bool airborne;
    std::uint8_t refuseDrops, grabEdges;
    CKVector3 want;
    bool wantAirborne;
    std::uint32_t wantW3;  // EdgeRefused | AtEdge
    bool speedKept;
  } cases[] = {
      {"floor", {-8, 0.001f, 0}, {-7.9f, 0.001f, 0}, false, 0, 0, {-7.9f, 0.001f, 0}, false, 0, true},
      {"step up", {-6.05f, 0.001f, 0}, {-5.95f, 0.001f, 0}, false, 0, 0, {-5.95f, 0.201f, 0}, false, 0, true},
      {"no ground: refused", {-9.9f, 0.001f, 0}, {-10.5f, 0.001f, 0}, false, 0, 0, {-9.9f, 0.001f, 0}, false, 0, false},
      {"drop: a fall", {-0.05f, 0.001f, 0}, {0.05f, 0.001f, 0}, false, 0, 0, {0.05f, 0.001f, 0}, true, 0, true},
      {"drop refused", {-0.05f, 0.001f, 0}, {0.05f, 0.001f, 0}, false, 1, 0, {-0.01f, 0.001f, 0}, false,
       kW3EdgeRefused | kW3AtEdge, false},
      {"edge stop", {-0.05f, 0.001f, 0}, {0.05f, 0.001f, 0}, false, 0, 1, {-0.01f, 0.001f, 0}, false, kW3AtEdge, true},
      // Already stopped 0.01 inside: the stop stays on the ground, no step higher.
      {"edge stop at the edge", {-0.01f, 0.001f, 0}, {0.09f, 0.001f, 0}, false, 0, 1, {-0.01f, 0.001f, 0}, false,
       kW3AtEdge, true},
      {"ceiling", {-5.5f, 0.5f, 4}, {-5.5f, 0.7f, 4}, true, 0, 0, {-5.5f, 0.39f, 4}, true, 0, false},
      {"touched from below", {-8.5f, 0.75f, 4}, {-8.5f, 0.8f, 4}, true, 0, 0, {-8.5f, 0.8f, 4}, true, 0, true},
      {"pass-through: passes", {-2.5f, 0.75f, 4}, {-2.5f, 0.8f, 4}, true, 0, 0, {-2.5f, 0.8f, 4}, true, 0, false},
  };
  for (const auto& c : cases) {
    Byte(TuningByte::RefuseDrops, c.refuseDrops);
    Byte(TuningByte::GrabEdges, c.grabEdges);
    Step(c.from, c.to, c.airborne);
    const CKHkZqHero& hero = Hero();
    EXPECT_NEAR(hero.m_position.x, c.want.x, 2e-3f) << c.name;
    EXPECT_NEAR(hero.m_position.y, c.want.y, 2e-3f) << c.name;
    EXPECT_NEAR(hero.m_position.z, c.want.z, 2e-3f) << c.name;
    EXPECT_EQ(hero.IsAirborne(), c.wantAirborne) << c.name;
    EXPECT_EQ(hero.W(3) & (kW3EdgeRefused | kW3AtEdge), c.wantW3) << c.name;
    EXPECT_EQ(hero.m_speed != 0.0f, c.speedKept) << c.name;
    EXPECT_NE(m_pPass->m_u16Flags & kCollisionActive, 0) << c.name << ": the pass-through ground is back on";
  }
  // The ceiling stops the rise and bumps the head; the ground touched from below too.
  Step({-5.5f, 0.5f, 4}, {-5.5f, 0.7f, 4}, true);
  EXPECT_LE(Hero().m_verticalSpeed, 0.0f);
  EXPECT_NE(Hero().W(0) & kW0Bumped, 0u);
  Step({-8.5f, 0.75f, 4}, {-8.5f, 0.8f, 4}, true);
  EXPECT_EQ(Hero().m_verticalSpeed, 0.0f);
  EXPECT_NE(Hero().W(0) & kW0Bumped, 0u);
}

TEST_F(HeroGroundTest, WallsBrakeHeadOnAndHardlyWhenGrazing) {
  Byte(TuningByte::WallSweep, 1);
  CKHkZqHero& hero = Hero();
  const struct {
    const char* name;
    CKVector3 facing;
    float wantSpeedAtMost, wantSpeedAtLeast;
    bool headOn;
  } cases[] = {
      {"head-on", {0, 0, 1}, 1.01f, 0.99f, true},
      {"grazing", {0.995f, 0, 0.0998f}, 2.0f, 1.85f, true},  // facing into the wall at all counts as head-on
  };
  for (const auto& c : cases) {
    hero.m_position = CKVector3{-7.0f, 0.001f, 4.58f};
    hero.m_ground.Reset();
    hero.SearchGroundBelow();
    hero.W(0) = 0;
    hero.m_facing = c.facing;
    hero.m_speed = 2.0f;
    CKVector3 move = game::Scale(c.facing, 0.5f);
    CKVector3 target = game::Add(hero.m_position, move);
    hero.SweepWalls(&move, &target, CKVector3{0, 0, 0}, true);
    EXPECT_NE(hero.m_wallResult, 0) << c.name;
    EXPECT_LE(target.z, 5.0f - 0.4f + 1e-3f) << c.name << ": stopped before the wall";
    EXPECT_LE(hero.m_speed, c.wantSpeedAtMost) << c.name;
    EXPECT_GE(hero.m_speed, c.wantSpeedAtLeast) << c.name;
    EXPECT_EQ((hero.W(2) & kW2WallHeadOn) != 0, c.headOn) << c.name;
    EXPECT_NE(hero.W(0) & kW0TouchingWall, 0u) << c.name;
  }
}

TEST_F(HeroGroundTest, MovingGroundCarriesTurnsAndIgnoresJumps) {
  CKHkZqHero& hero = Hero();
  hero.m_position = CKVector3{13.0f, 0.001f, 0.0f};
  hero.W(0) = 0;
  hero.m_ground.Reset();
  hero.SetGroundProbe(0.0f, 0.0f);
  hero.SearchGroundBelow();
  ASSERT_EQ(hero.m_ground.m_pGround, m_pMoving);
  hero.m_heading = 0.0f;
  hero.m_facing = CKVector3{1, 0, 0};
  m_Clock.At(1.0f, 0.02f);
  hero.FollowMovingGround(&m_Clock, false);  // first ride: no turn
  EXPECT_EQ(hero.m_movingGround, m_pMoving);
  // Carried by the ground's motion.
  collision_world::Builder::MoveNode(m_pNode, 0.1f, 0.0f, 0.0f);
  m_pWorld->Refresh();
  hero.FollowMovingGround(&m_Clock, false);
  EXPECT_NEAR(hero.m_carryMove.x, 0.1f, 1e-4f);
  EXPECT_NEAR(hero.m_carryMove.y, 0.0f, 2e-3f);
  // Turned with it.
  const CKVector3 up{0, 1, 0};
  m_pNode->Rotate(&up, 30.0f);
  GfxFrameGetWorldMatrix(m_pNode->GetFrame());
  m_pWorld->Refresh();
  const float headingBefore = hero.m_heading;
  m_Clock.At(1.1f, 0.1f);  // the turn about the node carries the hero 6.7 units: within 150 a second
  hero.FollowMovingGround(&m_Clock, false);
  EXPECT_NEAR(std::fabs(game::WrapAnglePi(hero.m_heading - headingBefore)), 30.0f * game::kRadiansPerDegree, 1e-3f);
  EXPECT_NEAR(std::fabs(hero.m_movingGroundTurn), 30.0f * game::kRadiansPerDegree, 1e-3f);
  // More than 150 units a second: not followed.
  m_Clock.At(1.2f, 0.02f);
  collision_world::Builder::MoveNode(m_pNode, 5.0f, 0.0f, 0.0f);
  m_pWorld->Refresh();
  hero.FollowMovingGround(&m_Clock, false);
  EXPECT_TRUE(game::IsZero(hero.m_carryMove));
  EXPECT_EQ(hero.m_movingGround, nullptr);
}

TEST_F(HeroGroundTest, RelocateWithAndWithoutGroundCheck) {
  CKHkZqHero& hero = Hero();
  hero.m_speed = 3.0f;
  EXPECT_TRUE(hero.Relocate({-7.0f, 0.1f, 0.0f}, {0, 0, 2}, false, true, -1, false));
  EXPECT_NEAR(hero.m_position.y, 0.001f, 2e-3f) << "put on the floor";
  EXPECT_EQ(hero.m_ground.m_pGround, m_pFloor);
  EXPECT_EQ(hero.m_speed, 0.0f);
  EXPECT_NEAR(hero.m_heading, game::kPi / 2.0f, 1e-5f);
  EXPECT_NE(hero.W(1) & kW1Placed, 0u);
  // No ground there: the check fails and nothing changes.
  EXPECT_FALSE(hero.Relocate({-15.0f, 0.0f, 0.0f}, {1, 0, 0}, false, true, -1, false));
  EXPECT_NEAR(hero.m_position.x, -7.0f, 1e-6f);
  // Without the check the point is taken as it is, with no ground.
  EXPECT_TRUE(hero.PlaceAt({-15.0f, 3.0f, 0.0f}, {1, 0, 0}));
  EXPECT_EQ(hero.m_position.y, 3.0f);
  EXPECT_EQ(hero.m_ground.m_pGround, nullptr);
  EXPECT_EQ(hero.m_ground.m_u32State, kGroundNone);
}

}  // namespace

namespace {

TEST_F(HeroGroundTest, PlacingMessagesPlaceOnTheGroundAndOnlyTheirRole) {
  CKHkZqHero& hero = Hero();  // a leader
  CKMarkerBeacon marker;
  marker.m_afPosition[0] = -7.0f;
  marker.m_afPosition[1] = 0.1f;
  marker.m_afPosition[2] = 1.0f;
  CKMarkerBeacon* holder = &marker;
  EXPECT_EQ(hero.HandleMessage(0xC39, nullptr), 2);
  EXPECT_EQ(hero.HandleMessage(0xC3D, &holder), 0);  // followers only
  EXPECT_NE(hero.m_position.x, -7.0f);
  EXPECT_EQ(hero.HandleMessage(0xC3C, &holder), 0);
  EXPECT_NEAR(hero.m_position.x, -7.0f, 1e-6f);
  EXPECT_NEAR(hero.m_position.y, 0.001f, 2e-3f) << "on the floor";
  EXPECT_EQ(hero.m_ground.m_pGround, m_pFloor);
  // No ground there: the hero stays.
  marker.m_afPosition[0] = -15.0f;
  EXPECT_EQ(hero.HandleMessage(0xC39, &holder), 0);
  EXPECT_NEAR(hero.m_position.x, -7.0f, 1e-6f);
}

}  // namespace
