// The game manager's records, its flow and screen machines, driven without an engine: the test
// manager answers the flow's questions (clock mode, steps, pause action, videos) from its fields
// and records what the flow asks of the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/game/game_level.h"
#include "core/game/game_state.h"
#include "game/flow/zq_player.h"
#include "core/game/spawn_point.h"
#include "core/io/stream_memory.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "menus/menu.h"
#include "menus/menu_classes.h"
#include "tests/support/byte_stream.h"
#include "tests/support/list_refs.h"
#include "tests/support/manager_record_writer.h"

namespace {

using playcore_test::ListRefs;

using playcore_test::ByteStream;

// A clock whose steps are set by hand. The flow reads the unscaled step from index 1 and the real
// step from index 2; index 0 is left as it was.
class Frame : public CKClock {
 public:
  void Set(std::uint32_t mode, float unscaled, float real) {
    m_u32Mode = mode;
    m_afStep[1] = unscaled;
    m_afStep[2] = real;
  }
};

// Overrides the questions the flow asks of the engine with fields a test can change between
// frames. The pause, resume and modal frame calls only count, so a test can check how often the
// flow made them.
class Manager : public CKZqGameManager {
 public:
  std::uint32_t m_u32Clock = kClockRunning;
  // The state of map action 0, the pause action; other actions read 0. The flow wants it fully
  // active: 255 pauses and 200 does not.
  std::uint8_t m_u8Pause = 0;
  bool m_bVideo = false, m_bActivity = false, m_bHold = false, m_bFrontEnd = false;
  std::uint32_t m_u32Languages = 1;
  float m_fOutput = 0.5f;
  std::uint32_t m_u32Pauses = 0, m_u32Resumes = 0;

