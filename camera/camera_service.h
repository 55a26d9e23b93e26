#pragma once
// CKSrvCamera: the camera service. Built so far: the state the cameras read
// and write (flags word, target, the unsmoothed and shown views, collision
// profiles and damping pair, the first eye ground query, the wall-smoothing
// state, the collision push) with the reset values of ResetContacts, and the
// retarget the game manager uses to keep the camera on the hero. Choosing,
// smoothing and showing the view come with the rest of the service.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/manager.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"

class CKCameraBase;

// One of the ten collision profiles a camera names by index.
struct CKCameraCollisionProfile {
  float m_fRadius = 0.0f;
  float m_fHeightOffset = 0.0f;  // the pivot: the target raised by this
  float m_fHeight = 0.0f;
  float m_fStiffness = 0.0f;  // the wall-smoothing spring
};

// Wall smoothing of the eye adjustment: the eye slides back to its goal after a wall pushed it.
struct CKCameraWallSmoothing {
  static constexpr std::uint8_t kEyeHeld = 0x1;      // eye held at the unsmoothed eye's height
  static constexpr std::uint8_t kRunning = 0x2;      // smoothing towards the goal
  static constexpr std::uint8_t kLastTouched = 0x4;  // the last first sweep touched
  static constexpr std::uint8_t kBits = 0x7;

  std::uint8_t m_u8Flags = 0;
  float m_fGoalX = 0.0f, m_fGoalZ = 0.0f;
  float m_fSmoothedX = 0.0f, m_fSmoothedZ = 0.0f;
  float m_fFreeDistance = 0.0f;
  float m_fGoalDistance = 0.0f;  // always 0: the smoothed point closes on the goal
  float m_fCurrentDistance = 0.0f;
  float m_fSpeed = 0.0f;
};

// A ground query of the eye: the probe's two reaches, its filter and the contact it keeps.
struct CKCameraGroundQuery {
  void Reset() {
    m_fFirstReach = 1.0f;
    m_fSecondReach = 1.0f;
    m_Filter = CKCollisionFilter{1, 128};
    m_Contact.Reset();
  }
  float m_fFirstReach = 1.0f;
  float m_fSecondReach = 1.0f;
  CKCollisionFilter m_Filter{1, 128};
  CKGroundContact m_Contact;
};

class CKSrvCamera : public CKService {
  K_CLASS(CKSrvCamera, CKService, kFamilyService, 3)
 public:
  static constexpr std::uint32_t kProfileCount = 10;
  // Flags word.
  static constexpr std::uint32_t kFlagGroundPlaneRequest = 0x1;
  static constexpr std::uint32_t kFlagViewJump = 0x4;
  static constexpr std::uint32_t kFlagCollisionPush = 0x200;
  static constexpr std::uint32_t kFlagEyeContact = 0x400;
  static constexpr std::uint32_t kFlagEyeOnGround = 0x800;
  static constexpr std::uint32_t kFlagEyeRaised = 0x1000;
  static constexpr std::uint32_t kFlagEyeRaisedBefore = 0x2000;
  static constexpr std::uint32_t kFlagHoldViewJump = 0x4000;
  static constexpr std::uint32_t kFlagHandMoved = 0x100000;
  static constexpr std::uint32_t kFlagResetDone = 0x200000;
  static constexpr std::uint32_t kFlagSecondReference = 0x10000;
  static constexpr std::uint32_t kFrustumPlanes = 6;

  // The service of the directory, or null.
  static CKSrvCamera* Get();

  // Makes the node the target (blend 1.0: at once); nothing when it already is.
  void Retarget(CKObject* node, float blend, std::int32_t flag) {
    (void)blend;
    (void)flag;
    if (node == m_pTargetNode) return;
    m_pTargetNode = node;
    ++m_u32Retargets;
  }

  // True: clear the view-jump bit unless flag 0x4000 holds it. False: set it.
  void SetViewContinuous(bool continuous) {
    if (!continuous)
      m_u32Flags |= kFlagViewJump;
    else if ((m_u32Flags & kFlagHoldViewJump) == 0)
      m_u32Flags &= ~kFlagViewJump;
  }

