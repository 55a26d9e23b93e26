#pragma once
// The input manager's device records: pads, mice and keyboards. Each turns its system device
// into control bytes once a frame (current and previous frame); actions bind to those bytes.

#include <cstdint>

#include "platform/os/window.h"

struct CKAppParams;
class CKClock;
namespace input {
class MouseDevice;
class PadDevice;
class PadEffect;
struct JoyState;
}

// 16-byte pad identifier (instance or product GUID).
struct CKPadGuid {
  std::uint8_t m_au8Bytes[16] = {};
  bool operator==(const CKPadGuid& other) const;
  bool IsNull() const;
};
void CopyGuid(CKPadGuid* destination, const CKPadGuid* source);

// A pad record: one game controller as 24 control bytes a frame, the same numbering on both read
// paths (0-7 stick directions, 8-11 A X B Y, 12-15 shoulders and triggers, 16 back, 17 start,
// 18-19 thumbs, 20-23 directional pad up, down, left, right). An XInput-class controller is read
// through its XInput slot, any other through DirectInput with axis ranges of -255..255. The
// record also drives the controller's two motors for the vibration requests.
class CKPadDevice {
 public:
  static constexpr std::uint32_t kControlCount = 24;
  // Update's answers (not reported).
  static constexpr std::int32_t kNoPadFound = 0x30024, kPadNotCreated = 0x30025, kPadNotAcquired = 0x30026,
                                kPadNotRead = 0x30027;
  // Acquire attempts per frame while the device answers input lost.
  static constexpr std::uint32_t kAcquireTries = 4;

  CKPadDevice() = default;
  CKPadDevice(const CKPadDevice&) = delete;
  CKPadDevice& operator=(const CKPadDevice&) = delete;
  virtual ~CKPadDevice() { Shutdown(); }

  virtual void Init(CKAppParams* params);
  virtual void Shutdown();
  // Answers 0, the error reported, or kNoPadFound when no controller was free (not reported).
  virtual std::int32_t Create(void* unused, std::uint8_t padIndex, void* unused2 = nullptr, void* unused3 = nullptr);
  virtual std::int32_t OnStart() { return 1; }
  virtual void OnRestart() { StopAll(); }
  virtual void OnPause() { StopAll(); }
  virtual void StopMotors() { StopAll(); }
  virtual void OnResume() {}
  virtual void Notify() {}
  // Answers 0 after a good read, else one of the codes above.
  virtual std::int32_t Update(CKClock* frame = nullptr);
  virtual std::uint8_t* GetCurrentStates() { return m_au8Current; }
  virtual std::uint8_t* GetPreviousStates() { return m_au8Previous; }
  virtual void SetStates(const std::uint8_t* states);
  virtual std::int32_t SetMotor(std::uint32_t motor, std::uint8_t value);
  virtual std::int32_t SetMotorNow(std::uint32_t motor, std::uint8_t value);
  virtual std::int32_t StopMotor(std::uint32_t motor);
  virtual std::int32_t StopAll();
  virtual std::int32_t StopMotorLate(std::uint32_t motor);
  virtual void* GetNull() { return nullptr; }
  virtual std::int32_t AnswerOne() { return 1; }
  virtual std::int32_t* GetControlTable() { return m_ai32Table; }
  virtual std::uint8_t GetMotor(std::uint32_t motor) const { return m_au8Motors[motor < 2 ? motor : 0]; }
  virtual void ClearStates();
  virtual void NotifyWithArg(void* argument) { (void)argument; }
  virtual std::uint32_t GetControlCount() const { return kControlCount; }
  virtual void ResetControlTable();
  virtual void OnArgument(void* argument) { (void)argument; }

  std::uint32_t CountButtons() const;
  bool IsXInput() const { return m_i8XInputIndex >= 0; }
  bool Is360Style() const { return m_au8AxisFlags[kFlag360] != 0; }

  // The XInput states all pads read, refreshed by pad 0's update; and the XInput controllers
  // by first sight (position = XInput slot; 4 and above read through DirectInput).
  static void ResetSharedStateForTest();

  enum AxisFlag { kFlagZ = 0, kFlag360 = 1, kFlagXY = 2, kFlagOtherStick = 3 };

