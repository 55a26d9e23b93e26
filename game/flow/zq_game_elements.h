#pragma once
// The game's game elements: bird zones (a set of birds with a count and one
// byte per bird), bird clusters (zones that complete together) and the three
// pickups, each taken or not. The game state captures and restores their
// values; the game structure and its levels list them.
//
// Flags bit 0 of each is its loaded bit, bit 1 (kGsFlagDone) a pickup's taken bit.
//
// Bird zone. Level data (mode 0): the element's part, u32 n and n bird records
// of four u16 words. Own block (mode 7): the element's part, u32 initial count,
// u32 m and m initial bytes.
// Bird cluster. Level data (mode 0): the identified object's part, completion
// events, second event list, u32 n and n zone references appended after the
// game file's members, the bird-cage group reference (a CKGrpZqBirdCage). Own block (mode 7): the
// identified object's part, u32 m and m zone references, two object
// references, one reference.
// Pickups. Level data (mode 0): the element's part, the beacon reference
// (four u16 words), the taken events.

#include <cstdint>

#include "core/game/game_element.h"
#include "core/game/game_structure_common.h"
#include "core/world/beacon_kluster.h"
#include "input_logic/event_list.h"

class CKGrpZqBirdCage;
class CKSrvBeacon;

class CKZqGameBirdZone : public CKGameElement {
  K_CLASS(CKZqGameBirdZone, CKGameElement, kFamilyLogic, 115)
 public:
  // One bird: four words, 0xFFFF when empty.
  struct BirdRecord {
    std::uint16_t m_au16Words[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  };

  CKZqGameBirdZone();

  // Mode 1, and mode 0 while not loaded: the remaining count and the current
  // bytes take their initial values.
  std::int32_t Reset(std::uint32_t mode) override;
  // Answers 1, or 0 (logged) when the stream is cut or a count does not fit it.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Also sets both counts to 1.
  void ClearLoaded() override;
  // Also empties the bird records and both byte arrays (their storage stays).
  void ResetLoaded() override;

  std::uint32_t GetRemaining() const { return m_u32Remaining; }
  void SetRemaining(std::uint32_t count) { m_u32Remaining = count; }
  std::uint32_t GetInitialCount() const { return m_u32Initial; }
  std::uint32_t GetByteCount() const { return m_CurrentBytes.Count(); }
  std::uint8_t* GetCurrentBytes() { return m_CurrentBytes.Data(); }
  const std::uint8_t* GetCurrentBytes() const { return m_CurrentBytes.Data(); }
  const std::uint8_t* GetInitialBytes() const { return m_InitialBytes.Data(); }
  std::uint32_t GetBirdCount() const { return m_Birds.Count(); }
  const BirdRecord* GetBird(std::uint32_t index) const { return m_Birds.At(index); }
  // Current bytes from `bytes` (n of them, at most the byte count; the rest stay).
  void SetCurrentBytes(const std::uint8_t* bytes, std::uint32_t n);
  // Remaining count := initial count, current bytes := initial bytes.
  void ResetToInitial();

 private:
  std::uint32_t m_u32Remaining = 0;
  std::uint32_t m_u32Initial = 0;
  CKGsArray<BirdRecord> m_Birds;
  CKGsArray<std::uint8_t> m_CurrentBytes;
  CKGsArray<std::uint8_t> m_InitialBytes;
};

class CKZqGameBirdCluster : public CKIdentifiedObject {
  K_CLASS(CKZqGameBirdCluster, CKIdentifiedObject, kFamilyLogic, 114)
 public:
  static constexpr std::uint32_t kConditionComplete = 1;
  static constexpr std::uint32_t kConditionBirdsRemain = 4;

  CKZqGameBirdCluster();

  // Answers 1, or 0 (logged) when the stream is cut or a count does not fit it.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Kind 1: complete; kind 4: birds remain. Both answer 0; other kinds 1.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // Drops the members that are not loaded; each lowers the level file's member count.
  void ReleaseOwnData() override;

