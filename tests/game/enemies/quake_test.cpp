// Shakes: the channels' sum, the end at the duration, the guards (no curve,
// fewer states than channels, no positive duration, no description), the
// shake matrix, and the records of the description and the updater.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/math.h"
#include "game/enemies/quake_cpnt.h"
#include "render/sg_movable.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/list_refs.h"
#include "tests/support/quake_records.h"
#include "tests/support/quake_sway.h"

namespace {

// A sine of unit amplitude at a quarter cycle a second that runs for `duration`.
void SteadySine(CKSinCurve2DCpnt* curve, float duration) {
  // At 0.25 cycles a second the phase after t seconds is 2 pi * 0.25 * t, so a test can work out
  // the value it expects by hand.
  curve->Set(duration, 0.25f, 1.0f);
  // One key of value 1 at time 0 in each envelope holds frequency and amplitude steady for the
  // whole run.
  curve->FrequencyEnvelope().AddKey(0.0f, 1.0f);
  curve->AmplitudeEnvelope().AddKey(0.0f, 1.0f);
}

// The tests share one description and one updater that points at it. The value buffer carries over
// between steps, so a check for zeros also shows that Evaluate overwrote the previous frame.
class QuakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SteadySine(&m_Long, 10.0f);
    SteadySine(&m_Short, 0.5f);
  }
  // One description of the channels, played by m_Updater.
  void Describe(float duration, std::initializer_list<CKQuakeChannel> channels) {
    ASSERT_TRUE(m_Quake.SetChannels(duration, channels.begin(), static_cast<std::uint32_t>(channels.size())));
    // This has to follow SetChannels: the updater sizes its channel states from the description it
    // is given here, so two channels give two states.
    m_Updater.SetParameters(&m_Quake);
  }
  void Step(float dt, float factor = 1.0f) { m_Updater.Evaluate(m_afValues, dt, factor); }
  bool AllZero() const {
    // The comparison is exact, so a tiny leftover from a sum counts as a failure, and so does a
    // NaN.
    for (const float v : m_afValues)
      if (v != 0.0f) return false;
    return true;
  }

  // The long curve outlasts the 1 s descriptions used below, while the short one runs out halfway
  // through them.
  CKSinCurve2DCpnt m_Long, m_Short;
  // Members are destroyed in reverse order, so the updater goes before the description and the
  // curves it refers to.
  CKQuakeCpnt m_Quake;
  CKQuakeCpntUpdater m_Updater;
  float m_afValues[kQuakeValueCount] = {};
};

