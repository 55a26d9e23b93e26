// The follow camera: its stops, the player's turn and zoom, the look point's
// shift, the automatic zoom and turn, and the free start-eye search on a small
// collision world.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "camera/detail/vec.h"
#include "camera/follow_camera.h"
#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "render/sg_movable.h"
#include "tests/camera/camera_fixture.h"

namespace {

using camera_test::Near;

std::uint8_t g_actions[8] = {};
std::uint8_t Action(std::uint32_t i) { return i < 8 ? g_actions[i] : 0; }

// A game manager whose current hero is the camera's target node.
class FollowGame : public CKGameManager {
  K_CLASS(FollowGame, CKGameManager, kFamilyLogic, 3901)
 public:
  CKObject* GetCurrentHeroNode() override { return m_pHero; }
  const CKVector3* GetCurrentHeroWantedDirection() override { return &m_vWanted; }
  CKObject* m_pHero = nullptr;
  CKVector3 m_vWanted{0.0f, 0.0f, 0.0f};
};

class FollowTest : public camera_test::CameraWorld {
 protected:
  void SetUp() override {
    CameraWorld::SetUp();
    for (auto& a : g_actions) a = 0;
    CKCameraBase::SetActionSource(&Action);
    g_pYellowPages->m_pGameManager = &m_Game;
    m_pHero = m_pWorld->Node(0, 0, 0);
    m_Game.m_pHero = m_pHero;
    m_pService->m_pTargetNode = m_pHero;
    m_pService->m_u32Flags |= CKSrvCamera::kFlagResetDone;
    m_pService->m_vShownAt = CKVector3(0, 0, 1);
    for (auto& s : m_Camera.m_aStops) s = {4.0f, 2.0f};
    for (auto& h : m_Camera.m_afLookHeights) h = 1.0f;
    m_Camera.m_fEyeSpeedLimit = 100.0f;
    m_Camera.m_fIdleTime = 1.0f;
    ASSERT_EQ(m_Camera.AfterLoad(kModeLevel), 1);
  }
  void TearDown() override {
    m_Camera.ReleaseData();
    CKCameraBase::SetActionSource(nullptr);
    g_pYellowPages->m_pGameManager = nullptr;
    CameraWorld::TearDown();
  }
  void Target(const CKVector3& p) {
    m_pService->m_vTargetPoint = p;
    m_pService->m_vSectorTestPoint = p;
  }
  // The camera's facing angle about the vertical, degrees from +z towards +x.
  float Facing() const {
    const GfxV3d& at = m_Camera.GetMatrix()->at;
    return std::atan2(at.x, at.z) * 57.29578f;
  }
  void Run(int frames, float dt = 1.0f / 60.0f) {
    for (int i = 0; i < frames; ++i) m_Camera.Update(dt);
  }

  FollowGame m_Game;
  CSGMovable* m_pHero = nullptr;
  CKCameraClassicTrack2 m_Camera;
};

TEST_F(FollowTest, EqualStopsKeepTheEyeAtStopTwoBehindTheHero) {
  Target({0, 0, 0});
  m_Camera.Start(nullptr);
  EXPECT_TRUE(Near(m_Camera.m_vEye, {0, 2, -4}));
  EXPECT_TRUE(Near(m_Camera.m_vLookAt, {0, 1, 0}));
  // The hero wanders: the eye stays 4 behind and 2 above it, looking 1 above it.
  const CKVector3 walk[] = {{0.1f, 0, 0.2f}, {0.5f, 0.1f, 0.3f}, {1.0f, 0.1f, -0.2f}, {0.4f, 0, -1.0f}};
  for (const CKVector3& p : walk) {
    Target(p);
    m_Camera.Update(1.0f / 60.0f);
    EXPECT_NEAR(camera::HorizontalDistance(m_Camera.m_vEye, p), 4.0f, 1e-4f);
    EXPECT_NEAR(m_Camera.m_vEye.y - p.y, 2.0f, 1e-4f);
    EXPECT_TRUE(Near(m_Camera.m_vLookAt, {p.x, p.y + 1.0f, p.z}));
  }
}

TEST_F(FollowTest, FullTurnInputTurnsByTheTurnSpeedAndTheInversionFlipsIt) {
  m_Camera.m_fTurnSpeed = 90.0f;
  m_Camera.m_fTurnAcceleration = 1.0e7f;
  for (const bool inverted : {false, true}) {
    m_Game.CommittedSettings().m_u8Option30 = inverted ? 1 : 0;
    Target({0, 0, 0});
    m_Camera.Start(nullptr);
    g_actions[3] = 255;
    Run(60);
    g_actions[3] = 0;
    const float turned = inverted ? -90.0f : 90.0f;
    // The eye turned a quarter round the look-at, 4 away.
    EXPECT_NEAR(std::remainder(Facing() - turned, 360.0f), 0.0f, 0.05f) << inverted;
    EXPECT_NEAR(camera::HorizontalDistance(m_Camera.m_vEye, {0, 0, 0}), 4.0f, 1e-3f);
    EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagHandMoved);
  }
  // A turn of exactly 360 degrees in one step wraps to 0: no rotation.
  m_Game.CommittedSettings().m_u8Option30 = 0;
  m_Camera.m_fTurnSpeed = 360.0f;
  Target({0, 0, 0});
  m_Camera.Start(nullptr);
  g_actions[3] = 255;
  m_Camera.Update(1.0f);
  EXPECT_TRUE(Near(m_Camera.m_vEye, {0, 2, -4}));
}

