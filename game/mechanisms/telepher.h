#pragma once
// Cable cars. CKHkTelepher (family 2, class 158) carries one hero along a flagged path: it
// waits at the start behind two gates, lets the hero of its rider index walk in when its
// boarding detector reports a hero inside, seats the hero, runs along the cable with a
// swaying cabin, brakes near the end and makes the hero jump off along a curve to its
// landing point; the empty car runs back. Disabled while travelling it returns with the hero
// aboard. CKHkTelepherTowed (class 159) does not run by itself: a second hero grabs the
// rope's handle and pulls it; without a puller it rolls back down to its departure mark.
// CKTelepherTowedCpnt (family 6, class 65) emits the taut rope's particles at the handle.
// States: 0 idle, 1 boarding, 2 return with the hero aboard, 3 travel, 4 arrival.
// Flags word: bit 3 releases the switch lock once boarding is over, bit 4 the rider's walk
// reached its target, bit 6 enabled, bit 7 (towed) the rope was grabbed this update.
// Main thread only.

#include <cstdint>

#include "core/runtime/containers.h"
#include "core/world/ramp.h"
#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "render/shadow.h"

class CAnimationDictionary;
class CKBindRequest;
class CKCameraBeacon;
class CKCameraSector;
class CKClock;
class CKFlaggedPath;
class CKGrpHero;
class CKHkHero;
class CKNodeFx;
class CKSekensLauncherCpnt;
class CKSound;
class CKSoundDictionaryID;
class CSGBranch;
class CSGHotSpot;
class CSGMovable;
class CParticlesNodeFx;
struct GfxAnimation;

// A value that follows its target at a rate (each component moves by at most rate x dt).
struct CKFollowVector {
  CKVector3 m_vTarget{0.0f, 1.0f, 0.0f};
  CKVector3 m_vCurrent{0.0f, 1.0f, 0.0f};
  float m_fRate = 0.0f;
  const CKVector3& Step(float dt);
};

class CKHkTelepher : public CKHkMecaLinked {
  K_CLASS(CKHkTelepher, CKHkMecaLinked, kFamilyHook, 158)
 public:
  static_assert(kTypeId == 10114);
  static constexpr std::uint32_t kFlagKeepSwitchFree = 1u << 3, kFlagWalkDone = 1u << 4, kFlagEnabled = 1u << 6;
  static constexpr std::uint16_t kMsgBoard = 0x93F, kMsgLeave = 0x940, kMsgEnable = 0x996;
  static constexpr std::uint32_t kConditionState = 150;
  enum : std::uint8_t { kIdle = 0, kBoarding = 1, kReturn = 2, kTravel = 3, kArrival = 4, kNoState = 255 };
  enum : std::uint8_t { kEventFrame = 0, kEventEnter = 1, kEventLeave = 2 };
  enum : std::uint32_t { kSoundRunning = 0, kSoundSeat = 1, kSoundGate = 2, kSoundArrival = 3 };
  enum : std::uint32_t { kSpotHandle = 0, kSpotBoarding = 1, kSpotReturn = 2, kSpotGate1 = 3, kSpotGate2 = 4,
                         kSpotWheel = 5, kSpotExit = 6, kSpotCount = 7 };
  enum : std::uint32_t { kSectorBoarding = 0, kSectorOnBoard = 1, kSectorTravel = 2 };
  static constexpr float kDepartureOffset = 1.2f;
  static constexpr float kGateSpeed = 1000.0f, kGateRate = 500.0f;
  static constexpr float kBackSpeed = 20.0f, kBackRate = 10.0f;

  CKHkTelepher();
  ~CKHkTelepher() override;

