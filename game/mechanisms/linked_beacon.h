#pragma once
// Linked beacons: level points that take hold of one hero of the team, bring it to the point
// (walking, along a path, or placed at once), play scripted animation and speech steps on it,
// let it go and hand it on along their near and far links.
// - CKLinkedBeaconSeq (family 12, class 296): one step sequence, the animation list (entry i
//   is row 0, column i), the speech launcher whose sequence 0 speaks the step, and per step a
//   timed flag and a duration.
// - CKHkLinkedBeacon (family 2, class 64): the beacon. Its flags word holds the level options
//   (bits 3-17) and the run-time states (bits 18-30), listed below.
// A chain of links read from a level may loop back on itself: every walk along the links
// (the hand-over, the chain enable and disable) stops at the first beacon it has already met.
// Step indices read or computed are checked against the step count before any sequence is
// taken; a record whose beacon could never run a step (no hero taken and no steps, or a start
// sequence announced and missing) loads but never captures (logged). Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKCameraSector;
class CKDetectorBase;
class CKHkHero;
class CKNodeFx;
class CKSekensLauncherCpnt;
class GfxAnimation;

class CKLinkedBeaconSeq : public CKObject {
  K_CLASS(CKLinkedBeaconSeq, CKObject, kFamilyLogic, 296)
 public:
  static_assert(kTypeId == 18956);
  struct Step {
    std::uint8_t m_u8Timed = 0;
    float m_fDuration = 0.0f;
  };
  static constexpr std::size_t kStepBytes = 5;  // on disk: byte timed flag, f32 duration

  ~CKLinkedBeaconSeq() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Loop, time limit, step count (checked against the stream), follow speech, no speech wait,
  // the steps; in mode 0 the speech launcher and the animation list. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  std::int32_t AfterLoad(std::uint32_t mode) override {
    (void)mode;
    return 1;
  }

  // Entry i of the animation list; null outside it or without one.
  GfxAnimation* GetAnimation(std::uint32_t index) const;

  CAnimationDictionary* m_pAnimations = nullptr;
  CKSekensLauncherCpnt* m_pSpeech = nullptr;
  std::uint32_t m_u32StepCount = 0;
  Step* m_pSteps = nullptr;  // owned, m_u32StepCount entries
  std::uint8_t m_u8Loop = 0;
  std::uint8_t m_u8FollowSpeech = 0;
  std::uint8_t m_u8NoSpeechWait = 0;
  float m_fTimeLimit = 0.0f;
};

class CKHkLinkedBeacon : public CKHkMeca {
  K_CLASS(CKHkLinkedBeacon, CKHkMeca, kFamilyHook, 64)
 public:
  static_assert(kTypeId == 4098);
  // Level options.
  static constexpr std::uint32_t kOneUse = 1u << 3, kTakeHero = 1u << 4, kLoopSteps = 1u << 5,
                                 kServeLeader = 1u << 6, kNeedsView = 1u << 7, kFaceLeader = 1u << 8,
                                 kToggleOffEnables = 1u << 9, kToggleOnEnables = 1u << 10,
                                 kStartAnimations = 1u << 11, kEnableOnRestart = 1u << 12,
                                 kApproachDuringStart = 1u << 13, kRecaptureAfterLeave = 1u << 14,
                                 kSetAttachedState = 1u << 15, kRefreshIcon = 1u << 16, kIconOnHero = 1u << 17;
  // Run-time states.
  static constexpr std::uint32_t kActive = 1u << 18, kEnabled = 1u << 19, kArrived = 1u << 20,
                                 kLeaveNear = 1u << 21, kLeaveFar = 1u << 22, kStepAnimating = 1u << 23,
                                 kArmed = 1u << 24, kStartDone = 1u << 25, kStepCounted = 1u << 26,
                                 kCapturePending = 1u << 27, kReleasePending = 1u << 28,
                                 kSpeechWait = 1u << 29, kSequenceDone = 1u << 30;
  static constexpr std::uint16_t kMsgLeave = 0x940, kMsgCapture = 0x996, kMsgRelease = 0x997, kMsgNextStep = 0x998,
                                 kMsgLeaveNear = 0x999, kMsgLeaveFar = 0x99A, kMsgAbort = 0x99B,
                                 kMsgChainDisable = 0x99C, kMsgEnable = 0x99D, kMsgChainEnable = 0x99E,
                                 kMsgSwitch = 0x99F, kMsgGoToStep = 0x9A0;
  static constexpr std::uint32_t kConditionStep = 166, kConditionArrived = 167;
  // Trigger kinds and actions.
  enum : std::uint8_t { kOnEnter = 0, kOnLeave = 1, kWhileInside = 2, kWhileOutside = 3 };
  enum : std::uint8_t {
    kActCapture = 0,
    kActLeaveNear = 1,
    kActLeaveFar = 2,
    kActNextStep = 3,
    kActRelease = 4,
    kActAbort = 5,
    kActChainDisable = 6,
    kActEnable = 7,
    kActChainEnable = 8,
    kActSwitch = 9,
    kActGoToStep = 10,
  };
  static constexpr std::uint8_t kAnyHero = 254;
  static constexpr std::size_t kTriggerBytes = 9;  // on disk

  // In memory: detector, kind, hero index, leader state, action, parameter, last state.
  struct Trigger {
    CKDetectorBase* m_pDetector = nullptr;
    std::uint8_t m_u8Kind = 0;
    std::uint8_t m_u8HeroIndex = kAnyHero;
    std::uint8_t m_u8LeaderState = 0;
    std::uint8_t m_u8Action = 0;
    std::uint8_t m_u8Parameter = 0;
    std::uint8_t m_u8LastState = 0;
  };

