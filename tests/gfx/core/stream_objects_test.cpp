/*
 * Writes frame lists, matrices, cameras, textures and texture dictionaries to memory streams and
 * reads them back. A round trip builds an object, writes it, compares the byte counts, opens the
 * bytes again past the object's header and checks the object that is read. A four-byte plugin word
 * on the objects shows whether extension data travels along, and a switch makes its reader fail.
 * Damaged chunks, made by hand or by changing good bytes, must give a null result and leave no
 * half-built objects behind, which is checked by counting live frames, textures and rasters.
 */
#include "gfx/core/stream_objects.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_test_bytes.h"
#include "engine_fixture.h"
#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "texture_test_device.h"

namespace {

using chunktest::Bytes;
using chunktest::PutChunk;
using chunktest::PutHeader;
using chunktest::PutU32;

// One 4-byte plugin word on frames, cameras, textures and dictionaries,
// streamed as a plugin chunk when it is not zero.
constexpr std::int32_t kStreamPluginId = 0x7500;
// These four hold the byte offsets of the plugin word within its objects, not the word itself.
// SetUp fills them when it registers the plugin, and StreamWord takes them as its second argument.
std::int32_t g_i32FrameWord = -1;
std::int32_t g_i32CameraWord = -1;
std::int32_t g_i32TextureWord = -1;
std::int32_t g_i32DictionaryWord = -1;
// Makes ReadStreamWord fail without any damage to the bytes, to reach the error path after an
// object has been built. SetUp clears it, so a test may leave it set.
bool g_bStreamPluginReadFails = false;

std::uint32_t& StreamWord(void* object, std::int32_t offset) { return *GfxPluginData<std::uint32_t>(object, offset); }

GfxStream* ReadStreamWord(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t) {
  // A null result reports the failure to the reader of the surrounding object. A length other than
  // 4 is refused before the plugin word is touched.
  if (g_bStreamPluginReadFails || length != 4) return nullptr;
  return GfxStreamReadArray(stream, &StreamWord(object, offset), 4);
}

GfxStream* WriteStreamWord(GfxStream* stream, std::int32_t, const void* object, std::int32_t offset, std::int32_t) {
  return GfxStreamWrite(stream, static_cast<const char*>(object) + offset, 4);
}

std::int32_t SizeStreamWord(const void* object, std::int32_t offset, std::int32_t) {
  // Size 0 leaves the plugin chunk out altogether. A word that is not zero costs 16 bytes in the
  // stream, a 12-byte chunk header and the 4 bytes of data.
  return *reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(object) + offset) != 0 ? 4 : 0;
}

void* ZeroStreamWord(void* object, std::int32_t offset, std::int32_t) {
  // New objects must start at zero, as SizeStreamWord would otherwise report a chunk for them and
  // the expected sizes would be off.
  StreamWord(object, offset) = 0;
  return object;
}

// Frames alive at the moment, counted by the plugin constructor and destructor. The tests with
// damaged lists expect 0 after a failed read.
std::int32_t g_i32StreamLiveFrames = 0;

void* CountFrameIn(void* object, std::int32_t offset, std::int32_t size) {
  ++g_i32StreamLiveFrames;
  return ZeroStreamWord(object, offset, size);
}

void* CountFrameOut(void* object, std::int32_t, std::int32_t) {
  --g_i32StreamLiveFrames;
  return object;
}

