#pragma once
// Push stacks: blocks one grid cell wide that the heroes grab from one of their four sides and
// push or pull one cell at a time along the world X and Z axes; blocks stand on other blocks,
// on pressure stones or on the ground.
// - CKGrpPushStack (family 4, class 9, type 580): the group of a level's blocks and the data
//   they share (block size, per-hero rigs, animation tables, attachment records, hot spots and
//   grab distances, the claim table, the effort sounds, the icons, a bobbing marker). Update
//   key 0x80000027: it runs before the blocks.
// - CKHkPushStack (family 2, class 12, type 770): one block. Its own operations are virtual,
//   in a fixed order, so the rolling and ball-eating blocks can replace them. Its behaviour is
//   a 13-state machine over a 16-step per-frame driver (push_stack.cpp); placement on the grid,
//   ground probes, cell reservation, stacking and heroes are in push_stack_placement.cpp.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/world/ramp.h"
#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"
#include "render/anim_controller.h"
#include "render/node_fx.h"
#include "render/shadow.h"

class CAnimatedNode;
class CKClock;
class CKCollisionObject;
class CKFxData;
class CKGrpHero;
class CKHkHero;
class CKHkPushStack;
class CKBlock;
class CKNodeFx;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGHotSpot;
class CSGMovable;
struct GfxAnimation;

class CKGrpPushStack : public CKHookGroup {
  K_CLASS(CKGrpPushStack, CKHookGroup, kFamilyGroup, 9)
 public:
  static_assert(kTypeId == 580);
  static constexpr std::uint32_t kUpdateKey = 0x80000027u;  // 2147483687
  static constexpr std::uint32_t kEvenSize = 1u << 5;        // life flags: the block size is even
  static constexpr std::uint32_t kSupportTables = 3;

  CKGrpPushStack() { m_u32UpdateKey = kUpdateKey; }
  ~CKGrpPushStack() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  bool AcceptsHook(CKObject* object) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // The group record, then the shared tables (every mode). N is checked against the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;
  void OnStart() override { ShowRigs(false); }
  void Activate() override;
  void Deactivate() override { ShowRigs(false); }
  void Update(CKClock* frame) override;

  // ---- claims (by team index; out of range: refused) ----
  bool ClaimHeroSlot(CKHkPushStack* stack, std::uint32_t teamIndex);
  bool ReleaseHeroSlot(CKHkPushStack* stack, std::uint32_t teamIndex);
  CKHkPushStack* GetClaim(std::uint32_t teamIndex) const {
    return teamIndex < m_Claims.size() ? m_Claims[teamIndex] : nullptr;
  }
  // ---- effort sounds, marker, icons ----
  void PlayEffortSound(std::uint32_t teamIndex, const CKVector3& position);
  void StopEffortSound(std::uint32_t teamIndex);
  void RequestMarker(CKObject* requester, const CKVector3& a, const CKVector3& b);
  CKNodeFx* TakeGrabIcon(CKObject* owner) { return TakeIcon(m_pGrabIconData, owner); }
  CKNodeFx* TakeLiftIcon(CKObject* owner) { return TakeIcon(m_pLiftIconData, owner); }

  // ---- per-frame work ----
  // The stack each leader faces, by the leader's place in the team's leader list.
  void FindFacedStacks();
  void UpdateMarker(float dt);
  CKHkPushStack* GetFacedStack(std::uint32_t leader) const {
    return leader < m_FacedStacks.size() ? m_FacedStacks[leader] : nullptr;
  }

  // ---- per-hero tables (by team index; null or 0 beyond N) ----
  std::uint32_t GetHeroEntryCount() const { return m_u32HeroEntries; }
  CSGMovable* GetRig(std::uint32_t teamIndex) const;
  CKObject* GetHeroAnimations(std::uint32_t teamIndex) const { return Entry(m_HeroAnimations, teamIndex); }
  CKObject* GetAttachment(std::uint32_t teamIndex) const { return Entry(m_Attachments, teamIndex); }
  CSGHotSpot* GetPlacementHotSpot(std::uint32_t teamIndex) const;
  CSGHotSpot* GetSupportHotSpot(std::uint32_t table, std::uint32_t teamIndex) const;
  float GetGrabDistance(std::uint32_t teamIndex) const {
    return teamIndex < m_GrabDistances.size() ? m_GrabDistances[teamIndex] : 0.0f;
  }
  std::uint8_t GetBlockSize() const { return m_u8BlockSize; }
  bool IsEvenSize() const { return (m_u32Flags & kEvenSize) != 0; }
  // The members that are push stacks, in member-list order (bounded walk).
  template <class F>
  void ForEachStack(F&& visit) const;

