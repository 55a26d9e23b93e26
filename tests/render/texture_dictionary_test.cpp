// The texture dictionary's Load record (own list and dictionary chunk), its
// refusal of corrupt records, the mip-map name rule and the name lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/stream.h"
#include "core/io/stream_memory.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "render/texture_dictionary.h"
#include "render/viewport.h"
#include "tests/render/gfx_stream_callbacks.h"
#include "tests/support/kwn_writer.h"

namespace {

// The stand-in device has no image conversions; these two stand for the
// driver's: a 32-bit texture raster of the image's size, and a copy that
// records the red of the image's first pixel in call order.
std::vector<int> g_texDictCopiedTags;
// Logs the first byte of the image's pixels and reports success without copying anything. The log
// shows which image went into which raster and in what order.
std::int32_t TexDictRasterFromImage(void*, void* in, std::int32_t) {
  g_texDictCopiedTags.push_back(static_cast<const GfxImage*>(in)->m_pPixels[0]);
  return 1;
}

// One row of an own-list record before it is written out. An empty image leaves the entry with
// only its fixed fields.
struct TexDictEntry {
  std::string m_Name;
  std::uint32_t m_u32U = 1;
  std::uint32_t m_u32V = 1;
  kwn::Bytes m_Image;  // the chunk after the fixed fields (may be empty)
};

class TextureDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    // The two functions are put in after the engine has started, so that nothing the start writes
    // into the table can replace them.
    GfxEngineGetGlobals()->m_apfnStandardFunctions[kGfxStdImageFindRasterFormat] = &render_test::FindRasterFormatOfImageSize;
    GfxEngineGetGlobals()->m_apfnStandardFunctions[kGfxStdRasterFromImage] = &TexDictRasterFromImage;
    // The log is a global and would otherwise carry the tags of an earlier test.
    g_texDictCopiedTags.clear();
  }
  void TearDown() override {
    // The textures and rasters have to go while the engine is still running.
    m_Dictionary.ReleaseData();
    // Each call takes the engine one state down, and the next test looks at the state reached.
    // After a SetUp that failed halfway only the steps really taken are undone.
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
  }

  // A 32-bit image chunk whose pixel (0, 0) has red `tag`.
  static kwn::Bytes ImageChunk(std::int32_t width, std::int32_t height, std::uint8_t tag) {
    return render_test::ImageChunk(width, height, tag);
  }

  // Writes a kind byte of 0, a 32-bit count, and for each entry a 32-byte name, three words and
  // the image chunk. An entry's fixed part is therefore 44 bytes and the first one starts at
  // offset 5; the corrupt records rely on these offsets.
  static kwn::Bytes OwnList(const std::vector<TexDictEntry>& entries) {
    kwn::KwnBytes out;
    out.U8(0).U32(static_cast<std::uint32_t>(entries.size()));
    for (const TexDictEntry& entry : entries) {
      char name[32] = {};
      // A name of 32 characters or more fills the field and leaves no terminator; a shorter one is
      // padded with zeros.
      std::memcpy(name, entry.m_Name.data(), std::min<std::size_t>(entry.m_Name.size(), sizeof name));
      out.Raw(name, sizeof name).U32(0).U32(entry.m_u32U).U32(entry.m_u32V).Append(entry.m_Image);
    }
    return out.Take();
  }

  // Loads the record from a memory stream with a graphics stream under it;
  // *end receives the stream position after the load.
  std::int32_t Load(kwn::Bytes record, std::uint32_t mode = kModeLevel, std::int32_t* end = nullptr) {
    // The block only borrows the bytes, so the record is kept in a member that outlives the
    // stream.
    m_Record = std::move(record);
    CKMemoryBlock block;
    block.Borrow(m_Record.data(), static_cast<std::int32_t>(m_Record.size()));
    CKMemoryStream stream;
    EXPECT_TRUE(stream.Open(&block, 0, 0));
    GfxStreamCallbacks callbacks{};
    // The graphics stream reads through the same memory stream, so chunk reads and plain reads
    // share one position and Tell covers both.
    callbacks.m_pfnRead = &render_test::ReadFromStream;
    callbacks.m_pfnSkip = &render_test::SkipInStream;
    callbacks.m_pUserData = &stream;
    GfxStream* gfx = GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
    stream.SetGfxStream(gfx);
    const std::int32_t result = m_Dictionary.Load(&stream, mode);
    if (end) *end = stream.Tell();
    // The graphics stream is taken off the memory stream before it is closed, so no pointer to a
    // closed stream is left there.
    stream.SetGfxStream(nullptr);
    GfxStreamClose(gfx, nullptr);
    stream.Close();
    return result;
  }

  std::vector<std::string> TextureNames() const {
    std::vector<std::string> names;
    // A missing dictionary and an empty one both give an empty list; tests that care about the
    // difference check the pointer too.
    if (m_Dictionary.GetDictionary() == nullptr) return names;
    GfxTexDictionaryForAllTextures(
        m_Dictionary.GetDictionary(),
        [](GfxTexture* texture, void* data) {
          // The walk visits the newest texture first, so each name goes in at the front to bring
          // back the order of adding.
          static_cast<std::vector<std::string>*>(data)->insert(static_cast<std::vector<std::string>*>(data)->begin(),
                                                               GfxTextureGetName(texture));
          return texture;
        },
        &names);
    return names;  // in the order the textures were added
  }

  kwn::Bytes m_Record;
  CTextureDictionary m_Dictionary;
};

