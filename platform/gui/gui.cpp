// The dialog layer over GTK 3. A dialog is an undecorated toplevel GtkWindow holding a
// GtkFixed; its static controls are GtkImage widgets, which have no window of their own,
// so every pointer event over them reaches the dialog's window with client coordinates.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/bmp.h"
#include "platform/gui/dialog.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/window.h"
#include "platform/gui/window_tag.h"
#include "platform/os/log.h"
#include "platform/os/text.h"

namespace gui {

namespace {

// Split into channels for WM_ICONERASEBKGND: 0xF0 / 255.0 gives about 0.94 for each of red, green
// and blue.
constexpr std::uint32_t kDialogColour = 0xF0F0F0;

// Set by the first InitGui call; a failed start is remembered as well and not tried again.
bool g_started = false;
bool g_available = false;
// Null when nobody holds the capture. DestroyWindow and DoModal release it before the window it
// names goes, so it must not outlive that window.
HWND g_capture = nullptr;
// True only while a seat grab made by SetCapture is in force. The capture can be held without it,
// and then OnLeave stands in for the grab.
bool g_grabbed = false;
std::function<void(HWND)> g_modalHook;
std::function<int(const char16_t*, const char16_t*, UINT)> g_messageBoxHook;

// The denominator must be positive. Half of it is added to the magnitude before dividing: 7 * 6 /
// 4 is 10.5, computed as (42 + 2) / 4 = 11, and -7 gives -11. A plain division would cut both
// towards zero.
long RoundDiv(long value, long numerator, long denominator) {
  // MulDiv: rounded half away from zero.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<long>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

// Copies into a new pixbuf whose one reference belongs to the caller. The picture must hold width
// * height pixels; null means the pixbuf could not be allocated.
GdkPixbuf* PixbufFrom(const DecodedBmp& picture) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
  if (!pixbuf) return nullptr;
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded beyond width * 3 bytes, so each row start is computed from the stride.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    guchar* row = rows + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t colour = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
      // The pixbuf wants bytes in the order red, green, blue: 0x00123456 is stored as 0x12, 0x34,
      // 0x56, and the casts drop the higher bits.
      row[x * 3] = static_cast<guchar>(colour >> 16);
      row[x * 3 + 1] = static_cast<guchar>(colour >> 8);
      row[x * 3 + 2] = static_cast<guchar>(colour);
    }
  }
  return pixbuf;
}

// Common end of the file and resource paths. The caller owns the returned handle and gives it back
// through DeleteObject or keeps it in a control's owned pointer; the last argument only names the
// picture in the log.
HBITMAP BitmapFromBytes(const std::uint8_t* data, std::size_t size, const char* what) {
  DecodedBmp picture;
  std::string reason;
  if (!DecodeBmp(data, size, &picture, &reason)) {
    PC_LOG(Error, "gui", "picture %s not loaded: %s", what, reason.c_str());
    return nullptr;
  }
  auto bitmap = std::make_unique<BitmapTag>();
  bitmap->width = picture.width;
  bitmap->height = picture.height;
  bitmap->pixbuf = PixbufFrom(picture);
  if (!bitmap->pixbuf) {
    PC_LOG(Error, "gui", "picture %s: no memory for %dx%d", what, picture.width, picture.height);
    return nullptr;
  }
  return bitmap.release();
}

// Reads the whole file into memory, then decodes it. Every failure is logged and answered with
// null.
HBITMAP BitmapFromFile(const char16_t* path) {
  std::string name;
  if (!os::Utf16ToUtf8(path, &name)) {
    PC_LOG(Error, "gui", "picture path is not valid UTF-16; not loaded");
    return nullptr;
  }
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) {
    PC_LOG(Info, "gui", "picture %s cannot be opened", name.c_str());
    return nullptr;
  }
  // The largest picture the decoder takes, with room for headers and a palette.
  constexpr std::size_t kMaxBytes = static_cast<std::size_t>(kMaxBmpSide) * kMaxBmpSide * 4 + (1 << 16);
  // The file is read in chunks without asking for its size first. The limit, 16384 * 16384 * 4 +
  // 65536 = 1073807360 bytes, is tested before each append, so the buffer never grows past it.
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  bool tooLarge = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (bytes.size() + got > kMaxBytes) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // A zero from fread means either end of file or an error; only ferror tells them apart, and it
  // must be asked before fclose.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (tooLarge || readError) {
    PC_LOG(Error, "gui", "picture %s not loaded: %s", name.c_str(), tooLarge ? "file too large" : "read error");
    return nullptr;
  }
  return BitmapFromBytes(bytes.data(), bytes.size(), name.c_str());
}

