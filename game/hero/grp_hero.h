#pragma once
// The hero team: CKGrpHero holds a level's heroes, decides who leads whom and
// which leader is current; CKGrpZqHero (the class level files create) gives
// the hero count and every per-kind table that sizes a hero's arrays, by the
// hero's team index and the team's mode (0 adventure, 3 heroes; 1 competition, 12).
//
// Load fails (0, logged) where the record cannot be used: a hero count that is
// not the mode's, no slots per leader, a short record. Queries with an index at
// or above the hero count answer null, 0 or 255.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "game/hero/hero_state_machine.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"

class CKHkHero;
class CKHkZqEnemy;
class CKClock;
class CKLocSpeaker;

// One candidate place next to a leader.
struct CKFormationSlot {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  float m_fScore = 0.0f;
  std::uint8_t m_u8SlotIndex = 255;
  std::uint8_t m_u8Unavailable = 0;
  std::uint8_t m_u8Raised = 0;
  std::uint8_t m_u8CellWasBlocked = 0;
  std::uint8_t m_u8Reachable = 0;
};

class CKGrpHero : public CKHookGroup {
  K_KIND(CKGrpHero, CKHookGroup, MakeTypeId(kFamilyGroup, 85))
 public:
  static constexpr std::uint8_t kNone = 255;
  static constexpr std::uint32_t kEventListCount = 5;

  // Team flag bits.
  static constexpr std::uint32_t kSwitchLock = 1u << 1;
  static constexpr std::uint32_t kSwitchBlock = 1u << 2;
  static constexpr std::uint32_t kTeamOnHold = 1u << 3;
  static constexpr std::uint32_t kDemotedWait = 1u << 4;
  static constexpr std::uint32_t kSwitchInProgress = 1u << 5;
  static constexpr std::uint32_t kLeadersSorted = 1u << 9;
  static constexpr std::uint32_t kFight = 1u << 10;
  static constexpr std::uint32_t kFirstUpdateDone = 1u << 11;
  static constexpr std::uint32_t kFramingOffCommand = 1u << 12;
  static constexpr std::uint32_t kFramingLock = 1u << 13;
  static constexpr std::uint32_t kFramingOff = 1u << 14;
  static constexpr std::uint32_t kKeptInView = 1u << 15;  // a leader's move was cut to keep it in view
  static constexpr std::uint32_t kNoBlendSwitches = 1u << 16;
  static constexpr std::uint32_t kSwitchNoCameraMove = 1u << 6;
  static constexpr std::uint32_t kSwitchForceBlend = 1u << 7;
  static constexpr std::uint32_t kSwitchNoBlend = 1u << 8;
  static constexpr std::uint32_t kSeparated = 1u << 17;  // set and read by the game's levels alone

  CKGrpHero();
  ~CKGrpHero() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;

