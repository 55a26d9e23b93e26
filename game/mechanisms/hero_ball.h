#pragma once
// CKHkHeroBall: the ball the heroes play with (family 2, class 88, type 5634).
// It rolls under gravity, bounces off the ground and walls, is pushed, and
// lives through its timers: growing (from the start radius to the full
// radius over the grow time), living (the life time; shrinking towards the end
// radius), dying (a short flight of the dying time) and burst (hidden until it
// is respawned). A spawner parks a ball inside itself (bit 19) until it lets
// it go.
// - State (the life-object flag word), level bits set in the data and never
//   changed here: 3 life timer from the first hero touch, 4 followers touch
//   too, 5 kick on release, 6 the node turns, 7 no contacts in a ballistic
//   throw, 8 hazardous volumes burst it, 9 a pass hands control over, 10 in
//   play at once at activation and restart. Run-time bits: 12 in play, 13 on
//   the ground, 14 touched this frame, 15 under a hero's control, 16 launched,
//   17 has a target, 18 ballistic throw, 19 parked, 20 pass to a hero, 21
//   heroes may take control, 22 node held by another object, 23 walls do not
//   burst it, 24 growing, 25 owner switched this frame, 26 automatic kick
//   pending, 27 dying, 28 launch asked by Push, 29 a wall touched this frame.
// - A hero holds the ball while he touches it (bit 14, the hero in contact):
//   the frog event's heroes and its computer opponent dribble, kick and push
//   its balls (game/events/event_balls.h) like any other.
// - Every optional reference of the record may be null. A record naming
//   neither the collision volume nor the scene node fails its load (logged).
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/math/vec3_ops.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "render/shadow.h"

class CKBoundingVolume;
struct CKVolumeContact;
class CKHkHero;
class CKHkHeroBall;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CTrailNodeFx;
class CKSekensLauncherCpnt;

// Message 0x404's record: the aim point `index` of a target, preset to the target's node position.
struct CKBallAimPoint {
  std::uint8_t m_u8Index = 0;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKHkHeroBall* m_pAsker = nullptr;
};

// Message 0x400's record: the asker and the point the target fills.
struct CKBallAimQuery {
  CKObject* m_pAsker = nullptr;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
};

