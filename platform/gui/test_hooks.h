#pragma once
// Test hooks of the dialog layer: events injected into the toolkit as the display
// would deliver them, a hook run inside the modal loop once the dialog is shown, and
// the window drawn into memory.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace gui {

enum class PointerEvent { Move, Press, Release, Leave };

// Runs once in each modal loop after the dialog is shown (null: none).
void SetModalHookForTest(std::function<void(HWND dialog)> hook);
// x, y: position relative to the dialog's window.
void InjectPointerForTest(HWND dialog, PointerEvent kind, int x, int y);
// keyval: the toolkit's key symbol for VK_RETURN or VK_ESCAPE.
void InjectKeyForTest(HWND dialog, UINT virtualKey);
// The window manager's close.
void InjectCloseForTest(HWND dialog);
// Stands in for the window manager minimising the window.
void SetIconicForTest(HWND dialog, bool iconic);
// The window drawn as 0x00RRGGBB pixels, one row after another.
std::vector<std::uint32_t> RenderWindowForTest(HWND dialog, int* width, int* height);
// Whether the layer holds a pointer grab for the capture (tests of capture without a grab).
bool HasPointerGrabForTest();
// Whether EndDialog was called for the dialog's current run.
bool DialogEndedForTest(HWND dialog);
// Message boxes are answered by this hook instead of shown (null: shown).
void SetMessageBoxHookForTest(std::function<int(const char16_t* text, const char16_t* caption, UINT flags)> hook);

// The HTML view (a window made by CreateHtmlView): pointer events at x, y of the page as
// the view's drawing area receives them; the URL of the page it shows; whether its
// cursor is the hand.
void InjectViewPointerForTest(HWND view, PointerEvent kind, int x, int y);
std::string HtmlViewPageForTest(HWND view);
bool HtmlViewHandCursorForTest(HWND view);
// Queues the navigation a click on a link with this href starts.
void FollowLinkForTest(HWND view, const char* href);
// Runs what waits on the toolkit's main loop (queued link navigations, layouts).
void RunPendingForTest();

}  // namespace gui
