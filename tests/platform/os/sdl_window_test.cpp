// Runs only where a display exists; the rest of the suite is headless.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "os_test_support.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// SDL and the system libraries it loads on a desktop (X11, D-Bus, the dynamic loader's
// error state) keep process-lifetime allocations that are not ours to free; the leak
// checker ignores what this thread allocates while the SDL backend runs.
class IgnoreSystemLibraryLeaks {
 public:
#if defined(__SANITIZE_ADDRESS__)
  // The two calls must pair up on one thread. Tying them to a scope keeps them paired when a check
  // returns early. Without AddressSanitizer the class is empty, hence the maybe_unused on its
  // objects.
  IgnoreSystemLibraryLeaks() { __lsan_disable(); }
  ~IgnoreSystemLibraryLeaks() { __lsan_enable(); }
#endif
};

// Returns void because a failing ASSERT leaves the function with a plain return. The caller goes
// on after that and still shuts the platform down.
void RunWindowChecks() {
  os_test::ScopedClass cls("sdl");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "SDL test", os::WS_POPUP, 0, 0, 160, 120);
  ASSERT_NE(window, nullptr);
  os::ShowWindow(window, os::SW_SHOWDEFAULT);
  ASSERT_FALSE(os_test::RecordedMessages().empty());
  EXPECT_EQ(os_test::RecordedMessages()[0].message, os::WM_ACTIVATEAPP);
  std::vector<std::uint32_t> pixels(160 * 120, 0x00FF8000u);
  // The last argument is the distance between rows in bytes: 160 pixels of 4 bytes make 640.
  EXPECT_TRUE(os::PresentPixels(window, pixels.data(), 160, 120, 160 * 4));
  // The loop below empties the queue, so that messages from showing the window do not come ahead
  // of the WM_CLOSE posted later.
  os::Msg msg;
  while (os::PeekMessage(&msg, true)) os::DispatchMessage(msg);
  os::Rect rect;
  ASSERT_TRUE(os::GetClientRect(window, &rect));
  EXPECT_GT(rect.right, 0);
  os::DisplayMode mode;
  EXPECT_TRUE(os::GetDesktopDisplayMode(&mode));
  EXPECT_GT(os::EnumDisplayModes(nullptr, 0), 0);
  EXPECT_TRUE(os::PostMessage(window, os::WM_CLOSE, 0, 0));
  bool got = false;
  ASSERT_TRUE(os::GetMessageTimeout(&msg, os::INFINITE_WAIT, &got)) << "a post reaches a GetMessage that pumps SDL";
  EXPECT_EQ(msg.message, os::WM_CLOSE);
  EXPECT_TRUE(os::DestroyWindow(window));
}

// The SDL window our window of that title became (tests may reach SDL itself).
SDL_Window* FindSdlWindow(const char* title) {
  // Ids that belong to no window give null and are skipped. The match is by title, so each window
  // open at the same time needs its own.
  for (Uint32 id = 1; id < 256; ++id)
    if (SDL_Window* window = SDL_GetWindowFromID(id); window && std::strcmp(SDL_GetWindowTitle(window), title) == 0)
      return window;
  return nullptr;
}

struct SdlSize {
  int width = 0, height = 0;
  bool fullScreen = false;
};

