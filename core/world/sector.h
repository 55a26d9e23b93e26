#pragma once
// CKSector: one sector of a level: its scene root, its airlocks, the chain of
// objects it updates while active, and its two event lists. Sector 0 comes with
// the level file and stays; the others are activated and released by CKLevel
// as their sector files stream in and out.
//
// CKSectorObject: what an object of a sector's update list answers. The chain
// runs through m_pNextSectorObject; it is data, so every walk over it is
// bounded (see CKSector::ForEachUpdateObject).

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CKClock;
class CKMeshKluster;
class CKSas;
class CKSectorDetector;

class CKSectorObject : public CKObject {
  K_KIND(CKSectorObject, CKObject, MakeTypeId(kFamilyCrossFamily, 1))
 public:
  virtual void OnSectorLoaded(std::uint32_t sector) { (void)sector; }
  virtual void OnSectorUnloaded(std::uint32_t sector) { (void)sector; }
  virtual void Update(CKClock* frame) { (void)frame; }

  // Next object of the sector's update list (read by the object's own Load).
  CKSectorObject* m_pNextSectorObject = nullptr;
};

// Sector flag bits.
enum : std::uint16_t {
  kSectorActive = 1u << 0,
  kSectorStartPending = 1u << 1,    // set on every sector when play starts in the level
  kSectorRestartPending = 1u << 2,  // set on sectors without bit 1 when the level restarts
};

class CKSector : public CKObject {
  K_CLASS(CKSector, CKObject, kFamilyLogic, 4)
 public:
  static constexpr std::uint16_t kMsgSetTarget = 0x1200;
  static constexpr std::uint16_t kMsgSwitchTo = 0x1201;
  static constexpr std::uint32_t kConditionActive = 5;

  CKSector() = default;
  ~CKSector() override;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;

  virtual void OnSectorLoaded(std::uint32_t sector);
  virtual void OnActivated(std::uint32_t sector) { (void)sector; }
  virtual void OnDeactivated(std::uint32_t sector) { (void)sector; }
  virtual void OnSectorUnloaded(std::uint32_t sector);

  bool IsActive() const { return (m_u16Flags & kSectorActive) != 0; }
  void SetActive(bool active);
  // Activation's flag rule: bit 1 is cleared when set, else bit 2.
  void ClearStartFlag();
  // The boolean getter bound for condition 5.
  bool ActiveGetter() { return IsActive(); }

  // The first airlock (last to first) that the position lies in answers its
  // sector; -2 when none does. Sector numbers outside [0, sectorCount) are
  // not answers (that airlock is passed over).
  std::int32_t TestAirlocks(const float* xyz, std::int32_t sectorCount) const;
  // Update(frame) on each object of the update list.
  void UpdateObjects(CKClock* frame);
  // The collision refresh pass: Toggle on each mesh cluster of the chain.
  void ToggleClusters();

  std::int16_t GetNumber() const { return m_i16Number; }
  CKObject* GetSceneRoot() const { return m_pSceneRoot; }
  std::uint32_t GetAirlockCount() const { return m_u32AirlockCount; }
  CKSas* GetAirlock(std::uint32_t i) const { return i < m_u32AirlockCount ? m_ppAirlocks[i] : nullptr; }
  CKSectorObject* GetUpdateList() const { return m_pUpdateList; }
  // The sector's detectors; null when the record names none (or an object of another kind).
  CKSectorDetector* GetSectorDetector() const { return m_pSectorDetector; }
  CKEventList& GetLoadRequestedEvents() { return m_OnLoadRequested; }
  CKEventList& GetActivatedEvents() { return m_OnActivated; }
  const CKBox& GetBox() const { return m_Box; }
  CKMeshKluster* GetFirstCluster() const { return m_pFirstCluster; }

  std::uint16_t m_u16Flags = kSectorStartPending;

 private:
  // Calls fn on each object of the update list; the walk stops after as many
  // objects as the loader's tables hold, so a chain that loops ends.
  template <class Fn>
  void ForEachUpdateObject(Fn fn);

  std::int16_t m_i16Number = -1;
  CKObject* m_pSceneRoot = nullptr;
  CKSectorDetector* m_pSectorDetector = nullptr;
  // Airlocks: null, repeated and wrong-kind entries of the stored list are left out.
  CKSas** m_ppAirlocks = nullptr;
  std::uint32_t m_u32AirlockCount = 0;
  CKBox m_Box{};  // the sector's extent; the collision queries test points and segments against it
  CKSectorObject* m_pUpdateList = nullptr;
  CKObject* m_pStoredRefA = nullptr;
  CKMeshKluster* m_pFirstCluster = nullptr;
  CKEventList m_OnLoadRequested;
  CKEventList m_OnActivated;
};
