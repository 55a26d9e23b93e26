/*
 * Translates between HID usages, Win32 key codes and key names, builds key messages, and tracks
 * which keys are down or toggled. An event enters through MakeKeyMessage, which gets its codes
 * from KeyFromHidUsage and packs them into a message. Building a message changes no state: the
 * table behind GetKeyState moves when AdvanceKeyState receives that message, and it unpacks the
 * lParam bits to tell left from right. The table is the one shared mutable state; its entries are
 * atomics, so no lock is taken.
 */
#include "platform/input/keyboard.h"

#include <atomic>
#include <cctype>
#include <cstring>

namespace input {
namespace {

using namespace os;

struct KeyEntry {
  int usage;
  KeyCode code;
};

// USB HID usages of the keyboard page, in order. Letters (4..29) and the digit row (30..39)
// are computed; everything else is listed.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

constexpr std::uint32_t VK_CLEAR = 0x0C;

// A usage missing here, such as 102, ends up with virtual key 0. Usages 49 and 50 share one code,
// so a lookup by virtual key finds 49.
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

// Keypad 1..9, 0 and the decimal key with Num Lock off (HID 89..99): the navigation codes,
// without the extended bit that the separate navigation block carries.
constexpr std::uint32_t kKeypadNavigation[11] = {VK_END,  VK_DOWN, VK_NEXT, VK_LEFT,   VK_CLEAR, VK_RIGHT,
                                                 VK_HOME, VK_UP,   VK_PRIOR, VK_INSERT, VK_DELETE};

struct KeyName {
  const char* name;
  int usage;
};
// Letters, digits and F1..F12 are absent because HidUsageFromName computes them. Two names may
// share a usage, as Enter and Return do.
const KeyName kNames[] = {
    {"Enter", 40},      {"Return", 40},      {"Escape", 41},     {"Backspace", 42},   {"Tab", 43},
    {"Space", 44},      {"Minus", 45},       {"Equals", 46},     {"CapsLock", 57},    {"PrintScreen", 70},
    {"ScrollLock", 71}, {"Pause", 72},       {"Insert", 73},     {"Home", 74},        {"PageUp", 75},
    {"Delete", 76},     {"End", 77},         {"PageDown", 78},   {"Right", 79},       {"Left", 80},
    {"Down", 81},       {"Up", 82},          {"NumLock", 83},    {"KeypadDivide", 84}, {"KeypadMultiply", 85},
    {"KeypadMinus", 86}, {"KeypadPlus", 87}, {"KeypadEnter", 88}, {"Keypad1", 89},    {"Keypad2", 90},
    {"Keypad3", 91},    {"Keypad4", 92},     {"Keypad5", 93},    {"Keypad6", 94},     {"Keypad7", 95},
    {"Keypad8", 96},    {"Keypad9", 97},     {"Keypad0", 98},    {"KeypadPeriod", 99}, {"Menu", 101},
    {"LControl", 224},  {"LShift", 225},     {"LAlt", 226},      {"LWin", 227},       {"RControl", 228},
    {"RShift", 229},    {"RAlt", 230},       {"RWin", 231},
};

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // At least one string has ended here, so the characters are equal only when both have; "Key"
  // against "Keypad1" fails at this point.
  return *a == *b;
}

std::atomic<std::uint8_t> g_keyState[256];  // bit 7 down, bit 0 toggle

// The virtual key must be below 256, since it indexes the table unchecked. A first press takes
// 0x00 to 0x81, the release to 0x01, the next press to 0x80. Load and store are separate steps, so
// updates must come from one thread at a time.
void SetDown(std::uint32_t virtualKey, bool down, bool press) {
  std::uint8_t state = g_keyState[virtualKey].load(std::memory_order_relaxed);
  if (press) state ^= 1u;
  state = down ? (state | 0x80u) : (state & 0x7Fu);
  g_keyState[virtualKey].store(state, std::memory_order_relaxed);
}

}  // namespace

