// The manager's event sequence step by step, against a manager whose texts, scene, hook, tint
// and hero team the test sets and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/flow/event_sequence.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "game/flow/zq_game_manager.h"

namespace {

// Drives the manager's event sequence one update at a time, with its outside effects replaced by
// values the tests set and calls they can read back. The fixture pairs this manager with one
// player and a target table whose entries equal their indices. Updates run until a step waits for
// something outside, such as 2 for the intro screen, 9 for the hook's end or 12 for the retry
// screen; a test then sends the message or writes the next step number itself. Step 0 is idle, and
// a won stage goes back to step 7 until the third.
class SequenceManager : public CKZqGameManager {
 public:
  bool m_bScene = true, m_bCompetitionTeam = false, m_bLoopPending = false, m_bPanelBusy = false;
  std::uint32_t m_u32FlashActions = 0;  // bit n: action n set
  std::vector<std::u16string> m_Shown;
  std::vector<std::uint32_t> m_FiredLists;
  std::vector<std::string> m_Log;
  // Starts at an address that is neither null nor in the target table, so a null sent by the
  // sequence can be told from no message at all. It must not be read before a message replaces it.
  const float* m_pPayload = reinterpret_cast<const float*>(1);
  std::uint32_t m_u32HookMessages = 0;
  // 255 marks the three values as not set, because 0 is a valid hero and a valid flag.
  std::uint8_t m_au8Competitors[3] = {255, 255, 255};

  // General texts come back as "M" with a two-digit entry, so entry 18 reads "M18" and a test can
  // see which one was chosen. Event texts keep both placeholders for the sequence to fill in. Two
  // digits are enough for entries below 100.
  std::u16string SequenceText(std::int32_t event, std::uint32_t entry) override {
    if (event < 0) return u"M" + std::u16string(1, static_cast<char16_t>(u'0' + entry / 10)) +
                          std::u16string(1, static_cast<char16_t>(u'0' + entry % 10));
    return u"E%POINTS%/%DISTANCE%";
  }
  void ShowSequenceText(const std::u16string& text) override { m_Shown.push_back(text); }
  void StartSequenceTint() override { m_Log.push_back("tint"); }
  void ReleaseSequenceTint() override { m_Log.push_back("release"); }
  // False stands for an event without a scene: nothing is logged and the sequence goes on to the
  // targets without waiting for a scene's end.
  bool StartEventScene(std::uint32_t) override {
    if (m_bScene) m_Log.push_back("scene");
    return m_bScene;
  }
  // Keeps the pointer itself and not the values, so tests can check which slot of the target table
  // was handed over as well as what it holds.
  bool SendEventStart(std::uint32_t, float* targets) override {
    ++m_u32HookMessages;
    m_pPayload = targets;
    return true;
  }
  void SetTeamCompetitors(std::uint8_t leader, std::uint8_t partner, std::uint8_t two) override {
    m_au8Competitors[0] = leader;
    m_au8Competitors[1] = partner;
    m_au8Competitors[2] = two;
  }
  bool IsLoopStartPending() override { return m_bLoopPending; }
  bool IsEventPanelBusy() override { return m_bPanelBusy; }
  bool IsFlashActionSet(std::uint32_t action) override { return (m_u32FlashActions >> action) & 1u; }
  bool IsCompetitionTeam() override { return m_bCompetitionTeam; }
  void FireExtraList(std::uint32_t list) override { m_FiredLists.push_back(list); }
  std::uint32_t m_u32ClockMode = kClockRunning;
  float m_fRaised = 0.0f, m_fRoll = 0.0f, m_fDropped = 0.0f;
  std::uint32_t GetClockMode() override { return m_u32ClockMode; }
  // Heights add up over the frames, while the roll is held between -80 and 80. At 200 a second,
  // two frames of 0.25 s add 50 each, and the second stops at 80.
  void RaiseRiseCamera(float height, float roll) override {
    m_fRaised += height;
    m_fRoll = std::clamp(m_fRoll + roll, -80.0f, 80.0f);
  }
  void LowerSequenceHero(float drop, float) override { m_fDropped += drop; }
  using CKZqGameManager::StartRiseEffects;
  using CKZqGameManager::StopRiseEffects;

