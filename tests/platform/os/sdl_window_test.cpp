// Runs only where a display exists; the rest of the suite is headless.
#include <gtest/gtest.h>

#include <cstdlib>

#include "os_test_support.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

namespace {

TEST(SdlBackend, OpensAWindowAndShowsFrames) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) GTEST_SKIP() << "no display";
  os::ShutdownPlatform();
  setenv("PLAYCORE_PLATFORM", "sdl", 1);
  os::InitPlatform();
  setenv("PLAYCORE_PLATFORM", "headless", 1);
  if (os::GetBackend() != os::Backend::Sdl) {
    os::ShutdownPlatform();
    GTEST_SKIP() << "SDL video could not start on this display";
  }
  {
    os_test::ScopedClass cls("sdl");
    os::WindowHandle window = os::CreateWindow(cls.Name(), "SDL test", os::WS_POPUP, 0, 0, 160, 120);
    ASSERT_NE(window, nullptr);
    os::ShowWindow(window, os::SW_SHOWDEFAULT);
    std::vector<std::uint32_t> pixels(160 * 120, 0x00FF8000u);
    EXPECT_TRUE(os::PresentPixels(window, pixels.data(), 160, 120, 160 * 4));
    os::Msg msg;
    while (os::PeekMessage(&msg, true)) os::DispatchMessage(msg);
    os::Rect rect;
    ASSERT_TRUE(os::GetClientRect(window, &rect));
    EXPECT_GT(rect.right, 0);
    os::DisplayMode mode;
    EXPECT_TRUE(os::GetDesktopDisplayMode(&mode));
    EXPECT_GT(os::EnumDisplayModes(nullptr, 0), 0);
    EXPECT_TRUE(os::DestroyWindow(window));
  }
  os::ShutdownPlatform();
}

}  // namespace
