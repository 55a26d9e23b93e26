#pragma once
// The tuning of enemies as level data, read-only after loading and shared by
// every enemy that refers to it (the hook's "enemy data"):
//   CKEnemyCpnt        the movement parameters every enemy has (an embedded CKHkMoveCpnt);
//   CKZqEnemyCpnt      what the enemy character hook needs besides: kind, weapon variant,
//                      decision timing, stun and knock-back, the attack table and its
//                      distance bands, effects, jump, flight and side-step curves, the drop;
//   CKEnemySectorCpnt  the object references of one sector's enemies (eight lists).
// None is updated. Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"
#include "game/enemies/move_cpnt.h"

class CKBonusData;
class CKFxData;
class CKProjectileAccessor;
class CKSekensLauncherCpnt;

class CKEnemyCpnt : public CKComponent {
  K_CLASS(CKEnemyCpnt, CKComponent, kFamilyComponent, 6)
 public:
  static_assert(kTypeId == 390);

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // Mode 0: u32 first word, then the movement parameters' record. Answers 1;
  // 0 (logged) when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint32_t m_u32FirstWord = 0;  // kept; no reader in the enemy code
  CKHkMoveCpnt m_Move;
};

// Accelerate, hold and decelerate times, then start speed, acceleration and deceleration.
struct CKEnemySpeedCurve {
  float m_fAccelerateTime = 0.0f;
  float m_fHoldTime = 0.0f;
  float m_fDecelerateTime = 0.0f;
  float m_fStartSpeed = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fDeceleration = 0.0f;
};

// One attack (45 bytes in the record).
struct CKEnemyAttack {
  static constexpr std::uint32_t kRecordBytes = 45;
  std::uint8_t m_u8Band = 0;            // 0, 1 (dash curve) or 2 (projectile); above 2: never chosen
  float m_fCooldown = 0.0f;             // before this attack may be chosen again
  std::int32_t m_i32DefinitionId = -1;  // -1 none; identifies the attack to message 0xC32
  std::uint32_t m_u32Animation = 0;     // strike id; run-up id + 1 (+ 2 moving); recovery id + 3
  CKEnemySpeedCurve m_DashCurve;        // band 1
  CKProjectileAccessor* m_pLauncher = nullptr;  // band 2
  float m_fLaunchSpeed = 0.0f;
};

class CKZqEnemyCpnt : public CKEnemyCpnt {
  K_CLASS(CKZqEnemyCpnt, CKEnemyCpnt, kFamilyComponent, 36)
 public:
  static_assert(kTypeId == 2310);
  static constexpr std::uint32_t kBands = 3;
  static constexpr std::uint32_t kMotionFloats = 20;
  static constexpr std::uint32_t kSideStepFloats = 9;

  ~CKZqEnemyCpnt() override;
  // Frees the attack table (capacity 1, count 0 afterwards).
  void ReleaseData() override;
  // Mode 0: the CKEnemyCpnt record, then this class's fields in stream order.
  // Answers 1; 0 (logged, the table left empty) when the record is cut short
  // or the attack count does not fit the stream. Attacks with a band above 2
  // are kept but logged: InBand never holds for them.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Band b holds a target distance above range b - 1 (above 0 for band 0) and
  // below range b; false for a band above 2.
  bool InBand(std::uint8_t band, float distance) const;
  // The approach distance of a band; 0 for a band above 2.
  float ApproachDistance(std::uint8_t band) const { return band < kBands ? m_afApproachDistances[band] : 0.0f; }
  // Whether the attack may ever be chosen (its band indexes the ranges).
  static bool IsChoosable(const CKEnemyAttack& attack) { return attack.m_u8Band < kBands; }
  // Replaces the table (tests, tools); false without memory.
  bool SetAttacks(const CKEnemyAttack* attacks, std::uint32_t count);

  std::uint32_t m_u32Kind = 0;           // 0 to 4, the hook's kind byte numbering
  std::uint32_t m_u32WeaponVariant = 0;  // 0, 1 or 2
  float m_fDecisionPeriod = 0.0f;
  float m_fVoicePitchMin = 0.0f;
  float m_fVoicePitchMax = 0.0f;
  std::uint32_t m_u32HitPoints = 0;
  float m_fDizzyDuration = 0.0f;
  float m_fStunThreshold = 0.0f;
  float m_fKnockBackFactor = 0.0f;
  std::uint32_t m_u32GuardPoints = 0;
  float m_fRunUpParticleRatio = 0.0f;
  float m_fRunUpParticlePeriod = 0.0f;
  float m_afAttackRanges[kBands] = {};
  float m_afApproachDistances[kBands] = {};
  float m_fAttackCooldown = 0.0f;
  // Engine memory; capacity 1 and count 0 when the record has none.
  CKEnemyAttack* m_pAttacks = nullptr;
  std::uint32_t m_u32AttackCapacity = 1;
  std::uint32_t m_u32AttackCount = 0;
  CKFxData* m_pHitFx = nullptr;
  CKFxData* m_pSecondHitFx = nullptr;
  CKFxData* m_pLandingFx = nullptr;
  CKFxData* m_pGuardBreakFx = nullptr;
  CKFxData* m_pDeathFx = nullptr;
  // The twenty motion floats.
  float m_fArcHeight = 0.0f;  // the short hop of a thrown enemy
  float m_fArcForward = 0.0f;
  float m_fArcDuration = 0.0f;
  float m_fThrownFlightSpeed = 0.0f;
  float m_fSlideSpeed = 0.0f;  // the dropped state
  float m_fSlideDeceleration = 0.0f;
  float m_afDroppedValues[3] = {};  // answered to message 0xC32 in the dropped state
  float m_fFallHeight = 0.0f;       // a landing enemy at or above this ground distance falls
  float m_fFallDescentSpeed = 0.0f;
  float m_afJumpShape[3] = {};
  float m_fJumpNearDistance = 0.0f;
  float m_fJumpFarDistance = 0.0f;
  float m_fJumpNearSpeedFactor = 0.0f;
  // The first curve's three times end the twenty; its speeds and the second curve are the nine.
  CKEnemySpeedCurve m_SideStep1;
  CKEnemySpeedCurve m_SideStep2;
  CKBonusData* m_pBonus = nullptr;
  CKSekensLauncherCpnt* m_pSpeech = nullptr;
};

class CKEnemySectorCpnt : public CKComponent {
  K_CLASS(CKEnemySectorCpnt, CKComponent, kFamilyComponent, 14)
 public:
  static_assert(kTypeId == 902);
  static constexpr std::uint32_t kLists = 8;

  ~CKEnemySectorCpnt() override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // Frees the eight arrays and clears the pointers and counts.
  void ReleaseData() override;
  // Mode 0: A and three lists of A; B and a list; C and a list; D and a list;
  // one reference; E and two lists of E (counts are bytes). Every array is
  // allocated, even empty. Answers 1; 0 (logged, nothing kept) when a count
  // does not fit the stream or the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKObject** m_apLists[kLists] = {};  // engine memory, owned arrays of borrowed objects
  std::uint8_t m_au8Counts[kLists] = {};
  CKObject* m_pReference = nullptr;   // read between the sixth and the seventh list
};
