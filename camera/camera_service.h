#pragma once
// CKSrvCamera: the camera service (update key 90). Each running frame it takes
// its target (the hero's node, or the level's start target), finds the first
// qualifying camera sector of the current sector mode that holds it, switches
// to the camera the sector chooses (a cut until the transitions arrive), lets
// the camera compute its view and writes that view into the viewport's camera
// node, field of view, clip planes and the renderer's fog values. It answers
// the frustum, visibility, line-of-sight and fog questions of the other
// subsystems, and up to four owners (scenes, events) may hold the camera:
// while one does no sector is tested. Main thread only.
//
// Level record (mode 0): first camera; u32 N sector modes, each a u32 count C
// and C sector references; start target; 13 damping and 13 stiffness vec3;
// 5 columns of 10 look values; view volume, eye volume; two u32 (the first is
// the keep-in-view word the heroes read); 12 x 3 transition speeds; 10 x 3
// path speeds; 12 x 3 zoom speeds; 10 collision profiles of 4 words; damping
// pair (second, then first); pitch-limit turn rate; u32 M shake rows, each a
// key reference, a u32 count K and K updater references; cut angle; restricted
// near and far distance. Every count is checked against the bytes left.
//
// Smoothing, the ground-plane constraint, the look glide, the constrained
// view, the eye's ground clamp, the pitch limit, zoom, transitions and the fog
// blend live in camera_smoothing.cpp and camera_transition.cpp; beacon aim in
// camera_beacon.cpp; shakes in quake_camera_launcher.cpp.

#include <cstdint>
#include <vector>

#include "camera/camera_sector.h"
#include "camera/damped_spring.h"
#include "core/math/math.h"
#include "core/world/ramp.h"
#include "core/objects/manager.h"
#include "core/runtime/containers.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"

class CKCameraBase;
class CKCameraBeacon;
class CKCameraSector;
class CKQuakeCameraLauncher;
class CKQuakeCpntUpdater;
class CKBoundingVolume;
class CKViewport;
class CSGMovable;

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
  // Looks for a ground below `point` within the two reaches; the contact keeps the answer.
  void Probe(const CKVector3& point);
  float m_fFirstReach = 1.0f;
  float m_fSecondReach = 1.0f;
  CKCollisionFilter m_Filter{1, 128};
  CKGroundContact m_Contact;
};

// A view: eye, target, far distance, field of view (degrees), roll (degrees)
// and its frame (right, up, forward).
struct CKCameraView {
  CKVector3 m_vEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};
  float m_fFar = 100.0f;
  float m_fFieldOfView = 70.0f;
  float m_fRoll = 0.0f;
  CKVector3 m_vRight{1.0f, 0.0f, 0.0f};
  CKVector3 m_vUp{0.0f, 1.0f, 0.0f};
  CKVector3 m_vForward{0.0f, 0.0f, 1.0f};
};

// The fog values the service hands the renderer.
struct CKCameraFogAnswer {
  std::uint8_t m_au8MainColor[4];
  float m_fMainFogStart;
  float m_fMainFogDensity;
  std::uint8_t m_au8BackgroundColor[4];
  float m_fBackgroundFogStart;
  float m_fBackgroundFarShare;
  float m_fBackgroundFogDensity;
};

