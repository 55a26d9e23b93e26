// The camera base: its record, the view helpers, condition 0, and the eye
// adjustments against walls (scripted sweeps) and grounds (small meshes).

#include <gtest/gtest.h>

#include <cmath>

#include "camera/camera_fog_datas.h"
#include "camera/camera_tracks.h"
#include "core/world/mesh_kluster.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "tests/camera/camera_fixture.h"

namespace {

using camera_test::LoadRecord;
using camera_test::Near;

struct BaseFields {
  std::uint32_t flags = 0;
  std::uint8_t eyeSet = 1, lookSet = 2, lookHeight = 3, profile = 4;
  float fov = 70.0f;
  CKVector3 eye{1, 2, 3}, look{4, 5, 6};
  KwnObjectRef fog = kKwnNullRef;
};

kwn::KwnBytes BaseRecord(const BaseFields& f) {
  kwn::KwnBytes out;
  out.U32(f.flags).U8(f.eyeSet).U8(f.lookSet).U8(f.lookHeight).F32(250.0f).F32(f.fov);
  out.F32(f.eye.x).F32(f.eye.y).F32(f.eye.z).F32(f.look.x).F32(f.look.y).F32(f.look.z);
  out.NullRef().U8(f.profile).Ref(f.fog).U8(1).U32(12).F32(3.0f).F32(0.5f).U8(1);
  return out;
}

kwn::Bytes FogRecord() {
  return kwn::KwnBytes().U8(10).U8(20).U8(30).U8(40).F32(100.0f).F32(0.2f).U8(1).U8(2).U8(3).U8(4).F32(0.5f)
      .F32(50.0f).F32(0.3f).Take();
}

TEST(CameraBase, RecordFogAndIndexChecks) {
  CKCameraFogDatas fog;
  ASSERT_EQ(LoadRecord(&fog, FogRecord()), 1);
  EXPECT_EQ(fog.m_au8MainColor[0], 10);
  EXPECT_EQ(fog.m_au8MainColor[3], 40);
  EXPECT_FLOAT_EQ(fog.m_fMainFogStart, 100.0f);
  EXPECT_FLOAT_EQ(fog.m_fBackgroundFogDensity, 0.3f);

  CKCameraFixTrack camera;
  BaseFields f;
  f.fog = 0;
  ASSERT_EQ(LoadRecord(&camera, BaseRecord(f).F32(1.5f).F32(30.0f).Take(), {&fog}), 1);
  EXPECT_EQ(camera.m_u8CollisionProfile, 4);
  EXPECT_EQ(camera.m_u8LookHeightIndex, 3);
  EXPECT_EQ(camera.m_u32ExitTransition, 12u);
  EXPECT_FLOAT_EQ(camera.m_fRollSwingAmplitude, 3.0f);
  EXPECT_EQ(camera.m_u8LineOfSight, 1);
  EXPECT_FLOAT_EQ(camera.GetRoll(), 30.0f);
  EXPECT_EQ(&camera.GetFogDatas(), &fog);

  // Indices past their tables read as 0; a camera without fog data answers the defaults.
  BaseFields bad;
  bad.eyeSet = 13;
  bad.lookSet = 200;
  bad.lookHeight = 10;
  bad.profile = 10;
  CKCameraFixTrack other;
  ASSERT_EQ(LoadRecord(&other, BaseRecord(bad).F32(0).F32(0).Take()), 1);
  EXPECT_EQ(other.m_u8EyeSmoothingSet, 0);
  EXPECT_EQ(other.m_u8LookSmoothingSet, 0);
  EXPECT_EQ(other.m_u8LookHeightIndex, 0);
  EXPECT_EQ(other.m_u8CollisionProfile, 0);
  const CKCameraFogDatas& defaults = other.GetFogDatas();
  EXPECT_FLOAT_EQ(defaults.m_fMainFogStart, 0.01f);
  EXPECT_FLOAT_EQ(defaults.m_fBackgroundFarShare, 100.0f);
  EXPECT_FLOAT_EQ(defaults.m_fBackgroundFogDensity, 100.0f);

  kwn::Bytes cut = BaseRecord(f).F32(1.5f).Take();
  CKCameraFixTrack short1;
  EXPECT_EQ(LoadRecord(&short1, cut, {&fog}), 0) << "the track's own fields cut off";
  cut.resize(20);
  EXPECT_EQ(LoadRecord(&short1, cut, {&fog}), 0) << "the base record cut off";
}

TEST(CameraBase, ViewHalfSizeAndLookAtMatrix) {
  CKCamera camera;
  camera.m_fFieldOfView = 90.0f;
  float h = 0.0f, w = 0.0f;
  camera.GetViewHalfSize(1.0f, &h, &w);
  EXPECT_NEAR(h, 1.0f, 1e-5f);
  EXPECT_NEAR(w, 4.0f / 3.0f, 1e-5f) << "4/3 without a viewport";
  camera.GetViewHalfSize(3.0f, &h, &w);
  EXPECT_NEAR(h, 3.0f, 1e-5f);

  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 up(0, 1, 0);
  const CKVector3 ahead(0, 0, 5);
  CKCameraBase::BuildLookAtMatrix(&ahead, &up, &m);
  EXPECT_TRUE(Near(*CKVector3::From(&m.at), {0, 0, 1}));
  EXPECT_TRUE(Near(*CKVector3::From(&m.right), {1, 0, 0}));
  EXPECT_TRUE(Near(*CKVector3::From(&m.up), {0, 1, 0}));
  // Straight up (within one degree): the previous right row keeps the frame.
  const CKVector3 above(0, 10, 0.01f);
  CKCameraBase::BuildLookAtMatrix(&above, &up, &m);
  EXPECT_TRUE(Near(*CKVector3::From(&m.right), {1, 0, 0}, 1e-3f));
  EXPECT_TRUE(Near(*CKVector3::From(&m.up), {0, 0, -1}, 1e-2f));
  EXPECT_EQ(m.type & 0x20003u, 0u);
  // The point at the position: nothing changes.
  const CKMatrix before = m;
  const CKVector3 here(0, 0, 0);
  CKCameraBase::BuildLookAtMatrix(&here, &up, &m);
  EXPECT_TRUE(Near(*CKVector3::From(&m.up), *CKVector3::From(&before.up)));
}

class CameraEyeTest : public camera_test::CameraWorld {
 protected:
  void SetUp() override {
    CameraWorld::SetUp();
    m_pService->m_aCollisionProfiles[0] = CKCameraCollisionProfile{0.3f, 0.0f, 0.5f, 100.0f};
    m_Camera.m_fFieldOfView = 90.0f;  // half width 4/3 at distance 1
  }
  CKCamera m_Camera;
};

TEST_F(CameraEyeTest, ConditionZeroIsTheCurrentCamera) {
  CKBindRequest request(0);
  EXPECT_EQ(m_Camera.BindCondition(&request, 0), 0);
  EXPECT_FALSE(request.Evaluate());
  m_pService->m_pCurrentCamera = &m_Camera;
  EXPECT_TRUE(request.Evaluate());
  CKBindRequest other(1);
  EXPECT_EQ(m_Camera.BindCondition(&other, 0), 1);
  EXPECT_EQ(m_Camera.BindCondition(&request, 1), 1);
  m_pService->m_pCurrentCamera = nullptr;
}

TEST_F(CameraEyeTest, WithoutItsFlagsTheEyePassesThrough) {
  m_pService->m_u32Flags = CKSrvCamera::kFlagCollisionPush | CKSrvCamera::kFlagEyeContact;
  m_pService->m_WallSmoothing.m_u8Flags = CKCameraWallSmoothing::kBits;
  const CKVector3 target(0, 0, 0);
  CKVector3 eye(3, -10, 4);
  m_Camera.AdjustEye(0.02f, &target, &eye);
  m_Camera.KeepEyeAboveGround(&target, &eye);
  EXPECT_TRUE(Near(eye, {3, -10, 4}));
  EXPECT_EQ(m_pService->m_u32Flags, 0u);
  EXPECT_EQ(m_pService->m_WallSmoothing.m_u8Flags, 0);
  EXPECT_EQ(m_Queries.m_u32SweepsAsked, 0u);
}

TEST_F(CameraEyeTest, AdjustEyeSweepsPushAndEdges) {
  m_Camera.m_u32Flags = CKCameraBase::kFlagAdjustEye;
  const CKVector3 target(0, 0, 0);
  m_Camera.m_vEye = CKVector3(0, 1, 10);
  m_pService->m_vUnsmoothedEye = CKVector3(0, 1, 10);

  // Free: the eye stays; a first sweep in contact moves it by the correction.
  CKVector3 eye(0, 1, 10);
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_TRUE(Near(eye, {0, 1, 10}));
  EXPECT_EQ(m_Queries.m_u32SweepsAsked, 2u) << "the first and the final sweep";
  m_Queries.m_Sweeps = {{2, {0, 0, -0.5f}}};
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_TRUE(Near(eye, {0, 1, 9.5f}));
  EXPECT_TRUE(m_pService->m_WallSmoothing.m_u8Flags & CKCameraWallSmoothing::kLastTouched);

  // Raised onto a ground above it last frame: back to the unsmoothed eye first.
  m_pService->m_u32Flags = CKSrvCamera::kFlagEyeRaised;
  m_pService->m_EyeGround.m_Contact.m_u32State = kGroundFar;
  eye = CKVector3(3, 3, 3);
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_TRUE(Near(eye, {0, 1, 10}));
  m_pService->m_EyeGround.m_Contact.m_u32State = kGroundNone;

  // The collision push: motion into it is removed, then out by what exceeds half the eye volume's radius.
  m_pService->m_u32Flags = CKSrvCamera::kFlagCollisionPush;
  m_pService->m_vCollisionPush = CKVector3(0, 0, 2);
  m_pService->m_fEyeVolumeRadius = 1.0f;
  eye = CKVector3(1, 1, 9);
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_TRUE(Near(eye, {1, 1, 11.5f}));
  m_pService->m_u32Flags = 0;

  // An edge between the raised pivot and the eye: the eye is lowered under the line over it.
  // O = (0, 4/3, 0); the crossing at half way lies 0.5 above the edge: Q.y = O.y + 0.5 - 0.5 + 0.02.
  m_Camera.m_fFieldOfView = 90.0f;
  CKCameraEdgeHit edge;
  edge.m_fFraction = 0.5f;
  edge.m_fHeightAboveEdge = 0.5f;
  m_Queries.m_Edges = {edge};
  eye = CKVector3(0, 1, 10);
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_NEAR(eye.y, 0.04f, 1e-4f);
  EXPECT_TRUE(m_pService->m_WallSmoothing.m_u8Flags & CKCameraWallSmoothing::kEyeHeld);
  // An edge with an upper line drops a correction that goes below the target.
  edge.m_u8Flags = 1;
  m_Queries.m_Edges = {edge};
  m_pService->m_WallSmoothing.m_u8Flags = 0;
  CKVector3 low(0, 1, 10);
  const CKVector3 highTarget(0, 0.5f, 0);
  m_Camera.AdjustEye(0.02f, &highTarget, &low);
  EXPECT_NEAR(low.y, 1.0f, 1e-4f);
}

TEST_F(CameraEyeTest, AWallBetweenPivotAndEyeStartsTheSmoothing) {
  m_Camera.m_u32Flags = CKCameraBase::kFlagAdjustEye;
  const CKVector3 target(0, 0, 0);
  m_Camera.m_vEye = CKVector3(0, 1, 5);
  m_Camera.m_vLookAt = CKVector3(0, 1, 0);
  m_pService->m_vUnsmoothedEye = CKVector3(0, 1, 5);
  CKVector3 eye(0, 1, 5);
  // The first sweep is free; the final one touches (correction -2), and so does the goal's (-3).
  m_Queries.m_Sweeps = {{0, {}}, {2, {0, 0, -2}}, {3, {0, 0, -3}}};
  m_Camera.AdjustEye(0.02f, &target, &eye);
  const CKCameraWallSmoothing& ws = m_pService->m_WallSmoothing;
  EXPECT_TRUE(ws.m_u8Flags & CKCameraWallSmoothing::kRunning);
  EXPECT_FLOAT_EQ(ws.m_fFreeDistance, 5.0f);
  EXPECT_FLOAT_EQ(ws.m_fSmoothedZ, 5.0f);
  EXPECT_NEAR(ws.m_fGoalZ, 2.0f, 1e-5f) << "out to the free distance, then corrected";
  EXPECT_TRUE(Near(eye, {0, 1, 5}));

  // The next frame the critically damped spring (stiffness 100) closes 0.12 of the 3 left.
  m_Queries.m_Sweeps = {{0, {}}, {2, {0, 0, -2}}, {2, {0, 0, -3}}};
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_NEAR(eye.z, 4.88f, 1e-4f);
  EXPECT_NEAR(ws.m_fSpeed, -6.0f, 1e-4f);

  // Within 0.2 of the goal it snaps there and skips the first sweep.
  m_pService->m_WallSmoothing.m_fSmoothedZ = 2.1f;
  m_pService->m_WallSmoothing.m_fGoalZ = 2.0f;
  m_Queries.m_u32SweepsAsked = 0;
  m_Queries.m_Sweeps.clear();
  m_Camera.AdjustEye(0.02f, &target, &eye);
  EXPECT_NEAR(eye.z, 2.0f, 1e-6f);
  EXPECT_EQ(m_Queries.m_u32SweepsAsked, 1u) << "only the final sweep";
  EXPECT_FALSE(ws.m_u8Flags & CKCameraWallSmoothing::kRunning) << "the final sweep was free";
}

class GroundTest : public CameraEyeTest {
 protected:
  void SetUp() override {
    CameraEyeTest::SetUp();
    m_Camera.m_u32Flags = CKCameraBase::kFlagKeepAboveGround;
  }
  // Sector 0 holds these grounds over [-50, 50].
  void World(const std::vector<CKBase*>& grounds) {
    const auto box = collision_world::Box(-50, -50, -50, 50, 50, 50);
    m_pWorld->Level({m_pWorld->Sector(0, box, m_pWorld->Cluster(box, grounds))});
    m_pWorld->Refresh();
  }
  CGround* Ground(const kwn::MeshRecord& record) { return m_pWorld->Mesh<CGround>(record, kwn::MeshKind::Ground); }
  // `from` is the camera's eye field, `to` the eye the track gives.
  CKVector3 Keep(const CKVector3& from, const CKVector3& to, const CKVector3& lookAt) {
    m_Camera.m_vEye = from;
    CKVector3 eye = to;
    m_Camera.KeepEyeAboveGround(&lookAt, &eye);
    return eye;
  }
  static constexpr std::uint32_t kBoth = CKSrvCamera::kFlagEyeOnGround | CKSrvCamera::kFlagEyeRaised;
};

TEST_F(GroundTest, OnAndAboveAGround) {
  World({Ground(collision_world::Flat(-10, -10, 10, 10, 0.0f))});
  const CKVector3 look(0, 0.5f, 0);
  // Just above the ground: raised to the clearance (0.01 over the contact point 0.001 above the ground).
  EXPECT_NEAR(Keep({0, 0.005f, 0}, {0, 0.005f, 0}, look).y, 0.011f, 1e-5f);
  EXPECT_EQ(m_pService->m_u32Flags & kBoth, kBoth);
  EXPECT_EQ(m_pService->m_EyeGround.m_Contact.m_u32State, kGroundAtOrBelow);
  // Well above: unchanged, both bits cleared.
  EXPECT_TRUE(Near(Keep({0, 5, 0}, {0, 5, 0}, look), {0, 5, 0}));
  EXPECT_EQ(m_pService->m_u32Flags & kBoth, 0u);
  // Gone down a little under it (state 1) and far under it (state 2): put above it.
  EXPECT_NEAR(Keep({0, 0.3f, 0}, {0, -0.1f, 0}, look).y, 0.011f, 1e-5f);
  EXPECT_EQ(m_pService->m_EyeGround.m_Contact.m_u32State, kGroundNear);
  m_pService->m_u32Flags = CKSrvCamera::kFlagViewJump;
  EXPECT_NEAR(Keep({0, 1.0f, 0}, {0, -0.2f, 0}, look).y, 0.011f, 1e-5f);
  EXPECT_EQ(m_pService->m_EyeGround.m_Contact.m_u32State, kGroundFar);
  EXPECT_EQ(m_pService->m_u32Flags, kBoth) << "the view marked continuous";
}

TEST_F(GroundTest, UnderAnUndersideTheEyeStaysBelowIt) {
  kwn::MeshRecord ceiling = collision_world::Flat(-10, -10, 10, 10, 3.0f);
  ceiling.flags = 1 | kCollisionUnderside;
  World({Ground(ceiling)});
  // The ceiling 0.5 above the eye (state 2): the eye goes w + 0.01 under the contact point.
  const float w = 4.0f / 3.0f;
  EXPECT_NEAR(Keep({0, 2.5f, 0}, {0, 2.5f, 0}, {0, 2, 0}).y, 3.001f - (w + 0.01f), 1e-4f);
  EXPECT_EQ(m_pService->m_u32Flags & kBoth, CKSrvCamera::kFlagEyeOnGround);
}

TEST_F(GroundTest, AnEyeOverAnUndersideWithinTheTargetsReachStays) {
  kwn::MeshRecord ceiling = collision_world::Flat(-10, -10, 10, 10, 3.0f);
  ceiling.flags = 1 | kCollisionUnderside;
  World({Ground(ceiling)});
  // The eye 0.2 over the underside, the target 0.1 under the eye: nothing moves.
  m_pService->m_u32Flags = CKSrvCamera::kFlagEyeOnGround | CKSrvCamera::kFlagEyeRaised;
  EXPECT_TRUE(Near(Keep({0, 3.2f, 0}, {0, 3.2f, 0}, {0, 3.1f, 0}), {0, 3.2f, 0}));
  EXPECT_EQ(m_pService->m_EyeGround.m_Contact.m_u32State, kGroundAtOrBelow);
  EXPECT_EQ(m_pService->m_u32Flags & kBoth, 0u);
}

TEST_F(GroundTest, UnderAFarGroundAnUndersideBelowItHoldsTheEye) {
  // A floor at 0 with an underside 0.6 below it (the ceiling of a room under it).
  kwn::MeshRecord ceiling = collision_world::Flat(-10, -10, 10, 10, -0.6f);
  ceiling.flags = 1 | kCollisionUnderside;
  World({Ground(collision_world::Flat(-10, -10, 10, 10, 0.0f)), Ground(ceiling)});
  // The eye dropped between them, the target in the room below: the eye goes
  // w + 0.01 under the underside's contact point.
  const float w = 4.0f / 3.0f;
  const CKVector3 eye = Keep({0, 1.0f, 0}, {0, -0.2f, 0}, {0, -3.0f, 0});
  EXPECT_NEAR(eye.y, -0.599f - (w + 0.01f), 1e-4f);
  EXPECT_EQ(m_pService->m_u32Flags & kBoth, CKSrvCamera::kFlagEyeOnGround);
  EXPECT_NEAR(m_pService->m_EyeGround.m_Contact.m_vPoint.y, -0.599f, 1e-4f) << "the underside's contact is kept";
  // The target above the floor: the eye is put back over the floor.
  EXPECT_NEAR(Keep({0, 1.0f, 0}, {0, -0.2f, 0}, {0, 0.5f, 0}).y, 0.011f, 1e-5f);
}

TEST_F(GroundTest, WithoutAGroundTheEyeIsPulledBack) {
  // A floor under the target only, and a slab standing across x = 3.
  kwn::MeshRecord slab;
  slab.vertices = {{3, -5, -5}, {3, 5, -5}, {3, -5, 5}, {3, 5, 5}};
  slab.triangles = {{0, 1, 2}, {1, 3, 2}};
  World({Ground(collision_world::Flat(-1, -1, 1, 1, -20.0f)), Ground(slab)});
  m_pService->m_vTargetPoint = CKVector3(0, 0.5f, 0);
  m_Camera.m_u32Flags |= CKCameraBase::kFlagAdjustEye;
  const CKVector3 eye = Keep({5, 0.6f, 0}, {5, 0.6f, 0}, {0, 0.5f, 0});
  EXPECT_NEAR(std::fabs(eye.x - 3.0f), 0.01f, 1e-4f) << "the hit point moved off the slab by the clearance";
  EXPECT_EQ(m_pService->m_u32Flags & kBoth, kBoth);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagViewJump) << "a jump with the wall adjustment on";

