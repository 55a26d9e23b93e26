// The configuration record: what it builds, and how it fails on bad data.
#include "core/runtime/utils.h"
#include "input_test_support.h"
#include "platform/os/log.h"

namespace {

using input_test::InputTest;
using kwn::InputConfig;
using kwn::Key;
using kwn::MouseControl;
using kwn::PadControl;

// Two names in two contexts: the game map (actions 0-2), the menu maps (1 action each).
InputConfig SmallConfig() {
  InputConfig config;
  config.m_u8Pads = 1;
  config.m_u8Mice = 1;
  config.m_u8Keyboards = 1;
  config.m_Names = {"IKCommonGameManager", "Flash Manager"};
  config.m_u8Contexts = 2;
  // The outer index is the name and the inner one the context: two names in two contexts give four
  // maps, holding 3 + 1 + 1 + 1 = 6 actions.
  config.m_Maps.assign(2, std::vector<kwn::InputMapSpec>(2));
  config.m_Maps[0][0].m_Actions = {
      kwn::ThresholdAction({PadControl(17), Key(0), MouseControl(7), {}}),
      kwn::RangeAction({PadControl(2), {}, {}, {}}, 80, 255),
      kwn::StepAction({{}, Key(56), {}, {}}, {80, 130, 200}, {0, 100, 200, 255}),
  };
  // All four slots are empty, so this action gets a filter but no binding: six actions share out
  // five bindings.
  config.m_Maps[0][1].m_Actions = {kwn::ThresholdAction({{}, {}, {}, {}})};
  config.m_Maps[1][0].m_Actions = {kwn::ThresholdAction({{}, Key(27), {}, {}})};
  config.m_Maps[1][1].m_Actions = {kwn::ThresholdAction({{}, Key(27), {}, {}})};
  config.m_PadTable = std::vector<std::uint32_t>(24, 5000);
  config.m_MouseTable.fill(5100);
  config.m_KeyTable.fill(5200);
  // Prompt 7 has one frame, which refers to its manager by name hash; prompt 8 has none, to cover
  // the empty case.
  config.m_Prompts = {{7, {{HashString("Flash Manager"), 1, 0, 0, 0.5f}}}, {8, {}}};
  return config;
}

TEST_F(InputTest, TheRecordBuildsDevicesActionsAndMapsInOrder) {
  ASSERT_EQ(Load(SmallConfig()), 1);
  CKInput& in = *m_pInput;
  EXPECT_TRUE(in.AreDevicesCreated());
  EXPECT_EQ(in.GetPadDeviceCount(), 1);
  EXPECT_EQ(in.GetMouseCount(), 1);
  EXPECT_EQ(in.GetKeyboardCount(), 1);
  EXPECT_EQ(in.GetMouse(0)->m_bCreated, 1);
  EXPECT_EQ(in.GetKeyboard(0)->m_bCreated, 1);
  // The last entry of each table is checked, which shows that the whole table was read and not
  // just its start.
  EXPECT_EQ(in.GetPad(0)->m_ai32Table[23], 5000);
  EXPECT_EQ(in.GetMouse(0)->m_ai32Table[13], 5100);
  EXPECT_EQ(in.GetKeyboard(0)->m_ai32Table[143], 5200);
  EXPECT_EQ(in.GetPad(1), nullptr);

  EXPECT_EQ(in.FindMap("IKCommonGameManager"), 0);
  EXPECT_EQ(in.FindMap("Flash Manager"), 1);
  EXPECT_EQ(in.FindMap("Nobody"), -1);
  EXPECT_EQ(in.FindMapByHash(HashString("Flash Manager")), 1);
  EXPECT_EQ(in.GetMapHash(1), HashString("Flash Manager"));
  EXPECT_EQ(in.GetActionCount(), 6);
  // Name major, context minor: the running counter hands out 0-2, 3, 4, 5.
  EXPECT_EQ(in.GetMap(0, 0)->GetIndex(2), 2u);
  EXPECT_EQ(in.GetMap(0, 1)->GetIndex(0), 3u);
  EXPECT_EQ(in.GetMap(1, 0)->GetIndex(0), 4u);
  EXPECT_EQ(in.GetMap(1, 1)->GetIndex(0), 5u);
  EXPECT_EQ(in.GetMap(1, 2), nullptr) << "no third context";
  EXPECT_EQ(in.GetMap(2, 0), nullptr);
  EXPECT_EQ(in.GetMap(-1, 0), nullptr);

  CKInputMap* game = in.GetMap(0, 0);
  EXPECT_EQ(game->GetActionThreshold(0), 127);
  // A range action reports its lower bound as its threshold, and a step action the first of its
  // thresholds.
  EXPECT_EQ(game->GetActionThreshold(1), 80);
  EXPECT_EQ(game->GetActionThreshold(2), 80);
  EXPECT_EQ(game->GetAction(3), nullptr);
  EXPECT_EQ(game->GetActionState(3), 0) << "a + s answers 0";
  const CKInputBinding* binding = game->GetAction(0)->m_pBinding;
  ASSERT_NE(binding, nullptr);
  // The configuration leaves slot 3 empty; the load fills it from slot 1, which holds key 0.
  EXPECT_EQ(binding->m_au32Type[3], kInputDeviceKeyboard) << "slot 1 copied into slot 3";
  EXPECT_EQ(binding->m_au8Control[3], 0);
  // A binding points straight at the device's current byte, so it follows the device without a
  // lookup. These pointers are good only as long as the device they point into.
  EXPECT_EQ(binding->m_apCurrent[3], &in.GetKeyboard(0)->m_au8Current[0]);
  EXPECT_EQ(binding->m_apCurrent[2], &in.GetMouse(0)->m_au8Current[7]);
  EXPECT_EQ(binding->m_au32Type[4], kInputDeviceNone) << "no layout chosen yet";
  EXPECT_EQ(in.GetMap(0, 1)->GetAction(0)->m_pBinding, nullptr) << "no real control: no binding";
  EXPECT_EQ(in.IsPadInUse(), 1);
  EXPECT_EQ(in.GetVibrationEnabled(), 1);
  ASSERT_EQ(in.GetPromptCount(), 2u);
  EXPECT_EQ(in.GetPrompt(0)->m_u32Number, 7u);
  EXPECT_FLOAT_EQ(in.GetPrompt(0)->m_pFrames[0].m_fDisplayTime, 0.5f);
  // Prompt 8 was written without frames, yet its capacity is 1 and not 0.
  EXPECT_EQ(in.GetPrompt(1)->m_u32FrameCapacity, 1u) << "room for one frame";
}

TEST_F(InputTest, SequencesAreReadAndKept) {
  InputConfig config = SmallConfig();
  config.m_bSequencesEnabled = 1;
  // The map has to claim the sequence as well: its entries are the actions first, then this many
  // sequences.
  config.m_Maps[0][0].m_u8Sequences = 1;
  kwn::InputSequenceStep step;
  // An entry is an action number, a threshold and the shortest time held: action 0 above 127 for
  // 0.3.
  step.m_Required = {{0, 127, 0.3f}};
  step.m_Forbidden = {{1, 200, 0.0f}};
  config.m_Sequences = {{2.0f, {step, step}}};
  ASSERT_EQ(Load(config), 1);
  const CKInputSequenceSet& set = m_pInput->GetSequenceSet();
  ASSERT_EQ(set.m_u8Count, 1);
  EXPECT_EQ(set.m_pSequences[0].m_u8StepCount, 2);
  EXPECT_FLOAT_EQ(set.m_pSequences[0].m_fTimeout, 2.0f);
  // The second step is checked because it reads correctly only if the first was consumed to its
  // exact length.
  EXPECT_FLOAT_EQ(set.m_pSequences[0].m_pSteps[1].m_pRequired[0].m_fMinHeld, 0.3f);
  EXPECT_EQ(set.m_pSequences[0].m_pSteps[1].m_pForbidden[0].m_u8Threshold, 200);
  // Entry 3 comes after the map's three actions. Sequence states are numbered behind all six
  // actions, so sequence 0 gets 6 + 0 = 6, and the state count is 6 + 1 = 7.
  EXPECT_EQ(m_pInput->GetMap(0, 0)->GetIndex(3), 6u) << "sequence entries follow the A actions";
  EXPECT_EQ(m_pInput->GetStateCount(), 7u);
}

// Every cut of the record fails its load cleanly, and leaves the manager empty.
TEST_F(InputTest, ATruncatedRecordFailsAtEveryLength) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  const kwn::Bytes bytes = SmallConfig().Build();
  // The loop stops one byte short of the full record, so each cut misses at least the last byte.
  for (std::size_t length = 1; length < bytes.size(); ++length) {
    const kwn::Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(playcore_test::LoadInputConfig(m_pInput.get(), cut), 0) << "length " << length;
    // The same manager takes every cut, so anything a failed load left behind would show here or
    // disturb the next length.
    EXPECT_EQ(m_pInput->GetActionCount(), 0);
    EXPECT_EQ(m_pInput->GetMapNameCount(), 0);
    EXPECT_EQ(m_pInput->GetMouseCount(), 0);
    EXPECT_FALSE(m_pInput->AreDevicesCreated());
  }
  // The log level is not tied to this fixture, so it is put back to what the environment asks for
  // before other tests run.
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST_F(InputTest, CountsPastTheirTablesFailTheLoad) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  using Contexts = std::vector<std::vector<std::uint8_t>>;
  using MapCounts = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  struct Case {
    const char* what;
    void (*edit)(InputConfig&);
  };
  // Each case breaks one count of a record that is otherwise good. The true filter counts are 4
  // threshold, 1 step and 1 range, so {3, 1, 1} leaves the fourth threshold action without a
  // filter. Action numbers run from 0 to 5, so 6 is the first bad one. Map counts 3 + 1 + 1 + 2 =
  // 7 pass the six actions, and with no sequences even index 0 is out of range.
  const Case cases[] = {
      {"an action past the threshold filters", [](InputConfig& c) { c.m_FilterCounts = std::array<std::uint8_t, 3>{3, 1, 1}; }},
      {"an action past the step filters", [](InputConfig& c) { c.m_FilterCounts = std::array<std::uint8_t, 3>{5, 0, 1}; }},
      {"an action past the bindings", [](InputConfig& c) { c.m_BindingCount = 3; }},
      {"a context index at the action count", [](InputConfig& c) { c.m_ContextActions = Contexts{{0, 6}, {}}; }},
      {"a context sequence index at the sequence count", [](InputConfig& c) { c.m_ContextSequences = Contexts{{0}, {}}; }},
      {"maps passing the action count", [](InputConfig& c) { c.m_MapCounts = MapCounts{{3, 0}, {1, 0}, {1, 0}, {2, 0}}; }},
      {"maps passing the sequence count", [](InputConfig& c) { c.m_MapCounts = MapCounts{{3, 0}, {1, 0}, {1, 0}, {1, 1}}; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh configuration, so one edit cannot hide behind the one before.
    InputConfig config = SmallConfig();
    c.edit(config);
    EXPECT_EQ(Load(config), 0) << c.what;
    EXPECT_EQ(m_pInput->GetActionCount(), 0) << c.what;
    EXPECT_EQ(m_pInput->GetMap(0, 0), nullptr) << c.what;
    EXPECT_FALSE(m_pInput->AreDevicesCreated()) << c.what;
  }
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST_F(InputTest, SoftProblemsAreLoggedAndTheLoadGoesOn) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  InputConfig config = SmallConfig();
  config.m_PadTable.assign(30, 0);
  // Numbering the words from 100 shows which were kept: entry 23 must be 123, and the six words
  // after it have to be read past.
  for (std::uint32_t i = 0; i < 30; ++i) config.m_PadTable[i] = 100 + i;
  config.m_Maps[0][0].m_Actions[0].m_Slots[2] = MouseControl(7, 1);  // no second mouse
  config.m_Maps[0][0].m_Actions[0].m_Slots[0] = PadControl(30);      // past the pad's controls
  // A step filter of 0 states and one of 5: both keep the defaults; the five-state one still
  // consumes its four pairs and last state.
  config.m_Maps[1][0].m_Actions[0] = kwn::StepAction({{}, Key(27), {}, {}}, {}, {});
  config.m_Maps[1][1].m_Actions[0] = kwn::StepAction({{}, Key(27), {}, {}}, {10, 20, 30, 40}, {1, 2, 3, 4, 5});
  ASSERT_EQ(Load(config), 1);
  EXPECT_EQ(m_pInput->GetPad(0)->m_ai32Table[23], 123) << "the first 24 words are kept";
  const CKInputBinding* binding = m_pInput->GetMap(0, 0)->GetAction(0)->m_pBinding;
  // A slot naming a control or device that does not exist becomes an unbound slot with a null
  // pointer, while the action's other slots stay usable.
  EXPECT_EQ(binding->m_au32Type[2], kInputDeviceNone);
  EXPECT_EQ(binding->m_apCurrent[2], nullptr);
  EXPECT_EQ(binding->m_au32Type[0], kInputDeviceNone);
  for (std::uint32_t context = 0; context < 2; ++context) {
    // The cast is unchecked; it holds because the action of both maps of name 1 was replaced with
    // a step action above.
    const auto* step = static_cast<const CKInputStepFilter*>(m_pInput->GetMap(1, context)->GetAction(0)->m_pFilter);
    // The defaults have four states, so a count of 0 or 5 here would mean that a rejected filter
    // had been taken over.
    EXPECT_EQ(step->m_u8Count, 4);
    EXPECT_EQ(step->m_au8Thresholds[2], 200);
    EXPECT_EQ(step->m_au8States[3], 255);
  }
  EXPECT_EQ(m_pInput->GetPromptCount(), 2u) << "the record after the filters was read in step";
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST_F(InputTest, AnEmptyConfigurationCreatesNoDeviceAndReadsItsPrompts) {
  InputConfig config;
  config.m_Prompts = {{3, {}}};
  ASSERT_EQ(Load(config), 1);
  // The flag says that the creation step has run, not that there is a device: it is true with all
  // three counts at 0.
  EXPECT_TRUE(m_pInput->AreDevicesCreated());
  EXPECT_EQ(m_pInput->GetPadDeviceCount() + m_pInput->GetMouseCount() + m_pInput->GetKeyboardCount(), 0);
  EXPECT_EQ(m_pInput->GetPromptCount(), 1u);
  Frame();
}

TEST_F(InputTest, AnotherVersionReadsNothingMore) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  InputConfig config = SmallConfig();
  config.m_u8Version = 2;
  // An unknown version is not a failed load: the answer is 1, unlike the 0 of a truncated record,
  // but the manager stays empty.
  EXPECT_EQ(Load(config), 1);
  EXPECT_EQ(m_pInput->GetActionCount(), 0);
  EXPECT_EQ(m_pInput->GetMouseCount(), 0);
  EXPECT_EQ(m_pInput->FindMap("Flash Manager"), -1);
  EXPECT_EQ(m_pInput->GetMap(0, 0), nullptr);
  EXPECT_EQ(m_pInput->SetMapEnabled(0, true), 0);
  Frame();  // and a frame runs on nothing
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

}  // namespace

namespace {

TEST(InputConfigWriter, WritesTheRecordByteForByte) {
  InputConfig config;
  config.m_u8Keyboards = 1;
  config.m_Names = {"ab"};
  config.m_u8Contexts = 1;
  // The last argument picks pulse mode, which the record holds as the 0 after the filter bytes.
  config.m_Maps = {{kwn::InputMapSpec{{kwn::ThresholdAction({{}, Key(48), {}, {}}, 100, false)}, 0}}};
  config.m_PadTable = {7};
  config.m_Prompts = {{9, {}}};
  const kwn::Bytes bytes = config.Build();
  // Counts of more than one byte are stored low byte first. Slot 3 is written as empty although
  // slot 1 has a key, because the copy between them is made by the load and not by the writer.
  const std::uint8_t head[] = {
      1, 0, 0, 1, 0, 1, 0,  // version, pads, mice, keyboards, pad byte, vibration, pad byte
      1, 'a', 'b', 0, 0,    // one name: 'a' ^ ('b' << 8)
      1, 1,                 // one context enabling one action
      1, 0, 0, 0,           // one binding
      1, 0, 0,              // filter counts
      1,                    // one action
      4, 255, 255, 1, 48, 0, 4, 255, 255, 4, 255, 255,  // slots 0-3
      0, 100, 0, 255, 0,    // threshold filter
      0,                    // pulse mode
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // sequences: enabled, context count, S, two totals
      1, 0,                 // the map: one action, no sequence
      0,                    // context 0's action list
      1, 0, 0, 0, 7, 0, 0, 0,  // pad table
  };
  // This has to stop the test if it fails, since the next line takes sizeof head bytes from the
  // start of the record.
  ASSERT_GT(bytes.size(), sizeof head);
  EXPECT_EQ(kwn::Bytes(bytes.begin(), bytes.begin() + sizeof head), kwn::Bytes(std::begin(head), std::end(head)));
  // Then a word, the mouse table, a word, the keyboard table, and the prompt table.
  EXPECT_EQ(bytes.size(), sizeof head + 4 + 56 + 4 + 576 + 4 + 8);
  // The one prompt without frames fills the last 8 bytes, and its number comes first, low byte
  // leading.
  EXPECT_EQ(bytes[bytes.size() - 8], 9);
}

}  // namespace
