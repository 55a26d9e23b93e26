#pragma once
// CKHkZendraGameJump: the jump (family 2, class 137, type 8770). One or two
// competitors take turns; each attempt is a run-up driven by repeated presses, a
// take-off whose angle swings while the button is held, a flight with bounces and a
// landing measured from the take-off line (jump::Attempt holds those rules; this
// hook is their sink and ties them to the heroes, input blocks, HUD, camera,
// sounds and event lists). Five score items per competitor; the best attempt
// counts against the stage's target. docs/events.md describes the record.

#include <cstdint>
#include <vector>

#include "game/events/jump_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

struct GfxAnimation;
class CKCameraBase;
class CKHkHero;
class CKInputBlock;
class CKInputIconNodeFx;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;

class CKHkZendraGameJump : public CKHkZendraGame, public jump::Sink {
  K_CLASS(CKHkZendraGameJump, CKHkZendraGame, kFamilyHook, 137)
 public:
  static_assert(kTypeId == 8770);
  static constexpr std::uint16_t kMsgClaimQuery = 0x2666;
  static constexpr std::uint8_t kLists = 10;
  static constexpr std::uint8_t kAnimationSets = 12;
  static constexpr std::uint8_t kParticles = 5;
  static constexpr std::uint8_t kPromptSets = 5;
  // Entries of an animation set.
  enum : std::uint8_t {
    kAnimationReady = 0,
    kAnimationRunUpStart = 1,
    kAnimationRunSlow = 2,  // then medium and fast
    kAnimationTakeOff = 5,
    kAnimationFlight = 6,
    kAnimationBounce = 7,
    kAnimationLanding = 8,
    kAnimationFailure = 9,
    kAnimationFailureEnd = 10,
    kAnimationHappy = 11,
    kAnimationSad = 12,
  };
  static constexpr float kAnimationBlend = 0.2f;  // cross-fade into each new animation (seconds)
  static constexpr float kTakeOffPlay = 0.2f;     // the take-off plays this long, then holds its pose
  static constexpr float kHappyWait = 1.0f;       // character set 0's happy end runs this long first
  // The input service's blocks: bounce of character sets 0-2, run, take-off.
  static constexpr std::uint32_t kBlockIndices[kPromptSets] = {30, 31, 32, 28, 8};

  ~CKHkZendraGameJump() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The record's fields again in mode 0, in Load's order (the event lists write nothing).
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void Pause() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void OnAfterRestart() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  std::uint8_t GetRecordPlayer() override { return m_u8Competitor; }
  bool IsEndSequenceDone() override;

  // One frame of the event's logic and camera on `step` seconds (Update's body).
  void Step(float step);
  // The first attempt (0x955 after its checks).
  void StartEvent();
  void NextAttempt();
  // The end of an attempt: the first call shows the result, the second judges it.
  void EndAttempt();

  // ---- record ----
  CKBase* m_pAimMarker = nullptr;
  CKBase* m_pArrow = nullptr;
  jump::Config m_Config;
  CKCameraBase* m_pCamera = nullptr;
  CKVector3 m_vCameraStart{}, m_vCameraTakeOff{};
  float m_fCamReadyHeight = 0.0f;
  std::uint8_t m_u8RollAmplitude = 0;
  float m_fCamTakeOffHeight = 0.0f, m_fCamFlightHeight = 0.0f, m_fCamStopMargin = 0.0f, m_fLeadStart = 0.0f,
        m_fLeadEnd = 0.0f, m_fSideDistance = 0.0f;
  CKBase* m_apAnimationSets[kAnimationSets] = {};
  CKBase* m_apParticles[kParticles] = {};
  CKEventList m_aLists[kLists];
  std::vector<float> m_afBounceCurve;  // pairs {position, scale}
  CKSoundDictionaryID* m_pSounds = nullptr;
  std::uint8_t m_u8IconCount = 0;
  std::vector<CKBase*> m_apIcons[kPromptSets];
  CKVector3 m_vPromptRow{};
  CKBase* m_pTakeOffIcon = nullptr;
  CKVector3 m_vTakeOffPrompt{};
  CKBase* m_pClaimAnswer = nullptr;
  float m_fIconSize = 0.0f, m_fIconSpacing = 0.0f;
  CKSekensLauncherCpnt* m_pCommentary = nullptr;

