/*
 * Connects SDL joysticks and game controllers to the pads of the input layer. Device events open
 * and close entries in one shared list; each pump then publishes the current state of every entry
 * and drives its motors from what the input layer asks for. StartSdlPads must succeed first, as
 * event handling and pumping do nothing before it. SDL's events should be handled before a pump,
 * because the state read there is what SDL last updated. The list and the started flag have no
 * lock, so these calls must not overlap.
 */
#include "platform/os/detail/sdl_pads.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/input/pad.h"
#include "platform/os/log.h"
#include "platform/os/thread.h"

namespace os::detail {
namespace {

// SDL ends a rumble after its duration; a running motor is asked again before that.
constexpr Uint32 kRumbleMs = 1000;
// Half the rumble duration, so a pump may come almost 500 ms late before a running motor falls
// silent.
constexpr std::int64_t kRumbleRefreshMs = 500;

// One open device. With a controller set, joystick is borrowed from it and must not be closed
// separately; otherwise the entry owns the joystick. An effect of -1 means nothing has been
// uploaded to the haptic device yet, and serial is that of the last motor request seen by Rumble.
struct OpenPad {
  SDL_JoystickID instance = -1;
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;
  SDL_Haptic* haptic = nullptr;
  int effect = -1;
  int id = 0;  // the published pad
  std::uint32_t serial = 0;
  std::int64_t lastRumbleMs = 0;
  bool rumbling = false;
};

// Allocated once and never freed, so no destructor runs at exit and the list stays usable while
// other statics are torn down.
std::vector<OpenPad>& Pads() {
  static auto* pads = new std::vector<OpenPad>();
  return *pads;
}
bool g_started = false;

// Multiplies before dividing to keep the milliseconds that whole seconds would lose.
std::int64_t NowMs() {
  const std::int64_t frequency = QueryPerformanceFrequency();
  return frequency > 0 ? QueryPerformanceCounter() * 1000 / frequency : 0;
}

// Stable for a controller on one port: SDL's joystick GUID mixed with its serial, else its path.
input::Guid InstanceGuid(SDL_Joystick* joystick) {
  input::Guid guid;
  const SDL_JoystickGUID sdl = SDL_JoystickGetGUID(joystick);
  static_assert(sizeof sdl.data == sizeof guid.bytes);
  std::memcpy(guid.bytes, sdl.data, sizeof guid.bytes);
  const char* serial = SDL_JoystickGetSerial(joystick);
  const char* where = serial && *serial ? serial : SDL_JoystickPath(joystick);
  // 32-bit FNV-1a over the serial or path. Two controllers of one model can share SDL's GUID, and
  // this text tells them apart. With neither available, the starting value alone is mixed in, so
  // the result is still repeatable.
  std::uint32_t hash = 2166136261u;
  for (const char* c = where ? where : ""; *c; ++c) hash = (hash ^ static_cast<std::uint8_t>(*c)) * 16777619u;
  // Bytes 12 to 15 take the hash, lowest byte first.
  for (int i = 0; i < 4; ++i) guid.bytes[12 + i] ^= static_cast<std::uint8_t>(hash >> (8 * i));
  return guid;
}

// Opens the device at an SDL device index and publishes it. The index is only good for the moment,
// so the entry keeps the instance id for later events. If opening fails, nothing is added to
// either list.
void Open(int index) {
  OpenPad pad;
  input::PadDescription description;
  if (SDL_IsGameController(index)) {
    pad.controller = SDL_GameControllerOpen(index);
    if (!pad.controller) return;
    pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
    description.xinputClass = true;
    description.forceFeedback = SDL_GameControllerHasRumble(pad.controller) == SDL_TRUE;
    const char* name = SDL_GameControllerName(pad.controller);
    std::snprintf(description.name, sizeof description.name, "%s", name ? name : "Controller");
  } else {
    pad.joystick = SDL_JoystickOpen(index);
    if (!pad.joystick) return;
    const char* name = SDL_JoystickName(pad.joystick);
    std::snprintf(description.name, sizeof description.name, "%s", name ? name : "Joystick");
    const int axes = SDL_JoystickNumAxes(pad.joystick);
    // The first six axes count as axes and up to two more as sliders: 7 gives 6 and 1, 10 gives 6
    // and 2. Publish reads eight at most to match.
    description.axes = static_cast<std::uint32_t>(axes < 0 ? 0 : axes > 6 ? 6 : axes);
    description.sliders = static_cast<std::uint32_t>(axes > 6 ? (axes - 6 > 2 ? 2 : axes - 6) : 0);
    const int hats = SDL_JoystickNumHats(pad.joystick), buttons = SDL_JoystickNumButtons(pad.joystick);
    description.povs = static_cast<std::uint32_t>(hats < 0 ? 0 : hats > 4 ? 4 : hats);
    description.buttons = static_cast<std::uint32_t>(buttons < 0 ? 0 : buttons > 32 ? 32 : buttons);
    description.forceFeedback = SDL_JoystickHasRumble(pad.joystick) == SDL_TRUE;
  }
  pad.instance = SDL_JoystickInstanceID(pad.joystick);
  description.vendor = SDL_JoystickGetVendor(pad.joystick);
  description.product = SDL_JoystickGetProduct(pad.joystick);
  description.instance = InstanceGuid(pad.joystick);
  if (SDL_JoystickIsHaptic(pad.joystick) == SDL_TRUE) {
    pad.haptic = SDL_HapticOpenFromJoystick(pad.joystick);
    // Rumble plays only constant-force effects here. A haptic device without them is closed again,
    // so that the pad falls back to plain rumble.
    if (pad.haptic && (SDL_HapticQuery(pad.haptic) & SDL_HAPTIC_CONSTANT)) {
      description.forceFeedback = description.haptic = true;
    } else if (pad.haptic) {
      SDL_HapticClose(pad.haptic);
      pad.haptic = nullptr;
    }
  }
  // The description must be complete by now; the id returned is how Publish, Rumble and Close name
  // this pad.
  pad.id = input::AddPad(description);
  PC_LOG(Info, "input", "pad connected: %s (%04x:%04x, %s)", description.name, description.vendor, description.product,
         description.xinputClass ? "game controller" : "joystick");
  Pads().push_back(pad);
}

// Withdraws the published pad before its handles go. The haptic device was opened from the
// joystick and is closed ahead of it, and a controller closes its own joystick. The handles are
// stale afterwards, so callers must drop the entry.
void Close(OpenPad& pad) {
  input::RemovePad(pad.id);
  if (pad.haptic) SDL_HapticClose(pad.haptic);
  if (pad.controller) SDL_GameControllerClose(pad.controller);
  else if (pad.joystick) SDL_JoystickClose(pad.joystick);
}

// Sends one full snapshot per call, in gamepad form for controllers and in joystick form for the
// rest. A released button needs no step of its own, since the state is built anew each time.
void Publish(const OpenPad& pad) {
  if (pad.controller) {
    input::XInputGamepad gamepad;
    static constexpr struct {
      SDL_GameControllerButton button;
      std::uint16_t bit;
    } kButtons[] = {{SDL_CONTROLLER_BUTTON_A, input::XINPUT_GAMEPAD_A},
                    {SDL_CONTROLLER_BUTTON_B, input::XINPUT_GAMEPAD_B},
                    {SDL_CONTROLLER_BUTTON_X, input::XINPUT_GAMEPAD_X},
                    {SDL_CONTROLLER_BUTTON_Y, input::XINPUT_GAMEPAD_Y},
                    {SDL_CONTROLLER_BUTTON_BACK, input::XINPUT_GAMEPAD_BACK},
                    {SDL_CONTROLLER_BUTTON_START, input::XINPUT_GAMEPAD_START},
                    {SDL_CONTROLLER_BUTTON_LEFTSTICK, input::XINPUT_GAMEPAD_LEFT_THUMB},
                    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, input::XINPUT_GAMEPAD_RIGHT_THUMB},
                    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, input::XINPUT_GAMEPAD_LEFT_SHOULDER},
                    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, input::XINPUT_GAMEPAD_RIGHT_SHOULDER},
                    {SDL_CONTROLLER_BUTTON_DPAD_UP, input::XINPUT_GAMEPAD_DPAD_UP},
                    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, input::XINPUT_GAMEPAD_DPAD_DOWN},
                    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, input::XINPUT_GAMEPAD_DPAD_LEFT},
                    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, input::XINPUT_GAMEPAD_DPAD_RIGHT}};
    for (const auto& b : kButtons)
      if (SDL_GameControllerGetButton(pad.controller, b.button)) gamepad.wButtons |= b.bit;
    // The position in this table is the axis number given to SetGamepadAxis, so the order matters.
    // Raw SDL values are passed on without scaling or sign change here.
    static constexpr SDL_GameControllerAxis kAxes[6] = {SDL_CONTROLLER_AXIS_LEFTX,       SDL_CONTROLLER_AXIS_LEFTY,
                                                        SDL_CONTROLLER_AXIS_RIGHTX,      SDL_CONTROLLER_AXIS_RIGHTY,
                                                        SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    for (int axis = 0; axis < 6; ++axis) input::SetGamepadAxis(&gamepad, axis, SDL_GameControllerGetAxis(pad.controller, kAxes[axis]));
    input::SetPadGamepad(pad.id, gamepad);
    return;
  }
  input::JoyState state;
  const int axes = SDL_JoystickNumAxes(pad.joystick);
  for (int axis = 0; axis < axes && axis < 8; ++axis) input::SetJoyAxis(&state, axis, SDL_JoystickGetAxis(pad.joystick, axis));
  const int hats = SDL_JoystickNumHats(pad.joystick);
  for (int hat = 0; hat < hats && hat < 4; ++hat) {
    // Hundredths of a degree clockwise from up; centred is -1.
    static constexpr struct {
      Uint8 value;
      std::uint32_t pov;
    } kHats[] = {{SDL_HAT_UP, 0},         {SDL_HAT_RIGHTUP, 4500},   {SDL_HAT_RIGHT, 9000},   {SDL_HAT_RIGHTDOWN, 13500},
                 {SDL_HAT_DOWN, 18000},   {SDL_HAT_LEFTDOWN, 22500}, {SDL_HAT_LEFT, 27000},   {SDL_HAT_LEFTUP, 31500}};
    const Uint8 value = SDL_JoystickGetHat(pad.joystick, hat);
    // A centred hat matches no entry, so the state's initial value stands.
    for (const auto& entry : kHats)
      if (entry.value == value) state.rgdwPOV[hat] = entry.pov;
  }
  const int buttons = SDL_JoystickNumButtons(pad.joystick);
  // A pressed button is reported as 0x80, the high bit that DirectInput programs test.
  for (int button = 0; button < buttons && button < 32; ++button)
    state.rgbButtons[button] = SDL_JoystickGetButton(pad.joystick, button) ? 0x80 : 0;
  input::SetPadJoyState(pad.id, state);
}

