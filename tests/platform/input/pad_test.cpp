/*
 * Tests one set of game pads as seen through two interfaces, XInput slots and DirectInput devices.
 * A test adds a pad from a description, feeds it raw state and then checks what each interface
 * reports, including motors and effects that travel back to the pad. Pads, slots, the enable
 * switch and injected failures are shared by the process, so the fixture resets the layer around
 * every test. The last test feeds and reads from two threads at once.
 */
#include "platform/input/pad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace input;

class PadLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPadsForTest(); }
  void TearDown() override { ResetPadsForTest(); }
};

// Builds a description that can be recognised by its tag: the tag appears in the name and in the
// first byte of the instance id. Even tags support force feedback and odd ones do not.
PadDescription Pad(std::uint8_t tag, bool xinput, std::uint16_t vendor = 0x1234, std::uint16_t product = 0x5678) {
  PadDescription pad;
  std::snprintf(pad.name, sizeof pad.name, "Pad %u", tag);
  pad.xinputClass = xinput;
  pad.forceFeedback = tag % 2 == 0;
  pad.vendor = vendor;
  pad.product = product;
  pad.instance.bytes[0] = tag;
  return pad;
}

// The lambda captures nothing so that it can serve as a plain callback, and the vector travels
// through the context pointer. Returning true asks for the next pad.
std::vector<PadInstance> Enumerate(std::uint32_t flags) {
  std::vector<PadInstance> found;
  EnumPadDevices(
      flags, [](const PadInstance& pad, void* context) {
        static_cast<std::vector<PadInstance>*>(context)->push_back(pad);
        return true;
      },
      &found);
  return found;
}

