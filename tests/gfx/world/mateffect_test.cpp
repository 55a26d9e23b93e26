/*
 * Checks the material-effects plugin: which slots each effect type sets up, how texture reference
 * counts move, and how effects are streamed. The fixture keeps a current dictionary that holds one
 * reference to each texture made by MakeTexture, so a count of 1 means that no material holds it
 * any more. WriteExtension and ReadExtension call the plugin's stream functions directly on bare
 * extension bytes, while other tests go through a whole material chunk. Reading finds textures by
 * name in the current dictionary, which is why the tests can compare pointers before and after.
 * The last test covers the enabled word kept on atomics.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

using worldtest::Bytes;

// A started engine with the material-effects plugin attached and a current
// dictionary holding named textures.
struct MatFxTest : worldtest::WorldFixture {
  bool AttachPlugins() override { return GfxMaterialEffectsPluginAttach() == 1; }
  void SetUp() override {
    WorldFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before going on to use the engine.
    if (HasFatalFailure()) return;
    m_pDictionary = GfxTexDictionaryCreate();
    ASSERT_NE(m_pDictionary, nullptr);
    GfxTexDictionarySetCurrent(m_pDictionary);
  }
  void TearDown() override {
    // The dictionary goes first, while the engine set up by the base fixture has not been torn
    // down yet.
    GfxTexDictionaryDestroy(m_pDictionary);
    WorldFixture::TearDown();
  }
  // Named, width-wide texture in the current dictionary; the dictionary owns
  // its one reference.
  GfxTexture* MakeTexture(const char* name, std::int32_t width = 4) {
    GfxTexture* texture = GfxTextureCreate(GfxRasterCreate(width, 4, 32, GfxRasterTypeTexture));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. The same holds for WriteExtension.
    EXPECT_NE(texture, nullptr);
    GfxTextureSetName(texture, name);
    GfxTexDictionaryAddTexture(m_pDictionary, texture);
    return texture;
  }
  // Returns the bytes without a chunk header, so offset 0 is the effect type. Each call also
  // checks that the size function agrees with what was written.
  Bytes WriteExtension(const GfxMaterial* material) {
    const std::int32_t offset = GfxMaterialGetPluginOffset(kGfxPluginMaterialEffects);
    GfxStream* writer = worldtest::OpenWorldWrite();
    EXPECT_NE(GfxMaterialEffectsMaterialStreamWrite(writer, 0, material, offset, 0), nullptr);
    Bytes bytes = worldtest::CloseWorldWrite(writer);
    EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), GfxMaterialEffectsMaterialStreamGetSize(material, offset, 0));
    return bytes;
  }
  // A new material read from the extension bytes, or null on failure.
  GfxMaterial* ReadExtension(Bytes& bytes) {
    GfxMaterial* material = GfxMaterialCreate();
    // The descriptor points into the caller's bytes, so these must stay alive and unresized until
    // the reader is closed.
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* reader = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    const std::int32_t offset = GfxMaterialGetPluginOffset(kGfxPluginMaterialEffects);
    // The full byte count is passed as the extension's length, so bytes added or cut by a test
    // change the length the reader is told.
    GfxStream* result = GfxMaterialEffectsMaterialStreamRead(reader, static_cast<std::int32_t>(bytes.size()),
                                                             material, offset, 0);
    GfxStreamClose(reader, nullptr);
    if (result == nullptr) {
      // Destroying the half-read material also has to give back textures it had already taken; the
      // test of corrupt extensions checks this through the reference count.
      GfxMaterialDestroy(material);
      return nullptr;
    }
    return material;
  }
  GfxTexDictionary* m_pDictionary = nullptr;
};

// A type decides the kinds of its two slots. Most types use the first slot alone; type 3 combines
// kinds 1 and 2, and type 6 combines kinds 5 and 4.
TEST_F(MatFxTest, TypesSetSlotKindsAndChangingTypeReleasesTextures) {
  struct Case {
    std::uint32_t type;
    std::uint32_t kind0;
    std::uint32_t kind1;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 1, 2}, {4, 4, 0}, {5, 5, 0}, {6, 5, 4}};
  GfxMaterial* material = GfxMaterialCreate();
  for (const Case& c : cases) {
    // The same material goes through the types in turn, so each step also checks that nothing of
    // the previous type's slots remains.
    ASSERT_EQ(GfxMaterialEffectsSetType(material, c.type), material);
    const GfxMaterialEffectsData* data = GfxMaterialEffectsGetData(material);
    EXPECT_EQ(data->m_u32Type, c.type);
    EXPECT_EQ(data->m_Effects[0].m_u32Kind, c.kind0) << c.type;
    EXPECT_EQ(data->m_Effects[1].m_u32Kind, c.kind1) << c.type;
  }
  EXPECT_EQ(GfxMaterialEffectsSetType(material, 7), nullptr) << "unknown type refused";

  GfxTexture* env = MakeTexture("env");
  ASSERT_EQ(GfxMaterialEffectsSetType(material, kGfxMaterialEffectBumpEnvMap), material);
  EXPECT_TRUE(GfxMaterialEffectsMaterialHasBump(material));
  GfxMaterialEffectsSetEnvMapTexture(material, env);
  GfxMaterialEffectsSetEnvMapCoefficient(material, 0.5f);
  // One reference belongs to the dictionary and one to the material's slot.
  EXPECT_EQ(env->m_i32RefCount, 2);
  EXPECT_EQ(GfxMaterialEffectsGetEnvMapTexture(material), env);

  ASSERT_EQ(GfxMaterialEffectsSetType(material, kGfxMaterialEffectBumpEnvMap), material);
  EXPECT_EQ(env->m_i32RefCount, 2) << "the same type keeps the slots";
  // The new type has an env-map slot too, but the texture and coefficient are not carried over:
  // the slots are emptied and set up afresh.
  ASSERT_EQ(GfxMaterialEffectsSetType(material, kGfxMaterialEffectEnvMap), material);
  EXPECT_EQ(env->m_i32RefCount, 1) << "a new type clears both slots";
  EXPECT_EQ(GfxMaterialEffectsGetEnvMapTexture(material), nullptr);
  EXPECT_EQ(GfxMaterialEffectsGetEnvMapCoefficient(material), 0.0f);
  EXPECT_FALSE(GfxMaterialEffectsMaterialHasBump(material));
  GfxMaterialDestroy(material);
}

TEST_F(MatFxTest, TextureReferencesFollowSetCloneAndDestroy) {
  GfxTexture* dual = MakeTexture("dual");
  GfxTexture* other = MakeTexture("other");
  GfxMaterial* material = GfxMaterialCreate();
  ASSERT_EQ(GfxMaterialEffectsSetType(material, kGfxMaterialEffectDual), material);
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  // Read before any blend mode is set, so these are the defaults that come with the type.
  GfxMaterialEffectsGetDualBlendModes(material, &source, &destination);
  EXPECT_EQ(source, kGfxBlendSrcAlpha);
  EXPECT_EQ(destination, kGfxBlendInvSrcAlpha);

  GfxMaterialEffectsSetDualTexture(material, dual);
  EXPECT_EQ(dual->m_i32RefCount, 2);
  // Replacing a texture must release the old one and take the new one, so the counts move from 2
  // and 1 to 1 and 2.
  GfxMaterialEffectsSetDualTexture(material, other);
  EXPECT_EQ(dual->m_i32RefCount, 1);
  EXPECT_EQ(other->m_i32RefCount, 2);

  // The clone has its own effects record but shares the texture, which adds a reference:
  // dictionary, original and copy make 3.
  GfxMaterial* copy = GfxMaterialClone(material);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(GfxMaterialEffectsGetData(copy), GfxMaterialEffectsGetData(material)) << "own record";
  EXPECT_EQ(GfxMaterialEffectsGetDualTexture(copy), other);
  EXPECT_EQ(other->m_i32RefCount, 3);

  GfxMaterialDestroy(material);
  EXPECT_EQ(other->m_i32RefCount, 2);
  // Clearing releases the slot's texture and resets the type to 0. The destroy that follows must
  // not release it a second time, so the count stays at 1.
  GfxMaterialEffectsClear(copy);
  EXPECT_EQ(other->m_i32RefCount, 1);
  EXPECT_EQ(GfxMaterialEffectsGetType(copy), 0u);
  GfxMaterialDestroy(copy);
  EXPECT_EQ(other->m_i32RefCount, 1);
}

TEST_F(MatFxTest, EachEffectTypeRoundTrips) {
  GfxTexture* base = MakeTexture("abc", 8);
  GfxTexture* bump = MakeTexture("WXYZ", 8);
  // The combined texture's name is the base and bump names interleaved. Its width of 16 differs
  // from the 8 of the others, so the inverse width checked below shows which texture was used.
  GfxTexture* combined = MakeTexture("aWbXcYZ", 16);
  GfxTexture* env = MakeTexture("env");
  GfxTexture* dual = MakeTexture("dual");
  // Just a pointer that is not null; this test compares it but never reads through it as a matrix.
  GfxMatrix* first = reinterpret_cast<GfxMatrix*>(&m_iWindow);

  for (std::uint32_t type = 1; type < kGfxMaterialEffectTypeCount; ++type) {
    SCOPED_TRACE(type);
    GfxMaterial* material = GfxMaterialCreate();
    // The base texture has to be set before the bump texture, because the combined texture is
    // looked up by a name made from both.
    GfxMaterialSetTexture(material, base);
    ASSERT_EQ(GfxMaterialEffectsSetType(material, type), material);
    if (GfxMaterialEffectsMaterialHasBump(material)) {
      ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(material, bump), material) << "combined found by its name";
      EXPECT_EQ(GfxMaterialEffectsGetBumpCombinedTexture(material), combined);
      GfxMaterialEffectsSetBumpiness(material, 0.75f);
    }
    // These setters are called for every type, with or without a matching slot. The getters below
    // are asked on both materials, so a type lacking the slot must give the same answer before and
    // after streaming.
    GfxMaterialEffectsSetEnvMapTexture(material, env);
    GfxMaterialEffectsSetEnvMapCoefficient(material, 0.25f);
    GfxMaterialEffectsSetEnvMapFrameBufferAlpha(material, 1);
    GfxMaterialEffectsSetDualTexture(material, dual);
    GfxMaterialEffectsSetDualBlendModes(material, 2, 9);
    GfxMaterialEffectsSetTransforms(material, first, nullptr);

    Bytes bytes = WriteExtension(material);
    GfxMaterial* read = ReadExtension(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(GfxMaterialEffectsGetType(read), type);
    EXPECT_EQ(GfxMaterialEffectsGetBumpTexture(read), GfxMaterialEffectsGetBumpTexture(material));
    EXPECT_EQ(GfxMaterialEffectsGetBumpCombinedTexture(read), GfxMaterialEffectsGetBumpCombinedTexture(material));
    EXPECT_EQ(GfxMaterialEffectsGetBumpiness(read), GfxMaterialEffectsGetBumpiness(material));
    if (GfxMaterialEffectsMaterialHasBump(read)) {
      EXPECT_EQ(GfxMaterialEffectsGetData(read)->m_Effects[0].m_Bump.m_fInvBumpWidth, 1.0f / 16.0f);
    }
    EXPECT_EQ(GfxMaterialEffectsGetEnvMapTexture(read), GfxMaterialEffectsGetEnvMapTexture(material));
    EXPECT_EQ(GfxMaterialEffectsGetEnvMapCoefficient(read), GfxMaterialEffectsGetEnvMapCoefficient(material));
    EXPECT_EQ(GfxMaterialEffectsGetDualTexture(read), GfxMaterialEffectsGetDualTexture(material));
    std::uint32_t blend[2] = {};
    // The call returns null for a type without a dual slot, and then there is nothing to compare.
    if (GfxMaterialEffectsGetDualBlendModes(read, &blend[0], &blend[1]) != nullptr) {
      EXPECT_EQ(blend[0], 2u);
      EXPECT_EQ(blend[1], 9u);
    }
    // Starts out non-null, so the check passes only if the getter really overwrites it with null.
    GfxMatrix* readFirst = first;
    if (GfxMaterialEffectsGetTransforms(read, &readFirst, nullptr) != nullptr) {
      EXPECT_EQ(readFirst, nullptr) << "matrices are not streamed";
    }
    GfxMaterialDestroy(read);
    GfxMaterialDestroy(material);
  }
  // With both materials of each round destroyed, only the dictionary's references may be left.
  for (GfxTexture* texture : {base, bump, combined, env, dual}) EXPECT_EQ(texture->m_i32RefCount, 1);
}

TEST_F(MatFxTest, MaterialChunkCarriesTheExtensionOnlyWithAnEffect) {
  GfxMaterial* plain = GfxMaterialCreate();
  GfxMaterialEffectsSetType(plain, kGfxMaterialEffectNone);
  const std::int32_t plainSize = GfxMaterialStreamGetSize(plain);

  GfxTexture* env = MakeTexture("env");
  GfxMaterial* material = GfxMaterialCreate();
  GfxMaterialEffectsSetType(material, kGfxMaterialEffectEnvMap);
  GfxMaterialEffectsSetEnvMapTexture(material, env);
  GfxMaterialEffectsSetEnvMapCoefficient(material, 0.5f);
  // 12 bytes is one chunk header, so the material with an effect must grow by more than a bare
  // header.
  EXPECT_GT(GfxMaterialStreamGetSize(material), plainSize + 12) << "type 0 writes no extension chunk";

  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_NE(GfxMaterialStreamWrite(material, writer), nullptr);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  // Reads through the material's own reader, so the effects arrive only if the registered plugin
  // callbacks are run for the extension.
  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkMaterial);
  ASSERT_NE(reader, nullptr);
  GfxMaterial* read = GfxMaterialStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(GfxMaterialEffectsGetType(read), static_cast<std::uint32_t>(kGfxMaterialEffectEnvMap));
  EXPECT_EQ(GfxMaterialEffectsGetEnvMapTexture(read), env);
  EXPECT_EQ(GfxMaterialEffectsGetEnvMapCoefficient(read), 0.5f);
  GfxMaterialDestroy(read);
  GfxMaterialDestroy(material);
  GfxMaterialDestroy(plain);
  EXPECT_EQ(env->m_i32RefCount, 1);
}

TEST_F(MatFxTest, BumpWithoutCombinedChunkFindsItByName) {
  GfxTexture* base = MakeTexture("abc", 8);
  GfxTexture* bump = MakeTexture("WXYZ", 8);
  GfxTexture* combined = MakeTexture("aWbXcYZ", 32);
  GfxMaterial* material = GfxMaterialCreate();
  GfxMaterialSetTexture(material, base);
  GfxMaterialEffectsSetType(material, kGfxMaterialEffectBumpMap);
  ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(material, bump), material);
  GfxMaterialEffectsSetBumpiness(material, 2.0f);
  // Drop the combined texture so that only the bump-map chunk is written.
  GfxMaterialEffectBump& slot = GfxMaterialEffectsGetData(material)->m_Effects[0].m_Bump;
  // The slot owned a reference, so it is released before the pointer is cleared. Leaving the
  // pointer in place would make destroying the material release the texture again.
  GfxTextureRelease(slot.m_pTexture);
  slot.m_pTexture = nullptr;

  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_NE(GfxMaterialStreamWrite(material, writer), nullptr);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  // Destroyed before the read, so the counts checked below come from the new material alone.
  GfxMaterialDestroy(material);
  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkMaterial);
  GfxMaterial* read = GfxMaterialStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(GfxMaterialEffectsGetBumpTexture(read), bump);
  EXPECT_EQ(GfxMaterialEffectsGetBumpCombinedTexture(read), combined);
  EXPECT_EQ(GfxMaterialEffectsGetBumpiness(read), 2.0f);
  // The width comes from the combined texture (32), not from the bump texture (8), even though the
  // chunk did not name the combined one.
  EXPECT_EQ(GfxMaterialEffectsGetData(read)->m_Effects[0].m_Bump.m_fInvBumpWidth, 1.0f / 32.0f);
  EXPECT_EQ(bump->m_i32RefCount, 2) << "the read's own reference was dropped";
  GfxMaterialDestroy(read);
  for (GfxTexture* texture : {base, bump, combined}) EXPECT_EQ(texture->m_i32RefCount, 1);
}

// The bytes are written while the texture still exists. It is then taken out of the dictionary and
// released, so the name in the bytes matches nothing; this empties the slot but is no read error.
TEST_F(MatFxTest, MissingTextureLeavesTheSlotEmpty) {
  GfxTexture* gone = MakeTexture("gone");
  GfxMaterial* material = GfxMaterialCreate();
  GfxMaterialEffectsSetType(material, kGfxMaterialEffectDual);
  GfxMaterialEffectsSetDualTexture(material, gone);
  Bytes bytes = WriteExtension(material);
  GfxMaterialDestroy(material);
  GfxTexDictionaryRemoveTexture(gone);
  GfxTextureRelease(gone);

  GfxMaterial* read = ReadExtension(bytes);
  ASSERT_NE(read, nullptr) << "the material loads";
  EXPECT_EQ(GfxMaterialEffectsGetType(read), static_cast<std::uint32_t>(kGfxMaterialEffectDual));
  EXPECT_EQ(GfxMaterialEffectsGetDualTexture(read), nullptr);
  GfxMaterialDestroy(read);
}

// Characters are taken in turn from both names, and when one runs out the rest of the other
// follows: a W, b X, c Y, then Z. The result stops at 30 characters, which fits the 32-byte buffer
// with its terminator.
TEST_F(MatFxTest, CombinedNameInterleavesBothNames) {
  char name[32];
  GfxMaterialEffectsCombinedName(name, "abc", "WXYZ");
  EXPECT_STREQ(name, "aWbXcYZ");
  GfxMaterialEffectsCombinedName(name, "", "bump");
  EXPECT_STREQ(name, "bump");
  // Both names have 31 characters, so the result is 15 pairs and the last 16 characters of each
  // are dropped.
  GfxMaterialEffectsCombinedName(name, "0123456789abcdefghijklmnopqrstu", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
  EXPECT_EQ(std::strlen(name), 30u);
  GfxMaterialEffectsCombinedName(name, "0123456789abcdefghijklmnopqrstu", "");
  EXPECT_EQ(std::strlen(name), 30u) << "pairs of one character stop at 30";
  // Three pairs give 6 characters, and 24 more of the longer name fill up the 30, ending at q.
  GfxMaterialEffectsCombinedName(name, "abc", "0123456789abcdefghijklmnopqrstuvwxyz");
  EXPECT_STREQ(name, "a0b1c23456789abcdefghijklmnopq");
}

TEST_F(MatFxTest, CorruptExtensionsFailCleanly) {
  GfxTexture* env = MakeTexture("env");
  GfxMaterial* material = GfxMaterialCreate();
  GfxMaterialEffectsSetType(material, kGfxMaterialEffectEnvMap);
  GfxMaterialEffectsSetEnvMapTexture(material, env);
  const Bytes good = WriteExtension(material);
  GfxMaterialDestroy(material);
  // The patches reach up to byte 27 and one cut is counted back from the end, so a shorter
  // extension would put them out of range.
  ASSERT_GT(good.size(), 40u);

  struct Case {
    const char* name;
    std::size_t at;  // byte to patch, or the cut length when value is ~0
    std::uint32_t value;
  };
  // Marks a case that shortens the bytes; no patch in the table uses this value, so the two uses
  // cannot be confused.
  const std::uint32_t cut = ~0u;
  const Case cases[] = {
      {"unknown type", 0, 9},
      {"slot kind against the type", 4, 4},
      {"texture flag of 7", 16, 7},
      {"texture chunk of another type", 20, 0x7},
      {"texture chunk longer than the extension", 24, 0x7FFFFFF0},
      {"cut inside the type", 2, cut},
      {"cut inside the slots", 10, cut},
      {"cut inside the texture chunk", good.size() - 5, cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the good bytes, so only one thing is wrong at a time.
    Bytes bytes = good;
    if (c.value == cut) {
      // A cut at 2 ends inside the type word; a cut at 10 keeps the type and the first slot's kind
      // and ends two bytes into the slot's data.
      bytes.resize(c.at);
    } else {
      std::memcpy(bytes.data() + c.at, &c.value, 4);
    }
    EXPECT_EQ(ReadExtension(bytes), nullptr);
    worldtest::TakeWorldError();
  }
  // Both slots are intact here, and four more bytes follow. The reader must use up exactly the
  // length it was given, so the leftover word is an error.
  Bytes trailing = good;
  worldtest::PutU32(trailing, 0);
  EXPECT_EQ(ReadExtension(trailing), nullptr) << "bytes beyond both slots";
  worldtest::TakeWorldError();
  EXPECT_EQ(env->m_i32RefCount, 1) << "failed reads keep no reference";
}

TEST_F(MatFxTest, EnabledWordStreamsAndCopies) {
  GfxAtomic* atomic = GfxAtomicCreate();
  ASSERT_NE(atomic, nullptr);
  const std::int32_t offset = GfxAtomicGetPluginOffset(kGfxPluginMaterialEffects);
  ASSERT_GE(offset, 0);
  EXPECT_EQ(GfxMaterialEffectsAtomicIsEnabled(atomic), 0u);
  // A disabled atomic reports size 0, and an enabled one reports the single 4-byte word.
  EXPECT_EQ(GfxMaterialEffectsEnabledStreamGetSize(atomic, offset, 4), 0);
  GfxMaterialEffectsAtomicEnable(atomic, 1);
  EXPECT_EQ(GfxMaterialEffectsEnabledStreamGetSize(atomic, offset, 4), 4);
  GfxAtomic* copy = GfxAtomicClone(atomic);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GfxMaterialEffectsAtomicIsEnabled(copy), 1u);

  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_NE(GfxMaterialEffectsEnabledStreamWrite(writer, 4, atomic, offset, 4), nullptr);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  ASSERT_EQ(bytes.size(), 4u);

  GfxAtomic* fresh = GfxAtomicCreate();
  GfxStreamMemoryDescriptor source{bytes.data(), 4};
  GfxStream* reader = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  EXPECT_NE(GfxMaterialEffectsAtomicStreamRead(reader, 4, fresh, offset, 4), nullptr);
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(GfxMaterialEffectsAtomicIsEnabled(fresh), 1u);
  // Reading the word does more than store it: the atomic must also get the effects pipeline.
  EXPECT_EQ(fresh->m_pPipeline, GfxMaterialEffectsGetPipeline(1));

  // The first reader has used up the four bytes, so a new stream is opened over the same
  // descriptor.
  reader = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  EXPECT_EQ(GfxMaterialEffectsAtomicStreamRead(reader, 8, fresh, offset, 4), nullptr) << "length other than 4";
  GfxStreamClose(reader, nullptr);
  worldtest::TakeWorldError();

  GfxAtomicDestroy(fresh);
  GfxAtomicDestroy(copy);
  GfxAtomicDestroy(atomic);
}

}  // namespace