// Id and type must both match, so a bitmap and an icon may share an id. With duplicates the first
// entry wins. The result points into the module's own table and is not to be freed.
const ResourceEntry* FindResource(HINSTANCE instance, int id, UINT type) {
  if (!instance) return nullptr;
  for (std::size_t i = 0; i < instance->count; ++i)
    if (instance->entries[i].id == id && instance->entries[i].type == type) return &instance->entries[i];
  return nullptr;
}

HBITMAP BitmapFromResource(HINSTANCE instance, int id, UINT type) {
  const ResourceEntry* entry = FindResource(instance, id, type);
  if (!entry) {
    PC_LOG(Error, "gui", "no resource %d of type %u", id, type);
    return nullptr;
  }
  // Large enough for "resource " (9 characters), the longest 32-bit number with its sign (11) and
  // the terminator.
  char what[32];
  std::snprintf(what, sizeof what, "resource %d", id);
  return BitmapFromBytes(entry->data, entry->size, what);
}

// A black one-pixel frame with a clear inside (SS_BLACKFRAME).
GdkPixbuf* FramePixbuf(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (!pixbuf) return nullptr;
  // Makes every pixel transparent black, so the loop below only has to raise the alpha byte of the
  // edge pixels. A 5 x 4 frame gets 14 opaque pixels around 6 clear ones.
  gdk_pixbuf_fill(pixbuf, 0);
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) rows[y * stride + x * 4 + 3] = 255;
  return pixbuf;
}

// The GtkFixed gives a child the size it requests, so the request is what carries the tag's width
// and height to the screen.
void ApplySize(WindowTag* control) { gtk_widget_set_size_request(control->widget, control->width, control->height); }

// Screen position of a dialog's client area. Before the widget is realized there is no GdkWindow
// to ask, so the position stored in the tag stands in. The dialog must not be null.
POINT Origin(HWND dialog) {
  POINT origin;
  GdkWindow* window = dialog->widget ? gtk_widget_get_window(dialog->widget) : nullptr;
  if (window) {
    gint x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    origin.x = x;
    origin.y = y;
  } else {
    origin.x = dialog->x;
    origin.y = dialog->y;
  }
  return origin;
}

// Climbs the parent links to the window without a parent; a dialog is its own answer and null
// stays null.
HWND DialogOf(HWND window) {
  while (window && window->parent) window = window->parent;
  return window;
}

// A window's client origin relative to its dialog's client area.
POINT OffsetInDialog(HWND window) {
  // Adds up the positions of the window and its parents but stops before the dialog, whose own x
  // and y are screen coordinates supplied by Origin. A child at (10, 20) inside a child at (5, 5)
  // gives (15, 25).
  POINT offset;
  for (; window && window->parent; window = window->parent) {
    offset.x += window->x;
    offset.y += window->y;
  }
  return offset;
}

// Delivers to the window object if there is one, otherwise to the dialog. A plain static control
// has neither and gets 0; SendMessage handles its messages itself.
LRESULT Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return 0;
  if (window->object) return window->object->WindowProc(message, wparam, lparam);
  if (!window->dialog) return 0;
  return window->dialog->WindowProc(message, wparam, lparam);
}

void SendMouse(WindowTag* dialog, UINT message, double x, double y, guint state) {
  // GDK reports the button state from just before the event. A press therefore arrives without its
  // button bit and a release still with it, and the next two lines correct both so the flags
  // describe the state after the event.
  WPARAM keys = (state & GDK_BUTTON1_MASK) ? MK_LBUTTON : 0;
  if (message == WM_LBUTTONDOWN) keys |= MK_LBUTTON;
  if (message == WM_LBUTTONUP) keys &= ~MK_LBUTTON;
  // Floor keeps a pointer just outside the window outside: -0.5 becomes -1, where a plain cast
  // would give 0, a point inside.
  Dispatch(dialog, message, keys,
           MakeLParam(static_cast<long>(std::floor(x)), static_cast<long>(std::floor(y))));
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  SendMouse(static_cast<WindowTag*>(data), WM_MOUSEMOVE, event->x, event->y, event->state);
  return TRUE;
}

// Two quick clicks bring an extra GDK_2BUTTON_PRESS after the second press. Dropping it keeps each
// button-down message paired with one button-up.
gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A second press of a double click is an ordinary press for a dialog's window.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
  SendMouse(static_cast<WindowTag*>(data), WM_LBUTTONDOWN, event->x, event->y, event->state);
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return TRUE;
  SendMouse(static_cast<WindowTag*>(data), WM_LBUTTONUP, event->x, event->y, event->state);
  return TRUE;
}

