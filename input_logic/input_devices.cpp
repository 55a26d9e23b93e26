/*
 * Reads pads, mouse and keyboard into arrays of control values from 0 to 255, with the values of
 * the update before kept beside them. Pads come through DirectInput or, when a controller is
 * recognised as XInput, through four shared slots that pad 0 refreshes, so pad 0 has to update
 * before the others. The mouse is read from buffered device data, the keyboard from window
 * messages gathered between updates. A device goes through Init, then Create (Reset for the
 * keyboard), then Update once a frame. Tables built at compile time turn key numbers into virtual
 * keys and glyphs, and virtual keys back into key numbers.
 */
#include "input_logic/input_devices.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/error.h"
#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "platform/input/pad.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/system.h"

namespace {

// ---- key tables ------------------------------------------------------------------------------

// Key number -> the virtual key it shows (glyphs, prompts, capture). 0: no key.
struct KeyRange {
  // Both ends are inclusive and the codes rise with the keys: in {58, 67, 112} key 60 gives 112 +
  // 2 = 114.
  std::uint8_t firstKey, lastKey, firstCode;
};
// Numbers in no range, such as 12, 25 and 42, keep the 0 that stands for no key. The codes are all
// distinct, which lets MakeMessageTable invert the table without one key hiding another.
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
// Runs in a constant expression, so a range that reaches past kKeyCount stops the build instead of
// writing outside the table.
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
// Key 0 is a real key (code 27), so an empty entry needs kNoKey rather than 0.
struct MessageTable {
  std::uint8_t keys[256] = {};
};
constexpr MessageTable MakeMessageTable() {
  MessageTable table;
  for (auto& key : table.keys) key = kNoKey;
  // Inverts kKeyCodes: key 29 has code 65, so keys[65] becomes 29.
  for (int key = 0; key < static_cast<int>(CKKeyboardDevice::kKeyCount); ++key) {
    const std::uint8_t code = kKeyCodes.codes[key];
    if (!code) continue;
    // Skipped keys still have a code for glyphs and prompts; only their message entry stays
    // kNoKey.
    if ((key >= 58 && key <= 67) || (key >= 84 && key <= 88) || key == 105) continue;
    table.keys[code] = static_cast<std::uint8_t>(key);
  }
  // No key in the ranges has code 108, so this adds an entry and replaces none.
  table.keys[108] = 52;
  return table;
}
constexpr MessageTable kMessageKeys = MakeMessageTable();

struct GlyphRange {
  std::uint8_t firstCode, lastCode, firstGlyph;
};
// Inclusive ranges again: code 66 lies in {65, 93, 48} and gives glyph 48 + 1 = 49. Codes between
// the ranges have no glyph.
constexpr GlyphRange kGlyphRanges[] = {
    {8, 9, 1},     {12, 13, 3},    {16, 21, 5},    {23, 25, 13},   {27, 57, 17},  {65, 93, 48}, {96, 135, 78},
    {144, 145, 118}, {160, 165, 126}, {186, 192, 150}, {219, 223, 157}, {226, 226, 163}, {229, 229, 166}, {246, 254, 182},
};

// Key numbers that OnKeyMessage writes directly, without kMessageKeys. They must agree with
// kKeyRanges, where for example 41 carries code 160 and 53 carries 161.
constexpr std::uint8_t kKeyLeftShift = 41, kKeyRightShift = 53, kKeyLeftControl = 28, kKeyRightControl = 106,
                       kKeyLeftAlt = 55, kKeyRightAlt = 117, kKeyEnter = 27, kKeyKeypadEnter = 105;

// The sign bit of a key state means held; the low toggle bit does not make the value negative and
// so does not count.
bool Down(std::uint32_t virtualKey) { return input::GetKeyState(virtualKey) < 0; }

bool IsWindows98() {
  const os::OsVersion version = os::GetOsVersion();
  return version.major == 4 && version.minor == 10 && version.platform == 1;
}

// The sum is formed in 32 bits before the cut, so 200 + 100 gives 255 and does not wrap to 44.
std::uint8_t AddSaturated(std::uint8_t control, std::int32_t amount) {
  const std::int32_t sum = control + amount;
  return static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
}

// A movement of v adds min(|v|, 255) to the positive or the non-positive control.
void AddMovement(std::uint8_t* controls, std::uint32_t positive, std::uint32_t negative, std::int32_t v) {
  // Zero takes the else branch and adds nothing. The limit is tested before the sign is turned, so
  // even the lowest 32-bit value is never negated.
  if (v > 0) controls[positive] = AddSaturated(controls[positive], v > 255 ? 255 : v);
  else controls[negative] = AddSaturated(controls[negative], v < -255 ? 255 : -v);
}

}  // namespace

// ---- pads ------------------------------------------------------------------------------------

bool CKPadGuid::operator==(const CKPadGuid& other) const {
  return std::memcmp(m_au8Bytes, other.m_au8Bytes, sizeof m_au8Bytes) == 0;
}

