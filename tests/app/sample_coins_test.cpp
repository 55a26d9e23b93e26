// Level 1's coins: hero 0, placed at the west end of the coin line, walks it east into sector 1
// and back out (sector 1 streams out), into sector 1 again, and north up the east floor into the
// courtyard (the sample writer's hero_coins.script, on the fixed 16 ms frame clock). Each coin it
// touches flies to it, logs its collection and adds 1 to the player's money; a coin of sector 1,
// once collected, is not placed again when the sector streams back in. The script ends with a trip
// to level 2 and back (N twice); the test then puts hero 0 into the airlock so that sector 1 streams
// in again, and every coin of both sectors stays collected (the level's save block). The pictures
// show coins spinning ahead of the hero and the money box after the walk, on both devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/objects/updatable.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/srv_beacon.h"
#include "render/sg_movable.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/hero_walk.h"

namespace {

using CoinKey = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>;  // set, cluster, index

// Hero 0's place at the start: just west of the first coin, on the walk line.
const CKVector3 kCoinStart{-4.0f, 0.0f, -4.0f};
// Where the test puts hero 0 after the trip to level 2: on sector 0's floor inside the airlock's
// sector-1 side, so that sector 1 streams in with its coins within the placement radius.
const CKVector3 kAirlockPlace{11.0f, 0.0f, -4.0f};

// Every coin beacon of the level: sector 0's clusters 1 to 3, sector 1's clusters 0 and 1.
std::vector<CKBeaconRef> CoinBeacons() {
  std::vector<CKBeaconRef> refs;
  const std::uint32_t zero[] = {8, 8, 4}, one[] = {5, 5};
  for (std::uint16_t k = 0; k < 3; ++k)
    for (std::uint16_t i = 0; i < zero[k]; ++i) refs.push_back({0, static_cast<std::uint16_t>(1 + k), sample::kCoinBeaconSlot, i});
  for (std::uint16_t k = 0; k < 2; ++k)
    for (std::uint16_t i = 0; i < one[k]; ++i) refs.push_back({1, k, sample::kCoinBeaconSlot, i});
  return refs;
}

struct CoinsSeen {
  bool placed = false;
  std::uint32_t frame = 0;             // level-1 updates since the placement, before the trip
  std::vector<CoinKey> collected;      // beacons in the order their collected bit was seen set
  std::uint32_t sectorOneLoads = 0;
  bool sectorOneWasLoaded = false;
  std::vector<CoinKey> collectedBeforeReload;  // sector 1's, as it streamed out the first time
  std::uint32_t clearedAfterReload = 0;     // of those, reads of an uncollected bit once it was back
  std::uint32_t replacedAfterReload = 0;    // and bonuses displayed at one of them
  std::uint32_t mostDisplayed = 0;
  std::int32_t moneyAtStart = -1, money = -1, shownMoney = -1;
  // The level trip.
  bool wentToLevelTwo = false, backInLevelOne = false;
  std::int32_t moneyAfterTrip = -1;
  bool sectorOneBackAfterTrip = false;
  bool placedAfterTrip = false;
  std::uint32_t framesAfterTrip = 0;
  std::uint32_t checkedAfterTrip = 0;   // collected-bit reads after the trip (both sectors)
  std::uint32_t clearedAfterTrip = 0;   // of those, uncollected
  std::uint32_t displayedAfterTrip = 0;  // the most bonuses displayed at once after the trip
  playcore_test::DevicePicture spinning, moneyBox;
} g_coins;

// A bonus of the pool's display list stands at the beacon's point (x and z; the bob moves y).
bool CoinIsDisplayedAt(CKGrpBonusPool* pool, CKSrvBeacon* beacons, const CKBeaconRef& ref) {
  CKVector3 point{0.0f, 0.0f, 0.0f};
  if (!beacons->GetBeaconPoint(ref, &point, nullptr)) return false;
  CKWalkBound bound;
  for (CKHkBonus* b = pool->m_pDisplay; b && bound.Step(); b = b->m_pPoolLink) {
    if (!b->m_pNode || !b->m_pNode->IsKindOf(CSGMovable::kTypeId)) continue;
    const CKMatrix* m = static_cast<CSGMovable*>(b->m_pNode)->GetModellingMatrix();
    if (m && std::fabs(m->pos.x - point.x) < 0.05f && std::fabs(m->pos.z - point.z) < 0.05f) return true;
  }
  return false;
}

std::uint32_t DisplayedCount(CKGrpBonusPool* pool) {
  std::uint32_t n = 0;
  CKWalkBound bound;
  for (CKHkBonus* b = pool->m_pDisplay; b && bound.Step(); b = b->m_pPoolLink) ++n;
  return n;
}

bool Contains(const std::vector<CoinKey>& keys, const CoinKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

class CoinsGame : public CKZqGameManager {
  K_CLASS(CoinsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  static constexpr std::uint32_t kSpinningShotFrame = 70;  // walking east along the line, its next coins ahead
  static constexpr std::uint32_t kMoneyShotFrame = 1760;     // the money box after the last coin

  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() == 2) {
      if (g_coins.placed) g_coins.wentToLevelTwo = true;
      return;
    }
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    CKHkHero* hero = playcore_test::HeroZero(this);
    CKSrvBeacon* beacons = CKSrvBeacon::Get();
    CKGrpBonus* group = CKGrpBonus::Get();
    CKGrpBonusPool* pool = group ? group->GetPool(0) : nullptr;
    const CKLevel* level = g_pYellowPages->m_pLevel;
    if (hero == nullptr || beacons == nullptr || pool == nullptr || level == nullptr) return;
    // Sector 1's coins count once the sector is active (its bits restored), as the pool's do.
    const CKSector* one = level->GetSector(1);
    const bool oneLoaded = level->IsSectorLoaded(1) && one && one->IsActive();
    if (g_coins.wentToLevelTwo) {
      AfterTrip(beacons, pool, oneLoaded);
      return;
    }
    if (!g_coins.placed) {
      playcore_test::PlaceHero(hero, kCoinStart);
      g_coins.placed = true;
      g_coins.moneyAtStart = GetMoney();
      return;
    }
    ++g_coins.frame;
    if (oneLoaded && !g_coins.sectorOneWasLoaded) ++g_coins.sectorOneLoads;
    if (!oneLoaded && g_coins.sectorOneWasLoaded && g_coins.sectorOneLoads == 1)
      for (const CoinKey& key : g_coins.collected)
        if (std::get<0>(key) == 1) g_coins.collectedBeforeReload.push_back(key);
    g_coins.sectorOneWasLoaded = oneLoaded;
    for (const CKBeaconRef& ref : CoinBeacons()) {
      if (ref.m_u16Set == 1 && !oneLoaded) continue;
      std::uint32_t state = 0;
      if (!beacons->ReadBeaconState(ref, &state)) continue;
      const CoinKey key{ref.m_u16Set, ref.m_u16Cluster, ref.m_u16Index};
      if ((state & 1u) && !Contains(g_coins.collected, key)) g_coins.collected.push_back(key);
      if (g_coins.sectorOneLoads >= 2 && Contains(g_coins.collectedBeforeReload, key)) {
        if (!(state & 1u)) ++g_coins.clearedAfterReload;
        if (CoinIsDisplayedAt(pool, beacons, ref)) ++g_coins.replacedAfterReload;
      }
    }
    g_coins.mostDisplayed = std::max(g_coins.mostDisplayed, DisplayedCount(pool));
    g_coins.money = GetMoney();
    if (CKZqInGameInterfaceRight* right = RightPanel()) g_coins.shownMoney = right->m_i32ShownMoney;
    if (g_coins.frame == kSpinningShotFrame) g_coins.spinning.Read();
    if (g_coins.frame == kMoneyShotFrame) g_coins.moneyBox.Read();
  }

 private:
  // Back in level 1 after level 2: hero 0 goes into the airlock, sector 1 streams in again;
  // every coin of both sectors still reads collected and none is displayed.
  void AfterTrip(CKSrvBeacon* beacons, CKGrpBonusPool* pool, bool oneLoaded) {
    if (!g_coins.backInLevelOne) {
      g_coins.backInLevelOne = true;
      g_coins.moneyAfterTrip = GetMoney();
    }
    ++g_coins.framesAfterTrip;
    if (!g_coins.placedAfterTrip) g_coins.placedAfterTrip = playcore_test::PlaceHeroZero(this, kAirlockPlace);
    if (oneLoaded) g_coins.sectorOneBackAfterTrip = true;
    for (const CKBeaconRef& ref : CoinBeacons()) {
      if (ref.m_u16Set == 1 && !oneLoaded) continue;
      std::uint32_t state = 0;
      if (!beacons->ReadBeaconState(ref, &state)) continue;
      ++g_coins.checkedAfterTrip;
      if (!(state & 1u)) ++g_coins.clearedAfterTrip;

    }
    g_coins.displayedAfterTrip = std::max(g_coins.displayedAfterTrip, DisplayedCount(pool));

    g_coins.money = GetMoney();
  }
};

struct SampleCoins : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_coins = CoinsSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleCoins, HeroZeroCollectsTheCoinLineAndTheCoinsStayCollected) {
  const std::string log = PlayLogged<CoinsGame>(sample::HeroCoinsScript(), sample::kHeroCoinsFrames, "warn,bonus=debug");
  ASSERT_TRUE(g_coins.placed);
  const std::uint32_t coins = sample::kCoinsInSectorZero + sample::kCoinsInSectorOne;