// While the dialog holds the capture, leaving its window (or entering a child window)
// reports where the pointer went, so a lit button goes out even when no grab could be made.
gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* dialog = static_cast<WindowTag*>(data);
  if (g_capture == dialog) SendMouse(dialog, WM_MOUSEMOVE, event->x, event->y, event->state);
  // FALSE lets the toolkit go on with its own handling of the crossing.
  return FALSE;
}

// Escape and both Enter keys become the commands that Dialog::Default turns into OnCancel and
// OnOK. Other keys return FALSE and stay with the toolkit.
gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* dialog = static_cast<WindowTag*>(data);
  switch (event->keyval) {
    case GDK_KEY_Escape: Dispatch(dialog, WM_COMMAND, IDCANCEL, 0); return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: Dispatch(dialog, WM_COMMAND, IDOK, 0); return TRUE;
    default: return FALSE;
  }
}

// Dialog::Default answers WM_CLOSE with OnCancel, so an override that does not call EndDialog
// keeps the dialog open.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Dispatch(static_cast<WindowTag*>(data), WM_CLOSE, 0, 0);
  return TRUE;  // the dialog ends through its own answer, never by the toolkit's destroy
}

// Keeps the flag that IsIconic and OnDraw read in step with the window manager.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowTag*>(data)->iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// WM_PAINT runs before the controls draw; a minimised window shows only what it paints.
gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* dialog = static_cast<WindowTag*>(data);
  // The cairo context is valid only during this signal. It is cleared again after WM_PAINT, and
  // DrawIcon and WM_ICONERASEBKGND test it, so painting at other times does nothing.
  dialog->paint.cr = cr;
  Dispatch(dialog, WM_PAINT, 0, 0);
  dialog->paint.cr = nullptr;
  // TRUE stops the signal before the GtkFixed draws its controls.
  return dialog->iconic ? TRUE : FALSE;
}

// Runs once, from the idle source DoModal adds. Pending events are handled first and may already
// end the dialog, hence the test of the ended flag before the hook is called.
gboolean RunModalHook(gpointer data) {
  auto* dialog = static_cast<WindowTag*>(data);
  while (gtk_events_pending()) gtk_main_iteration();
  if (g_modalHook && !dialog->ended) g_modalHook(dialog);
  return G_SOURCE_REMOVE;
}

// For output only: null becomes an empty string and text that cannot be converted becomes a
// question mark, so a message box never fails over its text.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (text && !os::Utf16ToUtf8(text, &out)) out = "?";
  return out;
}

}  // namespace

// gtk_init_check reports a missing display, where gtk_init would end the process. Repeated calls
// return the first answer.
bool InitGui() {
  if (g_started) return g_available;
  g_started = true;
  g_available = gtk_init_check(nullptr, nullptr);
  if (!g_available) PC_LOG(Error, "gui", "no display: the window toolkit cannot start");
  return g_available;
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// Edges are rounded, not sizes, so controls sharing an edge still meet: left 1 and right 2 map to
// 2 and 3, one pixel wide, although a width of 1 alone would round to 2.
RECT MapDialogRect(const RECT& units) {
  RECT pixels;
  pixels.left = RoundDiv(units.left, kDialogBaseUnitX, 4);
  pixels.right = RoundDiv(units.right, kDialogBaseUnitX, 4);
  pixels.top = RoundDiv(units.top, kDialogBaseUnitY, 8);
  pixels.bottom = RoundDiv(units.bottom, kDialogBaseUnitY, 8);
  return pixels;
}

// Windows with a dialog or an object behind them receive every message through Dispatch. Only
// plain static controls reach the image messages below; anything else they get answers 0.
LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return 0;
  if (window->dialog || window->object) return Dispatch(window, message, wparam, lparam);
  // Static controls.
  if (message == STM_SETIMAGE && wparam == IMAGE_BITMAP && (window->style & SS_TYPEMASK) == SS_BITMAP) {
    // Nothing is freed here. The old handle goes back to the sender, and the control merely
    // remembers the new one, which must stay alive while it is set.
    const HBITMAP previous = window->image;
    auto* bitmap = reinterpret_cast<HBITMAP>(lparam);
    window->image = bitmap;
    if (bitmap) {
      // A bitmap control takes its picture's size; the widget keeps its own reference.
      gtk_image_set_from_pixbuf(GTK_IMAGE(window->widget), bitmap->pixbuf);
      window->width = bitmap->width;
      window->height = bitmap->height;
      ApplySize(window);
    } else {
      // Without a picture the control keeps its last width and height.
      gtk_image_clear(GTK_IMAGE(window->widget));
    }
    return reinterpret_cast<LRESULT>(previous);
  }
  if (message == STM_GETIMAGE && wparam == IMAGE_BITMAP) return reinterpret_cast<LRESULT>(window->image);
  return 0;
}

