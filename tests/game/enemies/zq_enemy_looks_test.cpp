// The soldier's camera beacon by colour, and group leadership through its messages and the enemy
// group's designated object.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/camera_beacon.h"
#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "render/hot_spot.h"

namespace {

class LooksEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
};

struct BeaconCase {
  std::uint32_t own;     // the enemy's colour index
  std::uint32_t colour;  // the colour asked about
  std::uint8_t state;
  bool before;           // the beacon on before
  bool after;
};

TEST(ZqEnemyBeacon, FollowsTheColourAskedAboutByStateAndColour) {
  const BeaconCase cases[] = {
      {4, 2, 1, true, true},     // no colour of its own: nothing changes
      {4, 4, 1, false, false},   //   (colour 4 is never a match)
      {1, 2, 1, true, false},    // another colour: off
      {1, 4, 1, true, false},    //   colour 4 counts as another
      {1, 2, 12, true, true},    //   except while it attacks (states 12 to 14)
      {1, 2, 14, true, true},
      {1, 2, 15, true, false},
      {1, 1, 1, false, true},    // its colour: on
      {1, 1, 12, false, true},
      {1, 1, 2, true, false},    //   but off in state 2 and states 6 to 11
      {1, 1, 6, true, false},
      {1, 1, 11, true, false},
      {1, 1, 11, false, false},
      {3, 3, 5, false, true},
  };
  for (const BeaconCase& c : cases) {
    CKCameraBeacon beacon;
    beacon.SetActive(c.before);
    LooksEnemy enemy;
    enemy.m_pCameraBeacon = &beacon;
    enemy.m_u32ColourIndex = c.own;
    enemy.m_u8State = c.state;
    enemy.UpdateBeaconForColour(c.colour);
    EXPECT_EQ((beacon.m_u8State & CKCameraBeacon::kStateActive) != 0, c.after)
        << "own " << c.own << ", colour " << c.colour << ", state " << int(c.state) << ", on before " << c.before;
  }
  LooksEnemy alone;  // without a beacon the step is skipped
  alone.m_u32ColourIndex = 1;
  alone.UpdateBeaconForColour(1);
}

class LeaderGame : public CKGameManager {
 public:
  std::uint32_t GetFamily() const override { return kFamilyManager; }
  std::uint32_t GetClassId() const override { return 2014; }
  void DeletingDestructor(std::uint32_t) override {}
};

// The fight zone's designated object: it keeps the leadership messages it gets and answers the
// request with its flag.
class Designated : public CKObject {
 public:
  struct Seen {
    std::uint16_t id;
    CKObject* enemy;
    CKObject* other;
  };
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 2015; }
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    auto* message = static_cast<CKEnemyLeaderMessage*>(payload);
    m_Seen.push_back({id, message->m_pEnemy, message->m_pOther});
    if (id == CKEnemyLeaderMessage::kAsk) message->m_u8Flag = m_u8Grant;
    return 0;
  }
  std::vector<Seen> m_Seen;
  std::uint8_t m_u8Grant = 1;
};

struct LeaderFixture : ::testing::Test {
  void SetUp() override {
    m_Pages.m_pGameManager = &m_Game;
    m_Game.m_apGroups[0] = &m_Group;
    m_Group.m_pComponent = &m_Zone;
    m_Zone.m_pDesignatedObject = &m_Designated;
    m_Model.m_HotSpots = {&m_Chain};
    m_Enemy.m_ModelVariants = {&m_Model};
    m_Other.m_ModelVariants = {&m_Model};
  }
  void TearDown() override {
    m_Enemy.m_ModelVariants.clear();
    m_Other.m_ModelVariants.clear();
    m_Model.m_HotSpots.clear();
    m_Group.m_pComponent = nullptr;
    m_Group.m_pLeader = nullptr;
    m_Game.m_apGroups[0] = nullptr;
    m_Pages.m_pGameManager = nullptr;
  }
  CKYellowPages m_Pages;
  LeaderGame m_Game;
  CKGrpZqEnemy m_Group;
  CKZqFightZoneCpnt m_Zone;
  Designated m_Designated;
  CSGHotSpot m_Chain;
  CKEnemyModel m_Model;
  LooksEnemy m_Enemy, m_Other;
};