KeyCode KeyFromHidUsage(int usage, int layoutKey, bool numLock) {
  KeyCode code;
  if (usage >= 4 && usage <= 29) {
    // Usage 29 gives 'A' + 25 = 'Z' with scan code 0x2C; a layout key of 'y' later changes only
    // the letter.
    code = KeyCode{static_cast<std::uint32_t>('A' + usage - 4), kLetterScan[usage - 4], false};
  } else if (usage >= 30 && usage <= 38) {
    // HID places 0 after 9, so 30..38 run from '1' to '9' with scan codes 0x02..0x0A, and 39 needs
    // its own branch.
    code = KeyCode{static_cast<std::uint32_t>('1' + usage - 30), static_cast<std::uint32_t>(0x02 + usage - 30), false};
  } else if (usage == 39) {
    code = KeyCode{'0', 0x0B, false};
  } else if (usage >= 58 && usage <= 69) {
    // F1..F12: set-1 codes 0x3B..0x44, then 0x57, 0x58.
    const int index = usage - 58;
    // F10 has index 9 and gets 0x44; F11 has index 10 and starts the second run at 0x57.
    const std::uint32_t scan = index < 10 ? 0x3Bu + static_cast<std::uint32_t>(index) : 0x57u + static_cast<std::uint32_t>(index - 10);
    code = KeyCode{VK_F1 + static_cast<std::uint32_t>(index), scan, false};
  } else {
    for (const KeyEntry& entry : kKeys)
      if (entry.usage == usage) code = entry.code;
    // Just the virtual key is replaced. Keypad 7 becomes VK_HOME but keeps scan code 0x47 without
    // the extended bit, which still tells it from the Home key.
    if (!numLock && usage >= 89 && usage <= 99) code.virtualKey = kKeypadNavigation[usage - 89];
    // Only the typing keys can carry a layout's letter (AZERTY's M sits on the US semicolon).
    const bool typing = (usage >= 45 && usage <= 56) || usage == 100;
    // Leaving here keeps the table's code for keys such as Enter or the keypad, whatever layoutKey
    // holds, and returns virtual key 0 for an unlisted usage.
    if (!typing) return code;
  }
  // Letters and digits follow the layout; the scan code stays the key's position.
  if (layoutKey >= 'a' && layoutKey <= 'z') code.virtualKey = static_cast<std::uint32_t>(layoutKey - 'a' + 'A');
  else if (layoutKey >= '0' && layoutKey <= '9') code.virtualKey = static_cast<std::uint32_t>(layoutKey);
  // With usage 51 and layoutKey 'm' the result is 'M' with scan code 0x27. A layoutKey outside
  // both ranges, such as 0 or punctuation, leaves the US code in place.
  return code;
}

// Tries each usage in turn with no layout key and Num Lock on. VK_RETURN therefore resolves to the
// main Enter key (40) before the keypad one (88).
KeyCode KeyFromVirtualKey(std::uint32_t virtualKey) {
  for (int usage = 4; usage <= 231; ++usage) {
    const KeyCode code = KeyFromHidUsage(usage);
    if (code.virtualKey == virtualKey && virtualKey != 0) return code;
  }
  // Codes the translation never yields, such as VK_LSHIFT, or VK_CLEAR with Num Lock on, keep
  // their virtual key but get scan code 0.
  return KeyCode{virtualKey, 0, false};
}

int HidUsageFromName(const char* name) {
  if (!name || !*name) return 0;
  // Single characters come first, so "F" is the letter (usage 9) and doesn't reach the
  // function-key branch.
  if (!name[1]) {
    const int c = std::toupper(static_cast<unsigned char>(name[0]));
    if (c >= 'A' && c <= 'Z') return 4 + (c - 'A');
    if (c >= '1' && c <= '9') return 30 + (c - '1');
    if (c == '0') return 39;
  }
  if ((name[0] == 'F' || name[0] == 'f') && std::isdigit(static_cast<unsigned char>(name[1]))) {
    int number = 0;
    for (const char* p = name + 1; *p; ++p) {
      // Testing the number before adding another digit keeps it from overflowing: "F1234" stops at
      // the 4, when the number is 123.
      if (!std::isdigit(static_cast<unsigned char>(*p)) || number > 12) return 0;
      number = number * 10 + (*p - '0');
    }
    // F1..F12 map to 58..69, so "F12" gives 57 + 12 = 69, while "F0" and "F13" give 0.
    return number >= 1 && number <= 12 ? 57 + number : 0;
  }
  for (const KeyName& entry : kNames)
    if (SameName(entry.name, name)) return entry.usage;
  return 0;
}

