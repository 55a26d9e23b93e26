#pragma once
// CKHkChar: one chariot of the chariot race (family 2, class 134, type 8578,
// "CKHkChar"). It carries the competitor's hero as its driver, moves sideways
// while the race scrolls the track past it, rams and is rammed by the other
// chariot, leaps over a ram, crashes into obstacles and walls and takes damage
// until it is wrecked; it animates its harness, body, horses, driver, wheels,
// straps, shadow, speed lines and sounds. Player index 1 is driven by the
// computer driver (chariot_driver.cpp) when only one hero leads. The race
// (CKHkZendraGameChar) owns the effects, sounds and camera it asks for.
// chariot_rules.h holds the arithmetic; docs/events.md describes the record.

#include <cstdint>

#include "core/math/math.h"
#include "core/world/ramp.h"
#include "game/events/chariot_rules.h"
#include "game/mechanisms/meca_hook.h"
#include "physics/collision/query_records.h"
#include "render/shadow.h"

class CAnimationDictionary;
class CKHkHero;
class CKHkZendraGameChar;
class CKInputBlock;
class CKSoundDictionaryID;
class CSGHotSpot;
class CSGLeaf;

class CKHkChar : public CKHkMeca {
  K_CLASS(CKHkChar, CKHkMeca, kFamilyHook, 134)
 public:
  static_assert(kTypeId == 8578);
  static constexpr std::uint16_t kMsgProjectileHit = 0x2896;
  static constexpr std::uint8_t kParts = 5;
  static constexpr std::uint8_t kDrivers = 12;
  static constexpr std::uint8_t kNodes = 28;
  static constexpr std::uint8_t kHotSpots = 42;
  static constexpr std::uint8_t kLookSpots = 5;
  static constexpr std::uint8_t kBlocks = 6;
  static constexpr std::uint8_t kStraps = 20;
  enum Block : std::uint8_t { kBlockRamPlus = 0, kBlockRamMinus = 1, kBlockButton5 = 2, kBlockShove = 3, kBlockDodge = 4, kBlockLash = 5 };
  enum Sound : std::uint8_t {
    kSoundRolling = 0,
    kSoundCrashHarness = 1,
    kSoundContact = 2,
    kSoundCrashBody = 3,
    kSoundLanding = 4,
    kSoundTargetHit = 5,
    kSoundWreck = 6,
    kSoundHarnessLoop = 7,
  };
  // Driver states (besides the drive states of chariot_rules.h).
  enum DriverState : std::uint8_t { kDriverLashReady = 7, kDriverLashing = 8, kDriverLashHit = 9 };

  struct Look {
    CKBase* m_pBody = nullptr;        // node 29, animated part 6
    CKBase* m_apWheels[2] = {};       // nodes 30 and 31
    CAnimationDictionary* m_pBodySet = nullptr;
    CSGHotSpot* m_apSpots[kLookSpots] = {};  // hot spots 43 to 47
  };
  // The frame's input, as a player or the computer driver gives it (cleared every frame).
  struct Input {
    std::uint8_t m_u8SteerPlus = 0, m_u8SteerMinus = 0;
    bool m_bRamPlus = false, m_bRamMinus = false, m_bShove = false, m_bLash = false;
    std::uint8_t m_u8Buttons = 0;  // bit b for target button b (1-5)
    float m_fDodge = 0.0f;
  };

  ~CKHkChar() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnAfterRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  // ---- what the race calls ----
  void ResetChariot();
  void Start();
  void Stop();
  void Crash(std::int8_t direction, std::uint8_t crashKind);
  void Damage(std::uint8_t kind);
  bool IsWrecked() const { return m_u8DriveState == chariot::kDriveWrecked; }
  bool IsLeaping() const { return m_u8DriveState == chariot::kDriveLeaping; }
  bool IsRamming() const { return m_bRamming; }
  // The stored harness position (the modelling matrix the chariot keeps).
  CKVector3 HarnessPosition() const;
  CKVector3 BodyPosition() const;
  // The driver's hot spot (null without a held hero).
  CSGHotSpot* DriverHotSpot(std::uint8_t index) const;

  // One frame at level time `now`, `dt` seconds long (Update's body).
  void Step(float now, float dt);
  // Whether the computer driver steers this chariot this frame.
  bool ComputerDrives() const;

  // ---- computer driver (chariot_driver.cpp) ----
  void ResetDriver(float now);
  void StepDriver(float now, float dt);
  const chariot::DriverLevel& Level() const;