TEST_F(TextureDictionaryTest, OwnListMakesNamedTexturesWithTheirAddressingInFileOrder) {
  // 31 characters plus the terminator are the most that a 32-byte name field holds.
  const std::string longest(31, 'n');
  ASSERT_EQ(Load(OwnList({{"HUD_icon", 3, 2, ImageChunk(16, 8, 7)}, {longest, 1, 4, ImageChunk(4, 4, 9)}})), 1);
  ASSERT_NE(m_Dictionary.GetDictionary(), nullptr);
  EXPECT_EQ(TextureNames(), (std::vector<std::string>{"HUD_icon", longest}));
  EXPECT_EQ(g_texDictCopiedTags, (std::vector<int>{7, 9})) << "each raster is filled from its own image";
  EXPECT_EQ(GfxTexDictionaryGetCurrent(), nullptr) << "no dictionary is current after a load";

  // The lookup ignores case: the record says HUD_icon.
  GfxTexture* hud = m_Dictionary.FindTexture("hud_ICON");
  ASSERT_NE(hud, nullptr);
  // Without a graphics manager no device option is on: nearest filtering.
  EXPECT_EQ(hud->m_u32Sampling, kGfxTextureFilterNearest | (3u << 8) | (2u << 12));
  ASSERT_NE(GfxTextureGetRaster(hud), nullptr);
  EXPECT_EQ(GfxTextureGetRaster(hud)->m_i32Width, 16);
  EXPECT_EQ(GfxTextureGetRaster(hud)->m_i32Height, 8);
  // The filter sits in the low byte, the U addressing from bit 8 and the V addressing from bit 12.
  // Here 1 and 4 give 0x4100 on top of the filter; for the first texture 3 and 2 give 0x2300.
  EXPECT_EQ(m_Dictionary.FindTexture(longest.c_str())->m_u32Sampling, kGfxTextureFilterNearest | (1u << 8) | (4u << 12));

  m_Dictionary.ReleaseData();
  EXPECT_EQ(m_Dictionary.GetDictionary(), nullptr);
}

TEST_F(TextureDictionaryTest, EmptyListGivesAnEmptyDictionaryAndOtherModesReadNothing) {
  ASSERT_EQ(Load(OwnList({})), 1);
  // An empty list still makes a dictionary, unlike a record whose dictionary chunk is missing.
  ASSERT_NE(m_Dictionary.GetDictionary(), nullptr);
  EXPECT_EQ(GfxTexDictionaryCountTextures(m_Dictionary.GetDictionary()), 0);

  // Starting at -1 shows that the position was really written, since the expected answer is 0.
  std::int32_t end = -1;
  EXPECT_EQ(Load(OwnList({{"a", 1, 1, ImageChunk(4, 4, 1)}}), kModeGameFile, &end), 1);
  EXPECT_EQ(end, 0) << "mode 1 reads nothing";
}

