/*
 * Appends a dynamic object's fields to a buffer the caller owns, in stream order. The caller
 * writes the hook record into that buffer first, as nothing here adds or checks it. The spec has
 * no variable-length members, so the same sequence of fields goes out whatever its values are.
 */
#pragma once
// The dynamic object's record after its hook record, for the tests and the sample game.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace kwn {

struct DynamicObjectSpec {
  float m_fFaceTurnSpeed = 1.0f, m_fMaxTurn = 1.0f, m_fFaceDistance = 10.0f;
  std::uint32_t m_u32Mode = 0;
  KwnObjectRef m_SlideCurve = kKwnNullRef;
  float m_afSlideDirection[3] = {1.0f, 0.0f, 0.0f};
  float m_fSlideSpeed = 1.0f, m_fSlideLength = 2.0f, m_fSlideCurveLength = 1.0f;
  KwnObjectRef m_SpinCurve = kKwnNullRef;
  float m_fSpinSpeed = 90.0f, m_fSpinCurveLength = 1.0f;
  KwnObjectRef m_PivotCurve = kKwnNullRef;
  float m_afPivotPoint[3] = {0.0f, 0.0f, 0.0f};
  float m_afPivotAxis[3] = {0.0f, 1.0f, 0.0f};
  float m_fPivotSpeed = 90.0f, m_fPivotCurveLength = 1.0f;
  KwnObjectRef m_TurnCurve = kKwnNullRef;
  float m_fTurnSpeed = 1.0f, m_fPause = 0.0f;
  float m_fScale = 1.0f;
  float m_afRestPosition[3] = {0.0f, 0.0f, 0.0f};
  float m_afSecondRestPosition[3] = {0.0f, 0.0f, 0.0f};
};

// An identity rotation at the position (64 bytes, type word 0).
inline KwnBytes& DynamicMatrix(KwnBytes& out, const float* position) {
  // Each row of three floats is closed by a zero word, giving 16 bytes a row; only the last row
  // depends on the argument.
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  return out.F32(position[0]).F32(position[1]).F32(position[2]).U32(0);
}

inline KwnBytes& DynamicObjectRecord(KwnBytes& out, const DynamicObjectSpec& s) {
  // Writes to the same buffer as the chains around it, so each chain must end before a vector is
  // due.
  const auto v3 = [&](const float* v) { out.F32(v[0]).F32(v[1]).F32(v[2]); };
  out.F32(s.m_fFaceTurnSpeed).F32(s.m_fMaxTurn).F32(s.m_fFaceDistance).U32(s.m_u32Mode).Ref(s.m_SlideCurve);
  v3(s.m_afSlideDirection);
  out.F32(s.m_fSlideSpeed).F32(s.m_fSlideLength).F32(s.m_fSlideCurveLength).Ref(s.m_SpinCurve).F32(s.m_fSpinSpeed)
      .F32(s.m_fSpinCurveLength).Ref(s.m_PivotCurve);
  v3(s.m_afPivotPoint);
  v3(s.m_afPivotAxis);
  // The null reference between the pause and the scale is a fixed slot with no member in the spec.
  out.F32(s.m_fPivotSpeed).F32(s.m_fPivotCurveLength).Ref(s.m_TurnCurve).F32(s.m_fTurnSpeed).F32(s.m_fPause)
      .NullRef().F32(s.m_fScale);
  // Both rest poses carry a position only; a turned rest pose cannot be expressed through the
  // spec.
  DynamicMatrix(out, s.m_afRestPosition);
  DynamicMatrix(out, s.m_afSecondRestPosition);
  return out.NullRef().U32(0).U32(0);  // spare reference, two empty event lists
}

}  // namespace kwn