// The second window is ignored, so the stacking order never changes. Position is relative to the
// parent for a child and in screen coordinates for a dialog.
bool SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  if (!window) return false;
  if (!(flags & SWP_NOMOVE)) {
    window->x = x;
    window->y = y;
    if (window->parent)
      gtk_fixed_move(GTK_FIXED(window->parent->fixed), window->widget, x, y);
    else
      gtk_window_move(GTK_WINDOW(window->widget), x, y);
  }
  // A dialog's toplevel is not resizable and follows its content, so its size is requested on the
  // inner GtkFixed.
  if (!(flags & SWP_NOSIZE)) {
    window->width = cx;
    window->height = cy;
    if (window->parent)
      ApplySize(window);
    else
      gtk_widget_set_size_request(window->fixed, cx, cy);
    // Only windows with an object hear WM_SIZE, and they hear it even when the size is the same as
    // before.
    if (window->object) Dispatch(window, WM_SIZE, 0, MakeLParam(cx, cy));
  }
  return true;
}

// Right and bottom lie one past the last pixel. With the dialog at (100, 50), a 30 x 15 child at
// (20, 10) gives 120, 60, 150, 75. A null argument returns false and writes nothing.
bool GetWindowRect(HWND window, RECT* rect) {
  if (!window || !rect) return false;
  const POINT origin = Origin(DialogOf(window));
  const POINT offset = OffsetInDialog(window);
  const long left = origin.x + offset.x;
  const long top = origin.y + offset.y;
  *rect = RECT{left, top, left + window->width, top + window->height};
  return true;
}

bool GetClientRect(HWND window, RECT* rect) {
  if (!window || !rect) return false;
  *rect = RECT{0, 0, window->width, window->height};
  return true;
}

// Adds what ScreenToClient subtracts; the two must stay exact inverses. For a child at (20, 10) in
// a dialog at (100, 50), client point (3, 4) becomes (123, 64).
bool ClientToScreen(HWND window, POINT* point) {
  if (!window || !point) return false;
  const POINT origin = Origin(DialogOf(window));
  const POINT offset = OffsetInDialog(window);
  point->x += origin.x + offset.x;
  point->y += origin.y + offset.y;
  return true;
}

bool ScreenToClient(HWND window, POINT* point) {
  if (!window || !point) return false;
  const POINT origin = Origin(DialogOf(window));
  const POINT offset = OffsetInDialog(window);
  point->x -= origin.x + offset.x;
  point->y -= origin.y + offset.y;
  return true;
}

HWND GetParent(HWND window) { return window ? window->parent : nullptr; }

int GetDlgCtrlID(HWND window) { return window ? window->id : 0; }

// Takes ownership in every case: when the child is refused, its tag is deleted on return. On
// success the parent's list owns it and the caller gets a plain handle.
HWND AdoptChild(HWND parent, std::unique_ptr<WindowTag> child) {
  if (!parent || !parent->fixed || !child || !child->widget) return nullptr;
  child->parent = parent;
  ApplySize(child.get());
  gtk_fixed_put(GTK_FIXED(parent->fixed), child->widget, child->x, child->y);
  // Before the dialog is shown nothing is needed, since DoModal shows all widgets at once. A child
  // added later has to be shown here.
  if (gtk_widget_get_visible(parent->fixed)) gtk_widget_show_all(child->widget);
  // The list holds pointers, so handles given out earlier stay valid when it grows.
  parent->children.push_back(std::move(child));
  return parent->children.back().get();
}

// Refuses null and dialogs, which have no parent.
bool DestroyWindow(HWND window) {
  if (!window || !window->parent) return false;
  // Children first; each window object learns that its window is gone.
  auto forget = [](auto& self, HWND gone) -> void {
    for (const auto& child : gone->children) self(self, child.get());
    if (g_capture == gone) ReleaseCapture();
    // Both links are cut before PostNcDestroy, and the object is not touched after it. An object
    // that deletes itself there finds m_hWnd null in its destructor and does not come back into
    // DestroyWindow.
    if (Wnd* object = gone->object) {
      gone->object = nullptr;
      object->m_hWnd = nullptr;
      object->PostNcDestroy();
    }
  };
  forget(forget, window);
  HWND parent = window->parent;
  // Must come before the erase below, which deletes the tag holding the widget pointer. The
  // widgets of child windows go with it.
  gtk_widget_destroy(window->widget);
  auto& siblings = parent->children;
  for (auto it = siblings.begin(); it != siblings.end(); ++it)
    if (it->get() == window) {
      siblings.erase(it);  // deletes the tag, its children and what a hosted control kept
      break;
    }
  return true;
}

// Child windows.