TEST_F(TextureDictionaryTest, DictionaryKindWithoutItsChunkLeavesNoDictionary) {
  kwn::KwnBytes record;
  // Kind 1 asks for a dictionary chunk instead of an own list. Not finding one is no failure: the
  // load answers 1 and leaves the dictionary null.
  record.U8(1).Append(ImageChunk(4, 4, 1));  // a chunk of another type only
  EXPECT_EQ(Load(record.Take()), 1);
  EXPECT_EQ(m_Dictionary.GetDictionary(), nullptr);
}

// Corrupt tables: what the load answers and which textures survive.
TEST_F(TextureDictionaryTest, CorruptRecordsFailTheirLoadOrDropTheirEntry) {
  const kwn::Bytes good = ImageChunk(4, 4, 1);
  kwn::Bytes badDepth = ImageChunk(4, 4, 2);
  badDepth[24 + 8] = 7;  // depth field of the struct payload: not an image depth
  kwn::Bytes overlong = ImageChunk(4, 4, 3);
  overlong[4] = 0xF0;  // image chunk size far past the record
  // The kind byte is followed by only two of the count's four bytes.
  const kwn::Bytes truncatedCount = {0, 1, 0};
  kwn::Bytes countTooLarge = OwnList({{"a", 1, 1, good}});
  // Byte 1 is the low byte of the count, so the record now announces 200 entries and holds one.
  countTooLarge[1] = 200;
  kwn::Bytes unterminated = OwnList({{"a", 1, 1, good}, {"b", 1, 1, good}});
  // 5 bytes of header, 44 fixed bytes and the image of entry 1 come before the name of entry 2.
  std::memset(unterminated.data() + 5 + 44 + good.size(), 'x', 32);  // entry 2's name fills its 32 bytes
  kwn::Bytes cutEntry = OwnList({{"a", 1, 1, good}, {"b", 1, 1, {}}});
  // Entry 2 is 44 bytes without an image. Cut by 6 it keeps 38: the name, the first word and two
  // bytes of the U word.
  cutEntry.resize(cutEntry.size() - 6);  // entry 2 stops inside its addressing words

  struct Case {
    const char* m_Label;
    kwn::Bytes m_Record;
    std::int32_t m_i32Result;
    std::vector<std::string> m_Names;
  };
  // The load answers 0 when the record can no longer be followed, and textures made before that
  // point stay. An image that cannot be read but whose chunk can be skipped costs only its own
  // entry, so the entry behind it is still loaded.
  const Case cases[] = {
      {"count cut off", truncatedCount, 0, {}},
      {"count beyond the record", countTooLarge, 0, {}},
      {"name without terminator", unterminated, 0, {"a"}},
      {"entry cut off", cutEntry, 0, {"a"}},
      {"last image chunk missing", OwnList({{"a", 1, 1, good}, {"b", 1, 1, {}}}), 1, {"a"}},
      {"unreadable image, next entry kept", OwnList({{"a", 1, 1, badDepth}, {"b", 1, 1, good}}), 1, {"b"}},
      {"image chunk past the end", OwnList({{"a", 1, 1, good}, {"b", 1, 1, overlong}}), 0, {"a"}},
  };
  // The same dictionary object is loaded again for each row, so the names also show that a load
  // replaces what the row before left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_Label);
    EXPECT_EQ(Load(c.m_Record), c.m_i32Result);
    EXPECT_EQ(TextureNames(), c.m_Names);
    EXPECT_EQ(GfxTexDictionaryGetCurrent(), nullptr);
  }
}

