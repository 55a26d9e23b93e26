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
//
// Sweeps: every fourth ground carries 10 edges (2,000 in the level, half of
// them in the present sectors). SweepCylinder (gathering) and SweepPoint for 10,000
// motions of 0.5 to 30 units against the same sweep over every edge of every
// present ground (no gather, no pruning), which must give the same results.
// Expected: the gather O(sectors + clusters + grounds whose boxes meet the
// motion's box + their edges), the passes and push-outs O(g) over the g <= 266
// gathered edges; the reference O(all edges).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/game_loop.h"
#include "core/runtime/memory.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "physics/collision/srv_collision.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

constexpr int kSectors = 4, kClustersPerSector = 4, kGroundsPerCluster = 50;
constexpr float kSectorWidth = 100.0f, kClusterWidth = 25.0f, kStripDepth = 2.0f;
constexpr int kQuadsX = 25, kQuadsZ = 10;  // 250 quads, 500 triangles
constexpr int kQueries = 10000;

// Every fourth strip carries its outline, facing inwards: its north side as 4
// outline edges, its south side as 4 height records 1 high, its ends as one
// outline edge each (10 a ground, 2,000 in the level).
constexpr int kSideEdges = 4, kSideStep = kQuadsX / kSideEdges;

kwn::MeshRecord Strip(float x0, float z0, float y, bool outlined) {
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
  if (!outlined) return mesh;
  for (int k = 0; k < kSideEdges; ++k) {
    const int i0 = k * kSideStep, i1 = k + 1 == kSideEdges ? kQuadsX : i0 + kSideStep;
    mesh.edges.push_back({at(i0, kQuadsZ), at(i1, kQuadsZ)});
    mesh.heights.push_back({at(i1, 0), at(i0, 0), 1.0f, 1.0f});
  }
  mesh.edges.push_back({at(0, 0), at(0, kQuadsZ)});
  mesh.edges.push_back({at(kQuadsX, kQuadsZ), at(kQuadsX, 0)});
  return mesh;
}

struct World {
  World() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();  // the square-root tables
    service = new CKSrvCollision();
    service->m_pEdges = static_cast<CKGroundEdge*>(AllocMemory(kScratchBlockSize));  // the edge buffer
    builder = new collision_world::Builder();
    std::vector<CKSector*> sectors;
    for (int s = 0; s < kSectors; ++s) {
      CKMeshKluster* next = nullptr;
      for (int c = kClustersPerSector - 1; c >= 0; --c) {
        const float cx = s * kSectorWidth + c * kClusterWidth;
        std::vector<CKBase*> grounds;
        for (int g = 0; g < kGroundsPerCluster; ++g) {
          CGround* ground = builder->Mesh<CGround>(Strip(cx, g * kStripDepth, 0.1f * (g % 3), g % 4 == 0), kwn::MeshKind::Ground);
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
    // Motions of 0.5 to 30 units from points of the present sectors, ending inside them.
    for (int i = 0; i < kQueries; ++i) {
      const CKVector3 from(30.0f + next() * (2 * kSectorWidth - 60.0f), 0.25f, next() * 100.0f);
      const float angle = next() * 6.2831853f, length = 0.5f + next() * 29.5f;
      motions.push_back(CKCollisionRay{from, CKVector3(std::cos(angle) * length, 0.0f, std::sin(angle) * length)});
    }
    // The reference buffers: every edge of every present ground, as the cylinder and the point gathers write them,
    // in the order the gathers meet the grounds (which edge wins a tie at a shared vertex depends on it).
    CKBox everywhere;
    everywhere.max = CKVector3(1e6f, 1e6f, 1e6f);
    everywhere.min = CKVector3(-1e6f, -1e6f, -1e6f);
    const CKCollisionRay still{{0, 0, 0}, {0, 0, 0}};
    std::vector<CGround*> ordered;
    for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector))
      for (CKMeshKluster* cluster = sector->GetFirstCluster(); cluster; cluster = cluster->m_pNext)
        for (std::uint16_t i = 0; i < cluster->GetVisibleCount(); ++i)
          ordered.push_back(static_cast<CGround*>(cluster->GetVisible(i)));
    for (CGround* ground : ordered) {
      CKGroundEdge edges[kGroundEdgeLimit];
      std::uint16_t count = 0;
      ground->GatherEdgesWithHeights(edges, &count, &still, &everywhere, kRadius, 0);
      cylinderEdges.insert(cylinderEdges.end(), edges, edges + count);
      count = 0;
      ground->GatherEdges(edges, &count, &still, &everywhere, 0);
      pointEdges.insert(pointEdges.end(), edges, edges + count);
    }
  }

