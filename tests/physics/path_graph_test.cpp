// The path-finding graph: node, transition and quad-tree records, the
// transitions' messages, commands and mover filter, stacked floors, and
// locating points through the service.
//
// The world: A (0) and B (1) side by side on the floor, sharing the face
// x = 4; U (2) a floor above A and M (3) a mezzanine inside A's height. A's
// stacked nodes are stored [U, M]. The root covers world cells x [0, 8),
// z [-8, 8): its child 1 (x < 4) is a leaf listing [U, A, M] as stored, its
// child 3 a leaf listing B.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/objects/app_shell.h"
#include "physics/navigation/srv_path_finding.h"
#include "tests/support/collision_world.h"
#include "tests/support/navigation_writer.h"

namespace {

using kwn::GridFromText;

// Gives each test its own builder and service and a cell size of 1, because that size is global
// and loading a service record overwrites it.
struct GraphTest : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    SetCellSize(1.0f);
    m_pWorld = new collision_world::Builder();
    m_pService = m_pWorld->Own(new CKSrvPathFinding());
  }
  void TearDown() override {
    delete m_pWorld;
    SetCellSize(1.0f);
    ShutdownEngineCore();
  }

  // The arguments are two corners in x and y; z starts at 0 with four rows of four characters. The
  // grid takes a height, not a top, so U's Floor(0, 3, 4, 5) passes 5 - 3 = 2.
  static kwn::GridRecord Floor(float x0, float y0, float x1, float y1) {
    kwn::GridRecord grid = GridFromText({x0, y0, 0.0f}, 1.0f, y1 - y0, std::vector<std::string>(4, "...."));
    grid.max[0] = x1;
    return grid;
  }
  template <class T>
  T* Make() {
    return m_pWorld->Own(new T());
  }
  // Builds the world above; the service's record as given (cell size 1).
  void BuildWorld(float cellSize = 1.0f) {
    // All four nodes exist before the first record is written, because transitions and stacked
    // lists refer to nodes that are loaded later.
    for (CKPFGraphNode*& node : m_apNodes) node = Make<CKPFGraphNode>();
    m_pAToB = Make<CKPFGraphTransition>();
    m_pBToA = Make<CKPFGraphTransition>();
    kwn::TransitionRecord toB;
    toB.target = Ref(m_apNodes[1]);
    toB.passages.push_back({{3.5f, 0, 0, 4, 2, 4}, {4, 0, 0, 4.5f, 2, 4}, 0x80});
    ASSERT_EQ(m_pWorld->LoadInto(m_pAToB, kwn::WriteTransitionRecord(toB)), 1);
    kwn::TransitionRecord toA = toB;
    toA.target = Ref(m_apNodes[0]);
    toA.passages[0].word = 0x180;
    ASSERT_EQ(m_pWorld->LoadInto(m_pBToA, kwn::WriteTransitionRecord(toA)), 1);

    // Each box is min x, min y, max x, max y. A spans heights 0 to 2 and M 1 to 2.5, so a point
    // between 1 and 2 lies in both and the order of the lists decides.
    ASSERT_EQ(LoadNode(0, {0, 0, 4, 2}, {Ref(m_pAToB)}, {Ref(m_apNodes[2]), Ref(m_apNodes[3])}), 1);
    ASSERT_EQ(LoadNode(1, {4, 0, 8, 2}, {Ref(m_pBToA)}, {}), 1);
    ASSERT_EQ(LoadNode(2, {0, 3, 4, 5}, {}, {}), 1);
    ASSERT_EQ(LoadNode(3, {0, 1, 4, 2.5f}, {}, {}), 1);

    auto* left = Make<CKQuadTreeLeaf>();
    auto* right = Make<CKQuadTreeLeaf>();
    ASSERT_EQ(m_pWorld->LoadInto(left, kwn::WriteQuadLeafRecord({2, 0, 3})), 1);
    // The load accepts an index past the four nodes, so it is the lookup that has to check each
    // entry against the node count.
    ASSERT_EQ(m_pWorld->LoadInto(right, kwn::WriteQuadLeafRecord({1, 7})), 1) << "7 lies beyond the table";
    kwn::PathFindingRecord record;
    for (CKPFGraphNode* node : m_apNodes) record.nodes.push_back(Ref(node));
    record.root.branch.children = {kKwnNullRef, Ref(left), kKwnNullRef, Ref(right)};
    record.root.branch.splitX = 4;
    record.root.halfX = 4;
    record.root.halfZ = 8;
    record.cellSize = cellSize;
    ASSERT_EQ(m_pWorld->LoadInto(m_pService, kwn::WritePathFindingRecord(record)), 1);
  }
  std::int32_t LoadNode(int i, std::array<float, 4> box, std::vector<KwnObjectRef> transitions,
                        std::vector<KwnObjectRef> stacked) {
    kwn::GraphNodeRecord record{Floor(box[0], box[1], box[2], box[3]), std::move(transitions), std::move(stacked)};
    return m_pWorld->LoadInto(m_apNodes[i], kwn::WriteGraphNodeRecord(record));
  }
  KwnObjectRef Ref(CKBase* object) { return m_pWorld->RefOf(object); }
  // Runs one lookup from a given cached node and checks that the return value agrees with the node
  // left in the position.
  std::uint16_t Locate(float x, float y, float z, std::uint16_t cached = CKPFPosition::kNoNode) {
    CKPFPosition position;
    position.m_vPoint = CKVector3{x, y, z};
    position.m_u16Node = cached;
    const bool found = m_pService->LocateNode(&position);
    EXPECT_EQ(found, position.m_u16Node != CKPFPosition::kNoNode);
    return position.m_u16Node;
  }

  collision_world::Builder* m_pWorld = nullptr;
  CKSrvPathFinding* m_pService = nullptr;
  CKPFGraphNode* m_apNodes[4] = {};
  CKPFGraphTransition* m_pAToB = nullptr;
  CKPFGraphTransition* m_pBToA = nullptr;
};

