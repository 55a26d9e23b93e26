// Curves: positions along the three kinds, their records' checks, and the
// projection of points onto sampled paths.

#include <gtest/gtest.h>

#include <vector>

#include "camera/curve.h"
#include "tests/camera/camera_fixture.h"

namespace {

using camera_test::LoadRecord;
using camera_test::Near;

// Pieces of a spline record kept apart so that a test can spoil one and leave the others valid.
// The defaults match two segments but hold no points; TwoSegments adds those.
struct SplineParts {
  std::uint8_t segments = 2;
  std::vector<CKVector3> points;
  // Runs parallel to sampleParameters: sample i lies on segment sampleSegments[i] at local t
  // sampleParameters[i].
  std::vector<std::uint8_t> sampleSegments{0, 1};
  std::vector<float> sampleParameters{0.2f, 0.8f};
  // Share of the sample interval at which a segment ends. With 0.25 and 1.0, the first quarter of
  // the interval lies on segment 0 and the rest on segment 1.
  std::vector<float> endFractions{0.25f, 1.0f};
  // Another value is written in place of the real count while the points stay as they are, so a
  // record can claim more points than it holds.
  std::uint32_t pointCount = 0xFFFFFFFF;  // default: points.size()
};

// Two segments whose Bezier points are evenly spaced, so local t maps linearly:
// segment 0 from (0,0,0) to (3,0,0), segment 1 from (3,0,0) to (3,3,0).
SplineParts TwoSegments() {
  SplineParts s;
  // The joint (3,0,0) appears twice because a segment owns four points and shares none. Even
  // spacing makes a coordinate 3t, so t 0.52 gives x = 1.56.
  s.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0}};
  return s;
}

// Writes the parts in the order the loader reads them, without checking that they agree. The
// sample and fraction counts come from the vectors, so resizing one yields a well-formed record
// with inconsistent contents.
kwn::Bytes SplineRecord(const SplineParts& s, float length = 1.0f) {
  kwn::KwnBytes out;
  out.U8(s.segments).F32(length).F32(7.0f).U8(0x5A);
  out.U32(s.pointCount == 0xFFFFFFFF ? static_cast<std::uint32_t>(s.points.size()) : s.pointCount);
  for (const CKVector3& p : s.points) out.F32(p.x).F32(p.y).F32(p.z);
  out.U32(1).U32(99);
  out.U32(static_cast<std::uint32_t>(s.sampleSegments.size()));
  for (const std::uint8_t b : s.sampleSegments) out.U8(b);
  out.U32(static_cast<std::uint32_t>(s.sampleParameters.size()));
  for (const float f : s.sampleParameters) out.F32(f);
  // This count takes one byte, unlike the 32-bit counts before it, so a list of more than 255
  // fractions would wrap.
  out.U8(static_cast<std::uint8_t>(s.endFractions.size()));
  for (const float f : s.endFractions) out.F32(f);
  return out.Take();
}

TEST(Spline4, PositionsAcrossASegmentBoundaryAndAtTheEnds) {
  CKSpline4 spline;
  // The record's length of 1.0 makes a distance x equal to the fraction f worked out below.
  ASSERT_EQ(LoadRecord(&spline, SplineRecord(TwoSegments())), 1);
  EXPECT_EQ(spline.m_u8SegmentCount, 2);
  EXPECT_EQ(spline.m_u8Flags, 0x5A);
  EXPECT_FLOAT_EQ(spline.GetLength(), 1.0f);
  struct Case {
    float x;
    CKVector3 want;
  };
  // One sample interval from (segment 0, t 0.2) to (segment 1, t 0.8), end fraction 0.25:
  // f 0.1 is t = 0.2 + 0.4 x 0.8 = 0.52 on segment 0; f 0.625 is t = 0.5 x 0.8 = 0.4 on segment 1.
  const Case cases[] = {{0.1f, {1.56f, 0, 0}}, {0.625f, {3, 1.2f, 0}}, {1.0f, {3, 3, 0}},
                        {5.0f, {3, 3, 0}},     {0.0f, {0, 0, 0}},      {-2.0f, {0, 0, 0}}};
  // The ends answer the curve's end points, not the outer samples: x 0 gives (0,0,0) although the
  // first sample, t 0.2, is at (0.6,0,0), and x 1 gives (3,3,0) although the last is at (3,2.4,0).
  for (const Case& c : cases) EXPECT_TRUE(Near(spline.GetPoint(c.x), c.want)) << "x = " << c.x;
  CKVector3 p, tangent;
  spline.GetPositionAt(&p, 0.625f, &tangent);
  // The derivative by t on segment 1 is (0,3,0), so this expects a tangent scaled to unit length.
  EXPECT_TRUE(Near(tangent, {0, 1, 0}, 1e-3f));
}

