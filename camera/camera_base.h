#pragma once
// CKCameraBase: the abstract base of every camera (family 7). A camera owns a
// point of view (eye, look-at, field of view, far clip, roll) that its track
// rewrites each frame; the camera service reads it back and shows it. The base
// holds the shared record, keeps a track's eye out of walls (AdjustEye) and
// above the ground (KeepEyeAboveGround) through the camera service's collision
// state, and offers two geometric helpers.
//
// Record (load and save mode 0, after the u32 the loader skips):
//   u32 flags; u8 eye smoothing set, look smoothing set, look height index;
//   f32 far clip, field of view; eye and look-at (3 f32 each); next camera
//   reference; u8 collision profile; fog data reference; u8 has exit
//   transition, u32 exit transition kind; f32 roll swing amplitude, speed;
//   u8 line-of-sight flag. Each track appends its own fields.
// The smoothing sets index tables of 13, the look height index and the
// collision profile tables of 10: an index past its table reads as 0 (logged).

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "physics/collision/query_records.h"

class CKCameraFogDatas;
class CKSrvCamera;

// The collision queries of the eye adjustment that the collision service
// answers through sweeps and edge crossings (see docs/camera.md).
struct CKCameraSweepHit {
  CKVector3 m_vCorrection{0.0f, 0.0f, 0.0f};  // moves the end point out of the wall
  float m_fEdgeHeight = 0.0f;
};
struct CKCameraEdgeHit {
  float m_fFraction = 2.0f;  // 2.0: no crossing
  float m_fHeightAboveEdge = 0.0f;
  float m_fNormalX = 0.0f, m_fNormalZ = 0.0f;
  std::uint8_t m_u8Flags = 0;  // bit 0: the edge has an upper line
};
class CKCameraCollisionQueries {
 public:
  virtual ~CKCameraCollisionQueries() = default;
  // 0 free, 2 or 3 contact.
  virtual std::int32_t SweepCylinder(const CKCollisionRay& ray, float radius, float height, CKCameraSweepHit* hit,
                                     const CKCollisionFilter& filter);
  // True when the vertical segment from the ray point up by `height` crosses a ground outline edge.
  virtual bool FindEdgeCrossing(const CKCollisionRay& ray, float height, CKCameraEdgeHit* hit,
                                const CKCollisionFilter& filter);
  // The queries in use; never null. Null restores the built-in one.
  static CKCameraCollisionQueries* Get();
  static void Set(CKCameraCollisionQueries* queries);
};

class CKCameraBase : public CKObject {
  K_KIND(CKCameraBase, CKObject, MakeTypeId(kFamilyCamera, 13))
 public:
  // Flag bits.
  static constexpr std::uint32_t kFlagSmoothEye = 1u << 5;
  static constexpr std::uint32_t kFlagSmoothLook = 1u << 6;
  static constexpr std::uint32_t kFlagConstrained = 1u << 8;
  static constexpr std::uint32_t kFlagKeepAboveGround = 1u << 12;
  static constexpr std::uint32_t kFlagAdjustEye = 1u << 13;
  static constexpr std::uint32_t kFlagLooseAdjust = 1u << 16;
  static constexpr std::uint32_t kOffsetModeShift = 18;
  static constexpr std::uint32_t kOffsetModeMask = 0x3u << kOffsetModeShift;
  static constexpr std::uint8_t kSmoothingSetCount = 13;
  static constexpr std::uint8_t kLookHeightCount = 10;
  static constexpr std::uint8_t kCollisionProfileCount = 10;

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;

  // The camera actions (0..255) by position of the game's action table: 0 and
  // 1 zoom out and in, 2 and 3 the two turns (the spy track reads 4-6 too).
  using ActionState = std::uint8_t (*)(std::uint32_t position);
  // Where the actions come from; null reads every action as released.
  static void SetActionSource(ActionState source);
  static std::uint8_t GetCameraAction(std::uint32_t position);

  // The camera becomes current; `previousEye` is the eye shown so far, or null.
  virtual void Start(const CKVector3* previousEye) = 0;
  virtual void Pause() {}
  virtual void Stop() {}
  virtual void Resume() {}
  // One frame; dt is the service's averaged frame length in seconds.
  virtual void Update(float dt) = 0;
  virtual bool IsAtEnd() { return false; }
  virtual void Rewind() {}
  virtual bool UsesGroundClearance() { return (m_u32Flags & kFlagKeepAboveGround) != 0; }
  virtual void AdjustEye(float dt, const CKVector3* target, CKVector3* eye);
  virtual void KeepEyeAboveGround(const CKVector3* lookAt, CKVector3* eye);
  virtual void GetCollisionDamping(float* a, float* b);
  virtual float GetGroundClearance() { return 0.0f; }
  virtual float GetRoll() { return m_fRoll; }
  virtual bool IsTurnRateLimited() { return true; }
  virtual bool AcceptsCameraBeacons() { return true; }
  virtual bool UsesUnsmoothedControlDirection() { return false; }

