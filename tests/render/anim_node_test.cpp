/*
 * Checks how animated nodes and clones keep time, pose their bones, carry children on bones and
 * load from a record. Most tests build a node with a hierarchy and a keyframe controller, set the
 * clock's step, call the update and read back time, matrices or flags. Visibility comes from a
 * sphere held against the fixture's slab camera, so moving a node along x decides whether it is
 * inside, crossing or outside. Where a test updates again as a new frame, it advances the render
 * frame stamp first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "gfx/world/team.h"
#include "render/anim_node.h"
#include "render/renderer.h"
#include "tests/render/anim_fixture.h"

namespace animtest {
namespace {

using AnimNodeTest = AnimTest;

// Places the node on the x axis. The type is cleared because it described the matrix as it was
// before the move, and the refresh carries the new position into the world matrix.
void MoveTo(CSGLeaf* node, float x) {
  CKMatrix* m = node->GetModellingMatrix();
  m->pos = CKVector3(x, 0.0f, 0.0f);
  m->type = 0;
  node->RefreshWorldMatrix(true);
}

// A single-mode node of n bones playing a 1 s animation in which node i sits
// at x = i + 10 x time; the pose's sphere is at the origin with radius 1.
CAnimatedNode* SingleNode(AnimTest* test, std::vector<CKObject*>& objects, GfxAnimHierarchy* hierarchy,
                          GfxAnimation* animation, CKAnmKeyFrameController** out) {
  auto* node = new CAnimatedNode();
  // The caller passes the fixture's own object list, so TearDown frees the node and controller.
  // This free function cannot call Make, which is protected.
  objects.push_back(node);
  node->SetFlags(kAnimKindSingle | kAnimFlagAdvance);
  node->SetHierarchyAndController(hierarchy, nullptr, 1, 0);
  node->SetBoneMaskCount(hierarchy->m_i32NumNodes);
  (void)test;
  auto* controller = new CKAnmKeyFrameController();
  objects.push_back(controller);
  controller->m_u32Flags = kAnmEnabled;
  controller->SetNode(node);
  controller->SetRange(0, static_cast<std::uint8_t>(hierarchy->m_i32NumNodes));
  controller->SetBoneMask(node->GetBoneMask());
  // Node, range and mask must be in place before this call, and the animation is set only after
  // it.
  controller->AfterLoad(kModeLevel);
  // The animation may be null, which gives a controller with nothing to play.
  controller->SetAnimation(animation, 0.0f);
  node->SetController(controller);
  if (out) *out = controller;
  return node;
}

TEST_F(AnimNodeTest, IsAnimationEndingTable) {
  GfxAnimation* second = MakeAnimation(1, 1.0f, 10.0f);
  CKAnmKeyFrameController* controller = nullptr;
  CAnimatedNode* node = SingleNode(this, m_Objects, MakeHierarchy(1), second, &controller);
  struct Case {
    float time, step;
    bool ending;
  };
  // The animation lasts 1 s and times wrap, so 2.5 counts as 0.5. A step of 0.5 then reaches 1.0
  // exactly, which already counts as ending, while 0.4 stops at 0.9.
  const Case cases[] = {{2.5f, 0.5f, true}, {2.5f, 0.4f, false}, {0.0f, 1.0f, true}, {0.2f, 0.1f, false}};
  for (const Case& c : cases) {
    node->SetAnimationTime(c.time);
    EXPECT_EQ(node->IsAnimationEnding(c.step), c.ending) << c.time << " + " << c.step;
  }
  node->SetAnimationTime(2.5f);
  EXPECT_FLOAT_EQ(node->GetAnimationTime(), 0.5f);
  // With the animation taken away, even a step of 10 s ends nothing, yet the duration still
  // answers 1.
  controller->SetAnimation(nullptr, 0.0f);
  EXPECT_FALSE(node->IsAnimationEnding(10.0f)) << "no animation";
  EXPECT_FLOAT_EQ(node->GetAnimationDuration(), 1.0f);
}

// The first case meets every condition and advances by speed times step, 2 x 0.1 = 0.2. Each later
// case breaks a single condition and must leave the time at 0.
TEST_F(AnimNodeTest, TimeAdvancesOnlyWithBit0BitOneClearAndTheClockRunning) {
  CKAnmKeyFrameController* controller = nullptr;
  CAnimatedNode* node = SingleNode(this, m_Objects, MakeHierarchy(1), MakeAnimation(1, 1.0f, 10.0f), &controller);
  node->SetSpeed(2.0f);
  struct Case {
    std::uint32_t flags, clockMode;
    float advanced;
  };
  const Case cases[] = {
      {kAnimKindSingle | kAnimFlagAdvance, kClockRunning, 0.2f},
      {kAnimKindSingle | kAnimFlagAdvance | kAnimFlagHeld, kClockRunning, 0.0f},
      {kAnimKindSingle | kAnimFlagAdvance, kClockPaused, 0.0f},
      {kAnimKindSingle, kClockRunning, 0.0f},
  };
  for (const Case& c : cases) {
    node->SetFlags(c.flags);
    // Cases share one controller, so the time advanced by the case before has to be cleared.
    controller->SetTime(0.0f);
    m_Clock.Set(0.1f, c.clockMode);
    node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(controller->GetTime(), c.advanced) << "flags " << c.flags << " clock " << c.clockMode;
  }
}

// Three updates of 0.25 s follow one another: visible, off screen, then off screen with bones
// forced. The time runs on through all three, so the last pose also proves that the hidden frame
// was counted.
TEST_F(AnimNodeTest, BonesFollowWhenVisibleAndStayWhenNot) {
  GfxAnimation* walk = MakeAnimation(2, 1.0f, 10.0f);
  // Radius 1 around the origin lies well within the slab's 10, so the first update answers inside.
  SetBounds(walk, 0, 0, 0, 1);
  CAnimatedNode* node = SingleNode(this, m_Objects, MakeHierarchy(2), walk, nullptr);
  auto* hat = Make<CSGBranch>();
  node->AttachToBone(1, hat);
  GfxCamera* camera = SlabCamera();

  m_Clock.Set(0.25f);
  EXPECT_EQ(node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, camera), kAnimInside);
  ASSERT_NE(node->GetBoneMatrix(1), nullptr);
  EXPECT_NEAR(node->GetBoneMatrix(1)->pos.x, 3.5f, 1e-4f) << "node 1 at 1 + 10 x 0.25";
  EXPECT_NEAR(hat->GetWorldMatrix()->pos.x, 3.5f, 1e-4f) << "the hat rides bone 1";

  // Off screen: the bones keep the last visible pose, the hat sits on the node.
  MoveTo(node, 100.0f);
  // Marks the next update as belonging to a new frame.
  AdvanceRenderFrameStamp();
  // The sphere now spans x = 99 to 101, wholly past the plane at 10. The time still moves on to
  // 0.5 although the bones are not posed.
  EXPECT_EQ(node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, camera), kAnimOutside);
  EXPECT_NEAR(node->GetBoneMatrix(1)->pos.x, 3.5f, 1e-4f);
  EXPECT_NEAR(hat->GetWorldMatrix()->pos.x, 100.0f, 1e-4f);

  // Bit 13 asks for bones every frame, seen or not.
  node->SetFlags(node->GetFlags() | kAnimFlagBonesAlways);
  AdvanceRenderFrameStamp();
  node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, camera);
  // The value is 8.5 and not 108.5 because bone matrices are relative to the node, which still
  // stands at x = 100.
  EXPECT_NEAR(node->GetBoneMatrix(1)->pos.x, 8.5f, 1e-4f) << "node 1 at 1 + 10 x 0.75";
}

TEST_F(AnimNodeTest, ANodeWithoutSphereCountsAsCrossing) {
  // No animation: the controller has no sphere to give.
  CAnimatedNode* node = SingleNode(this, m_Objects, MakeHierarchy(1), nullptr, nullptr);
  // At x = 100 a sphere of radius 1 would be outside, so the answer can only come from the sphere
  // being absent: such a node is not culled.
  MoveTo(node, 100.0f);
  EXPECT_EQ(node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, SlabCamera()), kAnimCrossing);
}

TEST_F(AnimNodeTest, BoneChildrenOfOneBoneStayTogether) {
  auto* node = Make<CAnimatedNode>();
  node->SetHierarchyAndController(MakeHierarchy(8), nullptr, 1, 0);
  CSGBranch* a = Make<CSGBranch>();
  CSGBranch* b = Make<CSGBranch>();
  CSGBranch* c = Make<CSGBranch>();
  CSGBranch* d = Make<CSGBranch>();
  node->AttachToBone(5, a);
  node->AttachToBone(2, d);
  node->AttachToBone(5, b);
  node->AttachToBone(5, c);
  std::vector<CSGLeaf*> order;
  for (CSGLeaf* child = node->GetBoneChildren(); child; child = child->GetNextSibling()) order.push_back(child);
  // The list grows as a; then d, a; then d, a, b; then d, a, c, b. A later child of a bone goes
  // directly behind the first child of that bone, so c lands before b.
  const std::vector<CSGLeaf*> expected = {d, a, c, b};
  EXPECT_EQ(order, expected);

  // Ordinary children and bone children hang in separate lists. Removing c must unlink it from the
  // bone list and clear its parent and bone index, without disturbing plain or the order of the
  // others.
  auto* plain = Make<CSGBranch>();
  node->AddChild(plain);
  node->RemoveChild(c);
  EXPECT_EQ(c->GetParent(), nullptr);
  EXPECT_EQ(c->GetBoneIndex(), kSGNoBone);
  EXPECT_EQ(node->GetFirstChild(), plain) << "the child list keeps its member";
  order.clear();
  for (CSGLeaf* child = node->GetBoneChildren(); child; child = child->GetNextSibling()) order.push_back(child);
  EXPECT_EQ(order, (std::vector<CSGLeaf*>{d, a, b}));
}

TEST_F(AnimNodeTest, BoneSubtreeSizes) {
  auto* node = Make<CAnimatedNode>();
  EXPECT_EQ(node->GetBoneSubtreeSize(0), 0) << "no hierarchy";
  // 0 root; 1 (push) with child 2 (pop); 3 with children 4 (push, pop) and 5 (pop).
  const std::int32_t flags[] = {0, kGfxAnimNodePush, kGfxAnimNodePop, 0, kGfxAnimNodePush | kGfxAnimNodePop,
                                kGfxAnimNodePop};
  // Built directly because MakeHierarchy gives every node the same flag and so cannot make nested
  // branches. It is recorded below so that TearDown still finds it.
  GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(6, flags, nullptr, kGfxAnimHierarchyLocalSpace,
                                                       static_cast<std::int32_t>(sizeof(GfxInterpKeyframe)));
  m_Hierarchies.push_back(hierarchy);
  node->SetHierarchyAndController(hierarchy, nullptr, 1, 0);
  // Nodes are stored depth first, so a subtree is a run of neighbours and its size includes the
  // bone itself. Bone 3 covers 3, 4 and 5, giving 3; bone 1 covers 1 and 2, giving 2; the leaves
  // give 1.
  const std::uint8_t expected[] = {6, 2, 1, 3, 1, 1};
  for (std::uint8_t bone = 0; bone < 6; ++bone) EXPECT_EQ(node->GetBoneSubtreeSize(bone), expected[bone]) << +bone;
  EXPECT_EQ(node->GetBoneSubtreeSize(6), 0) << "beyond the bone count";
  // An index equal to the bone count is already out of range and answers null.
  EXPECT_EQ(node->GetBoneMatrix(6), nullptr);
}

// The frame-list chunk of a two-frame skeleton whose root carries a 3-node hierarchy.
kwn::Bytes SkeletonChunk() {
  GfxFrame* root = GfxFrameCreate();
  GfxFrame* bone = GfxFrameCreate();
  GfxFrameAddChild(root, bone);
  // With no flags on the first two nodes, each is the parent of the next: a chain of 0, 1 and 2,
  // closed by the pop.
  const std::int32_t flags[] = {0, 0, kGfxAnimNodePop};
  const std::int32_t ids[] = {1, 2, 3};
  // Attached before the list is written, so that the hierarchy goes into the chunk with its frame.
  GfxFrameSetAnimHierarchy(root, GfxAnimHierarchyCreate(3, flags, ids, kGfxAnimHierarchyLocalSpace,
                                                         static_cast<std::int32_t>(sizeof(GfxInterpKeyframe))));
  GfxFrameList list{};
  GfxFrameListMake(&list, root);
  GfxStream* writer = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  GfxFrameListStreamWrite(&list, writer);
  GfxStreamMemoryDescriptor out{};
  // Closing hands the written buffer over through the descriptor. It is then ours, which is why
  // the bytes are copied out and the buffer is freed.
  GfxStreamClose(writer, &out);
  const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
  kwn::Bytes bytes(start, start + out.m_u32Length);
  GfxFree(out.m_pStart);
  // The list refers to the frames, so it is released before they are destroyed.
  GfxFrameListRelease(&list);
  GfxFrameDestroyHierarchy(root);
  return bytes;
}

TEST_F(AnimNodeTest, RecordReadsTheSkeletonUnderTheNodeFrame) {
  ListRefs refs;
  auto* controller = Make<CKAnmKeyFrameController>();
  // Gives the controller a reference that the load can resolve through the same refs object.
  const KwnObjectRef controllerRef = refs.Name(controller);
  kwn::KwnBytes record;
  NodeHead(record, kAnimKindSingle | kAnimFlagAdvance);
  record.NullRef().U32(0x00000002u);       // bone children, animation reference
  record.I32(1).Append(SkeletonChunk());   // skeleton
  record.U32(7).U32(0).U32(0).U32(0);      // bone mask
  record.Ref(controllerRef).F32(1.5f);     // controller, speed
  auto* node = Make<CAnimatedNode>();
  std::int32_t end = 0;
  // Kept in a variable because its size is needed again after the load.
  const kwn::Bytes bytes = record.Take();
  ASSERT_EQ(LoadRecord(node, bytes, &refs, kModeLevel, &end), 1);
  // The load must end exactly at the record's last byte; a field read too wide, too narrow or not
  // at all would show here.
  EXPECT_EQ(end, static_cast<std::int32_t>(bytes.size()));
  ASSERT_NE(node->GetSkeletonFrame(), nullptr);
  EXPECT_EQ(node->GetFrame()->m_pChild, node->GetSkeletonFrame()) << "the skeleton is the node frame's first child";
  // Sharing a root shows that the skeleton was joined to the node's frame tree and is not a tree
  // of its own.
  EXPECT_EQ(GfxFrameGetRoot(node->GetSkeletonFrame()), GfxFrameGetRoot(node->GetFrame()));
  ASSERT_NE(node->GetAnimHierarchy(), nullptr);
  EXPECT_EQ(node->GetBoneCount(), 3);
  EXPECT_EQ(node->GetAnimHierarchy()->m_pMatrixArray[2].type, kSkeletonBoneMatrixType);
  EXPECT_EQ(node->GetController(), controller);
  EXPECT_FLOAT_EQ(node->GetSpeed(), 1.5f);
  // Mask 7 has bits 0 to 2 set, one for each of the three bones.
  EXPECT_EQ(node->GetBoneMask()[0], 7u);

  // AfterLoad: the reference names nothing (no list 0), so no animation.
  ASSERT_EQ(node->AfterLoad(kModeLevel), 1);
  EXPECT_EQ(node->GetAnimation(), nullptr);

  // A skeleton marked present without its chunk fails the load.
  kwn::KwnBytes missing;
  NodeHead(missing, 0);
  // The present mark of 1 is followed by zero words where the chunk should begin. The load has to
  // answer 0 and leave the node without a hierarchy.
  missing.NullRef().I32(1).U32(0).U32(0);
  auto* broken = Make<CAnimatedNode>();
  EXPECT_EQ(LoadRecord(broken, missing.Take(), &refs), 0);
  EXPECT_EQ(broken->GetAnimHierarchy(), nullptr);
}

// A visible clone writes the current frame stamp into its player, and bit 0x10 tells whether its
// sphere crosses the frustum's edge. A clone out of view leaves the stamp alone.
TEST_F(AnimNodeTest, ClonesStampTheirPlayerWithTheClipBit) {
  GfxTeamPlayer player{};
  float sphere[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  auto* clone = Make<CClone>();
  clone->Bind(sphere, &player);
  GfxCamera* camera = SlabCamera();
  struct Case {
    float x;
    bool stamped, clip;
  };
  // The sphere has radius 1. At x = 0 it is inside; at 9.5 it reaches 10.5, past the plane at 10,
  // so it is stamped and clipped; at 20 it begins at 19 and is outside.
  const Case cases[] = {{0.0f, true, false}, {9.5f, true, true}, {20.0f, false, false}};
  for (const Case& c : cases) {
    AdvanceRenderFrameStamp();
    // Zero differs from the current stamp, so a match after the update must have been written by
    // it.
    player.m_u32User = 0;
    player.m_u32Flags = c.clip ? 0u : 0x10u;  // the opposite, so a change shows
    MoveTo(clone, c.x);
    clone->Update(nullptr, &m_Clock, camera, 0, 0);
    EXPECT_EQ(player.m_u32User == GetRenderFrameStamp(), c.stamped) << "x " << c.x;
    // The clip bit is compared only for a stamped player.
    if (c.stamped) EXPECT_EQ((player.m_u32Flags & 0x10u) != 0, c.clip) << "x " << c.x;
  }

  // The animated clone reports the pose's sphere into the player's block.
  GfxAnimation* walk = MakeAnimation(2, 1.0f, 1.0f);
  // This sphere also reaches 10.5, but through the pose's own bounds, as the clone itself is not
  // moved.
  SetBounds(walk, 9.5f, 0, 0, 1);
  GfxTeamPlayer skinned{};
  auto* animated = Make<CAnimatedClone>();
  animated->SetFlags(kAnimKindSingle);
  // The clone is bound to the sphere inside the player, so the update's result can be read there.
  // Bind also supplies the hierarchy, and so comes before the controller is made.
  animated->Bind(skinned.m_afSphere, &skinned, MakeHierarchy(2));
  EXPECT_EQ(animated->GetBoneMask()[0], 3u);
  CKAnmKeyFrameController* controller = MakeKeyframe(animated, 0, 2);
  controller->SetAnimation(walk, 0.0f);
  animated->SetController(controller);
  AdvanceRenderFrameStamp();
  animated->Update(nullptr, &m_Clock, camera, 0, 0);
  // The player's sphere began as zeros, so 9.5 can only have come from the animation's bounds.
  EXPECT_FLOAT_EQ(skinned.m_afSphere[0], 9.5f);
  EXPECT_EQ(skinned.m_u32User, GetRenderFrameStamp());
  EXPECT_TRUE(skinned.m_u32Flags & 0x10u);
  animated->SetUserTag(0xBEEF);
  EXPECT_EQ(animated->GetUserTag(), 0xBEEF);
}

}  // namespace
}  // namespace animtest
