#pragma once
// The level's enemy group: CKGrpEnemy (the abstract base) and CKGrpZqEnemy (the class levels
// use), the game manager's first group. It registers the enemies in play (at most 50), holds the
// hit definitions attacks and projectiles copy into their hit reports and the nodes idle enemy
// parts are parked under, answers the per-kind tables enemies size themselves with and, while a
// fight zone is its current zone, runs that zone's rules from the zone's component: attack
// permissions, kill counting against the goal, the ambush timer, the alert flag of plain zones,
// team colours and group leadership. Main thread only.
//
// Until enemies fight, the enemies the group's record lists also wait on a bench, out of the
// member list, for the arena and the musical fight (EnterArena, LeaveArena).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "input_logic/event_list.h"

class CKBindRequest;
struct CKBeaconReadRecord;
class CKGrpFightZone;
class CKHkEnemy;
class CKHkZqEnemy;
class CKHkZqSoundActivator;
class CKZqFightZoneCpnt;
class IKZqArenaReports;

// What attacks and projectiles copy into their hit reports: the push vector and the damage byte.
// The enemy group of this game adds one further u32 to the record.
struct CKEnemyHitDefinition {
  std::uint32_t m_au32Head[2] = {};
  CKVector3 m_vPush{0.0f, 0.0f, 0.0f};
  std::uint32_t m_au32Middle[4] = {};
  std::uint8_t m_u8Damage = 0;
  bool m_bHasExtra = false;
  std::uint32_t m_u32Extra = 0;
};

class CKGrpEnemy : public CKHookGroup {
  K_KIND(CKGrpEnemy, CKHookGroup, 2500)
 public:
  static constexpr std::uint32_t kUpdateKey = 0x80000015u;
  static constexpr std::uint32_t kMaxActive = 50;
  static constexpr std::uint32_t kKindCount = 5;
  static constexpr TypeId kBaseZoneComponentTypeId = 3526;

  CKGrpEnemy();
  ~CKGrpEnemy() override;

  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the hook-group record, the hit definitions, a reference, the frozen-with list and
  // the pool nodes.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Freeze or unfreeze every object of the frozen-with list with the group.
  void Freeze() override;
  void Unfreeze() override;

  // The slots enemies, squads and zones call; the per-kind ones take the enemy's kind byte (0-4).
  virtual bool IsZoneRunning() = 0;
  virtual bool IsColourFlagSet() = 0;
  virtual std::uint32_t GetKindCount() = 0;
  virtual std::uint32_t GetEnemyClassId(std::uint32_t kind) = 0;
  virtual TypeId GetEnemyDataTypeId(std::uint32_t kind) = 0;
  virtual bool IsSingleModel(std::uint32_t kind) = 0;
  virtual std::uint32_t GetPartCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetBoneCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetKindValueA(std::uint32_t kind) = 0;
  virtual std::uint32_t GetKindValueB(std::uint32_t kind) = 0;
  virtual std::uint32_t GetVolumeCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetHitSphereCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetFollowerCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetParticleNodeCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetTrailCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetInstanceNodeCount(std::uint32_t kind) = 0;
  virtual std::uint32_t GetChannelCount(std::uint32_t kind, std::uint32_t part) = 0;
  virtual std::uint32_t GetValueA() = 0;
  virtual std::uint32_t GetKindTableA(std::uint32_t kind, std::uint32_t index) = 0;
  virtual std::uint32_t GetKindTableB(std::uint32_t kind, std::uint32_t index) = 0;
  virtual std::uint32_t GetKindValueC(std::uint32_t kind) = 0;
  virtual std::uint32_t GetValueB() = 0;
  virtual std::uint32_t GetValueC() = 0;
  // 0: the first leader's frame at its ground point; 1, 2: heroes a = 0, 1 (the players' heroes
  // of a competition team); 3: hero 2's frame and ground point. Other indices leave `out` as it is.
  virtual void GetAnchorMatrix(std::uint32_t index, CKMatrix* out);
  virtual bool CanTransferEnemy() = 0;
  virtual std::uint32_t GetValueD() = 0;
  virtual std::uint32_t GetArrivalModeBits() = 0;
  virtual void OnFightZoneActivated(CKGrpFightZone* zone) = 0;
  virtual void OnFightZoneDeactivated(CKGrpFightZone* zone) = 0;
  // A squad's member left play (killed or lost): counted against the zone's goal.
  virtual void OnEnemyRemoved(CKHkEnemy* enemy) = 0;
  virtual std::unique_ptr<CKEnemyHitDefinition> CreateHitDefinition();
  virtual void SaveHitDefinition(CKStream* stream, const CKEnemyHitDefinition& definition);
  // False when the stream ends inside the record.
  virtual bool LoadHitDefinition(CKStream* stream, CKEnemyHitDefinition* definition);
  virtual TypeId GetZoneComponentTypeId() { return kBaseZoneComponentTypeId; }

