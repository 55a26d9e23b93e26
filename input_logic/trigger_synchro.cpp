#include "input_logic/trigger_synchro.h"

CKTriggerSynchroItem* CKTriggerSynchro::FindItem(CKTriggerSynchro* synchro, std::int32_t key) {
  if (!synchro) return nullptr;
  for (std::uint32_t i = 0; i < synchro->m_u32ItemCount; ++i) {
    if (synchro->m_Items[i].m_i32Key == key) return &synchro->m_Items[i];
  }
  return nullptr;
}

void CKTriggerSynchro::SetItemActive(CKTriggerSynchroItem* item, std::uint8_t flag) { item->m_u8Active = flag; }

CKTriggerSynchroItem* CKTriggerSynchro::AddItem(std::int32_t key) {
  if (m_u32ItemCount >= kMaxItems) return nullptr;
  CKTriggerSynchroItem& item = m_Items[m_u32ItemCount++];
  item.m_i32Key = key;
  item.m_u8Active = 0;
  return &item;
}
