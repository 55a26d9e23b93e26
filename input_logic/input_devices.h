#pragma once
// The input manager's device records: pads, mice and keyboards. Each turns its system device
// into control bytes once a frame (current and previous frame); actions bind to those bytes.

#include <cstdint>

#include "platform/os/window.h"

struct CKAppParams;
namespace input {
class MouseDevice;
}

// 16-byte pad identifier (instance or product GUID).
struct CKPadGuid {
  std::uint8_t m_au8Bytes[16] = {};
  bool operator==(const CKPadGuid& other) const;
  bool IsNull() const;
};
void CopyGuid(CKPadGuid* destination, const CKPadGuid* source);

// A pad record. Stand-in: no controller is read yet, so every control stays 0; the record
// exists so that actions can bind to its bytes and the activity report can scan it.
class CKPadDevice {
 public:
  static constexpr std::uint32_t kControlCount = 24;

  void Init(CKAppParams* params, std::uint8_t first, std::uint8_t second);
  void ClearStates();
  void Update();
  void StopMotors() {}
  void OnStart() {}
  void OnResume() {}
  void Notify() {}
  void NotifyWithArg(void* argument) { (void)argument; }

  std::uint8_t m_au8Current[kControlCount] = {};
  std::uint8_t m_au8Previous[kControlCount] = {};
  std::int32_t m_ai32Table[kControlCount] = {};
  CKPadGuid m_Instance;
  os::WindowHandle m_hWnd = nullptr;
};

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
  std::uint8_t m_au8Current[kKeyCount] = {};
  std::uint8_t m_au8Previous[kKeyCount] = {};
  std::int32_t m_ai32Table[kKeyCount] = {};
  os::WindowHandle m_hWnd = nullptr;
};
