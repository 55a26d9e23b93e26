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

// The first ground edge a motion crosses (FindEdgeCrossing, FindEdgeCrossingCylinder).
struct CKEdgeHit {
  static constexpr float kNone = 2.0f;
  static constexpr std::uint8_t kExtent = 1u << 0;  // the edge came from a height record
  static constexpr std::uint8_t kVertex = 1u << 1;  // the crossing is at one of its vertices

  CKVector3 m_vEdgeStart{0.0f, 0.0f, 0.0f};   // line start x, start height, line start z
  CKVector3 m_vEdgeVector{0.0f, 0.0f, 0.0f};  // direction x, end minus start height, direction z
  CKVector3 m_vNormal{0.0f, 0.0f, 0.0f};      // horizontal unit normal of the contact
  float m_fFraction = kNone;                  // along the motion; 2: none
  float m_fEdgeParameter = 0.0f;              // along the edge; 0 or 1 at a vertex
  float m_fToTop = 0.0f;                      // extent edges: from the shape's bottom up to the span's top
  float m_fAboveBottom = 0.0f;                // the shape's bottom above the edge (or its span's bottom)
  std::uint8_t m_u8Flags = 0;
};

// The outcome of a sweep or a push-out (SweepPoint, SweepCylinder, PushOutCylinder).
struct CKSweepHit {
  static constexpr std::uint8_t kExtent = 1u << 0;   // the last contact's edge came from a height record
  static constexpr std::uint8_t kSecond = 1u << 1;   // a second contact stopped the slide
  static constexpr std::uint8_t kContact = 1u << 2;  // any contact

  CKVector3 m_vCorrection{0.0f, 0.0f, 0.0f};  // added to the requested motion; for an overlap the push-out
  CKVector3 m_vNormal{0.0f, 0.0f, 0.0f};      // horizontal unit normal of the last contact
  float m_fToTop = 0.0f;
  float m_fAboveBottom = 0.0f;
  float m_fContactHeight = 0.0f;  // the shape's bottom at the last contact
  std::uint8_t m_u8Flags = 0;
};

// What the sweeps answer. There is no code 1: "starting in contact" is an
// overlap (3), where the shape stays and is pushed out.
enum : std::int32_t {
  kSweepFree = 0,     // no contact: move by the motion
  kSweepContact = 2,  // move by the motion plus the correction (a slide, or a stop before the edge)
  kSweepOverlap = 3,  // the correction pushes the shape out of an edge it overlaps
};
