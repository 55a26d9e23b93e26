/*
 * Keeps a table of connected pads that feed functions fill and two interfaces read. The XInput
 * calls find a pad by user slot, while PadDevice and PadEffect remember its id and look it up on
 * each use, so a removed pad shows up as DIERR_INPUTLOST. Motor commands travel the other way:
 * XInputSetState and PadEffect store them with a growing serial, and GetPadMotors hands them out.
 * One mutex guards the whole table. A PadDevice needs SetDataFormat and Acquire before GetState
 * succeeds.
 */
#include "platform/input/pad.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace input {
namespace {

constexpr int kMaxDevices = 16;
// Axes and sliders use object ids 0..7, so POVs and buttons start well above them and the ranges
// can't collide.
constexpr std::uint32_t kPovId = 100, kButtonId = 200;

// Assigning a default Device frees the entry and clears its input, slots and motor history in one
// step.
struct Device {
  int id = 0;  // 0: free
  PadDescription description;
  // -1 means no XInput slot: the pad isn't of the XInput class, or all slots were taken when it
  // was added.
  int xinputSlot = -1;
  int scriptSlot = -1;
  XInputGamepad gamepad;
  JoyState joy;
  // Advances on each SetPadGamepad call, even if the new state equals the old.
  std::uint32_t packet = 0;
  PadMotors motors;
  // Speeds handed to XInputSetState, oldest first, for tests.
  XInputVibration history[32];
  // Stops at 32, so the history holds the first speeds and not the latest.
  std::uint32_t historyCount = 0;
};

struct Pads {
  std::mutex lock;
  Device devices[kMaxDevices];
  // Ids grow and aren't reused, not even after ResetPadsForTest, so an old PadDevice can't latch
  // onto a newly added pad.
  int nextId = 1;
  bool xinputEnabled = true;
  HRESULT failures[static_cast<int>(PadCall::Count)] = {};
};

// Never deleted, because a PadEffect destroyed during program exit still locks the mutex through
// Stop.
Pads& ThePads() {
  static Pads* pads = new Pads();
  return *pads;
}

HRESULT Failure(Pads& pads, PadCall call) { return pads.failures[static_cast<int>(call)]; }

// The caller must hold the lock, and the pointer is good only while it does. Ids of 0 and below
// are refused because 0 marks a free entry and would match one.
Device* Find(Pads& pads, int id) {
  if (id <= 0) return nullptr;
  for (Device& device : pads.devices)
    if (device.id == id) return &device;
  return nullptr;
}

// The id is tested first so that a free entry with its default instance can't match.
Device* FindInstance(Pads& pads, const Guid& instance) {
  for (Device& device : pads.devices)
    if (device.id && device.description.instance == instance) return &device;
  return nullptr;
}

// Devices in order of connection (ids grow).
int Ordered(Pads& pads, Device** out) {
  // Table order isn't connection order, since AddPad reuses free entries. After pads 1, 2 and 3,
  // removing 1 and adding another leaves 4, 2, 3 in the table; the sort returns 2, 3, 4. The
  // output array needs room for kMaxDevices.
  int count = 0;
  for (Device& device : pads.devices)
    if (device.id) out[count++] = &device;
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && out[j - 1]->id > out[j]->id; --j) {
      Device* swap = out[j];
      out[j] = out[j - 1];
      out[j - 1] = swap;
    }
  return count;
}

Guid ProductGuid(const PadDescription& description) {
  Guid guid;
  // A pad lacking either number gets the default Guid rather than a half-filled one.
  if (!description.vendor || !description.product) return guid;
  // Vendor 0x1234 and product 0x5678 give 0x56781234, stored as bytes 34 12 78 56 on a
  // little-endian machine.
  const std::uint32_t word = static_cast<std::uint32_t>(description.product) << 16 | description.vendor;
  std::memcpy(guid.bytes, &word, sizeof word);
  // The remaining bytes as the system fills them for a HID device.
  static constexpr std::uint8_t kTail[12] = {0, 0, 0, 0, 0, 0, 'P', 'I', 'D', 'V', 'I', 'D'};
  std::memcpy(guid.bytes + 4, kTail, sizeof kTail);
  return guid;
}

