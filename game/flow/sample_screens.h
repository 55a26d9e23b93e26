#pragma once
// CKSampleScreen: the sample game's screens, on the screen stand-in (CKMenu)
// until the real menus arrive. Level record (mode 0): u8 its screen id.
// - 18, the pause screen: a press of the pause action (Escape, a pad's start)
//   after the one that opened it asks the flow for play again;
// Other ids stay on their screen.

#include <cstdint>

#include "menus/menu.h"
#include "ui2d/flash_ui.h"

class CKSampleScreen : public CKMenu {
  K_CLASS(CKSampleScreen, CKMenu, kFamilyLogic, 2002)
 public:
  static constexpr std::uint8_t kPauseScreen = 18;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t Update(std::uint32_t event, std::uint32_t argument) override;

  std::uint8_t m_u8ScreenId = 0;

 private:
  // The screen's action was seen released since the screen opened.
  bool m_bArmed = false;
};

// What runs the front end's screen clips: on once loaded (a clip runs only while its screen
// has started it). Level record (mode 0): nothing.
class CKSampleMenuActivator : public CKFlashActivator {
  K_CLASS(CKSampleMenuActivator, CKFlashActivator, kFamilyLogic, 2005)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    if (mode == kModeLevel) SetActivatorOn(true);
    return 1;
  }
};
