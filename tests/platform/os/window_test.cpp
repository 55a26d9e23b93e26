/*
 * Checks windows, the message queue, frame presentation, backend choice and key translation on the
 * headless backend. Messages travel from PostMessage, signals or injected keys into one queue.
 * PeekMessage or GetMessage takes them out, and DispatchMessage passes them to the window
 * procedure, whose calls the tests read through RecordedMessages. Frames go from PresentPixels or
 * HandExpectedFrame to a kept copy that CopyLastPresentedFrame reads. Queue, main window, cursor
 * count and frame limit outlive a single test, so each test destroys its windows and undoes what
 * it changed.
 */
#include "platform/os/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "os_test_support.h"
#include "platform/os/detail/backend.h"
#include "platform/input/keyboard.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"

namespace {

// Builds the event that MakeKeyMessage translates; usage is the key's number in the USB HID
// keyboard table.
input::KeyEvent Key(int usage, bool down, bool repeat, bool alt, bool ctrl) {
  input::KeyEvent key;
  key.usage = usage;
  key.down = down;
  key.repeat = repeat;
  key.altHeld = alt;
  key.ctrlHeld = ctrl;
  return key;
}

using os_test::RecordedMessages;
using os_test::ScopedClass;

TEST(MessageQueue, PeekKeepsOrRemovesInPostOrder) {
  // Declared before the window in these tests, so that it is destroyed after it.
  ScopedClass cls("queue");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 64, 32);
  ASSERT_NE(window, nullptr);
  os::Msg msg;
  EXPECT_FALSE(os::PeekMessage(&msg, true)) << "a new queue is empty";
  ASSERT_TRUE(os::PostMessage(window, os::WM_USER, 1, 10));
  ASSERT_TRUE(os::PostMessage(window, os::WM_USER + 1, 2, 20));

  ASSERT_TRUE(os::PeekMessage(&msg, false));
  EXPECT_EQ(msg.message, os::WM_USER);
  ASSERT_TRUE(os::PeekMessage(&msg, false));
  EXPECT_EQ(msg.message, os::WM_USER) << "peeking without remove leaves the message at the head";
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.window, window);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 10);
  // GetMessage takes the second message straight away, since a message that is already queued
  // needs no waiting.
  ASSERT_TRUE(os::GetMessage(&msg));
  EXPECT_EQ(msg.message, os::WM_USER + 1u);
  EXPECT_FALSE(os::PeekMessage(&msg, true));
  os::DestroyWindow(window);
}

// SIGTERM, SIGINT and SIGHUP close the main window (the game's normal stop)
// instead of ending the process at once.
TEST(MessageQueue, TerminationSignalsArriveAsACloseOfTheMainWindow) {
  ScopedClass cls("signals");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 64, 32);
  ASSERT_NE(window, nullptr);
  // One window serves all three signals, so the handling must stay in place after the first one.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    // raise returns only after the handler has run, so the request is already pending when
    // GetMessage is called. With the default handling, the test program would end here.
    ASSERT_EQ(raise(number), 0);
    os::Msg msg;
    ASSERT_TRUE(os::GetMessage(&msg)) << number;
    EXPECT_EQ(msg.window, window) << number;
    EXPECT_EQ(msg.message, os::WM_CLOSE) << number;
  }
  os::DestroyWindow(window);
}

TEST(MessageQueue, QuitComesAfterPendingMessagesOnce) {
  ScopedClass cls("quit");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 64, 32);
  os::PostMessage(window, os::WM_USER, 0, 0);
  // The exit code travels in wParam of WM_QUIT, as checked below.
  os::PostQuitMessage(3);
  os::Msg msg;
  ASSERT_TRUE(os::PeekMessage(&msg, false));
  EXPECT_EQ(msg.message, os::WM_USER);
  EXPECT_TRUE(os::GetMessage(&msg));
  EXPECT_EQ(msg.message, os::WM_USER);
  ASSERT_TRUE(os::PeekMessage(&msg, false));
  EXPECT_EQ(msg.message, os::WM_QUIT) << "peeking does not consume WM_QUIT";
  // False ends the usual message loop, but the message is still filled in so that the loop can
  // read the exit code.
  EXPECT_FALSE(os::GetMessage(&msg)) << "GetMessage answers false for WM_QUIT";
  EXPECT_EQ(msg.message, os::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(os::PeekMessage(&msg, true)) << "WM_QUIT is delivered once";
  os::DestroyWindow(window);
}

