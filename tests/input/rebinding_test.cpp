// Control capture and assignment, the glyphs of bound controls, prompts and the user's bindings.
#include <cstring>
#include <ostream>
#include <vector>

#include "core/game/game_manager.h"
#include "core/runtime/request_queue.h"
#include "core/io/stream_memory.h"
#include "core/runtime/threads.h"
#include "core/runtime/utils.h"
#include "input_logic/input_block.h"
#include "input_test_support.h"
#include "platform/os/log.h"

namespace {

using input_test::InputTest;
using kwn::Key;
using kwn::MouseControl;
using kwn::PadControl;

// Two pad records, a mouse and a keyboard. Game map (name 0, context 0): X pad 8 / key 10, Y pad 9 / key 20, W mouse button 7 in slot 3,
// V without binding. Flash map (name 1): F0 pad 3 / key 40 / pad 5 in slot 2, F1 key 41, F2
// (player 1's F0) pad 4 / key 42 / pad 6. Table words: pad 500 + c, key 1000 + k, mouse 700 + c.
enum : std::uint32_t { kX = 0, kY = 1, kW = 2, kV = 3 };
constexpr std::uint32_t kGameMap = 0, kFlashMap = 1;

kwn::InputConfig RebindConfig() {
  kwn::InputConfig config;
  config.m_u8Pads = 2;
  config.m_u8Mice = 1;
  config.m_u8Keyboards = 1;
  config.m_Names = {"IKCommonGameManager", "Flash Manager"};
  config.m_u8Contexts = 1;
  config.m_Maps.assign(2, std::vector<kwn::InputMapSpec>(1));
  // The four entries are slots 0 to 3. X and Y leave slot 3 empty here, yet after loading it holds
  // their key from slot 1. Slot 4 is not configured at all: SelectLayout fills it, with the pads
  // for layout 0 and the keys for layout 1.
  config.m_Maps[0][0].m_Actions = {
      kwn::ThresholdAction({PadControl(8), Key(10), {}, {}}),
      kwn::ThresholdAction({PadControl(9), Key(20), {}, {}}),
      kwn::ThresholdAction({{}, {}, {}, MouseControl(7)}),
      kwn::ThresholdAction({{}, {}, {}, {}}),
  };
  // The third action stands two places after the first because RebindGame gives player 1 the index
  // + 2. F1 has no such partner: 1 + 2 is past the end of this map.
  config.m_Maps[1][0].m_Actions = {
      kwn::ThresholdAction({PadControl(3), Key(40), PadControl(5), {}}),
      kwn::ThresholdAction({{}, Key(41), {}, {}}),
      kwn::ThresholdAction({PadControl(4), Key(42), PadControl(6), {}}),
  };
  // The three tables use separate ranges, so a word alone tells the kind of device and the
  // control: 507 is pad control 7, 707 mouse control 7 and 1007 key 7.
  for (std::uint32_t c = 0; c < 24; ++c) config.m_PadTable.push_back(500 + c);
  for (std::uint32_t k = 0; k < 144; ++k) config.m_KeyTable[k] = 1000 + k;
  for (std::uint32_t c = 0; c < 14; ++c) config.m_MouseTable[c] = 700 + c;
  return config;
}

// A copy of one binding slot that can be compared and printed as a whole. The types seen in the
// tests are 0 for a pad, 1 for a keyboard, 2 for a mouse and 4 for nothing bound.
struct Slot {
  std::uint32_t type;
  std::uint8_t device, control;
  bool operator==(const Slot&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Slot& s) {
  // The bytes are cast to int because a stream would print a uint8_t as a character.
  return out << "{type " << s.type << ", device " << int(s.device) << ", control " << int(s.control) << "}";
}

// A game manager with the answers the glyph and rebinding rules ask for.
class RebindGame : public CKGameManager {
  K_CLASS(RebindGame, CKGameManager, kFamilyLogic, 1001)
 public:
  // Refuses exactly one action, chosen by the test, and accepts the others. AssignControl gives up
  // when the control it captured belongs to an action refused here.
  bool IsOwnActionEntry(std::uint8_t player, const CKInputMap* map, const CKInputAction* action) override {
    (void)player; (void)map;
    return action != m_pRefused;
  }
  // Only context 0 of the flash map counts, and only while the test has switched it on. This is
  // what makes the glyph lookup consider the players' copies.
  bool IsPointerMapEntry(std::uint32_t mapHash, std::uint32_t context) override {
    return m_bFlash && mapHash == HashString("Flash Manager") && context == 0;
  }
  bool IsPointerFree() override { return m_bPointerFree; }
  // Player 1's copy of an action is two places further on: X (0) becomes W (2) in the game map and
  // F0 becomes F2 in the flash map. The result is not limited to the map's size, so callers have
  // to cope with an index past the end.
  std::uint32_t RemapActionIndex(std::uint8_t player, std::uint32_t mapHash, std::uint32_t context,
                                 std::uint32_t index) override {
    (void)mapHash; (void)context;
    return player == 1 ? index + 2 : index;
  }
  // Answers the same for each pad that is not null, so m_bPadBound alone decides whether a glyph
  // is taken from the pad's own slot.
  bool IsPadAssigned(const CKPadDevice* pad) override { return pad && m_bPadBound; }
  const char* GetInputMapName() override { return "IKCommonGameManager"; }