  // ---- record ----
  std::uint32_t m_u32HeroEntries = 0;
  CKObject* m_pRigAnimations = nullptr;
  std::vector<CKObject*> m_Rigs;
  std::vector<CKObject*> m_HeroAnimations;
  CKSoundDictionaryID* m_pEffortSounds = nullptr;
  std::vector<CKObject*> m_Attachments;
  std::vector<CKObject*> m_PlacementHotSpots;
  std::vector<CKObject*> m_SupportHotSpots[kSupportTables];
  CParticlesNodeFx* m_pBlockedParticles = nullptr;
  CKObject* m_pUnused = nullptr;
  CKObject* m_pMarkerNode = nullptr;
  CKFxData* m_pGrabIconData = nullptr;
  CKFxData* m_pLiftIconData = nullptr;
  std::uint8_t m_u8BlockSize = 1;
  std::vector<float> m_GrabDistances;
  float m_fMarkerHalfPeriod = 0.0f;
  CKVector3 m_vMarkerScale{0.0f, 0.0f, 0.0f};
  float m_fMarkerHeight = 0.0f;
  float m_fMarkerOffset = 0.0f;

  // ---- run-time ----
  std::vector<CKHkPushStack*> m_Claims;
  std::vector<CKHkPushStack*> m_FacedStacks;
  CKObject* m_pMarkerRequester = nullptr;
  CKVector3 m_vMarkerA{0.0f, 0.0f, 0.0f};
  CKVector3 m_vMarkerB{0.0f, 0.0f, 0.0f};
  float m_fMarkerTime = 0.0f;
  std::uint32_t m_u32MarkerEmissions = 0;

 private:
  static CKObject* Entry(const std::vector<CKObject*>& table, std::uint32_t i) {
    return i < table.size() ? table[i] : nullptr;
  }
  CKNodeFx* TakeIcon(CKFxData* data, CKObject* owner);
  void ShowRigs(bool show);
  void ClearTables();
};

class CKHkPushStack : public CKHkMeca {
  K_CLASS(CKHkPushStack, CKHkMeca, kFamilyHook, 12)
 public:
  static_assert(kTypeId == 770);
  // States of the machine.
  enum State : std::uint8_t {
    kIdle = 0, kGrab, kHold, kMove, kTeamGather, kTeamPush, kBlocked, kStrain, kFall, kExternal, kLand, kRefuse,
    kSlide, kStateCount, kNoState = 255
  };
  enum Phase : std::uint32_t { kPhaseUpdate = 0, kPhaseEnter = 1, kPhaseExit = 2 };
  // Move kinds (push flags bits 14-16).
  enum MoveKind : std::uint32_t { kLiftOne = 0, kLiftHigh, kLevel, kLevelHigh, kStepUp, kBlockedMove };
  // Push flags (m_u32PushFlags).
  static constexpr std::uint32_t kGrabPointsValid = 1u << 0, kSpot0Reachable = 1u << 1, kSpot1Reachable = 1u << 2;
  static constexpr std::uint32_t kQuarterTurn = 1u << 3, kOverEdge = 1u << 4, kReleaseByAction = 1u << 5;
  static constexpr std::uint32_t kRefreshNeighbours = 1u << 6, kRider = 1u << 7, kRefused = 1u << 8;
  static constexpr std::uint32_t kSpot0Assigned = 1u << 9, kSpot1Assigned = 1u << 10, kStacked = 1u << 11;
  static constexpr std::uint32_t kSideRelationShift = 12, kSideRelationMask = 3u << 12;
  static constexpr std::uint32_t kMoveKindShift = 14, kMoveKindMask = 7u << 14;
  static constexpr std::uint32_t kFewSupporters = 1u << 17, kResetPending = 1u << 18, kResetToStart = 1u << 19;
  static constexpr std::uint32_t kToggleOn = 1u << 20, kToggleCleared = 1u << 21, kActionThisHold = 1u << 22;
  static constexpr std::uint32_t kReevaluate = 1u << 23, kLetGoAtMoveEnd = 1u << 24, kHighClearance = 1u << 25;
  static constexpr std::uint32_t kResetRequested = 1u << 26;
  // Option bits of the hook flags word.
  static constexpr std::uint32_t kOptHoldMode = 1u << 3, kOptGatherDelay = 1u << 4, kOptResetToStart = 1u << 5;
  static constexpr std::uint32_t kOptJointLift = 1u << 6;
  static constexpr std::uint32_t kOptTwoLevels = 1u << 7, kOptHiddenAtStart = 1u << 8, kOptHiddenAtAlternate = 1u << 9;
  static constexpr std::uint32_t kOptFlatTolerance = 1u << 10;
  // Messages.
  static constexpr std::uint16_t kMsgTakeOver = 0x905, kMsgGiveBack = 0x907, kMsgGrab = 0x93F, kMsgLetGo = 0x940;
  static constexpr std::uint16_t kMsgTakenOver = 0x906;
  static constexpr std::uint16_t kMsgHide = 0x996, kMsgShow = 0x997, kMsgReset = 0x998, kMsgHint = 0x2666;
  // Trigger conditions.
  static constexpr std::uint32_t kCondLeaderHolds = 155, kCondHeld = 156, kCondPushPlusX = 157, kCondPushMinusX = 158;
  static constexpr std::uint32_t kCondPushPlusZ = 159, kCondPushMinusZ = 160, kCondNeighbourUnderSpot = 168;
  static constexpr std::uint8_t kNoGrabPoint = 255;
  static constexpr float kCellSize = 1.0f;
  static constexpr float kHoldTime = 0.5f, kReleaseDelay = 0.25f;
  // The height argument that selects the default probe height (compared exactly).
  static constexpr float kDefaultProbeHeight = -0.7898f;
  static constexpr std::uint32_t kEventLists = 11;
  static constexpr std::uint32_t kMaxDustPoints = 64;
  // Hero animations of the per-hero tables the machine plays by number.
  static constexpr std::uint32_t kHeroAnimLiftCall = 30, kHeroAnimRefuse = 36;
  static constexpr float kFollowSpeed = 8.0f;

