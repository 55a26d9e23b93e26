#pragma once
// Win32-shaped windowing and message queue. The engine's window procedure,
// message loop and focus handling are written against this interface; the
// backend (SDL on a display, headless otherwise) turns native events into
// these messages. Message ids and virtual-key codes keep their Win32 values
// because engine code and data compare against them.
//
// Threading: messages may be posted from any thread; peeking, getting,
// dispatching and every window call happen on the main (platform) thread.

#include <cstdint>

namespace os {

struct WindowTag;
using WindowHandle = WindowTag*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WndProc = LRESULT (*)(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam);

struct Msg {
  WindowHandle window = nullptr;
  std::uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Message ids (Win32 values).
constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_ACTIVATE = 0x0006;
constexpr std::uint32_t WM_SETTEXT = 0x000C;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr std::uint32_t WM_SETICON = 0x0080;
constexpr std::uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr std::uint32_t WM_SIZING = 0x0214;
constexpr std::uint32_t WM_USER = 0x0400;

constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;

// Mouse-message key state in wparam (Win32 MK_ values).
constexpr WPARAM MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10;
constexpr int WHEEL_DELTA = 120;

// ShowWindow commands (Win32 values).
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_SHOW = 5,
              SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_RESTORE = 9, SW_SHOWDEFAULT = 10;

// Window styles (Win32 values).
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_THICKFRAME = 0x00040000u;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000u;

// Virtual-key codes used by the engine (Win32 values; letters and digits are their ASCII codes).
constexpr std::uint32_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                        VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_ESCAPE = 0x1B,
                        VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                        VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                        VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B,
                        VK_RWIN = 0x5C, VK_NUMPAD0 = 0x60, VK_F1 = 0x70, VK_LSHIFT = 0xA0,
                        VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_CAPITAL = 0x14,
                        VK_SNAPSHOT = 0x2C, VK_APPS = 0x5D, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
                        VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F10 = 0x79,
                        VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB,
                        VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
                        VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD,
                        VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2;

// Key lparam layout (as Win32): bits 0..15 repeat count, 16..23 scan code,
// bit 24 extended key, bit 30 previous state, bit 31 transition (1 = release).
constexpr LPARAM MakeKeyLParam(std::uint32_t scanCode, bool extended, bool up) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(1u | ((scanCode & 0xFFu) << 16) |
                                                        (extended ? (1u << 24) : 0u) |
                                                        (up ? (3u << 30) : 0u)));
}
constexpr LPARAM MakeSizeLParam(int width, int height) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(height) & 0xFFFFu) << 16 |
                             (static_cast<std::uint32_t>(width) & 0xFFFFu));
}
constexpr int LoWord(LPARAM value) { return static_cast<int>(static_cast<std::uint32_t>(value) & 0xFFFFu); }
constexpr int HiWord(LPARAM value) { return static_cast<int>((static_cast<std::uint32_t>(value) >> 16) & 0xFFFFu); }

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Message queue. One process-wide queue; the window in each message names its target.
// Peeking and getting also pump the backend's native events into the queue.
bool PeekMessage(Msg* msg, bool remove);          // PM_REMOVE | PM_NOYIELD semantics when remove
bool GetMessage(Msg* msg);                        // blocks; false when WM_QUIT was taken
bool GetMessageTimeout(Msg* msg, std::uint32_t milliseconds, bool* gotMessage);  // false on WM_QUIT
void TranslateMessage(const Msg& msg);
LRESULT DispatchMessage(const Msg& msg);
bool PostMessage(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exitCode);
LRESULT SendMessage(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProc(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam);

// Windows.
bool RegisterWindowClass(const char* className, WndProc proc);
bool UnregisterWindowClass(const char* className);
// The first window created is the main window (the target of PLAYCORE_EXIT_AFTER_FRAMES).
// width and height are the window size, which equals the client size (no frame).
WindowHandle CreateWindow(const char* className, const char* title, std::uint32_t style, int x, int y,
                          int width, int height);
// Drops the window's queued messages; a handle is invalid afterwards (posting to it fails).
bool DestroyWindow(WindowHandle window);
// The first time a window is shown (any command but SW_HIDE and the minimising ones) it is
// activated as Win32 does: WM_ACTIVATEAPP (1) and WM_SIZE (SIZE_RESTORED, client size) are
// sent to its procedure before ShowWindow returns.
void ShowWindow(WindowHandle window, int showCommand);
void UpdateWindow(WindowHandle window);
bool SetWindowText(WindowHandle window, const char* text);
void SetWindowStyle(WindowHandle window, std::uint32_t style);
bool AdjustWindowRect(Rect* rect, std::uint32_t style);
bool GetClientRect(WindowHandle window, Rect* rect);
void ClipCursor(const Rect* rect);     // null releases the clip
// Display counter as Win32: +1 or -1, the cursor shows while it is >= 0; answers the new count.
int ShowCursor(bool show);
// Another running instance (another process, or another window of this process) owns a
// window of this class and title; the title is the one the window was created with.
// System-wide through a per-user lock file held while the window exists.
bool FindWindow(const char* className, const char* title);
// Window timers: the request is recorded and no WM_TIMER is ever sent (nothing here needs the
// messages; their default handling does nothing). Answers the timer id (1 for id 0).
struct TimerRequest {
  WindowHandle window = nullptr;
  std::uintptr_t id = 0;
  std::uint32_t milliseconds = 0;
};
std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t milliseconds);
bool GetLastTimerRequest(TimerRequest* request);
// The check and the take of that lock in one step, for a program that must run
// once: the lock is held until the process exits. Taken: another copy runs;
// Unavailable (logged): the lock file cannot be made, and the caller goes on.
enum class InstanceClaim : std::uint8_t { Claimed, Taken, Unavailable };
InstanceClaim ClaimSingleInstance(const char* className, const char* title);
// Gives the claim back as the program ends (the process's exit does the same).
void ReleaseSingleInstance(const char* className, const char* title);
// The cursor as ShowCursor and ClipCursor left it.
bool IsCursorShown();
bool IsCursorClipped();
// Sizes a window's client area as a user's resize does (WM_SIZE follows); for
// headless runs and tests, where nobody drags a frame.
void ResizeWindowForTest(WindowHandle window, int width, int height);
// Key injection (keybd_event): posts a key message to the focused window.
void InjectKey(std::uint32_t virtualKey, bool up);

