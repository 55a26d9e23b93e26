/*
 * Holds process-wide run settings, counts presented frames and forwards display and message-box
 * requests to the active backend. The exit limit and the frame clock are read from the environment
 * on first use and then live in atomics, which tests can overwrite. A presented frame is reported
 * through NotifyFramePresented, which plays the input script, raises the count and posts WM_CLOSE
 * when the count meets the limit. A desktop mode injected by a test takes precedence over the
 * backend's. Full screen is allowed by a stored request or by the environment, which is read
 * afresh when consulted.
 */
#include "platform/os/system.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/detail/backend.h"
#include "platform/os/detail/input_script.h"
#include "platform/os/detail/window_state.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

namespace os {
namespace {

// A whole decimal number from the environment; 0 when unset or not one (logged).
std::uint32_t ReadCountSetting(const char* name, const char* what) {
  const char* value = std::getenv(name);
  if (!value || !*value) return 0;
  char* end = nullptr;
  const unsigned long count = std::strtoul(value, &end, 10);
  // Text with no digits or with trailing characters leaves end short of the terminator. The minus
  // sign is checked apart because strtoul accepts it and negates the result instead of failing.
  if (*end != '\0' || value[0] == '-' || count > 0xFFFFFFFFul) {
    PC_LOG(Warn, "os", "%s=%s is not %s; ignored", name, value, what);
    return 0;
  }
  return static_cast<std::uint32_t>(count);
}

std::atomic<std::uint32_t>& ExitLimit() {
  static std::atomic<std::uint32_t> limit{ReadCountSetting("PLAYCORE_EXIT_AFTER_FRAMES", "a frame count")};
  return limit;
}

std::atomic<std::uint32_t>& FrameClock() {
  static std::atomic<std::uint32_t> step{ReadCountSetting("PLAYCORE_FRAME_CLOCK_MS", "a number of milliseconds")};
  return step;
}
std::atomic<std::uint32_t> g_framesPresented{0};

// Guards the flag and the mode together, so a reader never sees a new flag with an old mode.
std::mutex g_testModeLock;
bool g_hasTestMode = false;
DisplayMode g_testMode;

}  // namespace

std::uint32_t ExitAfterFrames() { return ExitLimit().load(); }
std::uint32_t FramesPresented() { return g_framesPresented.load(); }
bool FrameLimitReached() {
  const std::uint32_t limit = ExitLimit().load();
  return limit != 0 && g_framesPresented.load() >= limit;
}

void NotifyFramePresented() {
  // Runs before the count rises, so FramesPresented does not yet include this frame.
  detail::PlayInputScript();
  const std::uint32_t limit = ExitLimit().load();
  // fetch_add returns the old value, hence the + 1. Comparing for equality posts the close once:
  // with limit 3 the third call posts and the fourth returns early.
  const std::uint32_t frames = g_framesPresented.fetch_add(1) + 1;
  if (limit == 0 || frames != limit) return;
  // Once, when the count reaches the limit; the engine's close handling ends the loop.
  if (WindowHandle window = detail::MainWindow()) {
    PC_LOG(Info, "os", "%u frames presented: closing the main window", frames);
    PostMessage(window, WM_CLOSE, 0, 0);
  } else {
    PC_LOG(Warn, "os", "%u frames presented but there is no main window to close", frames);
  }
}

void SetExitAfterFramesForTest(std::uint32_t frames) {
  ExitLimit().store(frames);
  g_framesPresented.store(0);
}

std::uint32_t FrameClockMilliseconds() { return FrameClock().load(); }
void SetFrameClockForTest(std::uint32_t milliseconds) { FrameClock().store(milliseconds); }

std::atomic<bool> g_fullScreenRequested{false};

bool FullScreenByEnvironment() {
  const char* value = std::getenv("PLAYCORE_FULLSCREEN");
  return value && std::strcmp(value, "1") == 0;
}

bool FullScreenAllowed() { return g_fullScreenRequested.load() || FullScreenByEnvironment(); }

void RequestFullScreen(bool requested) { g_fullScreenRequested.store(requested); }

int MessageBox(const char* text, const char* caption, std::uint32_t flags) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  detail::ActiveBackend().ShowMessageBox(text ? text : "", caption ? caption : "", flags);
  return 1;  // IDOK
}

bool GetDesktopDisplayMode(DisplayMode* mode) {
  if (!mode) return false;
  {
    // The inner block releases the lock before the backend is called.
    std::lock_guard<std::mutex> guard(g_testModeLock);
    if (g_hasTestMode) {
      *mode = g_testMode;
      return true;
    }
  }
  return detail::ActiveBackend().DesktopMode(mode);
}

void SetDesktopDisplayModeForTest(const DisplayMode* mode) {
  std::lock_guard<std::mutex> guard(g_testModeLock);
  g_hasTestMode = mode != nullptr;
  if (mode) g_testMode = *mode;
}

int EnumDisplayModes(DisplayMode* out, int capacity) {
  return detail::ActiveBackend().DisplayModes(out, out ? capacity : 0);
}

std::size_t GetModuleFileName(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  char path[4096];
  // readlink writes no terminator; it answers the byte count, and the terminator is added after
  // the separators are swapped.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= capacity) return 0;
  for (ssize_t i = 0; i < length; ++i) buffer[i] = path[i] == '/' ? '\\' : path[i];
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

}  // namespace os
