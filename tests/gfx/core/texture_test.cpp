#include "gfx/core/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "gfx/core/standin_device.h"

namespace {

constexpr std::int32_t kTexturePluginId = 0x7400;
// Set anew by each SetUp; tests use it to find the plugin's data inside a texture. -1 stands for
// not registered yet.
std::int32_t g_i32TexturePluginOffset = -1;
std::vector<std::int32_t> g_TextureDestructorCounts;  // the count each destructor saw

// Leaves 77 in the plugin's own data, so a test can tell that the constructor ran for a given
// texture.
void* TexturePluginConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<std::int32_t>(object, offset) = 77;
  return object;
}

void* TexturePluginDestruct(void* object, std::int32_t, std::int32_t) {
  g_TextureDestructorCounts.push_back(static_cast<GfxTexture*>(object)->m_i32RefCount);
  return object;
}

// Runs the engine's init, open and start itself instead of calling StartEngine, because the plugin
// is registered between init and open, before any texture exists.
struct TextureTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_TextureDestructorCounts.clear();
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
    g_i32TexturePluginOffset =
        GfxTextureRegisterPlugin(4, kTexturePluginId, TexturePluginConstruct, TexturePluginDestruct, nullptr);
    // The plugin's data must lie behind the texture's own fields. A negative offset from a failed
    // registration is caught here too.
    ASSERT_GE(g_i32TexturePluginOffset, static_cast<std::int32_t>(sizeof(GfxTexture)));
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    gfxtest::TakeError();
  }

  // A texture with a raster of its own, named, in dictionary (or none).
  static GfxTexture* Named(const char* name, GfxTexDictionary* dictionary) {
    GfxTexture* texture = GfxTextureCreate(GfxRasterCreate(4, 4, 32, GfxRasterTypeTexture));
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_NE(texture, nullptr);
    GfxTextureSetName(texture, name);
    // The texture still has its single reference afterwards. Either a release by the test or the
    // end of the dictionary uses it up, so a test must not do both without adding a reference.
    if (dictionary != nullptr) GfxTexDictionaryAddTexture(dictionary, texture);
    return texture;
  }
};

TEST_F(TextureTest, CreateGivesOneReferenceDefaultSamplingAndRunsPlugins) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->m_i32RefCount, 1);
  EXPECT_EQ(texture->m_u32Sampling, kGfxTextureDefaultSampling);
  EXPECT_EQ(GfxTextureGetFilterMode(texture), kGfxTextureFilterNearest);
  EXPECT_EQ(GfxTextureGetAddressingU(texture), kGfxTextureAddressWrap);
  EXPECT_EQ(GfxTextureGetAddressingV(texture), kGfxTextureAddressWrap);
  EXPECT_EQ(texture->m_pDictionary, nullptr);
  EXPECT_STREQ(texture->m_szName, "");
  EXPECT_STREQ(texture->m_szMaskName, "");
  EXPECT_EQ(*GfxPluginData<std::int32_t>(texture, g_i32TexturePluginOffset), 77);
  // The setters return the texture, so they nest: the inner call sets the filter first, then the
  // outer one sets V.
  GfxTextureSetAddressingV(GfxTextureSetFilterMode(texture, kGfxTextureFilterLinearMipLinear),
                           kGfxTextureAddressClamp);
  // Filter and addressing modes share one packed word, so comparing all of it also shows that
  // neither setter disturbed the other fields.
  EXPECT_EQ(texture->m_u32Sampling, 0x3106u);
  GfxTextureRelease(texture);
  EXPECT_EQ(g_TextureDestructorCounts, std::vector<std::int32_t>{1})
      << "plugin destructors see the count as it was before the last release";
}

TEST_F(TextureTest, NamesOf32CharactersOrMoreAreCut) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  // The name buffer has 32 bytes including the terminating null, so 31 characters are the longest
  // that fit.
  const std::string exact(31, 'a');
  GfxTextureSetName(texture, exact.c_str());
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorNone) << "31 characters fit";
  const std::string forty = "0123456789012345678901234567890123456789";
  GfxTextureSetName(texture, forty.c_str());
  EXPECT_EQ(std::string(texture->m_szName), forty.substr(0, 31));
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorNameTooLong);
  // 32 characters are the shortest name that is cut, by a single character.
  GfxTextureSetMaskName(texture, std::string(32, 'm').c_str());
  EXPECT_EQ(std::string(texture->m_szMaskName), std::string(31, 'm'));
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorNameTooLong);
  GfxTextureRelease(texture);
}

