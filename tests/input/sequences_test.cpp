// Input sequences: progress bytes, the time limit, forbidden and held conditions, and their
// place in the frame.
#include <vector>

#include "input_test_support.h"
#include "platform/os/log.h"

namespace {

using input_test::InputTest;
using kwn::InputSequenceCondition;
using kwn::InputSequenceSpec;
using kwn::InputSequenceStep;
using kwn::Key;

constexpr std::uint32_t kActions = 3;  // a0, a1, a2 on keys 0, 1, 2; sequence i reads state 3 + i

InputSequenceCondition On(std::uint8_t action, float minHeld = 0.0f, std::uint8_t threshold = 127) {
  return {action, threshold, minHeld};
}
InputSequenceStep Step(std::vector<InputSequenceCondition> required, std::vector<InputSequenceCondition> forbidden = {}) {
  return {std::move(required), std::move(forbidden)};
}

kwn::InputConfig SequenceConfig(std::vector<InputSequenceSpec> sequences) {
  kwn::InputConfig config;
  config.m_u8Keyboards = 1;
  config.m_Names = {"Game"};
  config.m_u8Contexts = 1;
  config.m_Maps.assign(1, std::vector<kwn::InputMapSpec>(1));
  for (std::uint8_t k = 0; k < kActions; ++k) config.m_Maps[0][0].m_Actions.push_back(kwn::ThresholdAction({{}, Key(k), {}, {}}));
  config.m_Maps[0][0].m_u8Sequences = static_cast<std::uint8_t>(sequences.size());
  config.m_bSequencesEnabled = 1;
  config.m_Sequences = std::move(sequences);
  return config;
}

// One evaluation: the actions' state bytes and held times, the game time, and what it gave.
struct Eval {
  float t;
  std::uint8_t a0, a1, a2;
  std::uint8_t expected;  // sequence 0's byte after the evaluation
  std::uint8_t step;      // sequence 0's current step after it
  float held0 = 0.0f, held2 = 0.0f;
};

class SequenceTest : public InputTest {
 protected:
  void LoadSequences(std::vector<InputSequenceSpec> sequences) {
    ASSERT_EQ(Load(SequenceConfig(std::move(sequences))), 1);
    m_pInput->SetMapEnabled(0, true);
  }
  const CKInputSequence& Sequence(std::uint32_t i) { return m_pInput->GetSequenceSet().m_pSequences[i]; }
  void Evaluate(const Eval& f) {
    const std::uint8_t states[kActions] = {f.a0, f.a1, f.a2};
    for (std::uint32_t a = 0; a < kActions; ++a) m_pInput->SetStateForTest(a, states[a]);
    m_pInput->GetAction(0)->m_fHeldTime = f.held0;
    m_pInput->GetAction(2)->m_fHeldTime = f.held2;
    m_pInput->EvaluateSequences(f.t);
  }
  void Play(const std::vector<Eval>& frames, const char* what) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      Evaluate(frames[i]);
      EXPECT_EQ(m_pInput->GetState(kActions), frames[i].expected) << what << ", frame " << i;
      EXPECT_EQ(Sequence(0).m_u8CurrentStep, frames[i].step) << what << ", frame " << i;
    }
  }
};

TEST_F(SequenceTest, TwoStepsReadTheirProgressAndTheTimeLimitRunsFromTheFirstStep) {
  struct Scenario {
    const char* what;
    std::vector<Eval> frames;
  };
  const Scenario scenarios[] = {
      {"second step 0.5 s later",
       {{0.0f, 255, 0, 0, 127, 1}, {0.2f, 0, 0, 0, 127, 1}, {0.5f, 0, 255, 0, 255, 2},
        // The evaluation after completion starts over from step 0.
        {0.6f, 0, 0, 0, 0, 0}}},
      {"completion followed at once by a new first step", {{0.0f, 255, 0, 0, 127, 1}, {0.1f, 0, 255, 0, 255, 2}, {0.2f, 255, 0, 0, 127, 1}}},
      {"second step 1.5 s later",
       // The reset keeps the byte for that frame; the next evaluation without a first step reads 0.
       {{0.0f, 255, 0, 0, 127, 1}, {1.5f, 0, 255, 0, 127, 0}, {1.6f, 0, 0, 0, 0, 0}}},
      {"second step exactly at the deadline", {{0.0f, 255, 0, 0, 127, 1}, {1.0f, 0, 255, 0, 127, 0}}},
  };
  for (const Scenario& s : scenarios) {
    LoadSequences({{1.0f, {Step({On(0)}), Step({On(1)})}}});
    Play(s.frames, s.what);
  }

  // Three steps: only step 0 sets the deadline, so the third step 1.1 s after the first is late.
  LoadSequences({{1.0f, {Step({On(0)}), Step({On(1)}), Step({On(2)})}}});
  Play({{0.0f, 255, 0, 0, 85, 1}, {0.6f, 0, 255, 0, 170, 2}, {1.1f, 0, 0, 255, 170, 0}}, "three steps");
}

