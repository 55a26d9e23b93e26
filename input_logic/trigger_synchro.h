#pragma once
// CKTriggerSynchro: a level-data table of items, each a key and the trigger
// domains it switches. The level keys items by sector number and switches them
// as sectors come and go; a play core keeps items 0 and 1 opposite to each
// other. The trailing object is the play core it serves (kept and saved only).

#include <cstdint>

#include "core/objects/object.h"

class CKPlaycore;
class CKTriggerDomain;

struct CKTriggerSynchroItem {
  CKTriggerDomain** m_ppDomains = nullptr;  // owned by the synchro
  std::uint32_t m_u32DomainCount = 0;
  std::uint32_t m_u32Key = 0;
  std::uint8_t m_u8Active = 0;
};

class CKTriggerSynchro : public CKObject {
  K_CLASS(CKTriggerSynchro, CKObject, kFamilyLogic, 347)
 public:
  ~CKTriggerSynchro() override { ReleaseData(); }

  // Record: u32 N, per item u32 M, M domain references and u32 key, then the
  // trailing object's reference. Null and wrong-kind domains are left out (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // The first item with that key; null when there is none.
  CKTriggerSynchroItem* FindItem(std::uint32_t key);
  // Stores `on` as the item's active byte and sets every domain of the item to
  // it with its activation or deactivation pass, also when nothing changed.
  // A null item is ignored.
  void SetItemActive(CKTriggerSynchroItem* item, std::uint8_t on);

  // The play core this synchro serves: the trailing object when it is one.
  CKPlaycore* GetPlaycore() const;
  void SetPlaycore(CKPlaycore* playcore);
  CKObject* GetTrailingObject() const { return m_pTrailing; }
  std::uint32_t GetItemCount() const { return m_u32ItemCount; }
  CKTriggerSynchroItem* GetItem(std::uint32_t i) { return i < m_u32ItemCount ? &m_pItems[i] : nullptr; }
  // Appends an item without domains (as a loaded one with M = 0); null without memory.
  CKTriggerSynchroItem* AddItem(std::uint32_t key);

 private:
  static constexpr std::uint32_t kInitialCapacity = 4;
  bool Reserve(std::uint32_t capacity);

  CKTriggerSynchroItem* m_pItems = nullptr;
  std::uint32_t m_u32ItemCapacity = 0;
  std::uint32_t m_u32ItemCount = 0;
  CKObject* m_pTrailing = nullptr;
};