TEST_F(TextureTest, ReadFindsByNameIgnoringCaseAndCountsReferences) {
  GfxTexDictionary* current = GfxTexDictionaryGetCurrent();
  ASSERT_NE(current, nullptr) << "the module opens with a default dictionary made current";
  GfxTexture* rock = Named("ROCK", current);
  // Counted after rock got its raster, so the drop by one at the end is that raster.
  const std::int32_t rastersBefore = GfxStandInDeviceLiveRasters();

  EXPECT_EQ(GfxTextureRead("rock", nullptr), rock);
  // The mask name differs from the texture's own and does not matter: a texture already in the
  // dictionary is found by its name alone.
  EXPECT_EQ(GfxTextureRead("Rock", "mask"), rock);
  EXPECT_EQ(rock->m_i32RefCount, 3);
  EXPECT_EQ(gfxtest::TakeError().m_i32Code, kGfxErrorNone);

  GfxTextureRelease(rock);
  GfxTextureRelease(rock);
  // The count went from 3 to 1. Finding a texture adds no reference, unlike reading it, so the
  // next release is still the last one and rock must not be used after it.
  EXPECT_EQ(GfxTexDictionaryFindTexture(current, "rock"), rock) << "still alive after two of three releases";
  EXPECT_EQ(GfxStandInDeviceLiveRasters(), rastersBefore);
  GfxTextureRelease(rock);
  EXPECT_EQ(GfxTexDictionaryFindTexture(current, "rock"), nullptr) << "the last release takes it out";
  EXPECT_EQ(GfxStandInDeviceLiveRasters(), rastersBefore - 1) << "and destroys its raster";
}

TEST_F(TextureTest, FindIsCaseBlindOnlyForLetters) {
  GfxTexDictionary* dictionary = GfxTexDictionaryGetCurrent();
  GfxTexture* first = Named("wall_01", dictionary);
  // Names that differ just in case may both be added; the dictionary does not refuse or replace
  // the earlier one.
  GfxTexture* second = Named("Wall_01", dictionary);
  EXPECT_EQ(GfxTexDictionaryFindTexture(dictionary, "WALL_01"), second) << "the one added last is found";
  // One character short or one too many is no match: names are compared over their whole length.
  EXPECT_EQ(GfxTexDictionaryFindTexture(dictionary, "wall_0"), nullptr);
  EXPECT_EQ(GfxTexDictionaryFindTexture(dictionary, "wall_01x"), nullptr);
  Named("[x]", dictionary);
  // '[' is 0x5B and '{' is 0x7B. They are 0x20 apart, just like 'A' and 'a', so folding by that
  // bit without a range check would make them equal.
  EXPECT_EQ(GfxTexDictionaryFindTexture(dictionary, "{x}"), nullptr) << "only a-z fold, not the signs beside them";
  // Removal unlinks the texture but releases nothing, so second stays valid and the test has to
  // release it. The other two are left to the dictionary.
  GfxTexDictionaryRemoveTexture(second);
  EXPECT_EQ(GfxTexDictionaryFindTexture(dictionary, "wall_01"), first);
  EXPECT_EQ(second->m_pDictionary, nullptr);
  GfxTextureRelease(second);
  (void)first;
}

TEST_F(TextureTest, TextureNeitherFoundNorReadableRecordsItsCode) {
  EXPECT_EQ(GfxTextureRead("nowhere", nullptr), nullptr)
      << "no image format is registered, so nothing outside a dictionary is found";
  const GfxError error = gfxtest::TakeError();
  EXPECT_EQ(error.m_i32Module, kGfxErrorModuleCore);
  EXPECT_EQ(error.m_i32Code, kGfxErrorTextureNotFound);
}

// Replaces the reading of image files: it makes a texture without a raster, ignores the mask and
// touches no dictionary. Any membership seen after a read is therefore the work of GfxTextureRead.
GfxTexture* ReadBlank(const char* name, const char*) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  if (texture != nullptr) GfxTextureSetName(texture, name);
  return texture;
}