  // ---- the per-kind tables (k: the hero's team index) ----
  virtual void AfterAllocate() {}
  virtual void OnLeadHandOver(std::uint8_t from, std::uint8_t to) { (void)from; (void)to; }
  virtual std::uint8_t GetHeroCount() const = 0;
  virtual std::uint8_t GetHotSpotCount(std::uint8_t k) const = 0;
  virtual std::uint8_t GetEffectNodeCount(std::uint8_t k) const = 0;
  virtual std::uint8_t GetVolumeCount(std::uint8_t k) const = 0;
  virtual std::uint8_t GetResetObjectCount(std::uint8_t k) const = 0;
  virtual std::uint8_t GetFifthArrayCount(std::uint8_t k) const = 0;
  virtual std::uint8_t GetControlBlockSize() const = 0;
  virtual std::uint8_t GetPlayerActionCount() const = 0;
  virtual std::uint8_t GetSharedActionCount() const = 0;
  virtual std::uint8_t GetControlAction(std::uint8_t control) const = 0;
  virtual std::uint8_t GetSpeedBandCount(std::uint8_t k) const = 0;
  virtual std::uint8_t GetKindValue(std::uint8_t k) const = 0;
  virtual std::uint8_t GetJumpCount(std::uint8_t k) const = 0;
  virtual const CKHeroStateRecord* GetMovementStateTable() const = 0;
  virtual std::uint8_t GetMovementStateCount() const = 0;
  virtual std::uint16_t ReservedValueA() const = 0;
  virtual std::uint8_t GetLayerCount(std::uint8_t k) const = 0;
  virtual std::uint16_t ReservedValueB() const = 0;
  virtual const CKHeroStateRecord* GetAnimationStateTable() const = 0;
  virtual std::uint8_t GetAnimationStateCount() const = 0;
  virtual const CKHeroStateRecord* GetRoleStateTable() const = 0;
  virtual std::uint8_t GetRoleStateCount() const = 0;
  virtual const CKHeroStateRecord* GetActionStateTable() const = 0;
  virtual std::uint8_t GetActionStateCount() const = 0;
  virtual std::uint8_t GetEffectNodeIndex(std::uint8_t k, std::uint8_t effect) const = 0;
  virtual std::uint8_t GetSoundIndex(std::uint8_t event) const = 0;
  virtual std::uint8_t ReservedValueC() const = 0;
  // {effects, sounds} of a surface.
  virtual void GetSurfaceFlags(std::uint8_t surface, std::uint8_t out[2]) const = 0;
  virtual std::uint8_t GetMainVolumeIndex(std::uint8_t k) const = 0;
  virtual std::uint8_t GetSwimBandIndex(std::uint8_t k) const = 0;
  virtual std::uint8_t GetHotSpotIndex(std::uint8_t k, std::uint8_t hotSpotKind) const = 0;
  virtual std::uint8_t GetTalkLayer(std::uint8_t k) const = 0;
  virtual std::uint16_t GetTalkAnimation() const = 0;
  virtual std::uint8_t GetShadowHotSpot(std::uint8_t k, std::uint8_t i) const = 0;
  virtual bool IsHeroSwitchable(std::uint8_t index);

  // ---- queries ----
  CKHkHero* GetHero(std::uint8_t index) const;
  // Null-terminated lists of the last sort: leaders by player slot, followers.
  CKHkHero** GetLeaders() const { return m_ppLeaders; }
  CKHkHero** GetFollowers() const { return m_ppFollowers; }
  CKHkHero* GetCurrentHero() const;
  CKObject* GetCurrentHeroNode() const;
  CKObject* GetHeroNode(std::uint8_t index) const;
  std::uint8_t GetLeaderCount() const { return m_u8LeaderCount; }
  std::uint8_t GetFollowerCount() const { return m_u8FollowerCount; }
  std::int8_t GetCurrentIndex() const { return m_i8Current; }
  void SetCurrentIndex(std::int8_t index) { m_i8Current = index; }
  bool IsSwitchInProgress() const { return (m_u32Flags2 & kSwitchInProgress) != 0; }
  bool IsSwitchBlocked() const { return (m_u32Flags2 & (kSwitchLock | kSwitchBlock)) != 0; }
  void SetSwitchLock(bool lock);
  void SetFramingLock(bool lock) { SetFlag(kFramingLock, lock); }
  bool IsTeamOnHold() const { return (m_u32Flags2 & kTeamOnHold) != 0; }
  void SetTeamOnHold(bool hold) { SetFlag(kTeamOnHold, hold); }
  void MarkKeptInView() { SetFlag(kKeptInView, true); }
  std::uint32_t GetTeamFlags() const { return m_u32Flags2; }
  void SetTeamFlag(std::uint32_t bit, bool on) { SetFlag(bit, on); }
  // A knocked-out hero's team: the switch candidate goes back to the current hero.
  void ResetSwitchCandidate() {
    if (m_i8Current >= 0) m_u8Candidate = static_cast<std::uint8_t>(m_i8Current);
  }
  void SelectHeroNode(std::int8_t index);

  bool IsSeparated() const { return (m_u32Flags2 & kSeparated) != 0; }
  void SetSeparated(bool separated) { SetFlag(kSeparated, separated); }
  bool AnyHeroHasActionMark() const;
  // A leader answers true; a follower when no switch block holds, no hero of
  // the team stands on a ground that forbids switching and it is switchable.
  bool IsHeroSelectable(std::uint8_t index);
  // The first switchable follower after `start` (wrapping) that the predicate
  // (when given) accepts; 255 for none.
  std::uint8_t FindNextCandidate(std::uint8_t start, bool (*predicate)(CKHkHero*) = nullptr);
  // The first follower, from the first leader on, that can be steered; 255 for none.
  std::uint8_t FindTakeableFollower();