struct StreamObjectsTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_bStreamPluginReadFails = false;
    g_i32StreamLiveFrames = 0;
    GfxFrameListSetReadMode(1);
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
    // The frame plugin uses the counting callbacks, while the other three just clear their word.
    g_i32FrameWord = GfxFrameRegisterPlugin(4, kStreamPluginId, CountFrameIn, CountFrameOut, nullptr);
    g_i32CameraWord = GfxCameraRegisterPlugin(4, kStreamPluginId, ZeroStreamWord, nullptr, nullptr);
    g_i32TextureWord = GfxTextureRegisterPlugin(4, kStreamPluginId, ZeroStreamWord, nullptr, nullptr);
    g_i32DictionaryWord = GfxTexDictionaryRegisterPlugin(4, kStreamPluginId, ZeroStreamWord, nullptr, nullptr);
    // Attaching the stream callbacks returns the offset of the plugin already registered under the
    // same id, so the plugin has to be registered first.
    ASSERT_EQ(GfxFrameRegisterStream(kStreamPluginId, ReadStreamWord, WriteStreamWord, SizeStreamWord),
              g_i32FrameWord);
    ASSERT_EQ(GfxCameraRegisterStream(kStreamPluginId, ReadStreamWord, WriteStreamWord, SizeStreamWord),
              g_i32CameraWord);
    ASSERT_EQ(GfxTextureRegisterPluginStream(kStreamPluginId, ReadStreamWord, WriteStreamWord, SizeStreamWord),
              g_i32TextureWord);
    ASSERT_EQ(
        GfxTexDictionaryRegisterPluginStream(kStreamPluginId, ReadStreamWord, WriteStreamWord, SizeStreamWord),
        g_i32DictionaryWord);
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    gfxtest::TakeError();
  }
  void TearDown() override {
    // The read mode is set apart from the engine, and one test switches it to 0, so it is put back
    // for the tests that follow.
    GfxFrameListSetReadMode(1);
    gfxtest::EngineFixture::TearDown();
  }

  // Opens a read stream over bytes and checks the object chunk's header.
  static GfxStream* OpenChunk(Bytes& bytes, std::uint32_t type) {
    GfxStream* stream = chunktest::OpenRead(bytes);
    std::uint32_t found = 0;
    // Reading the header leaves the stream at the start of the payload, which is where the object
    // readers expect it.
    EXPECT_EQ(GfxStreamReadChunkHeader(stream, &found, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(found, type);
    return stream;
  }
  // The payload size in an object chunk's header.
  static std::uint32_t HeaderSize(const Bytes& bytes) {
    std::uint32_t size = 0;
    // A chunk header is 12 bytes long, with the type in bytes 0 to 3 and the payload size, which
    // does not include the header, in bytes 4 to 7.
    std::memcpy(&size, bytes.data() + 4, 4);
    return size;
  }
};

// root <- A, B (A first); A <- A1. Lists as root, A, B, A1.
struct FrameTree {
  GfxFrame* m_pRoot;
  GfxFrame* m_pA;
  GfxFrame* m_pB;
  GfxFrame* m_pA1;
};

FrameTree BuildFrameTree() {
  FrameTree tree{GfxFrameCreate(), GfxFrameCreate(), GfxFrameCreate(), GfxFrameCreate()};
  GfxFrameAddChild(tree.m_pA, tree.m_pA1);
  // A child is added in front of its siblings, so B goes in before A for A to come first.
  GfxFrameAddChild(tree.m_pRoot, tree.m_pB);
  GfxFrameAddChild(tree.m_pRoot, tree.m_pA);
  const GfxV3d shift{1.0f, 2.0f, 3.0f};
  GfxFrameTranslate(tree.m_pA1, &shift, kGfxCombineReplace);
  const GfxV3d axis{0.0f, 0.0f, 1.0f};
  GfxFrameRotate(tree.m_pB, &axis, 30.0f, kGfxCombineReplace);
  // A1 is the one frame with a non-zero word, so the list written from this tree holds a single
  // plugin chunk.
  StreamWord(tree.m_pA1, g_i32FrameWord) = 0xA1;
  return tree;
}

TEST_F(StreamObjectsTest, FrameListRoundTripKeepsTheHierarchy) {
  const FrameTree tree = BuildFrameTree();
  GfxFrameList list{};
  ASSERT_NE(GfxFrameListMake(&list, tree.m_pRoot), nullptr);
  ASSERT_EQ(list.m_i32NumFrames, 4);
  EXPECT_EQ(list.m_ppFrames[0], tree.m_pRoot);
  EXPECT_EQ(list.m_ppFrames[1], tree.m_pA);
  EXPECT_EQ(list.m_ppFrames[2], tree.m_pB);
  EXPECT_EQ(list.m_ppFrames[3], tree.m_pA1) << "siblings come before children";

  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_EQ(GfxFrameListStreamWrite(&list, writer), &list);
  Bytes bytes = chunktest::CloseWritten(writer);
  EXPECT_EQ(HeaderSize(bytes), static_cast<std::uint32_t>(GfxFrameListStreamGetSize(&list)));
  // The total is 316 bytes: 12 for the list's header, 16 for the struct header and the count, 56
  // for each of four frame records, 12 for each of four extension headers and 16 for the plugin
  // chunk.
  EXPECT_EQ(bytes.size(), 12u + 16 + 56 * 4 + 12 * 4 + 16) << "one plugin chunk, on A1";
  // Releasing the list does not destroy the frames in it; the hierarchy is destroyed separately
  // through its root.
  GfxFrameListRelease(&list);
  GfxFrameDestroyHierarchy(tree.m_pRoot);

  GfxStream* reader = OpenChunk(bytes, kGfxChunkFrameList);
  GfxFrameList read{};
  ASSERT_EQ(GfxFrameListStreamRead(reader, &read), &read);
  GfxStreamClose(reader, nullptr);
  ASSERT_EQ(read.m_i32NumFrames, 4);
  GfxFrame* root = read.m_ppFrames[0];
  GfxFrame* a = read.m_ppFrames[1];
  GfxFrame* b = read.m_ppFrames[2];
  GfxFrame* a1 = read.m_ppFrames[3];
  EXPECT_EQ(GfxFrameGetParent(root), nullptr);
  EXPECT_EQ(GfxFrameGetParent(a), root);
  EXPECT_EQ(GfxFrameGetParent(b), root);
  EXPECT_EQ(GfxFrameGetParent(a1), a);
  EXPECT_EQ(GfxFrameGetRoot(a1), root);
  EXPECT_FLOAT_EQ(GfxFrameGetMatrix(a1)->pos.z, 3.0f);
  EXPECT_EQ(StreamWord(a1, g_i32FrameWord), 0xA1u) << "the frame's plugin chunk was read back";
  EXPECT_EQ(StreamWord(b, g_i32FrameWord), 0u);
  EXPECT_NE(GfxFrameGetDirtyFlags(root), 0) << "read mode 1 marks the root dirty";

  // Each frame read becomes its parent's first child, so siblings come back
  // in reverse order: root, B, A, A1.
  GfxFrameList again{};
  ASSERT_NE(GfxFrameListMake(&again, root), nullptr);
  EXPECT_EQ(again.m_ppFrames[1], b);
  EXPECT_EQ(again.m_ppFrames[2], a);
  EXPECT_EQ(again.m_ppFrames[3], a1);
  GfxFrameListRelease(&again);
  GfxFrameListRelease(&read);
  GfxFrameDestroyHierarchy(root);
}

TEST_F(StreamObjectsTest, FrameOfOneListAndReadModeZero) {
  GfxFrame* single = GfxFrameCreate();
  StreamWord(single, g_i32FrameWord) = 5;
  GfxFrameList list{};
  GfxFrameListMake(&list, single);
  // The size comes to 100 and leaves out the list's own 12-byte header, so it equals the payload
  // size stored in that header.
  EXPECT_EQ(GfxFrameListStreamGetSize(&list), 16 + 56 + 12 + 16) << "16 + 56 + 12 + the extension content";
  GfxStream* writer = chunktest::OpenWrite();
  GfxFrameListStreamWrite(&list, writer);
  Bytes bytes = chunktest::CloseWritten(writer);
  GfxFrameListRelease(&list);
  GfxFrameDestroy(single);

  // Has to be set before the read, because the mode decides whether the roots are marked dirty
  // while the list is being read.
  GfxFrameListSetReadMode(0);
  GfxStream* reader = OpenChunk(bytes, kGfxChunkFrameList);
  GfxFrameList read{};
  ASSERT_NE(GfxFrameListStreamRead(reader, &read), nullptr);
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(GfxFrameGetDirtyFlags(read.m_ppFrames[0]), 0) << "read mode 0 leaves roots unmarked";
  GfxFrameDestroy(read.m_ppFrames[0]);
  GfxFrameListRelease(&read);
}

// Frame list chunk bytes: records of (x scale, parent) with identity axes
// times scale.
Bytes FrameListBytes(std::uint32_t count, const std::vector<std::pair<float, std::int32_t>>& records,
                     std::int32_t extensions, std::uint32_t structSize = 0) {
  Bytes payload;
  PutU32(payload, count);
  for (const auto& [scale, parent] : records) {
    // The scale touches just the first component of the first axis: scale 2 gives the rows
    // (2,0,0), (0,1,0) and (0,0,1) with a zero position. Twelve floats, the parent and one more
    // word make the 56 bytes of a record.
    const float rows[12] = {scale, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (float value : rows) {
      std::uint32_t word = 0;
      // Copies the bit pattern of the float, as a conversion to an integer would change the value.
      std::memcpy(&word, &value, 4);
      PutU32(payload, word);
    }
    PutU32(payload, static_cast<std::uint32_t>(parent));
    PutU32(payload, 0x3);
  }
  Bytes chunk;
  // A non-zero structSize replaces the real payload size in the header, so a header can be made
  // that disagrees with the data behind it.
  PutHeader(chunk, kGfxChunkStruct, structSize != 0 ? structSize : static_cast<std::uint32_t>(payload.size()));
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  // The number of extension chunks is independent of the count and of the records, which allows a
  // list with too few of them.
  for (std::int32_t i = 0; i < extensions; ++i) PutHeader(chunk, kGfxChunkExtension, 0);
  Bytes bytes;
  PutChunk(bytes, kGfxChunkFrameList, chunk);
  return bytes;
}

TEST_F(StreamObjectsTest, FrameTypeBitsFollowTheStoredAxes) {
  // Both records carry the same last word, so the different types expected below come from the
  // axes: the root has unit axes and its child has a first axis of length 2.
  Bytes bytes = FrameListBytes(2, {{1.0f, -1}, {2.0f, 0}}, 2);
  GfxStream* reader = OpenChunk(bytes, kGfxChunkFrameList);
  GfxFrameList read{};
  ASSERT_NE(GfxFrameListStreamRead(reader, &read), nullptr);
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(GfxFrameGetMatrix(read.m_ppFrames[0])->type & kGfxMatrixIdentityType, kGfxMatrixOrthonormal)
      << "orthonormal axes keep bits 3 and lose the identity flag";
  EXPECT_EQ(GfxFrameGetMatrix(read.m_ppFrames[1])->type & kGfxMatrixIdentityType, 0u) << "a scaled matrix gets 0";
  GfxFrameDestroyHierarchy(read.m_ppFrames[0]);
  GfxFrameListRelease(&read);
}

TEST_F(StreamObjectsTest, CorruptFrameListsFailCleanly) {
  struct Case {
    const char* m_pszWhat;
    Bytes m_Bytes;
  };
  Bytes truncated = FrameListBytes(2, {{1.0f, -1}, {1.0f, 0}}, 2);
  // The whole chunk has 164 bytes. Cutting 40 removes both extension headers, 24 bytes, and the
  // last 16 bytes of the second record, so the stream ends inside that record.
  truncated.resize(truncated.size() - 40);
  // A parent is -1 for a root or the index of an earlier frame, and three cases break that rule.
  // In the first case the struct chunk has 116 bytes, but three records would need 172. The huge
  // count times 56 bytes does not fit in 32 bits, so a size computed in that width would wrap
  // round. The case with no records declares 2 bytes, less than the count itself takes.
  const Case cases[] = {
      {"count beyond the struct chunk", FrameListBytes(3, {{1.0f, -1}, {1.0f, 0}}, 3)},
      {"huge count", FrameListBytes(0x10000000u, {{1.0f, -1}}, 1)},
      {"parent is the frame itself", FrameListBytes(2, {{1.0f, -1}, {1.0f, 1}}, 2)},
      {"parent is a later frame", FrameListBytes(3, {{1.0f, -1}, {1.0f, 2}, {1.0f, 0}}, 3)},
      {"first frame names a parent", FrameListBytes(1, {{1.0f, 0}}, 1)},
      {"missing extension chunk", FrameListBytes(2, {{1.0f, -1}, {1.0f, -1}}, 1)},
      {"struct chunk shorter than a count", FrameListBytes(0, {}, 0, 2)},
      {"records cut short", truncated},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.m_Bytes;
    GfxStream* reader = OpenChunk(bytes, kGfxChunkFrameList);
    GfxFrameList read{};
    EXPECT_EQ(GfxFrameListStreamRead(reader, &read), nullptr) << c.m_pszWhat;
    GfxStreamClose(reader, nullptr);
    EXPECT_NE(gfxtest::TakeError().m_i32Code, kGfxErrorNone) << c.m_pszWhat << ": the cause is recorded";
    EXPECT_EQ(read.m_ppFrames, nullptr) << c.m_pszWhat;
    EXPECT_EQ(g_i32StreamLiveFrames, 0) << c.m_pszWhat << ": the frames read before the fault are destroyed";
  }
}

TEST_F(StreamObjectsTest, FailedFrameExtensionsDestroyEveryHierarchyRead) {
  GfxFrame* first = GfxFrameCreate();
  GfxFrame* second = GfxFrameCreate();  // a second root in the same list
  // The first root has no plugin chunk, so the failing reader is first called for the second root,
  // when the first already exists.
  StreamWord(second, g_i32FrameWord) = 9;
  GfxFrameList list{};
  list.m_i32NumFrames = 2;
  GfxFrame* frames[2] = {first, second};
  // The list is filled in by hand because one made from a root would hold a single hierarchy. The
  // array lives on the stack, so this list must not go to GfxFrameListRelease.
  list.m_ppFrames = frames;
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_NE(GfxFrameListStreamWrite(&list, writer), nullptr);
  Bytes bytes = chunktest::CloseWritten(writer);
  GfxFrameDestroy(first);
  GfxFrameDestroy(second);

  // Set after the writing is done; of the plugin callbacks just the reader looks at it.
  g_bStreamPluginReadFails = true;
  GfxStream* reader = OpenChunk(bytes, kGfxChunkFrameList);
  GfxFrameList read{};
  EXPECT_EQ(GfxFrameListStreamRead(reader, &read), nullptr);
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(g_i32StreamLiveFrames, 0) << "both roots' hierarchies were destroyed";
}

TEST_F(StreamObjectsTest, MatrixIsOrthonormalisedOnWriteAndRead) {
  GfxMatrix* m = GfxMatrixCreate();
  const GfxV3d axis{0.0f, 1.0f, 0.0f};
  GfxMatrixRotate(m, &axis, 40.0f, kGfxCombineReplace);
  m->right.x *= 1.001f;  // slightly off, still flagged orthonormal
  // The type is set by hand after the axis was disturbed, so the matrix claims to be orthonormal
  // although its first axis is slightly too long.
  m->type = kGfxMatrixOrthonormal;
  m->pos = GfxV3d{4.0f, 5.0f, 6.0f};
  // 64 bytes are a 12-byte struct header, twelve floats and one word. The matrix chunk's own
  // header brings the stream to 76 bytes.
  EXPECT_EQ(GfxMatrixStreamGetSize(m), 64);
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_EQ(GfxMatrixStreamWrite(m, writer), m);
  Bytes bytes = chunktest::CloseWritten(writer);
  ASSERT_EQ(bytes.size(), 76u);
  float storedRightX = 0;
  // Byte 24 follows the matrix header and the struct header, 12 bytes each, and is where the first
  // float, right.x, is stored.
  std::memcpy(&storedRightX, bytes.data() + 24, 4);
  EXPECT_NE(storedRightX, m->right.x) << "the copy written was orthonormalised";

  GfxStream* reader = OpenChunk(bytes, kGfxChunkMatrix);
  // Without a target the reader allocates the matrix, which the caller then has to destroy.
  GfxMatrix* read = GfxMatrixStreamRead(reader, nullptr);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->type, kGfxMatrixOrthonormal);
  EXPECT_NEAR(GfxMatrixNormalityError(read), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(read->pos.y, 5.0f);
  GfxMatrixDestroy(read);

  GfxMatrix* scaled = GfxMatrixCreate();
  const GfxV3d scale{2.0f, 1.0f, 1.0f};
  // A scale by 2 leaves an axis of length 2, so orthonormalising on either side would turn it into
  // 1 and lose the scale.
  GfxMatrixScale(scaled, &scale, kGfxCombineReplace);
  writer = chunktest::OpenWrite();
  GfxMatrixStreamWrite(scaled, writer);
  Bytes scaledBytes = chunktest::CloseWritten(writer);
  reader = OpenChunk(scaledBytes, kGfxChunkMatrix);
  GfxMatrix target{};
  EXPECT_EQ(GfxMatrixStreamRead(reader, &target), &target) << "read into the caller's matrix";
  GfxStreamClose(reader, nullptr);
  EXPECT_FLOAT_EQ(target.right.x, 2.0f) << "a matrix without the orthonormal bits is kept as it is";
  EXPECT_EQ(target.type, scaled->type & kGfxMatrixOrthonormal);
  GfxMatrixDestroy(scaled);
  GfxMatrixDestroy(m);

  Bytes shortStruct;
  Bytes payload;
  PutChunk(payload, kGfxChunkStruct, Bytes(20, 0));
  PutChunk(shortStruct, kGfxChunkMatrix, payload);
  // Leaves 16 of the 20 bytes that the struct header promises.
  shortStruct.resize(shortStruct.size() - 4);
  reader = OpenChunk(shortStruct, kGfxChunkMatrix);
  EXPECT_EQ(GfxMatrixStreamRead(reader, &target), nullptr) << "a struct chunk longer than the stream";
  GfxStreamClose(reader, nullptr);
  EXPECT_NE(gfxtest::TakeError().m_i32Code, kGfxErrorNone);
}

TEST_F(StreamObjectsTest, CameraRoundTripWithItsPluginData) {
  GfxCamera* camera = GfxCameraCreate();
  const GfxV2d window{0.8f, 0.6f};
  const GfxV2d offset{0.1f, -0.2f};
  GfxCameraSetViewWindow(camera, &window);
  GfxCameraSetViewOffset(camera, &offset);
  GfxCameraSetNearClip(camera, 0.5f);
  GfxCameraSetFarClip(camera, 300.0f);
  camera->m_fFogPlane = 120.0f;
  GfxCameraSetProjection(camera, kGfxCameraParallel);
  StreamWord(camera, g_i32CameraWord) = 0xCA;
  // 56 bytes are the struct header, 32 bytes of camera values and the extension header. The values
  // are seven floats, two each for window and offset and three for the planes, followed by the
  // projection.
  EXPECT_EQ(GfxCameraStreamGetSize(camera), 56 + 16);
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_EQ(GfxCameraStreamWrite(camera, writer), camera);
  Bytes bytes = chunktest::CloseWritten(writer);
  GfxCameraDestroy(camera);
  EXPECT_EQ(HeaderSize(bytes), 72u);

  GfxStream* reader = OpenChunk(bytes, kGfxChunkCamera);
  GfxCamera* read = GfxCameraStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_FLOAT_EQ(read->m_ViewWindow.x, 0.8f);
  EXPECT_FLOAT_EQ(read->m_ViewWindow.y, 0.6f);
  EXPECT_FLOAT_EQ(read->m_ViewOffset.y, -0.2f);
  EXPECT_FLOAT_EQ(read->m_fNearPlane, 0.5f);
  EXPECT_FLOAT_EQ(read->m_fFarPlane, 300.0f);
  EXPECT_FLOAT_EQ(read->m_fFogPlane, 120.0f);
  EXPECT_EQ(read->m_i32Projection, kGfxCameraParallel);
  EXPECT_EQ(StreamWord(read, g_i32CameraWord), 0xCAu);
  GfxCameraDestroy(read);

  // Bad projection and failing extensions: no camera is left behind.
  Bytes badProjection = bytes;
  // The offset skips the camera and struct headers and the seven floats, 28 bytes, and so hits the
  // low byte of the projection. 7 names no projection, which the error code confirms.
  badProjection[12 + 12 + 28] = 7;
  reader = OpenChunk(badProjection, kGfxChunkCamera);
  EXPECT_EQ(GfxCameraStreamRead(reader), nullptr);
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorInvalidEnum);
  g_bStreamPluginReadFails = true;
  // These bytes are the good ones, so the read gets as far as the extension and fails there, after
  // the camera has been made.
  reader = OpenChunk(bytes, kGfxChunkCamera);
  EXPECT_EQ(GfxCameraStreamRead(reader), nullptr);
  GfxStreamClose(reader, nullptr);
}

// Texture chunks -----------------------------------------------------------

std::vector<std::int32_t> g_StreamMipFlagsSeen;  // mip-mapping, automatic, per read call

// Takes the place of the file read that the texture code calls for a name it does not have yet. It
// notes the mipmap settings in force during the call, which the stream reader changes for that
// time, and returns a texture without a raster, so no image file is needed.
GfxTexture* StreamReadFresh(const char* name, const char* maskName) {
  g_StreamMipFlagsSeen.push_back(GfxTextureGetMipmapping());
  g_StreamMipFlagsSeen.push_back(GfxTextureGetAutoMipmapping());
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxTextureSetName(texture, name);
  GfxTextureSetMaskName(texture, maskName);
  return texture;
}

Bytes TextureBytes(std::uint32_t word, const char* name, const char* mask, bool withExtension = true) {
  Bytes payload;
  PutHeader(payload, kGfxChunkStruct, 4);
  PutU32(payload, word);
  for (const char* text : {name, mask}) {
    Bytes string(text, text + std::strlen(text));
    // Pads to a multiple of four with at least one terminating zero: "moss" grows from 4 to 8
    // bytes, "fresh" from 5 to 8, and an empty name still takes 4.
    string.resize((string.size() + 4) & ~std::size_t{3}, 0);
    PutChunk(payload, kGfxChunkString, string);
  }
  if (withExtension) {
    Bytes plugin;
    // The plugin word is 0x77, so a test can tell an extension that was read from one that was
    // skipped, where the word stays 0.
    PutU32(plugin, 0x77);
    Bytes extension;
    PutChunk(extension, kStreamPluginId, plugin);
    PutChunk(payload, kGfxChunkExtension, extension);
  }
  Bytes bytes;
  PutChunk(bytes, kGfxChunkTexture, payload);
  return bytes;
}

struct TextureStreamTest : StreamObjectsTest {
  void SetUp() override {
    StreamObjectsTest::SetUp();
    g_StreamMipFlagsSeen.clear();
    // Installed after the base SetUp, when the engine has started.
    GfxTextureSetReadFunction(StreamReadFresh);
  }
};

TEST_F(TextureStreamTest, RoundTripOfANewTexture) {
  GfxTexture* texture = GfxTextureCreate(GfxRasterCreate(2, 2, 32, GfxRasterTypeTexture));
  GfxTextureSetName(texture, "bark");
  GfxTextureSetMaskName(texture, "barkmask");
  GfxTextureSetAddressingV(GfxTextureSetFilterMode(texture, kGfxTextureFilterLinearMipLinear),
                           kGfxTextureAddressClamp);
  StreamWord(texture, g_i32TextureWord) = 0xBA;
  // 52 bytes are the struct chunk of 16, two string headers and the extension header. "bark" is
  // padded to 8 bytes and "barkmask" to 12, and the plugin chunk adds 16.
  EXPECT_EQ(GfxTextureStreamGetSize(texture), 52 + 8 + 12 + 16);
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_EQ(GfxTextureStreamWrite(texture, writer), texture);
  Bytes bytes = chunktest::CloseWritten(writer);
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + 24, 4);
  // The low byte holds the filter, 6. The next four bits hold the U addressing, 1, and the four
  // above them the V addressing, 3 for clamp. Bit 16 is used in the stream alone and is absent
  // from the sampling word read back below.
  EXPECT_EQ(word, 0x13106u) << "bit 16: the raster has no automatic mip levels";
  GfxTextureRelease(texture);

  GfxStream* reader = OpenChunk(bytes, kGfxChunkTexture);
  GfxTexture* read = GfxTextureStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->m_szName, "bark");
  EXPECT_STREQ(read->m_szMaskName, "barkmask");
  EXPECT_EQ(read->m_u32Sampling, 0x3106u);
  EXPECT_EQ(StreamWord(read, g_i32TextureWord), 0xBAu);
  EXPECT_EQ(g_StreamMipFlagsSeen, (std::vector<std::int32_t>{1, 0}))
      << "filter 6 reads with mip levels on, automatic off because of bit 16";
  EXPECT_EQ(GfxTextureGetMipmapping(), 0) << "the flags are put back";
  EXPECT_EQ(read->m_pDictionary, GfxTexDictionaryGetCurrent());
}