  const CKInputAction* m_pRefused = nullptr;
  bool m_bFlash = false, m_bPointerFree = true, m_bPadBound = false;
};

class RebindTest : public InputTest {
 protected:
  // The step of 0.5 s is what each capture call adds to its timer. No game manager is registered
  // here; the tests that need its answers set m_Game themselves.
  void SetUp() override {
    InputTest::SetUp();
    ASSERT_EQ(Load(RebindConfig()), 1);
    m_pInput->SetFrameStep(0.5f);
  }
  // Takes m_Game out of the pages before the base fixture shuts the input down, so nothing asks it
  // during the teardown.
  void TearDown() override {
    m_pPages->m_pGameManager = nullptr;
    InputTest::TearDown();
  }
  // Looks the action up on each call, so it stays right after a test loads the configuration
  // again.
  CKInputAction* Action(std::uint32_t map, std::uint32_t n) { return m_pInput->GetMap(map, 0)->GetAction(n); }
  Slot SlotOf(std::uint32_t n, std::uint32_t slot, std::uint32_t map = kGameMap) {
    const CKInputBinding* b = Action(map, n)->m_pBinding;
    return {b->m_au32Type[slot], b->m_au8Device[slot], b->m_au8Control[slot]};
  }
  // Clears the current states directly. The capture tests run no frame, so nothing else would
  // release a control that a test has pressed.
  void ReleaseAll() {
    std::memset(m_pInput->GetPad(0)->m_au8Current, 0, CKPadDevice::kControlCount);
    std::memset(m_pInput->GetKeyboard(0)->m_au8Current, 0, CKKeyboardDevice::kKeyCount);
    std::memset(m_pInput->GetMouse(0)->m_au8Current, 0, CKMouseDevice::kControlCount);
  }
  // These three give references into the live device states, so a test presses a control by
  // assigning to the result.
  std::uint8_t& PadByte(std::uint32_t c) { return m_pInput->GetPad(0)->m_au8Current[c]; }
  std::uint8_t& KeyByte(std::uint32_t k) { return m_pInput->GetKeyboard(0)->m_au8Current[k]; }
  std::uint8_t& MouseByte(std::uint32_t c) { return m_pInput->GetMouse(0)->m_au8Current[c]; }
  // Calls AssignControl with lists of one entry, always in the game map. The status is 0 while it
  // still waits for a usable control, 1 when assigned and 2 when refused.
  CKAssignResult Assign(std::uint32_t action, bool keyboardOnly, std::uint8_t player = 0) {
    const std::uint32_t maps[] = {kGameMap};
    const std::uint32_t actions[] = {action};
    return m_pInput->AssignControl(player, maps, actions, 1, keyboardOnly);
  }
  // Arms the capture (nothing pressed) and then assigns with control pressed.
  CKAssignResult AssignPressed(std::uint8_t& control, std::uint32_t action, bool keyboardOnly) {
    // The release comes before the press because a capture is armed by a call that finds nothing
    // pressed. The second call then sees the control as a new press.
    ReleaseAll();
    EXPECT_EQ(Assign(action, keyboardOnly).m_u32Status, 0u);
    control = 255;
    return Assign(action, keyboardOnly);
  }