  CKHkPushStack();
  ~CKHkPushStack() override;

  // ---- inherited operations ----
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void SetUpNode(CKObject* node) override;
  void Toggle(bool on) override;
  CKObject* GetSubObject() override;  // the resting ground

  // ---- own operations, in slot order ----
  virtual std::uint8_t StateIdle(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateGrab(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateHold(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateMove(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateTeamGather(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateTeamPush(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateBlocked(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateStrain(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateFall(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateExternal(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateLand(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateRefuse(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual std::uint8_t StateSlide(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual void AnimateForState(CKClock* frame, std::uint32_t phase, std::uint8_t state);
  virtual void AnimateIdle(CKClock* frame, std::uint32_t phase);
  virtual void AnimateHeld(CKClock* frame, std::uint32_t phase);
  virtual float GetNearestHeroDistanceSq(CKClock* frame, std::int32_t fallbackAnimation);
  virtual CKObject* GetAnimatedNode();
  virtual CKObject* GetNode() { return m_pNode; }
  virtual CSGHotSpot* GetTopHotSpot() { return m_pTopHotSpot; }
  virtual float GetHeroGrabDistance(CKHkHero* hero);
  virtual bool ChecksObstacles() { return true; }
  virtual void ResetPlacement();
  virtual void AttachToSectorRoot();
  virtual bool IsOwnAnimationBusy();
  virtual bool IsHidden();
  virtual void Hide();
  virtual void Show();
  virtual bool HasNoRider() { return (m_u32PushFlags & kRider) == 0; }
  virtual std::int32_t GetHoldAnimationIndex() { return 0; }
  virtual float GetFloatConstant() { return 0.0f; }
  virtual void SetCollisionActive(bool on);
  virtual std::int32_t GetKindNumber() { return 3; }
  virtual std::int32_t GetKindExtra() { return 0; }
  virtual bool CanBePulled() { return true; }
  virtual void PlayRiderSound();

  // ---- the driver's pieces ----
  void ReadControls();
  bool IsHeldByLeader() const;
  bool IsReleaseRequested();
  bool ShouldLetGo();
  // Leaves the current state (exit with `exitArgument`) and enters `state` (enter with the old one).
  void SwitchState(CKClock* frame, std::uint8_t state, std::uint8_t exitArgument);
  void RestartInIdle(CKClock* frame);
  std::uint8_t GetState() const { return m_u8State; }
  std::uint32_t GetMoveKind() const { return (m_u32PushFlags & kMoveKindMask) >> kMoveKindShift; }
  void SetMoveKind(std::uint32_t kind) {
    m_u32PushFlags = (m_u32PushFlags & ~kMoveKindMask) | ((kind & 7u) << kMoveKindShift);
  }
  float HeightTolerance() const;
  static const char* StateName(std::uint8_t state);

  // ---- the states' pieces (push_stack_states.cpp) ----
  // Animation `index` of a table of the group (a one-row table by column, else by row); an
  // index at or past the table's count gives its first entry (logged once per block).
  GfxAnimation* TableAnimation(CKObject* table, std::uint32_t index);
  GfxAnimation* GetRigAnimation(std::uint32_t index);
  GfxAnimation* GetHeroAnimation(CKHkHero* hero, std::uint32_t index);
  CAnimatedNode* GetRigAnimatedNode() const;
  void PlayRigAnimation(std::uint32_t index);
  void PlayHeroAnimation(CKHkHero* hero, std::uint32_t index);
  void AdvanceRig(float dt);
  static void AdvanceHero(CKHkHero* hero, float dt);
  // A missing animation counts as ended (level data without the entry never holds a state).
  bool RigAnimationEnds(float step) const;
  static bool HeroAnimationEnds(CKHkHero* hero, float step);
  float GetRigAnimationTime() const;
  float GetRigAnimationDuration() const;
  bool IsHeroUnderRig(CKHkHero* hero) const;
  CKVector3 GetRigPosition() const;
  CKVector3 GetRigAxis(std::uint32_t row) const;  // 0 right, 1 up, 2 at (the rig's forward axis)
  // The axis (+-X or +-Z) a direction mostly points along.
  static CKVector3 DominantAxis(const CKVector3& direction);
  void ComputeRelativeDirection();
  bool HasPushControl() const;
  void StartHeroFollowers(CKHkHero* hero, const CKVector3& target, const CKVector3& facing);
  bool StepHeroFollowers(CKHkHero* hero, float dt);
  void FreeReservedCells(bool asRelease);
  void ClearCellReservations();
  void ClearRestingLinks();
  void ForgetBlockBelow();
  void SendPartnerToGrabPoint();
  std::uint8_t DecideMove(CKClock* frame);
  std::uint8_t EndMove(CKClock* frame);
  void ChooseMoveAnimations(std::uint32_t* rig, std::uint32_t* hero) const;
  bool IsGrabPointCellBlocked(std::uint32_t index);
  bool IsCellBlockedFor(const CKVector3& point, std::uint32_t moverWord);
  static bool IsQuietState(std::uint8_t state);
  void PlayLoopSound(std::uint32_t index, float pitch);
  void StopSound(std::uint32_t index);
  void OrientBlockUp(const CKVector3& up);
  void LogStateChange(std::uint8_t from, std::uint8_t to) const;

  // ---- the joint lift (push_stack_lift.cpp) ----
  std::uint32_t ChooseMoveKind(const CKVector3& target, float d, CKHkPushStack* onTarget);
  std::uint32_t ChooseSideRelation();
  std::uint32_t GetSideRelation() const { return (m_u32PushFlags & kSideRelationMask) >> kSideRelationShift; }
  CSGHotSpot* GetSupportSpot(std::uint32_t spot) const;
  bool GetSupportSpotMatrix(std::uint32_t spot, CKMatrix* out) const;
  std::uint32_t GetLiftRigAnimation() const;
  std::uint32_t GetLiftHeroAnimation(std::uint32_t role) const;  // 0 holder, 1 at spot 1, 2 at spot 0
  void PrepareTeamLift(CKClock* frame, bool first);
  void UpdateTeamDirection(CKClock* frame);
  bool IsControlOnPushAxis();
  std::uint32_t CollectSupporters();
  void AssignSupporters(CKClock* frame, bool move);
  bool UpdateSupporter(CKClock* frame, std::uint32_t spot);
  CKVector3 FindLiftDirection(CKClock* frame);
  bool IsLiftPointUsable(std::uint32_t point, float* height);
  void ShowGuide(const CKVector3* point);
  void ShowLiftIcon();
  void HideGrabIcon();
  void HideLiftIcon();
  void LaunchHint(CKHkHero* hero, std::uint32_t offset);
  CKHkHero* GetPushingHero() const;
  void ResetPushedHeroNode();

  // ---- conditions ----
  bool CondLeaderHolds();
  bool CondHeld();
  bool CondPushPlusX();
  bool CondPushMinusX();
  bool CondPushPlusZ();
  bool CondPushMinusZ();
  bool CondNeighbourUnderSpot();

  // ---- placement, grid and stacking (push_stack_placement.cpp) ----
  static std::uint32_t SideOfPoint(std::uint32_t index, std::uint32_t size);
  static CKVector3 GetSideDirection(std::uint32_t holderSide);
  static CKVector3 GetGrabSideNormal(std::uint32_t side);
  static CKVector3 GetGrabSideTangent(std::uint32_t side);
  static std::uint32_t OppositeSide(std::uint32_t side) { return side ^ 1u; }
  std::uint32_t GetGrabPointCount() const { return static_cast<std::uint32_t>(m_GrabPoints.size()); }
  void ComputeGrabPoints();
  void SetGrabPoint(std::uint32_t index, float x, float y, float z);
  void SnapPoint(CKVector3* point, CKVector3* direction, bool keepDirection) const;
  void SnapToGrid(CKObject* node, bool keepOrientation);
  std::uint32_t ProbeGround(CKVector3* point, float height, float extent, bool raise);
  void ReserveCells(bool first, bool withHolder, const CKVector3& offset);
  void MarkCell(const CKVector3& position, bool on);
  // `probe`: the point is first put on the ground below it (else its height is taken as it is).
  bool IsCellFree(const CKVector3& point, bool probe = true);
  bool IsPathFree(const CKVector3& from, const CKVector3& to, float height);
  CKHkPushStack* FindByCollision(const CKObject* collision);
  CKObject* FindPressureStoneAt(const CKVector3& point);
  std::uint32_t ScanObstacles(const CKVector3& target, CKObject** stone);
  void SetChainCollision(bool on);
  void AttachToRig(CKObject* attachment);
  void PlaceOnBlock(CKHkPushStack* lower);
  void RebuildStackLinks();
  void CutStackLinks(bool rebuild);
  void RefreshNeighbours();
  void TakeCandidate(CKClock* frame);
  void AttachHero(CKHkHero** slot, bool placeOnRig);
  bool ReleaseHolder(bool replace);
  void ReleaseHero(CKHkHero** slot);
  void PlaceHeroAtHotSpot(CKHkHero* hero, CSGHotSpot* hotSpot);
  void DetachNodeToRoot(CKObject* object);
  void EjectHeroes();
  void ScanForHeroes();
  void EmitDust(CParticlesNodeFx* particles, const CKVector3& position);
  void ReturnIcons();
  void RegisterShadow();
  void UnregisterShadow();

  // Scene-node helpers.
  CKVector3 GetWorldPosition() const;
  void SetPosition(const CKVector3& position);
  CSGMovable* GetRigNode() const;
  CKGrpHero* GetTeam() const;

  // ---- record ----
  std::uint8_t m_u8MinControl = 0;
  CKObject* m_pHint = nullptr;
  float m_fCameraDistanceSq = 0.0f;
  float m_fAlertDistanceSq = 0.0f;
  float m_fFallSpeed = 0.0f, m_fFallRamp = 0.0f;
  float m_fWobbleTarget = 0.0f, m_fWobbleRate = 0.0f, m_fWobbleDamping = 0.0f;
  float m_fMoveAnimSpeed = 1.0f, m_fMoveRamp = 0.0f;
  float m_fHeight = 1.0f;
  float m_fSpotHeight = 0.0f, m_fLiftDoneFraction = 0.0f, m_fLiftRunOnFraction = 0.0f;
  std::uint8_t m_u8LiftPresses = 0;
  float m_fLiftFollowRate = 0.0f, m_fLiftDecayTarget = 0.0f, m_fLiftDecayRate = 0.0f;
  float m_fReturnDelay = 0.0f;
  CKGrpPushStack* m_pGroup = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKObject* m_pAnimationSet = nullptr;
  CKCollisionObject* m_pCollision = nullptr;
  CParticlesNodeFx* m_pMoveDust = nullptr;
  CParticlesNodeFx* m_pLandDust = nullptr;
  CParticlesNodeFx* m_pReturnParticles = nullptr;
  CKHkPushStack* m_pBelowAtLoad = nullptr;
  CKObject* m_pVariantA = nullptr;
  CSGHotSpot* m_pTopHotSpot = nullptr;
  CKObject* m_pVariantB = nullptr;
  CKBlendDriver m_OwnDriver;
  CKEventList m_aEvents[kEventLists];
  CKVector3 m_vStartPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vAlternatePosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFacing{0.0f, 0.0f, 1.0f};
  CKObject* m_pShadowNode = nullptr;
  CKObject* m_pHintLauncher = nullptr;

  // ---- run-time ----
  std::uint8_t m_u8HolderGrabPoint = kNoGrabPoint;
  std::vector<std::uint8_t> m_HeroGrabPoint;  // by leader place
  std::vector<CKPFPosition> m_GrabPoints;      // 4 x size + 2
  CKGroundContact m_GroundContact;
  std::uint32_t m_u32PushFlags = 0;
  CKHkHero* m_pHolder = nullptr;
  CKHkHero* m_pPartner = nullptr;
  CKHkHero* m_pCandidate = nullptr;
  CKHkHero* m_pSupporterA = nullptr;
  CKHkHero* m_pSupporterB = nullptr;
  CKHkHero* m_pSpareSupporterA = nullptr;
  CKHkHero* m_pSpareSupporterB = nullptr;
  CKObject* m_pPushedHeroNode = nullptr;
  CKHkPushStack* m_pBelow = nullptr;
  CKHkPushStack* m_pRestingOn = nullptr;
  CKHkPushStack* m_pRestingOnMe = nullptr;
  CKHkPushStack* m_pCarried = nullptr;
  CKHkPushStack* m_pNeighbourUnderSpot = nullptr;
  CKObject* m_pRestingGround = nullptr;
  CKObject* m_pController = nullptr;
  CKObject* m_pPressureStone = nullptr;
  CKObject* m_pTargetPressureStone = nullptr;
  float m_fGrabRangeSq = 0.0f;
  float m_fHoldTime = 0.0f;
  float m_fReturnTimer = 0.0f;
  float m_fLiftProgress = 0.0f;
  float m_fReleaseTimer = 0.0f;
  std::uint32_t m_u32HolderSide = 0;
  CKVector3 m_vLastPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHolderRelDir{1.0f, 0.0f, 0.0f};
  CKVector3 m_vPushDir{1.0f, 0.0f, 0.0f};
  CKVector3 m_vReservedCell{0.0f, 0.0f, 0.0f};
  CKVector3 m_vReservedCellBack{0.0f, 0.0f, 0.0f};
  CKVector3 m_vResetPosition{0.0f, 0.0f, 0.0f};
  CKPFPosition m_PFBlock;
  CKPFPosition m_PFHolder;
  bool m_bBlockCellReserved = false;
  bool m_bHolderCellReserved = false;
  CKVector3 m_vControlDir{0.0f, 0.0f, 0.0f};
  float m_fControlAmount = 0.0f;
  std::uint8_t m_u8ControlMagnitude = 0;
  std::uint8_t m_u8ActionPressed = 0;
  // The shadow record, registered with the shadow service through the record's shadow
  // component (field 47) while the block stands on no other block.
  CKShadowCaster m_Shadow;
  CKNodeFx* m_pGrabIcon = nullptr;
  CKNodeFx* m_pMashIcon = nullptr;
  CKBlock* m_apMashInput[2] = {nullptr, nullptr};
  CKHkHero* m_pIconHero = nullptr;
  // The speed ramp of Move, Fall, Slide, Land and the joint lift.
  CKRamp m_Ramp{0.0f, 0.0f, 0.0f};
  // The position and facing of the hero walking to its place (holder or partner).
  CKFollowPoint m_HeroPos{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, kFollowSpeed};
  CKFollowPoint m_HeroFacing{{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, kFollowSpeed};
  // The rig animation the current move plays (the quarter turn's sense follows it).
  std::uint32_t m_u32MoveRigAnimation = 0;
  bool m_bAnimationIndexLogged = false;
  std::int32_t m_i32OwnAnimation = -1;      // the own animation playing (-1 none)
  std::int32_t m_i32PreviousAnimation = -1;  // the one it blended from
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8StateCount = kStateCount;
  // For the logs: its number among the blocks loaded.
  meca::LogNumber m_LogNumber;

  using Handler = std::uint8_t (CKHkPushStack::*)(CKClock*, std::uint32_t, std::uint8_t);
  // The handler of a state, null for 255 or beyond the table.
  std::uint8_t CallHandler(std::uint8_t which, CKClock* frame, std::uint32_t phase, std::uint8_t argument);

 private:
  void ClearLinksAndHeroes();
};

template <class F>
void CKGrpPushStack::ForEachStack(F&& visit) const {
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook)
    if (hook->IsKindOf(CKHkPushStack::kTypeId)) visit(static_cast<CKHkPushStack*>(hook));
}
