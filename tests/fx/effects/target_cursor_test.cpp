// The target cursor: its record, fades, pulses, distance factor, camera facing and holder checks.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/target_cursor.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// Drives one cursor node by hand through its fades, pulses, camera facing and release, frame by
// frame, and compares the marker's matrix, colour and flags with worked values. The fixture sets a
// camera and a record of round numbers, Take() binds and starts the node for a holder, and Run()
// feeds it fixed time steps. The node keeps reading the shared record after the start, so a test
// can change a speed or bound between two runs. What must be in place at the start, such as a zero
// fade-in time, is set before Take().
class CursorHolder : public CKObject {
  K_CLASS(CursorHolder, CKObject, kFamilyLogic, 713)
};

// A running clock with the same step in all three slots, so results don't depend on which slot the
// node reads.
struct CursorClock : CKClock {
  explicit CursorClock(float step) {
    Run();
    m_afStep[0] = m_afStep[1] = m_afStep[2] = step;
  }
};

class TargetCursor : public fxtest::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    m_pCameras = std::make_unique<CKSrvCamera>();
    // Ten units behind the origin and looking along +z: a cursor at the origin is at distance 10,
    // one at z = 10 at distance 20.
    m_pCameras->m_vShownEye = CKVector3(0.0f, 0.0f, -10.0f);
    m_pCameras->m_vShownAt = CKVector3(0.0f, 0.0f, 1.0f);
    m_pGeometry = GeometryWithAtomic();
    m_pMarker = Make<CNode>();
    m_pMarker->SetRenderables(m_pGeometry);
    m_Node.SetCursorNode(m_pMarker);
    m_Node.AfterLoad(kModeLevel);
    // With the default step of 0.25 a one-second fade takes four frames. Fading in adds 50 to the
    // alpha and 0.25 to the scale each frame.
    m_Data.m_fFadeInTime = 1.0f;
    m_Data.m_fFadeOutTime = 1.0f;
    m_Data.m_u8FadeInStartAlpha = 0;
    m_Data.m_u8FadeInEndAlpha = 200;
    m_Data.m_u8FadeOutEndAlpha = 0;
    m_Data.m_fFadeInStartScale = 0.5f;
    m_Data.m_fFadeInEndScale = 1.5f;
    m_Data.m_fFadeOutEndScale = 3.0f;
    // The pulse bounds lie around the fade-in's end (1.5 between 1 and 2, 200 between 100 and
    // 220), so the pulse begins between them.
    m_Data.m_fPulseScaleMin = 1.0f;
    m_Data.m_fPulseScaleMax = 2.0f;
    m_Data.m_u8PulseAlphaMin = 100;
    m_Data.m_u8PulseAlphaMax = 220;
  }
  void TearDown() override {
    m_pMarker->SetRenderables(nullptr);
    // The global pointer is cleared before the reset below destroys the service, or it would
    // dangle. It is cleared only if it points at this test's service, so another one stays
    // registered.
    if (g_pYellowPages != nullptr && g_pYellowPages->m_pSrvCamera == m_pCameras.get())
      g_pYellowPages->m_pSrvCamera = nullptr;
    m_pCameras.reset();
    EffectTest::TearDown();
  }
  // Does by hand what a caller holding the node would do. The owner is needed before any
  // SetPosition or StopAndRelease, which compare their caller with it.
  void Take() {
    m_Node.SetData(&m_Data);
    m_Node.SetTaken();
    m_Node.SetOwner(&m_Holder);
    m_Node.Start();
  }
  // Four default frames make one second. Each call builds a new clock, so only the step carries
  // time into the node.
  void Run(std::uint32_t frames, float step = 0.25f) {
    CursorClock clock(step);
    for (std::uint32_t i = 0; i < frames; ++i) m_Node.Update(&clock);
  }
  // The alpha is the top byte of the 32-bit colour.
  std::uint32_t MeshAlpha() const { return m_pGeometry->GetColour() >> 24; }
  bool MarkerHidden() const { return (m_pMarker->GetFlags() & 0x4u) != 0; }
  // The length of a matrix axis is the drawn size along that axis, whatever way the cursor faces.
  static float Length(const GfxV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
  // Refers to the marker's live matrix, so a kept reference changes with the next update.
  const CKMatrix& Drawn() const { return *m_pMarker->GetModellingMatrix(); }

  std::unique_ptr<CKSrvCamera> m_pCameras;
  CGeometry* m_pGeometry = nullptr;
  CNode* m_pMarker = nullptr;
  CKTargetCursorFxData m_Data;
  // Declared after m_Data, so the record it was given outlives it.
  CKTargetCursorNodeFx m_Node;
  CursorHolder m_Holder;
};