TEST_F(TextureStreamTest, StructWordOfOnlyUAddressingCopiesItToV) {
  // 0x102 means filter 2 and U addressing 1, with 0 in the four bits for V. The reader takes 0 as
  // not given and uses the U value for V as well.
  Bytes bytes = TextureBytes(0x102, "moss", "");
  // Both settings are switched on beforehand, so the zeros noted during the read show that the
  // reader turned them off, and the ones afterwards that it restored them.
  GfxTextureSetMipmapping(1);
  GfxTextureSetAutoMipmapping(1);
  GfxStream* reader = OpenChunk(bytes, kGfxChunkTexture);
  GfxTexture* read = GfxTextureStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(GfxTextureGetFilterMode(read), kGfxTextureFilterLinear);
  EXPECT_EQ(GfxTextureGetAddressingU(read), 1u);
  EXPECT_EQ(GfxTextureGetAddressingV(read), 1u);
  EXPECT_EQ(g_StreamMipFlagsSeen, (std::vector<std::int32_t>{0, 0})) << "filter 2 reads without mip levels";
  EXPECT_EQ(GfxTextureGetMipmapping(), 1);
  EXPECT_EQ(GfxTextureGetAutoMipmapping(), 1);
}

TEST_F(TextureStreamTest, ATextureInUseKeepsItsSettingsAndSkipsTheExtension) {
  GfxTexture* existing = GfxTextureCreate(nullptr);
  // Spelt with a capital on purpose: the chunk says "moss", and the lookup matches names without
  // regard to case.
  GfxTextureSetName(existing, "Moss");
  GfxTexDictionaryAddTexture(GfxTexDictionaryGetCurrent(), existing);
  Bytes bytes = TextureBytes(0x3304, "moss", "");
  // A chunk placed behind the texture shows where the stream stands after the read. If the skipped
  // extension were left unread, the following chunks would be out of step.
  PutChunk(bytes, 0x9, chunktest::Text("next"));
  GfxStream* reader = OpenChunk(bytes, kGfxChunkTexture);
  EXPECT_EQ(GfxTextureStreamRead(reader), existing);
  // One reference belongs to the existing texture and the other was added by the read, so the
  // caller has to release what it gets even if the texture is not new.
  EXPECT_EQ(existing->m_i32RefCount, 2);
  EXPECT_EQ(existing->m_u32Sampling, kGfxTextureDefaultSampling);
  EXPECT_EQ(StreamWord(existing, g_i32TextureWord), 0u) << "the extension chunk was skipped";
  EXPECT_EQ(GfxStreamFindChunk(reader, 0x9, nullptr, nullptr), 1) << "the stream stands after the texture";
  GfxStreamClose(reader, nullptr);
  // The read function was not called, because the texture was found in the current dictionary.
  EXPECT_TRUE(g_StreamMipFlagsSeen.empty());
  GfxTextureRelease(existing);
}

