#pragma once
// CKHkHero: the hook of one hero. It reads its level record (sized by its
// team's per-kind tables), builds its animation layers and its four state
// machines, restarts onto the ground below its start, answers its messages and
// runs its frame update in a fixed order. CKHkZqHero (hk_zq_hero.h) is the
// class level files create.
//
// Load fails (0, logged) on a record the hero cannot use: a stored count that
// is not its team's for its kind, a team or leader index at or above the hero
// count, a team reference that is not a hero team, a team mode that differs
// from the one an earlier hero set, a short record.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "game/common/timed_object_list.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hero_state_machine.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_finding.h"
#include "render/shadow.h"

class CKGrpHero;
class CKClock;
class CKLocSpeaker;
class CKBlendDriver;
class CKBlenderController;
class CSGHotSpot;
class CDynamicGround;
class CKCollisionObject;
class CKBoundingVolume;
class CKAnmKeyFrameController;
struct GfxAnimation;

// Where and how a hero starts (also what the game manager may give per team index).
struct CKHeroStartRecord {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8LeaderIndex = 0;
  std::uint8_t m_u8PlayerSlot = 0;
  std::uint32_t m_u32WaitsAtPoint = 0;  // 1: a follower starts waiting at its point
  std::uint8_t m_u8StartsDisabled = 0;
};

// A speed band: 37 bytes in the stream, then the run-time bytes.
struct CKHeroSpeedBand {
  float m_afTargetSpeeds[3];
  float m_afAnimationSpeeds[3];
  float m_fBandSpeed;
  std::uint16_t m_au16TurnRates[2];  // ground, air; degrees per second
  std::uint8_t m_u8Threshold;
  std::uint8_t m_u8EnabledByDefault;
  std::uint8_t m_au8LeanEnables[3];
  // Run time.
  std::uint8_t m_u8Enabled;
  std::uint8_t m_u8Locked;
  std::uint8_t m_u8Spare;
};

// A jump: 5 bytes in the stream, then the run-time bytes.
struct CKHeroJump {
  float m_fVerticalSpeed;
  std::uint8_t m_u8DefaultFlag;
  // Run time.
  std::uint8_t m_u8Available;
  std::uint8_t m_u8Spare;
};

// A propelled move (attacks, knock-backs, objects).
struct CKHeroPropel {
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTargetDirection{0.0f, 0.0f, 0.0f};
  float m_fDeceleration = 0.0f;
  float m_fTurnRate = 0.0f;
  std::uint8_t m_u8FollowGround = 0;
};

// An object's curve move of the hero: a cubic Bezier curve from the first
// to the last control point, run over `m_fDuration` seconds.
struct CKHeroCurveMove {
  CKVector3 m_avPoints[4] = {};
  CKVector3 m_vEndDirection{0.0f, 0.0f, 0.0f};  // faced at the end
  float m_fDuration = 0.0f;
  float m_fTurnStart = -1.0f;   // progress from which the hero turns to the end direction; -1: never
  float m_fProgress = 0.0f;     // 0..1
  float m_fTurnAmount = -1.0f;  // the angle still to turn when the turn started; -1: not yet
  std::uint8_t m_u8JumpAtStart = 0;
  std::uint8_t m_u8PlaceAtEnd = 0;  // placed exactly on the last point when the move ends
};

// A dash: accelerating, holding and braking phases.
struct CKHeroDash {
  float m_afDurations[3] = {0.0f, 0.0f, 0.0f};
  float m_fStartSpeed = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fBraking = 0.0f;
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};        // the request's facing
  CKVector3 m_vTargetDirection{0.0f, 0.0f, 0.0f};  // the request's direction
  float m_fStartTime = -1000.0f;                   // -1000: not started
};

// What a target fills in for a hero's aim (message 0x400).
struct CKHeroAimRecord {
  std::uint8_t m_u8Flag = 0;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  CSGHotSpot* m_pHotSpot = nullptr;
  class CKHkHero* m_pHero = nullptr;
};
// A move request a movement state builds and the integrator turns into a displacement.
struct CKHeroMove {
  CKVector3 m_vFacing{1.0f, 0.0f, 0.0f};
  CKVector3 m_vTargetDirection{1.0f, 0.0f, 0.0f};
  float m_fTargetSpeed = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fVerticalAcceleration = 0.0f;
  float m_fVerticalTarget = 0.0f;
  float m_fTurnRate = 0.0f;  // degrees per second
  float m_fDistanceLimit = 0.0f;  // 0: none
  std::uint8_t m_u8FollowGround = 0;
  std::uint8_t m_u8AlongTarget = 0;
};

// The record's four-byte tuning values, by their place in the record (1..82).
enum class TuningValue : std::uint8_t {
  KnockBackPerDamage = 1,
  StepTolerance = 2,
  GroundAcceleration = 3,
  AirAcceleration = 4,
  Gravity = 5,  // the base gravity, copied into m_gravity at restart
  PropelVerticalSpeed = 6,
  StepToleranceSpeed = 7,
  JumpHeadRoom = 8,
  FirstJumpGrace = 9,
  FidgetIdleTime = 10,
  WallSweepHeight = 11,
  Radius = 12,  // the sweep radius: the path mover's and the wall radius at restart
  FullBankSpeed = 13,
  SteepTime = 14,
  SlideSpeed = 15,
  SideSlideFactor = 16,
  SlideAcceleration = 17,
  SlidePoseTurnRate = 18,
  FallStopTime = 19,
  FollowerNear = 20,
  FollowerFar = 21,
  KnockOutSlideSpeed = 22,
  HopSpeed = 23,
  HopLift = 24,
  HopDeceleration = 25,
  LandingPlaceDepth = 26,
  FollowerStop = 27,
  SwimDepth = 33,  // the depth from which the hero swims; its floating depth
  SwimBuoyancy = 34,
  SwimVerticalFactor = 35,
  DefaultHeight = 36,  // the head height; the probe's vertical tolerance at restart
  LeaderVolume = 44,
  FollowerVolume = 45,
  PressWindow = 46,
  NodeCatchUpSpeed = 41,
  SteerDuringSlide = 42,
  DropLimit = 65,
  TeeterTime = 66,
  TeeterHopSpeed = 67,
  TeeterHopLift = 68,
  TeeterHopDeceleration = 69,
  TargetRadius = 63,
  DeadlyFallHeight = 70,
  HeightTolerance = 71,
  ComboWindow = 74,
  AirAttackHeight = 75,
  KnockBackDeceleration = 76,
  OffScreenLimit = 77,
  CurrentHeroDistanceLimit = 78,
  RegroupVisibleLimit = 79,
  KeepDistance = 80,
  TransitionTurnFactor = 81,
  PathClassMask = 82,  // a uint32, not a float
  LedgeGap = 47,
  HangDepth = 48,
  ShimmySpeed = 49,
  SideJumpLength = 50,
  WallJumpSpeed = 51,
  WallJumpVerticalSpeed = 52,
  ReleaseDeceleration = 53,
  HigherLedgeRise = 54,
  LetGoTime = 55,
  ClimbHigherDelay = 56,
  ShimmyLateStart = 57,
  ShimmyLateStartTime = 58,
  HangSettleTime = 59,
  ShimmyJumpWindow = 60,
  SideDropTime = 61,
  RegrabDelay = 62,
  GaugeRefillTime = 64,
  SpecialSlowSpeed = 73,
};