// Applies the motor request of the input layer. A haptic device plays an endless effect and is
// touched only when the serial changes; plain rumble expires by itself and is also renewed on
// time.
void Rumble(OpenPad& pad) {
  input::PadMotors motors;
  if (!input::GetPadMotors(pad.id, &motors)) return;
  const std::int64_t now = NowMs();
  const bool changed = motors.serial != pad.serial;
  pad.serial = motors.serial;
  if (pad.haptic) {
    if (!changed) return;
    // The old effect is stopped but stays uploaded for reuse. A negative magnitude means that no
    // effect is wanted, so stopping is all there is to do.
    if (pad.effect >= 0) SDL_HapticStopEffect(pad.haptic, pad.effect);
    if (motors.effectMagnitude < 0) return;
    SDL_HapticEffect effect{};
    effect.type = SDL_HAPTIC_CONSTANT;
    effect.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    effect.constant.direction.dir[0] = 1;
    effect.constant.length = SDL_HAPTIC_INFINITY;
    // Scales 0..10000 to 0..32767: 5000 gives 16383. The product stays within int for that range.
    effect.constant.level = static_cast<Sint16>(motors.effectMagnitude * 32767 / 10000);
    // Uploaded once and updated from then on, because devices hold only a limited number of
    // effects.
    if (pad.effect < 0) pad.effect = SDL_HapticNewEffect(pad.haptic, &effect);
    else SDL_HapticUpdateEffect(pad.haptic, pad.effect, &effect);
    if (pad.effect >= 0) SDL_HapticRunEffect(pad.haptic, pad.effect, 1);
    return;
  }
  // Without a haptic device the effect becomes a rumble of both motors.
  Uint16 low = motors.low, high = motors.high;
  // A requested effect overrides a controller's separate motor values. A plain joystick uses the
  // effect alone, so without one it gets zero. A magnitude of 5000 gives 32767 on both motors.
  if (!pad.controller || motors.effectMagnitude >= 0) {
    const int magnitude = motors.effectMagnitude < 0 ? 0 : motors.effectMagnitude;
    low = high = static_cast<Uint16>(magnitude * 65535 / 10000);
  }
  const bool running = low || high;
  // An unchanged request is sent again only while a motor runs and 500 ms have passed. A change to
  // zero goes through at once and stops the motors.
  if (!changed && !(running && now - pad.lastRumbleMs >= kRumbleRefreshMs)) return;
  if (!running && !pad.rumbling && !changed) return;
  if (pad.controller) SDL_GameControllerRumble(pad.controller, low, high, kRumbleMs);
  else SDL_JoystickRumble(pad.joystick, low, high, kRumbleMs);
  pad.lastRumbleMs = now;
  pad.rumbling = running;
}

}  // namespace

