/*
 * Creates, fills, locks and streams geometries, and checks both the objects and the exact bytes
 * they are written as. The stream tests share one path: MakeGeometryFixture builds a geometry, it
 * is written to a memory stream, and the bytes are read back whole or after some were changed.
 * Byte offsets count from the start of the geometry chunk, whose 12-byte header and the struct's
 * 12-byte header put the first struct word at 24. The base fixture counts live heap blocks, so a
 * test must destroy all it made, including its own material references.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/core/chunk.h"
#include "gfx/core/error.h"
#include "gfx/core/stream.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

using worldtest::Bytes;

struct GeometryTest : worldtest::WorldFixture {};

TEST_F(GeometryTest, CreateChecksCountsAndDerivesTextureSets) {
  // 65535 vertices is the largest count accepted; one more is refused below.
  GfxGeometry* largest = GfxGeometryCreate(65535, 1, kGfxGeometryPositions);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->m_i32NumMorphTargets, 1);
  // A new triangle has no material until one is set.
  EXPECT_EQ(largest->m_pTriangles[0].m_u16MaterialIndex, kGfxTriangleNoMaterial);
  GfxGeometryDestroy(largest);
  EXPECT_EQ(GfxGeometryCreate(65536, 0, 0), nullptr);
  const GfxError error = worldtest::TakeWorldError();
  EXPECT_EQ(error.m_i32Module, 2);
  EXPECT_EQ(error.m_i32Code, 6);
  EXPECT_EQ(GfxGeometryCreate(-1, 0, 0), nullptr);
  // Bits 16-23 of the flags carry an explicit set count, here nine.
  EXPECT_EQ(GfxGeometryCreate(3, 0, 9u << 16), nullptr) << "only eight set pointers";

  struct Case {
    std::uint32_t m_u32Flags;
    std::int32_t m_i32Sets;
    std::uint32_t m_u32Stored;
  };
  // An explicit count wins over the texture flags, and the stored flag is then derived from the
  // count: 3 sets are stored as Textured2, and a count of 1 turns Textured2 into Textured. The
  // count bits themselves and the unknown bit 0x100 are not stored.
  const Case cases[] = {
      {kGfxGeometryTextured2, 2, kGfxGeometryTextured2},
      {kGfxGeometryTextured, 1, kGfxGeometryTextured},
      {3u << 16, 3, kGfxGeometryTextured2},
      {1u << 16 | kGfxGeometryTextured2, 1, kGfxGeometryTextured},
      {0x100 | kGfxGeometryNormals, 0, kGfxGeometryNormals},
  };
  for (const Case& test : cases) {
    GfxGeometry* geometry = GfxGeometryCreate(4, 2, test.m_u32Flags);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->m_i32NumTexCoordSets, test.m_i32Sets) << std::hex << test.m_u32Flags;
    EXPECT_EQ(geometry->m_u32Flags, test.m_u32Stored) << std::hex << test.m_u32Flags;
    for (int set = 0; set < kGfxMaxTexCoordSets; ++set) {
      // Pointers past the set count must be null, since code may test a pointer to see whether the
      // set exists.
      EXPECT_EQ(geometry->m_pTexCoords[set] != nullptr, set < test.m_i32Sets);
    }
    GfxGeometryDestroy(geometry);
  }
}

TEST_F(GeometryTest, TriangleMaterialsJoinTheListOnce) {
  GfxGeometry* geometry = GfxGeometryCreate(3, 2, kGfxGeometryPositions);
  GfxMaterial* material = GfxMaterialCreate();
  // The first call appends the material to the list. The second finds it there and reuses index 0.
  ASSERT_EQ(GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[0], material), geometry);
  ASSERT_EQ(GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[1], material), geometry);
  EXPECT_EQ(geometry->m_MatList.m_i32NumMaterials, 1);
  EXPECT_EQ(geometry->m_pTriangles[1].m_u16MaterialIndex, 0);
  // One reference belongs to this test and one to the list. Two triangles using the material add
  // no further ones.
  EXPECT_EQ(material->m_i32RefCount, 2);
  GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[1], nullptr);
  EXPECT_EQ(geometry->m_pTriangles[1].m_u16MaterialIndex, kGfxTriangleNoMaterial);
  // Releases the test's reference. The list's own goes with the geometry.
  GfxMaterialDestroy(material);
  GfxGeometryDestroy(geometry);

  GfxGeometry* bounded = GfxGeometryCreateBounded(2.5f);
  ASSERT_NE(bounded, nullptr);
  EXPECT_EQ(bounded->m_pMorphTargets[0].m_fBoundingRadius, 2.5f);
  // A bounded geometry points at the shared empty mesh header, so it needs no unlock to have one.
  EXPECT_EQ(bounded->m_pMesh, GfxMeshHeaderEmpty());
  GfxGeometryDestroy(bounded);
}

TEST_F(GeometryTest, AddedMorphTargetsKeepEarlierVertices) {
  GfxGeometry* geometry = GfxGeometryCreate(3, 0, kGfxGeometryPositions | kGfxGeometryNormals);
  GfxMorphTarget* first = GfxGeometryGetMorphTarget(geometry, 0);
  for (int v = 0; v < 3; ++v) {
    first->m_pVerts[v] = GfxV3d{static_cast<float>(v), 2.0f * v, 0.0f};
    first->m_pNormals[v] = GfxV3d{0.0f, 0.0f, 1.0f};
  }
  // The points (0,0), (1,2) and (2,4) have their centre at (1,2). The outer ones lie sqrt(1 + 4)
  // away, and the radius is enlarged by a thousandth.
  GfxMorphTargetCalcBoundingSphere(first);
  EXPECT_FLOAT_EQ(first->m_BoundingCenter.x, 1.0f);
  EXPECT_FLOAT_EQ(first->m_BoundingCenter.y, 2.0f);
  EXPECT_FLOAT_EQ(first->m_fBoundingRadius, std::sqrt(5.0f) * 1.001f);
  // The result is the index of the first added target: with one present, two more become 1 and 2.
  ASSERT_EQ(GfxGeometryAddMorphTargets(geometry, 2), 1);
  ASSERT_EQ(geometry->m_i32NumMorphTargets, 3);
  // Fetched again, because the pointer taken before the add need not be valid after it.
  first = GfxGeometryGetMorphTarget(geometry, 0);
  EXPECT_EQ(first->m_pVerts[2].y, 4.0f);
  EXPECT_EQ(first->m_pNormals[1].z, 1.0f);
  EXPECT_FLOAT_EQ(first->m_BoundingCenter.y, 2.0f);
  GfxMorphTarget* third = GfxGeometryGetMorphTarget(geometry, 2);
  EXPECT_EQ(third->m_pParentGeom, geometry);
  // An added target has no bounding sphere until one is calculated for it.
  EXPECT_EQ(third->m_fBoundingRadius, 0.0f);
  EXPECT_EQ(third->m_pNormals, third->m_pVerts + 3) << "normals follow their positions";
  GfxGeometryDestroy(geometry);
}

// Two triangles on material 1 and one on material 0; two morph targets with
// positions and normals, prelit colours and two texture sets.
GfxGeometry* MakeGeometryFixture(GfxMaterial** materials) {
  const std::uint32_t flags = kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryNormals | kGfxGeometryLight |
                              kGfxGeometryTextured2;
  GfxGeometry* geometry = GfxGeometryCreate(4, 3, flags);
  GfxGeometryAddMorphTargets(geometry, 1);
  for (int v = 0; v < 4; ++v) {
    geometry->m_pPreLitColours[v] = GfxRGBA{static_cast<std::uint8_t>(v), 1, 2, 255};
    geometry->m_pTexCoords[0][v] = GfxTexCoords{0.5f * v, 1.0f};
    geometry->m_pTexCoords[1][v] = GfxTexCoords{1.0f, 0.25f * v};
    for (int t = 0; t < 2; ++t) {
      GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, t);
      // Each value names its place: vertex 2 of target 1 has x = 12, so swapped vertices or
      // targets show up in a comparison.
      target->m_pVerts[v] = GfxV3d{static_cast<float>(v + 10 * t), 1.0f, -1.0f};
      target->m_pNormals[v] = GfxV3d{0.0f, 1.0f, static_cast<float>(t)};
    }
  }
  for (int t = 0; t < 2; ++t) GfxMorphTargetCalcBoundingSphere(GfxGeometryGetMorphTarget(geometry, t));
  // The fields are three vertices and a material index. The indices are written directly, so the
  // appends below must put the materials at positions 0 and 1 in this order.
  geometry->m_pTriangles[0] = GfxTriangle{0, 1, 2, 1};
  geometry->m_pTriangles[1] = GfxTriangle{1, 2, 3, 0};
  geometry->m_pTriangles[2] = GfxTriangle{3, 2, 0, 1};
  GfxMaterialListAppend(&geometry->m_MatList, materials[0]);
  GfxMaterialListAppend(&geometry->m_MatList, materials[1]);
  return geometry;
}

TEST_F(GeometryTest, TwoMorphTargetsRoundTrip) {
  GfxMaterial* materials[2] = {GfxMaterialCreate(), GfxMaterialCreate()};
  materials[1]->m_Colour.m_u8Red = 7;
  GfxGeometry* geometry = MakeGeometryFixture(materials);
  GfxMaterialDestroy(materials[0]);
  GfxMaterialDestroy(materials[1]);

  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxGeometryStreamWrite(geometry, writer), geometry);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  // The size word leaves out the chunk's own 12-byte header, which is why the total is 12 more.
  EXPECT_EQ(worldtest::GetU32(bytes, 4), static_cast<std::uint32_t>(GfxGeometryStreamGetSize(geometry)));
  EXPECT_EQ(bytes.size(), 12u + worldtest::GetU32(bytes, 4));
  // In memory the set count lives in its own field. Only the file packs it into the flags word.
  EXPECT_EQ(worldtest::GetU32(bytes, 24), geometry->m_u32Flags | 2u << 16) << "set count in bits 16-23";
  // File order of the first triangle: (v1 << 16 | v2), (v3 << 16 | material).
  const std::size_t triangles = 24 + 16 + 4 * 4 + 2 * 8 * 4;
  EXPECT_EQ(worldtest::GetU32(bytes, triangles), 0x00000001u);
  EXPECT_EQ(worldtest::GetU32(bytes, triangles + 4), 0x00020001u);

  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkGeometry);
  GfxGeometry* read = GfxGeometryStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_u32Flags, geometry->m_u32Flags);
  ASSERT_EQ(read->m_i32NumMorphTargets, 2);
  ASSERT_EQ(read->m_i32NumTexCoordSets, 2);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(read->m_pPreLitColours[v].m_u8Red, v);
    EXPECT_EQ(read->m_pTexCoords[1][v].v, 0.25f * v);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(read->m_pMorphTargets[t].m_pVerts[v].x, static_cast<float>(v + 10 * t));
      EXPECT_EQ(read->m_pMorphTargets[t].m_pNormals[v].z, static_cast<float>(t));
    }
  }
  EXPECT_EQ(read->m_pMorphTargets[1].m_fBoundingRadius, geometry->m_pMorphTargets[1].m_fBoundingRadius);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&read->m_pTriangles[i], &geometry->m_pTriangles[i], sizeof(GfxTriangle)), 0) << i;
  }
  ASSERT_EQ(read->m_MatList.m_i32NumMaterials, 2);
  EXPECT_EQ(read->m_MatList.m_ppMaterials[1]->m_Colour.m_u8Red, 7);

  // The mesh header groups the triangles by material: one mesh per material.
  ASSERT_NE(read->m_pMesh, nullptr);
  ASSERT_EQ(read->m_pMesh->m_u16NumMeshes, 2);
  EXPECT_EQ(read->m_pMesh->m_u32TotalIndices, 9u);
  GfxMesh* meshes = GfxMeshHeaderGetMeshes(read->m_pMesh);
  EXPECT_EQ(meshes[0].m_pMaterial, read->m_MatList.m_ppMaterials[0]);
  EXPECT_EQ(meshes[0].m_u32NumIndices, 3u);
  EXPECT_EQ(meshes[1].m_u32NumIndices, 6u);
  // Mesh 1 holds triangles 0 and 2, in that order, so its fourth index is the first vertex of
  // triangle 2.
  EXPECT_EQ(meshes[1].m_pIndices[3], 3);

  // Locking the triangles drops the header; unlock builds a new one.
  const std::uint16_t serial = read->m_pMesh->m_u16SerialNum;
  GfxGeometryLock(read, kGfxGeometryLockPolygons);
  EXPECT_EQ(read->m_pMesh, nullptr);
  ASSERT_EQ(GfxGeometryUnlock(read), read);
  EXPECT_NE(read->m_pMesh->m_u16SerialNum, serial);
  EXPECT_EQ(read->m_u16Lock, kGfxGeometryLockPolygons) << "unlock leaves the lock word to the instancing";
  GfxGeometryDestroy(read);
  GfxGeometryDestroy(geometry);
}

TEST_F(GeometryTest, MeshHeaderTravelsInTheBinMeshExtension) {
  GfxMaterial* materials[2] = {GfxMaterialCreate(), GfxMaterialCreate()};
  GfxGeometry* geometry = MakeGeometryFixture(materials);
  GfxMaterialDestroy(materials[0]);
  GfxMaterialDestroy(materials[1]);
  // Gives the geometry a mesh header, so that the write has one to put into the extension.
  ASSERT_EQ(GfxGeometryUnlock(geometry), geometry);
  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxGeometryStreamWrite(geometry, writer), geometry);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  EXPECT_EQ(bytes.size(), 12u + worldtest::GetU32(bytes, 4));
  // The extension ends the chunk, so it is found from the back: two chunk headers of 12, a 12-byte
  // mesh header, 8 bytes for each of two meshes and nine 4-byte indices, 88 bytes in all.
  const std::size_t extension = bytes.size() - (12 + 12 + 12 + 2 * 8 + 4 * 9);
  ASSERT_EQ(worldtest::GetU32(bytes, extension), static_cast<std::uint32_t>(kGfxChunkExtension));
  ASSERT_EQ(worldtest::GetU32(bytes, extension + 12), static_cast<std::uint32_t>(kGfxBinMeshPluginId));

  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkGeometry);
  GfxGeometry* read = GfxGeometryStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  GfxMeshHeader* header = read->m_pMesh;
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->m_u16NumMeshes, 2);
  GfxMesh* meshes = GfxMeshHeaderGetMeshes(header);
  GfxMesh* original = GfxMeshHeaderGetMeshes(geometry->m_pMesh);
  for (int m = 0; m < 2; ++m) {
    ASSERT_EQ(meshes[m].m_u32NumIndices, original[m].m_u32NumIndices);
    // Indices take two bytes each in memory but four in the file.
    EXPECT_EQ(std::memcmp(meshes[m].m_pIndices, original[m].m_pIndices, 2 * original[m].m_u32NumIndices), 0);
    // The two geometries own different material objects, so the meshes are matched by list
    // position instead of by pointer.
    EXPECT_EQ(GfxMaterialListFind(&read->m_MatList, meshes[m].m_pMaterial),
              GfxMaterialListFind(&geometry->m_MatList, original[m].m_pMaterial));
  }
  ASSERT_EQ(GfxGeometryUnlock(read), read);
  EXPECT_EQ(read->m_pMesh, header) << "a header from the stream is kept";
  GfxGeometryDestroy(read);

  // An index beyond the vertices fails the read.
  const std::size_t firstIndex = extension + 24 + 12 + 8;
  // Four is the lowest bad index for four vertices. Words are little-endian, so changing the first
  // byte is enough.
  bytes[firstIndex] = 4;
  reader = worldtest::OpenWorldChunk(bytes, kGfxChunkGeometry);
  EXPECT_EQ(GfxGeometryStreamRead(reader), nullptr);
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(worldtest::TakeWorldError().m_i32Code, kGfxErrorShortRead);
  GfxGeometryDestroy(geometry);
}

TEST_F(GeometryTest, CorruptChunksFailWithoutLeaks) {
  GfxMaterial* materials[2] = {GfxMaterialCreate(), GfxMaterialCreate()};
  GfxGeometry* geometry = MakeGeometryFixture(materials);
  GfxMaterialDestroy(materials[0]);
  GfxMaterialDestroy(materials[1]);
  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxGeometryStreamWrite(geometry, writer), geometry);
  const Bytes good = worldtest::CloseWorldWrite(writer);
  // Freed before the cases run, so the live count is back at its starting value and each case can
  // be compared with it.
  GfxGeometryDestroy(geometry);

  const std::size_t header = 24;
  // The same sum as in the round trip, giving 120. Three 8-byte triangles put the morph targets at
  // 144.
  const std::size_t triangles = header + 16 + 4 * 4 + 2 * 8 * 4;
  const std::size_t morphs = triangles + 3 * 8;
  // One way to damage the chunk: overwrite a word, cut the bytes short, or overwrite two words. An
  // offset of 0 means no overwrite.
  struct Case {
    const char* m_szName;
    std::size_t m_uAt;
    std::uint32_t m_u32Value;
    std::size_t m_uCutTo;  // 0: keep the whole chunk
    std::size_t m_uAt2 = 0;  // a second word, when not 0
    std::uint32_t m_u32Value2 = 0;
  };
  // The values follow from the layout: 0x00090001 names vertex 9 of four, 0x00020002 names
  // material 2 of a list of two, and offset 16 is the size word in the struct's own header. The
  // case without normals clears the flag while the morph targets still bring them.
  const Case cases[] = {
      {"vertex count beyond the struct", header + 8, 5000, 0},
      {"vertex count too large", header + 8, 70000, 0},
      {"negative triangle count", header + 4, 0xFFFFFFFF, 0},
      {"triangle count beyond the struct", header + 4, 0x10000000, 0},
      {"no morph target", header + 12, 0, 0},
      {"morph targets beyond the struct", header + 12, 0x7FFFFFFF, 0},
      {"nine texture sets", header, 0x00090000u | kGfxGeometryPositions, 0},
      {"triangle vertex out of range", triangles, 0x00090001u, 0},
      {"material index outside the list", triangles + 4, 0x00020002u, 0},
      {"normals on a geometry without them", header, (2u << 16) | kGfxGeometryPositions | kGfxGeometryPrelit, 0},
      {"positions claimed by a native geometry", header, kGfxGeometryNative | kGfxGeometryPositions, 0},
      {"struct size beyond the stream", 16, 0x00FFFFFF, 0},
      // Sized by the struct's claim alone, these targets' arrays would take terabytes.
      {"many targets of a struct beyond the stream", 16, 0xFFFFFF00u, 0, header + 12, 0x01000000},
      // Records without arrays: each target would still get arrays for 65535 vertices.
      {"targets without their arrays", header + 12, 8, 0, header + 12, 8},
      {"cut in the morph targets", 0, 0, morphs + 30},
      {"cut before the material list", 0, 0, good.size() - 100},
  };
  for (const Case& test : cases) {
    Bytes bytes = good;
    if (test.m_uCutTo != 0) bytes.resize(test.m_uCutTo);
    if (test.m_uAt != 0) {
      for (int i = 0; i < 4; ++i) bytes[test.m_uAt + i] = static_cast<std::uint8_t>(test.m_u32Value >> (8 * i));
    }
    // A second word also raises the vertex count to 65535. The last case with one repeats its
    // first overwrite just to get this.
    if (test.m_uAt2 != 0) {
      for (int i = 0; i < 4; ++i) bytes[test.m_uAt2 + i] = static_cast<std::uint8_t>(test.m_u32Value2 >> (8 * i));
      for (int i = 0; i < 4; ++i) bytes[header + 8 + i] = static_cast<std::uint8_t>(65535u >> (8 * i));
    }
    GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkGeometry);
    ASSERT_NE(reader, nullptr) << test.m_szName;
    // Reset after the stream is open, so only blocks asked for by the read count.
    worldtest::LargestBlock() = 0;
    EXPECT_EQ(GfxGeometryStreamRead(reader), nullptr) << test.m_szName;
    // No block may reach 4 MiB, however large the claimed counts are. A read that failed only
    // after a huge allocation would be caught here.
    EXPECT_LT(worldtest::LargestBlock(), 4u << 20) << test.m_szName;
    GfxStreamClose(reader, nullptr);
    EXPECT_NE(worldtest::TakeWorldError().m_i32Code, 0) << test.m_szName;
    // Compared after the close, because the stream itself is a counted block.
    EXPECT_EQ(worldtest::LiveBlocks(), m_i32LiveAtStart) << test.m_szName;
  }
}

}  // namespace
