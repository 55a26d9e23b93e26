// The scene graph's tree: records, frame linking, the per-frame traversal,
// the three ways world matrices come up to date, attaching and detaching,
// transforms and the sector numbers, and the cycles bad data can make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/core/frame.h"
#include "render/background_manager.h"
#include "render/sg_hierarchy.h"
#include "tests/render/scene_fixture.h"

namespace sgtest {
namespace {

using Hierarchy = SceneTest;

// The reading order is matrix, parent, flags, bone, sibling, first child. A leaf's record is the
// same without the first child, which is why the tests below write leaf records by hand.
kwn::Bytes BranchRecord(float x, KwnObjectRef parent, std::uint32_t flags, std::uint8_t bone, KwnObjectRef sibling,
                        KwnObjectRef firstChild) {
  kwn::KwnBytes out;
  MatrixAt(out, x, 0, 0);
  return out.Ref(parent).U32(flags).U8(bone).Ref(sibling).Ref(firstChild).Take();
}

// Goes through SetMatrix, which marks the frame stale. Writing to the modelling matrix directly
// leaves no mark, and some tests below depend on that difference. World matrices change at the
// next refresh.
void Translate(CSGMovable* node, float x, float y, float z) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 at(x, y, z);
  SetMatrixPos(&m, &at);
  node->SetMatrix(&m);
}

// Reads the world position as last computed, so each test refreshes or updates the tree before it
// looks.
float WorldX(const CSGMovable* node) { return node->GetWorldPosition()->x; }

std::uint8_t Bits(const CSGMovable* node) { return node->GetFrame()->m_Header.m_u8PrivateFlags; }

TEST_F(Hierarchy, FrameStampSkipsZeroAndFFFF) {
  // From 0xFFFD the first step gives 0xFFFE; the next would give 0xFFFF and then 0, and skips both
  // to reach 1. Zero has to stay free because it is the stamp of a node that no traversal has
  // reached yet.
  SetRenderFrameStampForTest(0xFFFD);
  std::vector<std::uint16_t> seen;
  for (int i = 0; i < 4; ++i) {
    AdvanceRenderFrameStamp();
    seen.push_back(GetRenderFrameStamp());
  }
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0xFFFE, 1, 2, 3}));
}

TEST_F(Hierarchy, BranchRecordReadsItsFieldsAndRefusesWrongKinds) {
  ListRefs refs;
  auto* parent = Make<CSGBranch>();
  auto* sibling = Make<CSGLeaf>();
  auto* child = Make<CSGLeaf>();
  auto* leafParent = Make<CSGLeaf>();
  auto* node = Make<CSGBranch>();
  const KwnObjectRef p = refs.Name(parent), s = refs.Name(sibling), c = refs.Name(child), lp = refs.Name(leafParent);
  // A manager stands in for an object that is no scene node at all, while the leaf above is a node
  // of the wrong kind for a parent.
  const KwnObjectRef notLeaf = refs.Name(m_pRenderer->m_pBackgroundManager);

  ASSERT_EQ(LoadRecord(node, BranchRecord(3, p, 0x104, 255, s, c), &refs), 1);
  EXPECT_EQ(node->GetParent(), parent);
  EXPECT_EQ(node->GetNextSibling(), sibling);
  EXPECT_EQ(node->GetFirstChild(), child);
  EXPECT_EQ(node->GetFlags(), 0x104u);
  EXPECT_FLOAT_EQ(node->GetModellingMatrix()->pos.x, 3.0f);
  EXPECT_TRUE(Bits(node) & kGfxFrameMatrixDirty) << "the loaded matrix marks the frame's own matrix stale";
  EXPECT_EQ(node->GetFrameStamp(), 0);

  // A parent that is no branch and a child that is no leaf resolve to null.
  auto* other = Make<CSGBranch>();
  // The load still answers 1: a reference of the wrong kind is dropped, and it does not make the
  // record invalid.
  ASSERT_EQ(LoadRecord(other, BranchRecord(0, lp, 0, 255, kKwnNullRef, notLeaf), &refs), 1);
  EXPECT_EQ(other->GetParent(), nullptr);
  EXPECT_EQ(other->GetFirstChild(), nullptr);

  // Every cut of the record fails the load.
  const kwn::Bytes whole = BranchRecord(0, p, 0, 255, s, c);
  // With a 64-byte matrix and 4-byte references, the cuts fall inside the matrix, right after it,
  // inside the flags, before the bone byte and one byte short of the first child.
  for (const std::size_t size : {std::size_t{10}, std::size_t{64}, std::size_t{70}, std::size_t{72}, whole.size() - 1}) {
    auto* cut = Make<CSGBranch>();
    EXPECT_EQ(LoadRecord(cut, kwn::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), &refs), 0)
        << size << " bytes";
  }
}

