#pragma once
// The blocs that move scene nodes during a scene: the teleport (the actor
// put on a level beacon after a delay), the path-finding walk to a beacon,
// the walk along a flagged path with its start / move / end states, and the
// attach bloc that hangs a node under the actor, a node, a bone or a hot spot
// for the bloc's run.
//
// Beacon points are the element's three i16 coordinates x 0.1; a beacon's
// facing a (its signed byte x 2 pi / 256) gives the direction (sin a, 0, cos a).
// A bloc whose beacon (or, in hot-spot mode, whose node) is missing finishes
// at once, logged once per bloc.

#include <cstdint>

#include "camera/cinematic/cinematic_bloc.h"
#include "core/world/ramp.h"
#include "core/world/beacon_kluster.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_finding.h"
#include "render/node_fx.h"

class CKFlaggedPath;
class CSGBranch;
class CSGHotSpot;
class CSGLeaf;
class CSGMovable;

namespace cinematic {

// The probe the movement blocs snap with: 0.5 below, 1.2 above, include 1, exclude 8.
inline constexpr CKGroundProbe kBlocProbe{0.5f, 1.2f, {1, 8}};
// Degrees per byte of a beacon's facing, as radians: 2 pi / 256.
inline constexpr float kFacingUnit = 0.024543693f;
// The heading of a direction: atan2(-z, x) in [0, 2 pi).
float HeadingOf(const CKVector3& direction);
// Where a moving actor's shadow lies: the ground contact's point, normal and
// distance when `contact` is given and found, else the position, straight up
// and 0.2.
struct ShadowPlacement {
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};
  float m_fHeight = 0.2f;
};
ShadowPlacement PlaceShadow(const CKVector3& position, const CKGroundContact* contact);
// Writes the placement into the caster the shadow service holds for the
// actor's shadow component; nothing when the actor has no shadow component or
// the service no caster for it.
void PlaceActorShadow(const CKCinematicSceneData* actor, const ShadowPlacement& placement);

}  // namespace cinematic

// Record after the bloc record: f32 delay; beacon reference.
class CKTeleportCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKTeleportCinematicBloc, CKCinematicBloc, kFamilyCinematic, 30)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Finish() override;
  bool NeedsFrozenActor() const override { return true; }

  // Puts the actor on the beacon: false (logged once) when the beacon does not resolve.
  bool Place();

  float m_fDelay = 0.0f;
  CKBeaconRef m_Target;
  float m_fCountdown = 0.0f;
  CKGroundContact m_Contact;
  bool m_bWarned = false;
};

// Record after the bloc record: f32 speed; f32 turn rate (rad/s); f32
// arrival distance; u32 (kept); u32 walk animation; u8 options; beacon
// reference; the path-finding component's own record.
class CKPathFindingCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKPathFindingCinematicBloc, CKCinematicBloc, kFamilyCinematic, 4)
 public:
  // Options byte.
  static constexpr std::uint8_t kTurning = 1u << 0;     // run-time: the final turn has begun
  static constexpr std::uint8_t kFinalTurn = 1u << 1;   // turn to the beacon's facing on arrival
  static constexpr std::uint8_t kArrived = 1u << 2;     // run-time
  static constexpr std::uint8_t kUnderWay = 1u << 3;    // run-time
  static constexpr std::uint8_t kShadowOnGround = 1u << 5;
  // Follow status bits: a point is given; it is the last one.
  static constexpr std::uint32_t kPointGiven = 1u << 1;
  static constexpr std::uint32_t kLastPoint = 1u << 7;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Finish() override;
  void OnSceneStop() override;
  bool NeedsFrozenActor() const override { return true; }
  bool IsExclusive() const override { return true; }
  std::uint32_t GetAnimationCount() const override { return 1; }
  std::int32_t GetAnimationIndex(std::uint32_t which) const override {
    return which == 0 ? static_cast<std::int32_t>(m_u32WalkAnimation) : -1;
  }

  float m_fSpeed = 0.0f;
  float m_fTurnRate = 0.0f;
  float m_fArrival = 0.0f;
  std::uint32_t m_u32Unused = 0;
  std::uint32_t m_u32WalkAnimation = 0;
  std::uint8_t m_u8Options = 0;
  CKBeaconRef m_Destination;
  CKPathFindingCpnt m_Component;
  // Run-time.
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vNext{0.0f, 0.0f, 0.0f};
  CKRamp m_Heading{0.0f, 0.0f, 0.0f};
  float m_fFinalHeading = 0.0f;
  CKVector3 m_vUp{0.0f, 1.0f, 0.0f};
  CKVector3 m_vDestination{0.0f, 0.0f, 0.0f};
  CKVector3 m_vStep{0.0f, 0.0f, 0.0f};
  CKGroundContact m_Contact;
  std::uint32_t m_u32PathFlags = 0;
  cinematic::ShadowPlacement m_Shadow;
  bool m_bWarned = false;

 private:
  void MoveStep(CSGMovable* node, float frameLength);
  // Finishes when there is no final turn or it is done; else one step of it.
  void Arrive(CSGMovable* node, float frameLength);
  void Turn(CSGMovable* node, float heading);
};

