#include "platform/os/system.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/window.h"

namespace os {
namespace {
std::atomic<bool> g_initialised{false};
Backend g_backend = Backend::Headless;
std::atomic<std::uint32_t> g_framesPresented{0};
bool g_hasTestMode = false;
DisplayMode g_testMode;
std::atomic<std::uint16_t> g_language{0x09};

struct StringEntry {
  std::uint32_t id;
  const char* text;
};
const StringEntry kEnglishStrings[] = {
    {201,
     "Direct 3D initialization failed.\nPossible causes:\nOld or corrupted graphics driver\nDirect3D improperly "
     "installed\nHardware acceleration disabled\nStarting the application with the workstation locked."},
    {202, "Initialization failed"},
    {203, "Velmora Demo"},
    {204, "Velmora Demo is already running."},
};
}  // namespace

bool InitPlatform() {
  if (g_initialised.exchange(true)) return true;
  const char* choice = std::getenv("PLAYCORE_PLATFORM");
  g_backend = Backend::Headless;
  (void)choice;
  return true;
}

void ShutdownPlatform() { g_initialised.store(false); }

Backend GetBackend() { return g_backend; }

std::uint32_t ExitAfterFrames() {
  const char* value = std::getenv("PLAYCORE_EXIT_AFTER_FRAMES");
  if (!value) return 0;
  return static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
}

void NotifyFramePresented() {
  const std::uint32_t limit = ExitAfterFrames();
  if (g_framesPresented.fetch_add(1) + 1 == limit && limit != 0) PostMessageToMainWindow(WM_CLOSE);
}

int MessageBox(const char* text, const char* caption, std::uint32_t) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return 1;
}

bool GetDesktopDisplayMode(DisplayMode* mode) {
  if (!mode) return false;
  if (g_hasTestMode) {
    *mode = g_testMode;
    return true;
  }
  return false;
}

void SetDesktopDisplayModeForTest(const DisplayMode* mode) {
  g_hasTestMode = mode != nullptr;
  if (mode) g_testMode = *mode;
}

int LoadString(std::uint32_t id, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  for (const StringEntry& entry : kEnglishStrings) {
    if (entry.id == id) {
      std::size_t length = std::strlen(entry.text);
      if (length > static_cast<std::size_t>(capacity - 1)) length = static_cast<std::size_t>(capacity - 1);
      std::memcpy(buffer, entry.text, length);
      buffer[length] = '\0';
      return static_cast<int>(length);
    }
  }
  buffer[0] = '\0';
  return 0;
}

std::uint16_t GetStringTableLanguage() { return g_language.load(); }
void SetStringTableLanguage(std::uint16_t primaryLanguage) { g_language.store(primaryLanguage); }

std::size_t GetModuleFileName(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= capacity) return 0;
  for (ssize_t i = 0; i < length; ++i) buffer[i] = path[i] == '/' ? '\\' : path[i];
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

}  // namespace os