  // Steps until the sequence rests on `step` (a waiting step) or goes idle.
  void RunTo(std::uint8_t step) {
    // Stops before an update when the step is already reached, and gives up after 32 updates. A
    // sequence stuck on another waiting step therefore returns quietly, and the caller has to
    // check the step itself.
    for (int guard = 0; guard < 32 && m_u8SequenceStep != step && m_u8SequenceStep != 0; ++guard)
      UpdateEventSequence();
  }
  // Requests are collected in a list, so the newest is the last entry; 255 means that none was
  // made.
  std::uint8_t LastScreen() const {
    return m_u32RequestedCount ? m_au8RequestedScreens[m_u32RequestedCount - 1] : 255;
  }
};

class EventSequenceSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Manager.m_apPlayers[0] = &m_Player;
    // The 54 entries are 27 points followed by 27 distances, with three attempts for each of nine
    // events.
    for (std::uint32_t i = 0; i < 54; ++i) m_Manager.m_af32Targets[i] = static_cast<float>(i);
  }
  // The player belongs to the fixture, so the manager's slot is emptied before the two are
  // destroyed.
  void TearDown() override { m_Manager.m_apPlayers[0] = nullptr; }
  // A won stage (the failure flag stays clear): the record details, then the next stage.
  void WinStage() {
    m_Manager.RunTo(9);
    m_Manager.m_u8SequenceStep = 10;  // the hook's end message
    m_Manager.RunTo(12);
    // A failed assertion leaves only this helper; the calling test continues with its own checks.
    ASSERT_EQ(m_Manager.m_u8SequenceStep, 12);
    m_Manager.m_u8SequenceStep = 13;  // the retry screen closed
    // Two updates are needed from step 13: one leaves the closed screen, the next settles the
    // stage and chooses the following one.
    m_Manager.UpdateEventSequence();
    m_Manager.UpdateEventSequence();
  }

  CKZqPlayer m_Player;
  SequenceManager m_Manager;
};

TEST_F(EventSequenceSteps, CompetitionModeShowsNoTargetsSendsNullAndGoesStraightToTheRetryScreen) {
  m_Manager.m_u32GameFlags = CKZqGameManager::kGameCompetition;
  m_Manager.m_u8EventIndex = 2;
  m_Manager.m_u8SequenceStep = 1;
  m_Manager.RunTo(2);
  EXPECT_EQ(m_Manager.LastScreen(), CKZqGameManager::kScreenEventIntro);
  EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGamePause17);
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 2) << "waits for the screen";

  // Stands in for the intro screen closing, as no screen is really opened in this test.
  m_Manager.m_u8SequenceStep = 3;
  m_Manager.m_u8RestartRequested = 1;
  m_Manager.UpdateEventSequence();
  // The first update takes step 3 to 4 and the second must stay there because of the restart
  // request.
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 4) << "held while a restart is asked for";
  m_Manager.m_u8RestartRequested = 0;
  m_Manager.UpdateEventSequence();
  // The order counts: the tint set at step 3 is released before the scene starts, and the scene
  // starts once although step 4 was updated more than once.
  EXPECT_EQ(m_Manager.m_Log, (std::vector<std::string>{"tint", "release", "scene"}));
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 5);

  m_Manager.HandleMessage(0x501, nullptr);  // the scene's end
  m_Manager.RunTo(9);
  EXPECT_TRUE(m_Manager.m_Shown.empty());
  EXPECT_EQ(m_Manager.m_u32HookMessages, 1u);
  // In competition mode the hook still gets its start message, but with null in place of targets,
  // so it must accept a start without them.
  EXPECT_EQ(m_Manager.m_pPayload, nullptr);

  // A busy panel is set on purpose: in competition mode step 10 moves on regardless, whereas a
  // lost stage outside it waits.
  m_Manager.m_bPanelBusy = true;
  m_Manager.m_u8SequenceStep = 10;
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 11);
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.LastScreen(), CKZqGameManager::kScreenRetry);
  EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGamePause4);
  m_Manager.m_u8SequenceStep = 13;
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 13) << "held in competition mode";
}