TEST_F(Hierarchy, AfterLoadLinksTheFrameUnderTheParentsRoot) {
  auto* top = Make<CSGRootNode>();
  auto* mid = Make<CSGBranch>();
  auto* leaf = Make<CSGLeaf>();
  ListRefs refs;
  const KwnObjectRef t = refs.Name(top), m = refs.Name(mid);
  // The middle node at x = 1 names the leaf as its child, and the leaf at x = 2 names the middle
  // node as its parent. The top gets no record, so its own child list stays empty.
  ASSERT_EQ(LoadRecord(mid, BranchRecord(1, t, 0, 255, kKwnNullRef, refs.Name(leaf)), &refs), 1);
  ASSERT_EQ(LoadRecord(leaf, [&] {
              kwn::KwnBytes out;
              MatrixAt(out, 2, 0, 0);
              return out.Ref(m).U32(0).U8(7).Ref(kKwnNullRef).Take();
            }(), &refs), 1);
  leaf->AfterLoad(kModeLevel);  // the child first: its frame moves with the parent's
  // Set by hand to put the frame in the state of a stale root. Linking it under another frame must
  // clear the bit, because hierarchy bits belong to roots.
  mid->GetFrame()->m_Header.m_u8PrivateFlags |= kGfxFrameHierarchyDirty;
  mid->AfterLoad(kModeLevel);

  EXPECT_EQ(leaf->GetBoneIndex(), kSGNoBone) << "bone 7 of a parent without bones is placed on the parent";
  EXPECT_EQ(top->GetFrame()->m_pChild, mid->GetFrame());
  EXPECT_EQ(GfxFrameGetParent(leaf->GetFrame()), mid->GetFrame());
  EXPECT_EQ(GfxFrameGetRoot(leaf->GetFrame()), top->GetFrame()) << "the subtree takes the new root";
  EXPECT_EQ(Bits(mid) & kGfxFrameHierarchyDirty, 0) << "hierarchy bits of a frame that is no root any more";

  // The loaded matrices carry their own stale bit: the resynchronisation's
  // refresh picks them up.
  EXPECT_FALSE(top->RefreshWorldMatrix(false));
  // Still true after the call on the top: the frames are joined, but the top's child list does not
  // hold this node, so that walk did not reach it. The leaf ends at 0 + 1 + 2 = 3.
  EXPECT_TRUE(mid->RefreshWorldMatrix(false));
  EXPECT_FLOAT_EQ(WorldX(leaf), 3.0f);
}

