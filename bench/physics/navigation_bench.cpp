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
//
// PathRequest: 499 nodes of 100 x 100 units in a 25 x 20 field, each with a
// 100 x 100 grid (30 % walls, its border cells free), joined to their four
// neighbours by single-passage transitions; a full request between random
// free points (TakeRequest, ProcessRequest until the first node's cells are
// searched, Release) against a plain breadth-first search over the same
// graph plus the same first grid. Expected O((V + E) log V + C log C) against
// O(V + E + C). CellSearch: one cell search across a 100 x 100 grid, alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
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
void Compare(benchmark::State& state, Measured measured, Naive naive, int queries = kQueries) {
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
      measuredSeconds > 0.0 ? static_cast<double>(queries) * static_cast<double>(state.iterations()) / measuredSeconds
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

// ---- requests -------------------------------------------------------------------------------

constexpr int kRequests = 200;
constexpr float kBigSide = 100.0f;
constexpr int kBigCells = 100;

struct BigGraph {
  BigGraph() {
    InitEngineOnce();
    SetCellSize(1.0f);
    service = new CKSrvPathFinding();
    service->Init();
    service->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*) * kNodes));
    service->m_u32NodeCount = kNodes;
    Lcg random;
    for (int i = 0; i < kNodes; ++i) {
      auto* node = new CKPFGraphNode();
      CKBox box;
      box.min = CKVector3{Column(i) * kBigSide, 0.0f, Row(i) * kBigSide};
      box.max = CKVector3{box.min.x + kBigSide, 4.0f, box.min.z + kBigSide};
      node->m_Grid.Create(box, kBigCells, kBigCells);
      for (int z = 1; z < kBigCells - 1; ++z)
        for (int x = 1; x < kBigCells - 1; ++x)
          if (random.Next() % 10 < 3) node->m_Grid.SetCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z), 7);
      node->m_u16Index = static_cast<std::uint16_t>(i);
      service->m_ppNodes[i] = node;
    }
    for (int i = 0; i < kNodes; ++i) {
      std::vector<CKPFGraphTransition*> links;
      const int c = i % kColumns, r = i / kColumns;
      const int next[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
      for (int side = 0; side < 4; ++side) {
        const int j = next[side][1] * kColumns + next[side][0];
        if (next[side][0] < 0 || next[side][0] >= kColumns || next[side][1] < 0 || j >= kNodes) continue;
        links.push_back(Link(i, j, static_cast<std::uint32_t>(side)));
      }
      CKPFGraphNode* node = service->m_ppNodes[i];
      node->m_ppTransitions = static_cast<CKPFGraphTransition**>(AllocMemory(sizeof(CKPFGraphTransition*) * links.size()));
      node->m_u16TransitionCount = static_cast<std::uint16_t>(links.size());
      for (std::size_t t = 0; t < links.size(); ++t) node->m_ppTransitions[t] = links[t];
    }
  }
  ~BigGraph() {
    for (CKPFGraphTransition* t : transitions) t->DeletingDestructor(kDeleteFree);
    for (int i = 0; i < kNodes; ++i) service->m_ppNodes[i]->DeletingDestructor(kDeleteFree);
    service->Shutdown();
    service->DeletingDestructor(kDeleteFree);
  }
  static float Column(int i) { return static_cast<float>(i % kColumns); }
  static float Row(int i) { return static_cast<float>(i / kColumns); }
  // Side 0 +x, 1 -x, 2 +z, 3 -z: the exit box is the last column or row of cells on that face.
  CKPFGraphTransition* Link(int from, int to, std::uint32_t side) {
    auto* t = new CKPFGraphTransition();
    transitions.push_back(t);
    t->m_u32Flags = CKPFGraphTransition::kInitiallyOpen | CKPFGraphTransition::kOpen;
    t->m_pTarget = service->m_ppNodes[to];
    t->m_Filter.m_fRadius = 0.5f;
    t->m_pPassages = static_cast<CKPFPassage*>(AllocMemory(sizeof(CKPFPassage)));
    t->m_u32PassageCount = 1;
    const CKBox& a = service->m_ppNodes[from]->GetBox();
    const CKBox& b = service->m_ppNodes[to]->GetBox();
    CKPFPassage& p = t->m_pPassages[0];
    p.m_ExitBox = a;
    p.m_EntryBox = b;
    switch (side) {
      case 0: p.m_ExitBox.min.x = a.max.x - 1.0f; p.m_EntryBox.max.x = b.min.x + 1.0f; break;
      case 1: p.m_ExitBox.max.x = a.min.x + 1.0f; p.m_EntryBox.min.x = b.max.x - 1.0f; break;
      case 2: p.m_ExitBox.min.z = a.max.z - 1.0f; p.m_EntryBox.max.z = b.min.z + 1.0f; break;
      default: p.m_ExitBox.max.z = a.min.z + 1.0f; p.m_EntryBox.min.z = b.max.z - 1.0f; break;
    }
    p.m_u32Word = 0x80 | (side << 8);
    return t;
  }
  // A random free cell centre of a random node.
  CKPFPosition RandomPoint(Lcg& random) const {
    for (;;) {
      const int i = static_cast<int>(random.Next() % kNodes);
      const CKCellGrid& grid = service->m_ppNodes[i]->m_Grid;
      const std::uint32_t x = random.Next() % kBigCells, z = random.Next() % kBigCells;
      if (grid.IsCellBlocked(x, z)) continue;
      CKPFPosition p;
      p.m_vPoint = grid.CellCentre(x, z);
      p.m_u16Node = static_cast<std::uint16_t>(i);
      return p;
    }
  }

  // The plain search: breadth-first over the graph, then over the start node's cells to its exit.
  std::uint32_t Plain(const CKPFPosition& start, const CKPFPosition& goal) {
    parent.assign(kNodes, -1);
    std::deque<int> queue{start.m_u16Node};
    parent[start.m_u16Node] = start.m_u16Node;
    while (!queue.empty() && parent[goal.m_u16Node] < 0) {
      const int at = queue.front();
      queue.pop_front();
      const CKPFGraphNode* node = service->m_ppNodes[at];
      for (std::uint16_t t = 0; t < node->m_u16TransitionCount; ++t) {
        const int to = node->m_ppTransitions[t]->m_pTarget->m_u16Index;
        if (parent[to] < 0) {
          parent[to] = at;
          queue.push_back(to);
        }
      }
    }
    int next = goal.m_u16Node;
    while (parent[next] != start.m_u16Node && next != start.m_u16Node) next = parent[next];
    const CKPFGraphNode* node = service->m_ppNodes[start.m_u16Node];
    CKVector3 exit = goal.m_vPoint;
    if (next != start.m_u16Node) {
      const CKPFPassage& p = node->m_ppTransitions[node->FindTransitionTo(service->m_ppNodes[next])]->m_pPassages[0];
      exit = ClampIntoBox(p.m_ExitBox, start.m_vPoint);
    }
    const CKCellGrid& grid = node->m_Grid;
    const CKCell from = grid.CellOf(start.m_vPoint), to = grid.CellOf(exit);
    seen.assign(kBigCells * kBigCells, 0);
    std::deque<int> cells{from.z * kBigCells + from.x};
    seen[cells.front()] = 1;
    std::uint32_t visited = 0;
    while (!cells.empty()) {
      const int c = cells.front();
      cells.pop_front();
      ++visited;
      if (c == to.z * kBigCells + to.x) break;
      const int x = c % kBigCells, z = c / kBigCells;
      const int around[4][2] = {{x, z - 1}, {x + 1, z}, {x, z + 1}, {x - 1, z}};
      for (const auto& n : around) {
        if (!grid.IsCellInside(n[0], n[1])) continue;
        const int k = n[1] * kBigCells + n[0];
        if (seen[k] || grid.IsCellBlocked(static_cast<std::uint32_t>(n[0]), static_cast<std::uint32_t>(n[1]))) continue;
        seen[k] = 1;
        cells.push_back(k);
      }
    }
    return visited;
  }

  CKSrvPathFinding* service = nullptr;
  std::vector<CKPFGraphTransition*> transitions;
  std::vector<int> parent;
  std::vector<std::uint8_t> seen;
};