  std::uint32_t GetClockMode() override { return m_u32Clock; }
  std::uint8_t GetMapActionState(std::uint32_t action) override { return action == 0 ? m_u8Pause : 0; }
  bool IsFullScreenVideoPlaying() override { return m_bVideo; }
  bool HasInputActivity() override { return m_bActivity; }
  bool IsTeamOnHold() override { return m_bHold; }
  bool IsFrontEndLevelCurrent() override { return m_bFrontEnd; }
  bool IsLevelLoaded() override { return true; }
  std::uint32_t GetLanguageCount() override { return m_u32Languages; }
  bool IsSectorTargetPending() override { return false; }
  float GetOutputLevel() override { return m_fOutput; }
  void SetOutputLevel(float level) override { m_fOutput = level; }
  void PauseForFlow() override { ++m_u32Pauses; }
  void ResumeForFlow() override { ++m_u32Resumes; }
  // Only counts and steps no screen, so a screen's updates during a save step must come from the
  // step's own loop.
  void RenderModalFrame() override { ++m_u32ModalFrames; }
  std::uint32_t m_u32ModalFrames = 0;
  float GetUnscaledTime() override { return 0.0f; }
};

// A screen that answers `m_u8Next` to its update and counts its enters and leaves.
class Screen : public CKMenu {
  K_CLASS(Screen, CKMenu, kFamilyLogic, 2100)
 public:
  // Events are 0 for update, 1 for enter and 2 for leave. An update may also file a request before
  // it answers, which lets a test set a handler's answer against its own request.
  std::uint32_t Update(std::uint32_t event, std::uint32_t argument) override {
    if (event == 1) ++m_u32Enters;
    if (event == 2) ++m_u32Leaves;
    if (event == 0 && m_pRequest) m_pRequest->RequestScreen(m_u8Request);
    return event == 0 ? m_u8Next : argument;
  }
  // The answer is the screen to be in next, so a screen that is to stay open must be given its own
  // index; the default 0 asks for screen 0.
  std::uint8_t m_u8Next = 0;
  std::uint32_t m_u32Enters = 0, m_u32Leaves = 0;
  IKCommonGameManager* m_pRequest = nullptr;
  std::uint8_t m_u8Request = 0;
};

struct FlowFixture : ::testing::Test {
  void SetUp() override {
    m.Initialise();
    // No stored language, so a test that needs one sets it itself.
    m.m_i32LanguageIndex = -1;
  }
  void Frames(std::uint32_t n, float step = 1.0f / 60) {
    // Each frame takes the clock mode from the manager's field, so the clock and GetClockMode
    // agree. The qualified call runs IKCommonGameManager's Update without virtual dispatch.
    for (std::uint32_t i = 0; i < n; ++i) {
      frame.Set(m.m_u32Clock, step, step);
      m.IKCommonGameManager::Update(&frame);
    }
  }
  Manager m;
  Frame frame;
};

// ---- records ----

TEST(GameManagerRecords, BothRecordsReadBackFieldByField) {
  ListRefs refs;
  Screen a, b, c;
  kwn::GameManagerFileRecord file;
  file.m_i32FirstLevel = 3;
  // The references must be set to the null reference explicitly, so that loading does not look for
  // an object behind them.
  for (KwnObjectRef& player : file.m_Players) player = kKwnNullRef;
  file.m_ClaimPrecedence = {7, 9};
  // A null reference inside the list still counts as an entry, so the loaded list has two entries
  // and the second is null.
  file.m_Objects = {refs.Name(&a), kKwnNullRef};
  file.m_TextVariables = {1, 2, 3, 4, 5, 6, 7};
  file.m_ActionTable = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  file.m_u8ActionB = 11;
  file.m_u8ActionC = 12;

  kwn::GameManagerLevelRecord level;
  for (std::uint32_t e = 0; e < 9; ++e) level.m_EventHooks[e] = kKwnNullRef;
  level.m_EventHooks[0] = refs.Name(&b);   // written last: event 8 first
  level.m_EventObjects[0] = refs.Name(&c);  // written first: event 0 first
  level.m_HudFloats[0] = 1.5f;
  level.m_HudFloats[17] = 2.5f;
  level.m_HudBytes = {3, 4, 5};
  // Each word is 100 plus its index, so a weight read back below tells which word of the table it
  // came from.
  for (std::uint32_t i = 0; i < 50; ++i) level.m_ValueRows[i] = 100 + i;
  level.m_ExtraRows[0] = 77;
  level.m_Names[4][8] = u"EEE";
  level.m_Names[0][0] = u"ABCDEFGHIJKLMNOP";  // cut to 12 units
  level.m_Names[1][0] = u"";                  // stored empty
  level.m_Characters[2][1] = 6;
  level.m_Values[3][49] = 9.0f;
  level.m_Targets[0] = 10.0f;
  level.m_Targets[27] = 20.0f;  // the distance of event 0, attempt 0
  level.m_SequenceFloats = {1, 2, 3, 4, 5, 6};

  Manager m;
  // Four UTF-16 units and their terminator make 10 bytes. The name is placed before loading to
  // show that a name missing from the record leaves the old one alone.
  std::memcpy(m.m_DefaultRecords.m_aszNames[2][3], u"KEEP", 10);
  ByteStream s1, s2;
  ASSERT_TRUE(s1.Open(kwn::WriteGameManagerFileRecord(file), &refs));
  ASSERT_EQ(m.Load(&s1.m_Stream, kModeGameFile), 1);
  // Nothing left over shows that the reader used exactly the fields the writer wrote; a field
  // skipped or read twice would shift those after it.
  EXPECT_EQ(s1.m_Stream.GetRemaining(), 0);
  ASSERT_EQ(m.GetClaimPrecedence().m_u32Count, 2u);
  // The precedence entries are class ids held in pointer cells, so they are compared as integers.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.GetClaimPrecedence().m_ppData[1]), 9u);
  ASSERT_EQ(m.GetRestartObjects().m_u32Count, 2u);
  EXPECT_EQ(m.GetRestartObjects().m_ppData[0], &a);
  EXPECT_EQ(m.m_au32TextVariables[6], 7u);
  EXPECT_EQ(m.m_au8ActionTable[0], 9);
  EXPECT_EQ(m.m_u8ActionC, 12);
  EXPECT_EQ(m.m_i32NumNextLevel, 3);

  // The second record goes into the same manager: the file record holds the settings of the whole
  // game, the level record those of one level.
  ASSERT_TRUE(s2.Open(kwn::WriteGameManagerLevelRecord(level), &refs));
  ASSERT_EQ(m.Load(&s2.m_Stream, kModeLevel), 1);
  EXPECT_EQ(s2.m_Stream.GetRemaining(), 0);
  EXPECT_EQ(m.m_apEventHooks[0], &b);
  EXPECT_EQ(m.m_apEventHooks[8], nullptr);
  EXPECT_EQ(m.m_apEventObjects[0], &c);
  EXPECT_EQ(m.m_f32MoneyBonusTime, 1.5f);
  EXPECT_EQ(m.m_f32Gauge2LowMark, 2.5f);
  EXPECT_EQ(m.m_u8StackMax, 3);
  EXPECT_EQ(m.m_u8MaxProgress2, 5);
  EXPECT_EQ(m.m_aExtraReferenceRows[0][0], 77u);
  EXPECT_EQ(std::u16string(m.m_DefaultRecords.m_aszNames[4][8]), u"EEE");
  EXPECT_EQ(std::u16string(m.m_DefaultRecords.m_aszNames[0][0]), u"ABCDEFGHIJKL");
  EXPECT_EQ(std::u16string(m.m_DefaultRecords.m_aszNames[1][0]), u"");
  EXPECT_EQ(std::u16string(m.m_DefaultRecords.m_aszNames[2][3]), u"KEEP") << "count -1 leaves the name";
  EXPECT_EQ(m.m_DefaultRecords.m_au8Characters[2][1], 6);
  EXPECT_EQ(m.m_DefaultRecords.m_afValues[3][49], 9.0f);
  EXPECT_EQ(m.m_af32Targets[27], 20.0f);
  EXPECT_EQ(m.m_f32FallDuration, 6.0f);
  // Score weights: raw words of the event's row, 0 beyond it.
  EXPECT_EQ(m.GetEventWeight(0, 0), 100u);
  // Event 1's row starts at word 5. Event 8's fifth weight is word 49, not 8 x 5 + 4 = 44, so the
  // rows are not all five words long and an offset cannot be had by multiplying.
  EXPECT_EQ(m.GetEventWeight(1, 0), 105u);
  EXPECT_EQ(m.GetEventWeight(8, 4), 149u);
  EXPECT_EQ(m.GetEventWeight(8, 5), 0u);
  EXPECT_EQ(m.GetEventWeight(9, 0), 0u);
}

TEST(GameManagerRecords, EmptyListsReadTwoZeroWords) {
  kwn::GameManagerFileRecord file;
  // With null player references and empty lists the record names no object, which is why the
  // stream can be opened without a reference table.
  for (KwnObjectRef& player : file.m_Players) player = kKwnNullRef;
  Manager m;
  ByteStream s;
  ASSERT_TRUE(s.Open(kwn::WriteGameManagerFileRecord(file), nullptr));
  ASSERT_EQ(m.Load(&s.m_Stream, kModeGameFile), 1);
  EXPECT_EQ(m.GetClaimPrecedence().m_u32Count, 0u);
  EXPECT_EQ(m.GetRestartObjects().m_u32Count, 0u);
}

TEST(GameManagerRecords, ShortOrBadRecordsFailTheirLoad) {
  kwn::GameManagerFileRecord file;
  for (KwnObjectRef& player : file.m_Players) player = kKwnNullRef;
  kwn::Bytes cut = kwn::WriteGameManagerFileRecord(file);
  // One byte less is enough: the last field is then incomplete and the whole load must answer 0.
  cut.resize(cut.size() - 1);
  kwn::Bytes huge = kwn::WriteGameManagerFileRecord(file);
  const std::uint32_t count = 0x40000000;  // the claim count, far beyond the bytes left
  // The claim count lies at byte 36, after nine words. At four bytes an entry the count asks for
  // 2^32 bytes, which wraps to 0 in 32 bits, so a size check has to avoid that multiplication.
  std::memcpy(huge.data() + 4 + 4 + 7 * 4, &count, 4);
  kwn::GameManagerLevelRecord level;
  level.m_Names[2][2] = u"X";
  kwn::Bytes badName = kwn::WriteGameManagerLevelRecord(level);
  // Find the name's count (1, then 'X') and make it -2.
  for (std::size_t i = 0; i + 6 <= badName.size(); ++i)
    if (badName[i] == 1 && badName[i + 1] == 0 && badName[i + 2] == 0 && badName[i + 3] == 0 && badName[i + 4] == 'X' &&
        badName[i + 5] == 0) {
      // A count of -1 means "keep the name" and 0 or more is a length, so -2 is the first value
      // with no meaning and must fail the load.
      const std::int32_t bad = -2;
      std::memcpy(badName.data() + i, &bad, 4);
      break;
    }
  kwn::Bytes shortLevel = kwn::WriteGameManagerLevelRecord(kwn::GameManagerLevelRecord{});
  // Takes off exactly one word, so the record ends cleanly between two fields, unlike the file
  // record above that is cut inside one.
  shortLevel.resize(shortLevel.size() - 4);
  const struct {
    const kwn::Bytes* bytes;
    std::uint32_t mode;
  } cases[] = {{&cut, kModeGameFile}, {&huge, kModeGameFile}, {&badName, kModeLevel}, {&shortLevel, kModeLevel}};
  for (const auto& c : cases) {
    Manager m;
    ByteStream s;
    ASSERT_TRUE(s.Open(*c.bytes, nullptr));
    EXPECT_EQ(m.Load(&s.m_Stream, c.mode), 0);
    EXPECT_EQ(m.GetClaimPrecedence().m_u32Count, 0u) << "nothing grows before the count is checked";
  }
}

// ---- state machine ----

TEST(StateMachine, RefusesAStateBeyondItsTable) {
  // Static, so the lambda can use it without a capture; only a lambda without captures converts to
  // the plain function pointer the handler table holds.
  static int s_Calls = 0;
  const CKStateMachine::Handler table[] = {[](void*, std::uint32_t, std::uint8_t a) -> std::uint8_t {
    ++s_Calls;
    return a;
  }};
  CKStateMachine machine;
  // Installs a table of one handler, so state 0 is the only valid one. A refused SetState must
  // leave the current state at kNone and call no handler.
  machine.Install(nullptr, table, 1);
  EXPECT_FALSE(machine.SetState(1));
  EXPECT_EQ(machine.GetState(), CKStateMachine::kNone);
  EXPECT_EQ(s_Calls, 0);
  EXPECT_TRUE(machine.SetState(0));
  EXPECT_EQ(s_Calls, 1) << "enter only: nothing was current";
}

// ---- the flow ----

TEST_F(FlowFixture, Transitions) {
  struct Case {
    const char* what;
    std::uint8_t from;
    std::uint32_t clock;
    std::uint8_t pause;
    // The demo time already played when the frame begins; the limit is 360 seconds.
    float demo;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"the pause action pauses play", kFlowPlay, kClockRunning, 255, 0.0f, kFlowPause},
      {"an action not fully active does not", kFlowPlay, kClockRunning, 200, 0.0f, kFlowPlay},
      {"no handler runs while suspended", kFlowPlay, kClockSuspended, 255, 0.0f, kFlowPlay},
      {"the game's play handler holds while paused", kFlowPlay, kClockPaused, 255, 0.0f, kFlowPlay},
      {"exactly the limit ends the demo", kFlowPlay, kClockRunning, 0, 360.0f, kFlowDemoEnd},
      {"just below it does not", kFlowPlay, kClockPaused, 0, 359.9f, kFlowPlay},
      {"the limit counts in pause too", kFlowPause, kClockPaused, 0, 360.0f, kFlowDemoEnd},
  };
  for (const Case& c : cases) {
    Manager fresh;
    fresh.Initialise();
    fresh.m_u32Clock = c.clock;
    // The pause action and the demo time are set after this switch, so only the one update below
    // can react to them.
    fresh.SwitchFlow(c.from);
    fresh.m_u8Pause = c.pause;
    fresh.m_f32DemoElapsed = c.demo;
    // Steps of zero keep the demo time exactly at 360.0 or 359.9, so the cases test the comparison
    // itself and not the adding.
    frame.Set(c.clock, 0.0f, 0.0f);
    fresh.IKCommonGameManager::Update(&frame);
    EXPECT_EQ(fresh.GetFlowState(), c.expected) << c.what;
  }
}