TEST_F(SequenceTest, AForbiddenActionUnderWayEndsTheSequencesEvaluation) {
  // Step 1 needs a1 and forbids a2. With both pressed the reset ends the evaluation: the reset
  // step 0 is not advanced by step 1's met condition.
  LoadSequences({{1.0f, {Step({On(0)}), Step({On(1)}, {On(2)})}}});
  Play({{0.0f, 255, 0, 0, 127, 1}, {0.1f, 0, 255, 255, 127, 0}, {0.2f, 0, 0, 0, 0, 0}}, "forbidden");
  // At or below its threshold the forbidden action does nothing.
  LoadSequences({{1.0f, {Step({On(0)}), Step({On(1)}, {On(2)})}}});
  Play({{0.0f, 255, 0, 0, 127, 1}, {0.1f, 0, 255, 127, 255, 2}}, "forbidden at its threshold");
}

TEST_F(SequenceTest, AHeldConditionStaysDoneUntilItsStepIsLeft) {
  // Step 0: a0 held 0.3 s and a1 pressed; step 1: a2 held 0.3 s.
  LoadSequences({{1.0f, {Step({On(0, 0.3f), On(1)}), Step({On(2, 0.3f)})}}});
  const CKInputSequenceCondition& held = Sequence(0).m_pSteps[0].m_pRequired[0];
  Evaluate({0.0f, 255, 0, 0, 0, 0, 0.29f});
  EXPECT_EQ(held.m_bDone, 0);
  Evaluate({0.1f, 255, 0, 0, 0, 0, 0.3f});
  EXPECT_EQ(held.m_bDone, 1) << "met on the evaluation at which it has been held 0.3 s";
  EXPECT_EQ(m_pInput->GetState(kActions), 0) << "a1 is still missing";
  // a0 released: before the sequence is under way that is no reset, and the condition stays done.
  Play({{0.2f, 0, 255, 0, 127, 1}}, "step 0 completes with the done condition");
  EXPECT_EQ(held.m_bDone, 0) << "leaving the step clears its done bytes";
  // Under way, a held condition whose action is released resets the sequence.
  Play({{0.3f, 0, 0, 0, 127, 0}}, "released under way");

  LoadSequences({{1.0f, {Step({On(0, 0.3f), On(1)}), Step({On(2, 0.3f)})}}});
  Play({{0.0f, 255, 255, 0, 127, 1, 0.3f}, {0.1f, 0, 0, 255, 127, 1, 0.0f, 0.2f}, {0.2f, 0, 0, 255, 255, 2, 0.0f, 0.35f}},
       "held under way");
}

TEST_F(SequenceTest, ConditionIndicesPastTheActionsReadSequenceBytesOrNothing) {
  // Sequence 1 completes in the same frame as sequence 0, whose byte (state 3) it reads; sequence
  // 2 names state 5 with a held time, and sequence 3 names a byte past every state: never met.
  LoadSequences({{1.0f, {Step({On(0)}), Step({On(1)})}},
                 {1.0f, {Step({On(3, 0.0f, 255)})}},
                 {1.0f, {Step({On(3, 0.5f, 0)})}},
                 {1.0f, {Step({On(8, 0.0f, 0)})}},
                 {1.0f, {Step({On(255, 0.0f, 0)})}}});
  Evaluate({0.0f, 255, 0, 0, 0, 0});
  EXPECT_EQ(m_pInput->GetState(kActions + 1), 0);
  Evaluate({0.1f, 0, 255, 0, 0, 0});
  EXPECT_EQ(m_pInput->GetState(kActions), 255);
  EXPECT_EQ(m_pInput->GetState(kActions + 1), 255);
  for (std::uint32_t s = 2; s < 5; ++s) EXPECT_EQ(m_pInput->GetState(kActions + s), 0) << "sequence " << s;
}

