#pragma once
// Rigid and kinematic physics bodies (CKPxBody, CKPxKinematic), their
// description records and the constraint row that joints write into an
// island root's row buffer.
//
// Bodies are level data: they load linked into their containers and keep
// their state unless a caller moves them (SetWorldMatrix, Translate,
// SetDesc). The step (Step, FinishStep, the sleep test, the kinematic locked
// and follow steps) is a routine that nothing in the program calls.
//
// Threading: main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "physics/bodies/px_base.h"

class CKPxJoint;
class CKPxConstraintReport;
class CKPxParameterReport;
class CSGMovable;

// Body flags (the low byte holds the sleep state).
enum : std::uint32_t {
  kPxBodyAwake = 0x02,
  kPxBodyAsleep = 0x04,
  kPxBodyResting = 0x08,
  kPxBodyNeverSleeps = 0x10,
  kPxBodyGravityOff = 0x800,
  kPxBodyWave = 0x8000,  // the ground contact's wave term applies
  kPxBodyLinearDampingOff = 0x10000,
  kPxBodyLinearLimits = 0x20000,
  kPxBodyLinearVelocityClamped = 0x40000,
  kPxBodyLinearAccelerationClamped = 0x80000,
  kPxBodyAngularDampingOff = 0x100000,
  kPxBodyAngularLimits = 0x200000,
  kPxBodyAngularVelocityClamped = 0x400000,
  kPxBodyAngularAccelerationClamped = 0x800000,
  kPxBodyPrincipalInertia = 0x1000000,
  kPxBodyLateralDamping = 0x2000000,
  kPxBodyConstraintReport = 0x8000000,  // "contact data present"
  kPxBodyParameterReport = 0x10000000,
  // State masks.
  kPxBodyAwakeOrResting = 0x0A,
  kPxBodyKeptAwake = 0x1A,
  kPxBodyAsleepOrNeverSleeps = 0x14,
};

struct CKPxBodyDesc {
  CKPxBodyDesc();
  virtual ~CKPxBodyDesc() = default;
  CKPxBodyDesc(const CKPxBodyDesc&) = delete;
  CKPxBodyDesc& operator=(const CKPxBodyDesc&) = delete;

  std::uint32_t m_u32Flags = 5;
  std::uint8_t m_u8Tag = 0;
  float m_fMass = 1.0f;
  CKVector3 m_vPrincipalMoments{0.0f, 0.0f, 0.0f};
  float m_fLinearDamping = 0.01f;
  CKVector3 m_vLinearVelocity{0.0f, 0.0f, 0.0f};
  float m_fMaxLinearVelocity = 0.0f;
  float m_fMaxLinearAcceleration = 0.0f;
  float m_fAngularDamping = 0.01f;
  CKVector3 m_vAngularVelocity{0.0f, 0.0f, 0.0f};
  float m_fMaxAngularVelocity = 0.0f;
  float m_fMaxAngularAcceleration = 0.0f;
  CKVector3 m_vLateralDampingAxis{0.0f, 0.0f, 0.0f};
  // Held by value: the description's own matrices.
  CKMatrix m_WorldMatrix;
  CKMatrix m_NodeOffset;
};

struct CKPxKinematicDesc : CKPxBodyDesc {
  std::uint8_t m_u8Mode = 0;
};

// One constraint row. Kinds: 2 configurable joint, 4 fixed, 0x20 prismatic,
// 0x80 spherical, 0x200 wheel, 0x400 plane limit.
struct CKPxConstraintRow {
  std::uint32_t m_u32Kind = 0;
  std::uint32_t m_u32Reserved = 0;
  class CKPxBody* m_pBodyA = nullptr;  // dynamic body A
  CKVector3 m_vRA{0.0f, 0.0f, 0.0f};   // the point relative to body A's position (the point itself without A)
  class CKPxBody* m_pBodyB = nullptr;
  CKVector3 m_vRB{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
  float m_fVelocity = 0.0f;
  float m_fError = 0.0f;
  std::uint32_t m_au32Solver[8] = {};  // the solver's own values; no joint writes them
};

class CKPxBody : public CKPxBase {
  K_CLASS(CKPxBody, CKPxBase, kFamilyLogic, 294)
 public:
  CKPxBody();
  ~CKPxBody() override;

  void ReleaseData() override;
  // The body record (mode 0 only; other modes read nothing and answer 1).
  // A mass that is not positive and finite fails the load.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  virtual void GetDesc(CKPxBodyDesc* out) const;
  virtual void SetDesc(const CKPxBodyDesc* in);
  // Limits on: a speed above the maximum is scaled to it, `delta` becomes the
  // change applied and 0x40000 is set; a speed within it clears the bit.
  virtual void AddLinearVelocity(CKVector3* delta);
  virtual void SetWorldMatrix(const CKMatrix* matrix);
  virtual void Translate(const CKVector3* v);
  // One time step; a dt that is not positive and finite makes no step.
  virtual void Step(float dt, float aScale, float invDt, std::uint32_t reserved, std::uint8_t finish);
  // The node's modelling matrix := inverse node offset x world matrix.
  virtual void SyncNode();
  virtual void CreateDesc();

