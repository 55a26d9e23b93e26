// The water splash and the water wave: their records, the splash's curves and bursts, and how
// often the wave ripples.

#include <gtest/gtest.h>

#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/particles_cpnt.h"
#include "fx/water.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// Loads splash and wave records from bytes, then plays their nodes for a holder with fixed steps
// and reads back matrices, alphas and queued particle bursts. The splash needs two calls: Take()
// starts the node, and PlayAt() by the holder shows the two meshes and queues the bursts. After
// that its curves drive width, heights and alpha until the duration ends. The wave is fed
// positions instead, one before each update, and the speed between them decides how often it
// ripples. Both particle effects are seen only through the queue counts of two components.
class WaterHolder : public CKObject {
  K_CLASS(WaterHolder, CKObject, kFamilyLogic, 714)
};

// All three slots get the same step, so it doesn't matter which one a node reads.
struct WaterClock : CKClock {
  explicit WaterClock(float step) {
    Run();
    m_afStep[0] = m_afStep[1] = m_afStep[2] = step;
  }
};

// Writes a curve as the record holds it: the key count, then a time and a value for each key. It
// returns the stream so that calls can be chained.
kwn::KwnBytes& Curve(kwn::KwnBytes& out, std::initializer_list<std::pair<float, float>> keys) {
  out.U32(static_cast<std::uint32_t>(keys.size()));
  for (const auto& key : keys) out.F32(key.first).F32(key.second);
  return out;
}

class Water : public fxtest::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    // Each mesh has its own geometry, so the alpha and size of the two can be checked apart.
    for (int i = 0; i < 2; ++i) {
      m_apGeometry[i] = GeometryWithAtomic();
      m_apMesh[i] = Make<CNode>();
      m_apMesh[i]->SetRenderables(m_apGeometry[i]);
    }
    m_Splash.SetSceneObject(m_apMesh[0]);
    m_Splash.SetSecondMesh(m_apMesh[1]);
    m_Splash.AfterLoad(kModeLevel);
    // Width 1 to 3, first height 2, second height 4 to 0, alpha 255 to 55 over a second.
    kwn::KwnBytes out;
    // The record's head, a word and the event key, then the duration of one second.
    out.U32(0).U8(0).F32(1.0f);
    Curve(out, {{0.0f, 1.0f}, {1.0f, 3.0f}});
    // The second height is written before the first; swapping these two calls would give each mesh
    // the other's curve.
    Curve(out, {{0.0f, 4.0f}, {1.0f, 0.0f}});
    Curve(out, {{0.0f, 2.0f}});
    Curve(out, {{0.0f, 255.0f}, {1.0f, 55.0f}});
    // A failed load here ends SetUp and the test body is not run, so no test works on a
    // half-filled record.
    ASSERT_EQ(LoadRecord(&m_SplashData, out.Take()), 1);
    m_First.SetObject(&m_FirstCpnt);
    m_Second.SetObject(&m_SecondCpnt);
  }
  void TearDown() override {
    for (CNode* mesh : m_apMesh) mesh->SetRenderables(nullptr);
    EffectTest::TearDown();
  }
  // A template, because the splash and the wave take the same steps: data, taken mark, holder,
  // start.
  template <class Node>
  void Take(Node& node, CKFxData& data) {
    node.SetData(&data);
    node.SetTaken();
    node.SetOwner(&m_Holder);
    node.Start();
  }
  template <class Node>
  void Run(Node& node, std::uint32_t frames, float step = 0.25f) {
    WaterClock clock(step);
    for (std::uint32_t i = 0; i < frames; ++i) node.Update(&clock);
  }
  bool Hidden(int mesh) const { return (m_apMesh[mesh]->GetFlags() & 0x4u) != 0; }
  std::uint32_t Alpha(int mesh) const { return m_apGeometry[mesh]->GetColour() >> 24; }
  const CKMatrix& Matrix(int mesh) const { return *m_apMesh[mesh]->GetModellingMatrix(); }

  CGeometry* m_apGeometry[2] = {};
  CNode* m_apMesh[2] = {};
  CKWaterSplashFxData m_SplashData;
  CKWaterSplashNodeFx m_Splash;
  CKParticlesCpnt m_FirstCpnt, m_SecondCpnt;
  // m_Empty is never given a component; it plays the accessor that points at nothing.
  CKSrvFxParticlesAccessor m_First, m_Second, m_Empty;
  WaterHolder m_Holder;
};