class CKSrvCamera : public CKService {
  K_CLASS(CKSrvCamera, CKService, kFamilyService, 3)
 public:
  static constexpr std::uint32_t kUpdateKey = 90;
  static constexpr std::uint32_t kProfileCount = 10;
  static constexpr std::uint32_t kSpringPresets = 13;
  static constexpr std::uint32_t kLookPresets = 10;
  static constexpr std::uint32_t kTransitionPresets = 12;
  static constexpr std::uint32_t kPathPresets = 10;
  static constexpr std::uint32_t kZoomPresets = 12;
  static constexpr std::uint32_t kFrameSamples = 150;
  static constexpr std::uint32_t kMaxOwners = 4;
  static constexpr std::uint8_t kTransitionCut = 12;
  // Flags word.
  static constexpr std::uint32_t kFlagGroundPlaneRequest = 0x1;
  static constexpr std::uint32_t kFlagViewJump = 0x4;
  static constexpr std::uint32_t kFlagTransition = 0x8;
  static constexpr std::uint32_t kFlagRechoose = 0x10;
  static constexpr std::uint32_t kFlagTimedBlend = 0x20;
  static constexpr std::uint32_t kFlagStartPoint = 0x40;
  static constexpr std::uint32_t kFlagQuakes = 0x80;
  static constexpr std::uint32_t kFlagZoom = 0x100;
  static constexpr std::uint32_t kFlagCollisionPush = 0x200;
  static constexpr std::uint32_t kFlagEyeContact = 0x400;
  static constexpr std::uint32_t kFlagEyeOnGround = 0x800;
  static constexpr std::uint32_t kFlagEyeRaised = 0x1000;
  static constexpr std::uint32_t kFlagEyeRaisedBefore = 0x2000;
  static constexpr std::uint32_t kFlagHoldViewJump = 0x4000;
  static constexpr std::uint32_t kFlagPitchLimit = 0x8000;
  static constexpr std::uint32_t kFlagSecondReference = 0x10000;  // the ground-plane constraint is active
  static constexpr std::uint32_t kFlagGroundBlend = 0x20000;
  static constexpr std::uint32_t kFlagLeaderHangs = 0x40000;   // a leader hangs: the automatic turn waits
  static constexpr std::uint32_t kFlagKeepTargetMatrix = 0x80000;  // push: the target's world matrix is not refreshed
  static constexpr std::uint32_t kFlagHandMoved = 0x100000;
  static constexpr std::uint32_t kFlagResetDone = 0x200000;  // also: the player may turn the camera
  static constexpr std::uint32_t kFlagBlendRequested = 0x400000;
  static constexpr std::uint32_t kFrustumPlanes = 6;
  // Messages.
  static constexpr std::uint16_t kMsgContacts = 0x300;
  static constexpr std::uint16_t kMsgZoomPreset = 0x600;
  static constexpr std::uint16_t kMsgZoom = 0x601;
  static constexpr std::uint16_t kMsgStopQuakes = 0x604;

  CKSrvCamera();
  ~CKSrvCamera() override;

  // The service of the directory, or null.
  static CKSrvCamera* Get();

  // ---- object and service operations ----
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnPlayStart(std::uint32_t flag) override;
  void OnRestart() override { StopQuakes(); }
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  std::int32_t Init() override;
  void OnReset() override;

  // ---- state resets ----
  void ResetState();
  void ResetContacts() {
    m_u32Flags &= ~(kFlagCollisionPush | kFlagEyeContact | kFlagEyeOnGround | kFlagEyeRaised | kFlagEyeRaisedBefore);
    m_EyeGround.Reset();
    m_EyeGroundClamp.Reset();
    m_WallSmoothing = CKCameraWallSmoothing{};
  }
  void ResetMotion();
  void UpdateTargetPoint();
  void ResetFrameAverage();
  // Replaces the oldest of the 150 samples; answers their mean. A step that is
  // not finite or below 0 counts as 0.
  float AverageFrameTime(float step);

  // ---- the frame ----
  // One running frame with the unscaled step (seconds).
  void Update(float step);
  void ReadCameraView(const CKCameraSector* sector, CKCameraBase* camera);
  static void UpdateDesiredFrame(CKCameraView* view);
  static void UpdateLastViewFrame(CKCameraView* view);

  // ---- sectors and targets ----
  // The first qualifying sector of the current mode that holds the target.
  CKCameraSector* FindSector(bool needCameras, const CKCameraSector* excluding);
  bool SectorQualifies(CKCameraSector* sector);
  CKCameraBase* FindSectorCamera(bool chooseIfEmpty);
  // Nothing when the node is already the target; else ApplyTarget. The game
  // manager calls it through the header alone: ApplyTarget is virtual.
  void SetTarget(CKObject* node, float duration, bool choose) {
    if (node != m_pTargetNode) ApplyTarget(node, duration, choose);
  }
  virtual void ApplyTarget(CKObject* node, float duration, bool choose);
  // The object goes (its owner is released): the service drops it as its target or look node.
  void ReleaseObject(const CKObject* object);
  // True: clear the view-jump bit unless flag 0x4000 holds it. False: set it.
  void SetViewContinuous(bool continuous) {
    if (!continuous)
      m_u32Flags |= kFlagViewJump;
    else if ((m_u32Flags & kFlagHoldViewJump) == 0)
      m_u32Flags &= ~kFlagViewJump;
  }
  // The index of the sector in the current mode's list, -1 when it is in none.
  std::int32_t SectorIndex(const CKCameraSector* sector) const;
  // What a camera starts from: null without flag 0x40, the shown eye while a
  // look node is set or returning, else the start point.
  const CKVector3* StartArgument() const;

