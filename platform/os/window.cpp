// The process-wide message queue and the window records. Backends feed native events into
// the queue through PostMessage; everything here is backend-neutral.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/detail/backend.h"
#include "platform/os/detail/instance_lock.h"
#include "platform/os/detail/signals.h"
#include "platform/os/detail/window_state.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

namespace os {
namespace {

// RegisterWindowClass refuses a null procedure, so each entry has a callable one. The name is a
// copy, so the caller's string may go away.
struct WindowClass {
  std::string name;
  WndProc proc;
};

// Guards everything in it; the condition wakes a blocked GetMessage on every post.
struct Queue {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<Msg> messages;
  bool quit = false;  // WM_QUIT pending: answered once the queue is empty
  int quitCode = 0;
  std::vector<WindowClass> classes;
  std::vector<WindowTag*> windows;  // creation order; front is the main window
  // Set by CreateWindow when it finds this null, and cleared when that window is destroyed.
  // Windows still open are not promoted; the next one created takes the role.
  WindowTag* mainWindow = nullptr;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Caller holds queue.lock. The handle is compared by address and not dereferenced, so this may be
// asked about a window that is already deleted; null is not in the list and answers false.
bool IsLiveLocked(const Queue& queue, WindowHandle window) {
  return std::find(queue.windows.begin(), queue.windows.end(), window) != queue.windows.end();
}

// Caller holds queue.lock, which is not re-entrant, so nothing called from here may post or take
// the lock again. With remove false the message stays and the key state does not move.
bool TakeMessageLocked(Queue& queue, Msg* msg, bool remove) {
  if (!queue.messages.empty()) {
    *msg = queue.messages.front();
    if (remove) {
      queue.messages.pop_front();
      // The synchronous key state moves on as each key message is handed out.
      input::AdvanceKeyState(msg->message, msg->wParam, msg->lParam);
    }
    return true;
  }
  // Quit is a flag rather than a queue entry, so messages posted even after PostQuitMessage are
  // still handed out before WM_QUIT.
  if (queue.quit) {
    *msg = Msg{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

// Call this without queue.lock held: backends deliver native events through PostMessage, which
// takes that lock and would deadlock.
void PumpIfPlatformThread() {
  detail::PlatformBackend& backend = detail::ActiveBackend();
  if (detail::IsPlatformThread()) backend.Pump();
}

// Cursor display counter (ShowCursor): shown while >= 0.
std::atomic<int> g_cursorCount{0};
std::atomic<bool> g_cursorClipped{false};

// The latest presented picture, shared by the presenting threads and the platform thread under its
// own lock. Rows are packed without padding, so pixels holds width * height entries.
struct Frame {
  std::mutex lock;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  WindowHandle window = nullptr;
  // Goes up by one for each kept frame. A viewer compares it with the last value it saw; one that
  // starts at 0 finds nothing new until the first frame.
  std::uint64_t serial = 0;
  // Frames announced by ExpectFrame and those handed over since.
  std::uint64_t expected = 0, handed = 0;
  std::condition_variable arrived;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

}  // namespace

namespace detail {

// The answer is a snapshot, since the lock is released on return. Using the window afterwards
// relies on windows being destroyed on the platform thread that also makes the window calls.
bool IsLiveWindow(WindowHandle window) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  return window && IsLiveLocked(queue, window);
}

WindowHandle MainWindow() {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  return queue.mainWindow;
}

// The visitor runs under the frame lock, so the pixel pointer holds for the duration of the call
// and the visitor must not present or copy frames itself. Locks nest here as frame, then queue;
// taking them in the opposite order elsewhere could deadlock.
bool VisitNewFrame(std::uint64_t* serial, FrameVisitor visit, void* context) {
  Frame& frame = TheFrame();
  std::lock_guard<std::mutex> guard(frame.lock);
  // Skipped frames are not replayed: a viewer at serial 3 that finds 6 gets frame 6 alone. The
  // serial is stored before the window check, so a frame for a destroyed window is passed over
  // once and not looked at again.
  if (frame.serial == *serial || frame.pixels.empty()) return false;
  *serial = frame.serial;
  if (!IsLiveWindow(frame.window)) return false;
  visit(context, frame.window, frame.pixels.data(), frame.width, frame.height);
  return true;
}

}  // namespace detail

// Unlike GetMessage, this answers true for WM_QUIT as well, so a peeking loop has to test the
// message id itself. Taking it with remove clears the pending quit.
bool PeekMessage(Msg* msg, bool remove) {
  if (!msg) return false;
  PumpIfPlatformThread();
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  return TakeMessageLocked(queue, msg, remove);
}

// A time-out also returns true, with gotMessage false and msg untouched, so callers using a finite
// time must check gotMessage before dispatching. A null msg returns false, the same answer as
// WM_QUIT.
bool GetMessageTimeout(Msg* msg, std::uint32_t milliseconds, bool* gotMessage) {
  if (gotMessage) *gotMessage = false;
  if (!msg) return false;
  detail::PlatformBackend& backend = detail::ActiveBackend();
  const bool pumps = detail::IsPlatformThread() && backend.PumpIntervalMs() != INFINITE_WAIT;
  // Taken once, outside the loop, so that wakes for pumping do not restart the caller's time-out.
  const auto start = std::chrono::steady_clock::now();
  Queue& queue = TheQueue();
  for (;;) {
    if (detail::IsPlatformThread()) backend.Pump();
    std::unique_lock<std::mutex> guard(queue.lock);
    if (TakeMessageLocked(queue, msg, true)) {
      if (gotMessage) *gotMessage = true;
      return msg->message != WM_QUIT;
    }
    if (milliseconds == INFINITE_WAIT) {
      // The idle step runs unlocked so that posts can get through. One may arrive in that gap,
      // hence the second look at the queue after locking again.
      guard.unlock();
      if (backend.IdleStep()) continue;
      guard.lock();
      if (!queue.messages.empty() || queue.quit) continue;
    }
    // Wait for a post, but come back to pump native events when the backend has any.
    std::uint32_t wait = milliseconds;
    // With a time-out of 100 ms and 30 ms gone, 70 remain; a pump interval of 10 then shortens
    // this wait to 10. A time-out of 0 returns here on the first pass, after one pump and one look
    // at the queue.
    if (milliseconds != INFINITE_WAIT) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= static_cast<long long>(milliseconds)) return true;
      wait = milliseconds - static_cast<std::uint32_t>(elapsed);
    }
    if (pumps) wait = std::min(wait, backend.PumpIntervalMs());
    // Tested under the lock before sleeping and after each wake, so neither an earlier post nor a
    // spurious wake is mistaken.
    auto ready = [&queue] { return !queue.messages.empty() || queue.quit; };
    // INFINITE_WAIT needs its own branch, because as a plain number of milliseconds it would end
    // after about 49 days.
    if (wait == INFINITE_WAIT) {
      queue.posted.wait(guard, ready);
    } else {
      queue.posted.wait_for(guard, std::chrono::milliseconds(wait), ready);
    }
  }
}

bool GetMessage(Msg* msg) { return GetMessageTimeout(msg, INFINITE_WAIT, nullptr); }

// Character messages come from the backend's text events, so there is nothing to translate.
void TranslateMessage(const Msg&) {}

// The procedure runs without the queue lock, so it may post messages or destroy windows. Messages
// without a window, or whose window has gone, answer 0.
LRESULT DispatchMessage(const Msg& msg) {
  if (!detail::IsLiveWindow(msg.window)) return 0;
  return msg.window->proc ? msg.window->proc(msg.window, msg.message, msg.wParam, msg.lParam) : 0;
}

// A null window is accepted and queued without a target, which DispatchMessage then ignores; a
// destroyed window is refused.
bool PostMessage(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  if (window && !IsLiveLocked(queue, window)) return false;
  queue.messages.push_back(Msg{window, message, wparam, lparam});
  queue.posted.notify_all();
  return true;
}

// A second call before WM_QUIT is taken replaces the exit code; it does not queue a second quit.
void PostQuitMessage(int exitCode) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.quit = true;
  queue.quitCode = exitCode;
  queue.posted.notify_all();
}

// Calls the procedure directly on the calling thread, ahead of anything queued, and does not
// advance the synchronous key state.
LRESULT SendMessage(WindowHandle window, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
  if (!detail::IsLiveWindow(window) || !window->proc) return 0;
  return window->proc(window, message, wparam, lparam);
}

// After WM_CLOSE the handle is deleted, so a procedure that passes the message here must not touch
// the window afterwards.
LRESULT DefWindowProc(WindowHandle window, std::uint32_t message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

bool RegisterWindowClass(const char* className, WndProc proc) {
  if (!className || !proc) return false;
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  for (const WindowClass& c : queue.classes)
    if (c.name == className) return false;
  queue.classes.push_back(WindowClass{className, proc});
  return true;
}

// Windows already created from the class keep working, because CreateWindow copied the procedure
// into each of them.
bool UnregisterWindowClass(const char* className) {
  if (!className) return false;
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

// The position arguments are ignored, and no message is sent to the procedure during creation.
WindowHandle CreateWindow(const char* className, const char* title, std::uint32_t style, int, int, int width,
                          int height) {
  if (!className || width < 0 || height < 0) return nullptr;
  detail::PlatformBackend& backend = detail::ActiveBackend();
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
  // The window is not listed yet, so a failure can simply delete it. It also means that events
  // posted to it from inside this call are refused.
  if (!backend.CreateNativeWindow(window)) {
    delete window;
    return nullptr;
  }
  // Taken after the native window exists, so the failure path above has no lock to give back.
  window->lockFd = detail::AcquireInstanceLock(className, window->title.c_str());
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.windows.push_back(window);
    if (!queue.mainWindow) queue.mainWindow = window;
  }
  detail::WatchTerminationSignals();
  return window;
}

// The window is unlisted first, so later posts and a second destroy fail while the rest is torn
// down. The memory goes last because the backend and the lock release still read the record.
bool DestroyWindow(WindowHandle window) {
  if (!window) return false;
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    const auto it = std::find(queue.windows.begin(), queue.windows.end(), window);
    if (it == queue.windows.end()) return false;
    queue.windows.erase(it);
    if (queue.mainWindow == window) queue.mainWindow = nullptr;
    // Messages still queued for the window go with it.
    std::erase_if(queue.messages, [window](const Msg& m) { return m.window == window; });
  }
  detail::ActiveBackend().DestroyNativeWindow(window);
  detail::ReleaseInstanceLock(window->lockFd);
  {
    // A frame for this window must not be uploaded to a later window at the same address.
    Frame& frame = TheFrame();
    std::lock_guard<std::mutex> guard(frame.lock);
    // The pixels stay, so CopyLastPresentedFrame still works after the window is gone.
    if (frame.window == window) frame.window = nullptr;
  }
  if (input::GetFocusWindow() == window) input::SetFocusWindow(nullptr);
  delete window;
  return true;
}

void ShowWindow(WindowHandle window, int showCommand) {
  if (!detail::IsLiveWindow(window)) return;
  detail::ActiveBackend().ShowNativeWindow(window, showCommand);
  const bool minimising =
      showCommand == SW_HIDE || showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINNOACTIVE;
  // Minimising does not use up the first activation: SW_SHOWMINIMIZED followed by SW_RESTORE
  // activates on the second call.
  if (minimising || window->shown) return;
  window->shown = true;
  // Input learns the size and focus before the messages go out, so the procedure already finds
  // them in place.
  input::SetClientSize(window, window->width, window->height);
  input::SetFocusWindow(window);
  SendMessage(window, WM_ACTIVATEAPP, 1, 0);
  SendMessage(window, WM_SIZE, SIZE_RESTORED, MakeSizeLParam(window->width, window->height));
}

void UpdateWindow(WindowHandle window) {
  if (detail::IsLiveWindow(window) && detail::IsPlatformThread()) detail::ActiveBackend().Pump();
}

bool SetWindowText(WindowHandle window, const char* text) {
  if (!detail::IsLiveWindow(window)) return false;
  // The instance lock was taken under the title given at creation and does not follow this change.
  window->title = text ? text : "";
  detail::ActiveBackend().ApplyTitle(window);
  return true;
}

void SetWindowStyle(WindowHandle window, std::uint32_t style) {
  if (!detail::IsLiveWindow(window)) return;
  window->style = style;
  detail::ActiveBackend().ApplyStyle(window);
}

// Windows have no frame here: the window is its client area.
bool AdjustWindowRect(Rect* rect, std::uint32_t) { return rect != nullptr; }

bool GetClientRect(WindowHandle window, Rect* rect) {
  if (!rect || !detail::IsLiveWindow(window)) return false;
  *rect = Rect{0, 0, window->width, window->height};
  return true;
}

// The rectangle's coordinates are not used; it only switches clipping to the main window on or
// off. Without a main window just the flag is recorded.
void ClipCursor(const Rect* rect) {
  g_cursorClipped.store(rect != nullptr);
  const WindowHandle window = detail::MainWindow();
  if (window) detail::ActiveBackend().SetCursorClip(window, rect != nullptr);
}

int ShowCursor(bool show) {
  // fetch_add answers the old count, so the step is added again to get the new one. From 0, two
  // hides give -2, and two shows are needed before the cursor is visible.
  const int count = g_cursorCount.fetch_add(show ? 1 : -1) + (show ? 1 : -1);
  detail::ActiveBackend().SetCursorVisible(count >= 0);
  return count;
}

bool FindWindow(const char* className, const char* title) {
  if (!className) return false;
  return detail::InstanceLockHeld(className, title ? title : "");
}

InstanceClaim ClaimSingleInstance(const char* className, const char* title) {
  switch (detail::ClaimInstanceLock(className ? className : "", title ? title : "")) {
    case detail::InstanceClaimResult::Claimed: return InstanceClaim::Claimed;
    case detail::InstanceClaimResult::Taken: return InstanceClaim::Taken;
    default: return InstanceClaim::Unavailable;
  }
}

void ReleaseSingleInstance(const char* className, const char* title) {
  detail::ReleaseInstanceClaim(className ? className : "", title ? title : "");
}

// The new size is readable at once through GetClientRect, while WM_SIZE waits in the queue for the
// message loop.
void ResizeWindowForTest(WindowHandle window, int width, int height) {
  if (!detail::IsLiveWindow(window) || width < 0 || height < 0) return;
  window->width = width;
  window->height = height;
  PostMessage(window, WM_SIZE, SIZE_RESTORED, MakeSizeLParam(width, height));
}

bool IsCursorShown() { return g_cursorCount.load() >= 0; }
bool IsCursorClipped() { return g_cursorClipped.load(); }

void PostMessageToMainWindow(std::uint32_t message) {
  if (const WindowHandle window = detail::MainWindow()) PostMessage(window, message, 0, 0);
}

// The message goes to the main window whatever has the focus. For scan code 0x1E, not extended,
// the lparam is 0x001E0001 on press and 0xC01E0001 on release.
void InjectKey(std::uint32_t virtualKey, bool up) {
  const WindowHandle target = detail::MainWindow();
  if (!target) return;
  const input::KeyCode code = input::KeyFromVirtualKey(virtualKey);
  PostMessage(target, up ? WM_KEYUP : WM_KEYDOWN, virtualKey, MakeKeyLParam(code.scanCode, code.extended, up));
}

namespace {

// Four bytes per pixel: a width of 640 needs a pitch of at least 2560. Padding is allowed, while a
// negative, bottom-up pitch is refused.
bool ValidFrame(const std::uint32_t* pixels, int width, int height, int pitchBytes) {
  return pixels && width > 0 && height > 0 && pitchBytes >= width * 4;
}

// Under the frame's lock: every frame expected so far has been handed over
// (or, after a few seconds, given up).
void WaitForExpectedFrames(Frame& frame, std::unique_lock<std::mutex>& lock) {
  if (frame.handed >= frame.expected) return;
  // Waiting releases the frame lock, which lets HandExpectedFrame in to raise the count.
  if (!frame.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frame.handed >= frame.expected; })) {
    PC_LOG(Warn, "os", "%llu expected frame(s) never handed over; going on without them",
           static_cast<unsigned long long>(frame.expected - frame.handed));
    // Evening the counts keeps later callers from waiting again for the same lost frames.
    frame.handed = frame.expected;
  }
}

// Under the frame's lock.
void KeepFrame(Frame& frame, WindowHandle window, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
  const std::size_t rowPixels = static_cast<std::size_t>(width);
  frame.pixels.resize(rowPixels * static_cast<std::size_t>(height));
  // Copied row by row to drop padding: with width 3 and pitch 16, row 1 is read from byte 16 and
  // written at pixel 3.
  for (int y = 0; y < height; ++y)
    std::memcpy(&frame.pixels[static_cast<std::size_t>(y) * rowPixels],
                reinterpret_cast<const unsigned char*>(pixels) + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitchBytes),
                rowPixels * 4);
  frame.width = width;
  frame.height = height;
  frame.window = window;
  ++frame.serial;
}

}  // namespace

