// Pad records over the fake controller layer: both read paths, binding, creation failures, the
// plug-and-play rule, and the vibration requests.
#include <cstring>

#include "core/game/game_manager.h"
#include "core/io/stream_memory.h"
#include "input_logic/vibration.h"
#include "platform/input/pad.h"
#include "platform/os/log.h"
#include "tests/input/input_test_support.h"

namespace input_test {
namespace {

// A configuration that asks for two pad records and keeps the defaults elsewhere. Loading it
// builds the records whether or not two controllers are attached, which the one-controller test
// below relies on.
kwn::InputConfig TwoPads() {
  kwn::InputConfig config;
  config.m_u8Pads = 2;
  return config;
}

// Describes a controller that takes the XInput path. The tag goes into the first byte of the
// instance GUID, so a test can tell which controller a record holds by reading
// m_Instance.m_au8Bytes[0].
input::PadDescription XInputPad(std::uint8_t tag, const char* name = "Test Pad") {
  input::PadDescription pad;
  std::snprintf(pad.name, sizeof pad.name, "%s", name);
  pad.vendor = 0x045E;
  pad.product = 0x028E;
  pad.xinputClass = true;
  pad.forceFeedback = true;
  pad.instance.bytes[0] = tag;
  return pad;
}

// Describes a controller read through DirectInput, since xinputClass keeps its default. The axis
// and slider counts are parameters because the record picks its stick and button layout from them:
// 5 and 0, 3 and 1, and 2 and 1 give three different layouts below.
input::PadDescription DirectPad(std::uint8_t tag, std::uint32_t axes, std::uint32_t sliders) {
  input::PadDescription pad;
  std::snprintf(pad.name, sizeof pad.name, "Generic %u", tag);
  pad.vendor = 0x1111;
  pad.product = 0x2222;
  pad.axes = axes;
  pad.sliders = sliders;
  pad.povs = 1;
  pad.buttons = 12;
  pad.instance.bytes[0] = tag;
  return pad;
}

class PadTest : public InputTest {
 protected:
  // The attached controllers and the state shared between pad records do not belong to one record,
  // so they are reset here as well as in TearDown. Tests attach their controllers only after this
  // has run.
  void SetUp() override {
    InputTest::SetUp();
    input::ResetPadsForTest();
    CKPadDevice::ResetSharedStateForTest();
    os::SetLogLevelForTest(os::LogLevel::Error);
  }
  // The base fixture goes first: it shuts the input manager down while the fake controllers still
  // exist, and only then are they cleared away.
  void TearDown() override {
    InputTest::TearDown();
    input::ResetPadsForTest();
    CKPadDevice::ResetSharedStateForTest();
  }
  // A lone pad record bound to whatever is attached.
  std::int32_t CreateRecord(CKPadDevice* pad, std::uint8_t index = 0) {
    // Init hands over the parameters with the fake window before Create looks for a controller.
    // The index is the record's own number, the one reported when its pad is lost, and the result
    // is 0 on success or a failure code.
    pad->Init(&m_Params);
    return pad->Create(nullptr, index);
  }
};

TEST(PadStick, ScalesInDoublePrecisionAndTruncates) {
  struct Case {
    std::int16_t value;
    std::uint8_t positive, negative;
  };
  // The expected bytes agree with the magnitude times 255 / 32768, cut to a whole number: 128
  // gives 0.996 and so 0, 129 gives 1.004 and so 1, and 32767 gives 254.99 and so 254. Only -32768
  // reaches the full 255, because the negative side is one step longer.
  const Case cases[] = {{0, 0, 0},   {128, 0, 0},   {129, 1, 0},        {32767, 254, 0},
                        {-1, 0, 0},  {-130, 0, 1},  {-32768, 0, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(PadStickPositive(c.value), c.positive) << c.value;
    EXPECT_EQ(PadStickNegative(c.value), c.negative) << c.value;
  }
}

TEST(PadPlugAndPlay, TheRuleNeedsIgAndMatchingIds) {
  // The product id sits in the upper 16 bits and the vendor id in the lower 16, giving 0x028E045E.
  // An id string has to match both halves.
  const std::uint32_t word = 0x028Eu * 65536u + 0x045Eu;
  struct Case {
    const char* id;
    bool xinput;
  };
  const Case cases[] = {
      {"HID\\VID_045E&PID_028E&IG_00\\7&1", true},
      {"HID\\VID_045E&PID_028E\\7&1", false},   // no IG_: a plain HID device
      {"HID\\VID_045E&PID_0000&IG_00", false},  // other product
      {"HID\\VID_ZZZZ&PID_028E&IG_00", false},  // unreadable vendor: 0
      {"HID\\PID_028E&IG_00", false},           // no vendor: 0
      {"IG_", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsXInputDeviceId(c.id, word), c.xinput) << (c.id ? c.id : "null");
  // The vendor half of the word is 0 here, so the 0 read for the missing vendor matches. The same
  // kind of string fails in the table above, where that half is 0x045E.
  EXPECT_TRUE(IsXInputDeviceId("USB\\PID_028E&IG_01", 0x028Eu * 65536u)) << "a missing vendor reads as 0";
}

TEST_F(PadTest, XInputPadReadsSticksButtonsTriggersAndDirections) {
  const int id = input::AddPad(XInputPad(1, "Controller (XBOX 360 For Windows)"));
  CKPadDevice pad;
  ASSERT_EQ(CreateRecord(&pad), 0);
  EXPECT_TRUE(pad.IsXInput());
  EXPECT_TRUE(pad.Is360Style()) << "the product name marks the glyph set";
  input::XInputGamepad g;
  // The stick values are chosen to tell the controls apart: the two extremes for the left stick
  // and values just past the first step of the scale for the right one.
  g.sThumbLX = -32768;
  g.sThumbLY = 32767;
  g.sThumbRX = 129;
  g.sThumbRY = -130;
  g.bLeftTrigger = 17;
  g.bRightTrigger = 200;
  g.wButtons = input::XINPUT_GAMEPAD_A | input::XINPUT_GAMEPAD_BACK | input::XINPUT_GAMEPAD_DPAD_LEFT;
  input::SetPadGamepad(id, g);
  EXPECT_EQ(pad.Update(), 0);
  // By index: left Y 32767 gives 254 at 0, left X -32768 gives 255 at 2, right Y -130 gives 1 at 5
  // and right X 129 gives 1 at 7. A is 8, the triggers are copied unscaled to 13 and 15, Back is
  // 16 and the left direction is 22.
  const std::uint8_t expected[24] = {254, 0, 255, 0, 0, 1, 0, 1, 255, 0, 0, 0, 0, 17, 0, 200, 255, 0, 0, 0, 0, 0, 255, 0};
  EXPECT_EQ(std::memcmp(pad.m_au8Current, expected, 24), 0);
  // Removing the controller does not unbind the record, so the loss shows up as a failed read in
  // Update, with m_bNoData set as the sign that the bytes are old.
  input::RemovePad(id);
  EXPECT_EQ(pad.Update(), CKPadDevice::kPadNotRead);
  EXPECT_EQ(pad.m_bNoData, 1);
  EXPECT_EQ(std::memcmp(pad.m_au8Current, expected, 24), 0) << "a failed read keeps the states";
}

TEST_F(PadTest, DirectInputPadsFollowTheirAxisLayout) {
  {
    // 360-style layout: Rx/Ry give the right stick, Z the triggers.
    const int id = input::AddPad(DirectPad(1, 5, 0));
    // Each block has its own record and removes its controller at the end, so the next record
    // finds just the controller attached in its own block.
    CKPadDevice pad;
    ASSERT_EQ(CreateRecord(&pad), 0);
    EXPECT_FALSE(pad.IsXInput());
    EXPECT_TRUE(pad.Is360Style());
    input::JoyState s;
    s.lRx = 32767;
    // DirectInput's Y axes grow downwards, so the negative end is up and lands on control 4.
    // XInput's Y grows upwards, which is why the positive left Y of the test above landed on the
    // up control 0.
    s.lRy = -32768;
    s.lZ = 32767;
    // The high bit of a DirectInput button byte means pressed. In this layout buttons 0, 2 and 6
    // light controls 8, 9 and 16.
    s.rgbButtons[0] = s.rgbButtons[2] = s.rgbButtons[6] = 0x80;
    // A POV value is an angle in hundredths of a degree, clockwise from up. 22500 is 225 degrees,
    // halfway between down (control 21) and left (control 22), so both are set.
    s.rgdwPOV[0] = 22500;
    input::SetPadJoyState(id, s);
    ASSERT_EQ(pad.Update(), 0);
    const std::uint8_t* c = pad.m_au8Current;
    // Here 32767 gives the full 255, whereas the XInput path turns the same value into 254. The
    // two read paths do not scale alike, so expected bytes cannot be carried from one to the
    // other.
    EXPECT_EQ(c[7], 255);
    EXPECT_EQ(c[4], 255);
    EXPECT_EQ(c[13], 255) << "Z positive is the left trigger";
    EXPECT_EQ(c[8], 255);
    EXPECT_EQ(c[9], 255);
    EXPECT_EQ(c[16], 255);
    EXPECT_EQ(c[21], 255);
    EXPECT_EQ(c[22], 255) << "22500 is down and left";
    EXPECT_EQ(c[20] + c[23], 0);
    input::RemovePad(id);
  }
  {
    // Z and Rz, no Rx/Ry: Z and slider 0 give the right stick, buttons by the Z table.
    const int id = input::AddPad(DirectPad(2, 3, 1));
    CKPadDevice pad;
    ASSERT_EQ(CreateRecord(&pad), 0);
    EXPECT_FALSE(pad.Is360Style());
    input::JoyState s;
    s.lZ = -32768;
    s.rglSlider[0] = 32767;
    // The same buttons 0 and 2 as in the first block now light 8 and 11 instead of 8 and 9, which
    // shows that the button table changes with the axis layout.
    s.rgbButtons[0] = s.rgbButtons[2] = 0x80;
    // The centred value is all bits set. It has to be told apart from an angle before any
    // direction is worked out, or a resting pad would report one.
    s.rgdwPOV[0] = 0xFFFFFFFFu;
    input::SetPadJoyState(id, s);
    ASSERT_EQ(pad.Update(), 0);
    const std::uint8_t* c = pad.m_au8Current;
    EXPECT_EQ(c[4], 255);
    EXPECT_EQ(c[7], 255);
    EXPECT_EQ(c[11], 255);
    EXPECT_EQ(c[8], 255);
    EXPECT_EQ(c[20] + c[21] + c[22] + c[23], 0) << "-1 is centred";
    input::RemovePad(id);
  }
  {
    // Only X, Y (the remaining axes at rest) and a slider: slider 0 and Rz, buttons in order.
    input::PadDescription description = DirectPad(3, 2, 1);
    const int id = input::AddPad(description);
    CKPadDevice pad;
    ASSERT_EQ(CreateRecord(&pad), 0);
    input::JoyState s;
    s.rglSlider[0] = -32768;
    // With buttons in order, button n becomes control 8 + n, so button 2 is control 10. The POV of
    // 4500 is 45 degrees: up (20) and right (23).
    s.rgbButtons[2] = 0x80;
    s.rgdwPOV[0] = 4500;
    input::SetPadJoyState(id, s);
    ASSERT_EQ(pad.Update(), 0);
    const std::uint8_t* c = pad.m_au8Current;
    EXPECT_EQ(c[4], 255);
    EXPECT_EQ(c[10], 255);
    EXPECT_EQ(c[20], 255);
    EXPECT_EQ(c[23], 255);
  }
}

TEST_F(PadTest, TwoRecordsOneControllerAndBindingByEntryAndGuid) {
  input::AddPad(XInputPad(1));
  // The configuration loads although it asks for more records than there are controllers. The
  // first record takes the only one and the second stays without, which its Update answers with
  // kPadNotCreated.
  ASSERT_EQ(Load(TwoPads()), 1);
  CKPadDevice& first = *m_pInput->GetPad(0);
  CKPadDevice& second = *m_pInput->GetPad(1);
  EXPECT_EQ(m_pInput->GetPadGuid(0).m_au8Bytes[0], 1);
  EXPECT_TRUE(m_pInput->GetPadGuid(1).IsNull());
  EXPECT_EQ(second.Update(), CKPadDevice::kPadNotCreated);
  // A second controller appears: the list grows and entry 2 binds the second record.
  input::AddPad(XInputPad(2, "Other Pad"));
  m_pInput->EnumeratePads();
  // The count is one more than the two controllers attached. AssignPad's entry numbers run one
  // ahead of those of GetPadEntryGuid and FindPadEntry: the controller with tag 2 is entry 2 for
  // AssignPad but entry 1 for the other two.
  ASSERT_EQ(m_pInput->GetPadCount(), 3u);
  char name[32];
  ASSERT_TRUE(m_pInput->GetPadName(m_pInput->GetPadEntryGuid(1), name, sizeof name));
  EXPECT_STREQ(name, "Other Pad (pad 2)");
  ASSERT_TRUE(m_pInput->GetPadName(CKPadGuid{}, name, sizeof name));
  EXPECT_STREQ(name, "_none");
  // Six bytes hold five characters and the terminator, so a name that does not fit is shortened
  // and the call still succeeds.
  char small[6];
  ASSERT_TRUE(m_pInput->GetPadName(m_pInput->GetPadEntryGuid(0), small, sizeof small));
  EXPECT_STREQ(small, "Test ") << "cut to the buffer";
  // Assigning an entry that another record holds does not take it away: the asking record just
  // ends up without a controller.
  m_pInput->AssignPad(&second, 1);
  EXPECT_TRUE(second.m_Instance.IsNull()) << "entry 1 is held by the first record";
  m_pInput->AssignPad(&second, 2);
  EXPECT_EQ(second.m_Instance.m_au8Bytes[0], 2);
  // By GUID: releasing, then the first record takes the other controller.
  m_pInput->AssignPadByGuid(&second, nullptr);
  EXPECT_TRUE(second.m_Instance.IsNull());
  const CKPadGuid other = m_pInput->GetPadEntryGuid(1);
  // The first record is still bound to tag 1 at this point. The second had to let go of tag 2
  // beforehand, and the assignment then replaces the first record's binding.
  m_pInput->AssignPadByGuid(&first, &other);
  EXPECT_EQ(first.m_Instance.m_au8Bytes[0], 2);
  EXPECT_EQ(m_pInput->FindPadEntry(other), 1);
  EXPECT_EQ(m_pInput->FindPadEntry(CKPadGuid{}), -1);
}

TEST_F(PadTest, ForceFeedbackControllersAreTakenFirst) {
  // The plain controller is attached first, so a record that simply took the first one in the list
  // would end up with tag 1 instead of 2.
  input::AddPad(DirectPad(1, 2, 0));
  input::PadDescription rumbling = DirectPad(2, 2, 0);
  rumbling.forceFeedback = true;
  input::AddPad(rumbling);
  CKPadDevice pad;
  ASSERT_EQ(CreateRecord(&pad), 0);
  EXPECT_EQ(pad.m_Instance.m_au8Bytes[0], 2);
  EXPECT_EQ(pad.m_u8FeedbackAxes, 2);
  ASSERT_NE(pad.m_pEffect, nullptr);
}

TEST_F(PadTest, DirectInputMotorsRunTheEffectOrOnlyKeepTheValue) {
  input::PadDescription rumbling = DirectPad(1, 2, 0);
  rumbling.forceFeedback = true;
  const int id = input::AddPad(rumbling);
  CKPadDevice pad;
  ASSERT_EQ(CreateRecord(&pad), 0);
  input::PadMotors motors;
  m_pInput->SetVibrationEnabled(0);
  // SetMotor answers 1 even while vibration is switched off, so its result tells that a controller
  // is bound and not that a motor is running.
  EXPECT_EQ(pad.SetMotor(0, 100), 1);
  ASSERT_TRUE(input::GetPadMotors(id, &motors));
  EXPECT_EQ(motors.effectMagnitude, -1) << "not allowed: nothing runs";
  m_pInput->SetVibrationEnabled(1);
  EXPECT_EQ(pad.SetMotor(1, 200), 1);
  ASSERT_TRUE(input::GetPadMotors(id, &motors));
  // Strength 0 to 255 is stretched to DirectInput's magnitude range of 0 to 10000 in whole
  // numbers: 200 * 10000 / 255 is 7843. A magnitude of -1 in the fake means that no effect is
  // running.
  EXPECT_EQ(motors.effectMagnitude, 200 * 10000 / 255);
  EXPECT_EQ(pad.GetMotor(1), 200);
  pad.StopMotor(1);
  ASSERT_TRUE(input::GetPadMotors(id, &motors));
  EXPECT_EQ(motors.effectMagnitude, -1);
  EXPECT_EQ(pad.GetMotor(1), 0);
  // A pad without force feedback keeps the value; motor 5 is motor 0.
  input::AddPad(DirectPad(2, 2, 0));
  CKPadDevice plain;
  // Tag 1 is still held by the first record, so this one gets the controller without force
  // feedback.
  ASSERT_EQ(CreateRecord(&plain, 1), 0);
  EXPECT_EQ(plain.m_pEffect, nullptr);
  EXPECT_EQ(plain.SetMotor(5, 90), 1);
  EXPECT_EQ(plain.GetMotor(0), 90);
  // Both controllers are taken by now, so creation finds nothing. Its result is left unchecked
  // because the point is how SetMotor behaves on an unbound record.
  CKPadDevice none;
  CreateRecord(&none, 2);
  EXPECT_EQ(none.SetMotor(0, 90), 0) << "no controller";
}

// Watches the lost-pad reports.
class LostPadGame : public CKGameManager {
  K_CLASS(LostPadGame, CKGameManager, kFamilyLogic, 336)
 public:
  // Keeps one entry for each call, so a report that repeats over several frames can be counted.
  void OnPadLost(std::uint8_t pad) override { lost.push_back(pad); }
  std::vector<std::uint8_t> lost;
};

TEST_F(PadTest, ABoundPadWithoutDataIsReportedEveryFrame) {
  LostPadGame game;
  g_pYellowPages->m_pGameManager = &game;
  const int id = input::AddPad(XInputPad(1));
  CKPadDevice pad;
  ASSERT_EQ(CreateRecord(&pad), 0);
  pad.Update();
  EXPECT_TRUE(game.lost.empty());
  input::RemovePad(id);
  // Two failed updates must give two reports: a loss is not remembered and announced only once.
  pad.Update();
  pad.Update();
  EXPECT_EQ(game.lost, (std::vector<std::uint8_t>{0, 0}));
  CKPadDevice unbound;
  CreateRecord(&unbound, 1);
  unbound.Update();
  EXPECT_EQ(game.lost.size(), 2u) << "a record without controller is not lost";
  // The game manager is a local object, so the shared pointer to it is cleared before it goes out
  // of scope and before the fixture is torn down.
  g_pYellowPages->m_pGameManager = nullptr;
}

TEST_F(PadTest, EachCreationFailureIsReportedAndLeavesTheRecordUnbound) {
  struct Case {
    input::PadCall call;
    input::HRESULT result;
    std::int32_t code;
  };
  // Most rows pair a failing call with its own code. A failed CreateDevice instead comes back as
  // kNoPadFound, as if nothing were attached, and SetCooperativeLevel fails the creation on
  // E_NOTIMPL but not on E_FAIL.
  const Case cases[] = {
      {input::PadCall::CreateInterface, input::E_FAIL, 0x30006},
      {input::PadCall::EnumDevices, input::E_FAIL, 0x30011},
      {input::PadCall::CreateDevice, input::E_FAIL, CKPadDevice::kNoPadFound},
      {input::PadCall::SetDataFormat, input::E_FAIL, 0x30012},
      {input::PadCall::SetCooperativeLevel, input::E_NOTIMPL, 0x30013},
      {input::PadCall::SetCooperativeLevel, input::E_FAIL, 0},  // other answers are no failure
      {input::PadCall::EnumObjects, input::E_FAIL, 0x30014},
      {input::PadCall::SetRange, input::E_FAIL, 0},  // a range failure only stops the enumeration
  };
  input::AddPad(DirectPad(1, 6, 0));
  for (const Case& c : cases) {
    input::FailPadCallForTest(c.call, c.result);
    // The record lives for one round only. The single controller must be free again when it is
    // destroyed, or the next round would find none and report the wrong code.
    CKPadDevice pad;
    EXPECT_EQ(CreateRecord(&pad), c.code) << static_cast<int>(c.call);
    EXPECT_EQ(pad.m_Instance.IsNull(), c.code != 0) << static_cast<int>(c.call);
    // The failure stays set until it is cleared, so it is taken back here and the next row sees
    // only its own.
    input::FailPadCallForTest(c.call, input::DI_OK);
  }
}

TEST_F(PadTest, ReadErrorsAreAnsweredAndAcquiringIsBounded) {
  const int id = input::AddPad(DirectPad(1, 2, 0));
  CKPadDevice pad;
  ASSERT_EQ(CreateRecord(&pad), 0);
  input::JoyState s;
  s.lX = 32767;
  input::SetPadJoyState(id, s);
  ASSERT_EQ(pad.Update(), 0);
  // A lost device makes Update try to acquire it again. With Acquire failing the same way the
  // retries can never succeed, so the result depends on their being limited.
  input::FailPadCallForTest(input::PadCall::Poll, input::DIERR_INPUTLOST);
  input::FailPadCallForTest(input::PadCall::Acquire, input::DIERR_INPUTLOST);
  EXPECT_EQ(pad.Update(), CKPadDevice::kPadNotAcquired) << "a device that stays lost does not hang the frame";
  EXPECT_EQ(pad.m_au8Current[3], 255) << "states are kept";
  input::FailPadCallForTest(input::PadCall::Poll, input::DI_OK);
  input::FailPadCallForTest(input::PadCall::Acquire, input::DI_OK);
  // Polling and acquiring work again here and only reading the state fails, which has a code of
  // its own, kPadNotRead.
  input::FailPadCallForTest(input::PadCall::GetState, input::E_FAIL);
  EXPECT_EQ(pad.Update(), CKPadDevice::kPadNotRead);
  input::FailPadCallForTest(input::PadCall::GetState, input::DI_OK);
}

// ---- vibration ----

class VibrationTest : public PadTest {
 protected:
  // The controllers are attached before the configuration is loaded because loading binds them:
  // record 0 gets m_Pad0 and record 1 gets m_Pad1. Vibration is switched on last, once the records
  // exist.
  void SetUp() override {
    PadTest::SetUp();
    m_Game.players = 1;
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Pad0 = input::AddPad(XInputPad(1));
    m_Pad1 = input::AddPad(XInputPad(2));
    ASSERT_EQ(Load(TwoPads()), 1);
    m_pInput->SetVibrationEnabled(1);
  }
  // The pointer to m_Game is cleared first, because the base TearDown destroys the yellow pages
  // object.
  void TearDown() override {
    g_pYellowPages->m_pGameManager = nullptr;
    PadTest::TearDown();
  }
  // Builds a request owned by m_Game. A duration of 0 leaves the mode at 0, so the request runs
  // until it is stopped. The returned reference stays valid when more requests are made, since the
  // vector moves only the unique_ptrs and not the data.
  CKVibrationData& Request(std::uint8_t strength, float seconds, std::uint8_t key = 0, std::uint8_t pad = 0) {
    CKVibrationData& data = *m_Data.emplace_back(std::make_unique<CKVibrationData>());
    data.m_pOwner = &m_Game;
    data.m_u8Key = key;
    data.m_u8Pad = pad;
    data.m_u8Strength = strength;
    data.m_u8Mode = seconds > 0.0f ? CKVibrationData::kTimed : 0;
    data.m_fDuration = seconds;
    return data;
  }
  // Gives the speed of the low motor. A strength s arrives as s * 257, which maps 255 exactly to
  // 65535, the top of the 16-bit range.
  std::uint16_t Speed(int pad) {
    input::PadMotors motors;
    input::GetPadMotors(pad, &motors);
    return motors.low;
  }
  class Game : public CKGameManager {
    K_CLASS(Game, CKGameManager, kFamilyLogic, 336)
   public:
    std::uint32_t GetPlayerCount() override { return players; }
    std::uint32_t players = 1;
  } m_Game;
  int m_Pad0 = 0, m_Pad1 = 0;
  std::vector<std::unique_ptr<CKVibrationData>> m_Data;
};

TEST_F(VibrationTest, TheStrongestRequestWinsAndTimedOnesEnd) {
  // The clock is set before the requests start because a timed one is measured in real time:
  // started at 10.0 with 0.5 s, it ends at 10.5.
  Frame(10.0f);
  CKVibrationData& weak = Request(100, 0.0f, 1);
  CKVibrationData& strong = Request(200, 0.5f, 2);
  ASSERT_EQ(m_pInput->StartVibration(&weak), 1);
  ASSERT_EQ(m_pInput->StartVibration(&strong), 1);
  Frame(10.0f);
  EXPECT_EQ(Speed(m_Pad0), 200 * 257);
  Frame(10.5f);
  EXPECT_EQ(Speed(m_Pad0), 200 * 257) << "the end time itself still drives";
  Frame(10.6f);
  EXPECT_EQ(Speed(m_Pad0), 100 * 257) << "drops to the weaker request without stopping";
  EXPECT_EQ(m_pInput->GetMotorState(0, 0)->m_u32State, CKMotorState::kRunning);
  // The result tells whether a request with this owner and key was found, so the second call gives
  // 0. The request with key 2 had already run out by itself.
  EXPECT_EQ(m_pInput->StopVibration(&m_Game, 1), 1);
  EXPECT_EQ(m_pInput->StopVibration(&m_Game, 1), 0);
  Frame(10.7f);
  EXPECT_EQ(Speed(m_Pad0), 0);
  EXPECT_EQ(m_pInput->GetMotorState(0, 0)->m_u32State, CKMotorState::kStopped);
}

TEST_F(VibrationTest, SameOwnerAndKeyAndTheFiveNodes) {
  CKVibrationData& untimed = Request(50, 0.0f);
  EXPECT_EQ(m_pInput->StartVibration(&untimed), 1);
  EXPECT_EQ(m_pInput->StartVibration(&untimed), 0) << "untimed twice keeps one";
  CKVibrationData& timed = Request(80, 1.0f, 3);
  EXPECT_EQ(m_pInput->StartVibration(&timed), 1);
  EXPECT_EQ(m_pInput->StartVibration(&timed), 1) << "timed: refreshes and adds";
  // One node for the untimed request and two for the timed one, as each timed start takes a node.
  // The two starts of the next request bring the count to the limit of five.
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 3u);
  CKVibrationData& other = Request(10, 1.0f, 4);
  EXPECT_EQ(m_pInput->StartVibration(&other), 1);
  EXPECT_EQ(m_pInput->StartVibration(&other), 1);
  EXPECT_EQ(m_pInput->StartVibration(&other), 0) << "a sixth request is refused";
  // A request for no pad is answered with 1 although the five nodes are full, and the count stays
  // at 5: it never takes a node.
  CKVibrationData& nothing = Request(10, 1.0f, 5, CKVibrationData::kNoPad);
  EXPECT_EQ(m_pInput->StartVibration(&nothing), 1);
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 5u);
}

TEST_F(VibrationTest, PauseSavesAndResumeRestores) {
  Frame(1.0f);
  CKVibrationData& untimed = Request(60, 0.0f, 1);
  CKVibrationData& timed = Request(90, 0.5f, 2);
  m_pInput->StartVibration(&untimed);
  m_pInput->StartVibration(&timed);
  Frame(1.0f);
  m_pInput->Pause();
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 0u);
  // Pausing stops the motors at once; no frame has run since the call.
  EXPECT_EQ(Speed(m_Pad0), 0) << "the pads stop";
  m_pInput->Resume();
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 2u);
  // The timed request was due to end at 1.5. The pause does not push that time back, so it is
  // restored by Resume and then dropped by the first frame.
  Frame(5.0f);
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 1u) << "the timed one ended during the pause";
  EXPECT_EQ(Speed(m_Pad0), 60 * 257);
  // The pause stopped the motor; the request that comes back switches it on again.
  m_pInput->Pause();
  EXPECT_EQ(Speed(m_Pad0), 0);
  m_pInput->Resume();
  Frame(5.1f);
  EXPECT_EQ(Speed(m_Pad0), 60 * 257);
  // Leaving the level while paused forgets the saved requests too.
  m_pInput->Pause();
  m_pInput->OnStop();
  m_pInput->Resume();
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 0u);
}