  std::uint8_t m_bCreated = 0;
  std::uint8_t m_u8PadIndex = 0;
  bool m_bInterface = false;
  input::PadDevice* m_pDevice = nullptr;
  os::WindowHandle m_hWnd = nullptr;
  input::PadEffect* m_pEffect = nullptr;
  std::uint8_t m_bNoData = 1;
  CKPadGuid m_Instance;
  const CKPadGuid* m_pWanted = nullptr;
  std::uint8_t m_au8AxisFlags[4] = {};
  std::uint8_t m_au8Current[kControlCount] = {};
  std::uint8_t m_au8Previous[kControlCount] = {};
  std::int32_t m_ai32Table[kControlCount] = {};
  std::uint8_t m_au8Motors[2] = {};
  std::uint8_t m_u8FeedbackAxes = 0;
  std::int8_t m_i8XInputIndex = -1;

 private:
  friend class CKInput;
  // Binds the first free controller (the wanted one when set); answers as Create.
  std::int32_t Open();
  void Release();
  void ReadXInput();
  void ReadDirectInput(const input::JoyState& state);
};

// Pure helpers of the pad code.
// Control bytes of a stick value: positive values scale by 255/32767, negative ones by
// -255/32768, both in double precision and truncated (32767 gives 254, -32768 gives 255).
std::uint8_t PadStickPositive(std::int16_t value);
std::uint8_t PadStickNegative(std::int16_t value);
// The plug-and-play rule: a device id naming an XInput device ("IG_") whose VID_/PID_ numbers
// give productWord (product id x 65536 + vendor id).
bool IsXInputDeviceId(const char* deviceId, std::uint32_t productWord);

// Mouse controls: 0 up, 1 down, 2 right, 3 left, 4 wheel negative, 5 wheel positive, 6 button 1,
// 7 button 0, 8-13 buttons 2-7. Movements hold the frame's total in that direction (saturated
// at 255); a button holds its data byte on the frame it went down only.
class CKMouseDevice {
 public:
  static constexpr std::uint32_t kControlCount = 14;
  static constexpr std::uint32_t kBufferItems = 16;

  CKMouseDevice() = default;
  CKMouseDevice(const CKMouseDevice&) = delete;
  CKMouseDevice& operator=(const CKMouseDevice&) = delete;
  ~CKMouseDevice() { Shutdown(); }

  void Init(CKAppParams* params);
  // Answers the error code reported, 0 when the mouse was created.
  std::int32_t Create();
  void Shutdown();
  void Update();
  void ClearStates();

  std::uint8_t m_bCreated = 0;
  std::uint8_t m_au8Current[kControlCount] = {};
  std::uint8_t m_au8Previous[kControlCount] = {};
  std::int32_t m_ai32Table[kControlCount] = {};
  // x 0 at the left to 1 at the right, y 1 at the top to 0 at the bottom; -1 outside or unfocused.
  float m_fPointerX = -1.0f;
  float m_fPointerY = -1.0f;
  bool m_bInterface = false;  // the DirectInput object exists
  input::MouseDevice* m_pDevice = nullptr;
  os::WindowHandle m_hWnd = nullptr;
};

// Keys 0-143 in the engine's key numbering; key messages write the raw bytes, the frame update
// copies them into the current bytes while the window has the focus.
class CKKeyboardDevice {
 public:
  static constexpr std::uint32_t kKeyCount = 144;

  void Init(CKAppParams* params);
  void Reset();
  void Update();
  void OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool pressed);
  void ClearStates();
  // Glyph number of a key number's virtual key (0 without key), and of a virtual key.
  static std::uint32_t GetKeyGlyph(std::uint32_t key);
  static std::uint32_t GetVirtualKeyGlyph(std::uint32_t virtualKey);
  // The virtual key a key number shows (0 without key).
  static std::uint32_t GetKeyVirtualKey(std::uint32_t key);

  std::uint8_t m_bCreated = 0;
  std::uint8_t m_au8Raw[kKeyCount] = {};
  // 255 for a key pressed since the last update: a tap whose press and release both arrive
  // between two updates is still seen down for one frame.
  std::uint8_t m_au8Pressed[kKeyCount] = {};
  std::uint8_t m_au8Current[kKeyCount] = {};
  std::uint8_t m_au8Previous[kKeyCount] = {};
  std::int32_t m_ai32Table[kKeyCount] = {};
  os::WindowHandle m_hWnd = nullptr;
};
