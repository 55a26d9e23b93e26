#pragma once
// Bird cages: stacks of caged birds at the beacons of type key 73 that the
// hero frees, and the freed birds that fly off along their zone's path.
// - CKGrpZqBirdCage (family 4, class 34, type 2180): a spawner group over cage
//   beacons. It owns the pools of static bird models (kind A and kind B), the
//   animated models, the hit volumes and the flying birds, the shared sounds
//   and effect position lists, and the bird zones. A cage beacon's record is
//   x, y, z (tenths), a heading byte (x 2 pi / 256) and a byte whose bits 7-3
//   name the zone and bits 2-0 the initial bird count; its 3 state bits hold
//   the birds still caged. Tracked zones keep their counts in the current game
//   level's bird zone element; untracked zones (zone flags bit 3) refill.
// - CKHkZqBirdCage (class 121): one cage handed out by the group: up to seven
//   birds stacked at its beacon, each with a hit volume; a hero's attack on a
//   volume frees that bird and the birds above settle one place.
// - CKHkZqBird (class 120): a freed bird flying away, taken from the group's
//   flying bird pool: it joins its zone's main path, follows it (speed
//   alternating at the zone's marker steps) with three sway oscillators, and
//   goes back to the pool at the path's end. Pair flight (CatchUp,
//   FollowBranch) runs only when something sets a partner.
// - CKHkZqBirdZone (class 119): a zone of cages: its box, main and branch
//   paths, marker steps, game element id, cluster and emptied events; the
//   bind request of kind 2 answers its emptied bit.
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/runtime/containers.h"
#include "core/runtime/unique_id.h"
#include "core/world/ramp.h"
#include "game/mechanisms/spawner.h"
#include "input_logic/event_list.h"

class CKBoundingVolume;
class CKFlaggedPath;
class CKHkZqBird;
class CKHkZqBirdZone;
class CKProjectileAccessor;
class CKSoundDictionaryID;
class CKZqGameBirdCluster;
class CSGLeaf;

class CKHkZqBirdZone : public CKHook {
  K_CLASS(CKHkZqBirdZone, CKHook, kFamilyHook, 119)
 public:
  static_assert(kTypeId == 7618);
  static constexpr std::uint32_t kFlagUntracked = 0x8;
  static constexpr std::uint32_t kFlagKindA = 0x10;
  static constexpr std::uint32_t kFlagEmptied = 0x20;
  static constexpr std::uint32_t kConditionEmptied = 2;

  ~CKHkZqBirdZone() override;
  // Frees the branch arrays.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // The hook's record, then in mode 0 the zone's record. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Kind 2 with no second argument: the emptied bit. Others 1.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;

  bool IsUntracked() const { return (m_u32Flags & kFlagUntracked) != 0; }
  bool IsKindA() const { return (m_u32Flags & kFlagKindA) != 0; }
  bool IsEmptied() { return (m_u32Flags & kFlagEmptied) != 0; }
  void SetEmptied(bool emptied) { m_u32Flags = emptied ? (m_u32Flags | kFlagEmptied) : (m_u32Flags & ~kFlagEmptied); }
  // The speed toggles at the marker steps: their number in [from, to).
  std::uint32_t CountMarkersIn(float from, float to) const;

  CKUniqueId m_ElementId;
  CKVector3 m_vBoxCentre{0.0f, 0.0f, 0.0f};
  CKVector3 m_vBoxHalfSize{0.0f, 0.0f, 0.0f};
  CKFlaggedPath* m_pMainPath = nullptr;
  CKObject* m_pMarkerSteps = nullptr;  // a CKPathStepCpnt
  std::uint8_t m_u8BranchCount = 0;
  CKFlaggedPath** m_ppBranchPaths = nullptr;
  float* m_pBranchThresholds = nullptr;
  CKObject* m_pSpare = nullptr;
  CKZqGameBirdCluster* m_pCluster = nullptr;
  CKEventList m_EmptiedEvents;
};