  // The car's own operations, in this order.
  virtual std::uint8_t StateIdle(CKClock* frame, std::uint8_t event, std::uint8_t other);
  virtual std::uint8_t StateBoarding(CKClock* frame, std::uint8_t event, std::uint8_t other);
  virtual std::uint8_t StateReturn(CKClock* frame, std::uint8_t event, std::uint8_t other);
  virtual std::uint8_t StateTravel(CKClock* frame, std::uint8_t event, std::uint8_t other);
  virtual std::uint8_t StateArrival(CKClock* frame, std::uint8_t event, std::uint8_t other);
  virtual void AdvanceOnCable(CKClock* frame);
  virtual void UpdateCarMotion(CKClock* frame);
  virtual bool CanMoveTo(const CKVector3& point);
  virtual void UpdateShadow();
  virtual CKVector3 GetLandingPoint();

  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Mode-independent: the record is read whatever the mode. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Before play starts: gates open.
  void OnPlayStart(std::uint32_t flag) override {
    (void)flag;
    Toggle(false);
  }
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void SetUpNode(CKObject* node) override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override;

  // Condition 150: kind 0 locked, 1 free, 2 occupied.
  bool TestCondition(std::uint32_t kind);
  bool IsEnabled() const { return (m_u32Flags & kFlagEnabled) != 0; }
  std::uint8_t GetState() const { return m_u8State; }
  // Leaves the current state (event 2) and enters the next (event 1).
  void SwitchState(CKClock* frame, std::uint8_t next);
  // The first flag's parameter: the departure mark (0 for a path without flags, logged once).
  float GetDepartureMark();
  float GetCurveLength() const;
  // Pulls the sway point back within swayLimit of P on each axis; reflects the velocity
  // when clamped and moving away.
  void LimitSway(float px, float pz, float pushX, float pushZ);
  void ResetSway();
  // One gate step towards `end` (-180, 0 or 180): answers true on reaching it.
  bool MoveGate(float* angle, CSGMovable* node, float end, float dt);
  // Runs the car back along its cable to the start (the gate sound on reaching it); false once there.
  bool RollBackToStart(float dt);
  void SetTravelSectors(bool on);
  void SetSector(std::uint32_t index, bool on);
  void PlaySound(std::uint32_t index);
  CKSound* GetSound(std::uint32_t index) const;
  bool IsSoundPlaying(std::uint32_t index) const;
  void SetSwitchLock(bool on);
  // The hero team, the car node and the world position of a hot spot.
  static CKGrpHero* GetTeam();
  CSGMovable* GetCarNode() const;
  CKVector3 GetCarPosition() const;
  CKVector3 GetCarAxis(int row) const;  // 0 right, 1 up, 2 at
  bool GetSpotPosition(std::uint32_t spot, CKVector3* out) const;
  // The team's hero of `index`, or null when the team holds no such hero.
  static CKHkHero* HeroOfIndex(std::uint8_t index);
  void ReleaseRider();  // at the end of a ride: carried off, invulnerability off, detached, lock released
  void MoveRiderToRoot(const CKVector3* at);
  bool RiderOnCar() const;

