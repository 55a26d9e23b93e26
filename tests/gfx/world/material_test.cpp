/*
 * Exercises reference-counted materials and the growable lists that hold them, in memory and as
 * stream chunks. The tests build a list, write it to bytes, check single words at fixed offsets,
 * then open the same bytes again and read them into a fresh list. Other inputs are assembled by
 * hand, word by word, to reach short or inconsistent chunks that the writer is not used for.
 * Creators keep their own reference throughout, so both the list and each material need their own
 * destroy call.
 */
#include <gtest/gtest.h>

#include "gfx/core/chunk.h"
#include "gfx/core/error.h"
#include "gfx/core/stream.h"
#include "gfx/world/material.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

using worldtest::Bytes;

struct MaterialTest : worldtest::WorldFixture {};

TEST_F(MaterialTest, ListReferencesAreCountedAndReleased) {
  GfxMaterial* material = GfxMaterialCreate();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->m_i32RefCount, 1);
  EXPECT_EQ(material->m_SurfaceProps.m_fDiffuse, 1.0f);
  EXPECT_EQ(material->m_Colour.m_u8Alpha, 255);
  GfxMaterial* other = GfxMaterialCreate();

  GfxMaterialList list;
  GfxMaterialListInit(&list);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(GfxMaterialListAppend(&list, material), i) << "grows past 20 entries";
  ASSERT_EQ(GfxMaterialListAppend(&list, other), 25);
  // One reference from creation plus one per entry, repeats included: 1 + 25 = 26.
  EXPECT_EQ(material->m_i32RefCount, 26);
  EXPECT_EQ(GfxMaterialListFind(&list, material), 24) << "the highest index";
  EXPECT_EQ(GfxMaterialListFind(&list, nullptr), -1);

  // Drops one reference per entry, 26 - 25 = 1 for the repeated material, so the creators'
  // references outlive the list.
  GfxMaterialListDestroy(&list);
  EXPECT_EQ(list.m_i32NumMaterials, 0);
  EXPECT_EQ(material->m_i32RefCount, 1);
  EXPECT_EQ(other->m_i32RefCount, 1);
  GfxMaterialDestroy(other);
  GfxMaterialDestroy(material);  // the fixture checks that both were freed
}

TEST_F(MaterialTest, ListWithRepeatedMaterialRoundTrips) {
  GfxMaterial* shared = GfxMaterialCreate();
  GfxMaterial* single = GfxMaterialCreate();
  shared->m_Colour = GfxRGBA{10, 20, 30, 40};
  shared->m_SurfaceProps = GfxSurfaceProperties{0.25f, 0.5f, 0.75f};
  GfxMaterialList list;
  GfxMaterialListInit(&list);
  GfxMaterialListAppend(&list, shared);
  GfxMaterialListAppend(&list, shared);
  GfxMaterialListAppend(&list, single);
  GfxMaterialListAppend(&list, shared);

  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxMaterialListStreamWrite(&list, writer), &list);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  ASSERT_EQ(worldtest::GetU32(bytes, 0), kGfxChunkMaterialList);
  EXPECT_EQ(worldtest::GetU32(bytes, 4), static_cast<std::uint32_t>(GfxMaterialListStreamGetSize(&list)));
  // The size word excludes the chunk's own 12-byte header. The struct's header fills bytes 12 to
  // 23, so its count is at 24 and the four entry words run from 28 to 43.
  EXPECT_EQ(bytes.size(), 12u + worldtest::GetU32(bytes, 4));
  // Struct: count, then -1, 0, -1, 1 (nearest earlier entry).
  EXPECT_EQ(worldtest::GetU32(bytes, 24), 4u);
  EXPECT_EQ(worldtest::GetU32(bytes, 28), 0xFFFFFFFFu);
  EXPECT_EQ(worldtest::GetU32(bytes, 32), 0u);
  EXPECT_EQ(worldtest::GetU32(bytes, 36), 0xFFFFFFFFu);
  EXPECT_EQ(worldtest::GetU32(bytes, 40), 1u);
  EXPECT_EQ(worldtest::GetU32(bytes, 44), kGfxChunkMaterial) << "first of the two material chunks";
  // The originals go before the read, so the values checked below can come only from the bytes.
  GfxMaterialListDestroy(&list);
  GfxMaterialDestroy(shared);
  GfxMaterialDestroy(single);

  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkMaterialList);
  GfxMaterialList read;
  GfxMaterialListInit(&read);
  ASSERT_EQ(GfxMaterialListStreamRead(reader, &read), &read);
  GfxStreamClose(reader, nullptr);
  ASSERT_EQ(read.m_i32NumMaterials, 4);
  GfxMaterial* again = GfxMaterialListGet(&read, 0);
  EXPECT_EQ(GfxMaterialListGet(&read, 1), again);
  EXPECT_EQ(GfxMaterialListGet(&read, 3), again);
  EXPECT_NE(GfxMaterialListGet(&read, 2), again);
  // Entries 0, 1 and 3 hold one reference each.
  EXPECT_EQ(again->m_i32RefCount, 3) << "the reader's own reference is dropped";
  EXPECT_EQ(again->m_Colour.m_u8Blue, 30);
  EXPECT_EQ(again->m_SurfaceProps.m_fSpecular, 0.5f);
  GfxMaterialListDestroy(&read);
}

