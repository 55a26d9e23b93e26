#pragma once
// CKHkHeroBall: the ball the heroes play with (family 2, class 88, type 5634).
// Stand-in until the ball mechanisms are built (docs/events.md, "Stand-ins"):
// it keeps what the event balls derived from it use.
// - The level record is read whole (the hook's, then in mode 0 the 71 items);
//   the stand-in uses the sound list (sound 2 the burst), the collision
//   volume, the trail particle node, the spawn point, the life time, the start
//   radius, the control distance as its pick-up reach, the gravity, the
//   restitution, and the kick angles and speeds at no charge and at full
//   charge as its first and second throws.
// - State flags (the life-object flag word): 0x1000 in play, 0x2000 fuse lit
//   (set when the ball first comes to rest on a ground after a respawn),
//   0x4000 held (with its holder), 0x10000 in flight (launched, until it
//   lands), 0x80000 parked, bit 28 a launch asked by Push, bit 29 a wall
//   touched this frame (cleared at every update in play); bit 10 (level) puts
//   the ball in play at its spawn point at activation and restart.
// - The motion: a held ball rides above its holder's head; a free ball falls
//   and flies ballistically under its gravity, is swept against walls with the
//   collision service's point sweep (a touch sets bit 29, keeps the contact and
//   bounces the horizontal speed by the restitution) and stops on the ground
//   the ground query finds below it; with no ground below at all for more
//   than kNoGroundTime it bursts (logged). A hero of the game manager's team that
//   holds no ball and leads itself or is led by an object (never a follower
//   or a disabled hero) picks up a resting ball it walks into; the trail node
//   goes with the ball; a hero that leads
//   itself throws the ball it holds with its action control (the first throw
//   along its facing). The life timer runs while it is above 0; at 0 the ball
//   bursts (hidden where it is, silently; a particle node as its burst
//   effect puffs once there). Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKBoundingVolume;
class CKHkHero;
class CKSoundDictionaryID;
class CParticlesNodeFx;

class CKHkHeroBall : public CKHkMeca {
  K_CLASS(CKHkHeroBall, CKHkMeca, kFamilyHook, 88)
 public:
  static_assert(kTypeId == 5634);
  static constexpr std::uint32_t kFlagSpawnInPlay = 1u << 10;
  static constexpr std::uint32_t kFlagInPlay = 0x1000;
  static constexpr std::uint32_t kFlagFuseLit = 0x2000;
  static constexpr std::uint32_t kFlagHeld = 0x4000;
  static constexpr std::uint32_t kFlagInFlight = 0x10000;
  static constexpr std::uint32_t kFlagParked = 0x80000;
  static constexpr std::uint32_t kFlagPushed = 1u << 28;
  static constexpr std::uint32_t kFlagWallContact = 1u << 29;
  static constexpr std::uint32_t kSoundBurst = 2;
  // The record's items 20-56 (4 bytes each) as read; the named ones below.
  static constexpr std::uint32_t kFirstTuningItem = 20, kTuningItems = 37;
  enum TuningItem : std::uint32_t {
    kItemControlDistance = 20,
    kItemGravity = 27,
    kItemRestitution = 35,
    kItemKickAngleLow = 39,
    kItemKickAngleHigh = 40,
    kItemKickSpeedLow = 41,
    kItemKickSpeedHigh = 42,
  };
  // A held ball's centre above its holder's position, plus its radius.
  static constexpr float kCarryHeight = 2.0f;
  // A free ball with no ground below it for longer than this bursts.
  static constexpr float kNoGroundTime = 0.25f;

  CKHkHeroBall();
  ~CKHkHeroBall() override;

  // The hook's record, then in mode 0 the ball's; 0, logged, when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void OnStart() override { OnRestart(); }
  // Unless the owner is off: in play at the spawn point with bit 10, else hidden.
  void OnRestart() override;
  void Update(CKClock* frame) override;
  // Joins the active list; then in play (bit 10) or hidden.
  void Activate() override;
  // Leaves the active list, hidden.
  void Deactivate() override;