TEST_F(Water, TheSplashRecordReadsItsCurvesInTheirOrderAndRefusesEmptyOrCutCurves) {
  EXPECT_EQ(m_SplashData.GetNodeType(), 15436u);
  EXPECT_EQ(m_SplashData.m_Width.size(), 2u);
  EXPECT_EQ(m_SplashData.EvaluateHeight2(0.5f), 2.0f) << "the second height comes before the first";
  EXPECT_EQ(m_SplashData.EvaluateHeight1(0.5f), 2.0f);
  // This one tells the two heights apart: at 0.5 both give 2, but at 0.25 the falling curve gives
  // 4 - 4 * 0.25 = 3 and the other stays at 2.
  EXPECT_EQ(m_SplashData.EvaluateHeight2(0.25f), 3.0f);
  EXPECT_EQ(m_SplashData.EvaluateWidth(0.5f), 2.0f);
  EXPECT_EQ(m_SplashData.EvaluateWidth(5.0f), 3.0f) << "past the keys: the last key";
  EXPECT_EQ(m_SplashData.EvaluateWidth(-1.0f), 3.0f) << "before the first key: the last key too";
  for (std::uint32_t count : {0u, 3u}) {
    SCOPED_TRACE(count);
    kwn::KwnBytes out;
    out.U32(0).U8(0).F32(1.0f);
    Curve(out, {{0.0f, 1.0f}});
    // The width curve before it is whole and the fault lies in the next one, so the load has
    // already filled a curve when it fails.
    out.U32(count).F32(0.0f).F32(1.0f);  // no key, or more keys than the record holds
    CKWaterSplashFxData data;
    EXPECT_EQ(LoadRecord(&data, out.Take()), 0);
    // A failed load clears even the width curve, which was read completely.
    EXPECT_TRUE(data.m_Width.empty()) << "nothing half-read is kept";
  }
}

TEST_F(Water, TheWaveRecordKeepsItsSlopeAfterEveryLoad) {
  kwn::KwnBytes out;
  out.U32(0).U8(2).F32(0.5f).F32(4.0f);
  CKWaterWaveFxData data;
  ASSERT_EQ(LoadRecord(&data, out.Take()), 1);
  EXPECT_EQ(data.GetNodeType(), 15308u);
  // The slope is minus the slow interval over the limit speed: -0.5 / 4 = -0.125.
  EXPECT_FLOAT_EQ(data.m_fSlope, -0.125f);
  data.m_fLimitSpeed = 2.0f;
  // Mode 1 takes no fields from the bytes, yet the slope follows the changed limit: -0.5 / 2 =
  // -0.25.
  ASSERT_EQ(LoadRecord(&data, kwn::Bytes{0}, nullptr, 1), 1);
  EXPECT_FLOAT_EQ(data.m_fSlope, -0.25f) << "recomputed in other modes too";
  struct Case {
    float limit, speed, interval;
  } cases[] = {
      {4.0f, 0.0f, 0.5f},     // still: the slow interval
      {4.0f, 0.005f, 0.5f},   // below 0.01: still
      {4.0f, 2.0f, 0.25f},    // half way
      {4.0f, 4.0f, 0.0f},     // at the limit
      {4.0f, 9.0f, 0.0f},     // past it
      {0.0f, 0.0f, 0.0f},     // no limit speed: every update, even still
      {-1.0f, 2.0f, 0.0f},
  };
  // The interval is the slow one plus slope times speed, not below 0: 0.5 - 0.125 * 2 = 0.25. A
  // limit of 0 or less gives 0 without dividing by it.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.speed);
    data.m_fSlowInterval = 0.5f;
    data.m_fLimitSpeed = c.limit;
    // The fields are set directly, not by a load, so the slope has to be brought up to date by
    // hand.
    data.UpdateSlope();
    EXPECT_NEAR(data.EvaluateInterval(c.speed), c.interval, 1e-6f);
  }
}

TEST_F(Water, TheSplashPlaysForItsHolderAtThePointGrowsFadesAndStops) {
  m_Splash.SetParticles(&m_First, &m_Second);
  EXPECT_TRUE(Hidden(0));
  EXPECT_TRUE(Hidden(1));
  Take(m_Splash, m_SplashData);
  WaterHolder other;
  const CKVector3 point(4.0f, 1.0f, -2.0f);
  // The node is started but shows nothing yet, and a call from anyone but its holder changes
  // nothing.
  m_Splash.PlayAt(point, &other);
  EXPECT_FALSE(m_Splash.IsPlaying());
  EXPECT_EQ(m_FirstCpnt.QueuedCount(), 0u);
  m_Splash.PlayAt(point, &m_Holder);
  EXPECT_TRUE(m_Splash.IsPlaying());
  EXPECT_FALSE(Hidden(0));
  EXPECT_FALSE(Hidden(1));
  EXPECT_EQ(Matrix(0).pos.x, 4.0f);
  EXPECT_EQ(Matrix(1).pos.z, -2.0f);
  EXPECT_EQ(m_FirstCpnt.QueuedCount(), 1u);
  EXPECT_EQ(m_SecondCpnt.QueuedCount(), 1u);
  // Giving the node back while the splash plays does not cut it short. It only leaves the node
  // free once it ends, as the last check shows.
  m_Splash.Release(&m_Holder);  // finishes by itself
  Run(m_Splash, 2);
  // Half a second in: the width is half way from 1 to 3, the first height stays at 2, and the
  // second has fallen from 4 to 2.
  EXPECT_FLOAT_EQ(Matrix(0).right.x, 2.0f);
  EXPECT_FLOAT_EQ(Matrix(0).up.y, 2.0f);
  EXPECT_FLOAT_EQ(Matrix(1).up.y, 2.0f);
  EXPECT_FLOAT_EQ(Matrix(1).at.z, 2.0f);
  EXPECT_EQ(Matrix(0).pos.x, 4.0f) << "scaled in place";
  // 255 - 200 * 0.5 = 155, the same for both meshes.
  EXPECT_EQ(Alpha(0), 155u);
  EXPECT_EQ(Alpha(1), 155u);
  EXPECT_TRUE(m_apGeometry[0]->m_u32RenderFlags & kGeometryTranslucent);
  Run(m_Splash, 2);
  EXPECT_TRUE(m_Splash.IsIdle());
  EXPECT_FALSE(m_Splash.IsPlaying());
  EXPECT_TRUE(Hidden(0));
  EXPECT_TRUE(Hidden(1));
  EXPECT_EQ(m_Splash.GetState(), FxNodeState::kFree);
}