  // The active list: a 51st enemy is refused (logged, false); removal moves the last entry into
  // the freed place.
  bool AddActiveEnemy(CKHkEnemy* enemy);
  void RemoveActiveEnemy(CKHkEnemy* enemy);
  std::uint32_t GetActiveCount() const { return m_u32ActiveCount; }
  CKHkEnemy* GetActiveEnemy(std::uint32_t index) const {
    return index < m_u32ActiveCount ? m_apActive[index] : nullptr;
  }
  // Whether the object is an enemy in play (an enemy that left play, or went with its sector,
  // has left the list).
  bool IsInPlay(const CKObject* object) const;
  // Null when the index is negative or not below the count.
  const CKEnemyHitDefinition* GetHitDefinition(std::int32_t index) const;
  std::uint32_t GetHitDefinitionCount() const { return static_cast<std::uint32_t>(m_HitDefinitions.size()); }
  // Last active enemy to first: one closer than `maxDistance` inside the cone of `halfAngle`
  // radians about `direction` from the point.
  bool AnyEnemyInCone(float x, float y, float z, float dirX, float dirY, float dirZ, float halfAngle,
                      float maxDistance) const;
  // An active enemy closer than `radius` on the ground plane (y is not used).
  bool AnyEnemyWithinRadius(float x, float y, float z, float radius) const;
  // Takes the zone when there is none; forgets it when it is the current one.
  void SetCurrentZone(CKGrpFightZone* zone);
  void ClearCurrentZone(CKGrpFightZone* zone);
  CKGrpFightZone* GetCurrentZone() const { return m_pCurrentZone; }
  // Where idle parts of enemies of a model variant are parked; null past the list.
  CKObject* GetPoolNode(std::uint32_t variant) const {
    return variant < m_PoolNodes.size() ? m_PoolNodes[variant] : nullptr;
  }

  CKObject* m_pLoadedRef = nullptr;  // loaded, kept
  CKGrpFightZone* m_pCurrentZone = nullptr;
  std::vector<CKObject*> m_FrozenWith;
  std::vector<CKObject*> m_PoolNodes;
  std::vector<std::unique_ptr<CKEnemyHitDefinition>> m_HitDefinitions;
  CKHkEnemy* m_apActive[kMaxActive] = {};
  std::uint32_t m_u32ActiveCount = 0;
};

class CKGrpZqEnemy : public CKGrpEnemy {
  K_CLASS(CKGrpZqEnemy, CKGrpEnemy, kFamilyGroup, 94)
 public:
  static_assert(kTypeId == 6020);
  static constexpr TypeId kZoneComponentTypeId = 3590;
  // Zone flag bits.
  static constexpr std::uint32_t kZoneFlag = 1u << 0;  // alert of a plain zone, or running
  static constexpr std::uint32_t kColourFlag = 1u << 1;
  static constexpr std::uint32_t kCameraHeld = 1u << 2;
  static constexpr std::uint32_t kAmbushTriggered = 1u << 3;
  // Event lists.
  enum : std::uint32_t {
    kEventLeader = 0,
    kEventLeaderDeath = 1,
    kEventAmbushTriggered = 2,
    kEventAmbushOver = 3,
    kEventColourKilled = 4,  // 4 to 7: colours 0 to 3
    kEventCount = 8,
  };
  // Attack kinds (bands) of the enemies' attack tables.
  static constexpr std::uint32_t kAttackKinds = 3;
  static constexpr std::uint16_t kMsgSetZoneFlag = 0x1305;
  static constexpr std::uint16_t kMsgSetColourFlag = 0x1306;
  static constexpr std::uint16_t kMsgSetAmbushPause = 0x1307;
  static constexpr std::uint16_t kMsgIgnored = 0x940;
  // Bound conditions.
  static constexpr std::uint32_t kConditionZoneRunning = 100;
  static constexpr std::uint32_t kConditionColourFlag = 101;
  // A colour answer without a component.
  static constexpr std::uint8_t kNoColour = 5;
  static constexpr float kClearedLeadershipDelay = 5.0f;