// The DirectInput view of a pad: a mapped controller shows the layout of its class driver
// (sticks on X/Y and Rx/Ry with Y down, both triggers on Z, buttons A B X Y LB RB Back Start LS RS).
JoyState ViewOf(const Device& device) {
  // Other pads return what SetPadJoyState stored; for a mapped controller that state is ignored.
  if (!device.description.xinputClass) return device.joy;
  JoyState joy;
  const XInputGamepad& g = device.gamepad;
  // Subtracting from -1 swaps the ends exactly, -32768 with 32767, and stays within 16 bits. Plain
  // negation would turn -32768 into 32768, outside the input range GetState scales from. Zero
  // becomes -1.
  const auto flip = [](std::int16_t v) { return static_cast<std::int32_t>(-1 - v); };
  joy.lX = g.sThumbLX;
  joy.lY = flip(g.sThumbLY);
  joy.lRx = g.sThumbRX;
  joy.lRy = flip(g.sThumbRY);
  // A full left trigger gives 255 * 128 = 32640 and a full right one -32640; pressed equally they
  // cancel to 0.
  joy.lZ = (static_cast<std::int32_t>(g.bLeftTrigger) - g.bRightTrigger) * 128;
  static constexpr std::uint16_t kButtons[10] = {XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_Y,
                                                 XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER,
                                                 XINPUT_GAMEPAD_BACK, XINPUT_GAMEPAD_START, XINPUT_GAMEPAD_LEFT_THUMB,
                                                 XINPUT_GAMEPAD_RIGHT_THUMB};
  for (int i = 0; i < 10; ++i) joy.rgbButtons[i] = (g.wButtons & kButtons[i]) ? 0x80 : 0;
  const bool up = g.wButtons & XINPUT_GAMEPAD_DPAD_UP, down = g.wButtons & XINPUT_GAMEPAD_DPAD_DOWN;
  const bool left = g.wButtons & XINPUT_GAMEPAD_DPAD_LEFT, right = g.wButtons & XINPUT_GAMEPAD_DPAD_RIGHT;
  // Opposite directions pressed together don't cancel: up wins over down, and left over right.
  const int dy = up ? -1 : down ? 1 : 0, dx = left ? -1 : right ? 1 : 0;
  // Rows go from up to down and columns from left to right, in hundredths of a degree clockwise
  // from up. Up with right is row 0, column 2, or 4500; the middle entry is the centred value.
  static constexpr std::uint32_t kPov[3][3] = {{31500, 0, 4500}, {27000, 0xFFFFFFFFu, 9000}, {22500, 18000, 13500}};
  joy.rgdwPOV[0] = kPov[dy + 1][dx + 1];
  return joy;
}


}  // namespace

bool operator==(const Guid& a, const Guid& b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }

// ---- XInput ----------------------------------------------------------------------------------

std::uint32_t XInputGetState(std::uint32_t userIndex, XInputState* state) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  // A null state gets the same answer as a missing pad.
  if (!state) return ERROR_DEVICE_NOT_CONNECTED;
  for (Device& device : pads.devices) {
    if (!device.id || device.xinputSlot != static_cast<int>(userIndex)) continue;
    state->dwPacketNumber = device.packet;
    // While disabled, the call still succeeds and reports the real packet number, but with a
    // neutral gamepad.
    state->Gamepad = pads.xinputEnabled ? device.gamepad : XInputGamepad{};
    return ERROR_SUCCESS;
  }
  return ERROR_DEVICE_NOT_CONNECTED;
}

std::uint32_t XInputSetState(std::uint32_t userIndex, XInputVibration* vibration) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  for (Device& device : pads.devices) {
    if (!device.id || device.xinputSlot != static_cast<int>(userIndex)) continue;
    if (!vibration) return ERROR_DEVICE_NOT_CONNECTED;
    device.motors.low = vibration->wLeftMotorSpeed;
    device.motors.high = vibration->wRightMotorSpeed;
    // A full history no longer records, but the speeds above still take effect.
    if (device.historyCount < sizeof device.history / sizeof device.history[0])
      device.history[device.historyCount++] = *vibration;
    // Rises even when the speeds repeat, so a reader comparing serials notices each command.
    ++device.motors.serial;
    return ERROR_SUCCESS;
  }
  return ERROR_DEVICE_NOT_CONNECTED;
}

