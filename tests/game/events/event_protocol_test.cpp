// One stage of a sports event end to end: the game manager's event sequence sends the test event
// 0x955, the test centre answers 0x952, 0x953 and 0x26CE, and the sequence goes on to screen 4 and
// the next stage, ends, or returns to the front end; on the real manager and an adventure team.
#include <gtest/gtest.h>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_game_structure.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"
#include "tests/support/test_screen.h"

using playcore_test::TestEvent;
using playcore_test::TestEventCentre;

namespace {

// Picks both the hook slot and the targets: three stages for each event, so event 3 has entries 9
// to 11.
constexpr std::uint8_t kEvent = 3;
constexpr std::uint32_t kRecordEntry = 1u << 16;

// Wires the real manager to a team of three, a test centre, a test event and an intro screen.
// Messages drive the play between them; the tests step the manager and the centre in turn, and
// where a screen would be closed by the menus they write the next sequence step themselves.
struct EventProtocol : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    MakeTeam(0, 3);
    StartAll();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apGroups[1] = m_pTeam;
    m_Game.m_apPlayers[0] = &m_Player;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    m_Game.m_apEventHooks[kEvent] = &m_Event;
    m_Game.m_u8EventIndex = kEvent;
    m_Game.m_apScreens[CKZqGameManager::kScreenEventIntro] = &m_IntroScreen;
    // Equal weights of 10 keep the points easy to work out: a scored item of 2.0 is worth 20.
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 10;
    // Targets of 12, 20 and 28 points for the three stages. They differ, so the number logged with
    // "prepare" tells which stage was started.
    for (std::uint32_t stage = 0; stage < 3; ++stage) m_Game.m_af32Targets[kEvent * 3 + stage] = 12.0f + 8.0f * stage;
    // Level 0 is the front end here: a next level of 0 means a return to it, and -1 means that no
    // level was asked for.
    m_FrontEnd.SetLevelNumber(0);
    m_Game.m_pFrontEndLevel = &m_FrontEnd;
  }
  void TearDown() override {
    // Loops over references so that the manager's own slots are cleared. m_Game is declared before
    // the centre and the screens and so outlives them; it must not keep pointers to them.
    for (CKBase*& panel : m_Game.m_apHudPanels) panel = nullptr;
    for (CKBase*& screen : m_Game.m_apScreens) screen = nullptr;
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apPlayers[0] = nullptr;
    m_Game.m_pFrontEndLevel = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }

  // Frames of 0.1 s (the sequence's step, then the centre's clock) until `done` or 30 s.
  template <class F>
  void RunUntil(F done) {
    // The condition is tested before each frame, so one that already holds steps nothing. Running
    // out of frames is not reported, so the caller has to check the state afterwards.
    for (int frame = 0; frame < 300 && !done(); ++frame) {
      // The manager steps first: whatever the centre answers in this frame meets the sequence's
      // step in the next one at the earliest.
      m_Game.StepEventSequence();
      m_Centre.Step(0.1f);
    }
  }
  // From the start message through the intro screen (its close is the menus') to the event's stage.
  void StartSequence() {
    m_Game.HandleMessage(0x26CC, nullptr);
    m_Game.StepEventSequence();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(m_Game.m_u8SequenceStep, 2) << "waits for screen 17";
    m_Game.m_u8SequenceStep = 3;
    RunUntil([&] { return m_Game.m_u8SequenceStep == 9; });
    ASSERT_EQ(m_Game.m_u8SequenceStep, 9);
  }
  // Sets item 0 for each side. With the weight of 10, Score(2, 0) means 20 points to none.
  void Score(float firstItem0, float secondItem0) {
    m_Event.m_afScored[0][0] = firstItem0;
    m_Event.m_afScored[1][0] = secondItem0;
  }
  std::uint8_t LastScreen() const {
    // 255 stands for no request yet, which also keeps the index from running below 0.
    return m_Game.m_u32RequestedCount ? m_Game.m_au8RequestedScreens[m_Game.m_u32RequestedCount - 1] : 255;
  }

  CKZqGameManager m_Game;
  CKZqPlayer m_Player;
  CKZqGameLevel m_FrontEnd;
  TestEventCentre m_Centre{&m_Game};
  TestEvent m_Event;
  playcore_test::TestScreen m_RecordScreen, m_IntroScreen;
};

