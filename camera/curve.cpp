/*
 * Loads three kinds of curve from a stream and turns a distance along them into a position and, on
 * request, a unit tangent. Each loader empties the curve, reads its arrays and sets the length
 * last; evaluation then indexes the arrays without checking them again. The Bezier spline maps the
 * distance to a segment and local parameter through its sample table, then evaluates that segment.
 * The sampled spline and the line interpolate between stored points, and the sampled spline can
 * also project a point back to a distance.
 */
#include "camera/curve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "camera/detail/camera_log.h"
#include "camera/detail/record_read.h"
#include "camera/detail/vec.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

using camera::ReadCountedElements;
using camera::ReadElements;

namespace {

std::int32_t FailCurve(CKStream* stream, const char* curve, const char* what) {
  PC_LOG(Warn, kCameraLog, "%s: %s (offset %d); the curve stays empty", curve, what, stream->Tell());
  return 0;
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

// ---- CKSpline4 ---------------------------------------------------------------------------------------------------

void CKSpline4::Clear() {
  m_u8SegmentCount = 0;
  m_fLength = 0.0f;
  m_ControlPoints.clear();
  m_Words.clear();
  m_SampleSegments.clear();
  m_SampleParameters.clear();
  m_EndFractions.clear();
}

std::int32_t CKSpline4::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  Clear();
  m_u32Cache = 0;
  // Count and length stay in locals until the whole record has passed, because GetPositionAt takes
  // a segment count of 0 as an empty curve.
  std::uint8_t segments = 0;
  float length = 0.0f;
  if (!stream->ReadValue(&segments) || !stream->ReadValue(&length) || !stream->ReadValue(&m_fValue) ||
      !stream->ReadValue(&m_u8Flags))
    return FailCurve(stream, "spline", "header cut off");
  if (!ReadCountedElements(stream, &m_ControlPoints)) return FailCurve(stream, "spline", "control points cut off");
  // EvaluateSegment reads points 4 s to 4 s + 3 unchecked, so 3 segments need exactly 12 points.
  if (m_ControlPoints.size() != 4u * segments) {
    Clear();
    return FailCurve(stream, "spline", "not four control points per segment");
  }
  if (!ReadCountedElements(stream, &m_Words) || !ReadCountedElements(stream, &m_SampleSegments) ||
      !ReadCountedElements(stream, &m_SampleParameters)) {
    Clear();
    return FailCurve(stream, "spline", "sample table cut off");
  }
  if (m_SampleSegments.size() != m_SampleParameters.size()) {
    Clear();
    return FailCurve(stream, "spline", "sample segments and parameters differ in number");
  }
  // Locate uses these numbers as indexes into the end fractions, and EvaluateSegment into the
  // control points.
  for (const std::uint8_t s : m_SampleSegments) {
    if (s >= segments) {
      Clear();
      return FailCurve(stream, "spline", "a sample names a segment past the last");
    }
  }
  std::uint8_t fractions = 0;
  if (!stream->ReadValue(&fractions) || !ReadElements(stream, fractions, &m_EndFractions)) {
    Clear();
    return FailCurve(stream, "spline", "end fractions cut off");
  }
  if (fractions < segments) {
    Clear();
    return FailCurve(stream, "spline", "fewer end fractions than segments");
  }
  // Locate divides by e and by 1 - e, so a fraction has to lie within its sample interval.
  for (float& e : m_EndFractions) e = Clamp01(e);
  m_u8SegmentCount = segments;
  m_fLength = length;
  return 1;
}

// Samples lie length / (n - 1) apart, so a division finds the interval i and the fraction f
// covered of it. If the next sample is on another segment, the end fraction e marks where in the
// interval the first segment stops. With length 10 and 5 samples, x = 6 gives i = 2 and f = 0.4;
// from t = 0.8 with e = 0.5, t becomes 0.8 + 0.8 x 0.2 = 0.96.
void CKSpline4::Locate(float x, std::uint32_t* segment, float* t) const {
  const std::size_t n = m_SampleParameters.size();
  *segment = 0;
  *t = 0.0f;
  if (m_u8SegmentCount == 0) return;
  // Tested before the start, so a curve of length 0 answers its end at x = 0. Past both tests the
  // length is above 0.
  if (x >= m_fLength) {
    *segment = m_u8SegmentCount - 1u;
    *t = 1.0f;
    return;
  }
  if (x <= 0.0f || n == 0) return;
  if (n == 1) {
    *segment = m_SampleSegments[0];
    *t = m_SampleParameters[0];
    return;
  }
  const float step = m_fLength / static_cast<float>(n - 1);
  std::size_t i = static_cast<std::size_t>(x / step);
  // Rounding in x / step can reach the last sample although x is below the length.
  if (i > n - 1) i = n - 1;
  const float f = (x - static_cast<float>(i) * step) / step;
  const float ti = m_SampleParameters[i];
  *segment = m_SampleSegments[i];
  if (i >= n - 1) {
    *t = ti + f * (1.0f - ti);
    return;
  }
  const std::uint32_t next = m_SampleSegments[i + 1];
  if (next == *segment) {
    *t = ti + f * (m_SampleParameters[i + 1] - ti);
    return;
  }
  const float e = m_EndFractions[*segment];
  // f < e implies e > 0, so the division is defined. Past e, the rest of the interval runs from 0
  // to the next sample's parameter: f = 0.8, e = 0.5 and a parameter of 0.5 give 0.6 x 0.5 = 0.3.
  if (f < e) {
    *t = ti + (f / e) * (1.0f - ti);
  } else {
    *segment = next;
    *t = e < 1.0f ? ((f - e) / (1.0f - e)) * m_SampleParameters[i + 1] : 0.0f;
  }
}

void CKSpline4::EvaluateSegment(std::uint32_t segment, float t, CKVector3* out, CKVector3* tangent) const {
  using camera::Lerp;
  const CKVector3* p = &m_ControlPoints[4u * segment];
  if (tangent) {
    // Repeated interpolation: the last two points differ by a third of the derivative, which is
    // enough for a direction. At t = 0 the difference is zero if the first two control points
    // coincide, and the tangent then stays zero.
    const CKVector3 a = Lerp(p[0], p[1], t), b = Lerp(p[1], p[2], t), c = Lerp(p[2], p[3], t);
    *tangent = camera::Sub(Lerp(b, c, t), Lerp(a, b, t));
    *tangent = camera::Unit(*tangent);
  }
  const float u = 1.0f - t;
  const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
  *out = CKVector3(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x,
                   w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y,
                   w0 * p[0].z + w1 * p[1].z + w2 * p[2].z + w3 * p[3].z);
}

void CKSpline4::GetPositionAt(CKVector3* out, float x, CKVector3* tangent) {
  if (m_u8SegmentCount == 0) {
    *out = CKVector3(0.0f, 0.0f, 0.0f);
    if (tangent) *tangent = CKVector3(0.0f, 0.0f, 0.0f);
    return;
  }
  std::uint32_t segment = 0;
  float t = 0.0f;
  Locate(x, &segment, &t);
  EvaluateSegment(segment, t, out, tangent);
}

// ---- CKSpline4L --------------------------------------------------------------------------------------------------

std::int32_t CKSpline4L::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  m_fLength = 0.0f;
  m_ControlPoints.clear();
  m_Samples.clear();
  float length = 0.0f;
  if (!stream->ReadValue(&m_u8SegmentCount) || !stream->ReadValue(&length) || !stream->ReadValue(&m_fValue) ||
      !stream->ReadValue(&m_u8Flags))
    return FailCurve(stream, "sampled spline", "header cut off");
  if (!ReadCountedElements(stream, &m_ControlPoints) || !ReadCountedElements(stream, &m_Samples)) {
    // ReadElements sizes the array before it reads, so a short read would leave samples that
    // GetPositionAt takes for a path.
    m_ControlPoints.clear();
    m_Samples.clear();
    return FailCurve(stream, "sampled spline", "points cut off");
  }
  m_fLength = length;
  return 1;
}

