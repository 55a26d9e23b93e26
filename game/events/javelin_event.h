#pragma once
// CKHkZendraGameJavelin: the javelin (family 2, class 140, type 8962). Each
// attempt: button sequences shown above the thrower raise his reachable top
// speed while the HUD clock counts down (state 1); he takes the javelin (2) and
// runs, tapping to accelerate against a slow-down (3); the throw button starts a
// slow-motion aim whose angle swings around the best angle (4); letting go
// releases the javelin (5) on a ballistic path the player steers sideways
// through lanes of rings (6) until it lands (7); a hand past the foul line
// scores nothing (8). Six score items per player; the best attempt counts
// against the stage's target, or two players compare. The hook also runs what
// is shown: the thrower's animation steps, the javelin in hand and on the
// ground, the marker figure walking to the landing point, the dial and needle,
// the particle displays, the flash, the icons and prompt, the camera of each
// state and the sounds (javelin_rules.h holds the arithmetic; docs/events.md
// the record).

#include <cstdint>
#include <vector>

#include "game/events/javelin_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

class CAnimatedNode;
class CAnimationDictionary;
class CKCameraBase;
class CKHkHero;
class CKInputBlock;
class CKInputIconFxData;
class CKInputIconNodeFx;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGBranch;
class CSGLeaf;
struct GfxAnimation;