void XInputEnable(bool enable) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  pads.xinputEnabled = enable;
  // Stored speeds aren't changed, but what GetPadMotors reports is, so the serial must advance for
  // a reader to pick that up. Enabling again brings the old speeds back.
  for (Device& device : pads.devices)
    if (device.id && device.xinputSlot >= 0) ++device.motors.serial;
}

// ---- DirectInput -----------------------------------------------------------------------------

HRESULT CreatePadInterface() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  return Failure(pads, PadCall::CreateInterface);
}

HRESULT EnumPadDevices(std::uint32_t flags, bool (*callback)(const PadInstance& pad, void* context), void* context) {
  PadInstance list[kMaxDevices];
  int count = 0;
  {
    // The list is copied under the lock, so a pad removed during the callbacks is still reported
    // from the copy.
    Pads& pads = ThePads();
    std::lock_guard<std::mutex> hold(pads.lock);
    if (const HRESULT failure = Failure(pads, PadCall::EnumDevices)) return failure;
    Device* ordered[kMaxDevices];
    const int total = Ordered(pads, ordered);
    for (int i = 0; i < total; ++i) {
      const PadDescription& d = ordered[i]->description;
      if ((flags & DIEDFL_FORCEFEEDBACK) && !d.forceFeedback) continue;
      PadInstance& entry = list[count++];
      entry.guidInstance = d.instance;
      entry.guidProduct = ProductGuid(d);
      // Bounded formatting cuts a long name to the field and still terminates it.
      std::snprintf(entry.tszInstanceName, sizeof entry.tszInstanceName, "%s", d.name);
      std::snprintf(entry.tszProductName, sizeof entry.tszProductName, "%s", d.name);
    }
  }
  // The callback may create devices, so it runs outside the lock.
  for (int i = 0; i < count && callback; ++i)
    if (!callback(list[i], context)) break;
  return DI_OK;
}

HRESULT CreatePadDevice(const Guid& instance, PadDevice** device) {
  if (!device) return DIERR_INVALIDPARAM;
  *device = nullptr;
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::CreateDevice)) return failure;
  Device* found = FindInstance(pads, instance);
  // Leaves the caller's pointer null, as it was set above.
  if (!found) return DIERR_NOTFOUND;
  *device = new PadDevice();
  (*device)->m_id = found->id;
  // This default range makes the scaling in GetState an identity: each axis value comes back as it
  // was fed.
  for (auto& range : (*device)->m_range) {
    range[0] = -32768;
    range[1] = 32767;
  }
  return DI_OK;
}

// The pad belongs to the table, so destroying the device doesn't disconnect it.
PadDevice::~PadDevice() = default;

HRESULT PadDevice::SetDataFormat() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::SetDataFormat)) return failure;
  // Checked by GetState; Acquire and Poll work without it.
  m_formatSet = true;
  return DI_OK;
}

HRESULT PadDevice::SetCooperativeLevel(os::WindowHandle window, std::uint32_t flags) {
  (void)window;
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::SetCooperativeLevel)) return failure;
  // Just this exact pair of flags is accepted. Neither the window nor the flags are stored.
  return flags == (DISCL_EXCLUSIVE | DISCL_BACKGROUND) ? DI_OK : E_NOTIMPL;
}

