// One bonus pool update over 5,000 coin beacons in 40 clusters of one sector,
// 4 placements a frame: the beacon service's entry query (visible clusters,
// sorted nearest first), the walk over the beacons with their bits and the
// placement of four coins, reported as a ratio to a plain loop over the same
// beacon records computing the same distances (camera to each beacon) and
// keeping the nearest, the two taking turns in one loop:
// "pool_update_over_plain" on the wall clock, "pool_update_over_plain_cpu" on
// the thread's CPU clock (bench/ratio.h).
//
// Expected: the query visits 40 clusters and sorts 40 entries; placement stops
// after four beacons of the nearest cluster, so the update is a small fraction of
// the plain loop's 5,000 distances, well below 1.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/game/fixed_clock.h"
#include "bench/ratio.h"
#include "camera/camera_service.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/srv_beacon.h"
#include "render/sg_hierarchy.h"
#include "tests/support/beacon_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

constexpr int kBenchClusters = 40;
constexpr int kBenchBeaconsPerCluster = 125;  // 5,000 in all
constexpr std::uint32_t kBenchCoins = 24;
constexpr std::uint8_t kBenchCoinType = 1;

struct CoinWorld {
  CoinWorld() {
    InitEngineOnce();
    gfx = std::make_unique<playcore_test::GfxEngineScope>();
    camera = std::make_unique<CKSrvCamera>();  // a zero frustum: every cluster is seen
    formerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = camera.get();
    camera->m_vShownEye = CKVector3{-5.0f, 2.0f, -5.0f};
    world = std::make_unique<playcore_test::BeaconWorld>();
    component.m_fPickUpRadius = 0.81f;
    component.m_u32Flags = 1u | (1u << 2);
    pool.m_pComponent = &component;
    pool.m_u32BonusKey = 1;
    pool.m_u32BeaconTypeKey = kBenchCoinType;
    pool.m_u32PlacementsPerUpdate = 4;
    pool.m_fPlacementRadius = -1.0f;
    nodes = std::make_unique<CSGBranch[]>(kBenchCoins);
    coins = std::make_unique<CKHkBasicBonus[]>(kBenchCoins);
    for (std::uint32_t i = 0; i < kBenchCoins; ++i) {
      coins[i].m_pNode = &nodes[i];
      coins[i].m_pPool = &pool;
      coins[i].m_pComponent = &component;
    }
    for (std::uint32_t i = kBenchCoins; i > 0; --i) pool.AddMember(&coins[i - 1]);
    pool.OnGroupStart();

    // 40 clusters on a 8 x 5 grid 10 m apart, 125 coins each on a 25 x 5 patch.
    playcore_test::BeaconWorld::SetSpec set;
    std::uint16_t bit = 0;
    for (int k = 0; k < kBenchClusters; ++k) {
      const float cx = 10.0f * static_cast<float>(k % 8), cz = 10.0f * static_cast<float>(k / 8);
      kwn::BeaconEntrySpec entry;
      entry.m_u16Slot = 0;
      entry.m_u32Count = kBenchBeaconsPerCluster;
      entry.m_u8BitsPerBeacon = 1;
      entry.m_u16Cluster = static_cast<std::uint16_t>(k);
      entry.m_u16BitOffset = bit;
      entry.m_Owner = playcore_test::BeaconWorld::ServiceRef();
      for (int i = 0; i < kBenchBeaconsPerCluster; ++i) {
        const float x = cx - 4.8f + 0.4f * static_cast<float>(i % 25), z = cz - 1.0f + 0.4f * static_cast<float>(i / 25);
        kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(x * 10.0f), 0, static_cast<std::int16_t>(z * 10.0f), 0);
        points.push_back(CKVector3{x, 0.0f, z});
      }
      bit = static_cast<std::uint16_t>(bit + kBenchBeaconsPerCluster);
      kwn::BeaconClusterSpec cluster;
      cluster.m_afCentre[0] = cx;
      cluster.m_afCentre[2] = cz;
      cluster.m_fRadius = 6.0f;
      cluster.m_u16SlotCount = 1;
      cluster.m_Entries = {entry};
      set.m_Clusters.push_back(cluster);
    }
    set.m_u32LiveBitCount = bit;
    kwn::BeaconTypeSpec type;
    type.m_u8Slot = 0;
    type.m_u8Key = kBenchCoinType;
    type.m_Owner = world->AddObject(&pool);
    built = world->Build({type}, {set});
    // The same records the plain loop reads: the beacons' 8 bytes, back to back.
    for (const CKVector3& p : points) {
      std::int16_t v[4] = {static_cast<std::int16_t>(p.x * 10.0f), 0, static_cast<std::int16_t>(p.z * 10.0f), 0};
      std::uint8_t bytes[8];
      std::memcpy(bytes, v, sizeof(bytes));
      records.insert(records.end(), bytes, bytes + 8);
    }
  }
  ~CoinWorld() {
    pool.m_pMembers = nullptr;
    world.reset();
    g_pYellowPages->m_pSrvCamera = formerCamera;
  }

  std::unique_ptr<playcore_test::GfxEngineScope> gfx;
  std::unique_ptr<CKSrvCamera> camera;
  CKService* formerCamera = nullptr;
  std::unique_ptr<playcore_test::BeaconWorld> world;
  CKBonusCpnt component;
  CKGrpBonusPool pool;
  std::unique_ptr<CSGBranch[]> nodes;
  std::unique_ptr<CKHkBasicBonus[]> coins;
  std::vector<CKVector3> points;
  std::vector<std::uint8_t> records;
  bool built = false;
};

void BM_PoolUpdate(benchmark::State& state) {
  CoinWorld coins;
  if (!coins.built) {
    state.SkipWithError("the beacon world did not load");
    return;
  }
  BenchFixedClock clock;
  const CKVector3 eye = coins.camera->m_vShownEye;
  float sink = 0.0f;
  SetRatioCounter(
      state, "pool_update_over_plain", 1,
      [&]() {
        clock.Advance();
        coins.pool.UpdatePool(&clock);
      },
      [&]() {
        float best = 3.4e38f;
        const std::uint8_t* r = coins.records.data();
        for (std::size_t i = 0; i < coins.records.size(); i += 8) {
          std::int16_t v[3];
          std::memcpy(v, r + i, sizeof(v));
          const float dx = v[0] * 0.1f - eye.x, dy = v[1] * 0.1f - eye.y, dz = v[2] * 0.1f - eye.z;
          const float d = dx * dx + dy * dy + dz * dz;
          if (d < best) best = d;
        }
        sink += best;
      });
  benchmark::DoNotOptimize(sink);
  if (coins.pool.CountDisplayed() != 4) state.SkipWithError("the update did not place four coins");
}
BENCHMARK(BM_PoolUpdate);

}  // namespace