TEST_F(TextureTest, WithoutACurrentDictionaryEveryDictionaryIsSearched) {
  GfxTexDictionary* other = GfxTexDictionaryCreate();
  GfxTexture* stone = Named("stone", other);
  // With none current, the stone in other can be found just by going through all dictionaries, and
  // the read still adds a reference.
  GfxTexDictionarySetCurrent(nullptr);
  EXPECT_EQ(GfxTextureRead("STONE", nullptr), stone);
  EXPECT_EQ(stone->m_i32RefCount, 2);

  GfxTextureSetReadFunction(ReadBlank);
  GfxTexture* fresh = GfxTextureRead("fresh", nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->m_pDictionary, nullptr) << "a texture read without a current dictionary joins none";
  EXPECT_EQ(fresh->m_i32RefCount, 1);
  GfxTextureRelease(fresh);

  GfxTexDictionarySetCurrent(other);
  GfxTexture* joined = GfxTextureRead("joined", nullptr);
  EXPECT_EQ(joined->m_pDictionary, other);
  EXPECT_EQ(GfxTexDictionaryCountTextures(other), 2);
  // Gives back the reference from the read, 2 to 1. Destroying other then releases the last one of
  // stone, along with the single reference of joined.
  GfxTextureRelease(stone);
  GfxTexDictionaryDestroy(other);
  EXPECT_EQ(GfxTexDictionaryGetCurrent(), nullptr) << "destroying the current dictionary leaves none current";
}

TEST_F(TextureTest, AddingMovesATextureBetweenDictionaries) {
  GfxTexDictionary* a = GfxTexDictionaryCreate();
  GfxTexDictionary* b = GfxTexDictionaryCreate();
  GfxTexture* texture = Named("moving", a);
  // Added without removing it from a first: the add itself unlinks the texture from its old
  // dictionary.
  GfxTexDictionaryAddTexture(b, texture);
  EXPECT_EQ(texture->m_pDictionary, b);
  EXPECT_EQ(GfxTexDictionaryCountTextures(a), 0);
  EXPECT_EQ(GfxTexDictionaryCountTextures(b), 1);
  EXPECT_EQ(texture->m_i32RefCount, 1) << "membership adds no reference";
  GfxTexDictionaryAddTexture(b, texture);
  EXPECT_EQ(GfxTexDictionaryCountTextures(b), 1) << "added again, it is still linked once";
  GfxTexDictionaryDestroy(a);
  // The texture's single reference goes with b, so the test does not release it.
  GfxTexDictionaryDestroy(b);
}

TEST_F(TextureTest, DestroyingADictionaryReleasesOneReferenceOfEach) {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  GfxTexture* once = Named("once", dictionary);
  GfxTexture* shared = Named("shared", dictionary);
  GfxTextureAddRef(shared);
  const std::int32_t rasters = GfxStandInDeviceLiveRasters();
  (void)once;
  // once goes from 1 to 0 and is destroyed with its raster, so its pointer is invalid from here
  // on. shared goes from 2 to 1 and lives on.
  GfxTexDictionaryDestroy(dictionary);
  EXPECT_EQ(GfxStandInDeviceLiveRasters(), rasters - 1);
  EXPECT_EQ(shared->m_i32RefCount, 1);
  EXPECT_EQ(shared->m_pDictionary, nullptr) << "a texture that outlives its dictionary no longer points at it";
  GfxTextureRelease(shared);
}

struct ForAllLog {
  std::vector<std::string> m_Names;
  std::string m_StopAt;
};

// Copies the name before the release, which may destroy the texture. The pointer returned may then
// no longer be valid, so the walk can take it only as a sign to go on.
GfxTexture* ReleaseAndLog(GfxTexture* texture, void* data) {
  auto* log = static_cast<ForAllLog*>(data);
  log->m_Names.emplace_back(texture->m_szName);
  // Stops before the release, so the texture named by m_StopAt is logged but kept.
  if (log->m_Names.back() == log->m_StopAt) return nullptr;
  GfxTextureRelease(texture);
  return texture;
}

TEST_F(TextureTest, ForAllTexturesMayReleaseAndStopsAtNull) {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  for (const char* name : {"a", "b", "c", "d"}) Named(name, dictionary);
  ForAllLog log{{}, "b"};
  // The callback destroys the texture it is given, so the walk must know the next one before it
  // calls. Here d and c are destroyed, b ends the walk, and a is not visited, which leaves two.
  GfxTexDictionaryForAllTextures(dictionary, ReleaseAndLog, &log);
  EXPECT_EQ(log.m_Names, (std::vector<std::string>{"d", "c", "b"})) << "most recently added first, up to a null";
  EXPECT_EQ(GfxTexDictionaryCountTextures(dictionary), 2);
  GfxTexDictionaryDestroy(dictionary);
}

