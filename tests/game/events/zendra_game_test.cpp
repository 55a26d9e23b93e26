// The sports-event base: its answers and type chain, the protocol's answers, the competitor
// choice and the outcome rule, with the test event of tests/support.
#include <gtest/gtest.h>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/events/event_tables.h"
#include "game/flow/zq_game_manager.h"
#include "tests/support/test_event.h"

using playcore_test::TestEvent;
using playcore_test::TestEventCentre;

namespace {

// The game manager in the directory, with the test centre at panel 5 and the test event at index 3.
struct EventBase : ::testing::Test {
  // The manager is reached through the global directory, so it is registered there before a test
  // calls the event. With equal weights of 10 a total is ten times the sum of the items, and a
  // test that needs another result changes single rows.
  void SetUp() override {
    InitEngineOnce();  // the directory, also when a test runs on its own
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    m_Game.m_apEventHooks[3] = &m_Event;
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 10;  // the sample's weights
  }
  // Removes the manager from the global directory and the centre from its panel slot before the
  // fixture's members are destroyed, so no later test finds them there.
  void TearDown() override {
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
  }
  CKZqGameManager m_Game;
  // The centre is given the manager's address, so the manager has to be declared before it.
  TestEventCentre m_Centre{&m_Game};
  TestEvent m_Event;
};

TEST_F(EventBase, AnswersItsTypeChainAndNothingElse) {
  for (const TypeId type : {9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Event.IsKindOf(type)) << type;
  for (const TypeId type : {4u, 6u, 382u, 8194u, 8770u, 0u}) EXPECT_FALSE(m_Event.IsKindOf(type)) << type;
  EXPECT_EQ(CKHkZendraGame::kTypeId, MakeTypeId(kFamilyHook, 148));
  EXPECT_EQ(m_Event.GetRecordPlayer(), 0);
  // The qualified call runs the base class's own answer and goes round any override in the test
  // event.
  EXPECT_TRUE(m_Event.CKHkZendraGame::IsEndSequenceDone());
  EXPECT_EQ(m_Event.Save(nullptr, kModeLevel), 1);
  EXPECT_EQ(m_Event.Reset(kModeLevel), 1);
}

TEST_F(EventBase, ScoreItemsOutsideTheTableAnswerZero) {
  // Fills player 1's row with 1.0 to 5.0, so item 4, the last one inside the stride, reads 5.0 and
  // cannot be mistaken for the 0 given outside the table.
  for (std::uint8_t i = 0; i < TestEvent::kStride; ++i) m_Event.m_afItems[1][i] = 1.0f + i;
  EXPECT_EQ(m_Event.GetScoreItem(1, 4), 5.0f);
  EXPECT_EQ(m_Event.GetScoreItem(1, 5), 0.0f) << "item at the stride";
  EXPECT_EQ(m_Event.GetScoreItem(2, 0), 0.0f) << "player above 1";
  EXPECT_EQ(m_Event.GetScoreItem(255, 255), 0.0f);
}

TEST_F(EventBase, MessagesOutsideTheProtocolAnswerOneAndATakenBackHeroNeedsAHero) {
  struct Case {
    std::uint16_t m_u16Id;
    bool m_bPayload;
    std::int32_t m_i32Answer;
    const char* m_pszLogged;
  };
  int hero = 0;  // only its address is passed on
  const Case cases[] = {
      {0x940, false, 2, nullptr},     {0x940, true, 0, "taken back"}, {0x954, false, 0, "next attempt"},
      {0x2666, false, 1, nullptr},    {0x956, false, 1, nullptr},     {0x957, false, 1, nullptr},
      {0x900, false, 1, nullptr},     {0x951, false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_u16Id);
    // The log is cleared for each case because the comparison below is exact: a message without a
    // logged name must not have reached any of the logging overrides.
    m_Event.m_Log.clear();
    EXPECT_EQ(m_Event.HandleMessage(c.m_u16Id, c.m_bPayload ? &hero : nullptr), c.m_i32Answer);
    EXPECT_EQ(m_Event.m_Log, c.m_pszLogged ? std::vector<std::string>{c.m_pszLogged} : std::vector<std::string>{});
  }
}

TEST(EventCompetitors, ChoiceByTeamFreeEventAndTwoPlayers) {
  struct Case {
    bool m_bCompetition, m_bFreeEvent, m_bTwoPlayers;
    std::uint8_t m_au8Heroes[2];
    bool m_bExpectTwo;
  };
  // Outside a competition the heroes are 0 and 1 and the two-player flag is passed through. In a
  // competition the given heroes 4 and 9 are taken, and two players remain only when the event is
  // also a free one.
  const Case cases[] = {
      {false, false, false, {0, 1}, false}, {false, false, true, {0, 1}, true},  {false, true, true, {0, 1}, true},
      {true, false, true, {4, 9}, false},   {true, false, false, {4, 9}, false}, {true, true, true, {4, 9}, true},
      {true, true, false, {4, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m_bCompetition << c.m_bFreeEvent << c.m_bTwoPlayers);
    const auto choice = CKHkZendraGame::PickCompetitors(c.m_bCompetition, c.m_bFreeEvent, c.m_bTwoPlayers, 4, 9);
    EXPECT_EQ(choice.m_au8Heroes[0], c.m_au8Heroes[0]);
    EXPECT_EQ(choice.m_au8Heroes[1], c.m_au8Heroes[1]);
    EXPECT_EQ(choice.m_bTwoPlayers, c.m_bExpectTwo);
  }
}

TEST_F(EventBase, EventEndTellsWhetherPlayerOneIsBehindOnWeightedTotals) {
  struct Case {
    float m_afFirst[5], m_afSecond[5];
    std::uint32_t m_u32SecondItemWeight;
    std::uint8_t m_u8Failed;
  };
  // Event 3 has five items; item 1 weighs 10 unless the case gives another weight.
  const Case cases[] = {
      {{1, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, 10, 1},  // 10 < 20: lower
      {{2, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, 10, 0},  // equal
      {{3, 0, 0, 0, 1}, {0, 2, 0, 0, 0}, 10, 0},  // 40 > 20: higher
      {{3, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, 20, 1},  // the weight turns it: 30 < 40
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 10, 0},
  };
  // The weights of all events lie in one table, so item 1 of event 3 is found at that event's row
  // offset plus 1.
  const std::uint32_t item1 = m_Game.GetEventRowOffset(3) + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m_afFirst[0] << " vs " << c.m_afSecond[1]);
    // Written for every case, since the table lives on in the fixture and the weight of 20 would
    // otherwise carry over into the last case.
    m_Game.m_aReferenceRows[item1] = c.m_u32SecondItemWeight;
    for (int i = 0; i < 5; ++i) {
      m_Event.m_afScored[0][i] = c.m_afFirst[i];
      m_Event.m_afScored[1][i] = c.m_afSecond[i];
    }
    // 7 is neither of the two results, so the check below passes only if the handler really stores
    // one, also when the answer is 0.
    m_Game.m_u8EventFailed = 7;
    m_Event.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
    EXPECT_EQ(m_Game.m_u8EventFailed, c.m_u8Failed);
    EXPECT_EQ(m_Event.m_bFailed, c.m_u8Failed == 1);
  }
  EXPECT_EQ(m_Centre.m_Notes.back(), "end");
}

TEST_F(EventBase, TotalsReadTheWeightsOfTheEventsOwnIndex) {
  // The same items at index 3 and at index 4 (eight items) weigh what each index's row gives.
  for (int i = 0; i < 5; ++i) m_Event.m_afItems[0][i] = 1.0f;
  // Five items of 1.0 at weight 10 make 50.
  EXPECT_EQ(m_Event.PlayerTotal(0), 50.0f);
  m_Game.m_aReferenceRows[m_Game.GetEventRowOffset(4)] = 100;
  m_Game.m_apEventHooks[3] = nullptr;
  m_Game.m_apEventHooks[4] = &m_Event;
  // Moving the event to hook 4 selects another row: its first weight is 100 and the next four are
  // 10, so 100 + 40 = 140.
  EXPECT_EQ(m_Event.PlayerTotal(0), 140.0f) << "items 5-7 are beyond the stride";
  // Not among the hooks: the manager's current index.
  m_Game.m_apEventHooks[4] = nullptr;
  m_Game.m_u8EventIndex = 5;
  // Four items at weight 10 give 40; the fifth item is filled but not counted.
  EXPECT_EQ(m_Event.PlayerTotal(0), 40.0f) << "event 5 has four items";
  m_Game.m_u8EventIndex = 9;
  // Index 9 has no items, so the total is 0.
  EXPECT_EQ(m_Event.PlayerTotal(0), 0.0f);
}

TEST(EventTables, ClassesAndItemCounts) {
  ASSERT_NE(events::FindEventClass(MakeTypeId(kFamilyHook, 135)), nullptr);
  EXPECT_EQ(events::FindEventClass(8642)->m_u8Stride, 8);
  EXPECT_EQ(events::FindEventClass(9090)->m_u8Stride, 4);
  // The shared base has no entry of its own, so a lookup can return null and callers must check
  // for it.
  EXPECT_EQ(events::FindEventClass(CKHkZendraGame::kTypeId), nullptr);
  EXPECT_EQ(events::ItemCountOf(4), 8);
  EXPECT_EQ(events::ItemCountOf(9), 0);
}

}  // namespace