// Tuning bytes 1..39 and words 1..7 by their place.
enum class TuningByte : std::uint8_t {
  Selectable = 1,
  CanMove = 2,
  CanJump = 3,
  HopAllowed = 12,
  SharpTurns = 4,
  SlopeClasses = 5,
  WallSweep = 7,
  RideMovingGrounds = 8,
  Bank = 9,
  SteepTest = 10,
  SlideGroundSteep = 11,
  CanSwim = 15,
  NodeLag = 16,
  GrabEdges = 17,
  RefuseDrops = 21,
  LeanAngle = 26,
  BankAngle = 27,
  WallFriction = 30,
  SlopeClassAngle = 31,
  SteepAngle = 32,
  CurrentHeroBonus = 39,
  AttackAllowed = 22,
  AttackOnRelease = 23,
  AirAttackAllowed = 24,
  ComboSteps = 37,
  Fidgets = 6,
  Shimmy = 18,
  SideJumps = 19,
  ClimbUp = 20,
  FidgetVariants = 25,
  FidgetChance = 28,
  AnimationStretch = 29,
  StepPhaseA = 33,
  StepPhaseB = 34,
  LedgeStepPhaseA = 35,
  LedgeStepPhaseB = 36,
  ComboShoutChance = 38,
};
enum class TuningWord : std::uint8_t {
  LeanRate = 2,
  BankRate = 3,
  SlideTurnRate = 4,
  PropelTurnRate = 5,
  HeadingTurnRate = 6,
  TargetCone = 7
};

class CKHkHero : public CKHook {
  K_KIND(CKHkHero, CKHook, MakeTypeId(kFamilyHook, 217))
 public:
  static constexpr std::uint32_t kTuningValueCount = 82;
  static constexpr std::uint32_t kTuningByteCount = 39;
  static constexpr std::uint32_t kTuningWordCount = 7;
  static constexpr std::uint32_t kHotSpotKinds = 6;
  static constexpr float kNoTime = -1000.0f;
  // The control block a hero needs at most (the team gives its size).
  static constexpr std::uint32_t kMaxControlBlock = 64;

  CKHkHero();
  ~CKHkHero() override;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Freeze() override;
  void Unfreeze() override;
  CKObject* GetComponent(TypeId typeId) override;
  // The animation layers: their address and count.
  void GetBlendDrivers(void** outDriver, std::uint32_t* outCount) override;

  // ---- operations the game layer gives ----
  virtual void OnStatesReady() = 0;
  virtual void OnTeamRoleReset() = 0;
  virtual bool CanAttachTo(CKObject* object, std::uint32_t kind) = 0;
  virtual void ReadInput() = 0;
  virtual std::uint8_t GetStepSurface() = 0;
  virtual bool QuerySpecialState() = 0;
  virtual std::uint8_t GetFollowerValue() = 0;
  virtual void PostVolumeUpdate() = 0;
  virtual bool AcceptsContactDamage(CKClock* frame, CKObject* otherVolume) { (void)frame; (void)otherVolume; return true; }
  virtual void RolePreUpdate(CKClock* frame) { (void)frame; }
  virtual void ActionPreUpdate(CKClock* frame) = 0;
  virtual void AnimationPostUpdate(CKClock* frame) { (void)frame; }
  virtual void EffectStep1(CKClock* frame) = 0;
  virtual void EffectStep2(CKClock* frame) = 0;
  virtual void EffectStep3(CKClock* frame) = 0;
  virtual void EffectStep4(CKClock* frame) = 0;
  virtual void EffectStep5(CKClock* frame) = 0;
  virtual void OnAttached() = 0;
  virtual void OnDetached() = 0;
  virtual bool IsPropelledByAction(CKClock* frame, std::uint8_t index) { (void)frame; (void)index; return false; }
  virtual bool IsShadowFromHotSpot() { return false; }
  virtual void ResetVolumes() = 0;
  virtual void OnFreeze() = 0;
  virtual void OnContact(void* contact, CKObject* ownVolume, CKObject* otherVolume) {
    (void)contact; (void)ownVolume; (void)otherVolume;
  }
  virtual bool CanBeSteeredAsFollower() { return true; }
  virtual bool ReservedQuery() { return true; }
  virtual bool IsSecondActionPressed() { return false; }
  virtual bool CanAirAttack() { return (m_u32W[0] & heroflag::kW0Airborne) != 0; }
  virtual void AfterGroundCheck(CKClock* frame) { (void)frame; }
  virtual std::uint32_t GetPassThroughMask() = 0;
  virtual void OnAimPoint(void* payload) = 0;
  virtual void CheckClaim();
  // The claim step's entry of the game manager for the hero's player slot taken as its claim
  // object; false when a hero team holds the entry (nothing more happens then).
  bool ReadClaimEntry();
  virtual bool IsSettled() { return true; }
  virtual void UpdateNodePose(CKClock* frame);
  virtual void KeepInView();

