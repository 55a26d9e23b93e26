/*
 * Checks how a skin is built, attached to a geometry, streamed and applied to vertices. The
 * fixture looks up the skin plugin's entry in the geometry or atomic registry and calls its size,
 * read and write callbacks directly, so most streaming tests work on bare payload bytes without a
 * chunk header. Payloads are either written from a live skin or assembled by hand, then read into
 * a geometry whose vertex count has to fit them. The last test follows the whole path instead,
 * from hierarchy matrices through the palette to blended positions and normals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/gfx/world/anim_test_support.h"
#include "geometry_test_support.h"
#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_types.h"
#include "gfx/core/plugin_registry.h"
#include "gfx/core/standin_device.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mesh.h"
#include "gfx/world/skin.h"

namespace {

using SkinBytes = std::vector<std::uint8_t>;

struct SkinTest : worldtest::WorldFixture {
  bool AttachPlugins() override {
    // The chain stops at the first plugin that does not report 1; the ones after it are then not
    // attached.
    return GfxAnimationToolkitAttach() == 1 && GfxAnimHierarchyPluginAttach() == 1 && GfxSkinPluginAttach() == 1;
  }

  static GfxGeometry* NewGeometry(std::int32_t vertices) {
    GfxGeometry* geometry = GfxGeometryCreate(vertices, 0, kGfxGeometryPositions);
    GfxGeometryUnlock(geometry);
    return geometry;
  }

  // A two-bone skin over three vertices; vertex 1 is stored unsorted.
  static GfxSkin* NewSkin() {
    // Four weights a vertex, padded with zeros. Vertex 1 holds 0.2, 0.7, 0.1, so creation has to
    // bring 0.7 to the front; vertices 0 and 2 are in descending order already.
    const float weights[12] = {1.0f, 0, 0, 0, 0.2f, 0.7f, 0.1f, 0, 0.5f, 0.5f, 0, 0};
    // One byte per weight, lowest byte first: 0x00000100 pairs vertex 1's weights with bones 0, 1,
    // 0, and 0x00000001 pairs vertex 2's with bones 1, 0.
    const std::uint32_t indices[3] = {0x00000000u, 0x00000100u, 0x00000001u};
    GfxMatrix matrices[2];
    for (int b = 0; b < 2; ++b) {
      GfxMatrixSetIdentityRows(&matrices[b]);
      matrices[b].type = 0;
      // The round-trip test compares whole matrices with memcmp, so the words between the rows
      // need defined values too.
      matrices[b].pad1 = matrices[b].pad2 = matrices[b].pad3 = 0;
      matrices[b].pos = GfxV3d{-1.0f - b, 0.0f, 0.0f};
    }
    return GfxSkinCreate(3, 2, weights, indices, matrices);
  }

  static const GfxPluginEntry* Entry(const GfxPluginRegistry* registry) {
    return GfxRegistryFindEntry(registry, kGfxPluginSkin);
  }

  static SkinBytes WriteExtension(GfxGeometry* geometry) {
    const GfxPluginEntry* entry = Entry(GfxGeometryGetRegistry());
    // The size callback decides whether anything is written: a geometry without a skin reports 0
    // and the write callback is not called.
    const std::int32_t size = entry->m_pfnStreamSize(geometry, entry->m_i32Offset, entry->m_i32Size);
    GfxStream* stream = worldtest::OpenWorldWrite();
    if (size > 0) {
      EXPECT_EQ(entry->m_pfnStreamWrite(stream, size, geometry, entry->m_i32Offset, entry->m_i32Size), stream);
    }
    SkinBytes bytes = worldtest::CloseWorldWrite(stream);
    // The announced size must equal the bytes really written, since a reader relies on it to find
    // the end of the chunk.
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(size));
    return bytes;
  }

  // Feeds the bytes to the plugin's read callback as one chunk payload.
  static bool ReadExtension(const GfxPluginRegistry* registry, SkinBytes bytes, void* object) {
    const GfxPluginEntry* entry = Entry(registry);
    // The descriptor points into the by-value parameter, so the stream reads a private copy that
    // stays alive until the stream is closed below.
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    const bool ok = entry->m_pfnStreamRead(stream, static_cast<std::int32_t>(bytes.size()), object,
                                           entry->m_i32Offset, entry->m_i32Size) != nullptr;
    GfxStreamClose(stream, nullptr);
    return ok;
  }

};

void SkinPutF32(SkinBytes& out, float value) {
  std::uint32_t bits = 0;
  // Copying the bits keeps the exact float pattern and avoids reading a float through an integer
  // pointer.
  std::memcpy(&bits, &value, 4);
  worldtest::PutU32(out, bits);
}

// Extension payload of a one-bone-per-vertex skin: header, used bones,
// indices, weights (first weight 1), identity matrices, split counts.
SkinBytes SkinPayload(std::uint32_t bones, std::uint32_t vertices, std::uint32_t header,
                      const std::vector<std::uint8_t>& used, std::uint32_t index) {
  // The result is 4 + used.size() + 20 * vertices + 64 * bones + 12 bytes long; tests that patch
  // bytes from the front or the end depend on this layout.
  SkinBytes out;
  worldtest::PutU32(out, header);
  out.insert(out.end(), used.begin(), used.end());
  for (std::uint32_t v = 0; v < vertices; ++v) worldtest::PutU32(out, index);
  for (std::uint32_t v = 0; v < vertices; ++v) {
    SkinPutF32(out, 1.0f);
    for (int k = 0; k < 3; ++k) SkinPutF32(out, 0.0f);
  }
  for (std::uint32_t b = 0; b < bones; ++b) {
    // Of the 16 words, 0, 5, 10 and 15 are multiples of 5: the diagonal of a 4 by 4 matrix.
    for (int w = 0; w < 16; ++w) SkinPutF32(out, w % 5 == 0 ? 1.0f : 0.0f);
  }
  // Bone limit, mesh count and run count, in that order. All zero means that no split arrays
  // follow.
  for (int w = 0; w < 3; ++w) worldtest::PutU32(out, 0);
  return out;
}

TEST_F(SkinTest, CreateSortsAndDerivesUsedBones) {
  GfxGeometry* geometry = NewGeometry(3);
  GfxSkin* skin = NewSkin();
  ASSERT_NE(skin, nullptr);
  // Vertex 1 has three non-zero weights, the highest number in this skin.
  EXPECT_EQ(skin->m_u32MaxWeights, 3u);
  EXPECT_EQ(skin->m_u32NumUsedBones, 2u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GfxSkinGetSkinToBoneMatrices(skin)) % 16, 0u);

  // Four vertices against the skin's three. The refused skin stays usable, as it is attached to
  // the right geometry just below.
  GfxGeometry* other = NewGeometry(4);
  EXPECT_EQ(GfxSkinGeometrySetSkin(other, skin), nullptr) << "vertex counts disagree";
  EXPECT_EQ(GfxSkinGeometryGetSkin(other), nullptr);
  EXPECT_EQ(worldtest::TakeWorldError().m_i32Code, kGfxErrorInvalidEnum);
  GfxGeometryDestroy(other);

  ASSERT_EQ(GfxSkinGeometrySetSkin(geometry, skin), geometry);
  EXPECT_EQ(GfxSkinGeometryGetSkin(geometry), skin);
  const float* weights = GfxSkinGetVertexWeights(skin);
  // Weights 4 to 7 belong to vertex 1, now in descending order.
  EXPECT_EQ(weights[4], 0.7f);
  EXPECT_EQ(weights[5], 0.2f);
  EXPECT_EQ(weights[6], 0.1f);
  EXPECT_EQ(GfxSkinGetVertexBoneIndices(skin)[1], 0x00000001u) << "bone bytes follow their weights";
  EXPECT_EQ(GfxSkinGetVertexBoneIndices(skin)[0], 0u) << "a full first weight is left alone";

  // The second byte names bone 2 for a weight of 0.5, while the skin is created with a single
  // bone, so only index 0 would be in range.
  const std::uint32_t outOfRange[1] = {0x00000200u};
  const float twoWeights[4] = {0.5f, 0.5f, 0, 0};
  GfxMatrix identity{};
  EXPECT_EQ(GfxSkinCreate(1, 1, twoWeights, outOfRange, &identity), nullptr);
  EXPECT_EQ(worldtest::TakeWorldError().m_i32Code, kGfxErrorInvalidEnum);
  GfxGeometryDestroy(geometry);
}

TEST_F(SkinTest, GeometryExtensionRoundTrip) {
  GfxGeometry* rigid = NewGeometry(3);
  EXPECT_TRUE(WriteExtension(rigid).empty()) << "a rigid geometry writes no skin";

  GfxGeometry* geometry = NewGeometry(3);
  GfxSkin* skin = NewSkin();
  ASSERT_EQ(GfxSkinGeometrySetSkin(geometry, skin), geometry);
  SkinBytes plain = WriteExtension(geometry);
  // Header 4, used bones 2, 20 for each of three vertices, 64 for each of two matrices and 12 for
  // the split counts: 206 bytes.
  EXPECT_EQ(plain.size(), 4u + 2 + 20 * 3 + 64 * 2 + 12);
  // The header packs bone count, used-bone count and maximum weights into its three low bytes,
  // here 0x00030202.
  EXPECT_EQ(worldtest::GetU32(plain, 0), 2u | 2u << 8 | 3u << 16);
  EXPECT_EQ(worldtest::GetU32(plain, plain.size() - 8), 0u) << "no split meshes: the counts end the chunk";

  // Split data: remap table of two bones, one mesh run, one bone run.
  auto* block = static_cast<std::uint8_t*>(GfxCalloc(1, 6, kGfxSkinDataHint));
  // Bytes 0 and 1 are the remap table, 2 and 3 the mesh (first run 0, one run), 4 and 5 the run
  // (first bone 0, two bones). All three pointers share the one block, whose size is one byte per
  // bone plus two per mesh and per run.
  const std::uint8_t split[6] = {0, 1, 0, 1, 0, 2};
  std::memcpy(block, split, 6);
  skin->m_SplitData = GfxSkinSplitData{2, 1, 1, block, block + 2, block + 4};

  // The whole geometry through its own chunk.
  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxGeometryStreamWrite(geometry, writer), geometry);
  SkinBytes bytes = worldtest::CloseWorldWrite(writer);
  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkGeometry);
  GfxGeometry* read = GfxGeometryStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  const GfxSkin* copy = GfxSkinGeometryGetSkin(read);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_u32NumBones, 2u);
  EXPECT_EQ(copy->m_u32MaxWeights, 3u);
  EXPECT_EQ(copy->m_u32UseVertexShader, 0u);
  // The compared lengths follow from two bones and three vertices: 2 used bones, 3 * 4 index
  // bytes, 3 * 16 weight bytes and 2 * 64 matrix bytes.
  EXPECT_EQ(std::memcmp(copy->m_pUsedBones, skin->m_pUsedBones, 2), 0);
  EXPECT_EQ(std::memcmp(copy->m_pBoneIndices, skin->m_pBoneIndices, 12), 0);
  EXPECT_EQ(std::memcmp(copy->m_pWeights, skin->m_pWeights, 48), 0);
  EXPECT_EQ(std::memcmp(copy->m_pSkinToBoneMatrices, skin->m_pSkinToBoneMatrices, 128), 0);
  EXPECT_EQ(copy->m_SplitData.m_u32BoneLimit, 2u);
  ASSERT_EQ(copy->m_SplitData.m_u32NumRuns, 1u);
  EXPECT_EQ(copy->m_SplitData.m_pRuns[1], 2);
  // Writing both again also covers the split arrays that were not compared one by one.
  EXPECT_EQ(WriteExtension(read), WriteExtension(geometry));

  GfxGeometryDestroy(read);
  GfxGeometryDestroy(geometry);
  GfxGeometryDestroy(rigid);
}

TEST_F(SkinTest, StreamedSkinWritesBackByteForByte) {
  // Three bones, two used, two weights a vertex, ten vertices, no split data.
  GfxGeometry* geometry = NewGeometry(10);
  // Index word 0x0102 gives the full weight to bone 2 and a zero weight to bone 1. The header's
  // two weights and the used list {2, 0} are kept as streamed, not worked out again from the
  // weights.
  const SkinBytes payload = SkinPayload(3, 10, 3u | 2u << 8 | 2u << 16, {2, 0}, 0x0102u);
  ASSERT_EQ(payload.size(), 410u);
  ASSERT_TRUE(ReadExtension(GfxGeometryGetRegistry(), payload, geometry));
  EXPECT_EQ(GfxSkinGeometryGetSkin(geometry)->m_pUsedBones[0], 0) << "used bones sorted";
  SkinBytes expected = payload;
  // The used-bone list starts right after the 4-byte header, and sorting it is the one change
  // expected in the output.
  std::swap(expected[4], expected[5]);
  EXPECT_EQ(WriteExtension(geometry), expected);
  GfxGeometryDestroy(geometry);
}

TEST_F(SkinTest, HeaderWithoutUsedBonesOrWeightCountIsRebuilt) {
  // Two bones, no used-bone list, maximum weights 0; every vertex uses bone 1.
  GfxGeometry* geometry = NewGeometry(10);
  // Header 2u leaves the used count and maximum weights at 0. Both are then derived from the
  // vertices: the first weight belongs to bone 1, and the zero weights that name bone 0 do not
  // make it used.
  ASSERT_TRUE(ReadExtension(GfxGeometryGetRegistry(), SkinPayload(2, 10, 2u, {}, 1u), geometry));
  const GfxSkin* skin = GfxSkinGeometryGetSkin(geometry);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->m_u32MaxWeights, 1u);
  ASSERT_EQ(skin->m_u32NumUsedBones, 1u);
  EXPECT_EQ(skin->m_pUsedBones[0], 1);

  // A pre-instanced geometry keeps its order and takes the vertex-shader path.
  GfxGeometry* native = NewGeometry(1);
  native->m_u32Flags |= kGfxGeometryNative;
  SkinBytes payload = SkinPayload(1, 1, 1u | 1u << 8 | 2u << 16, {0}, 0u);
  std::uint32_t weightBits[2] = {};
  const float pair[2] = {0.25f, 0.75f};
  std::memcpy(weightBits, pair, 8);
  // The weights start at byte 9, after the 4-byte header, one used bone and one 4-byte index word,
  // so 0.25 lands at byte 9 and 0.75 at byte 13.
  for (int k = 0; k < 2; ++k) std::memcpy(&payload[4 + 1 + 4 + 4 * k], &weightBits[k], 4);
  ASSERT_TRUE(ReadExtension(GfxGeometryGetRegistry(), payload, native));
  EXPECT_EQ(GfxSkinGeometryGetSkin(native)->m_u32UseVertexShader, 1u);
  // In descending order the vertex would start with 0.75; finding 0.25 shows that the streamed
  // order was kept.
  EXPECT_EQ(GfxSkinGetVertexWeights(GfxSkinGeometryGetSkin(native))[0], 0.25f);
  GfxGeometryDestroy(native);
  GfxGeometryDestroy(geometry);
}

TEST_F(SkinTest, CorruptExtensionFailsWithErrorRecorded) {
  struct Case {
    const char* m_szName;
    SkinBytes m_Payload;
  };
  SkinBytes truncated = SkinPayload(2, 4, 2u | 1u << 8 | 1u << 16, {0}, 0u);
  // Twenty bytes take away the 12 bytes of split counts and the last 8 of the second matrix.
  truncated.erase(truncated.end() - 20, truncated.end());
  SkinBytes badRuns = SkinPayload(1, 4, 1u | 1u << 8 | 1u << 16, {0}, 0u);
  std::memset(&badRuns[badRuns.size() - 8], 0, 8);
  badRuns[badRuns.size() - 8] = 1;  // one mesh
  badRuns[badRuns.size() - 4] = 1;  // one run
  // One remap byte for the single bone, then a mesh starting at run 0 with two runs, then a run
  // starting at bone 0 with one bone. The mesh is wrong because only one run exists.
  const std::uint8_t runs[5] = {0, /*mesh*/ 0, 2, /*run*/ 0, 1};  // the mesh names two runs
  badRuns.insert(badRuns.end(), runs, runs + 5);
  SkinBytes badBoneRun = badRuns;
  badBoneRun[badBoneRun.size() - 3] = 1;  // mesh runs now fine
  badBoneRun[badBoneRun.size() - 1] = 2;  // but the run covers two of one bone
  // Except for the two run cases and the bare header, each payload differs from a readable one in
  // a single value or in its length, so the failure can be tied to it.
  const Case cases[] = {
      {"vertex bone beyond the bone count", SkinPayload(2, 4, 2u | 1u << 8 | 1u << 16, {0}, 2u)},
      {"used bone beyond the bone count", SkinPayload(2, 4, 2u | 1u << 8 | 1u << 16, {5}, 0u)},
      {"five weights a vertex", SkinPayload(2, 4, 2u | 1u << 8 | 5u << 16, {0}, 0u)},
      {"arrays cut short", truncated},
      {"mesh runs beyond the runs", badRuns},
      {"bone run beyond the bones", badBoneRun},
      {"header only", SkinBytes{1, 0, 1, 0}},
  };
  // All cases share this geometry, so a failed read must leave it without a skin or the next case
  // would start from another state.
  GfxGeometry* geometry = NewGeometry(4);
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadExtension(GfxGeometryGetRegistry(), c.m_Payload, geometry)) << c.m_szName;
    EXPECT_EQ(GfxSkinGeometryGetSkin(geometry), nullptr) << c.m_szName;
    EXPECT_EQ(worldtest::TakeWorldError().m_i32Code, kGfxErrorShortRead) << c.m_szName;
  }
  // With the run cut to one bone the same bytes load, which shows that the run length alone caused
  // the refusal before.
  badBoneRun[badBoneRun.size() - 1] = 1;
  EXPECT_TRUE(ReadExtension(GfxGeometryGetRegistry(), badBoneRun, geometry)) << "the repaired chunk reads";
  GfxGeometryDestroy(geometry);
}

