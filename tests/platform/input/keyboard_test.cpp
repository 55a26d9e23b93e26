/*
 * Checks how physical keys become Windows-style key codes and messages, and how those messages
 * update the key state. Translation is tested from a HID usage plus the layout's key and the Num
 * Lock state, and script names are mapped to the same usages. The state tests send key events
 * through MakeKeyMessage and pass the result to AdvanceKeyState, then read it with GetKeyState.
 * That state is shared by all callers, so a test must reset it before its first event.
 */
#include "platform/input/keyboard.h"

#include <gtest/gtest.h>

namespace {

// One row of the translation table: three inputs, three expected outputs and a text shown on
// failure. A layoutKey of 0 means that the layout gives no key.
struct TranslationCase {
  int usage;
  int layoutKey;
  bool numLock;
  std::uint32_t virtualKey;
  std::uint32_t scan;
  bool extended;
  const char* what;
};

TEST(KeyTranslation, LayoutLettersUsPositionsAndTheKeypad) {
  // The layout decides the virtual key only when it yields a letter or digit; the scan code
  // follows the physical position. Usage 29 with 'y' therefore gives 'Y' but keeps scan code 0x2C.
  const TranslationCase cases[] = {
      {29, 'y', true, 'Y', 0x2C, false, "German Y sits on the US Z key"},
      {28, 'z', true, 'Z', 0x15, false, "German Z sits on the US Y key"},
      {20, 'a', true, 'A', 0x10, false, "French A on the US Q key"},
      {30, '&', true, '1', 0x02, false, "a French digit key without its digit keeps the US code"},
      {51, 'm', true, 'M', 0x27, false, "a layout letter on a punctuation key"},
      {51, 0xF6, true, os::VK_OEM_1, 0x27, false, "a non-letter keeps the US position"},
      {4, 0, true, 'A', 0x1E, false, "no layout key: the US letter"},
      {89, 0, true, os::VK_NUMPAD0 + 1, 0x4F, false, "keypad 1 with Num Lock"},
      {89, 0, false, os::VK_END, 0x4F, false, "keypad 1 without Num Lock"},
      {96, 0, false, os::VK_UP, 0x48, false, "keypad 8 without Num Lock is a plain Up"},
      {93, 0, false, 0x0C, 0x4C, false, "keypad 5 without Num Lock is Clear"},
      {99, 0, false, os::VK_DELETE, 0x53, false, "keypad period without Num Lock"},
      {88, 0, false, os::VK_RETURN, 0x1C, true, "keypad Enter is extended, Num Lock or not"},
      {230, 0, true, os::VK_MENU, 0x38, true, "right Alt: VK_MENU extended"},
      {79, 0, true, os::VK_RIGHT, 0x4D, true, "the arrow block is extended"},
  };
  for (const TranslationCase& c : cases) {
    const input::KeyCode code = input::KeyFromHidUsage(c.usage, c.layoutKey, c.numLock);
    EXPECT_EQ(code.virtualKey, c.virtualKey) << c.what;
    EXPECT_EQ(code.scanCode, c.scan) << c.what;
    EXPECT_EQ(code.extended, c.extended) << c.what;
  }
}

TEST(KeyTranslation, RightAltGivesNoSyntheticControl) {
  input::KeyEvent key;
  key.usage = 230;
  key.down = true;
  os::Msg msg;
  ASSERT_TRUE(input::MakeKeyMessage(key, &msg));
  // Alt going down is a system key message, not a plain WM_KEYDOWN.
  EXPECT_EQ(msg.message, os::WM_SYSKEYDOWN);
  EXPECT_EQ(msg.wParam, os::VK_MENU);
  // Bit 24 of lParam is the extended-key flag, which tells right Alt from left Alt, as both carry
  // VK_MENU.
  EXPECT_EQ((static_cast<std::uint32_t>(msg.lParam) >> 24) & 1u, 1u);
}

TEST(KeyTranslation, ScriptNames) {
  EXPECT_EQ(input::HidUsageFromName("Right"), 79);
  EXPECT_EQ(input::HidUsageFromName("escape"), 41);
  EXPECT_EQ(input::HidUsageFromName("N"), 17);
  EXPECT_EQ(input::HidUsageFromName("n"), 17);
  // HID usages place 0 after 9: "1" is 30, so "0" is 39, not 29.
  EXPECT_EQ(input::HidUsageFromName("0"), 39);
  EXPECT_EQ(input::HidUsageFromName("F12"), 69);
  EXPECT_EQ(input::HidUsageFromName("KeypadEnter"), 88);
  // Names past F12, names with trailing characters, unknown names, an empty string and null all
  // answer 0.
  EXPECT_EQ(input::HidUsageFromName("F13"), 0);
  EXPECT_EQ(input::HidUsageFromName("F1x"), 0);
  EXPECT_EQ(input::HidUsageFromName("Sideways"), 0);
  EXPECT_EQ(input::HidUsageFromName(""), 0);
  EXPECT_EQ(input::HidUsageFromName(nullptr), 0);
}

// Takes one key event the whole way, from usage to message to state.
void Advance(int usage, bool down, bool repeat = false) {
  input::KeyEvent key;
  key.usage = usage;
  key.down = down;
  key.repeat = repeat;
  os::Msg msg;
  ASSERT_TRUE(input::MakeKeyMessage(key, &msg));
  input::AdvanceKeyState(msg.message, msg.wParam, msg.lParam);
}

// GetKeyState sets the top bit of its 16-bit result while a key is down, which makes the value
// negative.
bool Down(std::uint32_t virtualKey) { return input::GetKeyState(virtualKey) < 0; }

TEST(KeyState, FollowsEachMessageWithBothSidesOfTheModifiers) {
  input::ResetKeyState();
  Advance(229, true);  // right Shift
  EXPECT_TRUE(Down(os::VK_SHIFT));
  EXPECT_TRUE(Down(os::VK_RSHIFT));
  EXPECT_FALSE(Down(os::VK_LSHIFT));
  Advance(225, true);  // left Shift too
  Advance(229, false);
  EXPECT_TRUE(Down(os::VK_SHIFT)) << "the left one still holds the generic code";
  EXPECT_TRUE(Down(os::VK_LSHIFT));
  EXPECT_FALSE(Down(os::VK_RSHIFT));
  Advance(225, false);
  EXPECT_FALSE(Down(os::VK_SHIFT));

  Advance(228, true);  // right Control
  EXPECT_TRUE(Down(os::VK_RCONTROL));
  EXPECT_FALSE(Down(os::VK_LCONTROL));
  Advance(230, true);  // right Alt
  // 0xA5 and 0xA4 are the virtual keys of right and left Alt.
  EXPECT_TRUE(Down(0xA5));
  EXPECT_FALSE(Down(0xA4));
  EXPECT_TRUE(Down(os::VK_MENU));
  Advance(230, false);
  Advance(228, false);
  EXPECT_FALSE(Down(os::VK_CONTROL));
  EXPECT_FALSE(Down(os::VK_MENU));

  // Toggle: each press flips bit 0, auto-repeats do not.
  Advance(57, true);
  Advance(57, true, true);
  Advance(57, false);
  // Exactly 1 means that the key is up and toggled on. Had the auto-repeat counted as a press, the
  // toggle would be back at 0.
  EXPECT_EQ(input::GetKeyState(os::VK_CAPITAL), 1);
  Advance(57, true);
  Advance(57, false);
  EXPECT_EQ(input::GetKeyState(os::VK_CAPITAL), 0);

  input::AdvanceKeyState(os::WM_CHAR, 'a', 0);
  EXPECT_EQ(input::GetKeyState('A'), 0) << "other messages leave the state";
  // 300 lies beyond the 256 virtual key codes and answers 0.
  EXPECT_EQ(input::GetKeyState(300), 0);
}

}  // namespace
