// 50 soldiers' full update in one frame with two heroes: contacts, the hit reaction, the decision
// (target scan over both heroes, band choice, the group's permission, the cyclic attack scan with
// its height, facing, band and path tests), the state step and the animation channels, each
// soldier put back into its approach and thinking on every frame ("chosen" counts those that
// went into a run-up). Reported as a ratio to a plain loop over the same 50 positions doing the
// decision's distance, height and facing tests, in the same run.
//
// Expected: each update goes through a dozen virtual slots, the group's and the game manager's
// look-ups and the attack table twice, so some tens of times the plain loop's few multiplies.
// Without a collision service the path check answers at once: the sweep is measured with the
// collision benchmarks.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_zq_hero.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

constexpr int kSoldiers = 50;
constexpr float kSoldierFrame = 1.0f / 60.0f;

class SoldierClock : public CKClock {
 public:
  SoldierClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
    m_afStep[0] = kSoldierFrame;
  }
  float GetTime() override { return 0.0f; }
};

// A soldier that fights the two heroes of the bench.
struct BenchSoldier : CKHkZqEnemy {
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  std::uint32_t GetFightHeroCount() override { return 2; }
  CKObject* GetFightHero(std::uint32_t index) override { return index < 2 ? m_apHeroes[index] : nullptr; }
  bool WasDrawnLastFrame() override { return true; }
  CKHkZqHero* m_apHeroes[2] = {};
};
struct BenchSoldierGroup : CKGrpZqEnemy {
  std::uint32_t GetFamily() const override { return kFamilyGroup; }
  std::uint32_t GetClassId() const override { return 94; }
  void DeletingDestructor(std::uint32_t) override {}
};

struct Courtyard {
  Courtyard() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();
    game = new CKZqGameManager();
    group = new BenchSoldierGroup();
    zone = new CKZqFightZoneCpnt();
    zone->m_u32MaxAttackers = 100;  // every soldier is let through to its attack scan
    for (std::uint32_t& most : zone->m_au32MaxKindAttackers) most = 100;
    group->m_pComponent = zone;
    game->m_apGroups[0] = group;
    if (g_pYellowPages) g_pYellowPages->m_pGameManager = game;

    data.m_fDecisionPeriod = 0.5f;
    const float ranges[3] = {2.5f, 6.0f, 12.0f};
    const float approaches[3] = {1.2f, 4.0f, 8.0f};
    for (std::uint32_t b = 0; b < 3; ++b) {
      data.m_afAttackRanges[b] = ranges[b];
      data.m_afApproachDistances[b] = approaches[b];
    }
    std::vector<CKEnemyAttack> attacks(4);
    for (std::size_t i = 0; i < attacks.size(); ++i) attacks[i].m_u8Band = static_cast<std::uint8_t>(i % 3);
    data.SetAttacks(attacks.data(), static_cast<std::uint32_t>(attacks.size()));
    data.m_u32AttackCount = static_cast<std::uint32_t>(attacks.size());

    heroes[0].m_position = CKVector3{0.0f, 0.0f, 0.0f};
    heroes[1].m_position = CKVector3{3.0f, 0.5f, 1.0f};
    for (int i = 0; i < kSoldiers; ++i) {
      BenchSoldier& s = soldiers[i];
      const float angle = 0.1257f * static_cast<float>(i);
      const float r = 1.5f + 0.2f * static_cast<float>(i % 10);
      s.m_Position = CKVector3{r * std::sin(angle), 0.0f, r * std::cos(angle)};
      s.m_fHeading = angle + 3.14159265f;  // facing the first hero
      s.m_pEnemyData = &data;
      s.m_AttackCooldowns.assign(attacks.size(), 0.0f);
      s.m_MemberRecord.m_vTargetPosition = s.m_Position;
      s.m_MemberRecord.m_vTargetDirection = CKVector3{0.0f, 0.0f, 1.0f};
      s.m_u8State = 1;
      s.m_apHeroes[0] = &heroes[0];
      s.m_apHeroes[1] = &heroes[1];
      positions.push_back(s.m_Position);
      facings.push_back(CKVector3{std::sin(s.m_fHeading), 0.0f, std::cos(s.m_fHeading)});
    }
  }
  playcore_test::GfxEngineScope* gfx;
  CKZqGameManager* game;
  BenchSoldierGroup* group;
  CKZqFightZoneCpnt* zone;
  CKZqEnemyCpnt data;
  CKHkZqHero heroes[2];
  BenchSoldier soldiers[kSoldiers];
  std::vector<CKVector3> positions;
  std::vector<CKVector3> facings;
};

Courtyard& TheCourtyard() {
  static Courtyard* courtyard = new Courtyard();
  return *courtyard;
}

void BM_SoldierUpdate(benchmark::State& state) {
  Courtyard& c = TheCourtyard();
  SoldierClock frame;
  std::uint32_t chosen = 0;
  std::uint32_t plainChosen = 0;
  SetRatioCounter(
      state, "soldier_update_over_plain", 200,
      [&] {
        chosen = 0;
        for (BenchSoldier& s : c.soldiers) {
          // Back to the approach, so every soldier decides again rather than running up or striking.
          if (s.m_u8State != 1) s.ChangeState(1, &frame);
          s.m_fThinkTimer = 0.0f;
          s.Update(&frame);
          chosen += s.m_u8State == 12;  // an attack chosen goes straight into its run-up
        }
        benchmark::DoNotOptimize(chosen);
      },
      [&] {
        plainChosen = 0;
        for (int i = 0; i < kSoldiers; ++i) {
          const CKVector3& p = c.positions[i];
          float best = 3.4028235e38f;
          CKVector3 target{0.0f, 0.0f, 0.0f};
          for (int h = 1; h >= 0; --h) {
            const CKVector3& at = c.heroes[h].m_position;
            const float dx = at.x - p.x, dy = at.y - p.y, dz = at.z - p.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d < best) {
              best = d;
              target = at;
            }
          }
          const float dx = target.x - p.x, dz = target.z - p.z;
          const float flat = std::sqrt(dx * dx + dz * dz);
          const float dot = flat > 0.0f ? (dx * c.facings[i].x + dz * c.facings[i].z) / flat : 0.0f;
          plainChosen += std::fabs(target.y - p.y) <= 2.0f && best < 2.5f && dot > 0.85f;
        }
        benchmark::DoNotOptimize(plainChosen);
      });
  state.counters["chosen"] = static_cast<double>(chosen);
  state.counters["plain_chosen"] = static_cast<double>(plainChosen);
}
BENCHMARK(BM_SoldierUpdate);

}  // namespace
