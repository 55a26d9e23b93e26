// The hero team's frame: the formation slots of one leader with two
// followers (slots placed, scored, sorted, located and tested on the path
// graph and the sample's grounds), then both followers' FollowLeader (slot
// choice, path step, steering), reported as a ratio to one
// CKCellGrid::FindNearestFreeCell on the same node's grid, the two taking
// turns in one loop: "team_frame_over_free_cell" on the wall clock,
// "team_frame_over_free_cell_cpu" on the thread's CPU clock (bench/ratio.h).
// The graph is one 40 x 40-cell node over the sample's west floor.
//
// Expected: a handful of node locations, walkability and ground queries per
// slot (six slots) and one path-finder step per follower, so some tens of
// free-cell searches' worth.

#include <benchmark/benchmark.h>

#include "bench/game/fixed_clock.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

using TeamClock = BenchFixedClock;

// One node of 40 x 40 cells (x -40 to 0, z -10 to 30) on the floor, in its own service.
struct Graph {
  Graph() {
    InitEngineOnce();
    gfx = new playcore_test::GfxEngineScope();
    scope = new collision_world::ServiceScope();
    SetCellSize(1.0f);
    nav = new CKSrvPathFinding();
    nav->Init();
    node = new CKPFGraphNode();
    CKBox box;
    box.min = CKVector3{-40.0f, -1.0f, -10.0f};
    box.max = CKVector3{0.0f, 2.0f, 30.0f};
    node->m_Grid.Create(box, 40, 40);
    node->m_u16Index = 0;
    nav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    nav->m_ppNodes[0] = node;
    nav->m_u32NodeCount = 1;
    leaf = new CKQuadTreeLeaf();
    leaf->m_Indices.PushFront(reinterpret_cast<void*>(std::uintptr_t{0}));
    CKQuadTreeRoot& root = nav->m_Root;
    for (CKQuadTreeNode*& child : root.m_apChildren) child = leaf;
    root.m_i32SplitX = -20;
    root.m_i32SplitZ = 10;
    root.m_i32HalfX = root.m_i32HalfZ = 64;
    if (g_pYellowPages) g_pYellowPages->m_pSrvPathFinding = nav;
  }
  playcore_test::GfxEngineScope* gfx;
  collision_world::ServiceScope* scope;
  CKSrvPathFinding* nav;
  CKPFGraphNode* node;
  CKQuadTreeLeaf* leaf;
};

Graph& TheGraph() {
  static Graph* graph = new Graph();
  return *graph;
}

template <class T>
T* Allocated(std::size_t count) {
  T* array = static_cast<T*>(AllocMemory(sizeof(T) * count));
  for (std::size_t i = 0; i < count; ++i) array[i] = T{};
  return array;
}

// A team of three built by hand: hero 0 leads, 1 and 2 follow in a loose line behind it.
struct Team {
  Team() {
    team.m_u8Mode = 0;
    team.m_u8RecordCount = 3;
    team.m_u8SlotsPerLeader = 6;
    team.m_fLoadedRadius = 1.5f;
    team.m_fSlotHysteresis = 0.25f;
    team.m_fMaxSlotHeight = 1.0f;
    team.m_fMaxFreeDistance = 6.0f;
    team.m_u16FrontAngle = 90;
    team.m_ppHeroes = Allocated<CKHkHero*>(3);
    team.m_ppCurrentHeroNodes = Allocated<CKObject*>(3);
    team.m_ppOtherLeaderNodes = Allocated<CKObject*>(3);
    team.m_ppLeaderNodes = Allocated<CKObject*>(3);
    team.AfterLoad(kModeLevel);
    for (std::uint8_t i = 0; i < 3; ++i) {
      CKHkZqHero& hero = heroes[i];
      team.m_ppHeroes[i] = &hero;
      hero.m_team = &team;
      hero.m_teamIndex = i;
      hero.m_leaderIndex = 0;
      hero.m_playerSlot = i == 0 ? 0 : 255;
      auto value = [&](TuningValue v, float f) { hero.m_afTuningValues[static_cast<int>(v) - 1] = f; };
      value(TuningValue::Radius, 0.4f);
      value(TuningValue::FollowerNear, 2.5f);
      value(TuningValue::FollowerFar, 1.8f);
      value(TuningValue::FollowerStop, 0.3f);
      hero.m_pfMover.m_fRadius = 0.4f;
      hero.m_pathFinder.m_PlanningMover = hero.m_pfMover;
      hero.m_position = CKVector3{-20.0f, 0.001f, 10.0f - 2.0f * i};
      hero.m_facing = CKVector3{0.0f, 0.0f, 1.0f};
      hero.m_heading = 1.5707964f;
      hero.m_height = 1.6f;
      hero.SetGroundProbe(0.0f, 0.0f);
      hero.SearchGroundBelow();
      hero.m_pathFinder.StartFrom(hero.m_position);
    }
    team.OnRestart();
  }
  CKGrpZqHero team;
  CKHkZqHero heroes[3];
};

void BM_TeamFrame(benchmark::State& state) {
  Graph& graph = TheGraph();
  Team t;
  TeamClock clock;
  const CKVector3 from{-20.0f, 0.0f, 10.0f};
  CKVector3 found;
  std::uint32_t frame = 0;
  SetRatioCounter(
      state, "team_frame_over_free_cell", 200,
      [&] {
        clock.Advance();
        // The leader walks a slow square so the slots move.
        CKHkHero& leader = t.heroes[0];
        leader.m_position.x = -20.0f + static_cast<float>(frame++ % 100) * 0.05f;
        leader.m_pathFinder.StartFrom(leader.m_position);
        t.team.ComputeFormationSlots();
        for (int i = 1; i < 3; ++i) {
          t.heroes[i].m_speed = 1.0f;
          t.heroes[i].FollowLeader(&clock);
        }
        benchmark::DoNotOptimize(t.heroes[1].m_targetSpeed);
      },
      [&] {
        graph.node->m_Grid.FindNearestFreeCell(from, &found);
        benchmark::DoNotOptimize(found);
      });
}
BENCHMARK(BM_TeamFrame);

}  // namespace
