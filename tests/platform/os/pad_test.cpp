// Pads from the input script and from SDL's virtual joysticks (no hardware needed).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/input/pad.h"
#include "platform/os/detail/sdl_pads.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

namespace {

// Gives the id of the first listed pad, or 0 if there is none. The tests rely on 0 never being the
// id of a pad.
int FirstPad() {
  int ids[4];
  return input::ListPads(ids, 4) ? ids[0] : 0;
}

TEST(PadScript, ConnectPressMoveAndDisconnect) {
  input::ResetPadsForTest();
  os::SetLogLevelForTest(os::LogLevel::Error);
  const int kept = os::SetInputScriptForTest(
      "1 pad connect 0 xinput \"Test Pad\" vid=0x1234 pid=0x5678\n"
      "2 pad button 0 back down\n"
      "2 pad axis 0 leftx 32767\n"
      "3 pad disconnect 0\n"
      "3 pad button 7 a down\n"       // unknown pad at play time: skipped, logged
      "3 pad button 0 select down\n"  // unknown button
      "3 pad axis 0 leftx 40000\n"    // value out of range
      "3 pad axis 0 wheel 1\n"        // unknown axis
      "3 pad connect 1 xinput \"Unclosed\n"
      "3 pad connect 1 xinput \"P\" vid=0x12345\n");
  // Of ten lines five stay. The line for pad 7 is among them, because whether a pad exists is
  // known only when the line plays. Dropped are select, 40000, the wheel axis, the unclosed name
  // and 0x12345, which needs more than 16 bits.
  EXPECT_EQ(kept, 5);
  os::NotifyFramePresented();
  const int id = FirstPad();
  ASSERT_NE(id, 0);
  input::XInputState state;
  // The 0 here is an XInput slot, not the pad id from FirstPad; the two numberings are separate.
  ASSERT_EQ(input::XInputGetState(0, &state), input::ERROR_SUCCESS);
  char deviceId[64];
  input::GetPadDeviceId(id, deviceId, sizeof deviceId);
  EXPECT_STREQ(deviceId, "HID\\VID_1234&PID_5678&IG_00");
  // Frame 2 has two lines, and both must have taken effect before the state is read.
  os::NotifyFramePresented();
  ASSERT_EQ(input::XInputGetState(0, &state), input::ERROR_SUCCESS);
  EXPECT_EQ(state.Gamepad.wButtons, input::XINPUT_GAMEPAD_BACK);
  EXPECT_EQ(state.Gamepad.sThumbLX, 32767);
  os::NotifyFramePresented();
  EXPECT_EQ(input::XInputGetState(0, &state), input::ERROR_DEVICE_NOT_CONNECTED);
  os::SetInputScriptForTest(nullptr);
  input::ResetPadsForTest();
}

// SDL's joystick subsystem runs without video, so the backend's pad half is tested alone.
class SdlPads : public ::testing::Test {
 protected:
  void SetUp() override {
    input::ResetPadsForTest();
    // A skip leaves out the test body, but TearDown still runs, so StopSdlPads is also called
    // after a failed start.
    if (!os::detail::StartSdlPads()) GTEST_SKIP() << "SDL joysticks unavailable";
  }
  void TearDown() override {
    os::detail::StopSdlPads();
    input::ResetPadsForTest();
  }
};

TEST_F(SdlPads, AVirtualControllerIsXInputClassWithInvertedYAndScaledTriggers) {
  const int device = os::detail::AttachVirtualPadForTest(true, 0, 0, 0, 0x1234, 0x5678);
  ASSERT_GE(device, 0);
  // Attaching, detaching and setting values act on SDL's side; the pump carries them into the pad
  // list and pad states, so it runs before each check.
  os::detail::PumpSdlPadsForTest();
  const int id = FirstPad();
  ASSERT_NE(id, 0) << "hot-plug adds the pad";
  os::detail::SetVirtualPadForTest(device, 'a', 1, 32767);  // SDL_CONTROLLER_AXIS_LEFTY: down
  os::detail::SetVirtualPadForTest(device, 'a', 5, 32767);  // right trigger
  os::detail::SetVirtualPadForTest(device, 'b', 4, 1);      // SDL_CONTROLLER_BUTTON_BACK
  os::detail::PumpSdlPadsForTest();
  input::XInputState state;
  ASSERT_EQ(input::XInputGetState(0, &state), input::ERROR_SUCCESS);
  // SDL counts down as positive and XInput counts up as positive. Plain negation of 32767 would
  // give -32767 and miss the end of the range, so full travel has to map to -32768.
  EXPECT_EQ(state.Gamepad.sThumbLY, -32768);
  // SDL's trigger range ends at 32767 and XInput's at 255, so a full pull must reach 255 exactly.
  EXPECT_EQ(state.Gamepad.bRightTrigger, 255);
  EXPECT_EQ(state.Gamepad.wButtons, input::XINPUT_GAMEPAD_BACK);
  char deviceId[64];
  input::GetPadDeviceId(id, deviceId, sizeof deviceId);
  EXPECT_STREQ(deviceId, "HID\\VID_1234&PID_5678&IG_00");
  // Rumble requests reach SDL on the pump (a virtual device accepts or refuses them quietly).
  input::XInputVibration speeds{51400, 0};
  EXPECT_EQ(input::XInputSetState(0, &speeds), input::ERROR_SUCCESS);
  os::detail::PumpSdlPadsForTest();
  ASSERT_TRUE(os::detail::DetachVirtualPadForTest(device));
  os::detail::PumpSdlPadsForTest();
  EXPECT_EQ(FirstPad(), 0) << "hot-plug removes it";
}

TEST_F(SdlPads, AJoystickWithoutMappingReadsThroughDirectInputOnly) {
  const int device = os::detail::AttachVirtualPadForTest(false, 4, 6, 1, 0x2222, 0x3333);
  ASSERT_GE(device, 0);
  os::detail::PumpSdlPadsForTest();
  const int id = FirstPad();
  ASSERT_NE(id, 0);
  EXPECT_FALSE(input::IsPadXInputClass(id));
  input::XInputState state;
  // The pad is listed, yet XInput slot 0 stays empty, because only pads of the XInput class take a
  // slot.
  EXPECT_EQ(input::XInputGetState(0, &state), input::ERROR_DEVICE_NOT_CONNECTED);
  os::detail::SetVirtualPadForTest(device, 'h', 0, 0x02 | 0x04);  // right and down
  os::detail::SetVirtualPadForTest(device, 'b', 5, 1);
  os::detail::SetVirtualPadForTest(device, 'a', 0, -32768);
  os::detail::PumpSdlPadsForTest();
  input::JoyState joy;
  ASSERT_TRUE(input::GetPadJoyState(id, &joy));
  // Right and down together point to 135 degrees clockwise from up, and DirectInput counts in
  // hundredths of a degree: 13500.
  EXPECT_EQ(joy.rgdwPOV[0], 13500u);
  // A hat that is centred or not there reads as all ones, since 0 would mean up.
  EXPECT_EQ(joy.rgdwPOV[1], 0xFFFFFFFFu);
  // DirectInput marks a pressed button by the high bit of its byte, so the value is 0x80 and not
  // 1.
  EXPECT_EQ(joy.rgbButtons[5], 0x80);
  EXPECT_EQ(joy.lX, -32768);
  char deviceId[64];
  input::GetPadDeviceId(id, deviceId, sizeof deviceId);
  // The "&IG_00" ending of the XInput pad is absent here, so the id text alone tells the two
  // classes apart.
  EXPECT_STREQ(deviceId, "HID\\VID_2222&PID_3333");
  os::detail::DetachVirtualPadForTest(device);
  os::detail::PumpSdlPadsForTest();
}

}  // namespace
