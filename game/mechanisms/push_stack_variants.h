#pragma once
// The two push-stack variants. Both are CKHkPushStack blocks that replace some of its own
// operations and keep the rest:
// - CKHkPushStackType1 (family 2, class 35, type 2242), the rolling block: pushed, it rolls on
//   cell after cell along the push, speeding up to its top speed, and drops where the next cell
//   is lower; unheld, it rolls away from a leader hero that comes near; after every roll it
//   rests a while (push flag bit 27) with a dust puff (push_stack_roll.cpp).
// - CKHkPushStackType2 (family 2, class 36, type 2306), the ball-eating block: in its normal
//   shape it turns its head toward the nearest hero; after its timer it opens, cannot be moved
//   while open, catches a hero ball that rolls within reach, swallows and digests it (the ball
//   goes back to its spawn point) and closes again (push_stack_eater.cpp).
// Main thread only.

#include <cstdint>

#include "game/mechanisms/push_stack.h"

class CKHkHeroBall;

class CKHkPushStackType1 : public CKHkPushStack {
  K_CLASS(CKHkPushStackType1, CKHkPushStack, kFamilyHook, 35)
 public:
  static_assert(kTypeId == 2242);
  // Push flags: the resting bit.
  static constexpr std::uint32_t kResting = 1u << 27;
  // Sounds of the block's list.
  enum RollSound : std::uint32_t { kSoundRoll = 0, kSoundLand = 1, kSoundIdle = 2, kSoundRestPuff = 3, kSoundWake = 4 };
  // Own animations.
  static constexpr std::int32_t kAnimCarried = 0, kAnimRider = 2, kAnimResting = 11;
  // Hero animations of the holder's table.
  static constexpr std::uint32_t kHeroPushCarried = 16, kHeroPushRightCarried = 18, kHeroPushLeftCarried = 19;
  static constexpr std::uint32_t kHeroPulled = 31, kHeroPushed = 32, kHeroLeft = 33, kHeroRight = 34, kHeroRollEnd = 35;
  // The own animation's time at which the resting dust puff shows.
  static constexpr float kPuffTime = 1.2f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Update(CKClock* frame) override;
  void Activate() override;

