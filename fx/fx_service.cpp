#include "fx/fx_service.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input_block.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"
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
  if (entry->m_u8Count >= kMaxEntryNodes) return false;
  entry->m_pNodes[entry->m_u8Count++] = node;
  return true;
}

bool CKSrvFx::AddStandaloneNode(CKNodeFx* node) {
  if (m_u8StandaloneCount >= kMaxEntries) return false;
  m_pStandalone[m_u8StandaloneCount++] = node;
  return true;
}

std::int32_t CKInputIconFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8EventKey) || !stream->ReadValue(&m_afSize[0]) || !stream->ReadValue(&m_afSize[1])) {
    PC_LOG(Warn, "fx", "input icon data record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKInputIconFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u8EventKey);
  stream->WriteValue(m_afSize[0]);
  stream->WriteValue(m_afSize[1]);
  return 1;
}

std::int32_t CKExplosionFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8EventKey) || !stream->ReadValue(&m_u8AttackType) || !stream->ReadValue(&m_u8VibrationPad)) {
    PC_LOG(Warn, "fx", "explosion data record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKExplosionFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u8EventKey);
  stream->WriteValue(m_u8AttackType);
  stream->WriteValue(m_u8VibrationPad);
  return 1;
}

CKSrvFx::CKSrvFx() {
  if (g_pYellowPages && g_pYellowPages->m_pSrvFx == nullptr) g_pYellowPages->m_pSrvFx = this;
}

CKSrvFx::~CKSrvFx() {
  if (g_pYellowPages && g_pYellowPages->m_pSrvFx == this) g_pYellowPages->m_pSrvFx = nullptr;
}

void CKSrvFx::ReleaseData() {
  for (Entry& entry : m_Entries) entry = Entry{};
  m_u8EntryCount = 0;
  for (CKNodeFx*& node : m_pStandalone) node = nullptr;
  m_u8StandaloneCount = 0;
}

namespace {

// Reads u32 n and n effect-node references into `out`, refusing more than `limit` or a reference
// that names no effect node.
bool ReadFxNodes(CKStream* stream, CKNodeFx** out, std::uint8_t* count, std::uint32_t limit) {
  std::uint32_t n = 0;
  if (!stream->ReadValue(&n) || n > limit) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    CKBase* node = nullptr;
    KwnObjectRef raw = kKwnNullRef;
    if (stream->ReadObjectRef(&node, 0, &raw) < 4) return false;
    if (node == nullptr || !node->IsKindOf(CKNodeFx::kTypeId)) {
      PC_LOG(Warn, "fx", "effect service: reference %08x is no effect node", static_cast<unsigned>(raw));
      return false;
    }
    out[i] = static_cast<CKNodeFx*>(node);
  }
  *count = static_cast<std::uint8_t>(n);
  return true;
}

}  // namespace

std::int32_t CKSrvFx::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t entries = 0;
  bool ok = stream->ReadValue(&entries) && entries <= kMaxEntries;
  for (std::uint32_t i = 0; ok && i < entries; ++i) {
    Entry& entry = m_Entries[i];
    ok = stream->ReadValue(&entry.m_i32NodeTypeId) && stream->ReadValue(&entry.m_u8EventKey) &&
         ReadFxNodes(stream, entry.m_pNodes, &entry.m_u8Count, kMaxEntryNodes);
    if (ok) m_u8EntryCount = static_cast<std::uint8_t>(i + 1);
  }
  ok = ok && ReadFxNodes(stream, m_pStandalone, &m_u8StandaloneCount, kMaxEntries);
  if (!ok) {
    PC_LOG(Warn, "fx", "effect service record refused at offset %d", stream->Tell());
    ReleaseData();
    return 0;
  }
  return 1;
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

// ---- the input icon stand-in ----------------------------------------------------------------------

CKInputIconNodeFx::CKInputIconNodeFx() = default;

CKInputIconNodeFx::~CKInputIconNodeFx() {
  m_bPlaced = false;
  Refresh();
  delete m_pText;
}

void CKInputIconNodeFx::PlaceAt(const CKVector3& point) {
  m_vPlace = point;
  m_bPlaced = true;
  Refresh();
}

void CKInputIconNodeFx::SetSequence(CKInputBlock* sequence, std::int32_t index) {
  m_pSequence = sequence;
  m_i32Index = index;
  Refresh();
}

void CKInputIconNodeFx::SetHidden(bool hidden) {
  m_bHidden = hidden;
  Refresh();
}

void CKInputIconNodeFx::SetGlyph(std::uint16_t glyph) {
  m_u16Glyph = glyph;
  Refresh();
}

void CKInputIconNodeFx::Release() {
  CKNodeFx::Release();
  m_bPlaced = false;
  m_u16Glyph = CKInputBlock::kNoGlyph;
  Refresh();
}

std::uint16_t CKInputIconNodeFx::GetGlyph() const {
  std::uint16_t glyph = CKInputBlock::kNoGlyph;
  if (m_pSequence == nullptr) return m_u16Glyph;
  if (m_i32Index >= 0 && m_pSequence->IsKindOf(CKInputBlockSequential::kTypeId))
    static_cast<CKInputBlockSequential*>(m_pSequence)->FindBlockByIndex(m_i32Index, &glyph);
  else
    glyph = m_pSequence->GetGlyph();
  return glyph;
}

void CKInputIconNodeFx::Refresh() {
  const bool show = m_bPlaced && !m_bHidden && (m_u8Flags & kFlagTaken) != 0;
  if (!show) {
    if (m_pText != nullptr) m_pText->Hide();
    if (m_pLayer != nullptr && m_pLayer->Contains(m_pText)) m_pLayer->RemoveChild(m_pText);
    m_pLayer = nullptr;
    return;
  }
  if (m_pText == nullptr) {
    // The glyph's own size, centred on the placed point.
    m_pText = new CText2d();
    m_pText->m_u8HAlign = 1;
    m_pText->m_u8VAlign = 1;
    m_pText->m_pBrush = Gfx2dBrushCreate();
    m_pText->SetColour(0xFFFFFFFFu);
    m_pText->SetFont(0);
  }
  float height = kDefaultHeight;
  if (m_pData != nullptr && m_pData->IsKindOf(CKInputIconFxData::kTypeId)) {
    const float size = static_cast<CKInputIconFxData*>(m_pData)->m_afSize[1];
    if (size > 0.0f && size <= 1.0f) height = size;  // a text height, as the default
  }
  m_pText->SetTextHeight(height);
  const char16_t glyph[2] = {static_cast<char16_t>(GetGlyph()), 0};
  m_pText->SetTextW(glyph);
  m_pText->FitBox();
  m_pText->SetPosition(m_vPlace.x, m_vPlace.y);
  m_pText->Show();
  if (m_pLayer != nullptr) return;
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  CScene2d* front = manager != nullptr ? manager->GetLayer(kLayerFront) : nullptr;
  if (front != nullptr && (front->Contains(m_pText) || front->AddChild(m_pText) >= 0)) m_pLayer = front;
}
