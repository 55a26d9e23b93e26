#include "input_logic/input_devices.h"

#include <cstring>

#include "core/app_shell.h"
#include "core/error.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/system.h"

namespace {

// ---- key tables ------------------------------------------------------------------------------

// Key number -> the virtual key it shows (glyphs, prompts, capture). 0: no key.
struct KeyRange {
  std::uint8_t firstKey, lastKey, firstCode;
};
constexpr KeyRange kKeyRanges[] = {
    {0, 0, 27},     {1, 9, 49},     {10, 10, 48},   {11, 11, 189},  {13, 14, 8},    {15, 15, 81},   {16, 16, 87},
    {17, 17, 69},   {18, 18, 82},   {19, 19, 84},   {20, 20, 89},   {21, 21, 85},   {22, 22, 73},   {23, 24, 79},
    {26, 26, 187},  {27, 27, 13},   {28, 28, 162},  {29, 29, 65},   {30, 30, 83},   {31, 31, 68},   {32, 34, 70},
    {35, 37, 74},   {38, 38, 186},  {39, 39, 222},  {40, 40, 192},  {41, 41, 160},  {43, 43, 90},   {44, 44, 88},
    {45, 45, 67},   {46, 46, 86},   {47, 47, 66},   {48, 48, 78},   {49, 49, 77},   {50, 50, 188},  {51, 52, 190},
    {53, 53, 161},  {54, 54, 106},  {55, 55, 164},  {56, 56, 32},   {57, 57, 20},   {58, 67, 112},  {68, 69, 144},
    {70, 72, 103},  {73, 73, 109},  {74, 76, 100},  {77, 77, 107},  {78, 80, 97},   {81, 81, 96},   {82, 82, 110},
    {83, 83, 226},  {84, 88, 122},  {89, 89, 21},   {90, 90, 223},  {91, 91, 221},  {92, 92, 220},  {93, 93, 219},
    {100, 100, 25}, {105, 105, 43}, {106, 106, 163}, {115, 115, 111}, {117, 117, 165}, {118, 118, 19}, {119, 119, 36},
    {120, 120, 38}, {121, 121, 33}, {122, 122, 37}, {123, 123, 39}, {124, 124, 35}, {125, 125, 40}, {126, 126, 34},
    {127, 128, 45}, {129, 131, 91},
};

struct KeyTable {
  std::uint8_t codes[CKKeyboardDevice::kKeyCount] = {};
};
constexpr KeyTable MakeKeyTable() {
  KeyTable table;
  for (const KeyRange& range : kKeyRanges)
    for (int key = range.firstKey; key <= range.lastKey; ++key)
      table.codes[key] = static_cast<std::uint8_t>(range.firstCode + (key - range.firstKey));
  return table;
}
constexpr KeyTable kKeyCodes = MakeKeyTable();

// Virtual key of a key message -> key number (255: none). Built from the key table, then the
// message rules: the function keys are never set by messages, key 105 (keypad Enter, shown as
// code 43) only through Enter's extended bit, the left/right codes of Shift through 160/161, and
// the separator key (108) sets key 52 like the slash.
constexpr std::uint8_t kNoKey = 255;
struct MessageTable {
  std::uint8_t keys[256] = {};
};
constexpr MessageTable MakeMessageTable() {
  MessageTable table;
  for (auto& key : table.keys) key = kNoKey;
  for (int key = 0; key < static_cast<int>(CKKeyboardDevice::kKeyCount); ++key) {
    const std::uint8_t code = kKeyCodes.codes[key];
    if (!code) continue;
    if ((key >= 58 && key <= 67) || (key >= 84 && key <= 88) || key == 105) continue;
    table.keys[code] = static_cast<std::uint8_t>(key);
  }
  table.keys[108] = 52;
  return table;
}
constexpr MessageTable kMessageKeys = MakeMessageTable();

struct GlyphRange {
  std::uint8_t firstCode, lastCode, firstGlyph;
};
constexpr GlyphRange kGlyphRanges[] = {
    {8, 9, 1},     {12, 13, 3},    {16, 21, 5},    {23, 25, 13},   {27, 57, 17},  {65, 93, 48}, {96, 135, 78},
    {144, 145, 118}, {160, 165, 126}, {186, 192, 150}, {219, 223, 157}, {226, 226, 163}, {229, 229, 166}, {246, 254, 182},
};

constexpr std::uint8_t kKeyLeftShift = 41, kKeyRightShift = 53, kKeyLeftControl = 28, kKeyRightControl = 106,
                       kKeyLeftAlt = 55, kKeyRightAlt = 117, kKeyEnter = 27, kKeyKeypadEnter = 105;

bool Down(std::uint32_t virtualKey) { return input::GetKeyState(virtualKey) < 0; }

bool IsWindows98() {
  const os::OsVersion version = os::GetOsVersion();
  return version.major == 4 && version.minor == 10 && version.platform == 1;
}

std::uint8_t AddSaturated(std::uint8_t control, std::int32_t amount) {
  const std::int32_t sum = control + amount;
  return static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
}

// A movement of v adds min(|v|, 255) to the positive or the non-positive control.
void AddMovement(std::uint8_t* controls, std::uint32_t positive, std::uint32_t negative, std::int32_t v) {
  if (v > 0) controls[positive] = AddSaturated(controls[positive], v > 255 ? 255 : v);
  else controls[negative] = AddSaturated(controls[negative], v < -255 ? 255 : -v);
}

}  // namespace

