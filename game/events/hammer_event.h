#pragma once
// CKHkZendraGameHammer: the hammer throw (family 2, class 142, type 9090). A
// competitor starts with the action button, taps the power button while the
// hammer swings from side to side, walks across the circle while holding the
// action button and throws by letting it go. The release angle gives the
// accuracy, the power the distance; a release past the foul line or a throw that
// falls short scores neither. Four score items a player; the best attempt counts
// against the stage's target, and two players alternate. hammer_rules.h holds the
// arithmetic; hammer_event.cpp the record, the protocol, the phases and the
// result; hammer_presentation.cpp the layout, animations, prompts, effects and
// camera around the throw. docs/events.md describes the record.

#include <cstdint>

#include "core/world/ramp.h"
#include "game/events/hammer_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

class CAnimatedNode;
class CKCameraBase;
class CKHkHero;
class CKInputBlock;
class CKInputIconNodeFx;
class CKQuakeCameraLauncher;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;
struct GfxAnimation;

class CKHkZendraGameHammer : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameHammer, CKHkZendraGame, kFamilyHook, 142)
 public:
  static_assert(kTypeId == 9090);
  static constexpr std::uint16_t kMsgClaimQuery = 0x2666;
  // The input service's blocks.
  static constexpr std::uint32_t kPowerBlock = 9, kActionBlock = 8;
  static constexpr std::uint8_t kCompetitors = 12;

  enum List : std::uint8_t {
    kListOver = 0,
    kListPlayer1Better = 1,
    kListPlayer2Better = 2,
    kListEqual = 3,
    kListTarget = 4,
    kListGauge = 5,
    kListFoul = 6,
    kListRelease = 7,
    kListLanding = 8,
    kListShort = 9,
    kListProp4Done = 10,
    kListGo = 11,
    kLists = 12,
  };
  enum Sound : std::uint8_t {
    kSoundWindow = 0,
    kSoundSwing = 1,
    kSoundRelease = 2,
    kSoundFlight = 3,
    kSoundDisplay = 4,
    kSoundLanding = 5,
  };
  // The scene nodes of the record: props 0-3 and the two window indicator nodes.
  enum Node : std::uint8_t {
    kNodeHammer = 0,
    kNodeMarker = 1,
    kNodeDisplayA = 2,
    kNodeDisplayB = 3,
    kNodeIndicatorA = 6,
    kNodeIndicatorB = 7,
    kNodes = 8,
  };
  static constexpr std::uint8_t kProps = 4;
  enum Phase : std::uint8_t {
    kPhaseWait = 0,
    kPhaseWindUp = 1,
    kPhaseGauge = 2,
    kPhaseSwingStart = 3,
    kPhaseSwing = 4,
    kPhaseRelease = 5,
    kPhaseFlight = 6,
  };
  enum View : std::uint8_t { kViewStart = 0, kViewFollow = 1, kViewResult = 2 };
  enum Prompt : std::uint8_t { kPromptAction = 0, kPromptPower = 1 };

  ~CKHkZendraGameHammer() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnAfterRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  std::uint8_t GetRecordPlayer() override { return m_u8RecordPlayer; }
  bool IsEndSequenceDone() override;

  // One frame at game time `time`, `step` seconds long (Update's body).
  void Step(float time, float step);
  // The competitor set-up (activation and restart).
  void SetUpCompetitors();
  void ResetEvent();
  void ResetAttempt();
  // The result of the attempt just over.
  void ScoreAttempt();

  // ---- presentation (hammer_presentation.cpp) ----
  void PlaceLayout();
  void SetWindowIndicator(bool on);
  void PlaceWindowIndicator();
  void ShowButtonPrompt(std::uint8_t which, bool show);
  void StartEffect(std::uint8_t which, const CKVector3& point);
  // The power effect at `point`, or with `screen` the point's screen position appended to its
  // list (at most 64 points).
  void ShowPowerEffect(const CKVector3& point, bool screen);
  void PlaySoundAt(std::uint8_t sound, const CKVector3& point, float volume);
  // The point on the screen (0..1, y down) through the viewport; false without one.
  virtual bool ProjectToScreen(const CKVector3& point, float* x, float* y);
  // Every frame after the phase step.
  void Present(float time, float step);

  // ---- record ----
  CKVector3 m_vThrowPosition{};
  CKVector3 m_vStartEye{}, m_vStartLook{};
  CKVector3 m_vFollowEye{}, m_vFollowOffset{};
  CKVector3 m_vResultEye{}, m_vResultLook{};
  float m_fResultDelay = 0.0f, m_fResultSpeed = 0.0f, m_fTiltRate = 0.0f, m_fTiltFactor = 0.0f;
  hammer::FlightShape m_Flight;
  float m_fFlightTurn = 0.0f;
  float m_fSwingSoundThreshold = 0.0f, m_fSwingVolumeLow = 0.0f, m_fSwingVolumeHigh = 0.0f;
  float m_fFoulX = 0.0f;
  hammer::LandingBox m_Box;
  float m_fMinDistance = 0.0f, m_fMaxDistance = 0.0f, m_fPenalty = 0.0f;
  float m_fSpinLow = 0.0f, m_fSpinHigh = 0.0f;
  std::uint8_t m_u8Attempts = 1;
  float m_fWalkStep = 0.0f, m_fReserved = 0.0f;
  hammer::Stage m_aStages[hammer::kStages];
  std::uint32_t m_au32Reserved[6] = {};
  CKBase* m_apPropSets[kProps] = {};
  CKBase* m_apThrowerSets[kCompetitors] = {};
  CKBase* m_apNodes[kNodes] = {};
  CKCameraBase* m_pCamera = nullptr;
  CKQuakeCameraLauncher* m_pShake = nullptr;
  CKBase* m_pPowerEffect = nullptr;
  CKBase* m_apEffects[3] = {};
  CKBase* m_apPrompts[2] = {};
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_aLists[kLists];
  CKBase* m_pClaimAnswer = nullptr;
  CKSekensLauncherCpnt* m_pCommentary = nullptr;
  float m_fBadRelease = 0.0f, m_fFreePointsThreshold = 0.0f, m_fStrongCommentary = 0.0f, m_fAccuracyCommentary = 0.0f;

  // ---- run time ----
  CKInputBlock* m_pPowerBlock = nullptr;
  CKInputBlock* m_pActionBlock = nullptr;
  std::uint8_t m_au8HeroIndex[2] = {0, 1};
  CKHkHero* m_apHeroes[2] = {};
  std::uint8_t m_u8Player = 0;
  CKHkHero* m_pThrower = nullptr;
  CKBase* m_pThrowerSet = nullptr;
  std::uint8_t m_u8Attempt = 1;
  std::uint8_t m_u8Stage = 0;
  float m_fTarget = 0.0f;
  std::uint8_t m_u8Phase = kPhaseWait;
  hammer::Swing m_Swing;
  float m_fErrorRatio = 1.0f;
  float m_fDistance = 0.0f;
  bool m_bReleased = false, m_bLanded = false, m_bShort = false, m_bFoul = false, m_bInWindow = false;
  CKVector3 m_vFlightStart{};
  float m_fFlightStartTime = 0.0f;
  CKVector3 m_vHammer{};      // where the hammer is (flight and after)
  CKVector3 m_vThrowerAt{};   // the thrower's node position
  float m_afCurrent[2][hammer::kItems] = {};
  hammer::Best m_aBest[2];
  std::uint32_t m_u32LastPoints = 0;
  std::uint8_t m_u8RecordPlayer = 0;
  bool m_bTargetReached = false;
  std::int32_t m_i32Commentary = -1;
  bool m_bWaitingForStart = true, m_bEventDone = false, m_bFinished = false, m_bClosed = false;
  bool m_bNextAttemptDue = false, m_bAttemptOver = false, m_bTimeUp = false, m_bCommentaryWait = false;
  bool m_bPrepared = false;

  // ---- presentation state ----
  std::uint8_t m_au8Display[2] = {};      // props 2 and 3
  std::uint8_t m_au8ShownDisplay[2] = {};  // the state their animation shows
  std::uint8_t m_u8View = kViewStart;
  CKRamp m_Tilt{0.0f, 0.0f, 0.0f};
  CKRamp m_Gauge{0.0f, hammer::kGaugeRate, 0.0f};
  CKVector3 m_avCameraPoint[2] = {};
  CKVector3 m_avCameraGoal[2] = {};
  float m_fCameraSpeed = 0.0f;
  CKInputIconNodeFx* m_pPromptNode = nullptr;
  bool m_bIndicatorOn = false;
  bool m_bSwingSoundArmed = false;
  bool m_bThrowerAnimating = false;
  bool m_bDisplayEnd = false;
  bool m_bResultShown = false;
  bool m_bCameraUser = false;
  std::uint8_t m_u8ShownPhase = 0xFF;  // the phase whose animation the thrower plays
  float m_fMarkerSpin = 0.0f;
  float m_fResultTime = 0.0f;
  float m_fTime = 0.0f;

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override { m_bTimeUp = true; }
  void StartNextAttempt() override;
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  bool FreeEvent() const;
  bool TwoPlayers() const;
  const hammer::Stage& CurrentStage() const;
  void TakeBlocks();
  void TakeHeroes();
  void HoldHeroes(bool on);
  void FireList(std::uint8_t list);
  void PlaySound(std::uint8_t sound);
  void StopSound(std::uint8_t sound);
  void Commentary(const std::int32_t* choices, std::uint32_t count);
  bool CommentaryRuns();
  void StepPhase(float time, float step);
  void StepSwing(float time, float step);
  void StepFlight(float time, float step);
  // The thrower's hand (hot spot 0), else his node's place.
  CKVector3 HandPosition() const;
  void MoveThrower(const CKVector3& at);
  bool ThrowerHeld() const;
  // The action button held for the walk.
  bool ActionHeld();
  bool ThrowerAnimationEnds(float dt) const;
  GfxAnimation* ThrowerAnimation(std::uint8_t entry) const;
  GfxAnimation* PropAnimation(std::uint8_t prop, std::uint8_t entry) const;
  CAnimatedNode* Prop(std::uint8_t prop) const;
  bool PropEnding(std::uint8_t prop, float step) const;
  void PlayProp(std::uint8_t prop, std::uint8_t entry, float start);
  void StepDisplays(float step);
  void StepThrowerAnimation(float step);
  void StepCamera(float step);
  void StepAfterLanding(float time, float step);
};