TEST_F(QuakeTest, ChannelsAddUpUntilTheDurationThenZeros) {
  // Mask 0x7 puts the offset amplitude on the three offsets; the second channel rolls.
  Describe(1.0f, {{&m_Long, 0x7, 2.0f, 0.0f, 0.0f, 0.0f}, {&m_Short, 1u << 5 | 1u << 0, 1.0f, 10.0f, 0.0f, 0.0f}});
  ASSERT_EQ(m_Updater.GetStateCount(), 2u);
  // Evaluating before Start must not advance time either: the first step after Start is expected
  // at 0.25 s, not 0.5 s.
  Step(0.25f);
  EXPECT_TRUE(AllZero()) << "not started";
  m_Updater.Start();
  Step(0.25f, 2.0f);
  const float v = std::sin(0.3926991f);  // a quarter cycle a second for 0.25 s
  // Here v is about 0.3827. The first channel gives 2v and the second, through bit 0 of its mask,
  // gives v; the sum 3v times the factor 2 is about 2.296.
  EXPECT_NEAR(m_afValues[0], 2.0f * (2.0f * v + v), 1e-5f) << "both channels on value 0, times the factor";
  EXPECT_NEAR(m_afValues[1], 2.0f * 2.0f * v, 1e-5f);
  EXPECT_NEAR(m_afValues[2], 2.0f * 2.0f * v, 1e-5f);
  // Bit 5 selects a rotation, so the second channel's amplitude of 10 applies instead of its
  // offset amplitude of 1: 20v, about 7.654.
  EXPECT_NEAR(m_afValues[5], 2.0f * 10.0f * v, 1e-5f);
  // Neither mask has bit 3, so this value stays 0 while others move.
  EXPECT_FLOAT_EQ(m_afValues[3], 0.0f);

  Step(0.25f);  // the short curve reaches its end: it adds 0 from here on
  EXPECT_NEAR(m_afValues[5], 0.0f, 1e-6f);
  // Value 1 is fed by the long channel alone, which makes it the one to watch once the short curve
  // has ended.
  EXPECT_GT(m_afValues[1], 0.0f) << "the long channel plays on";
  EXPECT_TRUE(m_Updater.IsPlaying());

  Step(0.25f);
  EXPECT_TRUE(m_Updater.IsPlaying()) << "0.75 s";
  // Steps of 0.25 are exact in binary, so four of them reach 1.0 without rounding and the end
  // falls on this very step.
  Step(0.25f);  // elapsed reaches 1.0
  EXPECT_TRUE(AllZero()) << "the frame that reaches the duration answers zeros";
  EXPECT_FALSE(m_Updater.IsPlaying());
  EXPECT_FLOAT_EQ(m_Updater.GetElapsed(), 0.0f);
  EXPECT_EQ(m_Updater.GetState(0)->m_u8Running, 0) << "the channel states are cleared";
  Step(0.1f);
  EXPECT_TRUE(AllZero());

  m_Updater.Start();
  Step(0.25f);
  EXPECT_NEAR(m_afValues[1], 2.0f * v, 1e-5f) << "Start plays again from time 0";
}

TEST_F(QuakeTest, GuardsAnswerZeros) {
  // A channel without curve adds 0.
  Describe(1.0f, {{nullptr, 0xFFF, 1.0f, 1.0f, 1.0f, 1.0f}, {&m_Long, 0x1, 1.0f, 0.0f, 0.0f, 0.0f}});
  m_Updater.Start();
  Step(0.25f);
  // The channel after the one without a curve still plays, so a null curve skips its own channel
  // and not the rest of the list.
  EXPECT_GT(m_afValues[0], 0.0f);
  EXPECT_FLOAT_EQ(m_afValues[11], 0.0f);

  // A description grown after its states were made: the extra channel has no state and adds 0.
  Describe(1.0f, {{&m_Long, 0x1, 1.0f, 0.0f, 0.0f, 0.0f}});
  const CKQuakeChannel two[] = {{&m_Long, 0x1, 1.0f, 0.0f, 0.0f, 0.0f}, {&m_Long, 0x2, 1.0f, 0.0f, 0.0f, 0.0f}};
  // Only the description changes here. Without another SetParameters the updater still holds the
  // single state made for one channel, and Start does not add one.
  ASSERT_TRUE(m_Quake.SetChannels(1.0f, two, 2));
  m_Updater.Start();
  Step(0.25f);
  EXPECT_GT(m_afValues[0], 0.0f);
  EXPECT_FLOAT_EQ(m_afValues[1], 0.0f) << "no state is read at or past the state count";

  for (const float duration : {0.0f, -1.0f}) {
    Describe(duration, {{&m_Long, 0x1, 1.0f, 0.0f, 0.0f, 0.0f}});
    m_Updater.Start();
    // A step of 0 leaves the elapsed time at 0, so the shake has to end at its first evaluation
    // without waiting for time to pass.
    Step(0.0f);
    EXPECT_TRUE(AllZero()) << "duration " << duration;
    EXPECT_FALSE(m_Updater.IsPlaying()) << "duration " << duration;
  }

  // No description: zeros, and Start does nothing; no channels: one idle state.
  CKQuakeCpntUpdater bare;
  bare.SetParameters(nullptr);
  EXPECT_EQ(bare.GetStateCount(), 1u);
  bare.Start();
  EXPECT_FALSE(bare.IsPlaying());
  // The buffer is already all zeros at this point; the planted 7 proves that Evaluate writes zeros
  // even without a description.
  m_afValues[4] = 7.0f;
  bare.Evaluate(m_afValues, 0.1f, 1.0f);
  EXPECT_TRUE(AllZero());
  Describe(1.0f, {});
  EXPECT_EQ(m_Updater.GetStateCount(), 1u);
}