// The window is not checked here; VisitNewFrame does that when the frame is shown. An invalid
// frame returns before any waiting.
bool PresentPixels(WindowHandle window, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
  if (!ValidFrame(pixels, width, height, pitchBytes)) return false;
  {
    Frame& frame = TheFrame();
    // This scope ends before the pump below, since showing the frame through VisitNewFrame takes
    // the same lock.
    std::unique_lock<std::mutex> lock(frame.lock);
    WaitForExpectedFrames(frame, lock);
    KeepFrame(frame, window, pixels, width, height, pitchBytes);
  }
  // On the platform thread the frame goes to the screen now; otherwise at the next pump.
  if (detail::IsPlatformThread()) detail::ActiveBackend().Pump();
  return true;
}

// Each call needs one matching HandExpectedFrame, even for a lost frame; otherwise the next
// present or copy stalls until it gives up.
void ExpectFrame() {
  Frame& frame = TheFrame();
  std::lock_guard<std::mutex> guard(frame.lock);
  ++frame.expected;
}

bool HandExpectedFrame(WindowHandle window, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
  bool kept = false;
  {
    Frame& frame = TheFrame();
    std::lock_guard<std::mutex> guard(frame.lock);
    // A frame given up on already is older than what the window shows.
    if (frame.handed < frame.expected) {
      kept = ValidFrame(pixels, width, height, pitchBytes);
      if (kept) KeepFrame(frame, window, pixels, width, height, pitchBytes);
      // Counted even when the pixels were invalid, so a lost frame does not hold up those waiting
      // behind it.
      ++frame.handed;
    }
  }
  TheFrame().arrived.notify_all();
  if (kept && detail::IsPlatformThread()) detail::ActiveBackend().Pump();
  return kept;
}

