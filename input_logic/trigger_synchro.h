#pragma once
// CKTriggerSynchro: a level-data object that serves one play core and holds
// items by integer key, each switching a list of trigger domains.
// Stand-in until the logic circuits are built: items carry their key and
// active byte; the trigger domains come with the logic circuits.

#include <cstdint>

#include "core/object.h"

class CKPlaycore;

struct CKTriggerSynchroItem {
  std::int32_t m_i32Key = 0;
  std::uint8_t m_u8Active = 0;
};

class CKTriggerSynchro : public CKObject {
  K_CLASS(CKTriggerSynchro, CKObject, kFamilyLogic, 347)
 public:
  static constexpr std::uint32_t kMaxItems = 4;

  // The first item whose key equals `key`; null when none or without items.
  static CKTriggerSynchroItem* FindItem(CKTriggerSynchro* synchro, std::int32_t key);
  // Stores the flag as the item's active byte. The item must not be null.
  static void SetItemActive(CKTriggerSynchroItem* item, std::uint8_t flag);

  // The play core this synchroniser serves.
  CKPlaycore* GetPlaycore() const { return m_pPlaycore; }
  void SetPlaycore(CKPlaycore* playcore) { m_pPlaycore = playcore; }
  // Adds an item (at most kMaxItems); answers it, or null when full.
  CKTriggerSynchroItem* AddItem(std::int32_t key);

 private:
  CKTriggerSynchroItem m_Items[kMaxItems];
  std::uint32_t m_u32ItemCount = 0;
  CKPlaycore* m_pPlaycore = nullptr;
};
