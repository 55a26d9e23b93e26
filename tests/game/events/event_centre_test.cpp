// The event HUD centre on a stepped clock: the start sequence's stages and its go, the countdown
// and the chronometer, the attempt stage, and the end stage that waits for the event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/events/sample_event.h"
#include "game/flow/zq_game_manager.h"
#include "tests/support/byte_stream.h"
#include "ui2d/flash_elements.h"
#include "ui2d/text_2d.h"

namespace {

// The event the centre answers: it records the messages it gets.
class CentreTarget : public CKHkZendraGameSample {
  K_CLASS(CentreTarget, CKHkZendraGameSample, kFamilyHook, 2012)
 public:
  // Records the id, ignores the payload and takes the message. Comparing the whole vector
  // therefore checks content, order and count together.
  std::int32_t HandleMessage(std::uint16_t id, void*) override {
    m_Received.push_back(id);
    return 1;
  }
  // True by default, so an end stage is held only in a test that clears the flag first.
  bool IsEndSequenceDone() override { return m_bEndDone; }
  std::vector<std::uint16_t> m_Received;
  bool m_bEndDone = true;
};

// The override does not call the base class, so none of the real manager's reactions run. Its list
// stays separate from the event's, which lets a test tell which of the two a message was sent to.
class CentreManager : public CKZqGameManager {
 public:
  std::int32_t HandleMessage(std::uint16_t id, void*) override {
    m_Received.push_back(id);
    return 1;
  }
  std::vector<std::uint16_t> m_Received;
};

constexpr float kStep = 0.1f;
constexpr std::uint32_t kNormal = 0xFFFFFFFFu, kWarning = 0xFFFF0000u;

// The centre reaches the event through its owner: m_pOwner is the manager, and the manager's
// m_pHudTarget is the event. The tests step the centre by hand and read the results from the two
// message lists, the clock text and the panel flags.
struct EventCentre : ::testing::Test {
  void SetUp() override {
    m_Centre.m_pOwner = &m_Manager;
    m_Manager.m_pHudTarget = &m_Event;
    // The clock is written into the second element of pair 0, and ClockText() reads it back from
    // there.
    m_Centre.m_aPairs[0].m_pSecond = &m_ClockText;
    m_Centre.m_apFlash[CKZqInGameZendraCenter::kElementStageText] = &m_StageText;
    m_Centre.m_fStageDelay = 0.45f;  // between frames: no rounding at the edge
    // Ends on the tenth frame of 0.1 s: 0.9 s is short of 0.95 s, 1.0 s is past it.
    m_Centre.m_fEndStageDelay = 0.95f;
    m_Centre.m_fWarningThreshold = 3.0f;
    m_Centre.m_u32NormalColour = kNormal;
    m_Centre.m_u32WarningColour = kWarning;
    m_Centre.OnUpdate(1, 0);
  }
  // Members are destroyed in reverse order, so m_Event goes before m_Manager. The pointer is
  // cleared while both still exist.
  void TearDown() override { m_Manager.m_pHudTarget = nullptr; }

  // One frame; `shown` raises the clip's stage-shown message for it.
  void Frame(bool shown = false) {
    // The flag is raised for a single Advance and cleared after it, so a later frame cannot take
    // it for a second shown message.
    m_Centre.m_au8Incoming[CKZqInGameZendraCenter::kIncomingStageShown] = shown ? 1 : 0;
    m_Centre.Advance(kStep);
    m_Centre.m_au8Incoming[CKZqInGameZendraCenter::kIncomingStageShown] = 0;
  }
  // Frames until the current stage's delay has run out (the stage-shown event on the first).
  void RunStage(int frames) {
    // The shown frame already counts towards the delay. With 0.45 s, four frames reach 0.4 s and
    // the stage stays; the fifth reaches 0.5 s and ends it.
    Frame(true);
    for (int i = 1; i < frames; ++i) Frame();
  }
  // Narrows each character to char, which is enough for the digits and the point the clock shows.
  // A null text reads as an empty string.
  std::string ClockText() const {
    std::string out;
    for (const char16_t* c = m_ClockText.GetText(); c && *c; ++c) out += static_cast<char>(*c);
    return out;
  }
  std::string StageText() const {
    std::string out;
    for (const char16_t* c = m_Centre.GetStageText(); *c; ++c) out += static_cast<char>(*c);
    return out;
  }
  bool Busy() const { return (m_Centre.m_u32PanelFlags & CKZqInGameZendraCenter::kSequenceRunning) != 0; }