  CKHkHero* m_pRider = nullptr;
  float m_fParameter = 0.0f;
  float m_fPreviousParameter = 0.0f;
  float m_fGate1Angle = 0.0f;
  float m_fGate2Angle = 0.0f;
  float m_afSwayPoint[2] = {0.0f, 0.0f};
  float m_afSwayVelocity[2] = {0.0f, 0.0f};
  float m_afSwayPush[2] = {0.0f, 0.0f};
  CKVector3 m_vTravelDirection{0.0f, 0.0f, 1.0f};
  CKRamp m_SpeedRamp{kGateSpeed, kGateRate, 0.0f};
  CKFollowVector m_UpFollow;
  CKFollowVector m_DirectionFollow;
  CKGroundContact m_GroundContact;
  std::uint8_t m_u8RiderIndex = 0;
  float m_fCruiseSpeed = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fRiderStiffness = 0.0f;
  float m_fSwayDamping = 0.0f;
  float m_fSwayStiffness = 0.0f;
  float m_fSwayGain = 0.0f;
  float m_fSwayLimit = 0.0f;
  float m_fUpFollowRate = 0.0f;
  float m_fDirectionFollowRate = 0.0f;
  float m_fJumpHeight = 0.0f;
  float m_fSpare = 0.0f;
  float m_fJumpTime = 0.0f;
  float m_fWheelSpeed = 0.0f;
  float m_fSoundVolume = 0.0f;
  float m_fBrakingDistance = 0.0f;
  float m_fEndSpeed = 0.0f;
  float m_fBeaconHeight = 0.0f;
  CKObject* m_pBodyNode = nullptr;
  CKObject* m_pGate1Node = nullptr;
  CKObject* m_pGate2Node = nullptr;
  CKObject* m_pWheelNode = nullptr;
  CKObject* m_apCollision[5] = {};
  CKFlaggedPath* m_pPath = nullptr;
  CSGHotSpot* m_pSeatSpot = nullptr;
  CSGHotSpot* m_apHotSpots[kSpotCount] = {};
  CKCameraSector* m_apCameraSectors[3] = {};
  CKPtrArray m_TravelSectors;
  CKCameraBeacon* m_pCameraBeacon = nullptr;
  CAnimationDictionary* m_pRiderAnimations = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKVector3 m_vLandingPoint{0.0f, 0.0f, 0.0f};
  CKShadowCaster m_Shadow;
  CKObject* m_pShadowNode = nullptr;
  CKObject* m_pVolume = nullptr;
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8StateCount = 0;
  CKEventList m_BoardingEvents;
  CKEventList m_ReturnEvents;
  CKEventList m_ArrivalEvents;
  // How often sound 3 was played (for the tests and the log).
  std::uint32_t m_u32ArrivalSounds = 0;
  // Its number in the logs.
  meca::LogNumber m_LogNumber;

 protected:
  std::uint8_t RunState(std::uint8_t state, CKClock* frame, std::uint8_t event, std::uint8_t other);
  void PlaceOnPath(CKClock* frame);
  void PlaceAtStart();
  void PlaySeatAnimation();
  void PlayRiderAnimation(std::uint32_t entry);
  bool FindGroundUnder(const CKVector3& point, CKVector3* out);
  const char* LogName() const;

 private:
  bool m_bNoFlagLogged = false;
};

class CKTelepherTowedCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKTelepherTowedCpnt, CKMecaBaseCpnt, kFamilyComponent, 65)
 public:
  static_assert(kTypeId == 4166);
  static constexpr std::uint32_t kMaxPoints = 64;
  // One reference: the particle node.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Queues the point (while fewer than 64 wait) and marks the node emitting.
  void AddPoint(const CKVector3& point, std::uint32_t flag);

  CKObject* m_pParticles = nullptr;
};

class CKHkTelepherTowed : public CKHkTelepher {
  K_CLASS(CKHkTelepherTowed, CKHkTelepher, kFamilyHook, 159)
 public:
  static_assert(kTypeId == 10178);
  static constexpr std::uint32_t kFlagGrabbed = 1u << 7;
  static constexpr std::uint16_t kMsgHit = 0xC32, kMsgHint = 0x2666;
  static constexpr float kIdleRemark = 5.0f, kPullRemark = 20.0f, kBackRemark = 0.6f;

  CKHkTelepherTowed();

  std::uint8_t StateIdle(CKClock* frame, std::uint8_t event, std::uint8_t other) override;
  std::uint8_t StateBoarding(CKClock* frame, std::uint8_t event, std::uint8_t other) override;
  std::uint8_t StateReturn(CKClock* frame, std::uint8_t event, std::uint8_t other) override;
  std::uint8_t StateTravel(CKClock* frame, std::uint8_t event, std::uint8_t other) override;
  std::uint8_t StateArrival(CKClock* frame, std::uint8_t event, std::uint8_t other) override;
  void AdvanceOnCable(CKClock* frame) override;
  void UpdateCarMotion(CKClock* frame) override;
  bool CanMoveTo(const CKVector3& point) override;
  CKVector3 GetLandingPoint() override;

