// Headless windowing: windows exist as records, messages go through one
// process-wide queue. The SDL backend feeds the same queue from native events.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/system.h"
#include "platform/os/window.h"

namespace os {

// Per-window record, and the object a WindowHandle points to. CreateWindow allocates it and
// DestroyWindow deletes it, so a handle must not be used after that.
struct WindowTag {
  std::string className;
  std::string title;
  std::uint32_t style = 0;
  int width = 0;
  int height = 0;
  // Copied from the class at creation, so unregistering the class later does not affect existing
  // windows.
  WndProc proc = nullptr;
  // Descriptor holding the flock on the instance file, or -1 when the file could not be opened or
  // its lock was already held.
  int lockFd = -1;
};

namespace {

struct WindowClass {
  std::string name;
  WndProc proc;
};

// All windowing state of the process. Its lock guards every field here, and it is not recursive,
// so code holding it must not call PostMessage or another function that takes it.
struct Queue {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<Msg> messages;
  // Pending quit request, kept apart from messages so that it is delivered only once the deque is
  // empty.
  bool quit = false;
  int quitCode = 0;
  std::vector<WindowClass> classes;
  // In creation order; the front entry is the target of InjectKey and PostMessageToMainWindow.
  std::vector<WindowTag*> windows;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Builds the per-user lock file name shared by CreateWindow and FindWindow. Characters other than
// letters and digits become underscores: class "Main", title "My Game" and uid 1000 give
// /tmp/playcore-Main-My_Game-1000.lock when XDG_RUNTIME_DIR is unset or empty. A null text adds
// only its dash.
std::string LockPath(const char* className, const char* title) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string path = dir && *dir ? dir : "/tmp";
  path += "/playcore-";
  for (const char* text : {className, title}) {
    for (const char* c = text; c && *c; ++c) path += (std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
    path += '-';
  }
  path += std::to_string(getuid());
  path += ".lock";
  return path;
}

// The caller must hold queue.lock. Queued messages go first; WM_QUIT is then made up from the
// flag, which is cleared so that one request yields one WM_QUIT.
bool TakeMessage(Queue& queue, Msg* msg) {
  if (!queue.messages.empty()) {
    *msg = queue.messages.front();
    queue.messages.pop_front();
    return true;
  }
  if (queue.quit) {
    *msg = Msg{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
    queue.quit = false;
    return true;
  }
  return false;
}

}  // namespace

bool PeekMessage(Msg* msg, bool remove) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  // Peeking without removal copies what TakeMessage would return but leaves both the deque and the
  // quit flag as they are.
  if (!remove) {
    if (!queue.messages.empty()) {
      *msg = queue.messages.front();
      return true;
    }
    if (queue.quit) {
      *msg = Msg{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
      return true;
    }
    return false;
  }
  return TakeMessage(queue, msg);
}

// Returns false only for WM_QUIT. A timeout returns true and leaves msg untouched, so a caller
// with a finite timeout needs gotMessage to tell the two apart.
bool GetMessageTimeout(Msg* msg, std::uint32_t milliseconds, bool* gotMessage) {
  Queue& queue = TheQueue();
  std::unique_lock<std::mutex> guard(queue.lock);
  auto ready = [&queue] { return !queue.messages.empty() || queue.quit; };
  bool got;
  // This value means wait without limit, so it must not reach wait_for as a duration.
  if (milliseconds == 0xFFFFFFFFu) {
    queue.posted.wait(guard, ready);
    got = true;
  } else {
    got = queue.posted.wait_for(guard, std::chrono::milliseconds(milliseconds), ready);
  }
  if (gotMessage) *gotMessage = got;
  if (!got) return true;
  TakeMessage(queue, msg);
  return msg->message != WM_QUIT;
}

bool GetMessage(Msg* msg) { return GetMessageTimeout(msg, 0xFFFFFFFFu, nullptr); }

void TranslateMessage(const Msg&) {}

// Runs the window procedure on the calling thread without the queue lock, so the procedure may
// post messages or destroy its window. Messages without a window are dropped with result 0.
LRESULT DispatchMessage(const Msg& msg) {
  if (!msg.window || !msg.window->proc) return 0;
  return msg.window->proc(msg.window, msg.message, msg.wParam, msg.lParam);
}

bool PostMessage(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.messages.push_back(Msg{window, message, wparam, lparam});
  queue.posted.notify_all();
  return true;
}

// Sets a flag instead of queueing, so messages posted before WM_QUIT is fetched still come out
// first. A second call before then replaces the exit code.
void PostQuitMessage(int exitCode) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.quit = true;
  queue.quitCode = exitCode;
  queue.posted.notify_all();
}

// Bypasses the queue: the procedure has finished by the time this returns, ahead of any messages
// still queued.
LRESULT SendMessage(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
  if (!window || !window->proc) return 0;
  return window->proc(window, message, wparam, lparam);
}

// Closing destroys the window by default, so a procedure that passes WM_CLOSE here must not touch
// the handle afterwards.
LRESULT DefWindowProc(WindowHandle window, std::uint32_t message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

bool RegisterWindowClass(const char* className, WndProc proc) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  for (const WindowClass& c : queue.classes)
    if (c.name == className) return false;
  queue.classes.push_back(WindowClass{className, proc});
  return true;
}

bool UnregisterWindowClass(const char* className) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  for (auto it = queue.classes.begin(); it != queue.classes.end(); ++it) {
    if (it->name == className) {
      queue.classes.erase(it);
      return true;
    }
  }
  return false;
}

// Returns null if the class is unknown or has no procedure. The position arguments are ignored.
// Failing to get the instance lock does not stop the window from being created.
WindowHandle CreateWindow(const char* className, const char* title, std::uint32_t style, int, int, int width,
                          int height) {
  Queue& queue = TheQueue();
  WndProc proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    for (const WindowClass& c : queue.classes)
      if (c.name == className) proc = c.proc;
  }
  if (!proc) return nullptr;
  auto* window = new WindowTag();
  window->className = className;
  window->title = title ? title : "";
  window->style = style;
  window->width = width;
  window->height = height;
  window->proc = proc;
  // The lock file marks this instance as running for FindWindow in other processes.
  const std::string path = LockPath(className, title);
  // Close-on-exec keeps a launched child program from inheriting the descriptor, which would hold
  // the lock after this window is gone.
  window->lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (window->lockFd >= 0 && flock(window->lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(window->lockFd);
    window->lockFd = -1;
  }
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.windows.push_back(window);
  }
  // A new window comes up focused with its client size, as a shown window does.
  PostMessage(window, WM_ACTIVATEAPP, 1, 0);
  return window;
}