// Each case starts again from the valid record and breaks one agreement between its parts, so a
// failed load points to that one check.
TEST(Spline4, BadRecordsFailTheirLoad) {
  struct Case {
    const char* what;
    SplineParts parts;
  };
  std::vector<Case> cases;
  SplineParts s = TwoSegments();
  s.points.resize(7);
  cases.push_back({"not four points per segment", s});
  s = TwoSegments();
  s.sampleParameters.push_back(1.0f);
  cases.push_back({"more parameters than sample segments", s});
  s = TwoSegments();
  // Two segments allow the indexes 0 and 1.
  s.sampleSegments[1] = 2;
  cases.push_back({"a sample on a segment past the last", s});
  s = TwoSegments();
  s.endFractions.resize(1);
  cases.push_back({"fewer end fractions than segments", s});
  s = TwoSegments();
  s.pointCount = 1000;
  cases.push_back({"a point count past the record", s});
  for (const Case& c : cases) {
    CKSpline4 spline;
    EXPECT_EQ(LoadRecord(&spline, SplineRecord(c.parts)), 0) << c.what;
    // The length 1.0 stands ahead of the broken part in the record, so zero here means a failed
    // load leaves no partly read values in the object.
    EXPECT_EQ(spline.GetLength(), 0.0f) << c.what;
    EXPECT_TRUE(Near(spline.GetPoint(0.5f), {0, 0, 0})) << c.what;
  }
  kwn::Bytes cut = SplineRecord(TwoSegments());
  // Leaves half of the last four-byte fraction; the counts still promise the whole of it.
  cut.resize(cut.size() - 2);
  CKSpline4 spline;
  EXPECT_EQ(LoadRecord(&spline, cut), 0) << "end fractions cut off";
}

TEST(Spline4, FewerThanTwoSamplesAnswerTheSampleOrTheStart) {
  SplineParts one = TwoSegments();
  one.sampleSegments = {1};
  one.sampleParameters = {0.5f};
  CKSpline4 spline;
  ASSERT_EQ(LoadRecord(&spline, SplineRecord(one)), 1);
  EXPECT_TRUE(Near(spline.GetPoint(0.5f), {3, 1.5f, 0}));
  SplineParts none = TwoSegments();
  none.sampleSegments.clear();
  none.sampleParameters.clear();
  // Loads into the spline already used above, so the earlier sample must be replaced and not kept.
  ASSERT_EQ(LoadRecord(&spline, SplineRecord(none)), 1);
  EXPECT_TRUE(Near(spline.GetPoint(0.5f), {0, 0, 0}));
}

// Samples are spaced evenly in x, whatever their real distance: length 3 over three intervals
// gives 1 apiece, though the last one spans 2 units. Hence x 2.5 is halfway along it, at (1,1,1).
// Outside the range the position is clamped and the tangent is that of the nearest end interval.
TEST(Spline4L, PositionsAndTangentsAlongTheSamples) {
  CKSpline4L path;
  ASSERT_EQ(LoadRecord(&path, camera_test::SampledSplineRecord(3.0f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 2, 1}})), 1);
  struct Case {
    float x;
    CKVector3 want, tangent;
  };
  const Case cases[] = {{-1.0f, {0, 0, 0}, {1, 0, 0}},     {0.5f, {0.5f, 0, 0}, {1, 0, 0}},
                        {1.25f, {1, 0, 0.25f}, {0, 0, 1}}, {2.5f, {1, 1, 1}, {0, 1, 0}},
                        {3.0f, {1, 2, 1}, {0, 1, 0}},      {9.0f, {1, 2, 1}, {0, 1, 0}}};
  for (const Case& c : cases) {
    CKVector3 p, t;
    path.GetPositionAt(&p, c.x, &t);
    EXPECT_TRUE(Near(p, c.want)) << "x = " << c.x;
    EXPECT_TRUE(Near(t, c.tangent, 1e-3f)) << "tangent at x = " << c.x;
  }
}

