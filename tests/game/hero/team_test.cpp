// The hero team: its per-kind tables, the leader sort, the current hero and its commands.
#include "hero_fixture.h"

using herotest::HeroFixture;

// The team here is built without a fixture or loaded heroes: the test writes m_u8Mode directly and
// the getters answer from that and the kind argument.
TEST(HeroTeamTables, PerKindValuesByMode) {
  CKGrpZqHero team;
  struct Row {
    std::uint8_t m_u8Mode, m_u8Kind;
    std::uint8_t m_au8Counts[8];  // hot spots, effects, volumes, resets, fifth, bands, layers, talk layer
  } rows[] = {
      {0, 0, {20, 13, 8, 2, 5, 6, 2, 1}},  {0, 1, {19, 13, 7, 2, 5, 6, 3, 1}},
      {0, 2, {6, 3, 3, 0, 2, 4, 1, 255}},  {1, 3, {20, 13, 8, 0, 5, 6, 2, 1}},
      {1, 4, {19, 13, 7, 0, 5, 6, 3, 1}},  {1, 8, {19, 11, 7, 0, 5, 6, 3, 1}},
      {1, 1, {20, 13, 8, 2, 5, 6, 2, 1}},  {0, 3, {0, 0, 0, 0, 0, 0, 0, 255}},  // beyond the hero count
      {1, 12, {0, 0, 0, 0, 0, 0, 0, 255}},
  };
  // The last two kind-3 and kind-12 style rows sit exactly on the hero count of their mode (3 and
  // 12), the first kind past the end. Counts answer 0 there, while the talk layer answers 255,
  // because 0 would be a valid layer.
  for (const Row& r : rows) {
    team.m_u8Mode = r.m_u8Mode;
    const std::uint8_t k = r.m_u8Kind;
    // The getters must stay in the column order of Row, since a failure reports the column number
    // and not the getter.
    const std::uint8_t got[8] = {team.GetHotSpotCount(k),   team.GetEffectNodeCount(k), team.GetVolumeCount(k),
                                 team.GetResetObjectCount(k), team.GetFifthArrayCount(k), team.GetSpeedBandCount(k),
                                 team.GetLayerCount(k),     team.GetTalkLayer(k)};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], r.m_au8Counts[i]) << "mode " << int(r.m_u8Mode) << " kind " << int(k) << " column " << i;
  }
  team.m_u8Mode = 0;
  EXPECT_EQ(team.GetHeroCount(), 3);
  EXPECT_EQ(team.GetHotSpotIndex(2, 2), 2);
  EXPECT_EQ(team.GetHotSpotIndex(2, 4), 255);
  EXPECT_EQ(team.GetHotSpotIndex(1, 2), 6);
  EXPECT_EQ(team.GetEffectNodeIndex(2, 1), 255);
  EXPECT_EQ(team.GetShadowHotSpot(0, 4), 12);
  EXPECT_EQ(team.GetShadowHotSpot(2, 0), 0);
  EXPECT_EQ(team.GetControlAction(8), 8);
  EXPECT_EQ(team.GetControlAction(9), 255);
  EXPECT_EQ(team.GetSoundIndex(7), 19);
  // The same team object changes mode, so answers must follow the current mode: hot spot (2, 4)
  // gave 255 above and gives 2 below.
  team.m_u8Mode = 1;
  EXPECT_EQ(team.GetHeroCount(), 12);
  EXPECT_EQ(team.GetHotSpotIndex(2, 4), 2);  // the small tables are the adventure kind 2's only
  std::uint8_t surface[2];
  team.GetSurfaceFlags(1, surface);
  EXPECT_EQ(surface[0], 0);
  EXPECT_EQ(surface[1], 1);
  EXPECT_EQ(team.GetMovementStateCount(), 9);
  EXPECT_EQ(team.GetRoleStateCount(), 7);
  EXPECT_EQ(team.GetActionStateCount(), 17);
  EXPECT_EQ(team.GetAnimationStateCount(), 26);
}