TEST(QuakeMatrixTest, ShakeMatrices) {
  playcore_test::GfxEngineScope gfx;  // the rotations use the engine's tables
  CKMatrix doubled;  // a base twice the unit size along x, turned so its right axis is +y
  MatrixSetIdentity(&doubled);
  doubled.right = {0.0f, 2.0f, 0.0f};
  doubled.up = {-1.0f, 0.0f, 0.0f};
  struct Case {
    const char* what;
    float values[kQuakeValueCount];
    const CKMatrix* base;
    CKVector3 right, up, pos;
  };
  // Values 0 to 2 are offsets, 5 is a rotation in degrees, 6 and 7 are scales and 10 is a skew. A
  // scale value is added to 1: -2 gives -1, clamped to 0.01, and 1 gives 2. The columns of the
  // turned base have lengths 1, 2 and 1, so a scale value of 0.5 gives 1.5 * 1 on right and 1 * 2
  // on up. With offsets alone the base's lengths leave the right and up rows at unit size.
  const Case cases[] = {
      {"all zero: the identity", {}, nullptr, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
      {"offsets along the axes", {2.0f, 0.0f, -1.0f}, nullptr, {1, 0, 0}, {0, 1, 0}, {2, 0, -1}},
      {"offset along the base's right axis", {1.0f}, &doubled, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}},
      {"90 degrees about at", {0, 0, 0, 0, 0, 90.0f}, nullptr, {0, 1, 0}, {-1, 0, 0}, {0, 0, 0}},
      {"scale -2 is clamped to 0.01", {0, 0, 0, 0, 0, 0, -2.0f, 1.0f}, nullptr, {0.01f, 0, 0}, {0, 2, 0}, {0, 0, 0}},
      {"scale times the base's column lengths", {0, 0, 0, 0, 0, 0, 0.5f}, &doubled, {1.5f, 0, 0}, {0, 2, 0}, {0, 0, 0}},
      {"skew of the up row towards at", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f}, nullptr, {1, 0, 0}, {0, 1, 0.5f}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CKMatrix out;
    CKQuakeCpntUpdater::ApplyToMatrix(c.values, &out, c.base);
    EXPECT_NEAR(out.right.x, c.right.x, 1e-5f) << c.what;
    EXPECT_NEAR(out.right.y, c.right.y, 1e-5f) << c.what;
    EXPECT_NEAR(out.right.z, c.right.z, 1e-5f) << c.what;
    EXPECT_NEAR(out.up.x, c.up.x, 1e-5f) << c.what;
    EXPECT_NEAR(out.up.y, c.up.y, 1e-5f) << c.what;
    EXPECT_NEAR(out.up.z, c.up.z, 1e-5f) << c.what;
    EXPECT_NEAR(out.pos.x, c.pos.x, 1e-5f) << c.what;
    EXPECT_NEAR(out.pos.y, c.pos.y, 1e-5f) << c.what;
    EXPECT_NEAR(out.pos.z, c.pos.z, 1e-5f) << c.what;
  }

  CSGMovable node;
  // The remaining values are zero-initialised, so the node is only moved 3 along up.
  const float lifted[kQuakeValueCount] = {0.0f, 3.0f};
  CKQuakeCpntUpdater::ApplyToNode(lifted, &node, nullptr);
  ASSERT_NE(node.GetModellingMatrix(), nullptr);
  EXPECT_FLOAT_EQ(node.GetModellingMatrix()->pos.y, 3.0f) << "the node's modelling matrix becomes the shake";
}

