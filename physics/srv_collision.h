#pragma once
// Ground queries of the collision service, as far as the blob shadows use
// them. Stand-in until the collision service is built: every point stands
// above one flat ground at height 0 whose normal is the Y axis; a point below
// it finds no ground. CKGroundProbe, CKGroundContact and
// CKSrvCollision::FindGround keep the interface the shadows call.

#include <cstdint>

#include "core/math/math.h"

struct CKGroundProbe {
  float m_fRadius = 0.0f;
  float m_fVerticalTolerance = 0.0f;  // how far above the point a ground still counts
  std::uint32_t m_u32IncludeMask = 0;
  std::uint32_t m_u32ExcludeMask = 0;
};

// The ground mesh a contact lies on; its collision flags say how it reacts
// (bit 6: casts no shadow).
struct CKGroundMesh {
  std::uint16_t m_u16CollisionFlags = 0;
};

inline constexpr std::uint16_t kGroundNoShadow = 0x40;

struct CKGroundContact {
  enum : std::uint32_t { kOnGround = 0, kNone = 3 };

  // Ground null, triangle -1, state "none", sector 0.
  void Reset();
  void GetWorldNormal(CKVector3* out) const { *out = m_vNormal; }
  void GetWorldPoint(CKVector3* out) const { *out = m_vPoint; }

  const CKGroundMesh* m_pGround = nullptr;
  std::int32_t m_i32Triangle = -1;
  std::uint32_t m_u32State = kNone;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  float m_fHeight = 0.0f;  // of the queried point above the ground
  CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};
  std::uint8_t m_u8Sector = 0;
};

class CKSrvCollision {
 public:
  // Points are three floats each, count of them; one contact per point.
  static void FindGround(const CKGroundProbe* probe, CKGroundContact* contacts, const float* points,
                         std::int32_t count);
};