TEST(Spline4L, ProjectOnPathWithBothMeasures) {
  CKSpline4L line, loop, single;
  ASSERT_EQ(LoadRecord(&line, camera_test::SampledSplineRecord(3.0f, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}})), 1);
  // A closed square whose last sample meets the first.
  ASSERT_EQ(LoadRecord(&loop, camera_test::SampledSplineRecord(
                                  4.0f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}})),
            1);
  ASSERT_EQ(LoadRecord(&single, camera_test::SampledSplineRecord(0.0f, {{5, 5, 5}})), 1);
  struct Case {
    const char* what;
    const CKSpline4L* path;
    CKVector3 point;
    float want;
  };
  // On the square, samples 0 and 4 coincide, so a point near the corner must be settled by the
  // side it lies on: (-0.1,0,0.3) falls on the closing edge, 0.7 past sample 3, giving 3.7 and not
  // 0. The open line has no such edge and stops at 0 and 3.
  const Case cases[] = {
      // Samples 1 and 2 are equally near: the lower one is refined forward.
      {"beside the middle", &line, {1.5f, 1.0f, 0}, 1.5f},
      {"beside sample 2, behind it", &line, {1.75f, -0.5f, 0}, 1.75f},
      {"behind the start of an open path", &line, {-1.0f, 0.5f, 0}, 0.0f},
      {"past the end", &line, {4.0f, 0.5f, 0}, 3.0f},
      {"near the end, before it", &line, {2.8f, 0.2f, 0}, 2.8f},
      {"before the start of a closed path", &loop, {-0.1f, 0, 0.3f}, 3.7f},
      {"just after the start of a closed path", &loop, {0.2f, 0, -0.1f}, 0.2f},
      {"one sample", &single, {1, 2, 3}, 0.0f},
  };
  // The points are chosen so that both ways of measuring nearness lead to the same distance along
  // the path.
  for (const Case& c : cases) {
    EXPECT_NEAR(c.path->ProjectOnPath(c.point, true), c.want, 1e-4f) << c.what << ", squared distance";
    EXPECT_NEAR(c.path->ProjectOnPath(c.point, false), c.want, 1e-4f) << c.what << ", coordinate sum";
  }
}

// The leading byte counts the segment lengths. The points have no count of their own, so callers
// must pass one more point than lengths.
kwn::Bytes LineRecord(float length, const std::vector<CKVector3>& points, const std::vector<float>& lengths) {
  kwn::KwnBytes out;
  out.U8(static_cast<std::uint8_t>(lengths.size())).F32(length);
  for (const CKVector3& p : points) out.F32(p.x).F32(p.y).F32(p.z);
  for (const float f : lengths) out.F32(f);
  return out.Take();
}

TEST(Line, SegmentsExtrapolationAndZeroLengths) {
  CKLine line, flat;
  ASSERT_EQ(LoadRecord(&line, LineRecord(5.0f, {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}}, {2.0f, 3.0f})), 1);
  ASSERT_EQ(LoadRecord(&flat, LineRecord(1.0f, {{4, 0, 0}, {4, 0, 0}, {5, 0, 0}}, {0.0f, 1.0f})), 1);
  struct Case {
    CKLine* line;
    float x;
    CKVector3 want;
  };
  // The two ends differ: x -1 carries on along the first segment to (-1,0,0), while x 10 stops at
  // the last point. On flat the first segment has length 0, so dividing by it must be avoided; x
  // 0.5 passes over it and lands halfway along the second.
  const Case cases[] = {{&line, 2.5f, {2, 0.5f, 0}},  {&line, 10.0f, {2, 3, 0}}, {&line, -1.0f, {-1, 0, 0}},
                        {&line, 2.0f, {2, 0, 0}},     {&flat, 0.0f, {4, 0, 0}},  {&flat, 0.5f, {4.5f, 0, 0}}};
  for (const Case& c : cases) EXPECT_TRUE(Near(c.line->GetPoint(c.x), c.want)) << "x = " << c.x;
  CKVector3 p, t;
  line.GetPositionAt(&p, 2.5f, &t);
  EXPECT_TRUE(Near(t, {0, 1, 0}, 1e-3f));
  CKLine cut;
  kwn::Bytes bytes = LineRecord(5.0f, {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}}, {2.0f, 3.0f});
  bytes.resize(bytes.size() - 1);
  EXPECT_EQ(LoadRecord(&cut, bytes), 0);
  // The complete record would give (1,0,0) here, so the origin shows that points read before the
  // cut are not used.
  EXPECT_TRUE(Near(cut.GetPoint(1.0f), {0, 0, 0}));
}

}  // namespace
