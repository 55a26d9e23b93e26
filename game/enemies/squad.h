#pragma once
// CKGrpSquad (type 1540, family 4, class 24, update key 0x80000013): a group
// of enemies that moves and stands as a formation, a child group of its fight
// zone. It runs a list of steps (a transform, an orientation rule, a
// choreography and a refill rule list), takes enemies out of squad pools as its
// counters ask, hands each member a placement through its CKSquadMemberRecord
// and gives members that died or got lost back to their pools.
// Indices from data (enemy type, spawn point, intensity level) past the squad's
// arrays read as no entry: no counters, not preferred, no rule, delay 3600
// (logged once per squad). Counters are signed bytes that saturate. Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "input_logic/event_list.h"

class CKChoreography;
class CKChoreoKey;
class CKGrpFightZone;
class CKHkEnemy;

// Four signed bytes per enemy type.
struct CKSquadTypeCounters {
  std::int8_t m_i8Present = 0;
  std::int8_t m_i8Pending = 0;
  std::int8_t m_i8Arriving = 0;
  std::int8_t m_i8InTransfer = 0;
};

struct CKSquadRefillRule {
  static constexpr float kNever = 3600.0f;
  std::uint8_t m_u8Kind = 0;   // 1 threshold refill, 2 one by one, else nothing
  std::uint8_t m_u8Value = 0;  // the threshold of kind 1
  std::vector<float> m_Delays;  // seconds, by the zone's intensity level
};

struct CKSquadStep {
  CKMatrix* m_pMatrix = nullptr;  // owned
  std::uint8_t m_u8FollowMode = 0;
  CKObject* m_pFollowedHook = nullptr;
  std::uint8_t m_u8AnchorIndex = 0;
  std::uint8_t m_u8DeadZoneOn = 0;
  float m_fDeadZone = 0.0f;
  std::int8_t m_i8RefillList = -1;
  std::uint32_t m_u32OrientationMode = 0;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  CKObject* m_pObject = nullptr;
  std::uint8_t m_u8IdleChoice = 0;  // read by the squad's enemies for their standing animation
  CKChoreography* m_pChoreography = nullptr;
  std::uint8_t m_u8MemberFacing = 0;  // 0 the placement's direction, 1 the leading hero
};

struct CKSquadRefillTimer {
  std::uint8_t m_u8Kind = 0;
  std::uint8_t m_u8Type = 0;
  float m_fSecondsLeft = 0.0f;
};

class CKGrpSquad : public CKHookGroup {
  K_CLASS(CKGrpSquad, CKHookGroup, kFamilyGroup, 24)
 public:
  static_assert(kTypeId == 1540);
  static constexpr std::uint32_t kUpdateKey = 0x80000013u;
  static constexpr std::uint16_t kMsgSetStep = 0xD00;
  static constexpr std::uint16_t kMsgRefillType = 0xD02;
  static constexpr std::uint16_t kMsgSpawnAll = 0xD03;
  static constexpr std::uint16_t kMsgSleep = 0xD04;
  static constexpr std::uint16_t kMsgReleaseAll = 0xD07;
  static constexpr std::uint16_t kMsgSetRequestedStep = 0xD0F;
  static constexpr std::uint32_t kCommandRequestStep = 9;

  CKGrpSquad();
  ~CKGrpSquad() override;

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
  // The notification: requested step := 0.
  void Notify() { m_u8RequestedStep = 0; }
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void Update(CKClock* frame) override;
  void Wake() override;
  void Sleep() override;
  void Freeze() override;
  void Unfreeze() override;

  // Steps and placements.
  void SetStep(std::uint32_t step);
  void SetRequestedStep(std::uint8_t step) { m_u8RequestedStep = step; }
  void PlaceSquad();
  void AdvanceChoreography(CKClock* frame);
  void AdvanceChoreographyBy(float seconds);
  void AssignPlacement(CKHkEnemy* member);
  void AssignAllMembers();
  // Bringing enemies in and letting them go.
  CKHkEnemy* SpawnMember(std::uint32_t type);
  void PlaceNewMember(CKHkEnemy* enemy);
  void SpawnAll();
  void SpawnPending();
  void RefillType(std::uint32_t type);
  void AddOneOfType(std::uint32_t type);
  void ScheduleRefills();
  void RunRefillTimers(float seconds);
  void ProcessDepartures();
  void ReleaseMember(CKHkEnemy* member);
  // Clears the taken mark of a placement of the current key (nothing past it).
  void ReleaseSlot(std::uint32_t slot);
  void ReleaseAll();
  // Counts.
  std::int32_t TotalOfType(std::uint32_t type);
  std::int32_t CountPlacementsOfType(std::uint32_t type) const;
  std::int32_t MissingOfType(std::uint32_t type);
  bool HasPending() const;
  bool HasRefillTimer() const { return !m_Timers.empty(); }
  // The counters of a type, or null past the array (logged once).
  CKSquadTypeCounters* Counters(std::uint32_t type);
  // Whether the squad prefers the spawn point (false past the array, logged once).
  bool PrefersSpawnPoint(std::uint32_t index);
  // Saturating signed-byte change of a counter.
  static void AddCounter(std::int8_t* counter, std::int32_t delta);

  // Bound condition values (0 to 4 and 13).
  std::int32_t ConditionInStep(std::uint32_t step);
  std::int32_t ConditionTotalOfType(std::uint32_t type);
  std::int32_t ConditionTotal(std::uint32_t argument);
  std::int32_t ConditionPlacementsOfType(std::uint32_t type);
  float ConditionHeroDistance(std::uint32_t argument);
  float ConditionPointDistance(std::uint32_t index);

  CKGrpFightZone* GetFightZone() const;
  const CKSquadStep* GetCurrentStep() const;
  CKChoreoKey* GetCurrentKey() const;
  std::uint32_t GetCurrentStepIndex() const { return m_u8CurrentStep; }
  const CKMatrix* GetMatrix() const { return m_pMatrix; }
  CKVector3 GetPosition() const;

  std::vector<CKSquadTypeCounters> m_Counters;
  std::vector<std::uint8_t> m_Preferences;
  std::vector<std::vector<CKSquadRefillRule>> m_RefillLists;
  std::vector<CKSquadRefillTimer> m_Timers;  // front first
  std::uint8_t m_u8RequestedStep = 0;
  std::uint8_t m_u8CurrentStep = 0;
  std::vector<CKSquadStep> m_Steps;
  CKMatrix* m_pMatrix = nullptr;  // owned: the formation's frame
  CKEventList m_MemberKilled;
  CKEventList m_KeyChanged;
  CKEventList m_Looped;
  bool m_bReportedShortArrays = false;

 private:
  void SquadReportShortArray(const char* what, std::uint32_t index);
  void SquadClearCounters();
  void SquadFreeMatrices();
};
