#pragma once
// Fight zones and squad pools.
// - CKGrpFightZone (type 6084, family 4, class 95, update key 0x80000014): the
//   unit of combat of a level; its child groups are squads. It watches the
//   leading hero, activates when the hero is inside its activation box while it
//   is armed, wakes its squads, brings enemies in (at once, at spawn points
//   chosen from the camera, at scripted locations, by transfer between squads)
//   within per-type and total release limits, and once every type reached its
//   limit and no squad has a member it fires its ended list and sleeps.
//   Flags word: bit 5 active, bit 6 armed, bit 8 hero inside.
// - CKGrpPoolSquad (type 2820, family 4, class 44): idle enemy hooks of one
//   type and the enemy-data list they take their data component from.
// - CKFightZoneSectorGrpRoot (type 6404, family 4, class 100, update key
//   0x80000015): holds the fight zones of a sector.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "input_logic/event_list.h"

class CKGrpSquad;
class CKGrpPoolSquad;
class CKHkEnemy;
class CKZqFightZoneCpnt;

// Inclusive box kept as {max x, max y, max z, min x, min y, min z}.
struct CKFightZoneBox {
  CKVector3 m_vMax{0.0f, 0.0f, 0.0f};
  CKVector3 m_vMin{0.0f, 0.0f, 0.0f};
  bool Contains(const CKVector3& p) const {
    return m_vMin.x <= p.x && p.x <= m_vMax.x && m_vMin.z <= p.z && p.z <= m_vMax.z && m_vMin.y <= p.y &&
           p.y <= m_vMax.y;
  }
};

struct CKFightZoneEnemyType {
  CKGrpPoolSquad* m_pPool = nullptr;
  std::uint8_t m_u8DataVariant = 0;
  std::int16_t m_i16ReleaseLimit = -1;  // negative: no limit
  std::uint16_t m_u16Released = 0;
};

struct CKFightZoneSpawnPoint {
  static constexpr std::uint8_t kRuleMask = 0x7;
  static constexpr std::uint8_t kArrivalShift = 3;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 1.0f};
  std::uint8_t m_u8Flags = 0;  // bits 0-2 visibility rule, bits 3-5 arrival mode
  float m_fCooldown = 0.0f;
};

struct CKFightZoneLocation {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 1.0f};
  std::uint8_t m_u8ArrivalMode = 0;
  std::uint8_t m_u8EnemyType = 0;
  std::uint8_t m_u8Count = 0;
  CKGrpSquad* m_pSquad = nullptr;
  std::uint8_t m_u8Scheduled = 0;  // 1 at the location, 0 added to a squad's pending count
};

struct CKFightZoneTransferRule {
  std::uint8_t m_u8Kind = 0;  // 0 one type, 1 all types
  std::uint8_t m_u8EnemyType = 0;
  std::uint8_t m_u8Maximum = 0;
  CKGrpSquad* m_pSource = nullptr;
  CKGrpSquad* m_pDestination = nullptr;
};

struct CKFightZoneLocationSpawn {
  std::uint8_t m_u8Location = 0;
  std::uint8_t m_u8EnemyType = 0;
  std::uint8_t m_u8Count = 0;
  CKGrpSquad* m_pSquad = nullptr;
};

struct CKFightZoneTransfer {
  std::uint8_t m_u8EnemyType = 0;
  std::uint8_t m_u8Count = 0;
  CKGrpSquad* m_pSource = nullptr;
  CKGrpSquad* m_pDestination = nullptr;
};

// The camera as the spawn-point rules see it.
struct CKFightZoneView {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTarget{0.0f, 0.0f, 1.0f};
  float m_fFovDegrees = 60.0f;
};

class CKGrpFightZone : public CKHookGroup {
  K_CLASS(CKGrpFightZone, CKHookGroup, kFamilyGroup, 95)
 public:
  static_assert(kTypeId == 6084);
  static constexpr std::uint32_t kUpdateKey = 0x80000014u;
  static constexpr std::uint32_t kActive = 1u << 5;
  static constexpr std::uint32_t kArmed = 1u << 6;
  static constexpr std::uint32_t kHeroInside = 1u << 8;
  static constexpr float kSpawnCooldown = 3.0f;

  CKGrpFightZone();
  ~CKGrpFightZone() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  bool AcceptsMember(CKObject* object) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  void ReleaseData() override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Sleep() override;
  void Freeze() override;
  void Unfreeze() override;
  // The group slots a squad registers and unregisters through.
  void RegisterSquad(void* squad) override;
  void UnregisterSquad(void* squad) override;

  // The sector's announcements only set or clear the owner bit: the life object's owner hooks
  // would otherwise reach Activate and Deactivate below, which start and end the fight (the
  // sector root wakes and puts to sleep its zones itself).
  void OnOwnerActivated(std::uint32_t sector) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;

