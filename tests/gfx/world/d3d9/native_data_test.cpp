/*
 * Checks how instanced Direct3D 9 geometry is stored in a stream as a native-data chunk and read
 * back. The fixture builds a small quad, instances it through an atomic, writes it to memory and
 * cuts the chunk's payload out of the bytes. The tests take those bytes through a full round trip,
 * into a geometry with two morph targets and a world sector, and through damaged words and lengths
 * that the reader must refuse. Atomics, materials and the frame stay with the fixture until
 * TearDown, while geometries are released by the code that creates them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/native_data.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins four bytes lowest first, whatever the host's byte order: 08 01 00 00 gives 8 + 256 = 264.
// There is no range check, so at + 3 must lie inside the vector.
std::uint32_t Get32(const Bytes& in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(in[at + 1]) << 8) |
         (static_cast<std::uint32_t>(in[at + 2]) << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

// The inverse of Get32. It overwrites bytes that already exist and never grows the vector.
void Put32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct NativeDataTest : worldd3d9test::WorldD3D9Test {
  void TearDown() override {
    // Atomics go before the materials and the frame they use, and the base fixture's TearDown runs
    // last, once everything built on top of it is gone.
    for (GfxAtomic* atomic : m_Atomics) GfxAtomicDestroy(atomic);
    for (GfxMaterial* material : m_Materials) GfxMaterialDestroy(material);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    WorldD3D9Test::TearDown();
  }
  // A lit, textured quad of two materials (the second half-transparent).
  GfxGeometry* Quad() {
    GfxGeometry* g =
        GfxGeometryCreate(4, 2, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured | kGfxGeometryLight);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    const GfxV3d corners[4] = {{-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5}};
    for (int v = 0; v < 4; ++v) {
      target->m_pVerts[v] = corners[v];
      target->m_pNormals[v] = GfxV3d{0, 0, -1};
      g->m_pTexCoords[0][v] = GfxTexCoords{v & 1 ? 1.0f : 0.0f, v >= 2 ? 1.0f : 0.0f};
    }
    GfxMorphTargetCalcBoundingSphere(target);
    // The two materials are made by the first call and shared by later quads, so TearDown destroys
    // them once however many quads a test builds.
    if (m_Materials.empty()) {
      m_Materials.push_back(GfxMaterialCreate());
      m_Materials.push_back(GfxMaterialCreate());
      m_Materials[1]->m_Colour.m_u8Alpha = 128;
    }
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[0], 0, 1, 2);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[1], 0, 2, 3);
    // One material per triangle splits the quad into two meshes, which is why the round trip
    // expects two draw calls.
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[0], m_Materials[0]);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[1], m_Materials[1]);
    EXPECT_NE(GfxGeometryUnlock(g), nullptr);
    return g;
  }
  // Puts the geometry in a new atomic on the one frame that all atomics of a test share. The
  // atomic holds its own reference to the geometry, so the caller still has to drop the one it got
  // at creation.
  GfxAtomic* Place(GfxGeometry* geometry) {
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    if (m_pFrame == nullptr) m_pFrame = GfxFrameCreate();
    GfxAtomicSetFrame(atomic, m_pFrame);
    m_Atomics.push_back(atomic);
    return atomic;
  }
  static Bytes WriteGeometry(const GfxGeometry* geometry) {
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_NE(GfxGeometryStreamWrite(geometry, stream), nullptr);
    GfxStreamMemoryDescriptor out{};
    // Closing the stream fills in the descriptor and leaves the buffer to the caller, so the bytes
    // are copied out before GfxFree releases it.
    GfxStreamClose(stream, &out);
    const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
    Bytes bytes(start, start + out.m_u32Length);
    GfxFree(out.m_pStart);
    return bytes;
  }
  static GfxGeometry* ReadGeometry(Bytes& bytes) {
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    GfxGeometry* geometry = nullptr;
    // The result stays null when the bytes hold no geometry chunk, and callers check for that.
    if (GfxStreamFindChunk(stream, kGfxChunkGeometry, nullptr, nullptr) != 0) geometry = GfxGeometryStreamRead(stream);
    GfxStreamClose(stream, nullptr);
    return geometry;
  }
  // The payload of the native-data chunk inside a written geometry.
  static Bytes NativePayload(const Bytes& geometry) {
    for (std::size_t at = 0; at + 12 <= geometry.size(); at += 4) {
      // A chunk header takes 12 bytes, with the id at 0 and the size at 4. The search steps over
      // raw words instead of walking the chunk tree, so the struct chunk that must follow the
      // header tells a real match from data that happens to equal the id.
      if (Get32(geometry, at) == kGfxNativeDataPluginId && Get32(geometry, at + 12) == kGfxChunkStruct) {
        const std::uint32_t size = Get32(geometry, at + 4);
        // The copy starts behind the extension's own header, so the payload begins with the
        // 12-byte header of the struct chunk.
        return Bytes(geometry.begin() + static_cast<std::ptrdiff_t>(at + 12),
                     geometry.begin() + static_cast<std::ptrdiff_t>(at + 12 + size));
      }
    }
    return {};
  }
  // Hands a payload to the geometry's native-data read callback as an
  // extension chunk of length bytes (all of the payload unless given).
  static bool ReadNative(Bytes payload, GfxGeometry* geometry, std::size_t length = 0) {
    // The stream reads straight from this by-value copy, which gives the descriptor the writable
    // pointer it wants and lives until the stream is closed.
    GfxStreamMemoryDescriptor source{payload.data(), static_cast<std::uint32_t>(payload.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    const auto chunk = static_cast<std::int32_t>(length != 0 ? length : payload.size());
    const bool ok = GfxD3D9NativeGeometryStreamRead(stream, chunk, geometry, 0, 0) != nullptr;
    GfxStreamClose(stream, nullptr);
    return ok;
  }
  Bytes NativeGeometryBytes() {
    GfxGeometry* geometry = Quad();
    GfxAtomic* atomic = Place(geometry);
    // Drops the creation reference only; the atomic keeps the geometry alive for the lines below.
    GfxGeometryDestroy(geometry);
    EXPECT_EQ(GfxAtomicInstance(atomic), 1);
    EXPECT_NE(geometry->m_u32Flags & kGfxGeometryNative, 0u);
    return WriteGeometry(geometry);
  }

  std::vector<GfxAtomic*> m_Atomics;
  std::vector<GfxMaterial*> m_Materials;
  GfxFrame* m_pFrame = nullptr;
};

// Pre-instanced, written and read back, a native geometry draws the same
// calls from the same vertices and writes the same bytes again.
TEST_F(NativeDataTest, ANativeGeometryRoundTripsAndDrawsAsBefore) {
  GfxGeometry* plain = Quad();
  EXPECT_EQ(GfxD3D9NativeGeometryStreamGetSize(plain, 0, 0), 0) << "not native: no chunk";
  EXPECT_TRUE(NativePayload(WriteGeometry(plain)).empty());
  GfxGeometryDestroy(plain);

  GfxAtomic* original = Place(Quad());
  GfxGeometryDestroy(original->m_pGeometry);
  ASSERT_EQ(GfxAtomicInstance(original), 1);
  // Empties the log, so that the next TakeLog holds nothing but what the render call did.
  TakeLog();
  ASSERT_NE(original->m_pfnRender(original), nullptr);
  const std::vector<std::string> before = Matching(TakeLog(), "DrawIndexedPrimitive(");
  ASSERT_EQ(before.size(), 2u);
  Bytes written = WriteGeometry(original->m_pGeometry);
  ASSERT_FALSE(NativePayload(written).empty());
  GfxAtomicDestroy(original);
  // The original is already destroyed, and leaving it in the list would make TearDown destroy it
  // twice.
  m_Atomics.clear();

  GfxGeometry* read = ReadGeometry(written);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->m_u32Flags & kGfxGeometryNative, 0u);
  ASSERT_NE(read->m_pInstancedData, nullptr);
  const GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(read->m_pInstancedData);
  EXPECT_EQ(header->m_Streams[0].m_u8SharedStatic, 1) << "one morph target: a static region";
  // The mesh must point at the material of the geometry just read, not at the one that was
  // written.
  EXPECT_EQ(GfxD3D9InstancedMeshes(const_cast<GfxD3D9InstancedHeader*>(header))[1].m_pMaterial,
            read->m_MatList.m_ppMaterials[1]);
  EXPECT_EQ(WriteGeometry(read), written) << "read and written again, the same bytes";
  GfxAtomic* again = Place(read);
  GfxGeometryDestroy(read);
  TakeLog();
  ASSERT_NE(again->m_pfnRender(again), nullptr);
  // Whole log lines are compared, so the logged arguments have to agree as well as the number of
  // calls.
  EXPECT_EQ(Matching(TakeLog(), "DrawIndexedPrimitive("), before);
}

TEST_F(NativeDataTest, MorphingGeometriesGetDynamicBuffersAndSectorsStaticOnes) {
  const Bytes payload = NativePayload(NativeGeometryBytes());
  ASSERT_FALSE(payload.empty());

  GfxGeometry* morphing = Quad();
  // This makes two morph targets, and the same payload that gave a static region for one must now
  // give a region that is not shared static.
  GfxGeometryAddMorphTargets(morphing, 1);
  ASSERT_TRUE(ReadNative(payload, morphing));
  EXPECT_EQ(GfxD3D9InstancedDataHeader(morphing->m_pInstancedData)->m_Streams[0].m_u8SharedStatic, 0);
  GfxGeometryDestroy(morphing);

  // The world's sector: its world's materials, always a static region.
  GfxWorldSector* sector = m_pWorld->m_pRootSector;
  // The payload names materials by index, 0 and 1 here, so the world's list needs both before the
  // sector is read.
  for (GfxMaterial* material : m_Materials) GfxMaterialListAppend(&m_pWorld->m_MatList, material);
  // The sector only borrows the shape's mesh header. Its own is kept here and put back at the end,
  // before the shape is destroyed, so that the two never both own one header.
  GfxMeshHeader* empty = sector->m_pMesh;
  GfxGeometry* shape = Quad();
  sector->m_pMesh = shape->m_pMesh;  // two meshes, as the payload has
  sector->m_u16NumVertices = 4;
  GfxStreamMemoryDescriptor source{const_cast<std::uint8_t*>(payload.data()),
                                   static_cast<std::uint32_t>(payload.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  EXPECT_NE(GfxD3D9NativeWorldSectorStreamRead(stream, static_cast<std::int32_t>(payload.size()), sector, 0, 0),
            nullptr);
  GfxStreamClose(stream, nullptr);
  ASSERT_NE(sector->m_pInstancedData, nullptr);
  EXPECT_EQ(GfxD3D9InstancedDataHeader(sector->m_pInstancedData)->m_Streams[0].m_u8SharedStatic, 1);
  EXPECT_EQ(GfxD3D9NativeWorldSectorStreamGetSize(sector, 0, 0), 0) << "the world is not native";
  m_pWorld->m_u32Flags |= kGfxGeometryNative;
  // With the native flag set the size equals the whole payload, the struct header included.
  EXPECT_EQ(GfxD3D9NativeWorldSectorStreamGetSize(sector, 0, 0), static_cast<std::int32_t>(payload.size()));
  GfxWorldFreeInstancedData(sector->m_pInstancedData);
  sector->m_pMesh = empty;
  sector->m_u16NumVertices = 0;
  GfxGeometryDestroy(shape);
}

// Payload offsets: 12 struct header, 4 platform, 4 S, entry at 20 (S = 64 +
// 36 x 2 = 136), element count at 156, elements from 160.
TEST_F(NativeDataTest, PayloadsThatWouldReadPastTheirBuffersAreRefused) {
  const Bytes good = NativePayload(NativeGeometryBytes());
  ASSERT_FALSE(good.empty());
  // Mesh 0 starts at 20 + 64 = 84 and mesh 1 at 84 + 36 = 120; the element count follows at 120 +
  // 36 = 156.
  constexpr std::size_t kEntry = 20, kMesh1 = kEntry + 64 + 36, kElements = 156;
  const std::uint32_t elementCount = Get32(good, kElements);
  const std::size_t firstElement = kElements + 4;
  // Each case replaces one 32-bit word of a good payload. An entry size of 100 has room for one
  // mesh where two are declared, five vertices disagree with the quad's four, and material 2 is
  // one past a list of two. A vertex element begins with a 16-bit stream and a 16-bit offset, so
  // 0x00FF0000 means stream 0 at offset 255. One element fewer cuts off the closing end marker.
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"platform", 12, 8},
      {"entry size", 16, 64 + 36},
      {"mesh count", kEntry + 4, 3},
      {"primitive type 7", kEntry + 12, 7},
      {"primitive type 0", kEntry + 12, 0},
      {"vertex count", kEntry + 60, 5},
      {"material -1", kMesh1 + 8, 0xFFFFFFFFu},
      {"material past the list", kMesh1 + 8, 2},
      {"start plus count past the indices", kMesh1 + 28, 4},
      {"vertex range past the vertices", kMesh1 + 4, 3},
      {"19 elements", kElements, 19},
      {"no elements", kElements, 0},
      {"element stream", firstElement, 3},
      {"element offset past the stride", firstElement, 0x00FF0000u},
      {"end marker missing", kElements, elementCount - 1},
  };
  for (const auto& c : cases) {
    Bytes bad = good;
    Put32(bad, c.at, c.value);
    // A new geometry for each case, so nothing left by one read can affect the next.
    GfxGeometry* geometry = Quad();
    EXPECT_FALSE(ReadNative(bad, geometry)) << c.what;
    EXPECT_EQ(geometry->m_pInstancedData, nullptr) << c.what;
    GfxGeometryDestroy(geometry);
  }
  for (const std::size_t cut : {std::size_t{30}, good.size() / 2, good.size() - 1}) {
    Bytes shortened(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // The struct header is made to agree with the shortened length, for example 30 - 12 = 18, so
    // the refusal has to come from the contents running out.
    Put32(shortened, 4, static_cast<std::uint32_t>(cut - 12));
    GfxGeometry* geometry = Quad();
    EXPECT_FALSE(ReadNative(shortened, geometry)) << "cut at " << cut;
    GfxGeometryDestroy(geometry);
  }
  // A struct chunk claiming more than its extension chunk holds would take
  // the next chunk's bytes as its own.
  Bytes overlong = good;
  // The buffer really grows by the 8 bytes the struct chunk now claims, so the stream itself does
  // not run short and only the extension length passed below can expose the excess.
  overlong.resize(good.size() + 8);
  Put32(overlong, 4, Get32(good, 4) + 8);
  GfxGeometry* geometry = Quad();
  EXPECT_FALSE(ReadNative(overlong, geometry, good.size())) << "struct chunk past the extension chunk";
  EXPECT_EQ(geometry->m_pInstancedData, nullptr);
  GfxGeometryDestroy(geometry);
  // The control case: the same set-up accepts the unchanged payload, so the refusals above come
  // from the damage.
  geometry = Quad();
  EXPECT_TRUE(ReadNative(good, geometry)) << "the untouched payload reads";
  GfxGeometryDestroy(geometry);
}

}  // namespace