TEST_F(TargetCursor, TheRecordReadsItsTwentyTwoFieldsAndACutRecordFails) {
  kwn::KwnBytes out;
  out.U32(0x12345678u).U8(4);
  out.F32(0.5f).F32(0.25f).U8(10).U8(240).U8(5);
  for (float v : {0.2f, 1.2f, 2.5f, 90.0f, 180.0f, 0.9f, 1.1f, 0.4f}) out.F32(v);
  out.U8(120).U8(250).F32(300.0f).F32(45.0f).F32(1.0f).F32(2.0f).F32(-3.0f);
  out.F32(5.0f).F32(1.0f).F32(50.0f).F32(4.0f);
  const kwn::Bytes record = out.Take();
  // The head takes 5 bytes, a word and the event key. The fields take 81: 19 floats of four bytes
  // and 5 single bytes. The offset's three floats count as one field, which gives 22.
  ASSERT_EQ(record.size(), 5u + 81u);
  CKTargetCursorFxData data;
  ASSERT_EQ(LoadRecord(&data, record), 1);
  EXPECT_EQ(data.GetEventKey(), 4);
  // A type id is the class id times 64 plus the family: 280 * 64 + 12 = 17932.
  EXPECT_EQ(data.GetNodeType(), 17932u);
  EXPECT_EQ(data.m_u8FadeInEndAlpha, 240);
  EXPECT_EQ(data.m_u8FadeOutEndAlpha, 5);
  EXPECT_EQ(data.m_fFadeOutTurnSpeed, 180.0f);
  EXPECT_EQ(data.m_u8PulseAlphaMax, 250);
  EXPECT_EQ(data.m_fPulseAlphaSpeed, 300.0f);
  EXPECT_EQ(data.m_vOffset.z, -3.0f);
  EXPECT_EQ(data.m_fFarFactor, 4.0f);
  EXPECT_EQ(data.HandleMessage(0x1B00, nullptr), 0);
  EXPECT_EQ(data.HandleMessage(0x1B02, nullptr), 0);
  EXPECT_EQ(data.HandleMessage(0x1B01, nullptr), 1);
  // Two bytes short, so the last float is only half there and the whole load must fail.
  const kwn::Bytes cut(record.begin(), record.end() - 2);
  CKTargetCursorFxData short_;
  EXPECT_EQ(LoadRecord(&short_, cut), 0);
}

