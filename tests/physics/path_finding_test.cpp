// The path-finding service's requests, searches and queries, and the
// component that steers one mover, over a graph built in memory.
//
// The world (cell size 1, floors y 0 to 2, every node 4 x 4 cells on z 0 to 4
// unless said): A [0, 4], B [4, 8], C [8, 12] and D [12, 16] in a row along x;
// U a floor above B (y 3 to 5), listed in B's stacked nodes and reached from
// C; E a node off to the side that A also reaches and that leads to C. A has
// a wall at x = 2 from z = 0 to 3. Single-passage transitions A<->B, C->B,
// C->U, D->C, A->E, E->C cross the shared faces; B->C has two passages (class
// 0x10 at z 0 to 1, any class at z 3 to 4); C->D is a closed door. Filter
// radius 0.5 everywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/srv_path_finding.h"
#include "tests/physics/collision_fixture.h"

namespace {

enum : std::uint16_t { kA, kB, kC, kD, kE, kU, kNodeCount };

struct PassageSpec {
  CKBox exit, entry;
  std::uint32_t word;
};

CKBox MakeBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  CKBox box;
  box.min = CKVector3{x0, y0, z0};
  box.max = CKVector3{x1, y1, z1};
  return box;
}

class PathFindingTest : public collision_test::CollisionWorld {
 protected:
  void SetUp() override {
    CollisionWorld::SetUp();
    SetCellSize(1.0f);
    m_pNav = Own(new CKSrvPathFinding());
    ASSERT_EQ(m_pNav->Init(), 1);
    m_Clock.Run();
    BuildGraph();
  }

