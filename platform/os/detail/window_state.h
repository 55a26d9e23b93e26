#pragma once
// The window record and the hooks backends use to feed the shared queue.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os/window.h"

namespace os {

struct WindowTag {
  std::string className;
  std::string title;
  std::uint32_t style = 0;
  int width = 0;   // client size; updated by the backend on native resizes
  int height = 0;
  WndProc proc = nullptr;
  bool shown = false;     // activated once by ShowWindow
  bool minimised = false;
  int lockFd = -1;        // single-instance lock held while the window exists
  void* native = nullptr; // owned by the backend
  // Set by the backend on the platform thread, read by any thread.
  std::atomic<std::uintptr_t> x11Window{0};  // the X11 window id, 0 when none
  std::atomic<bool> presentationClaimed{false};  // a device puts the frames on the window
};

namespace detail {

// True while the handle names a window that has not been destroyed. Any thread.
bool IsLiveWindow(WindowHandle window);
// The first window created while it exists, else null. Any thread.
WindowHandle MainWindow();

// The frame handed to PresentPixels, for the backend to upload on the platform thread.
// Calls visit(pixels, width, height) under the frame lock when a frame newer than
// *serial exists for a live window and updates *serial; answers whether it visited.
using FrameVisitor = void (*)(void* context, WindowHandle window, const std::uint32_t* pixels, int width,
                              int height);
bool VisitNewFrame(std::uint64_t* serial, FrameVisitor visit, void* context);

}  // namespace detail
}  // namespace os