TEST_F(TargetCursor, FadesAndGrowsInThenPulsesWithAlphaStepsTruncated) {
  // 40 degrees a second gives 20 after two frames and 40 at the end of the fade-in.
  m_Data.m_fFadeInTurnSpeed = 40.0f;
  m_Data.m_fSteadyTurnSpeed = 8.0f;
  m_Data.m_fPulseScaleSpeed = 2.0f;
  m_Data.m_fPulseAlphaSpeed = 3.0f;  // 0.75 a frame: below one step
  Take();
  EXPECT_TRUE(m_Node.IsTaken());
  // Shown from the start although its alpha is still 0: the hidden flag and the alpha are
  // separate.
  EXPECT_FALSE(MarkerHidden());
  EXPECT_EQ(MeshAlpha(), 0u);
  EXPECT_TRUE(m_pGeometry->m_u32RenderFlags & kGeometryTranslucent);
  Run(2);
  // Half of the fade-in: 0 + 200 * 0.5 = 100, and 0.5 + 1.0 * 0.5 = 1.0 for the scale.
  EXPECT_EQ(m_Node.GetAlpha(), 100);
  EXPECT_FLOAT_EQ(m_Node.GetScale(), 1.0f);
  EXPECT_EQ(MeshAlpha(), 100u);
  EXPECT_FLOAT_EQ(m_Node.GetAngle(), 20.0f);
  Run(2);
  EXPECT_FALSE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagFadingIn);
  EXPECT_EQ(m_Node.GetAlpha(), 200);
  EXPECT_FLOAT_EQ(m_Node.GetScale(), 1.5f);
  // Between the pulse bounds: the directions follow the fade-in (both grew).
  EXPECT_TRUE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagScaleRising);
  EXPECT_TRUE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagAlphaRising);
  // The first pulse frame: the scale goes 2.0 * 0.25 = 0.5 up, from 1.5 to its maximum.
  Run(1);
  EXPECT_EQ(m_Node.GetAlpha(), 200) << "0.75 truncates to no step";
  EXPECT_FLOAT_EQ(m_Node.GetScale(), 2.0f);
  EXPECT_FALSE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagScaleRising) << "the maximum turns the pulse";
  // The steady turn goes on from the fade-in's angle: 40 + 8 * 0.25 = 42.
  EXPECT_FLOAT_EQ(m_Node.GetAngle(), 42.0f);
  // Falling 0.5 a frame, 2.0 becomes 1.5 and then 1.0, where the minimum turns the pulse again.
  Run(2);
  EXPECT_FLOAT_EQ(m_Node.GetScale(), 1.0f);
  EXPECT_TRUE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagScaleRising);
  // Large steps stop at the bounds without wrapping the byte.
  m_Data.m_u8PulseAlphaMax = 250;
  m_Data.m_fPulseAlphaSpeed = 400.0f;  // 100 a frame: 200 + 100 is past 255
  Run(1);
  // Kept in a byte, 300 would wrap to 44. Reaching the maximum also turns the alpha, which the
  // next two frames show.
  EXPECT_EQ(m_Node.GetAlpha(), 250);
  Run(2);
  EXPECT_EQ(m_Node.GetAlpha(), 100) << "falling: 250, 150, then the minimum";
  EXPECT_EQ(MeshAlpha(), 100u);
}

TEST_F(TargetCursor, WithoutAFadeInItStartsSteadyAtThePulseMinimums) {
  // A zero time means no fade-in at all: the node starts at the pulse minimums, 100 and 1.0, not
  // at the fade-in's end of 200 and 1.5.
  m_Data.m_fFadeInTime = 0.0f;
  Take();
  EXPECT_FALSE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagFadingIn);
  EXPECT_EQ(m_Node.GetAlpha(), 100);
  EXPECT_FLOAT_EQ(m_Node.GetScale(), 1.0f);
  // Comparing with the whole mask asks for both bits; a plain truth test would pass with one.
  EXPECT_EQ(m_Node.m_u8Flags & 0x30, 0x30);
  EXPECT_EQ(MeshAlpha(), 100u);
}