TEST_F(TextureStreamTest, FailuresReleaseWhatTheReadMade) {
  GfxTextureSetReadFunction(nullptr);  // the file read finds nothing
  Bytes missing = TextureBytes(0x1101, "absent", "");
  PutChunk(missing, 0x9, chunktest::Text("next"));
  GfxStream* reader = OpenChunk(missing, kGfxChunkTexture);
  EXPECT_EQ(GfxTextureStreamRead(reader), nullptr);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorTextureNotFound);
  EXPECT_EQ(GfxStreamFindChunk(reader, 0x9, nullptr, nullptr), 1) << "its extension chunk was skipped";
  GfxStreamClose(reader, nullptr);

  GfxTextureSetReadFunction(StreamReadFresh);
  g_bStreamPluginReadFails = true;
  Bytes bytes = TextureBytes(0x1101, "fresh", "");
  reader = OpenChunk(bytes, kGfxChunkTexture);
  EXPECT_EQ(GfxTextureStreamRead(reader), nullptr);
  GfxStreamClose(reader, nullptr);
  // The texture had already been made when its extension failed. An empty current dictionary shows
  // that it was taken out again.
  EXPECT_EQ(GfxTexDictionaryCountTextures(GfxTexDictionaryGetCurrent()), 0) << "the new texture was released";

  Bytes cut = TextureBytes(0x1101, "fresh", "", false);
  // The chunk ends with the mask name, a 12-byte header and 4 bytes of text. Cutting 6 bytes
  // removes the text and the end of that header, so the read fails before it could reach an
  // extension.
  cut.resize(cut.size() - 6);
  reader = OpenChunk(cut, kGfxChunkTexture);
  EXPECT_EQ(GfxTextureStreamRead(reader), nullptr) << "a name chunk cut short";
  GfxStreamClose(reader, nullptr);
}

