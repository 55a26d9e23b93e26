/*
 * Translates physical keys, given as USB HID usages, into Windows virtual keys with their set-1
 * scan codes, and builds keyboard messages from them. KeyFromHidUsage is the base: it computes the
 * regular ranges and looks up the rest in a table. The reverse lookup runs through the usages with
 * that same function, so both directions agree by construction. MakeKeyMessage adds the Alt, Ctrl
 * and repeat rules that decide the message and its lParam bits. The tables are constant and
 * nothing else is kept between calls.
 */
#include "platform/os/detail/keymap.h"

#include <iterator>

namespace os::detail {
namespace {

struct KeyEntry {
  int usage;
  KeyCode code;
};

// USB HID usages of the keyboard page, in order. Letters (4..29) and the digit row (30..39)
// are computed; everything else is listed.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The extended flag tells apart keys that share a scan code: 0x47 is Home when it is set and
// numpad 7 when it is not. Each usage appears once, but a virtual key may repeat, as VK_RETURN
// does for 40 and 88.
const KeyEntry kKeys[] = {
    {40, {VK_RETURN, 0x1C, false}},     {41, {VK_ESCAPE, 0x01, false}},     {42, {VK_BACK, 0x0E, false}},
    {43, {VK_TAB, 0x0F, false}},        {44, {VK_SPACE, 0x39, false}},      {45, {VK_OEM_MINUS, 0x0C, false}},
    {46, {VK_OEM_PLUS, 0x0D, false}},   {47, {VK_OEM_4, 0x1A, false}},      {48, {VK_OEM_6, 0x1B, false}},
    {49, {VK_OEM_5, 0x2B, false}},      {50, {VK_OEM_5, 0x2B, false}},      {51, {VK_OEM_1, 0x27, false}},
    {52, {VK_OEM_7, 0x28, false}},      {53, {VK_OEM_3, 0x29, false}},      {54, {VK_OEM_COMMA, 0x33, false}},
    {55, {VK_OEM_PERIOD, 0x34, false}}, {56, {VK_OEM_2, 0x35, false}},      {57, {VK_CAPITAL, 0x3A, false}},
    {70, {VK_SNAPSHOT, 0x37, true}},    {71, {VK_SCROLL, 0x46, false}},     {72, {VK_PAUSE, 0x45, false}},
    {73, {VK_INSERT, 0x52, true}},      {74, {VK_HOME, 0x47, true}},        {75, {VK_PRIOR, 0x49, true}},
    {76, {VK_DELETE, 0x53, true}},      {77, {VK_END, 0x4F, true}},         {78, {VK_NEXT, 0x51, true}},
    {79, {VK_RIGHT, 0x4D, true}},       {80, {VK_LEFT, 0x4B, true}},        {81, {VK_DOWN, 0x50, true}},
    {82, {VK_UP, 0x48, true}},          {83, {VK_NUMLOCK, 0x45, true}},     {84, {VK_DIVIDE, 0x35, true}},
    {85, {VK_MULTIPLY, 0x37, false}},   {86, {VK_SUBTRACT, 0x4A, false}},   {87, {VK_ADD, 0x4E, false}},
    {88, {VK_RETURN, 0x1C, true}},      {89, {VK_NUMPAD0 + 1, 0x4F, false}}, {90, {VK_NUMPAD0 + 2, 0x50, false}},
    {91, {VK_NUMPAD0 + 3, 0x51, false}}, {92, {VK_NUMPAD0 + 4, 0x4B, false}}, {93, {VK_NUMPAD0 + 5, 0x4C, false}},
    {94, {VK_NUMPAD0 + 6, 0x4D, false}}, {95, {VK_NUMPAD0 + 7, 0x47, false}}, {96, {VK_NUMPAD0 + 8, 0x48, false}},
    {97, {VK_NUMPAD0 + 9, 0x49, false}}, {98, {VK_NUMPAD0, 0x52, false}},    {99, {VK_DECIMAL, 0x53, false}},
    {100, {VK_OEM_102, 0x56, false}},   {101, {VK_APPS, 0x5D, true}},
    {224, {VK_CONTROL, 0x1D, false}},   {225, {VK_SHIFT, 0x2A, false}},     {226, {VK_MENU, 0x38, false}},
    {227, {VK_LWIN, 0x5B, true}},       {228, {VK_CONTROL, 0x1D, true}},    {229, {VK_SHIFT, 0x36, false}},
    {230, {VK_MENU, 0x38, true}},       {231, {VK_RWIN, 0x5C, true}},
};

}  // namespace

KeyCode KeyFromHidUsage(int usage) {
  // Letter virtual keys are the ASCII capitals, so usage 4 gives 'A' with 0x1E and usage 29 gives
  // 'Z' with 0x2C, the last table element. The range check also keeps the index within the table.
  if (usage >= 4 && usage <= 29) return KeyCode{static_cast<std::uint32_t>('A' + usage - 4), kLetterScan[usage - 4], false};
  // Usage 30 gives '1' with scan 0x02, and 38 gives '9' with 0x0A. Zero follows nine on the
  // keyboard but precedes one in ASCII, so it needs its own line.
  if (usage >= 30 && usage <= 38) return KeyCode{static_cast<std::uint32_t>('1' + usage - 30), static_cast<std::uint32_t>(0x02 + usage - 30), false};
  if (usage == 39) return KeyCode{'0', 0x0B, false};
  // F1..F12: set-1 codes 0x3B..0x44, then 0x57, 0x58.
  if (usage >= 58 && usage <= 69) {
    const int index = usage - 58;
    // The scan codes jump after F10: usage 67 has index 9 and gives 0x44, while usage 68 has index
    // 10 and gives 0x57.
    const std::uint32_t scan = index < 10 ? 0x3Bu + static_cast<std::uint32_t>(index) : 0x57u + static_cast<std::uint32_t>(index - 10);
    return KeyCode{VK_F1 + static_cast<std::uint32_t>(index), scan, false};
  }
  for (const KeyEntry& entry : kKeys)
    if (entry.usage == usage) return entry.code;
  // An unknown usage gives an empty code; callers recognise it by the virtual key 0.
  return KeyCode{};
}

KeyCode KeyFromVirtualKey(std::uint32_t virtualKey) {
  // The lowest usage wins when several keys share a virtual key: VK_RETURN finds 40, the main
  // Enter, and VK_CONTROL finds 224, the one that is not extended.
  for (int usage = 4; usage <= 231; ++usage) {
    const KeyCode code = KeyFromHidUsage(usage);
    // Unused usages in the range also yield 0, so without the second test a request for 0 would
    // match the first gap.
    if (code.virtualKey == virtualKey && virtualKey != 0) return code;
  }
  return KeyCode{virtualKey, 0, false};
}

bool MakeKeyMessage(int hidUsage, bool down, bool repeat, bool altHeld, bool ctrlHeld, Msg* msg) {
  const KeyCode code = KeyFromHidUsage(hidUsage);
  if (code.virtualKey == 0 || !msg) return false;
  // The Alt key counts as Alt even if altHeld is false for its own event. Ctrl cancels the effect,
  // so Ctrl+Alt combinations, which is how Windows reports AltGr, stay ordinary key messages.
  const bool altActive = (altHeld || code.virtualKey == VK_MENU) && !ctrlHeld;
  // F10 is a system key without Alt, yet it does not set the context bit below. Alt+A gets both:
  // WM_SYSKEYDOWN with 'A' and bit 29.
  const bool system = altActive || code.virtualKey == VK_F10;
  msg->message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  msg->wParam = code.virtualKey;
  LPARAM lparam = MakeKeyLParam(code.scanCode, code.extended, !down);
  if (altActive) lparam |= static_cast<LPARAM>(1u << 29);  // context code: Alt held
  // Bit 30 says the key was already down, so a first press leaves it clear and an auto-repeat sets
  // it.
  if (down && repeat) lparam |= static_cast<LPARAM>(1u << 30);
  msg->lParam = lparam;
  return true;
}

}  // namespace os::detail