Wnd::~Wnd() {
  // A window already destroyed has cleared m_hWnd, so it is not destroyed twice.
  if (m_hWnd) DestroyWindow(m_hWnd);
}

// The rectangle is in pixels of the parent's client area. Fails when this object already has a
// window or the parent cannot hold children, which includes static controls.
bool Wnd::CreateChild(std::uint32_t style, const RECT& rect, HWND parent, int id) {
  if (m_hWnd || !parent || !parent->fixed) return false;
  auto window = std::make_unique<WindowTag>();
  window->object = this;
  window->id = id;
  window->style = style;
  window->x = rect.left;
  window->y = rect.top;
  window->width = rect.right - rect.left;
  window->height = rect.bottom - rect.top;
  window->fixed = gtk_fixed_new();
  // The GtkFixed is both the window's own widget and the container for its children, so child
  // windows can be nested.
  window->widget = window->fixed;
  m_hWnd = AdoptChild(parent, std::move(window));
  return m_hWnd != nullptr;
}

LRESULT Wnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) { return Default(message, wparam, lparam); }

LRESULT Wnd::Default(UINT, WPARAM, LPARAM) { return 0; }

// Left and top belong to the rectangle, right and bottom do not: with left 10 and right 20, x from
// 10 to 19 is inside. An empty or null rectangle contains no point.
bool PtInRect(const RECT* rect, POINT point) {
  return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

// Null text clears the old one; text that cannot be converted returns false and leaves it
// unchanged. Only a dialog passes it to the toolkit, as its title.
bool SetWindowText(HWND window, const char16_t* text) {
  if (!window) return false;
  std::string utf8;
  if (text && !os::Utf16ToUtf8(text, &utf8)) return false;
  window->text = utf8;
  if (window->dialog) gtk_window_set_title(GTK_WINDOW(window->widget), utf8.c_str());
  return true;
}

// The pointer belongs to the window and holds only until its text is next set or the window is
// destroyed.
const char* GetWindowTextUtf8(HWND window) { return window ? window->text.c_str() : ""; }

bool IsIconic(HWND window) { return window && window->iconic; }

int GetSystemMetrics(int index) { return index == SM_CXICON || index == SM_CYICON ? 32 : 0; }

// Asking again for the window that already has the capture changes nothing, so an existing grab is
// not remade.
HWND SetCapture(HWND window) {
  const HWND previous = g_capture;
  if (previous == window) return previous;
  // Has to come before the assignment, because it clears g_capture along with any earlier grab.
  ReleaseCapture();
  g_capture = window;
  // Only a dialog's window is grabbed; for any other window the capture is just recorded.
  GtkWidget* top = window && window->dialog ? window->widget : nullptr;
  GdkWindow* gdkWindow = top ? gtk_widget_get_window(top) : nullptr;
  if (gdkWindow && gdk_window_is_viewable(gdkWindow)) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
    // Events over our own windows keep their usual target; all others come to the dialog.
    g_grabbed = seat && gdk_seat_grab(seat, gdkWindow, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr,
                                      nullptr, nullptr) == GDK_GRAB_SUCCESS;
    if (!g_grabbed) PC_LOG(Debug, "gui", "no pointer grab; the capture follows leave events");
  }
  return previous;
}

// Ungrabs only a grab made by SetCapture. Answers true even when nothing was captured.
bool ReleaseCapture() {
  if (g_grabbed) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    if (seat) gdk_seat_ungrab(seat);
    g_grabbed = false;
  }
  g_capture = nullptr;
  return true;
}

HWND GetCapture() { return g_capture; }

// Icons and bitmaps go through the same decoder. Any requested size other than 0 x 0 is refused.
HBITMAP LoadImage(HINSTANCE instance, const char16_t* name, UINT type, int cx, int cy, UINT flags) {
  if (!name || (type != IMAGE_BITMAP && type != IMAGE_ICON) || cx != 0 || cy != 0) return nullptr;
  const auto value = reinterpret_cast<std::uintptr_t>(name);
  // A value below 0x10000 is an id packed by MakeIntResource, not an address: id 101 arrives as
  // pointer value 101 and must never be read as text. Id 0 looks like null and was refused above.
  if (value < 0x10000) return BitmapFromResource(instance, static_cast<int>(value), type);
  if (!(flags & LR_LOADFROMFILE)) return nullptr;
  return BitmapFromFile(name);
}

HICON LoadIcon(HINSTANCE instance, int id) { return BitmapFromResource(instance, id, IMAGE_ICON); }

// Controls and icon slots still holding this handle are not told, so take it out of them first.
bool DeleteObject(HBITMAP bitmap) {
  if (!bitmap) return false;
  delete bitmap;
  return true;
}

bool DestroyIcon(HICON icon) { return DeleteObject(icon); }