TEST_F(EventSequenceSteps, TheTargetTextAndThePayloadOfAnAttempt) {
  m_Manager.m_u8EventIndex = 3;
  // A slot is event * 3 + attempt, so event 3 on its first attempt uses 9 for the points and 27 +
  // 9 = 36 for the distance. The default contents would be 9 and 36; 12 and 30 replace them.
  m_Manager.m_af32Targets[3 * 3 + 0] = 12.0f;
  m_Manager.m_af32Targets[27 + 3 * 3 + 0] = 30.0f;
  m_Manager.m_u8ZendraMode = 2;
  m_Manager.m_u8SequenceStep = 3;
  m_Manager.m_bScene = false;
  m_Manager.RunTo(9);
  EXPECT_EQ(m_Manager.m_u8ZendraMode, 0);
  ASSERT_EQ(m_Manager.m_Shown.size(), 1u) << "no scene: step 4 goes to the targets";
  // The doubled backslashes mean that the text holds a backslash and an "n" as two characters, not
  // line breaks.
  EXPECT_EQ(m_Manager.m_Shown[0], u"M18 \\n\\n\\nE12/30 \\n\\n");
  ASSERT_NE(m_Manager.m_pPayload, nullptr);
  EXPECT_EQ(m_Manager.m_pPayload[0], 12.0f);
  // The payload points at slot 9 of the table itself, so index 27 from there reaches slot 36.
  EXPECT_EQ(m_Manager.m_pPayload[27], 30.0f) << "the distance lies 27 floats further";
}

TEST_F(EventSequenceSteps, ThreeWonStagesFireTheExtraListAndSetTheSeriesBit) {
  m_Manager.m_u8EventIndex = 3;
  m_Manager.m_u8ZendraMode = 1;
  m_Manager.m_u8SequenceStep = 1;
  // Step 1 has to run here because it saves the current mode, which the last check of this test
  // expects to find restored.
  m_Manager.RunTo(2);
  m_Manager.m_u8SequenceStep = 3;
  m_Manager.m_bScene = false;
  std::vector<std::uint8_t> seconds;
  for (std::uint8_t attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(m_Manager.m_u8SequencePhase, attempt);
    WinStage();
    const std::u16string leads[3] = {u"M18", u"M19", u"M20"};
    EXPECT_EQ(m_Manager.m_Shown.back().substr(0, 3), leads[attempt]) << "the lead of the attempt";
    if (attempt < 2) {
      EXPECT_EQ(m_Manager.m_u8SequenceStep, 7);
      EXPECT_EQ(m_Manager.m_u8RestartRequested, 1);
      EXPECT_EQ(m_Manager.m_au8Competitors[0], 0);
      EXPECT_EQ(m_Manager.m_au8Competitors[1], 1) << "the adventure team keeps heroes 0 and 1";
      // Noted after each of the first two wins, to check below that the second hero is not drawn
      // twice.
      seconds.push_back(m_Manager.m_u8HeroPlayer2);
      // Plays the part of the restart being carried out; the sequence asks for a new one after the
      // next win.
      m_Manager.m_u8RestartRequested = 0;
    }
  }
  EXPECT_NE(seconds[0], seconds[1]);
  EXPECT_EQ(m_Manager.m_FiredLists, std::vector<std::uint32_t>{2});
  // The bit number is the event index, so event 3 sets bit 3, value 8, and it is set only by the
  // complete series.
  EXPECT_EQ(m_Player.m_u16SeriesBits2, 1u << 3);
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 0);
  EXPECT_EQ(m_Manager.m_u8RestoreTwoPlayers, 1);
  EXPECT_EQ(m_Manager.m_u8ZendraMode, 1) << "the mode saved at step 1 comes back";
}