TEST_F(FlowFixture, BootGoesThroughTheLanguageOnlyWithSeveralLanguagesAndNoValidStoredOne) {
  const struct {
    std::uint32_t languages;
    std::int32_t stored;
    std::uint8_t expected;
  } cases[] = {{1, -1, kFlowTitle}, {3, -1, kFlowLanguage}, {3, 1, kFlowTitle}, {3, 7, kFlowLanguage}};
  // A stored index is valid below the language count: with three languages 1 goes to the title,
  // while 7 asks again as -1 does. With a single language there is nothing to choose.
  for (const auto& c : cases) {
    const std::uint32_t languages = c.languages;
    Manager fresh;
    fresh.Initialise();
    fresh.m_bFrontEnd = true;
    fresh.m_i32LanguageIndex = c.stored;
    fresh.m_u32Languages = languages;
    fresh.SwitchFlow(kFlowWaitFrontEnd);
    // The flow moves on by at most a few states over these frames, since each has its own update.
    // Zero steps keep timers from having a part in the result.
    for (int i = 0; i < 3; ++i) {
      frame.Set(kClockRunning, 0.0f, 0.0f);
      fresh.IKCommonGameManager::Update(&frame);
    }
    EXPECT_EQ(fresh.GetFlowState(), c.expected) << languages << " languages, stored " << c.stored;
  }
}