TEST(MessageQueue, GetMessageTimesOutOrWakesOnAPostFromAnotherThread) {
  ScopedClass cls("wake");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 64, 32);
  os::Msg msg;
  // Starts as true so that the change to false is visible. A timeout is not an error: the call
  // itself answers true and reports through got that no message came.
  bool got = true;
  EXPECT_TRUE(os::GetMessageTimeout(&msg, 0, &got));
  EXPECT_FALSE(got) << "an empty queue times out";

  // The post may come before or during the wait in GetMessage, and both must work. That wait has
  // no time limit, so a lost wake-up would show as a hanging test.
  std::thread poster([window] { os::PostMessage(window, os::WM_USER + 7, 7, 0); });
  ASSERT_TRUE(os::GetMessage(&msg));
  poster.join();
  EXPECT_EQ(msg.message, os::WM_USER + 7u);
  EXPECT_EQ(msg.wParam, 7u);
  os::DestroyWindow(window);
}

TEST(MessageQueue, DispatchReachesTheWindowAndDestroyDropsItsMessages) {
  ScopedClass cls("dispatch");
  os::WindowHandle a = os::CreateWindow(cls.Name(), "a", 0, 0, 0, 64, 32);
  os::WindowHandle b = os::CreateWindow(cls.Name(), "b", 0, 0, 0, 64, 32);
  os::PostMessage(a, os::WM_USER, 1, 0);
  os::PostMessage(b, os::WM_USER, 2, 0);
  os::PostMessage(a, os::WM_USER, 3, 0);
  os::PostMessage(nullptr, os::WM_USER, 4, 0);  // a thread message
  // Takes messages 1 and 3 out of the queue. Message 2 for the other window and message 4 for no
  // window keep their order.
  ASSERT_TRUE(os::DestroyWindow(a));
  EXPECT_FALSE(os::PostMessage(a, os::WM_USER, 5, 0)) << "posting to a destroyed window fails";
  EXPECT_FALSE(os::DestroyWindow(a));

  os::Msg msg;
  std::vector<os::WPARAM> order;
  while (os::PeekMessage(&msg, true)) {
    order.push_back(msg.wParam);
    // Message 4 has no window, so dispatching it reaches no procedure; that is why two messages
    // are taken out but only one is recorded.
    os::DispatchMessage(msg);
  }
  EXPECT_EQ(order, (std::vector<os::WPARAM>{2, 4}));
  ASSERT_EQ(RecordedMessages().size(), 1u) << "only the message for b reaches a procedure";
  EXPECT_EQ(RecordedMessages()[0].window, b);
  os::DestroyWindow(b);
}

TEST(Window, FirstShowActivatesAndSizesOnce) {
  ScopedClass cls("show");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", os::WS_POPUP, 0, 0, 640, 480);
  // Hiding a window that was never shown sends nothing and does not use up the first show.
  os::ShowWindow(window, os::SW_HIDE);
  EXPECT_TRUE(RecordedMessages().empty());
  os::ShowWindow(window, os::SW_SHOWDEFAULT);
  ASSERT_EQ(RecordedMessages().size(), 2u);
  EXPECT_EQ(RecordedMessages()[0].message, os::WM_ACTIVATEAPP);
  EXPECT_EQ(RecordedMessages()[0].wParam, 1u);
  EXPECT_EQ(RecordedMessages()[1].message, os::WM_SIZE);
  EXPECT_EQ(RecordedMessages()[1].wParam, os::SIZE_RESTORED);
  // The client size is packed into lParam, width in the low half and height in the high half: 640
  // by 480 is 0x01E00280.
  EXPECT_EQ(os::LoWord(RecordedMessages()[1].lParam), 640);
  EXPECT_EQ(os::HiWord(RecordedMessages()[1].lParam), 480);
  // Showing the window again must not repeat the two messages, hence the unchanged count.
  os::ShowWindow(window, os::SW_SHOW);
  EXPECT_EQ(RecordedMessages().size(), 2u);

  os::Rect rect{0, 0, 640, 480};
  EXPECT_TRUE(os::AdjustWindowRect(&rect, os::WS_POPUP | os::WS_CAPTION));
  EXPECT_EQ(rect.right, 640) << "windows have no frame: window size equals client size";
  os::Rect client;
  ASSERT_TRUE(os::GetClientRect(window, &client));
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  os::DestroyWindow(window);
  // The handle is no longer valid after DestroyWindow, and the call has to notice that instead of
  // using it.
  EXPECT_FALSE(os::GetClientRect(window, &client));
}