class CKGrpZqBirdCage : public CKGrpSpawner {
  K_CLASS(CKGrpZqBirdCage, CKGrpSpawner, kFamilyGroup, 34)
 public:
  static_assert(kTypeId == 2180);
  static constexpr std::uint8_t kCageTypeKey = 73;
  static constexpr std::uint32_t kFlagRecount = 0x40;
  static constexpr std::uint32_t kMaxBirds = 7;
  static constexpr std::uint32_t kEffectPositions = 64;
  static constexpr float kCompletionDelay = 2.0f;
  static constexpr std::uint16_t kMsgIgnored = 0x1007;

  // One effect node's list of positions for the frame.
  struct EffectPositions {
    CKVector3 m_aPoints[kEffectPositions];
    std::uint32_t m_u32Count = 0;
    bool m_bChanged = false;
    bool m_bEmit = false;
    bool Add(const CKVector3& point);
  };

  CKGrpZqBirdCage();
  ~CKGrpZqBirdCage() override;
  // The spawner's, then the zone array freed.
  void ReleaseData() override;
  // 0x1002 requests a recount and a rescan (0); 0x1007 nothing (0); others as the spawner.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    (void)request;
    (void)flag;
    return 1;
  }
  // The spawner's record, then in mode 0 the cage group's. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnStart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;

  std::uint8_t GetBeaconType(std::uint32_t typeIndex) override { return typeIndex == 0 ? kCageTypeKey : 0; }
  bool RescansOnStart() override { return true; }
  bool RescansOnRestart() override { return true; }
  // Marks the path-finding cell under a cage that still holds birds.
  void OnBeaconVisited(const CKBeaconRef& ref, std::uint8_t* data) override;
  // True while the beacon's cage holds birds and its zone exists.
  bool CanSpawnAt(const CKBeaconRef& ref) override;
  bool TestsVisibility(std::uint32_t typeIndex) override {
    (void)typeIndex;
    return true;
  }
  float GetVisibilityRadius(std::uint32_t typeIndex) override {
    (void)typeIndex;
    return 7.0f;
  }

  // ---- cage beacons ----
  // The zone a beacon's byte 7 names, or null (logged once per group).
  CKHkZqBirdZone* GetZone(std::uint32_t index) const { return index < m_u32ZoneCount ? m_ppZones[index] : nullptr; }
  CKHkZqBirdZone* ZoneOfRecord(const std::uint8_t* record);
  static std::uint32_t ZoneIndexOf(const std::uint8_t* record) { return record[7] >> 3; }
  static std::uint32_t InitialCountOf(const std::uint8_t* record) { return record[7] & 7u; }
  // The beacon's 3-bit bird count (false when it has no such bits).
  static bool ReadBirdCount(const CKBeaconRef& ref, std::uint32_t* count);
  static bool WriteBirdCount(const CKBeaconRef& ref, std::uint32_t count);

  // ---- operations of the cages and the game structure ----
  void FreeBird(std::uint32_t zone, const CKVector3& position);
  void RecycleBird(CKHkZqBird* bird);
  std::uint32_t CountZoneBirds(std::uint32_t zone, bool initial);
  std::uint32_t CountZoneInitialBirds(std::uint32_t zone) { return CountZoneBirds(zone, true); }
  void EmptyCluster(std::uint32_t cluster);
  bool FindNearestCage(const CKVector3& from, CKVector3* out);
  const CKUniqueId* GetZoneId(std::uint32_t zone) const;
  void Recount(std::uint32_t sector);
  void UpdateAnimatedModels(CKClock* frame);
  void PlayReleaseSound(const CKVector3& position);
  void PlayChirp(const CKVector3& position);
  void AddBurstPosition(const CKVector3& position) { AddPosition(&m_Burst, position); }
  void AddTrailPosition(const CKVector3& position) { AddPosition(&m_Trail, position); }
  void AddGlowPosition(const CKVector3& position);
  void LaunchFeathers(const CKVector3& position, const CKVector3& direction);
  // The game structure's index of the zone's cluster (the last match), or -1.
  std::int32_t FindClusterIndex(const CKHkZqBirdZone* zone) const;

  // ---- the record ----
  float m_fCruiseSpeed = 0.0f;
  float m_fMarkerSpeed = 0.0f;
  float m_fSpeedRampRate = 0.0f;
  float m_fChirpDelayMin = 0.0f;
  float m_fChirpDelayMax = 0.0f;
  float m_fHearingRadius = 0.0f;
  float m_fChirpPitchSpread = 0.0f;
  float m_fHeadingSwayRate = 0.0f;
  float m_fHeadingSwayAccel = 0.0f;
  float m_fRollSwayRate = 0.0f;
  float m_fRollSwayAccel = 0.0f;
  float m_fOffsetSwayRate = 0.0f;
  float m_fOffsetSwayAccel = 0.0f;
  float m_fHeadingSwayRange = 0.0f;
  float m_fOffsetSwayRange = 0.0f;
  float m_afStackStep[2] = {};      // kind A, kind B
  float m_afVolumeHeight[2] = {};   // kind A, kind B
  float m_fFallSpeed = 0.0f;
  float m_fReleaseSoundSpread = 0.0f;
  float m_fSpare = 0.0f;
  std::uint32_t m_u32ClusterMask = 0;
  float m_fFeatherSpeed = 0.0f;
  std::uint8_t m_u8FeatherCount = 0;
  CKObject* m_pTrailNode = nullptr;
  CKProjectileAccessor* m_pFeatherLauncher = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKObject* m_pBurstEffect = nullptr;
  CKObject* m_pTrailEffect = nullptr;
  CKObject* m_apGlowEffects[2] = {};
  CKObject* m_pAnimations = nullptr;  // a CAnimationDictionary
  std::uint8_t m_u8SequenceZoneCount = 0;
  std::uint8_t m_u8OtherZoneCount = 0;
  CKHkZqBirdZone** m_ppZones = nullptr;
  std::uint32_t m_u32ZoneCount = 0;
  CKObjectStack m_aModels[2];  // kind A, kind B
  CKObjectStack m_AnimatedModels;
  CKObjectStack m_Volumes;
  CKObjectStack m_Birds;
  CKObject* m_pZoneSequence = nullptr;  // a CKSekensLauncherCpnt
  CKObject* m_pCompletionCamera = nullptr;
  CKEventList m_CompletionEvents;

  // ---- run time ----
  std::uint32_t m_u32CompletionBits = 0xFFFFFFFFu;
  float m_fEventTimer = 0.0f;
  EffectPositions m_Burst;
  EffectPositions m_Trail;
  EffectPositions m_aGlow[2];

 private:
  void AddPosition(EffectPositions* list, const CKVector3& position);
  bool m_bWarnedZone = false;
};