TEST_F(FlowFixture, DemoTimeCountsUnscaledPlayAndIdleTimeRealTime) {
  m.SwitchFlow(kFlowPlay);
  // The two steps differ so that each counter shows which one it uses: 0.5 is the unscaled step
  // and 0.25 the real one.
  frame.Set(kClockRunning, 0.5f, 0.25f);
  m.IKCommonGameManager::Update(&frame);
  EXPECT_FLOAT_EQ(m.m_f32DemoElapsed, 0.5f);
  EXPECT_FLOAT_EQ(m.m_f32IdleTime, 0.25f);
  m.m_bHold = true;  // the team hold stops both
  m.IKCommonGameManager::Update(&frame);
  EXPECT_FLOAT_EQ(m.m_f32DemoElapsed, 0.5f);
  // The hold does not merely stop the idle time, it sets it back to 0, whereas the demo time keeps
  // its 0.5.
  EXPECT_FLOAT_EQ(m.m_f32IdleTime, 0.0f);
  m.m_bHold = false;
  m.m_bVideo = true;  // so does a full-screen video
  m.IKCommonGameManager::Update(&frame);
  EXPECT_FLOAT_EQ(m.m_f32DemoElapsed, 0.5f);
  EXPECT_FLOAT_EQ(m.m_f32IdleTime, 0.0f);
}

TEST_F(FlowFixture, RequestsApplyBeforeTheUpdateAndTheCurrentStateIsIgnored) {
  m.SwitchFlow(kFlowPause);
  // The call answers the current state, and the pending state stays at -1, so the pause is not
  // left and entered again.
  EXPECT_EQ(m.RequestFlowState(kFlowPause), kFlowPause);
  EXPECT_EQ(m.m_i8PendingFlow, -1) << "a request equal to the current state is ignored";
  m.m_u8Pause = 255;
  m.RequestFlowState(kFlowPlay);
  Frames(1);
  // Applied first (6), then play's update saw the pause action in the same frame.
  EXPECT_EQ(m.GetFlowState(), kFlowPause);
  EXPECT_EQ(m.m_u32Resumes, 1u);
  // The first pause came from the SwitchFlow at the start, the second from the update that
  // followed the resume.
  EXPECT_EQ(m.m_u32Pauses, 2u) << "paused again after the resume";
}

TEST_F(FlowFixture, PauseGivesBackAnOutputLevelBelowOne) {
  m.SwitchFlow(kFlowPlay);
  m.m_fOutput = 0.5f;
  // Entering the pause remembers the level of 0.5 and mutes the output; leaving it writes the
  // remembered level back. The two steps belong together, so a change to one needs the other.
  m.SwitchFlow(kFlowPause);
  EXPECT_EQ(m.m_fOutput, 0.0f);
  m.SwitchFlow(kFlowPlay);
  EXPECT_EQ(m.m_fOutput, 0.5f) << "a level below 1.0 comes back";
}

// ---- the screens ----

