#pragma once
// The lock projectile types: ballistic projectiles with a target.
// - CKProjectileTypeTargetLock turns its flight towards a locked target at a
//   limited turn rate;
// - CKProjectileTypeSplineLock flies along a cubic curve from its start to the
//   target or a fixed point in a given time;
// - CKProjectileTypeFromExplosion chases a target (by default the leading
//   hero), predicting its motion and circling in from a random side.
// A lost target (it answers 0x402 with non-zero) turns the projectile
// ballistic for good. The shooter recorded in the collision sphere hears
// 0x2896 when the target is touched and 0x2897 when a projectile is removed
// or a launch is refused. Each type re-creates the ballistic pool with its own
// larger entries after the ballistic record. Main thread only.

#include <cstdint>

#include "game/enemies/projectile_ballistic.h"

// What a target fills in when a projectile asks for its aim point (0x400).
struct CKProjectileAimQuery {
  std::uint8_t m_u8AimIndex = 0;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};  // the target's node position on asking
  std::uint32_t m_u32Word = 0;
  CKObject* m_pAsker = nullptr;
};

// The lock fields every lock entry adds to the ballistic entry.
struct CKProjectileLockEntry : CKProjectileTypeBallisticPFX::Entry {
  CKObject* m_pTarget = nullptr;
  CKObject* m_pAimHotSpot = nullptr;
  std::uint32_t m_u32LockWord = 0;
  std::uint8_t m_u8AimIndex = 0;
};

// The operations the three types share.
class CKProjectileTypeLockBase : public CKProjectileTypeBallisticPFX {
 public:
  static constexpr std::uint16_t kMsgAimPoint = 0x400;
  static constexpr std::uint16_t kMsgMayTarget = 0x402;
  static constexpr std::uint16_t kMsgTargetHit = 0x2896;
  static constexpr std::uint16_t kMsgLockReleased = 0x2897;
  static constexpr std::uint8_t kEntryTargetHit = 0x10;  // also FromExplosion's final phase
  static constexpr std::uint8_t kSphereLockContact = 0x04;

  // Active projectile `index` with its lock fields, or null.
  const CKProjectileLockEntry* GetLockEntry(std::uint8_t index) const {
    return index < m_u8ActiveCount ? EntryAt<CKProjectileLockEntry>(index) : nullptr;
  }

  // 0x2897 to the sphere's shooter, the lock fields cleared, then the ballistic removal.
  void Remove(std::uint8_t index) override;
  // A launch without a lock record is a locked launch on no target; LaunchEx's
  // fifth argument is the target. Both go through LaunchLocked.
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  bool LaunchEx(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                CKObject* target, const CKMatrix* orientation) override;

  // The aim point of `target`: the hot spot's world position, else what the
  // target answers to 0x400 (its node position when it leaves the point).
  CKVector3 AimPoint(CKObject* target, CKObject* hotSpot, std::uint8_t aimIndex);
  // True when `target` answers 0x402 with non-zero: it may not be targeted.
  static bool Refuses(CKObject* target);

 protected:
  static void SetLock(CKProjectileLockEntry* entry, const CKLockRecord& lock);
  static void ClearLock(CKProjectileLockEntry* entry);
  static CKLockRecord LockOf(const CKProjectileLockEntry& entry);
  // `message` with the entry's lock fields to the shooter the sphere recorded (none without one).
  static void TellSphereShooter(const CKProjectileLockEntry& entry, std::uint16_t message);
  // The ballistic flight of one step, moving by its velocity.
  void FlyBallistic(CKProjectileLockEntry* entry, float dt) const;
  // For each touching contact whose other volume records the target as its
  // owner: `hit` on the entry, 0x2896, the sphere's contact bit cleared and the lock dropped.
  template <class OnHit>
  void ProcessTargetContacts(CKProjectileLockEntry* entry, OnHit hit);
  static bool IsTargetGone(const CKObject* target);  // a doomed enemy or a hidden node
};

class CKProjectileTypeTargetLock : public CKProjectileTypeLockBase {
  K_CLASS(CKProjectileTypeTargetLock, CKProjectileTypeBallisticPFX, kFamilyLogic, 146)
 public:
  using Entry = CKProjectileLockEntry;

  // The ballistic record, then f32 minimum and maximum turn rates, f32 turn
  // distance and the byte ground test while locked.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Step(std::uint8_t index, float dt) override;
  void Collide(std::uint8_t index, float dt) override;
  std::uint8_t IsFinished(std::uint8_t index) override;
  void ProcessContacts(std::uint8_t index) override;
  bool LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                    const CKLockRecord* lock, const CKMatrix* orientation) override;

  float m_fMinTurnRate = 0.0f;
  float m_fMaxTurnRate = 0.0f;
  float m_fTurnDistance = 0.0f;
  std::uint8_t m_u8GroundTestLocked = 0;
};

class CKProjectileTypeSplineLock : public CKProjectileTypeLockBase {
  K_CLASS(CKProjectileTypeSplineLock, CKProjectileTypeBallisticPFX, kFamilyLogic, 117)
 public:
  static constexpr std::uint32_t kEndHandleUp = 0x2000000;
  static constexpr std::uint32_t kDurationFromSpeed = 0x4000000;
  static constexpr std::uint32_t kStartFollowsShooter = 0x8000000;
  static constexpr std::uint32_t kStraight = 0x10000000;
  static constexpr std::uint32_t kScreenMode = 0x20000000;

