/*
 * Plays the installer's part for a plug-in library. Run opens a Host, loads the library and calls
 * its Play and Stop around a loop that composes and presents the window. The plug-in works through
 * the callbacks in each InstallerWindow record: the record's host field leads back to its
 * HostChild, and g_host leads to the Host. Callbacks and Compose meet in the child list under
 * m_mutex, which lets the plug-in present from its own thread.
 */
#include "tools/wyxhost/host.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/png_image.h"
#include "platform/os/library.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

namespace wyxhost {
namespace {

constexpr const char* kClassName = "WyxHostInstaller";
constexpr std::uint32_t kBackground = 0xFF30384Au;
constexpr std::uint32_t kDialog = 0xFFC8C8C8u;
constexpr std::uint32_t kList = 0xFFFFFFFFu;
constexpr std::uint32_t kListRow = 0xFFD8E0F0u;

// The static callbacks get no Host argument and find it here. Open sets it once the window exists
// and the destructor clears it; while it is null the callbacks do nothing.
Host* g_host = nullptr;  // the window procedure's host

os::LRESULT HostProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  if (message == os::WM_CLOSE) {
    // The posted quit message makes PresentAndPump answer false. The window itself stays until the
    // Host's destructor, because the message does not reach DefWindowProc.
    os::PostQuitMessage(0);
    return 0;
  }
  return os::DefWindowProc(window, message, wparam, lparam);
}

HostChild* ChildOf(InstallerWindow* window) { return window ? static_cast<HostChild*>(window->host) : nullptr; }

// Clips the rectangle to the picture, so callers may pass positions outside it: x = -4 with width
// 10 fills columns 0 to 5.
void FillRect(std::vector<std::uint32_t>& picture, int pictureWidth, int pictureHeight, int x, int y, int width,
              int height, std::uint32_t colour) {
  for (int row = std::max(y, 0); row < std::min(y + height, pictureHeight); ++row)
    for (int column = std::max(x, 0); column < std::min(x + width, pictureWidth); ++column)
      picture[static_cast<std::size_t>(row) * pictureWidth + column] = colour;
}

}  // namespace

Host::Host() {
  m_installer.className = kClassName;
  m_installer.title = "Installer";
  m_installer.visible = true;
  FillRecord(m_installer);
}

Host::~Host() {
  if (m_window) os::DestroyWindow(m_window);
  if (g_host == this) g_host = nullptr;
}

void Host::FillRecord(HostChild& child) {
  child.record.size = sizeof(InstallerWindow);
  // This points into the child's own string, so className must be set before the call and neither
  // it nor the child may move or change afterwards.
  child.record.className = child.className.c_str();
  child.record.host = &child;
  child.record.createChild = &Host::CreateChild;
  child.record.findChild = &Host::FindChild;
  child.record.show = &Host::Show;
  child.record.move = &Host::Move;
  child.record.destroy = &Host::Destroy;
  child.record.present = &Host::Present;
}

bool Host::Open(int width, int height) {
  m_width = width;
  m_height = height;
  m_installer.width = width;
  m_installer.height = height;
  if (!os::InitPlatform()) return false;
  os::RegisterWindowClass(kClassName, &HostProc);
  m_window = os::CreateWindow(kClassName, "WyxHost", 0, 0, 0, width, height);
  if (!m_window) return false;
  // Set before the fake controls are added and before any plug-in is loaded, so the callbacks work
  // from the first call.
  g_host = this;
  os::ShowWindow(m_window, 1);
  // The installer's file page: a dialog holding the file list.
  HostChild* dialog = AddChild(&m_installer, "#32770", "", 16, 16, width - 32, height - 32, true);
  dialog->colour = kDialog;
  // At 640 x 480 the dialog is 608 x 448 and the list 584 x 360, which leaves 12 pixels at either
  // side and 48 below.
  HostChild* list = AddChild(dialog, "SysListView32", "", 12, 40, width - 56, height - 120, true);
  list->colour = kList;
  return true;
}

HostChild* Host::AddChild(HostChild* parent, const char* className, const char* title, int x, int y, int width,
                          int height, bool visible) {
  auto child = std::make_unique<HostChild>();
  child->className = className ? className : "";
  child->title = title ? title : "";
  child->parent = parent;
  child->x = x;
  child->y = y;
  // Negative sizes become 0, since width times height is later computed as an unsigned size.
  child->width = std::max(width, 0);
  child->height = std::max(height, 0);
  child->visible = visible;
  FillRecord(*child);
  HostChild* raw = child.get();
  // The child is private to this call until now, so only the insertion needs the lock. The raw
  // pointer stays good when the vector grows, because only the owning pointers move.
  const std::lock_guard lock(m_mutex);
  m_children.push_back(std::move(child));
  return raw;
}