// Uses the chord to the next sample, so the direction is constant within an interval; the last
// sample reuses the chord before it.
CKVector3 CKSpline4L::TangentAt(std::size_t i) const {
  const std::size_t n = m_Samples.size();
  if (n < 2) return CKVector3(0.0f, 0.0f, 0.0f);
  CKVector3 d = i < n - 1 ? camera::Sub(m_Samples[i + 1], m_Samples[i]) : camera::Sub(m_Samples[i], m_Samples[i - 1]);
  d = camera::Unit(d);
  return d;
}

void CKSpline4L::GetPositionAt(CKVector3* out, float x, CKVector3* tangent) {
  const std::size_t n = m_Samples.size();
  if (n == 0) {
    *out = CKVector3(0.0f, 0.0f, 0.0f);
    if (tangent) *tangent = *out;
    return;
  }
  std::size_t i = n - 1;
  float u = 0.0f;
  if (n >= 2 && x < m_fLength) {
    x = std::max(x, 0.0f);
    const float step = m_fLength / static_cast<float>(n - 1);
    i = std::min(static_cast<std::size_t>(x / step), n - 1);
    u = (x - static_cast<float>(i) * step) / step;
  }
  *out = i < n - 1 ? camera::Lerp(m_Samples[i], m_Samples[i + 1], u) : m_Samples[n - 1];
  if (tangent) *tangent = TangentAt(i);
}

namespace {

// The two measures can rank points differently: offsets (3, 3, 0) and (5, 0, 0) give 18 and 25
// when exact, 6 and 5 otherwise.
float Measure(const CKVector3& a, const CKVector3& b, bool exact) {
  const CKVector3 d = camera::Sub(a, b);
  return exact ? camera::Dot(d, d) : std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
}

}  // namespace

