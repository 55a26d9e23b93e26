#pragma once
// The launcher's HTML view. Until the view exists it cannot be created: the dialog then
// leaves its area empty and navigates nowhere.

#include <string>

#include "platform/gui/gui.h"

class SimpleBrowser {
 public:
  // Creates the view over the frame control; false when it cannot be made.
  bool Create(gui::HWND frame);
  void Navigate(const std::u16string& url);
};