TEST_F(FlowFixture, ScreenRequests) {
  Screen a, b;
  m.m_apScreens[1] = &a;
  m.m_apScreens[2] = &b;
  // Each screen answers its own index and so stays open; with the default answer its first update
  // would switch to screen 0.
  a.m_u8Next = 1;
  b.m_u8Next = 2;
  m.RequestScreen(1);
  m.StepScreens();
  EXPECT_EQ(m.GetScreen(), 1);
  EXPECT_EQ(a.m_u32Enters, 1u);
  m.RequestScreen(1);
  m.StepScreens();
  EXPECT_EQ(a.m_u32Enters, 1u) << "requesting the current screen runs no leave or enter";
  EXPECT_EQ(a.m_u32Leaves, 0u);

  // Suspended: the request waits, the update still runs.
  m.m_u32Clock = kClockSuspended;
  m.RequestScreen(2);
  m.StepScreens();
  // A suspended clock holds the request back, so the screen stays 1 even though the step ran.
  EXPECT_EQ(m.GetScreen(), 1);
  m.m_u32Clock = kClockRunning;

  // A handler's answer switches at once; its own request applies at the step's end.
  a.m_u8Next = 2;
  a.m_pRequest = &m;
  a.m_u8Request = 1;
  // Screen 1 is current already, so what happens in this step comes from its handler: it files a
  // request for 1 and answers 2. Screen 2 is entered at once, then left again when the request is
  // applied.
  m.RequestScreen(1);
  m.StepScreens();
  EXPECT_EQ(b.m_u32Enters, 1u) << "screen 1 answered 2: switched within the step";
  EXPECT_EQ(b.m_u32Leaves, 1u) << "screen 1's request for itself applied at the step's end";
  EXPECT_EQ(m.GetScreen(), 1);
}

// The load/save screen without its clip: it counts its enters and, once told to finish, asks for
// no screen after `m_u32LeaveAfter` updates (0: never), as its clip's exit answer makes it do in play.
class SaveScreen : public CKZqMenuLoadSave {
 public:
  std::uint32_t Update(std::uint32_t event, std::uint32_t argument) override {
    if (event == CKStateMachine::kEnter) ++m_u32Enters;
    if (event != CKStateMachine::kUpdate) return argument;
    // Updates are counted only while an exit is pending. The counter is raised before the
    // comparison, so the first one counts as 1 and a limit of 0 is not met.
    if (m_u8ExitPending != 0 && ++m_u32Updates == m_u32LeaveAfter) Game()->RequestScreen(42);
    // The answer is still this screen's own index, so the screen is left through the request and
    // not through the return value.
    return kSaveScreenId;
  }
  // Must equal the index at which the tests put the screen into m_apScreens, because Update
  // answers it to stay open.
  static constexpr std::uint8_t kSaveScreenId = 2;
  std::uint32_t m_u32Enters = 0, m_u32Updates = 0, m_u32LeaveAfter = 0;
};

TEST_F(FlowFixture, TheSaveScreenOpensForSavingOrLoadingAndEntersAgainWhenCurrent) {
  SaveScreen save;
  // The screen reaches the manager through its owner; without it the request for screen 42 would
  // have nowhere to go.
  save.m_pOwner = &m;
  m.m_apScreens[2] = &save;
  // A leftover target from an earlier use; opening the screen has to reset it to -1, or the old
  // slot would count as chosen.
  m.m_i32SaveScreenTarget = 3;
  m.OpenSaveScreen(0);
  EXPECT_EQ(m.GetScreen(), 2) << "applied at once";
  EXPECT_EQ(save.m_u32Enters, 1u);
  EXPECT_EQ(save.m_u8SaveMode, 1) << "mode 0 saves";
  EXPECT_EQ(m.m_i32SaveScreenTarget, -1);
  // The argument and the screen's save mode are opposites: 0 opens for saving (mode 1) and 1 for
  // loading (mode 0). Entering again is needed so the open screen takes up the new mode.
  m.OpenSaveScreen(1);
  EXPECT_EQ(save.m_u32Enters, 2u) << "already current: entered again";
  EXPECT_EQ(save.m_u8SaveMode, 0);
}

// The save step tells the screen to finish and runs modal frames until it has left; it does
// nothing outside play, and a screen that never leaves ends it after its frame budget.
TEST_F(FlowFixture, TheSaveStepFinishesTheSaveScreenInModalFrames) {
  SaveScreen save;
  save.m_pOwner = &m;
  m.m_apScreens[2] = &save;
  m.SwitchFlow(kFlowPause);
  m.OpenSaveScreen(0);
  // Cleared after the screen is open, so the count covers only the frames of the save step.
  m.m_u32ModalFrames = 0;
  m.OnSaveStep();
  EXPECT_EQ(save.m_u8ExitPending, 0) << "not in play";
  EXPECT_EQ(m.m_u32ModalFrames, 0u);

  m.SwitchFlow(kFlowPlay);
  m.StepScreens();  // play asked for no screen
  m.OpenSaveScreen(0);
  m.m_u32ModalFrames = 0;
  save.m_u32LeaveAfter = 3;
  m.OnSaveStep();
  EXPECT_EQ(save.m_u8ExitPending, 1) << "in play the exit waits for the clip";
  EXPECT_EQ(m.GetScreen(), 42);
  // The third update files the request for screen 42, and the step ends with that frame: one modal
  // frame for each update.
  EXPECT_EQ(m.m_u32ModalFrames, 3u);

  save.m_u8ExitPending = 0;
  // The exit flag and the count are left over from the run above. They are reset so this run
  // starts fresh and reaches the frame budget through m_u32LeaveAfter = 0.
  save.m_u32Updates = 0;
  save.m_u32LeaveAfter = 0;
  m.OpenSaveScreen(0);
  m.m_u32ModalFrames = 0;
  m.OnSaveStep();
  EXPECT_EQ(m.m_u32ModalFrames, CKZqGameManager::kSaveStepFrames);
  EXPECT_EQ(m.GetScreen(), 2) << "the screen never left";
}