TEST_F(Hierarchy, AfterLoadBreaksCyclesFromData) {
  // Parents: a -> b -> a. The second to link finds the cycle and drops its parent.
  auto* a = Make<CSGBranch>();
  auto* b = Make<CSGBranch>();
  ListRefs refs;
  const KwnObjectRef ra = refs.Name(a), rb = refs.Name(b);
  ASSERT_EQ(LoadRecord(a, BranchRecord(0, rb, 0, 255, kKwnNullRef, kKwnNullRef), &refs), 1);
  ASSERT_EQ(LoadRecord(b, BranchRecord(0, ra, 0, 255, kKwnNullRef, kKwnNullRef), &refs), 1);
  a->AfterLoad(kModeLevel);
  b->AfterLoad(kModeLevel);
  // Comparing the two null tests for inequality works as an exclusive or: it fails both when
  // neither link was dropped and when both were.
  EXPECT_NE(a->GetParent() == nullptr, b->GetParent() == nullptr) << "exactly one parent link is refused";
  // The search for a root climbs the parents, so it also shows that the climb comes to an end.
  // With no root above, the answer is -2.
  EXPECT_EQ(a->GetSectorIndex(), -2);

  // Children: x -> y -> z -> y. The list ends at z.
  auto* owner = Make<CSGBranch>();
  auto* x = Make<CSGLeaf>();
  auto* y = Make<CSGLeaf>();
  auto* z = Make<CSGLeaf>();
  ListRefs list;
  const KwnObjectRef rx = list.Name(x), ry = list.Name(y), rz = list.Name(z);
  auto leafRecord = [&](KwnObjectRef next) {
    kwn::KwnBytes out;
    MatrixAt(out, 0, 0, 0);
    return out.Ref(kKwnNullRef).U32(0).U8(255).Ref(next).Take();
  };
  ASSERT_EQ(LoadRecord(x, leafRecord(ry), &list), 1);
  ASSERT_EQ(LoadRecord(y, leafRecord(rz), &list), 1);
  ASSERT_EQ(LoadRecord(z, leafRecord(ry), &list), 1);
  // The leaves name no parent, so the owner reaches them through its first child and their sibling
  // links alone.
  ASSERT_EQ(LoadRecord(owner, BranchRecord(0, kKwnNullRef, 0, 255, kKwnNullRef, rx), &list), 1);
  owner->AfterLoad(kModeLevel);
  EXPECT_EQ(z->GetNextSibling(), nullptr);
  SetRenderFrameStampForTest(9);
  // A ring left in the sibling list would keep this walk from ending. The stamps then show that
  // cutting the link at z lost none of the three leaves.
  owner->Update(nullptr, nullptr, nullptr, 0, 0);
  for (const CSGLeaf* node : {static_cast<CSGLeaf*>(x), static_cast<CSGLeaf*>(y), static_cast<CSGLeaf*>(z)})
    EXPECT_EQ(node->GetFrameStamp(), 9);
}

// Child lists that lead back down to their own branch (one byte of a level's
// first-child reference) are cut where they close, with a logged line, so no
// walk down the tree meets a node twice.
TEST_F(Hierarchy, AfterLoadCutsChildListsThatComeBackToTheirBranch) {
  struct Case {
    const char* name;
    int firstChildOf[3];  // index of each branch's first child; -1: none
  };
  // Each entry gives the first child by index. In the first case node 0 points at itself; in the
  // last the path runs 0, 1, 2 and back to 0.
  const Case cases[] = {
      {"its own child", {0, -1, -1}},
      {"two branches each the other's child", {1, 0, -1}},
      {"three in a ring", {1, 2, 0}},
  };
  for (const Case& c : cases) {
    CSGBranch* nodes[3] = {Make<CSGBranch>(), Make<CSGBranch>(), Make<CSGBranch>()};
    ListRefs refs;
    KwnObjectRef names[3];
    // All the names are needed before the first load, since a record may refer to a branch that is
    // loaded later.
    for (int i = 0; i < 3; ++i) names[i] = refs.Name(nodes[i]);
    for (int i = 0; i < 3; ++i) {
      const KwnObjectRef child = c.firstChildOf[i] < 0 ? kKwnNullRef : names[c.firstChildOf[i]];
      ASSERT_EQ(LoadRecord(nodes[i], BranchRecord(0, kKwnNullRef, 0, 255, kKwnNullRef, child), &refs), 1) << c.name;
    }
    // The capture has to surround the AfterLoad calls, because that is where the cut is made and
    // logged.
    testing::internal::CaptureStderr();
    for (CSGBranch* node : nodes) node->AfterLoad(kModeLevel);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cycle"), std::string::npos) << c.name << ": " << log;
    // Down from each node, no node comes twice.
    for (CSGBranch* start : nodes) {
      std::vector<const CSGLeaf*> seen;
      const CSGLeaf* node = start;
      bool repeated = false;
      // Stops at a repeat as well as at the end of the chain, so a ring that was not cut fails the
      // test instead of hanging it.
      while (node && !repeated) {
        repeated = std::find(seen.begin(), seen.end(), node) != seen.end();
        seen.push_back(node);
        // The cast holds because the first children here are drawn from the three branches alone.
        const auto* branch = static_cast<const CSGBranch*>(node);
        node = branch->GetFirstChild();
      }
      EXPECT_FALSE(repeated) << c.name;
    }
  }
}

