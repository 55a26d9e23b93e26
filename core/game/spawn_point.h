#pragma once
// CKGameSpawnPoint: a place where the game starts or resumes a level: a sector
// of the level, a beacon whose position is the spawn position, an effect
// played and an event list fired when the point is used.
//
// Own block (mode 7): level ref, i32 sector index, extra ref. Level data
// (mode 0): beacon reference (u16 set, group, entry, element), effect data
// ref, event list.

#include <cstdint>

#include "core/objects/identified_object.h"
#include "core/world/beacon_kluster.h"
#include "input_logic/event_list.h"

class CKFxData;
class CKGameLevel;
struct CKVector3;

class CKGameSpawnPoint : public CKIdentifiedObject {
  K_CLASS(CKGameSpawnPoint, CKIdentifiedObject, kFamilyLogic, 198)
 public:
  static constexpr std::uint16_t kMsgUse = 0x202;
  static constexpr std::uint16_t kMsgUseAndSwitchLevel = 0x203;
  static constexpr std::uint16_t kMsgUseAndClearOption = 0x204;
  static constexpr std::uint32_t kConditionCurrent = 3;
  static constexpr std::int32_t kNoSector = -2;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  bool IsReady() override;
  void ClearLoaded() override;
  void OnLoaded() override;
  void ReleaseOwnData() override { m_pFxData = nullptr; }
  void ApplyState() override {}
  // The game layer's hook before each use message; nothing here.
  void ClassOperation() override { OnUse(); }
  virtual void OnUse() {}
  // The beacon's position in units. False (logged, out unchanged) when the
  // beacon reference names no beacon.
  virtual bool GetPosition(CKVector3* out);
  virtual bool HasBeacon();
  // What the camera follows from here: the game manager's current hero node.
  virtual CKObject* GetCameraTarget();
  virtual std::int32_t GetGameValue() { return 0; }
  // Plays the effect, fires the event list; true when the sector is loaded.
  virtual bool Spawn();

  // This point is its level's structure's current spawn point.
  bool IsCurrent();

  CKGameLevel* GetLevel() const { return m_pLevel; }
  void SetLevel(CKGameLevel* level) { m_pLevel = level; }
  std::int32_t GetSectorIndex() const { return m_i32Sector; }
  void SetSectorIndex(std::int32_t sector) { m_i32Sector = sector; }
  const CKBeaconRef& GetBeaconRef() const { return m_BeaconRef; }
  void SetBeaconRef(const CKBeaconRef& ref) { m_BeaconRef = ref; }
  CKFxData* GetFxData() const { return m_pFxData; }
  void SetFxData(CKFxData* data) { m_pFxData = data; }
  CKEventList& GetEventList() { return m_EventList; }

 private:
  void PlayEffect();

  CKGameLevel* m_pLevel = nullptr;
  std::int32_t m_i32Sector = kNoSector;
  CKBeaconRef m_BeaconRef;
  CKFxData* m_pFxData = nullptr;  // level data; not owned
  CKEventList m_EventList;
  CKObject* m_pExtra = nullptr;
};