// The save result reads the screen's status after its update: back chosen, then overwrite chosen,
// then a pending exit (which drops the choice, and in play is let go of); with none of them the
// answer is whether no slot is chosen yet.
TEST_F(FlowFixture, TheSaveResultReadsTheSaveScreensStatusInOrder) {
  // 7 is a value the call does not write in these cases, so a 7 read back means the entry was left
  // alone.
  std::int32_t results[2] = {7, 7};
  EXPECT_FALSE(m.OnSaveResult(results)) << "no load/save screen";
  EXPECT_EQ(results[0], 7);

  SaveScreen save;
  save.m_pOwner = &m;
  m.m_apScreens[2] = &save;
  struct Case {
    const char* what;
    std::uint8_t flow, back, overwrite, exit;
    std::int32_t target;
    bool answer;
    std::int32_t result0, result1, targetAfter;
    std::uint8_t exitAfter;
  };
  // The order of the checks shows where flags overlap: with back, overwrite and exit all set, back
  // wins and the second result is 2. With overwrite and exit set, overwrite wins and the result is
  // 1.
  const Case cases[] = {
      {"nothing chosen yet", kFlowPause, 0, 0, 0, -1, true, -1, 7, -1, 0},
      {"a slot chosen", kFlowPause, 0, 0, 0, 3, false, 3, 7, 3, 0},
      {"back chosen", kFlowPause, 1, 1, 1, -1, false, -1, 2, -1, 1},
      {"overwrite chosen", kFlowPause, 0, 1, 1, 4, false, 4, 1, 4, 1},
      {"exit pending in the pause", kFlowPause, 0, 0, 1, 2, false, -1, 7, -1, 1},
      {"exit pending in play", kFlowPlay, 0, 0, 1, 2, false, -1, 7, -1, 0},
  };
  for (const Case& c : cases) {
    m.SwitchFlow(c.flow);
    // Opening resets the target and may change the screen's status, so the case's own values are
    // written after it.
    m.OpenSaveScreen(0);
    save.m_u32Updates = 0;
    save.m_u8BackChosen = c.back;
    save.m_u8OverwriteChosen = c.overwrite;
    save.m_u8ExitPending = c.exit;
    m.m_i32SaveScreenTarget = c.target;
    std::int32_t out[2] = {7, 7};
    EXPECT_EQ(m.OnSaveResult(out), c.answer) << c.what;
    EXPECT_EQ(out[0], c.result0) << c.what;
    EXPECT_EQ(out[1], c.result1) << c.what;
    EXPECT_EQ(m.m_i32SaveScreenTarget, c.targetAfter) << c.what;
    EXPECT_EQ(save.m_u8ExitPending, c.exitAfter) << c.what;
    // The screen counts an update only while an exit is pending, so the count equals the exit
    // flag: 1 in those cases and 0 in the others.
    EXPECT_EQ(save.m_u32Updates, c.exit) << c.what << ": the screen's update ran first";
  }
}

TEST_F(FlowFixture, ListRefusesANinthEntryAndAScreenWithoutObjectIsNoScreen) {
  m.RequestScreen(0);
  // RequestScreen starts the list with one entry and seven more fill it to eight, so the next
  // append must be refused.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(m.AppendRequestedScreen(3));
  EXPECT_FALSE(m.AppendRequestedScreen(4));
  m.StepScreens();
  // The requests are applied in order within one step and the last one remains. Screen 3 has no
  // object and would answer 42, so it is still current only because no update of it has run yet.
  EXPECT_EQ(m.GetScreen(), 3);
  EXPECT_EQ(m.ScreenMachine().Call(3, CKStateMachine::kUpdate, 3), 42) << "no object: answers as screen 42";
}

TEST_F(FlowFixture, MenuReleasedIsTrueForExactlyOneFrame) {
  // With status 0 the call looks up the action for 12, notes it as pressed and returns it. A
  // status that is not zero skips the lookup, as the next line shows with 3.
  EXPECT_EQ(m.SetMenuPressed(0, 12), 4);
  EXPECT_EQ(m.SetMenuPressed(3, 12), 3) << "a non-zero status comes back at once";
  EXPECT_FALSE(m.IsMenuActionReleased(4));
  // Released means pressed in the frame before and not now, so it turns true after one frame
  // without a press and false after the next.
  Frames(1);
  EXPECT_TRUE(m.IsMenuActionReleased(4));
  Frames(1);
  EXPECT_FALSE(m.IsMenuActionReleased(4));
}

}  // namespace

