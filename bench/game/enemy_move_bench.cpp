// Enemy movement over a 32 x 32 cell navigation node with a wall every fourth
// column (gaps every eighth row), 50 enemies in a 10 x 5 block 1.1 m apart
// (each within its neighbours' avoidance reach of 1.2 m), each walking to the
// mirror point of its place:
//   "move_steps_over_plain": the 50 movement steps of one frame (obstacle
//     repulsion over each enemy's 2 x 2 cell window, the avoidance push read
//     from its record, the path control calls to its path follower, speed,
//     turn and translation), against a plain loop doing the steering vector
//     arithmetic (goal vector, push, clamp, translation) over the same 50
//     records;
//   "avoidance_over_plain": one avoidance pass over the 50 records (1,225
//     pairs, each record's position read from its scene node), against a
//     plain loop doing the same pair arithmetic over an array of positions.
// Both take turns with their plain loops in one run (bench/ratio.h); the
// enemies start from their places again at every call.
//
// Expected: the steps locate each enemy in the graph and read its window's
// cells, and the follower locates its target again: tens of times the plain
// arithmetic. The avoidance pass does the plain loop's work plus the node and
// stamp reads: about 1 to 2.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "game/enemies/move_cpnt.h"
#include "game/mechanisms/srv_avoidance.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/renderer.h"
#include "render/sg_movable.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

constexpr std::uint32_t kEnemies = 50;
constexpr float kFrame = 1.0f / 60.0f;

struct Enemy {
  CKVector3 home{0.0f, 0.0f, 0.0f};
  CKVector3 goal{0.0f, 0.0f, 0.0f};
  CKVector3 position{0.0f, 0.0f, 0.0f};
  CKVector3 velocity{0.0f, 0.0f, 0.0f};
  float heading = 0.0f;
  CKAvoidanceRecord record;
  std::unique_ptr<CKPathFindingCpnt> follower;
  std::unique_ptr<CSGMovable> node;
};

struct EnemyWorld {
  EnemyWorld() {
    InitEngineOnce();
    gfx = std::make_unique<playcore_test::GfxEngineScope>();
    formerNav = g_pYellowPages->m_pSrvPathFinding;
    formerAvoidance = g_pYellowPages->m_pSrvAvoidance;
    SetCellSize(1.0f);
    nav = std::make_unique<CKSrvPathFinding>();
    nav->Init();
    avoidance = std::make_unique<CKSrvAvoidance>();
    node = std::make_unique<CKPFGraphNode>();
    CKBox box;
    box.min = CKVector3{0.0f, 0.0f, 0.0f};
    box.max = CKVector3{32.0f, 2.0f, 32.0f};
    node->m_Grid.Create(box, 32, 32);
    for (std::uint32_t x = 3; x < 32; x += 4)
      for (std::uint32_t z = 0; z < 32; ++z)
        if (z % 8 != 0) node->m_Grid.SetCell(x, z, 7);
    nav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    nav->m_ppNodes[0] = node.get();
    nav->m_u32NodeCount = 1;
    leaf = std::make_unique<CKQuadTreeLeaf>();
    leaf->m_Indices.PushFront(reinterpret_cast<void*>(std::uintptr_t{0}));
    for (CKQuadTreeNode*& child : nav->m_Root.m_apChildren) child = leaf.get();
    nav->m_Root.m_i32HalfX = nav->m_Root.m_i32HalfZ = 64;

    move.m_fStepLength = 0.5f;
    move.m_fAvoidanceRadius = 0.4f;
    move.m_fWalkAnimLength = move.m_fRunAnimLength = move.m_fStrafeAnimLength = 1.5f;
    move.m_fRunSpeed = 4.0f, move.m_fWalkSpeed = 2.0f, move.m_fSlowSpeed = 1.0f;
    move.m_fRunAcceleration = 8.0f, move.m_fWalkAcceleration = 4.0f, move.m_fSlowAcceleration = 2.0f;
    move.m_fRunTurnRate = 4.0f, move.m_fWalkTurnRate = 3.0f, move.m_fSlowTurnRate = 2.0f;
    move.m_fMinimumDrive = 0.1f, move.m_fWalkDrive = 0.5f;
    move.m_fTurnSlowdownAngle = 1.5f, move.m_fStartTurnAngle = 1.0f;
    move.m_fArrivalRadius = 1.0f, move.m_fRunDistance = 3.0f, move.m_fReplanDistance = 2.0f;
    move.m_fObstacleWeight = 1.0f, move.m_fAvoidanceWeight = 0.8f, move.m_fGoalWeight = 1.0f;

    for (std::uint32_t i = 0; i < kEnemies; ++i) {
      Enemy& e = enemies[i];
      e.home = CKVector3{2.2f + 1.1f * static_cast<float>(i % 10), 0.0f, 6.3f + 1.1f * static_cast<float>(i / 10)};
      e.goal = CKVector3{32.0f - e.home.x, 0.0f, 32.0f - e.home.z};
      e.follower = std::make_unique<CKPathFindingCpnt>();
      e.follower->m_PlanningMover.m_fRadius = 0.3f;
      e.follower->m_u32Status = CKPathFindingCpnt::kStatusTarget;
      e.node = std::make_unique<CSGMovable>();
      collision_world::Builder::MoveNode(e.node.get(), e.home.x, e.home.y, e.home.z);
      e.record.m_fRadius = 0.4f;
      e.record.m_fWeight = 1.0f + static_cast<float>(i % 3);
      e.record.m_pNode = e.node.get();
      avoidance->Register(&e.record);
      positions.push_back(e.home);
    }
    // The pushes the steps read.
    avoidance->ComputePushes(GetRenderFrameStamp());
  }
  ~EnemyWorld() {
    nav->m_Root.ReleaseData();
    nav->Shutdown();
    avoidance.reset();
    nav.reset();
    g_pYellowPages->m_pSrvPathFinding = formerNav;
    g_pYellowPages->m_pSrvAvoidance = formerAvoidance;
  }