  CKPFGraphNode* AddNode(std::uint16_t index, const CKBox& box, const std::vector<std::string>& rows = {}) {
    CKPFGraphNode* node = Own(new CKPFGraphNode());
    node->m_Grid.Create(box, static_cast<std::uint8_t>(box.max.x - box.min.x),
                        static_cast<std::uint8_t>(box.max.z - box.min.z));
    for (std::size_t z = 0; z < rows.size(); ++z)
      for (std::size_t x = 0; x < rows[z].size(); ++x)
        if (rows[z][x] == '#') node->m_Grid.SetCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z), 7);
    node->m_u16Index = index;
    m_apNodes[index] = node;
    return node;
  }
  CKPFGraphTransition* Link(std::uint16_t from, std::uint16_t to, std::uint32_t flags,
                            const std::vector<PassageSpec>& passages) {
    auto* t = Own(new CKPFGraphTransition());
    t->m_u32Flags = flags;
    t->m_pTarget = m_apNodes[to];
    t->m_Filter.m_fRadius = 0.5f;
    t->m_u32PassageCount = static_cast<std::uint32_t>(passages.size());
    t->m_pPassages = static_cast<CKPFPassage*>(AllocMemory(sizeof(CKPFPassage) * (passages.size() + 1)));
    for (std::size_t i = 0; i < passages.size(); ++i) {
      t->m_pPassages[i].m_ExitBox = passages[i].exit;
      t->m_pPassages[i].m_EntryBox = passages[i].entry;
      t->m_pPassages[i].m_u32Word = passages[i].word;
    }
    m_Links[from].push_back(t);
    return t;
  }
  // One passage across the face x = at, leaving towards +x (side 0) or -x (side 1).
  static PassageSpec Face(float at, bool east, float y0 = 0.0f, float y1 = 2.0f, float z0 = 0.0f, float z1 = 4.0f) {
    const float out = east ? -1.0f : 1.0f;
    return {MakeBox(std::fmin(at, at + out), y0, z0, std::fmax(at, at + out), y1, z1),
            MakeBox(std::fmin(at, at - out), y0, z0, std::fmax(at, at - out), y1, z1), east ? 0x80u : 0x180u};
  }

  void BuildGraph() {
    AddNode(kA, MakeBox(0, 0, 0, 4, 2, 4), {"..#.", "..#.", "..#.", "...."});
    AddNode(kB, MakeBox(4, 0, 0, 8, 2, 4));
    AddNode(kC, MakeBox(8, 0, 0, 12, 2, 4));
    AddNode(kD, MakeBox(12, 0, 0, 16, 2, 4));
    AddNode(kE, MakeBox(20, 0, 20, 24, 2, 24));
    AddNode(kU, MakeBox(4, 3, 0, 8, 5, 4));
    constexpr std::uint32_t kOpen = 0x6, kSeveral = 0x7, kClosed = 0x0;
    m_pAToB = Link(kA, kB, kOpen, {Face(4, true)});
    Link(kA, kE, kOpen, {{MakeBox(3, 0, 3, 4, 2, 4), MakeBox(20, 0, 20, 21, 2, 21), 0x80}});
    Link(kB, kA, kOpen, {Face(4, false)});
    m_pBToC = Link(kB, kC, kSeveral,
                   {{MakeBox(7, 0, 0, 8, 2, 1), MakeBox(8, 0, 0, 9, 2, 1), 0x10},
                    {MakeBox(7, 0, 3, 8, 2, 4), MakeBox(8, 0, 3, 9, 2, 4), 0x80}});
    Link(kC, kB, kOpen, {Face(8, false)});
    m_pDoor = Link(kC, kD, kClosed, {Face(12, true)});
    Link(kC, kU, kOpen, {Face(8, false, 0.0f, 5.0f)});
    Link(kD, kC, kOpen, {Face(12, false)});
    Link(kE, kC, kOpen, {{MakeBox(20, 0, 20, 21, 2, 21), MakeBox(11, 0, 0, 12, 2, 4), 0x80}});
    for (std::uint16_t i = 0; i < kNodeCount; ++i) {
      CKPFGraphNode* node = m_apNodes[i];
      node->m_u16TransitionCount = static_cast<std::uint16_t>(m_Links[i].size());
      node->m_ppTransitions =
          static_cast<CKPFGraphTransition**>(AllocMemory(sizeof(CKPFGraphTransition*) * (m_Links[i].size() + 1)));
      for (std::size_t t = 0; t < m_Links[i].size(); ++t) node->m_ppTransitions[t] = m_Links[i][t];
    }
    m_apNodes[kB]->m_Stacked.PushFront(m_apNodes[kU]);
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*) * kNodeCount));
    m_pNav->m_u32NodeCount = kNodeCount;
    for (std::uint16_t i = 0; i < kNodeCount; ++i) m_pNav->m_ppNodes[i] = m_apNodes[i];
    // One leaf under every child of the root, listing every node.
    auto* leaf = Own(new CKQuadTreeLeaf());
    for (std::uintptr_t i = 0; i < kNodeCount; ++i) leaf->m_Indices.PushFront(reinterpret_cast<void*>(i));
    CKQuadTreeRoot& root = m_pNav->m_Root;
    for (CKQuadTreeNode*& child : root.m_apChildren) child = leaf;
    root.m_i32SplitX = root.m_i32SplitZ = 0;
    root.m_i32HalfX = root.m_i32HalfZ = 64;
  }
  void TearDown() override {
    m_pNav->m_Root.ReleaseData();
    CollisionWorld::TearDown();
    SetCellSize(1.0f);
  }

  CKPFPosition At(float x, float y, float z) {
    CKPFPosition p;
    p.m_vPoint = CKVector3{x, y, z};
    m_pNav->LocateNode(&p);
    return p;
  }
  static CKPFMover Mover(std::uint32_t word = CKPFMover::kDefaultWord, float radius = 0.2f) {
    CKPFMover mover;
    mover.m_u32Flags = word;
    mover.m_fRadius = radius;
    return mover;
  }
  void Frame() { m_pNav->Update(&m_Clock); }
  // Runs frames until the slot leaves its busy states (at most 4).
  std::uint32_t Settle(std::uint8_t slot) {
    for (int i = 0; i < 4 && (m_pNav->GetRequest(slot)->m_u32State & 4u); ++i) Frame();
    return m_pNav->GetRequest(slot)->m_u32State;
  }
  std::vector<std::uint16_t> GraphPath(std::uint8_t slot) {
    const CKPFRequest* r = m_pNav->GetRequest(slot);
    return std::vector<std::uint16_t>(r->m_au16GraphPath, r->m_au16GraphPath + r->m_u16GraphCount);
  }

  CKSrvPathFinding* m_pNav = nullptr;
  CKClock m_Clock;
  CKPFGraphNode* m_apNodes[kNodeCount] = {};
  std::vector<CKPFGraphTransition*> m_Links[kNodeCount];
  CKPFGraphTransition* m_pAToB = nullptr;
  CKPFGraphTransition* m_pBToC = nullptr;
  CKPFGraphTransition* m_pDoor = nullptr;
};

// ---- open set -----------------------------------------------------------------------------------

TEST(PathOpenSet, EqualFComeOutInInsertionOrderAndReinsertedEntriesGoBehind) {
  InitEngineOnce();
  CKPathSearchEntry entries[8];
  CKPathOpenSet open;
  ASSERT_TRUE(open.Allocate(entries, 7));
  const float f[8] = {0, 3, 1, 3, 1, 2, 3, 1};
  for (std::uint16_t i = 1; i < 8; ++i) {
    entries[i].m_fF = f[i];
    open.Insert(i);
  }
  // Entry 2 (f 1) leaves and comes back: it now follows entries 4 and 7.
  open.Remove(2);
  open.Insert(2);
  std::vector<std::uint16_t> order;
  while (!open.IsEmpty()) order.push_back(open.PopMin());
  EXPECT_EQ(order, (std::vector<std::uint16_t>{4, 7, 2, 5, 1, 3, 6}));
  for (std::uint16_t i = 1; i < 8; ++i) EXPECT_FALSE(entries[i].IsOpen()) << "popped entries leave the set";
  open.Free();
}

// ---- requests over frames -----------------------------------------------------------------------

