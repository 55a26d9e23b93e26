/*
 * Keeps a table of keyed items, each owning an array of pointers to trigger domains, and switches
 * all domains of an item together. Load fills the table through Reserve and AddItem, and Save
 * writes the same layout back; both do nothing and answer 1 outside kModeLevel. At run time a
 * caller looks an item up by key and passes it to SetItemActive, which drives the activation
 * passes of its domains. Items live in one block that moves when it grows, so an item pointer must
 * not be kept across AddItem.
 */
#include "input_logic/trigger_synchro.h"

#include "core/runtime/memory.h"
#include "core/game/playcore.h"
#include "core/io/stream.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/trigger.h"
#include "platform/os/log.h"

bool CKTriggerSynchro::Reserve(std::uint32_t capacity) {
  if (capacity <= m_u32ItemCapacity) return true;
  auto* items = static_cast<CKTriggerSynchroItem*>(AllocZeroedMemory(capacity, sizeof(CKTriggerSynchroItem)));
  if (!items) return false;
  // The copy is shallow: each item's domain array passes to the new block by pointer, so only the
  // old item block is freed.
  for (std::uint32_t i = 0; i < m_u32ItemCount; ++i) items[i] = m_pItems[i];
  FreeMemory(m_pItems);
  m_pItems = items;
  m_u32ItemCapacity = capacity;
  return true;
}

CKTriggerSynchroItem* CKTriggerSynchro::AddItem(std::uint32_t key) {
  // Capacity doubles when full, starting at 4: 4, 8, 16. If growing fails, the table is unchanged.
  if (m_u32ItemCount == m_u32ItemCapacity &&
      !Reserve(m_u32ItemCapacity ? m_u32ItemCapacity * 2 : kInitialCapacity))
    return nullptr;
  CKTriggerSynchroItem& item = m_pItems[m_u32ItemCount++];
  item = CKTriggerSynchroItem{};
  item.m_u32Key = key;
  return &item;
}

void CKTriggerSynchro::ReleaseData() {
  for (std::uint32_t i = 0; i < m_u32ItemCount; ++i) FreeMemory(m_pItems[i].m_ppDomains);
  FreeMemory(m_pItems);
  m_pItems = nullptr;
  m_u32ItemCapacity = 0;
  m_u32ItemCount = 0;
  m_pTrailing = nullptr;
}

std::int32_t CKTriggerSynchro::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t count = 0;
  // Each item holds at least its domain count and its key.
  if (!stream->ReadCount(&count, 8) || !Reserve(count > kInitialCapacity ? count : kInitialCapacity)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Reserve has already made room for count items in the emptied table, so AddItem cannot move
    // the block or return null here. The key follows the domains in the record, hence the
    // provisional 0.
    CKTriggerSynchroItem* item = AddItem(0);
    std::uint32_t domains = 0;
    if (!stream->ReadCount(&domains, sizeof(KwnObjectRef))) return 0;
    if (domains) {
      item->m_ppDomains = static_cast<CKTriggerDomain**>(AllocZeroedMemory(domains, sizeof(CKTriggerDomain*)));
      if (!item->m_ppDomains) return 0;
    }
    for (std::uint32_t d = 0; d < domains; ++d) {
      CKTriggerDomain* domain = nullptr;
      // Taken before the read, so the log names where the reference starts.
      const std::int32_t at = stream->Tell();
      if (stream->ReadObjectRef(&domain) < 4) return 0;
      if (!domain) {
        PC_LOG(Warn, kLogicLog, "synchro item %u: domain %u at offset %d is null or of another kind; left out", i, d,
               at);
        continue;
      }
      // Kept domains are packed: with three references and the second null, the count ends at 2
      // and no null entry lies below it. SetItemActive relies on that, as it calls each domain
      // untested.
      item->m_ppDomains[item->m_u32DomainCount++] = domain;
    }
    if (!stream->ReadValue(&item->m_u32Key)) {
      PC_LOG(Warn, kLogicLog, "synchro item %u: key cut off at offset %d", i, stream->Tell());
      return 0;
    }
  }
  return stream->ReadObjectRef(&m_pTrailing) >= 4 ? 1 : 0;
}

std::int32_t CKTriggerSynchro::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  bool ok = stream->WriteValue(m_u32ItemCount);
  for (std::uint32_t i = 0; i < m_u32ItemCount && ok; ++i) {
    const CKTriggerSynchroItem& item = m_pItems[i];
    // Writes the count of kept domains, so references left out at load are gone from the saved
    // record. The active byte is not saved.
    ok = stream->WriteValue(item.m_u32DomainCount);
    for (std::uint32_t d = 0; d < item.m_u32DomainCount && ok; ++d) ok = stream->WriteObjectRef(item.m_ppDomains[d]) >= 4;
    ok = ok && stream->WriteValue(item.m_u32Key);
  }
  return ok && stream->WriteObjectRef(m_pTrailing) >= 4 ? 1 : 0;
}

CKTriggerSynchroItem* CKTriggerSynchro::FindItem(std::uint32_t key) {
  for (std::uint32_t i = 0; i < m_u32ItemCount; ++i)
    if (m_pItems[i].m_u32Key == key) return &m_pItems[i];
  return nullptr;
}

void CKTriggerSynchro::SetItemActive(CKTriggerSynchroItem* item, std::uint8_t on) {
  if (!item) return;
  item->m_u8Active = on;
  for (std::uint32_t d = 0; d < item->m_u32DomainCount; ++d) {
    CKTriggerDomain* domain = item->m_ppDomains[d];
    // Only 1 switches on; any other value switches off. The bit is set before the pass runs.
    domain->SetActiveBit(on == 1);
    if (on == 1)
      domain->ActivateTree();
    else
      domain->DeactivateTree();
  }
}

CKPlaycore* CKTriggerSynchro::GetPlaycore() const {
  return m_pTrailing && m_pTrailing->IsKindOf(CKPlaycore::kTypeId) ? static_cast<CKPlaycore*>(m_pTrailing) : nullptr;
}

void CKTriggerSynchro::SetPlaycore(CKPlaycore* playcore) { m_pTrailing = playcore; }
