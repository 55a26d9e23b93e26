/*
 * Builds animation hierarchies, turns their keyframes into node matrices, and streams and copies
 * the frame extension that carries them. The fixture attaches the plugins between engine init and
 * open, which is the window for registering them. WriteExtension and ReadExtension fetch the
 * plugin's entry from the frame registry and call its callbacks directly, so the bytes hold only
 * the extension's data without a chunk header. A hierarchy set on a frame is left to that frame,
 * while the tests destroy the loose ones themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/gfx/world/anim_test_support.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/plugin_registry.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"

namespace {

using HAnimBytes = std::vector<std::uint8_t>;

struct HAnimTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 4096), 1);
    ASSERT_EQ(GfxAnimationToolkitAttach(), 1);
    ASSERT_EQ(GfxCompressedKeyframesRegister(), 1);
    ASSERT_EQ(GfxAnimHierarchyPluginAttach(), 1);
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    // Takes any error left over from start-up.
    GfxError error{};
    GfxErrorGet(&error);
  }
  // Animations and frames are destroyed while the engine still runs. Shutdown then undoes stop,
  // close and term in the reverse order of set-up.
  void TearDown() override {
    for (GfxAnimation* animation : m_Animations) GfxAnimDestroy(animation);
    for (GfxFrame* frame : m_Frames) GfxFrameDestroy(frame);
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
  }
  // The fixture destroys each frame singly, including one that a test linked under a parent.
  GfxFrame* NewFrame() {
    GfxFrame* frame = GfxFrameCreate();
    m_Frames.push_back(frame);
    return frame;
  }
  static const GfxPluginEntry* Entry() { return GfxRegistryFindEntry(GfxFrameGetRegistry(), kGfxModuleAnimHierarchy); }

  // Asks for the size first, as a chunk writer must, and calls the write callback only when there
  // is something to write. The last check holds the callback to its promise: the bytes written
  // must equal the size announced.
  static HAnimBytes WriteExtension(GfxFrame* frame) {
    const GfxPluginEntry* entry = Entry();
    const std::int32_t size = entry->m_pfnStreamSize(frame, entry->m_i32Offset, entry->m_i32Size);
    GfxStreamMemoryDescriptor empty{nullptr, 0};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, &empty);
    if (size > 0) {
      EXPECT_EQ(entry->m_pfnStreamWrite(stream, size, frame, entry->m_i32Offset, entry->m_i32Size), stream);
    }
    GfxStreamMemoryDescriptor out{};
    GfxStreamClose(stream, &out);
    // The bytes are copied out because the closed stream leaves its buffer to the caller, who
    // frees it on the next line.
    HAnimBytes bytes(static_cast<std::uint8_t*>(out.m_pStart), static_cast<std::uint8_t*>(out.m_pStart) + out.m_u32Length);
    GfxFree(out.m_pStart);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(size));
    return bytes;
  }

  // A negative length stands for the real byte count. A larger one makes the chunk claim more than
  // the stream holds.
  static bool ReadExtension(HAnimBytes bytes, GfxFrame* frame, std::int32_t length = -1) {
    const GfxPluginEntry* entry = Entry();
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    const bool ok = entry->m_pfnStreamRead(stream, length < 0 ? static_cast<std::int32_t>(bytes.size()) : length,
                                           frame, entry->m_i32Offset, entry->m_i32Size) != nullptr;
    GfxStreamClose(stream, nullptr);
    return ok;
  }

  int m_iWindow = 1;
  std::vector<GfxAnimation*> m_Animations;
  std::vector<GfxFrame*> m_Frames;
};

// Copies rather than casts, so alignment does not matter. Bytes after the last full word are
// dropped.
std::vector<std::uint32_t> HAnimWords(const HAnimBytes& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Hierarchy records come from the plugin's pool; one still alive when the
// engine closes keeps the pool, so destroying it afterwards touches no freed
// memory, and the next open takes records from the same pool.
TEST_F(HAnimTest, HierarchyAliveAtCloseOutlivesTheOpen) {
  const std::int32_t flags[2] = {0, kGfxAnimNodePop};
  GfxAnimHierarchy* early = GfxAnimHierarchyCreate(2, flags, nullptr, 0, sizeof(GfxInterpKeyframe));
  ASSERT_NE(early, nullptr);
  GfxEngineStop();
  GfxEngineClose();
  // The engine is closed at this point but not terminated, so the plugins stay attached and the
  // open below needs no new registration.
  GfxAnimHierarchyDestroy(early);
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  GfxAnimHierarchy* later = GfxAnimHierarchyCreate(2, flags, nullptr, 0, sizeof(GfxInterpKeyframe));
  ASSERT_NE(later, nullptr);
  GfxAnimHierarchyDestroy(later);
}

TEST_F(HAnimTest, NodeFlagsShapeTheTree) {
  struct Case {
    std::vector<std::int32_t> m_Flags;
    std::vector<float> m_Depths;  // x of each node's matrix: one unit per level
  };
  // Bit 1 returns to the last saved parent after the node, and bit 2 saves the current parent
  // before it. For {0, 2, 1, 1}, node 1 saves node 0, node 2 hangs under node 1 and then returns
  // to node 0, so node 3 is on level 2 again. Without bit 1 the next node becomes a child of this
  // one.
  const Case kCases[] = {{{0, 3, 1}, {1, 2, 2}}, {{0, 0, 1}, {1, 2, 3}}, {{0, 2, 1, 1}, {1, 2, 3, 2}}};
  for (const Case& c : kCases) {
    const auto count = static_cast<std::int32_t>(c.m_Flags.size());
    GfxAnimHierarchy* hierarchy =
        GfxAnimHierarchyCreate(count, c.m_Flags.data(), nullptr, 0, sizeof(GfxInterpKeyframe));
    ASSERT_NE(hierarchy, nullptr);
    // No rotation and one unit along x, so each level adds exactly 1 and x equals the depth.
    for (std::int32_t i = 0; i < count; ++i) worldtest::SetInterpKey(hierarchy, i, {0, 0, 0, 1}, {1, 0, 0});
    ASSERT_EQ(GfxAnimHierarchyUpdateMatrices(hierarchy), 1);
    for (std::int32_t i = 0; i < count; ++i) {
      EXPECT_FLOAT_EQ(GfxAnimHierarchyGetMatrices(hierarchy)[i].pos.x, c.m_Depths[i]) << "node " << i;
    }
    // The matrix array must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GfxAnimHierarchyGetMatrices(hierarchy)) % 16, 0u);
    GfxAnimHierarchyDestroy(hierarchy);
  }
  // Pops past everything pushed fall back to the root's parent.
  const std::int32_t kPops[] = {1, 1, 1};
  GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(3, kPops, nullptr, 0, sizeof(GfxInterpKeyframe));
  for (std::int32_t i = 0; i < 3; ++i) worldtest::SetInterpKey(hierarchy, i, {0, 0, 0, 1}, {1, 0, 0});
  GfxAnimHierarchyUpdateMatrices(hierarchy);
  // Nothing was ever saved, so all three nodes hang side by side and the last still sits at 1
  // instead of 3.
  EXPECT_FLOAT_EQ(GfxAnimHierarchyGetMatrices(hierarchy)[2].pos.x, 1.0F);
  GfxAnimHierarchyDestroy(hierarchy);
}

TEST_F(HAnimTest, TwoNodesAnimatedToKnownMatrices) {
  // Sine and cosine of 45 degrees: as the z and w of a quaternion they make a turn of 90 degrees.
  const float s = std::sqrt(0.5F);
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, 4, 0, 1.0F);
  ASSERT_NE(animation, nullptr);
  m_Animations.push_back(animation);
  // Keys are ordered by time and then by node: both nodes at 0, then both at 1. Only node 0
  // changes, by turning.
  const GfxStandardKeyframe keys[4] = {{{nullptr, 0.0F}, {0, 0, 0, 1}, {1, 0, 0}},
                                       {{nullptr, 0.0F}, {0, 0, 0, 1}, {0, 2, 0}},
                                       {{nullptr, 1.0F}, {0, 0, s, s}, {1, 0, 0}},
                                       {{nullptr, 1.0F}, {0, 0, 0, 1}, {0, 2, 0}}};
  for (std::int32_t i = 0; i < 4; ++i) {
    auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, i));
    *key = keys[i];
    // With two nodes the earlier key of the same node is two places back: key 2 links to key 0 and
    // key 3 to key 1.
    if (i >= 2) key->m_Header.m_pPrevious = static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, i - 2));
  }

  GfxFrame* world = NewFrame();
  GfxFrame* owner = NewFrame();
  GfxFrame* bone0 = NewFrame();
  GfxFrame* bone1 = NewFrame();
  const GfxV3d lift{0, 0, 5};
  // Raises the owner's parent by 5. The matrices can show this z only if the hierarchy starts from
  // the parent's matrix.
  GfxFrameTranslate(world, &lift, 0);
  GfxFrameAddChild(world, owner);
  const std::int32_t kFlags[] = {0, 1};
  const std::int32_t kIds[] = {10, 11};
  GfxAnimHierarchy* hierarchy =
      GfxAnimHierarchyCreate(2, kFlags, kIds, kGfxAnimHierarchyUpdateModelling | kGfxAnimHierarchyUpdateWorld,
                             sizeof(GfxInterpKeyframe));
  ASSERT_NE(hierarchy, nullptr);
  GfxFrameSetAnimHierarchy(owner, hierarchy);
  EXPECT_EQ(GfxFrameGetAnimHierarchy(owner), hierarchy);
  EXPECT_EQ(GfxAnimHierarchyGetNodeIndex(hierarchy, 11), 1);
  EXPECT_EQ(GfxAnimHierarchyGetNodeIndex(hierarchy, 12), -1);
  // Nodes do not find their frames by id here. They are linked by hand, and the update writes into
  // these frames.
  hierarchy->m_pNodeInfo[0].m_pFrame = bone0;
  hierarchy->m_pNodeInfo[1].m_pFrame = bone1;

  ASSERT_EQ(GfxAnimInterpolatorSetAnimation(hierarchy->m_pInterpolator, animation), 1);
  // One second is the animation's full length, so the result is the last pair of keys.
  GfxAnimInterpolatorAddTime(hierarchy->m_pInterpolator, 1.0F);
  ASSERT_EQ(GfxAnimHierarchyUpdateMatrices(hierarchy), 1);

  const GfxMatrix* m = GfxAnimHierarchyGetMatrices(hierarchy);
  EXPECT_NEAR(m[0].right.y, 1.0F, 1e-5F) << "a quarter turn about z";
  EXPECT_NEAR(m[0].pos.x, 1.0F, 1e-5F);
  EXPECT_NEAR(m[0].pos.z, 5.0F, 1e-5F) << "under the owner's parent";
  EXPECT_NEAR(m[1].pos.x, -1.0F, 1e-5F) << "(0, 2, 0) turned to (-2, 0, 0) plus the parent's (1, 0, 0)";
  EXPECT_NEAR(m[1].pos.y, 0.0F, 1e-5F);
  EXPECT_NEAR(m[1].right.y, 1.0F, 1e-5F);
  EXPECT_NEAR(bone1->m_LTM.pos.x, -1.0F, 1e-5F);
  // The modelling matrix stays relative to the parent bone, so it keeps the key's own (0, 2, 0).
  EXPECT_NEAR(bone1->m_Modelling.pos.y, 2.0F, 1e-5F);
  // The update wrote the world matrix itself, so the frame needs no recalculation, but the objects
  // attached to it still have to follow.
  EXPECT_EQ(bone1->m_Header.m_u8PrivateFlags & kGfxFrameObjectsDirty, kGfxFrameObjectsDirty);
  EXPECT_EQ(bone1->m_Header.m_u8PrivateFlags & kGfxFrameMatrixDirty, 0);
}

TEST_F(HAnimTest, ExtensionStreamAndCopy) {
  GfxFrame* plain = NewFrame();
  EXPECT_EQ(GfxFrameGetAnimNodeId(plain), -1);
  EXPECT_TRUE(WriteExtension(plain).empty()) << "no id, no hierarchy: no chunk";
  GfxFrameSetAnimNodeId(plain, 5);
  // Version, node id and a node count of 0. Without a hierarchy the data ends there.
  EXPECT_EQ(HAnimWords(WriteExtension(plain)), (std::vector<std::uint32_t>{0x100, 5, 0}));

  GfxFrame* owner = NewFrame();
  const std::int32_t kFlags[] = {2, 0, 1, 1};
  const std::int32_t kIds[] = {7, 8, 9, 10};
  // The keyframe size is given as the stored 36 and converted to the size in memory. The write
  // must turn it back into 36.
  GfxFrameSetAnimHierarchy(owner, GfxAnimHierarchyCreate(4, kFlags, kIds, kGfxAnimHierarchyUpdateWorld,
                                                         GfxAnimKeyframeBytesFromStored(36)));
  GfxFrameSetAnimNodeId(owner, 7);
  const HAnimBytes bytes = WriteExtension(owner);
  const std::vector<std::uint32_t> words = HAnimWords(bytes);
  // Five words of header and three for each of four nodes, 17 in all.
  ASSERT_EQ(words.size(), 5u + 3u * 4u);
  const std::vector<std::uint32_t> head(words.begin(), words.begin() + 8);
  // After version and id come the node count, the hierarchy's flags and the keyframe size, then
  // the first node as id 7, index 0 and flags 2.
  EXPECT_EQ(head, (std::vector<std::uint32_t>{0x100, 7, 4, 0x2000, 36, 7, 0, 2}));

  GfxFrame* read = NewFrame();
  ASSERT_TRUE(ReadExtension(bytes, read));
  GfxAnimHierarchy* back = GfxFrameGetAnimHierarchy(read);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_pParentFrame, read);
  EXPECT_EQ(back->m_i32NumNodes, 4);
  EXPECT_EQ(back->m_pNodeInfo[3].m_i32NodeId, 10);
  EXPECT_EQ(back->m_pNodeInfo[0].m_i32Flags, 2);
  // Writing what was read must give the same bytes, which also covers the fields not checked one
  // by one.
  EXPECT_EQ(WriteExtension(read), bytes);

  GfxFrame* copy = NewFrame();
  owner->m_pRoot = owner;
  // Gives the source a linked node, so the check below can show that the copy does not take over
  // the link.
  GfxFrameGetAnimHierarchy(owner)->m_pNodeInfo[1].m_pFrame = plain;
  GfxRegistryCopyObject(GfxFrameGetRegistry(), copy, owner);
  GfxAnimHierarchy* copied = GfxFrameGetAnimHierarchy(copy);
  ASSERT_NE(copied, nullptr);
  // The copy needs a hierarchy of its own, because each frame disposes of the one it holds.
  EXPECT_NE(copied, GfxFrameGetAnimHierarchy(owner));
  EXPECT_EQ(copied->m_i32NumNodes, 4);
  EXPECT_EQ(copied->m_pNodeInfo[2].m_i32NodeId, 9);
  EXPECT_EQ(copied->m_pNodeInfo[1].m_pFrame, nullptr);
  EXPECT_EQ(GfxFrameGetAnimNodeId(copy), 7);
}

TEST_F(HAnimTest, CorruptExtensionsFailTheRead) {
  struct Case {
    const char* m_pName;
    std::vector<std::uint32_t> m_Words;
    std::int32_t m_i32Length;  // -1: the bytes given
  };
  // Three nodes need 5 + 9 = 14 words, but the second case has 11. The last case claims 44 bytes,
  // right for two nodes, while only 32 are there, so the length looks correct and the stream runs
  // out.
  const Case kCases[] = {
      {"other version", {0x101, 5, 0}, -1},
      {"node count past the chunk", {0x100, 5, 3, 0, 36, 1, 0, 0, 2, 1, 0}, -1},
      {"huge node count", {0x100, 5, 0x7FFFFFFF, 0, 36}, -1},
      {"keyframe size too small", {0x100, 5, 1, 0, 4, 1, 0, 0}, -1},
      {"keyframe size huge", {0x100, 5, 1, 0, 0x7FFFFFFF, 1, 0, 0}, -1},
      {"shorter than its header", {0x100, 5}, -1},
      {"stream ends early", {0x100, 5, 2, 0, 36, 1, 0, 0}, 44},
  };
  for (const Case& c : kCases) {
    HAnimBytes bytes(c.m_Words.size() * 4);
    std::memcpy(bytes.data(), c.m_Words.data(), bytes.size());
    GfxFrame* frame = NewFrame();
    EXPECT_FALSE(ReadExtension(bytes, frame, c.m_i32Length)) << c.m_pName;
    // A failed read must leave the frame without a hierarchy, not with a partly filled one.
    EXPECT_EQ(GfxFrameGetAnimHierarchy(frame), nullptr) << c.m_pName;
    GfxError error{};
    // Takes the error so that it does not carry over into the next case. Its code is not checked.
    GfxErrorGet(&error);
  }
}

}  // namespace