// Texture dictionary chunks ------------------------------------------------

struct TexDictionaryStreamTest : StreamObjectsTest {
  void SetUp() override {
    StreamObjectsTest::SetUp();
    // Swaps in the fake texture device once the engine is running; its rasters can be counted and
    // their pixels inspected.
    texturetest::InstallTextureDevice();
  }
  void TearDown() override {
    StreamObjectsTest::TearDown();
    // Counted after the base TearDown, so that rasters which go away with the engine do not show
    // up as left over.
    EXPECT_EQ(texturetest::LiveFakeRasters(), 0);
  }
  static GfxTexture* Painted(const char* name, std::uint8_t red) {
    GfxRaster* raster = GfxRasterCreate(2, 1, 32, GfxRasterFormat8888 | GfxRasterTypeTexture);
    std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
    // One distinct byte is enough to recognise the texture after a round trip. The raster passes
    // to the texture and is not destroyed separately.
    pixels[0] = red;
    GfxRasterUnlock(raster);
    GfxTexture* texture = GfxTextureCreate(raster);
    GfxTextureSetName(texture, name);
    return texture;
  }
  static Bytes Written(const GfxTexDictionary* dictionary) {
    GfxStream* writer = chunktest::OpenWrite();
    EXPECT_EQ(GfxTexDictionaryStreamWrite(dictionary, writer), dictionary);
    return chunktest::CloseWritten(writer);
  }
};

