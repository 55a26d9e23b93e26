#pragma once
// Keyboard translation shared by the backends: a physical key named by its USB HID usage
// (what SDL scancodes are) becomes a Win32 virtual-key code, the PC set-1 scan code and the
// extended-key bit. Keypad keys answer their Num Lock on codes.

#include <cstdint>

#include "platform/os/window.h"

namespace os::detail {

struct KeyCode {
  std::uint32_t virtualKey = 0;  // 0: no Win32 key
  std::uint32_t scanCode = 0;    // set 1, without the 0xE0 prefix
  bool extended = false;         // the 0xE0 prefix
};

KeyCode KeyFromHidUsage(int usage);
// The first key (in HID order, so left before right) with that virtual-key code; for
// injected keys, which name only the virtual key (MapVirtualKey's direction).
KeyCode KeyFromVirtualKey(std::uint32_t virtualKey);

// The message for a key event, as Win32 picks it: WM_SYSKEY* for F10 and, without Ctrl, for
// the Alt keys themselves and any key while Alt is held (lparam bit 29 then set); repeat sets
// the previous-state bit (30) of a press. msg->window is left alone.
// False when the key has no Win32 code.
bool MakeKeyMessage(int hidUsage, bool down, bool repeat, bool altHeld, bool ctrlHeld, Msg* msg);

}  // namespace os::detail