TEST_F(TargetCursor, OnlyTheHolderMovesRestartsOrReleasesIt) {
  Take();
  CursorHolder other;
  m_Node.SetPosition(&m_Holder, 1.0f, 2.0f, 3.0f);
  m_Node.SetPosition(&other, 7.0f, 7.0f, 7.0f);
  // The position reaches both the cursor's own matrix and the marker's at once, before any update.
  EXPECT_EQ(m_Node.GetCursorMatrix().pos.x, 1.0f);
  EXPECT_EQ(Drawn().pos.y, 2.0f);
  // Completes the fade-in, so a restart would show as the alpha dropping from 200 to 0.
  Run(4);
  m_Node.Start(&other);
  EXPECT_EQ(m_Node.GetAlpha(), 200) << "not restarted";
  m_Node.StopAndRelease(&other, true);
  EXPECT_FALSE(m_Node.IsIdle());
  EXPECT_TRUE(m_Node.IsTaken());
  m_Node.Start(&m_Holder);
  EXPECT_EQ(m_Node.GetAlpha(), 0) << "the holder restarts the fade-in";
  EXPECT_TRUE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagFadingIn);
}

TEST_F(TargetCursor, StopsAtOnceOrFadesOutWhileAlreadyFree) {
  // The second pass takes the same node again, so it also shows that a node stopped at once can be
  // reused.
  for (bool immediate : {true, false}) {
    SCOPED_TRACE(immediate ? "immediate" : "fading");
    Take();
    Run(4);
    m_Node.StopAndRelease(&m_Holder, immediate);
    EXPECT_FALSE(m_Node.IsTaken());
    EXPECT_EQ(m_Node.GetOwner(), nullptr);
    if (immediate) {
      EXPECT_TRUE(m_Node.IsIdle());
      EXPECT_TRUE(MarkerHidden());
      continue;
    }
    EXPECT_EQ(m_Node.GetState(), FxNodeState::kRunning) << "free for the next request, still drawn";
    Run(2);
    // Half way from where the fade-in ended: 200 to 0 gives 100, and 1.5 to 3.0 gives 2.25. The
    // cursor grows while it fades out.
    EXPECT_EQ(m_Node.GetAlpha(), 100);
    EXPECT_FLOAT_EQ(m_Node.GetScale(), 2.25f);
    EXPECT_FALSE(MarkerHidden());
    Run(2);
    EXPECT_TRUE(m_Node.IsIdle());
    EXPECT_TRUE(MarkerHidden());
    EXPECT_EQ(m_Node.GetAlpha(), 0);
  }
}

TEST_F(TargetCursor, AFadeOutDuringTheFadeInFadesFromWhereTheFadeInStood) {
  Take();
  Run(1);  // alpha 50, scale 0.75
  m_Node.StopAndRelease(&m_Holder, false);
  EXPECT_FALSE(m_Node.m_u8Flags & CKTargetCursorNodeFx::kFlagFadingIn);
  Run(2);
  // The fade-out starts from the current values and still lasts its full second: half of 50 is 25,
  // and 0.75 + (3.0 - 0.75) / 2 = 1.875.
  EXPECT_EQ(m_Node.GetAlpha(), 25);
  EXPECT_FLOAT_EQ(m_Node.GetScale(), 1.875f);
  Run(2);
  EXPECT_TRUE(m_Node.IsIdle());
}

TEST_F(TargetCursor, TheDistanceFactorBlendsBetweenNearAndFarUnlessTheyAreEqual) {
  m_Data.m_fFadeInTime = 0.0f;
  // Equal bounds hold the scale at 1, so the length of a drawn axis is the factor itself.
  m_Data.m_fPulseScaleMin = m_Data.m_fPulseScaleMax = 1.0f;
  m_Data.m_fNearDistance = 10.0f;
  m_Data.m_fFarDistance = 30.0f;
  struct Case {
    float z, nearFactor, farFactor, factor;
  } cases[] = {
      {0.0f, 1.0f, 3.0f, 1.0f},   // 10 from the eye: near
      {10.0f, 1.0f, 3.0f, 2.0f},  // 20: half way
      {40.0f, 1.0f, 3.0f, 3.0f},  // 50: far
      {10.0f, 2.5f, 2.5f, 2.5f},  // equal factors: no distance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    m_Data.m_fNearFactor = c.nearFactor;
    m_Data.m_fFarFactor = c.farFactor;
    Take();
    m_Node.SetPosition(&m_Holder, 0.0f, 0.0f, c.z);
    Run(1);
    // At distance 20 the blend is (20 - 10) / (30 - 10) = 0.5, so the factor is 1 + 0.5 * 2 = 2.
    // At 50 the blend stops at 1.
    EXPECT_NEAR(m_Node.GetFactor(), c.factor, 1e-5f);
    EXPECT_NEAR(Length(Drawn().right), c.factor, 1e-5f) << "the size is factor x scale";
    EXPECT_NEAR(Length(Drawn().at), c.factor, 1e-5f);
  }
}