TEST_F(FollowTest, ZoomStaysBetweenStopZeroAndTheFartherOfStopsOneAndTwo) {
  m_Camera.m_aStops[0] = {2.0f, 1.0f};
  m_Camera.m_aStops[1] = {6.0f, 3.0f};
  m_Camera.m_aStops[2] = {4.0f, 2.0f};
  m_Camera.m_fZoomSpeed = 10.0f;
  m_Camera.m_fZoomAcceleration = 100.0f;
  struct Case {
    bool inverted;
    std::uint32_t action;
    float distance;
  };
  // Action 0 zooms out, action 1 in; the inversion swaps them.
  for (const Case c : {Case{false, 0, 6.0f}, Case{false, 1, 2.0f}, Case{true, 0, 2.0f}, Case{true, 1, 6.0f}}) {
    m_Game.CommittedSettings().m_u8Option29 = c.inverted ? 1 : 0;
    Target({0, 0, 0});
    m_Camera.Start(nullptr);
    g_actions[c.action] = 255;
    for (int i = 0; i < 180; ++i) {
      m_Camera.Update(1.0f / 60.0f);
      ASSERT_LE(m_Camera.m_fCurrentDistance, 6.0f + 1e-5f);
      ASSERT_GE(m_Camera.m_fCurrentDistance, 2.0f - 1e-5f);
    }
    g_actions[c.action] = 0;
    EXPECT_NEAR(m_Camera.m_fCurrentDistance, c.distance, 1e-4f) << c.inverted << " " << c.action;
    EXPECT_NEAR(camera::HorizontalDistance(m_Camera.m_vEye, {0, 0, 0}), c.distance, 1e-3f);
  }
}