// Posts a message to the first window created (the main window), if any.
void PostMessageToMainWindow(std::uint32_t message);

// Presentation: hands a finished frame (32-bit X8R8G8B8 pixels, rows pitchBytes apart)
// to the window backend, which copies it. Callable from any thread; the copy reaches
// the screen on the platform thread. Headless backends keep the last frame only.
bool PresentPixels(WindowHandle window, const std::uint32_t* pixels, int width, int height, int pitchBytes);
// A frame presented now whose pixels another thread hands over later with
// HandExpectedFrame (a device that reads its frame back there while its caller goes
// on). Frames reach the window in the order they were presented: PresentPixels and
// CopyLastPresentedFrame first wait for the frames expected before them (a few seconds
// at most, then logged and given up).
void ExpectFrame();
// Hands over the oldest expected frame as PresentPixels would; null pixels: the frame
// was lost and is given up (false). A frame already given up on is dropped (false).
bool HandExpectedFrame(WindowHandle window, const std::uint32_t* pixels, int width, int height, int pitchBytes);
// The last frame presented to any window (for screenshots); false when none yet.
bool CopyLastPresentedFrame(std::uint32_t* pixels, int width, int height);

// The window system's own window behind a window, for a graphics device that puts its
// frames on the window itself: an X11 window id under the SDL backend on X11, nothing
// headless or on other window systems. Any thread; nothing for a destroyed window.
enum class NativeWindowKind : std::uint8_t { Absent, X11 };
struct NativeWindow {
  NativeWindowKind kind = NativeWindowKind::Absent;
  std::uintptr_t handle = 0;
};
NativeWindow GetNativeWindow(WindowHandle window);
// A device presenting through the native window claims it: the backend then leaves the
// window's picture to the device (no frames of its own, no redraws on exposure) until
// the claim is given back. Any thread.
void ClaimWindowPresentation(WindowHandle window, bool claimed);
bool IsWindowPresentationClaimed(WindowHandle window);

}  // namespace os