  // Kept from the stand-in: the longest member walk of the bench.
  static constexpr std::uint32_t kMaxMembers = kMaxActive;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the base record, a reference and the eight event lists.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  // The frame notification after the update: the camera hold goes.
  void OnBeforeStop() override;
  void Update(CKClock* frame) override;
  void ReleaseData() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }

  bool IsZoneRunning() override;
  bool IsColourFlagSet() override;
  std::uint32_t GetKindCount() override { return kKindCount; }
  std::uint32_t GetEnemyClassId(std::uint32_t kind) override;
  TypeId GetEnemyDataTypeId(std::uint32_t kind) override;
  bool IsSingleModel(std::uint32_t kind) override;
  std::uint32_t GetPartCount(std::uint32_t kind) override;
  std::uint32_t GetBoneCount(std::uint32_t kind) override;
  std::uint32_t GetKindValueA(std::uint32_t kind) override;
  std::uint32_t GetKindValueB(std::uint32_t kind) override;
  std::uint32_t GetVolumeCount(std::uint32_t kind) override;
  std::uint32_t GetHitSphereCount(std::uint32_t kind) override;
  std::uint32_t GetFollowerCount(std::uint32_t kind) override;
  std::uint32_t GetParticleNodeCount(std::uint32_t kind) override;
  std::uint32_t GetTrailCount(std::uint32_t kind) override;
  std::uint32_t GetInstanceNodeCount(std::uint32_t kind) override;
  std::uint32_t GetChannelCount(std::uint32_t kind, std::uint32_t part) override;
  std::uint32_t GetValueA() override { return 4; }
  std::uint32_t GetKindTableA(std::uint32_t kind, std::uint32_t index) override;
  std::uint32_t GetKindTableB(std::uint32_t kind, std::uint32_t index) override;
  std::uint32_t GetKindValueC(std::uint32_t kind) override;
  std::uint32_t GetValueB() override { return 3; }
  std::uint32_t GetValueC() override { return 4; }
  bool CanTransferEnemy() override { return true; }
  std::uint32_t GetValueD() override { return 8; }
  std::uint32_t GetArrivalModeBits() override { return 3; }
  void OnFightZoneActivated(CKGrpFightZone* zone) override;
  void OnFightZoneDeactivated(CKGrpFightZone* zone) override;
  void OnEnemyRemoved(CKHkEnemy* enemy) override;
  std::unique_ptr<CKEnemyHitDefinition> CreateHitDefinition() override;
  void SaveHitDefinition(CKStream* stream, const CKEnemyHitDefinition& definition) override;
  bool LoadHitDefinition(CKStream* stream, CKEnemyHitDefinition* definition) override;
  TypeId GetZoneComponentTypeId() override { return kZoneComponentTypeId; }

  // Attack permissions by attack kind (band 0-2; a band above 2 is refused, logged). All three
  // answer false without a current component.
  bool CanStartAttack(std::uint32_t kind);
  bool StartAttack(std::uint32_t kind);
  bool EndAttack(std::uint32_t kind);

  // Readers for the enemies; false, null or 0 without a component.
  bool IsZoneType(std::uint32_t type) const;
  bool IsAmbushTriggered() const { return (m_u32ZoneFlags & kAmbushTriggered) != 0; }
  float GetLeadershipDelay() const;
  CKObject* GetDesignatedObject() const;
  CKHookGroup* GetLeadershipGroup() const;
  std::uint8_t GetZoneOption() const;
  CKZqFightZoneCpnt* GetZoneComponent() const { return m_pComponent; }

  // Leadership.
  void SetLeader(CKHkZqEnemy* leader, bool cleared);
  void DropLeadership(CKHkZqEnemy* enemy);
  CKHkZqEnemy* FindSuccessor(CKHkZqEnemy* excluded);
  void RunSuccession(float dt);
  // Fires event list 0 (leader) or 1 (leader death); other indices nothing.
  void FireEvent(std::uint32_t index);
  void FireColourEvent(std::uint32_t colour);
  // Event list 2 and the ambush flag; with a counter gauge as the zone's timer display, the
  // gauge follows the enemy's node, takes a node and shows the ambush time's share of the
  // duration (as each running frame does; the node goes back when the time is up).
  void TriggerAmbush(CKHkEnemy* enemy);
  void ShowAmbushTime();
  // Every hit an enemy takes: arena credit, the sound activators of a rhythm zone, the colour
  // event and the alert of a plain zone.
  void OnEnemyHit(CKHkZqEnemy* enemy);
  void CreditArenaHit(CKHkEnemy* enemy);
  void StartAlert();
  // The colour (0-4) a new enemy takes, 5 without a component.
  std::uint8_t ChooseColour(CKHkEnemy* enemy);
  // The hero took n enemies out at once: counted on the zone's releases and its goal; answers
  // whether the goal was reached.
  virtual bool CountKills(std::uint32_t n);
  void ReleaseCameraHold();
  // The game manager's enemy group, or null while no level is loaded.
  static CKGrpZqEnemy* GetLevelGroup();
  // The two sound activators of a rhythm zone, one per player slot: each activator fills its
  // slot when it starts and clears it when it stops.
  void SetSoundActivators(CKHkZqSoundActivator* first, CKHkZqSoundActivator* second) {
    m_apActivators[0] = first;
    m_apActivators[1] = second;
  }
  void SetSoundActivator(std::uint32_t slot, CKHkZqSoundActivator* activator) {
    if (slot < 2) m_apActivators[slot] = activator;
  }
  // A note an enemy carries was struck: every set activator slot hears it (the enemy's colour
  // as the note, the variant for kinds 1 and 3, where the striker stood, the striker); each
  // activator keeps its own player's hits. A colour of 4 carries no note.
  void ReportNoteHit(CKHkZqEnemy* enemy, CKObject* striker);
  CKEventList& GetEventList(std::uint32_t index) { return m_aEvents[index < kEventCount ? index : 0]; }

  // The bench of the arena and the musical fight (see the file comment).
  void EnterArena(IKZqArenaReports* arena);
  void LeaveArena();

  CKEventList m_aEvents[kEventCount];
  CKObject* m_pLoadedRef2 = nullptr;  // loaded, kept
  float m_fAttackTimer = 0.0f;
  std::uint32_t m_u32Attackers = 0;
  std::uint32_t m_au32KindAttackers[kAttackKinds] = {};
  CKZqFightZoneCpnt* m_pComponent = nullptr;
  CKHkZqEnemy* m_pLeader = nullptr;
  float m_fLeadershipTimer = 0.0f;
  std::uint8_t m_u8SuccessionPending = 0;
  float m_fAlertTimer = 0.0f;
  float m_fCameraHoldTimer = 0.0f;
  std::uint8_t m_u8AmbushPause = 0;
  float m_fAmbushTime = 0.0f;
  std::uint32_t m_u32ActivationWord = 0;
  CKHkZqSoundActivator* m_apActivators[2] = {};
  std::uint32_t m_u32ZoneFlags = 0;

  // Kills counted: every squad member that left play killed (OnEnemyRemoved) and the kills a
  // hero takes at once (CountKills); for the log and the tests.
  std::uint32_t m_u32CountedKills = 0;
  CKHook* m_pBench = nullptr;  // linked through each hook's m_pNextHook, as the members
  IKZqArenaReports* m_pArena = nullptr;  // the arena between EnterArena and LeaveArena
 private:
  std::int32_t HandleBeacons(std::uint16_t messageId, CKBeaconReadRecord* record);
  bool CheckAttackKind(std::uint32_t kind) const;
  // The goal is reached: the zone flag, the alert, the ambush flag and the ambush time go.
  void ClearGoalState();
  bool ZoneRunningGetter() { return IsZoneRunning(); }
  bool ColourFlagGetter() { return IsColourFlagSet(); }
};