TEST_F(FollowTest, TheLookPointShiftsTheFollowPoint) {
  m_Camera.m_fLookRadius = 5.0f;
  m_Camera.m_fLookOffsetScale = 0.2f;
  m_Camera.m_fLookSideLimit = 0.5f;
  Target({0, 0, 0});
  m_Camera.Start(nullptr);  // facing +z
  m_pService->m_pLookNode = m_pHero;
  struct Case {
    float radius;
    CKVector3 look, follow;
  };
  const Case cases[] = {
      // Exactly at the radius counts as far: a shift of scale x radius, no side limit.
      {5.0f, {0, 0, 5}, {0, 0, 1}},
      // Inside: half the way, limited along the facing.
      {5.0f, {0, 0, 4}, {0, 0, 0.5f}},
      {5.0f, {2, 0, 0}, {1, 0, 0}},
      // A radius of 0 treats every look point as far; a look point on the target gives no shift.
      {0.0f, {0, 0, 4}, {0, 0, 0}},
      {5.0f, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    m_Camera.m_fLookRadius = c.radius;
    m_pService->m_vLookPoint = c.look;
    EXPECT_TRUE(Near(m_Camera.GetFollowPoint(), c.follow)) << c.look.x << " " << c.look.z << " r " << c.radius;
  }
  m_pService->m_pLookNode = nullptr;
}

TEST_F(FollowTest, AHeroWalkingStraightAwayDrawsTheCameraToStopTwo) {
  m_Camera.m_aStops[0] = {2.0f, 2.0f};
  m_Camera.m_aStops[2] = {4.0f, 2.0f};
  Target({0, 0, 0});
  m_Camera.Start(nullptr);
  m_Camera.m_fCurrentDistance = 2.0f;
  m_Camera.PlaceEye({0, 0, 0}, m_Camera.GetAimPoint());
  for (int i = 1; i <= 30; ++i) {
    Target({0, 0, 0.1f * static_cast<float>(i)});
    m_Camera.Update(1.0f / 60.0f);
    EXPECT_NEAR(m_Camera.m_fCurrentDistance, std::min(2.0f + 0.1f * static_cast<float>(i), 4.0f), 1e-4f) << i;
  }
}

TEST_F(FollowTest, TheAutomaticTurnFollowsTheWantedDirectionUnlessALeaderHangs) {
  m_Camera.m_fAutoTurnStrength = 1.0f;
  m_Camera.m_fAutoTurnRate = 100.0f;
  m_Game.m_vWanted = CKVector3(1, 0, 0);
  for (const bool hangs : {false, true}) {
    m_pService->m_u32Flags = CKSrvCamera::kFlagResetDone | (hangs ? CKSrvCamera::kFlagLeaderHangs : 0u);
    Target({0, 0, 0});
    m_Camera.Start(nullptr);
    m_Camera.Update(1.0f / 60.0f);
    const GfxV3d& right = m_Camera.GetMatrix()->right;
    const float side = (m_Camera.m_vLookAt.x) * right.x + m_Camera.m_vLookAt.z * right.z;
    if (hangs)
      EXPECT_EQ(m_Camera.m_fTurnOffset, 0.0f);
    else
      EXPECT_GT(std::fabs(side), 0.5f) << "the look-at moved sideways";
  }
}

// The free start-eye search: the first sweep meets a wall right behind the
// hero; narrow walls block the candidates round it.
class StartEyeTest : public FollowTest {
 protected:
  // A wall standing from y -1 to 3 between (x0, z0) and (x1, z1).
  CGround* Wall(float x0, float z0, float x1, float z1) {
    kwn::MeshRecord mesh;
    mesh.vertices = {{x0, -1, z0}, {x0, 3, z0}, {x1, 3, z1}, {x1, -1, z1}};
    mesh.triangles = {{0, 1, 3}, {1, 2, 3}};
    return m_pWorld->Mesh<CGround>(mesh, kwn::MeshKind::Ground);
  }
};

TEST_F(StartEyeTest, CandidatesAreTriedInTheirOrder) {
  enum WallId { kBehind, kFront, kBackLeft };
  struct Case {
    std::vector<WallId> walls;
    CKVector3 eye;
  };
  const float r = 4.0f * 0.70710678f;
  const Case cases[] = {
      {{}, {0, 2, -4}},                        // straight behind is free
      {{kBehind}, {0, 2, 4}},                  // then the front
      {{kBehind, kFront}, {-r, 2, -r}},        // then 45 degrees one way
      {{kBehind, kFront, kBackLeft}, {r, 2, -r}},  // and the other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walls.size());
    m_pWorld = std::make_unique<collision_world::Builder>();
    m_pHero = m_pWorld->Node(0, 0, 0);
    m_Game.m_pHero = m_pHero;
    m_pService->m_pTargetNode = m_pHero;
    std::vector<CKBase*> grounds;
    for (const WallId w : c.walls)
      grounds.push_back(w == kBehind  ? Wall(-0.5f, -1, 0.5f, -1)
                        : w == kFront ? Wall(-0.5f, 1, 0.5f, 1)
                                      : Wall(-1, -1.5f, -1, -0.5f));
    grounds.push_back(m_pWorld->Mesh<CGround>(collision_world::Flat(-20, -20, 20, 20, -5), kwn::MeshKind::Ground));
    const auto box = collision_world::Box(-50, -50, -50, 50, 50, 50);
    m_pWorld->Level({m_pWorld->Sector(0, box, m_pWorld->Cluster(box, grounds))});
    m_pWorld->Refresh();
    // The profile's sweep from the hero meets a wall half a unit behind it.
    m_Queries.m_Sweeps = {{2, CKVector3(0, 0, 3.5f)}};
    m_Camera.m_u32Flags = CKCameraBase::kFlagAdjustEye;
    Target({0, 0, 0});
    m_Camera.Start(nullptr);
    EXPECT_TRUE(Near(m_Camera.m_vEye, c.eye, 1e-3f));
  }
}

// The follow camera's own wall and ground adjustments: stops {4, 2} (far beyond
// 4.8 from the pivot), a pivot 1 above the hero at the origin, a view half
// width of 4/3 at distance 1.
class FollowEyeTest : public StartEyeTest {
 protected:
  void SetUp() override {
    StartEyeTest::SetUp();
    m_pService->m_aCollisionProfiles[0] = CKCameraCollisionProfile{0.3f, 1.0f, 0.5f, 100.0f};
    m_Camera.m_fFieldOfView = 90.0f;
    Target({0, 0, 0});
    m_Camera.Start(nullptr);
    m_Camera.m_u32Flags = CKCameraBase::kFlagAdjustEye | CKCameraBase::kFlagKeepAboveGround;
  }
  void World(const std::vector<CKBase*>& grounds) {
    const auto box = collision_world::Box(-50, -50, -50, 50, 50, 50);
    m_pWorld->Level({m_pWorld->Sector(0, box, m_pWorld->Cluster(box, grounds))});
    m_pWorld->Refresh();
  }
  // AdjustEye from an eye field and last frame's eye at `from` to `to`.
  CKVector3 Adjust(const CKVector3& from, const CKVector3& to, float dt = 0.02f) {
    m_Camera.m_vEye = from;
    m_pService->m_vUnsmoothedEye = from;
    CKVector3 eye = to;
    const CKVector3 test = m_pService->m_vSectorTestPoint;
    m_Camera.AdjustEye(dt, &test, &eye);
    return eye;
  }
  CKVector3 Keep(const CKVector3& from, const CKVector3& to, const CKVector3& lookAt) {
    m_Camera.m_vEye = from;
    CKVector3 eye = to;
    m_Camera.KeepEyeAboveGround(&lookAt, &eye);
    return eye;
  }
};

TEST_F(FollowEyeTest, ItsFiltersAndItsFarRule) {
  struct Case {
    bool look;
    float fieldZ;  // the eye field's distance behind the pivot
    std::vector<std::uint32_t> sweepExcludes;
  };
  // Near sweep, final sweep, second sweep with the check filter; far (beyond 1.2 x 4), no near sweep.
  const Case cases[] = {{false, -4.0f, {0x80, 0x180, 0x180}},
                        {true, -4.0f, {0x80, 0x280, 0x280}},
                        {false, -4.9f, {0x180, 0x180}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldZ);
    m_pService->m_pLookNode = c.look ? m_pHero : nullptr;
    m_Queries.m_SweepFilters.clear();
    m_Queries.m_EdgeFilters.clear();
    EXPECT_TRUE(Near(Adjust({0, 2, c.fieldZ}, {0, 2, c.fieldZ}), {0, 2, c.fieldZ}));
    std::vector<std::uint32_t> excludes;
    for (const CKCollisionFilter& f : m_Queries.m_SweepFilters) excludes.push_back(f.m_u32Exclude);
    EXPECT_EQ(excludes, c.sweepExcludes);
    EXPECT_EQ(m_Queries.m_SweepFilters.back().m_u32Include, 8u) << "the second sweep uses the check filter";
    ASSERT_EQ(m_Queries.m_EdgeFilters.size(), 1u);
    EXPECT_EQ(m_Queries.m_EdgeFilters[0].m_u32Include, 8u);
    EXPECT_EQ(m_Queries.m_EdgeFilters[0].m_u32Exclude, c.look ? 0x280u : 0x180u);
  }
  m_pService->m_pLookNode = nullptr;
}

TEST_F(FollowEyeTest, TheSecondSweepStartsTheSmoothingUnlessTheGroundLiesBelowTheEdge) {
  struct Case {
    std::uint32_t groundState;
    bool eyeOnGround;  // service flag 0x800
    float edgeHeight;
    bool smoothing;
  };
  const Case cases[] = {
      {kGroundNone, false, 0.5f, true},       // no ground under the eye: a contact
      {kGroundAtOrBelow, false, 0.5f, false},  // the ground lies below the edge: as free
      {kGroundAtOrBelow, false, -0.5f, true},  // an edge below the ground
      {kGroundAtOrBelow, true, 0.5f, true},    // the eye was kept on the ground
  };
  CKCameraWallSmoothing& ws = m_pService->m_WallSmoothing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edgeHeight);
    ws = CKCameraWallSmoothing{};
    m_pService->m_u32Flags = c.eyeOnGround ? CKSrvCamera::kFlagEyeOnGround : 0u;
    m_pService->m_EyeGround.m_Contact.Reset();
    m_pService->m_EyeGround.m_Contact.m_u32State = c.groundState;
    m_pService->m_EyeGround.m_Contact.m_vPoint = CKVector3(0, 0, -4);
    m_Camera.m_fCurrentDistance = 3.0f;
    m_Queries.m_Sweeps = {{0, {}}, {0, {}}, {2, {0, 0, 1.5f}, c.edgeHeight}};
    Adjust({0, 2, -4}, {0, 2, -4});
    EXPECT_EQ((ws.m_u8Flags & CKCameraWallSmoothing::kRunning) != 0, c.smoothing);
    if (!c.smoothing) continue;
    // The free distance is the current distance (below the stops' 4); the goal lies that far behind the pivot.
    EXPECT_FLOAT_EQ(ws.m_fFreeDistance, 3.0f);
    EXPECT_NEAR(ws.m_fGoalZ, -3.0f, 1e-5f);
  }
}