  ~CKHkLinkedBeacon() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Mode 0 after the hook's record; 0, logged, when cut short or a count does not fit.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Flag 0 (a start), or option 12 on a restart from a sector: enabled.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override;

  // The detector rule of one trigger: updates its last state and answers whether it acts.
  // The detector's states this frame: entered, inside, left (none of them: outside).
  static bool TriggerActs(Trigger& trigger, bool entered, bool inside, bool left);
  // The cone rule shared by capture and hand-over: an angle of 360 or more, a point closer
  // than 0.25 (K = |d|^2 < 0.0625) or -cos(cone / 2) > (d / |d|) . facing.
  bool InCone(const CKVector3& d, float k) const;

  void Capture(CKClock* frame);
  void Release(CKClock* frame);
  void StartStep(CKClock* frame);
  // Advances the running sequence; true when it finished.
  bool ProgressSequence(CKClock* frame);
  void NextStep(CKClock* frame, bool leaveAtEnd);
  void GoToStep(CKClock* frame, std::int32_t index);
  void Abort(CKClock* frame);
  void SetEnabled(bool on);
  // This beacon and the beacons along its far links, then those along its near links from
  // its near link; each beacon once.
  void ChainDisable(CKClock* frame);
  void ChainEnable();

  bool IsActive() const { return (m_u32Flags & kActive) != 0; }
  bool IsEnabled() const { return (m_u32Flags & kEnabled) != 0; }
  bool IsArrived() const { return (m_u32Flags & kArrived) != 0; }
  // Whether the record lets the beacon capture at all (see the header).
  bool CanEverCapture() const { return m_u8CanCapture != 0; }
  // Condition 166: while active the step index + 1 (less 1 when the step was counted), else -1.
  std::int32_t GetStepCondition(std::uint32_t argument);
  bool GetArrivedCondition() { return IsArrived(); }
  // The sequence the step index names: the start sequence at -1, else the step's; null when
  // the index is outside the steps.
  CKLinkedBeaconSeq* CurrentSequence() const;

  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFacing{0.0f, 0.0f, 1.0f};
  float m_fHoldTimeLimit = 0.0f;
  std::uint8_t m_u8HeroIndex = 0;
  float m_fCaptureRadius = 0.0f;
  float m_fNearRadius = 0.0f;
  float m_fFarRadius = 0.0f;
  float m_fConeAngle = 360.0f;
  float m_fChance = 100.0f;
  std::uint8_t m_u8MoveMode = 0;
  CKHkLinkedBeacon* m_pFarLink = nullptr;
  CKHkLinkedBeacon* m_pNearLink = nullptr;
  std::uint32_t m_u32StepCount = 0;
  CKLinkedBeaconSeq** m_ppSteps = nullptr;  // owned array, borrowed sequences
  CKLinkedBeaconSeq* m_pStartSequence = nullptr;
  std::uint8_t m_u8StartLoopCount = 0;
  float m_fArrivalAnimDistance = 0.8f;
  float m_fMoveValue = 0.0f;
  std::uint8_t m_u8PathMode = 0;
  CKVector3 m_vLookAt{0.0f, 0.0f, 0.0f};
  float m_fArrivalRadius = 0.0f;
  CKEventList m_CapturedList;
  CKEventList m_AbortedList;
  CKEventList m_ReleasedList;
  CKEventList m_SequenceDoneList;
  CKEventList m_ArrivedList;
  CKCameraSector* m_pCameraSector = nullptr;
  std::uint32_t m_u32TriggerCount = 0;
  Trigger* m_pTriggers = nullptr;  // owned
  std::uint8_t m_u8Priority = 0;
  CKObject* m_pIconData = nullptr;  // a CKInputIconFxData
  CKObject* m_pSounds = nullptr;    // a CKSoundDictionaryID; sound 0 sounds the arrival

  CKHkHero* m_pHero = nullptr;
  std::int32_t m_i32StepIndex = 0;
  std::int32_t m_i32PendingStep = -1;
  std::int32_t m_i32StartPhase = -1;
  std::int32_t m_i32LoopCounter = 0;
  float m_fCaptureTime = 0.0f;
  float m_fStepStartTime = 0.0f;
  float m_fAnimStartTime = 0.0f;
  CKSekensLauncherCpnt* m_pCurrentSpeech = nullptr;
  std::int32_t m_i32PathRequest = -1;
  CKNodeFx* m_pIconNode = nullptr;
  std::uint8_t m_u8CanCapture = 1;
  meca::LogNumber m_LogNumber;

 private:
  void FreeStepsAndTriggers();
  void ResetRunState();
  // Step 4 of the frame: the held hero's move, the hold limit, the steps and the hand-over.
  void UpdateHeld(CKClock* frame);
  void Arrive();
  void StartMove(bool placeArrives);
  void PlayAnimation(GfxAnimation* animation, CKClock* frame);
  void DriveAnimation(bool on);
  void StopSpeech();
  void FaceTowards(const CKVector3& point);
  void ShowIcon();
  void RefreshIcon();
  void HideIcon();
  void StopArrivalSound();
  void SetCameraSectorOn(bool on);
  void RunAction(const Trigger& trigger, CKClock* frame);
  bool HeroIsLeader() const;
  bool ServesLeader() const { return (m_u32Flags & kServeLeader) != 0; }
  // Hands the hero over along the near (true) or far links to the first enabled beacon.
  void HandOver(bool near, CKClock* frame);
};