TEST_F(GraphTest, RecordsLoadIntoTheServiceAndTheGraph) {
  BuildWorld(2.0f);
  EXPECT_FLOAT_EQ(g_fCellSize, 2.0f);
  EXPECT_FLOAT_EQ(g_fHalfCellSize, 1.0f);
  EXPECT_FLOAT_EQ(g_fInverseCellSize, 0.5f);
  ASSERT_EQ(m_pService->GetNodeCount(), 4u);
  for (std::uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m_pService->GetNode(i), m_apNodes[i]);
    EXPECT_EQ(m_apNodes[i]->m_u16Index, i);
  }
  const CKPFGraphNode& a = *m_apNodes[0];
  EXPECT_FLOAT_EQ(a.GetBox().max.x, 4.0f);
  EXPECT_FLOAT_EQ(a.GetBox().min.x, 0.0f);
  ASSERT_EQ(a.m_u16TransitionCount, 1);
  EXPECT_EQ(a.m_ppTransitions[0], m_pAToB);
  ASSERT_EQ(a.m_Stacked.Count(), 2u);
  EXPECT_EQ(a.m_Stacked.m_pHead->m_pValue, m_apNodes[3]) << "the list holds the reverse of the stored order";
  EXPECT_EQ(a.FindTransitionTo(m_apNodes[1]), 0);
  EXPECT_EQ(a.FindTransitionTo(m_apNodes[2]), CKPFGraphNode::kNoTransition);

  const CKPFGraphTransition& t = *m_pBToA;
  EXPECT_EQ(t.m_pTarget, m_apNodes[0]);
  EXPECT_EQ(t.m_u32Flags, 0x6u);
  EXPECT_EQ(t.m_Filter.m_u32Flags, 0x407u);
  EXPECT_FLOAT_EQ(t.m_Filter.m_fRadius, 0.1f);
  ASSERT_EQ(t.m_u32PassageCount, 1u);
  EXPECT_FLOAT_EQ(t.m_pPassages[0].m_ExitBox.min.x, 3.5f);
  EXPECT_FLOAT_EQ(t.m_pPassages[0].m_ExitBox.max.x, 4.0f);
  EXPECT_FLOAT_EQ(t.m_pPassages[0].m_EntryBox.max.x, 4.5f);
  EXPECT_EQ(t.m_pPassages[0].GetSide(), 1u);

  const CKQuadTreeRoot& root = m_pService->GetRoot();
  EXPECT_EQ(root.m_i32SplitX, 4);
  EXPECT_EQ(root.m_i32HalfZ, 8);
  EXPECT_EQ(root.m_apChildren[0], nullptr);
  EXPECT_NE(root.m_apChildren[1], nullptr);

  // Table and tree have to go together, since the leaves hold indices into the table.
  m_pService->ReleaseData();
  EXPECT_EQ(m_pService->GetNodeCount(), 0u);
  EXPECT_EQ(m_pService->GetRoot().m_apChildren[1], nullptr) << "the root forgets its children";
}

