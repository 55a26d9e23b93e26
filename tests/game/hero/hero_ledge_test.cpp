// Ledge hanging on a small collision world:
//   a floor at 0 over x [-10, 10], z [0, 10] (south of the wall);
//   a grabbable block top B at 2 over x [-10, 10], z [-3, 0] whose south
//   edge is a wall down to the floor (a height record), so the ledge runs
//   along z = 0 and ends at x = +-10; a higher grabbable step H at 3 over
//   x [-10, -6], z [-3, -1]; a moving grabbable ledge M (a dynamic ground at
//   2 over x [20, 24], z [-3, 0]) with its south edge a wall.
#include <cmath>
#include <memory>

#include "core/runtime/clock.h"
#include "gfx/core/frame.h"
#include "game/common/game_utils.h"
#include "game/hero/hero_ledge.h"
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

constexpr float kRadius = 0.4f, kGap = 0.1f, kDepth = 1.25f;

kwn::MeshRecord Ledge(float x0, float z0, float x1, float z1, float y, float wallDown) {
  kwn::MeshRecord top = Flat(x0, z0, x1, z1, y);
  top.flags2 = kGroundGrabbable;
  top.heights = {{2, 1, -wallDown, -wallDown}};  // the south edge facing south: a wall down to the floor
  return top;
}

struct HeroLedgeTest : HeroWorldFixture {
  void SetUp() override {
    HeroWorldFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    CGround* floor = m_pWorld->Mesh<CGround>(Flat(-30, 0, 30, 10, 0), MeshKind::Ground);
    CGround* block = m_pBlock = m_pWorld->Mesh<CGround>(Ledge(-10, -3, 10, 0, 2, 2), MeshKind::Ground);
    CGround* higher = m_pWorld->Mesh<CGround>(Ledge(-10, -3, -6, -1, 3, 1), MeshKind::Ground);
    kwn::MeshRecord moving = Ledge(20, -3, 24, 0, 2, 2);
    m_pNode = m_pWorld->Node(0, 0, 0);
    moving.node = m_pWorld->RefOf(m_pNode);
    m_pMoving = m_pWorld->Mesh<CDynamicGround>(moving, MeshKind::DynamicGround);
    ASSERT_TRUE(floor && block && higher && m_pMoving);
    CKMeshKluster* cluster =
        m_pWorld->Cluster(Box(-40, -20, -20, 40, 20, 20), {floor, block, higher, m_pMoving});
    m_pWorld->Level({m_pWorld->Sector(0, Box(-40, -20, -20, 40, 20, 20), cluster)});

    StartHero(m_u8Heroes, {true, false});
    Value(TuningValue::Radius, kRadius);
    Value(TuningValue::LedgeGap, kGap);
    Value(TuningValue::HangDepth, kDepth);
    Value(TuningValue::ShimmySpeed, 1.0f);
    Value(TuningValue::RegrabDelay, 0.5f);
    Value(TuningValue::HigherLedgeRise, 1.0f);
    Byte(TuningByte::GrabEdges, 1);
    Byte(TuningByte::Shimmy, 1);
    Byte(TuningByte::ClimbUp, 1);
    Byte(TuningByte::CanJump, 1);
    Hero().m_height = 1.6f;
    Hero().m_jumps[0].m_u8Available = 1;
    for (std::uint8_t i = 0; i < Hero().m_movement.GetCount(); ++i)
      if (Hero().m_movement.GetPriority(i) == 70)
        m_u8Ledge = i;
      else if (Hero().m_movement.GetPriority(i) == 0)
        m_u8Walk = i;
    ASSERT_NE(m_u8Ledge, kNoState);
  }
  // The hero falls past the wall's face at x, facing `facing`, its feet
  // just under the hang height this frame.
  void Falling(float x, const CKVector3& facing, float verticalSpeed = -2.0f, float wallZ = 0.0f, float top = 2.0f) {
    CKHkHero& hero = Hero();
    hero.m_position = CKVector3{x, top - kDepth - 0.03f, wallZ + kRadius + 0.05f};
    hero.m_facing = facing;
    hero.m_heading = AngleXZFromX(&facing);
    hero.W(0) = kW0Airborne;
    hero.W(2) = hero.W(3) = hero.W(4) = 0;
    hero.m_verticalSpeed = verticalSpeed;
    hero.m_frameMove = CKVector3{0.0f, -0.1f, 0.0f};
    hero.SetGroundProbe(0.0f, 0.0f);
    hero.SearchGroundBelow();
  }
  bool CanHang(float now) {
    m_Clock.At(now, 0.02f);
    return heroledge::CanHangOnLedge(&Hero(), &m_Clock, m_u8Ledge);
  }
  // Grabs at x and runs the hang until it settles in sub-state 2 (a hero
  // near an end slides back first); answers the time reached.
  float HangAt(float x, float now = 10.0f) {
    Falling(x, CKVector3{0.0f, 0.0f, -1.0f});
    EXPECT_TRUE(CanHang(now));
    Hero().m_movement.SwitchTo(&Hero(), &m_Clock, m_u8Ledge);
    EXPECT_EQ(Hero().m_ledgeState, 1);
    Frame(now);
    Hero().W(2) &= ~kW2GrabbedLedge;  // the end of the hero's frame
    for (int i = 0; i < 50 && Hero().m_ledgeState == 1; ++i) Frame(now += 0.02f);
    EXPECT_EQ(Hero().m_ledgeState, 2);
    return now;
  }
  void Frame(float now) {
    m_Clock.At(now, 0.02f);
    Hero().m_movement.UpdateCurrent(&Hero(), &m_Clock);
  }
  // Pushes: the raw control along world x (the side's direction headless), the wanted direction.
  void Push(float side, const CKVector3& direction = {0.0f, 0.0f, 0.0f}) {
    Hero().m_speedBand = 1;
    Hero().m_rawControl = CKVector3{side, 0.0f, 0.0f};
    Hero().m_controlDirection = direction;
  }