namespace {

TEST_F(FlowFixture, TheDemoEndReturnsToTheFrontEndAtTheTitle) {
  CKGameLevel front;
  front.SetLevelNumber(0);
  m.m_pFrontEndLevel = &front;
  m.SwitchFlow(kFlowPlay);
  // Starts half a second below the limit of 360: 29 frames of 1/60 reach about 359.98 and two more
  // about 360.02. Neither check lands on the limit, where float rounding could decide.
  m.m_f32DemoElapsed = 359.5f;
  Frames(29, 1.0f / 60);
  EXPECT_EQ(m.GetFlowState(), kFlowPlay);
  Frames(2, 1.0f / 60);
  EXPECT_EQ(m.GetFlowState(), kFlowDemoEnd);
  // Without an end video the state ends at once and its leave asks for the front end.
  Frames(1);
  EXPECT_EQ(m.GetFlowState(), kFlowIdle);
  EXPECT_EQ(m.m_i32NumNextLevel, 0);
  // This mark lets the next OnStart tell a return from a level apart from the first boot, and it
  // makes the flow go straight to the title.
  EXPECT_EQ(m.m_u32ReturningFromLevel, 1u);
  // Stands for the front end having been loaded; OnStart asks for the current level and would
  // begin play otherwise.
  m.m_bFrontEnd = true;
  m.OnStart();
  EXPECT_EQ(m.GetFlowState(), kFlowTitle) << "coming back from a level opens the title";
  EXPECT_EQ(m.m_au8RequestedScreens[m.m_u32RequestedCount - 1], CKZqGameManager::kScreenTitle);
}

TEST_F(FlowFixture, AFirstLevelThatIsNotTheFrontEndPlaysAndTheCompetitionStartsItsSequence) {
  m.OnStart();
  EXPECT_EQ(m.GetFlowState(), kFlowPlay);
  // A level started without a chosen event gets event index 8.
  EXPECT_EQ(m.m_u8EventIndex, 8);
  // The flag is set between two starts of the same manager, so the sequence step of 1 comes from
  // the competition flag alone.
  m.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  m.OnStart();
  EXPECT_EQ(m.m_u8SequenceStep, 1);
}

}  // namespace

namespace {

TEST_F(FlowFixture, TheLostSecondPadEndsTwoPlayerModeOnlyWithATeam) {
  m.m_u8TwoPlayers = 1;
  EXPECT_TRUE(m.ConfirmSecondPadLoss()) << "no hero team: nothing to ask";
  EXPECT_EQ(m.m_u8TwoPlayers, 1);
  Screen team;
  // The team is looked up in group slot 1, and here it is enough that the slot is not null, so a
  // plain screen can stand in for it.
  m.m_apGroups[1] = &team;
  EXPECT_FALSE(m.ConfirmSecondPadLoss());
  EXPECT_EQ(m.m_u8TwoPlayers, 0);
  // The fixture's manager outlives this local object, so the slot is cleared before the object is
  // destroyed.
  m.m_apGroups[1] = nullptr;
}

}  // namespace

