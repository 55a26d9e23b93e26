#pragma once
// Physics shapes (box, sphere, capsule, cylinder, triangle mesh) and the
// triangle data CKPxMesh. A shape answers its inertia per unit of mass, its
// support point in a direction and its world matrix after the body moved.
// Its two contact generators ask the collision service for the ground under
// it and for obstacles along the body's motion; nothing in the program calls
// them (docs/physics.md).
//
// Threading: main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "physics/bodies/px_base.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"

class CKPxBody;

struct CKPxShapeDesc {
  std::uint16_t m_u16Flags = 0;
  CKVector3 m_vSize{0.0f, 0.0f, 0.0f};
  float m_fContactDistance = 0.0f;
  float m_fContactValue = 0.0f;
  CKMatrix* m_pWorldMatrix = nullptr;  // the contents are copied
  CKMatrix* m_pLocalMatrix = nullptr;
  float m_afParams[4] = {};  // capsule and cylinder p1 to p4; sphere radius and inertia value
};

class CKPxShape : public CKPxBase {
  K_KIND(CKPxShape, CKPxBase, 18252)
 public:
  static constexpr std::uint16_t kFollowBody = 1u << 13;

  ~CKPxShape() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  virtual void GetDesc(CKPxShapeDesc* out) const;
  virtual void SetDesc(const CKPxShapeDesc* in);
  // The inertia per unit of mass on the diagonal of the rotation part; every other entry 0.
  virtual void GetInertia(CKMatrix* out) const = 0;
  virtual void GetSupportPoint(const CKVector3* direction, CKVector3* out) const = 0;
  virtual std::uint16_t Reserved(void* a, void* b) { (void)a; (void)b; return 0; }
  virtual void AddGroundContact();
  virtual void AddSideContact();

  // World := local x the body's world matrix (bit 13), or a copy of local.
  void UpdateWorldMatrix();

  std::uint16_t m_u16Flags = 0;
  CKPxBody* m_pBody = nullptr;
  CKVector3 m_vSize{0.0f, 0.0f, 0.0f};  // box: half extents; capsule, cylinder: x = half length
  float m_fContactDistance = 0.0f;
  float m_fContactValue = 0.0f;
  CKMatrix* m_pWorldMatrix = nullptr;  // owned
  CKMatrix* m_pLocalMatrix = nullptr;  // owned
  CKGroundProbe m_Probe;
  CKGroundContact m_Contact;
  CKSweepHit m_Sweep;

 protected:
  // The subclass's floats after the common record.
  virtual bool LoadParams(CKStream* stream) { (void)stream; return true; }
  // The ground contact: `boxVariant` takes P itself and the plain distance.
  void GroundContact(bool boxVariant);
};

class CKPxBoxShape : public CKPxShape {
  K_CLASS(CKPxBoxShape, CKPxShape, kFamilyLogic, 286)
 public:
  void GetInertia(CKMatrix* out) const override;
  void GetSupportPoint(const CKVector3* direction, CKVector3* out) const override;
  void AddGroundContact() override { GroundContact(true); }
};

class CKPxSphereShape : public CKPxShape {
  K_CLASS(CKPxSphereShape, CKPxShape, kFamilyLogic, 287)
 public:
  void GetDesc(CKPxShapeDesc* out) const override;
  void SetDesc(const CKPxShapeDesc* in) override;
  void GetInertia(CKMatrix* out) const override;
  void GetSupportPoint(const CKVector3* direction, CKVector3* out) const override;

  float m_fRadius = 0.0f;
  float m_fInertiaValue = 0.0f;

 protected:
  bool LoadParams(CKStream* stream) override;
};

// The capsule and the cylinder share their four floats: p3 the radius, p2 and p4 in the inertia.
class CKPxRoundShape : public CKPxShape {
 public:
  void GetDesc(CKPxShapeDesc* out) const override;
  void SetDesc(const CKPxShapeDesc* in) override;
  void GetInertia(CKMatrix* out) const override;

  float m_afParams[4] = {};

 protected:
  bool LoadParams(CKStream* stream) override;
};

class CKPxCapsuleShape : public CKPxRoundShape {
  K_CLASS(CKPxCapsuleShape, CKPxRoundShape, kFamilyLogic, 288)
 public:
  void GetSupportPoint(const CKVector3* direction, CKVector3* out) const override;
};

class CKPxCylinderShape : public CKPxRoundShape {
  K_CLASS(CKPxCylinderShape, CKPxRoundShape, kFamilyLogic, 329)
 public:
  void GetSupportPoint(const CKVector3* direction, CKVector3* out) const override;
};

class CKPxMesh : public CKPxBase {
  K_CLASS(CKPxMesh, CKPxBase, kFamilyLogic, 284)
 public:
  struct Triangle {
    std::uint8_t m_au8Bytes[8];  // stored as read
  };
  ~CKPxMesh() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint8_t m_u8Kind = 0;
  CKPxArray<CKVector3> m_Vertices;
  CKPxArray<Triangle> m_Triangles;
};

class CKPxMeshShape : public CKPxShape {
  K_CLASS(CKPxMeshShape, CKPxShape, kFamilyLogic, 289)
 public:
  void GetInertia(CKMatrix* out) const override;
  // Leaves the output as it is.
  void GetSupportPoint(const CKVector3* direction, CKVector3* out) const override;

  CKPxMesh* m_pMesh = nullptr;

 protected:
  bool LoadParams(CKStream* stream) override;
};