TEST_F(FollowEyeTest, TheSmoothingIsSpeedLimitedAndThePushGivesWaySlowly) {
  // The spring (stiffness 100) would start at 2 x 10 x 3 units a second; the eye speed limit holds it to 1.
  m_Camera.m_fEyeSpeedLimit = 1.0f;
  CKCameraWallSmoothing& ws = m_pService->m_WallSmoothing;
  ws.m_u8Flags = CKCameraWallSmoothing::kRunning;
  ws.m_fSmoothedZ = -4.0f;
  ws.m_fGoalZ = -1.0f;
  m_pService->m_u32Flags = 0;
  const CKVector3 eye = Adjust({0, 2, -4}, {0, 2, -4}, 0.1f);
  EXPECT_NEAR(eye.z, -3.9f, 1e-5f);
  EXPECT_NEAR(ws.m_fSpeed, -1.0f, 1e-5f);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagViewJump) << "a smoothing step is a jump";

  // Moving 1 into a push loses at most 2 x dt of that motion a frame.
  ws = CKCameraWallSmoothing{};
  m_pService->m_u32Flags = CKSrvCamera::kFlagCollisionPush;
  m_pService->m_vCollisionPush = CKVector3(0, 0, -0.5f);
  m_pService->m_fEyeVolumeRadius = 2.0f;
  EXPECT_TRUE(Near(Adjust({0, 2, -4}, {0, 2, -3}, 0.1f), {0, 2, -3.2f}));
}