class CKHkHeroBall : public CKHkMeca {
  K_CLASS(CKHkHeroBall, CKHkMeca, kFamilyHook, 88)
 public:
  static_assert(kTypeId == 5634);
  static constexpr std::uint32_t kFlagFirstTouch = 1u << 3;
  static constexpr std::uint32_t kFlagFollowersTouch = 1u << 4;
  static constexpr std::uint32_t kFlagKickOnRelease = 1u << 5;
  static constexpr std::uint32_t kFlagNodeTurns = 1u << 6;
  static constexpr std::uint32_t kFlagNoContactsInThrow = 1u << 7;
  static constexpr std::uint32_t kFlagHazardBursts = 1u << 8;
  static constexpr std::uint32_t kFlagPassHandsOver = 1u << 9;
  static constexpr std::uint32_t kFlagSpawnInPlay = 1u << 10;
  static constexpr std::uint32_t kFlagInPlay = 1u << 12;
  static constexpr std::uint32_t kFlagOnGround = 1u << 13;
  static constexpr std::uint32_t kFlagTouched = 1u << 14;
  static constexpr std::uint32_t kFlagControlled = 1u << 15;
  static constexpr std::uint32_t kFlagLaunched = 1u << 16;
  static constexpr std::uint32_t kFlagHasTarget = 1u << 17;
  static constexpr std::uint32_t kFlagBallistic = 1u << 18;
  static constexpr std::uint32_t kFlagParked = 1u << 19;
  static constexpr std::uint32_t kFlagPassToHero = 1u << 20;
  static constexpr std::uint32_t kFlagTakeable = 1u << 21;
  static constexpr std::uint32_t kFlagNodeHeld = 1u << 22;
  static constexpr std::uint32_t kFlagWallProof = 1u << 23;
  static constexpr std::uint32_t kFlagGrowing = 1u << 24;
  static constexpr std::uint32_t kFlagOwnerSwitched = 1u << 25;
  static constexpr std::uint32_t kFlagAutoKick = 1u << 26;
  static constexpr std::uint32_t kFlagDying = 1u << 27;
  static constexpr std::uint32_t kFlagPushed = 1u << 28;
  static constexpr std::uint32_t kFlagWallContact = 1u << 29;
  // The volume's launched bit (heroes' volumes carry it too).
  static constexpr std::uint8_t kVolumeLaunched = 0x2;
  enum Sound : std::uint32_t { kSoundLaunch = 0, kSoundBounce = 1, kSoundBurst = 2, kSoundDying = 3 };
  enum List : std::uint32_t { kListDeadlyGround = 0, kListBurst = 1, kListLaunched = 2, kListTouchedBurst = 3 };
  // The record's items 20-56 (4 bytes each) as read; item 31 holds item 38's value after the load.
  static constexpr std::uint32_t kFirstTuningItem = 20, kTuningItems = 37;
  enum TuningItem : std::uint32_t {
    kItemControlDistance = 20,
    kItemContactMargin = 21,
    kItemContactAngle = 22,
    kItemGravity = 27,
    kItemAirDrag = 28,
    kItemGroundDrag = 29,
    kItemReplaced = 31,
    kItemWallBurstSpeed = 32,
    kItemDribbleBase = 23,
    kItemDribblePerSpeed = 24,
    kItemSlopeReference = 25,
    kItemSlopeRelease = 26,
    kItemCatchUp = 30,
    kItemStopSpeed = 33,
    kItemJumpLift = 34,
    kItemRestitution = 35,
    kItemFacingBlend = 36,
    kItemPushFactor = 37,
    kItemSteering = 38,
    kItemKickAngleLow = 39,
    kItemKickAngleHigh = 40,
    kItemKickSpeedLow = 41,
    kItemKickSpeedHigh = 42,
    kItemFullCharge = 43,
    kItemAutoKickAngle = 44,
    kItemAutoKickSpeed = 45,
    kItemHorizontalAngle = 46,
    kItemVerticalAngle = 47,
    kItemNearestTarget = 48,
    kItemFarthestTarget = 49,
    kItemLeadDistance = 50,
    kItemLeadFactor = 51,
    kItemFlightNear = 52,
    kItemFlightFarObject = 53,
    kItemFlightFarHero = 54,
    kItemCursorOffset = 55,
    kItemCursorHeight = 56,
  };
  // Items 64-70 as read.
  enum LateItem : std::uint32_t {
    kShadowScaleGround = 0,
    kShadowScaleAbove = 1,
    kLargestStep = 2,
    kTrailWidth = 3,
    kDyingTime = 4,
    kWanderRate = 5,
    kWanderForce = 6,
  };
  // A free ball with no ground below it for longer than this bursts.
  static constexpr float kNoGroundTime = 0.25f;
  static constexpr float kSmallestRadius = 0.001f;
  static constexpr std::uint16_t kMsgLetGo = 0x940, kMsgRespawn = 0x996;

  CKHkHeroBall();
  ~CKHkHeroBall() override;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Forgets the cursor and the marker (the effect service took them back), then restarts. The
  // oldest ball logs the play's spawner and ball counts.
  void OnStart() override;
  // Unless the owner is off: in play at the spawn point with bit 10, else hidden.
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  // Joins the active list, its volume under its node at radius 1; then in play (bit 10) or hidden.
  void Activate() override;
  // Leaves the active list, its volume off its parent, hidden.
  void Deactivate() override;

  virtual void SetLifeTime(float seconds) { m_fLifeTime = seconds; }
  // In play at `position` (null: the spawn point lifted by the start radius), as new.
  virtual void Respawn(const CKVector3* position);
  virtual void SetHidden(bool hidden);

  // Bit 19; out of any hero's control.
  void SetParked(bool parked);
  // Bursts at the ball's position: its burst effect and sound, hidden; unless silent the burst
  // lists fire. `where` is not used.
  void Burst(const CKVector3* where = nullptr, bool silent = false);
  // The next motion step launches the ball with direction x strength.
  void Push(const CKVector3& direction, float strength);
  void GetPosition(CKVector3* out) const { *out = m_vPosition; }
  const CKVector3* GetPositionRef() const { return &m_vPosition; }
  void GetVelocity(CKVector3* out) const { *out = vec3::Scale(m_vDirection, m_fSpeed); }
  // Only while parked.
  void SetParkedPosition(float x, float y, float z);
  void SetParkedMatrix(const CKMatrix& m);
  void SetDirection(float x, float y, float z) { m_vDirection = CKVector3{x, y, z}; }
  void SetSpeed(float speed) { m_fSpeed = speed; }
  void SetNodeHidden(bool hidden);
  // False when no wall was touched in this frame's motion; else the contact point and normal.
  bool GetWallContact(CKVector3* point, CKVector3* normal) const;
  // The node at the ball (scaled by the radius when it changed, or always with `forceMatrix`).
  void RefreshNode(bool forceMatrix);
  // Trail on or off (the trail node's first source).
  void SetTrail(bool on);
  // The radius of the collision volume for a ball radius.
  static float VolumeRadius(float radius) { return radius > 0.0f ? radius : kSmallestRadius; }