TEST_F(PathFindingTest, ARequestWalksThroughItsStatesNodeByNode) {
  const CKPFPosition start = At(0.5f, 0.0f, 0.5f), goal = At(9.5f, 0.0f, 3.5f);
  const std::uint8_t slot = m_pNav->TakeRequest(start, goal, Mover());
  ASSERT_EQ(slot, 0);
  const CKPFRequest& r = *m_pNav->GetRequest(slot);
  EXPECT_EQ(r.m_u32State, 516u);
  std::uint16_t node = 0xFFFF;
  CKVector3 w;
  EXPECT_EQ(m_pNav->NextWaypoint(slot, &node, &w), 516u) << "busy: answered unchanged";
  Frame();
  EXPECT_EQ(r.m_u32State, 260u);
  EXPECT_EQ(GraphPath(slot), (std::vector<std::uint16_t>{kA, kB, kC}));
  Frame();
  ASSERT_EQ(r.m_u32State, 2u);
  // Around the wall of A: cell waypoints, then A's exit point and 66.
  std::vector<CKVector3> points;
  std::uint32_t state = 2;
  while ((state = m_pNav->NextWaypoint(slot, &node, &w)) == 2u) points.push_back(w);
  ASSERT_EQ(state, 66u);
  ASSERT_FALSE(points.empty()) << "the wall makes a turn";
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const CKVector3& p) { return p.z > 3.0f; }))
      << "the turning cells pass north of the wall";
  EXPECT_FLOAT_EQ(w.x, 3.0f) << "the start clamped into the exit box";
  EXPECT_FLOAT_EQ(w.z, 0.5f);
  EXPECT_FLOAT_EQ(r.m_vEntryPoint.x, 5.0f) << "moved to the entry box's far side";
  EXPECT_FLOAT_EQ(r.m_vEntryPoint.z, 0.5f);
  EXPECT_EQ(node, kB);
  EXPECT_EQ(m_pNav->NextWaypoint(slot, &node, &w), 260u) << "66 turns into 260 on the next pull";
  Frame();
  ASSERT_EQ(r.m_u32State, 2u);
  // B to C: the any-class passage at z 3 to 4, its exit box centre.
  do state = m_pNav->NextWaypoint(slot, &node, &w);
  while (state == 2u);
  ASSERT_EQ(state, 66u);
  EXPECT_FLOAT_EQ(w.x, 7.5f);
  EXPECT_FLOAT_EQ(w.z, 3.5f);
  EXPECT_EQ(r.m_u32PassageClass, 0x80u);
  EXPECT_FLOAT_EQ(r.m_vEntryPoint.x, 8.5f);
  EXPECT_EQ(m_pNav->NextWaypoint(slot, &node, &w), 260u);
  Frame();
  do state = m_pNav->NextWaypoint(slot, &node, &w);
  while (state == 2u);
  EXPECT_EQ(state, 130u);
  EXPECT_FLOAT_EQ(w.x, 9.5f);
  EXPECT_EQ(m_pNav->NextWaypoint(slot, &node, &w), 130u) << "the goal again";
  m_pNav->ReleaseRequest(slot);
  EXPECT_TRUE(r.IsFree());
  EXPECT_EQ(m_pNav->NextWaypoint(slot, &node, &w), 1u) << "a free slot";
  EXPECT_EQ(m_pNav->NextWaypoint(20, &node, &w), 1u) << "a slot beyond the table";
  EXPECT_EQ(m_pNav->NextWaypoint(255, &node, &w), 1u);
}