  // ---- switches (hero_team_switch.cpp) ----
  // A switch runs over frames: the delay, candidate cycling, the hand-over.
  void SwitchHero(std::uint8_t from, std::uint8_t candidate, bool noCameraMove, bool forceBlend, bool immediate,
                  bool mark, bool noBlend);
  void RequestHeroSwitch(std::uint8_t from, std::uint8_t candidate, bool noCameraMove, bool forceBlend,
                         bool immediate) {
    SwitchHero(from, candidate, noCameraMove, forceBlend, immediate, false, false);
  }
  // The camera and the sound listener go to the node: blended when near (or forced).
  void MoveCameraToHero(const CKVector3& fromPoint, const CKVector3& toPoint, CKObject* node, bool forceBlend,
                        bool noBlend);
  void UpdateSwitchAndFraming(CKClock* frame);
  // The node framing chose as the camera's second target last frame (null: none).
  CKObject* GetFramingTarget() const { return m_pFramingTarget; }

  // ---- formation (hero_team_formation.cpp) ----
  void ComputeFormationSlots();
  CKFormationSlot* AssignFormationSlot(CKHkHero* follower);
  CKFormationSlot* GetSlotBlock(std::uint8_t playerSlot) const;
  std::uint8_t GetHeroSlot(std::uint8_t index) const { return index < m_u8RecordCount ? m_pHeroSlots[index] : kNone; }
  void UpdateTalkAnimations(CKClock* frame);
  // Whether the speech service's current line is the speaker's.
  virtual bool IsSpeakerTalking(const CKLocSpeaker& speaker) const;

  void SortLeaders();
  // The given leader (or the first leader) becomes current; a given follower changes nothing.
  void MakeCurrentHero(CKHkHero* hero, bool force);
  void FireEventList(std::uint32_t list);

  // The logic circuits' values (BindCondition kinds 0-3).
  std::int32_t ConditionFirstLeader(std::uint32_t argument);
  std::int32_t ConditionHealth(std::uint32_t argument);
  float ConditionNearestFollower(std::uint32_t argument);
  std::int32_t ConditionLeaderCount(std::uint32_t argument);

  std::uint8_t GetMode() const { return m_u8Mode; }
  // A hero's record carries the team mode: the first hero sets it, a later
  // hero must agree (false, logged, when it does not).
  bool TakeHeroMode(std::uint8_t mode);

