#pragma once
// The records of the collision service's ground and ray queries.

#include <cstdint>

#include "core/math/math.h"

class CKCollisionObject;

// A mesh passes when its flag word has a bit of the include mask and none of
// the exclude mask (bit 0 is the active bit, so include 1 admits any active mesh).
struct CKCollisionFilter {
  std::uint32_t m_u32Include = 1;
  std::uint32_t m_u32Exclude = 8;

  bool Passes(std::uint16_t flags) const { return (flags & m_u32Include) != 0 && (flags & m_u32Exclude) == 0; }
};

struct CKGroundProbe {
  float m_fNearHeight = 0.0f;  // a ground up to this height above the point: state 1
  float m_fFarHeight = 0.0f;   // up to this height: state 2; higher grounds are not found
  CKCollisionFilter m_Filter;  // include 1, exclude 8
};

// The segment from m_vOrigin to m_vOrigin + m_vMotion, fractions 0 to 1.
struct CKCollisionRay {
  CKVector3 m_vOrigin{0.0f, 0.0f, 0.0f};
  CKVector3 m_vMotion{0.0f, 0.0f, 0.0f};
};

struct CKRayHit {
  static constexpr float kNoHit = 3.4028235e38f;

  CKRayHit() { Reset(); }
  void Reset() {
    m_fFraction = kNoHit;
    m_pMesh = nullptr;
    m_i32Triangle = -1;
    m_u8Sector = 0;
  }

  float m_fFraction;
  CKCollisionObject* m_pMesh;
  std::int32_t m_i32Triangle;
  std::uint8_t m_u8Sector;
};
