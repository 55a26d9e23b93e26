// The soldier's camera beacon by colour, group leadership through its messages and the enemy
// group's designated object, its trails on the hot-spot pairs of its kind, its one-shot
// effects taking the first free node of the effect service, and the quake on its body facing
// the quake's source.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/camera_beacon.h"
#include "core/runtime/clock.h"
#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/curve_cpnts.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/quake_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/support/fx_table.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// A test's own directory replaces the engine's while it lives; this puts the engine's back, so the
// tests after it in the same process still find their services.
struct FormerPages {
  CKYellowPages* m_pFormer = g_pYellowPages;
  ~FormerPages() { g_pYellowPages = m_pFormer; }
};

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
  FormerPages m_Former;  // declared first: puts the engine's directory back after m_Pages goes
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

// A soldier whose trails are recorded: which trail, its two ends, and how it was asked.
class TrailEnemy : public LooksEnemy {
 public:
  struct Call {
    char what;  // 's' start, 'e' ends moved, 'x' stopped
    std::uint32_t trail;
    float a, b;  // the ends' x (hot spot i stands at x = i)
  };
  void StartTrail(std::uint32_t i, const CKVector3& a, const CKVector3& b) override { m_Calls.push_back({'s', i, a.x, b.x}); }
  void SetTrailEnds(std::uint32_t i, const CKVector3& a, const CKVector3& b) override {
    m_Calls.push_back({'e', i, a.x, b.x});
  }
  void StopTrail(std::uint32_t i) override { m_Calls.push_back({'x', i, 0.0f, 0.0f}); }
  std::vector<Call> m_Calls;
};

TEST(ZqEnemyTrails, RunBetweenTheHotSpotPairsOfTheKind) {
  CSGBranch node;
  CSGHotSpot spots[18];
  CKEnemyModel model;
  for (std::uint32_t i = 0; i < 18; ++i) {
    spots[i].m_pNode = &node;
    spots[i].m_vLocalPoint = CKVector3{static_cast<float>(i), 0.0f, 0.0f};
    model.m_HotSpots.push_back(&spots[i]);
  }
  struct Case {
    std::uint8_t kind;
    std::uint32_t pair;
    float a, b;
  } cases[] = {{1, 0, 8, 7}, {1, 1, 11, 12}, {1, 2, 13, 14}, {2, 1, 11, 12}, {3, 2, 13, 14},
               {0, 0, 8, 7}, {0, 1, 14, 15}, {4, 2, 16, 17}};
  for (const Case& c : cases) {
    TrailEnemy enemy;
    enemy.m_u8Kind = c.kind;
    enemy.m_ModelVariants = {&model};
    enemy.SetTrail(c.pair, true, false);
    enemy.SetTrail(c.pair, true, true);
    enemy.SetTrail(c.pair, false, false);
    ASSERT_EQ(enemy.m_Calls.size(), 3u) << "kind " << int(c.kind) << " pair " << c.pair;
    const char order[] = {'s', 'e', 'x'};
    for (std::uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(enemy.m_Calls[k].what, order[k]);
      EXPECT_EQ(enemy.m_Calls[k].trail, c.pair);
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
      EXPECT_FLOAT_EQ(enemy.m_Calls[k].a, c.a) << "kind " << int(c.kind) << " pair " << c.pair;
      EXPECT_FLOAT_EQ(enemy.m_Calls[k].b, c.b) << "kind " << int(c.kind) << " pair " << c.pair;
    }
    EXPECT_EQ(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeTrail0, 0u) << "stopped";
    enemy.m_ModelVariants.clear();
  }
  // A fresh start of pair 0 marks the trail; keeping its ends does not, and a pair past the
  // table does nothing.
  TrailEnemy enemy;
  enemy.m_u8Kind = 1;
  enemy.m_ModelVariants = {&model};
  enemy.SetTrail(0, true, true);
  EXPECT_EQ(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeTrail0, 0u);
  enemy.SetTrail(0, true, false);
  EXPECT_NE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeTrail0, 0u);
  enemy.SetTrail(3, true, false);
  EXPECT_EQ(enemy.m_Calls.size(), 2u);
  enemy.m_ModelVariants.clear();
}

using EffectNode = playcore_test::FxRecordingNode<740>;

