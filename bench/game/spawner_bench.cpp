// One spawner group update over 2,000 cage beacons (type key 73) in 50
// clusters of one sector, in sorted distance mode with 20 candidates and 8
// hooks: the beacon service's entry query (in-view clusters nearest first, the
// others in a second list), the walk over every beacon with its squared
// distance to the camera, the ranking of the first 20 eligible beacons and the
// claim step (the hooks keep their places from frame to frame). Reported as a
// ratio to a plain scan computing the same squared distances over the same
// beacon records, the two taking turns in one loop:
// "spawner_update_over_plain_scan" on the wall clock,
// "spawner_update_over_plain_scan_cpu" on the thread's CPU clock (bench/ratio.h).
//
// Expected: both sides compute 2,000 distances; the update adds the query over 50
// clusters, the cursor walk and the list nodes, so a small multiple of the scan.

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
#include "game/mechanisms/spawner.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_world.h"

namespace {

constexpr int kSpawnBenchClusters = 50;
constexpr int kSpawnBenchBeaconsPerCluster = 40;  // 2,000 in all
constexpr std::uint32_t kSpawnBenchHooks = 8;
constexpr std::uint8_t kSpawnBenchType = 73;

class SpawnBenchHook : public CKHkSpawnable {
 public:
  void DeletingDestructor(std::uint32_t) override {}
};

class SpawnBenchGroup : public CKGrpSpawner {
 public:
  void DeletingDestructor(std::uint32_t) override {}
  std::uint8_t GetBeaconType(std::uint32_t) override { return kSpawnBenchType; }
};

struct SpawnBenchWorld {
  SpawnBenchWorld() {
    InitEngineOnce();
    camera = std::make_unique<CKSrvCamera>();  // a zero frustum: every cluster is seen
    formerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = camera.get();
    formerLife = g_pYellowPages->m_pServiceLife;
    g_pYellowPages->m_pServiceLife = nullptr;
    camera->m_vShownEye = CKVector3{-5.0f, 2.0f, -5.0f};
    world = std::make_unique<playcore_test::BeaconWorld>();
    hooks = std::make_unique<SpawnBenchHook[]>(kSpawnBenchHooks);
    std::vector<CKBase*> items;
    for (std::uint32_t i = 0; i < kSpawnBenchHooks; ++i) {
      hooks[i].m_u32Flags |= kLifeAsleep;
      items.push_back(&hooks[i]);
    }
    group.m_Hooks.Assign(items.data(), kSpawnBenchHooks, &group);
    group.m_u8DistanceMode = 1;
    group.m_u8SortedMode = 1;
    group.m_u32MaxCandidates = 20;
    group.m_fRadius = 200.0f;
    group.AfterLoad(0);

    // 50 clusters on a 10 x 5 grid 10 m apart, 40 cages each on an 8 x 5 patch.
    playcore_test::BeaconWorld::SetSpec set;
    std::uint16_t bit = 0;
    for (int k = 0; k < kSpawnBenchClusters; ++k) {
      const float cx = 10.0f * static_cast<float>(k % 10), cz = 10.0f * static_cast<float>(k / 10);
      kwn::BeaconEntrySpec entry;
      entry.m_u32Count = kSpawnBenchBeaconsPerCluster;
      entry.m_u8BitsPerBeacon = 3;
      entry.m_u16Cluster = static_cast<std::uint16_t>(k);
      entry.m_u16BitOffset = bit;
      entry.m_Owner = playcore_test::BeaconWorld::ServiceRef();
      for (int i = 0; i < kSpawnBenchBeaconsPerCluster; ++i) {
        const float x = cx - 4.0f + static_cast<float>(i % 8), z = cz - 2.0f + static_cast<float>(i / 8);
        kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(x * 10.0f), 0, static_cast<std::int16_t>(z * 10.0f),
                           0, 3);
      }
      bit = static_cast<std::uint16_t>(bit + 3 * kSpawnBenchBeaconsPerCluster);
      kwn::BeaconClusterSpec cluster;
      cluster.m_afCentre[0] = cx;
      cluster.m_afCentre[2] = cz;
      cluster.m_fRadius = 6.0f;
      cluster.m_u16SlotCount = 1;
      cluster.m_Entries = {entry};
      set.m_Clusters.push_back(cluster);
      records.insert(records.end(), entry.m_Beacons.begin(), entry.m_Beacons.end());
    }
    set.m_u32LiveBitCount = bit;
    kwn::BeaconTypeSpec type;
    type.m_u8Slot = 0;
    type.m_u8Key = kSpawnBenchType;
    type.m_Owner = world->AddObject(&group);
    built = world->Build({type}, {set});
    group.OnStart();
  }
  ~SpawnBenchWorld() {
    world.reset();
    g_pYellowPages->m_pSrvCamera = formerCamera;
    g_pYellowPages->m_pServiceLife = formerLife;
  }

  std::unique_ptr<CKSrvCamera> camera;
  CKService* formerCamera = nullptr;
  CKServiceLife* formerLife = nullptr;
  std::unique_ptr<playcore_test::BeaconWorld> world;
  std::unique_ptr<SpawnBenchHook[]> hooks;
  SpawnBenchGroup group;
  std::vector<std::uint8_t> records;
  bool built = false;
};

void BM_SpawnerUpdate(benchmark::State& state) {
  SpawnBenchWorld cages;
  if (!cages.built) {
    state.SkipWithError("the beacon world did not load");
    return;
  }
  BenchFixedClock clock;
  const CKVector3 eye = cages.camera->m_vShownEye;
  const float radiusSq = cages.group.m_fRadius * cages.group.m_fRadius;
  float sink = 0.0f;
  SetRatioCounter(
      state, "spawner_update_over_plain_scan", 1,
      [&]() {
        clock.Advance();
        cages.group.Update(&clock);
      },
      [&]() {
        std::uint32_t inside = 0;
        const std::uint8_t* r = cages.records.data();
        for (std::size_t i = 0; i < cages.records.size(); i += 8) {
          std::int16_t v[3];
          std::memcpy(v, r + i, sizeof(v));
          const float dx = eye.x - v[0] * 0.1f, dy = eye.y - v[1] * 0.1f, dz = eye.z - v[2] * 0.1f;
          if (dx * dx + dy * dy + dz * dz <= radiusSq) ++inside;
        }
        sink += static_cast<float>(inside);
      });
  benchmark::DoNotOptimize(sink);
  if (cages.group.GetInUseCount() != kSpawnBenchHooks) state.SkipWithError("the update did not place the eight hooks");
}
BENCHMARK(BM_SpawnerUpdate);

}  // namespace