TEST_F(GraphTest, BadRecordsFailTheirLoads) {
  const auto loads = [&](CKObject* object, kwn::Bytes bytes) { return m_pWorld->LoadInto(object, bytes); };
  kwn::KwnBytes node;
  kwn::WriteGrid(node, Floor(0, 0, 4, 2));
  // The grid is whole, so it is the count with nothing behind it that fails the load.
  node.U32(1000);  // transitions beyond the record
  EXPECT_EQ(loads(Make<CKPFGraphNode>(), node.Take()), 0);

  kwn::TransitionRecord transition;
  kwn::Bytes bytes = kwn::WriteTransitionRecord(transition);
  bytes[24] = 2;  // two passages announced, none written
  EXPECT_EQ(loads(Make<CKPFGraphTransition>(), bytes), 0);

  kwn::Bytes leaf = kwn::WriteQuadLeafRecord({0, 1});
  leaf.pop_back();
  EXPECT_EQ(loads(Make<CKQuadTreeLeaf>(), leaf), 0);

  kwn::PathFindingRecord service;
  service.nodes.assign(501, kKwnNullRef);
  EXPECT_EQ(loads(m_pService, kwn::WritePathFindingRecord(service)), 0) << "more than 500 nodes";
  // NaN compares false with everything and infinity is positive, so a check for size <= 0 alone
  // would let both through.
  for (const float size : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    kwn::PathFindingRecord sized;
    sized.cellSize = size;
    EXPECT_EQ(loads(m_pService, kwn::WritePathFindingRecord(sized)), 0) << size;
    EXPECT_FLOAT_EQ(g_fCellSize, 1.0f) << "the size stays";
  }

  // A reference of the wrong kind is null.
  auto* wrong = Make<CKQuadTreeLeaf>();
  transition.target = Ref(wrong);
  auto* t = Make<CKPFGraphTransition>();
  // A transition can therefore load with no target, and code that follows m_pTarget has to expect
  // null.
  ASSERT_EQ(loads(t, kwn::WriteTransitionRecord(transition)), 1);
  EXPECT_EQ(t->m_pTarget, nullptr);
}