class CKHkZendraGameJavelin : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameJavelin, CKHkZendraGame, kFamilyHook, 140)
 public:
  static_assert(kTypeId == 8962);
  static constexpr std::uint16_t kMsgClaimQuery = 0x2666;
  static constexpr std::uint8_t kLists = 11;
  static constexpr std::uint8_t kCompetitors = 12;
  static constexpr std::uint8_t kParticles = 9;
  static constexpr std::uint8_t kIconBlocks = 5;
  // The input service's blocks: the sequences of hero groups 0-2, the run, the throw.
  static constexpr std::uint32_t kBlockIndices[kIconBlocks] = {33, 34, 35, 28, 8};
  static constexpr std::uint8_t kRunBlock = 3;
  static constexpr std::uint8_t kThrowBlock = 4;
  // Drift actions: right minus left.
  static constexpr std::uint32_t kActionRight = 11;
  static constexpr std::uint32_t kActionLeft = 10;

  enum State : std::uint32_t {
    kWait = 0,
    kSequence = 1,
    kTakeJavelin = 2,
    kRunUp = 3,
    kAim = 4,
    kRelease = 5,
    kFlight = 6,
    kLanded = 7,
    kFoul = 8,
  };
  enum List : std::uint8_t {
    kListOver = 0,
    kListFirstBetter = 1,
    kListSecondBetter = 2,
    kListEqual = 3,
    kListTarget = 4,
    kListRunStart = 5,
    kListFoul = 6,
    kListRelease = 7,
    kListLanded = 8,
    kListFlightStart = 9,
    kListGo = 10,
  };
  enum Sound : std::uint8_t {
    kSoundSequenceDone = 3,
    kSoundTaken = 4,
    kSoundAim = 8,
    kSoundRelease = 9,
    kSoundRingHit = 10,
    kSoundGround = 11,
    kSoundMarkerStep = 12,
  };
  enum Particle : std::uint8_t {
    kRings = 0,
    kObstacles = 1,
    kRunParticles = 2,
    kAimParticles = 3,
    kRingHitParticles = 4,
    kLandingMarkers = 5,  // 5, 6, 7
    kRingHitEffect = 8,
  };
  enum : std::uint16_t {
    kFlagHeld1 = 1u << 0,
    kFlagHeld2 = 1u << 1,
    kFlagLaunched = 1u << 2,
    kFlagLandingShown = 1u << 3,
    kFlagResultAsked = 1u << 4,
    kFlagMarkerArrived = 1u << 5,
    kFlagRunning = 1u << 6,
    kFlagCameraActive = 1u << 7,
    kFlagFoulWarned = 1u << 8,
    kFlagGroundSound = 1u << 9,
    kFlagThrowArmed = 1u << 10,
    kFlagDone = 1u << 11,
  };

  ~CKHkZendraGameJavelin() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void OnAfterRestart() override;
  bool OnStop() override;
  void Pause() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  std::uint8_t GetRecordPlayer() override { return m_u8Player; }
  bool IsEndSequenceDone() override;

  // One frame of `step` seconds (Update's body after the mechanism's).
  void Step(float step);
  // Sum of item x weight of the javelin's event weights.
  float Weighted(const float items[javelin::kItems]) const;

  // ---- record ----
  std::uint8_t m_u8Attempts = 1;
  CKBase* m_apNodes[7] = {};  // javelin, marker figure, -, flash, dial, needle, -
  CKVector3 m_vRunStart{};
  CKVector3 m_vRunDirection{0.0f, 0.0f, 1.0f};
  float m_fFoulDistance = 0.0f;
  float m_fMinRunSpeed = 0.0f;
  float m_fBaseTopSpeed = 0.0f;
  float m_fTopSpeedGain = 0.0f;
  std::uint8_t m_u8BestAngle = 0;
  std::uint8_t m_u8Tolerance = 0;
  std::uint8_t m_u8SlowPercent = 100;
  float m_fDialScale = 1.0f;
  float m_fLaunchFactor = 1.0f;
  float m_fGravity = 0.0f;
  float m_fMinThrowRange = 0.0f;
  float m_fLaneWidth = 0.0f;
  float m_fRingSpacing = 0.0f;
  float m_fUnused18 = 0.0f;
  float m_fRingRadius = 0.0f;
  float m_fFlashFadeTime = 0.0f;
  float m_fFlightLeadTime = 0.0f;
  CKVector3 m_vMarkerOffset{};
  float m_fMarkerSpeed = 0.0f;
  float m_fMarkerArrival = 0.0f;
  CKCameraBase* m_pCamera = nullptr;
  struct CameraSettings {
    float m_fTargetHeight = 0.0f, m_fHeight = 0.0f, m_fOrbitRadius = 0.0f;
    std::uint8_t m_u8StartYaw = 0, m_u8EndYaw = 0;
    CKVector3 m_vRunViewPoint{};
    std::uint8_t m_u8RunViewTilt = 0;
    float m_fStopMargin = 0.0f, m_fLookAheadStart = 0.0f, m_fLookAheadFoul = 0.0f;
    CKVector3 m_vAimOffset{}, m_vFlightOffset{};
    float m_fFlightLookDistance = 0.0f, m_fFlightFieldOfView = 0.0f;
    CKVector3 m_vLandingStart{}, m_vLandingEnd{};
    float m_fLandingSpeed = 0.0f, m_fLandingTargetHeight = 0.0f;
    CKVector3 m_vFoulOffset{};
  } m_Cam;
  javelin::Stage m_aStages[javelin::kStages];
  std::uint16_t m_u16AnglePoints = 0;
  CAnimationDictionary* m_apThrowerSets[kCompetitors] = {};
  CAnimationDictionary* m_pJavelinSet = nullptr;
  CAnimationDictionary* m_pMarkerSet = nullptr;
  float m_fFinalStride = 0.0f;
  CKBase* m_apParticles[kParticles] = {};
  CKBase* m_pPromptEffect = nullptr;
  CKEventList m_aLists[kLists];
  CKSoundDictionaryID* m_pSounds = nullptr;
  std::uint8_t m_u8IconsPerBlock = 0;
  std::vector<CKBase*> m_apIconEffects[kIconBlocks];
  CKVector3 m_vIconRow{};
  CKVector3 m_vPromptPlace{};
  CKBase* m_pClaimAnswer = nullptr;
  float m_fIconSize = 0.0f, m_fIconSpacing = 0.0f;
  CKSekensLauncherCpnt* m_pCommentary = nullptr;
  javelin::Judging m_Judging;

  // ---- run time ----
  CKInputBlock* m_apBlocks[kIconBlocks] = {};
  CKInputBlock* m_pSequenceBlock = nullptr;
  std::vector<CKInputIconNodeFx*> m_apIconNodes;  // n after AfterLoad
  CKInputIconNodeFx* m_pPromptNode = nullptr;
  std::int8_t m_s8IconBlock = -1;  // whose icons are shown
  std::uint8_t m_au8HeroIndex[2] = {0, 1};
  std::uint8_t m_au8Group[2] = {0, 0};
  CKHkHero* m_apHeroes[2] = {};
  CKHkHero* m_pThrower = nullptr;
  std::uint8_t m_u8Player = 0;
  std::uint8_t m_u8Attempt = 0;
  std::uint8_t m_u8Stage = 0;
  float m_fTarget = 0.0f;
  State m_eState = kWait;
  std::int16_t m_s16SubState = -1;
  float m_fRunSpeed = 0.0f, m_fTopSpeed = 0.0f, m_fAbsoluteTop = 0.0f;
  float m_fLowAngle = 0.0f, m_fHighAngle = 0.0f;
  javelin::Swing m_Swing;
  float m_fAngleSpeed = 0.0f;
  float m_fAngleError = 0.0f;
  CKVector3 m_vThrower{};
  CKVector3 m_vLaunch{}, m_vVelocity{}, m_vAxis{};
  float m_fLandingTime = 0.0f, m_fFlightEnd = 0.0f;
  CKVector3 m_vLanding{};
  CKVector3 m_vJavelin{}, m_vPrevious{};
  float m_fFlightTime = 0.0f;
  javelin::Drift m_Drift;
  javelin::Course m_Course;
  float m_afCurrent[2][javelin::kItems] = {};
  float m_afBest[2][javelin::kItems] = {};
  float m_fPoints = 0.0f;
  std::uint8_t m_u8Commentary = 0;
  std::uint16_t m_u16Flags = 0;
  // Presentation.
  float m_fYaw = 0.0f, m_fYawSpeed = 0.0f;
  float m_fTravelLimit = 0.0f;
  float m_fSavedFieldOfView = 0.0f;
  CKVector3 m_vLandingDirection{};
  std::int16_t m_s16Flash = 0;
  std::uint8_t m_u8MarkerState = 0;
  float m_fFrameLength = 0.0f;
  CSGBranch* m_pJavelinHome = nullptr;  // the javelin's parent in the scene
  CSGBranch* m_apHomes[2] = {};          // the ring-hit particles' and the flash's parents
  bool m_bStepAnimated = false;         // the current step has an animation

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override;
  void StartNextAttempt() override;
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  template <class Io>
  bool RecordHead(Io& io);
  template <class Io>
  bool RecordTail(Io& io);
  const char* MissingReference() const;
  bool IsSecondHuman() const;
  bool ThrowerHeld() const;
  float* Items() { return m_afCurrent[m_u8Player]; }
  void ClearItems() {
    for (float& item : m_afCurrent[m_u8Player]) item = 0.0f;
  }
  std::uint8_t Kind() const { return m_u8Player; }
  const javelin::Stage& CurrentStage() const { return m_aStages[m_u8Stage < javelin::kStages ? m_u8Stage : 0]; }
  // Where the event placed the thrower (his hero may stay on hold meanwhile).
  CKVector3 ThrowerPosition() const;
  void PlaceThrower(const CKVector3& at);
  CKVector3 HandPosition() const;
  bool HandBeyondFoul() const;

  void SetUpCompetitors(bool activateMechanism);
  void ResetAttempt();
  void StepRules(float dt);
  void StepRunUp(float dt);
  void StepAim(float dt);
  void StepRelease(float dt);
  void StepFlight(float dt);
  void StepLanded(float dt);
  void StepFoul();
  void StepCamera(float dt);
  void Launch();
  void SolveLanding();
  void StartFlightOrLand();
  void CommitFoul();
  void ResultStep();
  void EndEvent();
  void CountSequence();
  void EndSequences(bool timeUp);
  void RunSlowDown(float dt);

  // Presentation.
  GfxAnimation* ThrowerAnimation(std::uint32_t entry) const;
  void PlayStep(std::int16_t step, bool second = false);
  bool StepEnds() const;
  void ShowIcons(std::uint8_t block);
  void RemoveIcons();
  void ShowPrompt();
  void HidePrompt();
  void ShowDialAndNeedle(bool shown);
  void PlaceDial(const CKVector3& p);
  void ShowRings();
  void ShowLanding();
  void StepMarker();
  void StepFlash(float dt);
  void PlaceParticles(std::uint8_t index, const CKVector3& at, bool oneShot);
  void StartRingHit();
  void SetFlash(std::uint8_t alpha);
  void Fire(std::uint8_t list);
  void PlaySound(std::uint8_t sound);
  void StopSound(std::uint8_t sound);
  void SetTimeScale(float scale);
  void PlayCommentary(std::uint8_t index);
  void StartBlock(std::uint8_t block);
  void StopBlock(std::uint8_t block);
  bool BlockSucceeded(std::uint8_t block);
  bool BlockHeld(std::uint8_t block);
};
