#pragma once
// Bone chains of an animated model (CAnimatedNode): they change the rotations
// of the interpolated keyframes after the animation has been sampled and
// before the bone matrices are used, then have the animation hierarchy
// rebuild its matrices.
//
// CKIKChain bends its links so that the chain's end point reaches a target
// (two solvers: whole sweeps over the joints, or steps until a distance), or
// turns its first link to look at a target. CKAnimatedChain aims its bones by
// blending a grid of poses (owner-made) by yaw and pitch.
//
// Both are level objects; the owner sets the target and mode and calls
// Update once a frame. The hierarchy, link counts and bone numbers are checked
// against the node's animation hierarchy at first use (a hierarchy still
// missing at load is taken at the first update); a chain that does not fit
// its hierarchy stays idle. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"

class CAnimatedNode;
class CKClock;
struct GfxAnimHierarchy;
struct GfxInterpKeyframe;

class CKChain : public CKObject {
  K_KIND(CKChain, CKObject, MakeTypeId(kFamilyGraphics, 4))
 public:
  // The bone number (animation-hierarchy node) of chain element `index`.
  virtual std::uint32_t GetChainNode(std::uint32_t index) const = 0;
  // Once a frame; does nothing while the frame record's mode is not 0 and
  // then answers that mode.
  virtual std::int32_t Update(CKClock* clock) = 0;
};

// Euler limits of one joint in degrees; an axis is clamped when enabled.
struct CKIKJointLimit {
  float m_fMinX = 0.0f, m_fMaxX = 0.0f;
  float m_fMinY = 0.0f, m_fMaxY = 0.0f;
  float m_fMinZ = 0.0f, m_fMaxZ = 0.0f;
  std::uint8_t m_u8EnableX = 1, m_u8EnableY = 1, m_u8EnableZ = 1;

  void Clamp(CKQuaternion* rotation) const;
  // The same clamp on angles already in degrees.
  void ClampAngles(CKVector3* degrees) const;
};

// The joints first..last the solvers turn (the last carries the end point)
// and a limit per link.
struct CKIKLimitSet {
  CKIKJointLimit** m_ppLimits = nullptr;  // one per link, owned
  std::uint8_t m_u8FirstLink = 0;
  std::uint8_t m_u8LastLink = 0;
  float m_fLength = 0.1f;
  CKVector3 m_vOffset{0.0f, 0.0f, 0.0f};  // stored and written back
};

// One link; its matrices point into the hierarchy's node matrices.
struct CKIKChainLink {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Bone = 0;
  CKMatrix* m_pBoneMatrix = nullptr;
  const CKMatrix* m_pParentMatrix = nullptr;
  CKQuaternion m_qSaved{};
};

// Types and modes of the IK chain.
enum : std::uint32_t {
  kIKTypeReach0 = 0,
  kIKTypeReach1 = 1,
  kIKTypeDistance2 = 2,
  kIKTypeDistance3 = 3,
  kIKTypeLookAt = 4,
};

class CKIKChain : public CKChain {
  K_CLASS(CKIKChain, CKChain, kFamilyGraphics, 5)
 public:
  ~CKIKChain() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Frees every link, every limit set with its limits, and both arrays.
  void ReleaseData() override;
  std::uint32_t GetChainNode(std::uint32_t index) const override;
  std::int32_t Update(CKClock* clock) override;
  // Forgets node, links and limit sets without freeing them.
  virtual void Clear();

  // Whole sweeps over the joints of the current set (50 - 50 mod c steps).
  std::int32_t SolveSweeps();
  // Joint steps until the end point is within the threshold or the
  // iteration limit is used up (answers 0 then).
  std::int32_t SolveToDistance();
  // Blends every link back towards its saved rotation so that the end point
  // moves at most frame step x speed from P.
  void LimitStep(const CKVector3& previousEffector, float step);
  // Turns link 0 towards the target (world space), at most frame step x
  // speed x 100 degrees a frame.
  void LookAt(float step);
  float GetLookPitch() const;
  float GetLookYaw() const;
  void RebuildMatrices(std::uint32_t link);
  void RebuildPositions(std::uint32_t link);
  void UpdateEffector();
  // Checks the chain against the node's hierarchy and binds the links'
  // matrices; false (logged once) when it does not fit.
  bool Bind();