bool CopyLastPresentedFrame(std::uint32_t* pixels, int width, int height) {
  Frame& frame = TheFrame();
  std::unique_lock<std::mutex> lock(frame.lock);
  WaitForExpectedFrames(frame, lock);
  // The size must match exactly, as nothing is scaled; the caller's buffer holds width * height
  // packed pixels.
  if (!pixels || frame.pixels.empty() || width != frame.width || height != frame.height) return false;
  std::memcpy(pixels, frame.pixels.data(), frame.pixels.size() * 4);
  return true;
}

NativeWindow GetNativeWindow(WindowHandle window) {
  Queue& queue = TheQueue();
  // Held while the record is read, so DestroyWindow on another thread cannot unlist and delete it
  // in between.
  std::lock_guard<std::mutex> guard(queue.lock);
  if (!window || !IsLiveLocked(queue, window)) return {};
  const std::uintptr_t x11 = window->x11Window.load();
  return x11 ? NativeWindow{NativeWindowKind::X11, x11} : NativeWindow{};
}

void ClaimWindowPresentation(WindowHandle window, bool claimed) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  if (window && IsLiveLocked(queue, window)) window->presentationClaimed = claimed;
}

bool IsWindowPresentationClaimed(WindowHandle window) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  return window && IsLiveLocked(queue, window) && window->presentationClaimed.load();
}

}  // namespace os

namespace os {

namespace {
std::mutex g_timerLock;
TimerRequest g_lastTimer;
bool g_hasTimer = false;
}  // namespace

// One slot serves all windows, so each request replaces the last. For id 0 the answer is 1, but
// the record keeps 0.
std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t milliseconds) {
  std::lock_guard<std::mutex> guard(g_timerLock);
  g_lastTimer = TimerRequest{window, id, milliseconds};
  g_hasTimer = true;
  return id ? id : 1;
}

bool GetLastTimerRequest(TimerRequest* request) {
  std::lock_guard<std::mutex> guard(g_timerLock);
  if (!g_hasTimer || !request) return false;
  *request = g_lastTimer;
  return true;
}

}  // namespace os