TEST_F(FollowEyeTest, TheMidHeightRayPutsTheEyeBeforeAMesh) {
  // A wall across z = -2 (y from -1 to 3); the ray runs from (0, 0.5, 0) to the eye.
  struct Case {
    bool underside;
    std::uint32_t groundState;  // of the eye's ground query, its point 1 high
    bool groundIsTheWall;
    bool loose;
    CKVector3 eye, want;
  };
  const Case cases[] = {
      {false, kGroundNone, false, false, {0, 2, -4}, {0, 1.25f, -2}},      // the hit above the pivot
      {false, kGroundNone, false, false, {0, 0.2f, -4}, {0, 0.35f, -2}},   // the hit above the eye
      {false, kGroundNone, false, false, {0, 0.9f, -4}, {0, 0.9f, -4}},    // below both: kept
      {false, kGroundNone, false, true, {0, 2, -4}, {0, 2, -4}},           // steered by hand: no ray
      {true, kGroundNone, false, false, {0, 2, -4}, {0, 1.25f, -2}},       // an underside below the eye
      {true, kGroundAtOrBelow, false, false, {0, 2, -4}, {0, 2, -4}},      // above the ground and the target
      {true, kGroundNone, true, false, {0, 2, -4}, {0, 2, -4}},            // the eye's own ground
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.underside << c.groundState << c.groundIsTheWall << c.loose << c.eye.y);
    m_pWorld = std::make_unique<collision_world::Builder>();
    CGround* wall = Wall(-1, -2, 1, -2);
    if (c.underside) wall->m_u16Flags |= kCollisionUnderside;
    World({wall});
    m_pService->m_u32Flags = 0;
    m_pService->m_EyeGround.m_Contact.Reset();
    m_pService->m_EyeGround.m_Contact.m_u32State = c.groundState;
    m_pService->m_EyeGround.m_Contact.m_vPoint = CKVector3(0, 1, -4);
    if (c.groundIsTheWall) m_pService->m_EyeGround.m_Contact.m_pGround = wall;
    m_Camera.m_u32Flags = CKCameraBase::kFlagAdjustEye | (c.loose ? CKCameraBase::kFlagLooseAdjust : 0u);
    m_Camera.m_fIdleTimer = 0.5f;
    const CKVector3 eye = Adjust(c.eye, c.eye);
    EXPECT_TRUE(Near(eye, c.want, 1e-3f));
    const bool moved = !Near(c.want, c.eye, 1e-3f);
    EXPECT_EQ(m_pService->m_u32Flags & (CKSrvCamera::kFlagHoldViewJump | CKSrvCamera::kFlagEyeOnGround),
              moved ? CKSrvCamera::kFlagHoldViewJump | CKSrvCamera::kFlagEyeOnGround : 0u);
    EXPECT_EQ(m_Camera.m_fIdleTimer, moved ? FLT_MAX : 0.5f);
  }
}