HRESULT PadDevice::EnumObjects(bool (*callback)(const PadObjectInstance& object, void* context), void* context) {
  // Room for the largest case: six axes, two sliders, four POVs and 32 buttons make 44. The caps
  // below must stay in step with this size.
  PadObjectInstance objects[8 + 4 + 32];
  int count = 0;
  {
    Pads& pads = ThePads();
    std::lock_guard<std::mutex> hold(pads.lock);
    if (const HRESULT failure = Failure(pads, PadCall::EnumObjects)) return failure;
    Device* device = Find(pads, m_id);
    if (!device) return DIERR_INPUTLOST;
    const PadDescription& d = device->description;
    static constexpr PadObject kAxes[6] = {PadObject::XAxis, PadObject::YAxis, PadObject::ZAxis,
                                           PadObject::RxAxis, PadObject::RyAxis, PadObject::RzAxis};
    // The fixed five axes of a mapped controller are the ones ViewOf fills; Rz is left out. In
    // either case, force feedback is offered on the first two axes at most.
    const std::uint32_t axes = d.xinputClass ? 5 : (d.axes > 6 ? 6 : d.axes);
    for (std::uint32_t i = 0; i < axes; ++i)
      objects[count++] = {kAxes[i], i, d.forceFeedback && i < 2};
    const std::uint32_t sliders = d.xinputClass ? 0 : (d.sliders > 2 ? 2 : d.sliders);
    // Slider ids start at 6 even when the pad has fewer axes, because SetRange and GetState use
    // the id as a fixed position.
    for (std::uint32_t i = 0; i < sliders; ++i) objects[count++] = {PadObject::Slider, 6 + i, false};
    const std::uint32_t povs = d.xinputClass ? 1 : (d.povs > 4 ? 4 : d.povs);
    for (std::uint32_t i = 0; i < povs; ++i) objects[count++] = {PadObject::Pov, kPovId + i, false};
    const std::uint32_t buttons = d.xinputClass ? 10 : (d.buttons > 32 ? 32 : d.buttons);
    for (std::uint32_t i = 0; i < buttons; ++i) objects[count++] = {PadObject::Button, kButtonId + i, false};
  }
  for (int i = 0; i < count && callback; ++i)
    if (!callback(objects[i], context)) break;
  return DI_OK;
}

HRESULT PadDevice::SetRange(std::uint32_t objectId, std::int32_t minimum, std::int32_t maximum) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::SetRange)) return failure;
  // Requires the minimum to lie below the maximum, so the span in GetState is positive. POV and
  // button ids fall outside the limit and are refused.
  if (objectId >= 8 || minimum >= maximum) return DIERR_INVALIDPARAM;
  m_range[objectId][0] = minimum;
  m_range[objectId][1] = maximum;
  return DI_OK;
}

HRESULT PadDevice::Acquire() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::Acquire)) return failure;
  // Needs a connected pad, but no focus, window or data format. Acquiring again has no further
  // effect.
  if (!Find(pads, m_id)) return DIERR_INPUTLOST;
  m_acquired = true;
  return DI_OK;
}

HRESULT PadDevice::Unacquire() {
  // Touches just this object's flag, so it succeeds even after the pad has gone.
  m_acquired = false;
  return DI_OK;
}

HRESULT PadDevice::Poll() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::Poll)) return failure;
  // A pad that reconnects gets a new id, so this device keeps answering DIERR_INPUTLOST and has to
  // be created again.
  if (!Find(pads, m_id)) {
    m_acquired = false;
    return DIERR_INPUTLOST;
  }
  return m_acquired ? DI_OK : DIERR_NOTACQUIRED;
}

HRESULT PadDevice::GetState(JoyState* state) {
  if (!state) return DIERR_INVALIDPARAM;
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::GetState)) return failure;
  const Device* device = Find(pads, m_id);
  // The tests run from pad to acquisition to format, so a removed pad is reported as lost even
  // when the device was never acquired.
  if (!device) return DIERR_INPUTLOST;
  if (!m_acquired) return DIERR_NOTACQUIRED;
  if (!m_formatSet) return DIERR_INVALIDPARAM;
  JoyState raw = ViewOf(*device);
  // The order must match the object ids from EnumObjects, since m_range is indexed the same way.
  std::int32_t* axes[8] = {&raw.lX, &raw.lY, &raw.lZ, &raw.lRx, &raw.lRy, &raw.lRz, &raw.rglSlider[0], &raw.rglSlider[1]};
  for (int i = 0; i < 8; ++i) {
    // Maps -32768..32767 linearly onto the chosen range. With -1000..1000, a raw 16384 gives 49152
    // * 2000 / 65535 = 1500, then -1000 + 1500 = 500. The 64-bit types matter because the span
    // alone can exceed 32 bits. POVs and buttons aren't scaled.
    const std::int64_t low = m_range[i][0], span = static_cast<std::int64_t>(m_range[i][1]) - low;
    *axes[i] = static_cast<std::int32_t>(low + (static_cast<std::int64_t>(*axes[i]) + 32768) * span / 65535);
  }
  *state = raw;
  return DI_OK;
}

