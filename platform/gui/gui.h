#pragma once
// A small Win32-shaped window layer over GTK 3 for the launcher: windows and static
// controls addressed by handles, messages with pointer-sized parameters, bitmaps and
// icons, mouse capture, message boxes. Values are the documented Win32 ones. No GTK
// type appears here. All calls belong to the thread that called InitGui.

#include <cstddef>
#include <cstdint>

namespace gui {

struct WindowTag;
using HWND = WindowTag*;
struct BitmapTag;
using HBITMAP = BitmapTag*;
using HICON = BitmapTag*;  // an icon is a picture here
struct PaintTag;
using HDC = PaintTag*;
struct ResourceModule;
using HINSTANCE = const ResourceModule*;

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct POINT {
  long x = 0, y = 0;
};
struct RECT {
  long left = 0, top = 0, right = 0, bottom = 0;
};

// Messages.
constexpr UINT WM_SIZE = 0x0005, WM_NOTIFY = 0x004E;
constexpr UINT WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_ICONERASEBKGND = 0x0027, WM_QUERYDRAGICON = 0x0037,
               WM_SETICON = 0x0080, WM_KEYDOWN = 0x0100, WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111,
               WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, STM_SETIMAGE = 0x0172,
               STM_GETIMAGE = 0x0173;
constexpr WPARAM ICON_SMALL = 0, ICON_BIG = 1;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr UINT IMAGE_BITMAP = 0, IMAGE_ICON = 1;
constexpr UINT LR_LOADFROMFILE = 0x0010, LR_DEFAULTSIZE = 0x0040;
constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004;
constexpr int IDOK = 1, IDCANCEL = 2;
constexpr UINT MB_OK = 0x0, MB_ICONERROR = 0x10;
constexpr int SM_CXICON = 11, SM_CYICON = 12;
constexpr UINT VK_RETURN = 0x0D, VK_ESCAPE = 0x1B;

// Window and control styles the dialog templates use.
constexpr std::uint32_t WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u, WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t DS_FIXEDSYS = 0x0008, DS_SETFONT = 0x0040, DS_MODALFRAME = 0x0080;
constexpr std::uint32_t WS_EX_RTLREADING = 0x2000, WS_EX_LEFTSCROLLBAR = 0x4000, WS_EX_APPWINDOW = 0x40000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
constexpr std::uint32_t SS_BLACKFRAME = 0x0007, SS_BITMAP = 0x000E, SS_TYPEMASK = 0x001F,
                        SS_REALSIZEIMAGE = 0x0800;

constexpr LPARAM MakeLParam(long x, long y) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF));
}
// Client coordinates are signed 16-bit values (a captured pointer left of the window is negative).
constexpr long GetXLParam(LPARAM l) { return static_cast<std::int16_t>(l & 0xFFFF); }
constexpr long GetYLParam(LPARAM l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }

// The header every WM_NOTIFY record starts with.
struct NMHDR {
  HWND hwndFrom = nullptr;
  std::uintptr_t idFrom = 0;
  UINT code = 0;
};

// A resource id in the place of a name (MAKEINTRESOURCE).
inline const char16_t* MakeIntResource(int id) {
  return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(static_cast<std::uint16_t>(id)));
}

// The program's embedded resources: BMP bytes by id and kind (IMAGE_BITMAP or IMAGE_ICON).
struct ResourceEntry {
  int id;
  UINT type;
  const std::uint8_t* data;
  std::size_t size;
};
struct ResourceModule {
  const ResourceEntry* entries;
  std::size_t count;
};

// Starts the toolkit; false (logged) when there is no display. Safe to call again.
bool InitGui();

LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool GetWindowRect(HWND window, RECT* rect);  // screen coordinates
bool GetClientRect(HWND window, RECT* rect);
bool ClientToScreen(HWND window, POINT* point);
bool PtInRect(const RECT* rect, POINT point);
bool ScreenToClient(HWND window, POINT* point);
HWND GetParent(HWND window);  // null for a dialog
int GetDlgCtrlID(HWND window);
// Destroys a child window and its children (each window object hears PostNcDestroy);
// the handle is invalid afterwards. Dialogs end through EndDialog instead.
bool DestroyWindow(HWND window);
bool SetWindowText(HWND window, const char16_t* text);
// The window's text as UTF-8 (tests and logs).
const char* GetWindowTextUtf8(HWND window);
bool IsIconic(HWND window);
int GetSystemMetrics(int index);

// Mouse capture: mouse messages keep going to the capturing window wherever the pointer is.
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();

// Name is a file path (LR_LOADFROMFILE) or MakeIntResource(id) of the instance's resources.
// Sizes other than 0 x 0 are not supported. Null when the picture is missing or not valid.
HBITMAP LoadImage(HINSTANCE instance, const char16_t* name, UINT type, int cx, int cy, UINT flags);
HICON LoadIcon(HINSTANCE instance, int id);
bool DeleteObject(HBITMAP bitmap);
bool DestroyIcon(HICON icon);
void GetBitmapSize(HBITMAP bitmap, int* width, int* height);

// Painting: only inside WM_PAINT.
HDC BeginPaint(HWND window);
void EndPaint(HWND window, HDC dc);
bool DrawIcon(HDC dc, int x, int y, HICON icon);

// Owner, text and caption as Win32; answers the button pressed (IDOK).
int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT flags);

}  // namespace gui