  // The hero touching the ball in this frame (bit 14), or null; nobody's once launched (bit 16).
  CKHkHero* GetHolder() const {
    return (m_u32Flags & (kFlagTouched | kFlagLaunched)) == kFlagTouched ? m_pHeroInContact : nullptr;
  }
  // The first ball alive (in play) that `hero` touches, or null.
  static CKHkHeroBall* HeldBy(const CKHkHero* hero);
  // The ball's number among the balls alive, in the order they were made (0 first); their count.
  std::uint32_t Number() const;
  static std::uint32_t Count();
  float Tuning(TuningItem item) const { return m_afTuning[item - kFirstTuningItem]; }
  void SetTuning(TuningItem item, float value) { m_afTuning[item - kFirstTuningItem] = value; }
  float GetGravity() const { return Tuning(kItemGravity); }
  float GetControlDistance() const { return Tuning(kItemControlDistance); }
  // Kick 0 (no charge) or 1 (full charge): angle in degrees above the horizontal, speed.
  float GetThrowAngle(std::uint32_t kind) const { return Tuning(kind == 0 ? kItemKickAngleLow : kItemKickAngleHigh); }
  float GetThrowSpeed(std::uint32_t kind) const { return Tuning(kind == 0 ? kItemKickSpeedLow : kItemKickSpeedHigh); }
  CKVector3 ThrowDirection(const CKVector3& facing, std::uint32_t kind) const;
  float Late(LateItem item) const { return m_afLate[item]; }

  // ---- record ----
  CKBase* m_pCursorData = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKBoundingVolume* m_pVolume = nullptr;
  CParticlesNodeFx* m_pTrail = nullptr;
  enum EffectRef : std::uint32_t { kEffectLaunch = 0, kEffectBurst, kEffectDying, kEffectTrail, kEffectCamera, kEffectSekens };
  CKBase* m_apEffectRefs[6] = {};  // launch, burst, dying effects, trail node, camera beacon, sequence launcher
  std::uint32_t m_au32TrailColours[2] = {};  // at full life, at the end of life
  float m_fTrailSizeFactor = 0.0f;
  CKVector3 m_vSpawnPoint{0.0f, 0.0f, 0.0f};
  float m_fLifeTime = 0.0f;
  float m_fStartRadius = 0.5f, m_fEndRadius = 0.5f, m_fFullRadius = 0.5f, m_fGrowTime = 0.0f;
  float m_afTuning[kTuningItems] = {};
  CKEventList m_aLists[4];
  float m_fPassTimeScale = 1.0f;
  std::int32_t m_i32RetargetPeriod = 0;
  CKBase* m_pShadow = nullptr;
  float m_afLate[7] = {};
  CKBase* m_pMarkerData = nullptr;