TEST_F(EventSequenceSteps, TheLastEventEndsAfterOneAttempt) {
  struct Case {
    std::uint8_t failedByte;
    bool competitionTeam;
  };
  for (const Case c : {Case{0, false}, Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.failedByte) << " team " << c.competitionTeam);
    // All cases share one manager and player, so flags, lists, texts and series bits left by the
    // case before are cleared first.
    m_Manager.m_u32GameFlags = 0;
    m_Manager.m_FiredLists.clear();
    m_Manager.m_Shown.clear();
    m_Player.m_u16SeriesBits2 = 0;
    m_Manager.m_bCompetitionTeam = c.competitionTeam;
    m_Manager.m_u8EventIndex = 8;
    m_Manager.m_u8TwoPlayers = 1;
    m_Manager.m_u8SequencePhase = 0;
    m_Manager.m_u8SequenceStep = 7;
    m_Manager.RunTo(9);
    EXPECT_TRUE(m_Manager.m_Shown.empty()) << "no target text for the last event";
    // Attempt 2 is the last of a series, so moving there at once makes a single win complete it.
    EXPECT_EQ(m_Manager.m_u8SequencePhase, 2);
    EXPECT_EQ(m_Manager.m_u8TwoPlayers, 0);
    // The two-player setting is switched off for this event and kept aside for later, except with
    // the competition team, where 0 is kept.
    EXPECT_EQ(m_Manager.m_u8SavedTwoPlayers, c.competitionTeam ? 0 : 1);
    // 8 * 3 + 2 = 26 is the last slot of the points part; the distance 27 further on is 53, the
    // last of the table.
    EXPECT_EQ(m_Manager.m_pPayload, &m_Manager.m_af32Targets[8 * 3 + 2]);
    m_Manager.m_u8EventFailed = c.failedByte;  // what the HUD's end stores
    m_Manager.m_u8SequenceStep = 10;
    if (c.failedByte) {
      // A loss goes to idle without passing the retry screen, so no step is set by hand here, and
      // neither the extra list nor a series bit is given.
      m_Manager.RunTo(0);
      EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGamePause12);
      EXPECT_TRUE(m_Manager.m_FiredLists.empty());
      // Step 1 waits while bit 23 stays set.
      m_Manager.m_u8SequenceStep = 1;
      m_Manager.UpdateEventSequence();
      EXPECT_EQ(m_Manager.m_u8SequenceStep, 1);
      m_Manager.m_u32GameFlags &= ~CKZqGameManager::kGamePause12;
      m_Manager.UpdateEventSequence();
      EXPECT_EQ(m_Manager.m_u8SequenceStep, 2);
    } else {
      m_Manager.RunTo(12);
      m_Manager.m_u8SequenceStep = 13;
      m_Manager.RunTo(0);
      EXPECT_EQ(m_Manager.m_FiredLists, std::vector<std::uint32_t>{2});
      EXPECT_EQ(m_Player.m_u16SeriesBits2, 1u << 8);
    }
  }
}

TEST_F(EventSequenceSteps, ALostStageShowsItsTextAndAsksForTheSeriesScreen) {
  m_Manager.m_u8EventIndex = 1;
  m_Manager.m_u8SequencePhase = 1;
  m_Manager.m_u8SequenceStep = 10;
  m_Manager.m_u8EventFailed = 1;
  // Outside competition mode the result has to wait until the event panel has finished; the text
  // and the request for the series screen come after that.
  m_Manager.m_bPanelBusy = true;
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 10) << "waits for the panel";
  m_Manager.m_bPanelBusy = false;
  m_Manager.RunTo(0);
  ASSERT_EQ(m_Manager.m_Shown.size(), 1u);
  EXPECT_EQ(m_Manager.m_Shown[0], u"M22");
  EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGamePause20);
}