std::uint32_t PadDevice::CountButtons() const {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, m_id);
  if (!device) return 0;
  // Uses the same cap and fixed count as EnumObjects, so both agree on the number of buttons.
  return device->description.xinputClass ? 10 : (device->description.buttons > 32 ? 32 : device->description.buttons);
}

HRESULT PadDevice::CreateConstantForceEffect(std::uint32_t axes, PadEffect** effect) {
  if (!effect) return DIERR_INVALIDPARAM;
  *effect = nullptr;
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (const HRESULT failure = Failure(pads, PadCall::CreateEffect)) return failure;
  const Device* device = Find(pads, m_id);
  if (!device) return DIERR_INPUTLOST;
  // The axes argument only has to be nonzero; its value isn't kept. The new effect stores the
  // pad's id, not this device, so it can outlive it.
  if (!device->description.forceFeedback || axes == 0) return DIERR_UNSUPPORTED;
  *effect = new PadEffect();
  (*effect)->m_id = m_id;
  return DI_OK;
}

// Stops the force so it doesn't outlast the effect; if the pad has gone, the error is ignored.
PadEffect::~PadEffect() { Stop(); }

HRESULT PadEffect::SetMagnitude(std::int32_t magnitude) {
  // Limits the value to 0..10000 and stores it in the effect only. A running force changes at the
  // next Start.
  m_magnitude = magnitude < 0 ? 0 : magnitude > 10000 ? 10000 : magnitude;
  return DI_OK;
}

HRESULT PadEffect::Start() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  Device* device = Find(pads, m_id);
  if (!device) return DIERR_INPUTLOST;
  // The pad holds one magnitude, so the latest Start replaces the force of any other effect on it.
  device->motors.effectMagnitude = m_magnitude;
  ++device->motors.serial;
  return DI_OK;
}

HRESULT PadEffect::Stop() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  Device* device = Find(pads, m_id);
  if (!device) return DIERR_INPUTLOST;
  // -1 means no effect is running, as distinct from one started at magnitude 0. It clears the
  // pad's single value, whichever effect set it.
  device->motors.effectMagnitude = -1;
  ++device->motors.serial;
  return DI_OK;
}

// ---- names -----------------------------------------------------------------------------------

