#include "fx/fx_standins.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input_block.h"
#include "platform/os/log.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

std::int32_t CKLightningObjectFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint8_t random = 0;
  if (!LoadBase(stream, mode) || !stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fWidth) ||
      !stream->ReadValue(&m_fLength) || !stream->ReadValue(&random) || !stream->ReadValue(&m_fAnimationSpeed) ||
      !stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Warn, "fx", "lightning data record cut off at offset %d", stream->Tell());
    return 0;
  }
  m_u8Options = static_cast<std::uint8_t>((m_u8Options & ~kRandomStart) | (random & 1));
  return 1;
}

std::int32_t CKLightningObjectFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  SaveBase(stream, mode);
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_fWidth);
  stream->WriteValue(m_fLength);
  stream->WriteValue(static_cast<std::uint8_t>(m_u8Options & kRandomStart));
  stream->WriteValue(m_fAnimationSpeed);
  stream->WriteValue(m_u32Colour);
  return 1;
}

std::int32_t CKInputIconFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadBase(stream, mode) || !stream->ReadValue(&m_afSize[0]) || !stream->ReadValue(&m_afSize[1])) {
    PC_LOG(Warn, "fx", "input icon data record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKInputIconFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  SaveBase(stream, mode);
  stream->WriteValue(m_afSize[0]);
  stream->WriteValue(m_afSize[1]);
  return 1;
}

// ---- the input icon ---------------------------------------------------------------------------------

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

void CKInputIconNodeFx::Release(const CKObject* owner) {
  CKStandInNodeFx::Release(owner);
  AfterRelease();
}

void CKInputIconNodeFx::StopAndRelease(const CKObject* owner) {
  CKStandInNodeFx::StopAndRelease(owner);
  AfterRelease();
}

void CKInputIconNodeFx::AfterRelease() {
  if (IsTaken()) return;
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
  const bool show = m_bPlaced && !m_bHidden && IsTaken();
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