TEST_F(GraphTest, TransitionsOpenCloseAndFilterMovers) {
  CKPFGraphTransition& t = *Make<CKPFGraphTransition>();
  // The steps share one transition, so the repeats show that the messages set the state and do not
  // toggle it. 0xA02 answers 1 and changes nothing, while the two that act answer 0.
  struct Step {
    std::uint16_t message;
    std::int32_t answer;
    bool open;
  } const steps[] = {{0xA00, 0, true}, {0xA00, 0, true}, {0xA01, 0, false}, {0xA01, 0, false}, {0xA02, 1, false}};
  for (const Step& s : steps) {
    EXPECT_EQ(t.HandleMessage(s.message, nullptr), s.answer) << std::hex << s.message;
    EXPECT_EQ(t.IsOpen(), s.open) << std::hex << s.message;
  }
  // The second word picks the action: 0 opens, 1 closes, and 2 is refused with no change. Here 1
  // means done, the reverse of HandleMessage's answers.
  const std::uint32_t open[2] = {7, 0}, close[2] = {7, 1}, other[2] = {7, 2};
  EXPECT_EQ(t.ExecuteCommand(const_cast<std::uint32_t*>(open)), 1);
  EXPECT_TRUE(t.IsOpen());
  EXPECT_EQ(t.ExecuteCommand(const_cast<std::uint32_t*>(other)), 0);
  EXPECT_TRUE(t.IsOpen());
  EXPECT_EQ(t.ExecuteCommand(const_cast<std::uint32_t*>(close)), 1);
  EXPECT_FALSE(t.IsOpen());
  // Each assignment leaves a single bit set, which shows that a reset takes the state from the
  // initial bit and ignores the current one.
  t.m_u32Flags = CKPFGraphTransition::kInitiallyOpen;
  t.ResetOpenState();
  EXPECT_TRUE(t.IsOpen());
  t.m_u32Flags = CKPFGraphTransition::kOpen;
  t.ResetOpenState();
  EXPECT_FALSE(t.IsOpen());

  const CKPFMover defaults;
  EXPECT_EQ(defaults.m_u32Flags, 0x407u);
  EXPECT_FLOAT_EQ(defaults.m_fRadius, 0.1f) << "0.2 x the half cell size";
  EXPECT_FLOAT_EQ(defaults.m_fStepTolerance, 0.2f);
  EXPECT_FLOAT_EQ(defaults.m_fClimbLimit, 1.0f);

  // The low three bits of a flag word are the kinds and the bits above them the classes, so 0x407
  // is kinds 7 with class 0x80. Both parts must overlap, except that class 0x80 in the filter
  // takes any class: 0x404 against 0x403 still fails, as kinds 4 & 3 = 0.
  struct Case {
    const char* name;
    std::uint32_t filter, mover;
    float moverRadius;
    bool accepted;
  } const cases[] = {
      {"any class, equal radius", 0x407, 0x407, 0.5f, true},
      {"larger radius", 0x407, 0x407, 0.51f, false},
      {"class mask 0x80 takes a mover of no class", 0x407, 0x001, 0.5f, true},
      {"shared class and kind", (0x1u << 3) | 1, (0x3u << 3) | 1, 0.1f, true},
      {"no shared class", (0x1u << 3) | 1, (0x2u << 3) | 1, 0.1f, false},
      {"no shared kind", (0x1u << 3) | 1, (0x1u << 3) | 2, 0.1f, false},
      {"any class, no shared kind", 0x404, 0x403, 0.1f, false},
  };
  for (const Case& c : cases) {
    // The filter's radius is 0.5 in each case; a mover of 0.5 passes and one of 0.51 does not, so
    // the limit is inclusive.
    t.m_Filter.Init(c.filter, 0.5f, 0.2f, 1.0f);
    CKPFMover mover;
    mover.Init(c.mover, c.moverRadius, 0.2f, 1.0f);
    EXPECT_EQ(t.AcceptsMover(mover), c.accepted) << c.name;
  }
}