TEST_F(VibrationTest, PlayersPadsFollowThePlayerCountAndBadRequestsAreSafe) {
  CKVibrationData& all = Request(120, 0.0f, 1, CKVibrationData::kPlayersPads);
  all.m_u8Motor = 7;  // acts on motor 0
  m_pInput->StartVibration(&all);
  Frame(0.0f);
  EXPECT_EQ(Speed(m_Pad0), 120 * 257);
  EXPECT_EQ(Speed(m_Pad1), 0) << "one player: pad record 0 only";
  // The request is not started again: the player count is asked anew while it runs, so the second
  // pad joins on the next frame.
  m_Game.players = 2;
  Frame(0.0f);
  EXPECT_EQ(Speed(m_Pad1), 120 * 257);
  // This is the strongest request, 200 against 120, but it names a record that does not exist and
  // must not affect the pads that do.
  CKVibrationData& missing = Request(200, 0.0f, 2, 9);  // no pad record 9
  m_pInput->StartVibration(&missing);
  Frame(0.0f);
  EXPECT_EQ(Speed(m_Pad0), 120 * 257);
  // Switched off: requests stay, nothing is driven.
  m_pInput->SetVibrationEnabled(0);
  EXPECT_EQ(Speed(m_Pad0), 0);
  // The start is still answered with 1 while vibration is off, so a caller cannot tell from the
  // result that nothing will move.
  EXPECT_EQ(m_pInput->StartVibration(&all), 1);
  Frame(0.0f);
  EXPECT_EQ(Speed(m_Pad0), 0);
}