TEST_F(PathFindingTest, RequestEdgeCases) {
  const struct {
    const char* name;
    CKPFPosition start, goal;
    CKPFMover mover;
    std::uint32_t state;
    std::vector<std::uint16_t> path;
  } cases[] = {
      {"same node", At(0.5f, 0, 0.5f), At(3.5f, 0, 0.5f), Mover(), 2, {kA}},
      {"closed door", At(8.5f, 0, 1.5f), At(14.5f, 0, 1.5f), Mover(), 1, {}},
      {"closed door, mover bit 12", At(8.5f, 0, 1.5f), At(14.5f, 0, 1.5f), Mover(0x407 | (1u << 12)), 2, {kC, kD}},
      {"radius above the filter's", At(0.5f, 0, 0.5f), At(5.5f, 0, 0.5f), Mover(0x407, 0.6f), 1, {}},
      {"radius equal to the filter's", At(0.5f, 0, 3.5f), At(4.6f, 0, 3.5f), Mover(0x407, 0.5f), 2, {kA, kB}},
      // B and E both reach C in two hops; B, popped first, stays its parent.
      {"equal hop counts", At(0.5f, 0, 0.5f), At(10.5f, 0, 1.5f), Mover(), 2, {kA, kB, kC}},
      {"the stacked floor", At(10.5f, 0, 1.5f), At(6.5f, 4.0f, 1.5f), Mover(), 2, {kC, kU}},
      {"start off the graph", At(-5, 0, 0), At(1, 0, 1), Mover(), 9, {}},
      {"goal off the graph", At(1, 0, 1), At(-5, 0, 0), Mover(), 17, {}},
      {"goal on a wall", At(0.5f, 0, 0.5f), At(2.5f, 0, 0.5f), Mover(), 17, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint8_t slot = m_pNav->TakeRequest(c.start, c.goal, c.mover);
    ASSERT_NE(slot, CKSrvPathFinding::kNoRequest);
    EXPECT_EQ(Settle(slot), c.state);
    if (!c.path.empty()) EXPECT_EQ(GraphPath(slot), c.path);
    m_pNav->ReleaseRequest(slot);
  }
}

TEST_F(PathFindingTest, KindOneMoversKeepTheirCachedNodesAndStaleIndicesFail) {
  CKPFPosition start = At(0.5f, 0, 0.5f), goal = At(5.5f, 0, 0.5f);
  start.m_u16Node = kB;  // cached, but the point lies in A
  std::uint8_t slot = m_pNav->TakeRequest(start, goal, Mover(0x401));
  Frame();
  EXPECT_EQ(m_pNav->GetRequest(slot)->m_u32State, 9u) << "a kind-1 start outside its cached node";
  m_pNav->ReleaseRequest(slot);
  slot = m_pNav->TakeRequest(start, goal, Mover(0x402));
  EXPECT_EQ(Settle(slot), 2u) << "other movers locate again";
  m_pNav->ReleaseRequest(slot);

  // Node indices kept across levels: beyond the table.
  CKPFPosition stale = At(0.5f, 0, 0.5f);
  stale.m_u16Node = 600;
  CKPFRequest request;
  request.Setup(stale, goal, Mover());
  EXPECT_EQ(m_pNav->SearchGraph(&request), 9u);
  request.Setup(goal, stale, Mover());
  EXPECT_EQ(m_pNav->SearchGraph(&request), 17u);
}

TEST_F(PathFindingTest, SlotsFillUpPauseAndRestart) {
  const CKPFPosition a = At(0.5f, 0, 0.5f), b = At(3.5f, 0, 3.5f);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m_pNav->TakeRequest(a, b, Mover()), i);
  EXPECT_EQ(m_pNav->TakeRequest(a, b, Mover()), CKSrvPathFinding::kNoRequest) << "a 21st request";
  EXPECT_EQ(m_pNav->FindFreeRequest(), CKSrvPathFinding::kNoRequest);
  std::uint32_t count = 0;
  EXPECT_FALSE(m_pNav->FindPathNow(a, b, Mover(), &count));
  m_Clock.Pause();
  Frame();
  EXPECT_EQ(m_pNav->GetRequest(0)->m_u32State, 516u) << "a paused frame advances nothing";
  m_Clock.Run();
  Frame();
  EXPECT_EQ(m_pNav->GetRequest(19)->m_u32State, 260u) << "every taken slot advances once";
  m_pNav->OnRestart();
  EXPECT_EQ(m_pNav->FindFreeRequest(), 0);
  EXPECT_TRUE(m_pNav->GetRequest(19)->IsFree());
  EXPECT_TRUE(m_pNav->FindPathNow(a, At(10, 0, 1), Mover(), &count));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(m_pNav->GetRequest(0)->IsFree()) << "FindPathNow gives its slot back";
}

TEST_F(PathFindingTest, ASearchOutOfEntriesAnswers33) {
  // E becomes a 100 x 100 field (above everything else) whose goal cell is
  // walled in: the cell search spends its 2,500 entries on the open part.
  CKCellGrid& grid = m_apNodes[kE]->m_Grid;
  ASSERT_TRUE(grid.Create(MakeBox(-50, 10, -50, 50, 12, 50), 100, 100));
  for (std::uint32_t i = 48; i <= 52; ++i) {
    grid.SetCell(i, 48, 7);
    grid.SetCell(i, 52, 7);
    grid.SetCell(48, i, 7);
    grid.SetCell(52, i, 7);
  }
  const std::uint8_t slot = m_pNav->TakeRequest(At(-49.5f, 11, -49.5f), At(0.5f, 11, 0.5f), Mover());
  EXPECT_EQ(Settle(slot), 33u);
  EXPECT_LT(m_pNav->RunCellSearch(grid, CKCell{0, 0}, CKCell{50, 50}), 0);
}

TEST_F(PathFindingTest, SameCellHandsOutTheGoalAtOnce) {
  const std::uint8_t slot = m_pNav->TakeRequest(At(0.2f, 0, 0.2f), At(0.8f, 0, 0.7f), Mover());
  ASSERT_EQ(Settle(slot), 2u);
  EXPECT_EQ(m_pNav->GetRequest(slot)->m_u16CellCount, 0);
  std::uint16_t node;
  CKVector3 w;
  EXPECT_EQ(m_pNav->NextWaypoint(slot, &node, &w), 130u);
  EXPECT_FLOAT_EQ(w.x, 0.8f);
}