// ---- pads ------------------------------------------------------------------------------------

bool CKPadGuid::operator==(const CKPadGuid& other) const {
  return std::memcmp(m_au8Bytes, other.m_au8Bytes, sizeof m_au8Bytes) == 0;
}

bool CKPadGuid::IsNull() const { return *this == CKPadGuid{}; }

void CopyGuid(CKPadGuid* destination, const CKPadGuid* source) {
  if (destination && source) std::memcpy(destination->m_au8Bytes, source->m_au8Bytes, sizeof destination->m_au8Bytes);
}

void CKPadDevice::Init(CKAppParams* params, std::uint8_t first, std::uint8_t second) {
  (void)first;
  (void)second;
  m_hWnd = params ? params->m_hWnd : nullptr;
  for (std::int32_t& word : m_ai32Table) word = -1;
  ClearStates();
}

void CKPadDevice::ClearStates() {
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  std::memset(m_au8Previous, 0, sizeof m_au8Previous);
}

void CKPadDevice::Update() { std::memcpy(m_au8Previous, m_au8Current, sizeof m_au8Previous); }

// ---- mouse -----------------------------------------------------------------------------------

void CKMouseDevice::Init(CKAppParams* params) {
  Shutdown();
  m_bCreated = 0;
  for (std::int32_t& word : m_ai32Table) word = -1;
  ClearStates();
  m_fPointerX = m_fPointerY = -1.0f;
  m_hWnd = params ? params->m_hWnd : nullptr;
}

std::int32_t CKMouseDevice::Create() {
  if (input::CreateDirectInput() != input::DI_OK)
    return ReportErrorCode(0x30006, "K_Err: DI_CREATE_DEVICE8_FAILED");
  m_bInterface = true;
  if (input::CreateMouseDevice(&m_pDevice) != input::DI_OK) return ReportErrorCode(0x3000C, "K_Err: DI_CREATE_MOUSE_FAILED");
  if (!m_pDevice) return ReportErrorCode(0x30020, "K_Err: MOUSES_NOT_FOUND");
  if (m_pDevice->SetDataFormat(input::kMouseButtons) != input::DI_OK)
    return ReportErrorCode(0x3000D, "K_Err: DI_SET_FORMAT_MOUSE_FAILED");
  const input::HRESULT level = m_pDevice->SetCooperativeLevel(m_hWnd, input::DISCL_NONEXCLUSIVE | input::DISCL_FOREGROUND);
  if (level == input::E_NOTIMPL) {
    Shutdown();
    return ReportErrorCode(0x3000E, "K_Err: DI_COOPERATIVE_MOUSE_FAILED");
  }
  // Device and interface stay until Shutdown; the mouse is not created.
  if (level != input::DI_OK) return ReportErrorCode(0x3000F, "K_Err: DI_INIT_MOUSE_FAILED");
  if (m_pDevice->SetBufferSize(kBufferItems) != input::DI_OK) return ReportErrorCode(0x30010, "K_Err: DI_PROPERTY_MOUSE_FAILED");
  m_pDevice->Acquire();
  os::SetTimer(m_hWnd, 0, 20);
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  m_bCreated = 1;
  return 0;
}

void CKMouseDevice::Shutdown() {
  if (m_pDevice) {
    m_pDevice->Unacquire();
    delete m_pDevice;
    m_pDevice = nullptr;
  }
  m_bInterface = false;
}

void CKMouseDevice::ClearStates() {
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  std::memset(m_au8Previous, 0, sizeof m_au8Previous);
}

