// One hero's movement step (wall sweep, confinement, ground step) on the
// sample's level 1 (its sectors' grounds and wall as the sample writes them:
// the floors, the 2-high wall along z = -8, the 0.3 step, the slope and the
// hole with its drop edges), reported as a ratio to one FindGround call in the
// same run; and three heroes over 1,000 frames. The heroes walk slowly turning
// circles around the step and start again on it when they leave the region or
// fall.
//
// Expected: a step is one cylinder sweep (gather + passes over the gathered
// edges), at most two ground queries and at most one edge crossing, so a few
// FindGround calls' worth; three heroes over 1,000 frames scale linearly.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/game/fixed_clock.h"
#include "bench/game/sample_collision.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "game/hero/hk_zq_hero.h"
#include "physics/collision/srv_collision.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

using FixedClock = BenchFixedClock;

struct World {
  World() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();
    scope = new collision_world::ServiceScope();
    builder = new collision_world::Builder();
    bench_game::BuildSampleSectorsZeroAndOne(*builder);
  }
  ~World() {
    delete builder;
    delete scope;
    delete gfx;
  }
  playcore_test::GfxEngineScope* gfx;
  collision_world::ServiceScope* scope;
  collision_world::Builder* builder;
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void Tune(CKHkZqHero* hero, float x, float z) {
  auto value = [&](TuningValue v, float f) { hero->m_afTuningValues[static_cast<int>(v) - 1] = f; };
  auto byte = [&](TuningByte b, std::uint8_t v) { hero->m_au8TuningBytes[static_cast<int>(b) - 1] = v; };
  value(TuningValue::StepTolerance, 0.45f);
  value(TuningValue::DefaultHeight, 1.6f);
  value(TuningValue::WallSweepHeight, 0.35f);
  value(TuningValue::DropLimit, 5.0f);
  byte(TuningByte::CanJump, 1);
  byte(TuningByte::WallFriction, 50);
  byte(TuningByte::RefuseDrops, 1);
  hero->m_height = 1.6f;
  hero->m_wallRadius = 0.4f;
  hero->m_position = hero->m_previousPosition = CKVector3{x, 0.001f, z};
  hero->SetGroundProbe(0.0f, 0.0f);
  hero->SearchGroundBelow();
}

// The region the heroes walk: x from -38 to -2 (up to the hole), z from -7 (the wall) to 11.
constexpr float kCentreX = -20.0f, kCentreZ = 2.0f;

// The locomotion part of a movement step: a walk of 6 a second along a slowly turning heading.
void Step(CKHkZqHero* hero, FixedClock* clock) {
  hero->m_heading = std::fmod(hero->m_heading + 0.01f, 6.2831853f);
  hero->m_facing = CKVector3{std::cos(hero->m_heading), 0.0f, std::sin(hero->m_heading)};
  hero->m_speed = 6.0f;
  const float d = hero->m_speed * clock->GetFrameLength();
  CKVector3 move{hero->m_facing.x * d, 0.0f, hero->m_facing.z * d};
  CKVector3 target{hero->m_position.x + move.x, hero->m_position.y, hero->m_position.z + move.z};
  hero->SweepWalls(&move, &target, CKVector3{0.0f, 0.0f, 0.0f}, true);
  hero->ConfineToWalkable(clock, &move, &target);
  hero->SetGroundProbe(move.y, hero->m_speed);
  hero->StepOnGround(clock, &target);
  if (hero->IsAirborne() || std::fabs(hero->m_position.x - kCentreX) > 18.0f || std::fabs(hero->m_position.z - kCentreZ) > 9.0f) {
    hero->W(0) = 0;
    hero->m_position = CKVector3{-25.0f, 0.301f, 0.0f};  // on the step
    hero->m_ground.Reset();
    hero->SearchGroundBelow();
  }
}

void BM_HeroMovementStep(benchmark::State& state) {
  TheWorld();
  CKHkZqHero hero;
  Tune(&hero, -35.0f, 5.0f);
  FixedClock clock;
  CKGroundContact contact;
  CKGroundProbe probe;
  probe.m_fNearHeight = 0.45f;
  probe.m_fFarHeight = 1.6f;
  const CKVector3 point{-35.0f, 0.5f, 5.0f};
  CKSrvCollision* collision = CKSrvCollision::Get();
  SetRatioCounter(
      state, "step_over_find_ground", 1000,
      [&] {
        clock.Advance();
        Step(&hero, &clock);
      },
      [&] {
        contact.Reset();
        collision->FindGround(&probe, &contact, &point, 1);
        benchmark::DoNotOptimize(contact.m_u32State);
      });
}

void BM_ThreeHeroesThousandFrames(benchmark::State& state) {
  TheWorld();
  CKHkZqHero heroes[3];
  for (int i = 0; i < 3; ++i) Tune(&heroes[i], -35.0f + 5.0f * i, 5.0f - 3.0f * i);
  FixedClock clock;
  for (auto _ : state) {
    for (int frame = 0; frame < 1000; ++frame) {
      clock.Advance();
      for (CKHkZqHero& hero : heroes) Step(&hero, &clock);
    }
    benchmark::DoNotOptimize(heroes[0].m_position.x);
  }
}

}  // namespace

BENCHMARK(BM_HeroMovementStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeHeroesThousandFrames)->Unit(benchmark::kMillisecond);