// Record after the bloc record: f32 end speed; f32 move speed; f32 start
// duration; f32 turn smoothing; flagged path reference; u32 start, move and
// end animations; u8 ground snap; f32[3] target speeds; f32[3] ramp rates;
// f32 yaw offset (degrees). Messages 0x502 (state), 0x503 (target speed
// index) and 0x504 (ramp rate index) take a value 0-2 as payload; 3 or more
// is refused (logged) and answers 1.
class CKFlaggedPathCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKFlaggedPathCinematicBloc, CKCinematicBloc, kFamilyCinematic, 5)
 public:
  enum : std::uint8_t { kStateStart = 0, kStateMove = 1, kStateEnd = 2, kStateCount = 3, kNoState = 255 };
  static constexpr std::uint32_t kTurnWithPath = 1u << 7;
  static constexpr std::uint32_t kApplyYaw = 1u << 8;
  static constexpr std::uint16_t kMsgState = 0x502;
  static constexpr std::uint16_t kMsgSpeed = 0x503;
  static constexpr std::uint16_t kMsgRate = 0x504;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  bool NeedsFrozenActor() const override { return true; }
  bool IsExclusive() const override { return true; }
  std::uint32_t GetAnimationCount() const override { return 3; }
  std::int32_t GetAnimationIndex(std::uint32_t which) const override {
    return which < 3 ? static_cast<std::int32_t>(m_au32Animations[which]) : -1;
  }

  // Leaves the current state and enters `state` (0-2; others refused).
  bool SwitchState(std::uint8_t state);
  std::uint8_t GetState() const { return m_u8State; }

  float m_fEndSpeed = 0.0f;
  float m_fMoveSpeed = 0.0f;
  float m_fStartDuration = 0.0f;
  float m_fTurnSmoothing = 0.0f;
  CKFlaggedPath* m_pPath = nullptr;
  std::uint32_t m_au32Animations[3] = {0, 0, 0};
  std::uint8_t m_u8GroundSnap = 0;
  float m_afTargetSpeeds[3] = {0.0f, 0.0f, 0.0f};
  float m_afRampRates[3] = {0.0f, 0.0f, 0.0f};
  float m_fYawOffset = 0.0f;
  // Run-time.
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKFollowPoint m_Direction{{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, 0.0f};
  CKRamp m_Speed{0.0f, 0.0f, 0.0f};
  float m_fParameter = 0.0f;
  float m_fStartTime = -1.0f;
  CKGroundContact m_Contact;
  std::uint8_t m_u8State = kNoState;
  float m_fFrameTime = 0.0f;
  cinematic::ShadowPlacement m_Shadow;

 private:
  // A state's function: event 0 each frame (answers the next state), 1 on
  // enter with the previous state, 2 on leave with the next.
  std::uint8_t RunState(std::uint8_t state, std::uint32_t event, std::uint8_t other);
  void PlayStateAnimation(std::uint32_t which);
  void SetRamp(float speed);
};

// Record after the bloc record: node; previous parent; target node; u8 bone
// mode; u32 bone; f32[3] local position; f32[3] end position; u8 restore; u8
// hot-spot mode; 64-byte bone matrix; hot spot. A bone the node does not
// have is refused (plain attach, logged).
class CKAttachObjectsCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKAttachObjectsCinematicBloc, CKCinematicBloc, kFamilyCinematic, 9)
 public:
  enum : std::uint8_t { kAttachNone = 0, kAttachPlain = 1, kAttachBone = 2, kAttachHotSpot = 3 };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void Stop() override;
  void OnSceneStop() override;

  CSGLeaf* m_pNode = nullptr;
  CSGBranch* m_pPreviousParent = nullptr;
  CSGBranch* m_pTarget = nullptr;
  std::uint8_t m_u8BoneMode = 0;
  std::uint32_t m_u32Bone = 0;
  CKVector3 m_vLocalPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEndPosition{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Restore = 0;
  std::uint8_t m_u8HotSpotMode = 0;
  CKMatrix m_BoneMatrix{};
  CSGHotSpot* m_pHotSpot = nullptr;
  // Run-time.
  CKMatrix m_Kept{};
  std::int32_t m_i32Sector = -2;
  std::uint8_t m_u8KeptBone = 0xFF;
  std::uint8_t m_u8Attached = kAttachNone;
  CSGBranch* m_pGivenBack = nullptr;  // the parent the undo gives the node to (run-time)

 private:
  CSGBranch* Holder() const;
  void PlainAttach(bool hotSpot);
  void BoneAttach();
  void LeaveParent();
  void Undo();
  bool m_bWarned = false;
};