// Each call moves a counter by one and returns the new value; in Win32 the cursor is visible while
// it is 0 or more. The counter belongs to the process, so hides and shows must balance for the
// test to end at 0.
TEST(Window, ShowCursorKeepsAWin32DisplayCount) {
  EXPECT_EQ(os::ShowCursor(false), -1);
  EXPECT_EQ(os::ShowCursor(false), -2);
  EXPECT_EQ(os::ShowCursor(true), -1);
  EXPECT_EQ(os::ShowCursor(true), 0);
}

TEST(ExitAfterFrames, PostsOneCloseToTheMainWindowWhenTheCountIsReached) {
  ScopedClass cls("frames");
  os::WindowHandle main = os::CreateWindow(cls.Name(), "main", 0, 0, 0, 64, 32);
  os::WindowHandle other = os::CreateWindow(cls.Name(), "other", 0, 0, 0, 64, 32);
  // The third presented frame from here on triggers the close.
  os::SetExitAfterFramesForTest(3);
  EXPECT_EQ(os::ExitAfterFrames(), 3u);
  os::Msg msg;
  os::NotifyFramePresented();
  os::NotifyFramePresented();
  EXPECT_FALSE(os::PeekMessage(&msg, false)) << "nothing before the limit";
  os::NotifyFramePresented();
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.message, os::WM_CLOSE);
  EXPECT_EQ(msg.window, main) << "the first window created is the main window";
  // Frames go on being presented while the program shuts down, so counting past the limit must not
  // post again.
  os::NotifyFramePresented();
  os::NotifyFramePresented();
  EXPECT_FALSE(os::PeekMessage(&msg, false)) << "the close is posted once";

  // Turns the limit off, which also keeps it from closing windows in the tests that follow.
  os::SetExitAfterFramesForTest(0);
  for (int i = 0; i < 5; ++i) os::NotifyFramePresented();
  EXPECT_FALSE(os::PeekMessage(&msg, false)) << "0 never closes";
  os::DestroyWindow(other);
  os::DestroyWindow(main);
}

TEST(Presentation, HeadlessKeepsTheLastFrame) {
  ScopedClass cls("present");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 2, 2);
  // Rows 3 pixels apart: the copy must take only the visible width of each row.
  const std::uint32_t pixels[6] = {1, 2, 0xDEAD, 3, 4, 0xBEEF};
  // The pitch is in bytes: 12 is three pixels of 4 bytes, so the second row starts at pixels[3].
  // Treating the rows as adjacent would copy 0xDEAD as the third pixel.
  ASSERT_TRUE(os::PresentPixels(window, pixels, 2, 2, 12));
  std::uint32_t copy[4] = {};
  // The copy has room for four pixels and 3 by 2 would need six, so the refusal must come before
  // anything is written.
  EXPECT_FALSE(os::CopyLastPresentedFrame(copy, 3, 2)) << "a size mismatch is refused";
  ASSERT_TRUE(os::CopyLastPresentedFrame(copy, 2, 2));
  EXPECT_EQ(copy[0], 1u);
  EXPECT_EQ(copy[1], 2u);
  EXPECT_EQ(copy[2], 3u);
  EXPECT_EQ(copy[3], 4u);
  // Two pixels need 8 bytes, so with a pitch of 4 the rows would overlap.
  EXPECT_FALSE(os::PresentPixels(window, pixels, 2, 2, 4)) << "a pitch below the width is refused";
  os::DestroyWindow(window);
}