TEST_F(PathFindingTest, CrossingsWithoutAFittingPassageFindNoPath) {
  // Passages: none fits the mover's classes; a transition gone since the search.
  for (CKPFPassage* p = m_pBToC->m_pPassages; p < m_pBToC->m_pPassages + 2; ++p) p->m_u32Word = 0x20;
  CKPFRequest request;
  request.Setup(At(5.5f, 0, 1.5f), At(9.5f, 0, 1.5f), Mover(0x407 | (0x10 << 3)));
  ASSERT_EQ(m_pNav->SearchGraph(&request), 2u);
  EXPECT_EQ(m_pNav->SearchCells(&request), 1u) << "no passage of class 0x20 fits class 0x10";
  m_pBToC->m_pPassages[1].m_u32Word = 0x10;
  EXPECT_EQ(m_pNav->SearchCells(&request), 2u);
  EXPECT_FLOAT_EQ(request.m_vExitPoint.z, 3.5f);
  m_pBToC->m_pTarget = m_apNodes[kD];
  EXPECT_EQ(m_pNav->SearchCells(&request), 1u) << "FindTransitionTo answers none";
}

// ---- queries ------------------------------------------------------------------------------------

TEST_F(PathFindingTest, WalkabilityNearWallsAndBesideASinglePassageTransition) {
  const CKPFMover mover = Mover(0x407, 0.3f);
  const struct {
    float x, z;
    bool walkable;
  } cases[] = {
      {0.5f, 0.5f, true},   {1.8f, 0.5f, false},  // within the radius of the wall at x = 2
      {1.6f, 0.5f, true},   {0.5f, 3.2f, true},   // the wall's side, not its corner
      {1.75f, 3.25f, true},                       // the wall's corner is sqrt(0.125) > 0.3 away
      {1.8f, 3.2f, false},                        // the corner is sqrt(0.08) < 0.3 away
      {0.1f, 1.5f, false},                        // beyond column 0
      {3.9f, 1.5f, true},                         // beside the open passage to B, whatever lies past it
  };
  for (const auto& c : cases)
    EXPECT_EQ(m_pNav->IsWalkable(At(c.x, 0, c.z), mover), c.walkable) << c.x << ", " << c.z;
  // Past the last column of C (the door is closed): the edge counts.
  EXPECT_FALSE(m_pNav->IsWalkable(At(11.9f, 0, 1.5f), mover));
  m_pDoor->m_u32Flags |= CKPFGraphTransition::kOpen;
  EXPECT_TRUE(m_pNav->IsWalkable(At(11.9f, 0, 1.5f), mover));
}

TEST_F(PathFindingTest, StraightMovesAndCrossings) {
  const CKPFMover mover = Mover(0x407, 0.3f);
  EXPECT_TRUE(m_pNav->IsSegmentClear(At(0.5f, 0, 3.5f), At(3.5f, 0, 3.5f), mover, false));
  EXPECT_FALSE(m_pNav->IsSegmentClear(At(0.5f, 0, 0.5f), At(3.5f, 0, 0.5f), mover, true)) << "through the wall";
  EXPECT_TRUE(m_pNav->IsDirectCrossingClear(At(3.0f, 0, 3.5f), At(6.0f, 0, 2.0f), mover));
  EXPECT_FALSE(m_pNav->IsDirectCrossingClear(At(1.0f, 0, 0.5f), At(6.0f, 0, 0.5f), mover))
      << "the wall lies before the gate";
  EXPECT_FALSE(m_pNav->IsDirectCrossingClear(At(5.0f, 0, 3.5f), At(9.0f, 0, 3.5f), mover)) << "two passages";
  EXPECT_FALSE(m_pNav->IsDirectCrossingClear(At(3.5f, 0, 3.5f), At(3.5f, 0, 3.5f), mover)) << "no length";
  EXPECT_FALSE(m_pNav->IsDirectCrossingClear(At(9.0f, 0, 1.5f), At(13.0f, 0, 1.5f), mover)) << "closed";
  EXPECT_EQ(m_pNav->FindTransition(kC, kD), m_pDoor);
  EXPECT_EQ(m_pNav->FindTransition(kA, kD), nullptr);
  EXPECT_EQ(m_pNav->FindTransition(kA, 600), nullptr);
}

TEST_F(PathFindingTest, NearestPointsCellsAndPulls) {
  CKPFPosition off;
  off.m_vPoint = CKVector3{-3, 1, 2};
  const CKPFPosition nearest = m_pNav->NearestNodePoint(off);
  EXPECT_EQ(nearest.m_u16Node, kA);
  EXPECT_FLOAT_EQ(nearest.m_vPoint.x, 0.0f);
  std::uint8_t x = 0, z = 0;
  float ox = 0, oz = 0;
  ASSERT_TRUE(m_pNav->CellOfPosition(At(5.25f, 0, 2.75f), &x, &z, &ox, &oz));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(z, 2);
  EXPECT_FLOAT_EQ(ox, 0.25f);
  EXPECT_FLOAT_EQ(oz, 0.75f);
  CKPFPosition pulled;
  pulled.m_vPoint = CKVector3{5, 1, 2};
  pulled.m_u16Node = kA;
  EXPECT_FALSE(m_pNav->PullIntoNode(&pulled));
  EXPECT_NEAR(pulled.m_vPoint.x, 3.999f, 1e-5f);
  EXPECT_FLOAT_EQ(pulled.m_vPoint.y, 1.0f) << "inside the box's height range y stays";
  EXPECT_TRUE(m_pNav->PullIntoNode(&pulled));
  pulled.ClearNode();
  EXPECT_FALSE(m_pNav->PullIntoNode(&pulled));
}