// Without an explanation screen (17) nothing would close it: the sequence goes on to the event.
TEST_F(EventProtocol, WithoutScreenSeventeenTheSequenceGoesOnToTheEvent) {
  m_Game.m_apScreens[CKZqGameManager::kScreenEventIntro] = nullptr;
  m_Game.HandleMessage(0x26CC, nullptr);
  m_Game.StepEventSequence();
  // Straight to step 3, where StartSequence() has to write it by hand because the sequence waits
  // at step 2 for the screen.
  EXPECT_EQ(m_Game.m_u8SequenceStep, 3);
  EXPECT_EQ(m_Game.m_u32GameFlags & CKZqGameManager::kGamePause17, 0u) << "no pause for the missing screen";
  RunUntil([&] { return m_Game.m_u8SequenceStep == 9; });
  EXPECT_EQ(m_Game.m_u8SequenceStep, 9);
}

TEST_F(EventProtocol, AWonStageOpensScreenFourAndStartsTheNextStage) {
  m_Game.m_apScreens[CKZqGameManager::kScreenRetry] = &m_RecordScreen;
  Score(2.0f, 0.0f);  // 20 points against a target of 12
  // Set beforehand, so that the check after the start proves the flag is really cleared.
  m_Game.m_u8EventFailed = 1;
  StartSequence();
  EXPECT_EQ(m_Game.m_u8EventFailed, 0) << "cleared with the start";
  EXPECT_EQ(m_Event.m_Log, (std::vector<std::string>{"prepare 12"}));
  EXPECT_TRUE(m_pTeam->IsTeamOnHold());
  EXPECT_EQ(m_Event.m_apHeroes[0], m_Heroes[0]);
  EXPECT_EQ(m_Event.m_apHeroes[1], m_Heroes[1]);
  EXPECT_EQ(m_Game.m_pHudTarget, &m_Event);

  RunUntil([&] { return m_Event.m_bRunning; });
  EXPECT_FALSE(m_pTeam->IsTeamOnHold()) << "released at go";
  // Step 12 is where the sequence waits for screen 4 to be closed.
  RunUntil([&] { return m_Game.m_u8SequenceStep == 12; });
  EXPECT_EQ(m_Event.m_Log, (std::vector<std::string>{"prepare 12", "go", "time up"}));
  EXPECT_EQ(m_Centre.m_Notes,
            (std::vector<std::string>{"start sequence", "countdown", "end"}));
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  EXPECT_EQ(LastScreen(), CKZqGameManager::kScreenRetry);
  EXPECT_TRUE(m_Game.m_u32GameFlags & CKZqGameManager::kGamePause4);
  EXPECT_FALSE(m_Game.m_u32GameFlags & kRecordEntry);
  EXPECT_EQ(m_Game.m_i32NumNextLevel, -1) << "screen 4 answers";

  // Written by hand, as at the intro screen, since no menu runs here to close the screen.
  m_Game.m_u8SequenceStep = 13;  // the record screen closed
  RunUntil([&] { return m_Game.m_u8SequenceStep == 9; });
  EXPECT_EQ(m_Game.m_u8SequencePhase, 1);
  // Phase 1 reads target entry 3 * 3 + 1 = 10, which holds 12 + 8 = 20.
  EXPECT_EQ(m_Event.m_Log.back(), "prepare 20") << "the second stage's target";
}