  // ---- the frame's sub-updates, in their place; bodies come with their features ----
  virtual void ProcessContacts(CKClock* frame);
  virtual void CheckGroundDamage(CKClock* frame);
  virtual void UpdateMovement(CKClock* frame);
  virtual void RelocateNearCamera(bool notify, bool keepState);
  virtual void UpdateVolumeRadius(CKClock* frame);
  virtual void UpdateFeedback(CKClock* frame);

  // ---- controls (hero_controls.cpp) ----
  void RefreshControls();
  void ClearControls(bool keepLatch);
  void UpdateControls();
  // The state byte of control k (the team's action for it); 0 beyond the block.
  std::uint8_t ControlState(std::uint8_t control) const;
  // A follower answers zero; a steered hero refreshes its controls first.
  CKVector3 GetControlDirection();
  float GetControlAmount();
  std::int16_t GetControlAxisX();
  std::int16_t GetControlAxisZ();
  std::uint8_t GetControlMagnitude();
  std::uint8_t GetSpeedBand();
  bool IsJumpControlPressed();
  bool IsActionControlPressed();
  // The rest level of control 0's action for the hero's player (0 for a follower).
  std::uint8_t GetControlEntry();

  // ---- locomotion (hero_locomotion.cpp) ----
  CKHeroMove BuildGroundMove() const;
  void IntegrateMove(CKClock* frame, const CKHeroMove& request, CKVector3* accumulator);
  static CKVector3 ProjectOnGround(const CKVector3& direction, const CKVector3& normal, float length);
  std::uint8_t ClassifySpeed(float speed) const;
  void LockBandsExcept(std::uint8_t a, std::uint8_t b);
  void UnlockBands();
  bool IsMoving() const { return m_speed != 0.0f || m_verticalSpeed != 0.0f; }
  void FollowMovingGround(CKClock* frame, bool newGround);
  void SweepWalls(CKVector3* frameMove, CKVector3* target, const CKVector3& carry, bool carryIsZero);
  void SetGroundProbe(float verticalMove, float speed);
  void StepOnGround(CKClock* frame, CKVector3* target);
  bool TryGroundAt(CKClock* frame, CKVector3* target, const CKVector3& previous, bool secondTry,
                   CKCollisionObject** meshOut);
  bool Relocate(const CKVector3& point, const CKVector3& facing, bool notify, bool groundCheck, std::int32_t nodeValue,
                bool keepState);
  bool PlaceAt(const CKVector3& point, const CKVector3& facing) { return Relocate(point, facing, false, false, -1, false); }
  void SetPose(const CKVector3* point, const CKVector3* direction);
  void SetPoseFromHotSpot(const CKVector3* point, const CKVector3* direction);
  // ---- attack targets (hero_team_roles.cpp) ----
  CKObject* GetAttackTarget(bool locked) const;
  // False without a target; the target's aim point (0x402, then 0x400 with the aim record).
  bool GetAttackTargetPosition(bool locked, CKVector3* position, CKHeroAimRecord* aim, std::uint8_t* aimed);
  bool GetEnemyList(CKObject*** list, std::uint32_t* count);
  // ---- follower movement and walkable cells (hero_follow.cpp) ----
  void FollowLeader(CKClock* frame);
  bool GoToPoint(CKClock* frame, const CKVector3& target, const CKVector3& direction, float speed, bool bandSpeed);
  bool GoToPointExact(CKClock* frame, const CKVector3& target, const CKVector3& direction, bool walkSpeed,
                      bool runSpeed, bool resync);
  // One path-finder step to the target: the next point and the goal; true at the target.
  bool PlanPathStep(CKClock* frame, const CKVector3& target, CKVector3* pathPoint, CKVector3* goal);
  // The crossing help of a transition step (1, 2, 4, 8, 16 or 32) ahead:
  // the hero is placed on the landing point when it cannot get there itself
  // or has waited too long; a failed placement starts the wait again.
  void HelpAcrossTransition(float now, std::uint32_t step);
  bool SteerToPathPoint(CKClock* frame, const CKVector3& pathPoint, const CKVector3& goal, const CKVector3& direction,
                        float speed, bool bandSpeed);
  bool SteerToPointExact(CKClock* frame, const CKVector3& pathPoint, const CKVector3& goal, const CKVector3& direction,
                         bool planningFailed, bool walkSpeed, bool runSpeed);
  void AvoidHero(CKClock* frame);
  void ResyncOnNavGraph(CKClock* frame, bool force);
  bool MoveStraightTo(CKClock* frame, const CKVector3& point, float speed);
  // Keeps the frame's move on the walkable cells (skipped for a leader's free walk).
  void ConfineToWalkable(CKClock* frame, CKVector3* frameMove, CKVector3* target);
  // The point walkable for the mover and put on an allowed ground (lifted to
  // water); in a level without a path graph, the ground below alone.
  bool ValidateNavPoint(CKGroundContact* contact, CKPFPosition* position, const CKPFMover& mover, bool sameNodeOnly,
                        bool* raised);
  bool LocateWalkable(CKPFPosition* position, const CKPFMover& mover, bool sameNodeOnly);
  // The transition between the two nodes is a single open passage the hero's mover may take.
  bool CanCrossTransition(std::uint16_t a, std::uint16_t b);
  void GroundHeightAtNavPoint(const CKPFPosition& position, CKVector3* out);
  // A moving ground (CDynamicGround) of an active sector, or null.
  CDynamicGround* RiddenGround(const CKGroundContact& contact) const;
  // The scene node was drawn in the last rendered frame.
  bool WasNodeDrawn() const;

  // ---- the movement machine (hero_movement.cpp) ----
  void TakeOff(CKClock* frame, bool jump);
  void Land();
  void SetAirborne(bool on);
  void SetLanded(bool on);
  void SetJumping(bool on);
  void SetHeadBumped(bool on);
  void NotifyCameraAirborne(bool on);
  std::uint8_t NextJumpIndex(std::uint8_t index) const;
  void ResetPropel();
  void SetSlideTilt(bool on);
  bool IsAirborne() const { return (m_u32W[0] & heroflag::kW0Airborne) != 0; }

