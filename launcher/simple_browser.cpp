#include "launcher/simple_browser.h"

bool SimpleBrowser::Create(gui::HWND) { return false; }

void SimpleBrowser::Navigate(const std::u16string&) {}