bool StartSdlPads() {
  // Pads keep reporting while another window has the focus, as DirectInput background access does.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK) != 0) {
    PC_LOG(Info, "input", "SDL game controllers unavailable: %s", SDL_GetError());
    return false;
  }
  // Haptics are optional: without them pads still work, and force effects become rumble.
  if (SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) PC_LOG(Info, "input", "SDL haptics unavailable: %s", SDL_GetError());
  g_started = true;
  // Devices present at start arrive as added events.
  return true;
}

void StopSdlPads() {
  if (!g_started) return;
  // Devices are closed while their subsystems still run, since quitting those invalidates the
  // handles.
  for (OpenPad& pad : Pads()) Close(pad);
  Pads().clear();
  // The haptic subsystem may have failed to start, so it is quit only if it is running.
  if (SDL_WasInit(SDL_INIT_HAPTIC)) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  g_started = false;
}

// Answers true when the event concerns a device and needs no further handling, even if the device
// could not be opened.
bool HandleSdlPadEvent(const SDL_Event& event) {
  if (!g_started) return false;
  if (event.type == SDL_JOYDEVICEADDED) {
    // In an added event "which" is a device index, in a removed event an instance id. The index is
    // translated first so that a repeated event does not open the same device twice.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(event.jdevice.which);
    for (const OpenPad& pad : Pads())
      if (pad.instance == instance) return true;
    Open(event.jdevice.which);
    return true;
  }
  if (event.type == SDL_JOYDEVICEREMOVED) {
    std::vector<OpenPad>& pads = Pads();
    for (std::size_t i = 0; i < pads.size(); ++i)
      if (pads[i].instance == event.jdevice.which) {
        Close(pads[i]);
        pads.erase(pads.begin() + static_cast<std::ptrdiff_t>(i));
        // Erasing shifts the later entries, so the loop must not go on; instance ids are unique,
        // so one match is enough.
        break;
      }
    return true;
  }
  // SDL sends these alongside the joystick events for the same device. They are claimed but not
  // acted on, otherwise a controller would be handled twice.
  return event.type == SDL_CONTROLLERDEVICEADDED || event.type == SDL_CONTROLLERDEVICEREMOVED ||
         event.type == SDL_CONTROLLERDEVICEREMAPPED;
}

