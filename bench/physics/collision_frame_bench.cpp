// One frame of the collision service: 100 active plain pairs of mixed shapes
// (half of them touching, each with an owner that hears 0x300) and 50
// colliding projectile spheres against 20 groups of 4 (a guard and three
// members; a quarter of the spheres inside a guard). Reports frames a second
// and frame_over_plain_tests: the frame's time over the time of calling the
// same pair tests in a plain loop over the same pairs (the pair tree, the
// pools, the reports and the messages are the difference).
//
// Expected: linear in the pairs visited (group heads and guards prune their
// members), and no allocation per frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

using collision_world::Shape;

class Listener : public CKObject {
  K_CLASS(Listener, CKObject, kFamilyLogic, 3951)
 public:
  std::int32_t HandleMessage(std::uint16_t, void* payload) override {
    benchmark::DoNotOptimize(payload);
    return 0;
  }
};

constexpr int kPairs = 100, kGroups = 20, kSpheres = 50;

struct FrameWorld {
  FrameWorld() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();
    scope = new collision_world::ServiceScope();
    builder = new collision_world::Builder();
    service = scope->Get();
    listener = builder->Own(new Listener());
    kwn::CollisionServiceLayout layout;
    layout.owners = {builder->RefOf(listener)};
    // Mixed pairs along x, 10 apart; every other pair touches.
    for (int i = 0; i < kPairs; ++i) {
      const float x = 10.0f * static_cast<float>(i), gap = (i % 2) ? 5.0f : 1.2f;
      Shape a, b;
      switch (i % 6) {
        case 0: a = collision_world::Sphere(x, 0, 0, 1); b = collision_world::Sphere(x + gap, 0, 0, 1); break;
        case 1: a = collision_world::BoxVolume(x, 0, 0, 1, 2); b = collision_world::Sphere(x + gap + 0.5f, 0, 0, 1); break;
        case 2: a = collision_world::Obb(x, 0, 0, 1, 1, 1, 2, 30); b = collision_world::BoxVolume(x + gap + 0.8f, 0, 0, 1, 2); break;
        case 3: a = collision_world::Cylinder(x, 0, 0, 1, 1, 1.5f); b = collision_world::Sphere(x + gap + 0.5f, 0, 0, 1); break;
        case 4: a = collision_world::MovingSphere(x + gap + 3, 0, 0, 1, -4, 0, 0); b = collision_world::BoxVolume(x, 0, 0, 1, 2); break;
        default: a = collision_world::BoxVolume(x, 0, 0, 1, 2); b = collision_world::MovingBox(x + gap + 4, 0, 0, 1, 2, -4, 0, 0); break;
      }
      CKBoundingVolume* first = builder->Volume(a);
      CKBoundingVolume* second = builder->Volume(b);
      pairs.push_back({first, second});
      kwn::VolumePairRecord pair;
      pair.flags = 0x4;
      pair.first = builder->RefOf(first);
      pair.second = builder->RefOf(second);
      pair.firstOwner = pair.secondOwner = 0;
      pair.priority = static_cast<std::uint8_t>(i % 7);
      layout.pairs.push_back(pair);
    }
    // Groups at z = 100, 10 apart along x: a guard of radius 3 and three unit members.
    for (int g = 0; g < kGroups; ++g) {
      const float x = 10.0f * static_cast<float>(g);
      std::vector<KwnObjectRef> group;
      for (int m = 0; m < 4; ++m) {
        CKBoundingVolume* v = builder->Volume(m == 0 ? collision_world::Sphere(x, 0, 100, 3)
                                                     : collision_world::Sphere(x - 2.0f + 2.0f * (m - 1), 0, 100, 1));
        v->m_pOwner = listener;
        service->ActivateCollidingVolume(v);
        members.push_back(v);
        group.push_back(builder->RefOf(v));
      }
      layout.groups.push_back(group);
    }
    kwn::ChainInactive(&layout);
    builder->LoadInto(service, kwn::WriteCollisionServiceLayout(layout));
    for (const auto& [first, second] : pairs) {
      service->ActivateVolume(first);
      service->ActivateVolume(second);
    }
    for (int s = 0; s < kSpheres; ++s) {
      // A quarter inside a guard, the rest far beyond the groups.
      const float x = s % 4 == 0 ? 10.0f * static_cast<float>(s / 4 % kGroups) : 1000.0f + 10.0f * s;
      collision_world::Builder::MoveNode(service->GetSphere(static_cast<std::uint32_t>(s)), x, 0, 100);
      CKDynBSphereProjectile* sphere = service->TakeProjectileSphere();
      sphere->m_fRadius = 1.0f;
      sphere->m_pOwner = listener;
      service->ActivateCollidingVolume(sphere);
      spheres.push_back(sphere);
    }
    clock.Run();
    service->Update(&clock);  // the first frame builds the active list
  }

  // The same tests as the frame, without the tree, the pools or the reports.
  int PlainTests() {
    CKVolumeContact contact;
    int hits = 0;
    for (const auto& [first, second] : pairs)
      hits += service->GetPairTest(first->GetShapeType(), second->GetShapeType())(first, second, &contact);
    for (CKDynBSphereProjectile* sphere : spheres)
      for (int g = 0; g < kGroups; ++g) {
        CKBoundingVolume* guard = members[4 * g];
        if (!service->GetPairTest(sphere->GetShapeType(), guard->GetShapeType())(sphere, guard, &contact)) continue;
        for (int m = 1; m < 4; ++m) {
          CKBoundingVolume* member = members[4 * g + m];
          hits += service->GetPairTest(sphere->GetShapeType(), member->GetShapeType())(sphere, member, &contact);
        }
      }
    return hits;
  }

  playcore_test::GfxEngineScope* gfx = nullptr;
  collision_world::ServiceScope* scope = nullptr;
  collision_world::Builder* builder = nullptr;
  CKSrvCollision* service = nullptr;
  Listener* listener = nullptr;
  CKClock clock;
  std::vector<std::pair<CKBoundingVolume*, CKBoundingVolume*>> pairs;
  std::vector<CKBoundingVolume*> members;
  std::vector<CKDynBSphereProjectile*> spheres;
};

FrameWorld& TheFrameWorld() {
  static FrameWorld* world = new FrameWorld();  // kept for the program's life
  return *world;
}

void BM_CollisionFrame(benchmark::State& state) {
  FrameWorld& world = TheFrameWorld();
  using Clock = std::chrono::steady_clock;
  constexpr int kRepeats = 100;
  double frameSeconds = 0.0, plainSeconds = 0.0;
  int hits = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRepeats; ++i) world.service->Update(&world.clock);
    const auto t1 = Clock::now();
    for (int i = 0; i < kRepeats; ++i) hits += world.PlainTests();
    const auto t2 = Clock::now();
    frameSeconds += std::chrono::duration<double>(t1 - t0).count();
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(hits);
  const double frames = static_cast<double>(state.iterations()) * kRepeats;
  state.counters["frames_per_second"] = frameSeconds > 0.0 ? frames / frameSeconds : 0.0;
  state.counters["frame_over_plain_tests"] = plainSeconds > 0.0 ? frameSeconds / plainSeconds : 0.0;
}

}  // namespace

BENCHMARK(BM_CollisionFrame)->Unit(benchmark::kMillisecond);
