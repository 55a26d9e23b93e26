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
