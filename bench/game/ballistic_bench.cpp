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
#include "physics/collision/srv_collision.h"
#include "render/sg_hierarchy.h"
#include "tests/support/ballistic_kwn_writer.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/list_refs.h"

namespace {

constexpr std::uint32_t kBallisticBenchTypes = 4;
constexpr std::uint32_t kBallisticBenchPool = 255;
constexpr std::uint32_t kBallisticBenchRestart = 600;
constexpr float kBallisticBenchGravity = 9.81f;
constexpr float kBallisticBenchDrag = 0.1f;
constexpr float kBallisticBenchDt = 1.0f / 60.0f;

struct BallisticBenchPoint {
  CKVector3 position, direction;
  float speed;
};

// Where projectile i of type t starts, and how.
BallisticBenchPoint BallisticBenchStart(std::uint32_t t, std::uint32_t i) {
  const float x = -100.0f + 0.78f * static_cast<float>(i), z = -60.0f + 40.0f * static_cast<float>(t);
  return BallisticBenchPoint{CKVector3{x, 500.0f, z}, CKVector3{0.6f, 0.8f, 0.0f}, 20.0f};
}

struct BallisticWorld {
  BallisticWorld() {
    InitEngineOnce();
    gfx = std::make_unique<playcore_test::GfxEngineScope>();
    collision = std::make_unique<collision_world::ServiceScope>();
    formerCollision = g_pYellowPages->m_pSrvCollision;
    g_pYellowPages->m_pSrvCollision = collision->Get();
    ground = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 256.0f);
    nodes = std::make_unique<CSGBranch[]>(kBallisticBenchTypes * kBallisticBenchPool);
    kwn::KwnBytes list;
    list.U8(kBallisticBenchTypes);
    for (std::uint32_t t = 0; t < kBallisticBenchTypes; ++t) {
      types[t] = std::make_unique<CKProjectileTypeBallisticPFX>();
      kwn::BallisticRecord record;
      record.values[0] = kBallisticBenchGravity;
      record.values[2] = kBallisticBenchDrag;
      for (std::uint32_t i = 0; i < kBallisticBenchPool; ++i) record.nodes.push_back(refs.Name(&nodes[t * kBallisticBenchPool + i]));
      playcore_test::ByteStream stream;
      const kwn::Bytes bytes = kwn::BallisticRecordBytes(record);
      if (!stream.Open(bytes, &refs) || types[t]->Load(&stream.m_Stream, kModeLevel) != 1) return;
      list.Ref(refs.Name(types[t].get()));
    }
    service = std::make_unique<CKSrvProjectiles>();
    playcore_test::ByteStream stream;
    const kwn::Bytes bytes = list.Take();
    if (!stream.Open(bytes, &refs) || service->Load(&stream.m_Stream, kModeLevel) != 1) return;
    points.resize(kBallisticBenchTypes * kBallisticBenchPool);
    Restart();
    built = service->GetTypeCount() == kBallisticBenchTypes;
  }
  ~BallisticWorld() {
    service.reset();
    for (auto& type : types) type.reset();
    ground.reset();
    g_pYellowPages->m_pSrvCollision = formerCollision;
    collision.reset();
  }
  void Restart() {
    for (std::uint32_t t = 0; t < kBallisticBenchTypes; ++t) {
      while (types[t]->GetActiveCount() > 0) types[t]->Remove(0);
      for (std::uint32_t i = 0; i < kBallisticBenchPool; ++i) {
        const BallisticBenchPoint p = BallisticBenchStart(t, i);
        types[t]->Launch(p.position, p.direction, p.speed, nullptr, nullptr);
        points[t * kBallisticBenchPool + i] = p;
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
  std::unique_ptr<CKProjectileTypeBallisticPFX> types[kBallisticBenchTypes];
  std::unique_ptr<CKSrvProjectiles> service;
  playcore_test::ListRefs refs;
  std::vector<BallisticBenchPoint> points;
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
        if (++stepped % kBallisticBenchRestart == 0) world.Restart();
        world.service->StepAll(kBallisticBenchDt);
        allFlew = allFlew && world.Active() == kBallisticBenchTypes * kBallisticBenchPool;
      },
      [&]() {
        if (++integrated % kBallisticBenchRestart == 0)
          for (std::uint32_t k = 0; k < world.points.size(); ++k)
            world.points[k] = BallisticBenchStart(k / kBallisticBenchPool, k % kBallisticBenchPool);
        for (BallisticBenchPoint& p : world.points) {
          p.speed -= kBallisticBenchDrag * p.speed * kBallisticBenchDt;
          CKVector3 v{p.direction.x * p.speed, p.direction.y * p.speed - kBallisticBenchGravity * kBallisticBenchDt,
                      p.direction.z * p.speed};
          p.position = CKVector3{p.position.x + v.x * kBallisticBenchDt, p.position.y + v.y * kBallisticBenchDt,
                                 p.position.z + v.z * kBallisticBenchDt};
          p.speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
          if (p.speed > 0.0f) p.direction = CKVector3{v.x / p.speed, v.y / p.speed, v.z / p.speed};
        }
        benchmark::DoNotOptimize(world.points.data());
      });
  if (!allFlew) state.SkipWithError("a projectile ended during the run");
}
BENCHMARK(BM_BallisticStepAll);

}  // namespace