TEST_F(EventSequenceSteps, TheDrawsOfTheCompetitionTeamAvoidThePicksUsed) {
  m_Manager.m_bCompetitionTeam = true;
  for (const std::uint32_t seed : {1u, 5u, 99u, 4242u, 77777u}) {
    for (const std::uint8_t current : {2, 7, 6, 5, 9}) {
      // Seeding before each pair of draws makes a failure repeatable from the printed seed and
      // starting hero.
      SeedRandom(seed);
      m_Manager.m_u8HeroPlayer1 = 0;
      m_Manager.m_u8HeroPlayer2 = current;
      m_Manager.m_u8SequencePhase = 0;
      m_Manager.m_u8EventIndex = 0;
      // Step 14 is entered directly, since the draw of the next opponent is made there and the
      // attempt before it does not matter.
      m_Manager.m_u8SequenceStep = 14;
      m_Manager.UpdateEventSequence();
      const std::uint8_t second = m_Manager.m_u8HeroPlayer2;
      EXPECT_NE(second, current) << "seed " << seed;
      EXPECT_EQ(m_Manager.m_au8Competitors[1], second);
      EXPECT_EQ(m_Manager.m_au8Competitors[2], 0) << "one player against the competitors";
      // The first draw moved the sequence on, so the step is set back for the second. The attempt
      // count is left alone, because the second draw must avoid the starting hero and the first
      // pick too.
      m_Manager.m_u8SequenceStep = 14;
      m_Manager.UpdateEventSequence();
      EXPECT_NE(m_Manager.m_u8HeroPlayer2, current) << "seed " << seed;
      EXPECT_NE(m_Manager.m_u8HeroPlayer2, second) << "seed " << seed;
      EXPECT_EQ(m_Manager.m_u8SequencePhase, 2);
    }
  }
}

TEST_F(EventSequenceSteps, AnEventIndexBeyondTheTablesLeavesTheSequenceIdle) {
  m_Manager.m_u8EventIndex = 9;
  // Step 8 is where the hook would get its start message. An index of 9 has no hook or target
  // slot, so the sequence must end before anything is sent.
  m_Manager.m_u8SequenceStep = 8;
  m_Manager.UpdateEventSequence();
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 0);
  EXPECT_EQ(m_Manager.m_u32HookMessages, 0u);
}

TEST_F(EventSequenceSteps, SkipKeysRetryScreenAndSettledPlay) {
  for (std::uint32_t action = 0; action < 20; ++action) {
    m_Manager.m_u32FlashActions = 1u << action;
    // Only actions 10 to 18 count as skip keys; each bit is tried alone so that both ends of the
    // range are checked.
    EXPECT_EQ(m_Manager.IsSequenceSkipPressed(), action >= 10 && action <= 18) << action;
  }
  EXPECT_TRUE(m_Manager.IsPlaySettled());
  m_Manager.m_bLoopPending = true;
  EXPECT_FALSE(m_Manager.IsPlaySettled());
  m_Manager.RequestRetryScreen();
  EXPECT_EQ(m_Manager.LastScreen(), CKZqGameManager::kScreenRetry);
  // The retry request raises bits 15 and 16 together, and the mask keeps other flags out of the
  // comparison.
  EXPECT_EQ(m_Manager.m_u32GameFlags & (3u << 15), 3u << 15);
}

