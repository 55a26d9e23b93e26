#pragma once
// Physics joints: the abstract CKPxJoint with its plane limits and island
// request, the fixed, spherical, spring, prismatic, wheel and configurable
// joints, and CKPxContactJoint, the body-pair record the shapes fill in.
//
// BuildRows writes a joint's constraint rows into its island root's row
// buffer (or applies spring forces). Nothing in the program calls it and no
// solver reads the rows (docs/physics.md).
//
// Threading: main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "physics/bodies/px_base.h"
#include "physics/bodies/px_parts.h"

class CKPxBody;

enum : std::uint32_t {
  kPxJointPlaneLimits = 0x400,
  kPxJointBroken = 0x2000,
  kPxJointActive = 0x4000,
  kPxJointKeepsAwake = 0x8000,
  kPxJointNoRotationRows = 0x100000,
};

struct CKPxPlane {
  CKVector3 m_vNormal{0.0f, 0.0f, 0.0f};
  float m_fOffset = 0.0f;
};
static_assert(sizeof(CKPxPlane) == 16);

// The base part of every joint description; derived joints' descriptions extend it.
struct CKPxJointDesc {
  virtual ~CKPxJointDesc() = default;
  std::uint32_t m_u32Flags = 0;
  CKPxFilterDesc m_Filter;
  std::uint8_t m_u8AxesFromA = 0;
  float m_afDescribed[2] = {};
};

class CKPxJoint : public CKPxBase {
  K_KIND(CKPxJoint, CKPxBase, 18572)
 public:
  CKPxJoint();
  ~CKPxJoint() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  virtual void GetDesc(CKPxJointDesc* out) const;
  virtual void SetDesc(const CKPxJointDesc* in);
  virtual void SetBroken(bool broken);
  // The island root that receives this joint's rows, or null when it makes none now.
  virtual CKPxBody* GetIsland();
  virtual void BuildRows() = 0;
  virtual void AddPlaneRows(CKPxBody* root);
  virtual void Reserved() {}

  std::uint32_t m_u32Flags = 0;
  CKPxBody* m_pBodyA = nullptr;
  CKPxBody* m_pDynamicA = nullptr;
  CKPxBody* m_pBodyB = nullptr;
  CKPxBody* m_pDynamicB = nullptr;
  CKPxFilter* m_pFilter = nullptr;
  std::uint8_t m_u8AxesFromA = 0;  // 1: reference axes are body A's
  float m_afUnread[2] = {};        // [0] read second, [1] read first
  CKPxArray<CKPxPlane> m_Planes;   // in the axes body's frame
  CKVector3 m_vPlaneAnchor{0.0f, 0.0f, 0.0f};
  float m_afDescribed[2] = {};

 protected:
  // The joint record after the links; false when cut off or bad (logged).
  bool LoadJoint(CKStream* stream);
  // The island request of steps 1 to 3 (`merge` false: the spring joint's variant).
  CKPxBody* RequestIsland(bool merge);
};

class CKPxFixedJoint : public CKPxJoint {
  K_CLASS(CKPxFixedJoint, CKPxJoint, kFamilyLogic, 322)
 public:
  struct Desc : CKPxJointDesc {
    CKMatrix m_FrameA{};
    CKMatrix m_FrameB{};
    float m_fLever = 0.0f;
  };
  ~CKPxFixedJoint() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxJointDesc* out) const override;
  void SetDesc(const CKPxJointDesc* in) override;
  void BuildRows() override;

  CKMatrix* m_pFrameA = nullptr;  // owned; position = anchor, rows = axes X, Y, Z
  CKMatrix* m_pFrameB = nullptr;
  float m_fLever = 0.0f;
};

class CKPxSphericalJoint : public CKPxJoint {
  K_CLASS(CKPxSphericalJoint, CKPxJoint, kFamilyLogic, 310)
 public:
  struct Desc : CKPxJointDesc {
    CKVector3 m_vAnchorA{0.0f, 0.0f, 0.0f}, m_vAnchorB{0.0f, 0.0f, 0.0f};
    float m_fRestLength = 0.0f, m_fSlack = 0.0f;
  };
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxJointDesc* out) const override;
  void SetDesc(const CKPxJointDesc* in) override;
  void BuildRows() override;

  CKVector3 m_vAnchorA{0.0f, 0.0f, 0.0f};
  CKVector3 m_vAnchorB{0.0f, 0.0f, 0.0f};
  float m_fRestLength = 0.0f;
  float m_fSlack = 0.0f;
};

