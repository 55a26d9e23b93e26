#pragma once
// A child window object of the framework's window class: it owns no window until
// CreateChild, receives its window's messages through WindowProc and hears through
// PostNcDestroy when the window is gone (destroyed by DestroyWindow or with its parent).

#include <cstdint>

#include "platform/gui/gui.h"

namespace gui {

class Wnd {
 public:
  Wnd() = default;
  virtual ~Wnd();
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  // A child window of the parent (a dialog or another child window) at rect, in the
  // parent's client coordinates, with the control id. False when the parent cannot hold it.
  bool CreateChild(std::uint32_t style, const RECT& rect, HWND parent, int id);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Entry point of every message of the window.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  // Called after the window is gone; m_hWnd is already null.
  virtual void PostNcDestroy() {}
  LRESULT Default(UINT message, WPARAM wparam, LPARAM lparam);

  HWND m_hWnd = nullptr;

 private:
  friend bool DestroyWindow(HWND window);
};

}  // namespace gui