namespace {
struct NamedBit {
  const char* name;
  std::uint16_t bit;
};
// The spellings are those of SDL's game controller mappings.
constexpr NamedBit kButtonNames[] = {
    {"a", XINPUT_GAMEPAD_A}, {"b", XINPUT_GAMEPAD_B}, {"x", XINPUT_GAMEPAD_X}, {"y", XINPUT_GAMEPAD_Y},
    {"back", XINPUT_GAMEPAD_BACK}, {"start", XINPUT_GAMEPAD_START}, {"leftstick", XINPUT_GAMEPAD_LEFT_THUMB},
    {"rightstick", XINPUT_GAMEPAD_RIGHT_THUMB}, {"leftshoulder", XINPUT_GAMEPAD_LEFT_SHOULDER},
    {"rightshoulder", XINPUT_GAMEPAD_RIGHT_SHOULDER}, {"dpup", XINPUT_GAMEPAD_DPAD_UP},
    {"dpdown", XINPUT_GAMEPAD_DPAD_DOWN}, {"dpleft", XINPUT_GAMEPAD_DPAD_LEFT}, {"dpright", XINPUT_GAMEPAD_DPAD_RIGHT},
};
// A name's position is the axis number SetGamepadAxis switches on, so the order can't change on
// its own.
constexpr const char* kAxisNames[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
// Positions match the axis arrays in SetJoyAxis and GetState.
constexpr const char* kJoyAxisNames[] = {"x", "y", "z", "rx", "ry", "rz", "slider0", "slider1"};
}  // namespace

// Matching is case-sensitive. A null or unknown name gives 0, which sets no button bit.
std::uint16_t PadButtonFromName(const char* name) {
  for (const NamedBit& button : kButtonNames)
    if (name && std::strcmp(name, button.name) == 0) return button.bit;
  return 0;
}

// A null or unknown name gives -1, which SetGamepadAxis ignores.
int PadAxisFromName(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (name && std::strcmp(name, kAxisNames[i]) == 0) return i;
  return -1;
}

int JoyAxisFromName(const char* name) {
  for (int i = 0; i < 8; ++i)
    if (name && std::strcmp(name, kJoyAxisNames[i]) == 0) return i;
  return -1;
}

void SetGamepadAxis(XInputGamepad* gamepad, int axis, std::int32_t value) {
  if (!gamepad) return;
  // Clamping first keeps the narrowing casts and the inversion within 16 bits.
  value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
  // Input has Y growing downwards while the gamepad has it growing upwards. ViewOf applies the
  // same swap again, so the DirectInput view regains the original value.
  const auto invert = [](std::int32_t v) { return static_cast<std::int16_t>(-1 - v); };
  // Half travel, 16384, gives 16384 * 255 / 32767 = 127, and 32767 gives the full 255; negative
  // values count as released.
  const auto trigger = [](std::int32_t v) { return static_cast<std::uint8_t>(v <= 0 ? 0 : v * 255 / 32767); };
  switch (axis) {
    case 0: gamepad->sThumbLX = static_cast<std::int16_t>(value); break;
    case 1: gamepad->sThumbLY = invert(value); break;
    case 2: gamepad->sThumbRX = static_cast<std::int16_t>(value); break;
    case 3: gamepad->sThumbRY = invert(value); break;
    case 4: gamepad->bLeftTrigger = trigger(value); break;
    case 5: gamepad->bRightTrigger = trigger(value); break;
    default: break;
  }
}

void SetJoyAxis(JoyState* state, int axis, std::int32_t value) {
  // Rejects the -1 that JoyAxisFromName returns for an unknown name before it can index the array.
  if (!state || axis < 0 || axis >= 8) return;
  value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
  std::int32_t* axes[8] = {&state->lX, &state->lY, &state->lZ, &state->lRx, &state->lRy, &state->lRz,
                           &state->rglSlider[0], &state->rglSlider[1]};
  *axes[axis] = value;
}

// ---- feed ------------------------------------------------------------------------------------

int AddPad(const PadDescription& description) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  Device* free = nullptr;
  for (Device& device : pads.devices)
    if (!device.id) {
      free = &device;
      break;
    }
  // All 16 entries are in use. 0 is never a pad's id, so it serves as the failure result.
  if (!free) return 0;
  *free = Device{};
  free->id = pads.nextId++;
  free->description = description;
  // Forces a terminator, since the name is later read as a C string.
  free->description.name[kPadNameLength - 1] = '\0';
  if (description.xinputClass) {
    // Takes the lowest slot no connected pad holds: if the pad in slot 0 left while slot 1 is in
    // use, the new one gets 0. With none left the slot stays -1, and the pad is reachable only
    // through DirectInput.
    for (int slot = 0; slot < static_cast<int>(XUSER_MAX_COUNT) && free->xinputSlot < 0; ++slot) {
      bool used = false;
      for (const Device& other : pads.devices) used = used || (other.id && other.xinputSlot == slot);
      if (!used) free->xinputSlot = slot;
    }
  }
  return free->id;
}

void RemovePad(int id) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  // Frees the entry and its XInput slot for the next pad; an unknown id is ignored.
  if (Device* device = Find(pads, id)) *device = Device{};
}

void SetPadGamepad(int id, const XInputGamepad& gamepad) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (Device* device = Find(pads, id)) {
    device->gamepad = gamepad;
    ++device->packet;
  }
}