class CKHkZqBirdCage : public CKHkSpawnable {
  K_CLASS(CKHkZqBirdCage, CKHkSpawnable, kFamilyHook, 121)
 public:
  static_assert(kTypeId == 7746);
  static constexpr std::uint32_t kFlagSettling = 0x8;
  static constexpr std::uint16_t kMsgAimPoint = 0x400;
  static constexpr std::uint16_t kMsgMayBeTargeted = 0x402;
  // Volume word bits of the volumes of hero attacks.
  static constexpr std::uint16_t kAttackVolumeBits = 0x0E | 0x20;

  void ReleaseData() override {}
  // 0x400 (a CKHeroAimRecord): the aim point for a hero requester, else the
  // cage position; 0x402: the first payload byte := 1. Both 0; others 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // The spawnable record, then in mode 0 the cage collision object.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnStart() override;
  void Update(CKClock* frame) override;
  void Wake() override;
  void Sleep() override;
  CKObject* GetComponent(TypeId typeId) override {
    (void)typeId;
    return nullptr;
  }
  bool CanBeRecycled() override;

  bool SetUp(bool recycleWhenEmpty);
  void ProcessContacts(std::uint32_t slot);
  void ReleaseBird(std::uint32_t slot, const CKVector3& direction);
  void SettleBirds(CKClock* frame);
  CKVector3 GetAimPoint(const CKVector3& hero) const;

