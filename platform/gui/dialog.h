#pragma once
// Template dialogs with a modal loop, shaped like the framework's modal dialog class:
// the template gives the controls in dialog units, the object gets WM_INITDIALOG
// (OnInitDialog) and every message of its window through WindowProc.

#include <cstddef>
#include <cstdint>

#include "platform/gui/gui.h"

namespace gui {

struct ControlTemplate {
  int id;
  std::uint32_t style;  // static control kinds: SS_BITMAP, SS_BLACKFRAME
  short x, y, cx, cy;   // dialog units
  int imageId;          // SS_BITMAP: the resource bitmap shown at creation, 0 for none
};

struct DialogTemplate {
  std::uint32_t style;
  std::uint32_t exStyle;
  short x, y, cx, cy;  // dialog units
  const ControlTemplate* controls;
  std::size_t controlCount;
};

// Dialog base units of the template font: the average character is 6 x 13 pixels.
constexpr int kDialogBaseUnitX = 6, kDialogBaseUnitY = 13;
// Dialog units to pixels, each edge rounded (MapDialogRect).
RECT MapDialogRect(const RECT& units);

class Dialog {
 public:
  Dialog(const DialogTemplate* dialogTemplate, HINSTANCE instance);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the window, runs the modal loop and answers the value given to EndDialog;
  // -1 when the dialog cannot be created.
  int DoModal();
  void EndDialog(int result);
  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND GetDlgItem(int id) const;

  // Entry point of every message of the dialog window.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // The window's default processing.
  LRESULT Default(UINT message, WPARAM wparam, LPARAM lparam);

  HWND m_hWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;

 private:
  const DialogTemplate* m_template;
};

}  // namespace gui