TEST_F(TexDictionaryStreamTest, RoundTripKeepsTexturesOrderAndPluginData) {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  GfxTexture* grass = Painted("grass", 11);
  GfxTexture* sand = Painted("sand", 22);
  GfxTextureSetFilterMode(sand, kGfxTextureFilterLinear);
  StreamWord(sand, g_i32TextureWord) = 0x5A;
  StreamWord(dictionary, g_i32DictionaryWord) = 0xD1;
  GfxTexDictionaryAddTexture(dictionary, grass);
  GfxTexDictionaryAddTexture(dictionary, sand);
  Bytes bytes = Written(dictionary);
  EXPECT_EQ(HeaderSize(bytes), static_cast<std::uint32_t>(GfxTexDictionaryStreamGetSize(dictionary)));
  // The dictionary's struct data begins at byte 24, behind two headers of 12 bytes. It holds a
  // two-byte texture count and then the device id at byte 26.
  EXPECT_EQ(bytes[24], 2) << "texture count";
  EXPECT_EQ(bytes[26], 2) << "device id of the device written on";
  GfxTexDictionaryDestroy(dictionary);

  GfxStream* reader = OpenChunk(bytes, kGfxChunkTexDictionary);
  GfxTexDictionary* read = GfxTexDictionaryStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(GfxTexDictionaryCountTextures(read), 2);
  // The list links are embedded in the texture, so a link pointer minus the offset of
  // m_InDictionary gives the texture itself.
  GfxTexture* first = reinterpret_cast<GfxTexture*>(reinterpret_cast<char*>(read->m_Textures.m_pNext) -
                                                    offsetof(GfxTexture, m_InDictionary));
  // Sand was added last and therefore stands first in the list. Unlike the children of a frame,
  // the textures are not reversed by a round trip.
  EXPECT_STREQ(first->m_szName, "sand") << "the list order survives the round trip";
  EXPECT_EQ(first->m_u32Sampling & 0xFF, kGfxTextureFilterLinear);
  EXPECT_EQ(StreamWord(first, g_i32TextureWord), 0x5Au);
  GfxTexture* grassRead = GfxTexDictionaryFindTexture(read, "GRASS");
  ASSERT_NE(grassRead, nullptr);
  EXPECT_EQ(texturetest::FakeRasterOf(grassRead->m_pRaster)->m_Levels[0].m_Pixels[0], 11);
  EXPECT_EQ(StreamWord(read, g_i32DictionaryWord), 0xD1u);
  GfxTexDictionaryDestroy(read);
}