  // ---- what the heroes ask and set ----
  // The current hero's take-off plane: the target slides on it and follows
  // height changes through a spring. Landing and ledge hanging clear the
  // request (ReleaseGroundPlane), so the constraint winds down.
  void SetGroundPlane(const CKVector3& normal);
  void ReleaseGroundPlane() { m_u32Flags &= ~kFlagGroundPlaneRequest; }
  void ConstrainTargetToPlane(float dt, CKVector3* point);
  void SetPlaneConstraint(bool on);
  // The look point glides from the target to the node at 0.1 s per unit;
  // null sends it back at 10 units a second.
  void SetLookNode(CKObject* node);
  // The next camera starts from the eye on screen.
  void KeepViewForBlend() {
    m_vStartPoint = m_vShownEye;
    m_u32Flags |= kFlagStartPoint;
  }
  // The horizontal unit forward axis of the shown view: the direction the controls' "up" walks in.
  const CKVector3& GetControlDirection() const { return m_vControlDirection; }
  // The depth of point + direction in front of the shown eye; 0 behind it.
  float GetViewDepth(const CKVector3& point, const CKVector3& direction) const;

  // ---- owners ----
  // Appends the owner when absent; a fifth is refused (logged, false).
  bool AddRequester(CKObject* owner);
  // The last entry takes the freed place.
  void RemoveRequester(CKObject* owner);
  void RequestCamera(CKCameraBase* camera, float duration, std::uint8_t type, bool cutTest);
  bool RequestCameraSwitch(CKObject* owner, CKCameraBase* camera, float duration);
  std::uint32_t GetOwnerCount() const { return m_u32OwnerCount; }

  // ---- view queries ----
  void ComputeFrustum();
  // 0 outside, 1 crossing, 2 inside, over planes `last` down to 0 (above 5: 5).
  std::int32_t IsSphereVisible(const CKVector3& centre, float radius, std::uint32_t last = 5) const;
  // Bits 0-5: the sphere is not wholly inside plane i; bits 6-11: wholly outside it.
  // The near and far planes are moved to the restricted distances.
  std::uint32_t GetSphereFrustumMask(float x, float y, float z, float radius) const;
  std::uint32_t GetSphereFrustumMask(const CKVector3& centre, float radius) const {
    return GetSphereFrustumMask(centre.x, centre.y, centre.z, radius);
  }
  // Plane 4's normal as it is; the others' horizontal part normalised (zero when none).
  CKVector3 GetFrustumPlaneDirection(std::uint32_t i) const;
  void GetFrustumPlaneDirection(CKVector3* out, std::uint32_t i) const { *out = GetFrustumPlaneDirection(i); }
  bool IsPointHidden(const CKVector3& point) const;
  // The fog of the current camera, or the defaults.
  CKCameraFogAnswer GetFog() const;
  void GetMainFogColor(std::uint8_t* out) const;
  float GetMainFogStart() const { return GetFog().m_fMainFogStart; }
  float GetMainFogDensity() const { return GetFog().m_fMainFogDensity; }
  void GetFogParam(std::uint8_t* out) const;
  float GetBackgroundFogStart() const { return GetFog().m_fBackgroundFogStart; }
  float GetBackgroundFarShare() const { return GetFog().m_fBackgroundFarShare; }
  float GetBackgroundFogDensity() const { return GetFog().m_fBackgroundFogDensity; }

  const CKCameraCollisionProfile& GetCollisionProfile(std::uint32_t i) const {
    return m_aCollisionProfiles[i < kProfileCount ? i : 0];
  }

