#include "fx/fx_service.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"

std::int32_t CKLightningObjectFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t mark = 0;
  std::uint8_t random = 0;
  if (!stream->ReadValue(&mark) || !stream->ReadValue(&m_u8EventKey) || !stream->ReadValue(&m_fDuration) ||
      !stream->ReadValue(&m_fWidth) || !stream->ReadValue(&m_fLength) || !stream->ReadValue(&random) ||
      !stream->ReadValue(&m_fAnimationSpeed) || !stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Warn, "fx", "lightning data record cut off at offset %d", stream->Tell());
    return 0;
  }
  m_u8Options = static_cast<std::uint8_t>((m_u8Options & ~kRandomStart) | (random & 1));
  return 1;
}

std::int32_t CKLightningObjectFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(kSaveMark);
  stream->WriteValue(m_u8EventKey);
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_fWidth);
  stream->WriteValue(m_fLength);
  stream->WriteValue(static_cast<std::uint8_t>(m_u8Options & kRandomStart));
  stream->WriteValue(m_fAnimationSpeed);
  stream->WriteValue(m_u32Colour);
  return 1;
}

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

CKSrvFx* CKSrvFx::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvFx : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvFx*>(service) : nullptr;
}

CKNodeFx* CKSrvFx::FindStandalone(CKFxData* data) {
  if (!data) return nullptr;
  const std::int32_t nodeType = data->GetNodeTypeId();
  for (std::uint8_t i = 0; i < m_u8StandaloneCount; ++i) {
    CKNodeFx* node = m_pStandalone[i];
    if (node && static_cast<std::int32_t>(node->GetTypeId()) == nodeType) return node;
  }
  return nullptr;
}

CKNodeFx* CKSrvFx::Play(CKFxData* data, CKObject* owner) {
  if (!data) return nullptr;
  if (data->IsStandalone()) {
    CKNodeFx* node = FindStandalone(data);
    if (!node) return nullptr;
    node->Bind(data, owner);
    if (node->IsFree()) node->Start();
    return node;
  }
  CKNodeFx* node = FindFree(data);
  if (!node) return nullptr;
  node->SetData(data);
  node->SetOwner(owner);
  node->Start();
  return node;
}

CKNodeFx* CKSrvFx::FindFree(CKFxData* data) {
  if (!data) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = FindFx(data->GetNodeTypeId(), &count, data->GetEventKey());
  for (std::uint8_t i = 0; nodes && i < count; ++i)
    if (nodes[i] && nodes[i]->IsFree()) return nodes[i];
  return nullptr;
}

CKNodeFx* CKSrvFx::TakeFree(CKFxData* data, CKObject* owner) {
  CKNodeFx* node = FindFree(data);
  if (!node) return nullptr;
  node->SetData(data);
  node->m_u8Flags = static_cast<std::uint8_t>(node->m_u8Flags | CKNodeFx::kFlagTaken);
  node->SetOwner(owner);
  node->Start();
  return node;
}