  CKGrpZqBirdCage* Group() const;
  float Step() const;
  float VolumeHeight() const;

  std::uint8_t m_u8KindA = 0;
  std::uint8_t m_u8Zone = 0;
  std::uint8_t m_u8BirdCount = 0;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFacing{0.0f, 0.0f, 1.0f};
  float m_fChirpTimer = 0.0f;
  CSGLeaf* m_apModels[CKGrpZqBirdCage::kMaxBirds] = {};
  std::uint32_t m_au32Contacts[CKGrpZqBirdCage::kMaxBirds] = {};
  CKBoundingVolume* m_apVolumes[CKGrpZqBirdCage::kMaxBirds] = {};
  CKObject* m_pCollision = nullptr;

 private:
  void GiveBack(std::uint32_t slot);
  void SetCollisionHeights();
  void AttachCollision(CSGLeaf* node);
};

class CKHkZqBird : public CKHkSpawnable {
  K_CLASS(CKHkZqBird, CKHkSpawnable, kFamilyHook, 120)
 public:
  static_assert(kTypeId == 7682);
  static constexpr std::uint32_t kFlagPair = 0x8;
  static constexpr std::uint32_t kFlagCatchingUp = 0x10;
  static constexpr std::uint32_t kFlagBranchChosen = 0x20;
  static constexpr std::uint32_t kFlagHeadingDir = 0x40;
  static constexpr std::uint32_t kFlagRollDir = 0x80;
  static constexpr std::uint32_t kFlagOffsetDir = 0x100;
  static constexpr std::uint8_t kNoState = 255;
  enum : std::uint8_t { kStateJoinPath = 0, kStateFollowPath = 1, kStateCatchUp = 2, kStateFollowBranch = 3 };
  static constexpr float kScale = 1.5f;

  struct Sway {
    CKAccelRamp m_Ramp{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float m_fMidpoint = 0.0f;
  };

  void ReleaseData() override {}
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    (void)messageId;
    (void)payload;
    return 1;
  }
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnStart() override;
  void Update(CKClock* frame) override;
  void Wake() override;
  void Sleep() override;

  // The flight states: (frame, event 0 every frame / 1 entry / 2 exit, parameter) -> next state.
  virtual std::uint8_t JoinPath(CKClock* frame, std::uint32_t event, std::uint32_t parameter);
  virtual std::uint8_t FollowPath(CKClock* frame, std::uint32_t event, std::uint32_t parameter);
  virtual std::uint8_t CatchUp(CKClock* frame, std::uint32_t event, std::uint32_t parameter);
  virtual std::uint8_t FollowBranch(CKClock* frame, std::uint32_t event, std::uint32_t parameter);

  // False (the bird recycled) at the path's end.
  bool AdvanceOnPath(CKFlaggedPath* path, CKClock* frame);
  void ApplySway(CKVector3* position, const CKVector3& forward, CKVector3* up, float dt);
  void Oscillate(Sway* sway, float low, float high, float speed, std::uint32_t bit, float dt);
  void SetState(std::uint8_t state, CKClock* frame);
  CKVector3 NodePosition() const;
  CKGrpZqBirdCage* Group() const;
  CKHkZqBirdZone* Zone() const;

  std::uint8_t m_u8Zone = 0;
  float m_fParameter = 0.0f;
  CKRamp m_Speed{0.0f, 0.0f, 0.0f};
  CKHkZqBird* m_pPartner = nullptr;
  std::int32_t m_i32Branch = -1;
  CKFlaggedPath* m_pPath = nullptr;
  Sway m_HeadingSway;
  Sway m_RollSway;
  Sway m_OffsetSway;
  CKVector3 m_vFlightDirection{0.0f, 1.0f, 0.0f};
  CKVector3 m_vLastPosition{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8StateCount = 0;

 private:
  float CruiseOrMarker(float parameter) const;
  void PlaceNode(const CKVector3& position, const CKVector3& forward, const CKVector3& up);
};