  // Run-time and loaded fields (named as the record tells them).
  std::uint8_t m_u8Mode = 0;
  std::uint8_t m_u8RecordCount = 0;
  CKHkHero** m_ppHeroes = nullptr;
  CKObject* m_pReservedRef = nullptr;
  CKHkHero** m_ppLeaders = nullptr;
  CKHkHero** m_ppFollowers = nullptr;
  CKObject** m_ppCurrentHeroNodes = nullptr;
  CKObject** m_ppOtherLeaderNodes = nullptr;
  CKObject** m_ppLeaderNodes = nullptr;
  std::uint8_t m_u8LeaderCount = 0;
  std::uint8_t m_u8FollowerCount = 0;
  CKObject* m_pSelectedNode = nullptr;
  CKObject* m_pValueObject = nullptr;
  float m_fSwitchDelay = 0.0f;
  float m_fSwitchStart = -1000.0f;
  std::uint8_t m_u8From = 0;
  std::uint8_t m_u8Candidate = 0;
  std::int8_t m_i8Current = -1;
  float m_fLastSwitch = -1000.0f;
  CKFormationSlot* m_pSlots = nullptr;
  CKFormationSlot* m_pExtraSlots = nullptr;
  std::uint8_t* m_pHeroSlots = nullptr;
  CKGroundContact* m_pSlotGrounds = nullptr;
  float m_fRadius = 0.0f;
  CKVector3 m_vViewDirection{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8CommandLeader = 0;
  std::uint8_t m_u8CommandFollower = 0;
  CKEventList m_aEventLists[kEventListCount];
  // Loaded tuning.
  float m_fLoadedSwitchDelay = 0.0f;
  std::uint32_t m_u32Reserved1 = 0;
  float m_fCameraBlendDistance = 0.0f;
  float m_fCameraBlendTime = 0.0f;
  float m_fLoadedRadius = 0.0f;
  float m_fSlotHysteresis = 0.0f;
  float m_fMaxSlotHeight = 0.0f;
  float m_fMaxFreeDistance = 0.0f;
  float m_fFramingDistance = 0.0f;
  float m_fFramingHeight = 0.0f;
  std::uint32_t m_u32Reserved2 = 0;
  float m_fSwitchCooldown = 0.0f;
  std::uint16_t m_u16FramingAngle = 0;
  std::uint16_t m_u16FrontAngle = 0;
  std::uint16_t m_u16ForbiddenGroundFlags = 0;
  std::uint8_t m_u8SlotsPerLeader = 0;
  std::uint32_t m_u32Flags2 = 0;  // the team flags (m_u32Flags is the life word)
  std::uint8_t m_u8HeroModeSet = 0;
  CKObject* m_pFramingTarget = nullptr;

 protected:
  void SetFlag(std::uint32_t bit, bool on) { m_u32Flags2 = on ? (m_u32Flags2 | bit) : (m_u32Flags2 & ~bit); }
  void FreeArrays();
  // The listener and the camera service drop any of the heroes' nodes they were handed.
  void GiveBackHeroNodes();
  static std::uint8_t MaxPlayers();
  static float Now();
  void HandOver(std::uint8_t from, std::uint8_t candidate);
  bool FreeCellSearch(CKHkHero* leader, CKFormationSlot* block, std::uint32_t available, std::uint32_t remaining,
                      const CKPFMover& mover);
};

class CKGrpZqHero : public CKGrpHero {
  K_CLASS(CKGrpZqHero, CKGrpHero, kFamilyGroup, 32)
 public:
  static constexpr std::uint32_t kTargetCapacity = 10;
  static constexpr std::uint8_t kAdventureHeroes = 3;
  static constexpr std::uint8_t kCompetitionHeroes = 12;

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  bool IsCompetitionTeam() const { return m_u8Mode == 1; }

  struct Target;

  // ---- players, competitors and bonuses (team_players.cpp) ----
  static constexpr std::uint32_t kGameFiring = 1u << 0;
  static constexpr std::uint32_t kGameEventAction = 1u << 1;
  static constexpr std::uint8_t kTwisterPhase = 28;
  static constexpr std::uint32_t kInputBlockFirst = 58;
  // One or two players (the game manager's two-player flag): with two, hero 1
  // leads player 2 and hero 2 follows it. Adventure team only; run every frame.
  void ArrangeAdventureTeam();
  // Competition team only: the two chosen heroes enabled and shown, the others
  // disabled, hidden and following the leader; the partner leads itself when it leads.
  void SetCompetitors(std::uint8_t leader, std::uint8_t partner, bool partnerLeads);
  // Competition team only, player 0 or 1: the player's pointer stored and its hero's marker given.
  void BindPlayerPointer(std::uint32_t markerValue, std::uint32_t player);
  void SetEventActionFlag(bool on) {
    m_u32GameFlags = on ? (m_u32GameFlags | kGameEventAction) : (m_u32GameFlags & ~kGameEventAction);
  }
  bool GetEventActionFlag() const { return (m_u32GameFlags & kGameEventAction) != 0; }
  void SetPassManager(CKObject* manager) { m_pPassManager = manager; }
  CKObject* GetPassManager() const { return m_pPassManager; }
  // The fighting follower's constants (the same for every kind of team): the wander area's width,
  // near and far depth, the spacing between followers' points, the follow distance.
  struct FollowerFight {
    float m_fWanderWidth = 6.0f;
    float m_fNearDepth = 1.5f;
    float m_fFarDepth = 4.0f;
    float m_fSpacing = 1.5f;
    float m_fFollowDistance = 8.0f;
  };
  const FollowerFight& GetFollowerFight() const {
    static const FollowerFight kFight;
    return kFight;
  }
  float GetFollowDistance() const { return GetFollowerFight().m_fFollowDistance; }
  // Whether a point lies in one of the pass manager's zones (CKHkZqPassManager); false
  // without a pass manager.
  virtual bool IsInExclusionZone(const CKVector3& point) const;
  // Adventure team only: a bonus of bonus data A, B or C queued at the point; the second
  // vector is handed on as the drop's direction.
  void SpawnBonusA(const CKVector3& point, const CKVector3& direction) { SpawnBonus(0, point, direction); }
  void SpawnBonusB(const CKVector3& point, const CKVector3& direction) { SpawnBonus(1, point, direction); }
  void SpawnBonusC(const CKVector3& point, const CKVector3& direction) { SpawnBonus(2, point, direction); }
  void FireActionEvent() { m_ActionEvents.Fire(this); }
  // The first leader's attached bar, else the first active bar of the mechanism group within a
  // horizontal distance of 5 of it; null without an enemy group.
  CKObject* FindBarNearLeader();
  // The icons of the twister's input, the twister icon and the two claims (update steps 5-8).
  void UpdateTwisterIcons();
  // Values of a value object (its value pointer's two words, else its stored value twice);
  // false without one.
  static bool ReadValuePair(CKObject* object, std::uint32_t out[2]);
  // The twister timer's first value has reached its second.
  bool IsTwisterTimeUp() const;