// Finds the nearest sample k, then projects the point onto a chord beside it. With step 2, k = 3
// and a quarter of the forward chord, the answer is 2 x 3.25 = 6.5. The search measures samples,
// not chords, so a long chord passing close to the point can be missed.
float CKSpline4L::ProjectOnPath(const CKVector3& point, bool exact) const {
  using camera::Dot;
  using camera::Sub;
  const std::size_t n = m_Samples.size();
  if (n < 2) return 0.0f;
  const float step = GetLength() / static_cast<float>(n - 1);
  std::size_t k = 0;
  float best = Measure(point, m_Samples[0], exact);
  for (std::size_t i = 1; i < n; ++i) {
    const float m = Measure(point, m_Samples[i], exact);
    // Strictly less keeps the first of equal samples, so a closed path whose ends coincide yields
    // k = 0; the last case below relies on that.
    if (m < best) {
      best = m;
      k = i;
    }
  }
  const CKVector3 d = Sub(point, m_Samples[k]);
  // Projects onto the last chord from the end backwards; b / len2 is the number of steps before
  // the end.
  const auto backward = [&]() {
    const CKVector3 back = Sub(m_Samples[n - 2], m_Samples[n - 1]);
    const float b = Dot(Sub(point, m_Samples[n - 1]), back);
    const float len2 = Dot(back, back);
    return std::pair<float, float>(b, len2);
  };
  if (k > 0 && k < n - 1) {
    const CKVector3 fwd = Sub(m_Samples[k + 1], m_Samples[k]);
    const float a = Dot(d, fwd);
    if (a > 0.0f) return step * (static_cast<float>(k) + a / Dot(fwd, fwd));
    const CKVector3 back = Sub(m_Samples[k - 1], m_Samples[k]);
    const float b = Dot(d, back);
    if (b > 0.0f) return step * (static_cast<float>(k) - b / Dot(back, back));
    return step * static_cast<float>(k);
  }
  if (k == n - 1) {
    const auto [b, len2] = backward();
    if (b < 0.0f || len2 == 0.0f) return GetLength();
    return step * (static_cast<float>(n - 1) - b / len2);
  }
  const CKVector3 fwd = Sub(m_Samples[1], m_Samples[0]);
  const float a = Dot(d, fwd);
  if (a >= 0.0f) {
    const float len2 = Dot(fwd, fwd);
    return len2 > 0.0f ? step * a / len2 : 0.0f;
  }
  // Before the start: a closed path whose ends meet continues from its end.
  if (Measure(point, m_Samples[n - 1], exact) == best) {
    const auto [b, len2] = backward();
    if (b < 0.0f || len2 == 0.0f) return 0.0f;
    return step * (static_cast<float>(n - 1) - b / len2);
  }
  return 0.0f;
}

// ---- CKLine ------------------------------------------------------------------------------------------------------

std::int32_t CKLine::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  m_fLength = 0.0f;
  m_u8SegmentCount = 0;
  m_Points.clear();
  m_SegmentLengths.clear();
  std::uint8_t segments = 0;
  float length = 0.0f;
  if (!stream->ReadValue(&segments) || !stream->ReadValue(&length)) return FailCurve(stream, "line", "header cut off");
  if (!ReadElements(stream, segments + 1u, &m_Points) || !ReadElements(stream, segments, &m_SegmentLengths)) {
    m_Points.clear();
    m_SegmentLengths.clear();
    return FailCurve(stream, "line", "points cut off");
  }
  m_u8SegmentCount = segments;
  m_fLength = length;
  return 1;
}

// Adds up the stored segment lengths until they reach the distance. Lengths 4 and 6 with x = 7
// stop at i = 1 and end = 10, so u = (7 - 4) / 6 = 0.5. At the joint, x = 4, the earlier segment
// answers with u = 1.
void CKLine::GetPositionAt(CKVector3* out, float x, CKVector3* tangent) {
  if (m_u8SegmentCount == 0) {
    *out = m_Points.empty() ? CKVector3(0.0f, 0.0f, 0.0f) : m_Points[0];
    if (tangent) *tangent = CKVector3(0.0f, 0.0f, 0.0f);
    return;
  }
  const float c = std::min(x, m_fLength);
  std::size_t i = 0;
  float end = m_SegmentLengths[0];
  while (end < c && i + 1 < m_u8SegmentCount) end += m_SegmentLengths[++i];
  const float len = m_SegmentLengths[i];
  // A segment of stored length 0 answers its start point instead of dividing by zero.
  const float u = len != 0.0f ? (c - (end - len)) / len : 0.0f;
  *out = camera::Lerp(m_Points[i], m_Points[i + 1], u);
  if (tangent) {
    *tangent = camera::Sub(m_Points[i + 1], m_Points[i]);
    *tangent = camera::Unit(*tangent);
  }
}
