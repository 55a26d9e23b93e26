// Sector 1 holds graph nodes (with stacked lists), transitions and quad-tree
// leaves; it streams in and out on the loader's thread while the main thread
// locates points in sector 0's graph and takes and returns list cells of the
// same size pool. Run under ThreadSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/containers.h"
#include "core/runtime/memory.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "physics/navigation/srv_path_finding.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/navigation_writer.h"
#include "tests/support/streamed_level.h"

namespace {

using streamed_level::Logic;
constexpr std::uint32_t kNode = CKPFGraphNode::kClassId, kTransition = CKPFGraphTransition::kClassId;
constexpr std::uint32_t kLeaf = CKQuadTreeLeaf::kClassId;
constexpr std::uint16_t kStreamedNodes = 30;

kwn::GraphNodeRecord Node(float x0, float x1, std::vector<KwnObjectRef> transitions, std::vector<KwnObjectRef> stacked) {
  kwn::GraphNodeRecord node;
  node.grid = kwn::GridFromText({x0, -1.0f, -5.0f}, 1.0f, 3.0f, std::vector<std::string>(10, std::string(static_cast<std::size_t>(x1 - x0), '.')));
  node.transitions = std::move(transitions);
  node.stacked = std::move(stacked);
  return node;
}

struct NavigationStreaming : streamed_level::Fixture {
  void SetUp() override {
    SetUpEngine();
    if (!GetClassRegistry()->FindEntry(kFamilyLogic, kNode)) RegisterNavigationClasses();
    SetCellSize(1.0f);
    m_pService = new CKSrvPathFinding();
    SetUpLevel();
  }
  void TearDown() override {
    TearDownLevel();
    m_pService->DeletingDestructor(kDeleteFree);
    TearDownEngine();
  }

  // Sector 0 (x up to 10): two graph nodes, put into the service by the test.
  // Sector 1 (from x = 0): kStreamedNodes nodes each with four stacked nodes
  // and a transition of two passages, and eight leaves listing them.
  void WriteLevel() {
    kwn::LevelFile level;
    streamed_level::AddTwoSectors(level, kKwnNullRef, kKwnNullRef);
    const std::uint16_t total = kStreamedNodes + 2;
    std::vector<kwn::Bytes> nodes = {kwn::WriteGraphNodeRecord(Node(-60, -20, {}, {Logic(kNode, 1)})),
                                     kwn::WriteGraphNodeRecord(Node(-20, 10, {}, {}))};
    std::vector<kwn::Bytes> streamedNodes, transitions;
    std::vector<std::uint16_t> indices;
    for (std::uint16_t i = 0; i < kStreamedNodes; ++i) {
      const std::uint16_t index = static_cast<std::uint16_t>(2 + i);
      std::vector<KwnObjectRef> stacked;
      for (std::uint16_t s = 0; s < 4; ++s) stacked.push_back(Logic(kNode, 2 + (i + s + 1) % kStreamedNodes));
      streamedNodes.push_back(kwn::WriteGraphNodeRecord(Node(20.0f + i, 21.0f + i, {Logic(kTransition, i)}, stacked)));
      kwn::TransitionRecord t;
      t.target = Logic(kNode, 2 + (i + 1) % kStreamedNodes);
      t.passages.resize(2);
      transitions.push_back(kwn::WriteTransitionRecord(t));
      indices.push_back(index);
    }
    kwn::ClassEntry& nodeClass = level.Class(kFamilyLogic, kNode);
    nodeClass = kwn::Created(total, 2, nodes);
    nodeClass.m_u16SectorInstances = kStreamedNodes;
    nodeClass.m_u16SectorStart = 2;
    nodeClass.m_SectorData = streamedNodes;
    kwn::ClassEntry& transitionClass = level.Class(kFamilyLogic, kTransition);
    transitionClass = kwn::Created(kStreamedNodes, 0);
    transitionClass.m_u16SectorInstances = kStreamedNodes;
    transitionClass.m_SectorData = transitions;
    kwn::ClassEntry& leafClass = level.Class(kFamilyLogic, kLeaf);
    leafClass = kwn::Created(8, 0);
    leafClass.m_u16SectorInstances = 8;
    leafClass.m_SectorData.assign(8, kwn::WriteQuadLeafRecord(indices));
    ImportLevel(level);
  }