  // ---- pose and view keeping (hero_pose.cpp) ----
  void ClassifySlope();
  void SyncNodePose();
  void AttachNodeToMainScene();

  // ---- the machines (the drivers of each) ----
  void UpdateRole(CKClock* frame);
  void UpdateAction(CKClock* frame);
  void UpdateAnimation(CKClock* frame);
  void LeaveAllStates(CKClock* frame);

  void ResetRuntimeState(bool fromStartRecord);
  void ResetTeamRole(bool restart, std::uint32_t option);
  // Restart: the main layer cut to the animation table's first animation at time 0.
  void CutInFirstAnimation();
  // Every layer from 1 on cut to no animation, except the team's talk layer for the hero.
  void StopSecondaryLayers();
  // Whether the main layer's side in front plays an animation.
  bool MainLayerHasAnimation() const;
  // A running wake effect stops and goes back to the effect service.
  void ReleaseWakeEffect();
  // The collision service's ground below the hero's position into its ground contact.
  void SearchGroundBelow();

  // ---- animation operations (hero_anim_states.cpp) ----
  // Animation `number` of the animation table (rows of the row length, read
  // in order); null beyond the table or for an empty entry.
  virtual GfxAnimation* AnimationAt(std::uint32_t number) const;
  std::uint32_t AnimationRowLength() const;
  CKAnmKeyFrameController* MainController() const;
  void PlayAnimation(std::uint32_t number, float start, float blend);
  void AdvanceAnimation(float dt);
  void HoldAnimationEnd();
  float GetPhaseMatchedStart(std::uint32_t number) const;
  float GetScaledAnimationStep(float dt, std::uint8_t speedClass, std::uint32_t column) const;
  // -3 clears the layer, -2 fades it out over `blend`, -1 over its own blend time.
  void PlayLayerAnimation(std::uint8_t layer, std::int32_t number, float start, float blend);
  void AdvanceLayer(std::uint8_t layer, float dt);
  // The base animation number of the animation machine's current state.
  std::uint32_t CurrentAnimationBase() const;

  // ---- ledge hanging (hero_ledge.cpp) ----
  CKVector3 HangPosition(const CKVector3& point, const CKVector3& normal) const;
  CKVector3 LedgePointFrom(const CKVector3& feet, const CKVector3& normal) const;
  bool ProbeWall(const CKVector3& start, const CKVector3& motion, bool acceptEnds, CKVector3* normal, CKVector3* moved);
  bool FindWallAhead(const CKVector3& point, const CKVector3& direction, CKVector3* normal, CKVector3* moved);
  bool FindLedgeTop(CKVector3* point, CKGroundContact* contact, bool requireGrab);
  bool ValidateLedge(const CKVector3& normal, CKVector3* point, CKGroundContact* contact, bool requireGrab);
  bool RecentreOnLedge(CKClock* frame, const CKVector3& point, const CKVector3& normal, const CKVector3& side,
                       CKVector3* motion, std::uint8_t* direction);
  void SetHangPose(const CKVector3& point, const CKVector3& normal, const CKGroundContact& contact);
  bool GrabFromEdge(bool regrab);
  bool CanClimbHigher(const CKVector3& point, const CKVector3& normal, bool apply);
  bool ClimbUpTarget(const CKVector3& point, const CKVector3& normal, CKVector3* out);
  bool TurnOuterCorner(const CKVector3& point, const CKVector3& normal, const CKVector3& side, bool travel, bool apply,
                       CKVector3* motion, CKVector3* outPoint, CKVector3* outNormal);
  bool TurnInnerCorner(const CKVector3& point, const CKVector3& normal, const CKVector3& side, bool travel, bool apply,
                       CKVector3* motion, CKVector3* outPoint, CKVector3* outNormal);
  std::uint8_t ChooseSideJump(CKClock* frame, const CKVector3& point, const CKVector3& normal, const CKVector3& side,
                              const CKVector3& motion, bool travel, bool start);
  void MoveAlongLedge(const CKVector3& point, const CKVector3& normal, const CKVector3& side, float offset, bool travel,
                      bool apply, CKVector3* outPosition);
  void JumpOffWall(const CKVector3& point, const CKVector3& normal);
  void LetGoSideways(CKClock* frame, const CKVector3& side, bool travel);
  void LetGo();

  // ---- feedback (hero_feedback.cpp) ----
  void PlaceFootstepEffects(CKClock* frame);
  void PlaySounds(CKClock* frame);
  void UpdateEffects(CKClock* frame);
  void UpdateShadow();
  void SetShadowRegistered(bool on);
  // Writes a marker node record's player byte: 255 hidden, 254 for a follower
  // or with `other`, else the hero's player slot.
  void SetMarkerPlayer(std::uint8_t* markerPlayer, bool hide, bool other) const;
  // Whether the main animation's last advance crossed a phase (percent of its cycle).
  bool StepPhaseCrossed(std::uint8_t percent) const;
  // Effect node `index` of the hero's array; null beyond it.
  CKObject* EffectNodeAt(std::uint32_t index) const;
  // The world position of the hot spot of a kind (0..5); false without one.
  bool HotSpotPosition(std::uint8_t kind, CKVector3* out) const;
  // Sound (the team's base for the kind + offset) of the bank; false when nothing plays.
  bool PlayHeroSound(std::uint8_t kind, std::int32_t offset, bool mark);

  // ---- queries ----
  bool IsLeader() const { return m_leaderIndex == m_teamIndex; }
  bool IsDisabled() const { return (m_u32W[3] & heroflag::kW3Disabled) != 0; }
  bool IsAttached() const { return (m_u32W[0 + 1] & heroflag::kW1Attached) != 0; }
  std::uint8_t GetLeaderPlayerSlot() const { return m_playerSlot; }
  CKGrpHero* GetTeam() const { return m_team; }
  CKHkHero* GetLeaderHero() const;
  CSGHotSpot* GetHotSpot(std::uint8_t index) const;
  float Tuning(TuningValue value) const { return m_afTuningValues[static_cast<std::uint8_t>(value) - 1]; }
  std::uint32_t TuningWordValue(TuningValue value) const;
  std::uint8_t Tuning(TuningByte value) const { return m_au8TuningBytes[static_cast<std::uint8_t>(value) - 1]; }
  std::uint16_t Tuning(TuningWord value) const { return m_au16TuningWords[static_cast<std::uint8_t>(value) - 1]; }
  std::uint8_t GetLayerCount() const { return m_u8LayerCount; }
  CKBlendDriver* GetLayer(std::uint8_t index) const;
  std::uint32_t& W(std::uint32_t word) { return m_u32W[word]; }
  std::uint32_t W(std::uint32_t word) const { return m_u32W[word]; }