  // ---- record ----
  float m_fSteerGain = 0.0f, m_fSteerRate = 0.0f, m_fRamSpeed = 0.0f, m_fRamRate = 0.0f;
  float m_fStiffness = 0.0f, m_fDamping = 0.0f, m_fWheelSpin = 0.0f, m_fClashSpeed = 0.0f;
  float m_fContactDistance = 0.0f, m_fMinimumGap = 0.0f, m_fDodgeWindow = 0.0f;
  float m_fTiltLimit = 0.0f, m_fTiltLift = 0.0f, m_fLeapPivotHeight = 0.0f;
  float m_fPushFactor = 0.0f, m_fClashPushFactor = 0.0f, m_fShoveFactor = 0.0f;
  float m_fVictorySpeed = 0.0f, m_fWreckDrift1 = 0.0f, m_fWreckDrift2 = 0.0f;
  std::uint8_t m_u8RepeatCount = 0, m_u8PlayerIndex = 0, m_u8Reserved23 = 0;
  float m_fStartDepth = 0.0f, m_fSpeedLineAlpha = 0.0f, m_fHitAlpha = 0.0f, m_fAlphaFadeRate = 0.0f;
  float m_afDamage[chariot::kDamageKinds] = {};
  float m_fShadowScale = 0.0f, m_fPushDecay = 0.0f, m_fClashPushDecay = 0.0f, m_fShoveDecay = 0.0f;
  chariot::DriverLevel m_aLevels[chariot::kDriverLevels];
  CKHkChar* m_pOther = nullptr;
  CKHkZendraGameChar* m_pRace = nullptr;
  CAnimationDictionary* m_apPartSets[kParts] = {};
  CAnimationDictionary* m_apDriverSets[kDrivers] = {};
  CKBase* m_apNodes[kNodes] = {};
  Look m_aLooks[chariot::kLooks];
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKBase* m_pShadowNode = nullptr;
  CSGHotSpot* m_apHotSpots[kHotSpots] = {};

  // ---- run time ----
  std::uint8_t m_u8HeroIndex = 0, m_u8Look = 0, m_u8Difficulty = 0;
  std::uint8_t m_u8DriveState = 0, m_u8HorseState = 0, m_u8DriverState = 0, m_u8DriverAi = 0;
  float m_fHealth = chariot::kMaxHealth;
  bool m_bWinner = false;
  CKRamp m_Steer{0.0f, 0.0f, 0.0f}, m_Push{0.0f, 0.0f, 0.0f}, m_Contact{0.0f, 1.0f, 0.0f};
  float m_fLateralReference = 0.0f;
  chariot::Spring m_Spring;
  CKMatrix* m_pHarnessMatrix = nullptr;  // made at AfterLoad, freed at release
  CKMatrix* m_pBodyMatrix = nullptr;
  Input m_In;
  std::uint8_t m_u8LastTarget = 0xFF;
  std::int8_t m_s8RamDirection = 1, m_s8SteerSign = 0, m_s8CrashDirection = 1;
  std::uint8_t m_u8CrashKind = 0;
  bool m_bRamming = false, m_bComputerDodging = false, m_bWreckSoundPending = false;
  float m_fRamStart = 0.0f;
  CKVector3 m_vLeapPivot{};
  float m_fLeapDirection = 1.0f;
  float m_fSpeedLine = 0.0f, m_fSpeedLineFloor = 0.0f;
  float m_fNextPress = 0.0f;
  std::uint8_t m_u8LashCount = 0;
  float m_fLashStart = 0.0f;
  bool m_bWreckEffectPlayed = false;
  bool m_bLashActive = false;
  bool m_bForceAnimation = false;
  std::int8_t m_s8AnimationSteer = 0;
  std::uint8_t m_au8Shown[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // harness, body, horses, driver: the animation playing
  std::uint8_t m_au8HorseWanted = 0xFF;
  CKHkHero* m_pDriver = nullptr;
  CKInputBlock* m_apBlocks[kBlocks] = {};
  CKGroundProbe m_GroundProbe{0.2f, 1.5f, {1, 8}};
  CKShadowCpnt m_ShadowParams;
  CKShadowCaster m_Shadow;
  float m_fNow = 0.0f;
  bool m_bContactSound = false;
  // The computer driver's state.
  std::uint8_t m_u8AiIntensity = 0;
  bool m_bAiAvoiding = false;
  float m_afAiTimes[8] = {};

 private:
  void ReadInput();
  void StepDriveState(float now, float dt);
  void OfferTargets(float now);
  void StepLash(float now, float dt);
  void StepLashHit();
  void StepLateral(float dt);
  void StepPresentation(float dt);
  void StepStraps();
  void StepAnimations(float dt);
  void StepShadow();
  void PlaySound(std::uint8_t sound, const CKVector3& at, float volume);
  void StopSound(std::uint8_t sound);
  void LoopSound(std::uint8_t sound, bool on);
  void CrashByContact(std::int8_t direction, std::uint8_t crashKind, std::uint8_t shake);
  void EnterDriveState(std::uint8_t state);
  bool BodyAnimationEnds(float dt) const;
  bool DriverAnimationEnds(float dt) const;
  bool AnyHorseAnimationEnds(float dt) const;
  void ResetDriverRotation();
  float LateralX() const;  // the stored harness x
  CSGHotSpot* LookSpot(std::uint8_t spot) const;
  CKBase* Body() const;
  CKBase* Harness() const { return m_apNodes[1]; }
};