  // The aimed camera beacon's look height index, else the camera's own.
  std::uint8_t GetLookHeightIndex() const;
  // Half height = tan(field of view / 2) x distance; half width = half height x
  // the viewport's width over height (4/3 without a viewport).
  void GetViewHalfSize(float distance, float* halfHeight, float* halfWidth) const;
  // Turns the matrix (position row set) to look at `point`, its up row from
  // the hint's y; within one degree of the up axis the previous right row
  // keeps the frame continuous. Nothing when the point is the position.
  static void BuildLookAtMatrix(const CKVector3* point, const CKVector3* upHint, CKMatrix* matrix);
  // Condition 0: this camera is the camera service's current camera.
  bool IsCurrentCamera(std::uint32_t argument);
  // The fog record, or the service's defaults when the camera names none.
  const CKCameraFogDatas& GetFogDatas() const;

  std::uint32_t GetFlags() const { return m_u32Flags; }
  std::uint32_t GetOffsetMode() const { return (m_u32Flags & kOffsetModeMask) >> kOffsetModeShift; }

  CKCameraBase* m_pNextCamera = nullptr;  // not owned
  std::uint32_t m_u32Flags = 0;
  std::uint8_t m_u8EyeSmoothingSet = 0;
  std::uint8_t m_u8LookSmoothingSet = 0;
  std::uint8_t m_u8LookHeightIndex = 0;
  std::uint8_t m_u8CollisionProfile = 0;
  float m_fFarClip = 100.0f;
  float m_fFieldOfView = 70.0f;
  CKVector3 m_vEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vLookAt{0.0f, 0.0f, 0.0f};
  CKCameraFogDatas* m_pFogDatas = nullptr;  // not owned
  std::uint8_t m_u8HasExitTransition = 0;
  std::uint32_t m_u32ExitTransition = 0;
  std::uint8_t m_u8LineOfSight = 0;
  float m_fRoll = 0.0f;
  float m_fRollSwingAmplitude = 0.0f;
  float m_fRollSwingSpeed = 0.0f;

 protected:
  // The tracks' common tail: AdjustEye then KeepEyeAboveGround on the eye field.
  void AdjustAndKeepEye(float dt);

  // What a track changes in the eye's wall adjustment; the defaults are the base's.
  struct EyeRules {
    // Far, the edge heights and the smoothing goal's direction are measured
    // from this point raised by the profile's height offset; null: the target's pivot.
    const CKVector3* m_pCameraPoint = nullptr;
    float m_fFarDistance = 20.0f;
    bool m_bHighCheck = true;  // an eye field 20 above the pivot also counts
    CKCollisionFilter m_FarFilter{1, 0x188};  // final sweeps and the goal check
    CKCollisionFilter m_CheckFilter{8, 0x80};  // edge queries (and the second sweep)
    float m_fPushRemoval = -1.0f;  // the most motion into the push removed a frame; below 0 all of it
    float m_fSpeedLimit = -1.0f;   // the smoothing spring's speed while not far; below 0 none
    bool m_bSmoothingJumps = false;  // each smoothing step marks the view as a jump
    bool m_bLookEdge = false;        // the eye under the first edge goes straight to Q.y - hw
    bool m_bSecondSweep = false;     // a free final sweep is checked again with the check filter
    float m_fFreeDistance = -1.0f;   // the smoothing's free distance; below 0 the eye field's from the look-at
    bool m_bMidRay = false;          // a ray from half the pivot's height pulls the eye in front of a mesh
    CKCollisionFilter m_RayFilter{1, 0x80};
  };
  // What a track changes in the eye's ground clearance; the defaults are the base's.
  struct GroundRules {
    bool m_bWideClearance = false;  // clearance + 0.01, at least the view's half width (else at least 0.01)
    bool m_bLookAtBelow = false;    // a look-at deep under the ground raises the eye further
    // Without a ground: the first ray starts here (null: the target point raised by 0.1),
    // and an outline edge crossed is looked for again from here.
    const CKVector3* m_pAimPoint = nullptr;
    CKCollisionFilter m_CheckFilter{8, 0x80};
  };
  // AdjustEye under `rules`; true when the mid-height ray moved the eye.
  bool AdjustEyeWith(const EyeRules& rules, float dt, const CKVector3* target, CKVector3* eye);
  // KeepEyeAboveGround under `rules`; true when the look-at rule raised the wanted height.
  bool KeepEyeAboveGroundWith(const GroundRules& rules, const CKVector3* lookAt, CKVector3* eye);

 private:
  // The edge-height correction of the eye (step 8 of AdjustEye).
  void CorrectEyeForEdges(CKSrvCamera* service, const EyeRules& rules, const CKVector3& pivot,
                          const CKVector3& cameraPivot, const CKVector3* target, CKVector3* eye);
  // The mid-height ray of AdjustEyeWith: true when it put the eye on the mesh it met.
  bool PullEyeBeforeMesh(CKSrvCamera* service, const EyeRules& rules, const CKVector3& pivot, CKVector3* eye);
};