InstallerWindow* Host::CreateChild(InstallerWindow* parent, const char* className, const char* title, int x, int y,
                                   int width, int height, int visible) {
  HostChild* owner = ChildOf(parent);
  if (!owner || !g_host) return nullptr;
  return &g_host->AddChild(owner, className, title, x, y, width, height, visible != 0)->record;
}

InstallerWindow* Host::FindChild(InstallerWindow* parent, const char* className) {
  HostChild* owner = ChildOf(parent);
  if (!owner || !g_host || !className) return nullptr;
  const std::lock_guard lock(g_host->m_mutex);
  // Searches direct children only, oldest first. The list is found under the dialog, not under the
  // installer window.
  for (const auto& child : g_host->m_children)
    if (child->parent == owner && !child->destroyed && child->className == className) return &child->record;
  return nullptr;
}

void Host::Show(InstallerWindow* window, int visible) {
  HostChild* child = ChildOf(window);
  if (!child || !g_host) return;
  const std::lock_guard lock(g_host->m_mutex);
  child->visible = visible != 0;
  g_host->m_changed.notify_all();
}

void Host::Move(InstallerWindow* window, int x, int y, int width, int height) {
  HostChild* child = ChildOf(window);
  if (!child || !g_host) return;
  const std::lock_guard lock(g_host->m_mutex);
  child->x = x;
  child->y = y;
  child->width = std::max(width, 0);
  child->height = std::max(height, 0);
  // Even a move that keeps the size resets the picture to opaque black until the next present.
  child->pixels.assign(static_cast<std::size_t>(child->width) * child->height, 0xFF000000u);
}

void Host::Destroy(InstallerWindow* window) {
  HostChild* child = ChildOf(window);
  if (!child || !g_host) return;
  const std::lock_guard lock(g_host->m_mutex);
  // The child is only marked, not freed, so a record the plug-in still holds points at live
  // memory. Its own children vanish with it, as Compose checks every parent.
  child->destroyed = true;
  child->visible = false;
  g_host->m_changed.notify_all();
}

void Host::Present(InstallerWindow* window, const void* pixels, int pitch, int x, int y, int width, int height) {
  HostChild* child = ChildOf(window);
  if (!child || !g_host || !pixels) return;
  const std::lock_guard lock(g_host->m_mutex);
  if (child->destroyed) return;
  // Sizes differ on the first present after creation, when no pixels exist yet.
  if (child->pixels.size() != static_cast<std::size_t>(child->width) * child->height)
    child->pixels.assign(static_cast<std::size_t>(child->width) * child->height, 0xFF000000u);
  const auto* source = static_cast<const std::uint8_t*>(pixels);
  for (int row = std::max(y, 0); row < std::min(y + height, child->height); ++row)
    for (int column = std::max(x, 0); column < std::min(x + width, child->width); ++column) {
      std::uint32_t value = 0;
      // The rectangle's coordinates index the source as well as the child, so pixels is the start
      // of the whole image, not of the rectangle. With a pitch of 400, column 10 of row 2 is read
      // at byte 840. memcpy avoids any alignment demand on the source.
      std::memcpy(&value, source + static_cast<std::size_t>(row) * pitch + static_cast<std::size_t>(column) * 4, 4);
      child->pixels[static_cast<std::size_t>(row) * child->width + column] = value | 0xFF000000u;
    }
  ++child->presents;
  g_host->m_changed.notify_all();
}

std::vector<std::uint32_t> Host::Compose() {
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(m_width) * m_height, kBackground);
  const std::lock_guard lock(m_mutex);
  // Children are painted in creation order, so later ones cover earlier ones.
  for (const auto& child : m_children) {
    // Shown only when it and every parent are shown; positions add up.
    bool shown = child->visible && !child->destroyed;
    int x = child->x;
    int y = child->y;
    // The list at (12, 40) in the dialog at (16, 16) lands at (28, 56). The walk ends at the
    // installer window, whose own position is the picture's origin.
    for (HostChild* p = child->parent; p && p != &m_installer; p = p->parent) {
      shown = shown && p->visible && !p->destroyed;
      x += p->x;
      y += p->y;
    }
    if (!shown) continue;
    if (child->className == "SysListView32") {
      FillRect(picture, m_width, m_height, x, y, child->width, child->height, kList);
      // Bars 10 pixels high stand for files, one every 24 pixels; a list 360 high gets 15, the
      // last at 344.
      for (int row = 8; row + 10 < child->height; row += 24)
        FillRect(picture, m_width, m_height, x + 6, y + row, child->width - 12, 10, kListRow);
    } else if (child->colour) {
      FillRect(picture, m_width, m_height, x, y, child->width, child->height, child->colour);
    } else if (child->pixels.size() == static_cast<std::size_t>(child->width) * child->height) {
      for (int row = 0; row < child->height; ++row)
        for (int column = 0; column < child->width; ++column) {
          const int px = x + column;
          const int py = y + row;
          if (px >= 0 && py >= 0 && px < m_width && py < m_height)
            picture[static_cast<std::size_t>(py) * m_width + px] =
                child->pixels[static_cast<std::size_t>(row) * child->width + column];
        }
    }
  }
  return picture;
}