  // The logic circuits' values (BindCondition kinds 0-2).
  std::int32_t ConditionOnGround(std::uint32_t argument);
  float ConditionLeaderDistance(std::uint32_t argument);
  std::int32_t ConditionIsLeader(std::uint32_t argument);

  // Counts (from the team, for this hero's kind).
  std::uint8_t CountHotSpots() const;
  std::uint8_t CountEffectNodes() const;
  std::uint8_t CountVolumes() const;
  std::uint8_t CountResetObjects() const;
  std::uint8_t CountExtraRefs() const;
  std::uint8_t CountSpeedBands() const;
  std::uint8_t CountJumps() const;


  // ---- contacts and hits (hero_contacts.cpp) ----
  // The source fills the hit record (0xC32); damage goes to the game manager's health.
  void Hit(CKObject* source, const CKVector3* point, CKObject* value, bool lethal);
  void MoveSweptVolumes(const CKVector3& offset);
  void SetVolumeActive(CKObject* volume, bool on);
  void SetVolumeFlags(CKObject* volume, std::uint16_t mask, bool on);
  // -2: under sector 0's scene root; -1: under the hero's node; else at that hot spot.
  void AttachNodeToHotSpot(CKObject* node, std::int32_t hotSpot, float scale);
  CKBoundingVolume* GetVolume(std::uint8_t index) const;

  // ---- ground damage and knock-back (hero_ground_damage.cpp) ----
  void TakeGroundDamage(std::uint8_t amount, std::uint8_t count);
  // parameters = {speed, vertical speed, deceleration factor}.
  void Launch(const CKVector3& parameters, const CKVector3& sourcePoint, std::uint32_t facingMode,
              bool rememberTakeOff);
  bool ReturnToTakeOff();
  void FocusOnHero();
  // The game manager's health for the hero (0 without a common game manager).
  std::uint8_t GetHealth() const;
  std::uint8_t GetMaxHealth() const;