  RebindGame m_Game;
};

TEST_F(RebindTest, CaptureWaitsForTheConfirmingKeyToBeReleasedOrTwoSeconds) {
  const CKInputAction* x = Action(kGameMap, kX);
  KeyByte(5) = 255;  // the key that confirmed the menu entry
  // Four calls of 0.5 s bring the timer to 2.0 without arming. The fifth call finds the time used
  // up and takes the key although it was never released.
  for (int call = 0; call < 4; ++call) {
    EXPECT_FALSE(m_pInput->CaptureControl(x).m_bCaptured) << "call " << call;
    EXPECT_FALSE(m_pInput->IsCaptureArmed());
  }
  EXPECT_FLOAT_EQ(m_pInput->GetCaptureTimer(), 2.0f);
  const CKCaptureResult held = m_pInput->CaptureControl(x);
  ASSERT_TRUE(held.m_bCaptured) << "armed after 2 s of scaled frames";
  EXPECT_EQ(held.m_Control.m_u8Control, 5);
  // A capture disarms itself and sets the timer back, so the next one starts from the beginning.
  EXPECT_FALSE(m_pInput->IsCaptureArmed());
  EXPECT_EQ(m_pInput->GetCaptureTimer(), 0.0f);

  // Released: the next call arms at once; then the next press is captured with its table word.
  ReleaseAll();
  EXPECT_FALSE(m_pInput->CaptureControl(x).m_bCaptured);
  EXPECT_TRUE(m_pInput->IsCaptureArmed());
  KeyByte(7) = 255;
  const CKCaptureResult next = m_pInput->CaptureControl(x);
  ASSERT_TRUE(next.m_bCaptured);
  EXPECT_EQ(next.m_Control.m_u32Type, kInputDeviceKeyboard);
  EXPECT_EQ(next.m_i32TableWord, 1007);
}

TEST_F(RebindTest, CaptureTakesPadsThenKeysThenMouseLowestControlFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint8_t*, std::uint8_t>> presses;
    bool captured;
    Slot control;
    std::int32_t word;
  };
  const CKInputAction* x = Action(kGameMap, kX);  // threshold 127: its Test gives 0 up to 127
  // In the first row pad 8 at 129 wins over pad 9 at 255: the lowest control counts, not the
  // strongest. Pads need more than 128, while keys and mouse go through the action's Test, so a
  // key at 127 is passed over and mouse button 7 is taken, with word 700 + 7.
  const Case cases[] = {
      {"pad before key, lowest pad control", {{&KeyByte(3), 255}, {&PadByte(9), 255}, {&PadByte(8), 129}}, true, {0, 0, 8}, 508},
      {"a pad control of 128 is not pressed", {{&PadByte(8), 128}, {&KeyByte(3), 255}}, true, {1, 0, 3}, 1003},
      {"keys through the action's filter", {{&KeyByte(3), 127}, {&MouseByte(7), 200}}, true, {2, 0, 7}, 707},
      {"nothing pressed", {}, false, {4, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    ReleaseAll();
    // The capture made in one row disarms it, so each row arms it again with everything released
    // before its own presses are written.
    m_pInput->CaptureControl(x);  // arms
    for (const auto& press : c.presses) *press.first = press.second;
    const CKCaptureResult result = m_pInput->CaptureControl(x);
    EXPECT_EQ(result.m_bCaptured, c.captured) << c.what;
    EXPECT_EQ((Slot{result.m_Control.m_u32Type, result.m_Control.m_u8Device, result.m_Control.m_u8Control}), c.control) << c.what;
    EXPECT_EQ(result.m_i32TableWord, c.word) << c.what;
  }
}

TEST_F(RebindTest, AssigningAKeySwapsItWithTheActionThatHadIt) {
  m_pInput->SelectLayout(1);  // slot 4 holds the keys
  // Key 20 belongs to Y. Simply giving it to X would leave two actions on one key, so Y receives
  // X's old key 10 in exchange.
  const CKAssignResult result = AssignPressed(KeyByte(20), kX, true);
  EXPECT_EQ(result.m_u32Status, 1u);
  EXPECT_EQ(result.m_i32Value, 1020);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 20}));
  EXPECT_EQ(SlotOf(kX, 4), (Slot{1, 0, 20})) << "slot 4 held a key, so it follows";
  EXPECT_EQ(SlotOf(kY, 3), (Slot{1, 0, 10})) << "Y takes X's previous key";
  EXPECT_EQ(SlotOf(kY, 4), (Slot{1, 0, 10}));
  EXPECT_EQ(SlotOf(kX, 0), (Slot{0, 0, 8})) << "the layouts stay";

