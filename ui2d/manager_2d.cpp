#include "ui2d/manager_2d.h"

void CManager2d::ShowModal(std::int32_t requestId, std::int32_t flag, float alpha) {
  (void)flag;
  (void)alpha;
  m_bModalShown = true;
  m_i32ModalId = requestId;
  ++m_u32ShowCount;
}

void CManager2d::HideModal() { m_bModalShown = false; }
void CManager2d::PostMessage(std::uint32_t id, std::uint32_t argument) {
  (void)argument;
  m_u32LastPosted = id;
  ++m_u32PostedCount;
}
void CManager2d::ReloadTexts(void* argument, std::uint32_t flag) { (void)argument; (void)flag; }
void CManager2d::ReleaseTexts() {}

CManager2d::KeyedText* CManager2d::FindKeyedText(std::uint32_t key, bool make) {
  for (std::uint32_t i = 0; i < m_u32KeyedTextCount; ++i)
    if (m_aKeyedTexts[i].m_u32Key == key) return &m_aKeyedTexts[i];
  if (!make || m_u32KeyedTextCount == kKeyedTextCount) return nullptr;
  KeyedText* entry = &m_aKeyedTexts[m_u32KeyedTextCount++];
  *entry = KeyedText{key, nullptr, false};
  return entry;
}

void CManager2d::SetKeyedText(std::uint32_t key, const char16_t* text) {
  if (KeyedText* entry = FindKeyedText(key, true)) entry->m_pText = text;
}

void CManager2d::ShowKeyedText(std::uint32_t key, bool show) {
  if (KeyedText* entry = FindKeyedText(key, true)) entry->m_bShown = show;
}

bool CManager2d::IsKeyedTextShown(std::uint32_t key) const {
  for (std::uint32_t i = 0; i < m_u32KeyedTextCount; ++i)
    if (m_aKeyedTexts[i].m_u32Key == key) return m_aKeyedTexts[i].m_bShown;
  return false;
}

const char16_t* CManager2d::GetKeyedText(std::uint32_t key) const {
  for (std::uint32_t i = 0; i < m_u32KeyedTextCount; ++i)
    if (m_aKeyedTexts[i].m_u32Key == key) return m_aKeyedTexts[i].m_pText;
  return nullptr;
}