bool DestroyWindow(WindowHandle window) {
  if (!window) return false;
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    bool found = false;
    for (auto it = queue.windows.begin(); it != queue.windows.end(); ++it) {
      if (*it == window) {
        queue.windows.erase(it);
        found = true;
        break;
      }
    }
    // An unknown or already destroyed handle stops here, before anything is dereferenced or
    // deleted.
    if (!found) return false;
    // Messages still queued for the window go with it.
    for (auto it = queue.messages.begin(); it != queue.messages.end();)
      it = it->window == window ? queue.messages.erase(it) : it + 1;
  }
  // Closing the descriptor releases the flock. The file itself stays on disk, which is harmless
  // because FindWindow tests the lock, not the file's existence.
  if (window->lockFd >= 0) close(window->lockFd);
  delete window;
  return true;
}

void ShowWindow(WindowHandle, int) {}
void UpdateWindow(WindowHandle) {}

bool SetWindowText(WindowHandle window, const char* text) {
  if (!window) return false;
  window->title = text ? text : "";
  return true;
}

void SetWindowStyle(WindowHandle window, std::uint32_t style) {
  if (window) window->style = style;
}

// Windows have no frame, so the client rectangle is already the window rectangle and stays
// unchanged.
bool AdjustWindowRect(Rect* rect, std::uint32_t) { return rect != nullptr; }

bool GetClientRect(WindowHandle window, Rect* rect) {
  if (!window || !rect) return false;
  *rect = Rect{0, 0, window->width, window->height};
  return true;
}

void ClipCursor(const Rect*) {}
int ShowCursor(bool show) { return show ? 0 : -1; }

// Probes the lock by trying to take it: failure means a live window holds it. There is no O_CREAT,
// so a missing file simply means no such instance, and close drops the lock if the probe did get
// it.
bool FindWindow(const char* className, const char* title) {
  const std::string path = LockPath(className, title);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

void InjectKey(std::uint32_t virtualKey, bool up) {
  Queue& queue = TheQueue();
  WindowHandle target = nullptr;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (!queue.windows.empty()) target = queue.windows.front();
  }
  // Posted after the guard's scope ends, because PostMessage takes the same lock.
  if (target) PostMessage(target, up ? WM_KEYUP : WM_KEYDOWN, virtualKey, MakeKeyLParam(0, false, up));
}

}  // namespace os

namespace os {
namespace {
// Guards the frame copy below, independently of the message queue's lock.
std::mutex g_frameLock;
std::vector<std::uint32_t> g_lastFrame;
int g_lastWidth = 0, g_lastHeight = 0;
}  // namespace

// Stores the frame with row padding removed. With width 3 and a pitch of 16 bytes, row 1 is read
// from byte 16 and stored at pixel index 3. The pitch must cover at least four bytes per pixel.
bool PresentPixels(WindowHandle, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
  if (!pixels || width <= 0 || height <= 0 || pitchBytes < width * 4) return false;
  std::lock_guard<std::mutex> guard(g_frameLock);
  g_lastFrame.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(&g_lastFrame[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)],
                reinterpret_cast<const unsigned char*>(pixels) + static_cast<std::size_t>(y) * pitchBytes,
                static_cast<std::size_t>(width) * 4);
  g_lastWidth = width;
  g_lastHeight = height;
  return true;
}

// Copies only when the size matches the stored frame exactly, without scaling; pixels must have
// room for width times height values. Returns false until a frame has been presented.
bool CopyLastPresentedFrame(std::uint32_t* pixels, int width, int height) {
  std::lock_guard<std::mutex> guard(g_frameLock);
  if (g_lastFrame.empty() || width != g_lastWidth || height != g_lastHeight) return false;
  std::memcpy(pixels, g_lastFrame.data(), g_lastFrame.size() * 4);
  return true;
}

}  // namespace os

namespace os {
void PostMessageToMainWindow(std::uint32_t message) {
  Queue& queue = TheQueue();
  WindowHandle target = nullptr;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (!queue.windows.empty()) target = queue.windows.front();
  }
  // With no window open the message is dropped.
  if (target) PostMessage(target, message, 0, 0);
}
}  // namespace os
