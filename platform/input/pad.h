#pragma once
// Game controllers in the two shapes the engine's pad records read: DirectInput 8 joysticks
// (enumeration, the joystick data format, object enumeration, axis ranges, acquire, poll, state,
// a constant-force effect) and XInput 1.3 (four user slots, 16-byte states, two motor speeds).
//
// The backends (SDL game controllers, the input script, tests) publish devices and their states
// here under one lock; the engine reads that snapshot from its own thread. Motor speeds and
// effect requests are stored for the backend, which hands them to the hardware on its own thread.

#include <cstdint>

#include "platform/input/mouse.h"

namespace input {

struct Guid {
  std::uint8_t bytes[16] = {};
};
bool operator==(const Guid& a, const Guid& b);

// ---- XInput ----------------------------------------------------------------------------------
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr std::uint32_t XUSER_MAX_COUNT = 4;
constexpr std::uint16_t XINPUT_GAMEPAD_DPAD_UP = 0x0001, XINPUT_GAMEPAD_DPAD_DOWN = 0x0002,
                        XINPUT_GAMEPAD_DPAD_LEFT = 0x0004, XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008,
                        XINPUT_GAMEPAD_START = 0x0010, XINPUT_GAMEPAD_BACK = 0x0020,
                        XINPUT_GAMEPAD_LEFT_THUMB = 0x0040, XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080,
                        XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100, XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200,
                        XINPUT_GAMEPAD_A = 0x1000, XINPUT_GAMEPAD_B = 0x2000, XINPUT_GAMEPAD_X = 0x4000,
                        XINPUT_GAMEPAD_Y = 0x8000;

struct XInputGamepad {
  std::uint16_t wButtons = 0;
  std::uint8_t bLeftTrigger = 0;
  std::uint8_t bRightTrigger = 0;
  std::int16_t sThumbLX = 0, sThumbLY = 0, sThumbRX = 0, sThumbRY = 0;
};
struct XInputState {
  std::uint32_t dwPacketNumber = 0;
  XInputGamepad Gamepad;
};
static_assert(sizeof(XInputState) == 16);
struct XInputVibration {
  std::uint16_t wLeftMotorSpeed = 0;
  std::uint16_t wRightMotorSpeed = 0;
};

std::uint32_t XInputGetState(std::uint32_t userIndex, XInputState* state);
std::uint32_t XInputSetState(std::uint32_t userIndex, XInputVibration* vibration);
// FALSE: every slot answers a neutral state and the motors stop until it is enabled again.
void XInputEnable(bool enable);

// ---- DirectInput joysticks -------------------------------------------------------------------
constexpr HRESULT DIERR_NOTFOUND = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT DIERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr std::uint32_t DIEDFL_ALLDEVICES = 0x0, DIEDFL_FORCEFEEDBACK = 0x100;
constexpr std::uint32_t kPadNameLength = 260;

// The 80-byte joystick state (DIJOYSTATE).
struct JoyState {
  std::int32_t lX = 0, lY = 0, lZ = 0, lRx = 0, lRy = 0, lRz = 0;
  std::int32_t rglSlider[2] = {};
  std::uint32_t rgdwPOV[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint8_t rgbButtons[32] = {};
};
static_assert(sizeof(JoyState) == 80);

struct PadInstance {
  Guid guidInstance;
  Guid guidProduct;
  char tszInstanceName[kPadNameLength] = {};
  char tszProductName[kPadNameLength] = {};
};

// Object types of the object enumeration.
enum class PadObject { XAxis, YAxis, ZAxis, RxAxis, RyAxis, RzAxis, Slider, Pov, Button };
struct PadObjectInstance {
  PadObject type = PadObject::Button;
  std::uint32_t id = 0;  // for SetRange
  bool forceFeedbackActuator = false;
};

class PadEffect;
class PadDevice {
 public:
  PadDevice(const PadDevice&) = delete;
  PadDevice& operator=(const PadDevice&) = delete;
  ~PadDevice();

  HRESULT SetDataFormat();
  // Exclusive and background on a window are what this layer does; anything else is E_NOTIMPL.
  HRESULT SetCooperativeLevel(os::WindowHandle window, std::uint32_t flags);
  // callback answers false to stop; a stop is still success.
  HRESULT EnumObjects(bool (*callback)(const PadObjectInstance& object, void* context), void* context);
  HRESULT SetRange(std::uint32_t objectId, std::int32_t minimum, std::int32_t maximum);
  HRESULT Acquire();
  HRESULT Unacquire();
  HRESULT Poll();
  HRESULT GetState(JoyState* state);
  std::uint32_t CountButtons() const;
  // A constant-force effect on up to two axes; DIERR_UNSUPPORTED without force feedback.
  HRESULT CreateConstantForceEffect(std::uint32_t axes, PadEffect** effect);