  void UpdatePresence();
  void SetArmed(bool on);
  // The fight starts (the hero came into the armed zone) and ends.
  void Activate() override;
  void Deactivate() override;
  void Stop();
  bool IsActive() const { return (m_u32Flags & kActive) != 0; }
  bool IsArmed() const { return (m_u32Flags & kArmed) != 0; }
  bool IsCleared();
  bool IsTypeExhausted(std::uint32_t type);
  std::int32_t CountRelease(std::uint32_t type, std::int32_t n);
  void ResetReleaseCounts();
  void CoolDownSpawnPoints(float seconds);
  void ChooseSpawnCandidates();
  // The same from a given view (the camera service's in ChooseSpawnCandidates).
  void ChooseSpawnCandidatesFrom(const CKFightZoneView& view);
  bool SpawnAtSpawnPoint(CKHkEnemy* enemy);
  void ScheduleLocationSpawn(std::uint32_t location);
  void RunLocationSpawns();
  void OrderTransfer(std::uint32_t rule);
  void RunTransfers();
  CKGrpSquad* FindSquadMissing(std::uint32_t type, std::int32_t n, const CKGrpSquad* excluded);
  CKGrpSquad* FindSquadHolding(std::uint32_t type, std::int32_t n, const CKGrpSquad* excluded);
  CKGrpSquad* FirstSquad(const CKGrpSquad* excluded);
  // The enemy type, or null past the table (logged).
  CKFightZoneEnemyType* EnemyType(std::uint32_t type);
  std::uint32_t GetEnemyTypeCount() const { return static_cast<std::uint32_t>(m_Types.size()); }
  std::uint32_t GetIntensityLevel() const { return m_u32Intensity; }
  // The group as a squad, or null.
  static CKGrpSquad* AsSquad(CKGroup* group);
  // The child squads, in child order.
  template <class F>
  void ForEachChildSquad(F&& f);

  // Bound condition values (1 to 11, 27, 28).
  std::int32_t ConditionArmed(std::uint32_t argument);
  std::int32_t ConditionHeroInObjective(std::uint32_t argument);
  std::int32_t ConditionTotalOfType(std::uint32_t type);
  std::int32_t ConditionTotal(std::uint32_t argument);
  std::int32_t ConditionReleasedOfType(std::uint32_t type);
  std::int32_t ConditionReleased(std::uint32_t argument);
  std::int32_t ConditionRemainingOfType(std::uint32_t type);
  std::int32_t ConditionRemaining(std::uint32_t argument);
  std::int32_t ConditionLimitOfType(std::uint32_t type);
  std::int32_t ConditionLimits(std::uint32_t argument);
  float ConditionPointDistance(std::uint32_t index);
  std::int32_t ConditionTimerRunning(std::uint32_t argument);
  std::int32_t ConditionEmptyAndIdle(std::uint32_t argument);

  CKZqFightZoneCpnt* m_pComponent = nullptr;
  CKFightZoneBox m_Objective;
  CKFightZoneBox m_Activation;
  std::uint32_t m_u32ModelVariant = 0;
  std::vector<CKGrpSquad*> m_Squads;
  std::vector<CKFightZoneEnemyType> m_Types;
  std::uint32_t m_u32LevelCount = 0;
  std::uint32_t m_u32StartLevel = 0;
  std::uint32_t m_u32Intensity = 0;
  std::vector<CKFightZoneSpawnPoint> m_SpawnPoints;
  std::vector<CKFightZoneLocation> m_Locations;
  std::vector<std::uint32_t> m_Candidates;  // front first; full spawn-point indices
  std::vector<CKFightZoneLocationSpawn> m_LocationSpawns;  // front first
  std::int32_t m_i32TotalLimit = -1;
  std::int32_t m_i32ReleasedTotal = 0;
  std::vector<CKFightZoneTransferRule> m_TransferRules;
  std::vector<CKFightZoneTransfer> m_Transfers;  // front first
  std::vector<CKVector3> m_Points;
  std::uint8_t m_u8AutoArm = 0;
  CKEventList m_Activated;
  CKEventList m_MemberKilled;
  CKEventList m_Ended;
  CKEventList m_HeroEntered;
  CKEventList m_HeroLeft;
};

class CKGrpPoolSquad : public CKHookGroup {
  K_CLASS(CKGrpPoolSquad, CKHookGroup, kFamilyGroup, 44)
 public:
  static_assert(kTypeId == 2820);

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    (void)messageId;
    (void)payload;
    return 1;
  }
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  void ReleaseData() override;
  void Update(CKClock* frame) override { (void)frame; }
  // Entry `variant` of the enemy-data list, or null past it.
  CKObject* GetEnemyData(std::uint32_t variant) const;
  std::uint32_t CountIdle() const;

  std::uint8_t m_u8Kept = 0;
  std::vector<CKObject*> m_EnemyData;
};

class CKFightZoneSectorGrpRoot : public CKHookGroup {
  K_CLASS(CKFightZoneSectorGrpRoot, CKHookGroup, kFamilyGroup, 100)
 public:
  static_assert(kTypeId == 6404);
  static constexpr std::uint32_t kUpdateKey = 0x80000015u;

  CKFightZoneSectorGrpRoot();
  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  void ReleaseData() override;
  void OnRestart() override;
  // Play start: its zones, asleep since their load, are put in play, and the root logs (category
  // enemies, debug) how many zones, squads and pooled enemies it holds.
  void OnPlayStart(std::uint32_t flag) override;
  // A bundle keeps hooks only: the root runs its awake zones, then their awake squads, in the
  // order of their update keys (zones 0x80000014 before squads 0x80000013).
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Freeze() override;
  void Unfreeze() override;
};

template <class F>
void CKGrpFightZone::ForEachChildSquad(F&& f) {
  CKWalkBound bound;
  for (CKGroup* child = m_pFirstChild; child != nullptr && bound.Step(); child = child->m_pNextSibling)
    if (CKGrpSquad* squad = AsSquad(child)) f(squad);
}
