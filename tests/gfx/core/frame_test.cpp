/*
 * Tests the frame tree: parent and child links, world matrices computed on demand, the list of
 * dirty roots and the objects attached to frames. FrameTest registers a frame plugin between init
 * and open, whose constructor and destructor count live frames and log the order in which they
 * die. Many tests build the same four frames with BuildTree, change one and then look at what was
 * marked. Probe objects record the sync callbacks that GfxFrameSyncDirtyList triggers. Reading
 * m_LTM directly shows a matrix as it stands, while GfxFrameGetWorldMatrix brings it up to date
 * first, and the tests rely on that difference.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"
#include "gfx/core/frame.h"
#include "gfx/core/frame_object.h"
#include "gfx/core/math_matrix.h"

namespace {

// An object hanging on a frame that records its sync callbacks and the
// world position its frame had at that moment.
struct ProbeObject {
  // Has to stay the first member: ProbeSync casts the object pointer it is given back to the whole
  // probe.
  GfxFrameObject m_Object;
  std::int32_t m_i32Syncs = 0;
  GfxV3d m_SeenPosition{};
};

GfxFrameObject* ProbeSync(GfxFrameObject* object) {
  auto* probe = reinterpret_cast<ProbeObject*>(object);
  ++probe->m_i32Syncs;
  // Read straight from m_LTM, because asking for the world matrix would bring it up to date and
  // hide a callback that ran too early.
  probe->m_SeenPosition = GfxObjectGetFrame(object)->m_LTM.pos;
  return object;
}

void InitProbe(ProbeObject* probe) {
  probe->m_Object.m_Header = GfxObjectHeader{kGfxObjectTypeAtomic, 0, 0, 0, nullptr};
  // The link starts out as an empty list, so the probe hangs on no frame until GfxObjectSetFrame
  // links it.
  GfxLinkInitHead(&probe->m_Object.m_InFrame);
  probe->m_Object.m_pfnSync = ProbeSync;
}

std::int32_t g_i32PluginLive = 0;
std::vector<std::int32_t> g_DestroyedTags;
// Where the tag lies inside a frame, as returned by registration in SetUp; Tag uses it to find the
// value.
std::int32_t g_i32PluginOffset = -1;

void* PluginConstruct(void* object, std::int32_t offset, std::int32_t) {
  ++g_i32PluginLive;
  *GfxPluginData<std::int32_t>(object, offset) = 0;
  return object;
}

void* PluginDestruct(void* object, std::int32_t offset, std::int32_t) {
  --g_i32PluginLive;
  // The tag is read here because the plugin data is still readable while the destructor runs.
  g_DestroyedTags.push_back(*GfxPluginData<std::int32_t>(object, offset));
  return object;
}

void Tag(GfxFrame* frame, std::int32_t tag) { *GfxPluginData<std::int32_t>(frame, g_i32PluginOffset) = tag; }

// The list is circular and its head belongs to no frame, so the walk ends on coming back to the
// head and an empty list counts 0.
std::int32_t DirtyListLength() {
  const GfxLink* head = &GfxEngineGetGlobals()->m_DirtyFrames;
  std::int32_t count = 0;
  for (const GfxLink* link = head->m_pNext; link != head; link = link->m_pNext) ++count;
  return count;
}

bool DirtyListHolds(const GfxFrame* frame) {
  const GfxLink* head = &GfxEngineGetGlobals()->m_DirtyFrames;
  for (const GfxLink* link = head->m_pNext; link != head; link = link->m_pNext)
    if (link == &frame->m_DirtyLink) return true;
  return false;
}

// Checks the matrix exactly as passed in and updates nothing, so a test can also use it to prove
// that a matrix is still out of date.
void ExpectPosition(const GfxMatrix* m, float x, float y, float z) {
  EXPECT_FLOAT_EQ(m->pos.x, x);
  EXPECT_FLOAT_EQ(m->pos.y, y);
  EXPECT_FLOAT_EQ(m->pos.z, z);
}

// Does not use StartEngine, because the plugin has to be registered after init and before open.
// The counters and the switch are globals that outlive a test, so SetUp puts them back first.
struct FrameTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    GfxFrameDirtyListEnabled = 1;
    g_i32PluginLive = 0;
    g_DestroyedTags.clear();
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
    g_i32PluginOffset = GfxFrameRegisterPlugin(4, 0x7200, PluginConstruct, PluginDestruct, nullptr);
    ASSERT_GE(g_i32PluginOffset, static_cast<std::int32_t>(sizeof(GfxFrame)));
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
  }
  void TearDown() override {
    GfxFrameDirtyListEnabled = 1;
    gfxtest::EngineFixture::TearDown();
  }

  // root <- a, b (b first); a <- a1.
  void BuildTree() {
    m_pRoot = GfxFrameCreate();
    m_pA = GfxFrameCreate();
    m_pB = GfxFrameCreate();
    m_pA1 = GfxFrameCreate();
    ASSERT_TRUE(m_pRoot && m_pA && m_pB && m_pA1);
    // a1 is linked while a is still a root, so adding a to the root afterwards has to rename the
    // root of a whole subtree.
    GfxFrameAddChild(m_pA, m_pA1);
    GfxFrameAddChild(m_pRoot, m_pA);
    GfxFrameAddChild(m_pRoot, m_pB);
  }

  GfxFrame* m_pRoot = nullptr;
  GfxFrame* m_pA = nullptr;
  GfxFrame* m_pB = nullptr;
  GfxFrame* m_pA1 = nullptr;
};

// A new frame is its own root and is not marked, so creating one puts nothing on the dirty list.
TEST_F(FrameTest, FreshFrameIsAnIdentityRootWithoutDirtyBits) {
  GfxFrame* frame = GfxFrameCreate();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(GfxFrameGetRoot(frame), frame);
  EXPECT_EQ(GfxFrameGetParent(frame), nullptr);
  EXPECT_EQ(frame->m_Modelling.type, kGfxMatrixIdentityType);
  EXPECT_EQ(frame->m_LTM.type, kGfxMatrixIdentityType);
  EXPECT_FLOAT_EQ(frame->m_Modelling.right.x, 1.0f);
  EXPECT_FLOAT_EQ(frame->m_LTM.at.z, 1.0f);
  EXPECT_EQ(frame->m_Header.m_u8PrivateFlags, 0);
  EXPECT_EQ(GfxFrameGetDirtyFlags(frame), 0);
  EXPECT_TRUE(GfxLinkIsEmpty(&frame->m_Objects));
  EXPECT_EQ(g_i32PluginLive, 1);
  EXPECT_EQ(GfxFrameDestroy(frame), 1);
  EXPECT_EQ(g_i32PluginLive, 0);
}

TEST_F(FrameTest, WorldMatricesFollowLazilyAndOnlyBelowChangedFrames) {
  BuildTree();
  const GfxV3d rootMove{1.0f, 2.0f, 3.0f};
  const GfxV3d childMove{0.0f, 1.0f, 0.0f};
  // The root at (1, 2, 3) and a at (0, 1, 0) put a at (1, 3, 3) in the world. a1 has an identity
  // matrix and so lands on the same spot.
  GfxFrameTranslate(m_pRoot, &rootMove, kGfxCombineReplace);
  GfxFrameTranslate(m_pA, &childMove, kGfxCombineReplace);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pRoot), 1.0f, 2.0f, 3.0f);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA), 1.0f, 3.0f, 3.0f);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA1), 1.0f, 3.0f, 3.0f);
  // The object bits stay for the object synchronisation.
  EXPECT_EQ(m_pRoot->m_Header.m_u8PrivateFlags, kGfxFrameHierarchyObjectsDirty | kGfxFrameObjectsDirty);
  EXPECT_EQ(m_pA->m_Header.m_u8PrivateFlags, kGfxFrameObjectsDirty);

  // Moving a only touches a's subtree: b keeps even a deliberately wrong
  // matrix, and nothing is recomputed before a world matrix is asked for.
  m_pB->m_LTM.pos = GfxV3d{9.0f, 9.0f, 9.0f};
  const GfxV3d secondMove{0.0f, 0.0f, 5.0f};
  GfxFrameTranslate(m_pA, &secondMove, kGfxCombinePostConcat);
  // Still the old position, since the move has only marked a; the request on the next line
  // recomputes it and z goes from 3 to 8.
  ExpectPosition(&m_pA1->m_LTM, 1.0f, 3.0f, 3.0f);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA1), 1.0f, 3.0f, 8.0f);
  ExpectPosition(&m_pB->m_LTM, 9.0f, 9.0f, 9.0f);
}

TEST_F(FrameTest, CombineModesReachTheModellingMatrix) {
  GfxFrame* frame = GfxFrameCreate();
  const GfxV3d t{1.0f, 0.0f, 0.0f};
  const GfxV3d zAxis{0.0f, 0.0f, 1.0f};
  GfxFrameTranslate(frame, &t, kGfxCombineReplace);
  GfxFrameRotate(frame, &zAxis, 90.0f, kGfxCombinePostConcat);  // the translated origin turns onto +y
  ExpectPosition(GfxFrameGetWorldMatrix(frame), 0.0f, 1.0f, 0.0f);
  GfxFrameTranslate(frame, &t, kGfxCombinePreConcat);  // along the turned x axis
  // Pre-concatenation moves along the frame's own axes. Its x axis points along world y after the
  // turn, so y goes from 1 to 2. The rotation is not exact in floats, hence the tolerance.
  EXPECT_NEAR(GfxFrameGetWorldMatrix(frame)->pos.x, 0.0f, 1e-6f);
  EXPECT_NEAR(GfxFrameGetWorldMatrix(frame)->pos.y, 2.0f, 1e-6f);

  GfxMatrix m = frame->m_Modelling;
  m.pos = GfxV3d{4.0f, 5.0f, 6.0f};
  GfxFrameTransform(frame, &m, kGfxCombineReplace);
  ExpectPosition(GfxFrameGetWorldMatrix(frame), 4.0f, 5.0f, 6.0f);
  GfxFrameSetIdentity(frame);
  ExpectPosition(GfxFrameGetWorldMatrix(frame), 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(frame->m_Modelling.type & kGfxMatrixIdentityType, kGfxMatrixIdentityType);

  // An invalid mode is reported by the matrix operation, yet the frame is marked.
  GfxFrameGetWorldMatrix(frame);
  // Clears the object marks as well, which the world matrix request leaves set, so that any mark
  // seen below comes from the failed call.
  frame->m_Header.m_u8PrivateFlags = 0;
  gfxtest::TakeError();
  EXPECT_EQ(GfxFrameTranslate(frame, &t, 7), frame);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorInvalidEnum);
  EXPECT_EQ(GfxFrameGetDirtyFlags(frame), kGfxFrameHierarchyDirty);
  GfxFrameDestroy(frame);
}

// With the switch on, a marked root is listed and the sync updates matrices and calls the objects.
// With it off, nothing is listed and no callback runs, yet world matrices still come out right on
// request.
TEST_F(FrameTest, DirtyListSyncRunsObjectCallbacksOnlyWhenSwitchedOn) {
  for (const std::int32_t enabled : {1, 0}) {
    SCOPED_TRACE(enabled ? "switch on" : "switch off");
    GfxFrameDirtyListEnabled = enabled;
    BuildTree();
    ProbeObject onRoot, onChild;
    InitProbe(&onRoot);
    InitProbe(&onChild);
    GfxObjectSetFrame(&onRoot, m_pRoot);
    GfxObjectSetFrame(&onChild, m_pA1);
    const GfxV3d move{0.0f, 0.0f, 2.0f};
    GfxFrameTranslate(m_pRoot, &move, kGfxCombineReplace);
    // Adds to the first move, so z is 2 + 2 = 4 for the root and for a1 below it.
    GfxFrameTranslate(m_pRoot, &move, kGfxCombinePostConcat);  // marked twice, listed once
    EXPECT_EQ(DirtyListLength(), enabled ? 1 : 0);

    EXPECT_EQ(GfxFrameSyncDirtyList(), 1);
    EXPECT_EQ(DirtyListLength(), 0);
    if (enabled) {
      EXPECT_EQ(onRoot.m_i32Syncs, 1);
      EXPECT_EQ(onChild.m_i32Syncs, 1);
      EXPECT_FLOAT_EQ(onChild.m_SeenPosition.z, 4.0f) << "the world matrix is current when the callback runs";
      for (const GfxFrame* f : {m_pRoot, m_pA, m_pB, m_pA1}) EXPECT_EQ(f->m_Header.m_u8PrivateFlags & 0x0F, 0);
    } else {
      EXPECT_EQ(onRoot.m_i32Syncs + onChild.m_i32Syncs, 0);
      // No sync worked on the tree, so its object marks are still there.
      EXPECT_EQ(m_pRoot->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyObjectsDirty, kGfxFrameHierarchyObjectsDirty);
      EXPECT_EQ(m_pA1->m_Header.m_u8PrivateFlags & kGfxFrameObjectsDirty, kGfxFrameObjectsDirty);
      ExpectPosition(GfxFrameGetWorldMatrix(m_pA1), 0.0f, 0.0f, 4.0f);
    }
    // The probes are local variables, so they are taken off the frames' object lists while both
    // sides still exist.
    GfxObjectRemoveFromFrame(&onRoot);
    GfxObjectRemoveFromFrame(&onChild);
    GfxFrameDestroyHierarchy(m_pRoot);
  }
}

TEST_F(FrameTest, SyncOfAnObjectOnlyChangeKeepsMatricesAndSkipsNoObject) {
  BuildTree();
  ProbeObject probe;
  InitProbe(&probe);
  GfxObjectSetFrame(&probe, m_pA1);
  // Works off the marks left by building the tree, so the probe starts the real check with a known
  // count of 1.
  GfxFrameSyncDirtyList();
  ASSERT_EQ(probe.m_i32Syncs, 1);
  // Only the object bit: the animation plugin's way of asking for callbacks.
  m_pB->m_LTM.pos = GfxV3d{7.0f, 7.0f, 7.0f};
  // Done by hand, since the marking calls would set the matrix bits as well. With only the object
  // bit set, the probe under a1 must be called while the wrong matrix of b stays as it is.
  GfxFrameDirtyListInsert(m_pRoot);
  m_pRoot->m_Header.m_u8PrivateFlags |= kGfxFrameHierarchyObjectsDirty | 0x40;
  GfxFrameSyncDirtyList();
  EXPECT_EQ(probe.m_i32Syncs, 2);
  ExpectPosition(&m_pB->m_LTM, 7.0f, 7.0f, 7.0f);
  EXPECT_EQ(m_pRoot->m_Header.m_u8PrivateFlags, 0x40) << "bits 0x10..0x80 are kept";
  GfxObjectRemoveFromFrame(&probe);
  GfxFrameDestroyHierarchy(m_pRoot);
}

TEST_F(FrameTest, AddChildPutsTheChildFirstAndRenamesItsSubtreesRoot) {
  BuildTree();
  EXPECT_EQ(m_pRoot->m_pChild, m_pB);
  EXPECT_EQ(m_pB->m_pNext, m_pA);
  EXPECT_EQ(m_pA1->m_pRoot, m_pRoot);
  EXPECT_EQ(GfxFrameCount(m_pRoot), 4);

  // Moving a (with a1) under b: a leaves the root's child list.
  GfxFrameAddChild(m_pB, m_pA);
  EXPECT_EQ(m_pRoot->m_pChild, m_pB);
  EXPECT_EQ(m_pB->m_pNext, nullptr);
  EXPECT_EQ(m_pB->m_pChild, m_pA);
  EXPECT_EQ(m_pA->m_pNext, nullptr);
  EXPECT_EQ(GfxFrameGetParent(m_pA), m_pB);
  EXPECT_EQ(m_pA1->m_pRoot, m_pRoot);
  // The move took place inside one tree, so its root is listed once however many frames changed.
  EXPECT_EQ(DirtyListLength(), 1);
  EXPECT_TRUE(DirtyListHolds(m_pRoot));
  GfxFrameDestroyHierarchy(m_pRoot);
}

// Only roots belong on the dirty list. When a listed root gains a parent, its entry and its
// hierarchy mark go, and the new root is listed in its place. The pending move must not be lost on
// the way, which the position after the sync proves.
TEST_F(FrameTest, ADirtyRootThatBecomesAChildLeavesTheDirtyList) {
  GfxFrame* parent = GfxFrameCreate();
  GfxFrame* child = GfxFrameCreate();
  const GfxV3d move{0.0f, 1.0f, 0.0f};
  GfxFrameTranslate(child, &move, kGfxCombineReplace);
  ASSERT_TRUE(DirtyListHolds(child));
  GfxFrameAddChild(parent, child);
  EXPECT_FALSE(DirtyListHolds(child));
  EXPECT_TRUE(DirtyListHolds(parent));
  EXPECT_EQ(child->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyDirty, 0);
  GfxFrameSyncDirtyList();
  ExpectPosition(&child->m_LTM, 0.0f, 1.0f, 0.0f);
  GfxFrameDestroyHierarchy(parent);
}

// Only the links and the root change here. Nothing is marked, so a sync that follows has no reason
// to visit the tree.
TEST_F(FrameTest, AddChildNoSyncLinksWithoutMarking) {
  GfxFrame* parent = GfxFrameCreate();
  GfxFrame* child = GfxFrameCreate();
  GfxFrameAddChildNoSync(parent, child);
  EXPECT_EQ(parent->m_pChild, child);
  EXPECT_EQ(child->m_pRoot, parent);
  EXPECT_EQ(DirtyListLength(), 0);
  EXPECT_EQ(GfxFrameGetDirtyFlags(parent), 0);
  GfxFrameDestroyHierarchy(parent);
}

// While attached, a1 is at (10, 0, 1). Once a is cut off, the root's x of 10 no longer counts and
// both a and a1 are at (0, 0, 1).
TEST_F(FrameTest, RemovedChildIsARootWhoseWorldIsItsModelling) {
  BuildTree();
  const GfxV3d rootMove{10.0f, 0.0f, 0.0f};
  const GfxV3d childMove{0.0f, 0.0f, 1.0f};
  GfxFrameTranslate(m_pRoot, &rootMove, kGfxCombineReplace);
  GfxFrameTranslate(m_pA, &childMove, kGfxCombineReplace);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA1), 10.0f, 0.0f, 1.0f);

  EXPECT_EQ(GfxFrameRemoveChild(m_pA), m_pA);
  EXPECT_EQ(GfxFrameGetParent(m_pA), nullptr);
  EXPECT_EQ(m_pA->m_pRoot, m_pA);
  EXPECT_EQ(m_pA1->m_pRoot, m_pA);
  EXPECT_EQ(m_pRoot->m_pChild, m_pB);
  EXPECT_EQ(m_pB->m_pNext, nullptr);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA), 0.0f, 0.0f, 1.0f);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA1), 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(GfxFrameCount(m_pRoot), 2);
  // Needs its own call, as destroying the old root no longer reaches a and a1.
  GfxFrameDestroyHierarchy(m_pA);
  GfxFrameDestroyHierarchy(m_pRoot);
}

// Counts the visit and returns null, which ends the walk.
GfxFrame* StopAtOnce(GfxFrame*, void* data) {
  ++*static_cast<std::int32_t*>(data);
  return nullptr;
}

// Unlinks and frees the child being visited. The returned pointer is already dead and serves only
// as a non-null answer, so the walk must have read the next sibling before calling.
GfxFrame* DestroyEach(GfxFrame* child, void* data) {
  ++*static_cast<std::int32_t*>(data);
  GfxFrameRemoveChild(child);
  GfxFrameDestroyHierarchy(child);
  return child;
}

TEST_F(FrameTest, ForAllChildrenStopsOnNullAndToleratesDestroyedChildren) {
  BuildTree();
  std::int32_t visits = 0;
  // The parent is returned even though the walk was cut short, so the result does not tell whether
  // every child was seen.
  EXPECT_EQ(GfxFrameForAllChildren(m_pRoot, StopAtOnce, &visits), m_pRoot);
  EXPECT_EQ(visits, 1);
  visits = 0;
  GfxFrameForAllChildren(m_pRoot, DestroyEach, &visits);
  // Only direct children are visited, b and then a. a1 is freed along with a, which leaves the
  // root as the one live frame.
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(m_pRoot->m_pChild, nullptr);
  EXPECT_EQ(g_i32PluginLive, 1);
  GfxFrameDestroy(m_pRoot);
}

TEST_F(FrameTest, DestroyDetachesFromParentAndOrphansTheChildren) {
  BuildTree();
  const GfxV3d move{0.0f, 2.0f, 0.0f};
  GfxFrameTranslate(m_pA1, &move, kGfxCombineReplace);
  // Frees a alone. Its child a1 lives on as a separate tree and keeps its own move of 2 along y.
  GfxFrameDestroy(m_pA);
  EXPECT_EQ(m_pRoot->m_pChild, m_pB);
  EXPECT_EQ(m_pB->m_pNext, nullptr);
  EXPECT_EQ(GfxFrameGetParent(m_pA1), nullptr);
  // The orphan is a root of its own, naming nothing of the freed frame.
  EXPECT_EQ(m_pA1->m_pRoot, m_pA1);
  EXPECT_EQ(m_pA1->m_pNext, nullptr);
  ExpectPosition(GfxFrameGetWorldMatrix(m_pA1), 0.0f, 2.0f, 0.0f);
  // Removing a root from its (absent) parent leaves it as it is.
  EXPECT_EQ(GfxFrameRemoveChild(m_pA1), m_pA1);
  EXPECT_EQ(m_pA1->m_pRoot, m_pA1);
  // A root has no parent to leave, so the call changes nothing and its children stay attached.
  EXPECT_EQ(GfxFrameRemoveChild(m_pRoot), m_pRoot);
  EXPECT_EQ(m_pRoot->m_pChild, m_pB);
  // Takes the orphan back into the tree, so that destroying the root at the end frees it too;
  // three frames are then left: root, b and a1.
  GfxFrameAddChild(m_pB, m_pA1);
  EXPECT_EQ(m_pA1->m_pRoot, m_pRoot);
  EXPECT_EQ(GfxFrameCount(m_pRoot), 3);
  GfxFrameSyncDirtyList();
  GfxFrameDestroyHierarchy(m_pRoot);
  EXPECT_EQ(g_i32PluginLive, 0);
}

TEST_F(FrameTest, DestroyHierarchyRunsDestructorsDepthFirst) {
  BuildTree();
  Tag(m_pRoot, 1);
  Tag(m_pA, 2);
  Tag(m_pB, 3);
  Tag(m_pA1, 4);
  // Null counts as an empty tree and succeeds.
  EXPECT_EQ(GfxFrameDestroyHierarchy(nullptr), 1);
  EXPECT_EQ(GfxFrameDestroyHierarchy(m_pRoot), 1);
  // b comes first as the newest child, then a1 before its parent a, and the root last, so tags 3,
  // 4, 2, 1 are logged.
  EXPECT_EQ(g_DestroyedTags, (std::vector<std::int32_t>{3, 4, 2, 1}));
  EXPECT_EQ(DirtyListLength(), 0) << "the destroyed root left the dirty list";
}

// The switch governs whether marks are listed and not whether a listed frame is taken off. If
// destruction skipped the list while the switch is off, the list would go on pointing into the
// freed frame. Marking and syncing another root afterwards walks the list once more to show that
// it is intact.
TEST_F(FrameTest, RootDestroyedWhileTheSwitchWasOffLeavesTheList) {
  GfxFrame* doomed = GfxFrameCreate();
  GfxFrameMarkDirty(doomed);
  ASSERT_EQ(DirtyListLength(), 1);
  GfxFrameDirtyListEnabled = 0;
  GfxFrameDestroy(doomed);
  GfxFrameDirtyListEnabled = 1;
  EXPECT_EQ(DirtyListLength(), 0);
  GfxFrame* other = GfxFrameCreate();
  GfxFrameMarkDirty(other);
  EXPECT_EQ(GfxFrameSyncDirtyList(), 1);
  EXPECT_EQ(other->m_Header.m_u8PrivateFlags, 0);
  GfxFrameDestroy(other);
}

GfxFrame* g_pMarkedDuringSync = nullptr;

// Changes the dirty list in the middle of a sync by marking another root, as a callback that moves
// a frame would.
GfxFrameObject* MarkOtherFrame(GfxFrameObject* object) {
  GfxFrameMarkDirty(g_pMarkedDuringSync);
  return object;
}

TEST_F(FrameTest, ARootMarkedByACallbackWaitsForTheNextSync) {
  GfxFrame* first = GfxFrameCreate();
  GfxFrame* second = GfxFrameCreate();
  g_pMarkedDuringSync = second;
  GfxFrameObject marker{};
  GfxLinkInitHead(&marker.m_InFrame);
  marker.m_pfnSync = MarkOtherFrame;
  GfxObjectSetFrame(&marker, first);
  GfxFrameSyncDirtyList();
  // The root marked during the sync was not handled in the same pass but is still listed, so its
  // mark is not lost. The next sync clears it.
  EXPECT_TRUE(DirtyListHolds(second));
  EXPECT_EQ(DirtyListLength(), 1);
  GfxObjectRemoveFromFrame(&marker);
  GfxFrameSyncDirtyList();
  EXPECT_EQ(second->m_Header.m_u8PrivateFlags, 0);
  GfxFrameDestroy(first);
  GfxFrameDestroy(second);
}

TEST_F(FrameTest, ObjectsMoveBetweenFrames) {
  GfxFrame* one = GfxFrameCreate();
  GfxFrame* two = GfxFrameCreate();
  ProbeObject a, b;
  InitProbe(&a);
  InitProbe(&b);
  GfxObjectSetFrame(&a, one);
  GfxObjectSetFrame(&b, one);
  EXPECT_EQ(one->m_Objects.m_pNext, &b.m_Object.m_InFrame) << "the newest object comes first";
  GfxObjectSetFrame(&b, two);
  EXPECT_EQ(one->m_Objects.m_pNext, &a.m_Object.m_InFrame);
  // The link of a leads back to the list head, so b was unlinked from the first frame and not just
  // added to the second.
  EXPECT_EQ(a.m_Object.m_InFrame.m_pNext, &one->m_Objects);
  EXPECT_EQ(GfxObjectGetFrame(&b.m_Object), two);
  GfxObjectRemoveFromFrame(&b);
  EXPECT_TRUE(GfxLinkIsEmpty(&two->m_Objects));
  EXPECT_EQ(GfxObjectGetFrame(&b.m_Object), two) << "removal only unlinks";
  // Setting no frame also takes the object off the list of its current frame.
  GfxObjectSetFrame(&a, nullptr);
  EXPECT_TRUE(GfxLinkIsEmpty(&one->m_Objects));
  GfxFrameDestroy(one);
  GfxFrameDestroy(two);
}

// After shutdown the frame module is closed, so creation answers null.
TEST_F(FrameTest, FramesComeFromTheModuleOnlyWhileItIsOpen) {
  ShutDownEngine();
  EXPECT_EQ(GfxFrameCreate(), nullptr);
}

}  // namespace