void CKMouseDevice::Update() {
  m_fPointerX = m_fPointerY = -1.0f;
  std::memcpy(m_au8Previous, m_au8Current, sizeof m_au8Previous);
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  if (!m_hWnd || input::GetFocusWindow() != m_hWnd) return;
  if (!m_pDevice) {
    ReportErrorCode(0x30021, "K_Err: MOUSE_NOT_CREATED");
    return;
  }
  input::MouseItem items[kBufferItems];
  std::uint32_t count = kBufferItems;
  if (m_pDevice->GetDeviceData(items, &count) < 0) {
    count = 0;
    input::HRESULT acquired = m_pDevice->Acquire();
    if (acquired == input::DIERR_INPUTLOST) acquired = m_pDevice->Acquire();
    if (acquired < 0) return;
  }
  int x = 0, y = 0, width = 0, height = 0;
  if (input::GetCursorPosition(m_hWnd, &x, &y) && input::GetClientSize(m_hWnd, &width, &height) && width > 0 &&
      height > 0 && x >= 0 && y >= 0 && x < width && y < height) {
    m_fPointerX = static_cast<float>(x) / static_cast<float>(width);
    m_fPointerY = 1.0f - static_cast<float>(y) / static_cast<float>(height);
  }
  for (std::uint32_t i = 0; i < count && i < kBufferItems; ++i) {
    const input::MouseItem& item = items[i];
    const auto value = static_cast<std::int32_t>(item.data);
    switch (item.offset) {
      case input::DIMOFS_X: AddMovement(m_au8Current, 2, 3, value); break;
      case input::DIMOFS_Y: AddMovement(m_au8Current, 1, 0, value); break;
      case input::DIMOFS_Z: AddMovement(m_au8Current, 5, 4, value); break;
      default: {
        if (item.offset < input::DIMOFS_BUTTON0 || item.offset >= input::DIMOFS_BUTTON0 + input::kMouseButtons) break;
        const std::uint32_t button = item.offset - input::DIMOFS_BUTTON0;
        // Button 0 is control 7 and button 1 control 6; releases are not recorded.
        const std::uint32_t control = button == 0 ? 7 : button == 1 ? 6 : button + 6;
        if (item.data & 0x80u) m_au8Current[control] = static_cast<std::uint8_t>(item.data & 0xFFu);
        break;
      }
    }
  }
}

// ---- keyboard --------------------------------------------------------------------------------

void CKKeyboardDevice::Init(CKAppParams* params) {
  m_bCreated = 0;
  for (std::int32_t& word : m_ai32Table) word = -1;
  std::memset(m_au8Raw, 0, sizeof m_au8Raw);
  ClearStates();
  m_hWnd = params ? params->m_hWnd : nullptr;
}

void CKKeyboardDevice::Reset() {
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  m_bCreated = 1;
}

void CKKeyboardDevice::ClearStates() {
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  std::memset(m_au8Previous, 0, sizeof m_au8Previous);
}

void CKKeyboardDevice::OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool pressed) {
  const std::uint8_t value = pressed ? 255 : 0;
  const auto bits = static_cast<std::uint32_t>(lparam);
  switch (virtualKey) {
    case os::VK_SHIFT:
      if (IsWindows98()) {
        m_au8Raw[((bits >> 16) & 0xFFu) == 42 ? kKeyLeftShift : kKeyRightShift] = value;
      } else {
        m_au8Raw[kKeyRightShift] = Down(os::VK_RSHIFT) ? value : 0;
        m_au8Raw[kKeyLeftShift] = Down(os::VK_LSHIFT) ? value : 0;
      }
      return;
    case os::VK_CONTROL:
      m_au8Raw[kKeyRightControl] = Down(os::VK_RCONTROL) ? value : 0;
      m_au8Raw[kKeyLeftControl] = Down(os::VK_LCONTROL) ? value : 0;
      return;
    case os::VK_MENU:
      m_au8Raw[kKeyRightAlt] = Down(0xA5) ? value : 0;
      m_au8Raw[kKeyLeftAlt] = Down(0xA4) ? value : 0;
      return;
    case os::VK_RETURN: m_au8Raw[(bits & (1u << 24)) ? kKeyKeypadEnter : kKeyEnter] = value; return;
    default: break;
  }
  if (virtualKey > 255) return;
  const std::uint8_t key = kMessageKeys.keys[virtualKey];
  if (key != kNoKey) m_au8Raw[key] = value;
}

void CKKeyboardDevice::Update() {
  if (!m_hWnd || input::GetFocusWindow() != m_hWnd) {
    ClearStates();
    return;
  }
  // An AltGr press (right Alt with a synthetic left Control) counts as Alt only.
  if (m_au8Raw[kKeyLeftControl] && m_au8Raw[kKeyRightAlt]) m_au8Raw[kKeyLeftControl] = 0;
  std::memcpy(m_au8Previous, m_au8Current, sizeof m_au8Previous);
  std::memcpy(m_au8Current, m_au8Raw, sizeof m_au8Current);
}

std::uint32_t CKKeyboardDevice::GetKeyVirtualKey(std::uint32_t key) { return key < kKeyCount ? kKeyCodes.codes[key] : 0; }

std::uint32_t CKKeyboardDevice::GetKeyGlyph(std::uint32_t key) {
  const std::uint32_t code = GetKeyVirtualKey(key);
  return code ? GetVirtualKeyGlyph(code) : 0;
}

std::uint32_t CKKeyboardDevice::GetVirtualKeyGlyph(std::uint32_t virtualKey) {
  for (const GlyphRange& range : kGlyphRanges)
    if (virtualKey >= range.firstCode && virtualKey <= range.lastCode) return range.firstGlyph + (virtualKey - range.firstCode);
  return 0;
}