// The sequence's waits on screens: screen 17 closing moves step 2 to 3, screen 4 closing step 12
// to 13 outside competition mode (leaving it for another screen does not); another screen closing, or the
// same one at another step, does nothing.
TEST_F(EventSequenceSteps, ClosingTheIntroAndRetryScreensMovesTheirWaitingSteps) {
  SequenceManager& m = m_Manager;
  m.Initialise();
  // A request is only noted, and applying it makes the change. Closing is therefore a second
  // request, for the "no screen" id, and the waiting step moves when that one is applied.
  const auto openThenClose = [&m](std::uint8_t screen) {
    m.RequestScreen(screen);
    m.ApplyRequestedScreen();
    m.RequestScreen(m.GetNoScreenId());
    m.ApplyRequestedScreen();
  };
  m.m_u8SequenceStep = 1;
  m.UpdateEventSequence();
  ASSERT_EQ(m.m_u8SequenceStep, 2);
  openThenClose(CKZqGameManager::kScreenRetry);
  EXPECT_EQ(m.m_u8SequenceStep, 2) << "not the intro screen";
  openThenClose(CKZqGameManager::kScreenEventIntro);
  EXPECT_EQ(m.m_u8SequenceStep, 3);
  openThenClose(CKZqGameManager::kScreenEventIntro);
  EXPECT_EQ(m.m_u8SequenceStep, 3) << "only step 2 waits on it";

  m.m_u8SequenceStep = 12;
  openThenClose(CKZqGameManager::kScreenRetry);
  EXPECT_EQ(m.m_u8SequenceStep, 13);
  // The details left for the name entry (5) and the record tables (3) come back: only their
  // closing moves the step, so the attempt's result is still the event's while a record is named.
  m.m_u8SequenceStep = 12;
  // Each screen is applied directly over the one before, with no closing in between, so step 12
  // has to hold through the whole round.
  for (const std::uint8_t screen : {CKZqGameManager::kScreenRetry, std::uint8_t{5}, std::uint8_t{3}, CKZqGameManager::kScreenRetry}) {
    m.RequestScreen(screen);
    m.ApplyRequestedScreen();
    EXPECT_EQ(m.m_u8SequenceStep, 12) << "at screen " << static_cast<int>(screen);
  }
  m.RequestScreen(m.GetNoScreenId());
  m.ApplyRequestedScreen();
  EXPECT_EQ(m.m_u8SequenceStep, 13);
  m.m_u8SequenceStep = 12;
  m.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  openThenClose(CKZqGameManager::kScreenRetry);
  EXPECT_EQ(m.m_u8SequenceStep, 12) << "competition mode";
}

// ---- the hero sequence ------------------------------------------------------------------------------

TEST_F(EventSequenceSteps, TheHeroSequenceEndsAtItsDurationOrOnASkipAboveTheMinimumTime) {
  SequenceManager& m = m_Manager;
  m.m_f32MinSkipTime = 0.5f;
  m.m_f32RiseDuration = 1.0f;
  m.m_f32RiseAcceleration = 4.0f;
  m.m_f32RiseMaxSpeed = 1.5f;
  m.m_f32RollRate = 200.0f;
  m.m_u8HeroSequenceMode = 0;
  m.m_f32HeroSequenceTime = 0.0f;
  m.m_u32ClockMode = kClockPaused;
  EXPECT_EQ(m.UpdateHeroSequence(0.25f), kFlowHeroSequence);
  EXPECT_EQ(m.m_f32HeroSequenceTime, 0.0f) << "nothing while the clock is paused";
  m.m_u32ClockMode = kClockRunning;
  // Action 12 lies in the skip range and stays pressed, so from here on only the elapsed time
  // decides whether the skip is accepted.
  m.m_u32FlashActions = 1u << 12;
  EXPECT_EQ(m.UpdateHeroSequence(0.25f), kFlowHeroSequence);
  EXPECT_EQ(m.UpdateHeroSequence(0.25f), kFlowHeroSequence) << "0.5 s is not above the minimum";
  EXPECT_EQ(m.m_f32RiseSpeed, 1.5f) << "the speed stops at its maximum";
  // The speed grows by 4 * 0.25 = 1.0 a frame: 1.0 in the first, then 2.0 held to 1.5. The heights
  // are 0.25 and 0.375.
  EXPECT_FLOAT_EQ(m.m_fRaised, 0.25f * 1.0f + 0.25f * 1.5f);
  EXPECT_EQ(m.m_fRoll, 80.0f) << "the roll stops at 80";
  EXPECT_EQ(m.UpdateHeroSequence(0.25f), kFlowIdle) << "skipped above the minimum";

  m.m_u32FlashActions = 0;
  // Mode 0 rises and mode 1 falls. Both durations are 1.0, so with no key pressed either one ends
  // on the fourth frame of 0.25 s.
  for (const std::uint8_t mode : {0, 1}) {
    m.m_u8HeroSequenceMode = mode;
    m.m_f32FallDuration = 1.0f;
    m.m_f32HeroSequenceTime = 0.0f;
    m.m_f32FallSpeed = 0.0f;
    m.m_fDropped = 0.0f;
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(m.UpdateHeroSequence(0.25f), kFlowHeroSequence) << int(mode);
    EXPECT_EQ(m.UpdateHeroSequence(0.25f), kFlowIdle) << "ends once the time equals the duration";
    if (mode == 1) {
      // Only three frames count, 0.75 in all: the fourth ends the sequence and does not lower the
      // hero any further.
      EXPECT_FLOAT_EQ(m.m_fDropped, 0.25f * (0.5f + 1.0f + 1.5f)) << "the fall speeds up by 2 a second";
    }
  }
}