TEST_F(TexDictionaryStreamTest, DeviceIdsDecideWhetherADictionaryIsRead) {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  GfxTexDictionaryAddTexture(dictionary, Painted("one", 1));
  Bytes bytes = Written(dictionary);
  GfxTexDictionaryDestroy(dictionary);
  // Counts the dictionaries in existence after the written one is destroyed. This is the number
  // that a refused read must leave unchanged.
  const std::int32_t dictionaries = [] {
    std::int32_t count = 0;
    GfxTexDictionaryForAllDictionaries(
        [](GfxTexDictionary* d, void* data) {
          ++*static_cast<std::int32_t*>(data);
          return d;
        },
        &count);
    return count;
  }();

  for (const std::uint8_t id : {std::uint8_t{1}, std::uint8_t{0}}) {
    Bytes copy = bytes;
    // Changes the device id alone, so the rest of the chunk stays valid and the id decides the
    // result.
    copy[26] = id;
    GfxStream* reader = OpenChunk(copy, kGfxChunkTexDictionary);
    GfxTexDictionary* read = GfxTexDictionaryStreamRead(reader);
    GfxStreamClose(reader, nullptr);
    if (id == 1) {
      EXPECT_EQ(read, nullptr) << "made for device 1, refused on device 2";
      std::int32_t count = 0;
      GfxTexDictionaryForAllDictionaries(
          [](GfxTexDictionary* d, void* data) {
            ++*static_cast<std::int32_t*>(data);
            return d;
          },
          &count);
      EXPECT_EQ(count, dictionaries) << "nothing was created";
    } else {
      ASSERT_NE(read, nullptr) << "device id 0 suits any device";
      GfxTexDictionaryDestroy(read);
    }
  }
}