  // ---- what objects reach of a hero (hero_objects.cpp; aliases in hero_objects.h) ----
  // Attachment: one object at a time holds the hero.
  bool AttachToObject(CKObject* object, std::uint32_t kind);
  void DetachFromObject();
  // Every hook hears a sector's deactivation before the sector's objects are
  // released: a hero attached to an object that sector owns lets it go first
  // (without message 0x940: the object is on its way out).
  void OnOwnerDeactivated(std::uint32_t sector) override;
  CKObject* GetAttachedObject() const { return m_attachedObject; }
  void SetObjectDrivesAnimation(bool on);
  bool IsObjectDrivingAnimation() const { return (m_u32W[1] & heroflag::kW1ObjectAnimates) != 0; }
  void SetObjectHoldsHero(bool on, const CKVector3* point, const CKVector3* direction);
  void SetObjectSteersHero(bool on);
  bool IsObjectSteeringHero() const { return (m_u32W[1] & heroflag::kW1Steered) != 0; }
  void SetActionsAllowedWhileAttached(bool on);
  // Behaviour flags an attached object sets (the getters answer false when free).
  void SetMovementStoppedByObject(bool on);
  bool IsMovementStoppedByObject() const;
  void SetJumpBlockedByObject(bool on);
  bool IsJumpBlockedByObject() const;
  void SetShadowHidden(bool on);
  void SetContactsIgnored(bool on);
  void SetWallCollisionIgnored(bool on);
  void SetShadowFromHotSpot(bool on);
  void SetSequenceFlagB(bool on);
  void SetDeadlyGroundIgnored(bool on);
  void SetReturnGroundIgnored(bool on);
  void SetGameLayerBusy(bool on);
  void SetVolumesDisabled(bool on);
  void ClearActionControl();
  void SetAirborneWhileHeld(bool on);
  // Animation an object drives (each needs W1.1 and sets W3.11).
  void PlayObjectAnimationB(GfxAnimation* animation, float time);
  void PlayObjectAnimation(GfxAnimation* animation, std::uint32_t mode, float blendTime, float startTime);
  void SetObjectAnimationPair(GfxAnimation* a, GfxAnimation* b, float timeA, float timeB, float weight);
  void AdvanceObjectAnimation(float dt);
  void SetObjectAnimationTime(float t);
  bool AnimationEndsWithin(float dt) const;
  bool CanInterruptAttack(float dt) const;
  float GetAnimationDuration() const;
  std::uint16_t GetCurrentAnimation() const { return m_currentAnim; }
  float GetAnimationTime() const;
  GfxAnimation* GetAppliedAnimation() const;
  // Moves an object steers (steered and not held, unless stated).
  void StartObjectMove(const CKVector3& point, const CKVector3& direction, float timeout, bool optionA, bool optionB);
  bool UpdateObjectMove(CKClock* frame, bool* stuck);
  void StartObjectMoveAlongDirection(const CKVector3& point, const CKVector3& direction, float timeout, bool optionA,
                                     bool optionB);
  bool UpdateObjectMoveAlongDirection(CKClock* frame);
  void SetObjectMoveTarget(const CKVector3& point, float speed, bool noCollision);  // no guard
  bool MoveTowardsObjectTarget(CKClock* frame);
  void StartObjectCurveMove(const CKVector3& p1, const CKVector3& p2, const CKVector3& p3, const CKVector3& p4,
                            float duration, float turnStart, const CKVector3& endDirection, bool jumpAtStart,
                            bool placeAtEnd);
  float GetObjectMoveValue() const;
  void SetSpeedByObject(float speed);
  void SetTargetSpeedByObject(float speed);
  void SetWantedDirectionByObject(const CKVector3& direction);
  void StartJumpByObject(CKClock* frame);
  void RequestJump();
  // Attack controls (need W4.26).
  void SetAttackTarget(CKObject* target);
  void TriggerAttack();
  void TriggerAirAttack();
  CKObject* GetSecondaryAttackTarget() const { return m_secondWantedTarget; }
  bool IsInAirAttack() const { return (m_u32W[4] & (1u << 16)) != 0; }
  bool HasAirAttackLanded() const { return (m_u32W[4] & (1u << 17)) != 0; }
  // Setters that need no attachment.
  void SetInvulnerable(bool on);
  bool IsInvulnerable() const { return (m_u32W[2] & (1u << 2)) != 0; }
  void SetDisabled(bool on);
  void SetActionsBlocked(bool on);
  void SetJumpBlockedInAir(bool on);
  void SetActionControlLatched(bool on);
  void CutNextAnimations();
  void SetFollowerBlockedThisFrame();
  void SetPendingHit(CKObject* source, const CKVector3* point);
  void SetFollowerWaiting(bool on);
  // Queries.
  std::uint8_t GetTeamIndex() const { return m_teamIndex; }
  bool CanFollowerBeTaken() { return !IsLeader() && CanBeSteeredAsFollower(); }
  std::uint8_t GetTeamKindValue() const;
  const CKVector3* GetPosition() const;
  const CKVector3* GetGroundPoint() const;
  const CKVector3* GetFacingDirection() const { return &m_facing; }
  const CKVector3* GetWantedDirection() const { return &m_wantedDirection; }
  float GetSpeed() const { return m_speed; }
  float GetVerticalSpeed() const { return m_verticalSpeed; }
  std::uint8_t GetSpeedClass() const { return m_speedClass; }
  float GetBandAnimationSpeed(std::uint8_t band) const;
  float GetRadius() const { return Tuning(TuningValue::Radius); }
  float GetDefaultHeight() const { return Tuning(TuningValue::DefaultHeight); }
  float GetSwimTuning() const { return Tuning(TuningValue::SwimDepth); }
  float GetHeight() const { return m_height; }
  CKPFMover* GetPathMover() { return &m_pfMover; }
  CKPFPosition* GetPathPosition();
  CKGroundProbe* GetGroundProbe() { return &m_groundProbe; }
  CKCollisionObject* GetGroundObject() const { return m_ground.m_pGround; }
  CKCollisionObject* GetSupportingObject() const;
  // The hero's speaker: its extra reference when that names a speaker, else none.
  const CKLocSpeaker* GetSpeaker() const;
  CKCollisionObject* GetAuxiliaryGround() const;
  bool HasTakenOff() const { return (m_u32W[0] & heroflag::kW0TookOff) != 0; }
  bool IsSwimming() const { return (m_u32W[2] & heroflag::kW2Swimming) != 0; }
  bool IsTouchingKind2Contact() const { return (m_u32W[0] & heroflag::kW0TouchedKind2) != 0; }
  bool IsTouchingKind3Contact() const { return (m_u32W[0] & heroflag::kW0TouchedKind3) != 0; }
  CKObject* GetTouchedObject() const { return m_touchedObject; }
  bool IsFollowerFree() const;
  bool IsWaitingAtPoint() const;
  // Thin operations callers need, over bits and fields nothing else uses.
  bool HasReachedMoveTarget() const { return (m_u32W[2] & heroflag::kW2WaitAtPoint) != 0; }
  bool IsJumping() const { return IsAirborne() && m_fallStart == kNoTime; }
  bool IsTakingOff() const { return HasTakenOff(); }
  bool IsOffGround() const { return IsAirborne() || IsSwimming(); }
  bool HasPartialWeight() const { return (m_u32W[3] & (1u << 8)) != 0; }
  bool IsWaitingForTarget() const { return IsWaitingAtPoint(); }
  std::uint8_t GetSpeedBandCount() const { return CountSpeedBands(); }
  bool GetActionState8() const { return (m_u32W[1] & (1u << 8)) != 0; }
  void SetObjectActionMode(bool on);
  bool IsObjectActionMode() const { return (m_u32W[5] & (1u << 6)) != 0; }
  void SetAttachedStateFlag(bool on);
  void SetAttachedStateBit();
  void ClearAttachedStateBit();
  void SetLeavingObject(bool on);
  void SetObjectJumpAllowed(bool on);
  void MarkInTheWay(bool on);
  void SetEjectedBy(CKObject* object, const CKVector3* direction);
  bool StepObjectJump() const;

