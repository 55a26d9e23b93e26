// Keyboards and mice as the manager reads them each frame.
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "input_test_support.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "ui2d/manager_2d.h"

namespace {

using input_test::FakeWindow;
using input_test::InputTest;

// One keyboard, one mouse, no action.
kwn::InputConfig Devices() {
  kwn::InputConfig config;
  config.m_u8Mice = 1;
  config.m_u8Keyboards = 1;
  return config;
}

constexpr int kUsageEnter = 40, kUsageKeypadEnter = 88, kUsageLControl = 224, kUsageRAlt = 230,
              kUsageLShift = 225, kUsageRShift = 229, kUsageN = 17, kUsageRight = 79;

TEST_F(InputTest, KeyMessagesReachTheirKeyNumbers) {
  ASSERT_EQ(Load(Devices()), 1);
  const CKKeyboardDevice& keyboard = *m_pInput->GetKeyboard(0);
  struct Case {
    int usage;
    std::uint32_t key;
    const char* what;
  };
  const Case cases[] = {
      {kUsageEnter, 27, "main Enter"},
      {kUsageKeypadEnter, 105, "keypad Enter (extended)"},
      {kUsageN, 48, "N"},
      {kUsageRight, 123, "Right"},
      {kUsageLShift, 41, "left Shift"},
      {kUsageRShift, 53, "right Shift"},
      {kUsageLControl, 28, "left Control"},
      {kUsageRAlt, 117, "right Alt"},
  };
  for (const Case& c : cases) {
    KeyMessage(c.usage, true);
    Frame();
    for (std::uint32_t key = 0; key < CKKeyboardDevice::kKeyCount; ++key)
      EXPECT_EQ(keyboard.m_au8Current[key], key == c.key ? 255 : 0) << c.what << ", key " << key;
    KeyMessage(c.usage, false);
    Frame();
    EXPECT_EQ(keyboard.m_au8Current[c.key], 0) << c.what;
  }
  // The separator key (108) also sets key 52; function keys never reach a key byte.
  m_pInput->OnKeyMessage(108, 0, true);
  m_pInput->OnKeyMessage(os::VK_F1, 0, true);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[52], 255);
  EXPECT_EQ(keyboard.m_au8Current[58], 0);
}

TEST_F(InputTest, AltGrReadsRightAltOnlyAndShortPressesAreSeenOnce) {
  ASSERT_EQ(Load(Devices()), 1);
  const CKKeyboardDevice& keyboard = *m_pInput->GetKeyboard(0);
  // Windows' AltGr: a synthetic left Control, then right Alt.
  KeyMessage(kUsageLControl, true);
  KeyMessage(kUsageRAlt, true);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[117], 255);
  EXPECT_EQ(keyboard.m_au8Current[28], 0);
  KeyMessage(kUsageRAlt, false);
  KeyMessage(kUsageLControl, false);
  // Down and up between two frames (a quick tap at a low frame rate): down for one frame.
  KeyMessage(kUsageN, true);
  KeyMessage(kUsageN, false);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[48], 255);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[48], 0);
  // Up and down again between two frames: still down.
  KeyMessage(kUsageN, true);
  Frame();
  KeyMessage(kUsageN, false);
  KeyMessage(kUsageN, true);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[48], 255);
}

TEST_F(InputTest, ShiftOnWindows98FollowsTheScanCode) {
  ASSERT_EQ(Load(Devices()), 1);
  const os::OsVersion win98{4, 10, 1};
  os::SetOsVersionForTest(&win98);
  const CKKeyboardDevice& keyboard = *m_pInput->GetKeyboard(0);
  // No synchronous state is kept there: the message's own scan code decides.
  m_pInput->OnKeyMessage(os::VK_SHIFT, os::MakeKeyLParam(0x36, false, false), true);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[53], 255);
  EXPECT_EQ(keyboard.m_au8Current[41], 0);
  m_pInput->OnKeyMessage(os::VK_SHIFT, os::MakeKeyLParam(0x2A, false, false), true);
  Frame();
  EXPECT_EQ(keyboard.m_au8Current[41], 255);
  os::SetOsVersionForTest(nullptr);
}

TEST_F(InputTest, WithoutFocusKeysAndMouseReadZero) {
  ASSERT_EQ(Load(Devices()), 1);
  input::SetCursorPosition(FakeWindow(), 50, 25);
  KeyMessage(kUsageN, true);
  Frame();
  const CKMouseDevice& mouse = *m_pInput->GetMouse(0);
  EXPECT_FLOAT_EQ(mouse.m_fPointerX, 0.25f);
  EXPECT_FLOAT_EQ(mouse.m_fPointerY, 0.75f);
  input::SetFocusWindow(nullptr);
  input::FeedMouseMove(5, 0, 0);
  Frame();
  EXPECT_EQ(m_pInput->GetKeyboard(0)->m_au8Current[48], 0);
  // Its release would go to the window that has the focus: the key counts as up, so that it
  // does not stay down once the focus comes back.
  EXPECT_EQ(m_pInput->GetKeyboard(0)->m_au8Raw[48], 0);
  EXPECT_EQ(mouse.m_au8Current[2], 0);
  EXPECT_FLOAT_EQ(mouse.m_fPointerX, -1.0f);
  EXPECT_FLOAT_EQ(mouse.m_fPointerY, -1.0f);
  // Back: the device was lost and is acquired again; nothing from before comes through.
  input::SetFocusWindow(FakeWindow());
  Frame();
  EXPECT_EQ(m_pInput->GetKeyboard(0)->m_au8Current[48], 0) << "N was let go elsewhere";
  input::FeedMouseMove(5, 0, 0);
  Frame();
  EXPECT_EQ(mouse.m_au8Current[2], 5);
}