void BM_PathRequest(benchmark::State& state) {
  BigGraph graph;
  Lcg random;
  std::vector<std::pair<CKPFPosition, CKPFPosition>> pairs;
  for (int i = 0; i < kRequests; ++i) pairs.emplace_back(graph.RandomPoint(random), graph.RandomPoint(random));
  CKPFMover mover;
  mover.m_u32Flags = CKPFMover::kDefaultWord;
  mover.m_fRadius = 0.3f;
  std::uint32_t sink = 0, ready = 0, made = 0;
  Compare(
      state,
      [&] {
        for (const auto& [a, b] : pairs) {
          const std::uint8_t slot = graph.service->TakeRequest(a, b, mover);
          CKPFRequest* request = graph.service->GetRequest(slot);
          for (int phase = 0; phase < 2 && (request->m_u32State & 4u); ++phase) graph.service->ProcessRequest(slot);
          sink += request->m_u32State;
          ready += request->m_u32State == CKPFRequest::kReady;
          ++made;
          request->Release();
        }
      },
      [&] {
        for (const auto& [a, b] : pairs) sink += graph.Plain(a, b);
      },
      kRequests);
  // The share of requests that reached state 2 (the rest met walls around the start or its exit).
  state.counters["ready_share"] = made ? static_cast<double>(ready) / made : 0.0;
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PathRequest)->Unit(benchmark::kMillisecond);

void BM_CellSearch(benchmark::State& state) {
  BigGraph graph;
  const CKCellGrid& grid = graph.service->m_ppNodes[0]->m_Grid;
  SetCellCostsForMover(2);
  std::uint32_t sink = 0;
  std::int32_t count = 0;
  for (auto _ : state) {
    count = graph.service->RunCellSearch(grid, CKCell{1, 1}, CKCell{98, 98});
    sink += static_cast<std::uint32_t>(count);
  }
  state.counters["path_cells"] = count;
  state.counters["searches_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CellSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
