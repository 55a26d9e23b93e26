#pragma once
// Tracks bound to the target itself. Each appends its fields to the camera
// base record (load and save mode 0, after the base block):
//   CKCameraBalistTrack (11): f32 look side, look up, eye back, eye side, eye
//     up, ground clearance. Rides with the target node in the node's own axes
//     (a camera bolted to a moving object).
//   CKCameraFirstPersonTrack (15): f32 eye height, turn speed, pitch speed
//     (degrees per second at full input; 0 turns that control off). The eye
//     at the target's head; the player turns and pitches the view.

#include <cstdint>

#include "camera/camera_base.h"

class CKCameraBalistTrack : public CKCameraBase {
  K_CLASS(CKCameraBalistTrack, CKCameraBase, kFamilyCamera, 11)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { (void)mode; return 1; }
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  float GetGroundClearance() override { return m_fGroundClearance; }

  float m_fLookSide = 0.0f;
  float m_fLookUp = 0.0f;
  float m_fEyeBack = 0.0f;
  float m_fEyeSide = 0.0f;
  float m_fEyeUp = 0.0f;
  float m_fGroundClearance = 0.0f;

 private:
  // False (view kept) without a target node.
  bool Place();
};

class CKCameraFirstPersonTrack : public CKCameraBase {
  K_CLASS(CKCameraFirstPersonTrack, CKCameraBase, kFamilyCamera, 15)
 public:
  static constexpr float kPitchLimit = 85.0f;  // degrees from the horizontal

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  bool UsesGroundClearance() override { return true; }
  bool IsTurnRateLimited() override { return false; }
  bool AcceptsCameraBeacons() override { return false; }

  CKVector3 m_vViewDirection{0.0f, 0.0f, 1.0f};
  float m_fEyeHeight = 0.0f;
  float m_fTurnSpeed = 0.0f;
  float m_fPitchSpeed = 0.0f;
};