TEST_F(FollowEyeTest, OverAGroundTheClearanceIsAtLeastTheHalfWidthAndADeepLookAtRaisesIt) {
  World({m_pWorld->Mesh<CGround>(collision_world::Flat(-10, -10, 10, 10, 0.0f), kwn::MeshKind::Ground)});
  const float w = 4.0f / 3.0f;
  struct Case {
    float clearance, lookAtY, eyeY;
    bool idleStops;
  };
  const Case cases[] = {
      {0.0f, 0.5f, 0.001f + w, false},     // the half width over the clearance + 0.01
      {2.0f, 0.5f, 0.001f + 2.01f, false},  // the clearance + 0.01 over the half width
      // A look-at 3 under the ground point: at least half its depth along the normal (0.001 + 1.5005).
      {0.0f, -3.0f, 0.001f + 0.5f * 3.001f, true},
      {0.0f, -0.4f, 0.001f + w, false},  // within 0.5 under it: no further rise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookAtY);
    m_Camera.m_fGroundClearance = c.clearance;
    m_Camera.m_fIdleTimer = 0.5f;
    EXPECT_NEAR(Keep({0, 0.5f, -4}, {0, 0.5f, -4}, {0, c.lookAtY, 0}).y, c.eyeY, 1e-4f);
    EXPECT_EQ(m_Camera.m_fIdleTimer, c.idleStops ? FLT_MAX : 0.5f);
  }
}

TEST_F(FollowEyeTest, WithoutAGroundTheEyeStopsWhereTheAimPointsSegmentCrossesAnEdge) {
  World({});
  // The aim point is 1 above the hero.
  const CKVector3 aim = m_Camera.GetAimPoint();
  ASSERT_TRUE(Near(aim, {0, 1, 0}));
  CKCameraEdgeHit first;
  first.m_fFraction = 0.5f;
  first.m_fNormalZ = 1.0f;
  CKCameraEdgeHit second;
  second.m_fFraction = 0.25f;
  // Both crossed: the eye stops on the aim point's crossing.
  m_Queries.m_Edges = {first, second};
  m_Queries.m_EdgeRays.clear();
  EXPECT_TRUE(Near(Keep({0, 2, -4}, {0, 3, -8}, aim), {0, 1.5f, -2}));
  ASSERT_EQ(m_Queries.m_EdgeRays.size(), 2u);
  EXPECT_TRUE(Near(m_Queries.m_EdgeRays[0].m_vOrigin, {0, 2, -4})) << "the eye field's segment first";
  EXPECT_TRUE(Near(m_Queries.m_EdgeRays[1].m_vOrigin, aim));
  // Only the eye field's segment crosses: 0.1 out from its crossing along the edge's normal.
  m_Queries.m_Edges = {first};
  EXPECT_TRUE(Near(Keep({0, 2, -4}, {0, 3, -8}, aim), {0, 2.5f, -5.9f}));
}

