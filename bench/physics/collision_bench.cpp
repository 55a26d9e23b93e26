// Ground and ray queries over a generated level (tests/support/strip_world.h):
// 4 sectors of 4 mesh clusters, 800 grounds of 500 triangles (50 a cluster,
// strips 25 x 2 units of 250 quads), sector 0 and the streamed sector 1
// present (200,000 triangles). The ground benchmarks report queries a second
// and brute_over_query: the time of one brute-force ground search (every
// triangle of every ground, in the same run) over the time of one FindGround
// point. The ray benchmarks (below) compare rays with rays.
//
// Expected: warm FindGround (cached contacts) O(1) a point; cold FindGround
// O(clusters + grounds of the point's cluster + triangles up to the first under
// the point); brute force O(all triangles).
//
// Sweeps: every fourth ground carries 10 edges (2,000 in the level, half of
// them in the present sectors). SweepCylinder (gathering) and SweepPoint for 10,000
// motions of 0.5 to 30 units against the same sweep over every edge of every
// present ground (no gather, no pruning), which must give the same results.
// Expected: the gather O(sectors + clusters + grounds whose boxes meet the
// motion's box + their edges), the passes and push-outs O(g) over the g <= 266
// gathered edges; the reference O(all edges).

#include <benchmark/benchmark.h>

#ifdef PLAYCORE_BENCH_BULLET
#include <btBulletCollisionCommon.h>
#endif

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
#include "physics/collision/detail/ray_tree.h"
#include "physics/collision/srv_collision.h"
#include "bench/ratio.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/strip_world.h"