TEST_F(PadLayerTest, XInputSlotsAreTakenFirstFreeAndAnswerNotConnected) {
  XInputState state;
  EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
  // This pad takes slot 0. The DirectInput-only pad takes none, so the next XInput pad gets slot
  // 1.
  const int a = AddPad(Pad(1, true));
  AddPad(Pad(3, false));  // DirectInput only: no slot
  const int b = AddPad(Pad(5, true));
  EXPECT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  EXPECT_EQ(XInputGetState(1, &state), ERROR_SUCCESS);
  EXPECT_EQ(XInputGetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);
  // Frees slot 0 while the pad in slot 1 stays where it is. The next pad added takes the lowest
  // free slot instead of slot 2.
  RemovePad(a);
  const int c = AddPad(Pad(7, true));
  XInputGamepad g;
  g.wButtons = XINPUT_GAMEPAD_START;
  SetPadGamepad(c, g);
  ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS) << "the freed slot 0 is reused";
  EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_START);
  // Disabled: neutral states, motors reported stopped; enabled again, both come back.
  XInputVibration speeds{1000, 2000};
  // Slot 1 belongs to pad b, whose motors are read below. The speeds survive the disabled period:
  // low reads 0 while disabled, and high reads 2000 once enabled again.
  ASSERT_EQ(XInputSetState(1, &speeds), ERROR_SUCCESS);
  XInputEnable(false);
  ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  EXPECT_EQ(state.Gamepad.wButtons, 0);
  PadMotors motors;
  ASSERT_TRUE(GetPadMotors(b, &motors));
  EXPECT_EQ(motors.low, 0);
  XInputEnable(true);
  ASSERT_TRUE(GetPadMotors(b, &motors));
  EXPECT_EQ(motors.high, 2000);
  EXPECT_EQ(XInputSetState(3, &speeds), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(PadLayerTest, EnumerationNamesGuidsAndTheForceFeedbackFilter) {
  AddPad(Pad(1, false));
  AddPad(Pad(2, true, 0x045E, 0x028E));
  PadDescription unknown = Pad(4, false, 0, 0x5678);  // no vendor id
  std::memset(unknown.name, 'n', sizeof unknown.name);  // no terminator: cut
  AddPad(unknown);
  const std::vector<PadInstance> all = Enumerate(DIEDFL_ALLDEVICES);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0].tszInstanceName, "Pad 1");
  std::uint32_t word = 0;
  std::memcpy(&word, all[1].guidProduct.bytes, 4);
  // The first four bytes of the product id hold the vendor in the low half and the product in the
  // high half, here 0x028E045E.
  EXPECT_EQ(word, 0x028Eu * 65536u + 0x045Eu);
  std::memcpy(&word, all[2].guidProduct.bytes, 4);
  EXPECT_EQ(word, 0u) << "without a vendor id the product word is 0";
  // The name buffer was filled completely, so the last place has to be given up for the
  // terminator.
  EXPECT_EQ(std::strlen(all[2].tszInstanceName), kPadNameLength - 1);
  const std::vector<PadInstance> feedback = Enumerate(DIEDFL_FORCEFEEDBACK);
  // Only tags 2 and 4 are even, so the filter leaves these two and keeps their order.
  ASSERT_EQ(feedback.size(), 2u);
  EXPECT_EQ(feedback[0].guidInstance.bytes[0], 2);
  // Device ids: IG_ only for XInput-class devices, none without both ids.
  int ids[4];
  // ids follow the order of adding: the plain pad, the XInput-class pad, then the one without a
  // vendor id.
  ASSERT_EQ(ListPads(ids, 4), 3u);
  char text[64];
  GetPadDeviceId(ids[0], text, sizeof text);
  EXPECT_STREQ(text, "HID\\VID_1234&PID_5678");
  GetPadDeviceId(ids[1], text, sizeof text);
  EXPECT_STREQ(text, "HID\\VID_045E&PID_028E&IG_00");
  GetPadDeviceId(ids[2], text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST_F(PadLayerTest, JoystickDeviceReadsRangesPovAndEffect) {
  // Tag 2 is even, so the pad has force feedback, which the actuator check and the effect below
  // need.
  PadDescription description = Pad(2, false);
  description.axes = 3;
  description.sliders = 1;
  description.povs = 1;
  description.buttons = 8;
  const int id = AddPad(description);
  PadDevice* raw = nullptr;
  ASSERT_EQ(CreatePadDevice(description.instance, &raw), DI_OK);
  std::unique_ptr<PadDevice> device(raw);
  // This device accepts exclusive background use, while the non-exclusive foreground level is
  // answered with E_NOTIMPL.
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), E_NOTIMPL);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  ASSERT_EQ(device->SetDataFormat(), DI_OK);
  std::vector<PadObjectInstance> objects;
  ASSERT_EQ(device->EnumObjects(
                [](const PadObjectInstance& object, void* context) {
                  static_cast<std::vector<PadObjectInstance>*>(context)->push_back(object);
                  return true;
                },
                &objects),
            DI_OK);
  // Objects are listed as three axes, one slider, one POV and eight buttons, so index 3 is the
  // slider.
  ASSERT_EQ(objects.size(), 3u + 1 + 1 + 8);
  EXPECT_EQ(objects[3].type, PadObject::Slider);
  EXPECT_TRUE(objects[0].forceFeedbackActuator);
  for (const PadObjectInstance& object : objects) {
    // A range applies to axes and sliders; POVs and buttons are left out and keep their raw
    // values.
    if (object.type != PadObject::Pov && object.type != PadObject::Button) {
      ASSERT_EQ(device->SetRange(object.id, -255, 255), DI_OK);
    }
  }
  JoyState state;
  // Setting the format and ranges is not enough: reading fails until Acquire has succeeded.
  EXPECT_EQ(device->GetState(&state), DIERR_NOTACQUIRED);
  ASSERT_EQ(device->Acquire(), DI_OK);
  JoyState raw_state;
  // The two ends of the raw 16-bit range map to the ends of the range set above, 32767 to 255 and
  // -32768 to -255, and the centre stays 0.
  raw_state.lX = 32767;
  raw_state.lY = -32768;
  raw_state.rglSlider[0] = 0;
  // POV angles are in hundredths of a degree clockwise from up, so 22500 is 225 degrees, down and
  // left.
  raw_state.rgdwPOV[0] = 22500;
  raw_state.rgbButtons[7] = 0x80;
  SetPadJoyState(id, raw_state);
  ASSERT_EQ(device->Poll(), DI_OK);
  ASSERT_EQ(device->GetState(&state), DI_OK);
  EXPECT_EQ(state.lX, 255);
  EXPECT_EQ(state.lY, -255);
  EXPECT_EQ(state.rglSlider[0], 0);
  EXPECT_EQ(state.rgdwPOV[0], 22500u);
  EXPECT_EQ(state.rgbButtons[7], 0x80);
  EXPECT_EQ(device->CountButtons(), 8u);
  PadEffect* effect = nullptr;
  ASSERT_EQ(device->CreateConstantForceEffect(2, &effect), DI_OK);
  // Scales a strength of 200 out of 255 to the 0..10000 range: 2000000 / 255 is 7843 in whole
  // numbers, the value checked below.
  effect->SetMagnitude(200 * 10000 / 255);
  effect->Start();
  PadMotors motors;
  ASSERT_TRUE(GetPadMotors(id, &motors));
  EXPECT_EQ(motors.effectMagnitude, 7843);
  delete effect;  // stops it
  ASSERT_TRUE(GetPadMotors(id, &motors));
  // A magnitude of -1 means that no effect is playing, which differs from one playing at strength
  // 0.
  EXPECT_EQ(motors.effectMagnitude, -1);
  RemovePad(id);
  EXPECT_EQ(device->Poll(), DIERR_INPUTLOST) << "an unplugged device";
}