// The null value is a default-built guid, the same one Init and Release store when a record holds
// no controller.
bool CKPadGuid::IsNull() const { return *this == CKPadGuid{}; }

void CopyGuid(CKPadGuid* destination, const CKPadGuid* source) {
  if (destination && source) std::memcpy(destination->m_au8Bytes, source->m_au8Bytes, sizeof destination->m_au8Bytes);
}

namespace {

// Live pad records, so the choice callback can skip controllers another record holds.
constexpr std::uint32_t kMaxLiveRecords = 16;
// Plain pointers that own nothing. A record has to leave through Shutdown before it is destroyed,
// because Open reads m_Instance through these pointers.
CKPadDevice* g_apLiveRecords[kMaxLiveRecords] = {};

void RegisterRecord(CKPadDevice* record) {
  // A full pass for the record itself comes first, since Init and Create both register it and an
  // earlier free slot must not give it a second entry. With all 16 slots taken the record is not
  // stored.
  for (CKPadDevice*& slot : g_apLiveRecords)
    if (slot == record) return;
  for (CKPadDevice*& slot : g_apLiveRecords)
    if (!slot) {
      slot = record;
      return;
    }
}

void UnregisterRecord(CKPadDevice* record) {
  for (CKPadDevice*& slot : g_apLiveRecords)
    if (slot == record) slot = nullptr;
}

// The XInput states of slots 0-3, refreshed by pad 0, and the XInput controllers by first sight.
input::XInputState g_aXInputStates[input::XUSER_MAX_COUNT];
std::uint8_t g_au8XInputConnected[input::XUSER_MAX_COUNT] = {};
// The position in this list serves as the XInput slot number. Entries stay when a pad is released,
// so a controller opened again gets the same number.
std::vector<CKPadGuid> g_XInputSeen;
std::uint32_t g_u32SliderCount = 0;
std::uint32_t g_u32PovCount = 0;

CKPadGuid FromGuid(const input::Guid& guid) {
  CKPadGuid out;
  std::memcpy(out.m_au8Bytes, guid.bytes, sizeof out.m_au8Bytes);
  return out;
}

// Without the yellow pages or an input object the answer is no, so vibration stays off until both
// exist.
bool VibrationAllowed() {
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  return input && input->GetVibrationEnabled() == 1;
}

CKGameManager* PadGameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  // The kind is tested before the cast, so an object of another class gives null just as a missing
  // one does.
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

// The system's plug-and-play list, asked for one product word.
bool IsXInputProduct(const CKPadGuid& product) {
  // The first four bytes of the product guid hold the product id in the high half and the vendor
  // id in the low half, the form IsXInputDeviceId rebuilds from the device text.
  std::uint32_t word = 0;
  std::memcpy(&word, product.m_au8Bytes, sizeof word);
  int ids[16];
  const std::uint32_t count = input::ListPads(ids, 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    char deviceId[128];
    input::GetPadDeviceId(ids[i], deviceId, sizeof deviceId);
    if (IsXInputDeviceId(deviceId, word)) return true;
  }
  return false;
}

// Gives the slot to read through XInput, or -1 to read the pad through DirectInput. A controller
// seen for the first time is appended; the fifth and later ones are remembered too but get -1, as
// there are only four slots.
std::int8_t XInputIndexOf(const CKPadGuid& instance, const CKPadGuid& product) {
  if (!IsXInputProduct(product)) return -1;
  std::size_t position = 0;
  while (position < g_XInputSeen.size() && !(g_XInputSeen[position] == instance)) ++position;
  if (position == g_XInputSeen.size()) g_XInputSeen.push_back(instance);
  return position < input::XUSER_MAX_COUNT ? static_cast<std::int8_t>(position) : -1;
}

// Travels through the enumeration as a raw pointer: the record that wants a controller goes in,
// and whether it got one comes out.
struct ChoiceContext {
  CKPadDevice* record = nullptr;
  bool taken = false;
};

// Reads up to four hex digits after the first occurrence of the prefix. A missing prefix or no
// digits gives 0.
std::uint32_t ReadHex4(const char* text, const char* prefix) {
  const char* at = std::strstr(text, prefix);
  if (!at) return 0;
  unsigned value = 0;
  return std::sscanf(at + std::strlen(prefix), "%4X", &value) == 1 ? value : 0;
}

// Device button number to control number, one row per pad style. Each row uses controls 8 to 19
// exactly once, so no two buttons share a control; in the first row button 1 sets control 10,
// which is also where ReadXInput puts B.
constexpr std::uint8_t kButtonTables[3][12] = {
    {8, 10, 9, 11, 12, 14, 16, 17, 18, 19, 13, 15},  // 360-style
    {11, 10, 8, 9, 13, 15, 12, 14, 17, 16, 18, 19},  // with a Z axis
    {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},  // others
};

// Axis value of -255..255 to its two controls.
void SetAxis(std::uint8_t* controls, std::uint32_t negative, std::uint32_t positive, std::int32_t value) {
  // Writes one side at most and leaves the other alone, so the controls must be cleared
  // beforehand. A value of -100 stores 100 in the negative control; 0 stores nothing.
  if (value < 0) controls[negative] = static_cast<std::uint8_t>(value < -255 ? 255 : -value);
  else if (value > 0) controls[positive] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

// Scales 1..32767 and cuts the fraction: 16384 gives about 127.5 and is stored as 127. Values up
// to 128 come out as 0, and 32767 lands just under 255 and is stored as 254.
std::uint8_t PadStickPositive(std::int16_t value) {
  return value > 0 ? static_cast<std::uint8_t>(static_cast<double>(value) * static_cast<double>(0.0077822199f)) : 0;
}

// The negative side has one step more than the positive one, hence its own factor: -32768 gives
// exactly 255.
std::uint8_t PadStickNegative(std::int16_t value) {
  return value < 0 ? static_cast<std::uint8_t>(static_cast<double>(value) * static_cast<double>(-0.0077819824f)) : 0;
}

// Needs the "IG_" mark as well as matching ids. With VID_1234 and PID_5678 the word to match is
// 0x56781234.
bool IsXInputDeviceId(const char* deviceId, std::uint32_t productWord) {
  if (!deviceId || !std::strstr(deviceId, "IG_")) return false;
  const std::uint32_t vendor = ReadHex4(deviceId, "VID_"), product = ReadHex4(deviceId, "PID_");
  return product * 65536u + vendor == productWord;
}

// The table of live records is left alone; its entries come and go with Init, Create and Shutdown.
void CKPadDevice::ResetSharedStateForTest() {
  for (input::XInputState& state : g_aXInputStates) state = input::XInputState{};
  std::memset(g_au8XInputConnected, 0, sizeof g_au8XInputConnected);
  g_XInputSeen.clear();
  g_u32SliderCount = g_u32PovCount = 0;
}

// Release comes first, so a record that still holds a device can be initialised again without
// leaking it. The controller itself is only looked for in Create.
void CKPadDevice::Init(CKAppParams* params) {
  Release();
  ResetControlTable();
  ClearStates();
  m_au8Motors[0] = m_au8Motors[1] = 0;
  m_u8FeedbackAxes = 0;
  m_bInterface = false;
  m_hWnd = params ? params->m_hWnd : nullptr;
  m_bNoData = 1;
  m_Instance = CKPadGuid{};
  RegisterRecord(this);
}

void CKPadDevice::Shutdown() {
  Release();
  m_bCreated = 0;
  m_bInterface = false;
  UnregisterRecord(this);
}

// The record owns both objects. The effect was made from the device, so it is stopped and deleted
// first. Clearing the instance frees the controller for other records, and the index of -1 keeps
// Update from reading an XInput slot. A second call finds null pointers and only resets fields.
void CKPadDevice::Release() {
  if (m_pEffect) {
    m_pEffect->Stop();
    delete m_pEffect;
    m_pEffect = nullptr;
  }
  if (m_pDevice) {
    m_pDevice->Unacquire();
    delete m_pDevice;
    m_pDevice = nullptr;
  }
  m_Instance = CKPadGuid{};
  std::memset(m_au8AxisFlags, 0, sizeof m_au8AxisFlags);
  m_bNoData = 1;
  m_i8XInputIndex = -1;
  m_u8FeedbackAxes = 0;
}

std::int32_t CKPadDevice::Create(void* unused, std::uint8_t padIndex, void* unused2, void* unused3) {
  (void)unused;
  (void)unused2;
  (void)unused3;
  // Shutdown takes the record out of the table, so Create enters it again; after Init alone this
  // changes nothing.
  RegisterRecord(this);
  m_u8PadIndex = padIndex;
  if (input::CreatePadInterface() != input::DI_OK) return ReportErrorCode(0x30006, "K_Err: DI_CREATE_DEVICE8_FAILED");
  m_bInterface = true;
  const std::int32_t result = Open();
  if (padIndex == 0) {
    // Happens whether or not Open succeeded. XInput pads then count as not connected until pad 0
    // runs its next Update.
    for (input::XInputState& state : g_aXInputStates) state = input::XInputState{};
    std::memset(g_au8XInputConnected, 0, sizeof g_au8XInputConnected);
  }
  return result;
}

// Looks for a controller in two passes, first among those with force feedback and then among all,
// so a pad with motors wins over one without. After that it sets the cooperative level, gives the
// axes their range and notes the axis layout for ReadDirectInput.
std::int32_t CKPadDevice::Open() {
  Release();
  ChoiceContext context{this};
  // Returning true moves on to the next controller and false ends the search. Nothing is stored in
  // the record until the device exists, so a skipped controller leaves no trace.
  const auto choose = [](const input::PadInstance& pad, void* raw) -> bool {
    auto* choice = static_cast<ChoiceContext*>(raw);
    CKPadDevice* self = choice->record;
    const CKPadGuid instance = FromGuid(pad.guidInstance);
    // A record without a controller has the null instance and blocks nothing.
    for (CKPadDevice* other : g_apLiveRecords)
      if (other && other != self && other->m_Instance == instance) return true;
    // With no wanted guid set, the first free controller will do.
    if (self->m_pWanted && !(*self->m_pWanted == instance)) return true;
    input::PadDevice* device = nullptr;
    if (input::CreatePadDevice(pad.guidInstance, &device) != input::DI_OK || !device) return true;
    self->m_Instance = instance;
    self->m_pDevice = device;
    self->m_i8XInputIndex = XInputIndexOf(instance, FromGuid(pad.guidProduct));
    if (self->m_i8XInputIndex >= 0 && std::strstr(pad.tszProductName, "XBOX 360")) self->m_au8AxisFlags[kFlag360] = 1;
    choice->taken = true;
    return false;
  };
  // Release runs before the report, so a failed open keeps neither the device nor the claim on the
  // controller.
  const auto fail = [this](std::int32_t code, const char* name) {
    Release();
    return ReportErrorCode(code, name);
  };

  // The result is not looked at: if this pass fails or finds nothing, the search over all devices
  // below decides.
  input::EnumPadDevices(input::DIEDFL_FORCEFEEDBACK, choose, &context);
  if (context.taken) {
    if (m_pDevice->SetDataFormat() != input::DI_OK) return fail(0x30012, "K_Err: DI_SET_FORMAT_PAD_FAILED");
    std::uint32_t actuators = 0;
    const auto count = [](const input::PadObjectInstance& object, void* raw) -> bool {
      if (object.forceFeedbackActuator) ++*static_cast<std::uint32_t*>(raw);
      return true;
    };
    if (m_pDevice->EnumObjects(count, &actuators) != input::DI_OK) return fail(0x30014, "K_Err: DI_ENUM_OBJECT_PAD_FAILED");
    // Two is the upper limit, so a pad that reports three actuators still gets an effect on two
    // axes. If the effect cannot be made the pad stays usable, and SetMotor then only stores its
    // values.
    m_u8FeedbackAxes = static_cast<std::uint8_t>(actuators > 2 ? 2 : actuators);
    // Infinite duration, gain 10000, axes X and Y, magnitude 0 until a motor asks.
    if (m_pDevice->CreateConstantForceEffect(m_u8FeedbackAxes, &m_pEffect) != input::DI_OK) m_pEffect = nullptr;
  } else {
    if (input::EnumPadDevices(input::DIEDFL_ALLDEVICES, choose, &context) != input::DI_OK)
      return fail(0x30011, "K_Err: DI_CREATE_PAD_FAILED");
    // Having no controller is not reported as an error. Nothing needs undoing, since the Release
    // at the top already left the record empty.
    if (!context.taken) return kNoPadFound;
    if (m_pDevice->SetDataFormat() != input::DI_OK) return fail(0x30012, "K_Err: DI_SET_FORMAT_PAD_FAILED");
  }
  // Only a level the system cannot give is a failure; the others leave the record usable.
  if (m_pDevice->SetCooperativeLevel(m_hWnd, input::DISCL_EXCLUSIVE | input::DISCL_BACKGROUND) == input::E_NOTIMPL)
    return fail(0x30013, "K_Err: DI_COOPERATIVE_PAD_FAILED");
  struct ObjectContext {
    CKPadDevice* self;
    bool failed;
  } objects{this, false};
  const auto enumerate = [](const input::PadObjectInstance& object, void* raw) -> bool {
    auto* context = static_cast<ObjectContext*>(raw);
    std::uint8_t* flags = context->self->m_au8AxisFlags;
    // Axes and sliders are set to -255..255, the range SetAxis turns into controls without
    // scaling. Hats and buttons have no range to set.
    if (object.type != input::PadObject::Pov && object.type != input::PadObject::Button &&
        context->self->m_pDevice->SetRange(object.id, -255, 255) != input::DI_OK)
      return false;
    // The flags add up over all objects and are weighed only in ReadDirectInput, so the order in
    // which the device lists its axes does not matter.
    switch (object.type) {
      case input::PadObject::XAxis:
      case input::PadObject::YAxis: flags[kFlagXY] = 1; break;
      case input::PadObject::ZAxis: flags[kFlagZ] = flags[kFlagOtherStick] = 1; break;
      case input::PadObject::RxAxis:
      case input::PadObject::RyAxis: flags[kFlag360] = flags[kFlagOtherStick] = 1; break;
      case input::PadObject::RzAxis: flags[kFlagOtherStick] = 1; break;
      case input::PadObject::Slider:
        flags[kFlagOtherStick] = 1;
        ++g_u32SliderCount;
        break;
      case input::PadObject::Pov: ++g_u32PovCount; break;
      case input::PadObject::Button: break;
    }
    return true;
  };
  if (m_pDevice->EnumObjects(enumerate, &objects) != input::DI_OK) return fail(0x30014, "K_Err: DI_ENUM_OBJECT_PAD_FAILED");
  m_bCreated = 1;
  m_bNoData = 0;
  // The result can be ignored here, because Update tries to acquire again when Poll fails.
  m_pDevice->Acquire();
  return 0;
}

// Both arrays are cleared together, so comparing them afterwards shows no change.
void CKPadDevice::ClearStates() {
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  std::memset(m_au8Previous, 0, sizeof m_au8Previous);
}

void CKPadDevice::ResetControlTable() {
  for (std::int32_t& word : m_ai32Table) word = -1;
}

// Copies the full size of the array, so the caller must supply that many bytes. Null leaves the
// states as they are, and the previous values are not touched.
void CKPadDevice::SetStates(const std::uint8_t* states) {
  if (states) std::memcpy(m_au8Current, states, sizeof m_au8Current);
}

std::uint32_t CKPadDevice::CountButtons() const { return m_pDevice ? m_pDevice->CountButtons() : 0; }

// Returns 0 when new values were read and otherwise a code for the reason. On those failures the
// control arrays keep their last values.
std::int32_t CKPadDevice::Update(CKClock* frame) {
  (void)frame;
  // Pad 0 fetches all four slots even if it is a DirectInput pad itself. Other XInput pads see
  // this frame's data only if they update after it.
  if (m_u8PadIndex == 0) {
    for (std::uint32_t i = 0; i < input::XUSER_MAX_COUNT; ++i) {
      // Cleared before the call, so a slot that cannot be read holds no values from an earlier
      // frame.
      g_aXInputStates[i] = input::XInputState{};
      g_au8XInputConnected[i] = input::XInputGetState(i, &g_aXInputStates[i]) == input::ERROR_SUCCESS;
    }
  }
  std::int32_t result = 0;
  if (m_i8XInputIndex >= 0) {
    if (!g_au8XInputConnected[m_i8XInputIndex]) {
      m_bNoData = 1;
      result = kPadNotRead;
    } else {
      ReadXInput();
    }
  } else if (m_pDevice) {
    input::HRESULT polled = m_pDevice->Poll();
    // Only negative results are errors. Poll may answer with a positive success code on devices
    // that need no polling, and those go on to GetState.
    if (polled < 0) {
      // A device that keeps answering input lost is given a few tries a frame, not a loop.
      input::HRESULT acquired = input::DIERR_INPUTLOST;
      for (std::uint32_t i = 0; i < kAcquireTries && acquired == input::DIERR_INPUTLOST; ++i) acquired = m_pDevice->Acquire();
      // Set even if the device was acquired just now: nothing is read in this update, and the next
      // one polls again.
      result = kPadNotAcquired;
    } else {
      input::JoyState state;
      if (m_pDevice->GetState(&state) != input::DI_OK) {
        m_bNoData = 1;
        result = kPadNotRead;
      } else {
        ReadDirectInput(state);
      }
    }
  } else {
    result = kPadNotCreated;
  }
  // An empty record has a null instance and reports nothing. A record that holds a controller
  // reports the loss in every update for as long as there is no data.
  if (m_bNoData && !m_Instance.IsNull())
    if (CKGameManager* game = PadGameManager()) game->OnPadLost(m_u8PadIndex);
  return result;
}

// Called only with a connected slot. Controls 0-3 are the left stick, 4-7 the right, 8-19 the
// buttons and triggers, 20-23 the directional pad.
void CKPadDevice::ReadXInput() {
  m_bNoData = 0;
  // The old values must be saved before the array is cleared, and cleared because the code below
  // writes only what is active.
  std::memcpy(m_au8Previous, m_au8Current, sizeof m_au8Previous);
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  const input::XInputGamepad& g = g_aXInputStates[m_i8XInputIndex].Gamepad;
  std::uint8_t* c = m_au8Current;
  c[0] = PadStickPositive(g.sThumbLY);
  c[1] = PadStickNegative(g.sThumbLY);
  c[2] = PadStickNegative(g.sThumbLX);
  c[3] = PadStickPositive(g.sThumbLX);
  c[4] = PadStickPositive(g.sThumbRY);
  c[5] = PadStickNegative(g.sThumbRY);
  c[6] = PadStickNegative(g.sThumbRX);
  c[7] = PadStickPositive(g.sThumbRX);
  static constexpr struct {
    std::uint16_t bit;
    std::uint8_t control;
  } kButtons[] = {{input::XINPUT_GAMEPAD_A, 8},           {input::XINPUT_GAMEPAD_X, 9},
                  {input::XINPUT_GAMEPAD_B, 10},          {input::XINPUT_GAMEPAD_Y, 11},
                  {input::XINPUT_GAMEPAD_LEFT_SHOULDER, 12}, {input::XINPUT_GAMEPAD_RIGHT_SHOULDER, 14},
                  {input::XINPUT_GAMEPAD_BACK, 16},       {input::XINPUT_GAMEPAD_START, 17},
                  {input::XINPUT_GAMEPAD_LEFT_THUMB, 18}, {input::XINPUT_GAMEPAD_RIGHT_THUMB, 19},
                  {input::XINPUT_GAMEPAD_DPAD_UP, 20},    {input::XINPUT_GAMEPAD_DPAD_DOWN, 21},
                  {input::XINPUT_GAMEPAD_DPAD_LEFT, 22},  {input::XINPUT_GAMEPAD_DPAD_RIGHT, 23}};
  for (const auto& button : kButtons)
    if (g.wButtons & button.bit) c[button.control] = 255;
  // Triggers already run from 0 to 255 and are stored unscaled, so these two controls can take
  // values in between.
  c[13] = g.bLeftTrigger;
  c[15] = g.bRightTrigger;
}

// Fills the same control layout as ReadXInput, relying on the axis range Open has set.
void CKPadDevice::ReadDirectInput(const input::JoyState& state) {
  m_bNoData = 0;
  std::memcpy(m_au8Previous, m_au8Current, sizeof m_au8Previous);
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  std::uint8_t* c = m_au8Current;
  // A DirectInput Y axis grows downwards while an XInput one grows upwards, so here the negative
  // side goes to control 0, which ReadXInput fills from the positive side.
  SetAxis(c, 0, 1, state.lY);
  SetAxis(c, 2, 3, state.lX);
  // The Rx/Ry style wins over the Z axis when a pad has both, since such a pad uses Z for its
  // triggers. The same priority picks the button row.
  const bool style360 = m_au8AxisFlags[kFlag360] != 0, hasZ = m_au8AxisFlags[kFlagZ] != 0;
  if (style360) {
    SetAxis(c, 4, 5, state.lRy);
    SetAxis(c, 6, 7, state.lRx);
  } else if (hasZ) {
    SetAxis(c, 4, 5, state.lZ);
    SetAxis(c, 6, 7, state.rglSlider[0]);
  } else {
    SetAxis(c, 4, 5, state.rglSlider[0]);
    SetAxis(c, 6, 7, state.lRz);
  }
  const std::uint8_t(&table)[12] = kButtonTables[style360 ? 0 : hasZ ? 1 : 2];
  // The high bit marks a pressed button. Buttons from number 12 on have no control.
  for (std::uint32_t b = 0; b < 12; ++b)
    if (state.rgbButtons[b] & 0x80) c[table[b]] = 255;
  // Both triggers share the Z axis here, so at most one of the two controls is set and always to
  // 255, unlike the graded values from XInput.
  if (style360) {
    if (state.lZ > 0) c[13] = 255;
    if (state.lZ < 0) c[15] = 255;
  }
  // The hat gives hundredths of a degree clockwise from up, so 4500 is up and right and sets
  // controls 20 and 23. A centred hat matches no case and leaves all four at 0.
  switch (state.rgdwPOV[0]) {
    case 0: c[20] = 255; break;
    case 4500: c[20] = c[23] = 255; break;
    case 9000: c[23] = 255; break;
    case 13500: c[21] = c[23] = 255; break;
    case 18000: c[21] = 255; break;
    case 22500: c[21] = c[22] = 255; break;
    case 27000: c[22] = 255; break;
    case 31500: c[20] = c[22] = 255; break;
    default: break;
  }
}

// ---- motors ----

std::int32_t CKPadDevice::SetMotor(std::uint32_t motor, std::uint8_t value) {
  if (!m_pDevice) return 0;
  if (!m_pEffect && !IsXInput()) {
    // Without an effect the value is only kept.
    m_au8Motors[motor < 2 ? motor : 0] = value;
    return 1;
  }
  if (!VibrationAllowed()) return 1;
  if (!IsXInput()) m_pDevice->Acquire();
  return SetMotorNow(motor, value);
}

// Does the work without asking for the vibration setting or acquiring the device; SetMotor sees to
// both first.
std::int32_t CKPadDevice::SetMotorNow(std::uint32_t motor, std::uint8_t value) {
  m_au8Motors[motor < 2 ? motor : 0] = value;
  if (IsXInput()) {
    // Multiplying by 257 spreads a byte over 16 bits exactly: 255 * 257 = 65535. One call sets
    // both speeds, so the stored value of the other motor is sent along to keep it running.
    input::XInputVibration vibration{static_cast<std::uint16_t>(m_au8Motors[0] * 257),
                                     static_cast<std::uint16_t>(m_au8Motors[1] * 257)};
    input::XInputSetState(static_cast<std::uint32_t>(m_i8XInputIndex), &vibration);
  } else if (m_pEffect) {
    // 128 becomes 1280000 / 255 = 5019 out of 10000. There is a single effect with one magnitude,
    // so the motor set last decides its strength.
    m_pEffect->SetMagnitude(value * 10000 / 255);
    m_pEffect->Start();
  }
  return 1;
}

// Does not ask for the vibration setting, so a running motor can still be stopped after vibration
// was turned off. With XInput the other motor keeps its speed; with an effect the whole effect
// stops.
std::int32_t CKPadDevice::StopMotor(std::uint32_t motor) {
  if (!m_pDevice) return 0;
  m_au8Motors[motor < 2 ? motor : 0] = 0;
  if (IsXInput()) {
    input::XInputVibration vibration{static_cast<std::uint16_t>(m_au8Motors[0] * 257),
                                     static_cast<std::uint16_t>(m_au8Motors[1] * 257)};
    input::XInputSetState(static_cast<std::uint32_t>(m_i8XInputIndex), &vibration);
  } else if (m_pEffect) {
    m_pDevice->Acquire();
    m_pEffect->Stop();
  }
  return 1;
}

std::int32_t CKPadDevice::StopMotorLate(std::uint32_t motor) {
  // Clears the stored value even when there is no device, where StopMotor returns before reaching
  // that step.
  m_au8Motors[motor < 2 ? motor : 0] = 0;
  return StopMotor(motor);
}

std::int32_t CKPadDevice::StopAll() {
  if (!m_pDevice) return 0;
  m_au8Motors[0] = m_au8Motors[1] = 0;
  if (IsXInput()) {
    input::XInputVibration vibration;
    input::XInputSetState(static_cast<std::uint32_t>(m_i8XInputIndex), &vibration);
  } else if (m_pEffect) {
    m_pDevice->Acquire();
    m_pEffect->Stop();
  }
  return 1;
}

// ---- mouse -----------------------------------------------------------------------------------

void CKMouseDevice::Init(CKAppParams* params) {
  Shutdown();
  m_bCreated = 0;
  for (std::int32_t& word : m_ai32Table) word = -1;
  ClearStates();
  // -1 means no pointer position; real positions lie between 0 and 1.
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
  // The mouse is shared with the system and held only while the window is in the foreground, so it
  // is lost on a focus change and Update has to acquire it again.
  const input::HRESULT level = m_pDevice->SetCooperativeLevel(m_hWnd, input::DISCL_NONEXCLUSIVE | input::DISCL_FOREGROUND);
  if (level == input::E_NOTIMPL) {
    Shutdown();
    return ReportErrorCode(0x3000E, "K_Err: DI_COOPERATIVE_MOUSE_FAILED");
  }
  // Device and interface stay until Shutdown; the mouse is not created.
  if (level != input::DI_OK) return ReportErrorCode(0x3000F, "K_Err: DI_INIT_MOUSE_FAILED");
  // DirectInput takes the buffer size only while the device is not acquired, so this must come
  // before Acquire. Update depends on the buffer, since it reads items and not a state.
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

// Position and controls are reset before any check, so each early return leaves no pointer and all
// controls at 0. The previous values still move on, and a button set in the last update then shows
// as let go.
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
  // Goes in as the room in the array and comes back as the number of items read.
  std::uint32_t count = kBufferItems;
  // After a failed read one extra try is made if the input was lost. If that works, the pointer
  // position is still taken and only the items are missing for this update.
  if (m_pDevice->GetDeviceData(items, &count) < 0) {
    count = 0;
    input::HRESULT acquired = m_pDevice->Acquire();
    if (acquired == input::DIERR_INPUTLOST) acquired = m_pDevice->Acquire();
    if (acquired < 0) return;
  }
  int x = 0, y = 0, width = 0, height = 0;
  // The position counts only inside the client area. Y is turned so that it grows upwards: at
  // (200, 150) in an 800 by 600 window the pointer is (0.25, 0.75).
  if (input::GetCursorPosition(m_hWnd, &x, &y) && input::GetClientSize(m_hWnd, &width, &height) && width > 0 &&
      height > 0 && x >= 0 && y >= 0 && x < width && y < height) {
    m_fPointerX = static_cast<float>(x) / static_cast<float>(width);
    m_fPointerY = 1.0f - static_cast<float>(y) / static_cast<float>(height);
  }
  for (std::uint32_t i = 0; i < count && i < kBufferItems; ++i) {
    const input::MouseItem& item = items[i];
    const auto value = static_cast<std::int32_t>(item.data);
    switch (item.offset) {
      // Movement items add up within one update, so two X items of 200 end at 255. Positive X
      // feeds control 2 and negative X control 3, positive Y control 1 and negative Y control 0.
      case input::DIMOFS_X: AddMovement(m_au8Current, 2, 3, value); break;
      case input::DIMOFS_Y: AddMovement(m_au8Current, 1, 0, value); break;
      case input::DIMOFS_Z: AddMovement(m_au8Current, 5, 4, value); break;
      default: {
        if (item.offset < input::DIMOFS_BUTTON0 || item.offset >= input::DIMOFS_BUTTON0 + input::kMouseButtons) break;
        const std::uint32_t button = item.offset - input::DIMOFS_BUTTON0;
        // Button 0 is control 7 and button 1 control 6; releases are not recorded.
        const std::uint32_t control = button == 0 ? 7 : button == 1 ? 6 : button + 6;
        // The buffer holds changes only, so a button that stays down brings no new item and its
        // control is back at 0 in the next update.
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

// There is no device to open, as keys arrive through OnKeyMessage; marking the keyboard as created
// is all that is needed.
void CKKeyboardDevice::Reset() {
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  m_bCreated = 1;
}

// The raw key states are not included, so a key still held shows up again in the next Update. Init
// and the focus check clear them separately.
void CKKeyboardDevice::ClearStates() {
  std::memset(m_au8Pressed, 0, sizeof m_au8Pressed);
  std::memset(m_au8Current, 0, sizeof m_au8Current);
  std::memset(m_au8Previous, 0, sizeof m_au8Previous);
}

// Collects messages between updates: m_au8Raw follows the present state of a key, while
// m_au8Pressed keeps a press until Update has seen it.
void CKKeyboardDevice::OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool pressed) {
  const std::uint8_t value = pressed ? 255 : 0;
  const auto bits = static_cast<std::uint32_t>(lparam);
  switch (virtualKey) {
    case os::VK_SHIFT:
      if (IsWindows98()) {
        // Bits 16 to 23 of lparam hold the scan code, and 42 is the left Shift key.
        m_au8Raw[((bits >> 16) & 0xFFu) == 42 ? kKeyLeftShift : kKeyRightShift] = value;
      } else {
        // The message says Shift without naming a side, so on a press the state of each side is
        // asked for separately. Control and Alt below work the same way.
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
    // Bit 24 is the extended-key flag, the only thing in the message that tells the keypad Enter
    // from the main one.
    case os::VK_RETURN: m_au8Raw[(bits & (1u << 24)) ? kKeyKeypadEnter : kKeyEnter] = value; return;
    default: break;
  }
  // The table has 256 entries, so larger codes must be turned away before the lookup.
  if (virtualKey > 255) return;
  const std::uint8_t key = kMessageKeys.keys[virtualKey];
  if (key == kNoKey) return;
  m_au8Raw[key] = value;
  // A release does not clear this, so a key tapped and let go between two updates still counts as
  // down for one.
  if (pressed) m_au8Pressed[key] = value;
}

void CKKeyboardDevice::Update() {
  if (!m_hWnd || input::GetFocusWindow() != m_hWnd) {
    // A key let go while another window has the focus sends this window no release: every key
    // counts as up until it is pressed again here, so none stays stuck down.
    std::memset(m_au8Raw, 0, sizeof m_au8Raw);
    ClearStates();
    return;
  }
  // An AltGr press (right Alt with a synthetic left Control) counts as Alt only.
  if (m_au8Raw[kKeyLeftControl] && m_au8Raw[kKeyRightAlt]) m_au8Raw[kKeyLeftControl] = 0;
  // Taken after the AltGr rule and before the new values are written, so it holds exactly what the
  // last update showed.
  std::memcpy(m_au8Previous, m_au8Current, sizeof m_au8Previous);
  // The larger value wins: a tapped key has raw 0 and pressed 255 and gives 255 now, then 0 in the
  // next update unless it is pressed again.
  for (std::uint32_t key = 0; key < kKeyCount; ++key)
    m_au8Current[key] = m_au8Raw[key] > m_au8Pressed[key] ? m_au8Raw[key] : m_au8Pressed[key];
  std::memset(m_au8Pressed, 0, sizeof m_au8Pressed);
}

std::uint32_t CKKeyboardDevice::GetKeyVirtualKey(std::uint32_t key) { return key < kKeyCount ? kKeyCodes.codes[key] : 0; }

// Goes through the virtual key: key 29 has code 65, which is glyph 48. A number without a key
// gives 0.
std::uint32_t CKKeyboardDevice::GetKeyGlyph(std::uint32_t key) {
  const std::uint32_t code = GetKeyVirtualKey(key);
  return code ? GetVirtualKeyGlyph(code) : 0;
}

// The ranges do not overlap, so the first match is the only one.
std::uint32_t CKKeyboardDevice::GetVirtualKeyGlyph(std::uint32_t virtualKey) {
  for (const GlyphRange& range : kGlyphRanges)
    if (virtualKey >= range.firstCode && virtualKey <= range.lastCode) return range.firstGlyph + (virtualKey - range.firstCode);
  return 0;
}
