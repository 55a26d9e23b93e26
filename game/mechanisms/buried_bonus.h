#pragma once
// Buried bonuses: treasures at the level beacons of type key 46 that a hero's stomp
// digs up.
// - CKBurriedBonusCpnt (family 6, class 21, type 1350): the data of one kind: buried
//   (mode 1) or lying on the ground (mode 0), the reveal chance, how long a revealed one
//   waits, the bonus count range and pool key, and the blast object's chance and flight.
// - CKGrpZqBurriedBonus (family 4, class 16, type 1028): the spawner group. It finds the
//   leader digging (the slam's action position), owns the shared effects, the blast
//   object that spins up and explodes where it lands, and the per-beacon rules. A beacon
//   record is x, y, z (i16 tenths), a heading byte (256 steps a turn) and a byte whose
//   low four bits index the group's kinds (an index past the kinds spawns nothing). Its
//   state bits: bit 0 collected, bit 1 buried, then 27 bits of the game time of the
//   collection in whole seconds modulo 100,000,000; a collected beacon may come back,
//   buried, once the game time passes that time + 60.
// - CKHkZqBurriedBonus (family 2, class 67, type 4290): one bonus at one beacon: a
//   buried one rises when dug up inside the inner radius (by chance, with no enemy
//   within 2.0), waits, and sinks back unless a character touches it first; a hero's
//   touch collects it (a shower of bonuses, or by chance the blast object).
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/spawner.h"
#include "input_logic/event_list.h"

class CKBoundingVolume;
class CKCameraBeacon;
class CKCollisionObject;
class CKExplosionFxData;
class CKQuakeCameraLauncher;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGMovable;

class CKBurriedBonusCpnt : public CKComponent {
  K_CLASS(CKBurriedBonusCpnt, CKComponent, kFamilyComponent, 21)
 public:
  static_assert(kTypeId == 1350);
  // Mode 0: the fields in order. 0 (logged) when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }

  std::uint8_t m_u8Mode = 0;
  float m_fRevealChance = 0.0f;
  float m_fWaitTime = 0.0f;
  std::uint8_t m_u8MinCount = 0;
  std::uint8_t m_u8MaxCount = 0;
  std::int32_t m_i32BonusKey = -1;
  float m_fBlastChance = 0.0f;
  float m_fBlastSpeed = 0.0f;
  float m_fBlastGravity = 0.0f;
  float m_fSpare = 0.0f;
  float m_fBlastSpin = 0.0f;
};

class CKGrpZqBurriedBonus : public CKGrpSpawner {
  K_CLASS(CKGrpZqBurriedBonus, CKGrpSpawner, kFamilyGroup, 16)
 public:
  static_assert(kTypeId == 1028);
  static constexpr std::uint8_t kTypeKey = 46;
  static constexpr std::uint32_t kCollected = 1u << 0;
  static constexpr std::uint32_t kBuried = 1u << 1;
  static constexpr std::uint32_t kTimeShift = 2;
  static constexpr std::uint32_t kTimeMask = (1u << 27) - 1u;
  static constexpr std::uint32_t kTimeModulo = 100000000u;
  static constexpr std::uint32_t kReturnSeconds = 60;
  static constexpr std::uint32_t kKindMask = 0xF;
  static constexpr float kDigCooldown = 0.2f;
  static constexpr float kShakePush = 10.0f;
  static constexpr std::uint32_t kBlastDamageKind = 1;
  static constexpr std::uint32_t kBlastDamageMask = 512;

  CKGrpZqBurriedBonus();
  ~CKGrpZqBurriedBonus() override;
  // The spawner's, then the kinds and the curve freed.
  void ReleaseData() override;
  // The spawner's, plus 0xC32 (a CKHitRequest): push 10.0 each way from the blast
  // position, damage 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // The spawner's record, then in mode 0 the group's. 0 (logged) when cut short or a
  // count does not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnStart() override;
  bool OnStop() override;
  void OnRestart() override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void Update(CKClock* frame) override;

  std::uint8_t GetBeaconType(std::uint32_t typeIndex) override { return typeIndex == 0 ? kTypeKey : 0; }
  // Neither collected nor buried: the navigation cells around the beacon blocked.
  void OnBeaconVisited(const CKBeaconRef& ref, std::uint8_t* data) override;
  // Not collected; or collected and back (buried) once its time + 60 lies below the
  // game time. A beacon whose kind index has no kind never spawns.
  bool CanSpawnAt(const CKBeaconRef& ref) override;

  // ---- beacons ----
  // The beacon's state bits (0 when it has none).
  static std::uint32_t ReadState(const CKBeaconRef& ref);
  static void WriteState(const CKBeaconRef& ref, std::uint32_t state);
  // Whole seconds of game time modulo 100,000,000.
  static std::uint32_t GameSeconds(float time);
  // The kind of a beacon record (null past the kinds).
  CKBurriedBonusCpnt* KindOf(const std::uint8_t* record) const;
  // Every beacon of the type in the sector: buried as its kind says, then visited.
  void ResetSectorBeacons(std::int32_t sector);