namespace {

// A button's game elements: another level is switched to (a spawn point at its sector), an object
// that names no level is left, and null goes back to where the current player's game state starts.
TEST_F(FlowFixture, AButtonsGameElementSwitchesToItsLevel) {
  CKGameLevel other, third;
  other.SetLevelNumber(4);
  third.SetLevelNumber(6);
  CKGameSpawnPoint point;
  point.SetLevel(&third);
  point.SetSectorIndex(2);
  Screen notAnElement;
  struct Case {
    CKBase* element;
    std::int32_t level, sector;
  };
  const Case cases[] = {{&other, 4, CKGameSpawnPoint::kNoSector}, {&point, 6, 2}, {&notAnElement, -1, -2}};
  for (const Case& c : cases) {
    // Both fields are set back before each case, so an object that names no level shows as values
    // left unchanged and not as those of the case before.
    m.m_i32NumNextLevel = -1;
    m.m_i32PendingStartSector = -2;
    m.GoToGameElement(c.element);
    EXPECT_EQ(m.m_i32NumNextLevel, c.level);
    EXPECT_EQ(m.m_i32PendingStartSector, c.sector);
  }
  CKZqPlayer player;
  CKGameState state;
  m.m_apPlayers[0] = &player;
  m.m_i32NumNextLevel = -1;
  m.GoToGameElement(nullptr);
  EXPECT_EQ(m.m_i32NumNextLevel, -1) << "a player without a game state names no level";
  // The null element is followed from the player to its game state, from there to the spawn point,
  // and on to that point's level and sector: here level 6, sector 2.
  player.m_pLevelObject = &state;
  state.SetSpawnPoint(&point);
  m.GoToGameElement(nullptr);
  EXPECT_EQ(m.m_i32NumNextLevel, 6);
  EXPECT_EQ(m.m_i32PendingStartSector, 2);
  // The player and its game state are locals, while the manager lives on until the fixture is
  // destroyed.
  m.m_apPlayers[0] = nullptr;
}

// The pause opens the screen of its reason first; without one the event pause (19) with the
// competition team or an event chosen in the event selection, else the adventure pause (18).
// Resuming from the series screen's pause restarts a competition team's event, never the adventure.
TEST_F(FlowFixture, ThePauseOpensTheEventPauseInAnEventGame) {
  CKGrpZqHero team;
  m.m_apGroups[1] = &team;
  struct Case {
    const char* name;
    std::uint8_t mode;       // the team's mode: 1 the competition team
    std::uint8_t pending;    // the event chosen before the level's start (0xFF none)
    std::uint32_t reason;    // a pause reason's game flag
    std::uint8_t screen;
  } const cases[] = {
      {"the adventure", 0, 0xFF, 0, 18},
      {"the competition team", 1, 0xFF, 0, 19},
      {"an event chosen in the event selection", 0, 0, 0, 19},
      {"a pause reason first", 1, 0xFF, CKZqGameManager::kGamePause4, 4},
  };
  for (const Case& c : cases) {
    team.m_u8Mode = c.mode;
    m.m_u8PendingEvent = c.pending;
    // Takes over the pending event, so it must follow the two assignments above. The pause reason
    // is added after it, as a reason arises during play.
    m.OnStart();
    m.m_u32GameFlags |= c.reason;
    m.SwitchFlow(kFlowPause);
    EXPECT_EQ(m.m_au8RequestedScreens[m.m_u32RequestedCount - 1], c.screen) << c.name;
    // Leaves the pause so the next case enters it anew; the screen request is made on entering.
    m.SwitchFlow(kFlowPlay);
  }
  team.m_u8Mode = 0;
  m.OnStart();
  // The chosen event lasts for one level only: a start with none pending must make the game an
  // adventure again.
  EXPECT_FALSE(m.IsEventGame()) << "the next level's start without a chosen event";

  struct Resume {
    const char* name;
    std::uint8_t mode, event, restart;
  } const resumes[] = {{"competition", 1, 0, 1}, {"competition, no event", 1, 9, 0}, {"adventure", 0, 0, 0}};
  // A restart needs both a competition team and a valid event. Index 9 lies past the nine events 0
  // to 8, so that case resumes without one.
  for (const Resume& r : resumes) {
    team.m_u8Mode = r.mode;
    m.SwitchFlow(kFlowPause);
    m.m_u8EventIndex = r.event;
    m.m_u8RestartRequested = 0;
    m.m_u32GameFlags |= CKZqGameManager::kGamePause20;
    m.SwitchFlow(kFlowPlay);
    EXPECT_EQ(m.m_u8RestartRequested, r.restart) << r.name;
    // The reason's flag is cleared in all three cases, also when nothing restarts; left set, it
    // would choose the screen of the next pause.
    EXPECT_EQ(m.m_u32GameFlags & CKZqGameManager::kGamePause20, 0u) << r.name;
  }
  m.m_apGroups[1] = nullptr;
}

// Two-player mode answers two players; put aside for an event, it comes back at the next
// level's start with the adventure team only (a competition team or no team leaves it aside).
TEST_F(FlowFixture, TwoPlayersPutAsideForAnEventComeBackWithTheAdventureTeam) {
  EXPECT_EQ(m.GetPlayerCount(), 1u);
  m.m_u8TwoPlayers = 1;
  EXPECT_EQ(m.GetPlayerCount(), 2u);
  CKGrpZqHero team;
  struct Case {
    const char* name;
    bool withTeam;
    std::uint8_t mode;  // the team's mode: 1 the competition team
    bool restored;
  } const cases[] = {{"the adventure team", true, 0, true},
                     {"the competition team", true, 1, false},
                     {"no hero team", false, 0, false}};
  for (const Case& c : cases) {
    team.m_u8Mode = c.mode;
    // The null slot is the case of a level without a hero team, such as the front end, where the
    // saved mode has to wait for a later level.
    m.m_apGroups[1] = c.withTeam ? &team : nullptr;
    m.m_u8TwoPlayers = 0;
    m.m_u8SavedTwoPlayers = 1;
    m.m_u8RestoreTwoPlayers = 1;
    // Restoring moves the saved mode back and clears both the saved value and the restore mark.
    // Otherwise all three fields stay as they are, so a later start can still restore.
    m.OnStart();
    EXPECT_EQ(m.m_u8TwoPlayers, c.restored ? 1 : 0) << c.name;
    EXPECT_EQ(m.m_u8RestoreTwoPlayers, c.restored ? 0 : 1) << c.name;
    EXPECT_EQ(m.m_u8SavedTwoPlayers, c.restored ? 0 : 1) << c.name;
    EXPECT_EQ(m.GetPlayerCount(), c.restored ? 2u : 1u) << c.name;
  }
  m.m_apGroups[1] = nullptr;
}

// From the difficulty screen the switch keeps the chosen event for the level's start.
TEST_F(FlowFixture, ASwitchFromTheDifficultyScreenKeepsTheChosenEvent) {
  CKGameLevel level;
  level.SetLevelNumber(1);
  m.m_u8EventIndex = 3;
  m.GoToGameElement(&level);
  EXPECT_EQ(m.m_u8PendingEvent, 0xFF) << "not from the difficulty screen";
  // Withdraws the switch requested above, so the second call starts from the same position as the
  // first.
  m.m_i32NumNextLevel = -1;
  // Sets the screen directly on the machine, since GoToGameElement looks at the current screen and
  // a request would only apply at the next step.
  m.ScreenMachine().SetState(CKZqGameManager::kScreenDifficulty);
  m.GoToGameElement(&level);
  EXPECT_EQ(m.m_u8PendingEvent, 3);
  // The start moves the pending event into m_u8EventIndex, which it would otherwise set to 8, and
  // begins the event's sequence at step 1.
  m.OnStart();
  EXPECT_EQ(m.m_u8EventIndex, 3);
  EXPECT_EQ(m.m_u8SequenceStep, 1);
}

}  // namespace
