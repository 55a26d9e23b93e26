// One projectile service StepAll over four ballistic projectile types of 255
// projectiles each (1,020 in flight, land mode with the ground test on, over a
// flat ground, no collision spheres and no effects), reported as a ratio to a
// plain loop integrating the same 1,020 points with the same drag and
// gravity, the two taking turns in one loop: "step_all_over_plain" on the wall
// clock, "step_all_over_plain_cpu" on the thread's CPU clock (bench/ratio.h).
// Both restart their points every 600 frames, before anything lands.
//
// Expected: each projectile costs five virtual calls, one ground query and
// the node placement against the plain loop's few multiplications, so the
// ratio is large; the ground query dominates.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/projectile_ballistic.h"
#include "game/enemies/srv_projectiles.h"
#include "render/sg_hierarchy.h"
#include "tests/support/ballistic_kwn_writer.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/list_refs.h"

namespace {

constexpr std::uint32_t kBenchTypes = 4;
constexpr std::uint32_t kBenchPool = 255;
constexpr std::uint32_t kBenchRestartFrames = 600;
constexpr float kBenchGravity = 9.81f;
constexpr float kBenchDrag = 0.1f;
constexpr float kBenchDt = 1.0f / 60.0f;

struct BenchPoint {
  CKVector3 position, direction;
  float speed;
};

// Where projectile i of type t starts, and how.
BenchPoint BenchStart(std::uint32_t t, std::uint32_t i) {
  const float x = -100.0f + 0.78f * static_cast<float>(i), z = -60.0f + 40.0f * static_cast<float>(t);
  return BenchPoint{CKVector3{x, 500.0f, z}, CKVector3{0.6f, 0.8f, 0.0f}, 20.0f};
}

struct BallisticWorld {
  BallisticWorld() {
    InitEngineOnce();
    gfx = std::make_unique<playcore_test::GfxEngineScope>();
    collision = std::make_unique<collision_world::ServiceScope>();
    formerCollision = g_pYellowPages->m_pSrvCollision;
    g_pYellowPages->m_pSrvCollision = collision->Get();
    ground = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 256.0f);
    nodes = std::make_unique<CSGBranch[]>(kBenchTypes * kBenchPool);
    kwn::KwnBytes list;
    list.U8(kBenchTypes);
    for (std::uint32_t t = 0; t < kBenchTypes; ++t) {
      types[t] = std::make_unique<CKProjectileTypeBallisticPFX>();
      kwn::BallisticRecord record;
      record.values[0] = kBenchGravity;
      record.values[2] = kBenchDrag;
      for (std::uint32_t i = 0; i < kBenchPool; ++i) record.nodes.push_back(refs.Name(&nodes[t * kBenchPool + i]));
      playcore_test::ByteStream stream;
      const kwn::Bytes bytes = kwn::BallisticRecordBytes(record);
      if (!stream.Open(bytes, &refs) || types[t]->Load(&stream.m_Stream, kModeLevel) != 1) return;
      list.Ref(refs.Name(types[t].get()));
    }
    service = std::make_unique<CKSrvProjectiles>();
    playcore_test::ByteStream stream;
    const kwn::Bytes bytes = list.Take();
    if (!stream.Open(bytes, &refs) || service->Load(&stream.m_Stream, kModeLevel) != 1) return;
    points.resize(kBenchTypes * kBenchPool);
    Restart();
    built = service->GetTypeCount() == kBenchTypes;
  }
  ~BallisticWorld() {
    service.reset();
    for (auto& type : types) type.reset();
    ground.reset();
    g_pYellowPages->m_pSrvCollision = formerCollision;
    collision.reset();
  }
  void Restart() {
    for (std::uint32_t t = 0; t < kBenchTypes; ++t) {
      while (types[t]->GetActiveCount() > 0) types[t]->Remove(0);
      for (std::uint32_t i = 0; i < kBenchPool; ++i) {
        const BenchPoint p = BenchStart(t, i);
        types[t]->Launch(p.position, p.direction, p.speed, nullptr, nullptr);
        points[t * kBenchPool + i] = p;
      }
    }
  }
  std::uint32_t Active() const {
    std::uint32_t n = 0;
    for (const auto& type : types) n += type->GetActiveCount();
    return n;
  }

  std::unique_ptr<playcore_test::GfxEngineScope> gfx;
  std::unique_ptr<collision_world::ServiceScope> collision;
  CKService* formerCollision = nullptr;
  std::unique_ptr<collision_world::FlatCollisionGround> ground;
  std::unique_ptr<CSGBranch[]> nodes;
  std::unique_ptr<CKProjectileTypeBallisticPFX> types[kBenchTypes];
  std::unique_ptr<CKSrvProjectiles> service;
  playcore_test::ListRefs refs;
  std::vector<BenchPoint> points;
  bool built = false;
};

void BM_BallisticStepAll(benchmark::State& state) {
  BallisticWorld world;
  if (!world.built) {
    state.SkipWithError("the projectile types did not load");
    return;
  }
  std::uint32_t stepped = 0, integrated = 0;
  bool allFlew = true;
  SetRatioCounter(
      state, "step_all_over_plain", 1,
      [&]() {
        if (++stepped % kBenchRestartFrames == 0) world.Restart();
        world.service->StepAll(kBenchDt);
        allFlew = allFlew && world.Active() == kBenchTypes * kBenchPool;
      },
      [&]() {
        if (++integrated % kBenchRestartFrames == 0)
          for (std::uint32_t k = 0; k < world.points.size(); ++k)
            world.points[k] = BenchStart(k / kBenchPool, k % kBenchPool);
        for (BenchPoint& p : world.points) {
          p.speed -= kBenchDrag * p.speed * kBenchDt;
          CKVector3 v{p.direction.x * p.speed, p.direction.y * p.speed - kBenchGravity * kBenchDt,
                      p.direction.z * p.speed};
          p.position = CKVector3{p.position.x + v.x * kBenchDt, p.position.y + v.y * kBenchDt,
                                 p.position.z + v.z * kBenchDt};
          p.speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
          if (p.speed > 0.0f) p.direction = CKVector3{v.x / p.speed, v.y / p.speed, v.z / p.speed};
        }
        benchmark::DoNotOptimize(world.points.data());
      });
  if (!allFlew) state.SkipWithError("a projectile ended during the run");
}
BENCHMARK(BM_BallisticStepAll);

}  // namespace