  // ---- targets and shots (team_targets.cpp) ----
  void MarkTargetsNearPointer(std::uint32_t markerValue, const float point[2], float radius);
  void PruneTargets();
  void UpdateTargetCursors();
  void StartFiring(bool force);
  void FireAtTargets(CKClock* frame);
  void HoldTargets(bool on);
  void ClearTargets(bool force);
  bool IsFiring() const { return (m_u32GameFlags & kGameFiring) != 0; }
  // Null at or beyond the target count.
  const Target* GetTarget(std::uint32_t index) const;
  std::uint32_t GetTargetCount() const { return m_u32TargetCount; }
  // The random shot point around the position: distance, then angle, from the engine generator.
  static CKVector3 RandomShotPoint(const CKVector3& centre, float spread);

  std::uint8_t GetHeroCount() const override { return IsCompetitionTeam() ? kCompetitionHeroes : kAdventureHeroes; }
  std::uint8_t GetHotSpotCount(std::uint8_t k) const override;
  std::uint8_t GetEffectNodeCount(std::uint8_t k) const override;
  std::uint8_t GetVolumeCount(std::uint8_t k) const override;
  std::uint8_t GetResetObjectCount(std::uint8_t k) const override;
  std::uint8_t GetFifthArrayCount(std::uint8_t k) const override;
  std::uint8_t GetControlBlockSize() const override { return 46; }
  std::uint8_t GetPlayerActionCount() const override { return 44; }
  std::uint8_t GetSharedActionCount() const override { return 2; }
  std::uint8_t GetControlAction(std::uint8_t control) const override;
  std::uint8_t GetSpeedBandCount(std::uint8_t k) const override;
  std::uint8_t GetKindValue(std::uint8_t k) const override { return k < GetHeroCount() ? 4 : 0; }
  std::uint8_t GetJumpCount(std::uint8_t k) const override { return k < GetHeroCount() ? 2 : 0; }
  const CKHeroStateRecord* GetMovementStateTable() const override;
  std::uint8_t GetMovementStateCount() const override;
  std::uint16_t ReservedValueA() const override { return 95; }
  std::uint8_t GetLayerCount(std::uint8_t k) const override;
  std::uint16_t ReservedValueB() const override { return 36; }
  const CKHeroStateRecord* GetAnimationStateTable() const override;
  std::uint8_t GetAnimationStateCount() const override;
  const CKHeroStateRecord* GetRoleStateTable() const override;
  std::uint8_t GetRoleStateCount() const override;
  const CKHeroStateRecord* GetActionStateTable() const override;
  std::uint8_t GetActionStateCount() const override;
  std::uint8_t GetEffectNodeIndex(std::uint8_t k, std::uint8_t effect) const override;
  std::uint8_t GetSoundIndex(std::uint8_t event) const override;
  std::uint8_t ReservedValueC() const override { return 2; }
  void GetSurfaceFlags(std::uint8_t surface, std::uint8_t out[2]) const override;
  std::uint8_t GetMainVolumeIndex(std::uint8_t k) const override { return k < GetHeroCount() ? 0 : kNone; }
  std::uint8_t GetSwimBandIndex(std::uint8_t k) const override { return k < GetHeroCount() ? 0 : kNone; }
  std::uint8_t GetHotSpotIndex(std::uint8_t k, std::uint8_t hotSpotKind) const override;
  std::uint8_t GetTalkLayer(std::uint8_t k) const override;
  std::uint16_t GetTalkAnimation() const override { return 91; }
  std::uint8_t GetShadowHotSpot(std::uint8_t k, std::uint8_t i) const override;
  std::uint8_t ReservedValueD() const { return 6; }