  // Without keyboard-only, slot 4 is compared: pad 9 moves from Y to X, X's pad 8 to Y.
  m_pInput->SelectLayout(0);
  const CKAssignResult pad = AssignPressed(PadByte(9), kX, false);
  EXPECT_EQ(pad.m_u32Status, 1u);
  EXPECT_EQ(pad.m_i32Value, 509);
  // The pad goes into slot 3 as well as slot 4, so X's key 20 and Y's key 10 are both replaced
  // there.
  EXPECT_EQ(SlotOf(kX, 3), (Slot{0, 0, 9}));
  EXPECT_EQ(SlotOf(kX, 4), (Slot{0, 0, 9}));
  EXPECT_EQ(SlotOf(kY, 3), (Slot{0, 0, 8}));
  EXPECT_EQ(SlotOf(kY, 4), (Slot{0, 0, 8}));
  EXPECT_EQ(m_pInput->IsPadInUse(), 1);
}

TEST_F(RebindTest, AKeyboardOnlyAssignmentIgnoresAPadButton) {
  m_pInput->SelectLayout(1);
  // The pad button is captured first and only then found unsuitable. The status therefore stays 0,
  // but the capture has been used up and must be armed again.
  const CKAssignResult pad = AssignPressed(PadByte(8), kX, true);
  EXPECT_EQ(pad.m_u32Status, 0u);
  EXPECT_EQ(pad.m_i32Value, -1);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 10}));
  EXPECT_FALSE(m_pInput->IsCaptureArmed()) << "the capture goes on after the pad is released";
  const CKAssignResult key = AssignPressed(KeyByte(33), kX, true);
  EXPECT_EQ(key.m_u32Status, 1u);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 33}));
}

TEST_F(RebindTest, RefusalsChangeNothing) {
  m_pInput->SelectLayout(1);
  m_pPages->m_pGameManager = &m_Game;
  // X is the action being assigned and Y the one that holds key 20. Refusing Y is enough to stop
  // the swap, and neither side may be changed halfway.
  m_Game.m_pRefused = Action(kGameMap, kY);
  const CKAssignResult refused = AssignPressed(KeyByte(20), kX, true);
  EXPECT_EQ(refused.m_u32Status, 2u);
  EXPECT_EQ(refused.m_i32Value, -1);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 10}));
  EXPECT_EQ(SlotOf(kY, 3), (Slot{1, 0, 20}));

  // Lists naming no bound action are refused before anything is captured.
  struct Case {
    const char* what;
    std::uint32_t map, action, count;
  };
  const Case cases[] = {
      {"a map index past the maps", 2, kX, 2},
      {"an action number past the map", kGameMap, 4, 2},
      {"an action without binding", kGameMap, kV, 2},
      {"an empty list", kGameMap, kX, 0},
  };
  ReleaseAll();
  m_pInput->CaptureControl(Action(kGameMap, kX));
  // With the capture armed and a key down, any capture attempt would succeed and disarm it. That
  // it is still armed after each row shows that the lists are checked first.
  KeyByte(50) = 255;
  for (const Case& c : cases) {
    // The first entry is valid in every row and only the second is wrong, so a single bad entry
    // refuses the whole list. The game map has actions 0 to 3, and there are maps 0 and 1.
    const std::uint32_t maps[] = {kGameMap, c.map};
    const std::uint32_t actions[] = {kX, c.action};
    const CKAssignResult result = m_pInput->AssignControl(0, maps, actions, c.count, true);
    EXPECT_EQ(result.m_u32Status, 2u) << c.what;
    EXPECT_TRUE(m_pInput->IsCaptureArmed()) << c.what << ": nothing captured";
    EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 10})) << c.what;
  }
}

