// The particle sequencer hook: its record, the messages that start, place, stop and attach the
// sequence, command 100, its conditions, the restart and activation rules and the end events
// that only a message start earns.
#include <gtest/gtest.h>

#include "fx/particles_sequencer.h"
#include "game/mechanisms/particles_sequencer.h"
#include "input_logic/bind_request.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

using Sequencer = CKHkParticlesSequencer;
// The frames in Run last 0.1 s, so a step is still playing after two frames (0.2 s) and is over
// after three (0.3 s).
constexpr float kSequenceStep = 0.25f;  // each step ends after this long

// Owns a real two-step sequence that the hooks under test drive. Nothing but the hook's Update
// moves the sequence on, so a test has to call Run to let a step end.
struct SequencerHookTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // Two steps of no nodes, each ending after its duration.
    kwn::KwnBytes cpnt;
    cpnt.U16(0).U16(2);
    for (int s = 0; s < 2; ++s) {
      cpnt.U8(0).F32(kSequenceStep).U16(0).U16(0);
      const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
      cpnt.Raw(identity, sizeof(identity));
    }
    // A failed ASSERT in SetUp keeps the test body from running, so no test works with a
    // half-loaded sequence.
    ASSERT_EQ(LoadFrom(m_Sequence, cpnt.Take()), 1);
    ASSERT_EQ(m_Sequence.GetStepCount(), 2);
  }
  kwn::Bytes Record(std::uint32_t initial) {
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef();            // life: flags, owner, next
    out.NullRef().NullRef().NullRef();      // hook: next hook, linked, node
    out.Ref(m_Refs.Name(&m_Sequence));      // the sequence
    out.U32(0);                             // end events, empty
    out.U32(initial);
    return out.Take();
  }
  // Brings a hook to the state it has in play: loaded, linked, owner on, play started. OnPlayStart
  // comes last and copies the initial step into the current one. A failed ASSERT here leaves this
  // helper but not the test that called it.
  void Make(Sequencer& hook, std::uint32_t initial = 0) {
    ASSERT_EQ(LoadFrom(hook, Record(initial)), 1);
    ASSERT_EQ(hook.AfterLoad(kModeLevel), 1);
    // With this flag set, OnRestart would play nothing, as the restart test shows.
    hook.m_u32Flags &= ~kLifeOwnerOff;  // its sector is in
    hook.OnPlayStart(0);
  }
  // The message carries a pointer to a 16-bit step number that counts from 1: number 2 plays step
  // index 1, and 0 means no step.
  std::int32_t Play(Sequencer& hook, std::uint16_t number) { return hook.HandleMessage(Sequencer::kMsgPlayStep, &number); }
  void Run(Sequencer& hook, int frames) {
    for (int i = 0; i < frames; ++i) {
      m_Clock.At(m_fTime += 0.1f, 0.1f);
      hook.Update(&m_Clock);
    }
  }
  // Reads a condition through the getter that BindCondition put into the request, so the request
  // has to be bound first.
  static bool Read(CKBindRequest& request, std::uint32_t argument) { return request.m_Getter.ReadByte(argument) != 0; }

  CKParticlesSequencerCpnt m_Sequence;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(SequencerHookTest, TheRecordNamesTheSequenceAndACutRecordFails) {
  Sequencer hook;
  EXPECT_TRUE(hook.IsKindOf(16066));
  EXPECT_TRUE(hook.IsKindOf(1022));
  EXPECT_EQ(hook.GetClassId(), 251u);
  Make(hook, 2);
  EXPECT_EQ(hook.m_pSequence, &m_Sequence);
  // The initial step is an index from 0 and is taken as it stands: 2 is kept although the sequence
  // has just steps 0 and 1.
  EXPECT_EQ(hook.m_i32InitialStep, 2);
  EXPECT_EQ(hook.m_i32CurrentStep, 2) << "the play start takes the initial step";

  kwn::Bytes cut = Record(0);
  cut.resize(cut.size() - 1);
  Sequencer shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
}

TEST_F(SequencerHookTest, AMessageStartEndsWithTheEndEventsOnce) {
  Sequencer hook;
  Make(hook);
  EXPECT_EQ(Play(hook, 2), 0);
  EXPECT_EQ(m_Sequence.GetCurrentStep(), 1);
  EXPECT_EQ(hook.m_i32CurrentStep, 1);
  EXPECT_TRUE(hook.IsWatching());
  // Two frames come to 0.2 s, short of the 0.25 s step. Three more bring it to 0.5 s, past the end
  // of the last step, where the sequence goes to -1 and the events fire.
  Run(hook, 2);
  EXPECT_EQ(hook.m_EndEvents.GetFireCount(), 0u) << "still playing";
  Run(hook, 3);
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
  EXPECT_EQ(hook.m_EndEvents.GetFireCount(), 1u);
  EXPECT_FALSE(hook.IsWatching());
  Run(hook, 5);
  EXPECT_EQ(hook.m_EndEvents.GetFireCount(), 1u) << "once";
}

TEST_F(SequencerHookTest, StepZeroPlaysNothingAndOnlyClearsTheCurrentStep) {
  Sequencer hook;
  Make(hook, 1);
  EXPECT_EQ(Play(hook, 0), 0);
  EXPECT_EQ(hook.m_i32CurrentStep, -1);
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
  EXPECT_FALSE(hook.IsWatching());
  // A playing sequence is not stopped by it either.
  Play(hook, 1);
  // Number 0 sets the hook's own current step to -1, while the sequence goes on with step 0. The
  // two can therefore differ.
  Play(hook, 0);
  EXPECT_EQ(m_Sequence.GetCurrentStep(), 0);
  EXPECT_EQ(hook.HandleMessage(Sequencer::kMsgPlayStep, nullptr), 1) << "no step number";
}