  // One round on the main thread: list cells of the shared pool taken and
  // returned, and points located through sector 0's node table.
  bool LocateInSectorZero() {
    CKPtrList cells;
    bool ok = true;
    for (int i = 0; i < 8; ++i) ok = ok && cells.PushFront(m_pService);
    cells.Clear();
    const std::uint16_t expected[2] = {0, 1};
    const float xs[2] = {-50.0f, -10.0f};
    for (int i = 0; i < 2; ++i) {
      CKPFPosition position;
      position.m_vPoint = CKVector3{xs[i], 0.0f, 0.0f};
      position.m_u16Node = static_cast<std::uint16_t>(1 - i);  // the other node cached: its stacked list or the tree
      ok = ok && m_pService->LocateNode(&position) && position.m_u16Node == expected[i];
    }
    return ok;
  }

  CKSrvPathFinding* m_pService = nullptr;
};

TEST_F(NavigationStreaming, SectorZeroLocatesWhileSectorOnesGraphStreamsInAndOut) {
  WriteLevel();
  Start();
  auto* a = static_cast<CKPFGraphNode*>(At(kFamilyLogic, kNode, 0));
  auto* b = static_cast<CKPFGraphNode*>(At(kFamilyLogic, kNode, 1));
  ASSERT_TRUE(a && a->IsKindOf(CKPFGraphNode::kTypeId) && b && b->IsKindOf(CKPFGraphNode::kTypeId));
  // Sector 0's table: A and B; the root's one leaf lists B then A (A tried first).
  CKQuadTreeLeaf leaf;
  leaf.m_Indices.PushFront(reinterpret_cast<void*>(std::uintptr_t{1}));
  leaf.m_Indices.PushFront(reinterpret_cast<void*>(std::uintptr_t{0}));
  m_pService->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(2 * sizeof(CKPFGraphNode*)));
  m_pService->m_ppNodes[0] = a;
  m_pService->m_ppNodes[1] = b;
  m_pService->m_u32NodeCount = 2;
  a->m_u16Index = 0;
  b->m_u16Index = 1;
  for (CKQuadTreeNode*& child : m_pService->m_Root.m_apChildren) child = &leaf;
  m_pService->m_Root.m_i32HalfX = m_pService->m_Root.m_i32HalfZ = 128;
  for (int round = 0; round < 3; ++round) {
    m_pTracker->m_Position.x = 50.0f;
    m_pLevel->Update(nullptr);
    for (int i = 0; i < 20000 && m_pLoader->IsStreaming(); ++i) ASSERT_TRUE(LocateInSectorZero()) << "round " << round;
    ASSERT_TRUE(m_pLoader->WaitForStreamingThread(60000)) << "the streamed load never finished";
    m_pLevel->Update(nullptr);
    ASSERT_EQ(m_pLevel->GetCurrentSector(), 1);
    ASSERT_TRUE(LocateInSectorZero());
    auto* streamed = static_cast<CKPFGraphNode*>(At(kFamilyLogic, kNode, 2));
    ASSERT_TRUE(streamed && streamed->IsKindOf(CKPFGraphNode::kTypeId));
    EXPECT_EQ(streamed->m_Stacked.Count(), 4u) << "the stacked list was built on the streaming thread";
    ASSERT_EQ(streamed->m_u16TransitionCount, 1);
    ASSERT_NE(streamed->m_ppTransitions[0], nullptr);
    EXPECT_EQ(streamed->m_ppTransitions[0]->m_u32PassageCount, 2u);
    m_pTracker->m_Position.x = -50.0f;
    m_pLevel->Update(nullptr);  // release
    ASSERT_TRUE(LocateInSectorZero());
  }
  m_pService->ReleaseData();
  leaf.ReleaseData();
}

}  // namespace
