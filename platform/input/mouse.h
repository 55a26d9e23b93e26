#pragma once
// The system mouse in the shape the engine's mouse records expect of DirectInput 8: a device
// with eight buttons, a cooperative level on a window, an item buffer of a chosen size, acquire
// and buffered reads. Items carry an offset (X 0, Y 4, Z 8, buttons 12-19), the data (a signed
// movement, 0x80 on a button press, 0 on a release), a time and a sequence number.
//
// The backends feed the mouse (moves, buttons, wheel) and publish the focus window, the cursor
// and the client size; every call takes one lock, so the feed may come from the platform thread
// while the engine reads from its own.

#include <cstdint>

#include "platform/os/window.h"

namespace input {

using HRESULT = std::int32_t;
constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_BUFFEROVERFLOW = 1;
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DIERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);

constexpr std::uint32_t DIMOFS_X = 0, DIMOFS_Y = 4, DIMOFS_Z = 8, DIMOFS_BUTTON0 = 12;
constexpr std::uint32_t kMouseButtons = 8;
constexpr std::uint32_t DISCL_EXCLUSIVE = 0x1, DISCL_NONEXCLUSIVE = 0x2, DISCL_FOREGROUND = 0x4, DISCL_BACKGROUND = 0x8;
// One wheel notch, as Windows reports it.
constexpr std::int32_t kWheelNotch = 120;

struct MouseItem {
  std::uint32_t offset = 0;
  std::uint32_t data = 0;  // movements are signed values stored as their bits
  std::uint32_t time = 0;
  std::uint32_t sequence = 0;
};

class MouseDevice {
 public:
  MouseDevice(const MouseDevice&) = delete;
  MouseDevice& operator=(const MouseDevice&) = delete;
  ~MouseDevice();

  HRESULT SetDataFormat(std::uint32_t buttons);
  // Only the non-exclusive foreground level exists here; others answer E_NOTIMPL.
  HRESULT SetCooperativeLevel(os::WindowHandle window, std::uint32_t flags);
  HRESULT SetBufferSize(std::uint32_t items);
  // Fails with DIERR_OTHERAPPHASPRIO while the device's window does not have the focus.
  HRESULT Acquire();
  HRESULT Unacquire();
  // Takes up to *count items (in: the room, out: how many were written). DI_BUFFEROVERFLOW when
  // items were dropped since the last read; DIERR_INPUTLOST once after the focus went away,
  // DIERR_NOTACQUIRED while not acquired.
  HRESULT GetDeviceData(MouseItem* items, std::uint32_t* count);

 private:
  friend HRESULT CreateMouseDevice(MouseDevice** device);
  MouseDevice() = default;
  int m_id = 0;
};

// The DirectInput object and the system mouse on it; *device is null on failure.
HRESULT CreateDirectInput();
HRESULT CreateMouseDevice(MouseDevice** device);

// Feed (backends, scripts and tests). Moves of one axis and sign merge with the last item of the
// buffer; a full buffer drops the item and reports an overflow at the next read.
void FeedMouseMove(std::int32_t dx, std::int32_t dy, std::uint32_t time);
void FeedMouseWheel(std::int32_t notches, std::uint32_t time);
// Device button numbering (0 left, 1 right, 2 middle, 3.. the others).
void FeedMouseButton(std::uint32_t button, bool down, std::uint32_t time);
// SDL's button numbers (1 left, 2 middle, 3 right, 4, 5 ...) as device buttons; -1 when none.
int DeviceButtonFromSdl(int sdlButton);

// The published window state. Losing the focus unacquires every foreground device.
void SetFocusWindow(os::WindowHandle window);
os::WindowHandle GetFocusWindow();
void SetCursorPosition(os::WindowHandle window, int x, int y);  // client coordinates
bool GetCursorPosition(os::WindowHandle window, int* x, int* y);
void SetClientSize(os::WindowHandle window, int width, int height);
bool GetClientSize(os::WindowHandle window, int* width, int* height);

// Tests: the chosen call answers result (DI_OK clears it); Reset forgets devices and state.
enum class MouseCall { CreateInterface, CreateDevice, SetDataFormat, SetCooperativeLevel, SetBufferSize, Acquire, GetDeviceData, Count };
void FailMouseCallForTest(MouseCall call, HRESULT result);
void ResetMouseForTest();

}  // namespace input