TEST(QuakeRecordTest, RecordsReadBackWithCountsAndKindsChecked) {
  playcore_test::ListRefs refs;
  CKSinCurve2DCpnt curve;
  CKQuakeCpnt quake;
  CKQuakeCpntUpdater updater;
  CKQuakeCpntUpdater wrong;  // not a sine curve
  const KwnObjectRef curveRef = refs.Name(&curve);
  const KwnObjectRef quakeRef = refs.Name(&quake);
  const KwnObjectRef wrongRef = refs.Name(&wrong);
  // Each call reads a fresh stream that resolves references through refs, so an object must be
  // named there before a record can refer to it.
  auto load = [&](CKObject* object, const kwn::Bytes& record) {
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(record, &refs));
    return object->Load(&in.m_Stream, kModeLevel);
  };

  kwn::QuakeChannelSpec first{curveRef, 0x7, 1.0f, 2.0f, 3.0f, 4.0f};
  kwn::QuakeChannelSpec second{wrongRef, 0x20, 0.0f, 5.0f, 0.0f, 0.0f};
  ASSERT_EQ(load(&quake, kwn::QuakeRecord(0.75f, {first, second})), 1);
  EXPECT_FLOAT_EQ(quake.GetDuration(), 0.75f);
  ASSERT_EQ(quake.GetChannelCount(), 2u);
  const CKQuakeChannel* c = quake.GetChannel(0);
  EXPECT_EQ(c->m_pCurve, &curve);
  EXPECT_EQ(c->m_u32Mask, 0x7u);
  EXPECT_FLOAT_EQ(c->m_fOffsetAmplitude, 1.0f);
  EXPECT_FLOAT_EQ(c->m_fRotationAmplitude, 2.0f);
  EXPECT_FLOAT_EQ(c->m_fScaleAmplitude, 3.0f);
  EXPECT_FLOAT_EQ(c->m_fSkewAmplitude, 4.0f);
  // The load still succeeds and the channel keeps its place in the count; only its curve is null.
  EXPECT_EQ(quake.GetChannel(1)->m_pCurve, nullptr) << "a reference of another kind is refused";

  ASSERT_EQ(load(&updater, kwn::QuakeUpdaterRecord(quakeRef)), 1);
  EXPECT_EQ(updater.GetParameters(), &quake);
  // The description was loaded first, so its two channels are known when the updater's states are
  // counted below.
  EXPECT_EQ(updater.AfterLoad(kModeLevel), 1);
  EXPECT_EQ(updater.GetStateCount(), 2u) << "one curve state per channel";
  EXPECT_FALSE(updater.IsPlaying());

  // The sample's sway: 10 degrees of roll falling to 0 over the duration.
  CKSinCurve2DCpnt swayCurve;
  CKQuakeCpnt sway;
  ASSERT_EQ(load(&swayCurve, kwn::SwayCurveRecord(2.0f, 0.25f)), 1);
  const KwnObjectRef swayRef = refs.Name(&swayCurve);
  ASSERT_EQ(load(&sway, kwn::SwayQuakeRecord(2.0f, 10.0f, swayRef)), 1);
  updater.SetParameters(&sway);
  updater.Start();
  float values[kQuakeValueCount];
  updater.Evaluate(values, 1.0f, 1.0f);
  // At 1 s the phase is 2 pi * 0.25 = pi / 2, where the sine is 1, and the falling envelope is
  // halfway down its 2 s: 10 * 0.5 * 1 = 5 degrees.
  EXPECT_NEAR(values[5], 10.0f * 0.5f * std::sin(1.5707964f), 1e-4f);

  kwn::Bytes cut = kwn::QuakeRecord(0.75f, {first});
  cut.resize(cut.size() - 2);
  // This record claims 16,777,216 channels and ends right after the count.
  kwn::Bytes huge = kwn::KwnBytes().F32(1.0f).U32(0x01000000).Take();
  EXPECT_EQ(load(&quake, cut), 0) << "a channel cut short";
  EXPECT_EQ(load(&quake, huge), 0) << "a channel count beyond the stream";
  // The two channels come from the first successful load, and both failed loads ran after it.
  EXPECT_EQ(quake.GetChannelCount(), 2u) << "a failed load keeps the channels it had";
  EXPECT_EQ(load(&updater, kwn::Bytes{1, 2}), 0) << "an updater record cut short";
}

}  // namespace
