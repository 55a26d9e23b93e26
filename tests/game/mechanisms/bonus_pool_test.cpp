// A bonus pool over a real beacon service: the level bonuses placed each update
// (the quota, the radius, no radius), a touched level bonus remembered in its
// beacon's first bit and never placed again, the sector messages (0xE02/0xE03)
// and the respawn modes on a sector's reload and first load.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/srv_beacon.h"
#include "render/sg_hierarchy.h"
#include "tests/support/beacon_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

class PoolClock : public CKClock {
 public:
  PoolClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  void Step(float step) {
    m_afTotal[0] += step;
    m_afStep[0] = step;
  }
};

constexpr std::uint8_t kCoinType = 1;
constexpr std::uint32_t kPoolBonuses = 6;

struct BonusPoolWorld : ::testing::Test {
  void SetUp() override {
    m_pCamera = std::make_unique<CKSrvCamera>();  // a zero frustum: every cluster is seen
    m_pFormerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = m_pCamera.get();
    m_Component.m_fPickUpRadius = 1.0f;
    m_Pool.m_pComponent = &m_Component;
    m_Pool.m_u32BonusKey = 1;
    m_Pool.m_u32BeaconTypeKey = kCoinType;
    m_Pool.m_u32PlacementsPerUpdate = 4;
    m_Pool.m_fPlacementRadius = -1.0f;
    for (std::uint32_t i = 0; i < kPoolBonuses; ++i) {
      m_Bonuses[i].m_pNode = &m_Nodes[i];
      m_Bonuses[i].m_pPool = &m_Pool;
      m_Bonuses[i].m_pComponent = &m_Component;
      m_Nodes[i].SetFrozen(true);
    }
    for (std::uint32_t i = kPoolBonuses; i > 0; --i) m_Pool.AddMember(&m_Bonuses[i - 1]);
    m_Pool.OnGroupStart();
  }
  void TearDown() override {
    m_Pool.m_pMembers = nullptr;
    g_pYellowPages->m_pSrvCamera = m_pFormerCamera;
  }

  // Ten coins in two clusters of set 0: five at x 10..14 (cluster 0, centre x 12), five at x 30..34
  // (cluster 1, centre x 32), one bit each; `bits` are the live bits.
  bool Build(std::uint16_t bits = 0) {
    kwn::BeaconClusterSpec clusters[2];
    for (int k = 0; k < 2; ++k) {
      kwn::BeaconEntrySpec entry;
      entry.m_u16Slot = 0;
      entry.m_u32Count = 5;
      entry.m_u8BitsPerBeacon = 1;
      entry.m_u16Cluster = static_cast<std::uint16_t>(k);
      entry.m_u16BitOffset = static_cast<std::uint16_t>(5 * k);
      entry.m_Owner = playcore_test::BeaconWorld::ServiceRef();
      for (int i = 0; i < 5; ++i) kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>((10 + 20 * k + i) * 10), 0, 0, 0);
      clusters[k].m_afCentre[0] = 12.0f + 20.0f * k;
      clusters[k].m_fRadius = 3.0f;
      clusters[k].m_u16SlotCount = 1;
      clusters[k].m_Entries = {entry};
    }
    kwn::BeaconTypeSpec type;
    type.m_u8Slot = 0;
    type.m_u8Key = kCoinType;
    type.m_u8SaveFlag = 1;
    type.m_Owner = m_World.AddObject(&m_Pool);
    playcore_test::BeaconWorld::SetSpec set;
    set.m_Clusters = {clusters[0], clusters[1]};
    set.m_u32LiveBitCount = 10;
    set.m_LiveBits = {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)};
    return m_World.Build({type}, {set});
  }

  std::vector<float> DisplayedX() const {
    std::vector<float> xs;
    for (const CKHkBonus* b = m_Pool.m_pDisplay; b; b = b->m_pPoolLink) {
      const CKMatrix* m = static_cast<CSGMovable*>(b->m_pNode)->GetModellingMatrix();
      xs.push_back(m->pos.x);
    }
    return xs;
  }

  std::uint32_t LiveBits() const {
    std::uint32_t value = 0;
    m_World.m_Service.ReadLiveBits(0, 0, 10, &value);
    return value;
  }

  void Update() {
    m_Clock.Step(0.02f);
    m_Pool.UpdatePool(&m_Clock);
  }

  struct EngineFirst {
    EngineFirst() { InitEngineOnce(); }
  } m_Engine;                           // before the directory's users
  playcore_test::GfxEngineScope m_Gfx;  // before the nodes
  std::unique_ptr<CKSrvCamera> m_pCamera;
  CKService* m_pFormerCamera = nullptr;
  playcore_test::BeaconWorld m_World;
  CSGBranch m_Nodes[kPoolBonuses];
  CKHkBasicBonus m_Bonuses[kPoolBonuses];
  CKBonusCpnt m_Component;
  CKGrpBonusPool m_Pool;
  PoolClock m_Clock;
};

}  // namespace