  // Owner-set.
  std::uint8_t m_u8Enabled = 0;
  std::uint32_t m_u32Mode = 0;
  std::uint32_t m_u32Type = 0;
  CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};
  float m_fThreshold = 0.0f;
  float m_fSpeed = 0.0f;
  std::uint8_t m_u8CurrentLimitSet = 0;
  // Chain-set.
  CKVector3 m_vEffector{0.0f, 0.0f, 0.0f};
  float m_fResult = 0.0f;

  CKObject* GetOwner() const { return m_pOwner; }
  CAnimatedNode* GetNode() const { return m_pNode; }
  GfxAnimHierarchy* GetHierarchy() const { return m_pHierarchy; }
  std::uint8_t GetLinkCount() const { return m_u8LinkCount; }
  std::uint8_t GetLimitSetCount() const { return m_u8LimitSetCount; }
  CKIKChainLink* GetLink(std::uint32_t index) const { return index < m_u8LinkCount ? m_ppLinks[index] : nullptr; }
  CKIKLimitSet* GetLimitSet(std::uint32_t index) const {
    return index < m_u8LimitSetCount ? m_ppLimitSets[index] : nullptr;
  }
  std::uint8_t GetIterationLimit() const { return m_u8IterationLimit; }
  // Joint steps the last solve took.
  std::uint32_t GetLastJointSteps() const { return m_u32JointSteps; }
  // The rotation quaternion of a link's interpolated keyframe.
  CKQuaternion* KeyframeRotation(std::uint32_t link) const;

 private:
  GfxInterpKeyframe* Keyframe(std::uint32_t link) const;
  // One joint step on link i; answers t . e.
  float JointStep(std::uint32_t link, float threshold);
  // t and e of link i in its bone space, normalised.
  void BoneSpaceDirections(std::uint32_t link, CKVector3* t, CKVector3* e) const;
  const CKIKLimitSet* CurrentSet() const;
  void SaveRotations(std::uint32_t first, std::uint32_t last);
  void RestoreRotations(std::uint32_t first, std::uint32_t last);

  CKObject* m_pOwner = nullptr;
  CAnimatedNode* m_pNode = nullptr;
  GfxAnimHierarchy* m_pHierarchy = nullptr;
  std::uint32_t m_u32BaseBone = 0;
  std::uint8_t m_u8LimitSetCount = 0;
  CKIKLimitSet** m_ppLimitSets = nullptr;
  std::uint8_t m_u8LinkCount = 0;
  CKIKChainLink** m_ppLinks = nullptr;
  std::uint8_t m_u8IterationLimit = 0;
  std::uint32_t m_u32JointSteps = 0;
  std::int8_t m_i8Bound = 0;  // 0 unchecked, 1 fits the hierarchy, -1 refused
};

// Flags A of the animated chain.
enum : std::uint8_t {
  kAimFlagAiming = 0x1,
  kAimFlagSmooth = 0x2,
  kAimFlagReturning = 0x4,
  kAimFlagOwnerAngles = 0x8,
  kAimFlagDirection = 0x10,
  kAimFlagReached = 0x20,
  kAimFlagSecondGrid = 0x40,
  kAimFlagHold = 0x80,
};
// Flags B.
enum : std::uint8_t {
  kAimFlagCapturePose = 0x1,
  kAimFlagClamped = 0x2,
};

class CKAnimatedChain : public CKChain {
  K_CLASS(CKAnimatedChain, CKChain, kFamilyGraphics, 6)
 public:
  ~CKAnimatedChain() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Frees the bones, the blended and previous rotations and the breakpoints;
  // the pose grids are the owner's.
  void ReleaseData() override;
  std::uint32_t GetChainNode(std::uint32_t index) const override;
  std::int32_t Update(CKClock* clock) override;

  void ComputeAimAngles();
  void EvaluateBlend();
  // The cell of `angle` among the breakpoints (index and fraction); an angle
  // outside them is clamped to the grid's edge (the angle itself changes)
  // and flags B 0x2 is set.
  void FindCell(float* angle, const float* breakpoints, std::uint32_t* cell, float* fraction);
  void BlendBone(std::uint32_t bone);
  void BlendBoneLayered(std::uint32_t bone);
  void Aim(float step);
  void ReturnToAnimation(float step);
  void Hold();
  bool Bind();

  // The owner's part: the grids (per bone, M rows by pitch of M quaternions
  // by yaw) and the K-quaternion arrays (allocated with AllocMemory; the
  // chain frees these two).
  CKQuaternion* m_pPoseGrid = nullptr;
  CKQuaternion* m_pSecondPoseGrid = nullptr;
  CKQuaternion* m_pBlended = nullptr;
  CKQuaternion* m_pPrevious = nullptr;

  std::uint8_t m_u8ReferenceBone = 0;
  std::int8_t m_i8AimBone = -1;
  float m_fTargetYaw = 0.0f, m_fTargetPitch = 0.0f;
  CKVector3 m_vAim{0.0f, 0.0f, 0.0f};
  float m_fCurrentYaw = 0.0f, m_fCurrentPitch = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fSpeed = 50.0f;
  float m_fInitialSpeed = 50.0f;
  float m_fMinSpeed = 0.0f, m_fMaxSpeed = 0.0f;
  float m_fSecondWeight = 0.0f;
  float m_fHoldFactor = 0.0f;
  std::uint8_t m_u8FlagsA = 0;
  std::uint8_t m_u8FlagsB = 0;

  std::uint8_t GetBoneCount() const { return m_u8BoneCount; }
  std::uint8_t GetBreakpointCount() const { return m_u8BreakpointCount; }
  const float* GetYawBreakpoints() const { return m_pYawBreakpoints; }
  const float* GetPitchBreakpoints() const { return m_pPitchBreakpoints; }
  CAnimatedNode* GetNode() const { return m_pNode; }
  CKQuaternion* KeyframeRotation(std::uint32_t element) const;

 private:
  const CKQuaternion& Pose(const CKQuaternion* grid, std::uint32_t bone, std::uint32_t row, std::uint32_t column) const;
  // Speed update and the step towards the target angles; answers the blend fraction.
  float StepAngles(float step, bool* reached);

  CKObject* m_pOwner = nullptr;
  CAnimatedNode* m_pNode = nullptr;
  GfxAnimHierarchy* m_pHierarchy = nullptr;
  std::uint8_t m_u8BoneCount = 0;
  std::uint8_t m_u8BreakpointCount = 0;
  std::uint32_t* m_pBones = nullptr;
  float* m_pYawBreakpoints = nullptr;
  float* m_pPitchBreakpoints = nullptr;
  std::uint32_t m_u32YawCell = 0, m_u32PitchCell = 0;
  float m_fYawFraction = 0.0f, m_fPitchFraction = 0.0f;
  std::int8_t m_i8Bound = 0;
};
