// Navigation queries. Each benchmark reports queries_per_second for the
// engine's query and over_naive: its time over the time of the naive query
// run back to back in the same iteration.
//
// LocateNode: 499 graph nodes of 8 x 8 units (a 25 x 20 field minus one), a
// quad tree whose leaves hold 2 x 2 world cells' worth of nodes; points
// located without a cached node, against a linear scan of the node boxes.
// Expected O(tree depth + leaf list + stacked list) against O(nodes).
//
// IsCorridorClear and FindNearestFreeCell on a 100 x 100 grid with 30 % of
// its cells walled: corridors of radius 0.4 and 2 to 30 cells long against a
// test of every cell of the corridor's bounding box; nearest free cells from
// random points against a scan of the whole grid. Expected O(cells along the
// corridor up to the first blocked one) and O(k^2) to the first ring k with
// a free cell, against O(box area) and O(grid).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "physics/navigation/srv_path_finding.h"

namespace {

constexpr int kQueries = 10000;

// The engine's generator, seeded afresh for each data set so that every run sees the same data.
struct Lcg {
  Lcg() { SeedRandom(1); }
  std::uint32_t Next() { return static_cast<std::uint32_t>(RandomInt()); }
  float Unit() { return static_cast<float>(Next()) / 32768.0f; }
};

template <class Measured, class Naive>
void Compare(benchmark::State& state, Measured measured, Naive naive) {
  using Clock = std::chrono::steady_clock;
  double measuredSeconds = 0.0, naiveSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    measured();
    const auto t1 = Clock::now();
    naive();
    const auto t2 = Clock::now();
    measuredSeconds += std::chrono::duration<double>(t1 - t0).count();
    naiveSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["over_naive"] = naiveSeconds > 0.0 ? measuredSeconds / naiveSeconds : 0.0;
  state.counters["queries_per_second"] =
      measuredSeconds > 0.0 ? static_cast<double>(kQueries) * static_cast<double>(state.iterations()) / measuredSeconds
                            : 0.0;
}

// ---- the graph --------------------------------------------------------------------------------

constexpr int kColumns = 25, kRows = 20, kNodes = kColumns * kRows - 1;
constexpr float kNodeSide = 8.0f;

struct Graph {
  Graph() {
    InitEngineOnce();
    SetCellSize(1.0f);
    service = new CKSrvPathFinding();
    service->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*) * kNodes));
    service->m_u32NodeCount = kNodes;
    for (int i = 0; i < kNodes; ++i) {
      auto* node = new CKPFGraphNode();
      const float x = static_cast<float>(i % kColumns) * kNodeSide, z = static_cast<float>(i / kColumns) * kNodeSide;
      CKBox box;
      box.min = CKVector3{x, 0.0f, z};
      box.max = CKVector3{x + kNodeSide, 4.0f, z + kNodeSide};
      node->m_Grid.Create(box, 8, 8);
      node->m_u16Index = static_cast<std::uint16_t>(i);
      service->m_ppNodes[i] = node;
    }
    // The root covers world cells [0, 256) on x and z around (128, 128).
    CKQuadTreeRoot& root = service->m_Root;
    root.m_i32SplitX = root.m_i32SplitZ = 128;
    root.m_i32HalfX = root.m_i32HalfZ = 128;
    Split(&root, 0, 0, 256);
  }
  ~Graph() {
    for (int i = 0; i < kNodes; ++i) service->m_ppNodes[i]->DeletingDestructor(kDeleteFree);
    service->DeletingDestructor(kDeleteFree);
    for (CKQuadTreeNode* node : tree) node->DeletingDestructor(kDeleteFree);
  }
  // Children of a branch over the square [x0, x0 + side) x [z0, z0 + side).
  void Split(CKQuadTreeBranch* branch, int x0, int z0, int side) {
    const int half = side / 2;
    branch->m_i32SplitX = x0 + half;
    branch->m_i32SplitZ = z0 + half;
    const int corners[4][2] = {{x0, z0}, {x0, z0 + half}, {x0 + half, z0}, {x0 + half, z0 + half}};
    for (int c = 0; c < 4; ++c) {
      if (half <= 8) {
        auto* leaf = new CKQuadTreeLeaf();
        for (int i = 0; i < kNodes; ++i) {
          const CKBox& box = service->m_ppNodes[i]->GetBox();
          if (box.max.x > corners[c][0] && box.min.x < corners[c][0] + half && box.max.z > corners[c][1] &&
              box.min.z < corners[c][1] + half)
            leaf->m_Indices.PushFront(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)));
        }
        branch->m_apChildren[c] = leaf;
        tree.push_back(leaf);
      } else {
        auto* child = new CKQuadTreeBranch();
        tree.push_back(child);
        branch->m_apChildren[c] = child;
        Split(child, corners[c][0], corners[c][1], half);
      }
    }
  }
  CKSrvPathFinding* service = nullptr;
  std::vector<CKQuadTreeNode*> tree;
};