  // No hit, but an outline edge crossed on the way from the eye field: 0.1 out along its normal.
  CKCameraEdgeHit edge;
  edge.m_fFraction = 0.5f;
  edge.m_fNormalX = -1.0f;
  m_Queries.m_Edges = {edge};
  EXPECT_TRUE(Near(Keep({0, 0.6f, 20}, {0, 0.6f, 24}, {0, 0.5f, 0}), {-0.1f, 0.6f, 22}));

  // Nothing between the target and the eye, nothing crossed: the eye stays.
  m_pService->m_u32Flags = CKSrvCamera::kFlagViewJump;
  m_Camera.m_u32Flags = CKCameraBase::kFlagKeepAboveGround;
  EXPECT_TRUE(Near(Keep({0, 0.6f, 20}, {0, 0.6f, 20}, {0, 0.5f, 0}), {0, 0.6f, 20}));
  EXPECT_EQ(m_pService->m_u32Flags, kBoth) << "continuous without the wall adjustment";
}

// Without a script the eye adjustment's queries are the collision service's:
// a wall along z = 0 facing +z stops a cylinder swept into it and is crossed
// by a segment moved through it.
TEST_F(GroundTest, TheBuiltInQueriesAskTheCollisionService) {
  kwn::MeshRecord floor = collision_world::Flat(-10, -10, 10, 10, 0.0f);
  floor.vertices.push_back({10.0f, 0.0f, 0.0f});
  floor.vertices.push_back({-10.0f, 0.0f, 0.0f});
  floor.edges.push_back({static_cast<std::uint16_t>(floor.vertices.size() - 2),
                         static_cast<std::uint16_t>(floor.vertices.size() - 1)});
  World({Ground(floor)});
  CKCameraCollisionQueries::Set(nullptr);
  CKCameraCollisionQueries* const queries = CKCameraCollisionQueries::Get();
  const CKCollisionFilter filter{1, 0x80};
  const CKCollisionRay into{{0.0f, 0.5f, 4.0f}, {0.0f, 0.0f, -8.0f}};
  CKCameraSweepHit sweep;
  const std::int32_t result = queries->SweepCylinder(into, 0.5f, 1.0f, &sweep, filter);
  EXPECT_NE(result, 0);
  EXPECT_NEAR(into.m_vOrigin.z + into.m_vMotion.z + sweep.m_vCorrection.z, 0.5f, 0.01f) << "stops a radius before the wall";
  CKCameraEdgeHit edge;
  ASSERT_TRUE(queries->FindEdgeCrossing(into, 0.0f, &edge, filter));
  EXPECT_NEAR(edge.m_fFraction, 0.5f, 1e-4f);
  EXPECT_NEAR(edge.m_fHeightAboveEdge, 0.5f, 1e-4f);
  EXPECT_NEAR(edge.m_fNormalZ, 1.0f, 1e-4f);
  const CKCollisionRay away{{0.0f, 0.5f, 4.0f}, {0.0f, 0.0f, 2.0f}};
  EXPECT_EQ(queries->SweepCylinder(away, 0.5f, 1.0f, &sweep, filter), 0);
  EXPECT_FALSE(queries->FindEdgeCrossing(away, 0.0f, &edge, filter));
  CKCameraCollisionQueries::Set(&m_Queries);
}

}  // namespace