void PumpSdlPads() {
  if (!g_started) return;
  for (OpenPad& pad : Pads()) {
    Publish(pad);
    Rumble(pad);
  }
}

// ---- tests ----

namespace {
// Finds a pad only after its added event was handled, so a newly attached device yields null until
// PumpSdlPadsForTest has run.
SDL_Joystick* VirtualJoystick(int deviceIndex) {
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  for (const OpenPad& pad : Pads())
    if (pad.instance == instance) return pad.joystick;
  return nullptr;
}
}  // namespace

// Answers the device index, or a negative value on failure. For a game controller the given counts
// are ignored and SDL's full set is used.
int AttachVirtualPadForTest(bool gameController, int axes, int buttons, int hats, unsigned vendor, unsigned product) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = gameController ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = static_cast<Uint16>(gameController ? SDL_CONTROLLER_AXIS_MAX : axes);
  desc.nbuttons = static_cast<Uint16>(gameController ? SDL_CONTROLLER_BUTTON_MAX : buttons);
  desc.nhats = static_cast<Uint16>(gameController ? 0 : hats);
  desc.vendor_id = static_cast<Uint16>(vendor);
  desc.product_id = static_cast<Uint16>(product);
  desc.name = gameController ? "Virtual Controller" : "Virtual Joystick";
  if (gameController) {
    // One bit for each control: (1 << n) - 1 sets the lowest n bits, so six axes give 0x3F.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  }
  return SDL_JoystickAttachVirtualEx(&desc);
}

// The open entry stays in the list until the removed event is handled. Indices of other devices
// may shift after this.
bool DetachVirtualPadForTest(int deviceIndex) { return SDL_JoystickDetachVirtual(deviceIndex) == 0; }

// Kind is 'a' for an axis, 'b' for a button and 'h' for a hat; others change nothing. SDL holds
// the new value back until the update at the end, and it is published at the next pump.
void SetVirtualPadForTest(int deviceIndex, char kind, int number, int value) {
  SDL_Joystick* joystick = VirtualJoystick(deviceIndex);
  if (!joystick) return;
  if (kind == 'a') SDL_JoystickSetVirtualAxis(joystick, number, static_cast<Sint16>(value));
  else if (kind == 'b') SDL_JoystickSetVirtualButton(joystick, number, static_cast<Uint8>(value));
  else if (kind == 'h') SDL_JoystickSetVirtualHat(joystick, number, static_cast<Uint8>(value));
  SDL_JoystickUpdate();
}

// Drains the queue first, so devices just attached or detached are opened or closed before any
// state is published. Unrelated events are discarded.
void PumpSdlPadsForTest() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleSdlPadEvent(event);
  PumpSdlPads();
}

}  // namespace os::detail
