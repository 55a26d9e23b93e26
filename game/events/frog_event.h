#pragma once
// CKHkZendraGameFrog: the frog event (family 2, class 128, type 8194). Two
// competitors stand in two facing zones with a middle zone between them and
// kick frog balls and bombs (event_balls.h) into each other's zone until the
// clock runs out. Every running frame the event counts the balls lying in each
// zone and shows the counts as the scores (player 1 scores the balls in the
// first zone, player 2 those in the second; a ball in neither counts for the
// second), refills a zone that became empty with frog balls, blows up bombs
// whose fuse ran out and puts them back on the other side, slides its camera
// towards the side holding more balls and launches commentary as the balance
// swings. At time up it decides the outcome. Without a second human player it
// steers the second hero itself (the computer opponent, frog_opponent.cpp).
// frog_rules.h holds the arithmetic. Main thread only.

#include <cstdint>

#include "core/world/ramp.h"
#include "game/events/frog_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

class CKCameraBase;
class CKHkCrapombeBall;
class CKHkFrogBall;
class CKHkHero;
class CKHkHeroBall;
class CKOBB;
class CKSekensLauncherCpnt;
class CParticlesNodeFx;

class CKHkZendraGameFrog : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameFrog, CKHkZendraGame, kFamilyHook, 128)
 public:
  static_assert(kTypeId == 8194);
  static constexpr std::uint32_t kMaxBalls = 255;
  enum ZoneIndex : std::uint8_t { kZoneFirst = 0, kZoneSecond = 1, kZoneMiddle = 2, kZones = 3 };
  // Bits of the flags byte: the event's and the opponent's.
  static constexpr std::uint8_t kFlagTurning = 0x01, kFlagReadyToAim = 0x02, kFlagEnded = 0x04,
                                kFlagWaiting = 0x08, kFlagNearEdge = 0x10, kFlagRunning = 0x20,
                                kFlagPrepared = 0x40;
  enum OpponentState : std::uint8_t {
    kSeek = 0,
    kApproach = 1,
    kCarry = 2,
    kAimFirst = 3,
    kAimSecond = 4,
    kWait = 6,
  };
  static constexpr float kApproachPeriod = 0.5f;
  static constexpr float kWaitTime = 1.0f;
  static constexpr float kTurnRadius = 20.0f;

  struct ZoneRecord {
    CKOBB* m_pBox = nullptr;
    CKVector3 m_vCentre{0.0f, 0.0f, 0.0f};
    CKVector3 m_vHalf{0.0f, 0.0f, 0.0f};
  };

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The hook's record, then in mode 0 the event's 42 fields; 0, logged, when it is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnStart() override;
  void OnAfterRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  bool IsEndSequenceDone() override;

  // Update's body, `step` seconds long.
  void Step(float step);
  // The zone test against a zone's box (its world matrix), or its record when it has none.
  bool IsInsideZone(std::uint8_t zone, const CKVector3& point) const;
  // The ball respawned at a random place of the zone and turned about the vertical.
  void PlaceBall(CKHkHeroBall* ball, std::uint8_t zone);
  // A fresh fuse, the record's blink threshold and rate for a placed bomb.
  void ArmBomb(CKHkCrapombeBall* bomb);
  // Balls (frog balls first, then bombs) and their count.
  CKHkHeroBall* BallAt(std::uint32_t index) const;
  std::uint32_t BallCount() const { return m_u32FrogCount + m_u32BombCount; }
  // The camera placed with the ratio's value.
  void PlaceCamera();
  void StepCamera(float step);
  // The end at time up.
  void End();

  // ---- the computer opponent (frog_opponent.cpp) ----
  void SetUpOpponent();
  void StepOpponent(CKClock* frame, float step);
  void ComputeThrowBands();
  void ReleaseOpponent(bool unlockSwitch);
  bool IsPickable(const CKHkHeroBall* ball, bool heightLimit) const;
  CKHkHeroBall* NearestPickable() const;
  CKHkHeroBall* HeldByOpponent() const;
  CKHkHeroBall* Candidate() const;
  void Approach(CKHkHeroBall* ball);
  void WalkTo(const CKVector3& point, const CKVector3* facing);
  void HoldPlace();
  void WalkToBestWaypoint();
  void Carry();
  void Aim(bool arrived, float step);
  void Throw(CKHkHeroBall* ball);
  const frog::OpponentStage& Stage() const;

  // ---- record ----
  std::uint8_t m_u8FrogsAtStart = 0, m_u8BombsAtStart = 0, m_u8RefillCount = 0, m_u8Reserved = 0;
  float m_fFuseMin = 0.0f, m_fFuseMax = 0.0f, m_fBlinkThreshold = 0.0f, m_fBlinkFrequency = 0.0f,
        m_fBlinkStep = 0.0f, m_fDropHeight = 0.0f, m_fDuration = 0.0f, m_fSplashOffset = 0.0f,
        m_fNearGroundBand = 0.0f, m_fNearGroundDrop = 0.0f;
  CKHkFrogBall* m_apFrogs[kMaxBalls] = {};
  std::uint32_t m_u32FrogCount = 0;
  CKHkCrapombeBall* m_apBombs[kMaxBalls] = {};
  std::uint32_t m_u32BombCount = 0;
  std::uint32_t m_au32ReservedA[3] = {}, m_au32ReservedB[3] = {};
  float m_fNetHeight = 0.0f;
  ZoneRecord m_aZones[kZones];
  float m_fPickUpHeight = 0.0f;
  frog::OpponentStage m_aStages[frog::kStages];
  float m_fWeightPerBall = 0.0f, m_fWeightPerDistance = 0.0f, m_fTurnDuration = 0.0f, m_fPickUpRange = 0.0f;
  CKCameraBase* m_pCamera = nullptr;
  CKVector3 m_vSecondPoint{0.0f, 0.0f, 0.0f};
  float m_fRatioLow = 0.0f, m_fRatioHigh = 100.0f;
  CKVector3 m_vFirstPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFirstDirection{0.0f, 0.0f, 0.0f};
  CKVector3 m_vSecondDirection{0.0f, 0.0f, 0.0f};
  CKSmoothApproach m_Ratio{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  CParticlesNodeFx* m_pSplash = nullptr;
  CKBase* m_apExplosions[2] = {};
  CKEventList m_aLists[frog::kLists];
  CKSekensLauncherCpnt* m_pCommentary = nullptr;
  std::uint8_t m_u8CommentaryStep = 1;

  // ---- run time ----
  CKHkHero* m_apHeroes[2] = {};
  std::uint8_t m_au8HeroIndex[2] = {0, 1};
  bool m_bTwoPlayers = false;
  CKVector3 m_avSavedPosition[2] = {}, m_avSavedFacing[2] = {};
  // Counted in 16 bits: a list holds up to 255 balls and a zone may hold more than 255 of both lists.
  std::uint16_t m_u16FirstCount = 0, m_u16SecondCount = 0;
  std::uint16_t m_u16PreviousFirst = 0, m_u16PreviousSecond = 0;
  std::uint8_t m_u8Stage = 0;
  std::int16_t m_i16Marker = 0;
  std::uint8_t m_u8Commentary = 0;
  bool m_bCommentaryLaunched = false;
  float m_fBalance = 0.5f;
  CKVector3 m_avCameraPoint[2] = {};
  CKVector3 m_vMiddle{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Flags = 0;
  float m_aafItems[2][frog::kItems] = {};
  bool m_bFailed = false;
  std::uint32_t m_u32Explosions = 0;  // bombs blown up since the start (the log's and the tests')
  bool m_abGrounded[2 * kMaxBalls] = {};  // each ball's ground bit at the last count (frog balls, then bombs)
  std::uint32_t m_u32Splashes = 0;         // splashes since the start (the tests')

  // ---- opponent state ----
  CKHkHero* m_pOpponent = nullptr;
  std::uint8_t m_u8OwnZone = kZoneSecond;
  CKHkHeroBall* m_pTarget = nullptr;
  CKVector3 m_vThrowAxis{0.0f, 0.0f, 1.0f};
  std::uint8_t m_u8State = kSeek;
  float m_fApproachTimer = 0.0f;
  float m_fWaitTimer = 0.0f;
  frog::Band m_aBands[2];
  CKVector3 m_avWaypoints[16] = {};
  float m_fTurnTotal = 0.0f, m_fTurnElapsed = 0.0f;
  CKVector3 m_vTurnStart{0.0f, 0.0f, 1.0f};
  std::uint32_t m_u32Throws = 0;

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override;
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  bool FreeEvent() const;
  void TakeCompetitors();
  void SetActionsBlocked(bool on);
  void HideAllBalls();
  void ResetCamera();
  void FireList(std::uint8_t list);
  void LaunchCommentary(std::uint8_t index);
  void CountBalls();
  void Refill();
  void Explode(CKHkCrapombeBall* bomb);
  void StartExplosion(CKBase* data, const CKVector3& point);
  void Splash(const CKVector3& point, const CKVector3& normal);
};