  // The walk's order: sector 0's line east, sector 1's two stretches, the east floor's side
  // north, the courtyard north.
  std::vector<CoinKey> expected;
  const std::pair<std::uint16_t, std::uint16_t> stretches[] = {{0, 1}, {1, 0}, {1, 1}, {0, 2}, {0, 3}};
  const std::uint16_t sizes[] = {8, 5, 5, 8, 4};
  for (std::size_t s = 0; s < std::size(stretches); ++s)
    for (std::uint16_t i = 0; i < sizes[s]; ++i) expected.emplace_back(stretches[s].first, stretches[s].second, i);
  EXPECT_EQ(g_coins.collected, expected) << "every coin collected once, in the walk's order";

  // One line a coin, each by hero 0, between the two play starts of level 1.
  std::size_t lines = 0;
  for (std::size_t at = log.find("collected by hero"); at != std::string::npos; at = log.find("collected by hero", at + 1))
    ++lines;
  std::size_t byHeroZero = 0;
  for (std::size_t at = log.find("bonus: key 1 collected by hero 0"); at != std::string::npos;
       at = log.find("bonus: key 1 collected by hero 0", at + 1))
    ++byHeroZero;
  EXPECT_EQ(lines, coins);
  EXPECT_EQ(byHeroZero, coins);
  playcore_test::ExpectLinesInOrder(log, {"bonus: 3 beacon types, 2 beacon sets, 2 pools", "bonus: key 1 collected by hero 0",
                                          "bonus: 3 beacon types, 2 beacon sets, 2 pools"});
  const std::size_t lastCollection = log.rfind("bonus: key 1 collected by hero 0");
  EXPECT_NE(log.find("bonus: 3 beacon types, 2 beacon sets, 2 pools", lastCollection), std::string::npos)
      << "the play start after the trip comes after every collection";