// A device reading its frames back on a thread of its own announces each
// frame when it is presented and hands it over later: readers of the frame
// wait for it, frames keep the order they were presented in, and a frame
// given up releases its waiters.
TEST(Presentation, ExpectedFramesArriveInTheOrderPresented) {
  ScopedClass cls("expected");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 1, 1);
  // Each frame is a single pixel with its own value, so the copied value tells which frame was
  // kept last.
  const std::uint32_t before = 1, handed = 2, later = 3, last = 4;
  ASSERT_TRUE(os::PresentPixels(window, &before, 1, 1, 4));
  std::uint32_t copy = 0;

  // The copy waits for the frame expected before it.
  os::ExpectFrame();
  std::thread device([&] {
    // The delay gives the copy below time to start first. If it did not wait for the expected
    // frame, it would return the old value 1 instead of 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    os::HandExpectedFrame(window, &handed, 1, 1, 4);
  });
  ASSERT_TRUE(os::CopyLastPresentedFrame(&copy, 1, 1));
  EXPECT_EQ(copy, handed);
  // Joined before device is reused, because assigning to a std::thread that is still joinable ends
  // the program.
  device.join();

  // A frame presented after an expected one lands after it.
  os::ExpectFrame();
  device = std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    os::HandExpectedFrame(window, &handed, 1, 1, 4);
  });
  // Called while the earlier frame is still outstanding. If it did not keep its place behind that
  // frame, the late hand-over would overwrite it and the copy would read 2 instead of 3.
  ASSERT_TRUE(os::PresentPixels(window, &later, 1, 1, 4));
  device.join();
  ASSERT_TRUE(os::CopyLastPresentedFrame(&copy, 1, 1));
  EXPECT_EQ(copy, later);

  // A frame given up leaves the last one and lets the next through.
  os::ExpectFrame();
  // Null pixels give the frame up. Every ExpectFrame needs a matching HandExpectedFrame, even when
  // there is nothing to show, or whoever waits for the frame stays blocked.
  device = std::thread([&] { EXPECT_FALSE(os::HandExpectedFrame(window, nullptr, 1, 1, 4)); });
  ASSERT_TRUE(os::CopyLastPresentedFrame(&copy, 1, 1));
  EXPECT_EQ(copy, later);
  device.join();
  // Shows that the abandoned frame left nothing pending that could hold up a normal present.
  ASSERT_TRUE(os::PresentPixels(window, &last, 1, 1, 4));
  ASSERT_TRUE(os::CopyLastPresentedFrame(&copy, 1, 1));
  EXPECT_EQ(copy, last);
  os::DestroyWindow(window);
}

TEST(Backend, TableChoice) {
  const os::detail::BackendEntry* out[4];
  struct Case {
    const char* choice;
    bool display;
    std::vector<std::string> expected;
  };
  // The candidates are listed in the order to try them, and headless comes last in every row as
  // the fallback. An empty choice counts as unset. Asking for sdl overrides a missing display,
  // whereas an unknown name does not bring sdl in without one.
  const Case cases[] = {
      {nullptr, true, {"sdl", "headless"}},  {nullptr, false, {"headless"}},
      {"", true, {"sdl", "headless"}},       {"headless", true, {"headless"}},
      {"sdl", false, {"sdl", "headless"}},   {"vulkan", false, {"headless"}},
  };
  for (const Case& c : cases) {
    const int count = os::detail::BackendCandidates(c.choice, c.display, out, 4);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(out[i]->name);
    EXPECT_EQ(names, c.expected) << "choice " << (c.choice ? c.choice : "(unset)") << " display " << c.display;
  }
  EXPECT_EQ(os::GetBackend(), os::Backend::Headless);
}