void GetBitmapSize(HBITMAP bitmap, int* width, int* height) {
  *width = bitmap ? bitmap->width : 0;
  *height = bitmap ? bitmap->height : 0;
}

// The context lives in the window's tag, and OnDraw attaches and detaches the cairo context. That
// leaves EndPaint nothing to do.
HDC BeginPaint(HWND window) { return window ? &window->paint : nullptr; }

void EndPaint(HWND, HDC) {}

bool DrawIcon(HDC dc, int x, int y, HICON icon) {
  if (!dc || !dc->cr || !icon) return false;
  // Save and restore keep the picture from staying the source for whatever is painted next.
  cairo_save(dc->cr);
  gdk_cairo_set_source_pixbuf(dc->cr, icon->pixbuf, x, y);
  // The rectangle limits the fill to the picture's area.
  cairo_rectangle(dc->cr, x, y, icon->width, icon->height);
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
  return true;
}

// The text goes to stderr first, so it is still seen when there is no display. The hook comes
// before InitGui and so works without one.
int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT flags) {
  const std::string body = Utf8(text), title = Utf8(caption);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
  if (g_messageBoxHook) return g_messageBoxHook(text, caption, flags);
  if (!InitGui()) return IDOK;
  GtkWindow* parent = owner && owner->dialog ? GTK_WINDOW(owner->widget) : nullptr;
  // The bits under 0xF0 select the icon; only MB_ICONERROR changes the kind of box.
  const GtkMessageType kind = (flags & 0xF0) == MB_ICONERROR ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER;
  // The text is passed as an argument to "%s", so percent signs in it are shown as they are.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return IDOK;
}

// Dialogs.

Dialog::Dialog(const DialogTemplate* dialogTemplate, HINSTANCE instance)
    : m_hInstance(instance), m_template(dialogTemplate) {}

Dialog::~Dialog() = default;

// Looks at direct children only and answers the first with this id, in creation order.
HWND Dialog::GetDlgItem(int id) const {
  if (!m_hWnd) return nullptr;
  for (const auto& child : m_hWnd->children)
    if (child->id == id) return child.get();
  return nullptr;
}

// Only records the answer and stops the loop; DoModal takes the window down afterwards. Called
// during OnInitDialog, when there is no loop yet, it makes DoModal return without showing the
// window. A later call replaces the result.
void Dialog::EndDialog(int result) {
  if (!m_hWnd) return;
  m_hWnd->result = result;
  m_hWnd->ended = true;
  if (m_hWnd->loop) g_main_loop_quit(m_hWnd->loop);
}

LRESULT Dialog::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) { return Default(message, wparam, lparam); }

LRESULT Dialog::Default(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case WM_COMMAND:
      // The low 16 bits carry the id: 0x00010002 counts as 2, IDCANCEL.
      if ((wparam & 0xFFFF) == static_cast<WPARAM>(IDOK)) OnOK();
      if ((wparam & 0xFFFF) == static_cast<WPARAM>(IDCANCEL)) OnCancel();
      return 0;
    case WM_CLOSE: OnCancel(); return 0;
    // Stores the handle without owning it and answers the previous one. Only the big icon reaches
    // the toolkit; the small one is just remembered.
    case WM_SETICON: {
      HICON& slot = wparam == ICON_BIG ? m_hWnd->bigIcon : m_hWnd->smallIcon;
      const HICON previous = slot;
      slot = reinterpret_cast<HICON>(lparam);
      if (wparam == ICON_BIG)
        gtk_window_set_icon(GTK_WINDOW(m_hWnd->widget), slot ? slot->pixbuf : nullptr);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND: {
      auto dc = reinterpret_cast<HDC>(wparam);
      if (dc && dc->cr) {
        cairo_set_source_rgb(dc->cr, ((kDialogColour >> 16) & 0xFF) / 255.0, ((kDialogColour >> 8) & 0xFF) / 255.0,
                             (kDialogColour & 0xFF) / 255.0);
        cairo_paint(dc->cr);
      }
      return 1;
    }
    default: return 0;
  }
}

