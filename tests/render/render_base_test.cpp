// The texture registry's level and localisation records, its release, raster
// making and filter choice; sector animations and their bounds; the
// renderable base's Load head.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/stream.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "render/graphic.h"
#include "render/render_managers.h"
#include "render/renderable.h"
#include "render/sector_animation.h"
#include "render/texture_dictionary.h"
#include "render/texture_registry.h"
#include "tests/render/gfx_stream_callbacks.h"
#include "tests/support/kwn_writer.h"

namespace {

// The stand-in device has no image conversions: a texture raster of the
// image's size, and a copy that does nothing.
std::int32_t RegRasterFromImage(void*, void*, std::int32_t) { return 1; }

// Resolves every reference to one object.
class OneObjectReader : public CKReferenceReader {
 public:
  // Keeps the pointer without owning it, so the object must outlive each load that uses the
  // reader.
  explicit OneObjectReader(CKBase* object) : m_pObject(object) {}
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    // Any value but the null reference finds the object, so records may write an arbitrary number
    // such as 0 or 5 where they mean "the object".
    return ref == kKwnNullRef ? nullptr : m_pObject;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  CKBase* m_pObject;
};

// Starts an engine for each test and gives it a dictionary and a registry. Tests build a record in
// memory and load it through WithStream, or through LoadRegistry when the registry is the reader.
class RenderBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    // The order is fixed: initialise, attach the animation toolkit and its standard keyframes,
    // then open and start. A failed ASSERT leaves SetUp at once, so the engine can be left in any
    // of these states.
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    ASSERT_EQ(GfxAnimationToolkitAttach(), 1);
    ASSERT_EQ(GfxKeyframeRegisterStandard(), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    GfxEngineGetGlobals()->m_apfnStandardFunctions[kGfxStdImageFindRasterFormat] = &render_test::FindRasterFormatOfImageSize;
    GfxEngineGetGlobals()->m_apfnStandardFunctions[kGfxStdRasterFromImage] = &RegRasterFromImage;
    m_Dictionary.Load(nullptr, 99);
  }
  void TearDown() override {
    // The registry lets go of its textures before the dictionary goes, and both do so while the
    // engine is still running.
    m_Registry.Release();
    m_Dictionary.ReleaseData();
    // Three separate tests rather than an else chain: each step takes the engine down one state,
    // so the next test then applies. After a SetUp that stopped at "opened", only the close and
    // the term run.
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
  }

  static kwn::Bytes ImageChunk(std::int32_t width, std::int32_t height) {
    return render_test::ImageChunk(width, height);
  }

  struct Entry {
    std::string m_Name;
    std::uint8_t m_u8Create;
    std::uint32_t m_u32Addressing;
    std::uint32_t m_u32Filter;
  };
  // Layout: a 32-bit count; for each entry a 16-bit name length, the name without a terminator,
  // the create byte and six 32-bit words; last the dictionary reference. One entry named "picture"
  // takes 2 + 7 + 1 + 24 = 34 bytes, the whole record 4 + 34 + 4 = 42.
  static kwn::Bytes LevelRecord(const std::vector<Entry>& entries) {
    kwn::KwnBytes out;
    out.U32(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
      out.U16(static_cast<std::uint16_t>(e.m_Name.size())).Raw(e.m_Name.data(), e.m_Name.size()).U8(e.m_u8Create);
      out.U32(8).U32(4).U32(32).U32(0x500).U32(e.m_u32Addressing).U32(e.m_u32Filter);
    }
    out.U32(0);  // the dictionary reference
    return out.Take();
  }

