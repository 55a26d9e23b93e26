// The path, passive path, ballistic and first-person tracks.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/body_tracks.h"
#include "camera/curve.h"
#include "camera/detail/vec.h"
#include "camera/path_tracks.h"
#include "gfx/core/frame.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "tests/camera/camera_fixture.h"

namespace {

using camera_test::LoadRecord;
using camera::Add;
using camera_test::Near;

// Runs four kinds of camera track without a game around them and checks the eye, look-at point,
// roll and view direction they produce. A test fills in a track's fields, places the target
// through the camera service, calls Start once and then Update with a chosen time step. Player
// input comes from this array: the fixture installs Action as the cameras' input source, and a
// test sets a byte to 255 for the updates that should see it. The tracks hold plain pointers to
// their curves, which the tests own.
std::uint8_t g_actions[8] = {};
// Indices past the array read as no input instead of reading out of bounds.
std::uint8_t Action(std::uint32_t i) { return i < 8 ? g_actions[i] : 0; }


class PathTrackTest : public camera_test::CameraWorld {
 protected:
  void SetUp() override {
    CameraWorld::SetUp();
    // The array is shared by the whole file, so input left by an earlier test has to be cleared
    // here.
    for (auto& a : g_actions) a = 0;
    CKCameraBase::SetActionSource(&Action);
    m_pService->m_u32Flags |= CKSrvCamera::kFlagResetDone;
  }
  void TearDown() override {
    // The source is set on the class, not on one camera, so it would stay installed after this
    // test.
    CKCameraBase::SetActionSource(nullptr);
    CameraWorld::TearDown();
  }
  // Moves both service points together, so the target and the sector test never disagree about
  // where it is.
  void Target(const CKVector3& p) {
    m_pService->m_vTargetPoint = p;
    m_pService->m_vSectorTestPoint = p;
  }
};

TEST_F(PathTrackTest, APathTrackFliesAtItsSpeedAndStopsOrLoops) {
  // Declared outside the loop so that it outlives both tracks that point to it.
  auto curve = camera_test::StraightSpline(10);
  for (const bool loop : {false, true}) {
    CKCameraPathTrack track;
    track.m_pCurve = curve.get();
    track.m_fSpeed = 2.0f;
    track.m_vLookOffset = CKVector3(0, 0, 1);
    // Mode 2 looks at the eye plus the look offset, which the last check of the loop body
    // confirms; the loop bit is combined with the mode in the same byte.
    track.m_u8Mode = static_cast<std::uint8_t>(2 | (loop ? CKCameraPathTrack::kLoop : 0));
    track.Start(nullptr);
    // Ten steps of 0.5 at speed 2 cover exactly the curve's length of 10, so the plain track ends
    // here and the looping one wraps to 0.
    for (int i = 0; i < 10; ++i) track.Update(0.5f);
    if (!loop) {
      EXPECT_TRUE(track.IsAtEnd());
      EXPECT_TRUE(Near(track.m_vEye, {10, 0, 0}));
      track.Update(0.5f);
      EXPECT_TRUE(Near(track.m_vEye, {10, 0, 0})) << "it stays at the end";
      track.Rewind();
      EXPECT_FALSE(track.IsAtEnd());
    } else {
      EXPECT_FALSE(track.IsAtEnd());
      EXPECT_NEAR(track.m_fPosition, 0.0f, 1e-5f) << "the loop starts again at 0";
      track.Update(0.5f);
      EXPECT_TRUE(Near(track.m_vEye, {1, 0, 0}));
    }
    EXPECT_TRUE(Near(track.m_vLookAt, Add(track.m_vEye, CKVector3(0, 0, 1))));
  }
}

TEST_F(PathTrackTest, LookModesRollKeysAndAMissingCurve) {
  auto curve = camera_test::StraightSpline(10);
  CKCameraPathTrack track;
  track.m_pCurve = curve.get();
  track.m_fSpeed = 1.0f;
  track.m_fLookHeight = 1.0f;
  track.m_vLookOffset = CKVector3(3, 4, 5);
  // At speed 1 the first update reaches 1, halfway between the keys at 0 and 2, which gives a roll
  // of 0.5.
  track.m_RollKeys = {{0.0f, 0.0f}, {2.0f, 1.0f}};
  Target({7, 0, 7});
  track.Start(nullptr);
  track.Update(1.0f);
  EXPECT_NEAR(track.GetRoll(), 0.5f, 1e-6f);
  EXPECT_TRUE(Near(track.m_vLookAt, {7, 1, 7})) << "mode 0: the target raised";
  track.m_u8Mode = 1;
  // A step of 0 works out the look-at again for the new mode without moving the eye.
  track.Update(0.0f);
  // The offset is taken as a point in the world: the eye is at x = 1 by now, so adding it would
  // give 4 instead of 3.
  EXPECT_TRUE(Near(track.m_vLookAt, {3, 5, 5})) << "mode 1: the offset raised";
  track.Update(5.0f);
  EXPECT_NEAR(track.GetRoll(), 1.0f, 1e-6f) << "after the last key";

  // Without a curve the loaded view stays.
  CKCameraPathTrack none;
  none.m_vEye = CKVector3(1, 2, 3);
  none.m_vLookAt = CKVector3(4, 5, 6);
  none.m_fSpeed = 1.0f;
  none.Start(nullptr);
  none.Update(1.0f);
  EXPECT_TRUE(Near(none.m_vEye, {1, 2, 3}));
  EXPECT_TRUE(Near(none.m_vLookAt, {4, 5, 6}));
  EXPECT_EQ(none.GetRoll(), 0.0f);
}

TEST_F(PathTrackTest, ALoopOnACurveOfLengthZeroStaysAtZero) {
  auto curve = std::make_unique<CKSpline4L>();
  // Two equal samples and a length of 0 leave the loop nothing to wrap by; a remainder by 0 would
  // be NaN and fail the equality check below.
  ASSERT_EQ(LoadRecord(curve.get(), camera_test::SampledSplineRecord(0.0f, {{1, 2, 3}, {1, 2, 3}})), 1);
  CKCameraPathTrack track;
  track.m_pCurve = curve.get();
  track.m_fSpeed = 3.0f;
  track.m_u8Mode = CKCameraPathTrack::kLoop;
  track.Start(nullptr);
  track.Update(1.0f);
  EXPECT_EQ(track.m_fPosition, 0.0f);
}

TEST_F(PathTrackTest, ARollKeyCountPastTheRecordFailsTheLoad) {
  kwn::KwnBytes out;
  out.U32(0).U8(0).U8(0).U8(0).F32(100.0f).F32(70.0f);
  for (int i = 0; i < 6; ++i) out.F32(0.0f);
  out.NullRef().U8(0).NullRef().U8(0).U32(0).F32(0.0f).F32(0.0f).U8(0);
  // The key count claims 100000 keys, but only the two floats of one key follow.
  out.NullRef().F32(0.0f).F32(1.0f).F32(0.0f).U32(100000).F32(0.0f).F32(1.0f);
  CKCameraPathTrack track;
  EXPECT_EQ(LoadRecord(&track, out.Take()), 0);
  EXPECT_TRUE(track.m_RollKeys.empty());
}

class PassiveTest : public PathTrackTest {
 protected:
  void SetUp() override {
    PathTrackTest::SetUp();
    m_pCurve = camera_test::StraightSpline(10);
    m_Track.m_pEyePath = m_pCurve.get();
    m_Track.m_afFields[CKCameraPassivePathTrack::kLookHeightValue] = 0.0f;
    m_Track.m_afFields[CKCameraPassivePathTrack::kEyeHeightValue] = 0.0f;
  }
  void TearDown() override {
    // The curve is released before the world is torn down, and the track is not updated after
    // this.
    m_pCurve.reset();
    PathTrackTest::TearDown();
  }
  std::unique_ptr<CKSpline4L> m_pCurve;
  CKCameraPassivePathTrack m_Track;
};

TEST_F(PassiveTest, ATargetBetweenTheDistancesLeavesTheEyeWhereItIs) {
  m_Track.m_u16Flags = 1;  // mode 1: starts at the target's projection
  // The two limits are in different units: this one is a plain distance, the minimum below is
  // squared. With 5 and 1 the eye rests while the target is between 1 and 5 away.
  m_Track.m_afFields[CKCameraPassivePathTrack::kDistanceValue] = 5.0f;
  m_Track.m_fMinDistanceSquared = 1.0f;
  Target({4, 0, 0});
  m_Track.Start(nullptr);
  EXPECT_NEAR(m_Track.m_fEyeParameter, 4.0f, 1e-4f);
  // Three units off the path: between 1 and 5, nothing moves.
  Target({4, 0, 3});
  for (int i = 0; i < 30; ++i) m_Track.Update(1.0f / 30.0f);
  EXPECT_NEAR(m_Track.m_fEyeParameter, 4.0f, 1e-4f);
  // Far ahead: the spring draws the eye after it.
  Target({10, 0, 0});
  for (int i = 0; i < 10; ++i) m_Track.Update(1.0f / 30.0f);
  // The target was 6 from the eye, beyond the limit of 5, so the eye must have moved on from 4.
  EXPECT_GT(m_Track.m_fEyeParameter, 4.5f);
  EXPECT_NE(m_Track.m_fGapSpeed, 0.0f);
  // Back inside the band the spring runs on until its speed dies, then the eye rests.
  Target({m_Track.m_fEyeParameter, 0, 3});
  // The speed has to reach exactly 0, not merely become small; the bound of 120 frames keeps the
  // loop finite if it never does.
  for (int i = 0; i < 120 && m_Track.m_fGapSpeed != 0.0f; ++i) m_Track.Update(1.0f / 30.0f);
  ASSERT_EQ(m_Track.m_fGapSpeed, 0.0f);
  const float rested = m_Track.m_fEyeParameter;
  for (int i = 0; i < 30; ++i) m_Track.Update(1.0f / 30.0f);
  EXPECT_EQ(m_Track.m_fEyeParameter, rested);
}

TEST_F(PassiveTest, ModeThreeTakesTheShorterWayRoundAClosedCurve) {
  m_Track.m_u16Flags = 3 | CKCameraPassivePathTrack::kClosed | (3u << CKCameraPassivePathTrack::kShiftChoiceShift);
  m_Track.m_fFollowSpeed = 1.0f;
  Target({1, 0, 0});
  m_Track.Start(nullptr);
  // Set after Start, which would otherwise place the eye itself. From 9 the target at 1 is 2 away
  // across the seam and 8 away backwards.
  m_Track.m_fEyeParameter = 9.0f;
  // Each update moves 1 x 0.5: 9.5, then 10, which wraps to 0, then on to 1, where the eye stops
  // without overshooting.
  const float expected[] = {9.5f, 0.0f, 0.5f, 1.0f, 1.0f};
  for (const float p : expected) {
    m_Track.Update(0.5f);
    EXPECT_NEAR(m_Track.m_fEyeParameter, p, 1e-4f);
  }
}

TEST_F(PassiveTest, GlideMessagesUseThePathSpeedPresets) {
  m_pService->m_afPathPresets[2][0] = 100.0f;  // acceleration
  m_pService->m_afPathPresets[2][1] = 0.0f;    // maximum speed
  m_pService->m_afPathPresets[2][2] = 100.0f;  // deceleration
  m_pService->m_afPathPresets[3][0] = 100.0f;
  m_pService->m_afPathPresets[3][1] = 10.0f;
  m_pService->m_afPathPresets[3][2] = 100.0f;
  m_Track.m_afFields[CKCameraPassivePathTrack::kLookHeightValue] = 1.0f;
  Target({4, 0, 0});
  m_Track.Start(nullptr);
  std::uint32_t index = 2;
  float goal = 3.0f;
  // Message 0x602 picks the preset for the look height and 0x603 sends the height to glide to, so
  // the preset goes first.
  EXPECT_EQ(m_Track.HandleMessage(0x602, &index), 0);
  EXPECT_EQ(m_Track.HandleMessage(0x603, &goal), 0);
  for (int i = 0; i < 30; ++i) m_Track.Update(0.1f);
  EXPECT_EQ(m_Track.m_aSmoothed[1].m_fValue, 1.0f) << "a preset without speed leaves the look height";
  // An index of 10 or more is refused; the stored one stays.
  index = 10;
  // The result is 0 even for a refused index, so a caller cannot tell refusal from success by it;
  // 1 means only that the message is not handled.
  EXPECT_EQ(m_Track.HandleMessage(0x602, &index), 0);
  EXPECT_EQ(m_Track.m_au32Presets[1], 2u);
  index = 3;
  m_Track.HandleMessage(0x602, &index);
  m_Track.HandleMessage(0x603, &goal);
  // Three seconds at up to 10 a second are ample for the glide from 1 to 3.
  for (int i = 0; i < 30; ++i) m_Track.Update(0.1f);
  EXPECT_NEAR(m_Track.m_aSmoothed[1].m_fValue, 3.0f, 1e-4f);
  EXPECT_NEAR(m_Track.m_vLookAt.y, 3.0f, 1e-4f);
  EXPECT_EQ(m_Track.HandleMessage(0x608, &index), 1) << "not handled";
}

// ---- ballistic and first-person ----

TEST_F(PathTrackTest, TheBallisticTrackRidesInTheNodesAxes) {
  CKCameraBalistTrack track;
  track.m_fLookSide = 1.0f;
  track.m_fLookUp = 2.0f;
  track.m_fEyeBack = -3.0f;
  // A node turned to face +x (right -z) at (5, 0, 5), in no hierarchy: its world matrix.
  CSGMovable* node = m_pWorld->Node(5, 0, 5);
  CKMatrix m;
  MatrixSetIdentity(&m);
  // With these axes the look-at is (5, 0, 5) + 1 x right + 2 x up = (5, 2, 4), and the eye is that
  // point - 3 x at = (2, 2, 4).
  const CKVector3 right(0, 0, -1), up(0, 1, 0), at(1, 0, 0), pos(5, 0, 5);
  SetMatrixRight(&m, &right);
  SetMatrixUp(&m, &up);
  MatrixSetAt(&m, &at);
  SetMatrixPos(&m, &pos);
  node->SetMatrix(&m);
  GfxFrameGetWorldMatrix(node->GetFrame());
  m_pService->m_pTargetNode = node;
  track.Start(nullptr);
  EXPECT_TRUE(Near(track.m_vLookAt, {5, 2, 4}));
  EXPECT_TRUE(Near(track.m_vEye, {2, 2, 4}));

  // Directly under a sector root the node's own matrix counts.
  CSGSectorRoot root;
  // The root's offset of 100 tells the two matrices apart: through the world matrix the eye would
  // be at x = 102.
  const CKVector3 rootPos(100, 0, 0);
  CKMatrix rootMatrix;
  MatrixSetIdentity(&rootMatrix);
  SetMatrixPos(&rootMatrix, &rootPos);
  root.SetMatrix(&rootMatrix);
  CSGLeaf leaf;
  leaf.SetMatrix(&m);
  root.AddChild(&leaf);
  GfxFrameGetWorldMatrix(leaf.GetFrame());
  m_pService->m_pTargetNode = &leaf;
  track.Update(0.0f);
  EXPECT_TRUE(Near(track.m_vEye, {2, 2, 4}));
  // Both nodes are locals, so the leaf is detached before either is destroyed.
  root.RemoveChild(&leaf);
}

TEST_F(PathTrackTest, TheFirstPersonViewTurnsAndPitchesWithinItsLimit) {
  CKCameraFirstPersonTrack track;
  track.m_fEyeHeight = 1.5f;
  track.m_fTurnSpeed = 360.0f;
  track.m_fPitchSpeed = 90.0f;
  Target({1, 0, 1});
  m_pService->m_vShownEye = CKVector3(0, 5, 0);
  // The shown view points along (0, -5, 4); dropping the height and normalizing gives (0, 0, 1).
  m_pService->m_vShownTarget = CKVector3(0, 0, 4);
  track.Start(nullptr);
  EXPECT_TRUE(Near(track.m_vEye, {1, 1.5f, 1}));
  EXPECT_TRUE(Near(track.m_vViewDirection, {0, 0, 1})) << "the shown view's direction, flattened";
  // A full turn in one frame leaves the direction as it was.
  g_actions[2] = 255;
  track.Update(1.0f);
  g_actions[2] = 0;
  EXPECT_TRUE(Near(track.m_vViewDirection, {0, 0, 1}));
  // A quarter turn.
  g_actions[2] = 255;
  // 360 x 0.25 = 90 degrees. The check below takes the absolute value, so it does not fix which
  // way the turn goes.
  track.Update(0.25f);
  g_actions[2] = 0;
  EXPECT_NEAR(std::fabs(track.m_vViewDirection.x), 1.0f, 1e-4f);
  // Looking 80 degrees down, no input pitches it past 85.
  const float a = 80.0f * 0.01745329f;
  track.m_vViewDirection = CKVector3(0, -std::sin(a), std::cos(a));
  g_actions[0] = 255;
  for (int i = 0; i < 10; ++i) {
    // Each step asks for 90 x 0.5 = 45 degrees more, far past the limit. The bounds below accept a
    // view stopped at 85 as well as one left at 80.
    track.Update(0.5f);
    const float pitch = std::asin(-track.m_vViewDirection.y) * 57.29578f;
    EXPECT_LE(pitch, 85.001f);
    EXPECT_GT(pitch, 80.0f - 1e-3f) << "a positive step turns the view down";
  }
  g_actions[0] = 0;
  // With both speeds 0 the view only follows the target's position.
  track.m_fTurnSpeed = 0.0f;
  track.m_fPitchSpeed = 0.0f;
  const CKVector3 before = track.m_vViewDirection;
  // Both inputs are at full, so only the zero speeds can keep the direction unchanged.
  g_actions[0] = g_actions[2] = 255;
  Target({3, 1, 3});
  track.Update(0.5f);
  EXPECT_TRUE(Near(track.m_vViewDirection, before));
  EXPECT_TRUE(Near(track.m_vEye, {3, 2.5f, 3}));
}

}  // namespace
