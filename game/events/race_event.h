#pragma once
// CKHkZendraGameRace: the sprint (family 2, class 143, type 9154). Two
// competitors run side by side in two lanes: tapping the run button raises a
// runner's speed, the runner behind gets a catch-up bonus, runners that stay
// level open a shoving duel in which the first to press the prompted button
// slows the other, and in the last tenth of the track a dive adds a burst.
// Starting before the gun is a false start; the third disqualifies its author.
// The game freezes at the finish; times, top speeds, dives and false starts
// become six score items a competitor. Without a second human the computer runs
// competitor 2. race_rules.h holds the arithmetic; race_event.cpp the record,
// the protocol, the race and the scoring; race_presentation.cpp the prompt rows,
// the runners' blend drivers, footsteps, the shove impact, dust and camera.
// Runner 0 is competitor 1 and runner 1 competitor 2 everywhere below.

#include <cstdint>
#include <vector>

#include "game/events/race_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"
#include "render/anim_controller.h"

class CKCameraBase;
class CKHkHero;
class CKInputBlock;
class CKInputIconNodeFx;
class CKQuakeCameraLauncher;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CKVibrationData;
struct GfxAnimation;

class CKHkZendraGameRace : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameRace, CKHkZendraGame, kFamilyHook, 143)
 public:
  static_assert(kTypeId == 9154);
  static constexpr std::uint16_t kMsgClaimQuery = 0x2666;
  static constexpr std::uint8_t kCompetitors = 12;
  static constexpr std::uint8_t kDrivers = 3;
  static constexpr std::uint8_t kRows = 12;
  static constexpr std::uint8_t kLists = 11;
  // The input service's block of each prompt row, in row order: run 1, run 2, dive 1 and 2 of
  // character sets 0-2 (1, 1, 1, 2, 2, 2), duel buttons 1 and 2 of competitor 1, then of 2.
  static constexpr std::uint32_t kRowBlocks[kRows] = {28, 29, 18, 20, 22, 19, 21, 23, 24, 26, 25, 27};
  enum Row : std::uint8_t { kRowRun = 0, kRowDive = 2, kRowDuel = 8 };

  enum State : std::uint32_t {
    kBlocks = 0,
    kFalseStart = 1,
    kRacing = 2,
    kDuel = 3,
    kFinalStretch = 4,
    kFinished = 5,
  };
  enum List : std::uint8_t {
    kListOver = 0,
    kListFirstAhead = 1,
    kListSecondAhead = 2,
    kListDraw = 3,
    kListFalseStart = 4,
    kListGo = 5,
    kListFinalStretch = 6,
    kListStopped = 7,
    kListCommentary = 8,
    kListCrossed = 9,
    kListScaleRestored = 10,
  };
  enum Sound : std::uint8_t { kSoundShove = 3, kSoundImpact = 4, kSoundCrossed = 5, kSounds = 6 };
  enum Animation : std::uint8_t {
    kAnimStand = 0,
    kAnimSlow = 1,
    kAnimShove1 = 4,
    kAnimShoved1 = 6,
    kAnimDive = 8,
    kAnimOverlay = 9,
    kAnimWinner = 10,
    kAnimLoser = 11,
  };
  enum CameraPoint : std::uint8_t {
    kCamBlocks = 0,
    kCamFollowOffset = 1,
    kCamFalseStartOffset = 2,
    kCamFinish = 3,
    kCamFinishTarget = 4,
    kCamEnd = 5,
    kCameraPoints = 6,
  };
  enum Particle : std::uint8_t { kDust1 = 0, kDust2 = 1, kImpact = 2, kParticles = 3 };

  // One runner's run-time state.
  struct Runner {
    CKHkHero* m_pHero = nullptr;
    std::uint8_t m_u8HeroIndex = 0;
    std::uint8_t m_u8Set = 0;  // character set: hero index / 4
    CKVector3 m_vPosition{};
    race::Speeds m_Speeds;
    float m_fFinishTime = 0.0f;
    float m_fTopSpeed = 0.0f;
    float m_fHeight = 0.0f;
    std::uint8_t m_u8FalseStarts = 0;
    std::int32_t m_i32Points = 0;
    bool m_bDived = false, m_bFinished = false, m_bStopped = false;
    bool m_bShover = false;    // shoved the other in this duel
    bool m_bDuelOpen = false;
    bool m_bShoveDone = false;  // its shove animation has played
    bool m_bImpactDone = false;
    // Presentation: the animation playing on each driver (-1 none), the run cycle.
    std::int8_t m_as8Playing[kDrivers] = {-1, -1, -1};
    race::RunCycle m_Cycle;
    float m_fOverlayWeight = 0.0f;
    float m_fBodyTime = 0.0f;
  };

  ~CKHkZendraGameRace() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnRestart() override;
  void OnAfterRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  bool IsEndSequenceDone() override;

  // One frame: `dt` scaled seconds at game time `now`; `clockRuns` while the time scale is above 0.
  void Step(float now, float dt, bool clockRuns);
  // The competitors chosen and placed on their lane starts (activation and restart).
  void ChooseRunners();
  // The set-up of 0x955, then the start from the blocks.
  void SetUp();
  void StartFromBlocks();
  // The release of 0x940 and deactivation.
  void ReleaseRunners();
  float Distance(std::uint8_t runner) const;
  bool IsHuman(std::uint8_t runner) const { return runner == 0 || !m_bComputer; }

  // ---- presentation (race_presentation.cpp) ----
  void ShowRow(std::uint8_t row);
  void HideRow(std::uint8_t row);
  void HideAllRows();
  void StepPrompts();
  void ResetDrivers();
  // Fades the overlay drivers out at once (the race's set-up and its stop): the hero's own arms show.
  void ClearOverlays();
  void StepAnimations(float dt);
  void StepShoveImpact();
  void StepCamera(float dt);
  void PlaceDust();
  void PlayRunnerSound(std::uint8_t runner, std::uint8_t sound);
  // The point on the screen (0..1 both ways) through the viewport; false without one.
  virtual bool ProjectToScreen(const CKVector3& point, float* x, float* y);

  // ---- record ----
  CKVector3 m_vRunDirection{0.0f, 0.0f, 1.0f};
  CKVector3 m_avLaneDirection[race::kRunners] = {};  // competitor 1's, competitor 2's
  CKVector3 m_vStartLine{};
  CKVector3 m_avLaneStart[race::kRunners] = {};
  float m_fLaneDistance = 0.0f;
  float m_fWalkTime = 0.0f;
  float m_fAfterFreezeScale = 1.0f;
  float m_fCycleT1 = 0.0f, m_fCycleT2 = 0.0f;
  float m_fStragglerDistance = 0.0f;
  float m_fCameraSwitch = 0.0f;
  float m_fDuelTriggerTime = 0.0f;
  float m_fEndDelay = 0.0f;
  float m_fDuelDistance = 0.0f;
  float m_fDiveMinimum = 0.0f;
  float m_fDiveBoost = 0.0f;
  float m_fOverlayCap = 0.0f;
  std::uint16_t m_u16FalseStartThreshold = 1000;
  float m_fBestTime = 0.0f, m_fWorstTime = 0.0f;
  std::uint8_t m_u8ComputerByte = 0;
  float m_afMinSpeed[race::kRunners] = {};
  race::Level m_aLevels[race::kLevels];
  float m_fTrackLength = 0.0f;
  std::uint8_t m_u8Controllers = 0;  // k
  CKBase* m_apModelParts[kCompetitors] = {};
  std::vector<CKBase*> m_apControllers[kCompetitors];  // k each
  CAnimationDictionary* m_apAnimationSets[kCompetitors] = {};
  CKVector3 m_avCamera[kCameraPoints] = {};
  CKCameraBase* m_pCamera = nullptr;
  float m_fCameraHeight = 0.0f;
  CKBase* m_apParticles[kParticles] = {};
  CKEventList m_aLists[kLists];
  CKBase* m_pClaimAnswer = nullptr;
  CKSoundDictionaryID* m_apSounds[race::kRunners] = {};
  std::uint8_t m_u8Icons = 0;  // m
  std::vector<CKBase*> m_apIconData[kRows];  // m each
  CKVector3 m_avRowPosition[kRows] = {};
  float m_fIconSize = 0.0f, m_fIconSpacing = 0.0f;
  CKQuakeCameraLauncher* m_pQuake = nullptr;
  CKSekensLauncherCpnt* m_pCommentary = nullptr;
  CKVibrationData* m_pVibration = nullptr;

  // ---- run time ----
  std::uint32_t m_u32State = kBlocks;
  Runner m_aRunners[race::kRunners];
  bool m_bRunning = false, m_bGo = false, m_bComputer = true, m_bScored = false, m_bEnded = false;
  bool m_bLastFalseStartByFirst = false;
  bool m_bCameraOn = false;
  float m_fWalkTimer = 0.0f;
  std::uint8_t m_u8FalseStarts = 0;
  float m_fDuelTimer = 0.0f;
  std::uint8_t m_u8DuelButton = 0;
  float m_fTapTimer = 0.0f;
  float m_fEndTimer = 0.0f;
  float m_fComputerDuelTimer = 0.0f;
  float m_fFalseStartDelay = 0.0f;
  std::uint8_t m_u8TapChance = 0;
  float m_fStartTime = 0.0f;
  std::uint8_t m_u8Level = 0;
  race::Level m_Level;
  float m_afGain[race::kRunners] = {};
  float m_afItems[race::kRunners][race::kItems] = {};
  // The twelve prompt rows' blocks (activation) and the eight active blocks of the set-up.
  CKInputBlock* m_apRowBlocks[kRows] = {};
  CKInputBlock* m_apRun[race::kRunners] = {};
  CKInputBlock* m_apDive[race::kRunners] = {};
  CKInputBlock* m_apDuel[race::kRunners][2] = {};
  bool m_abRowShown[kRows] = {};
  std::vector<CKInputIconNodeFx*> m_apRowIcons[kRows];  // m each after AfterLoad
  // Three blend drivers per hero index, built after loading.
  CKBlendDriver m_aDrivers[kCompetitors][kDrivers];
  // The finish freeze.
  std::uint32_t m_u32FrozenFrames = 0;
  bool m_bFrozen = false, m_bCommentaryPlayed = false, m_bScaleRestored = false;
  std::int32_t m_i32Commentary = 0;
  std::int8_t m_s8FirstFinisher = -1;
  // Presentation.
  std::uint8_t m_u8Followed = 0;
  float m_fSwitchTimer = 0.0f;
  bool m_bStragglerDone = false;
  bool m_bCameraArrived = false;
  float m_fDuelOverlay = 0.0f;

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override {}
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  template <class Io>
  bool Record(Io& io);
  bool FreeEvent() const;
  void TakeRowBlocks();
  void TakeActiveBlocks();
  void StopActiveBlocks();
  bool Performed(CKInputBlock* block);
  void FireList(std::uint8_t list);
  void SetTimeScale(float scale);
  void FalseStart(std::uint8_t runner);
  void StepBlocks(float now, float dt);
  void StepWalk(float dt);
  void StepRunner(std::uint8_t runner, float now, float dt, bool clockRuns);
  void StepDuel(float dt);
  void StepDuelPresses(std::uint8_t runner, float dt);
  void ResolveShove(std::uint8_t shover);
  void ReopenDuel();
  void EnterFinalStretch();
  void StepAfterFinish(std::uint8_t runner, float dt);
  void StepFreeze();
  void StepEnd(float dt);
  void ScoreRaceNow();
  void PlaceRunner(std::uint8_t runner);
  CKVector3 FinishPoint(std::uint8_t runner) const;
  void Commentary(const std::int32_t* choices, std::uint32_t count);
};