TEST_F(GraphTest, PointsLocateThroughTheCacheTheTreeAndStackedFloors) {
  BuildWorld();
  constexpr std::uint16_t kNone = CKPFPosition::kNoNode;
  // At x = 4 both A and B hold the point: a cached A is kept, but the tree sends cell 4 to child 3
  // and so to B. At (1.5, 1.5, 1.5) A and M both hold it, and M wins because the leaf is walked in
  // the reverse of its stored order [U, A, M]. At x = 8, B's far face, the tree has already ended,
  // so nothing is found.
  struct Case {
    const char* name;
    float x, y, z;
    std::uint16_t cached, expected;
  } const cases[] = {
      {"shared face, A cached", 4.0f, 0.5f, 2.0f, 0, 0},
      {"shared face, no cache: the tree's cell lies in B", 4.0f, 0.5f, 2.0f, kNone, 1},
      {"B cached, point in A: B's transition", 2.0f, 0.5f, 2.0f, 1, 0},
      {"leaf order: M listed first", 1.5f, 1.5f, 1.5f, kNone, 3},
      {"below M: A", 1.5f, 0.5f, 1.5f, kNone, 0},
      {"upper floor", 1.5f, 4.0f, 1.5f, kNone, 2},
      {"A cached, inside M: stacked", 1.5f, 1.5f, 1.5f, 0, 3},
      {"half-open tree: x = split - half is inside", 0.0f, 0.5f, 1.0f, kNone, 0},
      {"half-open tree: x = split + half is outside", 8.0f, 0.5f, 1.0f, kNone, kNone},
      {"outside every node", 6.0f, 9.0f, 1.0f, kNone, kNone},
      {"a bad cache falls back to the tree", 6.0f, 0.5f, 1.0f, 0x7000, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Locate(c.x, c.y, c.z, c.cached), c.expected) << c.name;

  // The stacked walk stops at the first listed node above the point.
  const CKVector3 mezzanine{1.0f, 2.2f, 1.0f}, upper{1.0f, 4.0f, 1.0f};
  // The list is held as [M, U]. At y = 2.2 M, which spans 1 to 2.5, holds the point; at y = 4 it
  // does not, but it is not above the point either, so the walk goes on to U.
  EXPECT_EQ(m_apNodes[0]->FindStackedNode(mezzanine), 3);
  EXPECT_EQ(m_apNodes[0]->FindStackedNode(upper), 2);
  // The reload turns the held order into [U, M]. At y = 2.2 the walk meets U, which starts at 3,
  // and stops before M, so the answer is A's own index. Stacked nodes must therefore be stored
  // highest first for each floor to be found.
  ASSERT_EQ(LoadNode(0, {0, 0, 4, 2}, {Ref(m_pAToB)}, {Ref(m_apNodes[3]), Ref(m_apNodes[2])}), 1);
  EXPECT_EQ(m_apNodes[0]->FindStackedNode(mezzanine), 0) << "U, listed first, is above the point";
  EXPECT_EQ(m_apNodes[0]->FindStackedNode(upper), 2) << "U holds the point";

  CKPFPosition inside;
  inside.Set(CKVector3{5.0f, 1.0f, 1.0f});
  EXPECT_EQ(inside.m_u16Node, 1) << "Set locates through the directory's service";
  EXPECT_TRUE(m_pService->IsInsideNode(&inside));
  // Only the point moves. IsInsideNode checks the stored node, B, and does not search, so x = 3
  // fails although A holds it.
  inside.m_vPoint.x = 3.0f;
  EXPECT_FALSE(m_pService->IsInsideNode(&inside));
  inside.ClearNode();
  EXPECT_FALSE(m_pService->IsInsideNode(&inside));
  // 4 is the first index past the table, so the index has to be checked before a node is read.
  inside.m_u16Node = 4;
  EXPECT_FALSE(m_pService->IsInsideNode(&inside));
}

TEST_F(GraphTest, PlayStartResetsTheTransitionsAndALoopingTreeEnds) {
  BuildWorld();
  // Each transition starts in the opposite of the state it must reset to, so a reset that did
  // nothing would fail both checks.
  m_pAToB->HandleMessage(CKPFGraphTransition::kMessageClose, nullptr);
  m_pBToA->m_u32Flags = CKPFGraphTransition::kOpen;  // not initially open
  m_pService->OnPlayStart(0);
  EXPECT_TRUE(m_pAToB->IsOpen());
  EXPECT_FALSE(m_pBToA->IsOpen());

  // A branch that is its own child: the walk gives up instead of recursing for ever.
  auto* loop = Make<CKQuadTreeBranch>();
  kwn::QuadBranchRecord record;
  record.children = {Ref(loop), Ref(loop), Ref(loop), Ref(loop)};
  ASSERT_EQ(m_pWorld->LoadInto(loop, kwn::WriteQuadBranchRecord(record)), 1);
  // The live tree-node count is passed as the limit. A descent through a proper tree meets no node
  // twice, so it can never need more steps than that.
  EXPECT_EQ(loop->Locate(1, 1, 0.0f, m_pService->m_ppNodes, m_pService->m_u32NodeCount, CKQuadTreeNode::LiveCount()),
            CKPFPosition::kNoNode);
}

}  // namespace
