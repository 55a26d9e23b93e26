// Key curves of one variable (linear and spline), the sine curve's play and
// end, and the records of the three curve components read back from the
// shared writer, bad counts included.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/enemies/curve_cpnts.h"
#include "tests/support/byte_stream.h"
#include "tests/support/quake_records.h"

namespace {

using CurveKeys = std::vector<CKCurve2DCpnt::Key>;

// Loads the record; -1 when it cannot be opened. `left` receives the bytes not read.
std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record, std::uint32_t mode = kModeLevel,
                        std::int32_t* left = nullptr) {
  playcore_test::ByteStream in;
  // The answer -1 differs from Load's own 1 and 0, so a record that cannot be opened fails the
  // checks that expect success and also those that expect a refusal.
  if (!in.Open(record, nullptr)) return -1;
  const std::int32_t answer = object->Load(&in.m_Stream, mode);
  if (left) *left = in.m_Stream.GetRemaining();
  return answer;
}

TEST(Curve2DTest, LinearAndSplineTables) {
  struct Case {
    const char* what;
    std::uint32_t interpolation;
    CurveKeys keys;
    float x;
    float expected;
  };
  const CurveKeys line{{0.0f, 0.0f}, {1.0f, 10.0f}};
  const CurveKeys hump{{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 0.0f}};
  // Two keys share x = 1, so the segment between them has no width and a slope over it would
  // divide by zero. The cases want the later key's 8 at and before that x.
  const CurveKeys step{{1.0f, 2.0f}, {1.0f, 8.0f}, {3.0f, 10.0f}};
  // Line has slope 10, so x = -1 gives -10, while x = 3 holds the last y. Step at x = 2 is
  // half-way from 8 to 10. The spline's 0.625 fits a Catmull-Rom segment whose outer point is
  // mirrored through the end key: the first segment uses y = -1, 0, 1, 0 and its middle is (1 + 0
  // + 9 - 0) / 16.
  const Case cases[] = {
      {"linear inside", CKCurve2DCpnt::kLinear, line, 0.5f, 5.0f},
      {"linear beyond the last key holds it", CKCurve2DCpnt::kLinear, line, 3.0f, 10.0f},
      {"linear before the first key extrapolates", CKCurve2DCpnt::kLinear, line, -1.0f, -10.0f},
      {"linear, one key", CKCurve2DCpnt::kLinear, {{2.0f, 7.0f}}, -5.0f, 7.0f},
      {"linear, no key", CKCurve2DCpnt::kLinear, {}, 1.0f, 0.0f},
      {"linear, equal x: the later key", CKCurve2DCpnt::kLinear, step, 0.0f, 8.0f},
      {"linear after a step", CKCurve2DCpnt::kLinear, step, 2.0f, 9.0f},
      {"spline at a key", CKCurve2DCpnt::kSpline, hump, 1.0f, 1.0f},
      {"spline outside every segment", CKCurve2DCpnt::kSpline, hump, 2.5f, 0.0f},
      {"spline, first segment (mirrored start)", CKCurve2DCpnt::kSpline, hump, 0.5f, 0.625f},
      {"spline, last segment (mirrored end)", CKCurve2DCpnt::kSpline, hump, 1.5f, 0.625f},
      {"spline, first key", CKCurve2DCpnt::kSpline, hump, 0.0f, 0.0f},
      {"spline, equal x: the later key", CKCurve2DCpnt::kSpline, step, 1.0f, 8.0f},
      {"spline, one key", CKCurve2DCpnt::kSpline, {{2.0f, 7.0f}}, 9.0f, 7.0f},
      {"spline, two keys: linear", CKCurve2DCpnt::kSpline, line, 0.25f, 2.5f},
      {"spline, no key", CKCurve2DCpnt::kSpline, {}, 0.0f, 0.0f},
      {"interpolation 1 answers 0", 1, line, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    CKCurve2DCpnt curve;
    // For a case without keys the count is 0 and data() may be null, so SetKeys has to accept
    // both.
    ASSERT_TRUE(curve.SetKeys(c.interpolation, c.keys.data(), static_cast<std::uint32_t>(c.keys.size())));
    const float got = curve.Evaluate(c.x);
    // Checked apart from the value, so that a NaN or an infinity from keys with equal x is
    // reported as such.
    EXPECT_TRUE(std::isfinite(got)) << c.what;
    EXPECT_NEAR(got, c.expected, 1e-5f) << c.what;
  }
}

TEST(SinCurveTest, PlaysUntilItsDurationAndAnswersZeroOnceStopped) {
  CKSinCurve2DCpnt curve;
  curve.Set(2.0f, 0.25f, 3.0f);
  // A single key of 1 makes an envelope constant, so the expected values below are the plain 3 *
  // sin(phase).
  curve.FrequencyEnvelope().AddKey(0.0f, 1.0f);
  curve.AmplitudeEnvelope().AddKey(0.0f, 1.0f);
  // The play time and the running flag live in this state and not in the curve, which is why Start
  // takes no curve and one state can serve several curves in turn.
  CKSinCurveState state;
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f, &state), 0.0f) << "never started";
  CKSinCurve2DCpnt::Start(&state);
  // A quarter cycle a second: the phase moves pi/4 each half second.
  const float expected[] = {std::sin(0.7853982f), std::sin(1.5707964f), std::sin(2.3561945f)};
  // Time advances before the sine is taken: the first call answers for 0.5 s, 3 * sin(pi/4) =
  // 2.12, then come 3 and 2.12 again.
  for (const float e : expected) EXPECT_NEAR(curve.Evaluate(0.5f, &state), 3.0f * e, 1e-5f);
  EXPECT_EQ(state.m_u8Running, 1);
  // The sine is 0 at 2 s anyway, since the phase is pi there, so only the cleared flag and time
  // below prove that the curve ended.
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f, &state), 0.0f) << "the step that reaches 2 s";
  EXPECT_EQ(state.m_u8Running, 0) << "stopped in that step";
  EXPECT_FLOAT_EQ(state.m_fTime, 0.0f);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.1f, &state), 0.0f) << "a stopped state stays at 0";
  CKSinCurve2DCpnt::Start(&state);
  EXPECT_NEAR(curve.Evaluate(0.5f, &state), 3.0f * expected[0], 1e-5f) << "started again from time 0";

  // The envelopes run over the normalised time: half the amplitude half-way through.
  CKSinCurve2DCpnt fading;
  fading.Set(2.0f, 0.25f, 1.0f);
  fading.FrequencyEnvelope().AddKey(0.0f, 1.0f);
  fading.AmplitudeEnvelope().AddKey(0.0f, 1.0f);
  fading.AmplitudeEnvelope().AddKey(1.0f, 0.0f);
  // The state still holds 0.5 s from the first curve. Without a new start the next step would land
  // at 1.5 s instead of the half-way point.
  CKSinCurve2DCpnt::Start(&state);
  EXPECT_NEAR(fading.Evaluate(1.0f, &state), 0.5f * std::sin(1.5707964f), 1e-5f);

  CKSinCurve2DCpnt endless;  // duration 0: nothing to play
  CKSinCurve2DCpnt::Start(&state);
  // Even a step of 0 ends a curve of duration 0.
  EXPECT_FLOAT_EQ(endless.Evaluate(0.0f, &state), 0.0f);
  EXPECT_EQ(state.m_u8Running, 0);
}