  // The names other pieces call these operations by (docs/hero.md, the names table).
  void SetParked(bool on) { SetMovementStoppedByObject(on); }
  void SetMovementLocked(bool on) { SetMovementStoppedByObject(on); }
  bool IsParked() const { return IsMovementStoppedByObject(); }
  void SetCarriedByObject(bool on) { SetAirborneWhileHeld(on); }
  void SetAnimFlag7(bool on) { SetShadowFromHotSpot(on); }
  void SetAttachmentLocked(bool on) { SetSequenceFlagB(on); }
  void SetAttachedSwitch8(bool on) { SetSequenceFlagB(on); }
  void SetCollisionOffWhileAttached(bool on) { SetVolumesDisabled(on); }
  void SetAttachedSwitch3(bool on) { SetShadowHidden(on); }
  void SetObjectLock(bool on) { SetShadowHidden(on); }
  void SetAttachedSwitch21(bool on) { SetContactsIgnored(on); }
  void SetAttachFlag21(bool on) { SetContactsIgnored(on); }
  void SetAttachedSwitch14(bool on) { SetDeadlyGroundIgnored(on); }
  void SetAttachedSwitch15(bool on) { SetReturnGroundIgnored(on); }
  void SetAttachFlag28(bool on) { SetWallCollisionIgnored(on); }
  void MarkDropped(bool on) { SetJumpBlockedInAir(on); }
  const CKVector3* GetTrackedPosition() const { return GetGroundPoint(); }
  float GetSizeValue() const { return GetRadius(); }
  float GetBodySize() const { return GetRadius(); }
  float GetBodyHeight() const { return GetSwimTuning(); }
  CKCollisionObject* GetHangingObject() const { return GetAuxiliaryGround(); }
  GfxAnimation* GetPlayingAnimation() const { return GetAppliedAnimation(); }
  std::uint16_t GetCurrentAnimationId() const { return GetCurrentAnimation(); }
  bool IsSteeredByObject() const { return IsObjectSteeringHero(); }
  void SetMoveDirectionByObject(const CKVector3& direction) { SetWantedDirectionByObject(direction); }
  void SetObjectFacing(const CKVector3& direction) { SetWantedDirectionByObject(direction); }
  bool UpdateObjectMoveToTarget(CKClock* frame) { return MoveTowardsObjectTarget(frame); }
  bool IsActionPressed() { return IsActionControlPressed(); }
  bool IsReleaseRequested() { return IsActionControlPressed(); }
  bool IsAvailableFollower() const { return IsFollowerFree(); }
  std::uint8_t GetMoveSpeedBand() { return GetSpeedBand(); }
  float GetSpeedBandSpeed(std::uint8_t band) const { return GetBandAnimationSpeed(band); }
  void TriggerObjectJump(CKClock* frame) { StartJumpByObject(frame); }
  void RequestJump(CKClock* frame) { StartJumpByObject(frame); }
  bool IsAttackOver(float frameLength) const { return CanInterruptAttack(frameLength); }
  void ResetFollowState(bool on) { SetFollowerWaiting(on); }
  void SetObjectCommandsAttacks(bool on) { SetActionsAllowedWhileAttached(on); }
  void SetCommandedTarget(CKObject* target) { SetAttackTarget(target); }
  void RequestAttack() { TriggerAttack(); }
  void RequestJumpAttack() { TriggerAirAttack(); }

  TimedObjectList m_damageContacts;
  TimedObjectList m_pushContacts;
  CKObject* m_ejectedBy = nullptr;
  CKVector3 m_ejectDirection{0.0f, 0.0f, 0.0f};

