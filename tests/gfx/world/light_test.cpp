/*
 * Checks lights through their create, set, get and stream calls, and through chunk bytes built by
 * hand. LightTestChunk makes a chunk whose struct size, version and type word can be set to odd
 * values, LightTestRead turns bytes into a light or null, and the tests compare that light with
 * what went in. The round-trip tests take their bytes from GfxLightStreamWrite instead. The plugin
 * test has its own fixture, because its callbacks must be registered before the engine opens;
 * SetUp hands the plugin's offset to the test through a global.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/stream.h"
#include "gfx/world/light.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

using worldtest::Bytes;

struct LightTest : worldtest::WorldFixture {};

// Copies the float's bits into an integer with memcpy, since reading them through a cast pointer
// would break the aliasing rules.
void LightTestPutFloat(Bytes& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  worldtest::PutU32(out, bits);
}

// A light chunk with a struct of the given size (the first 24 bytes as
// written, the rest zero) and an empty extension chunk.
Bytes LightTestChunk(std::uint32_t structSize, std::uint32_t structVersion, float red, float green, float blue,
                     std::uint32_t typeAndFlags) {
  // Six 4-byte words make the full 24 bytes: radius, red, green, blue, minus the cosine of the
  // cone angle, then the type in the upper 16 bits and the flags in the lower 16.
  Bytes payload;
  LightTestPutFloat(payload, 7.5f);
  LightTestPutFloat(payload, red);
  LightTestPutFloat(payload, green);
  LightTestPutFloat(payload, blue);
  LightTestPutFloat(payload, -0.5f);
  worldtest::PutU32(payload, typeAndFlags);
  // A size above 24 pads with zeros, while a smaller one cuts fields off the end: 20 drops the
  // type-and-flags word.
  payload.resize(structSize, 0);
  Bytes out;
  // The outer size covers two inner 12-byte headers besides the struct, those of the struct and
  // the empty extension, hence the 24.
  worldtest::PutHeader(out, kGfxChunkLight, structSize + 24);
  // The struct header is written word by word so that its stamp can carry the version the caller
  // asks for.
  worldtest::PutU32(out, kGfxChunkStruct);
  worldtest::PutU32(out, structSize);
  worldtest::PutU32(out, GfxChunkStampEncode(structVersion, kGfxChunkLibraryBuild));
  out.insert(out.end(), payload.begin(), payload.end());
  worldtest::PutHeader(out, kGfxChunkExtension, 0);
  return out;
}

// Returns a light the caller must destroy, or null. Null covers both a light chunk that was not
// found and a read that failed, so tests of bad input look at the recorded error as well.
GfxLight* LightTestRead(Bytes& bytes) {
  GfxStream* stream = worldtest::OpenWorldChunk(bytes, kGfxChunkLight);
  if (stream == nullptr) return nullptr;
  GfxLight* light = GfxLightStreamRead(stream);
  // The stream is closed whether or not the read worked, so a failing case leaves no stream open.
  GfxStreamClose(stream, nullptr);
  return light;
}

TEST_F(LightTest, CreatedLightsStartWithTheDocumentedFields) {
  for (const std::int32_t type : {kGfxLightDirectional, kGfxLightAmbient, kGfxLightPoint, kGfxLightSpot,
                                  kGfxLightSoftSpot}) {
    SCOPED_TRACE(type);
    GfxLight* light = GfxLightCreate(type);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->m_Object.m_Header.m_u8Type, kGfxObjectTypeLight);
    EXPECT_EQ(GfxLightGetType(light), type);
    EXPECT_EQ(GfxLightGetFlags(light), kGfxLightLightAtomics | kGfxLightLightWorld);
    EXPECT_EQ(light->m_Object.m_Header.m_u8PrivateFlags, kGfxLightPrivateGrey);
    EXPECT_EQ(GfxLightGetRadius(light), 0.0f);
    const GfxLightColour* colour = GfxLightGetColour(light);
    EXPECT_EQ(colour->red, 1.0f);
    EXPECT_EQ(colour->green, 1.0f);
    EXPECT_EQ(colour->blue, 1.0f);
    EXPECT_EQ(colour->alpha, 1.0f);
    EXPECT_EQ(GfxLightGetFrame(light), nullptr);
    EXPECT_EQ(GfxLightGetWorld(light), nullptr);
    // The new light's frame stamp is one behind the engine's counter. The cast is needed because
    // the subtraction is done in int: a counter of 0 must give 65535, not -1.
    EXPECT_EQ(light->m_u16LightFrame, static_cast<std::uint16_t>(g_pGfxEngineGlobals->m_u16LightFrame - 1));
    EXPECT_EQ(GfxLightDestroy(light), 1);
  }
  // 0x100 is the first value that no longer fits in eight bits, and creation refuses it.
  EXPECT_EQ(GfxLightCreate(0x100), nullptr);
}

TEST_F(LightTest, ColourKeepsTheGreyFlagAndFrameAttachmentFollowsTheFrame) {
  GfxLight* light = GfxLightCreate(kGfxLightPoint);
  // Grey means that all three channels are equal, so one differing channel is enough to clear the
  // flag, and the next call must set it again.
  GfxLightSetColour(light, 0.5f, 0.5f, 0.6f);
  EXPECT_EQ(light->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, 0);
  GfxLightSetColour(light, 0.25f, 0.25f, 0.25f);
  EXPECT_EQ(light->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, kGfxLightPrivateGrey);
  EXPECT_EQ(GfxLightGetColour(light)->alpha, 1.0f);
  GfxLightSetRadius(light, 12.0f);
  EXPECT_EQ(GfxLightGetRadius(light), 12.0f);

  GfxFrame* frame = GfxFrameCreate();
  GfxLightSetFrame(light, frame);
  EXPECT_EQ(GfxLightGetFrame(light), frame);
  GfxLightDestroy(light);  // leaves the frame's object list
  GfxFrameDestroy(frame);
}

// The light stores minus the cosine, so a stored -0.5 gives acos(0.5), which is pi / 3. Values
// outside -1 to 1 are clamped first: -2 counts as -1 and gives 0, 3 counts as 1 and gives pi.
TEST_F(LightTest, ConeAngleIsTheArcCosineOfMinusTheStoredValueClamped) {
  GfxLight* light = GfxLightCreate(kGfxLightSpot);
  struct Case {
    float stored;
    float angle;
  };
  const float pi = std::numbers::pi_v<float>;
  for (const Case& c : {Case{-1.0f, 0.0f}, Case{1.0f, pi}, Case{-2.0f, 0.0f}, Case{3.0f, pi},
                        Case{0.0f, pi / 2.0f}, Case{-0.5f, pi / 3.0f}}) {
    SCOPED_TRACE(c.stored);
    // Written straight to the field, because an angle passed to the setter could not produce
    // values such as -2 or 3.
    light->m_fMinusCosAngle = c.stored;
    EXPECT_NEAR(GfxLightGetConeAngle(light), c.angle, 1e-6f);
  }
  GfxLightSetConeAngle(light, pi / 4.0f);
  EXPECT_NEAR(GfxLightGetConeAngle(light), pi / 4.0f, 1e-6f);
  GfxLightDestroy(light);
}

TEST_F(LightTest, ChunkRoundTripKeepsEveryWrittenField) {
  GfxLight* light = GfxLightCreate(kGfxLightSoftSpot);
  GfxLightSetRadius(light, 40.0f);
  GfxLightSetColour(light, 0.1f, 0.2f, 0.3f);
  GfxLightSetConeAngle(light, 0.7f);
  GfxLightSetFlags(light, kGfxLightLightWorld);
  // 48 is the struct header (12), the struct (24) and the empty extension's header (12). The light
  // chunk's own header is not counted, so the written bytes come to 60.
  EXPECT_EQ(GfxLightStreamGetSize(light), 48);

  GfxStream* stream = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxLightStreamWrite(light, stream), light);
  Bytes bytes = worldtest::CloseWorldWrite(stream);
  ASSERT_EQ(bytes.size(), 12u + 48u);
  // Offsets into the bytes: 4 is the light chunk's size word, 12 and 16 are the struct's id and
  // size, and 24 is where the struct's data starts. The type-and-flags word lies 20 bytes into
  // that data.
  EXPECT_EQ(worldtest::GetU32(bytes, 4), 48u);
  EXPECT_EQ(worldtest::GetU32(bytes, 12), kGfxChunkStruct);
  EXPECT_EQ(worldtest::GetU32(bytes, 16), 24u);
  EXPECT_EQ(worldtest::GetU32(bytes, 24 + 20), (0x82u << 16) | kGfxLightLightWorld);

  GfxLight* read = LightTestRead(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(GfxLightGetType(read), kGfxLightSoftSpot);
  EXPECT_EQ(GfxLightGetFlags(read), kGfxLightLightWorld);
  EXPECT_EQ(GfxLightGetRadius(read), 40.0f);
  EXPECT_EQ(GfxLightGetColour(read)->red, 0.1f);
  EXPECT_EQ(GfxLightGetColour(read)->green, 0.2f);
  EXPECT_EQ(GfxLightGetColour(read)->blue, 0.3f);
  // Alpha has no place in the 24-byte struct, so the reader has to supply 1.
  EXPECT_EQ(GfxLightGetColour(read)->alpha, 1.0f);
  // Exact equality holds because the stored cosine itself is streamed, with no conversion to an
  // angle and back.
  EXPECT_EQ(read->m_fMinusCosAngle, light->m_fMinusCosAngle);
  EXPECT_EQ(read->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, 0);
  GfxLightDestroy(read);
  GfxLightDestroy(light);
}

// The chunk has no grey bit of its own; the reader must work it out from the three channels, as
// the colour setter does.
TEST_F(LightTest, ReadSetsTheGreyFlagFromTheStoredColour) {
  Bytes grey = LightTestChunk(24, kGfxChunkLibraryVersion, 0.5f, 0.5f, 0.5f, (0x80u << 16) | 1u);
  GfxLight* light = LightTestRead(grey);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, kGfxLightPrivateGrey);
  EXPECT_EQ(GfxLightGetFlags(light), 1);
  GfxLightDestroy(light);

  Bytes tinted = LightTestChunk(24, kGfxChunkLibraryVersion, 0.5f, 0.5f, 0.6f, 0x80u << 16);
  light = LightTestRead(tinted);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, 0);
  GfxLightDestroy(light);
}

TEST_F(LightTest, LongerStructIsSkippedAndShorterOneLeavesZeros) {
  // The 16 extra bytes must be skipped, or the reader would look for the extension chunk in the
  // middle of the struct.
  Bytes longer = LightTestChunk(40, kGfxChunkLibraryVersion, 0.2f, 0.2f, 0.2f, (1u << 16) | 3u);
  GfxLight* light = LightTestRead(longer);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(GfxLightGetType(light), kGfxLightDirectional);
  EXPECT_EQ(GfxLightGetRadius(light), 7.5f);
  GfxLightDestroy(light);

  // 20 bytes: the type-and-flags word is missing and reads as 0.
  Bytes shorter = LightTestChunk(20, kGfxChunkLibraryVersion, 0.2f, 0.2f, 0.2f, (1u << 16) | 3u);
  light = LightTestRead(shorter);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(GfxLightGetType(light), 0);
  EXPECT_EQ(GfxLightGetFlags(light), 0);
  GfxLightDestroy(light);
}

TEST_F(LightTest, CorruptChunksFailWithTheErrorRecorded) {
  // Here the exact code is checked; the two cases below only require that some error was recorded.
  Bytes oldVersion = LightTestChunk(24, 0x34000, 1.0f, 1.0f, 1.0f, 0x80u << 16);
  EXPECT_EQ(LightTestRead(oldVersion), nullptr);
  EXPECT_EQ(worldtest::TakeWorldError().m_i32Code, kGfxErrorChunkVersion);

  // A type of 0x180 needs more than eight bits. Cutting it down to 0x80 would turn it into an
  // accepted type, so the read must fail instead.
  Bytes wideType = LightTestChunk(24, kGfxChunkLibraryVersion, 1.0f, 1.0f, 1.0f, 0x180u << 16);
  EXPECT_EQ(LightTestRead(wideType), nullptr);
  EXPECT_NE(worldtest::TakeWorldError().m_i32Code, 0);

  // Cut inside the struct.
  Bytes truncated = LightTestChunk(24, kGfxChunkLibraryVersion, 1.0f, 1.0f, 1.0f, 0x80u << 16);
  // Keeps both 12-byte headers but only 10 of the struct's 24 bytes.
  truncated.resize(12 + 12 + 10);
  EXPECT_EQ(LightTestRead(truncated), nullptr);
  EXPECT_NE(worldtest::TakeWorldError().m_i32Code, 0);
}

// A light plugin of one u32 with a 4-byte extension chunk, registered
// between engine init and open as plugins must be.
constexpr std::int32_t kLightTestPluginId = 0x7F01;
// Set by the fixture's SetUp on each run; -1 means that no plugin has been registered yet.
std::int32_t g_LightTestOffset = -1;

void* LightTestConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<std::uint32_t>(object, offset) = 0;
  return object;
}
// Null reports failure, both for a length other than 4 and for a stream that ends before four
// bytes are read.
GfxStream* LightTestExtRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t) {
  if (length != 4) return nullptr;
  return GfxStreamRead(stream, GfxPluginData<std::uint32_t>(object, offset), 4) == 4 ? stream : nullptr;
}
GfxStream* LightTestExtWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t offset,
                             std::int32_t) {
  return GfxStreamWrite(stream, static_cast<const char*>(object) + offset, 4);
}
std::int32_t LightTestExtSize(const void*, std::int32_t, std::int32_t) { return 4; }

// A failed assertion in SetUp keeps the test body from running, but TearDown still runs.
struct LightPluginTest : ::testing::Test {
  void SetUp() override {
    GfxStandInDeviceReset();
    GfxEngineSetDeviceDriver(nullptr);
    const GfxMemoryFunctions functions{worldtest::WorldAlloc, worldtest::WorldFree, worldtest::WorldRealloc,
                                       worldtest::WorldCalloc};
    ASSERT_EQ(GfxEngineInit(&functions, kGfxEngineInitNoPooling, 4096), 1);
    ASSERT_EQ(GfxLightModuleAttach(), 1);
    g_LightTestOffset = GfxLightRegisterPlugin(4, kLightTestPluginId, LightTestConstruct, nullptr, nullptr);
    // Plugin data lies behind the light's own fields, so a smaller offset would overlap them.
    ASSERT_GE(g_LightTestOffset, static_cast<std::int32_t>(sizeof(GfxLight)));
    ASSERT_GE(GfxLightRegisterStream(kLightTestPluginId, LightTestExtRead, LightTestExtWrite, LightTestExtSize), 0);
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
  }
  void TearDown() override {
    // Undoes the start-up in reverse: stop, close, term against init, open, start.
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
    GfxStandInDeviceReset();
  }
  int m_iWindow = 1;
};

TEST_F(LightPluginTest, ExtensionDataTravelsWithTheLightChunk) {
  EXPECT_EQ(GfxLightGetPluginOffset(kLightTestPluginId), g_LightTestOffset);
  GfxLight* light = GfxLightCreate(kGfxLightAmbient);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(*GfxPluginData<std::uint32_t>(light, g_LightTestOffset), 0u);
  *GfxPluginData<std::uint32_t>(light, g_LightTestOffset) = 0xC0FFEEu;
  // The extension is no longer empty: it holds the plugin's chunk, a 12-byte header and the 4
  // bytes that LightTestExtSize reports.
  EXPECT_EQ(GfxLightStreamGetSize(light), 48 + 12 + 4);

  GfxStream* stream = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxLightStreamWrite(light, stream), light);
  Bytes bytes = worldtest::CloseWorldWrite(stream);
  EXPECT_EQ(bytes.size(), 12u + 48u + 12u + 4u);
  GfxLight* read = LightTestRead(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*GfxPluginData<std::uint32_t>(read, g_LightTestOffset), 0xC0FFEEu);
  GfxLightDestroy(read);
  GfxLightDestroy(light);
}

}  // namespace
