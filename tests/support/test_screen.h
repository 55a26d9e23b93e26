#pragma once
// A screen class for tests: the fixed lists of a menu (6 incoming messages, 1 flash element),
// its id 60, and a record of what reached its OnUpdate and OnWidgetEvent.

#include <cstdint>
#include <string>
#include <vector>

#include "menus/menu.h"

namespace playcore_test {

class TestScreen : public CKMenu {
  K_CLASS(TestScreen, CKMenu, kFamilyLogic, 1995)
 public:
  static constexpr std::uint8_t kIncoming = 6;
  static constexpr std::uint8_t kScreenId = 60;

  std::uint8_t GetIncomingCount() override { return kIncoming; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return 1; }
  CKBase** GetFlashElements() override { return m_apFlash; }
  const char* GetName() override { return "Test Screen"; }
  std::uint8_t GetScreenId() override { return kScreenId; }
  std::uint8_t GetInitialFocus(std::uint32_t player) override { return m_au8InitialFocus[player & 1]; }
  // The incoming flags OnUpdate saw in mode 0, as "i,j" per frame ("" when none).
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override {
    if (mode == 0) {
      std::string seen;
      for (std::uint32_t i = 0; i < kIncoming; ++i)
        if (m_au8Incoming[i] != 0) seen += (seen.empty() ? "" : ",") + std::to_string(i);
      m_Seen.push_back(seen);
    }
    return CKMenu::OnUpdate(mode, argument);
  }

  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[1] = {};
  std::uint8_t m_au8InitialFocus[2] = {};
  std::vector<std::string> m_Seen;
};

}  // namespace playcore_test