TEST(ZqEnemyEffects, AStartTakesTheFirstFreeNodeOfTheDataAndNothingWhenNoneIsFree) {
  FormerPages former;
  CKYellowPages pages;  // the directory the service registers in
  EffectNode taken, free1, free2;
  playcore_test::FxTable table;
  table.Add(EffectNode::kTypeId, 3, &taken).Add(EffectNode::kTypeId, 3, &free1).Add(EffectNode::kTypeId, 3, &free2);
  CKSrvFx service;
  ASSERT_TRUE(table.LoadInto(&service));
  ASSERT_EQ(CKSrvFx::Get(), &service);
  taken.SetTaken();
  playcore_test::FxTestData hit;
  hit.m_u32NodeType = EffectNode::kTypeId;
  hit.m_u8EventKey = 3;
  CKZqEnemyCpnt data;
  data.m_pHitFx = &hit;
  LooksEnemy enemy;
  enemy.m_pEnemyData = &data;

  enemy.StartEffect(CKHkZqEnemy::Effect::kHit);
  EXPECT_EQ(taken.m_u32Starts, 0u) << "a taken node is passed over";
  EXPECT_EQ(free1.m_u32Starts, 1u);
  EXPECT_EQ(free1.GetData(), &hit);
  EXPECT_TRUE(free1.IsTaken());
  EXPECT_EQ(free1.m_pOwner, &enemy);
  EXPECT_EQ(free2.m_u32Starts, 0u) << "one node a start";

  enemy.StartEffect(CKHkZqEnemy::Effect::kHit);
  EXPECT_EQ(free2.m_u32Starts, 1u);
  enemy.StartEffect(CKHkZqEnemy::Effect::kHit);  // none free: nothing
  EXPECT_EQ(free1.m_u32Starts + free2.m_u32Starts, 2u);
  enemy.StartEffect(CKHkZqEnemy::Effect::kDeath);  // no death effect in the data: nothing
  enemy.m_pEnemyData = nullptr;
}

class QuakeClock : public CKClock {
 public:
  explicit QuakeClock(float dt) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_afStep[0] = dt;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
};

TEST(ZqEnemyQuake, ShakesTheBodyAlongTheDirectionToTheSource) {
  playcore_test::GfxEngineScope gfx;
  CKSinCurve2DCpnt curve;  // a steady sine, a quarter cycle a second
  curve.Set(10.0f, 0.25f, 1.0f);
  curve.FrequencyEnvelope().AddKey(0.0f, 1.0f);
  curve.AmplitudeEnvelope().AddKey(0.0f, 1.0f);
  const CKQuakeChannel along[] = {{&curve, 1u << 2, 2.0f, 0.0f, 0.0f, 0.0f}};  // the offset along the at axis
  CKQuakeCpnt quake;
  ASSERT_TRUE(quake.SetChannels(5.0f, along, 1));
  // What the shake is worth after one frame of 0.25 s.
  CKQuakeCpntUpdater twin;
  twin.SetParameters(&quake);
  twin.Start();
  float expected[kQuakeValueCount] = {};
  twin.Evaluate(expected, 0.25f, 1.0f);
  ASSERT_GT(expected[2], 0.1f);

  struct Case {
    CKVector3 source;
    float x, z;  // the body's offset: the unit direction to the source times the shake
  } cases[] = {{{5.0f, 0.0f, 0.0f}, 1.0f, 0.0f}, {{0.0f, 3.0f, -5.0f}, 0.0f, -1.0f}, {{-4.0f, 0.0f, 0.0f}, -1.0f, 0.0f}};
  for (const Case& c : cases) {
    CSGMovable node;  // the enemy's node at the origin, unturned
    CAnimatedNode body;
    CKEnemyModel model;
    model.m_Parts = {&body};
    CKQuakeCpntUpdater updater;
    updater.SetParameters(&quake);
    updater.Start();
    LooksEnemy enemy;
    enemy.m_pNode = &node;
    enemy.m_ModelVariants = {&model};
    enemy.m_HitReport.m_pQuake = &updater;
    enemy.m_HitReport.m_vQuakeSource = c.source;
    QuakeClock frame(0.25f);
    enemy.UpdateEffects(&frame);
    const CKMatrix* shaken = body.GetModellingMatrix();
    ASSERT_NE(shaken, nullptr);
    EXPECT_NEAR(shaken->pos.x, c.x * expected[2], 1e-4f) << c.source.x << " " << c.source.z;
    EXPECT_NEAR(shaken->pos.y, 0.0f, 1e-4f);
    EXPECT_NEAR(shaken->pos.z, c.z * expected[2], 1e-4f) << c.source.x << " " << c.source.z;
    enemy.m_pNode = nullptr;
    enemy.m_ModelVariants.clear();
    model.m_Parts.clear();
  }
}

}  // namespace