  // ---- the blast object ----
  void LaunchBlast(const CKVector3& position, float speed, float gravity, float spin);
  void EndBlast();
  bool IsBlastFlying() const { return m_u8BlastFlag != 0; }
  // Curve(t, D) of the rise.
  float Curve(float t, float duration) const;

  // ---- run time ----
  float m_fDigCooldown = 0.0f;
  std::uint8_t m_u8DigFlag = 0;
  CKVector3 m_vDigPosition{0.0f, 0.0f, 0.0f};
  // The frame's game time (the spawner's beacon test reads it).
  float m_fGameTime = 0.0f;

  // ---- the record ----
  float m_fRiseHeight = 0.0f;
  float m_fInnerDigRadius = 0.0f;
  float m_fOuterDigRadius = 0.0f;
  float m_fRiseDurationBase = 0.0f;
  float m_fRiseDurationSpread = 0.0f;
  std::vector<float> m_Curve;  // x, y pairs
  float m_fBonusRadius = 0.0f;
  float m_fThrowSpeed = 0.0f;
  float m_fThrowUpwardSpeed = 0.0f;
  float m_fThrowSpeedSpread = 0.0f;
  CKExplosionFxData* m_pCollectEffect = nullptr;
  CParticlesNodeFx* m_pContactParticles = nullptr;
  CParticlesNodeFx* m_pRingParticles = nullptr;
  CParticlesNodeFx* m_pPuffParticles = nullptr;
  CKQuakeCameraLauncher* m_pShake = nullptr;
  float m_fShakeDistance = 0.0f;
  CSGMovable* m_pBlastNode = nullptr;
  CKExplosionFxData* m_pBlastEffect = nullptr;
  CParticlesNodeFx* m_pBlastTrail = nullptr;
  std::uint8_t m_u8BlastFlag = 0;
  float m_fBlastVerticalSpeed = 0.0f;
  float m_fBlastGravity = 0.0f;
  float m_fBlastSpin = 0.0f;
  CKVector3 m_vBlastPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vSpinAxis{0.0f, 1.0f, 0.0f};
  CKCameraBeacon* m_pCameraBeacon = nullptr;
  std::vector<CKBurriedBonusCpnt*> m_Kinds;
  CKSekensLauncherCpnt* m_pSpeech = nullptr;
  CKEventList m_RevealedEvents;
  CKEventList m_BlastEvents;

  void Speech(std::uint32_t index);

 private:
  void ClearRecord();
};

class CKHkZqBurriedBonus : public CKHkSpawnable {
  K_CLASS(CKHkZqBurriedBonus, CKHkSpawnable, kFamilyHook, 67)
 public:
  static_assert(kTypeId == 4290);
  enum : std::uint32_t { kSoundTouch = 0, kSoundReveal = 1, kSoundSinking = 2, kSoundBlast = 3 };
  static constexpr float kContactTime = 0.25f;
  static constexpr float kHintPeriod = 2.0f;
  static constexpr float kHintRadiusSq = 16.0f;
  static constexpr float kEnemyRadius = 2.0f;
  static constexpr std::uint32_t kRingPoints = 12;

  void ReleaseData() override {}
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    (void)messageId;
    (void)payload;
    return 1;
  }
  // The spawnable record, then in mode 0 the visual node, collision object, collision
  // sphere and sound list.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnStart() override { HideNode(); }
  void SetUpNode(CKObject* node) override;
  void Wake() override;
  void Sleep() override;
  void Update(CKClock* frame) override;

  CKGrpZqBurriedBonus* Group() const;
  bool IsBuried() const;
  // Digs it up (the squared dig distance decides the shake).
  void Reveal(float digDistanceSq);
  // The toucher's player bit p (team index & 1).
  void Collect(std::uint32_t player, float gameTime);
  void UpdateHeight(float elapsed);

  CKBurriedBonusCpnt* m_pKind = nullptr;
  float m_fRiseTimeLeft = 0.0f;
  float m_fRiseDuration = 0.0f;
  float m_fContactTimer = 0.0f;
  std::uint8_t m_u8ContactFlag = 0;
  float m_fWaitTimeLeft = 0.0f;
  float m_fSinkTimeLeft = 0.0f;
  float m_fHintTimer = 0.0f;
  float m_fHeightScale = 1.0f;
  CSGMovable* m_pVisualNode = nullptr;
  CKCollisionObject* m_pCollision = nullptr;
  CKBoundingVolume* m_pSphere = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKVector3 m_vBeacon{0.0f, 0.0f, 0.0f};

 private:
  void SetSolid(bool on);
  void PlaySound(std::uint32_t index, bool loop = false);
  void StopSound(std::uint32_t index);
  void ProcessContacts(float gameTime);
};