  struct Entry : CKProjectileLockEntry {
    std::uint8_t m_u8Curve = 1;  // 1: towards the target; 0: towards the fixed end point
    CKVector3 m_vEnd{0.0f, 0.0f, 0.0f};
    std::uint8_t m_u8Screen = 0;
    float m_afScreen[2] = {0.0f, 0.0f};
    float m_fDuration = 0.0f;
    CKVector3 m_vStart{0.0f, 0.0f, 0.0f};      // P0
    CKVector3 m_vStartDir{0.0f, 1.0f, 0.0f};   // L
  };

  // The ballistic record, then f32 duration base and spread, travel speed,
  // start and end handle lengths; (the pool re-created) then f32 screen plane
  // distance, end handle angle (degrees), screen size scale and a kept u32.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Step(std::uint8_t index, float dt) override;
  std::uint8_t IsFinished(std::uint8_t index) override;
  void ProcessContacts(std::uint8_t index) override;
  bool LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                    const CKLockRecord* lock, const CKMatrix* orientation) override;
  // Screen mode: the node is a screen sprite placed at the projection.
  void UpdateNode(std::uint8_t index, float dt) override;
  // Screen mode: the flight particles go at the projected point.
  void EmitFlightParticles(std::uint8_t index) override;
  // Mode 0 in screen mode: every geometry of every entry node draws on the screen pass.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Towards the world point under the screen point (0 to 1 on each axis),
  // followed as the camera moves; the last argument is not used.
  virtual bool LaunchFromScreen(const CKVector3& position, const CKVector3& direction, float speed,
                                CKObject* shooter, float screenX, float screenY, void* unused);
  // The world point under screen point (x, y) on the plane the screen plane
  // distance in front of the camera, facing it.
  CKVector3 ScreenToWorld(float x, float y) const;
  // Along the curve to the fixed point (x, y, z); the last argument is not used.
  virtual bool LaunchToPoint(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                             float x, float y, float z, void* unused);

  const Entry* GetSplineEntry(std::uint8_t index) const {
    return index < m_u8ActiveCount ? EntryAt<Entry>(index) : nullptr;
  }

  float m_fDurationBase = 0.0f;
  float m_fDurationSpread = 0.0f;
  float m_fTravelSpeed = 0.0f;
  float m_fStartHandle = 0.0f;
  float m_fEndHandle = 0.0f;
  float m_fScreenDistance = 0.0f;
  float m_fEndHandleAngle = 0.0f;  // degrees
  float m_fScreenSizeScale = 0.0f;
  std::uint32_t m_u32Kept = 0;

 private:
  Entry* StartFlight(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                     const CKLockRecord& lock);
  void SetDuration(Entry* entry, const CKVector3* end);
  // The projection of `at` in 0..1 screen units with the node's scale; false behind the camera.
  bool ProjectOnScreen(const CKVector3& at, CKVector3* screen, float* scale) const;
};

class CKProjectileTypeFromExplosion : public CKProjectileTypeLockBase {
  K_CLASS(CKProjectileTypeFromExplosion, CKProjectileTypeBallisticPFX, kFamilyLogic, 164)
 public:
  static constexpr std::uint32_t kRandomSpeed = 0x2000000;
  static constexpr std::uint32_t kAimLeader = 0x4000000;

  struct Entry : CKProjectileLockEntry {
    CKVector3 m_vChase{0.0f, 0.0f, 0.0f};
    CKVector3 m_vTargetBefore{0.0f, 0.0f, 0.0f};
    float m_fFrameBefore = 0.02f;
    float m_fChaseSpeed = 0.0f;
    float m_fSidePhase = 0.0f;  // radians
  };

  // The ballistic record, then f32 base speed, speed spread, approach radius,
  // arrival radius, push strength and the default target reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Step(std::uint8_t index, float dt) override;
  void Collide(std::uint8_t index, float dt) override;
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  // Need a target: without one they answer false (0x2897 to a set shooter).
  bool LaunchEx(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                CKObject* target, const CKMatrix* orientation) override;
  bool LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                    const CKLockRecord* lock, const CKMatrix* orientation) override;
  // Chases the fixed `point`.
  virtual bool LaunchToPoint(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                             CKVector3 point, const CKMatrix* orientation);
  // Moves the chase point for target point `target` (see the .cpp).
  void SteerPoint(Entry* entry, const CKVector3& target) const;
  // Camera eye + push strength x view direction.
  CKVector3 CameraPoint() const;

  const Entry* GetChaseEntry(std::uint8_t index) const {
    return index < m_u8ActiveCount ? EntryAt<Entry>(index) : nullptr;
  }

  CKObject* m_pDefaultTarget = nullptr;
  float m_fBaseSpeed = 0.0f;
  float m_fSpeedSpread = 0.0f;
  float m_fApproachRadius = 0.0f;
  float m_fArrivalRadius = 0.0f;
  float m_fPushStrength = 0.0f;

 private:
  bool Start(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
             const CKLockRecord& lock, const CKVector3* point, const CKMatrix* orientation);
};
