#pragma once
// CMultiGeometryBasic: a level object holding one simple shape that detectors,
// display boxes and other derived classes test positions and moves against:
// an axis-aligned box, a sphere, or a rectangular gate crossed in one
// direction. This class keeps the shape and its record; the tests belong to
// the classes that use it.

#include <cstdint>

#include "core/objects/object.h"

class CMultiGeometryBasic : public CKObject {
  K_CLASS(CMultiGeometryBasic, CKObject, kFamilyLogic, 197)
 public:
  // Low two bits of the kind byte.
  enum : std::uint8_t { kBox = 0, kSphere = 1, kGate = 2, kNone = 3 };
  // Gate facings: 0-1 plane x = centre x, 2-3 plane y, 4-5 plane z; even ones
  // are crossed towards the axis' negative side, odd ones towards its positive.
  static constexpr std::uint8_t kMaxFacing = 5;

  struct Box {
    float m_afMax[3];
    float m_afMin[3];
  };
  struct Sphere {
    float m_afCentre[3];
    float m_fRadius;
    float m_fRadiusSquared;  // as stored in the data, never recomputed
  };
  struct Gate {
    float m_afCentre[3];
    float m_fExtent1;
    float m_fExtent2;
    std::uint8_t m_u8Facing;
  };
  // The 24 bytes of shape data, read as one of the three forms.
  union Shape {
    Box m_Box;
    Sphere m_Sphere;
    Gate m_Gate;
  };
  static_assert(sizeof(Shape) == 24);

  // Record (mode 0; other modes read nothing): kind byte, then by its low two
  // bits 24 bytes of box, 20 of sphere, 20 of gate and the facing byte, or
  // nothing. Answers 1; 0 (logged) when the stream ends inside the record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Writes the same record in mode 0.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: joins the saving manager's save list.
  std::int32_t Reset(std::uint32_t mode) override;

  std::uint8_t GetForm() const { return m_u8Kind & 3u; }
  std::uint8_t GetKind() const { return m_u8Kind; }
  const Shape& GetShape() const { return m_Shape; }
  // Sets the shape as a level record would (kind byte kept as given).
  void SetBox(const float max[3], const float min[3]);
  void SetSphere(const float centre[3], float radius, float radiusSquared);
  void SetGate(const float centre[3], float extent1, float extent2, std::uint8_t facing);
  void SetNone() { m_u8Kind = kNone; }

 protected:
  Shape m_Shape{};
  std::uint8_t m_u8Kind = kNone;
};
