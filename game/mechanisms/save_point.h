#pragma once
// Save points. CKHkSavePoint (family 2, class 24) is a checkpoint altar: closed (its fade
// node dim) until heroes come near while the game flow allows it (game flag 0x80000 or 0x40),
// then it opens (animation, beam, looping sound, a sequence) and closes again when they leave.
// A leader stepping onto the open altar's platform starts its ceremony: each taking part hero
// walks to its entry spot, along a curve onto its kneel spot and kneels; the altar then closes
// (closing sound, an optional camera switch), its spawn point becomes the game structure's
// current one, and the heroes are given back. It writes no file.
// CKSavePointCpnt (family 6, class 12) drives the altar's burst, beam and glow particle nodes
// and holds the offsets of the path-finding box marked under the altar.
//
// Phases: 0 idle, 1 gathering, 2 leaving, 3 closing, 4 releasing, 5 dispersing.
// Altar states: 0 open, 1 opening, 2 closed, 3 closing.
// Hero states (per team index below N): 7 free (6 counts as free), 1 walking to the entry
// spot, 3 on the curved walk, 2 stepping onto the kneel spot, 4 in place, 5 kneeling, 0 done.
// Main thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CAnimatedNode;
class CAnimationDictionary;
class CKClock;
class CKCollisionObject;
class CKGameSpawnPoint;
class CKGrpHero;
class CKHkHero;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGHotSpot;
struct GfxAnimation;

class CKSavePointCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKSavePointCpnt, CKMecaBaseCpnt, kFamilyComponent, 12)
 public:
  static_assert(kTypeId == 774);
  // Mode 0: burst, beam and glow references, then burst height, x1, x2, z1, z2.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  void PlaceBurst(const CKVector3& point);
  void FireBurst();
  void AddBeamPoint(const CKVector3& point);
  void SetGlow(bool on);
  void PlaceGlow(const CKVector3& point);

  CKObject* m_pBurst = nullptr;
  CKObject* m_pBeam = nullptr;
  CKObject* m_pGlow = nullptr;
  float m_fBurstHeight = 0.0f;
  float m_fX1 = 0.0f, m_fX2 = 0.0f, m_fZ1 = 0.0f, m_fZ2 = 0.0f;
  // Beam points queued, for the log and the tests.
  std::uint32_t m_u32BeamPoints = 0;
};