TEST_F(TextureTest, SetRasterGoesThroughTheDevice) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxRaster* raster = GfxRasterCreate(2, 2, 32, GfxRasterTypeTexture);
  EXPECT_EQ(GfxTextureSetRaster(texture, raster), texture);
  EXPECT_EQ(GfxTextureGetRaster(texture), raster);
  // Detaching the raster does not destroy it: the same raster is attached again below.
  EXPECT_EQ(GfxTextureSetRaster(texture, nullptr), texture);
  EXPECT_EQ(GfxTextureGetRaster(texture), nullptr);
  GfxStandInDeviceRefuseStandardFunction(kGfxStdTextureSetRaster, true);
  EXPECT_EQ(GfxTextureSetRaster(texture, raster), nullptr);
  // Lifted again so that the raster can be attached once more; the release of the texture then
  // destroys both.
  GfxStandInDeviceRefuseStandardFunction(kGfxStdTextureSetRaster, false);
  GfxTextureSetRaster(texture, raster);
  GfxTextureRelease(texture);
}

TEST_F(TextureTest, MipmapFlagsStartOff) {
  // Read before any setter has run. The functions take no texture, so the flags hold for the
  // module as a whole and affect the reads that follow.
  EXPECT_EQ(GfxTextureGetMipmapping(), 0);
  EXPECT_EQ(GfxTextureGetAutoMipmapping(), 0);
  GfxTextureSetMipmapping(1);
  GfxTextureSetAutoMipmapping(1);
  EXPECT_EQ(GfxTextureGetMipmapping(), 1);
  EXPECT_EQ(GfxTextureGetAutoMipmapping(), 1);
}

TEST_F(TextureTest, StopReleasesTheDefaultDictionaryAndItsTextures) {
  GfxTexDictionary* current = GfxTexDictionaryGetCurrent();
  Named("left", current);
  Named("behind", current);
  // Both textures have one reference and nobody else holds them, so releasing the default
  // dictionary's members must bring the live rasters to 0.
  GfxEngineStop();
  EXPECT_EQ(GfxStandInDeviceLiveRasters(), 0) << "the textures of the default dictionary went with it";
  EXPECT_EQ(GfxTexDictionaryGetCurrent(), nullptr);
  EXPECT_EQ(GfxTextureCreate(nullptr), nullptr) << "no texture while the module is closed";
}

TEST(TextureMipLevelNameTest, AppendsTheLevelDigit) {
  struct Case {
    const char* m_pszName;
    const char* m_pszMask;
    // An int rather than a byte, so that the failure messages print the level as a number and not
    // as a character.
    int m_iLevel;
    const char* m_pszExpectedName;
    const char* m_pszExpectedMask;
  };
  // The level is written as one hexadecimal digit after an "m": 10 gives "ma" and 15 gives "mf".
  // Level 0 and levels from 16 up, here 16 and 255, leave the names alone, and an empty mask name
  // stays empty.
  const Case cases[] = {
      {"wall", "", 10, "wallma", ""},         {"wall", "", 0, "wall", ""},
      {"wall", "", 16, "wall", ""},           {"wall", "wmask", 1, "wallm1", "wmaskm1"},
      {"rock", "", 15, "rockmf", ""},         {"rock", "r", 255, "rock", "r"},
  };
  for (const Case& c : cases) {
    // The function edits the names in place, so each case gets fresh buffers with room for the two
    // added characters.
    char name[kGfxTextureNameBufferSize];
    char mask[kGfxTextureNameBufferSize];
    std::strcpy(name, c.m_pszName);
    std::strcpy(mask, c.m_pszMask);
    // The result is 1 even for the levels that change nothing, so the return value does not tell
    // whether a suffix was added.
    EXPECT_EQ(GfxTextureMipLevelName(name, mask, static_cast<std::uint8_t>(c.m_iLevel), 0), 1);
    EXPECT_STREQ(name, c.m_pszExpectedName) << "level " << c.m_iLevel;
    EXPECT_STREQ(mask, c.m_pszExpectedMask) << "level " << c.m_iLevel;
  }
}

}  // namespace