TEST_F(PathFindingTest, ObstacleMarks) {
  // A box over the face A | B marks both grids, once each.
  m_pNav->MarkBox(kA, CKVector3{3.2f, 0, 1.2f}, CKVector3{4.8f, 0, 1.8f}, true);
  m_apNodes[kA]->m_Grid.SetMask(false);
  m_apNodes[kB]->m_Grid.SetMask(false);
  EXPECT_EQ(m_apNodes[kA]->m_Grid.GetCell(3, 1), 8);
  EXPECT_EQ(m_apNodes[kB]->m_Grid.GetCell(0, 1), 8);
  EXPECT_EQ(m_apNodes[kB]->m_Grid.GetCell(1, 1), 0);
  MarkCellAt(CKVector3{9.5f, 1, 2.5f}, true);
  EXPECT_EQ(m_apNodes[kC]->m_Grid.GetCell(1, 2), 8);
  MarkCellAt(CKVector3{9.5f, 1, 2.5f}, false);
  EXPECT_EQ(m_apNodes[kC]->m_Grid.GetCell(1, 2), 0);
  MarkAreaObstacleAt(CKVector3{13.5f, 1, 1.5f}, 1.0f, true);
  EXPECT_EQ(m_apNodes[kD]->m_Grid.GetCell(0, 0), 8);
  EXPECT_EQ(m_apNodes[kD]->m_Grid.GetCell(2, 2), 8);
  EXPECT_EQ(m_apNodes[kD]->m_Grid.GetCell(3, 3), 0);
  MarkAreaObstacleAt(CKVector3{-30, 1, 1.5f}, 1.0f, true);  // no node: nothing happens
  // Obstacles block movers with bit 11 only.
  EXPECT_TRUE(m_pNav->IsWalkable(At(13.5f, 0, 1.5f), Mover()));
  EXPECT_FALSE(m_pNav->IsWalkable(At(13.5f, 0, 1.5f), Mover(0x407 | CKPFMover::kObstaclesBlock)));
}

// A mover of several kinds (7) reads entries 0, 4 and 5 as the last single-kind mover left them;
// a graph let go (a level unloaded, or a service gone) takes those costs with it, so the next
// level's (or the next service's) first such query reads the default costs.
TEST(PathFindingCosts, ReleasingAGraphPutsBackTheDefaultMoverCosts) {
  for (const std::uint32_t kind : {1u, 2u, 4u}) {
    SetCellCostsForMover(kind);
    SetCellCostsForMover(7);
    const bool changed = CellCostTable[0] == 127 || CellCostTable[4] == 127 || CellCostTable[5] == 127;
    EXPECT_TRUE(changed) << "kind " << kind << " leaves its costs for a kind-7 query";
    {
      CKSrvPathFinding next;
      next.ReleaseData();
      EXPECT_EQ(CellCostTable[0], 1) << "kind " << kind;
      EXPECT_EQ(CellCostTable[4], 1) << "kind " << kind;
      EXPECT_EQ(CellCostTable[5], 1) << "kind " << kind;
      SetCellCostsForMover(kind);
    }
    EXPECT_EQ(CellCostTable[0], 1) << "kind " << kind << ": a service's end lets its costs go too";
    EXPECT_EQ(CellCostTable[4], 1) << "kind " << kind;
    EXPECT_EQ(CellCostTable[5], 1) << "kind " << kind;
  }
  EXPECT_EQ(CellCostTable[7], 127);
  EXPECT_EQ(CellCostTable[8], 255);
}

TEST_F(PathFindingTest, SnapsToTheGroundInsideTheNodeBoxOnly) {
  auto* low = Mesh<CGround>(collision_world::Flat(18, 18, 26, 26, -1.0f), kwn::MeshKind::Ground);
  auto* high = m_pWorld->Mesh<CGround>(collision_world::Flat(-50, -50, 50, 50, 0.5f), kwn::MeshKind::Ground);
  const auto box = collision_world::Box(-100, -100, -100, 100, 100, 100);
  Level({Sector(0, box, Cluster(box, {high}))});
  Refresh();
  CKPFPosition p = At(1.5f, 1.8f, 1.5f);
  ASSERT_TRUE(m_pNav->SnapToGround(&p));
  EXPECT_NEAR(p.m_vPoint.y, 0.5f, 0.01f);
  Level({Sector(0, box, Cluster(box, {low}))});
  Refresh();
  CKPFPosition below = At(21.5f, 1.0f, 21.5f);
  EXPECT_FALSE(m_pNav->SnapToGround(&below)) << "the ground lies below E's box";
  EXPECT_FLOAT_EQ(below.m_vPoint.y, 1.0f);
}