// Returns -1 without a template, while this dialog is already running, or without a display.
// Afterwards the same object can be run again. The tag lives in a local owner until return, so
// handles of the dialog and its controls end with this call.
int Dialog::DoModal() {
  if (!m_template || m_hWnd || !InitGui()) return -1;
  auto owner = std::make_unique<WindowTag>();
  WindowTag* dialog = owner.get();
  dialog->dialog = this;
  dialog->style = m_template->style;
  const RECT frame = MapDialogRect(
      RECT{m_template->x, m_template->y, m_template->x + m_template->cx, m_template->y + m_template->cy});
  dialog->x = frame.left;
  dialog->y = frame.top;
  dialog->width = frame.right - frame.left;
  dialog->height = frame.bottom - frame.top;

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  dialog->widget = top;
  gtk_window_set_decorated(GTK_WINDOW(top), FALSE);
  // Makes the toplevel follow the size requested on its content, which is set once all controls
  // exist.
  gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
  gtk_window_move(GTK_WINDOW(top), dialog->x, dialog->y);
  dialog->fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(top), dialog->fixed);

  // Controls in template order: the first one lies beneath the later ones.
  for (std::size_t i = 0; i < m_template->controlCount; ++i) {
    const ControlTemplate& item = m_template->controls[i];
    auto control = std::make_unique<WindowTag>();
    control->parent = dialog;
    control->id = item.id;
    control->style = item.style;
    const RECT area = MapDialogRect(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy});
    control->x = area.left;
    control->y = area.top;
    control->width = area.right - area.left;
    control->height = area.bottom - area.top;
    if ((item.style & SS_TYPEMASK) == SS_BLACKFRAME) {
      GdkPixbuf* pixbuf = FramePixbuf(control->width, control->height);
      control->widget = pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : gtk_image_new();
      // The image widget holds its own reference, so this one is dropped.
      if (pixbuf) g_object_unref(pixbuf);
    } else {
      control->widget = gtk_image_new();
    }
    ApplySize(control.get());
    gtk_fixed_put(GTK_FIXED(dialog->fixed), control->widget, control->x, control->y);
    if ((item.style & SS_TYPEMASK) == SS_BITMAP && item.imageId != 0) {
      // The control owns its template picture for as long as it exists. Setting it through
      // SendMessage replaces the template's size with the picture's real size.
      control->owned.reset(BitmapFromResource(m_hInstance, item.imageId, IMAGE_BITMAP));
      if (control->owned) SendMessage(control.get(), STM_SETIMAGE, IMAGE_BITMAP,
                                      reinterpret_cast<LPARAM>(control->owned.get()));
    }
    dialog->children.push_back(std::move(control));
  }
  // The client holds every control as created: a real-size background is never cut off.
  for (const auto& child : dialog->children) {
    // A control at x 10 with a picture 320 wide widens a 300 pixel dialog to 330.
    if (child->x + child->width > dialog->width) dialog->width = child->x + child->width;
    if (child->y + child->height > dialog->height) dialog->height = child->y + child->height;
  }
  gtk_widget_set_size_request(dialog->fixed, dialog->width, dialog->height);

  gtk_widget_add_events(top, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                 GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(top, "motion-notify-event", G_CALLBACK(OnMotion), dialog);
  g_signal_connect(top, "button-press-event", G_CALLBACK(OnButtonPress), dialog);
  g_signal_connect(top, "button-release-event", G_CALLBACK(OnButtonRelease), dialog);
  g_signal_connect(top, "leave-notify-event", G_CALLBACK(OnLeave), dialog);
  g_signal_connect(top, "key-press-event", G_CALLBACK(OnKey), dialog);
  g_signal_connect(top, "delete-event", G_CALLBACK(OnDelete), dialog);
  g_signal_connect(top, "window-state-event", G_CALLBACK(OnWindowState), dialog);
  g_signal_connect(dialog->fixed, "draw", G_CALLBACK(OnDraw), dialog);

  // Set before WM_INITDIALOG so that OnInitDialog can already use GetDlgItem and EndDialog.
  m_hWnd = dialog;
  WindowProc(WM_INITDIALOG, 0, 0);
  if (!dialog->ended) {
    gtk_widget_show_all(top);
    gtk_window_present(GTK_WINDOW(top));
    dialog->loop = g_main_loop_new(nullptr, FALSE);
    // Low priority lets more urgent work, such as layout and drawing, run before the hook.
    if (g_modalHook) g_idle_add_full(G_PRIORITY_LOW, RunModalHook, dialog, nullptr);
    // Tested again because a handler may have ended the dialog while it was being shown; quitting
    // a loop before it runs has no effect, and it would then run on.
    if (!dialog->ended) g_main_loop_run(dialog->loop);
    g_main_loop_unref(dialog->loop);
    dialog->loop = nullptr;
  }
  if (g_capture == dialog || (g_capture && g_capture->parent == dialog)) ReleaseCapture();
  // Child windows go before the dialog: their objects outlive the window.
  for (std::size_t i = dialog->children.size(); i-- > 0;)
    if (dialog->children[i]->object) DestroyWindow(dialog->children[i].get());
  const int result = dialog->result;
  // Removes a modal hook still waiting in the idle queue, which would otherwise be called with a
  // deleted tag.
  g_source_remove_by_user_data(dialog);
  gtk_widget_destroy(top);
  while (gtk_events_pending()) gtk_main_iteration();
  // Cleared last, so messages arriving during the teardown still find the window.
  m_hWnd = nullptr;
  return result;
}