TEST(CurveRecordTest, RecordsReadBackAndBadCountsFailBeforeAllocating) {
  CKSinCurve2DCpnt sine;
  std::int32_t left = -1;
  // The three numbers are duration, frequency and amplitude, followed by the two envelopes. Zero
  // bytes left over shows that the whole record was consumed.
  ASSERT_EQ(LoadRecord(&sine, kwn::SinCurveRecord(1.5f, 2.0f, 4.0f, {{0.0f, 1.0f}, {1.0f, 3.0f}}, {{0.0f, 0.5f}}),
                       kModeLevelSave, &left),
            1)
      << "read whatever the mode";
  EXPECT_FLOAT_EQ(sine.GetDuration(), 1.5f);
  EXPECT_FLOAT_EQ(sine.GetFrequency(), 2.0f);
  EXPECT_FLOAT_EQ(sine.GetAmplitude(), 4.0f);
  // Half-way between the keys 1 and 3.
  EXPECT_FLOAT_EQ(sine.FrequencyEnvelope().Evaluate(0.5f), 2.0f);
  EXPECT_EQ(sine.AmplitudeEnvelope().GetCount(), 1);
  EXPECT_EQ(left, 0);

  CKCurve2DCpnt curve;
  ASSERT_EQ(LoadRecord(&curve, kwn::Curve2DRecord(CKCurve2DCpnt::kSpline, {{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 0.0f}})),
            1);
  EXPECT_EQ(curve.GetInterpolation(), CKCurve2DCpnt::kSpline);
  ASSERT_EQ(curve.GetCount(), 3u);
  EXPECT_FLOAT_EQ(curve.GetKeys()[1].y, 1.0f);
  EXPECT_FLOAT_EQ(curve.Evaluate(1.0f), 1.0f);

  CKImpulsionCpnt impulsion;
  const float values[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(LoadRecord(&impulsion, kwn::ImpulsionRecord(values, 9)), 1);
  EXPECT_FLOAT_EQ(impulsion.m_afValues[5], 6.0f);
  EXPECT_EQ(impulsion.m_u8Flag, 9);

  struct Bad {
    const char* what;
    CKObject* object;
    kwn::Bytes record;
  };
  // A key takes 8 bytes, so 0x20000000 of them make 2^32 bytes, which wraps to 0 in 32 bits. A
  // size check done on such a product would let this count pass.
  kwn::Bytes hugeCurve = kwn::KwnBytes().U32(0).U32(0x20000000).F32(0.0f).F32(1.0f).Take();
  kwn::Bytes shortCurve = kwn::Curve2DRecord(CKCurve2DCpnt::kLinear, {{0.0f, 1.0f}, {1.0f, 2.0f}});
  // Drops the last key's y; the count still says 2, but only 12 of the 16 key bytes remain.
  shortCurve.resize(shortCurve.size() - 4);
  kwn::KwnBytes hugeEnvelope;
  // At 8 bytes a key, 0x10000000 keys need 0x80000000 bytes, a size that is negative in a signed
  // 32-bit integer.
  hugeEnvelope.F32(1.0f).F32(1.0f).F32(1.0f).U32(1).U32(0x10000000).F32(0.0f).F32(1.0f);
  kwn::Bytes shortImpulsion = kwn::ImpulsionRecord(values, 9);
  shortImpulsion.pop_back();
  CKSinCurve2DCpnt badSine;
  CKImpulsionCpnt badImpulsion;
  const Bad bad[] = {
      {"a key count beyond the stream", &curve, hugeCurve},
      {"keys cut short", &curve, shortCurve},
      {"an envelope count beyond the stream", &badSine, hugeEnvelope.Take()},
      {"a sine record cut short", &badSine, kwn::KwnBytes().F32(1.0f).Take()},
      {"an impulsion without its byte", &badImpulsion, shortImpulsion},
  };
  for (const Bad& b : bad) EXPECT_EQ(LoadRecord(b.object, b.record), 0) << b.what;
  // Both bad curve records were loaded into this object, which already held the three spline keys,
  // so each of them had to leave those in place.
  EXPECT_EQ(curve.GetCount(), 3u) << "a failed load keeps the keys it had";
  EXPECT_EQ(badImpulsion.m_u8Flag, 0) << "nor does a cut impulsion change";
}

}  // namespace