  void Update(CKClock* frame) override;
  void OnStart() override;
  void OnRestart() override;
  void Activate() override;
  void Deactivate() override;
  // The held input icon goes back to the effect service.
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void SetUpNode(CKObject* node) override;

  // The action the claimed puller must press to grab (the hero reads it).
  std::uint8_t GetPullAction() const { return m_u8PullAction; }
  void UpdatePull(CKClock* frame);
  void UpdateHangingHandle(float dt);
  void UpdateStretch(float dt);
  void PlaceRope(float dt);
  void ReturnHandle(float dt);
  void LetGo(bool forced);
  void StartPullAnimation();
  void StepPullAnimation(float dt);
  // The pull animation's step: dt x speed / band speed, the plain dt standing or without a band speed.
  static float PullAnimationStep(float dt, std::uint8_t band, float speed, float bandSpeed);
  // The pull animation of a speed band: none past the team's bands or the dictionary's entries.
  GfxAnimation* PullAnimationOfBand(std::uint8_t band, std::uint8_t bandCount) const;
  void PlayRemarks(float dt);
  // Where the rope hangs from: this far along the car's up axis.
  CKVector3 GetAnchor() const;
  CKVector3 GetHandlePosition() const;
  // The pitch of the taut-rope sound for squared stretch s: 1.25 slack, 1.5 at the limit.
  float StretchPitch(float s) const;
  void ShowRope(bool on);
  bool IsRopeShown() const;
  void ReleaseIcon();
  void LaunchRemark(std::uint32_t index);
  bool PullerOnCar() const;
  void DetachPuller();

  CKGroundContact m_HandleGround;
  CKHkHero* m_pPuller = nullptr;
  float m_afHandleVelocity[2] = {0.0f, 0.0f};
  float m_fHandleRestHeight = 0.0f;
  float m_fStretchTime = 0.0f;
  float m_fLetGoTimer = 0.0f;
  float m_fIdleTime = 0.0f;
  float m_fBackTime = 0.0f;
  float m_fPullTime = 0.0f;
  CKNodeFx* m_pInputIcon = nullptr;
  std::uint8_t m_u8PullerIndex = 1;
  CKObject* m_pHintObject = nullptr;
  float m_fMaxStretchSq = 0.0f;
  float m_fPullForce = 0.0f;
  float m_fHandleStiffness = 0.0f;
  float m_fHandleDamping = 0.0f;
  float m_fHandleHeight = 0.0f;
  float m_fFollowDamping = 0.0f;
  float m_fFollowGain = 0.0f;
  float m_fSlackSq = 0.0f;
  float m_fRopeLength = 0.0f;
  float m_fMaxStretchTime = 0.0f;
  float m_fGrabDistance = 0.0f;
  float m_fSlopeGain = 0.0f;
  float m_fFriction = 0.0f;
  float m_fLetGoSpeedFactor = 0.0f;
  float m_fLetGoDelay = 0.0f;
  std::uint8_t m_u8AnimatedPull = 0;
  std::uint8_t m_u8PullAction = 0;
  float m_fKeepSectors = 0.0f;
  float m_fBoardDistance = 0.0f;
  CKObject* m_pRopeNode = nullptr;
  CKObject* m_pHandleNode = nullptr;
  CSGHotSpot* m_pHandSpot = nullptr;
  CAnimationDictionary* m_pPullerAnimations = nullptr;
  CKObject* m_pTravelDetector = nullptr;
  CKSoundDictionaryID* m_pPullSounds = nullptr;
  CKObject* m_pTrail = nullptr;
  CKEventList m_GrabEvents;
  CKEventList m_LetGoEvents;
  CKSekensLauncherCpnt* m_pRemarks = nullptr;
  CSGHotSpot* m_pPullSpot = nullptr;
  CSGHotSpot* m_pLandingSpot = nullptr;
  CKObject* m_pIconData = nullptr;
  // Remarks launched, by index (for the tests and the log).
  std::uint32_t m_au32Remarks[6] = {};
  float m_fLastPitch = 0.0f;

 private:
  bool m_bHadHandleGround = false;
};