namespace {

constexpr int kSectors = 4, kGroundsPerCluster = 50;
constexpr int kQueries = 10000;
using strip_world::kSectorWidth;

struct World {
  World() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();  // the square-root tables
    service = new CKSrvCollision();
    service->m_pEdges = static_cast<CKGroundEdge*>(AllocMemory(kScratchBlockSize));  // the edge buffer
    builder = new collision_world::Builder();
    CKLevel* level = strip_world::Build(*builder, kSectors, kGroundsPerCluster, &all);
    for (CGround* ground : all)
      if (ground->GetBox().min.x < 2 * kSectorWidth) present.push_back(ground);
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
  std::vector<CGround*> present;  // the grounds of sectors 0 and 1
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

// ---- rays ------------------------------------------------------------------------------------
//
// The same 10,000 segments (from 5 above the grounds, 10 down and up to 5 aside)
// through RayCast (closest hit, every mesh kind), through RayCast walking every
// triangle of the meshes it asks (the ray trees switched off), through a plain
// test of every triangle of the present grounds, and through Bullet's quantized
// triangle-mesh tree over the same 200,000 triangles (rayTest, closest hit).
// Each pair runs interleaved in one loop (SetRatioCounter); the counters name
// what they compare, measured over reference.
//
// Expected: RayCast O(clusters met + meshes of those clusters + log(triangles)
// of each mesh whose box the segment meets); the walk O(triangles of those
// meshes); the plain test O(all triangles); Bullet's O(log(all triangles)).

struct RayResult {
  bool hit = false;
  float fraction = 0.0f;
  const void* mesh = nullptr;
  std::int32_t triangle = -1;
  std::uint8_t sector = 0;
  bool operator==(const RayResult&) const = default;
};

RayResult CastOne(World& world, const CKCollisionRay& ray) {
  CKRayHit hit;
  RayResult r;
  r.hit = world.service->RayCast(&ray, &hit, 7, false, nullptr);
  if (r.hit) {
    r.fraction = hit.m_fFraction;
    r.mesh = hit.m_pMesh;
    r.triangle = hit.m_i32Triangle;
    r.sector = hit.m_u8Sector;
  }
  return r;
}

int CastAll(World& world, std::size_t first, std::size_t count) {
  int hits = 0;
  CKRayHit hit;
  for (std::size_t i = first; i < first + count; ++i) hits += world.service->RayCast(&world.rays[i], &hit, 7, false, nullptr);
  return hits;
}

// Every triangle of every present ground, nearest hit (the grounds' tolerances).
float BruteRay(const World& world, const CKCollisionRay& ray) {
  float best = CKRayHit::kNoHit;
  for (const CGround* ground : world.present) {
    const CKVector3* v = ground->GetVertices();
    const std::uint16_t* t = ground->GetTriangles();
    for (int i = 0; i < ground->GetTriangleCount(); ++i, t += 3) {
      float f;
      if (collision_ray::RayTriangle(v[t[0]], v[t[1]], v[t[2]], ray.m_vOrigin, ray.m_vMotion, -0.00001f, 1.00001f, 0,
                                     &f) &&
          f < best)
        best = f;
    }
  }
  return best;
}

// Seconds spent inside `fn`, kept beside the ratio's own timing.
template <class Fn>
auto Timed(double* seconds, Fn fn) {
  return [seconds, fn]() {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
}

// RayCast against the walk it replaces: every ray must answer the same (hit,
// fraction, mesh, triangle, sector); `walk_over_tree` is the walk's time over
// the trees'.
void BM_RayCast(benchmark::State& state) {
  World& world = TheWorld();
  int mismatches = 0;
  for (const CKCollisionRay& ray : world.rays) {
    const RayResult tree = CastOne(world, ray);
    CKCollisionObject::UseRayTrees(false);
    const RayResult walk = CastOne(world, ray);
    CKCollisionObject::UseRayTrees(true);
    mismatches += tree == walk ? 0 : 1;
  }
  state.counters["walk_mismatches"] = mismatches;
  if (mismatches != 0) {
    state.SkipWithError("RayCast through the trees and the walk disagree");
    return;
  }
  double treeSeconds = 0.0, walkSeconds = 0.0;
  int hits = 0;
  SetRatioCounter(
      state, "walk_over_tree", 1,
      Timed(&walkSeconds,
            [&] {
              CKCollisionObject::UseRayTrees(false);
              hits += CastAll(world, 0, kQueries);
              CKCollisionObject::UseRayTrees(true);
            }),
      Timed(&treeSeconds, [&] { hits += CastAll(world, 0, kQueries); }));
  benchmark::DoNotOptimize(hits);
  const double calls = static_cast<double>(state.iterations()) * kQueries;
  state.counters["rays_per_second"] = treeSeconds > 0 ? calls / treeSeconds : 0.0;
  state.counters["walk_rays_per_second"] = walkSeconds > 0 ? calls / walkSeconds : 0.0;
}

// The plain test of every present triangle against RayCast, on the same 20 rays at a time.
void BM_RayCastBrute(benchmark::State& state) {
  World& world = TheWorld();
  constexpr std::size_t kSample = 20;
  std::size_t next = 0;
  float sink = 0.0f;
  double treeSeconds = 0.0;
  SetRatioCounter(
      state, "brute_over_raycast", 1,
      [&] {
        for (std::size_t i = 0; i < kSample; ++i) sink += BruteRay(world, world.rays[(next + i) % world.rays.size()]);
      },
      Timed(&treeSeconds, [&] {
        sink += static_cast<float>(CastAll(world, next, kSample));
        next = (next + kSample) % (world.rays.size() - kSample);
      }));
  benchmark::DoNotOptimize(sink);
  const double calls = static_cast<double>(state.iterations()) * kSample;
  state.counters["rays_per_second"] = treeSeconds > 0 ? calls / treeSeconds : 0.0;
}

// The cost of the trees in the level's load: every mesh's tree built again
// from its loaded geometry (800 meshes, 400,000 triangles), beside the loads
// of the same mesh records (trees included).
void BM_RayTreeBuild(benchmark::State& state) {
  World& world = TheWorld();
  std::vector<kwn::Bytes> records;
  for (const CGround* ground : world.all) records.push_back(collision_world::SaveOf(const_cast<CGround*>(ground)));
  double buildSeconds = 0.0, loadSeconds = 0.0;
  std::size_t treeBytes = 0;
  SetRatioCounter(
      state, "load_over_build", 1,
      Timed(&loadSeconds,
            [&] {
              for (const kwn::Bytes& record : records) {
                CGround ground;
                world.builder->LoadInto(&ground, record);
              }
            }),
      Timed(&buildSeconds, [&] {
        treeBytes = 0;
        for (const CGround* ground : world.all) {
          collision_ray::RayTree* tree = nullptr;
          collision_ray::BuildRayTree(ground->m_pGeometry, ground->GetVertices(), ground->GetVertexCount(),
                                      ground->GetTriangles(), ground->GetTriangleCount(), &tree);
          if (tree) treeBytes += tree->m_u32Bytes;
          collision_ray::FreeRayTree(&tree);
        }
      }));
  const double n = static_cast<double>(state.iterations());
  state.counters["tree_build_ms"] = n > 0 ? buildSeconds / n * 1e3 : 0.0;
  state.counters["mesh_load_ms"] = n > 0 ? loadSeconds / n * 1e3 : 0.0;
  state.counters["tree_bytes"] = static_cast<double>(treeBytes);
}

#ifdef PLAYCORE_BENCH_BULLET
// Bullet's quantized tree over the present grounds' triangles (their own index and vertex arrays, not copied).
struct BulletPeer {
  explicit BulletPeer(const World& world) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const CGround* ground : world.present) {
      btIndexedMesh part;
      part.m_numTriangles = ground->GetTriangleCount();
      part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(ground->GetTriangles());
      part.m_triangleIndexStride = 3 * sizeof(std::uint16_t);
      part.m_numVertices = ground->GetVertexCount();
      part.m_vertexBase = reinterpret_cast<const unsigned char*>(ground->GetVertices());
      part.m_vertexStride = sizeof(CKVector3);
      part.m_indexType = PHY_SHORT;
      part.m_vertexType = PHY_FLOAT;
      triangles.addIndexedMesh(part, PHY_SHORT);
    }
    shape = new btBvhTriangleMeshShape(&triangles, true);
    buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    object.setCollisionShape(shape);
    collisionWorld = new btCollisionWorld(&dispatcher, &broadphase, &configuration);
    collisionWorld->addCollisionObject(&object);
    collisionWorld->updateAabbs();
  }
  // Fraction of the closest hit, or none.
  float Cast(const CKCollisionRay& ray) const {
    const btVector3 from(ray.m_vOrigin.x, ray.m_vOrigin.y, ray.m_vOrigin.z);
    const btVector3 to(ray.m_vOrigin.x + ray.m_vMotion.x, ray.m_vOrigin.y + ray.m_vMotion.y,
                       ray.m_vOrigin.z + ray.m_vMotion.z);
    btCollisionWorld::ClosestRayResultCallback closest(from, to);
    collisionWorld->rayTest(from, to, closest);
    return closest.hasHit() ? closest.m_closestHitFraction : CKRayHit::kNoHit;
  }