TEST_F(SequenceTest, DisabledSetsSequencesAndEmptySequences) {
  // Sequence 0 has no step; sequence 1 one step.
  kwn::InputConfig config = SequenceConfig({{1.0f, {}}, {1.0f, {Step({On(0)})}}});
  config.m_bSequencesEnabled = 0;
  ASSERT_EQ(Load(config), 1);
  m_pInput->SetMapEnabled(0, true);
  m_pInput->SetStateForTest(kActions + 1, 77);
  Evaluate({0.0f, 255, 0, 0, 0, 0});
  EXPECT_EQ(m_pInput->GetState(kActions + 1), 77) << "a disabled set leaves every byte as it was";

  LoadSequences({{1.0f, {}}, {1.0f, {Step({On(0)})}}});
  m_pInput->SetStateForTest(kActions, 77);
  Evaluate({0.0f, 0, 0, 0, 0, 0});
  EXPECT_EQ(m_pInput->GetState(kActions), 0) << "no step reads 0";
  m_pInput->SetMapEnabled(0, false);
  m_pInput->SetStateForTest(kActions + 1, 77);
  Evaluate({0.0f, 255, 0, 0, 0, 0});
  EXPECT_EQ(m_pInput->GetState(kActions + 1), 0) << "a disabled sequence reads 0";
  m_pInput->SetMapEnabled(0, true);
  Evaluate({0.0f, 255, 0, 0, 0, 0});
  EXPECT_EQ(m_pInput->GetState(kActions + 1), 255);
}

TEST_F(SequenceTest, TotalsTooSmallForTheRecordsFailTheLoad) {
  os::SetLogLevelForTest(os::LogLevel::Error);
  const std::vector<InputSequenceSpec> sequences = {{1.0f, {Step({On(0), On(1)}, {On(2)}), Step({On(1)})}}};
  kwn::InputConfig conditions = SequenceConfig(sequences);
  conditions.m_ConditionTotal = 3;
  EXPECT_EQ(Load(conditions), 0);
  kwn::InputConfig steps = SequenceConfig(sequences);
  steps.m_StepTotal = 1;
  EXPECT_EQ(Load(steps), 0);
  EXPECT_EQ(m_pInput->GetSequenceSet().m_u8Count, 0);
  EXPECT_EQ(Load(SequenceConfig(sequences)), 1);
  os::SetLogConfigForTest(std::getenv("PLAYCORE_LOG"));
}

TEST_F(SequenceTest, TheFrameEvaluatesAfterTheActionsOnTheScaledGameTime) {
  // The keys go through the actions (pulse mode not involved: continuous threshold actions), and
  // the map exposes the sequence as entry 3.
  LoadSequences({{1.0f, {Step({On(0)}), Step({On(1)})}}});
  CKKeyboardDevice* keys = m_pInput->GetKeyboard(0);
  const CKInputMap* map = m_pInput->GetMap(0, 0);
  auto frame = [&](float gameTime, std::uint8_t k0, std::uint8_t k1) {
    keys->m_au8Raw[0] = k0;
    keys->m_au8Raw[1] = k1;
    m_Clock.SetGameTime(gameTime);
    Frame(100.0f + gameTime);  // real time far from game time
  };
  frame(0.0f, 0, 0);  // actions wait for rest first
  frame(0.1f, 255, 0);
  EXPECT_EQ(map->GetActionState(3), 127);
  frame(1.2f, 0, 255);
  EXPECT_EQ(map->GetActionState(3), 127) << "1.1 s of game time passed: reset";
  EXPECT_EQ(Sequence(0).m_u8CurrentStep, 0);
}

}  // namespace
