#pragma once
// CKHkZendraGameChar: the chariot race (family 2, class 133, type 8514). Two
// chariots (CKHkChar) stand side by side at the start point while the race
// scrolls the track towards them: six slots of 30 units recycled along a piece
// sequence, obstacles and bonuses (crumbly zones) spawned ahead at random, and
// targets that bonuses release and that a driver hits with the button shown on
// them. The race ends at time up or when a chariot is wrecked; the healthier
// chariot wins. The race also drives the event camera (modes 0 fixed, 1 target,
// 2 leap bands in slow motion, 3 wreck in slow motion, 4 end), the commentary
// and the effects and sounds the chariots ask for. Five score items a player:
// 0 difficulty, 1 remaining time, 2 targets hit, 3 winner, 4 health.
// chariot_rules.h holds the arithmetic; docs/events.md describes the record.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "input_logic/input_block.h"
#include "game/events/chariot_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKCameraBase;
class CKHkChar;
class CKHkCrumblyZone;
class CKQuakeCameraLauncher;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGHotSpot;

class CKHkZendraGameChar : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameChar, CKHkZendraGame, kFamilyHook, 133)
 public:
  static_assert(kTypeId == 8514);
  static constexpr std::uint16_t kMsgWorkOn = 0x956;
  static constexpr std::uint16_t kMsgWorkOff = 0x957;
  static constexpr std::uint8_t kItems = 5;
  static constexpr std::uint8_t kTargets = 3;
  static constexpr std::uint8_t kEffects = 23;
  static constexpr std::uint8_t kShakes = 5;
  enum Shake : std::uint8_t { kShakeClash = 0, kShakeWall = 1, kShakeCrash = 2, kShakePickup = 3, kShakeLashHit = 4 };
  enum List : std::uint8_t {
    kListEnd = 0,
    kListPlayer1Wins = 1,
    kListPlayer2Wins = 2,
    kListEqual = 3,
    kListStart = 4,
    kListLeap = 5,
    kListLanding = 6,
    kLists = 7,
  };
  enum CameraMode : std::uint8_t { kCameraFixed = 0, kCameraTarget = 1, kCameraLeap = 2, kCameraWreck = 3, kCameraEnd = 4 };
  enum WheelEffect : std::uint8_t { kWheelScrape = 0, kWheelRam = 1, kWheelShove = 2 };

  struct CameraPair {
    CKVector3 m_vPosition{};
    CKVector3 m_vTarget{};
  };
  struct LeapBandRecord {
    CKVector3 m_avPosition[2] = {};
    CKVector3 m_avTarget[2] = {};
    float m_fDuration = 0.0f;
  };

  ~CKHkZendraGameChar() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void OnAfterRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  bool IsEndSequenceDone() override;

  // One frame at level time `now`, `dt` seconds long (Update's body).
  void Step(float now, float dt);
  void ResetRace();

  // ---- what the chariots ask ----
  void PlayEffect(std::uint8_t effect, const CKVector3& at);
  void PlayParticleEffect(std::uint8_t which, const CKVector3& at);
  void PlayWheelEffect(std::uint8_t which, const CSGHotSpot* wheel);
  void PlaySoundAt(std::uint8_t sound, const CKVector3& at, float volume);
  void StopSound(std::uint8_t sound);
  void LaunchShake(std::uint8_t shake);
  void FireList(std::uint8_t list);
  // Mode with side 0 or 1 (which of the mode's records); the same mode again does nothing.
  void SetCameraMode(std::uint8_t mode, std::uint8_t side);
  void ShowHealthGauge(std::uint8_t player, float value);
  // A kind-1 obstacle within its half width + 1 of x and within its depth window ahead of depth z.
  bool ObstacleAt(float x, float z) const;
  // The first target in phase 1, in order 0-2, whose button is among the pressed ones (bit b for
  // button b); -1 when none.
  std::int32_t TargetForButtons(std::uint8_t pressed) const;
  void CountHit(std::uint8_t player);
  // Phase change of target t; `at` (optional) is where it goes or its stored end point.
  void SetTargetPhase(std::uint8_t target, std::uint8_t phase, const CKVector3* at);
  void PlaceTarget(std::uint8_t target, const CKVector3& at);
  // The lash node from the hand H out to target 0's end point by `fraction`.
  void StretchLash(const CKVector3& hand, float fraction, bool retracting);
  // Target 1's particle burst towards `towards`.
  void EmitBurst(const CKVector3& towards);
  void Finish(std::uint8_t side, std::uint8_t wreckPlayer);
  CKVector3 GetSwingPoint() const;
  float GetTrackHeight() const { return m_vStart.y; }
  // 0 outside the leap camera's second band; there 1 for the leaping chariot and 2 for the other.
  std::uint8_t LeapBandRole(const CKHkChar* chariot) const;

  // ---- computer driver queries ----
  // A kind-1 obstacle between x0 and x1 (within 1 of either) in the 30 units ahead of the start line.
  bool ObstacleBetween(float x0, float x1) const;
  // A bonus at depth start z + `ahead` (within 1) farther than the half width from x; its x.
  bool BonusAhead(float x, float ahead, float* bonusX) const;
  // A shown target older than `minimumAge` (any with 0); its index or -1.
  std::int32_t ShownTarget(float minimumAge) const;
  // The nearest kind-1 obstacle ahead of z in x's lane (half width + 1, closer than 45 ahead of the
  // start line); its x.
  bool ObstacleInLane(float x, float z, float* obstacleX) const;

  // ---- target icons ----
  // The effect service's input icons (node type 90, event key 0) floating over a flying target,
  // one for each leading player, showing the glyph of the control bound to the target's button.
  static constexpr float kIconRise = 1.0f;      // world units above the target
  static constexpr float kIconSpacing = 0.08f;  // screen units between two players' icons
  static constexpr float kIconSize = 0.08f;     // the icons' size, as the other events' key rows
  CKInputIconNodeFx* GetTargetIcon(std::uint8_t target, std::uint8_t player) const {
    return target < kTargets && player < 2 ? m_apTargetIcons[target][player] : nullptr;
  }

  // ---- record ----
  CKVector3 m_vStart{};
  CameraPair m_FixedCamera, m_TargetCamera;
  LeapBandRecord m_aLeapBands[3];
  CameraPair m_aWreckCamera[2];  // per side: position (x relative to the body); the targets are unused
  float m_fWreckCameraTime = 0.0f;
  CameraPair m_aEndCamera[2];
  float m_fEndTime = 0.0f;
  float m_fSlowMotion = 1.0f;
  float m_fTrackSpeed = 0.0f;
  std::uint32_t m_u32LoopStart = 0, m_u32LoopEnd = 0;
  float m_fSpawnMin = 0.0f, m_fSpawnMax = 0.0f;
  std::uint8_t m_u8CentreChance = 0, m_u8EdgeChance = 0;
  float m_fCentreOffset = 0.0f, m_fCentreSpread = 0.0f, m_fSideOffset = 0.0f, m_fSideSpread = 0.0f;
  float m_fHalfWidth = 0.0f, m_fDepthWindow = 0.0f;
  float m_fFlightAmplitude = 0.0f, m_fFlightFrequency = 0.0f, m_fFlightSpeed = 0.0f;
  std::uint8_t m_u8BurstCount = 0;
  float m_fBurstSize = 0.0f, m_fBurstSpread = 0.0f;
  float m_fLashModelLength = 1.0f, m_fLashTime = 0.0f, m_fTarget1Scale = 1.0f;
  float m_fThrowSpeed = 0.0f, m_fThrowCeiling = 0.0f, m_fFallSpeed = 0.0f, m_fReserved32 = 0.0f;
  float m_fTimeLimit = 0.0f, m_fWreckExtraDepth = 0.0f, m_fObstacleFade = 0.0f, m_fTargetFade = 0.0f;
  CSGHotSpot* m_pSwingPoint = nullptr;
  CKHkChar* m_apChariots[2] = {};
  std::uint32_t m_u32Pieces = 0;                // n
  std::vector<CKBase*> m_aSlotPieces[chariot::kSlots];     // n piece nodes a slot
  std::vector<CKBase*> m_aSlotMeshes[chariot::kSlots];     // and their collision meshes
  std::vector<std::uint32_t> m_Sequence;        // m
  std::vector<CKHkCrumblyZone*> m_Obstacles;    // k
  CAnimationDictionary* m_apTargetSets[2] = {};
  CKBase* m_apTargetNodes[kTargets] = {};
  CKCameraBase* m_pCamera = nullptr;
  CKBase* m_pLeapEffect = nullptr;
  CKQuakeCameraLauncher* m_apShakes[kShakes] = {};
  CKBase* m_pBurstEmitter = nullptr;
  CKBase* m_apEffects[kEffects] = {};
  CKBase* m_apWheelEffects[4] = {};
  CKBase* m_apParticleEffects[2] = {};
  CKBase* m_apReserved51[8] = {};
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_aLists[kLists];
  CKSekensLauncherCpnt* m_pCommentary = nullptr;
  float m_afLeadThresholds[3] = {};

  // ---- run time ----
  std::uint8_t m_u8CameraMode = kCameraFixed;
  std::uint8_t m_u8CameraSide = 0;
  std::uint8_t m_u8EndSide = 0, m_u8WreckPlayer = 0;
  float m_fModeStart = 0.0f, m_fModeTime = 0.0f;
  bool m_bIdle = true, m_bFinished = false, m_bEndTimeOver = false, m_bEndShown = false, m_bEndReported = false;
  bool m_bCameraFlag = false, m_bWork = true;
  std::int32_t m_i32Commentary = -1;
  std::int32_t m_ai32Total[2] = {};
  float m_afItems[2][kItems] = {};
  std::uint32_t m_u32FrontSlot = 0, m_u32Position = 0;
  std::uint32_t m_au32SlotPiece[chariot::kSlots] = {};
  float m_afSlotDepth[chariot::kSlots] = {};
  std::vector<std::uint32_t> m_Active;  // indices of the active obstacles
  std::vector<float> m_afAlpha, m_afAlphaFloor;
  std::uint8_t m_au8TargetPhase[kTargets] = {};
  std::uint8_t m_au8TargetButton[kTargets] = {};
  CKVector3 m_avTargetEnd[kTargets] = {};
  CKVector3 m_avTargetAt[kTargets] = {};
  float m_afTargetAge[kTargets] = {};
  std::uint8_t m_au8TargetAnimation[kTargets] = {0xFF, 0xFF, 0xFF};
  float m_fThrowVelocity = 0.0f;
  float m_fLastSpawn = 0.0f;
  float m_fTarget1Alpha = 0.0f, m_fTarget1Floor = 0.0f;
  float m_fStartTime = 0.0f;
  float m_fNow = 0.0f;
  CKVector3 m_vCameraPosition{}, m_vCameraTarget{};
  std::uint32_t m_au32EffectPlays[kEffects] = {};
  std::uint32_t m_au32WheelEffectPlays[3] = {};
  std::uint32_t m_au32ParticlePlays[2] = {};
  std::uint32_t m_u32Bursts = 0;
  bool m_bCameraUser = false;
  bool m_bLeapEffectOn = false;
  bool m_bSmoothAfterCut = false;

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override { Finish(0, 0); }

 private:
  bool FreeEvent() const;
  void SetTimeScale(float scale);
  void ComputeResults();
  void StepTrack(float dt);
  void StepObstacles(float now, float dt);
  void ResetObstaclesAndTargets();
  void Spawn(float now);
  void StepTargets(float dt);
  void StepCamera(float now, float dt);
  void PlacePiece(std::uint32_t slot, std::uint32_t piece, float depth);
  void ShowPiece(std::uint32_t slot, bool shown);
  bool AnyChariotLeaping() const;
  void ShowTargetIcons(std::uint8_t target);
  void RemoveTargetIcons(std::uint8_t target);

  CKInputIconNodeFx* m_apTargetIcons[kTargets][2] = {};
  CKInputIconFxData m_IconData;  // the icons' size and font (the record names no icon data)
  // Each leader's target button, as the block whose glyph its icon shows.
  CKInputBlockSingleAction m_aTargetButtons[2];
};