TEST_F(TargetCursor, ItFacesTheCameraEvenLookingStraightDownAndTurnsAboutTheViewAxis) {
  m_Data.m_fFadeInTime = 0.0f;
  m_Data.m_fPulseScaleMin = m_Data.m_fPulseScaleMax = 1.0f;
  m_Data.m_fSteadyTurnSpeed = 360.0f;  // 90 degrees a frame
  // Looking straight down, the view has no x or z part and the hint (fz, 0, -fx) has no length.
  // Without another choice of axis, normalising it would give NaN.
  m_pCameras->m_vShownEye = CKVector3(0.0f, 10.0f, 0.0f);
  m_pCameras->m_vShownAt = CKVector3(0.0f, -1.0f, 0.0f);
  Take();
  Run(1);
  const CKMatrix& m = Drawn();
  EXPECT_NEAR(m.at.y, -1.0f, 1e-5f);
  for (float v : {m.right.x, m.right.y, m.right.z, m.up.x, m.up.y, m.up.z}) EXPECT_FALSE(std::isnan(v));
  EXPECT_NEAR(m.right.y, 0.0f, 1e-5f);
  EXPECT_NEAR(Length(m.up), 1.0f, 1e-5f);
  // A camera looking along z, no turn: the hint (fz, 0, -fx) = (1, 0, 0) makes up (0, 1, 0).
  m_pCameras->m_vShownEye = CKVector3(0.0f, 0.0f, -10.0f);
  m_pCameras->m_vShownAt = CKVector3(0.0f, 0.0f, 1.0f);
  m_Data.m_fSteadyTurnSpeed = 0.0f;
  // Starting again puts the angle back: the first half left a quarter turn, and with no turn speed
  // it would still show in the axes below.
  Take();
  Run(1);
  EXPECT_NEAR(Drawn().at.z, 1.0f, 1e-5f);
  EXPECT_NEAR(Drawn().up.y, 1.0f, 1e-5f) << "at x hint: upright";
  EXPECT_NEAR(Drawn().right.x, 1.0f, 1e-5f);
}

TEST_F(TargetCursor, TheOffsetGoesInViewAxesZAlongTheLineOfSight) {
  m_Data.m_fFadeInTime = 0.0f;
  m_Data.m_vOffset = CKVector3(0.0f, 1.0f, -2.0f);
  // Only the eye moves; the camera still looks along +z. The offset's z follows the line from the
  // eye to the cursor, here -x, so -2 moves it to x = +2.
  m_pCameras->m_vShownEye = CKVector3(10.0f, 0.0f, 0.0f);
  Take();
  m_Node.SetPosition(&m_Holder, 0.0f, 0.0f, 0.0f);
  Run(1);
  EXPECT_NEAR(Drawn().pos.x, 2.0f, 1e-5f) << "two units back toward the eye";
  EXPECT_NEAR(Drawn().pos.y, 1.0f, 1e-5f) << "one up";
  EXPECT_NEAR(Drawn().pos.z, 0.0f, 1e-5f);
  // The offset goes only into the drawn matrix, so it cannot add up from frame to frame.
  EXPECT_EQ(m_Node.GetCursorMatrix().pos.x, 0.0f) << "the holder's point is kept";
}

}  // namespace
