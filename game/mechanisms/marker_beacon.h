#pragma once
// CKMarkerBeacon: a small data object with a position and four 32-bit values
// (the heroes' placement markers read the values as a direction).

#include <cstdint>
#include <cstring>

#include "core/math/math.h"
#include "core/objects/object.h"

class CKMarkerBeacon : public CKObject {
  K_CLASS(CKMarkerBeacon, CKObject, kFamilyLogic, 214)
 public:
  // Every mode: the 12 bytes of the position, then the 16 bytes of the values.
  // Answers 0 (logged) when the stream ends inside them.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Writes nothing.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }

  CKVector3 GetPosition() const { return CKVector3{m_afPosition[0], m_afPosition[1], m_afPosition[2]}; }
  // The first three values read as floats.
  CKVector3 GetDirection() const {
    float d[3];
    std::memcpy(d, m_au32Values, sizeof(d));
    return CKVector3{d[0], d[1], d[2]};
  }

  float m_afPosition[3] = {};
  std::uint32_t m_au32Values[4] = {};
};