TEST_F(TexDictionaryStreamTest, CorruptDictionariesFailAndReleaseTheirTextures) {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  GfxTexDictionaryAddTexture(dictionary, Painted("one", 1));
  GfxTexDictionaryAddTexture(dictionary, Painted("two", 2));
  Bytes good = Written(dictionary);
  GfxTexDictionaryDestroy(dictionary);

  struct Case {
    const char* m_pszWhat;
    Bytes m_Bytes;
  };
  Bytes moreTextures = good;
  // The file holds two textures, so the reader gets through both and then looks for a third that
  // is not there.
  moreTextures[24] = 3;
  Bytes hugeCount = good;
  hugeCount[24] = 0xFF;
  // Both bytes of the count are set, which makes it 65535.
  hugeCount[25] = 0xFF;
  Bytes cutInSecond = good;
  cutInSecond.resize(good.size() - 30);
  Bytes oldVersion = good;
  // The first texture chunk starts at byte 28, after two headers and 4 bytes of struct data. Its
  // version stamp is the last four bytes of its header, starting 8 bytes in, and becomes 0x100
  // here.
  oldVersion[28 + 8] = 0x00;  // the first native chunk's stamp
  oldVersion[28 + 9] = 0x01;
  oldVersion[28 + 10] = 0x00;
  oldVersion[28 + 11] = 0x00;
  const Case cases[] = {
      {"count above the textures stored", moreTextures},
      {"count beyond what the stream holds", hugeCount},
      {"second texture cut short", cutInSecond},
      {"native chunk of an old version", oldVersion},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.m_Bytes;
    GfxStream* reader = OpenChunk(bytes, kGfxChunkTexDictionary);
    EXPECT_EQ(GfxTexDictionaryStreamRead(reader), nullptr) << c.m_pszWhat;
    GfxStreamClose(reader, nullptr);
    EXPECT_EQ(texturetest::LiveFakeRasters(), 0) << c.m_pszWhat << ": textures read before the fault are released";
    // Takes the recorded error so that it is not left over for the next case.
    gfxtest::TakeError();
  }

  // The undamaged bytes are used here, so the failure can come from nothing but the missing device
  // functions.
  texturetest::RemoveNativeTextureFunctions();
  GfxStream* reader = OpenChunk(good, kGfxChunkTexDictionary);
  EXPECT_EQ(GfxTexDictionaryStreamRead(reader), nullptr) << "a device without a native texture reader";
  GfxStreamClose(reader, nullptr);
}

}  // namespace