  std::unique_ptr<playcore_test::GfxEngineScope> gfx;
  CKService* formerNav = nullptr;
  CKService* formerAvoidance = nullptr;
  std::unique_ptr<CKSrvPathFinding> nav;
  std::unique_ptr<CKSrvAvoidance> avoidance;
  std::unique_ptr<CKPFGraphNode> node;
  std::unique_ptr<CKQuadTreeLeaf> leaf;
  CKHkMoveCpnt move;
  CKGroundProbe probe;
  Enemy enemies[kEnemies];
  std::vector<CKVector3> positions;
};

void BM_EnemyMoveSteps(benchmark::State& state) {
  EnemyWorld world;
  float sink = 0.0f;
  std::vector<CKVector3> plain(kEnemies);
  std::vector<CKVector3> pushes(kEnemies);
  for (std::uint32_t i = 0; i < kEnemies; ++i) pushes[i] = world.enemies[i].record.m_vPush;
  SetRatioCounter(
      state, "move_steps_over_plain", 1,
      [&]() {
        for (Enemy& e : world.enemies) {
          e.position = e.home;
          e.velocity = CKVector3{1.0f, 0.0f, 0.5f};
          e.heading = 1.1f;
          world.move.Move(&e.position, &e.heading, &e.velocity, e.goal, CKVector3{0.0f, 0.0f, 1.0f}, kFrame,
                          world.probe, e.record, e.follower.get(), 2, nullptr, 0);
          sink += e.position.x;
        }
      },
      [&]() {
        for (std::uint32_t i = 0; i < kEnemies; ++i) {
          const Enemy& e = world.enemies[i];
          CKVector3 p = e.home;
          float dx = e.goal.x - p.x, dz = e.goal.z - p.z;
          const float dist = std::sqrt(dx * dx + dz * dz);
          if (dist > 0.0f) dx /= dist, dz /= dist;
          float sx = dx + 0.8f * pushes[i].x, sz = dz + 0.8f * pushes[i].z;
          const float m = std::sqrt(sx * sx + sz * sz);
          if (m > 1.0f) sx /= m, sz /= m;
          p.x += sx * 2.0f * kFrame;
          p.z += sz * 2.0f * kFrame;
          plain[i] = p;
          sink += p.x;
        }
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_EnemyMoveSteps);

void BM_AvoidancePass(benchmark::State& state) {
  EnemyWorld world;
  const std::uint16_t stamp = GetRenderFrameStamp();
  std::vector<CKVector3> pushes(kEnemies);
  std::vector<float> radii(kEnemies), weights(kEnemies);
  for (std::uint32_t i = 0; i < kEnemies; ++i) {
    radii[i] = world.enemies[i].record.m_fRadius;
    weights[i] = world.enemies[i].record.m_fWeight;
  }
  float sink = 0.0f;
  SetRatioCounter(
      state, "avoidance_over_plain", 1, [&]() { world.avoidance->ComputePushes(stamp); },
      [&]() {
        for (CKVector3& p : pushes) p = CKVector3{0.0f, 0.0f, 0.0f};
        for (std::uint32_t i = 0; i < kEnemies; ++i) {
          for (std::uint32_t j = i + 1; j < kEnemies; ++j) {
            const CKVector3& a = world.positions[i];
            const CKVector3& b = world.positions[j];
            AvoidancePairPush(CKVector3{b.x - a.x, b.y - a.y, b.z - a.z}, radii[i], weights[i], radii[j], weights[j],
                              &pushes[i], &pushes[j]);
          }
        }
        sink += pushes[0].x;
      });
  benchmark::DoNotOptimize(sink);
  std::uint32_t pushed = 0;
  for (const Enemy& e : world.enemies) pushed += e.record.m_u32PushCount > 0 ? 1 : 0;
  if (pushed == 0) state.SkipWithError("no record was pushed");
  state.counters["records_pushed"] = pushed;
}
BENCHMARK(BM_AvoidancePass);

}  // namespace