  // ---- run time ----
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 1.0f};
  float m_fSpeed = 0.0f;
  CKVector3 m_vVelocity{0.0f, 0.0f, 0.0f};  // the motion's working velocity (direction x speed)
  float m_fRadius = 0.5f;
  float m_fLifeTimer = 0.0f;
  float m_fContactCooldown = 0.0f;
  std::int32_t m_i32RetargetCounter = 0;
  CKVector3 m_vWanderDirection{0.0f, 0.0f, 0.0f};
  float m_fWanderTimer = 0.0f;
  CKHkHero* m_pHeroInContact = nullptr;
  CKHkHero* m_pCarriedHero = nullptr;
  CKHkHero* m_pPushingHero = nullptr;
  CKObject* m_pTarget = nullptr;
  CKVector3 m_vLaunch{0.0f, 0.0f, 0.0f};
  CKVector3 m_vWallPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vWallNormal{0.0f, 0.0f, 0.0f};
  CKVector3 m_vGroundNormal{0.0f, 1.0f, 0.0f};
  float m_fNoGroundTimer = 0.0f;

  // One motion step of a ball in play and not parked, `dt` seconds long, taken in sub-steps of
  // at most the largest simulation step (the whole frame in one when that is not positive).
  void Simulate(float dt);
  // The radius (and trail colour) for the timers as they stand.
  void UpdateSize();
  // The trail particle colour at life fraction t.
  std::uint32_t TrailColourAt(float t) const;

  // The launch velocity of a pass to `aim` (a hero target or an object); false when none can be
  // formed (the aim point at the ball, or no positive flight time).
  bool PassVelocity(const CKVector3& aim, bool heroTarget, CKVector3* velocity) const;
  bool FindHeroContact();
  bool UpdateKick(float dt);
  bool ProbeGround(float tolerance, float elapsed);
  void Landing(float step, bool endOfFrame = false);
  bool SweepWalls(const CKVector3& previous);
  // The first eligible contact of the ball's volume this frame (its reports) is resolved: false
  // when there is none (the impulse from other balls is dropped) or the ball burst.
  bool ResolveVolumeContacts(float dt);
  // The horizontal displacement, over this step, of the moving ground under the ball (zero on
  // any other ground, on a ground of another sector, or past 10 units in a step).
  CKVector3 FollowDynamicGround(float step);
  class CGround* m_pContactGround = nullptr;  // the ground of the last probe that found one
  std::uint8_t m_u8ContactSector = 0;
  class CGround* m_pCachedGround = nullptr;   // the moving ground followed
  CKVector3 m_vCachedLocal{0.0f, 0.0f, 0.0f}, m_vCachedWorld{0.0f, 0.0f, 0.0f};
  float m_fLastGroundStep = 0.0f;
  // Bit 6: the node rolls with the ball on the ground, spins down in the air, and turns about
  // its forward axis while dying.
  void TurnNode(float dt);
  CKVector3 m_vSpinAxis{1.0f, 0.0f, 0.0f};
  float m_fSpinRate = 0.0f;  // radians per second
  // The ball's shadow caster with the shadow service (the shadow component of the record).
  void RegisterShadow();
  void UnregisterShadow();
  CKShadowCaster m_ShadowCaster;
  // The target object and aim point under the retarget period; sets or clears bit 17.
  void UpdateTarget();
  // True when `object` offers a visible aim point with a score below `bestScore` (both updated).
  bool EvaluateTarget(CKObject* object, float* bestScore);
  // The target cursor follows the aim point while there is a target or a throw.
  void UpdateTargetCursor(float dt);
  CKBase* m_pCursor = nullptr;      // the cursor effect taken from the effect service
  class CKInputIconNodeFx* m_pMarker = nullptr;  // the input icon over the cursor, for the controlling player
  // The cursor and the marker go back to the effect service.
  void ReleaseCursor();
  class CKBlock* m_pControlBlock = nullptr;  // input block 36 (player 1) or 37 while under control
  // The node of a target must be drawn in the current frame; the unit tests draw nothing.
  static bool s_bRequireDrawnTarget;
  // One contact with `other`; `n` is the contact normal pointing from the other volume to the
  // ball, `contact` the record (its flags say which fields hold a value).
  bool ResolveContactWith(CKBoundingVolume* other, const CKVector3& n, const CKVolumeContact& contact);
  // The volume word bits the ball reads on other volumes.
  static constexpr std::uint16_t kVolumeSolid = 0x100, kVolumeHazard = 0x800;
  CKVector3 m_vImpulse{0.0f, 0.0f, 0.0f};  // given by another ball, applied at the next resolved contact
  float WanderForce(float step);
  void SetVelocity(const CKVector3& v);

  float m_fKickCharge = 0.0f;
  std::uint32_t m_u32TrailColour = 0;  // the trail particles' colour (blended over the life)
  float m_fDribbleDistance = 0.0f;
  CKVector3 m_vAim{0.0f, 0.0f, 0.0f};
  CKVector3 m_vGroundPoint{0.0f, 0.0f, 0.0f};
  bool m_bDeadlyGround = false;
  float m_fFrameLength = 0.0f;
  // Control needs the hero drawn in this frame; the unit tests draw nothing.
  static bool s_bRequireDrawnHero;

 private:
  void Launch(float dt);
  bool AimAtTarget();
  void ClaimSpawner();
  void SetControlBlock(bool held);
  void FreeSteps(float dt, float lift);
  void DribbleSteps(float dt, float lift);
  void SlopeAndBounce(CKVector3* v, CKVector3* a, float s);
  void Integrate(CKVector3 v, const CKVector3& a, float s, bool firstStep, float* lift, bool dragInAir);
  bool TrailEndPoints(CKVector3* a, CKVector3* b) const;
  void ReleasePushingHero();
  void PlaySound(std::uint32_t index);
  // The bounce sound at a volume of a tenth of the approach speed (at most 1).
  void PlayBounce(float approach);
  void StartDying();
  CTrailNodeFx* TrailNode() const;
  CKHkHeroBall* m_pNextBall = nullptr;  // every ball alive, for HeldBy
};