TEST_F(InputTest, MouseMovesSaturateAndButtonsLastOneFrame) {
  ASSERT_EQ(Load(Devices()), 1);
  const CKMouseDevice& mouse = *m_pInput->GetMouse(0);
  input::FeedMouseMove(-300, 40, 0);
  input::FeedMouseWheel(-1, 0);
  input::FeedMouseButton(0, true, 0);
  input::FeedMouseButton(1, true, 0);
  input::FeedMouseButton(2, true, 0);
  Frame();
  EXPECT_EQ(mouse.m_au8Current[3], 255) << "300 units left";
  EXPECT_EQ(mouse.m_au8Current[2], 0);
  EXPECT_EQ(mouse.m_au8Current[1], 40) << "down";
  EXPECT_EQ(mouse.m_au8Current[4], 120) << "one notch back";
  EXPECT_EQ(mouse.m_au8Current[7], 0x80) << "button 0";
  EXPECT_EQ(mouse.m_au8Current[6], 0x80) << "button 1";
  EXPECT_EQ(mouse.m_au8Current[8], 0x80) << "button 2";
  Frame();  // still held
  EXPECT_EQ(mouse.m_au8Current[7], 0);
  EXPECT_EQ(mouse.m_au8Previous[7], 0x80);
  // Two moves apart in the buffer (another axis between) still add up, saturating.
  input::FeedMouseMove(200, 0, 0);
  input::FeedMouseMove(0, 1, 0);
  input::FeedMouseMove(200, 0, 0);
  Frame();
  EXPECT_EQ(mouse.m_au8Current[2], 255);
}

TEST_F(InputTest, MouseCreationFailuresLeaveItUncreated) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  struct Case {
    input::MouseCall call;
    input::HRESULT result;
    bool keepsDevice;
  };
  const Case cases[] = {
      {input::MouseCall::CreateInterface, input::E_FAIL, false},
      {input::MouseCall::CreateDevice, input::E_FAIL, false},
      {input::MouseCall::SetDataFormat, input::E_FAIL, true},
      {input::MouseCall::SetCooperativeLevel, input::E_NOTIMPL, false},
      {input::MouseCall::SetCooperativeLevel, input::E_FAIL, true},
      {input::MouseCall::SetBufferSize, input::E_FAIL, true},
  };
  for (const Case& c : cases) {
    input::FailMouseCallForTest(c.call, c.result);
    ASSERT_EQ(Load(Devices()), 1);
    const CKMouseDevice& mouse = *m_pInput->GetMouse(0);
    EXPECT_EQ(mouse.m_bCreated, 0) << static_cast<int>(c.call);
    EXPECT_EQ(mouse.m_pDevice != nullptr, c.keepsDevice) << static_cast<int>(c.call);
    Frame();  // not updated
    input::FailMouseCallForTest(c.call, input::DI_OK);
  }
  // A read that fails re-acquires and gives a frame of zeros.
  ASSERT_EQ(Load(Devices()), 1);
  input::FeedMouseMove(3, 0, 0);
  input::FailMouseCallForTest(input::MouseCall::GetDeviceData, input::DIERR_INPUTLOST);
  Frame();
  EXPECT_EQ(m_pInput->GetMouse(0)->m_au8Current[2], 0);
  input::FailMouseCallForTest(input::MouseCall::GetDeviceData, input::DI_OK);
  os::TimerRequest timer;
  ASSERT_TRUE(os::GetLastTimerRequest(&timer));
  EXPECT_EQ(timer.milliseconds, 20u);
  EXPECT_EQ(timer.window, FakeWindow());
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST_F(InputTest, GlyphsAndKeyNumbersAreTwoTables) {
  EXPECT_EQ(CKKeyboardDevice::GetKeyVirtualKey(105), 43u) << "keypad Enter shows code 43";
  EXPECT_EQ(CKKeyboardDevice::GetKeyGlyph(0), 17u) << "Escape (27)";
  EXPECT_EQ(CKKeyboardDevice::GetKeyGlyph(12), 0u) << "no key";
  EXPECT_EQ(CKKeyboardDevice::GetKeyGlyph(200), 0u);
  EXPECT_EQ(CKKeyboardDevice::GetVirtualKeyGlyph(8), 1u);
  EXPECT_EQ(CKKeyboardDevice::GetVirtualKeyGlyph(165), 131u);
  EXPECT_EQ(CKKeyboardDevice::GetVirtualKeyGlyph(254), 190u);
  EXPECT_EQ(CKKeyboardDevice::GetVirtualKeyGlyph(22), 0u);
  EXPECT_EQ(CKKeyboardDevice::GetVirtualKeyGlyph(255), 0u);
}

}  // namespace