 private:
  friend HRESULT CreatePadDevice(const Guid& instance, PadDevice** device);
  PadDevice() = default;
  int m_id = 0;
  bool m_acquired = false;
  bool m_formatSet = false;
  std::int32_t m_range[6 + 2][2] = {};
};

class PadEffect {
 public:
  ~PadEffect();
  // magnitude 0..10000 on the effect's axes.
  HRESULT SetMagnitude(std::int32_t magnitude);
  HRESULT Start();
  HRESULT Stop();

 private:
  friend class PadDevice;
  PadEffect() = default;
  int m_id = 0;
  std::int32_t m_magnitude = 0;
};

HRESULT CreatePadInterface();
// Attached controllers in order of connection; callback answers false to stop.
HRESULT EnumPadDevices(std::uint32_t flags, bool (*callback)(const PadInstance& pad, void* context), void* context);
HRESULT CreatePadDevice(const Guid& instance, PadDevice** device);

// ---- feed (backends, scripts, tests) ---------------------------------------------------------
struct PadDescription {
  char name[kPadNameLength] = {};
  std::uint16_t vendor = 0, product = 0;  // 0: unknown
  bool xinputClass = false;               // a mapped game controller: XInput-readable
  bool forceFeedback = false;             // a haptic device or a controller that rumbles
  bool haptic = false;                    // the constant-force effect runs on SDL haptics
  std::uint32_t axes = 6;                 // DirectInput-only: X, Y, Z, Rx, Ry, Rz in that order
  std::uint32_t sliders = 0, povs = 0, buttons = 12;
  Guid instance;  // from the backend's stable id
};
// Answers the device id (> 0); 0 when the table is full.
int AddPad(const PadDescription& description);
void RemovePad(int id);
// XInput-class pads: the gamepad state (the DirectInput view follows from it).
void SetPadGamepad(int id, const XInputGamepad& gamepad);
// DirectInput-only pads: the raw state, axes in -32768..32767.
void SetPadJoyState(int id, const JoyState& state);
// Controls by SDL's game-controller names (scripts and the SDL backend speak them): the XInput
// button bit of "a", "b", "x", "y", "back", "start", "leftstick", "rightstick", "leftshoulder",
// "rightshoulder", "dpup", "dpdown", "dpleft", "dpright" (0 when unknown), and the axes "leftx",
// "lefty", "rightx", "righty", "lefttrigger", "righttrigger" (-1 when unknown).
std::uint16_t PadButtonFromName(const char* name);
int PadAxisFromName(const char* name);
// An SDL axis value into the gamepad: Y axes inverted (SDL's down is XInput's negative), triggers
// 0..32767 scaled to 0..255.
void SetGamepadAxis(XInputGamepad* gamepad, int axis, std::int32_t value);
// DirectInput-only pads: axes "x", "y", "z", "rx", "ry", "rz", "slider0", "slider1" (-1 unknown).
int JoyAxisFromName(const char* name);
void SetJoyAxis(JoyState* state, int axis, std::int32_t value);
bool GetPadJoyState(int id, JoyState* state);
bool IsPadXInputClass(int id);

// Lookup for scripts: the device added under a script slot.
int FindPadBySlot(int scriptSlot);
void SetPadScriptSlot(int id, int scriptSlot);
bool GetPadGamepad(int id, XInputGamepad* gamepad);

// The plug-and-play device id a system would list for the pad ("VID_1234&PID_5678&IG_00"),
// empty without vendor or product id.
void GetPadDeviceId(int id, char* buffer, std::uint32_t capacity);
int FindPadByInstance(const Guid& instance);

// Motor output, for the backend: speeds (0..65535) per motor and a change counter.
struct PadMotors {
  std::uint16_t low = 0, high = 0;
  std::int32_t effectMagnitude = -1;  // -1: no effect running
  std::uint32_t serial = 0;
};
bool GetPadMotors(int id, PadMotors* motors);
// The speeds XInputSetState was given (the first 32), oldest first; answers the count.
std::uint32_t GetPadMotorHistory(int id, XInputVibration* speeds, std::uint32_t capacity);
// Device ids in order (up to capacity), answers the count.
std::uint32_t ListPads(int* ids, std::uint32_t capacity);

// Tests: the chosen call answers result (DI_OK clears it); Reset forgets devices and state.
enum class PadCall { CreateInterface, EnumDevices, CreateDevice, SetDataFormat, SetCooperativeLevel, EnumObjects, SetRange,
                     Acquire, Poll, GetState, CreateEffect, Count };
void FailPadCallForTest(PadCall call, HRESULT result);
void ResetPadsForTest();

}  // namespace input
