#pragma once
// Bounding volumes: scene leaves that give game objects a collision shape.
// The centre of a volume is the world position of its frame (the oriented
// box takes its axes from the frame's world matrix too), so a volume follows
// the node it hangs on. Volumes hold the shape, an owner that receives the
// contact messages and the bits the collision service keeps; the service
// pairs them up by shape type.
//
// Shape types (fixed: the collision service indexes its pair tests by them):
// 0 sphere, 1 oriented box, 2 moving sphere, 3 axis-aligned box, 4 moving
// axis-aligned box, 5 vertical cylinder. A moving variant whose volume flag
// 0x20 is clear answers its static type.
//
// Record (every mode), after the leaf's: volume flags and byte (2 bytes),
// volume word (u16), radius (f32), owner reference, then the shape fields:
// none for spheres, half extents for boxes (12), half extents and motion for
// moving boxes (24), radius and half height for cylinders (8).
//
// Moving spheres track their motion in the traversal while flag 0x10 is set,
// even when frozen themselves: previous := current, displacement := frame
// position - current, current := frame position. Load starts both centres at
// the frame's position and the displacement at zero.

#include <cstdint>

#include "core/math/math.h"
#include "render/sg_hierarchy.h"

class CKContactReport;

// Bits of m_u8VolumeFlags. The collision service reads and writes bits 0-3
// and 7; the volumes themselves read 1, 3, 4 and 5.
inline constexpr std::uint8_t kVolumeActive = 0x1;         // its pairs join the collision service's active list
inline constexpr std::uint8_t kVolumeInUse = 0x2;          // pooled projectile spheres: taken from the pool
inline constexpr std::uint8_t kVolumeColliding = 0x4;      // tested by the projectile pass
inline constexpr std::uint8_t kVolumeTransient = 0x8;      // a taken projectile sphere: saved as free
inline constexpr std::uint8_t kVolumeTrackMotion = 0x10;   // keeps its previous centre and motion
inline constexpr std::uint8_t kVolumeMoving = 0x20;        // answers the moving shape type (2 or 4)
inline constexpr std::uint8_t kVolumeSelfReporting = 0x80; // keeps its contact reports on itself

enum : std::int32_t {
  kShapeSphere = 0,
  kShapeOBB = 1,
  kShapeMovingSphere = 2,
  kShapeAABB = 3,
  kShapeMovingAABB = 4,
  kShapeCylinder = 5,
  kShapeTypeCount = 6,
};

class CKBoundingVolume : public CSGLeaf {
  K_KIND(CKBoundingVolume, CSGLeaf, MakeTypeId(kFamilySceneNode, 13))
 public:
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  // The leaf's modelling matrix, then the volume fields; an in-use pooled
  // volume is written as a free one.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Answers 0 (logged) when the stream ends inside the record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The collision link cleared, then the leaf part.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  virtual std::int32_t GetShapeType() const = 0;
  virtual bool IsPooledVolume() const { return false; }

  std::uint8_t m_u8VolumeFlags = 0;
  std::uint8_t m_u8VolumeByte = 0;
  std::uint16_t m_u16VolumeWord = 0;
  // A self-reporting volume's reports of this frame (the collision service's pools).
  CKContactReport* m_pCollisionLink = nullptr;
  float m_fRadius = 0.0f;  // bounding radius: the sphere's radius, else a sphere around the shape
  CKBase* m_pOwner = nullptr;  // receives the contact messages; may be null
  std::uint32_t m_u32VolumeRuntime = 0;

 protected:
  // The shape fields of the concrete class.
  virtual bool LoadShape(CKStream* stream) { (void)stream; return true; }
  virtual void SaveShape(CKStream* stream) const { (void)stream; }
};

// Abstract: no operations of its own.
// Both box kinds keep their half extents in the same 12-byte shape record.
class CKBoundingBox : public CKBoundingVolume {
  K_KIND(CKBoundingBox, CKBoundingVolume, MakeTypeId(kFamilySceneNode, 16))
 public:
  CKVector3 m_vHalfExtents = CKVector3(0.0f, 0.0f, 0.0f);

 protected:
  bool LoadShape(CKStream* stream) override;
  void SaveShape(CKStream* stream) const override;
};

class CKBoundingSphere : public CKBoundingVolume {
  K_CLASS(CKBoundingSphere, CKBoundingVolume, kFamilySceneNode, 14)
 public:
  std::int32_t GetShapeType() const override { return kShapeSphere; }
};

class CKOBB : public CKBoundingBox {
  K_CLASS(CKOBB, CKBoundingBox, kFamilySceneNode, 18)
 public:
  std::int32_t GetShapeType() const override { return kShapeOBB; }
};

class CKAABB : public CKBoundingBox {
  K_CLASS(CKAABB, CKBoundingBox, kFamilySceneNode, 17)
 public:
  std::int32_t GetShapeType() const override { return kShapeAABB; }
};

class CKDynamicAABB : public CKAABB {
  K_CLASS(CKDynamicAABB, CKAABB, kFamilySceneNode, 7)
 public:
  std::int32_t GetShapeType() const override {
    return (m_u8VolumeFlags & kVolumeMoving) ? kShapeMovingAABB : kShapeAABB;
  }
  CKVector3 m_vMotion = CKVector3(0.0f, 0.0f, 0.0f);  // displacement over the frame; the sweep starts at the centre

 protected:
  bool LoadShape(CKStream* stream) override;
  void SaveShape(CKStream* stream) const override;
};

class CKAACylinder : public CKBoundingVolume {
  K_CLASS(CKAACylinder, CKBoundingVolume, kFamilySceneNode, 24)
 public:
  std::int32_t GetShapeType() const override { return kShapeCylinder; }
  float m_fCylRadius = 0.0f;
  float m_fHalfHeight = 0.0f;

 protected:
  bool LoadShape(CKStream* stream) override;
  void SaveShape(CKStream* stream) const override;
};

class CKDynamicBoundingSphere : public CKBoundingSphere {
  K_CLASS(CKDynamicBoundingSphere, CKBoundingSphere, kFamilySceneNode, 15)
 public:
  std::int32_t GetShapeType() const override {
    return (m_u8VolumeFlags & kVolumeMoving) ? kShapeMovingSphere : kShapeSphere;
  }
  // The volume record, then both centres at the frame's world position.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The leaf part, then the motion tracking while flag 0x10 is set.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  CKVector3 m_vDisplacement = CKVector3(0.0f, 0.0f, 0.0f);  // movement in the last tracked frame
  CKVector3 m_vPreviousCentre = CKVector3(0.0f, 0.0f, 0.0f);
  CKVector3 m_vCurrentCentre = CKVector3(0.0f, 0.0f, 0.0f);
};

// A moving sphere of a projectile pool: taken by setting its in-use bit.
class CKDynBSphereProjectile : public CKDynamicBoundingSphere {
  K_CLASS(CKDynBSphereProjectile, CKDynamicBoundingSphere, kFamilySceneNode, 6)
 public:
  bool IsPooledVolume() const override { return true; }
  // Gives the sphere back: the collision service's next update drops it from the in-use range.
  void Release() { m_u8VolumeFlags = static_cast<std::uint8_t>(m_u8VolumeFlags & ~kVolumeInUse); }
};
