#pragma once
// A loaded input manager with a focused fake window and an injected real-time clock.

#include <gtest/gtest.h>

#include <memory>

#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/window.h"
#include "tests/support/input_fixture.h"

namespace input_test {

// A clock whose channels the test sets.
class TestClock : public CKClock {
 public:
  void SetRealTime(float seconds) { m_afTotal[2] = seconds; }
  void SetGameTime(float seconds) { m_afTotal[0] = seconds; }
  // The scaled (channel 0) and unscaled (channel 1) frame lengths.
  void SetSteps(float scaled, float unscaled) {
    m_afStep[0] = scaled;
    m_afStep[1] = unscaled;
  }
};

// Any distinct pointer serves as the window: the input only compares it.
inline os::WindowHandle FakeWindow() { return reinterpret_cast<os::WindowHandle>(std::uintptr_t{0x5000}); }

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input::ResetMouseForTest();
    input::ResetKeyState();
    input::SetFocusWindow(FakeWindow());
    input::SetClientSize(FakeWindow(), 200, 100);
    m_Params.m_hWnd = FakeWindow();
    m_pPages = std::make_unique<CKYellowPages>();
    m_pInput = std::make_unique<CKInput>();
    m_pInput->Init(&m_Params);
  }
  void TearDown() override {
    m_pInput->Shutdown();
    m_pInput.reset();
    m_pPages.reset();
    input::ResetMouseForTest();
    input::ResetKeyState();
  }
  std::int32_t Load(const kwn::InputConfig& config) { return playcore_test::LoadInputConfig(m_pInput.get(), config.Build()); }
  void Frame(float realTime = 0.0f) {
    m_Clock.SetRealTime(realTime);
    m_pInput->PreUpdate(&m_Clock);
  }
  // A key message as the window procedure passes it, with the key state moved on first.
  void KeyMessage(int usage, bool down) {
    input::KeyEvent key;
    key.usage = usage;
    key.down = down;
    os::Msg msg;
    ASSERT_TRUE(input::MakeKeyMessage(key, &msg));
    input::AdvanceKeyState(msg.message, msg.wParam, msg.lParam);
    m_pInput->OnKeyMessage(static_cast<std::uint32_t>(msg.wParam), msg.lParam, down);
  }

  CKAppParams m_Params;
  std::unique_ptr<CKYellowPages> m_pPages;
  std::unique_ptr<CKInput> m_pInput;
  TestClock m_Clock;
};

}  // namespace input_test
