#include "fx/fx_service.h"

void CKNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  ++m_u32Starts;
}

CKNodeFx** CKSrvFx::FindFx(std::int32_t nodeTypeId, std::uint8_t* count, std::uint8_t eventKey) {
  for (std::uint8_t i = 0; i < m_u8EntryCount; ++i) {
    Entry& entry = m_Entries[i];
    if (entry.m_i32NodeTypeId == nodeTypeId && entry.m_u8EventKey == eventKey) {
      *count = entry.m_u8Count;
      return entry.m_pNodes;
    }
  }
  *count = 0;
  return nullptr;
}

CKNodeFx** CKSrvFx::GetNodes(std::uint8_t* count) {
  *count = m_u8StandaloneCount;
  return m_u8StandaloneCount ? m_pStandalone : nullptr;
}

bool CKSrvFx::AddTableNode(std::int32_t nodeTypeId, std::uint8_t eventKey, CKNodeFx* node) {
  Entry* entry = nullptr;
  for (std::uint8_t i = 0; i < m_u8EntryCount; ++i) {
    if (m_Entries[i].m_i32NodeTypeId == nodeTypeId && m_Entries[i].m_u8EventKey == eventKey) entry = &m_Entries[i];
  }
  if (!entry) {
    if (m_u8EntryCount >= kMaxEntries) return false;
    entry = &m_Entries[m_u8EntryCount++];
    entry->m_i32NodeTypeId = nodeTypeId;
    entry->m_u8EventKey = eventKey;
    entry->m_u8Count = 0;
  }
  if (entry->m_u8Count >= kMaxEntries) return false;
  entry->m_pNodes[entry->m_u8Count++] = node;
  return true;
}

bool CKSrvFx::AddStandaloneNode(CKNodeFx* node) {
  if (m_u8StandaloneCount >= kMaxEntries) return false;
  m_pStandalone[m_u8StandaloneCount++] = node;
  return true;
}