class CKHkSavePoint : public CKHkMeca {
  K_CLASS(CKHkSavePoint, CKHkMeca, kFamilyHook, 24)
 public:
  static_assert(kTypeId == 1538);
  static constexpr std::uint16_t kMsgLetGo = 0x940, kMsgCancel = 0x996;
  static constexpr std::uint32_t kLiveFlags = 0x80000u | 0x40u;
  enum : std::uint8_t { kIdle = 0, kGathering = 1, kLeaving = 2, kClosing = 3, kReleasing = 4, kDispersing = 5 };
  enum : std::uint32_t { kAltarOpen = 0, kAltarOpening = 1, kAltarClosed = 2, kAltarClosing = 3 };
  enum : std::uint32_t { kDone = 0, kWalking = 1, kStepping = 2, kCurving = 3, kInPlace = 4, kKneeling = 5,
                         kFreeAlias = 6, kFree = 7 };
  enum : std::uint32_t { kAnimClose = 0, kAnimOpen = 1, kAnimRest = 2 };
  enum : std::uint32_t { kSoundClose = 0, kSoundLoop = 1 };
  static constexpr std::uint32_t kMaxListed = 8;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Mode 0: the record after the hook's; other modes only the hook's. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Clear() override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    (void)request;
    (void)flag;
    return 1;
  }
  void OnStart() override { OnRestart(); }
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  // Nearness: 0 nobody, 1 a hero within the detection radius, 2 a leader standing on the platform.
  std::uint8_t FindHeroes();
  // The fade node's geometries take `alpha` (kept at 255 for forced-blend effect materials).
  void SetFade(std::uint8_t alpha);
  // The light's byte while the altar closes (t from 0 to the duration: 254 down to the minimum
  // alpha) and while it opens (the minimum alpha up to 254). Integer arithmetic that wraps on
  // purpose; a duration of 0 gives the end level.
  static std::uint8_t ClosingFade(float t, float duration, std::uint8_t minimum);
  static std::uint8_t OpeningFade(float t, float duration, std::uint8_t minimum);
  bool IsLive() const;
  std::uint8_t GetPhase() const { return m_u8Phase; }
  std::uint32_t GetHeroState(std::uint32_t index) const {
    return index < m_HeroStates.size() ? m_HeroStates[index] : kFree;
  }

  // Level data.
  CKObject* m_pFadeNode = nullptr;
  std::uint8_t m_u8N = 0;
  std::vector<CKObject*> m_HeroAnimations;
  CKObject* m_pAltarAnimations = nullptr;
  std::uint32_t m_u32HeroMask = 0;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKCollisionObject* m_pPlatform = nullptr;
  CKObject* m_pSpare1 = nullptr;
  float m_fWalkTimeout = 0.0f, m_fCloseDelay = 0.0f, m_fDetectionRadius = 0.0f, m_fCurveHeight = 0.0f;
  float m_fCurveAngleIn = 0.0f, m_fCurveAngleOut = 0.0f, m_fCurveMoveValue = 0.0f, m_fLeaveDelay = 0.0f;
  std::uint8_t m_u8MinimumAlpha = 0;
  std::uint8_t m_u8CurvedExit = 0;
  CKEventList m_Events1;
  CKEventList m_Events2;
  std::vector<CSGHotSpot*> m_KneelSpots;
  std::vector<CSGHotSpot*> m_EntrySpots;
  CKObject* m_pSpare2 = nullptr;
  CKGameSpawnPoint* m_pSpawnPoint = nullptr;
  CKSavePointCpnt* m_pComponent = nullptr;
  std::uint8_t m_u8HeroesRequired = 0;
  CKSekensLauncherCpnt* m_pSequences = nullptr;
  CKObject* m_pCamera = nullptr;
  float m_fCameraBlend = 0.0f;

  // Run-time state.
  std::array<CKHkHero*, kMaxListed> m_Leaders{};
  std::array<CKHkHero*, kMaxListed> m_Followers{};
  std::uint8_t m_u8LeaderCount = 0;
  std::uint8_t m_u8FollowerCount = 0;
  float m_fWalkTimer = 0.0f;
  std::vector<std::uint32_t> m_HeroStates;
  std::uint8_t m_u8Phase = kIdle;
  std::uint32_t m_u32AltarState = kAltarClosed;
  float m_fCloseTimer = 0.0f;
  float m_fLeaveStamp = 0.0f;
  std::int8_t m_i8AppliedAnimation = -1;  // the altar animation last played or blended to
  bool m_bCameraRequested = false;
  CKHkHero* m_pPlacing = nullptr;  // the hero inside StepAlong
  std::uint8_t m_u8Fade = 0;  // the alpha last given to SetFade
  meca::LogNumber m_LogNumber;

 private:
  void UpdateIdle(CKClock* frame, float dt);
  void UpdateGathering(CKClock* frame, float dt);
  void UpdateLeaving(CKClock* frame, float dt);
  void UpdateClosing(CKClock* frame, float dt);
  void UpdateReleasing(CKClock* frame, float dt);
  void UpdateDispersing(CKClock* frame, float dt);
  void SetPhase(std::uint8_t phase);
  void EnterGathering();
  void RefreshTeam();
  void BuildCurve(CKHkHero* hero, std::uint32_t index, bool toEntry);
  void StartKneeling(CKHkHero* hero, std::uint32_t index);
  // State 5: the kneel ends or the animation advances. Answers true while still kneeling.
  void StepKneeling(CKHkHero* hero, std::uint32_t index, float dt);
  // One step of the move onto a spot. A hero whose time-out places it at the spot reports
  // 0x940 on the way; that report is no leave.
  bool StepAlong(CKHkHero* hero, CKClock* frame);
  void DetachFollowers();
  void LetGo(CKHkHero* hero);
  void OpenAltarDone();
  void MakeSpawnPointCurrent();
  bool AttachedHere(const CKHkHero* hero) const;
  bool OnPlatform(const CKHkHero* hero) const;
  bool AsksToLeave(CKHkHero* hero) const;
  static bool AsksToMove(CKHkHero* hero);
  static CKGrpHero* GetTeam();
  CKVector3 NodePosition() const;
  CKVector3 NodeUp() const;
  static bool SpotHasNode(const CSGHotSpot* spot);
  static CKVector3 SpotPosition(const CSGHotSpot* spot);
  static CKVector3 SpotAt(const CSGHotSpot* spot);
  CSGHotSpot* Spot(const std::vector<CSGHotSpot*>& spots, std::uint32_t index) const {
    return index < spots.size() ? spots[index] : nullptr;
  }
  // Altar animations: with no animated node or no such animation they take no time.
  CAnimatedNode* AltarNode() const;
  GfxAnimation* AltarAnimation(std::uint32_t index) const;
  void PlayAltar(std::uint32_t index, float time);
  void BlendAltar(std::uint32_t index);
  bool AltarEndsWithin(float dt) const;
  void AdvanceAltar(float dt);
  float AltarTime() const;
  float AltarDuration() const;
  void PlaySound(std::uint32_t index);
  void StopSound(std::uint32_t index);
};