// Opens a window, shows it, measures the SDL window behind it and closes it again. If either
// window is missing, the result keeps its zero size and false, which the size checks of the caller
// then report.
SdlSize OpenAndMeasure(const char* title, std::uint32_t style) {
  os_test::ScopedClass cls("sdlsize");
  SdlSize size;
  os::WindowHandle window = os::CreateWindow(cls.Name(), title, style, 0, 0, 800, 600);
  if (!window) return size;
  os::ShowWindow(window, os::SW_SHOWDEFAULT);
  // Messages are pumped before measuring, so that size changes made by the desktop on showing the
  // window can arrive first.
  os::Msg msg;
  while (os::PeekMessage(&msg, true)) os::DispatchMessage(msg);
  if (SDL_Window* native = FindSdlWindow(title)) {
    SDL_GetWindowSize(native, &size.width, &size.height);
    // SDL_WINDOW_FULLSCREEN_DESKTOP consists of several bits, one of them shared with
    // SDL_WINDOW_FULLSCREEN. Comparing with the whole mask keeps a window in exclusive full screen
    // from counting.
    size.fullScreen = (SDL_GetWindowFlags(native) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  os::DestroyWindow(window);
  return size;
}

void RunSizeChecks() {
  os::DisplayMode desktop;
  ASSERT_TRUE(os::GetDesktopDisplayMode(&desktop));
  // On a desktop 800 wide, the width could not tell a window from a full screen.
  ASSERT_GT(desktop.width, 800) << "the screen must be larger than the game's window";
  const std::uint32_t windowed = os::WS_POPUP | os::WS_CAPTION | os::WS_SYSMENU | os::WS_THICKFRAME;
  const SdlSize plain = OpenAndMeasure("windowed", windowed);
  EXPECT_EQ(plain.width, 800);
  EXPECT_EQ(plain.height, 600);
  EXPECT_FALSE(plain.fullScreen);
  const SdlSize popup = OpenAndMeasure("popup", os::WS_POPUP);
  EXPECT_FALSE(popup.fullScreen) << "without a switch even a popup stays a window";
  // Either switch: the program's request ("-FullScreen") or PLAYCORE_FULLSCREEN=1.
  os::RequestFullScreen(true);
  const SdlSize requested = OpenAndMeasure("requested", os::WS_POPUP);
  // Withdrawn before the variable is set, so that each switch is shown to work alone.
  os::RequestFullScreen(false);
  // Set long after InitPlatform, so the variable has to be looked up when a window is opened and
  // not once at startup.
  setenv("PLAYCORE_FULLSCREEN", "1", 1);
  const SdlSize environment = OpenAndMeasure("environment", os::WS_POPUP);
  unsetenv("PLAYCORE_FULLSCREEN");
  for (const SdlSize& full : {requested, environment}) {
    EXPECT_TRUE(full.fullScreen);
    EXPECT_EQ(full.width, desktop.width);
    EXPECT_EQ(full.height, desktop.height);
  }
}

TEST(SdlBackend, AWindowIs800x600AndOnlyASwitchTakesTheScreen) {
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) GTEST_SKIP() << "no display";
  // Kept outside the block because GTEST_SKIP returns from the test; the skip comes only after the
  // shutdown and the end of the leak guard.
  bool started = false;
  {
    [[maybe_unused]] IgnoreSystemLibraryLeaks ignore;
    os::ShutdownPlatform();
    setenv("PLAYCORE_PLATFORM", "sdl", 1);
    os::InitPlatform();
    // Put back at once, since InitPlatform has already made its choice; any later start in this
    // process is headless again.
    setenv("PLAYCORE_PLATFORM", "headless", 1);
    started = os::GetBackend() == os::Backend::Sdl;
    if (started) RunSizeChecks();
    os::ShutdownPlatform();
  }
  if (!started) GTEST_SKIP() << "SDL video could not start on this display";
}

TEST(SdlBackend, OpensAWindowAndShowsFrames) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Either display server is enough here, while the size test above asks for DISPLAY. An empty
  // variable counts as unset.
  if (!(display && *display) && !(wayland && *wayland)) GTEST_SKIP() << "no display";
  bool started = false;
  {
    [[maybe_unused]] IgnoreSystemLibraryLeaks ignore;
    os::ShutdownPlatform();
    setenv("PLAYCORE_PLATFORM", "sdl", 1);
    os::InitPlatform();
    setenv("PLAYCORE_PLATFORM", "headless", 1);
    started = os::GetBackend() == os::Backend::Sdl;
    // An ASSERT that fails inside returns only from RunWindowChecks, so the shutdown below still
    // runs.
    if (started) RunWindowChecks();
    os::ShutdownPlatform();
  }
  if (!started) GTEST_SKIP() << "SDL video could not start on this display";
}

}  // namespace