TEST_F(Water, ASplashShorterThanAFrameStopsWithoutDrawingAndOneAccessorFiresOneBurst) {
  m_Splash.SetParticles(&m_First, &m_Empty);
  // Shorter than the 0.25 step, so the first update is already past the end.
  m_SplashData.m_fDuration = 0.1f;
  Take(m_Splash, m_SplashData);
  m_Splash.PlayAt(CKVector3(0.0f, 0.0f, 0.0f), &m_Holder);
  EXPECT_EQ(m_FirstCpnt.QueuedCount(), 1u);
  EXPECT_EQ(m_SecondCpnt.QueuedCount(), 0u);
  // Kept from before the update, to show that the stopping frame leaves the colour as it was.
  const std::uint32_t alpha = Alpha(0);
  Run(m_Splash, 1);
  EXPECT_TRUE(m_Splash.IsIdle());
  EXPECT_FLOAT_EQ(Matrix(0).right.x, 1.0f) << "never scaled";
  EXPECT_EQ(Alpha(0), alpha);
  EXPECT_TRUE(Hidden(0));
}

TEST_F(Water, TheWaveRipplesMoreOftenTheFasterItsHolderMoves) {
  CKWaterWaveFxData data;
  data.m_fSlowInterval = 0.5f;
  data.m_fLimitSpeed = 4.0f;
  data.UpdateSlope();
  CKWaterWaveNodeFx wave;
  wave.SetParticles(&m_First);
  WaterHolder other;
  // The first position after a start is measured from the origin: a ripple at once.
  Take(wave, data);
  // 50 units in 0.125 s is 400 a second, far past the limit of 4, so the interval is 0.
  wave.SetPosition(CKVector3(50.0f, 0.0f, 0.0f), &m_Holder);
  // Ignored. Had it been taken, the still frames below would begin with a jump and an extra
  // ripple.
  wave.SetPosition(CKVector3(9.0f, 9.0f, 9.0f), &other);
  Run(wave, 1, 0.125f);
  EXPECT_EQ(wave.GetRipples(), 1u);
  EXPECT_EQ(m_FirstCpnt.QueuedCount(), 1u);
  // Still: every slow interval (the interval must be below the timer).
  for (int i = 0; i < 12; ++i) {
    wave.SetPosition(CKVector3(50.0f, 0.0f, 0.0f), &m_Holder);
    Run(wave, 1, 0.125f);
  }
  // Four frames make exactly 0.5, which is not yet past the interval. The fifth reaches 0.625,
  // ripples and starts the timer again; two of the twelve frames are left over.
  EXPECT_EQ(wave.GetRipples(), 3u) << "once the timer passes 0.5 s: the fifth and the tenth frame";
  // At the limit speed: every update.
  for (int i = 1; i <= 5; ++i) {
    // 0.5 units in 0.125 s is a speed of 4, exactly the limit: the interval is 0 and the five
    // updates give five ripples.
    wave.SetPosition(CKVector3(50.0f + 0.5f * static_cast<float>(i), 0.0f, 0.0f), &m_Holder);
    Run(wave, 1, 0.125f);
  }
  EXPECT_EQ(wave.GetRipples(), 8u);
  // Stopped by another: nothing; by its holder: the next update stops it.
  wave.StopEmitting(&other);
  EXPECT_TRUE(wave.IsEmitting());
  // This only marks the wave. The update after it makes the node idle, and without a last ripple.
  wave.StopEmitting(&m_Holder);
  Run(wave, 1, 0.125f);
  EXPECT_TRUE(wave.IsIdle());
  EXPECT_EQ(wave.GetRipples(), 8u);
  // Nothing in this test updates the component, so the bursts still queued are dropped by hand.
  m_FirstCpnt.DropQueued();
}

}  // namespace
