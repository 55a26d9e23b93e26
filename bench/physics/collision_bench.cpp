// Ground and ray queries over a generated level: 4 sectors of 4 mesh clusters,
// 200 grounds of 500 triangles (50 a cluster, strips 25 x 2 units of 250 quads),
// sector 0 and the streamed sector 1 present. Each benchmark reports queries a
// second and brute_over_query: the time of one brute-force query (every
// triangle of every ground, in the same run) over the time of one service query.
//
// Expected: warm FindGround (cached contacts) O(1) a point; cold FindGround
// O(clusters + grounds of the point's cluster + triangles up to the first under
// the point); RayCast O(meshes of the clusters the segment meets); brute force
// O(all triangles).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "physics/collision/srv_collision.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

constexpr int kSectors = 4, kClustersPerSector = 4, kGroundsPerCluster = 50;
constexpr float kSectorWidth = 100.0f, kClusterWidth = 25.0f, kStripDepth = 2.0f;
constexpr int kQuadsX = 25, kQuadsZ = 10;  // 250 quads, 500 triangles
constexpr int kQueries = 10000;

kwn::MeshRecord Strip(float x0, float z0, float y) {
  kwn::MeshRecord mesh;
  for (int j = 0; j <= kQuadsZ; ++j)
    for (int i = 0; i <= kQuadsX; ++i)
      mesh.vertices.push_back({x0 + i * (kClusterWidth / kQuadsX), y + 0.01f * ((i + j) % 3), z0 + j * (kStripDepth / kQuadsZ)});
  const auto at = [](int i, int j) { return static_cast<std::uint16_t>(j * (kQuadsX + 1) + i); };
  for (int j = 0; j < kQuadsZ; ++j)
    for (int i = 0; i < kQuadsX; ++i) {
      mesh.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
      mesh.triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  return mesh;
}

struct World {
  World() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();  // the square-root tables
    service = new CKSrvCollision();
    builder = new collision_world::Builder();
    std::vector<CKSector*> sectors;
    for (int s = 0; s < kSectors; ++s) {
      CKMeshKluster* next = nullptr;
      for (int c = kClustersPerSector - 1; c >= 0; --c) {
        const float cx = s * kSectorWidth + c * kClusterWidth;
        std::vector<CKBase*> grounds;
        for (int g = 0; g < kGroundsPerCluster; ++g) {
          CGround* ground = builder->Mesh<CGround>(Strip(cx, g * kStripDepth, 0.1f * (g % 3)), kwn::MeshKind::Ground);
          grounds.push_back(ground);
          all.push_back(ground);
        }
        next = builder->Cluster(collision_world::Box(cx, -10, 0, cx + kClusterWidth, 10, 100), grounds, {}, {}, next);
      }
      sectors.push_back(builder->Sector(static_cast<std::uint16_t>(s),
                                        collision_world::Box(s * kSectorWidth, -10, 0, (s + 1) * kSectorWidth, 10, 100),
                                        next));
    }
    CKLevel* level = builder->Level(sectors);
    level->m_i32CurrentSector = 1;
    sectors[1]->SetActive(true);
    builder->Refresh();
    // Points spread over the two present sectors, a little above the grounds.
    std::uint32_t seed = 1;
    const auto next = [&seed]() {
      seed = seed * 214013u + 2531011u;
      return static_cast<float>((seed >> 16) & 0x7FFF) / 32768.0f;
    };
    for (int i = 0; i < kQueries; ++i) points.emplace_back(next() * 2 * kSectorWidth, 1.0f, next() * 100.0f);
    for (int i = 0; i < kQueries; ++i) {
      const CKVector3 from(next() * 2 * kSectorWidth, 5.0f, next() * 100.0f);
      rays.push_back(CKCollisionRay{from, CKVector3(next() * 10 - 5, -10.0f, next() * 10 - 5)});
    }
  }

  // Every triangle of every ground under the point; the highest at or below it.
  bool BruteForce(const CKVector3& p) const {
    bool found = false;
    float best = -1e30f;
    for (const CGround* ground : all) {
      const CKVector3* v = ground->GetVertices();
      const std::uint16_t* t = ground->GetTriangles();
      for (int i = 0; i < ground->GetTriangleCount(); ++i, t += 3) {
        const CKVector3 &a = v[t[0]], &b = v[t[1]], &c = v[t[2]];
        if ((b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x) > 0) continue;
        if ((c.x - b.x) * (p.z - b.z) - (c.z - b.z) * (p.x - b.x) > 0) continue;
        if ((a.x - c.x) * (p.z - c.z) - (a.z - c.z) * (p.x - c.x) > 0) continue;
        const float h = (a.y + b.y + c.y) / 3.0f;
        if (h <= p.y && h > best) {
          best = h;
          found = true;
        }
      }
    }
    return found;
  }

  playcore_test::GfxEngineScope* gfx = nullptr;
  CKSrvCollision* service = nullptr;
  collision_world::Builder* builder = nullptr;
  std::vector<CGround*> all;
  std::vector<CKVector3> points;
  std::vector<CKCollisionRay> rays;
};

World& TheWorld() {
  static World* world = new World();  // kept for the program's life
  return *world;
}

// Seconds of one brute-force query, from a sample of the points.
double BruteSecondsPerQuery(const World& world) {
  constexpr int kSample = 20;
  const auto t0 = std::chrono::steady_clock::now();
  int found = 0;
  for (int i = 0; i < kSample; ++i) found += world.BruteForce(world.points[i]);
  benchmark::DoNotOptimize(found);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kSample;
}

template <class Query>
void Measure(benchmark::State& state, Query query) {
  World& world = TheWorld();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    query(world);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = seconds / (static_cast<double>(state.iterations()) * kQueries);
  state.counters["queries_per_second"] = perQuery > 0 ? 1.0 / perQuery : 0.0;
  state.counters["brute_over_query"] = perQuery > 0 ? BruteSecondsPerQuery(world) / perQuery : 0.0;
}

void BM_FindGroundWarm(benchmark::State& state) {
  std::vector<CKGroundContact> contacts(kQueries);
  const CKGroundProbe probe{0.5f, 0.5f, {1, 8}};
  TheWorld().service->FindGround(&probe, contacts.data(), TheWorld().points.data(), kQueries);
  Measure(state, [&](World& world) { world.service->FindGround(&probe, contacts.data(), world.points.data(), kQueries); });
}

void BM_FindGroundCold(benchmark::State& state) {
  std::vector<CKGroundContact> contacts(kQueries);
  const CKGroundProbe probe{0.5f, 0.5f, {1, 8}};
  Measure(state, [&](World& world) {
    for (CKGroundContact& contact : contacts) contact.Reset();
    world.service->FindGround(&probe, contacts.data(), world.points.data(), kQueries);
  });
}

void BM_RayCast(benchmark::State& state) {
  Measure(state, [](World& world) {
    int hits = 0;
    CKRayHit hit;
    for (const CKCollisionRay& ray : world.rays) hits += world.service->RayCast(&ray, &hit, 7, false, nullptr);
    benchmark::DoNotOptimize(hits);
  });
}

BENCHMARK(BM_FindGroundWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGroundCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayCast)->Unit(benchmark::kMillisecond);

}  // namespace
