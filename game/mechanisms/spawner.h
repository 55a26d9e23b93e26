#pragma once
// The spawner bases: a group that owns a fixed pool of identical hooks and
// hands them out, frame by frame, to the level beacons of one beacon type near
// the reference point and in view.
// - CKGrpSpawner (family 4, class 101, type 6468, abstract): the free-hook
//   stack (items below top free, from top to count in use), distance and
//   sorted modes, the candidate array of sorted mode, the enabled byte (start,
//   restart and 0x996 set it, 0x997 clears it) and flags bit 5, rescan
//   requested (0x1002, 0x1003, and the start notifications when the derived
//   class asks). The group reads and writes the 8-byte records of its type's
//   beacons (0x1001 / 0x1000). A hook keeps its place while its beacon is
//   met among the first eligible beacons of the frame; hooks that lose it are
//   recycled before the new places are filled, the most recently freed hook
//   being handed out first.
// - CKHkSpawnable (family 2, class 267, type 17090, abstract): a mechanism
//   hook with the beacon it stands at (all words 0xFFFF while free) and its
//   spawner group. Sleep hides its node (HideNode), Wake shows it (ShowNode).
// Main thread only.

#include <cstdint>

#include "core/runtime/containers.h"
#include "core/world/beacon_kluster.h"
#include "game/mechanisms/meca_hook.h"

class CKGrpSpawner;

class CKHkSpawnable : public CKHkMeca {
  K_KIND(CKHkSpawnable, CKHkMeca, MakeTypeId(kFamilyHook, 267))
 public:
  static_assert(kTypeId == 17090);
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 267; }

  // The hook's record, then in mode 0 the spare word and the spawner group (a
  // reference of another class is null, logged). 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Hides the node.
  void OnStart() override { HideNode(); }
  void Wake() override { ShowNode(); }
  void Sleep() override { HideNode(); }

  // Asked before the spawner takes the hook back from a beacon no longer eligible.
  virtual bool CanBeRecycled() { return true; }

  // The scene node's hidden bit cleared / set (nothing without a node).
  void ShowNode();
  void HideNode();

  void SetBeaconRef(const CKBeaconRef& ref) { m_BeaconRef = ref; }
  CKBeaconRef GetBeaconRef() const { return m_BeaconRef; }
  void ClearBeaconRef() { m_BeaconRef = CKBeaconRef{}; }

  std::uint32_t m_u32Spare = 0;
  CKBeaconRef m_BeaconRef;
  CKGrpSpawner* m_pSpawner = nullptr;
};

// One candidate of sorted mode: a beacon and its squared distance to the reference point.
struct SpawnerCandidate {
  CKBeaconRef m_Ref;
  float m_fDistanceSq = 0.0f;
};
static_assert(sizeof(SpawnerCandidate) == 12);

class CKGrpSpawner : public CKHookGroup {
  K_KIND(CKGrpSpawner, CKHookGroup, MakeTypeId(kFamilyGroup, 101))
 public:
  static_assert(kTypeId == 6468);
  static constexpr std::uint32_t kUpdateKey = 0x80000009u;
  static constexpr std::uint32_t kFlagRescan = 0x20;
  static constexpr std::uint16_t kMsgEnable = 0x996;
  static constexpr std::uint16_t kMsgDisable = 0x997;
  static constexpr std::uint32_t kBeaconBytes = 8;
  // The candidate array's room is clamped to this many records (logged).
  static constexpr std::uint32_t kMaxCandidatesCeiling = 4096;
  // FindBeaconEntries: in-view clusters nearest first, the others in the second list.
  static constexpr std::uint32_t kFindFlags = 7;

  CKGrpSpawner();
  ~CKGrpSpawner() override;
  std::uint32_t GetFamily() const override { return kFamilyGroup; }
  std::uint32_t GetClassId() const override { return 101; }

  // First child and member list cleared, candidate array freed.
  void ReleaseData() override;
  // 0x996 / 0x997 enable / disable, 0x1000 / 0x1001 write / read the type's
  // beacon records, 0x1002 / 0x1003 request a rescan: 0. Others 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override {
    CKGroup::Reset(mode);
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // The group's record, then in mode 0 the spawner record. Null hooks and
  // hooks that are not spawnable are dropped (logged). 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0 in sorted distance mode: the candidate array gets its room.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  std::int32_t GroupQueryState() override { return 11; }
  bool IsRoot() override { return false; }
  bool AcceptsMember(CKObject* object) override { return object && object->IsKindOf(CKHkSpawnable::kTypeId); }

  // ---- the spawner's own operations, in this order ----
  virtual std::uint8_t GetBeaconType(std::uint32_t typeIndex) = 0;
  virtual bool RescansOnStart() { return false; }
  virtual bool RescansOnRestart() { return false; }
  // OnBeaconVisited for every beacon of the type in the level's current streamed sector.
  virtual void VisitSectorBeacons();
  virtual void OnBeaconVisited(const CKBeaconRef& ref, std::uint8_t* data) {
    (void)ref;
    (void)data;
  }
  virtual bool CanSpawnAt(const CKBeaconRef& ref) {
    (void)ref;
    return true;
  }
  virtual bool TestsVisibility(std::uint32_t typeIndex) {
    (void)typeIndex;
    return false;
  }
  virtual float GetVisibilityRadius(std::uint32_t typeIndex) {
    (void)typeIndex;
    return 1.0f;
  }
  virtual float GetVisibilityHeight(std::uint32_t typeIndex) {
    (void)typeIndex;
    return 0.0f;
  }

  // Puts the hook to sleep, clears its beacon and gives it back to the free stack.
  void Recycle(CKHkSpawnable* hook);
  // Recycle for every hook in use, whatever it answers to CanBeRecycled.
  void RecycleAll();
  // The hooks in use (stack items from top to count).
  std::uint32_t GetInUseCount() const { return m_Hooks.m_u32Count - m_Hooks.m_u32Top; }
  CKHkSpawnable* GetInUse(std::uint32_t i) const {
    return static_cast<CKHkSpawnable*>(m_Hooks.m_ppItems[m_Hooks.m_u32Top + i]);
  }
  bool IsEnabled() const { return m_u8Enabled != 0; }
  // The beacon's 8-byte record, or null.
  static std::uint8_t* ResolveRecord(const CKBeaconRef& ref);
  // The position of the reference point of distance mode.
  CKVector3 GetReferencePoint() const;

  std::uint32_t m_u32BeaconTypeIndex = 0;
  CKObjectStack m_Hooks;
  std::uint8_t m_u8DistanceMode = 0;
  std::uint8_t m_u8UseHero = 0;
  float m_fRadius = 60.0f;
  std::uint8_t m_u8SortedMode = 0;
  std::uint32_t m_u32MaxCandidates = 20;
  SpawnerCandidate* m_pCandidates = nullptr;
  std::uint32_t m_u32CandidateCapacity = 0;
  std::uint32_t m_u32CandidateCount = 0;
  std::uint8_t m_u8Enabled = 0;

 private:
  bool IsSorted() const { return m_u8DistanceMode == 1 && m_u8SortedMode == 1; }
  bool GrowCandidates(std::uint32_t capacity);
  void DropBadHooks();
  std::int32_t HandleBeaconRecords(std::uint16_t messageId, void* payload);
};