TEST_F(LeaderFixture, ARequestAsksTheDesignatedObjectWithChainNodeZeroAndLeadsOnlyWhenGranted) {
  for (const std::uint8_t grant : {1, 0}) {
    m_Designated.m_Seen.clear();
    m_Designated.m_u8Grant = grant;
    EXPECT_EQ(m_Enemy.RequestLeadership(nullptr), grant);
    ASSERT_EQ(m_Designated.m_Seen.size(), 1u);
    EXPECT_EQ(m_Designated.m_Seen[0].id, 0x94B);
    EXPECT_EQ(m_Designated.m_Seen[0].enemy, &m_Enemy);
    EXPECT_EQ(m_Designated.m_Seen[0].other, &m_Chain) << "chain node 0 of its model";
    EXPECT_EQ((m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader) != 0, grant == 1);
    EXPECT_EQ(m_Enemy.IsGroupLeader(), grant == 1);
    if (grant == 1) EXPECT_EQ(m_Group.m_pLeader, &m_Enemy);
    m_Enemy.SetLeader(false, true);
    EXPECT_EQ(m_Group.m_pLeader, nullptr) << "stopping with the clear-group argument clears the group's leader";
  }
}

TEST_F(LeaderFixture, HandingOverTellsTheDesignatedObjectAndTheOtherStopsLeading) {
  m_Other.SetLeader(true, false);
  EXPECT_EQ(m_Enemy.RequestLeadership(&m_Other), 1);
  ASSERT_EQ(m_Designated.m_Seen.size(), 1u);
  EXPECT_EQ(m_Designated.m_Seen[0].id, 0x94D);
  EXPECT_EQ(m_Designated.m_Seen[0].enemy, &m_Other);
  EXPECT_EQ(m_Designated.m_Seen[0].other, &m_Enemy);
  EXPECT_EQ(m_Other.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader, 0u);

  m_Zone.m_pDesignatedObject = nullptr;  // nobody to ask: nothing happens
  m_Designated.m_Seen.clear();
  EXPECT_EQ(m_Enemy.RequestLeadership(nullptr), 0);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader, 0u);
  EXPECT_FALSE(m_Enemy.IsGroupLeader());
}

TEST_F(LeaderFixture, LeadershipMessagesMakeAndUnmakeTheLeader) {
  EXPECT_EQ(m_Enemy.HandleMessage(0x94C, nullptr), 0);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader, 0u) << "a check changes nothing";
  CKObject* node = nullptr;
  EXPECT_EQ(m_Enemy.HandleMessage(0x94E, &node), 0);
  EXPECT_EQ(node, &m_Chain);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader, 0u);
  EXPECT_TRUE(m_Enemy.IsGroupLeader());
  EXPECT_EQ(m_Enemy.HandleMessage(0x94F, nullptr), 0);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader, 0u);
  EXPECT_EQ(m_Enemy.HandleMessage(0x950, nullptr), 0);
}

TEST_F(LeaderFixture, ALeaderKilledHandsItsTargetToTheDesignatedObjectAndLeadsNoMore) {
  CKObject* target = &m_Designated;  // any object will do as the target
  m_Enemy.m_pTarget = target;
  m_Enemy.ReportDeath(true);
  EXPECT_TRUE(m_Designated.m_Seen.empty()) << "only the leader reports";
  m_Enemy.SetLeader(true, false);
  m_Enemy.ReportDeath(true);
  ASSERT_EQ(m_Designated.m_Seen.size(), 1u);
  EXPECT_EQ(m_Designated.m_Seen[0].id, 0x94D);
  EXPECT_EQ(m_Designated.m_Seen[0].enemy, &m_Enemy);
  EXPECT_EQ(m_Designated.m_Seen[0].other, target);
  EXPECT_EQ(m_Group.m_pLeader, nullptr);
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeLeader, 0u);
}

}  // namespace