TEST_F(PadLayerTest, AControllerShowsItsClassDriverLayoutToDirectInput) {
  const PadDescription description = Pad(1, true);
  const int id = AddPad(description);
  XInputGamepad g;
  // SDL counts down as positive and XInput counts up as positive, so 32767 is stored as -32768.
  // The trigger's 0..32767 shrinks to 0..255.
  SetGamepadAxis(&g, PadAxisFromName("lefty"), 32767);  // SDL: down
  SetGamepadAxis(&g, PadAxisFromName("lefttrigger"), 32767);
  g.wButtons = PadButtonFromName("y") | PadButtonFromName("dpup") | PadButtonFromName("dpright");
  EXPECT_EQ(g.sThumbLY, -32768) << "Y axes are inverted";
  EXPECT_EQ(g.bLeftTrigger, 255);
  SetPadGamepad(id, g);
  PadDevice* raw = nullptr;
  ASSERT_EQ(CreatePadDevice(description.instance, &raw), DI_OK);
  std::unique_ptr<PadDevice> device(raw);
  ASSERT_EQ(device->SetDataFormat(), DI_OK);
  ASSERT_EQ(device->Acquire(), DI_OK);
  JoyState state;
  ASSERT_EQ(device->GetState(&state), DI_OK);
  // The Y axis is inverted a second time on the way to DirectInput, so full down becomes 32767
  // again.
  EXPECT_EQ(state.lY, 32767) << "down is positive for DirectInput";
  EXPECT_GT(state.lZ, 0) << "the left trigger pushes Z up";
  EXPECT_EQ(state.rgbButtons[3], 0x80);
  // Up and right together form one angle, 45 degrees, or 4500.
  EXPECT_EQ(state.rgdwPOV[0], 4500u);
  // Unknown names answer 0 for a button mask but -1 for an axis.
  EXPECT_EQ(PadButtonFromName("select"), 0);
  EXPECT_EQ(PadAxisFromName("z"), -1);
}

TEST_F(PadLayerTest, FailuresAreInjectedPerCall) {
  const PadDescription description = Pad(1, false);
  AddPad(description);
  FailPadCallForTest(PadCall::CreateDevice, E_FAIL);
  PadDevice* device = nullptr;
  EXPECT_EQ(CreatePadDevice(description.instance, &device), E_FAIL);
  EXPECT_EQ(device, nullptr);
  // The failure must be cleared first, or the next creation would report E_FAIL instead of
  // DIERR_NOTFOUND.
  FailPadCallForTest(PadCall::CreateDevice, DI_OK);
  Guid missing;
  missing.bytes[0] = 99;
  EXPECT_EQ(CreatePadDevice(missing, &device), DIERR_NOTFOUND);
}

// The backend publishes from its own thread while the engine reads.
TEST_F(PadLayerTest, FeedAndReadsFromTwoThreads) {
  const int id = AddPad(Pad(1, true));
  std::thread feeder([id] {
    for (int i = 0; i < 2000; ++i) {
      XInputGamepad g;
      g.sThumbLX = static_cast<std::int16_t>(i);
      SetPadGamepad(id, g);
    }
  });
  XInputState state;
  // The value read here depends on timing, so only the success of the call is checked.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  feeder.join();
  ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  // After the join no write is pending, so the last value fed, 1999, must be the one visible.
  EXPECT_EQ(state.Gamepad.sThumbLX, 1999);
}

}  // namespace
