#pragma once
// CKInput: the input manager (pads, mouse, keyboard, named action maps).
// Stand-in: the keyboard state from the window's key messages and the focus.

#include <cstdint>

#include "core/manager.h"

class CKInput : public CKManager {
  K_CLASS(CKInput, CKManager, kFamilyManager, 4)
 public:
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  // With 1 clears every device's state and enables the pads; with 0 disables them.
  void SetFocus(bool focused);
  // Key message from the window procedure (virtual key, lparam, down flag).
  void OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool down);

  bool IsKeyDown(std::uint32_t virtualKey) const { return virtualKey < 256 && m_u8Keys[virtualKey] != 0; }
  bool HasFocus() const { return m_bFocus; }
  bool ArePadsEnabled() const { return m_bPadsEnabled; }

 private:
  std::uint8_t m_u8Keys[256] = {};
  bool m_bFocus = false;
  bool m_bPadsEnabled = false;
};
