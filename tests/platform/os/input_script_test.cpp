/*
 * Sets three process-wide hooks of the platform layer, the log configuration, the input script and
 * the OS version, and checks what the public calls then answer. The script test is driven by
 * frames: a call to NotifyFramePresented plays the script lines of the next frame, and their
 * effects come out through the message queue, the key state and the mouse device's buffer. The
 * hooks outlive a test, so each test ends by putting its hook back for the tests that follow in
 * the same process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "os_test_support.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/window.h"

namespace {

using os_test::ScopedClass;

TEST(LogCategories, DefaultLevelThenCategoryPairs) {
  struct Case {
    const char* config;
    os::LogLevel level;
    const char* category;
    bool enabled;
  };
  // A message passes when its level is no more detailed than the level of its category, or than
  // the default if the category has no valid pair. With "error,input=warn" a warning passes for
  // input, while os falls back to error and drops it.
  const Case cases[] = {
      {"info,input=debug", os::LogLevel::Debug, "input", true},
      {"info,input=debug", os::LogLevel::Debug, "os", false},
      {"info,input=debug", os::LogLevel::Info, "os", true},
      {"error,input=warn", os::LogLevel::Warn, "os", false},
      {"error,input=warn", os::LogLevel::Warn, "input", true},
      {"debug,input=error", os::LogLevel::Warn, "input", false},
      {"debug", os::LogLevel::Debug, "anything", true},
      {"error", os::LogLevel::Warn, "os", false},
      {"nonsense", os::LogLevel::Warn, "os", true},  // unknown default: warn as before
      {"nonsense", os::LogLevel::Info, "os", false},
      {"info,=debug,input,gfx=loud,logic=debug", os::LogLevel::Debug, "logic", true},  // bad pairs skipped
      {"info,=debug,input,gfx=loud,logic=debug", os::LogLevel::Debug, "gfx", false},
      {nullptr, os::LogLevel::Warn, "os", true},
      {nullptr, os::LogLevel::Info, "os", false},
  };
  for (const Case& c : cases) {
    os::SetLogConfigForTest(c.config);
    EXPECT_EQ(os::LogEnabled(c.level, c.category), c.enabled) << (c.config ? c.config : "(unset)") << " " << c.category;
  }
  // Back to the environment's setting; getenv gives null if the variable is unset, which selects
  // the same state as the last two rows.
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST(InputScript, EventsPlayAtTheirFrameThroughTheKeyTable) {
  ScopedClass cls("script");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 64, 32);
  os::ShowWindow(window, os::SW_SHOW);
  // Removes whatever showing the window has queued, so that the peeks below meet only messages
  // from the script.
  os_test::DrainQueue();
  input::MouseDevice* raw = nullptr;
  ASSERT_EQ(input::CreateMouseDevice(&raw), input::DI_OK);
  std::unique_ptr<input::MouseDevice> mouse(raw);
  mouse->SetDataFormat(8);
  mouse->SetCooperativeLevel(window, input::DISCL_NONEXCLUSIVE | input::DISCL_FOREGROUND);
  mouse->SetBufferSize(16);
  ASSERT_EQ(mouse->Acquire(), input::DI_OK);

  // Nine event lines go in and five stay: the key press and the move of frame 2, the wheel, the
  // key release and the focus loss. A bad line is dropped by itself and does not end the parsing.
  const int kept = os::SetInputScriptForTest(
      "# comment\n"
      "2 key down Right\n"
      "2 mouse move 12 -3\n"
      "3 key sideways Right\n"   // unknown word
      "3 key down Nowhere\n"     // unknown key
      "3 mouse button 9 down\n"  // no such button
      "1 key up Right\n"         // goes back
      "3 mouse wheel -1\n"
      "4 key up Right\n"
      "5 focus lost\n");
  EXPECT_EQ(kept, 5);

  os::Msg msg;
  os::NotifyFramePresented();  // frame 1: nothing
  EXPECT_FALSE(os::PeekMessage(&msg, false));
  os::NotifyFramePresented();  // frame 2
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.window, window);
  EXPECT_EQ(msg.message, os::WM_KEYDOWN);
  EXPECT_EQ(msg.wParam, os::VK_RIGHT);
  EXPECT_EQ((static_cast<std::uint32_t>(msg.lParam) >> 24) & 1u, 1u) << "extended, as the real key";
  // A negative key state means the key is down, since the down flag is the sign bit.
  EXPECT_LT(input::GetKeyState(os::VK_RIGHT), 0) << "taking the message moved the key state";
  input::MouseItem items[16];
  std::uint32_t count = 16;
  ASSERT_EQ(mouse->GetDeviceData(items, &count), input::DI_OK);
  // One move line becomes two buffered items, x before y. Their data is unsigned, so -3 can be
  // compared only after the cast.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(static_cast<std::int32_t>(items[0].data), 12);
  EXPECT_EQ(static_cast<std::int32_t>(items[1].data), -3);

  os::NotifyFramePresented();  // frame 3
  // The count goes in as capacity and comes back as items read, here 2, so it must be set to 16
  // again before each read.
  count = 16;
  ASSERT_EQ(mouse->GetDeviceData(items, &count), input::DI_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(items[0].offset, input::DIMOFS_Z);
  os::NotifyFramePresented();  // frame 4
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.message, os::WM_KEYUP);
  EXPECT_GE(input::GetKeyState(os::VK_RIGHT), 0);
  os::NotifyFramePresented();  // frame 5
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.message, os::WM_ACTIVATEAPP);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(input::GetFocusWindow(), nullptr);
  count = 16;
  EXPECT_EQ(mouse->GetDeviceData(items, &count), input::DIERR_INPUTLOST);

  os::SetInputScriptForTest(nullptr);
  // The device was bound to the window by SetCooperativeLevel, so it is released before the window
  // is destroyed.
  mouse.reset();
  os::DestroyWindow(window);
  input::ResetKeyState();
}

TEST(OsVersion, AnswersNtUnlessInjected) {
  const os::OsVersion nt = os::GetOsVersion();
  EXPECT_EQ(nt.platform, 2u);
  const os::OsVersion win98{4, 10, 1};
  os::SetOsVersionForTest(&win98);
  EXPECT_EQ(os::GetOsVersion().minor, 10u);
  os::SetOsVersionForTest(nullptr);
  EXPECT_EQ(os::GetOsVersion().platform, 2u);
}

}  // namespace