  struct Target {
    CKObject* m_pEnemy = nullptr;
    CKObject* m_pCursor = nullptr;
  };

  CKEventList m_ActionEvents;
  float m_fShotInterval = 0.0f;
  float m_fShotSpread = 0.0f;
  float m_fShotHeight = 0.0f;
  std::uint32_t m_u32ShotValue = 0;
  float m_afPointerArea[3] = {};
  std::uint32_t m_au32Reserved[2] = {};
  float m_afIconRow[2] = {};
  float m_fIconSize = 0.0f;
  float m_fIconSize2 = 0.0f;
  std::uint8_t m_u8CompetitionLeader = 0;
  std::uint8_t m_u8CompetitionPartner = 1;
  CKObject* m_pCompetitionValue = nullptr;
  Target m_aTargets[kTargetCapacity];
  std::uint32_t m_u32TargetCount = 0;
  CKObject* m_pCursorFxData = nullptr;
  CKObject* m_pProjectileAccessor = nullptr;
  std::uint8_t m_u8HoldCount = 0;
  float m_fLastShot = -1000.0f;
  std::uint32_t m_u32MarkerValue = 0;
  std::int8_t m_i8ShotCycle = -1;
  CKObject* m_pTwisterTimer = nullptr;
  CKObject* m_apInputBlocks[2] = {};
  CKObject* m_pPassManager = nullptr;
  CKObject* m_apBonusData[3] = {};
  CKObject* m_apIconData[4] = {};
  CKObject* m_apIconNodes[4] = {};
  CKObject* m_pTwisterIconData = nullptr;
  CKObject* m_pTwisterIconNode = nullptr;
  std::uint32_t m_u32GameFlags = 0;

 protected:
  // What the team reads of the concrete hero: its action phase byte and its twister-readiness
  // test (CKHkZqHero::CanTwister; false for a hero of another class).
  virtual std::uint8_t ActionPhaseOf(const CKHkHero* hero) const;
  virtual bool IsTwisterReady(const CKHkHero* hero) const;
  // Hero p's pointer marker (the concrete hero's aim marker) gets the value and the position.
  virtual void GiveHeroPointerMarker(CKHkHero* hero, std::uint32_t markerValue, const float* position);
  // A free node of the effect data, taken for the team (null when none is free).
  CKObject* TakeFxNode(CKObject* data);
  void SpawnBonus(std::uint32_t which, const CKVector3& point, const CKVector3& direction);
  bool BothHeroes(bool (CKGrpZqHero::*test)(const CKHkHero*) const) const;
  bool InTwisterPhase(const CKHkHero* hero) const { return ActionPhaseOf(hero) == kTwisterPhase; }
  void ReleaseIcons();
  // Where the enemy's aim point lies on the screen (0..1, y down), when its node was drawn in the
  // last rendered frame.
  virtual bool ScreenPointOf(CKHkZqEnemy* enemy, float out[2]);
  void RemoveTarget(std::uint32_t index);
};

// A value object of level data: its value pointer's two words when set, else its stored value.
class CKTeamValueObject : public CKObject {
  K_CLASS(CKTeamValueObject, CKObject, kFamilyLogic, 192)
 public:
  // 0x2666: the word := its first value; no answer (1) without a value.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  const std::uint32_t* m_pValues = nullptr;
  std::uint32_t m_u32Value = 0;
  std::uint8_t m_u8HasValue = 1;
};

void RegisterHeroClasses();