// Test hooks.

void SetModalHookForTest(std::function<void(HWND dialog)> hook) { g_modalHook = std::move(hook); }

// Replaces the box entirely: the hook's return value becomes the answer of MessageBox. An empty
// function restores the real one.
void SetMessageBoxHookForTest(std::function<int(const char16_t*, const char16_t*, UINT)> hook) {
  g_messageBoxHook = std::move(hook);
}

// Sends a made-up event through the same signal handlers as a real one. Does nothing until the
// dialog's widget is realized.
void InjectPointerForTest(HWND dialog, PointerEvent kind, int x, int y) {
  if (!dialog || !dialog->widget) return;
  GdkWindow* window = gtk_widget_get_window(dialog->widget);
  if (!window) return;
  GdkEventType type = GDK_MOTION_NOTIFY;
  switch (kind) {
    case PointerEvent::Move: type = GDK_MOTION_NOTIFY; break;
    case PointerEvent::Press: type = GDK_BUTTON_PRESS; break;
    case PointerEvent::Release: type = GDK_BUTTON_RELEASE; break;
    case PointerEvent::Leave: type = GDK_LEAVE_NOTIFY; break;
  }
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free drops a reference to the window, so the event needs one of its own.
  event->any.window = GDK_WINDOW(g_object_ref(window));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (seat) gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  switch (kind) {
    case PointerEvent::Move:
      event->motion.x = x;
      event->motion.y = y;
      break;
    case PointerEvent::Press:
    case PointerEvent::Release:
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      // A real release still reports the button as held; SendMouse removes the bit.
      if (kind == PointerEvent::Release) event->button.state = GDK_BUTTON1_MASK;
      break;
    case PointerEvent::Leave:
      event->crossing.x = x;
      event->crossing.y = y;
      event->crossing.mode = GDK_CROSSING_NORMAL;
      event->crossing.detail = GDK_NOTIFY_ANCESTOR;
      break;
  }
  gtk_widget_event(dialog->widget, event);
  gdk_event_free(event);
}

void InjectKeyForTest(HWND dialog, UINT virtualKey) {
  if (!dialog || !dialog->widget) return;
  GdkWindow* window = gtk_widget_get_window(dialog->widget);
  if (!window) return;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  // Keys other than Escape and Return become 0, which OnKey leaves alone.
  event->key.keyval = virtualKey == VK_ESCAPE ? GDK_KEY_Escape : virtualKey == VK_RETURN ? GDK_KEY_Return : 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (seat) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_widget_event(dialog->widget, event);
  gdk_event_free(event);
}

// Takes the path of a close request from the window manager: OnDelete, then WM_CLOSE.
void InjectCloseForTest(HWND dialog) {
  if (!dialog || !dialog->widget) return;
  GdkWindow* window = gtk_widget_get_window(dialog->widget);
  if (!window) return;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(window));
  gtk_widget_event(dialog->widget, event);
  gdk_event_free(event);
}

// Changes only the flag, not the real window; the next drawing then behaves as if minimised.
void SetIconicForTest(HWND dialog, bool iconic) {
  if (dialog) dialog->iconic = iconic;
}

// Draws the dialog into memory and answers pixels in the form DecodedBmp uses, so the two can be
// compared directly. An empty result comes with width and height 0.
std::vector<std::uint32_t> RenderWindowForTest(HWND dialog, int* width, int* height) {
  std::vector<std::uint32_t> pixels;
  *width = *height = 0;
  if (!dialog || !dialog->widget) return pixels;
  // Lay out what changed since the last frame (pictures set, controls moved) before drawing.
  gtk_container_check_resize(GTK_CONTAINER(dialog->widget));
  const int w = gtk_widget_get_allocated_width(dialog->widget);
  const int h = gtk_widget_get_allocated_height(dialog->widget);
  // A width or height of 1 is what a widget reports before it has been laid out.
  if (w <= 1 || h <= 1) return pixels;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(dialog->widget, cr);
  cairo_destroy(cr);
  // Drawing must be flushed before the surface's memory is read. Its fourth byte is unused in this
  // format, so the copy below masks it off.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  pixels.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[static_cast<std::size_t>(y) * w + x] =
          reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] & 0xFFFFFFu;
  cairo_surface_destroy(surface);
  *width = w;
  *height = h;
  return pixels;
}

// False also when the capture is held but the grab was refused.
bool HasPointerGrabForTest() { return g_grabbed; }

bool DialogEndedForTest(HWND dialog) { return dialog && dialog->ended; }

}  // namespace gui
