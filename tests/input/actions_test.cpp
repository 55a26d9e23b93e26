// Filters, actions, contexts and the frame's order.
#include "core/game/game_manager.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "input_test_support.h"
#include "ui2d/manager_2d.h"

namespace {

using input_test::InputTest;
using kwn::Key;
using kwn::MouseControl;
using kwn::PadControl;

TEST(InputFilters, EdgesOfEachKind) {
  CKInputStepFilter step;
  const std::uint8_t thresholds[] = {80, 130, 200};
  const std::uint8_t states[] = {0, 100, 200, 255};
  // Four states take three thresholds: the first state holds up to and including 80, and each
  // threshold passed moves on to the next state.
  ASSERT_TRUE(step.Init(4, thresholds, states));
  CKInputRangeFilter range;
  range.Init(80, 255);
  CKInputThresholdFilter threshold;
  struct Case {
    std::uint8_t in, step, range, threshold;
  };
  // An input has to be above a threshold to pass it: 130 still gives step state 100, 131 gives
  // 200. The range filter stretches 80-255 over 0-255 and drops the fraction: 81 gives 1 * 255 /
  // 175 = 1, and 200 gives 120 * 255 / 175 = 174. The threshold filter runs on its defaults, which
  // switch between 127 and 128.
  const Case cases[] = {
      {0, 0, 0, 0},        {80, 0, 0, 0},        {81, 100, 1, 0},      {127, 100, 68, 0},
      {128, 100, 69, 255}, {130, 100, 72, 255},  {131, 200, 74, 255},  {200, 200, 174, 255},
      {201, 255, 176, 255}, {254, 255, 253, 255}, {255, 255, 255, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(step.Filter(c.in), c.step) << int(c.in);
    EXPECT_EQ(range.Filter(c.in), c.range) << int(c.in);
    EXPECT_EQ(threshold.Filter(c.in), c.threshold) << int(c.in);
  }
  // Test answers with the unscaled input once it is above the lower bound, where Filter turns the
  // same 81 into 1.
  EXPECT_EQ(range.Test(81), 81);
  EXPECT_EQ(range.Test(80), 0);
  EXPECT_EQ(step.GetLevel(), 80);
  EXPECT_FALSE(step.Init(0, thresholds, states)) << "no states keeps the defaults";
  EXPECT_FALSE(step.Init(5, thresholds, states));

  // Release mode: high for exactly one frame, when the control falls back to the threshold.
  CKInputThresholdFilter release;
  release.Init(127, 0, 255, 1);
  const std::uint8_t inputs[] = {0, 200, 200, 127, 127, 255, 0, 0};
  const std::uint8_t outputs[] = {0, 0, 0, 255, 0, 0, 255, 0};
  // One filter object takes the whole series, because an output depends on the input before it:
  // the first 127 follows 200 and gives 255, the second follows 127 and gives 0.
  for (std::size_t i = 0; i < sizeof inputs; ++i) EXPECT_EQ(release.Filter(inputs[i]), outputs[i]) << "frame " << i;
  // Test looks at the level alone, even in release mode: a held 200 gives 255 here, while Filter
  // gives 0 for it.
  EXPECT_EQ(release.Test(200), 255);
}

// One keyboard and one mouse; context 0 holds a continuous action (key 0 in slot 3 through
// slot 1, mouse button 0 in slot 0) and a pulse action (key 48); context 1 holds the pulse
// action too and a range action on key 56.
kwn::InputConfig ActionConfig() {
  kwn::InputConfig config;
  config.m_u8Mice = 1;
  config.m_u8Keyboards = 1;
  config.m_Names = {"Game"};
  config.m_u8Contexts = 2;
  config.m_Maps.assign(1, std::vector<kwn::InputMapSpec>(2));
  config.m_Maps[0][0].m_Actions = {
      kwn::ThresholdAction({MouseControl(7), Key(0), {}, {}}, 127, true),
      kwn::ThresholdAction({{}, Key(48), {}, {}}, 127, false),
  };
  config.m_Maps[0][1].m_Actions = {kwn::RangeAction({{}, Key(56), {}, {}}, 80, 255)};
  // These are action numbers counted through all the maps, so 2 is the range action although it is
  // entry 0 of its own map.
  config.m_ContextActions = std::vector<std::vector<std::uint8_t>>{{0, 1}, {1, 2}};
  return config;
}

class ActionTest : public InputTest {
 protected:
  // The base SetUp has to come first, since Load and the lookups go through the manager it
  // provides. Both contexts start enabled, so a test that wants one off must turn it off itself.
  void SetUp() override {
    InputTest::SetUp();
    ASSERT_EQ(Load(ActionConfig()), 1);
    m_pMap = m_pInput->GetMap(0, 0);
    m_pKeys = m_pInput->GetKeyboard(0);
    m_pInput->SetMapEnabled(0, true);
    m_pInput->SetMapEnabled(1, true);
  }
  // The raw byte keeps its value, so the key stays held over later frames until it is written
  // again. An action sees the change at the next Frame, not at this call.
  void Press(std::uint32_t key, std::uint8_t value) { m_pKeys->m_au8Raw[key] = value; }
  CKInputMap* m_pMap = nullptr;
  CKKeyboardDevice* m_pKeys = nullptr;
};

TEST_F(ActionTest, ContinuousFollowsAndPulseFiresOnceWhileHeldTimeGrows) {
  Frame(0.5f);  // at rest: the held time counts from here
  Press(0, 255);
  Press(48, 255);
  Frame(1.0f);
  EXPECT_EQ(m_pMap->GetActionState(0), 255);
  EXPECT_EQ(m_pMap->GetActionState(1), 255);
  // Frame takes the clock time, not a step: the last frame at rest was 0.5 and this one is 1.0, so
  // the key counts as held for 0.5.
  EXPECT_FLOAT_EQ(m_pMap->GetActionValue(1), 0.5f);
  Frame(1.5f);
  EXPECT_EQ(m_pMap->GetActionState(0), 255);
  EXPECT_EQ(m_pMap->GetActionState(1), 0) << "pulse: one frame";
  // The pulse ends the state but not the held time, which runs on until the key is let go.
  EXPECT_FLOAT_EQ(m_pMap->GetActionValue(1), 1.0f);
  EXPECT_FLOAT_EQ(m_pMap->GetActionValue(0), 1.0f);
  Frame(2.0f);
  EXPECT_FLOAT_EQ(m_pMap->GetActionValue(1), 1.5f);
  Press(48, 0);
  Frame(2.5f);
  EXPECT_EQ(m_pMap->GetActionState(1), 0);
  EXPECT_FLOAT_EQ(m_pMap->GetActionValue(1), 0.0f);
  Press(48, 255);
  Frame(3.0f);
  EXPECT_EQ(m_pMap->GetActionState(1), 255) << "a new press";
}

TEST_F(ActionTest, SlotsCombineByTheLargestValue) {
  input::FeedMouseButton(0, true, 0);
  Frame();
  // m_u8Raw is the combined slot value before the filter, so it reads 0x80 while the filtered
  // state is 255.
  EXPECT_EQ(m_pMap->GetAction(0)->m_u8Raw, 0x80);
  EXPECT_EQ(m_pMap->GetActionState(0), 255) << "0x80 is above the threshold";
  Press(0, 255);
  Frame();
  EXPECT_EQ(m_pMap->GetAction(0)->m_u8Raw, 255);
}

TEST_F(ActionTest, EnablingWaitsForTheHeldControlToChange) {
  // Context 1 only: the range action on key 56, with a layout chosen so wait-for-rest compares
  // with that key's previous value.
  m_pInput->SelectLayout(1);
  m_pInput->SetMapEnabled(1, false);
  Press(56, 255);
  Frame();
  // After a second frame the key's previous value is 255 as well, so enabling the context finds a
  // control that has not changed.
  Frame();
  CKInputMap* menu = m_pInput->GetMap(0, 1);
  EXPECT_EQ(menu->GetActionState(0), 0) << "disabled";
  m_pInput->SetMapEnabled(1, true);
  Frame();
  EXPECT_EQ(menu->GetActionState(0), 0) << "still held from before";
  Press(56, 0);
  Frame();
  Press(56, 255);
  Frame();
  EXPECT_EQ(menu->GetActionState(0), 255);
}

TEST_F(ActionTest, AnActionInTwoContextsFollowsTheLastCall) {
  Press(48, 255);
  // Disabling switches off each action the context lists without asking whether another context
  // still lists it. Action 1 goes off, though context 1 goes on reporting itself enabled.
  m_pInput->SetMapEnabled(0, false);
  EXPECT_FALSE(m_pInput->IsMapEnabled(0));
  EXPECT_TRUE(m_pInput->IsMapEnabled(1));
  Frame();
  EXPECT_EQ(m_pMap->GetActionState(1), 0) << "context 0 off disabled action 1";
  EXPECT_EQ(m_pMap->GetActionState(0), 0);
  // Context 1 already counts as enabled, yet the call still has to go through its list to bring
  // action 1 back. The release and new press below are needed because a newly enabled action
  // ignores a control that is still held.
  m_pInput->SetMapEnabled(1, true);
  Press(48, 0);
  Frame();
  Press(48, 255);
  Frame();
  EXPECT_EQ(m_pMap->GetActionState(1), 255) << "context 1 on enabled it again";
  EXPECT_EQ(m_pInput->SetMapEnabled(2, true), 0);
}

TEST_F(ActionTest, FocusGainClearsEveryState) {
  Press(0, 255);
  Frame();
  ASSERT_EQ(m_pMap->GetActionState(0), 255);
  // No frame runs between these calls and the checks, so the states and the raw key bytes must be
  // cleared by the calls themselves.
  m_pInput->EnablePads(false);
  m_pInput->EnablePads(true);
  EXPECT_EQ(m_pMap->GetActionState(0), 0);
  EXPECT_EQ(m_pKeys->m_au8Raw[0], 0);
  EXPECT_TRUE(m_pInput->ArePadsEnabled());
}

TEST_F(ActionTest, AModalRequestFreezesTheStates) {
  ASSERT_EQ(InitThreadSupport(), 1);
  auto* queue = new CKRequestQueue();
  m_pPages->m_pRequestQueue = queue;
  queue->m_bAllowFilePrompts = 1;
  queue->m_bAllowModal = 1;
  ASSERT_EQ(queue->Post(200, 1, nullptr, [](void*, std::int32_t, std::int32_t) -> std::int32_t { return 1; }, 0),
            RequestPostResult::Queued);
  // The request is already queued, but the queue is not enabled yet, so this frame still updates
  // the states.
  Press(0, 255);
  Frame();
  ASSERT_EQ(m_pMap->GetActionState(0), 255);
  queue->m_bEnabled = 1;
  Press(0, 0);
  Frame();
  EXPECT_TRUE(m_pInput->IsSuspended());
  EXPECT_EQ(m_pMap->GetActionState(0), 255) << "kept while suspended";
  queue->m_bEnabled = 0;
  Frame();
  EXPECT_FALSE(m_pInput->IsSuspended());
  EXPECT_EQ(m_pMap->GetActionState(0), 0);
  // The fixture's page object outlives this body, so it must let go of the queue before the queue
  // is deleted.
  m_pPages->m_pRequestQueue = nullptr;
  delete queue;
  ShutdownThreadSupport();
}

class ActivityGame : public CKGameManager {
  K_CLASS(ActivityGame, CKGameManager, kFamilyLogic, 411)
 public:
  void OnInputActivity(std::uint32_t deviceClass, std::uint32_t control) override {
    m_Reports.emplace_back(deviceClass, control);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_Reports;
};

TEST_F(ActionTest, TheActivityReportNamesTheHighestControlPerDevice) {
  ActivityGame game;
  m_pPages->m_pGameManager = &game;
  Press(3, 255);
  // The control number decides, not the strength: key 40 at 101 is reported rather than key 3 at
  // 255.
  Press(40, 101);
  Press(100, 100);  // not above 100
  input::FeedMouseMove(11, 10, 0);  // right 11 (control 2), down 10: not above 10
  Frame();
  using Report = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(game.m_Reports, (std::vector<Report>{{2, 40}, {2, 2}}));
  EXPECT_EQ(m_pInput->GetActivityMask(), 4);
  game.m_Reports.clear();
  Press(3, 0);
  Press(40, 0);
  // A mouse move lasts one frame, and key 100 still sits at its limit without passing it, so
  // nothing is left to report.
  Frame();
  EXPECT_TRUE(game.m_Reports.empty());
  EXPECT_EQ(m_pInput->GetActivityMask(), 0);
  // The game object is local to this body and must not stay reachable through the fixture.
  m_pPages->m_pGameManager = nullptr;
}

TEST_F(ActionTest, SelectLayoutFillsTheCurrentSlotAndRefreshesThe2dLayers) {
  CManager2d manager;
  m_pPages->m_pManager2d = &manager;
  m_pInput->SelectLayout(0);
  const CKInputBinding* binding = m_pMap->GetAction(0)->m_pBinding;
  // Slot 4 is the current slot: SelectLayout(n) copies slot n into it, here the mouse button of
  // slot 0.
  EXPECT_EQ(binding->m_au32Type[4], kInputDeviceMouse);
  m_pInput->SelectLayout(2);  // slot 2 unbound: slot 4 keeps its values
  EXPECT_EQ(binding->m_au32Type[4], kInputDeviceMouse);
  m_pInput->SelectLayout(3);
  EXPECT_EQ(binding->m_au32Type[4], kInputDeviceKeyboard);
  EXPECT_EQ(m_pInput->GetLayout(), 3u);
  // Each of the three calls posts a message, including the one whose slot was unbound.
  EXPECT_EQ(manager.GetPostedMessageCount(), 3u);
  EXPECT_EQ(manager.GetLastPostedMessage(), 5u);
  m_pPages->m_pManager2d = nullptr;
}

TEST_F(ActionTest, OutOfRangeEntriesAnswerNothing) {
  EXPECT_EQ(m_pMap->GetActionState(2), 0);
  EXPECT_EQ(m_pMap->GetAction(2), nullptr);
  EXPECT_FLOAT_EQ(m_pMap->GetActionValue(99), 0.0f);
  EXPECT_EQ(m_pMap->GetActionThreshold(99), 0);
  m_pMap->SetActionFlag(99, 1);
  m_pMap->SetActionFlag(1, 7);
  EXPECT_EQ(m_pMap->GetAction(1)->m_u8UserFlag, 7);
}

}  // namespace