void BM_LocateNode(benchmark::State& state) {
  Graph graph;
  Lcg random;
  std::vector<CKVector3> points;
  for (int i = 0; i < kQueries; ++i)
    points.push_back(CKVector3{random.Unit() * kColumns * kNodeSide, random.Unit() * 4.0f,
                               random.Unit() * kRows * kNodeSide});
  std::uint32_t sink = 0;
  Compare(
      state,
      [&] {
        for (const CKVector3& p : points) {
          CKPFPosition position;
          position.m_vPoint = p;
          graph.service->LocateNode(&position);
          sink += position.m_u16Node;
        }
      },
      [&] {
        for (const CKVector3& p : points) {
          for (std::uint32_t i = 0; i < graph.service->m_u32NodeCount; ++i)
            if (graph.service->m_ppNodes[i]->GetBox().Contains(&p)) {
              sink += i;
              break;
            }
        }
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_LocateNode)->Unit(benchmark::kMillisecond);

// ---- the grid ---------------------------------------------------------------------------------

struct Field {
  Field() {
    InitEngineOnce();
    SetCellSize(1.0f);
    SetCellCostsForMover(2);
    CKBox box;
    box.min = CKVector3{0.0f, 0.0f, 0.0f};
    box.max = CKVector3{100.0f, 4.0f, 100.0f};
    grid.Create(box, 100, 100);
    Lcg random;
    for (std::uint32_t z = 0; z < 100; ++z)
      for (std::uint32_t x = 0; x < 100; ++x)
        if (random.Next() % 10 < 3) grid.SetCell(x, z, 7);
  }
  // Every cell of the box around the corridor (the radius added), counted blocked or not.
  bool NaiveCorridor(const CKVector3& a, const CKVector3& b, float radius) const {
    const auto lo = [&](float u, float v) { return std::max(0, static_cast<int>(std::floor(std::min(u, v) - radius))); };
    const auto hi = [&](float u, float v) { return std::min(99, static_cast<int>(std::floor(std::max(u, v) + radius))); };
    bool clear = true;
    for (int z = lo(a.z, b.z); z <= hi(a.z, b.z); ++z)
      for (int x = lo(a.x, b.x); x <= hi(a.x, b.x); ++x)
        clear &= !grid.IsCellBlocked(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
    return clear;
  }
  bool NaiveNearest(const CKVector3& p, CKVector3* out) const {
    float best = 1e30f;
    bool found = false;
    for (std::uint32_t z = 0; z < 100; ++z)
      for (std::uint32_t x = 0; x < 100; ++x) {
        if (grid.IsCellBlocked(x, z)) continue;
        const CKVector3 c = grid.CellCentre(x, z);
        const float d = (c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z);
        if (d < best) {
          best = d;
          *out = c;
          found = true;
        }
      }
    return found;
  }
  CKCellGrid grid;
};

void BM_IsCorridorClear(benchmark::State& state) {
  Field field;
  Lcg random;
  std::vector<std::pair<CKVector3, CKVector3>> corridors;
  for (int i = 0; i < kQueries; ++i) {
    const CKVector3 a{1.0f + random.Unit() * 98.0f, 0.0f, 1.0f + random.Unit() * 98.0f};
    const float length = 2.0f + random.Unit() * 28.0f, angle = random.Unit() * 6.2831853f;
    const CKVector3 b{std::clamp(a.x + std::cos(angle) * length, 0.5f, 99.5f), 0.0f,
                      std::clamp(a.z + std::sin(angle) * length, 0.5f, 99.5f)};
    corridors.emplace_back(a, b);
  }
  std::uint32_t sink = 0;
  Compare(
      state,
      [&] {
        for (const auto& [a, b] : corridors) sink += field.grid.IsCorridorClear(a, b, 0.4f, CKCellGrid::kModeBlocked);
      },
      [&] {
        for (const auto& [a, b] : corridors) sink += field.NaiveCorridor(a, b, 0.4f);
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_IsCorridorClear)->Unit(benchmark::kMillisecond);

void BM_FindNearestFreeCell(benchmark::State& state) {
  Field field;
  Lcg random;
  std::vector<CKVector3> points;
  for (int i = 0; i < kQueries; ++i) points.push_back(CKVector3{random.Unit() * 100.0f, 0.0f, random.Unit() * 100.0f});
  float sink = 0.0f;
  Compare(
      state,
      [&] {
        for (const CKVector3& p : points) {
          CKVector3 out;
          if (field.grid.FindNearestFreeCell(p, &out)) sink += out.x;
        }
      },
      [&] {
        for (const CKVector3& p : points) {
          CKVector3 out;
          if (field.NaiveNearest(p, &out)) sink += out.x;
        }
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_FindNearestFreeCell)->Unit(benchmark::kMillisecond);

}  // namespace