  // Runs load on a memory stream over the record with a graphics stream under it.
  template <class Fn>
  std::int32_t WithStream(kwn::Bytes record, CKReferenceReader* reader, Fn load) {
    // Held by the fixture, so the bytes outlive the block and the stream that read them.
    m_Record = std::move(record);
    CKMemoryBlock block;
    block.Borrow(m_Record.data(), static_cast<std::int32_t>(m_Record.size()));
    CKMemoryStream stream;
    EXPECT_TRUE(stream.Open(&block, 0, 0));
    stream.SetReferenceHooks(reader, nullptr);
    GfxStreamCallbacks callbacks{};
    callbacks.m_pfnRead = &render_test::ReadFromStream;
    callbacks.m_pfnSkip = &render_test::SkipInStream;
    // The graphics stream has no data of its own: its callbacks work on the same memory stream.
    // Plain fields and engine chunks can therefore alternate in one record, each read going on
    // where the last one ended.
    callbacks.m_pUserData = &stream;
    GfxStream* gfx = GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
    stream.SetGfxStream(gfx);
    const std::int32_t result = load(&stream);
    // Detached before it is closed, so that the memory stream never points at a closed graphics
    // stream.
    stream.SetGfxStream(nullptr);
    GfxStreamClose(gfx, nullptr);
    stream.Close();
    return result;
  }
  // References in the record resolve to the fixture's dictionary unless the caller names another
  // object, which is how a test supplies one of the wrong kind.
  std::int32_t LoadRegistry(kwn::Bytes record, std::uint32_t mode, CKBase* referenced = nullptr) {
    OneObjectReader reader(referenced != nullptr ? referenced : &m_Dictionary);
    return WithStream(std::move(record), &reader, [&](CKStream* s) { return m_Registry.Load(s, mode); });
  }

  kwn::Bytes m_Record;
  CTextureDictionary m_Dictionary;
  CTextureRegistry m_Registry;
};

TEST_F(RenderBaseTest, LevelRecordMakesNamedTexturesAndLocalisationGivesTheRasterlessOneItsPicture) {
  // An own-list dictionary with no entries gives an empty engine dictionary.
  kwn::KwnBytes emptyList;
  emptyList.U8(0).U32(0);
  ASSERT_EQ(WithStream(emptyList.Take(), nullptr, [&](CKStream* s) { return m_Dictionary.Load(s, kModeLevel); }), 1);
  ASSERT_NE(m_Dictionary.GetDictionary(), nullptr);

  // The two entries differ in the create byte: "picture" has 0 and must come out without a raster,
  // "target" has 1 and must have one.
  ASSERT_EQ(LoadRegistry(LevelRecord({{"picture", 0, 3, 2}, {"target", 1, 1, 1}}), kModeLevel), 1);
  ASSERT_EQ(m_Registry.GetCount(), 2u);
  GfxTexture* picture = m_Dictionary.FindTexture("picture");
  ASSERT_NE(picture, nullptr);
  // 0x3302 is the filter 2 in the low byte, then 3 << 8 and 3 << 12 for the two addressing
  // directions. The mask leaves out whatever the upper half holds.
  EXPECT_EQ(picture->m_u32Sampling & 0xFFFF, 0x3302u) << "addressing 3 in U and V, filter 2";
  EXPECT_EQ(GfxTextureGetRaster(picture), nullptr);
  ASSERT_NE(m_Dictionary.FindTexture("target"), nullptr);
  EXPECT_NE(GfxTextureGetRaster(m_Dictionary.FindTexture("target")), nullptr);

  // Localisation: the known name gets a raster; an unknown one skips its pair.
  GfxTexDictionarySetCurrent(m_Dictionary.GetDictionary());
  kwn::KwnBytes loc;
  // The unknown name comes first on purpose: if its image were not skipped whole, the next name
  // would be read out of image bytes. The widths 4 and 8 tell which image reached the texture.
  loc.U32(2).ShortString("nowhere").Append(ImageChunk(4, 4)).ShortString("picture").Append(ImageChunk(8, 2));
  ASSERT_EQ(LoadRegistry(loc.Take(), kModeLevelLoc), 1);
  ASSERT_NE(GfxTextureGetRaster(picture), nullptr);
  EXPECT_EQ(GfxTextureGetRaster(picture)->m_i32Width, 8);
  EXPECT_EQ(picture->m_i32RefCount, 1) << "the lookup's reference is given back";
  // Reset before TearDown releases this dictionary, so that it does not stay the current one.
  GfxTexDictionarySetCurrent(nullptr);
}

