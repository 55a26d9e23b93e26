#pragma once
// CKZqGameState: the game's checkpoint memory over CKGameState. Besides the
// base's tracked lists it keeps, for the bird zones and the three pickup lists
// the game data names, the values a checkpoint restores (a zone's remaining
// count and bird bytes, a pickup's taken bit) and the unlocks the state grants.
//
// Own block (mode 7), after the base part: for zones, first, second and third
// pickup list: u32 n and n references, each a new entry (a third-list entry is
// followed by its captured byte); then the unlock record: u8 progress,
// u8 progress 2, u8 value (no pad byte), u16 event bits, u16 series bits 1,
// u16 series bits 2, u16 character bits, u16 article bits.
// Level data (mode 0), after the base part: the same four groups of
// {reference, u32 end offset}; an object already tracked makes the reader seek
// to the end offset, a new third-list entry is followed by its captured byte.
// Profile (mode 5), after the base part: per zone entry u32 count and, when
// the zone has bird bytes, that many captured bytes; then one byte per entry
// of the three pickup lists.

#include <cstdint>

#include "core/game/game_state.h"
#include "game/flow/zq_game_elements.h"
#include "game/flow/zq_player.h"

class CKZqGameState : public CKGameState {
  K_CLASS(CKZqGameState, CKGameState, kFamilyLogic, 341)
 public:
  static constexpr std::uint32_t kPickupLists = 3;

  struct ZoneEntry {
    CKZqGameBirdZone* m_pZone = nullptr;
    std::uint32_t m_u32Count = 0;
    std::uint8_t* m_pBytes = nullptr;  // engine memory, owned by the state
    std::uint32_t m_u32Capacity = 0;
    std::uint32_t m_u32Length = 0;
  };
  struct PickupEntry {
    CKZqGamePickup* m_pElement = nullptr;
    std::uint8_t m_u8Taken = 0;
    std::uint8_t m_u8Extra = 0;
  };

  CKZqGameState() = default;
  ~CKZqGameState() override;

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Answers 1, or 0 (logged) when the stream is cut, a count does not fit it or
  // an end offset lies outside the record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Modes 1 and 7: every zone entry from its zone's initial values.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ClearLoaded() override;
  void ReleaseOwnData() override;
  void ResetLoaded() override;

  void Restore() override;
  void ReservedC() override { GrantUnlocks(); }
  void Capture() override;
  void CopyFrom(const CKGameState* other) override;

  // The game manager's current player merges the unlock record.
  void GrantUnlocks();
  std::int32_t AddTracked(CKIdentifiedObject* object) { return AddA(object); }
  // Drops the zone and pickup entries whose element is bound to the object at
  // `index` of the base's first list.
  void ForgetBound(std::int32_t index);
  // Zones' counts and bytes from the entries, pickups' taken bits; no base part.
  void RestoreEntries();
  // Zones to their initial values, pickups not taken.
  void ResetObjects();
  // Zone entries from the other state, index by index, for the indices both hold.
  void CopyEntriesFrom(const CKZqGameState* other);

  std::int32_t FindZone(const CKZqGameBirdZone* zone) const;
  std::int32_t FindPickup(std::uint32_t list, const CKZqGamePickup* element) const;
  // New entries: a zone's count is its initial count, its bytes empty. -1 when storage failed.
  std::int32_t AddZone(CKZqGameBirdZone* zone);
  std::int32_t AddPickup(std::uint32_t list, CKZqGamePickup* element);
  std::uint32_t GetTotalBirds() const;
  // Total = GetTotalBirds; freed = total minus the captured counts.
  void GetCompletionCounts(std::uint32_t* freed, std::uint32_t* total) const;
  void SetCapturedCount(const CKZqGameBirdZone* zone, std::uint32_t count);

  std::uint32_t GetZoneCount() const { return m_Zones.Count(); }
  const ZoneEntry* GetZoneEntry(std::uint32_t index) const { return m_Zones.At(index); }
  std::uint32_t GetPickupCount(std::uint32_t list) const { return list < kPickupLists ? m_Pickups[list].Count() : 0; }
  const PickupEntry* GetPickupEntry(std::uint32_t list, std::uint32_t index) const {
    return list < kPickupLists ? m_Pickups[list].At(index) : nullptr;
  }
  CKZqUnlockRecord& GetUnlocks() { return m_Unlocks; }

 private:
  bool LoadOwnGroups(CKStream* stream);
  bool LoadLevelGroups(CKStream* stream);
  bool LoadProfile(CKStream* stream);
  bool AddFromStream(std::uint32_t group, CKObject* object, CKStream* stream);
  bool IsTracked(std::uint32_t group, const CKObject* object) const;
  void RemoveZone(std::uint32_t index);
  void RenewLists();
  void FreeLists();

  CKGsArray<ZoneEntry> m_Zones;
  CKGsArray<PickupEntry> m_Pickups[kPickupLists];
  CKZqUnlockRecord m_Unlocks;
};