  // The money: 1 a coin, counted up by the money box, kept in the player record over the trip.
  EXPECT_EQ(g_coins.money, g_coins.moneyAtStart + static_cast<std::int32_t>(coins));
  EXPECT_EQ(g_coins.shownMoney, g_coins.moneyAtStart + static_cast<std::int32_t>(coins));
  EXPECT_EQ(g_coins.moneyAfterTrip, g_coins.moneyAtStart + static_cast<std::int32_t>(coins));
  EXPECT_GT(g_coins.mostDisplayed, 0u);
  EXPECT_LE(g_coins.mostDisplayed, sample::kCoinPlacementsPerUpdate);

  // Sector 1 streamed out with its coins collected and in again: they stay collected and unplaced.
  EXPECT_GE(g_coins.sectorOneLoads, 2u) << "sector 1 streamed in twice";
  EXPECT_EQ(g_coins.collectedBeforeReload.size(), sample::kCoinsInSectorOne);
  EXPECT_EQ(g_coins.clearedAfterReload, 0u);
  EXPECT_EQ(g_coins.replacedAfterReload, 0u);

  // Level 2 and back: both sectors' coins still collected, none placed, no money added.
  EXPECT_TRUE(g_coins.wentToLevelTwo);
  ASSERT_TRUE(g_coins.backInLevelOne);
  EXPECT_TRUE(g_coins.placedAfterTrip);
  EXPECT_TRUE(g_coins.sectorOneBackAfterTrip) << "sector 1 streamed in after the trip; frames back in level 1: "
                                              << g_coins.framesAfterTrip;
  EXPECT_GT(g_coins.checkedAfterTrip, 0u);
  EXPECT_EQ(g_coins.clearedAfterTrip, 0u);
  EXPECT_EQ(g_coins.displayedAfterTrip, 0u);
  EXPECT_EQ(g_coins.money, g_coins.moneyAfterTrip);

  const bool gl = GetParam();
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_coins_spinning", g_coins.spinning, gl));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_hud_money_after_coins", g_coins.moneyBox, gl));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleCoins, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