  std::uint8_t StateIdle(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateHold(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateMove(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateTeamPush(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateFall(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  void AnimateIdle(CKClock* frame, std::uint32_t phase) override;
  bool ChecksObstacles() override { return false; }
  bool IsOwnAnimationBusy() override { return m_i32OwnAnimation != kAnimCarried && m_i32OwnAnimation != kAnimResting; }
  bool HasNoRider() override { return (m_u32PushFlags & (kRider | kResting)) == 0; }
  std::int32_t GetHoldAnimationIndex() override { return 1; }
  std::int32_t GetKindNumber() override { return 12; }
  bool CanBePulled() override { return false; }

  // The roll test: `target` moves one cell along the push direction onto the ground there.
  // `canStand`: the block may stand there; `pathClear`: nothing is in the way.
  void CanRollTo(CKVector3* target, bool* canStand, bool* pathClear, bool checkHeroes);
  // Turns the holder's rig by `angle` about the vertical axis and the block by minus it, once
  // the block rests or the holder's animation ends; false when it turned.
  bool TurnQuarter(float angle, CKClock* frame);
  bool IsResting() const { return (m_u32PushFlags & kResting) != 0; }
  // The last height step was a drop of more than 0.15 block heights.
  bool LastStepDropped() const { return m_f32RestOrDrop < -0.15f * m_fHeight; }

  // ---- record ----
  float m_f32FleeDistance = 0.0f;
  float m_f32RollSpeedMax = 0.0f;
  float m_f32RollAcceleration = 0.0f;
  float m_f32RestDuration = 0.0f;
  CParticlesNodeFx* m_pRestDust = nullptr;

  // ---- run-time ----
  // While rolling: the height of the next cell minus the current one; while resting: the rest timer.
  float m_f32RestOrDrop = 0.0f;
  CKVector3 m_vRollTarget{0.0f, 0.0f, 0.0f};

 private:
  std::uint8_t Flee(CKClock* frame, const CKVector3& heroAt);
  void StartResting();
  void EndRoll();
  void CarryHolder(float dt);
  bool PlayHolderAnimations(CKClock* frame);
  std::int32_t HolderAnimation() const;
  void BlendOwn(std::int32_t index, bool randomStart);
  float OwnAnimationTime() const;
  float OwnAnimationDuration() const;
  void PlaySound(std::uint32_t index);
};

class CKHkPushStackType2 : public CKHkPushStack {
  K_CLASS(CKHkPushStackType2, CKHkPushStack, kFamilyHook, 36)
 public:
  static_assert(kTypeId == 2306);
  // Shape flags.
  static constexpr std::uint8_t kStartsOpen = 1u << 0, kOpen = 1u << 1, kDigesting = 1u << 2, kChanging = 1u << 3;
  static constexpr std::uint8_t kBallInMouth = 1u << 4, kAimSecond = 1u << 5, kBallReached = 1u << 6;
  // Open animations (of the open shape's table) and own animations used.
  static constexpr std::uint32_t kOpenIdle = 0, kOpenOpening = 1, kOpenDigest = 2, kOpenCatchSecond = 3, kOpenCatch = 4;
  static constexpr std::int32_t kAnimNormal = 1, kAnimHeld = 3, kAnimChange = 4;
  // Messages.
  static constexpr std::uint16_t kMsgMayAim = 0x403, kMsgAimPoint = 0x404, kMsgLockOn = 0x405;
  static constexpr std::uint32_t kBallTypeId = 5634;
  static constexpr std::uint32_t kActiveSlots = 300;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void SetUpNode(CKObject* node) override;

  std::uint8_t StateIdle(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateGrab(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateHold(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  std::uint8_t StateLand(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  void AnimateForState(CKClock* frame, std::uint32_t phase, std::uint8_t state) override;
  void AnimateHeld(CKClock* frame, std::uint32_t phase) override;
  CKObject* GetAnimatedNode() override;
  CKObject* GetNode() override;
  CSGHotSpot* GetTopHotSpot() override;
  float GetHeroGrabDistance(CKHkHero* hero) override;
  bool IsHidden() override;
  void Hide() override;
  void Show() override;
  std::int32_t GetKindNumber() override { return 7; }
  std::int32_t GetKindExtra() override { return 2; }
  void PlayRiderSound() override;

  bool IsOpen() const { return (m_u8ShapeFlags & kOpen) != 0; }
  void SetCollisionShape();
  void ShowShape();
  void TrackHero();
  bool ChangeShape(CKClock* frame);
  void CatchBall();
  void Swallow(CKClock* frame);
  void StartDigest();
  void Digest(CKClock* frame);
  // The head animation times for a yaw offset u and a pitch B (degrees); a zero divisor gives
  // the middle of the animation.
  float HeadYawTime(float u, float duration) const;
  float HeadPitchTime(float b, float duration) const;
  // The start and target yaws of a catch, the target moved by a full turn so the turn takes
  // the short way.
  static void ShortWay(float* startYaw, float* targetYaw);

  // ---- record ----
  float m_f32CatchRadius = 0.0f;
  float m_f32HeadYawLimit = 0.0f;
  float m_f32HeadPitchMin = 0.0f, m_f32HeadPitchMax = 0.0f;
  float m_f32OpenGrabDistance = 0.0f;
  float m_f32ShapeDelay = 0.0f;
  CKVector3 m_vHitImpulse{0.0f, 0.0f, 0.0f};
  float m_f32OpenScale = 1.0f, m_f32NormalScale = 1.0f;
  std::uint8_t m_u8ShapeFlags = 0;
  CAnimatedNode* m_pOpenNode = nullptr;
  CAnimatedNode* m_pNormalNode = nullptr;
  CKBlendDriver m_HeadDriver;
  CKObject* m_pOpenAnimations = nullptr;
  CParticlesNodeFx* m_pSwallowBurst = nullptr;
  CParticlesNodeFx* m_pRiderBurst = nullptr;
  CSGHotSpot* m_pMouthSpot = nullptr;
  CKObject* m_pOpenCollisionNode = nullptr;
  CSGHotSpot* m_pOpenTopSpot = nullptr;
  CSGHotSpot* m_pSecondSpot = nullptr;
  CSGHotSpot* m_pRiderSpot = nullptr;
  CKSoundDictionaryID* m_pOpenSounds = nullptr;
  CKEventList m_aShapeEvents[3];

  // ---- run-time ----
  CKHkHeroBall* m_pEatenBall = nullptr;
  CKObject* m_pLockingObject = nullptr;
  float m_f32ShapeTimer = 0.0f;
  CSGBranch* m_pBallParent = nullptr;
  float m_fStartYaw = 0.0f, m_fTargetYaw = 0.0f;

 private:
  GfxAnimation* OpenAnimation(std::uint32_t index) const;
  void BlendOpen(std::uint32_t index, bool randomStart, float startTime = 0.0f);
  void AdvanceOpen(float dt);
  bool OpenAnimationEnds(float dt) const;
  void OpenTimeAndDuration(float* t, float* d) const;
  void BlendOwnTo(std::int32_t index, float startTime, bool randomStart);
  void PlayOpenSound(std::uint32_t index);
  void UnparkBall();
  void FaceYaw(float yaw);
  CKVector3 SpotWorld(CSGHotSpot* spot) const;
  void RestartTimer() { m_f32ShapeTimer = m_f32ShapeDelay; }
};
