#pragma once
// CKCameraClassicTrack2: the third-person camera of normal play. It keeps its
// eye behind a follow point (the camera service's target point, shifted
// towards the service's look point while one is set) at a distance and height
// from six zoom stops: stops 0-2 in normal play (0 nearest for zooming in, 1
// farthest for zooming out, 2 the resting stop), stops 3-5 while the service
// has a look node or its look point returns. The player turns it round the
// look-at and zooms it between stops with the camera actions (positions 0-3 of
// the game's action table: zoom out, zoom in, the two turns); it zooms from the
// hero's motion and turns from its wanted direction by itself. When it starts
// it searches a free eye round the target.
//
// Record (load and save mode 0, after the base block): f32 zoom speed, zoom
// acceleration, turn speed (degrees per second), turn acceleration; 6 f32 look
// heights; 6 zoom stops {f32 distance, f32 height}; f32 auto-turn strength,
// auto-turn rate, eye speed limit, ground clearance, zoom hold time, idle time,
// look offset scale, look radius, look side limit, blend fall rate, blend rise rate.

#include <cstdint>

#include "camera/camera_base.h"
#include "core/world/ramp.h"

class CKCameraClassicTrack2 : public CKCameraBase {
  K_CLASS(CKCameraClassicTrack2, CKCameraBase, kFamilyCamera, 12)
 public:
  static constexpr std::uint32_t kStopCount = 6;
  // PlayerInput's result bits.
  static constexpr std::uint32_t kTurned = 1, kZoomInput = 2, kZoomedOut = 4, kZoomedIn = 8;
  // ApproachZoomStop's mask bits.
  static constexpr std::uint32_t kMoveLookHeight = 1, kMoveDistance = 2, kMoveHeight = 4;
  static constexpr std::uint8_t kNoState = 255;

  struct ZoomStop {
    float m_fDistance;
    float m_fHeight;
  };

  ~CKCameraClassicTrack2() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  // The base's adjustments measured from the follow point, with their own filters, far rule, second sweep,
  // mid-height ray and clearance.
  void AdjustEye(float dt, const CKVector3* target, CKVector3* eye) override;
  void KeepEyeAboveGround(const CKVector3* lookAt, CKVector3* eye) override;
  float GetGroundClearance() override { return m_fGroundClearance; }
  bool UsesUnsmoothedControlDirection() override { return true; }

  // Whether the service has a look node or its look point is returning.
  static bool InLookMode();
  // The target point, shifted towards the service's look point in look mode.
  CKVector3 GetFollowPoint() const;
  // The follow point raised by the current look height: the camera's look-at.
  CKVector3 GetAimPoint() const { return GetAimPoint(GetFollowPoint()); }
  CKVector3 GetAimPoint(const CKVector3& follow) const;
  // The eye behind the follow point at the current distance and height; the matrix turned to the aim point.
  void PlaceEye(const CKVector3& follow, const CKVector3& aim);
  // The current distance, height and look height read back from an eye.
  void SyncFromEye(const CKVector3& follow, const CKVector3& aim, const CKVector3& eye);
  // Moves the current values towards stop `stop` by `amount` (mask bits as
  // above), all arriving together; answers the near-height rule's report.
  bool ApproachZoomStop(float dt, std::uint32_t stop, float amount, std::uint32_t mask);
  // Raises the current height close to the hero; true when it did.
  bool ApplyNearHeightRule();
  // The camera actions of one frame; the result bits above.
  std::uint32_t PlayerInput(float dt);
  // Zoom from the follow point's motion; true when it moved the camera.
  bool AutomaticZoom(float dt, const CKVector3& follow);
  // Shifts `aim` sideways from the hero's wanted direction.
  void AutomaticTurn(float dt, CKVector3* aim);
  // The start eye's search round the target for a free place.
  void FindFreeStartEye(CKVector3* eye);

  const CKMatrix* GetMatrix() const { return m_pMatrix; }
  CKMatrix* GetMatrix() { return m_pMatrix; }

  // Level data.
  float m_fZoomSpeed = 0.0f;
  float m_fZoomAcceleration = 0.0f;
  float m_fTurnSpeed = 0.0f;
  float m_fTurnAcceleration = 0.0f;
  float m_afLookHeights[kStopCount] = {};
  ZoomStop m_aStops[kStopCount] = {};
  float m_fAutoTurnStrength = 0.0f;
  float m_fAutoTurnRate = 0.0f;
  float m_fEyeSpeedLimit = 0.0f;
  float m_fGroundClearance = 0.0f;
  float m_fZoomHoldTime = 0.0f;
  float m_fIdleTime = 0.0f;
  float m_fLookOffsetScale = 0.0f;
  float m_fLookRadius = 0.0f;
  float m_fLookSideLimit = 0.0f;
  float m_fBlendFallRate = 0.0f;
  float m_fBlendRiseRate = 0.0f;

  // Run time.
  std::uint8_t m_u8CurrentState = kNoState;
  std::uint8_t m_u8InitialState = 0;
  float m_fPlayerTurnSpeed = 0.0f;
  float m_fPlayerZoomSpeed = 0.0f;
  float m_fCurrentLookHeight = 0.0f;
  float m_fCurrentDistance = 0.0f;
  float m_fCurrentHeight = 0.0f;
  float m_fTurnOffset = 0.0f;
  CKVector3 m_vRememberedFollow{0.0f, 0.0f, 0.0f};
  float m_fZoomHoldTimer = 0.0f;
  float m_fIdleTimer = 0.0f;
  float m_fTurnDelay = 0.0f;
  CKRamp m_DriftRamp{0.0f, 0.0f, 0.0f};
  float m_fLookBlend = 0.0f;

 private:
  // The values of stop `stop` (look mode maps stops 1-3 onto 4 and 5 through the blend).
  void StopValues(float dt, std::uint32_t stop, float* distance, float* height, float* lookHeight);
  // The outer limits of the current values: stops 1 and 2, or 4 and 5 in look mode.
  float OuterDistance() const;
  float OuterHeight() const;
  // A height above the follow point within the stops' range.
  float ClampHeight(float height) const;
  void EnterState0();
  void RunState0(float dt);

  CKMatrix* m_pMatrix = nullptr;  // from the matrix pool
  bool m_bNoMatrixLogged = false;
};
