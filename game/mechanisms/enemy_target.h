#pragma once
// CKHkEnemyTarget (family 2, class 122, type 7810, "CKHkEnemyTarget"): a level
// object the heroes break by hitting it a set number of times, with enemies a
// hero throws at it (enemy mode) or with hero balls (ball mode). Each counted
// hit costs a life; every hit spins its node a set number of turns about the
// node's right axis, plays its hit sound and fires its hit events; the last
// life fires the destroyed events. A counter above it shows the hits taken,
// a camera beacon hints while a hero dribbles a ball (ball mode) or carries
// (enemy mode). A destroyed target hit again by an accepted hitter drops its
// bonuses. Its linked object is a trigger condition: the target may be aimed
// at only while it holds (a target without one counts as holding).
// The hero's aim search and the hero balls ask GetTargetPriority and
// GetTargetVolume. Main thread only.
//
// Record (mode 0, after the linked mechanism's): turns per hit, initial lives
// (bytes), aim cone (degrees), range, spin speed (f32), hit volume, sound bank,
// facing node, hit, destroyed and hit-after-destruction event lists, counter,
// camera beacon, sequence launcher, initially active (byte), bonus data, mode
// and colour mask (bytes).

#include <cstdint>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKBonusData;
class CKBoundingVolume;
class CKCameraBeacon;
class CKClock;
class CKCondition;
class CKCounterFxData;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGMovable;

class CKHkEnemyTarget : public CKHkMecaLinked {
  K_CLASS(CKHkEnemyTarget, CKHkMecaLinked, kFamilyHook, 122)
 public:
  static_assert(kTypeId == 7810);

  static constexpr std::uint32_t kFlagHitterSeen = 1u << 3, kFlagDestroyed = 1u << 4, kFlagActive = 1u << 5;
  static constexpr std::uint32_t kFlagAimQuery = 1u << 6, kFlagShown = 1u << 7;
  static constexpr std::uint8_t kModeEnemy = 0, kModeBall = 1;
  static constexpr float kTurn = 6.2831855f;
  static constexpr float kHintDelay = 0.2f, kCounterDelay = 2.5f;
  enum Message : std::uint16_t {
    kMsgContacts = 0x300, kMsgCount = 0x403, kMsgAimPoint = 0x404, kMsgBallAim = 0x405, kMsgSetHits = 0x903,
    kMsgHitsTaken = 0x904, kMsgOn = 0x996, kMsgOff = 0x997, kMsgRevive = 0x998, kMsgShow = 0x999, kMsgHide = 0x99A,
  };
  enum Condition : std::uint32_t { kConditionDone = 152, kConditionLives = 153 };

  // ---- inherited ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { CKLifeObject::AfterLoad(mode); return 1; }
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // Attaches sound 0 to the target's node.
  void SetUpNode(CKObject* node) override;
  std::int32_t GetTargetPriority(CKObject* requester, const CKVector3& position) override;
  bool GetTargetVolume(CKOBB* box) override;

  // ---- its own slots ----
  virtual void ActivateVolume();
  virtual void DeactivateVolume();

  // A hit by a thrown enemy or a hero ball.
  void Hit(CKObject* hitter);
  // The destroyed bit cleared (the object notification).
  void Notify() { m_u32Flags &= ~kFlagDestroyed; }

  bool IsDestroyed() const { return (m_u32Flags & kFlagDestroyed) != 0; }
  bool IsActive() const { return (m_u32Flags & kFlagActive) != 0; }
  // The linked condition's answer (true without one).
  bool ConditionHolds();
  // The target node's world position.
  CKVector3 GetPosition() const;
  bool IsDone() { return IsDestroyed() || m_u8Lives == 0; }
  std::int32_t GetLives(std::uint32_t argument) {
    (void)argument;
    return m_u8Lives;
  }

  // ---- run time ----
  std::uint8_t m_u8Lives = 0;
  float m_fSpinLeft = 0.0f;
  CKVector3 m_vRestDirection{0.0f, 0.0f, 1.0f};
  CKObject* m_pLastHitter = nullptr;
  float m_fHintTimer = 0.0f;
  float m_fCounterTimer = 0.0f;

  // ---- record ----
  std::uint8_t m_u8InitiallyActive = 0;
  std::uint8_t m_u8TurnsPerHit = 0;
  std::uint8_t m_u8InitialLives = 0;
  float m_fAimCone = 0.0f;
  float m_fRange = 0.0f;
  float m_fSpinSpeed = 0.0f;
  CKBoundingVolume* m_pHitVolume = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CSGMovable* m_pFacingNode = nullptr;
  CKCameraBeacon* m_pBeacon = nullptr;
  CKSekensLauncherCpnt* m_pSekens = nullptr;
  CKBonusData* m_pBonus = nullptr;
  CKEventList m_HitEvents;
  CKEventList m_AfterEvents;
  CKEventList m_DestroyedEvents;
  std::uint8_t m_u8Mode = kModeEnemy;
  std::uint8_t m_u8ColourMask = 0;
  CKCounterFxData* m_pCounter = nullptr;

  std::uint32_t m_u32LogIndex = 0;  // "target <i>" in the log: load order

 private:
  CSGMovable* TargetNode() const;
  void TurnUpright();
  void BeaconOn(bool on);
  void RefreshCounter(bool full);
  void ReleaseCounter();
};