class CKPxSpringJoint : public CKPxJoint {
  K_CLASS(CKPxSpringJoint, CKPxJoint, kFamilyLogic, 311)
 public:
  struct Desc : CKPxJointDesc {
    std::uint32_t m_u32Kind = 0;
    CKVector3 m_vA{0.0f, 0.0f, 0.0f}, m_vB{0.0f, 0.0f, 0.0f};
    float m_fRest = 0.0f, m_fSlack = 0.0f, m_fStiffness = 0.0f, m_fDampingClosing = 0.0f, m_fDampingOpening = 0.0f;
  };
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxJointDesc* out) const override;
  void SetDesc(const CKPxJointDesc* in) override;
  // Merges nothing; answers A when A is awake (or only B is), else the single body.
  CKPxBody* GetIsland() override;
  // Forces only, no rows.
  void BuildRows() override;

  std::uint32_t m_u32Kind = 0;  // 0 linear, 1 angular
  CKVector3 m_vA{0.0f, 0.0f, 0.0f};
  CKVector3 m_vB{0.0f, 0.0f, 0.0f};
  float m_fRest = 0.0f;
  float m_fSlack = 0.0f;
  float m_fStiffness = 0.0f;
  float m_fDampingClosing = 0.0f;
  float m_fDampingOpening = 0.0f;
};

class CKPxPrismaticJoint : public CKPxJoint {
  K_CLASS(CKPxPrismaticJoint, CKPxJoint, kFamilyLogic, 331)
 public:
  struct Desc : CKPxJointDesc {
    CKVector3 m_av[6] = {};
    float m_fLever = 0.0f;
  };
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxJointDesc* out) const override;
  void SetDesc(const CKPxJointDesc* in) override;
  void BuildRows() override;

  // Anchor A, anchor B, slide axis A, slide axis B, lever axis A, lever axis B.
  CKVector3 m_av[6] = {};
  float m_fLever = 0.0f;
};

class CKPxWheelJoint : public CKPxJoint {
  K_CLASS(CKPxWheelJoint, CKPxJoint, kFamilyLogic, 333)
 public:
  using Desc = CKPxPrismaticJoint::Desc;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxJointDesc* out) const override;
  void SetDesc(const CKPxJointDesc* in) override;
  void BuildRows() override;

  // Anchor A, anchor B, suspension axis A, suspension axis B, lever axis A, lever axis B.
  CKVector3 m_av[6] = {};
  // Neither the record nor the description sets these: 0 means no suspension force.
  float m_fSuspensionRest = 0.0f;
  float m_fSuspensionSlack = 0.0f;
  float m_fSuspensionStiffness = 0.0f;
  float m_fDampingCompressing = 0.0f;
  float m_fDampingExtending = 0.0f;
  float m_fLever = 0.0f;
};

class CKPxD6Joint : public CKPxJoint {
  K_CLASS(CKPxD6Joint, CKPxJoint, kFamilyLogic, 301)
 public:
  struct Desc : CKPxJointDesc {
    CKMatrix m_FrameA{};
    CKMatrix m_FrameB{};
    std::uint16_t m_u16Motion = 0;
    float m_fLever = 0.0f;
  };
  ~CKPxD6Joint() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxJointDesc* out) const override;
  void SetDesc(const CKPxJointDesc* in) override;
  // The base operation; a repaired joint then snaps the other body onto the joint frame.
  void SetBroken(bool broken) override;
  void BuildRows() override;

  CKMatrix* m_pFrameA = nullptr;  // owned
  CKMatrix* m_pFrameB = nullptr;
  // Bits 0-2 translation locks (X, Y, Z), 3-5 rotation locks, 6-8 the lever choice of a single rotation lock.
  std::uint16_t m_u16Motion = 0;
  float m_fLever = 0.0f;
};

class CKPxContactJoint : public CKPxBase {
  K_CLASS(CKPxContactJoint, CKPxBase, kFamilyLogic, 308)
 public:
  // Reads the links only, then starts empty: direction up, everything else zero.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Stores both bodies and sets the dynamic slots (kind 3 bodies only pair with kind 3).
  void SetBodies(CKPxBody* a, CKPxBody* b);

  std::uint32_t m_u32Flags = 0;
  CKPxBody* m_pBodyA = nullptr;
  CKPxBody* m_pDynamicA = nullptr;
  CKPxBody* m_pBodyB = nullptr;
  CKPxBody* m_pDynamicB = nullptr;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 1.0f, 0.0f};
  float m_fDepth = 0.0f;  // the first 32-bit value
  float m_fValue = 0.0f;  // the second
};