// ---- the component ------------------------------------------------------------------------------

class PathFinderTest : public PathFindingTest {
 protected:
  void SetUp() override {
    PathFindingTest::SetUp();
    m_Finder.m_fReachThreshold = 0.01f;
    m_Finder.m_PlanningMover = Mover(0x407, 0.3f);
    m_Finder.AfterLoad(0);
  }
  // Frames of Follow, the mover stepping straight onto each waypoint, until
  // the status is one of `until` (at most 60 frames).
  std::uint32_t Walk(CKVector3* at, std::initializer_list<std::uint32_t> until, std::vector<std::uint32_t>* seen) {
    std::uint32_t status = 0;
    for (int i = 0; i < 60; ++i) {
      Frame();
      status = m_Finder.Follow(*at);
      if (seen && (seen->empty() || seen->back() != status)) seen->push_back(status);
      for (std::uint32_t s : until)
        if (status == s) return status;
      if (status & 2u) *at = m_Finder.GetWaypoint();
    }
    return status;
  }
  CKPathFindingCpnt m_Finder;
};

TEST_F(PathFinderTest, FollowCases) {
  // Before any target.
  ASSERT_TRUE(m_Finder.StartFrom(CKVector3{0.5f, 0, 3.5f}));
  EXPECT_EQ(m_Finder.Follow(CKVector3{0.5f, 0, 3.5f}), 17u);

  // A clear corridor in the same node: no request.
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{3.5f, 0, 3.5f}));
  EXPECT_EQ(m_Finder.GetTargetState(), 5u);
  EXPECT_EQ(m_Finder.Follow(CKVector3{0.5f, 0, 3.5f}), 130u);
  EXPECT_EQ(m_Finder.m_u8RequestSlot, CKPathFindingCpnt::kNoSlot);
  EXPECT_FLOAT_EQ(m_Finder.GetWaypoint().x, 3.5f);

  // A target moving within its cell by less than the threshold, then beyond it, then into another cell.
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{3.55f, 0, 3.5f}));
  EXPECT_EQ(m_Finder.GetTargetState(), 2u);
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{3.7f, 0, 3.5f}));
  EXPECT_EQ(m_Finder.GetTargetState(), 3u);
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{2.5f, 0, 3.5f}));
  EXPECT_EQ(m_Finder.GetTargetState(), 4u);

  // One open single-passage transition away: straight across, step class 1.
  m_Finder.Stop();
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{6.0f, 0, 2.0f}));
  EXPECT_EQ(m_Finder.Follow(CKVector3{3.0f, 0, 3.5f}), 194u);
  EXPECT_EQ(m_Finder.ClassifyNextStep(CKGroundProbe{}), 1u);

  // Off the walkable area: a way back, or 9 without a free point.
  EXPECT_EQ(m_Finder.Follow(CKVector3{2.5f, 0, 1.5f}), 10u);
  EXPECT_EQ(m_Finder.GetPathState(), 7u);
  EXPECT_LT(m_Finder.GetWaypoint().x, 2.0f) << "the nearest free point west of the wall";
  for (std::uint32_t z = 0; z < 4; ++z)
    for (std::uint32_t x = 0; x < 4; ++x) m_apNodes[kD]->m_Grid.SetCell(x, z, 7);
  EXPECT_EQ(m_Finder.Follow(CKVector3{13.5f, 0, 1.5f}), 9u);
  EXPECT_EQ(m_Finder.Follow(CKVector3{-30.0f, 0, 1.5f}), 10u) << "off the graph: from the nearest node point";
}

TEST_F(PathFinderTest, PlansAroundTheWallAndCrossesWaypointByWaypoint) {
  CKVector3 at{0.5f, 0, 0.5f};
  ASSERT_TRUE(m_Finder.StartFrom(at));
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{9.5f, 0, 3.5f}));
  std::vector<std::uint32_t> seen;
  ASSERT_EQ(Walk(&at, {130u}, &seen), 130u);
  EXPECT_FLOAT_EQ(m_Finder.GetWaypoint().x, 9.5f);
  EXPECT_NE(m_Finder.m_u8RequestSlot, CKPathFindingCpnt::kNoSlot) << "the goal waypoint still comes from the request";
  at = m_Finder.GetWaypoint();
  EXPECT_EQ(m_Finder.Follow(at), 130u);
  // Planning, waypoints, a crossing into B (66), into C, then the target.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], 516u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 66u), seen.end());
  EXPECT_EQ(m_Finder.m_u8RequestSlot, CKPathFindingCpnt::kNoSlot) << "released at the goal";
}