TEST_F(RenderBaseTest, ReleaseLeavesAStillHeldTextureWithoutItsRaster) {
  kwn::KwnBytes emptyList;
  emptyList.U8(0).U32(0);
  WithStream(emptyList.Take(), nullptr, [&](CKStream* s) { return m_Dictionary.Load(s, kModeLevel); });
  ASSERT_EQ(LoadRegistry(LevelRecord({{"held", 1, 1, 2}}), kModeLevel), 1);
  // The extra reference keeps the texture alive through the registry's release, so its fields can
  // still be read below; the test gives it back at the end.
  GfxTexture* held = GfxTextureAddRef(m_Dictionary.FindTexture("held"));
  m_Registry.Release();
  EXPECT_EQ(m_Registry.GetCount(), 0u);
  EXPECT_EQ(held->m_pDictionary, nullptr);
  EXPECT_EQ(GfxTextureGetRaster(held), nullptr);
  GfxTextureRelease(held);
}

TEST_F(RenderBaseTest, CorruptRecordsFailTheLoad) {
  // Builds a one-entry record with the given name length; -1 is stored as 0xFFFF. The 160 zero
  // bytes after it would be ample for an entry with a short name.
  auto nameLength = [](std::int16_t length) {
    kwn::KwnBytes out;
    out.U32(1).U16(static_cast<std::uint16_t>(length));
    for (int i = 0; i < 40; ++i) out.U32(0);
    return out.Take();
  };
  kwn::KwnBytes tooMany;
  // Claims 1000 entries with only four bytes following.
  tooMany.U32(1000).U32(0);
  kwn::KwnBytes badImage;
  // The name is well formed and the chunk has the image type, but its content is a single word of
  // set bits, so the failure comes from the image itself.
  badImage.U32(1).ShortString("picture").U32(kGfxChunkImage).U32(4).U32(0x36003).U32(0xFFFFFFFF);
  struct Case {
    const char* m_szWhat;
    kwn::Bytes m_Record;
    std::uint32_t m_u32Mode;
  } cases[] = {
      {"name length -1", nameLength(-1), kModeLevel},
      {"name length 260", nameLength(260), kModeLevel},
      {"count beyond the bytes left", tooMany.Take(), kModeLevel},
      {"unreadable localised image", badImage.Take(), kModeLevelLoc},
  };
  for (Case& c : cases) EXPECT_EQ(LoadRegistry(std::move(c.m_Record), c.m_u32Mode), 0) << c.m_szWhat;
  EXPECT_EQ(m_Registry.GetCount(), 0u);

  // A dictionary reference to an object of another kind.
  CLightSet notADictionary;
  // The record is valid and the reference does resolve, so only the check of the object's kind can
  // refuse it.
  EXPECT_EQ(LoadRegistry(LevelRecord({{"a", 0, 1, 1}}), kModeLevel, &notADictionary), 0);
  EXPECT_EQ(m_Registry.GetCount(), 0u);
}

