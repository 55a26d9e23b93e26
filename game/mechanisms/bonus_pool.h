#pragma once
// Bonus groups and pools.
// - CKGrpBonus (family 4, class 92, type 5892, "CKGrpBonus"): the level's bonus
//   group (game manager group slot 3). Its child groups are the pools: it finds
//   the pool of a requested bonus key and passes the frame and the play phases to
//   its pools in child order. Messages 0xE00 / 0xE01 set / clear every pool's
//   age freeze.
// - CKGrpBonusPool (class 61, type 3908, "CKGrpBonusPool") and CKGrpZqBonusPool
//   (class 31, type 1988, "CKGrpZqBonusPool", the game's own rules for key 6): a
//   fixed set of bonus hooks of one kind shared between spawned bonuses (the
//   active list) and the level bonuses near the camera (the display list, placed
//   afresh every update from the beacons of the pool's beacon type). The three
//   lists (active, display, free) are singly linked through each bonus's pool link.
//   Flags word: bits 5-6 respawn mode, bit 7 age freeze, bit 8 disabled.
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"

class CKHkBonus;
class CKHkBasicBonus;
class CKBonusBaseCpnt;
class CKGrpBonusPool;
class CKSekensLauncherCpnt;
class CKStream;
struct CKBeaconRef;

// Flag bits of a pool's life-object flags word.
enum : std::uint32_t {
  kBonusPoolRespawnShift = 5,
  kBonusPoolAgeFreeze = 1u << 7,
  kBonusPoolDisabled = 1u << 8,
};

class CKGrpBonus : public CKHookGroup {
  K_CLASS(CKGrpBonus, CKHookGroup, kFamilyGroup, 92)
 public:
  static_assert(kTypeId == 5892);
  static constexpr std::uint32_t kGameManagerSlot = 3;
  static constexpr std::uint16_t kMsgFreezeAge = 0xE00;
  static constexpr std::uint16_t kMsgThawAge = 0xE01;

  CKGrpBonus();
  ~CKGrpBonus() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  bool AcceptsMember(CKObject* object) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;

  // The first enabled child pool of `bonusKey` spawns a bonus at `position`
  // (`last` 1 plays the spawn sound); null when no pool matches or that pool has
  // no free bonus (no further pool is tried).
  CKHkBonus* FindPool(std::uint32_t bonusKey, const CKVector3& position, std::uint32_t last);
  // The child pools, in order (null past the end).
  CKGrpBonusPool* GetPool(std::uint32_t index) const;

  // The game manager's bonus group, or null.
  static CKGrpBonus* Get();
};

class CKGrpBonusPool : public CKHookGroup {
  K_CLASS(CKGrpBonusPool, CKHookGroup, kFamilyGroup, 61)
 public:
  static_assert(kTypeId == 3908);
  static constexpr std::uint16_t kMsgSectorAvailable = 0xE02;
  static constexpr std::uint16_t kMsgSectorCollected = 0xE03;
  static constexpr std::uint16_t kMsgSetDisabled = 0xE04;
  static constexpr std::uint16_t kMsgWriteBeacons = 0x1000;
  static constexpr std::uint16_t kMsgReadBeacons = 0x1001;
  static constexpr std::uint16_t kMsgSectorReloaded = 0x1002;
  static constexpr std::uint16_t kMsgSectorFirstLoaded = 0x1003;
  static constexpr std::uint16_t kMsgSectorUnloaded = 0x1004;
  static constexpr std::uint32_t kBeaconBytes = 8;
  static constexpr float kSoundInterval = 0.05f;
  // Positions each of the two effects takes a frame.
  static constexpr std::uint32_t kEffectPositions = 64;

  // Positions handed to one of the pool's effects this frame.
  struct EffectPoints {
    CKVector3 m_aPoints[kEffectPositions];
    std::uint32_t m_u32Count = 0;
    bool m_bChanged = false;
    bool m_bEmitting = false;
    // Appends `point` when there is room; false when full.
    bool Add(const CKVector3& point);
  };