TEST_F(RebindTest, PadInUseFollowsSlotFour) {
  m_pInput->SelectLayout(0);  // slot 4: X pad 8, Y pad 9
  ASSERT_EQ(m_pInput->IsPadInUse(), 1);
  // Without keyboard-only the new key also goes into slot 4, replacing the pad there. That slot
  // decides the flag, even though slot 0 still names pad 8.
  AssignPressed(KeyByte(50), kX, false);
  EXPECT_EQ(m_pInput->IsPadInUse(), 1) << "Y still has a pad";
  AssignPressed(KeyByte(51), kY, false);
  EXPECT_EQ(SlotOf(kY, 4), (Slot{1, 0, 51}));
  // The flash map's actions still hold pads in slot 4.
  EXPECT_EQ(m_pInput->IsPadInUse(), 1);
  for (std::uint32_t n = 0; n < 3; ++n) Action(kFlashMap, n)->m_pBinding->Unbind(4);
  // The flash bindings were cleared directly and not through the input manager, so another
  // assignment is made before the flag is read again.
  AssignPressed(KeyByte(52), kY, false);
  EXPECT_EQ(m_pInput->IsPadInUse(), 0);
}

TEST_F(RebindTest, FindControlOfBindingComparesTheSlotsPointer) {
  const CKInputBinding* x = Action(kGameMap, kX)->m_pBinding;
  // The second argument picks the slot: true reads slot 3 and false slot 4. The control is found
  // by looking for the device whose current states the slot's pointer lies in.
  const CKControlRef key = m_pInput->FindControlOfBinding(x, true);
  EXPECT_EQ((Slot{key.m_u32Type, key.m_u8Device, key.m_u8Control}), (Slot{1, 0, 10}));
  const CKControlRef mouse = m_pInput->FindControlOfBinding(Action(kGameMap, kW)->m_pBinding, true);
  EXPECT_EQ((Slot{mouse.m_u32Type, mouse.m_u8Device, mouse.m_u8Control}), (Slot{2, 0, 7}));
  const CKControlRef unbound = m_pInput->FindControlOfBinding(x, false);  // slot 4 before a layout
  EXPECT_EQ((Slot{unbound.m_u32Type, unbound.m_u8Device, unbound.m_u8Control}), (Slot{4, 0, 0}));
  // A pointer no device owns.
  os::SetLogLevelForTest(os::LogLevel::Error);
  CKInputBinding stray;
  const std::uint8_t elsewhere = 0;
  // The byte is a local variable and lies in no device's states, so the search has to end with no
  // device instead of a wrong control.
  stray.m_apCurrent[3] = &elsewhere;
  EXPECT_EQ(m_pInput->FindControlOfBinding(&stray, true).m_u32Type, kInputDeviceNone);
  // Puts logging back to what the environment variable asks for, so that the level set above does
  // not last beyond this test.
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST_F(RebindTest, GlyphsOfBoundControls) {
  m_pInput->SelectLayout(0);  // slot 4: pads
  const std::uint32_t keyGlyph = 0xEE00 + 2 * CKKeyboardDevice::GetKeyGlyph(10);
  struct Case {
    const char* what;
    std::uint32_t action;
    std::uint8_t variant;
    bool keyboardSlot, pad360;
    std::uint32_t glyph;
  };
  // A pad glyph is 0xE800 + 2 * control + variant, so pad 8 gives + 16 or + 17, and a 360-style
  // pad adds 0x200. Mouse button 7 is 0xEC00 + 14, and keys go through their own glyph table
  // first. Whatever has no glyph falls back to 63 + variant.
  const Case cases[] = {
      {"pad", kX, 0, false, false, 0xE800 + 16},
      {"pad, variant", kX, 1, false, false, 0xE800 + 17},
      {"pad with a 360-style pad", kX, 0, false, true, 0xE800 + 0x200 + 16},
      {"key", kX, 0, true, false, keyGlyph},
      {"key, variant", kX, 1, true, false, keyGlyph + 1},
      {"mouse", kW, 0, true, false, 0xEC00 + 14},
      {"unbound slot", kW, 0, false, false, 63},
      {"unbound slot, variant", kW, 1, false, false, 64},
      {"no binding", kV, 0, true, false, 63},
      {"no such action", 9, 1, true, false, 64},
  };
  for (const Case& c : cases) {
    // Written for each row, also when false, so the 360 flag of an earlier row does not carry
    // over. The lookups by index and by hash must then agree.
    m_pInput->GetPad(0)->m_au8AxisFlags[CKPadDevice::kFlag360] = c.pad360 ? 1 : 0;
    EXPECT_EQ(m_pInput->GetActionGlyph(kGameMap, 0, c.action, c.variant, c.keyboardSlot), c.glyph) << c.what;
    EXPECT_EQ(m_pInput->GetActionGlyphByHash(HashString("IKCommonGameManager"), 0, c.action, c.variant, c.keyboardSlot),
              c.glyph)
        << c.what;
  }
  EXPECT_EQ(m_pInput->GetActionGlyphByHash(HashString("Unknown"), 0, kX, 0, false), 63);
  EXPECT_EQ(m_pInput->GetActionGlyphByHash(HashString("Unknown"), 0, kX, 1, false), 64);
  EXPECT_EQ(m_pInput->GetActionGlyph(kGameMap, 1, kX, 0, false), 63) << "no such context";
}

TEST_F(RebindTest, ASingleActionWithoutGlyphIdShowsItsPlayersBoundControl) {
  m_pInput->SelectLayout(1);
  m_pPages->m_pGameManager = &m_Game;
  // The block has no pointer to the input manager and finds it through the yellow pages. The entry
  // is cleared again at the end, before the manager is destroyed.
  m_pPages->m_pInput = m_pInput.get();
  CKInputBlockSingleAction block;
  block.m_u32Action = kX;
  EXPECT_EQ(block.GetGlyph(), 0xEE00 + 2 * CKKeyboardDevice::GetKeyGlyph(10));
  // RemapActionIndex turns X (0) into 2 for player 1. W has only a mouse button, in slot 3, so
  // slot 4 gives the fallback glyph.
  block.m_u8Player = 1;  // player 1's copy of X is W, whose slot 4 is unbound
  EXPECT_EQ(block.GetGlyph(), 63);
  block.m_i32GlyphId = 0xC00;  // an own glyph id wins
  EXPECT_EQ(block.GetGlyph(), 2 * 24);
  m_pPages->m_pInput = nullptr;
}

TEST_F(RebindTest, TheFlashMapShowsThePromptedPlayersCopy) {
  m_pInput->SelectLayout(0);
  m_pPages->m_pGameManager = &m_Game;
  const std::uint32_t flash = HashString("Flash Manager");
  struct Case {
    const char* what;
    bool flashMap, pointerFree, padBound, keyboardSlot;
    std::uint32_t action, glyph;
  };
  // A free pointer means player 1's copy, otherwise player 0's action. F0's copy is F2: pad 4 in
  // slot 4 gives 8, and pad 6 in slot 2 gives 12 once the pad is bound. Player 0 with a bound pad
  // gets F0's slot 2, pad 5, which is 10. F1's copy would be index 3 in a map of three.
  const Case cases[] = {
      {"not the flash map: F0 as it is", false, true, false, false, 0, 0xE800 + 6},
      {"player 1's copy, slot 4", true, true, false, false, 0, 0xE800 + 8},
      {"player 1's copy by its bound pad: slot 2", true, true, true, false, 0, 0xE800 + 12},
      {"player 1's bound pad wins over the keyboard slot", true, true, true, true, 0, 0xE800 + 12},
      {"player 0 keeps the action", true, false, true, false, 0, 0xE800 + 10},
      {"the copy is past the map", true, true, false, false, 1, 63},
  };
  for (const Case& c : cases) {
    m_Game.m_bFlash = c.flashMap;
    m_Game.m_bPointerFree = c.pointerFree;
    m_Game.m_bPadBound = c.padBound;
    EXPECT_EQ(m_pInput->GetActionGlyphByHash(flash, 0, c.action, 0, c.keyboardSlot), c.glyph) << c.what;
  }
}

TEST_F(RebindTest, PromptsAnimateOnTheUnscaledFrameLength) {
  const std::uint32_t game = HashString("IKCommonGameManager");
  kwn::InputConfig config = RebindConfig();
  config.m_Prompts = {
      {2, {{game, 0, kW, 0, 0.0f}}},                              // hidden by the later entry 2
      {1, {{game, 0, kX, 0, 0.0f}}},                              // display time 0: stays
      {2, {{game, 0, kX, 0, 0.5f}, {game, 0, kY, 1, 0.5f}}},      // alternates every 0.5 s
      {5, {}},                                                    // no frame
  };
  ASSERT_EQ(Load(config), 1);
  m_pInput->SelectLayout(1);
  EXPECT_EQ(m_pInput->FindPrompt(5), nullptr);
  EXPECT_EQ(m_pInput->FindPrompt(3), nullptr);
  // Goes from a prompt number to its current frame and on to the glyph of that frame's action, and
  // gives 0 when there is no frame to show. It reads slot 4, which holds keys after
  // SelectLayout(1).
  auto glyph = [&](std::uint32_t number) {
    const CKInputPromptFrame* frame = m_pInput->FindPrompt(number);
    return frame ? m_pInput->GetActionGlyphByHash(frame->m_u32MapHash, frame->m_u32Context, frame->m_u32Action,
                                                  frame->m_u8Variant, false)
                 : 0;
  };
  const std::uint32_t x = 0xEE00 + 2 * CKKeyboardDevice::GetKeyGlyph(10);
  const std::uint32_t y = 0xEE00 + 2 * CKKeyboardDevice::GetKeyGlyph(20) + 1;
  // Quarter-second unscaled frames with a scaled step of 0 (a paused game), and one frame of 0.
  const float steps[] = {0.25f, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f};
  // The unscaled steps add up to 0.25, 0.25 and 0.5, so the third frame switches to Y. Two more
  // quarters bring X back on the fifth, and the sixth leaves 0.25 s on the timer. The scaled step
  // is 0 throughout, so a timer running on it would never leave X.
  const std::uint32_t expected[] = {x, x, y, y, x, x};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    m_Clock.SetSteps(0.0f, steps[i]);
    Frame();
    EXPECT_EQ(glyph(2), expected[i]) << "frame " << i;
    EXPECT_EQ(glyph(1), x) << "frame " << i;
  }
  EXPECT_EQ(m_pInput->GetPrompt(3)->m_u32Frame, 0u);

  // A restart rewinds the entries.
  m_Clock.SetSteps(0.0f, 0.5f);
  Frame();
  ASSERT_EQ(glyph(2), y);
  m_pInput->OnRestart();
  EXPECT_EQ(glyph(2), x);
  EXPECT_EQ(m_pInput->GetPrompt(2)->m_fTimer, 0.0f);

  // The timers also run while a modal request suspends input.
  ASSERT_EQ(InitThreadSupport(), 1);
  auto* queue = new CKRequestQueue();
  m_pPages->m_pRequestQueue = queue;
  queue->m_bAllowFilePrompts = 1;
  queue->m_bAllowModal = 1;
  ASSERT_EQ(queue->Post(200, 1, nullptr, [](void*, std::int32_t, std::int32_t) -> std::int32_t { return 1; }, 0),
            RequestPostResult::Queued);
  queue->m_bEnabled = 1;
  // The clock still has its unscaled step of 0.5, enough to take the rewound prompt from X to Y in
  // one frame although input is suspended.
  Frame();
  EXPECT_TRUE(m_pInput->IsSuspended());
  EXPECT_EQ(glyph(2), y);
  queue->m_bEnabled = 0;
  // The pages let go of the queue before it is deleted, because the input manager looks for it
  // there on each frame.
  m_pPages->m_pRequestQueue = nullptr;
  delete queue;
  ShutdownThreadSupport();
}