  CentreManager m_Manager;
  CentreTarget m_Event;
  CKZqInGameZendraCenter m_Centre;
  CText2d m_ClockText;
  CKFlashText m_StageText;
};

TEST_F(EventCentre, IdentityAndLists) {
  EXPECT_STREQ(m_Centre.GetName(), "Zendra Centre");
  EXPECT_EQ(m_Centre.GetScreenId(), 0);
  for (const TypeId type : {29004u, 4428u, 29452u, 12u}) EXPECT_TRUE(m_Centre.IsKindOf(type)) << type;
  EXPECT_EQ(m_Centre.GetPairCount(), 1u);
  EXPECT_EQ(m_Centre.GetIncomingCount(), 9);
  EXPECT_EQ(m_Centre.GetFlashElementCount(), 7);
}

TEST_F(EventCentre, OwnFieldsLoadInEveryModeAndACutRecordFails) {
  kwn::KwnBytes record;
  // Three floats, two colours and three references, in the order the fields are read. The check
  // that nothing remains in the stream proves the references are consumed too.
  record.F32(1.5f).F32(2.5f).F32(3.0f).U32(0x11223344u).U32(0x55667788u).NullRef().NullRef().NullRef();
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(record.Take(), nullptr));
  ASSERT_EQ(m_Centre.Load(&in.m_Stream, 1), 1) << "mode 1: no screen record before the fields";
  EXPECT_FLOAT_EQ(m_Centre.m_fStageDelay, 1.5f);
  EXPECT_FLOAT_EQ(m_Centre.m_fEndStageDelay, 2.5f);
  EXPECT_FLOAT_EQ(m_Centre.m_fWarningThreshold, 3.0f);
  EXPECT_EQ(m_Centre.m_u32NormalColour, 0x11223344u);
  EXPECT_EQ(m_Centre.m_u32WarningColour, 0x55667788u);
  EXPECT_EQ(in.m_Stream.GetRemaining(), 0);

  kwn::KwnBytes cut;
  // The same record without its last reference: every number is there, and the load must still
  // fail.
  cut.F32(1.0f).F32(2.0f).F32(3.0f).U32(1).U32(2).NullRef().NullRef();
  playcore_test::ByteStream short_in;
  ASSERT_TRUE(short_in.Open(cut.Take(), nullptr));
  EXPECT_EQ(m_Centre.Load(&short_in.m_Stream, 1), 0);
}

TEST_F(EventCentre, StartSequenceSendsGoWhenStageTwoIsShownThenEndsSilently) {
  m_Centre.StartSequence();
  EXPECT_EQ(m_Centre.m_u8Stage, 0);
  EXPECT_EQ(StageText(), "No Text") << "no text bank";
  // Two frames without the shown message: the delay has not begun, so they bring the stage no
  // nearer to its end.
  Frame();
  Frame();
  EXPECT_EQ(m_Centre.m_u8Stage, 0) << "a stage waits for its shown event";
  RunStage(5);
  EXPECT_EQ(m_Centre.m_u8Stage, 1);
  EXPECT_TRUE(m_Event.m_Received.empty());
  RunStage(5);
  EXPECT_EQ(m_Centre.m_u8Stage, 2);
  // The test has raised no shown message for stage 2 yet, so the go comes with the change from
  // stage 1 and does not depend on stage 2's own delay.
  EXPECT_EQ(m_Event.m_Received, (std::vector<std::uint16_t>{0x952})) << "sent as stage 2 is shown, before its delay";
  EXPECT_TRUE(Busy());
  RunStage(4);
  EXPECT_TRUE(Busy()) << "0.4 s of a 0.45 s delay";
  Frame();
  EXPECT_FALSE(Busy());
  EXPECT_EQ(m_Event.m_Received.size(), 1u) << "stage 2 ends silently";
  EXPECT_TRUE(m_Manager.m_Received.empty());
}

