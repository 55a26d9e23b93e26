// The sample's second player: pad record 1's Start makes hero 1 player 2's
// leader (hero 2 behind it), its stick walks hero 1, and hero 0 stays current
// under the chase view; its Back rejoins them.
#include <cmath>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  bool started = false;
  CKVector3 start[3] = {};
  CKVector3 last[3] = {};
  std::uint8_t leaders[3] = {};
  std::uint8_t roles[3] = {};
  std::uint8_t slots[3] = {};
  std::int8_t current = -1;
  std::uint8_t twoPlayers = 0;
  // The heroes' leaders after player 2 left.
  std::uint8_t leadersAfter[3] = {255, 255, 255};
} g_seen;

class PlayersGame : public CKZqGameManager {
  K_CLASS(PlayersGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[1];
    if (GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    auto* team = static_cast<CKGrpHero*>(group);
    if (team->GetHero(2) == nullptr) return;
    if (g_seen.twoPlayers && !m_u8TwoPlayers) {
      for (std::uint8_t i = 0; i < 3; ++i) g_seen.leadersAfter[i] = team->GetHero(i)->m_leaderIndex;
      g_seen.current = team->GetCurrentIndex();
      return;
    }
    if (g_seen.leadersAfter[0] != 255) return;
    for (std::uint8_t i = 0; i < 3; ++i) {
      const CKHkHero* hero = team->GetHero(i);
      if (!g_seen.started) g_seen.start[i] = hero->m_position;
      g_seen.last[i] = hero->m_position;
      g_seen.leaders[i] = hero->m_leaderIndex;
      g_seen.roles[i] = hero->m_roleCode;
      g_seen.slots[i] = hero->m_playerSlot;
    }
    g_seen.started = true;
    g_seen.current = team->GetCurrentIndex();
    g_seen.twoPlayers = m_u8TwoPlayers;
  }
};

struct SamplePlayers : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_seen = Seen{};
  }
};

TEST_F(SamplePlayers, TheSecondPadJoinsAndWalksHeroOne) {
  os::SetLogConfigForTest("warn,hero=info,game=info");
  ::testing::internal::CaptureStderr();
  Play<PlayersGame>("5 pad connect 0 xinput \"First Pad\" vid=0x1234 pid=0x0001\n"
       "6 pad connect 1 xinput \"Second Pad\" vid=0x1234 pid=0x0002\n"
       "40 pad button 1 start down\n41 pad button 1 start up\n"
       "60 pad axis 1 leftx 32767\n"
       "200 pad axis 1 leftx 0\n"
       "220 pad button 1 back down\n221 pad button 1 back up\n",
       240);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_NE(log.find("player 2 joins"), std::string::npos) << log;
  EXPECT_NE(log.find("hero team: 2 players"), std::string::npos) << log;
  EXPECT_NE(log.find("player 2 leaves"), std::string::npos) << log;
  // Hero 1 leads player 2 with hero 2 behind it; hero 0 stays current.
  EXPECT_EQ(g_seen.leaders[0], 0);
  EXPECT_EQ(g_seen.leaders[1], 1);
  EXPECT_EQ(g_seen.leaders[2], 1);
  EXPECT_EQ(g_seen.slots[1], 1);
  EXPECT_EQ(g_seen.current, 0);
  EXPECT_NE(g_seen.roles[1], g_seen.roles[2]) << "hero 1 leads, hero 2 follows";
  // The second pad's stick walked hero 1; hero 0 had no input.
  const float dx = g_seen.last[1].x - g_seen.start[1].x, dz = g_seen.last[1].z - g_seen.start[1].z;
  EXPECT_GT(std::sqrt(dx * dx + dz * dz), 1.0f);
  const float hx = g_seen.last[0].x - g_seen.start[0].x, hz = g_seen.last[0].z - g_seen.start[0].z;
  EXPECT_LT(std::sqrt(hx * hx + hz * hz), 0.1f);
  // Back on the second pad: everyone follows hero 0 again, still current.
  for (std::uint8_t leader : g_seen.leadersAfter) EXPECT_EQ(leader, 0);
  EXPECT_EQ(g_seen.current, 0);
}

}  // namespace