TEST_F(RenderBaseTest, FilterFollowsTheDeviceOptions) {
  // The directory of the process comes back after this test's own.
  struct KeepDirectory {
    // Declared before the test's own directory and so destroyed after it, also when an ASSERT
    // returns early: the previous pointer is the last one written.
    CKYellowPages* m_pPrevious = g_pYellowPages;
    ~KeepDirectory() { g_pYellowPages = m_pPrevious; }
  } keep;
  CKYellowPages pages;
  // Raw memory with the object constructed in place, which is why the end of the test calls the
  // destructor and FreeMemory itself.
  auto* graphic = static_cast<CKGraphic*>(AllocMemory(sizeof(CKGraphic)));
  new (graphic) CKGraphic();
  pages.m_pGraphic = graphic;
  GfxRaster* plain = GfxRasterCreate(4, 4, 32, GfxRasterTypeTexture);
  GfxRaster* mipmapped = GfxRasterCreate(4, 4, 32, GfxRasterTypeTexture | GfxRasterFormatMipmap);
  GfxTexture* texture = GfxTextureCreate(nullptr);
  // In these rows the plain raster follows bit 0 alone: filter 1 when clear, 2 when set. The
  // mipmapped raster does the same while bit 1 is clear (0x4 gives 1, 0x5 gives 2); with bit 1 set
  // it gets 5 for 0x2 and 6 for 0x7.
  struct Case {
    std::uint32_t m_u32Options;
    GfxRaster* m_pRaster;
    std::uint32_t m_u32Filter;
  } cases[] = {
      {0x0, plain, 1},     {0x1, plain, 2},     {0x7, plain, 2},     {0x2, mipmapped, 5},
      {0x7, mipmapped, 6}, {0x1, mipmapped, 2}, {0x4, mipmapped, 1}, {0x5, mipmapped, 2},
  };
  for (const Case& c : cases) {
    graphic->m_u32Options = c.m_u32Options;
    texture->m_pRaster = c.m_pRaster;
    CTextureRegistry::ChooseTextureFilter(texture);
    EXPECT_EQ(GfxTextureGetFilterMode(texture), c.m_u32Filter) << "options " << c.m_u32Options;
  }
  // Taken out before the release, because the raster belongs to the test, which destroys both
  // rasters itself.
  texture->m_pRaster = nullptr;
  GfxTextureRelease(texture);
  GfxRasterDestroy(plain);
  GfxRasterDestroy(mipmapped);
  graphic->~CKGraphic();
  FreeMemory(graphic);
}

TEST_F(RenderBaseTest, SectorAnimationKeepsBoundsAtTheEndOfTheEnlargedCustomData) {
  CAnimationManager manager;  // enlarges schemes 1 and 2 by 32 bytes
  // Made after the manager, so the scheme already has its enlarged custom data size.
  GfxAnimation* written = GfxAnimCreate(kGfxKeyframeTypeStandard, 2, 0, 1.0f);
  ASSERT_NE(written, nullptr);
  kwn::Bytes chunk;
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &render_test::AppendToBytes;
  callbacks.m_pUserData = &chunk;
  GfxStream* out = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  ASSERT_NE(GfxAnimStreamWrite(written, out), nullptr);
  GfxStreamClose(out, nullptr);
  GfxAnimDestroy(written);

  const float bounds[4] = {2.5f, 1.0f, 2.0f, 3.0f};  // radius, centre
  kwn::KwnBytes record;
  // Each animation is its engine chunk followed by 16 bytes of bounds; the same chunk serves for
  // both.
  record.U32(2).Append(chunk).Raw(bounds, 16).Append(chunk).Raw(bounds, 16);
  CSectorAnimation animations;
  ASSERT_EQ(WithStream(record.Take(), nullptr, [&](CKStream* s) { return animations.Load(s, kModeLevel); }), 1);
  ASSERT_EQ(animations.GetCount(), 2u);
  // The second animation is the one examined: it is right only if the first chunk and its bounds
  // were consumed exactly.
  GfxAnimation* animation = animations.GetAnimation(1);
  ASSERT_NE(animation, nullptr);
  ASSERT_EQ(animation->m_pScheme->m_i32CustomDataSize, 32);
  const auto* custom = static_cast<const std::uint8_t*>(animation->m_pCustomData);
  // The custom data is 32 bytes and the bounds fill the last 16, hence the offset 32 - 16 = 16.
  EXPECT_EQ(std::memcmp(custom + 16, bounds, 16), 0);
  const std::uint8_t zeros[16] = {};
  EXPECT_EQ(std::memcmp(custom, zeros, 16), 0) << "the first 16 bytes stay zero";
  EXPECT_EQ(animations.GetAnimation(2), nullptr);

  // A missing chunk fails the load and keeps nothing.
  kwn::KwnBytes cut;
  // Three zero words stand where the second chunk should begin. The first animation is good, so a
  // count of 0 shows that a partly read list is dropped as well.
  cut.U32(2).Append(chunk).Raw(bounds, 16).U32(0).U32(0).U32(0).Raw(bounds, 16);
  EXPECT_EQ(WithStream(cut.Take(), nullptr, [&](CKStream* s) { return animations.Load(s, kModeLevel); }), 0);
  EXPECT_EQ(animations.GetCount(), 0u);
  GfxAnimScheme* scheme = GfxAnimFindScheme(kGfxKeyframeTypeStandard);
  // The manager's enlargement is taken back, so that it does not add up with that of a later
  // manager.
  scheme->m_i32CustomDataSize -= kSectorAnimationExtraBytes;
}