  void AddAngularVelocity(CKVector3* delta);
  void SetFlags(std::uint32_t bits, bool on) { m_u32Flags = on ? (m_u32Flags | bits) : (m_u32Flags & ~bits); }
  void SetAwake();
  void PutToSleep();
  void ComputeInertia();
  void UpdateWorldInertia();
  float GetInertiaAboutAxis(const CKVector3& w) const;
  void AddForceAtPoint(const CKVector3& force, const CKVector3& r);
  // The report sample (finish == 1) and the shapes' world matrices.
  void FinishStep(float dt, std::uint8_t finish);
  // The shapes follow the body's world matrix.
  void UpdateShapes();
  // The sleep test after a dynamic step.
  void SleepTest(float dt);
  // Clears the reports as a body falling asleep does.
  void ClearReports();
  // The row buffer: a row is taken at the used count and counts once committed.
  CKPxConstraintRow* TakeRow();
  void CommitRow() { ++m_u16RowsUsed; }
  // The island root: the island root of the container listing the body, or the body itself.
  CKPxBody* FindRoot();
  const CKVector3& GetPosition() const { return *CKVector3::From(&m_pWorldMatrix->pos); }

  std::uint8_t m_u8Kind = 0;  // 1: never absorbed as an island merge's first root; 3: see CKPxContactJoint
  std::uint32_t m_u32Flags = 0;
  std::uint8_t m_u8Tag = 0;
  float m_fSleepTimer = 0.0f;
  CKPxBodyDesc* m_pDesc = nullptr;
  float m_fMass = 1.0f;
  float m_fInverseMass = 1.0f;
  const CKVector3* m_pGravity = nullptr;  // the physics service's gravity
  CKVector3 m_vPrincipalMoments{0.0f, 0.0f, 0.0f};
  CKMatrix* m_pInertia = nullptr;  // body axes, rotation part only
  CKMatrix* m_pInverseInertia = nullptr;
  CKMatrix* m_pWorldInverseInertia = nullptr;
  CKVector3 m_vForce{0.0f, 0.0f, 0.0f};
  CKVector3 m_vPreviousForce{0.0f, 0.0f, 0.0f};
  float m_fMaxLinearAcceleration = 0.0f;
  CKVector3 m_vLinearAcceleration{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTorque{0.0f, 0.0f, 0.0f};
  CKVector3 m_vPreviousTorque{0.0f, 0.0f, 0.0f};
  float m_fMaxAngularAcceleration = 0.0f;
  CKVector3 m_vAngularAcceleration{0.0f, 0.0f, 0.0f};
  float m_fLinearDamping = 0.0f;
  CKVector3 m_vLinearVelocity{0.0f, 0.0f, 0.0f};
  float m_fMaxLinearVelocity = 0.0f;
  float m_fAngularDamping = 0.0f;
  CKVector3 m_vAngularVelocity{0.0f, 0.0f, 0.0f};  // radians per second, world axes
  float m_fMaxAngularVelocity = 0.0f;
  CKVector3 m_vLateralDampingAxis{0.0f, 0.0f, 0.0f};  // body axes
  float m_fLateralDamping = 0.0f;
  CKVector3 m_vLinearDisplacement{0.0f, 0.0f, 0.0f};
  CKVector3 m_vAngularDisplacement{0.0f, 0.0f, 0.0f};
  CKMatrix* m_pWorldMatrix = nullptr;
  CSGMovable* m_pNode = nullptr;
  CKMatrix* m_pNodeOffset = nullptr;
  CKMatrix* m_pInverseNodeOffset = nullptr;
  CKPxContainer* m_pShapes = nullptr;
  CKPxArray<CKPxJoint*> m_Joints;
  CKPxContainer* m_pIsland = nullptr;
  CKPxArray<CKPxConstraintRow> m_Rows;
  std::uint16_t m_u16RowsUsed = 0;
  CKPxConstraintReport* m_pConstraintReport = nullptr;
  CKPxParameterReport* m_pParameterReport = nullptr;

 protected:
  // The record after the links; false on a cut-off or bad record (logged).
  bool LoadBody(CKStream* stream);
  // Steps 1 to 19 of the dynamic step; `locks` applies the kinematic locks.
  void Integrate(float dt, float aScale, float invDt, std::uint8_t finish, std::uint8_t mode);
  bool CreateMatrices();
  void DestroyMatrices();
};

class CKPxKinematic : public CKPxBody {
  K_CLASS(CKPxKinematic, CKPxBody, kFamilyLogic, 352)
 public:
  static constexpr std::uint8_t kFollow = 0x40;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void GetDesc(CKPxBodyDesc* out) const override;
  void SetDesc(const CKPxBodyDesc* in) override;
  void Step(float dt, float aScale, float invDt, std::uint32_t reserved, std::uint8_t finish) override;
  void CreateDesc() override;

  void IntegrateLocked(float dt, float aScale, std::uint8_t finish);
  void FollowNode(float dt, float invDt);

  // Bits 0-2 linear lock, 3-5 angular lock (X, Y, Z axes of the world matrix); bit 6 follow mode.
  std::uint8_t m_u8Mode = 0;
};

// Removes the components of v along the locked axes (bit 0 right, 1 up, 2 at).
void ApplyAxisLock(CKVector3* v, const CKMatrix& frame, std::uint32_t mask);