TEST(Keys, HidUsagesBecomeWin32Messages) {
  // The five inputs come first, then the message, virtual key, scan code and extended flag
  // expected from them.
  struct Case {
    int usage;
    bool down, repeat, alt, ctrl;
    std::uint32_t message, virtualKey, scan;
    bool extended;
  };
  // F10 and Alt count as system keys on their own, and other keys do while Alt is held, unless
  // Ctrl is held too: usage 61 with Alt gives WM_SYSKEYDOWN, and with Ctrl and Alt WM_KEYDOWN. The
  // extended flag separates keys that share a virtual key and scan code, such as the keypad Enter
  // (88) and the main one (40).
  const Case cases[] = {
      {4, true, false, false, false, os::WM_KEYDOWN, 'A', 0x1E, false},
      {29, false, false, false, false, os::WM_KEYUP, 'Z', 0x2C, false},
      {39, true, false, false, false, os::WM_KEYDOWN, '0', 0x0B, false},
      {41, true, false, false, false, os::WM_KEYDOWN, os::VK_ESCAPE, 0x01, false},
      {82, true, false, false, false, os::WM_KEYDOWN, os::VK_UP, 0x48, true},
      {88, true, false, false, false, os::WM_KEYDOWN, os::VK_RETURN, 0x1C, true},  // keypad Enter
      {40, true, false, false, false, os::WM_KEYDOWN, os::VK_RETURN, 0x1C, false},
      {228, true, false, false, false, os::WM_KEYDOWN, os::VK_CONTROL, 0x1D, true},
      {229, true, false, false, false, os::WM_KEYDOWN, os::VK_SHIFT, 0x36, false},
      {227, true, false, false, false, os::WM_KEYDOWN, os::VK_LWIN, 0x5B, true},
      {69, true, false, false, false, os::WM_KEYDOWN, os::VK_F1 + 11, 0x58, false},  // F12
      {67, true, false, false, false, os::WM_SYSKEYDOWN, os::VK_F10, 0x44, false},
      {67, false, false, false, false, os::WM_SYSKEYUP, os::VK_F10, 0x44, false},
      {226, true, false, false, false, os::WM_SYSKEYDOWN, os::VK_MENU, 0x38, false},
      {230, false, false, true, false, os::WM_SYSKEYUP, os::VK_MENU, 0x38, true},
      {61, true, false, true, false, os::WM_SYSKEYDOWN, os::VK_F1 + 3, 0x3E, false},  // Alt+F4
      {61, true, false, true, true, os::WM_KEYDOWN, os::VK_F1 + 3, 0x3E, false},      // Ctrl+Alt+F4
      {44, true, true, false, false, os::WM_KEYDOWN, os::VK_SPACE, 0x39, false},
  };
  for (const Case& c : cases) {
    os::Msg msg;
    ASSERT_TRUE(input::MakeKeyMessage(Key(c.usage, c.down, c.repeat, c.alt, c.ctrl), &msg)) << "usage " << c.usage;
    EXPECT_EQ(msg.message, c.message) << "usage " << c.usage;
    EXPECT_EQ(msg.wParam, c.virtualKey) << "usage " << c.usage;
    // Bits 0 to 15 hold the repeat count, 16 to 23 the scan code, 24 the extended flag, 29 Alt, 30
    // the previous state and 31 the transition. Pressing A gives 0x001E0001, and releasing Z gives
    // 0xC02C0001.
    const auto bits = static_cast<std::uint32_t>(msg.lParam);
    EXPECT_EQ(bits & 0xFFFFu, 1u) << "repeat count";
    EXPECT_EQ((bits >> 16) & 0xFFu, c.scan) << "usage " << c.usage;
    EXPECT_EQ((bits >> 24) & 1u, c.extended ? 1u : 0u) << "usage " << c.usage;
    // Pressing left Alt (226) sets this bit although the event itself reports no Alt held, and
    // Ctrl clears it.
    EXPECT_EQ((bits >> 29) & 1u, (c.alt || c.usage == 226) && !c.ctrl ? 1u : 0u) << "Alt context, usage " << c.usage;
    // A release follows a key that was down, and so does a repeat, so both set this bit.
    EXPECT_EQ((bits >> 30) & 1u, (!c.down || c.repeat) ? 1u : 0u) << "previous state, usage " << c.usage;
    EXPECT_EQ(bits >> 31, c.down ? 0u : 1u) << "transition, usage " << c.usage;
  }
  os::Msg msg;
  ScopedClass cls("inject");
  os::WindowHandle window = os::CreateWindow(cls.Name(), "t", 0, 0, 0, 64, 32);
  // The second argument means released: false gives WM_KEYDOWN and true gives WM_KEYUP. The key
  // goes through the queue to the only open window.
  os::InjectKey(os::VK_SHIFT, false);
  os::InjectKey(os::VK_SHIFT, true);
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.window, window);
  EXPECT_EQ(msg.message, os::WM_KEYDOWN);
  EXPECT_EQ(static_cast<std::uint32_t>(msg.lParam), 0x002A0001u) << "injected Shift carries the left Shift scan code";
  ASSERT_TRUE(os::PeekMessage(&msg, true));
  EXPECT_EQ(msg.message, os::WM_KEYUP);
  // The same scan code 0x2A and count 1 as for the press, with bits 30 and 31 added for a release.
  EXPECT_EQ(static_cast<std::uint32_t>(msg.lParam), 0xC02A0001u);
  os::DestroyWindow(window);
  // A usage without a key is refused, both at the start of the table (0) and at a number as high
  // as 300, so the caller must check the answer before using the message.
  EXPECT_FALSE(input::MakeKeyMessage(Key(0, true, false, false, false), &msg)) << "unknown usage";
  EXPECT_FALSE(input::MakeKeyMessage(Key(300, true, false, false, false), &msg));
}

}  // namespace