std::vector<HostChild> Host::Children() {
  const std::lock_guard lock(m_mutex);
  std::vector<HostChild> copies;
  // In a copy, parent, record.host and record.className still point at the original objects, so
  // copies are for reading and must not outlive the Host.
  for (const auto& child : m_children) copies.push_back(*child);
  return copies;
}

bool Host::WaitForChildren(const std::function<bool(const std::vector<HostChild>&)>& holds,
                           std::uint32_t milliseconds) {
  std::unique_lock lock(m_mutex);
  // holds runs with m_mutex held, so it must not call Host methods that lock it, such as Children
  // or Compose. It is asked once before any waiting and a last time when the time is up.
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
    std::vector<HostChild> copies;
    for (const auto& child : m_children) copies.push_back(*child);
    return holds(copies);
  });
}

bool Host::PresentAndPump() {
  const std::vector<std::uint32_t> picture = Compose();
  os::PresentPixels(m_window, picture.data(), m_width, m_height, m_width * 4);
  os::Msg message{};
  // Empties the whole queue for each picture, and stops at once on a quit message.
  while (os::PeekMessage(&message, true)) {
    if (message.message == os::WM_QUIT) return false;
    os::TranslateMessage(message);
    os::DispatchMessage(message);
  }
  return true;
}

InstallerStackNode* PushStrings(const std::vector<std::string>& strings) {
  InstallerStackNode* top = nullptr;
  // Pushing in reverse leaves the first string on top: for a, b the node of b is made first and a
  // then points to it. If an allocation fails, the stack holds only the strings pushed so far,
  // which are the later ones.
  for (auto it = strings.rbegin(); it != strings.rend(); ++it) {
    auto* node = static_cast<InstallerStackNode*>(std::malloc(offsetof(InstallerStackNode, text) + it->size() + 1));
    if (!node) break;
    std::memcpy(node->text, it->c_str(), it->size() + 1);
    node->next = top;
    top = node;
  }
  return top;
}

void FreeStrings(InstallerStackNode* top) {
  while (top) {
    // The link is read before its node is freed.
    InstallerStackNode* next = top->next;
    std::free(top);
    top = next;
  }
}

int Run(const RunOptions& options) {
  Host host;
  if (!host.Open(options.width, options.height)) {
    PC_LOG(Error, "wyxhost", "no window");
    return 1;
  }
  os::LibraryHandle library = os::LoadLibrary(options.library.c_str());
  if (!library) return 1;
  auto play = reinterpret_cast<PluginFunction>(os::GetProcAddress(library, "Play"));
  auto stop = reinterpret_cast<PluginFunction>(os::GetProcAddress(library, "Stop"));
  if (!play || !stop) {
    PC_LOG(Error, "wyxhost", "%s does not export Play and Stop", options.library.c_str());
    os::FreeLibrary(library);
    return 1;
  }
  InstallerStackNode* stack = PushStrings(options.arguments);
  char variables[1024] = {};
  // The stack goes by address, so the plug-in can change its top; FreeStrings later frees what is
  // left.
  play(host.Installer(), 1024, variables, &stack, nullptr);
  // Waits in steps of one frame time (the pacing of the window, not of the video).
  const std::int64_t frequency = os::QueryPerformanceFrequency();
  const std::int64_t start = os::QueryPerformanceCounter();
  std::vector<std::uint32_t> last = host.Compose();
  // Ticks become milliseconds: at 10,000,000 ticks per second, 25,000,000 ticks are 2500, so a
  // 3000 ms run goes on.
  while ((os::QueryPerformanceCounter() - start) * 1000 / frequency < options.milliseconds) {
    if (!host.PresentAndPump()) break;
    // Kept from before stop, so the screenshot shows the playback and not what stop leaves behind.
    last = host.Compose();
    os::Sleep(16);
  }
  // Stop has to come before the unload, while the library's code is still there to run.
  stop(host.Installer(), 1024, variables, &stack, nullptr);
  os::FreeLibrary(library);
  FreeStrings(stack);
  if (const char* screenshot = std::getenv("PLAYCORE_SCREENSHOT"); screenshot && *screenshot)
    d3d9::SavePng(screenshot, last.data(), host.Width(), host.Height(), host.Width() * 4, false);
  return 0;
}

}  // namespace wyxhost
