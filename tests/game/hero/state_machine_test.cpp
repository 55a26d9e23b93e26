// The hero's state machines on small tables: selection, the switch rule and
// the drivers' own rules, with every handler call recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/hero/hero_state_machine.h"
#include "hero_fixture.h"

namespace {

struct Owner {
  bool m_abConditions[4] = {false, false, false, true};
  std::uint8_t m_au8Answers[4] = {255, 255, 255, 255};  // 255: answer the own index
  std::vector<std::string> m_Calls;
};

template <int I>
std::uint8_t Handler(void* owner, CKClock*, std::uint8_t event, std::uint8_t parameter) {
  auto* o = static_cast<Owner*>(owner);
  o->m_Calls.push_back(std::to_string(I) + ":" + "UEL"[event] + std::to_string(parameter));
  if (event != kStateUpdate) return 0;
  return o->m_au8Answers[I] == 255 ? parameter : o->m_au8Answers[I];
}

template <int I>
bool Condition(void* owner, CKClock*, std::uint8_t) {
  return static_cast<Owner*>(owner)->m_abConditions[I];
}

// Priorities 30, 20, 10, 0 given out of order: sorted, index 0 is H0 (30) ... index 3 is H3 (0).
const CKHeroStateRecord kTable[] = {
    {Handler<2>, Condition<2>, 10}, {Handler<0>, Condition<0>, 30}, {Handler<3>, Condition<3>, 0},
    {Handler<1>, Condition<1>, 20}};

struct StateMachineTest : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    ASSERT_TRUE(m_Machine.Build(kTable, 4, CKHeroStateMachine::Priority::LowByte, "test"));
  }
  std::vector<std::string> Frame() {
    m_Owner.m_Calls.clear();
    m_Machine.Run(&m_Owner, nullptr);
    return m_Owner.m_Calls;
  }
  Owner m_Owner;
  CKHeroStateMachine m_Machine;
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(StateMachineTest, SelectionSwitchesAndHandlerAnswers) {
  // First frame: the default enters with 255 and updates.
  EXPECT_EQ(Frame(), (Calls{"3:E255", "3:U3"}));
  // A staying state gets only its update.
  EXPECT_EQ(Frame(), (Calls{"3:U3"}));
  // A higher condition: leave with the new index before enter with the old one.
  m_Owner.m_abConditions[1] = true;
  EXPECT_EQ(Frame(), (Calls{"3:L1", "1:E3", "1:U1"}));
  // A handler's other answer switches once; the new state updates next frame.
  m_Owner.m_au8Answers[1] = 2;
  EXPECT_EQ(Frame(), (Calls{"1:U1", "1:L2", "2:E1"}));
  // The next selection brings state 1 back (its condition still holds).
  m_Owner.m_au8Answers[1] = 255;
  EXPECT_EQ(Frame(), (Calls{"2:L1", "1:E2", "1:U1"}));
  // Leave-all: parameter 255; the next frame enters with 255.
  m_Owner.m_Calls.clear();
  m_Machine.LeaveAll(&m_Owner, nullptr);
  EXPECT_EQ(m_Owner.m_Calls, (Calls{"1:L255"}));
  EXPECT_EQ(m_Machine.GetCurrent(), kNoState);
  EXPECT_EQ(Frame(), (Calls{"1:E255", "1:U1"}));
}

TEST_F(StateMachineTest, AnswerBeyondTheTableKeepsTheState) {
  Frame();
  m_Owner.m_au8Answers[3] = 9;
  EXPECT_EQ(Frame(), (Calls{"3:U3"}));
  EXPECT_EQ(m_Machine.GetCurrent(), 3);
}

TEST_F(StateMachineTest, BuildSortsByTheMachinesPriorityByte) {
  const CKHeroStateRecord animation[] = {
      {Handler<0>, Condition<0>, (5u << 16) | 0}, {Handler<1>, Condition<1>, (0u << 16) | 5},
      {Handler<2>, Condition<2>, (110u << 16) | 31}};
  CKHeroStateMachine machine;
  ASSERT_TRUE(machine.Build(animation, 3, CKHeroStateMachine::Priority::AnimationByte, "animation"));
  EXPECT_EQ(machine.GetPriority(0), 110u);
  EXPECT_EQ(machine.GetRecord(0)->m_u32Word & 0xFFFF, 31u);
  EXPECT_EQ(machine.GetPriority(2), 0u);
  // A table without its priority-0 record is refused.
  const CKHeroStateRecord noDefault[] = {{Handler<0>, Condition<0>, 5}, {Handler<1>, Condition<1>, 7}};
  EXPECT_FALSE(machine.Build(noDefault, 2, CKHeroStateMachine::Priority::LowByte, "role"));
  EXPECT_EQ(machine.GetCount(), 0);
}

TEST(SetFrameState, SwitchesOnItsOwnPairAndRefusesIndicesBeyond) {
  Owner owner;
  CKFrameStateHandler handlers[2] = {Handler<0>, Handler<1>};
  CKFrameStateSwitch machine{handlers, kNoState, 2};
  SetFrameState(&machine, &owner, nullptr, 1);
  SetFrameState(&machine, &owner, nullptr, 0);
  SetFrameState(&machine, &owner, nullptr, 2);
  EXPECT_EQ(owner.m_Calls, (Calls{"1:E255", "1:L0", "0:E1"}));
  EXPECT_EQ(machine.m_u8Current, 0);
}
