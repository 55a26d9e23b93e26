// Level 1's start area in the two-player game, on the fixed 16 ms frame clock: the second pad
// joins, both heroes are placed side by side between the area's two halves, then the two
// sticks, pushed opposite ways, walk them apart (about 3.6 m each) and back together. The
// separation manager raises the team's separated state while they stand in opposite halves
// and clears it when they meet again (both logged); the pass manager answers for the hero in
// the east half only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/start_zones.h"

namespace {

// Updates after player 2 joined during which both heroes are placed.
constexpr std::uint32_t kPlacedFor = 20;

struct ZonesSeen {
  std::uint32_t sinceJoin = 0;
  CKVector3 placed[2] = {};
  CKVector3 apart[2] = {};
  CKVector3 last[2] = {};
  float widest = 0.0f;
  bool separatedApart = false;  // the team's state while they stood furthest apart
  bool passApart[2] = {};       // the pass manager's answer for each hero then
  bool passPlaced[2] = {true, true};
  bool separatedPlaced = true;
  bool separatedLast = true;
} g_zones;

CKGrpZqHero* ZonesTeamOf(CKZqGameManager* game) {
  CKBase* group = game->m_apGroups[1];
  return group != nullptr && group->IsKindOf(CKGrpZqHero::kTypeId) ? static_cast<CKGrpZqHero*>(group) : nullptr;
}

class ZonesGame : public CKZqGameManager {
  K_CLASS(ZonesGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpZqHero* team = GetCurrentLevel() == 1 ? ZonesTeamOf(this) : nullptr;
    CKHkHero* heroes[2] = {team ? team->GetHero(0) : nullptr, team ? team->GetHero(1) : nullptr};
    if (!m_u8TwoPlayers || heroes[0] == nullptr || heroes[1] == nullptr) return;
    ++g_zones.sinceJoin;
    const CKVector3* at[2] = {heroes[0]->GetPosition(), heroes[1]->GetPosition()};
    if (at[0] == nullptr || at[1] == nullptr) return;
    if (g_zones.sinceJoin <= kPlacedFor) {
      // Side by side in the gap between the halves, on the hole's floor.
      for (int i = 0; i < 2; ++i) {
        const CKVector3 spot(i == 0 ? -0.3f : 0.3f, -2.7f, 6.0f);
        if (std::fabs(at[i]->x - spot.x) > 0.1f || std::fabs(at[i]->z - spot.z) > 0.1f)
          playcore_test::PlaceHero(heroes[i], spot);
      }
      return;
    }
    for (int i = 0; i < 2; ++i) g_zones.last[i] = *at[i];
    if (g_zones.sinceJoin == kPlacedFor + 5) {
      for (int i = 0; i < 2; ++i) {
        g_zones.placed[i] = *at[i];
        g_zones.passPlaced[i] = team->IsInExclusionZone(*at[i]);
      }
      g_zones.separatedPlaced = team->IsSeparated();
    }
    const float gap = std::fabs(at[0]->x - at[1]->x);
    if (gap > g_zones.widest) {
      g_zones.widest = gap;
      g_zones.separatedApart = team->IsSeparated();
      for (int i = 0; i < 2; ++i) {
        g_zones.apart[i] = *at[i];
        g_zones.passApart[i] = team->IsInExclusionZone(*at[i]);
      }
    }
    g_zones.separatedLast = team->IsSeparated();
  }
};

struct SampleStartZones : playcore_test::FixedClockSample {
  void SetUp() override {
    g_zones = ZonesSeen{};
    WalkHero();
    FixedClockSample::SetUp();
  }
};

std::string ZonesWhere(const CKVector3& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

TEST_F(SampleStartZones, HeroesInOppositeHalvesAreSeparatedUntilTheyMeetAgain) {
  const std::string log = PlayLogged<ZonesGame>(
      "5 pad connect 0 xinput \"First Pad\" vid=0x1234 pid=0x0001\n"
      "6 pad connect 1 xinput \"Second Pad\" vid=0x1234 pid=0x0002\n"
      "40 pad button 1 start down\n41 pad button 1 start up\n"
      "90 pad axis 0 leftx -32767\n90 pad axis 1 leftx 32767\n"
      "150 pad axis 0 leftx 0\n150 pad axis 1 leftx 0\n"
      "170 pad axis 0 leftx 32767\n170 pad axis 1 leftx -32767\n"
      "230 pad axis 0 leftx 0\n230 pad axis 1 leftx 0\n",
      290, "warn,mechanisms=debug,hero=info");
  const std::string where = "placed " + ZonesWhere(g_zones.placed[0]) + " " + ZonesWhere(g_zones.placed[1]) +
                            ", apart " + ZonesWhere(g_zones.apart[0]) + " " + ZonesWhere(g_zones.apart[1]) +
                            ", last " + ZonesWhere(g_zones.last[0]) + " " + ZonesWhere(g_zones.last[1]);
  playcore_test::ExpectLinesInOrder(log, {"hero team: 2 players", "separation: on", "separation: off"});
  EXPECT_EQ(log.find("separation: on", log.find("separation: on") + 1), std::string::npos) << "once" << log;
  // Side by side between the halves: neither in a zone.
  EXPECT_FALSE(g_zones.separatedPlaced) << where;
  EXPECT_FALSE(g_zones.passPlaced[0]) << where;
  EXPECT_FALSE(g_zones.passPlaced[1]) << where;
  // Furthest apart: one hero in each half, the east one in the pass manager's zone.
  EXPECT_GT(g_zones.widest, 2.0f * sample::kStartHalfGap) << where;
  EXPECT_TRUE(g_zones.separatedApart) << where;
  const int east = g_zones.apart[0].x > g_zones.apart[1].x ? 0 : 1;
  EXPECT_TRUE(g_zones.passApart[east]) << where;
  EXPECT_FALSE(g_zones.passApart[1 - east]) << where;
  // Together again.
  EXPECT_FALSE(g_zones.separatedLast) << where;
  EXPECT_LT(std::fabs(g_zones.last[0].x - g_zones.last[1].x), 2.0f * sample::kStartHalfGap) << where;
}

}  // namespace
