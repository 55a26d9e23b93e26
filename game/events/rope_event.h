#pragma once
// CKHkZendraGameRope: the tug of war (family 2, class 141, type 9026). Two
// competitors hold a rope across a centre line. In periods of shrinking length a
// pose is drawn and each competitor performs that pose's input block; what they
// perform becomes pulling force. Once a second the force difference sets how
// fast the rope, and both competitors with it, slides toward the weaker side,
// and the centre marker's offset scores small and big points. A competitor
// dragged onto the centre line loses at once; otherwise the countdown ends the
// bout and points decide. With one human player the computer pulls for
// competitor 2 with forces drawn within its level's bounds. rope_rules.h holds
// the arithmetic. Competitor 1 is index 0 everywhere below.

#include <cstdint>

#include "core/world/ramp.h"
#include "game/events/rope_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKCameraBase;
class CKHkHero;
class CKInputBlock;
class CKInputIconNodeFx;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;

class CKHkZendraGameRope : public CKHkZendraGame {
  K_CLASS(CKHkZendraGameRope, CKHkZendraGame, kFamilyHook, 141)
 public:
  static_assert(kTypeId == 9026);
  static constexpr std::uint16_t kMsgClaimQuery = 0x2666;
  static constexpr std::uint8_t kCompetitors = 12;
  static constexpr std::uint8_t kLists = 5;
  enum List : std::uint8_t { kListOver = 0, kListFirstAhead = 1, kListSecondAhead = 2, kListDraw = 3, kListGo = 4 };
  enum Sound : std::uint8_t { kSoundRope = 0, kSoundEffort = 1, kSoundShout = 4, kSoundFall = 7 };
  enum Node : std::uint8_t { kNodeRope = 0, kNodePiece1 = 1, kNodePiece2 = 2, kNodeMarker = 3, kNodes = 4 };
  enum Particle : std::uint8_t {
    kBurstPulled = 0,
    kSmallPoint1 = 1,
    kBigPoint1 = 2,
    kSmallPoint2 = 3,
    kBigPoint2 = 4,
    kFall1 = 5,
    kFall2 = 6,
    kParticles = 7,
  };
  static constexpr std::uint32_t kMaxScreenPoints = 64;

  ~CKHkZendraGameRope() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnAfterRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  bool IsEndSequenceDone() override;

  // One frame: `dt` seconds at game time `now` (Update's body).
  void Step(float now, float dt);
  // Competitors taken, held and the bout reset (activation, restart, and a stage prepared without them).
  void SetUpCompetitors();
  void ResetBout();
  // Competitor c's hero x where the event placed it (its hot spot 0 when it has one).
  float LossX(std::uint8_t c) const;
  // The point on the screen (0..1, y down) through the viewport; false without one.
  virtual bool ProjectToScreen(const CKVector3& point, float* x, float* y);

  // ---- record ----
  CKVector3 m_vCentre{};
  float m_fMiddleLength = 0.0f, m_fSideLength = 0.0f;
  CKVector3 m_vCameraPosition{}, m_vCameraTarget{};
  float m_fFollowDistance = 0.0f;
  CKVector3 m_vMarker{};
  float m_fSlide = 0.0f;  // k
  float m_fLosingDistance = 0.0f;
  std::uint8_t m_u8StrongPull = 0;
  std::uint8_t m_u8Unused69 = 0;
  std::uint8_t m_u8ShoutChance = 0;
  float m_fShoutSpread = 0.0f;
  float m_fMinPeriod = 0.0f, m_fFirstPeriod = 0.0f, m_fShortening = 0.0f, m_fDuration = 0.0f;
  rope::Level m_aLevels[rope::kLevels];
  float m_afUnused[6] = {};
  CAnimationDictionary* m_pRopeAnimations = nullptr;
  CAnimationDictionary* m_apAnimationSets[kCompetitors] = {};
  CKBase* m_apNodes[kNodes] = {};
  CKCameraBase* m_pCamera = nullptr;
  CKBase* m_apParticles[kParticles] = {};
  CKBase* m_apPromptData[4] = {};
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_aLists[kLists];
  CKBase* m_pClaimAnswer = nullptr;
  CKSekensLauncherCpnt* m_pCommentary = nullptr;

  // ---- run time ----
  CKHkHero* m_apHeroes[2] = {};
  std::uint8_t m_au8HeroIndex[2] = {0, 1};
  bool m_bComputer = true;  // competitor 2 is the computer (one human leader)
  std::uint8_t m_u8Pose = 0;
  std::int8_t m_as8Force[2] = {};
  CKRamp m_aRamps[2] = {};
  std::uint8_t m_u8Level = 0;
  float m_fStartTime = 0.0f, m_fPeriodLength = 0.0f, m_fNextPeriod = 0.0f, m_fNextEvaluation = 0.0f;
  // Bout running clear means "go" has come and the next frame starts the bout.
  bool m_bBoutRunning = true, m_bCameraOwned = false, m_bTimeUp = false, m_bEnded = false;
  bool m_abDone[2] = {}, m_abAnimationEnded[2] = {};
  std::uint8_t m_au8PreviousState[2] = {}, m_au8State[2] = {};
  float m_afStateTime[2] = {};  // seconds in the state (the animation's time when it has none)
  CKInputIconNodeFx* m_apPrompts[2] = {};
  CKInputBlock* m_apBlocks[2] = {};
  std::uint32_t m_au32Points[2] = {};
  std::int32_t m_i32Commentary = -1;
  float m_afItems[2][rope::kItems] = {};
  CKVector3 m_avPosition[2] = {};  // where the event holds each competitor
  bool m_bRopeEnding = false;

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override;
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  template <class Io>
  bool Record(Io& io);
  bool FreeEvent() const;
  std::uint8_t CharacterSet(std::uint8_t c) const;
  void PlaceCompetitor(std::uint8_t c);
  void NewPeriod(float now);
  void ShowPrompts();
  void HidePrompts();
  void StepForce(std::uint8_t c, float now);
  void Lose(std::uint8_t loser, float now);
  void Evaluate(float now);
  void StepAnimation(std::uint8_t c, float dt);
  void LayRope();
  void StepCamera();
  void EndBout();
  void PlaceParticle(std::uint8_t particle, const CKVector3& at);
  void PlaySoundAt(std::uint8_t sound, const CKVector3& at);
  void RopeAnimation(std::uint8_t entry, bool blend);
  CKVector3 HandPoint(std::uint8_t c, std::uint8_t spot) const;
  void FireList(std::uint8_t list);
  std::uint32_t Weight(std::uint8_t item);
};
