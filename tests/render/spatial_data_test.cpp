// BSP tree and quadtree records, agent boxes and stale marks.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/io/stream_memory.h"
#include "render/spatial_data.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// A box with -kMax as its minimum counts as empty in the agent tree.
constexpr float kMax = std::numeric_limits<float>::max();

using Refs = playcore_test::ListRefs;

// Loads one record in level mode and returns the object's answer, 1 for success and 0 for failure.
// When end is given it receives the stream position minus the record size: 0 if the record was
// read to its last byte, negative if bytes were left over.
std::int32_t Load(CKObject* object, kwn::KwnBytes& record, Refs* refs, std::int32_t* end = nullptr) {
  kwn::Bytes bytes = record.Take();
  CKMemoryBlock block;
  // The block borrows the bytes, so they must outlive the stream. Both are locals here, and the
  // stream is closed before the function returns.
  block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(refs, nullptr);
  const std::int32_t answer = object->Load(&stream, kModeLevel);
  if (end != nullptr) *end = stream.Tell() - static_cast<std::int32_t>(bytes.size());
  stream.Close();
  return answer;
}

TEST(SpatialData, TypeIds) {
  EXPECT_EQ(CKBsptree::kTypeId, 30476u);
  EXPECT_EQ(CKBsptreeNode::kTypeId, 30412u);
  EXPECT_EQ(CKQuadtree::kTypeId, 24524u);
  EXPECT_EQ(CKQuadtreeCell::kTypeId, 24460u);
  EXPECT_EQ(CKQuadtreeAgentNode::kTypeId, 24588u);
  CKQuadtreeAgentBranch branch;
  EXPECT_EQ(branch.GetTypeId(), 24140u);
  // A branch is also a kind of agent node (24588). The leaf below is not a kind of branch (24140),
  // so code may not treat an arbitrary agent node as one with children.
  EXPECT_TRUE(branch.IsKindOf(24588) && branch.IsKindOf(12));
  CKQuadtreeAgentLeaf leaf;
  EXPECT_EQ(leaf.GetTypeId(), 24204u);
  EXPECT_FALSE(leaf.IsKindOf(24140));
  CKBsptreeNode node;
  EXPECT_EQ(node.m_Split.m_u8Byte, 16);
  EXPECT_EQ(node.m_Items.m_u32Capacity, 1u);
  EXPECT_EQ(GetEmptyAgentBoxValue().x, -kMax);
}