  CKGrpBonusPool();
  ~CKGrpBonusPool() override;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  bool AcceptsMember(CKObject* object) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // Mode 0: the group record, bonus key, beacon type key, placements per update,
  // placement radius, a spare byte and six references (the list heads, replaced
  // at start; component; main and collected effects). 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The group updates its pools.
  void Update(CKClock* frame) override { (void)frame; }

  // ---- the pool's own operations, in this order ----
  virtual void OnGroupStart();
  virtual void OnGroupStop();
  virtual void UpdatePool(CKClock* frame);
  virtual void OnGroupRestart();
  // The first free bonus, put on the active list and placed at `position` with the
  // component's lifetime; `last` 1 plays the spawn sound there. Null when none is free.
  virtual CKHkBonus* Spawn(const CKVector3& position, std::uint32_t last);
  virtual void Notify(std::uint32_t value) { (void)value; }
  virtual void ReleaseAll();
  virtual void ReleaseDisplayed();
  // The first state bit of every beacon of the pool's type in `sector` becomes `value`.
  virtual void SetSectorBits(std::uint32_t sector, std::uint32_t value);
  virtual void OnSectorReloaded(std::uint32_t payload);
  virtual void OnSectorFirstLoaded(std::uint32_t payload);
  virtual void ResetMembers();
  virtual bool Query() { return true; }
  virtual bool IsValidGround(CKObject* ground) { return ground != nullptr; }
  virtual bool CanCollect(CKObject* collector) {
    (void)collector;
    return true;
  }
  virtual CKObject* GetCollector(CKObject* collector) {
    (void)collector;
    return nullptr;
  }
  virtual void OnCollected(CKObject* collector, CKHkBonus* bonus) {
    (void)collector;
    (void)bonus;
  }

  std::uint32_t GetRespawnMode() const { return (m_u32Flags >> kBonusPoolRespawnShift) & 3u; }
  bool IsAgeFrozen() const { return (m_u32Flags & kBonusPoolAgeFreeze) != 0; }
  bool IsDisabled() const { return (m_u32Flags & kBonusPoolDisabled) != 0; }
  // Plays sound `index` of the component's sound bank (at `position` when given).
  void PlaySound(std::uint32_t index, const CKVector3* position);
  // Bonuses on each list (bounded walks).
  std::uint32_t CountActive() const;
  std::uint32_t CountDisplayed() const;
  std::uint32_t CountFree() const;

  std::uint32_t m_u32BonusKey = 0;
  std::uint32_t m_u32BeaconTypeKey = 0;
  std::uint32_t m_u32PlacementsPerUpdate = 0;
  float m_fPlacementRadius = -1.0f;
  std::uint8_t m_u8Spare = 0;
  CKHkBonus* m_pActive = nullptr;
  CKHkBonus* m_pDisplay = nullptr;
  CKHkBonus* m_pFree = nullptr;
  CKBonusBaseCpnt* m_pComponent = nullptr;
  CKObject* m_pMainEffect = nullptr;
  CKObject* m_pCollectedEffect = nullptr;
  float m_fSoundTimer = 0.0f;
  std::uint32_t m_u32SoundCount = 0;
  EffectPoints m_MainPoints;
  EffectPoints m_CollectedPoints;
};

class CKGrpZqBonusPool : public CKGrpBonusPool {
  K_CLASS(CKGrpZqBonusPool, CKGrpBonusPool, kFamilyGroup, 31)
 public:
  static_assert(kTypeId == 1988);
  // The level potion's key: only the team's first hero collects it.
  static constexpr std::uint32_t kPotionKey = 6;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  bool IsValidGround(CKObject* ground) override;
  bool CanCollect(CKObject* collector) override;
  CKObject* GetCollector(CKObject* collector) override;
  void OnCollected(CKObject* collector, CKHkBonus* bonus) override;

  CKSekensLauncherCpnt* m_pSpeechLauncher = nullptr;
};