TEST_F(SequencerHookTest, RestartsAndActivationsPlayTheStepWithoutEndEvents) {
  Sequencer hook;
  Make(hook, 1);
  hook.Activate();
  EXPECT_EQ(m_Sequence.GetCurrentStep(), 1);
  // Half a second is enough for step 1 to finish. The hook keeps its current step after the end,
  // which is why the restart below can play step 1 again.
  Run(hook, 5);
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
  hook.OnRestart();
  EXPECT_EQ(m_Sequence.GetCurrentStep(), 1);
  Run(hook, 5);
  EXPECT_EQ(hook.m_EndEvents.GetFireCount(), 0u) << "only a 0x900 start reports its end";
  // An owner that is off keeps the restart from playing.
  hook.m_u32Flags |= kLifeOwnerOff;
  hook.OnRestart();
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
}

TEST_F(SequencerHookTest, CommandHundredBeyondTheStepsMakesTheNextActivationStop) {
  Sequencer hook;
  Make(hook);
  hook.Activate();
  ASSERT_EQ(m_Sequence.GetCurrentStep(), 0);
  // A command is two 32-bit words, the command number and its argument. The step argument counts
  // from 1, so 5 becomes index 4, and it is stored without a check against the two steps.
  std::uint32_t command[2] = {Sequencer::kCommandSetStep, 5};
  EXPECT_EQ(hook.ExecuteCommand(command), 1);
  EXPECT_EQ(hook.m_i32CurrentStep, 4);
  hook.Activate();
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1) << "step 4 of 2: stopped";
  std::uint32_t other[2] = {101, 1};
  // ExecuteCommand returns 1 for a command it knows and 0 for one it does not, the reverse of
  // HandleMessage. The unknown command leaves the current step alone.
  EXPECT_EQ(hook.ExecuteCommand(other), 0);
  EXPECT_EQ(hook.m_i32CurrentStep, 4);
  // The deactivation stops the sequence and forgets the step; the stop restores the initial one.
  command[1] = 2;
  hook.ExecuteCommand(command);
  hook.Activate();
  EXPECT_EQ(m_Sequence.GetCurrentStep(), 1);
  hook.Deactivate();
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
  EXPECT_EQ(hook.m_i32CurrentStep, -1);
  Play(hook, 2);
  // After Deactivate the current step is -1, but OnStop sets it to the record's initial step, 0
  // here, so the hook is ready for another play start.
  EXPECT_TRUE(hook.OnStop());
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
  EXPECT_EQ(hook.m_i32CurrentStep, 0);
  EXPECT_FALSE(hook.IsWatching());
}

TEST_F(SequencerHookTest, PlaceStopAndAttachMessages) {
  Sequencer hook;
  Make(hook);
  Play(hook, 1);
  EXPECT_EQ(hook.HandleMessage(Sequencer::kMsgPlace, nullptr), 1) << "a null placement is not handled";
  Sequencer::Placement placement{0, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  EXPECT_EQ(hook.HandleMessage(Sequencer::kMsgPlace, &placement), 0);
  EXPECT_NE(m_Sequence.GetFlags() & CKParticlesSequencerCpnt::kPlaced, 0);
  // Attach accepts a null argument, unlike the placement message above.
  EXPECT_EQ(hook.HandleMessage(Sequencer::kMsgAttach, nullptr), 0);
  // Stop resets both the sequence and the hook's step, and it ends the watch. The end events
  // therefore stay unfired even though a message started the sequence.
  EXPECT_EQ(hook.HandleMessage(Sequencer::kMsgStop, nullptr), 0);
  EXPECT_EQ(m_Sequence.GetCurrentStep(), -1);
  EXPECT_EQ(hook.m_i32CurrentStep, -1);
  EXPECT_FALSE(hook.IsWatching());
  Run(hook, 3);
  EXPECT_EQ(hook.m_EndEvents.GetFireCount(), 0u) << "a stopped sequence reports no end";
  EXPECT_EQ(hook.HandleMessage(0x904, nullptr), 1);
}

TEST_F(SequencerHookTest, ConditionsReadTheSequencesStep) {
  Sequencer hook;
  Make(hook);
  CKBindRequest idle(Sequencer::kConditionIdle), step(Sequencer::kConditionStep),
      last(Sequencer::kConditionLastStep), other(23);
  // With the flag set the hook declines to bind. With 0 it binds all three, and the same requests
  // are read again after each change below, so their getters must follow the live state.
  for (CKBindRequest* request : {&idle, &step, &last}) EXPECT_EQ(hook.BindCondition(request, 1), 1) << "flag set";
  for (CKBindRequest* request : {&idle, &step, &last}) EXPECT_EQ(hook.BindCondition(request, 0), 0);
  EXPECT_EQ(hook.BindCondition(&other, 0), 1);
  EXPECT_TRUE(Read(idle, 0));
  // The step condition counts from 1 like the play message, so an idle sequence at -1 reads as
  // step 0 and index 1 reads as 2.
  EXPECT_TRUE(Read(step, 0));
  Play(hook, 2);
  EXPECT_FALSE(Read(idle, 0));
  EXPECT_TRUE(Read(step, 2));
  EXPECT_FALSE(Read(step, 1));
  EXPECT_FALSE(Read(last, 2)) << "still playing";
  Run(hook, 5);
  EXPECT_TRUE(Read(idle, 0));
  // The last-step condition becomes true once the step has ended, and just for the step that was
  // played: 2 matches and 1 does not.
  EXPECT_TRUE(Read(last, 2));
  EXPECT_FALSE(Read(last, 1));
}

}  // namespace