TEST_F(RenderBaseTest, AnimationManagerResolvesEachEntryAndAnswersNoneOutOfRange) {
  CAnimationManager manager;
  CSectorAnimation sector;
  CLightSet other;
  struct Reader : CKReferenceReader {
    CKBase* m_apObjects[3];
    CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
      // The reference serves as an index into the table; anything from 3 up finds nothing.
      return ref < 3 ? m_apObjects[ref] : nullptr;
    }
    GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  } reader;
  reader.m_apObjects[0] = &sector;
  reader.m_apObjects[1] = &other;
  reader.m_apObjects[2] = nullptr;
  kwn::KwnBytes record;
  record.U32(3).U32(0).U32(1).U32(kKwnNullRef);
  ASSERT_EQ(WithStream(record.Take(), &reader, [&](CKStream* s) { return manager.Load(s, kModeLevel); }), 1);
  // Entries that resolve to nothing usable still count, so the others keep their positions.
  ASSERT_EQ(manager.GetCount(), 3u);
  EXPECT_EQ(manager.GetEntry(0), &sector);
  EXPECT_EQ(manager.GetEntry(1), nullptr) << "another kind stays null";
  EXPECT_EQ(manager.GetAnimation(0, 0), nullptr) << "an empty sector animation has none";
  EXPECT_EQ(manager.GetAnimation(7, 0), nullptr);
  // Both enlarged schemes get their size back; a type without a registered scheme is passed over.
  for (std::int32_t type : {1, 2})
    if (GfxAnimScheme* scheme = GfxAnimFindScheme(type)) scheme->m_i32CustomDataSize -= kSectorAnimationExtraBytes;
}

// A renderable that keeps the base bodies.
class PlainRenderable : public CKRenderable {
  K_CLASS(PlainRenderable, CKRenderable, kFamilyGraphics, 1900)
};

TEST_F(RenderBaseTest, RenderableBaseReadsItsHeadAndKeepsTheBaseBodies) {
  PlainRenderable parent;
  PlainRenderable renderable;
  // Set to something first, so that the null expected below proves the load clears it.
  renderable.m_pNextInPass = &parent;
  OneObjectReader reader(&parent);
  kwn::KwnBytes record;
  // Parent reference, light set reference, flags. The 5 resolves to the parent through the reader,
  // and the null reference leaves the light set empty.
  record.U32(5).U32(kKwnNullRef).U32(0x8B);
  ASSERT_EQ(WithStream(record.Take(), &reader, [&](CKStream* s) { return renderable.LoadBase(s, kModeLevel); }), 1);
  EXPECT_EQ(renderable.m_pParentRenderable, &parent);
  EXPECT_EQ(renderable.m_pLightSet, nullptr);
  EXPECT_EQ(renderable.m_u32RenderFlags, 0x8Bu);
  // 0x8B is 0x80 + 0x0B: the pass index is the 0x0B part, and the 0x80 bit does not count towards
  // it.
  EXPECT_EQ(renderable.GetPassIndex(), 11u);
  EXPECT_EQ(renderable.m_pNextInPass, nullptr);
  // Each starting value differs from the expected answer, so an output left unwritten would fail.
  std::uint8_t translucent = 9, alpha = 0, alphaTest = 9;
  std::uint32_t blend = 9;
  renderable.GetBlendSettings(&translucent, &alpha, &alphaTest, &blend);
  EXPECT_EQ(translucent, 0);
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(alphaTest, 0);
  EXPECT_EQ(blend, 0u);
  EXPECT_TRUE(renderable.IsKindOf(CKRenderable::kTypeId));
  EXPECT_EQ(CKRenderable::kTypeId, 2701u);
}

}  // namespace