  CSGMovable* m_pNode = nullptr;
  CGround* m_pBlock = nullptr;
  CDynamicGround* m_pMoving = nullptr;
  std::uint8_t m_u8Ledge = kNoState, m_u8Walk = kNoState;
  std::uint8_t m_u8Heroes = 1;
};

// Hero 0 leads, hero 1 follows it (standing on the floor away from the wall).
struct HeroLedgeTeamTest : HeroLedgeTest {
  HeroLedgeTeamTest() { m_u8Heroes = 2; }
};

TEST_F(HeroLedgeTest, GrabsOnlyFallingFacingTheWallAndNotRightAfterARelease) {
  const struct {
    const char* name;
    float verticalSpeed;
    CKVector3 facing;
    float lastRelease;
    bool want;
  } cases[] = {
      {"falling, facing the wall", -2.0f, {0, 0, -1}, CKHkHero::kNoTime, true},
      {"rising", 1.0f, {0, 0, -1}, CKHkHero::kNoTime, false},
      {"facing away", -2.0f, {0, 0, 1}, CKHkHero::kNoTime, false},
      {"just released", -2.0f, {0, 0, -1}, 9.8f, false},
      {"released long ago", -2.0f, {0, 0, -1}, 9.0f, true},
  };
  for (const auto& c : cases) {
    Falling(0.0f, c.facing, c.verticalSpeed);
    Hero().m_lastReleaseTime = c.lastRelease;
    EXPECT_EQ(CanHang(10.0f), c.want) << c.name;
  }
  Byte(TuningByte::GrabEdges, 0);
  Falling(0.0f, CKVector3{0.0f, 0.0f, -1.0f});
  EXPECT_FALSE(CanHang(10.0f)) << "grabbing not enabled";
}

TEST_F(HeroLedgeTest, HangsBelowTheTopAndClimbsUp) {
  HangAt(0.0f);
  CKHkHero& hero = Hero();
  EXPECT_NEAR(hero.m_ledgePoint.y, 2.0f, 0.01f);
  EXPECT_NEAR(hero.m_ledgeNormal.z, -1.0f, 1e-4f);
  EXPECT_NEAR(hero.m_position.y, hero.m_ledgePoint.y - kDepth, 1e-4f);
  EXPECT_NEAR(hero.m_position.z, hero.m_ledgePoint.z + kGap + kRadius, 1e-4f);
  EXPECT_NE(hero.W(1) & kW1Hanging, 0u);
  EXPECT_NE(hero.W(2) & kW2OnLedge, 0u);
  EXPECT_EQ(hero.GetAuxiliaryGround(), m_pBlock) << "objects see the ground the hero hangs from";

  hero.W(1) |= kW1JumpControl;
  Byte(TuningByte::ClimbUp, 0);
  Frame(10.1f);
  EXPECT_EQ(hero.m_ledgeState, 2) << "climbing up not allowed";
  Byte(TuningByte::ClimbUp, 1);
  Frame(10.12f);
  EXPECT_EQ(hero.m_ledgeState, 10);
  hero.W(0) |= kW0MainAnimationEnds;
  Frame(10.14f);
  EXPECT_EQ(hero.W(2) & kW2OnLedge, 0u) << "on top: the condition lets go";
  EXPECT_EQ(hero.GetAuxiliaryGround(), nullptr);
  EXPECT_NEAR(hero.m_position.y, 2.0f, 0.01f);
  EXPECT_LT(hero.m_position.z, 0.0f) << "on the block";
  hero.m_movement.SwitchTo(&hero, &m_Clock, m_u8Walk);
  EXPECT_EQ(hero.m_ledgeState, 0);
  EXPECT_NE(hero.W(0) & kW0Landed, 0u) << "climbed up: landed, not falling";
  EXPECT_FALSE(hero.IsAirborne());
}