TEST_F(FollowEyeTest, AHeroUnderItsGroundPlaneKeepsTheCamerasHeight) {
  m_Camera.m_u32Flags = 0;
  m_Camera.m_aStops[0] = {4.0f, 1.0f};
  m_Camera.m_aStops[1] = {4.0f, 4.0f};
  for (const bool request : {false, true}) {
    SCOPED_TRACE(request);
    Target({0, 0, 0});
    m_Camera.Start(nullptr);
    ASSERT_NEAR(m_Camera.m_vEye.y, 2.0f, 1e-5f);
    m_pService->m_u32Flags = CKSrvCamera::kFlagResetDone | (request ? CKSrvCamera::kFlagGroundPlaneRequest : 0u);
    m_pService->m_vPlanePoint = CKVector3(0, 0, 0);
    // The hero drops 1 under the plane point: the eye stays at 2 with the request, else follows at 2 above.
    Target({0, -1, 0});
    m_Camera.Update(1.0f / 60.0f);
    EXPECT_NEAR(m_Camera.m_vEye.y, request ? 2.0f : 1.0f, 1e-4f);
    EXPECT_NEAR(m_Camera.m_fCurrentHeight, request ? 3.0f : 2.0f, 1e-4f);
  }
}

TEST_F(FollowTest, WithoutAMatrixTheCameraDoesNothing) {
  m_Camera.ReleaseData();
  m_Camera.m_vEye = CKVector3(1, 2, 3);
  Target({0, 0, 0});
  m_Camera.Start(nullptr);
  m_Camera.Update(0.1f);
  EXPECT_TRUE(Near(m_Camera.m_vEye, {1, 2, 3}));
}

}  // namespace

namespace {

kwn::KwnBytes FollowBase() {
  kwn::KwnBytes out;
  out.U32(0).U8(0).U8(0).U8(0).F32(100.0f).F32(70.0f);
  for (int i = 0; i < 6; ++i) out.F32(0.0f);
  out.NullRef().U8(0).NullRef().U8(0).U32(0).F32(0.0f).F32(0.0f).U8(0);
  return out;
}

TEST_F(FollowTest, TheRecordReadsItsFieldsInOrderAndACutRecordFails) {
  kwn::KwnBytes full = FollowBase();
  float value = 1.0f;
  for (int i = 0; i < 4 + 6 + 12 + 11; ++i) full.F32(value++);
  CKCameraClassicTrack2 camera;
  ASSERT_EQ(camera_test::LoadRecord(&camera, full.Take()), 1);
  EXPECT_EQ(camera.m_fZoomSpeed, 1.0f);
  EXPECT_EQ(camera.m_fTurnAcceleration, 4.0f);
  EXPECT_EQ(camera.m_afLookHeights[5], 10.0f);
  EXPECT_EQ(camera.m_aStops[0].m_fDistance, 11.0f);
  EXPECT_EQ(camera.m_aStops[5].m_fHeight, 22.0f);
  EXPECT_EQ(camera.m_fAutoTurnStrength, 23.0f);
  EXPECT_EQ(camera.GetGroundClearance(), 26.0f);
  EXPECT_EQ(camera.m_fBlendRiseRate, 33.0f);

  kwn::KwnBytes cut = FollowBase();
  for (int i = 0; i < 20; ++i) cut.F32(1.0f);
  CKCameraClassicTrack2 cutCamera;
  EXPECT_EQ(camera_test::LoadRecord(&cutCamera, cut.Take()), 0);
}

}  // namespace
