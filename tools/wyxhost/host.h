#pragma once
// A small installer host for the video plug-in: its installer window is a
// platform window (SDL on a desktop, headless otherwise) with a fake file
// list ("#32770" holding "SysListView32", drawn as a panel); children of the
// plug-in convention are composed into it and shown with os::PresentPixels.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/installer/installer_plugin.h"

namespace os {
struct WindowTag;
}

namespace wyxhost {

// One window of the convention: the installer window or a child.
struct HostChild {
  InstallerWindow record{};
  std::string className;
  std::string title;
  HostChild* parent = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
  bool destroyed = false;
  std::uint32_t presents = 0;
  std::vector<std::uint32_t> pixels;  // width x height, what was presented (video children)
  std::uint32_t colour = 0;           // the panel colour of the fake controls
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The platform window of the installer (width x height) and its fake file list.
  bool Open(int width, int height);
  InstallerWindow* Installer() { return &m_installer.record; }

  // The installer window with its shown children, 32-bit X8R8G8B8.
  std::vector<std::uint32_t> Compose();
  // Composes and presents; false once the window was closed.
  bool PresentAndPump();

  // Snapshots of the children (tests): copies taken under the lock.
  std::vector<HostChild> Children();
  // Waits up to `milliseconds` until `holds` answers true for the children,
  // asked again at every present, show and destroy; false when time ran out.
  bool WaitForChildren(const std::function<bool(const std::vector<HostChild>&)>& holds, std::uint32_t milliseconds);
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Callbacks of the convention.
  static InstallerWindow* CreateChild(InstallerWindow* parent, const char* className, const char* title, int x, int y,
                                      int width, int height, int visible);
  static InstallerWindow* FindChild(InstallerWindow* parent, const char* className);
  static void Show(InstallerWindow* window, int visible);
  static void Move(InstallerWindow* window, int x, int y, int width, int height);
  static void Destroy(InstallerWindow* window);
  static void Present(InstallerWindow* window, const void* pixels, int pitch, int x, int y, int width, int height);

 private:
  HostChild* AddChild(HostChild* parent, const char* className, const char* title, int x, int y, int width,
                      int height, bool visible);
  void FillRecord(HostChild& child);

  std::mutex m_mutex;  // guards every child (present comes from the plug-in's thread)
  std::condition_variable m_changed;  // a child was presented, shown or destroyed
  HostChild m_installer;
  std::vector<std::unique_ptr<HostChild>> m_children;  // kept until the host goes: records stay valid
  os::WindowTag* m_window = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// Pushes strings on a stack of the convention, the first string on top.
InstallerStackNode* PushStrings(const std::vector<std::string>& strings);
void FreeStrings(InstallerStackNode* top);

struct RunOptions {
  std::string library;
  std::vector<std::string> arguments;
  std::uint32_t milliseconds = 3000;
  int width = 640;
  int height = 480;
};
// Loads the library, plays, waits the given time or until the window closes,
// stops, unloads. The last picture goes to PLAYCORE_SCREENSHOT when set.
// Answers the process exit code.
int Run(const RunOptions& options);

}  // namespace wyxhost