// The frame stamp serves as the trace of a traversal: Update writes the current stamp into the
// nodes it visits, so an older value marks a node that was passed over.
TEST_F(Hierarchy, TraversalWalksNewestChildFirstAndSkipsFrozenSubtrees) {
  auto* root = Make<CSGRootNode>();
  auto* frozen = Make<CSGBranch>();
  auto* under = Make<CSGLeaf>();
  auto* second = Make<CSGLeaf>();
  root->AddChild(frozen);
  root->AddChild(second);
  frozen->AddChild(under);
  EXPECT_EQ(root->GetFirstChild(), second) << "the newest child comes first";
  EXPECT_EQ(second->GetNextSibling(), frozen);

  SetRenderFrameStampForTest(5);
  root->Update(nullptr, nullptr, nullptr, 0, 0);
  frozen->SetFrozen(true);
  // A new stamp tells the second walk from the first. The frozen branch and the leaf under it keep
  // 5, though the leaf itself was not frozen.
  SetRenderFrameStampForTest(6);
  root->Update(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(root->GetFrameStamp(), 6);
  EXPECT_EQ(second->GetFrameStamp(), 6);
  EXPECT_EQ(frozen->GetFrameStamp(), 5);
  EXPECT_EQ(under->GetFrameStamp(), 5);

  // Hanging a branch under its own child is refused.
  auto* p = Make<CSGBranch>();
  auto* q = Make<CSGBranch>();
  p->AddChild(q);
  q->AddChild(p);  // refused: p is q's ancestor
  EXPECT_EQ(q->GetFirstChild(), nullptr);
}

TEST_F(Hierarchy, RefreshWorldMatrixFollowsBitsAndForce) {
  auto* root = Make<CSGRootNode>();
  auto* mid = Make<CSGBranch>();
  auto* leaf = Make<CSGLeaf>();
  root->AddChild(mid);
  mid->AddChild(leaf);
  Translate(root, 1, 0, 0);
  Translate(mid, 10, 0, 0);
  Translate(leaf, 100, 0, 0);
  ASSERT_TRUE(root->RefreshWorldMatrix(false));
  // The translations add up down the chain: 1 + 10 + 100 = 111.
  EXPECT_FLOAT_EQ(WorldX(leaf), 111.0f);
  for (const CSGMovable* node : {static_cast<CSGMovable*>(root), static_cast<CSGMovable*>(mid),
                                 static_cast<CSGMovable*>(leaf)})
    EXPECT_EQ(Bits(node) & (kGfxFrameHierarchyMatricesDirty | kGfxFrameMatrixDirty), 0);

  // Only the leaf's own bit: the clean root answers false, the leaf still refreshes.
  leaf->GetModellingMatrix()->pos.x = 200.0f;
  leaf->GetFrame()->m_Header.m_u8PrivateFlags |= kGfxFrameMatrixDirty;
  mid->GetModellingMatrix()->pos.x = 20.0f;  // changed without a mark: not picked up
  EXPECT_FALSE(root->RefreshWorldMatrix(false));
  EXPECT_FLOAT_EQ(WorldX(mid), 11.0f);
  // The leaf is recomputed from its parent's standing world matrix: 11 + 200 = 211, not 1 + 20 +
  // 200.
  EXPECT_FLOAT_EQ(WorldX(leaf), 211.0f);

  // Forced: the whole subtree.
  EXPECT_TRUE(root->RefreshWorldMatrix(true));
  EXPECT_FLOAT_EQ(WorldX(leaf), 221.0f);
}

TEST_F(Hierarchy, BoneAttachedNodesUseTheBoneOnlyOnceTheParentWasUpdated) {
  auto* parent = Make<BoneBranch>();
  auto* child = Make<CSGLeaf>();
  ListRefs refs;
  const KwnObjectRef p = refs.Name(parent);
  kwn::KwnBytes out;
  MatrixAt(out, 1, 0, 0);
  ASSERT_EQ(LoadRecord(child, out.Ref(p).U32(0).U8(2).Ref(kKwnNullRef).Take(), &refs), 1);
  child->AfterLoad(kModeLevel);
  ASSERT_EQ(child->GetBoneIndex(), 2) << "a bone the parent has is kept";
  Translate(parent, 5, 0, 0);
  parent->RefreshWorldMatrix(true);

  struct Case {
    std::uint16_t m_u16ParentStamp;
    float m_fWorldX;
  };
  // The stamp of 0 must come first, since the parent keeps its stamp once it has been updated.
  // Until then the child hangs on the parent itself, 1 + 5 = 6; afterwards the bone adds 200 and
  // gives 206.
  for (const Case c : {Case{0, 1.0f + 5.0f}, Case{7, 1.0f + 200.0f + 5.0f}}) {
    SetRenderFrameStampForTest(c.m_u16ParentStamp);
    // Update is left out for stamp 0, so the parent still counts as one that no traversal has
    // reached.
    if (c.m_u16ParentStamp) parent->Update(nullptr, nullptr, nullptr, 0, 0);
    child->RefreshWorldMatrix(true);
    EXPECT_FLOAT_EQ(WorldX(child), c.m_fWorldX) << "parent stamp " << c.m_u16ParentStamp;
  }
}

TEST_F(Hierarchy, UpdateWorldMatrixRecomputesTheChainWithoutClearingBits) {
  auto* root = Make<CSGRootNode>();
  auto* mid = Make<CSGBranch>();
  auto* leaf = Make<CSGLeaf>();
  root->AddChild(mid);
  mid->AddChild(leaf);
  Translate(root, 1, 0, 0);
  Translate(mid, 10, 0, 0);
  Translate(leaf, 100, 0, 0);
  // Called on the leaf, this brings its ancestors up to date as well, so the middle node reads 1 +
  // 10 = 11. The bits stay set, so the next refresh still finds the whole tree stale.
  leaf->UpdateWorldMatrix();
  EXPECT_FLOAT_EQ(WorldX(mid), 11.0f);
  EXPECT_FLOAT_EQ(WorldX(leaf), 111.0f);
  EXPECT_TRUE(Bits(root) & kGfxFrameHierarchyMatricesDirty);
  EXPECT_TRUE(Bits(leaf) & kGfxFrameMatrixDirty);

  // A clean hierarchy and no bone: nothing is recomputed.
  root->RefreshWorldMatrix(false);
  leaf->GetModellingMatrix()->pos.x = 300.0f;
  leaf->UpdateWorldMatrix();
  EXPECT_FLOAT_EQ(WorldX(leaf), 111.0f);
}

TEST_F(Hierarchy, AddChildKeepsModellingAndAddChildKeepWorldKeepsWorld) {
  struct Case {
    bool m_bKeepWorld;
    float m_fWorldX;
  };
  // The branch is at 10 and the node at 7. Keeping the modelling matrix moves the node to 10 + 7 =
  // 17 in the world; keeping the world position leaves it at 7, which takes a modelling offset of
  // -3.
  for (const Case c : {Case{false, 17.0f}, Case{true, 7.0f}}) {
    auto* branch = Make<CSGBranch>();
    auto* node = Make<CSGLeaf>();
    Translate(branch, 10, 0, 0);
    Translate(node, 7, 0, 0);
    // Both world matrices must be current before attaching, because keeping the world position
    // depends on where the branch and the node now stand.
    branch->RefreshWorldMatrix(true);
    node->RefreshWorldMatrix(true);
    c.m_bKeepWorld ? branch->AddChildKeepWorld(node) : branch->AddChild(node);
    EXPECT_EQ(node->GetParent(), branch);
    EXPECT_EQ(node->GetBoneIndex(), kSGNoBone);
    EXPECT_EQ(GfxFrameGetParent(node->GetFrame()), branch->GetFrame());
    branch->RefreshWorldMatrix(true);
    EXPECT_NEAR(WorldX(node), c.m_fWorldX, 1e-4f) << (c.m_bKeepWorld ? "keep world" : "keep modelling");
  }
}

TEST_F(Hierarchy, AttachingMovesDetachingAlwaysClears) {
  auto* first = Make<CSGBranch>();
  auto* second = Make<CSGBranch>();
  auto* node = Make<CSGLeaf>();
  first->AddChild(node);
  // Attaching also takes the node out of the old branch's child list and its frame out of the old
  // frame, so it does not hang in two places.
  second->AddChild(node);
  EXPECT_EQ(first->GetFirstChild(), nullptr) << "a node under another branch leaves it first";
  EXPECT_EQ(second->GetFirstChild(), node);
  EXPECT_EQ(first->GetFrame()->m_pChild, nullptr);

  // Self and ancestors are refused.
  second->AddChild(second);
  auto* grandChild = Make<CSGBranch>();
  second->AddChild(grandChild);
  // Refused, as this would close a ring. The failed attempt must also leave the existing links as
  // they were, so the second branch still has no parent.
  grandChild->AddChild(second);
  EXPECT_EQ(grandChild->GetFirstChild(), nullptr);
  EXPECT_EQ(second->GetParent(), nullptr);

  // Removing a node that is no child still detaches it.
  auto* stranger = Make<CSGLeaf>();
  first->AddChild(stranger);
  // The node's parent and frame links are cleared whichever branch is asked, but the branch
  // searches its own child list alone. To be taken off its parent's list, a node must be removed
  // through that parent.
  second->RemoveChild(stranger);
  EXPECT_EQ(stranger->GetParent(), nullptr);
  EXPECT_EQ(GfxFrameGetParent(stranger->GetFrame()), nullptr);
  EXPECT_EQ(first->GetFirstChild(), stranger) << "the other branch's list is not searched";
}

TEST_F(Hierarchy, SectorIndexComesFromTheRootAbove) {
  auto* loose = Make<CSGLeaf>();
  auto* plain = Make<CSGRootNode>();
  auto* sector = Make<CSGSectorRoot>();
  auto* inner = Make<CNode>();
  auto* leaf = Make<CSGLeaf>();
  auto* underPlain = Make<CSGLeaf>();
  // The index belongs to the sector root, and nodes below find it by climbing. The leaf stops at
  // the nearest root, so it gets 4 and not the plain root's 0; the node between them is no root
  // and is passed.
  sector->SetSectorIndex(4);
  plain->AddChild(sector);
  plain->AddChild(underPlain);
  sector->AddChild(inner);
  inner->AddChild(leaf);
  EXPECT_EQ(loose->GetSectorIndex(), -2);
  EXPECT_EQ(underPlain->GetSectorIndex(), 0);
  EXPECT_EQ(leaf->GetSectorIndex(), 4);
  EXPECT_EQ(Make<CSGSectorRoot>()->GetSectorIndex(), -2) << "a sector root before its record";
}

TEST_F(Hierarchy, DegenerateOrientationsLeaveTheMatrixUnchanged) {
  auto* node = Make<CSGLeaf>();
  Translate(node, 1, 2, 3);
  const CKMatrix before = *node->GetModellingMatrix();
  // The node stands at (1, 2, 3), so "above" lies straight along the up vector and gives no
  // sideways direction. Crossing "ahead" with "tiny" has length 0.1, which is not zero but is
  // still too short to be accepted.
  const CKVector3 same(1, 2, 3), up(0, 1, 0), above(1, 7, 3), ahead(0, 0, 1), tiny(0.1f, 0, 0);
  EXPECT_FALSE(node->LookAt(&same, &up)) << "target at the node's position";
  EXPECT_FALSE(node->LookAt(&above, &up)) << "up parallel to the view";
  EXPECT_FALSE(node->OrientAtUp(&ahead, &tiny)) << "cross product below the threshold";
  // Compared byte by byte, so a refused call may not even touch the matrix type or normalise an
  // axis.
  EXPECT_EQ(std::memcmp(&before, node->GetModellingMatrix(), sizeof before), 0);

  // Ten units along +z from the node, so the view axis should become (0, 0, 1) with up still on y.
  // Turning must keep the position, and it marks the frame stale as SetMatrix does.
  const CKVector3 target(1, 2, 13);
  ASSERT_TRUE(node->LookAt(&target, &up));
  const CKMatrix* m = node->GetModellingMatrix();
  EXPECT_NEAR(m->at.z, 1.0f, 1e-3f);
  EXPECT_NEAR(m->up.y, 1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(m->pos.z, 3.0f);
  EXPECT_EQ(m->type, kGfxMatrixOrthonormal);
  EXPECT_TRUE(Bits(node) & kGfxFrameMatrixDirty);
}

TEST_F(Hierarchy, SaveWritesTheMatrixAndTheFirstChild) {
  auto* branch = Make<CSGBranch>();
  Translate(branch, 4, 5, 6);
  CKMemoryBlock block;
  block.Init(128, 128);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(branch->Save(&stream, kModeLevelSave), 1);
  // 64 bytes of matrix and a 4-byte reference to the first child.
  EXPECT_EQ(stream.Tell(), 68);
  auto* copy = Make<CSGMovable>();
  // The stream stands at its end after saving and has to be rewound. The plain movable then reads
  // back the matrix at the start of what the branch wrote.
  stream.Seek(0, kSeekStart);
  ASSERT_EQ(copy->Load(&stream, kModeLevelSave), 1);
  EXPECT_FLOAT_EQ(copy->GetModellingMatrix()->pos.y, 5.0f);
}

}  // namespace
}  // namespace sgtest