TEST_F(EventCentre, CountdownShowsWholeSecondsAndRunsOutOnce) {
  m_Centre.StartCountdown(10.0f);
  // 10 - 0.1 = 9.9, and the fraction is dropped, so the first text is 9 and not 10.
  Frame();
  EXPECT_EQ(ClockText(), "9");
  EXPECT_EQ(m_ClockText.GetColour(), kNormal);
  // With the frame above this makes 71 frames: 10 - 7.1 = 2.9, just under the threshold of 3.
  for (int i = 0; i < 70; ++i) Frame();  // 2.9 s left
  EXPECT_EQ(ClockText(), "2");
  EXPECT_EQ(m_ClockText.GetColour(), kWarning) << "at or below the threshold";
  while (m_Centre.m_fClock > 0.0f) Frame();
  // The loop above watches the clock and not a frame count, because repeated steps of 0.1f need
  // not land exactly on 0.
  EXPECT_TRUE(m_Event.m_Received.empty()) << "reaching 0 stops on the next frame";
  Frame();
  EXPECT_EQ(m_Event.m_Received, (std::vector<std::uint16_t>{0x953}));
  EXPECT_EQ(ClockText(), "0") << "a value just below 0 truncates toward zero";
  EXPECT_EQ(m_ClockText.GetColour(), kWarning);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(m_Event.m_Received.size(), 1u) << "sent once";

  // Frozen text: the clock still runs out; then a chronometer restarts from 0 and thaws the text.
  m_Event.m_Received.clear();
  // Falls to 0.15, 0.05 and then -0.05; the fourth frame sends the message, and the fifth shows
  // that it is not sent again.
  m_Centre.StartCountdown(0.25f);
  m_Centre.FreezeClockText();
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(m_Event.m_Received, (std::vector<std::uint16_t>{0x953}));
  EXPECT_EQ(ClockText(), "0") << "frozen: not rewritten";
  m_Centre.StartChronometer();
  EXPECT_FLOAT_EQ(m_Centre.m_fClock, 0.0f);
  Frame();
  Frame();
  // A chronometer counts up and shows thousandths, unlike the countdown's whole seconds: two
  // frames give 0.200.
  EXPECT_EQ(ClockText(), "0.200");
  EXPECT_EQ(m_ClockText.GetColour(), kNormal);
  EXPECT_FLOAT_EQ(m_Centre.StopClock(), 0.2f);
  Frame();
  EXPECT_EQ(ClockText(), "0.200") << "stopped";
}

TEST_F(EventCentre, AttemptStageShowsItsCountAndAnswersWhenOver) {
  struct Case {
    std::uint32_t attempt, attempts;
    const char* text;
  };
  // Only the low eight bits of each number are shown: 300 - 256 = 44 and 511 - 256 = 255. The text
  // before the count is the same fallback as in the start sequence.
  for (const Case& c : {Case{3, 5, "No Text3/5"}, Case{300, 5, "No Text44/5"}, Case{255, 511, "No Text255/255"}}) {
    m_Centre.ShowAttemptStage(c.attempt, c.attempts);
    EXPECT_EQ(StageText(), c.text);
  }
  m_Centre.StartCountdown(5.0f);
  m_Centre.ShowAttemptStage(1, 2);
  EXPECT_EQ(m_Centre.m_u32PanelFlags & CKZqInGameZendraCenter::kClockRunning, 0u) << "a stage request stops the clock";
  // Two seconds, well past the 0.45 s delay, so only the absent shown message can be holding the
  // stage.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(Busy()) << "without its shown event the stage stays";
  RunStage(5);
  EXPECT_FALSE(Busy());
  // One answer for four requests: a stage replaced by a new request before it is over sends
  // nothing.
  EXPECT_EQ(m_Event.m_Received, (std::vector<std::uint16_t>{0x954}));
}

TEST_F(EventCentre, EndStageWaitsForTheEventsEndSequence) {
  m_Event.m_bEndDone = false;
  m_Centre.ShowEndStage();
  RunStage(10);  // the end-stage delay of 0.95 s
  // Another second after the delay has run out, so what holds the stage now is the event's answer
  // alone.
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_TRUE(Busy());
  EXPECT_TRUE(m_Manager.m_Received.empty());
  m_Event.m_bEndDone = true;
  // The event is asked again on each frame, so the first frame after its answer changes closes the
  // stage.
  Frame();
  EXPECT_FALSE(Busy());
  // The end of the stage is reported to the manager, while go, time up and the attempt's end go to
  // the event.
  EXPECT_EQ(m_Manager.m_Received, (std::vector<std::uint16_t>{0x26CE}));
  EXPECT_TRUE(m_Event.m_Received.empty());

  // Without a HUD target the end stage does not wait.
  m_Manager.m_Received.clear();
  m_Manager.m_pHudTarget = nullptr;
  m_Centre.ShowEndStage();
  RunStage(10);
  EXPECT_EQ(m_Manager.m_Received, (std::vector<std::uint16_t>{0x26CE}));
}

}  // namespace