  // ---- smoothing (camera_smoothing.cpp) ----
  void UpdateLookPoint(float step);
  // Per-axis springs in the last view's frame, substeps of at most 0.02 s.
  void SmoothTarget(std::uint32_t preset, float dt);
  void SmoothEye(std::uint32_t preset, float dt);
  // Keeps the eye above the ground (cameras with flag 0x1000): `eye` in/out,
  // `previous` the last view's eye, `unsmoothed` the camera's own eye, `test` the sector test point.
  void ClampEyeToGround(CKVector3* eye, const CKVector3& previous, const CKVector3& unsmoothed, const CKVector3& test,
                        float dt);
  // The target point (or its midpoint with the look point during a glide) raised by the look height.
  void ConstrainedViewPoint(CKVector3* out) const;
  // Turns the matrix so that the point stays inside the preset's screen window; true when it turned.
  bool ConstrainView(CKMatrix* matrix, float fieldOfView, std::uint32_t preset, const CKVector3& point) const;
  bool UpdateConstrainedView(std::uint32_t preset, const CKVector3& point, float dt);
  // Points the matrix's at axis at the point with the vertical (sign of the reference's y) as up.
  static void OrientTowards(const CKVector3& point, const CKVector3& upReference, CKMatrix* matrix, bool keepPitch);
  void LimitPitch(float dt);
  // Factor 1 returns to the camera's field of view; preset 255 (-1) changes at once.
  void StartZoom(float factor, std::uint32_t preset);
  void UpdateZoom(float dt);
  void GetViewHalfExtents(float fieldOfView, float distance, float* halfWidth, float* halfHeight) const;
  // The look preset index in use: the aimed beacon's, else the camera's (out of range: 0).
  std::uint32_t LookPresetIndex() const;
  float LookPreset(std::uint32_t column, std::uint32_t preset) const {
    return m_aafLookPresets[column][preset < kLookPresets ? preset : 0];
  }

  // ---- transitions (camera_transition.cpp) ----
  void UpdateTransition(float dt);
  void EndTransition(bool rechoose) {
    m_u32Flags = (m_u32Flags & ~(kFlagRechoose | kFlagTimedBlend)) | (rechoose ? kFlagRechoose : 0);
  }
  // The switch's set-up of the free blend (distance, turn, start speeds).
  void PrepareFreeTransition(bool transitionRan);
  void PrepareFogBlend(bool transitionRan);
  void UpdateFogBlend(float dt);
  void HoldControlDirection();
  void CheckControlHold();
  // Transition type t shaped by a type (1 cosine ease, 2 square, 3 square root, else linear).
  static float ShapeTransition(std::uint8_t type, float t);

  // ---- beacons (camera_beacon.cpp) ----
  // Inserts the beacon after every beacon of strictly higher priority; nothing when it is listed.
  void AddActiveBeacon(CKCameraBeacon* beacon);
  void UpdateBeaconAim(float dt, bool update);
  void ClearBeaconAim();
  bool IsAimingAt(const CKCameraBeacon* beacon) const { return m_u8Aiming && m_pChosenBeacon == beacon; }

  // ---- shakes (quake_camera_launcher.cpp) ----
  // The last row whose key is `key`; 0 when none.
  std::uint32_t FindQuakeRow(const CKObject* key) const;
  bool StartQuake(std::uint32_t row, CKQuakeCameraLauncher* launcher);
  bool StartQuakeByKey(CKQuakeCameraLauncher* launcher);
  void RunQuake(CKQuakeCpntUpdater* updater, CKQuakeCameraLauncher* launcher);
  void StopQuakes();
  void ApplyQuakes(float dt);