TEST_F(PathFinderTest, AClosedTransitionOnThePathReplansAndRetriesWithClosedTransitions) {
  CKVector3 at{9.5f, 0, 1.5f};
  ASSERT_TRUE(m_Finder.StartFrom(at));
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{14.5f, 0, 1.5f}));
  std::vector<std::uint32_t> seen;
  // The door is closed: no path, then at once the retry with closed
  // transitions allowed (planning, bit 0 kept from the failure).
  Walk(&at, {517u}, &seen);
  ASSERT_NE(m_Finder.m_u8RequestSlot, CKPathFindingCpnt::kNoSlot);
  EXPECT_TRUE(m_pNav->GetRequest(m_Finder.m_u8RequestSlot)->m_Mover.m_u32Flags & CKPFMover::kUsesClosedTransitions);
  EXPECT_FALSE(m_Finder.m_PlanningMover.m_u32Flags & CKPFMover::kUsesClosedTransitions);
  // At the door's exit point the component plans again instead of crossing.
  for (int i = 0; i < 20 && !(m_Finder.m_u32Flags & CKPathFindingCpnt::kFlagCrossingPending); ++i) {
    Frame();
    if (m_Finder.Follow(at) & 2u) at = m_Finder.GetWaypoint();
  }
  ASSERT_TRUE(m_Finder.m_u32Flags & CKPathFindingCpnt::kFlagCrossingPending);
  m_Finder.Follow(at);
  EXPECT_EQ(m_Finder.GetPathState(), 5u) << "re-planned, not crossing";
  EXPECT_LT(at.x, 12.0f);
}

TEST_F(PathFinderTest, AMoverLackingThePassageClassWaitsAtTheExit) {
  for (CKPFPassage* p = m_pBToC->m_pPassages; p < m_pBToC->m_pPassages + 2; ++p) p->m_u32Word = 0x10;
  m_Finder.m_PlanningMover.SetClassMask(0x10);
  CKVector3 at{5.5f, 0, 1.5f};
  ASSERT_TRUE(m_Finder.StartFrom(at));
  m_Finder.m_CurrentMover.SetClassMask(0x20);
  ASSERT_TRUE(m_Finder.SetTarget(CKVector3{10.5f, 0, 1.5f}));
  std::uint32_t status = 0;
  for (int i = 0; i < 30; ++i) {
    Frame();
    status = m_Finder.Follow(at);
    if (status & 2u) at = m_Finder.GetWaypoint();
  }
  EXPECT_EQ(status, 2u) << "waiting: the status stays";
  EXPECT_TRUE(m_Finder.m_u32Flags & CKPathFindingCpnt::kFlagCrossingPending);
  EXPECT_LT(at.x, 8.0f);
  m_Finder.m_CurrentMover.SetClassMask(0x10);
  Frame();
  EXPECT_EQ(m_Finder.Follow(at), 66u) << "the class fits: it crosses";
}

TEST_F(PathFinderTest, StepClassesOnLevelGround) {
  kwn::MeshRecord floor = collision_world::Flat(-50, -50, 50, 50, 0.0f);
  CGround* plain = m_pWorld->Mesh<CGround>(floor, kwn::MeshKind::Ground);
  // The same floor with an edge across z = 2 (x 0 to 4).
  floor.vertices.push_back({0, 0, 2});
  floor.vertices.push_back({4, 0, 2});
  floor.edges.push_back({static_cast<std::uint16_t>(floor.vertices.size() - 2),
                         static_cast<std::uint16_t>(floor.vertices.size() - 1)});
  CGround* edged = m_pWorld->Mesh<CGround>(floor, kwn::MeshKind::Ground);
  const auto box = collision_world::Box(-100, -100, -100, 100, 100, 100);
  CKGroundProbe probe;
  probe.m_fFarHeight = 1.0f;
  const struct {
    CGround* ground;
    std::uint32_t step;
  } cases[] = {{plain, 32u}, {edged, 4u}};
  for (const auto& c : cases) {
    Level({Sector(0, box, Cluster(box, {c.ground}))});
    Refresh();
    ASSERT_TRUE(m_Finder.StartFrom(CKVector3{0.5f, 0, 3.5f}));
    m_Finder.m_vWaypoint = CKVector3{0.5f, 0, 0.5f};
    m_Finder.m_u32CrossingClass = 0x80;
    m_Finder.m_u32StepClass = CKPathFindingCpnt::kStepUnknown;
    m_Finder.m_u32Flags &= ~CKPathFindingCpnt::kFlagNoStepClass;
    EXPECT_EQ(m_Finder.ClassifyNextStep(probe), c.step);
    m_Finder.m_vWaypoint = CKVector3{3.5f, 0, 3.5f};
    EXPECT_EQ(m_Finder.ClassifyNextStep(probe), c.step) << "cached until a crossing begins";
  }
}

TEST(PathFinderWithoutService, StartFromAndFollowAnswerNine) {
  InitEngineOnce();
  CKPathFindingCpnt finder;
  finder.AfterLoad(0);
  EXPECT_FALSE(finder.StartFrom(CKVector3{0, 0, 0}));
  EXPECT_EQ(finder.m_u32Status, 9u);
  EXPECT_EQ(finder.Follow(CKVector3{0, 0, 0}), 9u);
}

}  // namespace