  // The life time given at the next respawn.
  virtual void SetLifeTime(float seconds) { m_fLifeTime = seconds; }
  // In play at `position` (null: the spawn point lifted by the start radius): still, the start
  // radius, the life timer at the life time, not held, not in flight, fuse not lit.
  virtual void Respawn(const CKVector3* position);
  // Hidden: out of play, back at the spawn point, let go by its holder, its volume off; shown: in
  // play, its volume on.
  virtual void SetHidden(bool hidden);

  // Parked: out of any hand; the motion stops until it is unparked.
  void SetParked(bool parked);
  // The next motion step launches the ball with direction x strength (out of any hand).
  void Push(const CKVector3& direction, float strength);
  // False when no wall was touched in this frame's motion; else the contact point and normal.
  bool GetWallContact(CKVector3* point, CKVector3* normal) const;
  // Bursts where it is: its life timer at 0, its burst effect (a particle node in this stand-in)
  // puffing once there, hidden. Silent in this stand-in.
  void Burst();
  // The hero holding the ball, or null.
  CKHkHero* GetHolder() const { return (m_u32Flags & kFlagHeld) ? m_pHolder : nullptr; }
  // Takes the ball into `hero`'s hands (not in flight any more).
  void TakeInHand(CKHkHero* hero);
  // The ball `hero` holds, or null.
  static CKHkHeroBall* HeldBy(const CKHkHero* hero);

  float Tuning(TuningItem item) const { return m_afTuning[item - kFirstTuningItem]; }
  void SetTuning(TuningItem item, float value) { m_afTuning[item - kFirstTuningItem] = value; }
  float GetGravity() const { return Tuning(kItemGravity); }
  float GetPickUpReach() const { return Tuning(kItemControlDistance); }
  // Throw kind 0 (first) or 1 (second): angle in degrees above the horizontal, speed.
  float GetThrowAngle(std::uint32_t kind) const { return Tuning(kind == 0 ? kItemKickAngleLow : kItemKickAngleHigh); }
  float GetThrowSpeed(std::uint32_t kind) const { return Tuning(kind == 0 ? kItemKickSpeedLow : kItemKickSpeedHigh); }
  // The direction of a throw of `kind` along a horizontal facing.
  CKVector3 ThrowDirection(const CKVector3& facing, std::uint32_t kind) const;

  // ---- record ----
  CKBase* m_pCursorData = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKBoundingVolume* m_pVolume = nullptr;
  CParticlesNodeFx* m_pTrail = nullptr;
  static constexpr std::uint32_t kEffectBurst = 1;
  CKBase* m_apEffectRefs[6] = {};  // launch, burst, dying effects, trail node, camera beacon, sequence launcher
  std::uint32_t m_au32TrailColours[2] = {};
  float m_fTrailSizeFactor = 0.0f;
  CKVector3 m_vSpawnPoint{0.0f, 0.0f, 0.0f};
  float m_fLifeTime = 0.0f;
  float m_fStartRadius = 0.5f, m_fEndRadius = 0.5f, m_fFullRadius = 0.5f, m_fGrowTime = 0.0f;
  float m_afTuning[kTuningItems] = {};
  CKEventList m_aLists[4];
  float m_fPassTimeScale = 1.0f;
  std::int32_t m_i32RetargetPeriod = 0;
  CKBase* m_pShadow = nullptr;
  float m_afLate[7] = {};  // shadow scales, largest step, trail width, dying time, wander rate and force
  CKBase* m_pMarkerData = nullptr;

  // ---- run time ----
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vVelocity{0.0f, 0.0f, 0.0f};
  float m_fRadius = 0.5f;
  float m_fLifeTimer = 0.0f;
  CKHkHero* m_pHolder = nullptr;
  CKVector3 m_vLaunch{0.0f, 0.0f, 0.0f};
  CKVector3 m_vWallPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vWallNormal{0.0f, 0.0f, 0.0f};
  bool m_bOnGround = false;
  float m_fNoGroundTimer = 0.0f;  // how long a free ball has had no ground below it
  CKHkHero* m_pLastThrower = nullptr;  // not picked up again by its thrower until it lands

 protected:
  // One motion step of a ball in play and not parked.
  void Simulate(float dt);
  // The node at the position (rotation and scale kept).
  void RefreshNode();

 private:
  void FollowHolder();
  void LookForHolder();
  void Fly(float dt);
  CKHkHeroBall* m_pNextBall = nullptr;  // every ball alive, for HeldBy
};