TEST(SpatialData, RecordsLoadWithTheirReferencesAndArrays) {
  Refs refs;
  CKQuadtree tree;
  CKQuadtreeCell cell, quadrant;
  CKBsptreeNode root, child;
  // References are named before any record is written, so a record can point to an object that is
  // itself loaded later or not at all.
  const KwnObjectRef treeRef = refs.Name(&tree), cellRef = refs.Name(&cell), quadRef = refs.Name(&quadrant);
  const KwnObjectRef rootRef = refs.Name(&root), childRef = refs.Name(&child);

  CKBsptree bsp;
  kwn::KwnBytes b;
  b.Ref(rootRef).U32(1).U32(2).U32(3).U32(4);
  std::int32_t left = 0;
  EXPECT_EQ(Load(&bsp, b, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(bsp.m_pRootNode, &root);
  EXPECT_EQ(bsp.m_u32Word4, 4u);

  kwn::KwnBytes n;
  // Split values first, then four references of which the third and fourth are the children, then
  // a count of 3 with its words. The array ends with capacity 4 for 3 items, so capacity must not
  // be read as the count.
  n.F32(1.5f).F32(-2.0f).U32(7).U8(3).Ref(cellRef).NullRef().Ref(childRef).NullRef().U32(3).U32(10).U32(11).U32(12);
  EXPECT_EQ(Load(&root, n, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(root.m_Split.m_afValues[1], -2.0f);
  EXPECT_EQ(root.m_Split.m_u8Byte, 3);
  EXPECT_EQ(root.m_pLink1, &cell);
  EXPECT_EQ(root.m_apChildren[0], &child);
  EXPECT_EQ(root.m_apChildren[1], nullptr);
  EXPECT_EQ(root.m_Items.m_u32Count, 3u);
  EXPECT_EQ(root.m_Items.m_u32Capacity, 4u);
  EXPECT_EQ(root.m_Items.Word(2), 12u);
  root.ReleaseData();
  EXPECT_EQ(root.m_Items.m_u32Count, 0u);

  // A quadtree with both arrays empty keeps its constructed capacities.
  kwn::KwnBytes q;
  q.NullRef().NullRef().U32(5).U32(0).U32(0).U32(1).U32(2).U32(3).U8(0).U8(1);
  EXPECT_EQ(Load(&tree, q, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(tree.m_Entries12.m_u32Count, 0u);
  EXPECT_EQ(tree.m_Entries12.m_u32Capacity, 1u);
  EXPECT_EQ(tree.m_Entries6.m_u32Capacity, 1u);
  EXPECT_EQ(tree.m_u8Flag2, 1);
  // Entries of 12 and 6 bytes stay bytes; a count of one fits the capacity.
  kwn::KwnBytes q2;
  // One entry of 12 bytes and two of 6 bytes take 12 raw bytes each. The last byte of the second
  // array is therefore at index 2 * 6 - 1 = 11, which holds 'x'.
  q2.NullRef().NullRef().U32(5).U32(1).Raw("abcdefghijkl", 12).U32(2).Raw("mnopqrstuvwx", 12).U32(1).U32(2).U32(3)
      .U8(0).U8(0);
  EXPECT_EQ(Load(&tree, q2, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(tree.m_Entries12.m_u32Count, 1u);
  EXPECT_EQ(tree.m_Entries6.m_u32Count, 2u);
  EXPECT_EQ(tree.m_Entries6.m_pData[11], 'x');

  kwn::KwnBytes c;
  c.Ref(treeRef).NullRef().F32(-1).F32(-2).F32(3).F32(4).Ref(treeRef).NullRef();
  // The four children come in order, and the same quadrant may stand in more than one place: here
  // it fills slots 0 and 3. One item word, 99, follows its count.
  c.Ref(quadRef).NullRef().NullRef().Ref(quadRef).U32(1).U32(99);
  EXPECT_EQ(Load(&cell, c, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(cell.m_apLinks[0], &tree);
  EXPECT_EQ(cell.m_Box.m_fMaxZ, 4.0f);
  EXPECT_EQ(cell.m_pTree, &tree);
  EXPECT_EQ(cell.m_apChildren[3], &quadrant);
  EXPECT_EQ(cell.m_Items.Word(0), 99u);

  CKQuadtreeAgentBranch parent;
  CKQuadtreeAgentLeaf leaf;
  const KwnObjectRef parentRef = refs.Name(&parent), leafRef = refs.Name(&leaf);
  kwn::KwnBytes a;
  // The floats are minimum x, minimum z, maximum x and maximum z, with z kept in the y member of
  // the vectors, so m_vMax.y is 3.
  a.F32(0).F32(1).F32(2).F32(3).U8(9).Ref(parentRef).U32(8).Ref(cellRef).Ref(cellRef).NullRef().U8(1);
  EXPECT_EQ(Load(&leaf, a, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(leaf.m_pParent, &parent);
  EXPECT_EQ(leaf.m_vMax.y, 3.0f);
  // The leaf stores no tree of its own: it asks its cell. This works because the cell's record was
  // loaded above and set m_pTree.
  EXPECT_EQ(leaf.GetTree(), &tree);
  EXPECT_EQ(leaf.m_u8Dirty, 1);
  kwn::KwnBytes br;
  // A branch record is the agent record with one more reference after the dirty byte, the first
  // child.
  br.F32(0).F32(0).F32(0).F32(0).U8(0).NullRef().U32(0).NullRef().NullRef().NullRef().U8(0).Ref(leafRef);
  EXPECT_EQ(Load(&parent, br, &refs, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(parent.m_pFirstChild, &leaf);
}

TEST(SpatialData, CountsBeyondTheRecordFailBeforeAllocating) {
  Refs refs;
  struct Case {
    const char* m_szWhat;
    CKObject* m_pObject;
    kwn::KwnBytes m_Record;
  };
  CKBsptreeNode node;
  CKQuadtree tree;
  CKQuadtreeCell cell;
  CKQuadtreeAgentLeaf leaf;
  std::vector<Case> cases;
  cases.push_back({"node items 0xFFFFFFFF", &node, {}});
  // The count asks for about 16 GB of words and one word follows. Multiplied by 4 in 32 bits it
  // would wrap, so a size check has to allow for that.
  cases.back().m_Record.F32(0).F32(0).U32(0).U8(0).NullRef().NullRef().NullRef().NullRef().U32(0xFFFFFFFF).U32(1);
  cases.push_back({"quadtree entries beyond the record", &tree, {}});
  // Two entries of 12 bytes need 24 bytes, but 12 are there.
  cases.back().m_Record.NullRef().NullRef().U32(0).U32(2).Raw("abcdefghijkl", 12);
  cases.push_back({"second quadtree array 0xFFFFFFFF", &tree, {}});
  // The first array is empty, so that the load gets as far as the count of the second.
  cases.back().m_Record.NullRef().NullRef().U32(0).U32(0).U32(0xFFFFFFFF);
  cases.push_back({"cell cut inside its box", &cell, {}});
  cases.back().m_Record.NullRef().NullRef().F32(0);
  cases.push_back({"agent without its dirty byte", &leaf, {}});
  // Complete up to the last field: a record that is one byte short has to fail as well.
  cases.back().m_Record.F32(0).F32(0).F32(0).F32(0).U8(0).NullRef().U32(0).NullRef().NullRef().NullRef();
  for (Case& c : cases) {
    EXPECT_EQ(Load(c.m_pObject, c.m_Record, &refs), 0) << c.m_szWhat;
  }
  // After the failed load the node's array is as it was constructed, with no data and capacity 1.
  // The tree went through two failing records and must hold no entries from either.
  EXPECT_EQ(node.m_Items.m_pData, nullptr);
  EXPECT_EQ(node.m_Items.m_u32Capacity, 1u);
  EXPECT_EQ(tree.m_Entries12.m_u32Count, 0u);
  EXPECT_EQ(tree.m_Entries6.m_u32Count, 0u);
}

// Gives every test the same small tree of agents. All five nodes share one cell, and the cell
// knows the quadtree, so a mark set on any leaf can reach m_Tree.
class AgentTree : public ::testing::Test {
 protected:
  // parent <- {a, b}; top <- {parent, c}.
  void SetUp() override {
    Chain(&m_Top, {&m_Parent, &m_C});
    Chain(&m_Parent, {&m_A, &m_B});
    // The list type is spelled out because the addresses are of branches and leaves, and a braced
    // list of mixed pointer types has no type the loop could deduce.
    for (CKQuadtreeAgentNode* node : std::initializer_list<CKQuadtreeAgentNode*>{&m_Top, &m_Parent, &m_A, &m_B, &m_C})
      node->m_pCell = &m_Cell;
    m_Cell.m_pTree = &m_Tree;
  }
  // Links the children in list order: each gets the branch as parent, the first becomes
  // m_pFirstChild and the others hang on the sibling before them. The last child's own sibling
  // link is not touched.
  static void Chain(CKQuadtreeAgentBranch* branch, std::initializer_list<CKQuadtreeAgentNode*> children) {
    CKQuadtreeAgentNode* previous = nullptr;
    for (CKQuadtreeAgentNode* child : children) {
      child->m_pParent = branch;
      if (previous == nullptr) branch->m_pFirstChild = child;
      else previous->m_pNextSibling = child;
      previous = child;
    }
  }
  static void ExpectBox(const CKQuadtreeAgentNode& node, float minX, float minZ, float maxX, float maxZ) {
    EXPECT_EQ(node.m_vMin.x, minX);
    EXPECT_EQ(node.m_vMin.y, minZ);
    EXPECT_EQ(node.m_vMax.x, maxX);
    EXPECT_EQ(node.m_vMax.y, maxZ);
  }

  CKQuadtree m_Tree;
  CKQuadtreeCell m_Cell;
  CKQuadtreeAgentBranch m_Top, m_Parent;
  CKQuadtreeAgentLeaf m_A, m_B, m_C;
};

TEST_F(AgentTree, BranchBoxFromItsChildren) {
  m_A.SetRect(0, 0, 1, 1);
  m_B.SetRect(-2, 3, 0, 5);
  // The union goes by component: minimum x from b (-2), minimum z from a (0), maximum x from a (1)
  // and maximum z from b (5).
  m_Parent.RecomputeBounds();
  ExpectBox(m_Parent, -2, 0, 1, 5);

  // A child whose minimum is empty is ignored even with a real maximum.
  m_B.SetRect(-kMax, -kMax, 50, 50);
  m_Parent.RecomputeBounds();
  ExpectBox(m_Parent, 0, 0, 1, 1);
  m_A.SetRect(-kMax, -kMax, -kMax, -kMax);
  m_Parent.RecomputeBounds();
  ExpectBox(m_Parent, -kMax, -kMax, -kMax, -kMax);

  // Stale children first; the branch keeps its own mark.
  m_A.SetRect(0, 0, 1, 1);
  m_B.SetRect(2, 2, 3, 3);
  m_C.SetRect(-1, -1, 0, 0);
  m_Parent.m_u8Dirty = 1;
  m_Top.m_u8Dirty = 1;
  // The parent's stored box is empty from the step before. Because it is marked stale it is
  // recomputed first, to (0, 0, 3, 3), and joined with c gives (-1, -1, 3, 3). Without that step
  // the top would get c's box alone.
  m_Top.RecomputeBounds();
  ExpectBox(m_Top, -1, -1, 3, 3);
  EXPECT_EQ(m_Parent.m_u8Dirty, 1);
  EXPECT_EQ(m_Top.m_u8Dirty, 1);
  m_C.m_u8Dirty = 1;
  m_C.RecomputeBounds();
  // A leaf clears its mark when recomputed, unlike the branches above, which keep theirs.
  EXPECT_EQ(m_C.m_u8Dirty, 0);

  CKQuadtreeAgentBranch lonely;
  lonely.SetRect(1, 1, 2, 2);
  // Without children the old rectangle is replaced by the empty box and not kept.
  lonely.RecomputeBounds();
  ExpectBox(lonely, -kMax, -kMax, -kMax, -kMax);
}

TEST_F(AgentTree, LoopsInTheTreeEndTheWalks) {
  m_A.SetRect(0, 0, 1, 1);
  m_B.SetRect(2, 2, 3, 3);
  m_B.m_pNextSibling = &m_A;  // the sibling chain loops
  // The walk goes a, b and then meets a again, where it has to stop. Both boxes have been joined
  // by then.
  m_Parent.RecomputeBounds();
  ExpectBox(m_Parent, 0, 0, 3, 3);
  m_B.m_pNextSibling = nullptr;

  m_Parent.m_pNextSibling = nullptr;
  m_A.m_pNextSibling = &m_Top;  // the top is among its own descendants (in b's place)
  m_Top.SetRect(5, 5, 6, 6);
  m_Top.m_u8Dirty = 1;
  m_Parent.m_u8Dirty = 1;
  // The parent's children are now a and the top itself. The top is already being computed, so it
  // is not entered again: a's (0, 0, 1, 1) joined with the old (5, 5, 6, 6) gives (0, 0, 6, 6),
  // which the top then takes over.
  m_Top.RecomputeBounds();  // the parent takes the top's old box
  ExpectBox(m_Parent, 0, 0, 6, 6);
  ExpectBox(m_Top, 0, 0, 6, 6);

  // A parent chain that loops stops at the node it marked first.
  CKQuadtreeAgentBranch x, y;
  x.m_pParent = &y;
  y.m_pParent = &x;
  // Marks x, then y, then comes back to x, finds it marked and returns it. The marks themselves
  // end the loop.
  EXPECT_EQ(x.MarkDirty(), &x);
  EXPECT_EQ(y.m_u8Dirty, 1);
}

TEST_F(AgentTree, MarkDirtyStopsAtTheFirstMarkedAncestor) {
  m_A.m_pRef1 = &m_Cell;
  // With no mark on the way up, the walk passes the top and returns the tree after raising both of
  // its flags. It also clears the leaf's m_pRef1.
  EXPECT_EQ(m_A.MarkDirty(), &m_Tree);
  EXPECT_EQ(m_A.m_u8Dirty, 1);
  EXPECT_EQ(m_A.m_pRef1, nullptr);
  EXPECT_EQ(m_Parent.m_u8Dirty, 1);
  EXPECT_EQ(m_Top.m_u8Dirty, 1);
  EXPECT_EQ(m_Tree.m_u8Flag1, 1);
  EXPECT_EQ(m_Tree.m_u8Flag2, 1);

  // The flags are lowered while the nodes stay marked, so a new flag on the tree would show that
  // the walk went past the marked parent.
  m_Tree.m_u8Flag1 = m_Tree.m_u8Flag2 = 0;
  EXPECT_EQ(m_B.MarkDirty(), &m_Parent);  // the parent is marked: only b changes
  EXPECT_EQ(m_B.m_u8Dirty, 1);
  EXPECT_EQ(m_Tree.m_u8Flag1, 0);
  EXPECT_EQ(m_B.MarkDirty(), &m_B);  // marked already

  // Without a cell there is no tree to flag.
  m_A.m_pCell = nullptr;
  // The marks are cleared so that the walk can run to the top again. The parent and the top still
  // have their cell, yet the result is null: the tree is looked up from the node that MarkDirty
  // was called on.
  m_Top.m_u8Dirty = m_Parent.m_u8Dirty = m_A.m_u8Dirty = 0;
  EXPECT_EQ(m_A.GetTree(), nullptr);
  EXPECT_EQ(m_A.MarkDirty(), nullptr);
  EXPECT_EQ(m_Top.m_u8Dirty, 1);
}

}  // namespace