  // The eye-collision state back to its start: contact flags and wall-smoothing bits
  // cleared, both eye ground queries reset, the wall-smoothing state zero.
  void ResetContacts() {
    m_u32Flags &= ~(kFlagCollisionPush | kFlagEyeContact | kFlagEyeOnGround | kFlagEyeRaised | kFlagEyeRaisedBefore);
    m_EyeGround.Reset();
    m_EyeGroundClamp.Reset();
    m_WallSmoothing = CKCameraWallSmoothing{};
  }

  // The current hero's take-off plane: its normal is kept, the request flag and
  // the second reference are set. Landing clears the request (ReleaseGroundPlane).
  void SetGroundPlane(const CKVector3& normal) {
    m_vGroundPlaneNormal = normal;
    m_u32Flags |= kFlagGroundPlaneRequest | kFlagSecondReference;
  }
  void ReleaseGroundPlane() { m_u32Flags &= ~kFlagGroundPlaneRequest; }

  // The horizontal unit forward axis of the shown view: the direction the
  // controls' "up" walks in.
  const CKVector3& GetControlDirection() const { return m_vControlDirection; }

  // Bit i set when the sphere reaches frustum plane i or lies beyond it
  // (planes point out of the view; a plane with a zero normal is not set).
  std::uint32_t GetSphereFrustumMask(const CKVector3& centre, float radius) const {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < kFrustumPlanes; ++i) {
      const CKVector3& n = m_aFrustumNormals[i];
      if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) continue;
      if (n.x * centre.x + n.y * centre.y + n.z * centre.z - m_afFrustumDistances[i] >= -radius) mask |= 1u << i;
    }
    return mask;
  }
  // The outward unit normal of frustum plane i (zero beyond the six).
  CKVector3 GetFrustumPlaneDirection(std::uint32_t i) const {
    return i < kFrustumPlanes ? m_aFrustumNormals[i] : CKVector3{0.0f, 0.0f, 0.0f};
  }

  const CKCameraCollisionProfile& GetCollisionProfile(std::uint32_t i) const {
    return m_aCollisionProfiles[i < kProfileCount ? i : 0];
  }

  CKObject* m_pTargetNode = nullptr;  // not owned
  std::uint32_t m_u32Retargets = 0;
  std::uint32_t m_u32Flags = 0;
  CKCameraBase* m_pCurrentCamera = nullptr;  // not owned
  CKVector3 m_vTargetPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vShownEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vShownTarget{0.0f, 0.0f, 0.0f};
  CKVector3 m_vUnsmoothedEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vUnsmoothedTarget{0.0f, 0.0f, 0.0f};
  CKObject* m_pLookNode = nullptr;  // not owned
  std::uint8_t m_u8LookReturning = 0;
  // The look height index of the camera beacon the view aims at, -1 when none.
  std::int32_t m_i32BeaconLookHeightIndex = -1;
  CKCameraCollisionProfile m_aCollisionProfiles[kProfileCount];
  CKCameraGroundQuery m_EyeGround;       // the cameras' own ground clearance
  CKCameraGroundQuery m_EyeGroundClamp;  // the service's clamp of the eye to the ground
  CKVector3 m_vCollisionPush{0.0f, 0.0f, 0.0f};
  float m_fEyeVolumeRadius = 0.0f;
  CKCameraWallSmoothing m_WallSmoothing;
  float m_fCollisionDampingFirst = 0.0f;
  float m_fCollisionDampingSecond = 0.0f;
  // What the heroes read of the view (the stand-in view sets them).
  CKVector3 m_vControlDirection{0.0f, 0.0f, 1.0f};
  CKVector3 m_vGroundPlaneNormal{0.0f, 1.0f, 0.0f};
  std::uint32_t m_u32KeepInView = 0;  // non-zero: leaders are kept inside the view
  CKVector3 m_avPlacementPoints[2] = {};  // a lost follower goes to the first minus the second
  CKVector3 m_aFrustumNormals[kFrustumPlanes] = {};
  float m_afFrustumDistances[kFrustumPlanes] = {};
  // The shown view's unit axes X (right), Y (up) and Z (forward).
  CKVector3 m_aViewAxes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};