TEST_F(MaterialTest, ShortStructReadsZeroCoefficients) {
  Bytes bytes;
  worldtest::PutHeader(bytes, kGfxChunkMaterial, 12 + 12 + 12);
  // Three words where a full struct has seven, so it ends before the surface coefficients.
  worldtest::PutHeader(bytes, kGfxChunkStruct, 12);
  worldtest::PutU32(bytes, 0);
  // Red is the lowest byte (1) and alpha the highest (4).
  worldtest::PutU32(bytes, 0x04030201);  // colour
  worldtest::PutU32(bytes, 0);
  worldtest::PutHeader(bytes, kGfxChunkExtension, 0);
  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkMaterial);
  GfxMaterial* material = GfxMaterialStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->m_Colour.m_u8Red, 1);
  EXPECT_EQ(material->m_Colour.m_u8Alpha, 4);
  EXPECT_EQ(material->m_SurfaceProps.m_fAmbient, 0.0f);
  EXPECT_EQ(material->m_pTexture, nullptr);
  GfxMaterialDestroy(material);
}

// A material list chunk with its struct words and the number of full material
// chunks to follow.
Bytes MaterialListChunk(const std::vector<std::uint32_t>& words, int materials, std::uint32_t structSize) {
  // Built before the outer header, which needs the finished size: each material adds 12 + 52 = 64
  // bytes.
  Bytes body;
  // The size is written as given, never compared with the words that follow, so a case can claim a
  // false length.
  worldtest::PutHeader(body, kGfxChunkStruct, structSize);
  for (std::uint32_t word : words) worldtest::PutU32(body, word);
  for (int i = 0; i < materials; ++i) {
    worldtest::PutHeader(body, kGfxChunkMaterial, 12 + 28 + 12);
    worldtest::PutHeader(body, kGfxChunkStruct, 28);
    for (int w = 0; w < 7; ++w) worldtest::PutU32(body, 0);
    worldtest::PutHeader(body, kGfxChunkExtension, 0);
  }
  Bytes bytes;
  worldtest::PutHeader(bytes, kGfxChunkMaterialList, static_cast<std::uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST_F(MaterialTest, CorruptListsFailWithoutLeaks) {
  struct Case {
    const char* m_szName;
    std::vector<std::uint32_t> m_Words;
    int m_iMaterials;
    std::uint32_t m_u32StructSize;
  };
  // An entry is -1 for a new material chunk or the index of an earlier entry, so entry 1 may name
  // only 0. In the last case 0x10000000 entries of 4 bytes plus the count word make exactly
  // 0x40000004, so comparing the count with the struct size finds nothing wrong.
  const Case cases[] = {
      {"count beyond the struct", {1000000, 0xFFFFFFFF}, 1, 8},
      {"negative count", {0x80000000u}, 0, 4},
      {"entry names itself", {2, 0xFFFFFFFF, 1}, 1, 12},
      {"entry names a later entry", {2, 1, 0xFFFFFFFF}, 1, 12},
      {"material chunk missing", {2, 0xFFFFFFFF, 0xFFFFFFFF}, 1, 12},
      {"struct without a count", {}, 0, 0},
      // Within the struct's claim, but the struct is far longer than the stream.
      {"count of a struct beyond the stream", {0x10000000}, 0, 0x40000004},
  };
  for (const Case& test : cases) {
    Bytes bytes = MaterialListChunk(test.m_Words, test.m_iMaterials, test.m_u32StructSize);
    GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkMaterialList);
    ASSERT_NE(reader, nullptr) << test.m_szName;
    GfxMaterialList list;
    GfxMaterialListInit(&list);
    // Reset after the input is built and opened, so the peak excludes that setup.
    worldtest::LargestBlock() = 0;
    EXPECT_EQ(GfxMaterialListStreamRead(reader, &list), nullptr) << test.m_szName;
    EXPECT_EQ(list.m_ppMaterials, nullptr) << test.m_szName;
    // Believing the last case's count would mean a block of 1 GiB for its index words alone; the
    // limit is 1 MiB.
    EXPECT_LT(worldtest::LargestBlock(), 1u << 20) << test.m_szName;
    GfxStreamClose(reader, nullptr);
    EXPECT_EQ(worldtest::LiveBlocks(), m_i32LiveAtStart) << test.m_szName;
    worldtest::TakeWorldError();
  }
}

}  // namespace