TEST_F(BonusPoolWorld, EachUpdatePlacesTheQuotaNearestClusterFirstOrUpToTheRadius) {
  ASSERT_TRUE(Build());
  m_pCamera->m_vShownEye = CKVector3{0.0f, 0.0f, 0.0f};
  Update();
  // Four a frame, the nearer cluster's first (pushed at the head: the last placed leads).
  EXPECT_EQ(DisplayedX(), (std::vector<float>{13.0f, 12.0f, 11.0f, 10.0f}));
  Update();
  EXPECT_EQ(DisplayedX().size(), 4u) << "placed afresh every update";
  // No limit: every uncollected beacon until the free list runs out.
  m_Pool.m_u32PlacementsPerUpdate = 100;
  Update();
  EXPECT_EQ(DisplayedX().size(), kPoolBonuses);
  EXPECT_EQ(m_Pool.CountFree(), 0u);
  // A radius of 12.5: beacons at 10, 11 and 12 only (12.5² > 12², not > 13²).
  m_Pool.m_fPlacementRadius = 12.5f;
  Update();
  EXPECT_EQ(DisplayedX(), (std::vector<float>{12.0f, 11.0f, 10.0f}));
  // A disabled pool places nothing.
  m_Pool.m_u32Flags |= kBonusPoolDisabled;
  Update();
  EXPECT_TRUE(DisplayedX().empty());
  EXPECT_EQ(m_Pool.CountFree(), kPoolBonuses);
}

TEST_F(BonusPoolWorld, ATouchedLevelBonusSetsItsBitAtOnceAndIsNotPlacedAgain) {
  ASSERT_TRUE(Build(0x2));  // the beacon at x 11 is collected already
  m_Pool.m_u32PlacementsPerUpdate = 100;
  Update();
  // The collected beacon at x 11 is skipped: the nearer cluster's four others, then two of the other's.
  EXPECT_EQ(DisplayedX(), (std::vector<float>{31.0f, 30.0f, 14.0f, 13.0f, 12.0f, 10.0f}));
  // Collected with the beacon of x 12: its bit is set at once, before the collection ends.
  CKBeaconRef ref;
  ref.m_u16Set = 0;
  ref.m_u16Cluster = 0;
  ref.m_u16Slot = 0;
  ref.m_u16Index = 2;
  m_Bonuses[0].SetPosition(CKVector3{12.0f, 0.0f, 0.0f});
  m_Bonuses[0].m_fAge = 1.0f;
  m_Bonuses[0].Collect(&m_Bonuses[1], &ref);
  EXPECT_EQ(LiveBits(), 0x6u);
  EXPECT_EQ(m_Bonuses[0].m_Beacon, ref);

  // Without a level there is no current sector: 0xE03 does nothing.
  EXPECT_EQ(m_Pool.HandleMessage(CKGrpBonusPool::kMsgSectorCollected, nullptr), 0);
  EXPECT_EQ(LiveBits(), 0x6u);
  // Every coin of a sector counted as collected (0xE03's work), then available again (0xE02's).
  m_Pool.SetSectorBits(0, 1);
  EXPECT_EQ(LiveBits(), 0x3FFu);
  m_Pool.ReleaseAll();
  Update();
  EXPECT_TRUE(DisplayedX().empty());
  m_Pool.SetSectorBits(0, 0);
  EXPECT_EQ(LiveBits(), 0u);
}

TEST_F(BonusPoolWorld, RespawnModesDecideWhatComesBackOnReloadAndFirstLoad) {
  struct Case {
    std::uint32_t m_u32Mode;
    std::uint32_t m_u32AfterReload, m_u32AfterFirstLoad;
  } cases[] = {{0, 0x5u, 0x5u}, {1, 0u, 0x5u}, {2, 0u, 0u}};
  ASSERT_TRUE(Build());
  for (const Case& c : cases) {
    m_Pool.m_u32Flags = (m_Pool.m_u32Flags & ~(3u << kBonusPoolRespawnShift)) | (c.m_u32Mode << kBonusPoolRespawnShift);
    std::uint32_t payload = (kCoinType << 8) | 0u;
    m_World.m_Service.WriteLiveBits(0, 0, 10, 0x5u);
    EXPECT_EQ(m_Pool.HandleMessage(CKGrpBonusPool::kMsgSectorReloaded, &payload), 0);
    EXPECT_EQ(LiveBits(), c.m_u32AfterReload) << "mode " << c.m_u32Mode << " reload";
    m_World.m_Service.WriteLiveBits(0, 0, 10, 0x5u);
    EXPECT_EQ(m_Pool.HandleMessage(CKGrpBonusPool::kMsgSectorFirstLoaded, &payload), 0);
    EXPECT_EQ(LiveBits(), c.m_u32AfterFirstLoad) << "mode " << c.m_u32Mode << " first load";
  }
  // A sector outside the set table does nothing.
  std::uint32_t far = (kCoinType << 8) | 7u;
  m_Pool.m_u32Flags |= 2u << kBonusPoolRespawnShift;
  m_World.m_Service.WriteLiveBits(0, 0, 10, 0x5u);
  EXPECT_EQ(m_Pool.HandleMessage(CKGrpBonusPool::kMsgSectorFirstLoaded, &far), 0);
  EXPECT_EQ(LiveBits(), 0x5u);
  // Unloading releases the displayed coins.
  Update();
  EXPECT_FALSE(DisplayedX().empty());
  EXPECT_EQ(m_Pool.HandleMessage(CKGrpBonusPool::kMsgSectorUnloaded, &far), 0);
  EXPECT_TRUE(DisplayedX().empty());
}