using RiseNode = playcore_test::FxRecordingNode<2014>;

// The rise's effects: each data takes the first node of its table entry that is idle and not
// taken, marked taken with the manager as owner and started; with none free the entry stays null.
TEST_F(EventSequenceSteps, TheRiseEffectsTakeTheFirstFreeNodeOfTheirEntry) {
  CKYellowPages pages;
  CKSrvFx fx;
  pages.m_pSrvFx = &fx;
  playcore_test::FxTestData spark, glow, missing;
  spark.m_u32NodeType = glow.m_u32NodeType = missing.m_u32NodeType = 77;
  spark.m_u8EventKey = 1;
  glow.m_u8EventKey = 2;
  missing.m_u8EventKey = 3;
  RiseNode busy, sparkNode, glowNode, other;
  playcore_test::FxTable table;
  for (CKNodeFx* node : {&busy, &sparkNode}) table.Add(77, 1, node);
  // The other node has the key of the missing effect but a different type, 78 instead of 77, so a
  // lookup by key alone would wrongly find it.
  table.Add(77, 2, &glowNode).Add(78, 3, &other);
  ASSERT_TRUE(table.LoadInto(&fx));
  // Idle as well as taken: a search that looked at the idle flag alone would pick this node first.
  busy.m_u8Flags = CKNodeFx::kFlagIdle | CKNodeFx::kFlagTaken;
  SequenceManager& m = m_Manager;
  m.m_apRiseEffects[0] = &spark;
  // Placed between two effects that can be found, so the test also shows that a miss does not stop
  // the ones after it.
  m.m_apRiseEffects[1] = &missing;
  m.m_apRiseEffects[2] = &glow;

  m.StartRiseEffects();
  EXPECT_EQ(m.m_apRiseEffectNodes[0], &sparkNode) << "the taken node is passed over";
  EXPECT_EQ(m.m_apRiseEffectNodes[1], nullptr) << "no entry for the data's key";
  EXPECT_EQ(m.m_apRiseEffectNodes[2], &glowNode);
  for (CKNodeFx* node : {&sparkNode, &glowNode}) {
    // Starting clears the idle flag, which leaves the taken flag as the only one set.
    EXPECT_EQ(node->m_u8Flags, CKNodeFx::kFlagTaken) << "started and taken";
    EXPECT_EQ(node->m_pOwner, &m);
  }
  EXPECT_EQ(sparkNode.m_pData, &spark);
  EXPECT_EQ(other.m_u32Starts, 0u);

  m.StopRiseEffects();
  for (CKNodeFx* node : {&sparkNode, &glowNode}) {
    EXPECT_EQ(node->GetState(), FxNodeState::kFree) << "stopped and given back";
    EXPECT_EQ(node->m_pOwner, nullptr);
  }
  EXPECT_EQ(busy.m_u8Flags, CKNodeFx::kFlagIdle | CKNodeFx::kFlagTaken) << "another owner's node untouched";
  for (CKNodeFx* node : m.m_apRiseEffectNodes) EXPECT_EQ(node, nullptr);
  // The effect data are locals of this test while the manager belongs to the fixture, so its
  // pointers are cleared before the data go out of scope.
  for (CKBase*& effect : m.m_apRiseEffects) effect = nullptr;
}

}  // namespace