bool MakeKeyMessage(const KeyEvent& event, Msg* msg) {
  const KeyCode code = KeyFromHidUsage(event.usage, event.layoutKey, event.numLock);
  // Leaves before the first write, so a failed call doesn't alter the message.
  if (code.virtualKey == 0 || !msg) return false;
  // The Alt key counts even when altHeld is false, which covers its own press and release. Holding
  // Ctrl cancels this, yet F10 stays a system key, then without bit 29.
  const bool altActive = (event.altHeld || code.virtualKey == VK_MENU) && !event.ctrlHeld;
  const bool system = altActive || code.virtualKey == VK_F10;
  msg->message = event.down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  msg->wParam = code.virtualKey;
  LPARAM lparam = MakeKeyLParam(code.scanCode, code.extended, !event.down);
  if (altActive) lparam |= static_cast<LPARAM>(1u << 29);  // context code: Alt held
  // AdvanceKeyState reads this bit back and doesn't flip the toggle for a repeat.
  if (event.down && event.repeat) lparam |= static_cast<LPARAM>(1u << 30);
  msg->lParam = lparam;
  return true;
}

std::int16_t GetKeyState(std::uint32_t virtualKey) {
  if (virtualKey > 255) return 0;
  const std::uint8_t state = g_keyState[virtualKey].load(std::memory_order_relaxed);
  // The down bit lands in the sign, so callers can test for a negative value: a stored 0x81
  // becomes 0x8001, or -32767.
  return static_cast<std::int16_t>(((state & 0x80u) ? 0x8000u : 0u) | (state & 1u));
}

void AdvanceKeyState(std::uint32_t message, WPARAM wparam, LPARAM lparam) {
  bool down;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) down = true;
  else if (message == WM_KEYUP || message == WM_SYSKEYUP) down = false;
  else return;
  // Masking to eight bits keeps the index inside the table.
  const std::uint32_t virtualKey = static_cast<std::uint32_t>(wparam & 0xFFu);
  const auto bits = static_cast<std::uint32_t>(lparam);
  const bool press = down && (bits & (1u << 30)) == 0;  // not an auto-repeat
  const bool extended = (bits & (1u << 24)) != 0;
  const std::uint32_t scan = (bits >> 16) & 0xFFu;
  std::uint32_t side = 0;
  // Right Shift has no extended bit and is told by its scan code 0x36; Control and Alt are told by
  // the extended bit.
  if (virtualKey == VK_SHIFT) side = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
  else if (virtualKey == VK_CONTROL) side = extended ? VK_RCONTROL : VK_LCONTROL;
  else if (virtualKey == VK_MENU) side = extended ? 0xA5u : 0xA4u;  // right / left Alt
  // A message that already names a sided code, such as VK_LSHIFT, also ends here and updates that
  // entry alone.
  if (!side) {
    SetDown(virtualKey, down, press);
    return;
  }
  // The side must be stored before the generic code is worked out from both sides.
  SetDown(side, down, press);
  // The generic code is down while either side is.
  const std::uint32_t left = virtualKey == VK_SHIFT ? VK_LSHIFT : virtualKey == VK_CONTROL ? VK_LCONTROL : 0xA4u;
  // Relies on each right code being the left one plus 1. With both Shifts down, releasing the left
  // leaves VK_SHIFT down because the right still is.
  const bool either = (GetKeyState(left) < 0) || (GetKeyState(left + 1) < 0);
  SetDown(virtualKey, either, press);
}

// Clears the toggles as well as the down bits.
void ResetKeyState() {
  for (auto& state : g_keyState) state.store(0, std::memory_order_relaxed);
}

}  // namespace input