TEST_F(HeroFixture, LeadersSortByPlayerSlotAndTheFirstBecomesCurrent) {
  MakeTeam(0, 3, {true, true, false});
  StartAll();
  // Hero 0 plays for player 2, hero 1 for player 1.
  m_Heroes[0]->m_playerSlot = 1;
  // The player slots run against the hero order, so a sort that merely kept the heroes in team
  // order would fail.
  m_Heroes[1]->m_playerSlot = 0;
  m_pTeam->SortLeaders();
  CKHkHero** leaders = m_pTeam->GetLeaders();
  EXPECT_EQ(leaders[0], m_Heroes[1]);
  EXPECT_EQ(leaders[1], m_Heroes[0]);
  // Both lists end with a null entry: two leaders leave index 2 null, one follower leaves index 1
  // null.
  EXPECT_EQ(leaders[2], nullptr);
  EXPECT_EQ(m_pTeam->GetFollowers()[0], m_Heroes[2]);
  EXPECT_EQ(m_pTeam->GetFollowers()[1], nullptr);
  EXPECT_EQ(m_pTeam->GetLeaderCount(), 2);
  EXPECT_EQ(m_pTeam->GetFollowerCount(), 1);
  // A follower given to MakeCurrentHero changes nothing; a forced leader is made current.
  const std::int8_t before = m_pTeam->GetCurrentIndex();
  m_pTeam->MakeCurrentHero(m_Heroes[2], true);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), before);
  m_pTeam->MakeCurrentHero(m_Heroes[0], true);
  EXPECT_EQ(m_pTeam->GetCurrentHero(), m_Heroes[0]);
  // A null hero asks for the first sorted leader, hero 1, although hero 0 was made current just
  // before.
  m_pTeam->MakeCurrentHero(nullptr, false);
  EXPECT_EQ(m_pTeam->GetCurrentHero(), m_Heroes[1]);
  // Queries beyond the hero count answer null.
  EXPECT_EQ(m_pTeam->GetHero(3), nullptr);
  EXPECT_EQ(m_pTeam->GetHeroNode(200), nullptr);
}

TEST_F(HeroFixture, TeamWithoutLeadersKeepsItsCurrentHero) {
  MakeTeam(0, 3);
  StartAll();
  // Without leader flags MakeTeam leaves hero 0 leading the others, so pointing it at hero 1
  // removes the last leader.
  m_Heroes[0]->m_leaderIndex = 1;  // every hero follows another one
  m_pTeam->SortLeaders();
  EXPECT_EQ(m_pTeam->GetLeaderCount(), 0);
  EXPECT_EQ(m_pTeam->GetLeaders()[0], nullptr);
  const std::int8_t before = m_pTeam->GetCurrentIndex();
  // Even the forced call has no leader to choose, so the index must stay as it was.
  m_pTeam->MakeCurrentHero(nullptr, true);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), before);
}

TEST_F(HeroFixture, TeamCommands) {
  MakeTeam(0, 3);
  StartAll();
  // Small values travel in the pointer argument itself, so no storage is behind them. In this test
  // 0 means the command was accepted and 2 that it was refused.
  const auto send = [&](std::uint16_t id, std::intptr_t value) {
    return m_pTeam->HandleMessage(id, reinterpret_cast<void*>(value));
  };
  EXPECT_EQ(send(0xC00, 0), 0);
  EXPECT_EQ(send(0xC00, 1), 2);  // not a leader
  EXPECT_EQ(send(0xC01, 2), 0);
  EXPECT_EQ(m_pTeam->m_u8CommandFollower, 2);
  EXPECT_EQ(send(0xC01, 0), 2);  // not a follower
  EXPECT_EQ(send(0xC01, 3), 2);
  EXPECT_EQ(send(0xC00, -1), 2);
  EXPECT_EQ(send(0xC05, 2), 2);  // two players at most
  EXPECT_EQ(send(0xC05, 1), 0);
  // The accepted value lands in the leading hero's player slot, and the refused 2 before it must
  // not.
  EXPECT_EQ(m_Heroes[0]->m_playerSlot, 1);
  EXPECT_EQ(send(0xC07, 0), 0);
  EXPECT_TRUE(m_pTeam->IsTeamOnHold());
  EXPECT_EQ(send(0xC08, 0), 0);
  EXPECT_FALSE(m_pTeam->IsTeamOnHold());
  // This message takes the address of a byte rather than a value in the pointer, so it does not go
  // through send.
  std::uint8_t block = 1;
  EXPECT_EQ(m_pTeam->HandleMessage(0xC06, &block), 0);
  EXPECT_TRUE(m_pTeam->IsSwitchBlocked());
  EXPECT_EQ(send(0xC0B, 0), 1);
  EXPECT_EQ(send(0xC11, 0), 1);
}
