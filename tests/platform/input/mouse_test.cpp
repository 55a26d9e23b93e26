/*
 * Tests the buffered mouse device and the cursor and size values kept per window. Feed functions
 * add timed items to a buffer shared with the device, and GetDeviceData takes them out in order.
 * Acquiring depends on the focus window, so a focus change ends the acquisition until Acquire
 * succeeds again. The mouse state is global, which is why tests reset it before they start and
 * after they finish.
 */
#include "platform/input/mouse.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace input;

// Any distinct pointer serves as a window: the mouse only compares them.
os::WindowHandle FakeWindow(int n) { return reinterpret_cast<os::WindowHandle>(static_cast<std::uintptr_t>(0x1000 * n)); }

// Gives each test an acquired, non-exclusive foreground device with room for only four items, few
// enough to fill on purpose.
class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMouseForTest();
    // Focus has to be set before Acquire, because a foreground device is refused while another
    // window has the focus.
    SetFocusWindow(FakeWindow(1));
    MouseDevice* device = nullptr;
    ASSERT_EQ(CreateMouseDevice(&device), DI_OK);
    m_Device.reset(device);
    ASSERT_EQ(m_Device->SetDataFormat(kMouseButtons), DI_OK);
    ASSERT_EQ(m_Device->SetCooperativeLevel(FakeWindow(1), DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(m_Device->SetBufferSize(4), DI_OK);
    ASSERT_EQ(m_Device->Acquire(), DI_OK);
  }
  void TearDown() override {
    // The device is destroyed before the global state it works with is reset.
    m_Device.reset();
    ResetMouseForTest();
  }
  // The count goes in as the room available and comes back as the number of items written. Room
  // for 16 is more than the fixture's buffer of four, so one call empties it.
  std::vector<MouseItem> Read(HRESULT expected = DI_OK) {
    MouseItem items[16];
    std::uint32_t count = 16;
    EXPECT_EQ(m_Device->GetDeviceData(items, &count), expected);
    return std::vector<MouseItem>(items, items + count);
  }
  std::unique_ptr<MouseDevice> m_Device;
};

TEST_F(MouseTest, ItemsKeepTheirOrderAndMovesOfOneAxisAndSignMerge) {
  FeedMouseMove(5, 0, 1);
  FeedMouseMove(7, 0, 2);   // merges
  FeedMouseMove(0, -3, 2);  // another axis: a new item
  FeedMouseMove(0, -4, 2);  // merges
  FeedMouseMove(-2, 0, 3);  // X again: a new item
  // The six feeds end as four items, which just fits the buffer: X 12, Y -7, X -2 and the button.
  FeedMouseButton(0, true, 4);
  const auto items = Read();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].offset, DIMOFS_X);
  // Item data is unsigned, so movements must be cast back to a signed type before comparing.
  EXPECT_EQ(static_cast<std::int32_t>(items[0].data), 12);
  EXPECT_EQ(items[1].offset, DIMOFS_Y);
  EXPECT_EQ(static_cast<std::int32_t>(items[1].data), -7);
  EXPECT_EQ(items[2].offset, DIMOFS_X);
  EXPECT_EQ(static_cast<std::int32_t>(items[2].data), -2);
  EXPECT_EQ(items[3].offset, DIMOFS_BUTTON0);
  EXPECT_EQ(items[3].data, 0x80u);
  EXPECT_LT(items[0].sequence, items[1].sequence);
  EXPECT_LT(items[2].sequence, items[3].sequence);
  // Reading removes the items, so a second read finds nothing.
  EXPECT_TRUE(Read().empty());
}

TEST_F(MouseTest, WheelNotchesAndButtonsUseTheirOffsets) {
  FeedMouseWheel(-1, 1);
  FeedMouseButton(7, true, 2);
  FeedMouseButton(7, false, 3);
  FeedMouseButton(8, true, 4);  // no ninth button
  const auto items = Read();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].offset, DIMOFS_Z);
  // One wheel notch counts 120, and the sign gives the direction.
  EXPECT_EQ(static_cast<std::int32_t>(items[0].data), -120);
  EXPECT_EQ(items[1].offset, DIMOFS_BUTTON0 + 7);
  EXPECT_EQ(items[2].data, 0u) << "a release";
  // SDL numbers the buttons left, middle, right from 1, while the device uses left, right, middle
  // from 0. So 2 and 3 swap, later ones drop by one, and 9 would be a ninth button and gives -1.
  EXPECT_EQ(DeviceButtonFromSdl(1), 0);
  EXPECT_EQ(DeviceButtonFromSdl(2), 2);
  EXPECT_EQ(DeviceButtonFromSdl(3), 1);
  EXPECT_EQ(DeviceButtonFromSdl(4), 3);
  EXPECT_EQ(DeviceButtonFromSdl(9), -1);
}