  // ---- fields ----
  CKViewport* m_pViewport = nullptr;
  CSGMovable* m_pViewportNode = nullptr;
  CKObject* m_pStartTarget = nullptr;    // level data
  CKCameraBase* m_pFirstCamera = nullptr;  // level data
  std::vector<std::vector<CKCameraSector*>> m_SectorLists;  // one per sector mode; the sectors are level data
  std::uint32_t m_u32SectorMode = 0;
  std::uint32_t m_u32PreviousMode = 0;
  float m_afZoomPresets[kZoomPresets][3] = {};
  std::uint32_t m_u32ZoomPreset = 1;
  float m_afTransitionPresets[kTransitionPresets][3] = {};
  float m_afPathPresets[kPathPresets][3] = {};
  float m_fCutAngle = 0.0f;  // radians
  CKVector3 m_avDampingPresets[kSpringPresets] = {};
  CKVector3 m_avStiffnessPresets[kSpringPresets] = {};
  float m_aafLookPresets[5][kLookPresets] = {};  // column by column
  CKCameraCollisionProfile m_aCollisionProfiles[kProfileCount];
  std::uint32_t m_u32Flags = 0;
  CKCameraBase* m_pPendingCamera = nullptr;
  CKCameraBase* m_pCurrentCamera = nullptr;
  CKCameraBase* m_pPreviousCamera = nullptr;
  CKCameraSector* m_pCurrentSector = nullptr;
  float m_fSectorTimer = -1.0f;
  CKObject* m_pTargetNode = nullptr;  // not owned
  CKVector3 m_vTargetPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vSectorTestPoint{0.0f, 0.0f, 0.0f};
  CKObject* m_pLookNode = nullptr;  // not owned
  std::uint8_t m_u8LookReturning = 0;
  std::uint8_t m_u8LookHeld = 0;
  CKVector3 m_vLookPoint{0.0f, 0.0f, 0.0f};
  float m_fRestrictedNear = 0.0f;
  float m_fRestrictedFar = 0.0f;
  CKCameraView m_Embedded;  // the service's own camera: the last desired view
  CKCameraView m_Desired;
  // Shown view: what the viewport shows.
  CKVector3 m_vShownEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vShownTarget{0.0f, 0.0f, 0.0f};
  CKVector3 m_vShownRight{1.0f, 0.0f, 0.0f};
  CKVector3 m_vShownUp{0.0f, 1.0f, 0.0f};
  CKVector3 m_vShownAt{0.0f, 0.0f, 1.0f};
  float m_fShownFieldOfView = 70.0f;
  float m_fShownFar = 100.0f;
  CKVector3 m_avNodeFrame[3] = {};  // the viewport node's right, up, at read back
  CKVector3 m_vEyeVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTargetVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTurnVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_vControlDirection{0.0f, 0.0f, 1.0f};
  std::uint8_t m_u8HoldEnabled = 1;
  CKVector3 m_vUnsmoothedEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vUnsmoothedTarget{0.0f, 0.0f, 0.0f};
  // Frustum planes, normals out of the view: 0 near, 1 far, 2 and 3 the
  // sides, 4 top, 5 bottom. A point is outside plane i when n . p + d > 0.
  CKVector3 m_aFrustumNormals[kFrustumPlanes] = {};
  float m_afFrustumDistances[kFrustumPlanes] = {};
  CKCameraGroundQuery m_EyeGround;       // the cameras' own ground clearance
  CKCameraGroundQuery m_EyeGroundClamp;  // the service's clamp of the eye to the ground
  CKBoundingVolume* m_pViewVolume = nullptr;  // level data
  CKBoundingVolume* m_pEyeVolume = nullptr;   // level data
  float m_fEyeVolumeRadius = 0.0f;
  std::uint32_t m_u32KeepInView = 0;  // the level record's first word without reader: leaders kept in view
  std::uint32_t m_u32SpareWord = 0;
  // A lost follower goes to the first minus the second: the shown eye and a cleared vector.
  CKVector3 m_avPlacementPoints[2] = {};
  CKVector3 m_vCollisionPush{0.0f, 0.0f, 0.0f};
  float m_fPitchTurnRate = 0.0f;
  CKCameraView m_TransitionStart;
  CKQuaternion m_qTransitionStart{};
  float m_fTransitionDuration = 0.0f;
  float m_fTransitionElapsed = 0.0f;
  float m_fRequestedDuration = 0.0f;
  std::uint8_t m_u8RequestedType = 0;
  std::uint8_t m_u8TransitionType = 0;
  CKVector3 m_vStartPoint{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Retarget = 0;
  std::uint8_t m_u8ConstrainedLink = 0;
  CKCameraWallSmoothing m_WallSmoothing;
  CKVector3 m_vGroundPlaneNormal{0.0f, 1.0f, 0.0f};
  float m_fCollisionDampingFirst = 0.0f;
  float m_fCollisionDampingSecond = 0.0f;
  std::vector<CKRefArrayRow> m_ShakeRows;  // the updaters are level data
  struct QuakeRun {
    CKQuakeCpntUpdater* m_pUpdater;
    CKQuakeCameraLauncher* m_pLauncher;  // null: full intensity
  };
  std::vector<QuakeRun> m_RunningQuakes;  // newest first
  // The look height index of the camera beacon the view aims at, -1 when none.
  std::int32_t m_i32BeaconLookHeightIndex = -1;
  CKPtrList m_ActiveBeacons;  // nodes from the list pool, by decreasing priority
  std::uint8_t m_u8Aiming = 0;
  std::uint8_t m_u8BeaconReturning = 0;
  std::uint8_t m_u8BeaconSkip = 0;
  float m_fBeaconReturnLeft = 0.0f;
  float m_fBeaconReturnTotal = 0.0f;
  CKCameraBeacon* m_pChosenBeacon = nullptr;  // not owned
  CKVector3 m_vBeaconPoint{0.0f, 0.0f, 0.0f};
  CKQuaternion m_qBeaconReturn{};
  // Spring smoothing: velocities along right, up, forward.
  CKVector3 m_vTargetSpringVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEyeSpringVelocity{0.0f, 0.0f, 0.0f};
  // Constrained view.
  CKVector3 m_vPreviousSmoothedTarget{0.0f, 0.0f, 0.0f};
  CKSpringState m_ConstrainedSpring;
  // Ground-plane constraint.
  CKVector3 m_vPlanePoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vPlaneReference{0.0f, 0.0f, 0.0f};
  CKSpringState m_PlaneSpring;
  // Look glide.
  float m_fLookTimeLeft = 0.0f;
  float m_fLookTimeTotal = 0.0f;
  // Zoom approach of the desired field of view.
  CKSmoothApproach m_Zoom{};
  // Free transition.
  float m_fStartDistance = 0.0f;
  float m_fStartEyeSpeed = 0.0f;
  float m_fStartTurnSpeed = 0.0f;
  CKVector3 m_vTurnAxis{0.0f, 0.0f, 0.0f};
  float m_fTurnAngle = 0.0f;
  std::uint8_t m_u8EyeDone = 0;
  std::uint8_t m_u8TurnDone = 0;
  CKSmoothApproach m_EyeApproach{};
  std::uint32_t m_u32FirstEyeStep = 0;  // 0 until the transition's first eye step
  // The camera's eye as the free transition last saw it: how fast it runs away from the blended eye.
  CKVector3 m_vFreeGoalEye{0.0f, 0.0f, 0.0f};
  CKSpringState m_ClearanceSpring;      // the ground-clearance blend (flag 0x20000)
  // Fog blend: the five fog values, then the two colours (main, background) from start to the new camera's.
  CKRamp m_aFogRamps[5] = {};
  std::uint8_t m_aau8FogStartColors[2][4] = {};
  std::uint8_t m_aau8FogColors[2][4] = {};
  // Control hold.
  std::uint8_t m_u8HoldActive = 0;
  CKVector3 m_vHeldDirection{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHeldPosition{0.0f, 0.0f, 0.0f};
  float m_fHoldAngle = 0.0f;
  std::uint32_t m_u32FrameIndex = 0;
  float m_afFrameSamples[kFrameSamples] = {};
  float m_fFrameSum = 0.0f;
  float m_fFrameAverage = 0.0f;
  CKObject* m_apOwners[kMaxOwners] = {};
  std::uint32_t m_u32OwnerCount = 0;

 private:
  // The sector, camera and view of a switch; true when the camera changed.
  void TestSectors(float step);
  void SwitchCamera(float dt);
  void ShowView();
  void PlaceVolumes();
  void WriteRendererFog();
  void LogChoice(const CKCameraSector* sector, const CKCameraBase* camera) const;
  bool ReadRecord(CKStream* stream);
  void ResetCameraChain(std::uint32_t mode);
  void ForEachSector(void (*fn)(CKCameraSector*, std::uint32_t), std::uint32_t argument);
};