  // ---- fields (named as the hero's table names them) ----
  CKGrpHero* m_team = nullptr;
  std::uint8_t m_teamIndex = 0;
  std::uint8_t m_leaderIndex = 0;
  std::uint8_t m_playerSlot = 0;
  CKHeroStartRecord m_startRecord;
  CKObject** m_hotSpots = nullptr;
  CKObject** m_effectNodes = nullptr;
  CKObject** m_volumes = nullptr;
  CKObject** m_resetObjects = nullptr;
  CKObject** m_extraRefs = nullptr;
  CKObject* m_shadowNode = nullptr;
  // The caster record the hero registers with the shadow service (its shadow
  // node, a CKShadowCpnt, is what GetComponent(1158) answers).
  CKShadowCaster m_shadowData;
  CKObject* m_wakeFxData = nullptr;
  CKObject* m_wakeFx = nullptr;
  CKObject* m_splashFxData = nullptr;
  CKObject* m_attachedObject = nullptr;
  std::uint32_t m_attachKind = 0;
  CKObject* m_claimObject = nullptr;
  std::uint32_t m_claimKind = 0;
  CKHeroStateMachine m_roleMachine;
  std::uint8_t m_roleCode = 0;
  float m_hiddenSince = kNoTime;
  float m_visibleSince = kNoTime;
  float m_distToCurrentSq = 0.0f;
  CKHeroStateMachine m_actionMachine;
  std::uint8_t m_actionCode = 0;
  CKObject* m_pendingHitSource = nullptr;
  CKVector3 m_pendingHitPoint{0.0f, 0.0f, 0.0f};
  CKObject* m_lastReporter = nullptr;
  CKVector3 m_lastReportPoint{0.0f, 0.0f, 0.0f};
  CKObject* m_hitSource = nullptr;
  CKVector3 m_hitPoint{0.0f, 0.0f, 0.0f};
  CKObject* m_lastHitTarget = nullptr;
  CKObject* m_touchedObject = nullptr;
  float m_damageMultiplier = 1.0f;
  std::int8_t m_comboStep = -1;
  float m_comboTime = kNoTime;
  CKObject* m_wantedTarget = nullptr;
  CKObject* m_lockedTarget = nullptr;
  CKObject* m_secondWantedTarget = nullptr;
  CKObject* m_secondLockedTarget = nullptr;
  std::uint8_t m_targetCountdown = 0;  // also the game layer's follower countdown
  CKObject** m_blenderRefs = nullptr;
  CKBlendDriver* m_animLayers = nullptr;
  CKObject* m_animTable = nullptr;
  CKHeroStateMachine m_animMachine;
  float m_fidgetTimer = kNoTime;
  float m_lastAdvance = 0.0f;
  float m_lastBlend = 0.0f;
  float m_lastStart = 0.0f;
  std::uint16_t m_currentAnim = 0;
  CKObject* m_savedController = nullptr;
  CKObject* m_soundBank = nullptr;
  std::uint8_t m_stepSurface = 0;
  std::uint8_t m_hotSpotIndices[kHotSpotKinds] = {255, 255, 255, 255, 255, 255};
  CKGroundContact m_shadowGround;
  CKObject* m_extraRef = nullptr;
  CKHeroSpeedBand* m_speedBands = nullptr;
  std::uint8_t m_au8TuningBytes[kTuningByteCount] = {};
  CKHeroJump* m_jumps = nullptr;
  float* m_volumeRadii = nullptr;
  CKVector3 m_avTuningVectors[3] = {};
  float m_afTuningValues[kTuningValueCount] = {};  // value 82 is a uint32: TuningWordValue
  std::uint16_t m_au16TuningWords[kTuningWordCount] = {};
  std::uint32_t m_u32W[6] = {};
  std::uint8_t* m_controlBlock = nullptr;
  CKVector3 m_rawControl{0.0f, 0.0f, 0.0f};
  CKVector3 m_controlDirection{0.0f, 0.0f, 0.0f};
  float m_controlValueA = 0.0f;
  float m_controlValueB = 0.0f;
  std::int16_t m_controlAxisX = 0;
  std::int16_t m_controlAxisZ = 0;
  std::uint8_t m_controlMagnitude = 0;
  std::uint8_t m_speedBand = 0;
  CKVector3 m_followTarget{0.0f, 0.0f, 0.0f};
  CKVector3 m_followDirection{0.0f, 0.0f, 0.0f};
  std::uint32_t m_followStatus = 0;
  std::uint8_t m_followerValue = 0;
  CKVector3 m_wantedDirection{0.0f, 0.0f, 0.0f};
  CKVector3 m_pathPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_pathGoal{0.0f, 0.0f, 0.0f};
  float m_targetSpeed = 0.0f;
  CKPFMover m_pfMover;
  CKPathFindingCpnt m_pathFinder;
  CKVector3 m_nodeOffset{0.0f, 0.0f, 0.0f};
  CKVector3 m_takeOffPoint{0.0f, 0.0f, 0.0f};
  float m_moveTimeout = 0.0f;
  float m_moveTimeoutStart = kNoTime;
  float m_transitionSince = kNoTime;
  CKVector3 m_landingPoint{0.0f, 0.0f, 0.0f};
  CKGroundProbe m_groundProbe;
  CKGroundContact m_ground;
  CKGroundContact m_previousGround;
  float m_height = 0.0f;
  CKHeroStateMachine m_movement;
  float m_speed = 0.0f;
  float m_verticalSpeed = 0.0f;
  float m_heading = 0.0f;
  float m_gravity = 0.0f;  // the base gravity (tuning value 5) at restart
  CKVector3 m_facing{1.0f, 0.0f, 0.0f};
  CKVector3 m_position{0.0f, 0.0f, 0.0f};
  CKVector3 m_previousPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_groundNormal{0.0f, 1.0f, 0.0f};
  CKVector3 m_groundPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_previousGroundPoint{0.0f, 0.0f, 0.0f};
  std::uint8_t m_speedClass = 0;
  std::uint8_t m_previousSpeedClass = 0;
  std::uint32_t m_speedColumn = 0;
  std::uint8_t m_jumpIndex = 255;
  std::uint8_t m_previousJumpIndex = 255;
  float m_leanAngle = 0.0f;
  float m_bankAngle = 0.0f;
  CKObject* m_movingGround = nullptr;
  float m_movingGroundAngle = 0.0f;
  float m_movingGroundTurn = 0.0f;
  CKVector3 m_carryMove{0.0f, 0.0f, 0.0f};
  CKVector3 m_frameMove{0.0f, 0.0f, 0.0f};
  CKVector3 m_ownMove{0.0f, 0.0f, 0.0f};
  CKVector3 m_extraMove{0.0f, 0.0f, 0.0f};
  CKVector3 m_lastFrameMove{0.0f, 0.0f, 0.0f};
  CKVector3 m_pushMoves[3] = {};
  float m_steepSince = kNoTime;
  CKHeroPropel m_propel;
  CKHeroCurveMove m_curveMove;
  CKVector3 m_bounceVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_edgeNormal{0.0f, 0.0f, 0.0f};
  float m_teeterSince = kNoTime;
  float m_edgeStamp = kNoTime;
  float m_letGoTime = kNoTime;
  float m_fallStart = kNoTime;
  float m_fallHeight = 0.0f;
  float m_wallRadius = 0.0f;  // the sweep radius (tuning value 12) at restart
  CKHeroDash m_dash;
  float m_hangTimer = kNoTime;
  float m_hangLimit = 0.0f;
  // Where splashes and the wake show (on the water's surface in water).
  CKVector3 m_effectPoint{0.0f, 0.0f, 0.0f};
  // Ledge hanging.
  CKGroundProbe m_auxProbe{0.1f, 0.101f, {1, 8}};
  CKGroundContact m_auxGround;
  CKGroundContact m_ledgeGround;
  float m_ledgeGroundAngle = 0.0f;
  CKObject* m_ledgeMovingGround = nullptr;
  std::int32_t m_ledgeState = 0;
  float m_ledgeTime = kNoTime;
  CKVector3 m_ledgePoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_ledgeNormal{0.0f, 0.0f, 1.0f};
  float m_grabTime = kNoTime;
  float m_sideJumpOffset = 0.0f;
  float m_shimmyStart = kNoTime;
  float m_lastReleaseTime = kNoTime;
  float m_sideJumpDistance = 0.0f;
  // Game-layer run-time values, reset at restart.
  std::uint8_t m_hopStep = 0;
  std::uint8_t m_moveSubMode = 0;
  CKVector3 m_referenceVector{0.0f, 0.0f, 0.0f};
  float m_guardValue = kNoTime;
  std::uint8_t m_u8LayerCount = 0;
  std::uint8_t m_u8GroundSearchPending = 0;
  // Locomotion run-time values.
  std::int32_t m_wallResult = 0;
  CKSweepHit m_wallHit;
  CKSweepHit m_wallHit2;
  float m_wallTopMargin = 0.0f;
  CKVector3 m_slideUp{0.0f, 1.0f, 0.0f};
  float m_slopeAngle = 0.0f;
  // The slide: its velocity, the ring of the last ten sliding directions
  // (the facing is their average) and the sliding direction's angle.
  CKVector3 m_slideVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_slideHeadings[10] = {};
  CKVector3 m_slideHeadingSum{0.0f, 0.0f, 0.0f};
  std::uint8_t m_slideHeadingIndex = 0;
  float m_slideHeading = 0.0f;

 protected:
  bool LoadRecord(CKStream* stream);
  bool SaveRecord(CKStream* stream);
  bool SetUp();
  void FreeArrays();
  // Restart only: the frame's game clock (or none) for the state events.
  CKClock* GameClock() const;
};

// The hero tables the team hands out (base records then the game layer's).
const CKHeroStateRecord* HeroMovementStates(std::uint8_t* count);
const CKHeroStateRecord* HeroRoleStates(std::uint8_t* count);
const CKHeroStateRecord* HeroActionStates(std::uint8_t* count);
const CKHeroStateRecord* HeroAnimationStates(std::uint8_t* count);