  btTriangleIndexVertexArray triangles;
  btBvhTriangleMeshShape* shape = nullptr;
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btCollisionObject object;
  btCollisionWorld* collisionWorld = nullptr;
  double buildSeconds = 0.0;
};

// RayCast against Bullet's tree on the same segments; the goal is
// raycast_over_bullet <= 1.5. `bullet_disagreements` counts rays whose hit or
// fraction (by 0.0001) differ: RayCast answers the origin's cluster first.
void BM_RayCastBullet(benchmark::State& state) {
  World& world = TheWorld();
  static BulletPeer* peer = new BulletPeer(world);  // kept for the program's life
  int disagreements = 0;
  for (const CKCollisionRay& ray : world.rays) {
    const RayResult ours = CastOne(world, ray);
    const float theirs = peer->Cast(ray);
    const bool theirHit = theirs != CKRayHit::kNoHit;
    if (ours.hit != theirHit || (ours.hit && std::fabs(ours.fraction - theirs) > 1e-4f)) ++disagreements;
  }
  double treeSeconds = 0.0, bulletSeconds = 0.0;
  float sink = 0.0f;
  SetRatioCounter(
      state, "raycast_over_bullet", 1, Timed(&treeSeconds, [&] { sink += static_cast<float>(CastAll(world, 0, kQueries)); }),
      Timed(&bulletSeconds, [&] {
        for (const CKCollisionRay& ray : world.rays) sink += peer->Cast(ray);
      }));
  benchmark::DoNotOptimize(sink);
  const double calls = static_cast<double>(state.iterations()) * kQueries;
  state.counters["bullet_disagreements"] = disagreements;
  state.counters["rays_per_second"] = treeSeconds > 0 ? calls / treeSeconds : 0.0;
  state.counters["bullet_rays_per_second"] = bulletSeconds > 0 ? calls / bulletSeconds : 0.0;
  state.counters["bullet_build_ms"] = peer->buildSeconds * 1e3;
}
#endif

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
BENCHMARK(BM_RayCastBrute)->Unit(benchmark::kMillisecond);
#ifdef PLAYCORE_BENCH_BULLET
BENCHMARK(BM_RayCastBullet)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RayTreeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepCylinder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepPoint)->Unit(benchmark::kMillisecond);

}  // namespace
