#pragma once
// The bounding-volume pair tests: one plain function per shape pairing, and
// the 6 x 6 table the collision service dispatches through, indexed by
// (first shape type) * 6 + (second shape type) (render/bounding_volume.h).
//
// A test answers whether the two volumes touch; only then does it write the
// contact record, and only the fields its flag combination names plus flag
// bits 0-3 (bits 4-31 and the other fields keep what the record held). An
// exchanged table entry calls its test with the volumes swapped and negates
// the three normal fields, so a normal always points from the pair's first
// volume to its second.

#include <cstdint>

#include "core/math/math.h"

class CKBoundingVolume;
struct GfxMatrix;

// A volume's world matrix, brought up to date when its frame or hierarchy moved (a volume outside
// the scenes is refreshed by no traversal): its row `pos` is the centre, an oriented box's axes
// are the rows right, up and at.
const GfxMatrix& VolumeWorldMatrix(const CKBoundingVolume* volume);

struct CKVolumeContact {
  // Bits 0-3: which fields hold a value (kContact*); the rest are the caller's.
  std::uint32_t m_u32Flags = 0;
  float m_fTime = 0.0f;   // first contact, as a fraction of the frame's motion
  float m_fDepth = 0.0f;  // penetration depth
  CKVector3 m_vNormal = CKVector3(0.0f, 0.0f, 0.0f);  // unit, from the first volume to the second
  CKVector3 m_vPoint = CKVector3(0.0f, 0.0f, 0.0f);
};

inline constexpr std::uint32_t kContactTime = 0x1;
inline constexpr std::uint32_t kContactDepth = 0x2;
inline constexpr std::uint32_t kContactNormal = 0x4;
inline constexpr std::uint32_t kContactPoint = 0x8;
inline constexpr std::uint32_t kContactFieldMask = 0xF;

using CKPairTest = bool (*)(CKBoundingVolume* first, CKBoundingVolume* second, CKVolumeContact* contact);

inline constexpr std::uint32_t kPairTestCount = 36;

// Fills the 36 entries.
void FillPairTestTable(CKPairTest table[kPairTestCount]);

// The tests by name, each with F the first and S the second volume.
bool CollideBoxBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideBoxMovingBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideMovingBoxMovingBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideBoxSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideObbSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideBoxMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideObbMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideSphereSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideSphereMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideMovingSphereMovingSphere(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideCylinderCylinder(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideCylinderVolume(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideObbBox(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
bool CollideObbObb(CKBoundingVolume* f, CKBoundingVolume* s, CKVolumeContact* contact);
