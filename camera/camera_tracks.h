#pragma once
// The simple camera tracks on CKCameraBase. Each appends its fields to the
// base record (load and save mode 0, after the base block):
//   CKCameraFixTrack   (6): f32 look height, f32 roll. Fixed eye, looks at the target.
//   CKCameraRigidTrack (2): offset (side, up, forward), f32 look height, f32
//                           ground clearance. Eye at an offset from the target
//                           (offset mode in flag bits 18-19).
//   CKCameraAxisTrack  (7): f32 look height, eye height, radius, ground
//                           clearance; axis object reference; u32 axis kind
//                           (0 a scene node, its world position; 1 a point
//                           object, a marker beacon's position; 2 a sampled
//                           curve, its point nearest the target); f32 maximum
//                           angular speed, acceleration, deceleration. Eye on
//                           a circle round the target, turned away from the axis.
//   CKCameraSpyTrack   (8): f32 rest height A, B, look speed, eye speed,
//                           braking share (percent), tilt (degrees). Trails
//                           the target node; moved by hand with the camera actions.
//   CKCamera           (1): f32 roll, move duration; move offset (side, up,
//                           forward in the camera's axes). A free camera that
//                           can glide by its offset.

#include <cstdint>

#include "camera/camera_base.h"
#include "core/world/ramp.h"

class CKCameraFixTrack : public CKCameraBase {
  K_CLASS(CKCameraFixTrack, CKCameraBase, kFamilyCamera, 6)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;

  float m_fLookHeight = 0.0f;
};

class CKCameraRigidTrack : public CKCameraBase {
  K_CLASS(CKCameraRigidTrack, CKCameraBase, kFamilyCamera, 2)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  float GetGroundClearance() override { return m_fGroundClearance; }
  bool UsesUnsmoothedControlDirection() override { return true; }

  CKVector3 m_vOffset{0.0f, 0.0f, 0.0f};  // side, up, forward
  float m_fLookHeight = 0.0f;
  float m_fGroundClearance = 0.0f;

 private:
  void Place();
};

class CKCameraAxisTrack : public CKCameraBase {
  K_CLASS(CKCameraAxisTrack, CKCameraBase, kFamilyCamera, 7)
 public:
  static constexpr std::uint32_t kAxisNode = 0, kAxisPoint = 1, kAxisCurve = 2;

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  float GetGroundClearance() override { return m_fGroundClearance; }
  bool UsesUnsmoothedControlDirection() override { return true; }

  float m_fLookHeight = 0.0f;
  float m_fEyeHeight = 0.0f;
  float m_fRadius = 0.0f;
  float m_fGroundClearance = 0.0f;
  CKObject* m_pAxis = nullptr;  // not owned
  std::uint32_t m_u32AxisKind = kAxisNode;
  float m_fMaxSpeed = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fDeceleration = 0.0f;
  CKSmoothApproach m_Angle{};  // radians

 private:
  // The axis point; false (angle kept) without an axis object of a known kind.
  bool GetAxisPoint(const CKVector3& target, CKVector3* out) const;
  // The angle from the axis to the target; false when the difference lies on the z line (angle kept).
  bool AngleToTarget(const CKVector3& target, float* angle) const;
  void PlaceEye(const CKVector3& target, float angle);
};

class CKCameraSpyTrack : public CKCameraBase {
  K_CLASS(CKCameraSpyTrack, CKCameraBase, kFamilyCamera, 8)
 public:
  // Camera actions (0..255) by number: 0 -z, 1 +z, 2 -x, 3 +x, 4 follow again, 5 rise, 6 sink.
  // Sets the source every camera reads.
  static void SetActionSource(ActionState source);

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;

  // The eye for a look-at (or node position) at the current rest height, tilted.
  CKVector3 RebuildEye(const CKVector3& point) const;

  struct Move {
    CKVector3 m_vGoal{0.0f, 0.0f, 0.0f};
    float m_fSpeed = 0.0f;
    float m_fBrakeDistance = 0.0f;
  };

  float m_fRestHeightA = 0.0f;
  float m_fRestHeightB = 0.0f;
  float m_fLookSpeed = 0.0f;
  float m_fEyeSpeed = 0.0f;
  float m_fBrakingShare = 0.0f;  // percent of the remaining distance
  float m_fTilt = 0.0f;          // degrees
  float m_fRestHeight = 0.0f;
  Move m_LookMove;
  Move m_EyeMove;
  CKVector3 m_vNodePosition{0.0f, 0.0f, 0.0f};

 private:
  // One move of `point` towards its goal over dt; `fieldSpeed` sets the braking.
  static void RunMove(Move* move, float fieldSpeed, float dt, CKVector3* point);
  CKVector3 NodePosition() const;
};

class CKCamera : public CKCameraBase {
  K_CLASS(CKCamera, CKCameraBase, kFamilyCamera, 1)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Stop() override;
  void Update(float dt) override;
  bool AcceptsCameraBeacons() override { return (m_u32Flags & kFlagConstrained) != 0; }
  virtual void SetPosition(const CKVector3* point);

  float m_fMoveDuration = 0.0f;
  CKVector3 m_vMoveOffset{0.0f, 0.0f, 0.0f};  // side, up, forward
  CKVector3 m_vStartEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vStartLookAt{0.0f, 0.0f, 0.0f};
  float m_fElapsed = 0.0f;
};