  std::uint32_t GetRemaining() const;
  std::uint32_t GetTotal() const;
  // Fires the completion events when no bird remains.
  void CheckComplete();
  // Every member's remaining count and current bytes to 0.
  void ResetMembers();
  bool IsComplete() { return GetRemaining() == 0; }
  bool HasBirdsLeft() { return GetRemaining() != 0; }
  bool HasMember(const CKZqGameBirdZone* zone) const;

  // Appends a member as the game file (or, with fromLevelData, a level file) does.
  bool AddMember(CKZqGameBirdZone* zone, bool fromLevelData);
  std::uint32_t GetMemberCount() const { return m_Members.Count(); }
  CKZqGameBirdZone* GetMember(std::uint32_t index) const { return index < m_Members.Count() ? m_Members[index] : nullptr; }
  std::uint32_t GetGameFileMembers() const { return m_u32GameFileMembers; }
  std::uint32_t GetLevelMembers() const { return m_u32LevelMembers; }
  void ClearLevelMembers() { m_u32LevelMembers = 0; }
  CKEventList& GetCompletionEvents() { return m_CompletionEvents; }
  CKGrpZqBirdCage* GetBirdCageGroup() const { return m_pBirdCageGroup; }

 private:
  bool ReadMembers(CKStream* stream, bool fromLevelData);

  CKObject* m_apObjects[2] = {};
  CKGsArray<CKZqGameBirdZone*> m_Members;
  CKEventList m_CompletionEvents;
  CKEventList m_SecondEvents;
  CKObject* m_pGameFileRef = nullptr;
  CKGrpZqBirdCage* m_pBirdCageGroup = nullptr;  // level data; another class reads as null (logged)
  std::uint32_t m_u32GameFileMembers = 0;
  std::uint32_t m_u32LevelMembers = 0;
};

// What the three pickups share.
class CKZqGamePickup : public CKGameElement {
 public:
  static constexpr std::uint32_t kConditionTaken = 20;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Kind 20: taken (answers 0); other kinds 1.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // Also clears the taken bit.
  void ClearLoaded() override;
  // These two also forget the beacon reference.
  void OnLoaded() override { m_BeaconRef = CKBeaconRef{}; }
  void ResetLoaded() override;

  bool IsTaken() { return (m_u32Flags & kGsFlagDone) != 0; }
  void SetTaken(bool taken) { SetFlagBits(kGsFlagDone, taken); }
  // Sets the taken bit and fires the taken events.
  void Take();
  // Writes the taken bit into the beacon bit the reference names. Nothing for
  // no reference; an unresolved reference or a bit outside its set's array is
  // skipped (logged once).
  void SyncBeacon();

  const CKBeaconRef& GetBeaconRef() const { return m_BeaconRef; }
  void SetBeaconRef(const CKBeaconRef& ref) { m_BeaconRef = ref; }
  CKEventList& GetTakenEvents() { return m_TakenEvents; }

 private:
  CKBeaconRef m_BeaconRef;
  CKEventList m_TakenEvents;
  bool m_bReportedBadBeacon = false;
};

class CKZqGameBirdlime : public CKZqGamePickup {
  K_CLASS(CKZqGameBirdlime, CKZqGamePickup, kFamilyLogic, 342)
};

class CKZqGameShield : public CKZqGamePickup {
  K_CLASS(CKZqGameShield, CKZqGamePickup, kFamilyLogic, 343)
};

class CKZqGameTalc : public CKZqGamePickup {
  K_CLASS(CKZqGameTalc, CKZqGamePickup, kFamilyLogic, 344)
};

// The object as a pickup of any of the three kinds; null for anything else.
CKZqGamePickup* AsZqPickup(CKBase* object);

// The directory's beacon service (null when there is none).
CKSrvBeacon* ZqBeaconService();