  // ---- run time ----
  enum : std::uint16_t {
    kFlagResultShown = 1u << 4,
    kFlagFinished = 1u << 5,
    kFlagGo = 1u << 6,
    kFlagRunning = 1u << 7,
    kFlagCameraOwned = 1u << 8,
  };
  jump::Attempt m_Attempt;
  std::uint16_t m_u16Flags = 0;
  std::uint8_t m_u8AttemptsMade = 0;
  float m_fTarget = 0.0f;
  bool m_bHasTarget = false;
  std::uint8_t m_au8HeroIndex[2] = {0, 1};
  CKHkHero* m_apHeroes[2] = {};
  CKHkHero* m_pCurrentHero = nullptr;
  std::uint8_t m_u8Competitor = 0;
  std::uint8_t m_u8EventLevel = 0;
  float m_afBest[2][jump::kItems] = {};
  float m_afCurrent[2][jump::kItems] = {};
  CKInputBlock* m_apBlocks[kPromptSets] = {};
  // The shown row's icon effects (one slot per icon of a set, made at AfterLoad) and the take-off
  // prompt's.
  std::vector<CKInputIconNodeFx*> m_apIconNodes;
  CKInputIconNodeFx* m_pTakeOffNode = nullptr;
  CKInputBlock* m_pBounceBlock = nullptr;
  std::int8_t m_s8ShownPrompt = -1;
  bool m_bTakeOffPromptShown = false;
  std::uint8_t m_u8AttemptEndCalls = 0;
  float m_fCameraLimit = 0.0f, m_fCameraStop = 0.0f;
  // The animation sub-state: the set entry the current hero plays (-1 none yet; the slow or medium
  // cycle for the run-cycle pair), whether it exists, and how long it has played.
  std::int16_t m_s16AnimState = -1;
  CKHkHero* m_pAnimHero = nullptr;  // the hero it plays on
  bool m_bAnimPlays = false;
  float m_fAnimClock = 0.0f;

  // ---- jump::Sink ----
  void FireList(std::uint8_t list) override;
  void PlaySound(std::uint8_t sound) override;
  void StopSound(std::uint8_t sound) override;
  void SetTimeScale(float scale) override;
  void ShowPrompt(std::uint8_t set) override;
  void RemovePrompt() override;
  void StopTakeOffBlock() override;
  void ShowGauge(float value) override;
  void HideGauge() override;
  void ShowMarkers(bool shown) override;
  void EnterZone() override;
  void ReleaseTakeOffPrompt() override;
  void ShowFoul() override;
  void PlayCommentary(std::uint8_t index) override;
  void StartParticle(std::uint8_t slot, const CKVector3& at) override;
  void PlaceHero(const CKVector3& at) override;
  // The angle arrow at `hero`: 0.1 ahead, facing the view, turned with the take-off angle.
  void PlaceArrow(const CKVector3& hero);

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override {}
  void StartNextAttempt() override;
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  // The references a stage cannot do without; the first missing one's name, else null.
  const char* MissingReference() const;
  bool IsTwoPlayerGame() const;
  jump::FrameInput ReadBlocks();
  void StepCamera(float step);
  // The current hero's animation for the phase, and the end of an attempt once it is over.
  void StepAnimation(float step);
  // Entry `entry` of the set starts (cross-faded) unless it is the one playing; an entry the set
  // lacks counts as played through.
  void PlayEntry(std::uint8_t entry);
  // Makes `entry` the one in play on `hero`, its clock at 0.
  void BeginEntry(std::uint8_t entry, CKHkHero* hero);
  // The current hero while it is attached to the event (only then does the event animate it).
  CKHkHero* AnimatedHero() const;
  bool EntryEnds(float step) const;
  void AdvanceEntry(float step);
  // The two run cycles of the speed's pair, at the attempt's cycle time, weighted by the speed.
  void StepRunCycles();
  // The landing is followed by the sad end: below the target, or without one below the reference
  // distance.
  bool IsSadEnd() const;
  // The bounce animation of the competitor's set plays; the clock's time scale follows the bounce
  // curve over its relative time and the flight resumes at its end.
  void StepBounce(float step);
  // The row of set `set`: one icon an input step of its block, centred on the row's position.
  void ShowIconRow(std::uint8_t set);
  void ReleaseIconRow();
  // Entry `entry` of the current competitor's animation set, or null.
  GfxAnimation* SetAnimation(std::uint32_t entry) const;
  void Finish();
  void TakeBlocks();
  void TakeHeroes();
  void ReleaseHeroes();
  float BestTotal(std::uint8_t competitor) const;
};