TEST_F(HeroLedgeTest, WithoutShimmyOnlyHangClimbOrLetGo) {
  Byte(TuningByte::Shimmy, 0);
  HangAt(0.0f);
  CKHkHero& hero = Hero();
  const float x = hero.m_position.x;
  Push(1.0f);
  for (int i = 0; i < 5; ++i) Frame(10.1f + 0.02f * i);
  EXPECT_EQ(hero.m_ledgeState, 2);
  EXPECT_FLOAT_EQ(hero.m_position.x, x);
  Push(0.0f, CKVector3{0.0f, 0.0f, 1.0f});
  hero.W(1) |= kW1JumpControl;
  Frame(10.3f);
  EXPECT_EQ(hero.W(2) & kW2WallJump, 0u) << "no jump off backwards";
  EXPECT_EQ(hero.m_ledgeState, 10) << "it climbs up";
}

TEST_F(HeroLedgeTest, ShimmiesAndSlidesBackFromAnEndAndStaysAtABlockedEnd) {
  HangAt(0.0f);
  CKHkHero& hero = Hero();
  Push(-1.0f);  // left: along +S (east)
  Frame(10.1f);
  EXPECT_EQ(hero.m_ledgeState, 3);
  EXPECT_NE(hero.W(2) & kW2LedgeTravel, 0u);
  const float x = hero.m_position.x;
  Frame(10.12f);
  EXPECT_NEAR(hero.m_position.x - x, 0.02f, 1e-4f) << "at the shimmy speed";

  // Grabbed near the east end (within one radius), the hero slides back west
  // at the shimmy speed until the end is one radius away.
  hero.m_movement.SwitchTo(&hero, &m_Clock, m_u8Walk);
  Push(0.0f);
  Falling(9.8f, CKVector3{0.0f, 0.0f, -1.0f});
  ASSERT_TRUE(CanHang(20.0f));
  hero.m_movement.SwitchTo(&hero, &m_Clock, m_u8Ledge);
  const float before = hero.m_position.x;
  Frame(20.02f);
  EXPECT_NEAR(hero.m_position.x, before - 0.02f, 1e-4f);
  EXPECT_NE(hero.W(2) & kW2LedgeEndNear, 0u);
  hero.W(2) &= ~kW2GrabbedLedge;
  float now = 20.02f;
  for (int i = 0; i < 50 && hero.m_ledgeState == 1; ++i) Frame(now += 0.02f);
  EXPECT_EQ(hero.m_ledgeState, 2);
  EXPECT_NEAR(hero.m_position.x, 10.0f - kRadius, 0.03f);

  // Pushing on towards the end stays hanging in sub-state 2.
  Push(-1.0f);
  for (int i = 0; i < 30; ++i) Frame(now += 0.02f);
  EXPECT_EQ(hero.m_ledgeState, 2);
  EXPECT_LT(hero.m_position.x, 10.0f - kRadius + 0.05f);
  EXPECT_NE(hero.W(2) & kW2OnLedge, 0u);
}

