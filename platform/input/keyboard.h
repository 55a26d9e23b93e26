#pragma once
// Keyboard translation and the synchronous key state.
//
// A physical key is named by its USB HID usage (what SDL scancodes are) and becomes a Win32
// virtual-key code, the PC set-1 scan code and the extended-key bit. Letters and digits take the
// virtual key of the active layout (its key code, so Z on a German keyboard is 'Z' wherever it
// sits); every other key takes the code of its US-layout position, so bindings stored as key
// numbers mean the same key on any layout. With Num Lock off the keypad answers its navigation
// codes. Right Alt is VK_MENU with the extended bit and no synthetic left Control.

#include <cstdint>

#include "platform/os/window.h"

namespace input {

struct KeyCode {
  std::uint32_t virtualKey = 0;  // 0: no Win32 key
  std::uint32_t scanCode = 0;    // set 1, without the 0xE0 prefix
  bool extended = false;         // the 0xE0 prefix
};

// layoutKey: the layout's key code for the key (SDL keycode: lower-case ASCII for letters and
// digits), 0 when unknown (the US position then decides).
KeyCode KeyFromHidUsage(int usage, int layoutKey = 0, bool numLock = true);
// The first key (in HID order, so left before right) with that virtual-key code; for injected
// keys, which name only the virtual key (MapVirtualKey's direction).
KeyCode KeyFromVirtualKey(std::uint32_t virtualKey);
// HID usage of a key name used by input scripts ("Right", "Escape", "N", "KeypadEnter",
// "RAlt", ...; letters and digits by themselves), case-insensitive; 0 when unknown.
int HidUsageFromName(const char* name);

// The message for a key event, as Win32 picks it: WM_SYSKEY* for F10 and, without Ctrl, for
// the Alt keys themselves and any key while Alt is held (lparam bit 29 then set); repeat sets
// the previous-state bit (30) of a press. msg->window is left alone.
// False when the key has no Win32 code.
struct KeyEvent {
  int usage = 0;
  int layoutKey = 0;
  bool down = false;
  bool repeat = false;
  bool altHeld = false;
  bool ctrlHeld = false;
  bool numLock = true;
};
bool MakeKeyMessage(const KeyEvent& event, os::Msg* msg);

// GetKeyState: bit 15 set while the key is down, bit 0 the toggle (flips on each press).
// The state follows the key messages as the message loop takes them from the queue, so a
// window procedure sees the state of the message it handles. The generic Shift, Control and
// Alt codes (16-18) and their left and right codes (160-165) are all kept.
std::int16_t GetKeyState(std::uint32_t virtualKey);
// Called by the queue for each key message it hands out (other messages are ignored).
void AdvanceKeyState(std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam);
void ResetKeyState();

}  // namespace input