TEST_F(SkinTest, AtomicLayoutAndHierarchyPointer) {
  GfxGeometry* geometry = NewGeometry(2);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);

  // Older layout: bone count, a skipped word, indices, weights, per bone 12
  // skipped bytes and the matrix.
  SkinBytes old;
  // This layout carries no vertex count. The geometry set on the atomic supplies it, so it has to
  // be attached before the read.
  worldtest::PutU32(old, 2);
  worldtest::PutU32(old, 0xDEADu);
  // Vertex 0 pairs 0.4 with bone 0 and 0.6 with bone 1. Sorting swaps both, giving weight 0.6
  // first and index word 0x0001.
  worldtest::PutU32(old, 0x0100u);
  worldtest::PutU32(old, 0x0001u);
  for (float w : {0.4f, 0.6f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}) SkinPutF32(old, w);
  for (int b = 0; b < 2; ++b) {
    // All bits set would read as NaN, so taking these words for part of a matrix would show.
    for (int i = 0; i < 3; ++i) worldtest::PutU32(old, 0xFFFFFFFFu);
    // Matrix b is filled with the value b, which makes pos.x of the second matrix 1.0.
    for (int w = 0; w < 16; ++w) SkinPutF32(old, static_cast<float>(b));
  }
  // One missing byte has to fail the read without leaving a partly filled skin on the geometry.
  SkinBytes cut(old.begin(), old.end() - 1);
  EXPECT_FALSE(ReadExtension(GfxAtomicGetRegistry(), cut, atomic));
  EXPECT_EQ(GfxSkinGeometryGetSkin(geometry), nullptr);

  ASSERT_TRUE(ReadExtension(GfxAtomicGetRegistry(), old, atomic));
  GfxSkin* skin = GfxSkinGeometryGetSkin(geometry);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->m_u32MaxWeights, 2u);
  EXPECT_EQ(skin->m_u32NumUsedBones, 2u);
  EXPECT_EQ(GfxSkinGetVertexWeights(skin)[0], 0.6f);
  EXPECT_EQ(GfxSkinGetVertexBoneIndices(skin)[0], 0x0001u);
  EXPECT_EQ(GfxSkinGetSkinToBoneMatrices(skin)[1].pos.x, 1.0f);
  EXPECT_EQ(skin->m_u32UseVertexShader, 0u);
  ASSERT_TRUE(ReadExtension(GfxAtomicGetRegistry(), old, atomic)) << "a skinned geometry skips the chunk";
  EXPECT_EQ(GfxSkinGeometryGetSkin(geometry), skin);

  // An arbitrary address that is stored and compared but not followed; the test relies on set,
  // clone and destroy just carrying the pointer.
  auto* hierarchy = reinterpret_cast<GfxAnimHierarchy*>(static_cast<std::uintptr_t>(0x1000));
  EXPECT_EQ(GfxSkinAtomicGetHierarchy(atomic), nullptr);
  GfxSkinAtomicSetHierarchy(atomic, hierarchy);
  GfxAtomic* clone = GfxAtomicClone(atomic);
  EXPECT_EQ(GfxSkinAtomicGetHierarchy(clone), hierarchy);
  GfxAtomicDestroy(clone);
  GfxAtomicDestroy(atomic);
  GfxGeometryDestroy(geometry);
}