void SetPadJoyState(int id, const JoyState& state) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  // The packet number isn't advanced, as it belongs to the XInput state.
  if (Device* device = Find(pads, id)) device->joy = state;
}

bool GetPadGamepad(int id, XInputGamepad* gamepad) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, id);
  // Returns the stored state even while XInput is disabled.
  if (!device || !gamepad) return false;
  *gamepad = device->gamepad;
  return true;
}

bool GetPadJoyState(int id, JoyState* state) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, id);
  if (!device || !state) return false;
  *state = device->joy;
  return true;
}

bool IsPadXInputClass(int id) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, id);
  return device && device->description.xinputClass;
}

int FindPadBySlot(int scriptSlot) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  // Script slots aren't kept unique, so if two pads share one, the earlier table entry is
  // returned.
  for (const Device& device : pads.devices)
    if (device.id && device.scriptSlot == scriptSlot) return device.id;
  return 0;
}

void SetPadScriptSlot(int id, int scriptSlot) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  if (Device* device = Find(pads, id)) device->scriptSlot = scriptSlot;
}

int FindPadByInstance(const Guid& instance) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = FindInstance(pads, instance);
  return device ? device->id : 0;
}

void GetPadDeviceId(int id, char* buffer, std::uint32_t capacity) {
  if (!buffer || !capacity) return;
  // Set before the lookup, so an unknown pad or one without vendor and product numbers yields an
  // empty string.
  buffer[0] = '\0';
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, id);
  if (!device || !device->description.vendor || !device->description.product) return;
  const PadDescription& d = device->description;
  // The IG_ part is how Windows marks XInput devices in a device id. Vendor 0x1234, product 0x5678
  // and slot 1 end in VID_1234&PID_5678&IG_01; a pad without a slot uses 00.
  if (d.xinputClass)
    std::snprintf(buffer, capacity, "HID\\VID_%04X&PID_%04X&IG_%02X", d.vendor, d.product,
                  device->xinputSlot < 0 ? 0 : device->xinputSlot);
  else
    std::snprintf(buffer, capacity, "HID\\VID_%04X&PID_%04X", d.vendor, d.product);
}

bool GetPadMotors(int id, PadMotors* motors) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, id);
  if (!device || !motors) return false;
  *motors = device->motors;
  // Zeroes only the caller's copy, so the stored speeds survive until XInput is enabled again. The
  // effect magnitude is passed on unchanged.
  if (!pads.xinputEnabled && device->xinputSlot >= 0) motors->low = motors->high = 0;
  return true;
}

std::uint32_t GetPadMotorHistory(int id, XInputVibration* speeds, std::uint32_t capacity) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  const Device* device = Find(pads, id);
  if (!device) return 0;
  std::uint32_t count = 0;
  // Copies the oldest speeds first, up to the smaller of the recorded count and the capacity; a
  // null array yields 0.
  for (; count < device->historyCount && count < capacity && speeds; ++count) speeds[count] = device->history[count];
  return count;
}

std::uint32_t ListPads(int* ids, std::uint32_t capacity) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  Device* ordered[kMaxDevices];
  const int total = Ordered(pads, ordered);
  std::uint32_t count = 0;
  // The array must hold capacity ids. Pads beyond that are left out, the newest first to go.
  for (int i = 0; i < total && count < capacity; ++i) ids[count++] = ordered[i]->id;
  return count;
}

void FailPadCallForTest(PadCall call, HRESULT result) {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  // The test keeps Count, the array's length, from being used as an index.
  if (call < PadCall::Count) pads.failures[static_cast<int>(call)] = result;
}

void ResetPadsForTest() {
  Pads& pads = ThePads();
  std::lock_guard<std::mutex> hold(pads.lock);
  // Frees the entries, so PadDevice objects still held answer DIERR_INPUTLOST from here on.
  for (Device& device : pads.devices) device = Device{};
  for (HRESULT& failure : pads.failures) failure = DI_OK;
  pads.xinputEnabled = true;
}

}  // namespace input
