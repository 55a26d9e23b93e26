#include "input_logic/input.h"

#include <cstring>

#include "core/yellow_pages.h"

std::int32_t CKInput::Init(CKAppParams* params) {
  (void)params;
  if (g_pYellowPages) g_pYellowPages->m_pInput = this;
  return 1;
}

void CKInput::Shutdown() {
  if (g_pYellowPages && g_pYellowPages->m_pInput == this) g_pYellowPages->m_pInput = nullptr;
}

void CKInput::SetFocus(bool focused) {
  m_bFocus = focused;
  if (focused) std::memset(m_u8Keys, 0, sizeof m_u8Keys);
  m_bPadsEnabled = focused;
}

void CKInput::OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool down) {
  (void)lparam;
  if (virtualKey < 256) m_u8Keys[virtualKey] = down ? 1 : 0;
}