TEST_F(TextureDictionaryTest, MipmapRuleFollowsSuffixesAndPrefixes) {
  const struct {
    const char* m_Name;
    // The mark alone does not decide: =64x64 and =XL turn mip-maps off while =big does not, and
    // @2o does while @2x=aa and @big do not. An empty name wants them.
    bool m_bWants;
  } cases[] = {
      {"HUD_life", false},       {"bkg_sky", false},  {"ico_x", false},         {"rock", true},
      {"wall=64x64", false},     {"wall=big", true},  {"wall@2o", false},       {"wall@2x=aa", true},
      {"wall@big", true},        {"Wall=XL", false},  {"", true},              {"npc", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CTextureDictionary::TextureNameWantsMipmaps(c.m_Name), c.m_bWants) << "name '" << c.m_Name << "'";
}

TEST_F(TextureDictionaryTest, LoadTextureByNameRefusesFilePartsOf32Characters) {
  GfxTexDictionary* current = GfxTexDictionaryCreate();
  ASSERT_NE(current, nullptr);
  GfxTexture* texture = GfxTextureCreate(nullptr);
  ASSERT_NE(texture, nullptr);
  const std::string longest(31, 't');
  GfxTextureSetName(texture, longest.c_str());
  GfxTexDictionaryAddTexture(current, texture);
  // The texture is placed in the current dictionary by hand, so the name can be answered from
  // memory.
  GfxTexDictionarySetCurrent(current);

  GfxTexture* found = CTextureDictionary::LoadTextureByName(longest.c_str());
  EXPECT_EQ(found, texture);
  // One reference comes from the creation and one from the lookup, which is why the test releases
  // what it found.
  EXPECT_EQ(texture->m_i32RefCount, 2) << "the caller holds one more reference";
  if (found) GfxTextureRelease(found);
  // The file part after the directory is 31 + 1 = 32 characters, one more than a name field can
  // hold with its terminator.
  EXPECT_EQ(CTextureDictionary::LoadTextureByName((std::string("dir\\") + longest + "t").c_str()), nullptr);
  EXPECT_EQ(CTextureDictionary::LoadTextureByName(nullptr), nullptr);
  // The dictionary stops being the current one before it is destroyed, so no global points at
  // freed memory.
  GfxTexDictionarySetCurrent(nullptr);
  GfxTexDictionaryDestroy(current);
}

TEST(ScreenRasterFormat, FollowsTheFrameBufferDepthAndTheAlphaWish) {
  struct Case {
    std::int32_t m_i32Depth;
    std::uint32_t m_u32WithAlpha;
    std::uint32_t m_u32Without;
  };
  // Only depths 16 and 32 have a format of their own for alpha: 0x300 instead of 0x200, and 0x500
  // instead of 0x600. Depth 15 has no format and gives 0.
  const Case cases[] = {{4, 0x4000, 0x4000}, {8, 0x2000, 0x2000}, {16, 0x300, 0x200},
                        {24, 0x600, 0x600},  {32, 0x500, 0x600},  {15, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(CTextureDictionary::ScreenRasterFormatForDepth(c.m_i32Depth, 1), c.m_u32WithAlpha) << c.m_i32Depth;
    EXPECT_EQ(CTextureDictionary::ScreenRasterFormatForDepth(c.m_i32Depth, 0), c.m_u32Without) << c.m_i32Depth;
    // The wish is compared with 1, not tested for being non-zero, so 2 gives the format without
    // alpha.
    EXPECT_EQ(CTextureDictionary::ScreenRasterFormatForDepth(c.m_i32Depth, 2), c.m_u32Without) << "only 1 asks for alpha";
  }

  // Through the viewport: its frame-buffer raster, or none.
  InitEngineOnce();
  CKViewport viewport;
  GfxRaster frame{};
  frame.m_i32Depth = 32;
  g_pYellowPages->m_pViewport = &viewport;
  EXPECT_EQ(CTextureDictionary::GetScreenRasterFormat(1), 0u) << "no frame buffer";
  viewport.m_pFrameRaster = &frame;
  EXPECT_EQ(CTextureDictionary::GetScreenRasterFormat(1), 0x500u);
  EXPECT_EQ(CTextureDictionary::GetScreenRasterFormat(0), 0x600u);
  // Without a viewport the answer is 0 again, the same as for a viewport without a frame raster.
  g_pYellowPages->m_pViewport = nullptr;
  EXPECT_EQ(CTextureDictionary::GetScreenRasterFormat(1), 0u);
  viewport.m_pFrameRaster = nullptr;  // the test's own raster: the viewport must not destroy it
}

}  // namespace