TEST_F(EventProtocol, ALostStageEndsTheSequence) {
  m_Game.m_apScreens[CKZqGameManager::kScreenRetry] = &m_RecordScreen;
  Score(1.0f, 5.0f);  // 10 points against 12
  m_Event.m_bEndDone = false;
  StartSequence();
  // The log is checked for being empty first, because back() on an empty vector is undefined.
  RunUntil([&] { return !m_Event.m_Log.empty() && m_Event.m_Log.back() == "time up"; });
  // Expected to use up all its 300 frames: with the event's end sequence not done, the step must
  // still be 9 after 30 s.
  RunUntil([&] { return m_Game.m_u8SequenceStep != 9; });
  EXPECT_EQ(m_Game.m_u8SequenceStep, 9) << "the centre waits for the end commentary";
  m_Event.m_bEndDone = true;
  RunUntil([&] { return m_Game.m_u8SequenceStep == 0; });
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  EXPECT_NE(LastScreen(), CKZqGameManager::kScreenRetry);
  EXPECT_TRUE(m_Game.m_u32GameFlags & CKZqGameManager::kGamePause20);
  EXPECT_EQ(m_Game.m_i32NumNextLevel, 0) << "no end screen: back to the front end";
}

TEST_F(EventProtocol, FreeEventModeHasNoTargetAndReturnsWithoutScreenFour) {
  m_Game.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  m_Game.m_u8TwoPlayers = 1;
  // There is no target here, so the two sides are compared: 10 points against 50.
  Score(1.0f, 5.0f);  // player 2 ahead: lost, yet screen 4 in free-event mode
  StartSequence();
  EXPECT_EQ(m_Event.m_Log, (std::vector<std::string>{"prepare none"}));
  EXPECT_TRUE(m_Event.m_Choice.m_bTwoPlayers);
  RunUntil([&] { return m_Game.m_u8SequenceStep != 9; });
  // Accepts either outcome, so a sequence that wrongly waits at screen 4 stops here at step 12 and
  // fails the check for 0 below.
  RunUntil([&] { return m_Game.m_u8SequenceStep == 0 || m_Game.m_u8SequenceStep == 12; });
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  // The screen is requested although its slot is empty; the sequence then ends at step 0 instead
  // of waiting for it to close.
  EXPECT_EQ(LastScreen(), CKZqGameManager::kScreenRetry);
  EXPECT_EQ(m_Game.m_u8SequenceStep, 0);
  EXPECT_EQ(m_Game.m_i32NumNextLevel, 0) << "no screen 4: back to the front end";
}

TEST_F(EventProtocol, AnEventWithoutHeroesLosesItsStageAtOnce) {
  m_Game.m_apGroups[1] = nullptr;
  StartSequence();
  // Only the end is noted: with no team there is no start sequence and no countdown, and the stage
  // already counts as lost when step 9 is reached.
  EXPECT_EQ(m_Centre.m_Notes, (std::vector<std::string>{"end"}));
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  RunUntil([&] { return m_Game.m_u8SequenceStep == 0; });
  EXPECT_EQ(m_Game.m_i32NumNextLevel, 0);
}

TEST_F(EventProtocol, NoSportsEventAtTheIndexLeavesTheSequenceIdle) {
  // Two ways to have no event: an empty slot, and an object of another class, here a hero. The
  // second shows that the hook's type is checked and not just its presence.
  for (CKBase* hook : {static_cast<CKBase*>(nullptr), static_cast<CKBase*>(m_Heroes[0])}) {
    m_Game.m_apEventHooks[kEvent] = hook;
    // Reset in each round, so that a request in the first cannot be mistaken for one in the
    // second.
    m_Game.m_u32RequestedCount = 0;
    m_Game.HandleMessage(0x26CC, nullptr);
    m_Game.StepEventSequence();
    EXPECT_EQ(m_Game.m_u8SequenceStep, 0);
    EXPECT_EQ(m_Game.m_u32RequestedCount, 0u) << "no intro screen";
  }
}

}  // namespace

