#pragma once
// Curves: paths whose parameter is a distance along the path, 0 to the
// curve's length. CKSpline4 evaluates cubic Bezier segments through a table
// of equal-distance samples; CKSpline4L stores the same path as an
// equal-distance polyline and answers the parameter nearest to a point;
// CKLine is a polyline of straight segments. Curves are level data: they are
// read once and never change.
//
// Records (little-endian, read the same in every load mode):
//   CKSpline4:  u8 segment count S, f32 length, f32 value, u8 flags,
//               u32 A + A points (A = 4 S), u32 B + B words,
//               u32 C + C sample-segment bytes (each < S),
//               u32 D + D sample parameters (D = C), u8 E + E end fractions (E >= S)
//   CKSpline4L: u8 segment count, f32 length, f32 value, u8 flags,
//               u32 A + A control points, u32 B + B path samples
//   CKLine:     u8 S, f32 length, S + 1 points, S segment lengths
// A record that breaks these rules fails its load (logged) and leaves the
// curve empty.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/object.h"

class CKCurve : public CKObject {
  K_KIND(CKCurve, CKObject, MakeTypeId(kFamilyLogic, 28))
 public:
  // The position at `x`; the unit tangent there too when `tangent` is given.
  virtual CKVector3 GetPoint(float x, CKVector3* tangent = nullptr) {
    CKVector3 p;
    GetPositionAt(&p, x, tangent);
    return p;
  }
  virtual void GetPositionAt(CKVector3* out, float x, CKVector3* tangent = nullptr) = 0;
  virtual float GetLength() const { return m_fLength; }

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }

 protected:
  float m_fLength = 0.0f;
};

class CKSpline4 : public CKCurve {
  K_CLASS(CKSpline4, CKCurve, kFamilyLogic, 11)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetPositionAt(CKVector3* out, float x, CKVector3* tangent = nullptr) override;

  // The segment and local Bezier parameter that `x` evaluates.
  void Locate(float x, std::uint32_t* segment, float* t) const;
  // Position (and unit tangent) on one segment at local t.
  void EvaluateSegment(std::uint32_t segment, float t, CKVector3* out, CKVector3* tangent) const;

  std::uint32_t m_u32Cache = 0;
  std::uint8_t m_u8Flags = 0;
  std::uint8_t m_u8SegmentCount = 0;
  float m_fValue = 0.0f;
  std::vector<CKVector3> m_ControlPoints;  // P0..P3 of segment s at 4 s .. 4 s + 3
  std::vector<std::uint32_t> m_Words;
  std::vector<std::uint8_t> m_SampleSegments;
  std::vector<float> m_SampleParameters;
  std::vector<float> m_EndFractions;  // clamped to [0, 1]

 private:
  void Clear();
};

class CKSpline4L : public CKCurve {
  K_CLASS(CKSpline4L, CKCurve, kFamilyLogic, 31)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetPositionAt(CKVector3* out, float x, CKVector3* tangent = nullptr) override;

  // The parameter of the path nearest to `point`: by squared distance when
  // `exact`, else by the sum of the absolute coordinate differences. Fewer
  // than two samples answer 0.
  float ProjectOnPath(const CKVector3& point, bool exact) const;

  std::uint8_t m_u8Flags = 0;
  std::uint8_t m_u8SegmentCount = 0;
  float m_fValue = 0.0f;
  std::vector<CKVector3> m_ControlPoints;
  std::vector<CKVector3> m_Samples;  // equal distances apart, the first at 0, the last at the length

 private:
  CKVector3 TangentAt(std::size_t i) const;
};

class CKLine : public CKCurve {
  K_CLASS(CKLine, CKCurve, kFamilyLogic, 30)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Past the length: the last point. Before 0: extrapolated along the first segment.
  void GetPositionAt(CKVector3* out, float x, CKVector3* tangent = nullptr) override;

  std::uint8_t m_u8SegmentCount = 0;
  std::vector<CKVector3> m_Points;  // S + 1
  std::vector<float> m_SegmentLengths;
};
