// The simple tracks and the free camera.

#include <gtest/gtest.h>

#include "camera/camera_tracks.h"

#include <cmath>

#include "camera/curve.h"
#include "game/mechanisms/marker_beacon.h"
#include "gfx/core/frame.h"
#include "render/sg_movable.h"
#include "tests/camera/camera_fixture.h"

namespace {

using camera_test::Near;

class TrackTest : public camera_test::CameraWorld {
 protected:
  void Target(float x, float y, float z) { m_pService->m_vTargetPoint = CKVector3(x, y, z); }
  // A target node at `at` whose at row is `forward` (up row chosen square to it).
  CSGMovable* Node(const CKVector3& at, const CKVector3& forward, const CKVector3& up) {
    CSGMovable* node = m_pWorld->Node(at.x, at.y, at.z);
    CKMatrix m;
    MatrixSetIdentity(&m);
    CKVector3 right;
    CrossVector3(&right, &up, &forward);
    SetMatrixRight(&m, &right);
    SetMatrixUp(&m, &up);
    MatrixSetAt(&m, &forward);
    SetMatrixPos(&m, &at);
    node->SetMatrix(&m);
    GfxFrameGetWorldMatrix(node->GetFrame());
    m_pService->m_pTargetNode = node;
    return node;
  }
};

TEST_F(TrackTest, AFixedTrackNeverMovesItsEye) {
  CKCameraFixTrack track;
  track.m_vEye = CKVector3(7, 8, 9);
  track.m_fLookHeight = 1.5f;
  Target(1, 2, 3);
  track.Start(nullptr);
  for (int i = 0; i < 3; ++i) {
    Target(1.0f + i, 2, 3);
    track.Update(0.1f);
    EXPECT_TRUE(Near(track.m_vEye, {7, 8, 9}));
    EXPECT_TRUE(Near(track.m_vLookAt, {1.0f + i, 3.5f, 3}));
  }
}

TEST_F(TrackTest, TheRigidTrackFollowsTheNodesFacing) {
  CKCameraRigidTrack track;
  track.m_vOffset = CKVector3(1, 2, -3);  // one to the side, two up, three behind
  track.m_fLookHeight = 1.0f;
  track.m_vEye = CKVector3(50, 50, 50);
  Target(10, 0, 10);
  // Facing +x: forward is +x, the side is -z.
  Node({10, 0, 10}, {1, 0, 0}, {0, 1, 0});
  track.Start(nullptr);
  EXPECT_TRUE(Near(track.m_vEye, {7, 2, 9}));
  EXPECT_TRUE(Near(track.m_vLookAt, {10, 1, 10}));
  // An at row straight up has no facing: the eye stays.
  Node({10, 0, 10}, {0, 1, 0}, {0, 0, -1});
  track.m_vEye = CKVector3(50, 50, 50);
  track.Update(0.02f);
  EXPECT_TRUE(Near(track.m_vEye, {50, 50, 50}));
  // Offset mode 1: in world axes.
  track.m_u32Flags = 1u << CKCameraBase::kOffsetModeShift;
  track.Update(0.02f);
  EXPECT_TRUE(Near(track.m_vEye, {11, 2, 7}));
  // Modes 2 and 3 leave the view.
  track.m_u32Flags = 2u << CKCameraBase::kOffsetModeShift;
  Target(0, 0, 0);
  track.Update(0.02f);
  EXPECT_TRUE(Near(track.m_vEye, {11, 2, 7}));
}

TEST_F(TrackTest, TheAxisTrackTurnsAwayFromItsAxis) {
  CKCameraAxisTrack track;
  track.m_pAxis = m_pWorld->Node(0, 0, 0);
  track.m_fRadius = 4.0f;
  track.m_fEyeHeight = 2.0f;
  track.m_fLookHeight = 1.0f;
  track.m_fMaxSpeed = 100.0f;
  track.m_fAcceleration = 1000.0f;
  track.m_fDeceleration = 1000.0f;
  // On the axis's z line the start angle is 0: the eye lies along +z.
  Target(0, 0, 5);
  track.Start(nullptr);
  EXPECT_TRUE(Near(track.m_vEye, {0, 2, 9}));
  EXPECT_TRUE(Near(track.m_vLookAt, {0, 1, 5}));
  // Along +x the goal is a quarter turn, reached by the smoother.
  Target(5, 0, 0);
  for (int i = 0; i < 50; ++i) track.Update(0.05f);
  EXPECT_NEAR(track.m_Angle.m_fTarget, 1.5707963f, 1e-4f);
  EXPECT_TRUE(Near(track.m_vEye, {9, 2, 0}, 1e-3f));
  // Back on the z line the goal stays; on the axis point it turns to 0.
  Target(0, 0, -5);
  track.Update(0.05f);
  EXPECT_NEAR(track.m_Angle.m_fTarget, 1.5707963f, 1e-4f);
  Target(0, 0, 0);
  track.Update(0.05f);
  EXPECT_NEAR(track.m_Angle.m_fTarget, 0.0f, 1e-6f);
  // An unknown axis kind, or no axis, keeps the last angle.
  track.m_u32AxisKind = 7;
  Target(5, 0, 0);
  track.Update(0.05f);
  EXPECT_NEAR(track.m_Angle.m_fTarget, 0.0f, 1e-6f);
}

// Each axis kind reads its own object: a node's world position, a marker
// beacon's position (a point object), a sampled curve's point nearest the
// target. An object of another class keeps the last angle.
TEST_F(TrackTest, EachAxisKindTakesItsPointFromItsObject) {
  CSGMovable* node = m_pWorld->Node(-2, 0, -2);
  CKMarkerBeacon marker;
  kwn::KwnBytes markerRecord;
  markerRecord.F32(-1).F32(7).F32(1).U32(0).U32(0).U32(0).U32(0);
  ASSERT_EQ(camera_test::LoadRecord(&marker, markerRecord.Take()), 1);
  CKSpline4L line;  // along z at x = 3
  ASSERT_EQ(camera_test::LoadRecord(&line, camera_test::SampledSplineRecord(4.0f, {{3, 0, -2}, {3, 0, 0}, {3, 0, 2}})),
            1);
  struct Case {
    const char* what;
    std::uint32_t kind;
    CKObject* axis;
    float angle;  // radians from +z, the target at the origin
  };
  constexpr float kQuarter = 1.5707963f;
  const Case cases[] = {
      {"a node at (-2, 0, -2)", CKCameraAxisTrack::kAxisNode, node, kQuarter * 0.5f},
      {"a marker at (-1, 7, 1)", CKCameraAxisTrack::kAxisPoint, &marker, kQuarter * 1.5f},
      {"a curve nearest at (3, 0, 0)", CKCameraAxisTrack::kAxisCurve, &line, -kQuarter},
      {"a node is no point object", CKCameraAxisTrack::kAxisPoint, node, 1.0f},
      {"a marker is no curve", CKCameraAxisTrack::kAxisCurve, &marker, 1.0f},
  };
  for (const Case& c : cases) {
    CKCameraAxisTrack track;
    track.m_pAxis = c.axis;
    track.m_u32AxisKind = c.kind;
    track.m_fRadius = 1.0f;
    track.m_Angle.m_fTarget = 1.0f;  // the last angle
    Target(0, 0, 0);
    track.Start(nullptr);
    EXPECT_NEAR(std::remainder(track.m_Angle.m_fValue - c.angle, 6.2831853f), 0.0f, 1e-3f) << c.what;
    EXPECT_TRUE(Near(track.m_vEye, {std::sin(c.angle), 0, std::cos(c.angle)}, 1e-3f)) << c.what;
  }
}

TEST_F(TrackTest, TheFreeCameraGlidesByItsOffset) {
  CKCamera camera;
  camera.m_vEye = CKVector3(0, 0, 0);
  camera.m_vLookAt = CKVector3(0, 0, 1);
  camera.m_fMoveDuration = 2.0f;
  camera.m_vMoveOffset = CKVector3(0, 1, 0);
  camera.Start(nullptr);
  camera.Update(1.0f);
  EXPECT_TRUE(Near(camera.m_vEye, {0, 0.5f, 0}));
  camera.Update(1.0f);
  EXPECT_TRUE(Near(camera.m_vEye, {0, 1, 0}));
  EXPECT_TRUE(Near(camera.m_vLookAt, {0, 1, 1}));
  camera.Update(1.0f);
  EXPECT_TRUE(Near(camera.m_vEye, {0, 1, 0})) << "stopped after the duration";
  camera.Stop();
  EXPECT_TRUE(Near(camera.m_vEye, {0, 0, 0}));
  const CKVector3 p(3, 4, 5);
  camera.SetPosition(&p);
  EXPECT_TRUE(Near(camera.m_vStartEye, p));
  EXPECT_FALSE(camera.AcceptsCameraBeacons());
}

std::uint8_t g_Actions[7] = {};
std::uint8_t Actions(std::uint32_t i) { return i < 7 ? g_Actions[i] : 0; }

TEST_F(TrackTest, TheSpyTrackTrailsTheNodeAndMovesByHand) {
  CKCameraSpyTrack track;
  track.m_fRestHeightA = 5.0f;
  track.m_fRestHeightB = 8.0f;
  track.m_fLookSpeed = 2.0f;
  track.m_fEyeSpeed = 0.0f;
  CSGMovable* node = Node({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
  m_pService->m_vShownTarget = CKVector3(0, 0, 0);
  track.Start(nullptr);
  EXPECT_TRUE(Near(track.m_vEye, {0, 5, 0})) << "a tilt of 0: straight above the look-at";
  // The node moves: the look-at follows at the look speed, the eye (speed 0) never moves.
  collision_world::Builder::MoveNode(node, 3, 0, 0);
  for (int i = 0; i < 4; ++i) track.Update(0.5f);
  EXPECT_TRUE(Near(track.m_vLookAt, {3, 0, 0}));
  EXPECT_TRUE(Near(track.m_vEye, {0, 5, 0}));

  // By hand: action 3 (+x) at full press moves both by the eye speed; action 5 raises the rest height.
  CKCameraSpyTrack::SetActionSource(&Actions);
  track.m_fEyeSpeed = 2.0f;
  m_pService->m_u32Flags = CKSrvCamera::kFlagResetDone;
  g_Actions[3] = 255;
  g_Actions[2] = 255;  // of actions 2 and 3 only 3 acts
  track.Update(0.5f);
  EXPECT_TRUE(Near(track.m_vEye, {1, 5, 0}));
  EXPECT_TRUE(Near(track.m_vLookAt, {4, 0, 0}));
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagHandMoved);
  g_Actions[2] = g_Actions[3] = 0;
  g_Actions[5] = 255;
  track.Update(0.5f);
  EXPECT_FLOAT_EQ(track.m_fRestHeight, 6.0f);
  EXPECT_TRUE(Near(track.m_vEye, {4, 6, 0}));
  g_Actions[5] = 0;
  CKCameraSpyTrack::SetActionSource(nullptr);
}

}  // namespace

namespace {

// Each class saves in level mode the record it loaded, its own fields in their order.
TEST(CameraRecords, SaveWritesBackWhatLoadRead) {
  kwn::KwnBytes base;
  base.U32(0x41000).U8(1).U8(2).U8(3).F32(80.0f).F32(60.0f);
  for (int i = 0; i < 6; ++i) base.F32(0.5f * static_cast<float>(i));
  base.NullRef().U8(4).NullRef().U8(1).U32(12).F32(2.0f).F32(0.25f).U8(1);
  const kwn::Bytes head = base.Take();
  const auto with = [&](std::initializer_list<float> own) {
    kwn::KwnBytes out;
    out.Append(head);
    for (const float f : own) out.F32(f);
    return out.Take();
  };
  kwn::KwnBytes axis;
  axis.Append(with({1, 2, 3, 4})).NullRef().U32(2).F32(5).F32(6).F32(7);
  struct Case {
    CKCameraBase* camera;
    kwn::Bytes record;
  };
  CKCameraFixTrack fix;
  CKCameraRigidTrack rigid;
  CKCameraAxisTrack axisTrack;
  CKCameraSpyTrack spy;
  CKCamera free;
  const Case cases[] = {{&fix, with({1.5f, 10.0f})},
                        {&rigid, with({1, 2, 3, 4, 5})},
                        {&axisTrack, axis.Take()},
                        {&spy, with({1, 2, 3, 4, 5, 6})},
                        {&free, with({7, 2, 0, 1, 0})}};
  for (const Case& c : cases) {
    ASSERT_EQ(camera_test::LoadRecord(c.camera, c.record), 1) << c.camera->GetClassId();
    EXPECT_EQ(collision_world::SaveOf(c.camera), c.record) << "class " << c.camera->GetClassId();
  }
}

}  // namespace