TEST_F(HeroLedgeTest, JumpsOffBackwardsWithoutRegrabbing) {
  HangAt(0.0f);
  CKHkHero& hero = Hero();
  Value(TuningValue::WallJumpSpeed, 3.0f);
  Value(TuningValue::WallJumpVerticalSpeed, 4.0f);
  Push(0.0f, CKVector3{0.0f, 0.0f, 1.0f});  // away from the wall
  hero.W(1) |= kW1JumpControl;
  Frame(10.1f);
  EXPECT_NE(hero.W(2) & kW2WallJump, 0u);
  EXPECT_FLOAT_EQ(hero.m_propel.m_vTargetDirection.z, 1.0f);
  EXPECT_FLOAT_EQ(hero.m_speed, 3.0f);
  EXPECT_FLOAT_EQ(hero.m_verticalSpeed, 4.0f);
  hero.m_movement.SwitchTo(&hero, &m_Clock, m_u8Walk);
  EXPECT_NE(hero.W(2) & kW2WallJump, 0u) << "leaving keeps the wall jump";
  // Still facing the wall, later, falling again: the wall jumped off is not grabbed.
  Falling(0.0f, CKVector3{0.0f, 0.0f, -1.0f});
  hero.W(2) |= kW2WallJump;
  EXPECT_FALSE(CanHang(12.0f));
}

TEST_F(HeroLedgeTest, HangsOnAMovingPlatform) {
  HangAt(22.0f);
  CKHkHero& hero = Hero();
  ASSERT_EQ(hero.m_ledgeMovingGround, m_pMoving);
  EXPECT_EQ(hero.GetHangingObject(), m_pMoving);
  const float x = hero.m_position.x;
  collision_world::Builder::MoveNode(m_pNode, 0.5f, 0.0f, 0.0f);
  m_pWorld->Refresh();
  Frame(10.1f);
  EXPECT_NEAR(hero.m_position.x, x + 0.5f, 1e-3f);
  EXPECT_EQ(hero.m_ledgeState, 2);
  // A turn about the platform's origin turns the ledge and the hero with it.
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  const float before = AngleXZFromX(&hero.m_ledgeNormal);
  m_pNode->Rotate(&up, 30.0f);
  GfxFrameGetWorldMatrix(m_pNode->GetFrame());
  m_pWorld->Refresh();
  Frame(10.12f);
  EXPECT_NEAR(std::fabs(game::WrapAnglePi(AngleXZFromX(&hero.m_ledgeNormal) - before)), 30.0f * game::kRadiansPerDegree,
              1e-3f);
  EXPECT_NE(hero.W(2) & kW2OnLedge, 0u);
}

// The lead handed over while the leader shimmies with Left held: the demoted hero's
// controls are cleared and computed again from the empty block, so it hangs where it is.
TEST_F(HeroLedgeTeamTest, AHeroDemotedWhileShimmyingStopsWhereItIs) {
  HangAt(0.0f);
  CKHkHero& hero = Hero();
  Push(-1.0f);
  Frame(10.1f);
  ASSERT_EQ(hero.m_ledgeState, 3) << "shimmying";
  m_pTeam->SwitchHero(0, 1, true, false, true, false, false);
  ASSERT_FALSE(hero.IsLeader());
  ASSERT_TRUE(m_Heroes[1]->IsLeader());
  EXPECT_EQ(hero.m_speedBand, 0);
  EXPECT_EQ(hero.m_controlAxisX, 0);
  EXPECT_FLOAT_EQ(hero.m_rawControl.x, 0.0f);
  EXPECT_FLOAT_EQ(hero.m_controlDirection.x, 0.0f);
  const float x = hero.m_position.x;
  float now = 10.1f;
  for (int i = 0; i < 120; ++i) Frame(now += 0.02f);
  EXPECT_NEAR(hero.m_position.x, x, 1e-4f) << "no push is left to shimmy on";
  EXPECT_NE(hero.W(2) & kW2OnLedge, 0u) << "still hanging";
}

TEST_F(HeroLedgeTest, LetsGoAndFallsFromTheControlSeven) {
  HangAt(0.0f);
  CKHkHero& hero = Hero();
  hero.W(4) |= kW4Control7;
  EXPECT_FALSE(CanHang(10.1f));
  EXPECT_FLOAT_EQ(hero.m_lastReleaseTime, 10.1f);
  hero.m_movement.SwitchTo(&hero, &m_Clock, m_u8Walk);
  EXPECT_TRUE(hero.IsAirborne()) << "leaving a hang falls";
  EXPECT_NE(hero.W(3) & kW3LetGo, 0u);
  EXPECT_NE(hero.W(2) & kW2LeftLedge, 0u);
  EXPECT_EQ(hero.W(1) & kW1Hanging, 0u);
  EXPECT_EQ(hero.GetAuxiliaryGround(), nullptr);
}

}  // namespace