TEST(VibrationData, LoadsSevenBytesAndResetsTheTarget) {
  CKVibrationData data;
  data.m_u8Pad = 3;
  data.m_u8Key = 9;
  data.m_u8Motor = 1;
  data.m_u8Strength = 77;
  data.m_fDuration = 0.75f;
  data.m_u8Mode = 1;
  CKMemoryBlock out;
  out.Init(64, 64);
  CKMemoryStream writer;
  writer.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(writer.Open(&out, 0, 0));
  ASSERT_EQ(data.Save(&writer, 0), 1);
  // Seven bytes are one each for motor, strength and mode and four for the duration. Pad and key
  // are not stored.
  EXPECT_EQ(writer.Tell(), 7);
  writer.Close();
  // Loads from the first size bytes of what was saved, so a smaller size stands for a record that
  // was cut off.
  const auto load = [&](CKVibrationData* target, std::int32_t size) {
    CKMemoryBlock block;
    block.Borrow(out.GetData(), size);
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    EXPECT_TRUE(in.Open(&block, 0, 0));
    const std::int32_t result = target->Load(&in, 0);
    in.Close();
    return result;
  };
  CKVibrationData loaded;
  // Pad and key start with values that are neither the saved ones (3 and 9) nor the defaults, so
  // the checks below prove that Load sets them itself.
  loaded.m_u8Pad = 1;
  loaded.m_u8Key = 4;
  ASSERT_EQ(load(&loaded, 7), 1);
  EXPECT_EQ(loaded.m_u8Pad, CKVibrationData::kPlayersPads);
  EXPECT_EQ(loaded.m_u8Key, 0);
  EXPECT_EQ(loaded.m_u8Motor, 1);
  EXPECT_EQ(loaded.m_u8Strength, 77);
  EXPECT_FLOAT_EQ(loaded.m_fDuration, 0.75f);
  EXPECT_EQ(loaded.m_u8Mode, 1);
  EXPECT_EQ(load(&loaded, 5), 0) << "a cut record fails";
  EXPECT_TRUE(loaded.IsKindOf(3276));
}

}  // namespace
}  // namespace input_test
