// Hot spots on nodes and bones, and anchors.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/io/stream_memory.h"
#include "gfx/core/frame.h"
#include "gfx/world/hanim.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "tests/render/anim_fixture.h"

namespace animtest {
namespace {

// Gives the node an identity rotation and the position, replacing its former matrix.
void Place(CSGMovable* node, float x, float y, float z) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 p(x, y, z);
  SetMatrixPos(&m, &p);
  node->SetMatrix(&m);
  // The result is dropped; the call is made to bring the frame's world matrix up to date before a
  // test reads it.
  GfxFrameGetWorldMatrix(node->GetFrame());
}

// Builds the figure and the hot spots the tests share. The bone matrices are written straight into
// the hierarchy's array, so no animation has to run.
class HotSpotTest : public AnimTest {
 protected:
  // An animated node at (10, 0, 0) with ten bones; bone 7 is moved up by 100.
  CAnimatedNode* Figure() {
    auto* node = Make<CAnimatedNode>();
    node->SetHierarchyAndController(MakeHierarchy(10), nullptr, 1, 0);
    GfxMatrix* bones = node->GetAnimHierarchy()->m_pMatrixArray;
    // Every bone starts as identity, so the one moved below is the only source of a height of 100.
    for (int b = 0; b < 10; ++b) MatrixSetIdentity(static_cast<CKMatrix*>(&bones[b]));
    const CKVector3 up(0.0f, 100.0f, 0.0f);
    SetMatrixPos(static_cast<CKMatrix*>(&bones[7]), &up);
    Place(node, 10, 0, 0);
    return node;
  }
  // The local point (1, 0, 0) makes the offset visible in x: on a node at x = 10 the hot spot lies
  // at 11. Orientation keeps its constructed value.
  CSGHotSpot* Spot(CSGBranch* node, std::uint8_t bone) {
    auto* spot = Make<CSGHotSpot>();
    spot->m_pNode = node;
    spot->m_u8BoneIndex = bone;
    spot->m_vLocalPoint = CKVector3(1.0f, 0.0f, 0.0f);
    return spot;
  }
};

// Bone 7 holds (0, 100, 0) relative to the node, so the local point (1, 0, 0) becomes (1, 100, 0)
// and, with the node at x = 10, (11, 100, 0). The other rows fall back to the node's matrix and
// give y = 0. Index 255 stands for the node itself, and 20 is past the ten bones.
TEST_F(HotSpotTest, ABoneHotSpotUsesTheBoneOnlyWhileTheNodesBonesAreCurrent) {
  CAnimatedNode* figure = Figure();
  auto* plain = Make<CNode>();
  Place(plain, 10, 0, 0);
  struct Case {
    CSGBranch* node;
    std::uint8_t bone;
    bool bonesAlways;
    float y;
    const char* what;
  };
  const Case cases[] = {
      {figure, 255, true, 0.0f, "the node itself"},
      {figure, 7, false, 0.0f, "bone 7 of a node not updated this frame: the node's matrix"},
      {figure, 7, true, 100.0f, "bone 7 with flag bit 13: the bone's matrix"},
      {figure, 20, true, 0.0f, "a bone the node does not have"},
      {plain, 7, true, 0.0f, "a bone on a node that is not animated"},
  };
  for (const Case& c : cases) {
    // Four rows share the same figure, so the flags are set for each row instead of being left
    // from the one before.
    c.node->SetFlags(c.bonesAlways ? kAnimFlagBonesAlways : 0);
    const CSGHotSpot* spot = Spot(c.node, c.bone);
    CKVector3 p;
    ASSERT_TRUE(spot->GetWorldPosition(&p)) << c.what;
    EXPECT_FLOAT_EQ(p.x, 11.0f) << c.what;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.what;
    // The matrix is worked out by a separate call and must put its position at the same point.
    CKMatrix m;
    ASSERT_TRUE(spot->GetWorldMatrix(&m)) << c.what;
    EXPECT_FLOAT_EQ(m.pos.x, p.x) << c.what;
    EXPECT_FLOAT_EQ(m.pos.y, p.y) << c.what;
  }
}

// Node, point and orientation together give a plain identity here, yet the identity bit must stay
// clear in the result.
TEST_F(HotSpotTest, TheWorldMatrixTurnsByTheOrientationAndIsNeverMarkedIdentity) {
  auto* node = Make<CNode>();
  Place(node, 0, 0, 0);
  CSGHotSpot* spot = Spot(node, 255);
  spot->m_vLocalPoint = CKVector3(0.0f, 0.0f, 0.0f);
  CKMatrix m;
  ASSERT_TRUE(spot->GetWorldMatrix(&m));
  EXPECT_EQ(m.type & kGfxMatrixIdentity, 0u);
  // A half turn about y: right becomes -x.
  spot->m_qOrientation = {{0.0f, 1.0f, 0.0f, 0.0f}};
  ASSERT_TRUE(spot->GetWorldMatrix(&m));
  // The quaternion (0, 1, 0, 0), with w last, negates x and z: right goes from (1, 0, 0) to (-1,
  // 0, 0) and at from (0, 0, 1) to (0, 0, -1).
  EXPECT_NEAR(m.right.x, -1.0f, 1e-5f);
  EXPECT_NEAR(m.at.z, -1.0f, 1e-5f);
}

// AttachNode discards the leaf's own placement and uses the hot spot's; AttachNodeKeepWorld
// changes the leaf's local matrix so that its world position survives the new parent.
TEST_F(HotSpotTest, AttachingPlacesTheNodeAtTheHotSpotOrKeepsItsWorldPlace) {
  auto* node = Make<CNode>();
  Place(node, 10, 0, 0);
  CSGHotSpot* spot = Spot(node, 255);
  auto* placed = Make<CSGLeaf>();
  Place(placed, 5, 5, 5);
  ASSERT_TRUE(spot->AttachNode(placed));
  EXPECT_EQ(placed->GetParent(), node);
  EXPECT_EQ(placed->GetModellingMatrix()->pos.x, 1.0f) << "the modelling matrix is replaced";
  EXPECT_EQ(placed->GetModellingMatrix()->pos.y, 0.0f);

  auto* kept = Make<CSGLeaf>();
  Place(kept, 3, 3, 3);
  ASSERT_TRUE(spot->AttachNodeKeepWorld(kept));
  EXPECT_EQ(kept->GetParent(), node);
  // The parent has changed, so the world matrix is recomputed before it is read. With the node at
  // x = 10, staying at world x = 3 means a local x of -7.
  kept->RefreshWorldMatrix(true);
  EXPECT_FLOAT_EQ(kept->GetWorldPosition()->x, 3.0f) << "its world place is kept";

  ASSERT_TRUE(spot->DetachNode(placed));
  EXPECT_EQ(placed->GetParent(), nullptr);

  CAnimatedNode* figure = Figure();
  auto* onBone = Make<CSGLeaf>();
  // A bone index the figure has puts the leaf in its bone children and records the index on the
  // leaf.
  ASSERT_TRUE(Spot(figure, 7)->AttachNode(onBone));
  EXPECT_EQ(figure->GetBoneChildren(), onBone);
  EXPECT_EQ(onBone->GetBoneIndex(), 7);
  auto* onMissingBone = Make<CSGLeaf>();
  ASSERT_TRUE(Spot(figure, 40)->AttachNode(onMissingBone));
  EXPECT_EQ(onMissingBone->GetParent(), figure);
  EXPECT_EQ(onMissingBone->GetBoneIndex(), kSGNoBone) << "a missing bone attaches as the node itself";
  // A new hot spot with the same node and bone detaches the leaf, so detaching depends on those
  // values and not on the object that attached it.
  ASSERT_TRUE(Spot(figure, 7)->DetachNode(onBone));
  EXPECT_EQ(figure->GetBoneChildren(), nullptr);

  // Without a node each of the five calls must return false, and the detached leaf must stay
  // without a parent.
  const CSGHotSpot* nowhere = Spot(nullptr, 255);
  CKVector3 p;
  CKMatrix m;
  EXPECT_FALSE(nowhere->GetWorldPosition(&p));
  EXPECT_FALSE(nowhere->GetWorldMatrix(&m));
  EXPECT_FALSE(nowhere->AttachNode(placed));
  EXPECT_FALSE(nowhere->AttachNodeKeepWorld(placed));
  EXPECT_FALSE(nowhere->DetachNode(placed));
  EXPECT_EQ(placed->GetParent(), nullptr);
}

TEST_F(HotSpotTest, AHotSpotRecordLoadsOverItsDefaultsOnlyInModeZero) {
  ListRefs refs;
  auto* node = Make<CNode>();
  kwn::KwnBytes record;
  // The record is a reference, the bone index, the local point and the quaternion as x, y, z, w: 4
  // + 1 + 12 + 16 = 33 bytes, the end position checked below.
  record.Ref(refs.Name(node)).U8(3).F32(1).F32(2).F32(3).F32(0).F32(0).F32(1).F32(0);
  auto* spot = Make<CSGHotSpot>();
  // A value that is neither in the record nor the 255 used for no bone, so it shows whether the
  // first load touched the field.
  spot->m_u8BoneIndex = 9;
  ASSERT_EQ(LoadRecord(spot, record.Data(), &refs, kModeGameFile), 1);
  EXPECT_EQ(spot->m_u8BoneIndex, 9) << "other modes read nothing";
  EXPECT_EQ(spot->m_pNode, nullptr);
  std::int32_t end = 0;
  ASSERT_EQ(LoadRecord(spot, record.Data(), &refs, kModeLevel, &end), 1);
  EXPECT_EQ(end, 33);
  EXPECT_EQ(spot->m_pNode, node);
  EXPECT_EQ(spot->m_u8BoneIndex, 3);
  EXPECT_EQ(spot->m_vLocalPoint.z, 3.0f);
  EXPECT_EQ(spot->m_qOrientation.z, 1.0f);

  kwn::KwnBytes cut;
  // Ends after the first coordinate. Bone and x are read before the failure and stay, while w is 1
  // again although the previous load left the quaternion at z = 1: the defaults are restored
  // before reading starts.
  cut.NullRef().U8(3).F32(5);
  EXPECT_EQ(LoadRecord(spot, cut.Data(), &refs), 0);
  EXPECT_EQ(spot->m_u8BoneIndex, 3);
  EXPECT_EQ(spot->m_vLocalPoint.x, 5.0f);
  EXPECT_EQ(spot->m_qOrientation.w, 1.0f) << "a cut record leaves the defaults behind it";
}

// ---- anchors

class NotifiedTarget : public CKObject, public ISceneNotification {
  K_CLASS(NotifiedTarget, CKObject, kFamilyLogic, 1990)
 public:
  // Keeps the pointer itself, so a test can check both how often it was notified and with which
  // clock.
  void OnSceneNotify(CKClock* clock) override { m_Clocks.push_back(clock); }
  std::vector<CKClock*> m_Clocks;
};

// A target that lacks the notification interface. The anchor's target pointer accepts both
// classes, so the difference has to be found at run time.
class SilentTarget : public CKObject {
  K_CLASS(SilentTarget, CKObject, kFamilyLogic, 1991)
};

TEST_F(HotSpotTest, AnAnchorNotifiesItsTargetOncePerTraversalUnlessFrozen) {
  NotifiedTarget target;
  ListRefs refs;
  kwn::KwnBytes record;
  // Four matrix rows, each three floats followed by a word: an identity at the origin. Bone 255
  // means no bone, and the last reference is the anchor's target.
  record.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0);
  record.F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  record.NullRef().U32(0).U8(255).NullRef().Ref(refs.Name(&target));
  auto* anchor = Make<CSGAnchor>();
  ASSERT_EQ(LoadRecord(anchor, record.Data(), &refs), 1);
  ASSERT_EQ(anchor->m_pTarget, &target);
  anchor->Update(nullptr, &m_Clock, nullptr, 0, 0);
  ASSERT_EQ(target.m_Clocks.size(), 1u);
  EXPECT_EQ(target.m_Clocks[0], &m_Clock) << "the frame record is handed on";
  EXPECT_EQ(anchor->GetFrameStamp(), GetRenderFrameStamp());
  // Freezing must stop the notification, so the count stays at the 1 reached before.
  anchor->SetFrozen(true);
  anchor->Update(nullptr, &m_Clock, nullptr, 0, 0);
  EXPECT_EQ(target.m_Clocks.size(), 1u) << "a frozen anchor notifies nobody";

  SilentTarget silent;
  anchor->SetFrozen(false);
  anchor->m_pTarget = &silent;
  // Nothing is checked afterwards; the two updates pass if they return without failing on the
  // target.
  anchor->Update(nullptr, &m_Clock, nullptr, 0, 0);
  anchor->Update(nullptr, &m_Clock, nullptr, 0, 0);  // a target without the notification is left alone
}

}  // namespace
}  // namespace animtest
