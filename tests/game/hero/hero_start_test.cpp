// What the game manager gives the heroes at a restart (a start record per team
// index) and what the team writes back (the current player's byte).
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "hero_fixture.h"

using herotest::HeroFixture;
using namespace heroflag;

namespace {

// A game manager that gives a start record for the team indices the test names.
class StartGame : public CKZqGameManager {
 public:
  const CKHeroStartRecord* GetHeroStartRecord(std::uint8_t teamIndex) override {
    return teamIndex < 3 && m_Given[teamIndex] ? &m_Starts[teamIndex] : nullptr;
  }
  CKHeroStartRecord m_Starts[3];
  bool m_Given[3] = {};
};

struct HeroStartTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGame = new StartGame();
    g_pYellowPages->m_pGameManager = m_pGame;
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
    delete m_pGame;
  }
  StartGame* m_pGame = nullptr;
};

TEST_F(HeroStartTest, TheGameManagersStartRecordWinsOverTheHerosOwn) {
  MakeTeam(0, 3, {true, false, false});
  StartAll();
  CKHeroStartRecord& given = m_pGame->m_Starts[1];
  given.m_vPosition = CKVector3{7.0f, 1.0f, -3.0f};
  given.m_vDirection = CKVector3{1.0f, 0.0f, 0.0f};
  given.m_u8LeaderIndex = 0;
  given.m_u8PlayerSlot = 255;
  given.m_u32WaitsAtPoint = 1;
  given.m_u8StartsDisabled = 1;
  m_pGame->m_Given[1] = true;
  for (CKHkZqHero* hero : m_Heroes) hero->OnRestart();

  CKHkZqHero& moved = *m_Heroes[1];
  EXPECT_FLOAT_EQ(moved.m_position.x, 7.0f);
  EXPECT_FLOAT_EQ(moved.m_position.z, -3.0f);
  EXPECT_NEAR(moved.m_facing.x, 1.0f, 1e-6f);
  EXPECT_NE(moved.W(1) & kW1StartsDisabled, 0u);
  EXPECT_NE(moved.W(3) & kW3Disabled, 0u);
  EXPECT_NE(moved.W(2) & kW2WaitAtPoint, 0u) << "a follower told to wait at its point";

  // Without a record from the manager each hero keeps its own start.
  EXPECT_FLOAT_EQ(m_Heroes[2]->m_position.x, 2.0f);
  EXPECT_FLOAT_EQ(m_Heroes[2]->m_position.z, 2.0f);
  EXPECT_EQ(m_Heroes[2]->W(3) & kW3Disabled, 0u);

  // A leader is not told to wait; a leader index beyond the team makes the hero lead itself.
  given.m_u8LeaderIndex = 9;
  given.m_u8StartsDisabled = 0;
  moved.OnRestart();
  EXPECT_EQ(moved.m_leaderIndex, 1);
  EXPECT_EQ(moved.W(2) & kW2WaitAtPoint, 0u);
  EXPECT_EQ(moved.W(3) & kW3Disabled, 0u);

  // Unfreezing restarts from where the hero is, not from any start record.
  moved.m_position = CKVector3{-4.0f, 0.0f, 5.0f};
  moved.Freeze();
  moved.Unfreeze();
  EXPECT_FLOAT_EQ(moved.m_position.x, -4.0f);
  EXPECT_FLOAT_EQ(moved.m_position.z, 5.0f);
}

TEST_F(HeroStartTest, MakingAHeroCurrentWritesItsPlayerIntoTheGameManager) {
  MakeTeam(0, 3, {true, true, false});
  StartAll();
  m_Heroes[0]->m_playerSlot = 1;
  m_Heroes[1]->m_playerSlot = 0;
  m_pTeam->SortLeaders();
  m_pGame->m_u8CurrentPlayer = 7;

  struct Case {
    const char* what;
    int hero;  // -1: none
    bool force;
    int current;
    std::uint8_t player;
  };
  const Case cases[] = {
      // With no hero named the first leader by player slot (hero 1, player 0) becomes current.
      {"no hero", -1, false, 1, 0},
      // A leader already current stays unless forced.
      {"another leader, not forced", 0, false, 1, 0},
      {"another leader, forced", 0, true, 0, 1},
      // A follower never becomes current and the byte keeps its value.
      {"a follower", 2, true, 0, 1},
  };
  for (const Case& c : cases) {
    m_pTeam->MakeCurrentHero(c.hero < 0 ? nullptr : m_Heroes[static_cast<std::size_t>(c.hero)], c.force);
    EXPECT_EQ(m_pTeam->GetCurrentIndex(), c.current) << c.what;
    EXPECT_EQ(m_pGame->m_u8CurrentPlayer, c.player) << c.what;
  }
}

}  // namespace
