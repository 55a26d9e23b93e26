// The game hero's target search: FindTarget over 50 enemies of the enemy
// group in a 240-degree cone, best aligned, with the narrowing pass (a
// 20-degree narrow cone, several enemies nearly in line with the best),
// reported as a ratio to a plain loop over the same 50 positions computing
// the same horizontal distances, directions and dots and keeping the best, in
// the same run.
//
// Expected: the search walks the group's member list with a few virtual
// queries per enemy (kind, sector, can be hit) and keeps up to 50 entries for
// the narrowing pass over them, so a small multiple of the plain loop.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_zq_hero.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

struct BenchEnemy : CKHkZqEnemy {
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
};
struct BenchEnemyGroup : CKGrpZqEnemy {
  std::uint32_t GetFamily() const override { return kFamilyGroup; }
  std::uint32_t GetClassId() const override { return 94; }
  void DeletingDestructor(std::uint32_t) override {}
};

constexpr int kEnemies = 50;

struct Arena {
  Arena() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();
    game = new CKZqGameManager();
    group = new BenchEnemyGroup();
    game->m_apGroups[0] = group;
    if (g_pYellowPages) g_pYellowPages->m_pGameManager = game;
    // A fan of enemies ahead of the hero, every fifth nearly in line with the straight-ahead one.
    CKHook* next = nullptr;
    for (int i = kEnemies; i-- > 0;) {
      const float angle = i % 5 == 0 ? 0.002f * static_cast<float>(i) : -2.0f + 0.08f * static_cast<float>(i);
      const float r = 9.5f - 0.15f * static_cast<float>(i);
      enemies[i].m_Position = CKVector3{r * std::sin(angle), 0.0f, r * std::cos(angle)};
      enemies[i].m_pNextHook = next;
      next = &enemies[i];
    }
    group->m_pMembers = next;
    hero.m_position = CKVector3{0.0f, 0.0f, 0.0f};
    hero.m_wantedDirection = hero.m_facing = CKVector3{0.0f, 0.0f, 1.0f};
    hero.m_au16TuningAngles[0] = 20;  // the narrow cone
  }
  playcore_test::GfxEngineScope* gfx;
  CKZqGameManager* game;
  BenchEnemyGroup* group;
  BenchEnemy enemies[kEnemies];
  CKHkZqHero hero;
};

Arena& TheArena() {
  static Arena* arena = new Arena();
  return *arena;
}

void BM_FindTarget(benchmark::State& state) {
  Arena& a = TheArena();
  const float radius = 10.0f, cone = 240.0f;
  const float h = std::cos(cone * 0.5f * 3.14159265f / 180.0f);
  CKObject* found = nullptr;
  std::int32_t plainBest = -1;
  SetRatioCounter(
      state, "find_target_over_plain_loop", 200,
      [&] {
        found = a.hero.FindTarget(radius, cone, nullptr, CKHkZqHero::TargetOptions{}, nullptr);
        benchmark::DoNotOptimize(found);
      },
      [&] {
        float bestDot = h;
        plainBest = -1;
        for (int i = 0; i < kEnemies; ++i) {
          const CKVector3& p = a.enemies[i].m_Position;
          const float dx = p.x - a.hero.m_position.x, dz = p.z - a.hero.m_position.z;
          const float d2 = dx * dx + dz * dz;
          if (!(d2 < radius * radius)) continue;
          const float length = std::sqrt(d2);
          const float dot = length > 0.0f ? (dx * a.hero.m_wantedDirection.x + dz * a.hero.m_wantedDirection.z) / length : 0.0f;
          if (dot > bestDot) {
            bestDot = dot;
            plainBest = i;
          }
        }
        benchmark::DoNotOptimize(plainBest);
      });
  state.counters["found"] = found ? 1.0 : 0.0;
}
BENCHMARK(BM_FindTarget);

}  // namespace