namespace {

TEST_F(EventProtocol, TheSampleEventReadsItsRecordAndFailsAShortOne) {
  kwn::KwnBytes bytes;
  bytes.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  bytes.F32(7.5f);
  // Two start places of six floats each, numbered 0 to 11, so the last one, place 1's direction z,
  // must read 11.
  for (int f = 0; f < 12; ++f) bytes.F32(static_cast<float>(f));
  // Five scored items for each of two sides. Item 4 of the second side is the tenth value: 0.5 * 9
  // = 4.5.
  for (int f = 0; f < 10; ++f) bytes.F32(0.5f * f);
  kwn::Bytes whole = bytes.Take();
  CKHkZendraGameSample event;
  ASSERT_EQ(LoadFrom(event, whole), 1);
  EXPECT_EQ(event.m_fTimeLimit, 7.5f);
  EXPECT_EQ(event.m_aPlaces[1].m_vDirection.z, 11.0f);
  EXPECT_EQ(event.m_afScored[1][4], 4.5f);
  // Passes no stream at all, so Save has to succeed without writing.
  EXPECT_EQ(event.Save(nullptr, kModeGameFile), 1) << "saves nothing";

  // Leaves half of the last float, so the load has to notice a value that is only partly there.
  kwn::Bytes cut(whole.begin(), whole.end() - 2);
  CKHkZendraGameSample shortEvent;
  EXPECT_EQ(LoadFrom(shortEvent, cut), 0);
}

}  // namespace

namespace {

// A competition team of twelve: the manager's heroes of players 1 and 2 are the competitors, set
// on the team, placed on the event's start places and held; free-event mode keeps two players.
struct CompetitionEvent : EventProtocol {
  void SetUp() override {
    // Calls the base of EventProtocol directly and skips EventProtocol's own set-up, which would
    // make the team of three. Event hook, targets and screens are therefore not set, and the test
    // sends its message straight to the event; the inherited TearDown still clears the slots
    // filled here.
    herotest::HeroFixture::SetUp();
    MakeTeam(1, 12);
    StartAll();
    m_pTeam->OnRestart();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apGroups[1] = m_pTeam;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
  }
};

TEST_F(CompetitionEvent, TheManagersPlayersHeroesCompeteFromTheStartPlaces) {
  // Indexes into the team of twelve. Neither is 0 or 1, so heroes taken simply from the front of
  // the team would fail the checks.
  m_Game.m_u8HeroPlayer1 = 3;
  m_Game.m_u8HeroPlayer2 = 7;
  m_Game.m_u8TwoPlayers = 1;
  m_Game.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  EXPECT_EQ(m_Event.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  EXPECT_EQ(m_Event.m_apHeroes[0], m_Heroes[3]);
  EXPECT_EQ(m_Event.m_apHeroes[1], m_Heroes[7]);
  EXPECT_TRUE(m_Event.m_Choice.m_bTwoPlayers);
  EXPECT_EQ(m_pTeam->m_u8CompetitionLeader, 3);
  EXPECT_EQ(m_pTeam->m_u8CompetitionPartner, 7);
  EXPECT_EQ(m_Heroes[7]->m_playerSlot, 1) << "player 2 plays its hero";
  EXPECT_NEAR(m_Heroes[3]->GetPosition()->x, 1.0f, 1e-4f);
  EXPECT_NEAR(m_Heroes[7]->GetPosition()->x, -1.0f, 1e-4f);
  EXPECT_TRUE(m_pTeam->IsTeamOnHold());
  EXPECT_EQ(m_Game.m_pHudTarget, &m_Event);

  // Story play against the computer: player 2's hero is the event's.
  m_Game.m_u32GameFlags &= ~CKZqGameManager::kGameCompetition;
  m_Event.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  // m_u8TwoPlayers is still 1: without the competition flag it does not make a game for two.
  EXPECT_FALSE(m_Event.m_Choice.m_bTwoPlayers);
}

}  // namespace