  // The sweep over every edge of a reference buffer, without a gather.
  std::int32_t Reference(const CKCollisionRay& ray, bool cylinder, CKSweepHit* hit) {
    std::vector<CKGroundEdge>& edges = cylinder ? cylinderEdges : pointEdges;
    CKGroundEdge* buffer = service->m_pEdges;
    service->m_pEdges = edges.data();
    service->m_u16EdgeCount = static_cast<std::uint16_t>(edges.size());
    const std::int32_t code = cylinder ? service->SweepCylinder(&ray, kRadius, kTall, hit, nullptr, nullptr, false)
                                       : service->SweepPoint(&ray, kTall, hit, nullptr, nullptr, false);
    service->m_pEdges = buffer;
    service->m_u16EdgeCount = 0;
    return code;
  }

  std::int32_t Sweep(const CKCollisionRay& ray, bool cylinder, CKSweepHit* hit) {
    return cylinder ? service->SweepCylinder(&ray, kRadius, kTall, hit, nullptr, nullptr, true)
                    : service->SweepPoint(&ray, kTall, hit, nullptr, nullptr, true);
  }

  // Motions where the gathered sweep and the reference disagree (code, or the
  // correction by 0.001). Motions gathered in pieces (longer than 25 units:
  // the pieces' own boxes leave out the room beside the motion where a slide
  // runs) and gathers that filled the buffer are not compared: `unchecked`.
  int Mismatches(bool cylinder, int* unchecked) {
    int mismatches = 0;
    *unchecked = 0;
    for (const CKCollisionRay& ray : motions) {
      CKSweepHit a, b;
      const std::int32_t codeA = Sweep(ray, cylinder, &a);
      const CKVector3& m = ray.m_vMotion;
      if (m.x * m.x + m.y * m.y + m.z * m.z > 25.0f * 25.0f || service->m_u16EdgeCount >= kGroundEdgeLimit) {
        ++*unchecked;
        continue;
      }
      const std::int32_t codeB = Reference(ray, cylinder, &b);
      const bool same = codeA == codeB && (codeA == kSweepFree || (std::fabs(a.m_vCorrection.x - b.m_vCorrection.x) < 1e-3f &&
                                                                  std::fabs(a.m_vCorrection.z - b.m_vCorrection.z) < 1e-3f));
      mismatches += same ? 0 : 1;
    }
    return mismatches;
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
  static constexpr float kRadius = 0.5f, kTall = 1.8f;
  std::vector<CGround*> all;
  std::vector<CKCollisionRay> motions;
  std::vector<CKGroundEdge> cylinderEdges, pointEdges;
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

template <class Query, class Brute = double (*)(const World&)>
void Measure(benchmark::State& state, Query query, Brute brute = BruteSecondsPerQuery) {
  World& world = TheWorld();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    query(world);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = seconds / (static_cast<double>(state.iterations()) * kQueries);
  state.counters["queries_per_second"] = perQuery > 0 ? 1.0 / perQuery : 0.0;
  state.counters["brute_over_query"] = perQuery > 0 ? brute(world) / perQuery : 0.0;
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

void MeasureSweeps(benchmark::State& state, bool cylinder) {
  World& world = TheWorld();
  int unchecked = 0;
  const int mismatches = world.Mismatches(cylinder, &unchecked);
  state.counters["reference_mismatches"] = mismatches;
  state.counters["unchecked_motions"] = unchecked;
  if (mismatches != 0) {
    state.SkipWithError("the sweeps and their reference disagree");
    return;
  }
  const auto reference = [cylinder](const World& constWorld) {
    World& w = const_cast<World&>(constWorld);
    constexpr int kSample = 500;
    CKSweepHit hit;
    int contacts = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSample; ++i) contacts += w.Reference(w.motions[i], cylinder, &hit);
    benchmark::DoNotOptimize(contacts);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kSample;
  };
  Measure(
      state,
      [cylinder](World& w) {
        CKSweepHit hit;
        int contacts = 0;
        for (const CKCollisionRay& ray : w.motions) contacts += w.Sweep(ray, cylinder, &hit);
        benchmark::DoNotOptimize(contacts);
      },
      reference);
}

void BM_SweepCylinder(benchmark::State& state) { MeasureSweeps(state, true); }
void BM_SweepPoint(benchmark::State& state) { MeasureSweeps(state, false); }

BENCHMARK(BM_FindGroundWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGroundCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayCast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepCylinder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepPoint)->Unit(benchmark::kMillisecond);

}  // namespace