// Writes the bindings into a memory block and returns a copy of the bytes, since the block itself
// ends with this function.
kwn::Bytes SaveBindings(CKInput* input) {
  CKMemoryBlock block;
  EXPECT_TRUE(block.Init(64, 64));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, kAccessWrite, 0));
  EXPECT_EQ(input->Save(&stream, kModeSaveRecords), 1);
  stream.Close();
  return kwn::Bytes(block.GetData(), block.GetData() + block.GetSize());
}

std::int32_t LoadBindings(CKInput* input, const kwn::Bytes& bytes) {
  CKMemoryBlock block;
  // The block works directly on the caller's bytes, which therefore have to outlive the load. The
  // cast is needed because Borrow takes a pointer that is not const; the stream is opened for
  // reading only.
  block.Borrow(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, kAccessRead, 0));
  const std::int32_t result = input->Load(&stream, kModeSaveRecords);
  stream.Close();
  return result;
}

TEST_F(RebindTest, UserBindingsRestoreOnlyTheKeysOfSlotThree) {
  Action(kGameMap, kX)->m_pBinding->Bind(0, 55, kInputDeviceKeyboard, 3);
  Action(kGameMap, kY)->m_pBinding->Bind(0, 2, kInputDevicePad, 3);
  const kwn::Bytes saved = SaveBindings(m_pInput.get());
  // One record of 6 bytes for each of the 4 game and 3 flash actions, 42 bytes in all. Actions
  // without binding are written too, so the position alone tells which action a record belongs to.
  ASSERT_EQ(saved.size(), 7u * 6);
  // {device, control, u32 type} field by field: X's key, Y's pad, V without binding.
  EXPECT_EQ((kwn::Bytes(saved.begin(), saved.begin() + 6)), (kwn::Bytes{0, 55, 1, 0, 0, 0}));
  EXPECT_EQ((kwn::Bytes(saved.begin() + 6, saved.begin() + 12)), (kwn::Bytes{0, 2, 0, 0, 0, 0}));
  EXPECT_EQ((kwn::Bytes(saved.begin() + 18, saved.begin() + 24)), (kwn::Bytes{0, 0, 4, 0, 0, 0}));

  // Loading the configuration again brings back the defaults, key 10 for X and key 20 for Y, so
  // anything else found afterwards comes from the saved records.
  ASSERT_EQ(Load(RebindConfig()), 1);
  // The flag reads 1 after the configuration is loaded and 0 once bindings have been applied. The
  // last case uses that to show that nothing was applied.
  ASSERT_EQ(m_pInput->IsPadInUse(), 1);
  ASSERT_EQ(LoadBindings(m_pInput.get(), saved), 1);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 55}));
  EXPECT_EQ(SlotOf(kY, 3), (Slot{1, 0, 20})) << "a pad binding comes back as the configuration's default";
  EXPECT_EQ(SlotOf(kW, 3), (Slot{2, 0, 7}));
  EXPECT_EQ(m_pInput->IsPadInUse(), 0);

  // A keyboard record naming no keyboard of ours leaves the slot; a short record applies nothing.
  os::SetLogLevelForTest(os::LogLevel::Error);
  kwn::Bytes foreign = saved;
  // The first byte of a record is the device and the second the control. Only keyboard 0 exists in
  // this configuration, so X's record cannot be used, but the load as a whole still succeeds.
  foreign[0] = 1;  // keyboard 1
  foreign[1] = 60;
  ASSERT_EQ(Load(RebindConfig()), 1);
  ASSERT_EQ(LoadBindings(m_pInput.get(), foreign), 1);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 10}));
  // Just the last byte of the last record is missing. X's record at the front is complete and is
  // still not applied, so the records have to be read in full before the first one takes effect.
  const kwn::Bytes cut(saved.begin(), saved.end() - 1);
  ASSERT_EQ(Load(RebindConfig()), 1);
  EXPECT_EQ(LoadBindings(m_pInput.get(), cut), 0);
  EXPECT_EQ(SlotOf(kX, 3), (Slot{1, 0, 10}));
  EXPECT_EQ(m_pInput->IsPadInUse(), 1) << "nothing applied";
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

}  // namespace