TEST_F(SkinTest, TwoBoneHierarchyDrivesTheVertices) {
  GfxGeometry* geometry = NewGeometry(3);
  GfxSkin* skin = NewSkin();  // skin-to-bone: translations by -1 and -2 along x
  ASSERT_EQ(GfxSkinGeometrySetSkin(geometry, skin), geometry);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxFrame* frame = GfxFrameCreate();
  const GfxV3d lift{0.0f, 5.0f, 0.0f};
  GfxFrameTranslate(frame, &lift, 0);
  GfxAtomicSetFrame(atomic, frame);

  // Root at x = 1; its child one further along x, turned a quarter about z.
  const std::int32_t flags[2] = {0, kGfxAnimNodePop};
  GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(2, flags, nullptr, 0, sizeof(GfxInterpKeyframe));
  ASSERT_NE(hierarchy, nullptr);
  const float s = 0.70710678f;
  worldtest::SetInterpKey(hierarchy, 0, {0, 0, 0, 1}, {1, 0, 0});
  // The quaternion (0, 0, s, s) with s = sin 45 = cos 45 is a turn of 90 degrees about z.
  worldtest::SetInterpKey(hierarchy, 1, {0, 0, s, s}, {1, 0, 0});
  // The palette is built from these matrices, so they must be up to date before
  // GfxSkinUpdatePalette runs.
  ASSERT_EQ(GfxAnimHierarchyUpdateMatrices(hierarchy), 1);
  const GfxMatrix& child = GfxAnimHierarchyGetMatrices(hierarchy)[1];
  ASSERT_NEAR(child.pos.x, 2.0f, 1e-5f);
  ASSERT_NEAR(child.right.y, 1.0f, 1e-5f) << "x turns into y";

  std::int32_t count = 0;
  EXPECT_EQ(GfxSkinUpdatePalette(atomic, &count), nullptr) << "no hierarchy yet";
  GfxSkinAtomicSetHierarchy(atomic, hierarchy);
  GfxMatrix* palette = GfxSkinUpdatePalette(atomic, &count);
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(count, 2);

  // Bone 0 undoes its bind translation exactly; bone 1 turns about (2, 0, 0).
  // Both end in the atomic's space, 5 below the world's.
  const float in[9] = {3, 0, 0, 3, 0, 0, 3, 0, 0};
  const float normals[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  float out[3][4] = {};
  float outNormals[3][4] = {};
  // The stride of 16 bytes matches the rows of four floats in out and outNormals, while the inputs
  // are packed three floats apiece.
  GfxSkinTransformVertices(3, GfxSkinGetVertexWeights(skin), GfxSkinGetVertexBoneIndices(skin), palette, out, in,
                           outNormals, normals, 16);
  // Bone 0 maps x = 3 to 3 - 1 + 1 = 3, hence (3, -5, 0) below the lift. Bone 1 gives 3 - 2 = 1,
  // turned onto y and moved to (2, 1), hence (2, -4, 0). Vertex 1 blends them 0.7 to 0.3 into
  // (2.3, -4.3, 0).
  const float expected[3][3] = {{3, -5, 0}, {0.7f * 2 + 0.2f * 3 + 0.1f * 3, 0.7f * -4 + 0.3f * -5, 0}, {2.5f, -4.5f, 0}};
  // Normals turn without translation and are not scaled back to length 1: (0.3, 0.7, 0) is the
  // plain blend of (0, 1, 0) and (1, 0, 0).
  const float expectedNormals[3][3] = {{1, 0, 0}, {0.3f, 0.7f, 0}, {0.5f, 0.5f, 0}};
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(out[v][c], expected[v][c], 1e-4f) << "vertex " << v << " coordinate " << c;
      EXPECT_NEAR(outNormals[v][c], expectedNormals[v][c], 1e-4f) << "normal " << v << " coordinate " << c;
    }
  }

  // Clearing the pointer first keeps the atomic from holding a destroyed hierarchy.
  GfxSkinAtomicSetHierarchy(atomic, nullptr);
  GfxAnimHierarchyDestroy(hierarchy);
  GfxAtomicDestroy(atomic);
  GfxFrameDestroy(frame);
  GfxGeometryDestroy(geometry);
}

}  // namespace