TEST_F(MouseTest, AFullBufferDropsAndReportsTheOverflowOnce) {
  // Six presses meet a buffer of four: buttons 0 to 3 are kept and 4 and 5 are dropped.
  for (std::uint32_t b = 0; b < 6; ++b) FeedMouseButton(b, true, b);
  MouseItem items[2];
  std::uint32_t count = 2;
  EXPECT_EQ(m_Device->GetDeviceData(items, &count), DI_BUFFEROVERFLOW);
  EXPECT_EQ(count, 2u) << "never written past the room given";
  EXPECT_EQ(items[1].offset, DIMOFS_BUTTON0 + 1);
  // Read expects DI_OK here, which shows that the overflow was reported by the first call and then
  // cleared.
  const auto rest = Read();
  ASSERT_EQ(rest.size(), 2u) << "the buffer held four";
  EXPECT_EQ(rest[1].offset, DIMOFS_BUTTON0 + 3);
}

TEST_F(MouseTest, FocusLossLosesTheInputThenTheDeviceIsNotAcquired) {
  FeedMouseMove(1, 0, 1);
  SetFocusWindow(FakeWindow(2));
  // The first read after the loss reports DIERR_INPUTLOST and later ones DIERR_NOTACQUIRED, so the
  // order of these two lines matters.
  Read(DIERR_INPUTLOST);
  Read(DIERR_NOTACQUIRED);
  EXPECT_EQ(m_Device->Acquire(), DIERR_OTHERAPPHASPRIO);
  SetFocusWindow(FakeWindow(1));
  EXPECT_EQ(m_Device->Acquire(), DI_OK);
  EXPECT_TRUE(Read().empty()) << "nothing from before the loss";
}

TEST_F(MouseTest, ChosenCallsFailAndOtherLevelsAreNotImplemented) {
  FailMouseCallForTest(MouseCall::GetDeviceData, DIERR_INPUTLOST);
  Read(DIERR_INPUTLOST);
  // An injected failure stays in force until it is replaced by DI_OK.
  FailMouseCallForTest(MouseCall::GetDeviceData, DI_OK);
  Read();
  EXPECT_EQ(m_Device->SetCooperativeLevel(FakeWindow(1), DISCL_EXCLUSIVE | DISCL_FOREGROUND), E_NOTIMPL);
  FailMouseCallForTest(MouseCall::CreateDevice, E_FAIL);
  // Starts from a non-null value to show that a failed creation clears the output pointer.
  MouseDevice* device = reinterpret_cast<MouseDevice*>(1);
  EXPECT_EQ(CreateMouseDevice(&device), E_FAIL);
  EXPECT_EQ(device, nullptr);
}

// The platform thread feeds while the engine's thread reads: every item arrives once, in order.
TEST_F(MouseTest, FeedAndReadFromTwoThreads) {
  // Larger than the 500 items fed, so nothing overflows even if the reader falls far behind.
  ASSERT_EQ(m_Device->SetBufferSize(1000), DI_OK);
  std::thread feeder([] {
    for (std::uint32_t i = 0; i < 500; ++i) {
      // Goes through all eight buttons as presses for i from 0 to 7, then as releases from 8 to
      // 15, and so on.
      FeedMouseButton(i % 8, (i & 8) == 0, i);
      SetCursorPosition(FakeWindow(1), static_cast<int>(i), 0);
    }
  });
  std::uint32_t seen = 0, lastSequence = 0;
  while (seen < 500) {
    MouseItem items[16];
    std::uint32_t count = 16;
    ASSERT_EQ(m_Device->GetDeviceData(items, &count), DI_OK);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Sequences must rise strictly across batches too. Starting from 0, the first one has to be
      // at least 1.
      EXPECT_GT(items[i].sequence, lastSequence);
      lastSequence = items[i].sequence;
    }
    seen += count;
    int x = 0, y = 0;
    // Reads the position while the feeder writes it, to exercise both together; the value itself
    // depends on timing and is not checked.
    GetCursorPosition(FakeWindow(1), &x, &y);
    if (count == 0) std::this_thread::yield();
  }
  feeder.join();
  EXPECT_EQ(seen, 500u);
}

TEST(MouseWindowState, CursorAndClientSizePerWindow) {
  // No fixture is used here, so the test resets the shared state itself, at both ends.
  ResetMouseForTest();
  int x = 0, y = 0;
  EXPECT_FALSE(GetCursorPosition(FakeWindow(3), &x, &y));
  SetClientSize(FakeWindow(3), 640, 480);
  SetCursorPosition(FakeWindow(3), 10, 20);
  ASSERT_TRUE(GetCursorPosition(FakeWindow(3), &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  int w = 0, h = 0;
  ASSERT_TRUE(GetClientSize(FakeWindow(3), &w, &h));
  EXPECT_EQ(w, 640);
  ResetMouseForTest();
}

}  // namespace
