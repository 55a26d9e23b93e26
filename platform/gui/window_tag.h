#pragma once
// What the dialog layer keeps for a window handle: shared by the layer's own files only.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace gui {

class Dialog;
class Wnd;

// State a hosted control keeps with its window; deleted after the window's widgets.
struct ChildData {
  virtual ~ChildData() = default;
};

struct BitmapTag {
  int width = 0;
  int height = 0;
  GdkPixbuf* pixbuf = nullptr;
  ~BitmapTag() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

struct PaintTag {
  cairo_t* cr = nullptr;
};

struct WindowTag {
  GtkWidget* widget = nullptr;  // the toplevel of a dialog, the widget of a control
  GtkWidget* fixed = nullptr;   // dialogs and child windows: the container of their children
  Dialog* dialog = nullptr;
  Wnd* object = nullptr;                // windows made by Wnd::CreateChild
  std::unique_ptr<ChildData> data;       // what a hosted control keeps with its window
  WindowTag* parent = nullptr;
  int id = 0;
  std::uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;  // controls: client position; all: size
  std::string text;
  HBITMAP image = nullptr;           // the handle last given with STM_SETIMAGE
  std::unique_ptr<BitmapTag> owned;  // a template control's own picture
  HICON bigIcon = nullptr, smallIcon = nullptr;
  bool iconic = false;
  PaintTag paint;
  std::vector<std::unique_ptr<WindowTag>> children;
  // Modal loop.
  GMainLoop* loop = nullptr;
  bool ended = false;
  int result = -1;
};

// Puts a made child window into its parent's container at its position and size and
// makes the parent own it. The tag's widget must be set.
HWND AdoptChild(HWND parent, std::unique_ptr<WindowTag> child);

}  // namespace gui
