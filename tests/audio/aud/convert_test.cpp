/*
 * Checks how the converter finds a chain of steps between two formats, how it caches the chains,
 * how it computes sizes and offsets, and what the conversions write. The path and size tests only
 * look things up, so they run without an engine. The tests that convert data use the engine
 * fixture, whose memory log also lets one of them force an allocation to fail. The converter cache
 * is shared state, so the path tests reset it before they begin.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aud/convert.h"
#include "engine_fixture.h"

namespace {

using audtest::AudioEngineTest;
using audtest::Memory;

// The size is the byte count of a source; targets pass 0, since their size is what a conversion
// works out.
AudFormat Pcm(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels, bool isUnsigned, std::uint32_t size) {
  AudFormat format{};
  format.m_pId = &kAudFormatPcm;
  format.m_u32Rate = rate;
  format.m_u8Bits = bits;
  format.m_u8Channels = channels;
  format.m_u8Flags = isUnsigned ? kAudFormatUnsigned : 0;
  format.m_u32Size = size;
  return format;
}

AudFormat Kind(const AudGuid* id, std::uint32_t rate, std::uint8_t bits, std::uint8_t channels) {
  AudFormat format{};
  format.m_pId = id;
  format.m_u32Rate = rate;
  format.m_u8Bits = bits;
  format.m_u8Channels = channels;
  return format;
}

// Returns the number of steps and writes the table entries into path in the order they run; 0
// means that no chain exists. The work array is scratch space for the search, so each call starts
// with an empty one.
std::int32_t Path(const AudFormat& from, const AudFormat& to, const AudDecoder** path) {
  const AudDecoder* work[kAudMaxConverterSteps] = {};
  return AudFindConverterPath(AudFindConverterRange(&from, true), from.m_u32Rate, AudFindConverterRange(&to, false),
                              to.m_u32Rate, path, work, kAudMaxConverterSteps, 0, -1);
}

// Valid only for entries that point into the decoder table, as those in a found path do.
std::ptrdiff_t Index(const AudDecoder* entry) { return entry - AudDecoderTable(); }

TEST(AudConvertPath, TableAndShortestChains) {
  AudResetConverterCache();
  const AudDecoder* table = AudDecoderTable();
  EXPECT_EQ(table[0].m_pDescriptor->m_pSource->m_pId, &kAudFormatPsAdpcm);
  EXPECT_EQ(table[50].m_pDescriptor->m_pTarget->m_u8Channels, 2);
  EXPECT_EQ(table[33].m_pDescriptor->m_u32Flags, kAudConverterRate);
  EXPECT_EQ(table[32].m_pDescriptor->m_u32Flags, 0u);
  EXPECT_EQ(table[0].m_pDescriptor->m_pSource->m_u32MaxRate, 192000u);

  const AudDecoder* path[kAudMaxConverterSteps] = {};
  ASSERT_EQ(Path(Pcm(44100, 16, 2, false, 0), Kind(&kAudFormatDspAdpcm, 44100, 4, 1), path), 2);
  EXPECT_EQ(Index(path[0]), 32) << "stereo to mono first";
  EXPECT_EQ(Index(path[1]), 35) << "then the DSP encoder";
  ASSERT_EQ(Path(Pcm(22050, 16, 1, true, 0), Pcm(22050, 8, 1, false, 0), path), 1);
  EXPECT_EQ(Index(path[0]), 18);
  // Both the rate and the sample format change here, so two steps are needed. Entry 18 alone did
  // the format change above, which makes entry 15 the rate step.
  ASSERT_EQ(Path(Pcm(22050, 16, 1, true, 0), Pcm(11025, 8, 1, false, 0), path), 2);
  EXPECT_EQ(Index(path[0]), 15) << "of the shortest chains the first in table order wins";
  EXPECT_EQ(Index(path[1]), 18);
  // No single entry leads from ADPCM to float, so entry 29 decodes first and entry 26 turns its
  // result into float.
  ASSERT_EQ(Path(Kind(&kAudFormatPsAdpcm, 22050, 4, 1), Kind(&kAudFormatFloat, 22050, 32, 1), path), 2);
  EXPECT_EQ(Index(path[0]), 29);
  EXPECT_EQ(Index(path[1]), 26);
  EXPECT_EQ(Path(Kind(&kAudFormatDspAdpcm, 22050, 4, 2), Pcm(22050, 16, 2, false, 0), path), 0)
      << "stereo DSP has no way out";
}

TEST(AudConvertPath, TheCacheAnswersRepeatsAndReplacesItsOldestSlot) {
  AudResetConverterCache();
  const AudDecoder* path[kAudMaxConverterSteps] = {};
  const AudFormat source = Pcm(44100, 16, 2, false, 0);
  // Six different targets for one source make six cache entries, one more than the cache keeps.
  const AudFormat targets[] = {Kind(&kAudFormatDspAdpcm, 44100, 4, 1), Pcm(44100, 8, 1, true, 0),
                               Pcm(44100, 8, 2, false, 0), Kind(&kAudFormatFloat, 44100, 32, 1),
                               Kind(&kAudFormatPsAdpcm, 44100, 4, 1), Pcm(22050, 8, 2, true, 0)};
  ASSERT_EQ(Path(source, targets[0], path), 2);
  EXPECT_EQ(AudConverterCacheHits(), 0u);
  ASSERT_EQ(Path(source, targets[0], path), 2);
  EXPECT_EQ(AudConverterCacheHits(), 1u) << "the second ask is answered by the cache";
  for (int i = 1; i < 6; ++i) ASSERT_NE(Path(source, targets[i], path), 0) << i;
  // The count is read after the loop, so the checks below depend only on the two lookups that
  // follow.
  const std::uint32_t hits = AudConverterCacheHits();
  // The surviving pair must be asked first: the miss on targets[0] stores that pair again and
  // would itself replace the oldest slot.
  Path(source, targets[1], path);
  EXPECT_EQ(AudConverterCacheHits(), hits + 1) << "the second pair is still cached";
  Path(source, targets[0], path);
  EXPECT_EQ(AudConverterCacheHits(), hits + 1) << "the sixth pair took the oldest slot";
}

TEST(AudConvertSize, SinglePrecisionArithmetic) {
  const AudFormat mono16 = Pcm(44100, 16, 1, false, 1000);
  const AudFormat stereo8 = Pcm(22050, 8, 2, true, 0);
  // 1000 bytes are 500 mono samples; half the rate leaves 250, and two channels of one byte each
  // make 500 bytes again.
  EXPECT_EQ(AudConvertedSize(&mono16, &stereo8), 500u);
  const AudFormat odd = Pcm(44100, 8, 1, false, 333);
  const AudFormat wide = Pcm(44100, 16, 1, false, 0);
  EXPECT_EQ(AudConvertedSize(&odd, &wide), 666u);
  EXPECT_EQ(AudConvertedOffset(&odd, 101, &wide), 202u);
  const AudFormat third = Pcm(30000, 16, 1, false, 0);
  // 1000 x 30000 / 44100 is about 680.3 bytes, which is no whole number of 16-bit samples, so the
  // result has to be rounded to an even count.
  EXPECT_EQ(AudConvertedSize(&mono16, &third) % 2, 0u) << "raised to whole samples";
  EXPECT_EQ(AudConvertedOffset(&mono16, 3, &third) % 2, 0u) << "lowered to whole samples";
  // A channel count or rate of zero leaves no usable ratio between the formats, and the size is
  // then 0.
  AudFormat zero = mono16;
  zero.m_u8Channels = 0;
  EXPECT_EQ(AudConvertedSize(&zero, &wide), 0u);
  AudFormat noRate = wide;
  noRate.m_u32Rate = 0;
  EXPECT_EQ(AudConvertedSize(&mono16, &noRate), 0u);
}

TEST_F(AudioEngineTest, SampleFormatsChannelsAndFloats) {
  struct Case {
    AudFormat m_From;
    AudFormat m_To;
    std::vector<std::uint8_t> m_In;
    std::vector<std::uint8_t> m_Out;
  };
  // Copies the values in the machine's own byte order, the same layout the converter reads and
  // writes.
  auto s16 = [](std::initializer_list<std::int16_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
  };
  const Case cases[] = {
      // 8s -> 16s: s x 255.9921875 truncated toward zero.
      {Pcm(8000, 8, 1, false, 3), Pcm(8000, 16, 1, false, 0), {0x7F, 0x80, 0xFF}, s16({32511, -32767, -255})},
      // 8u -> 16u: u x 255.99609375.
      {Pcm(8000, 8, 1, true, 2), Pcm(8000, 16, 1, true, 0), {0xFF, 0x01}, s16({-257, 255})},
      // 16s -> 8s: s x 127/32768.
      {Pcm(8000, 16, 1, false, 4), Pcm(8000, 8, 1, false, 0), s16({32767, -32768}), {126, 0x81}},
      // 16u -> 8s in one step (entry 18).
      {Pcm(8000, 16, 1, true, 4), Pcm(8000, 8, 1, false, 0), s16({-1, 0}), {126, 0x81}},
      // Stereo to mono: signed pairs average toward zero, unsigned ones shift.
      {Pcm(8000, 16, 2, false, 8), Pcm(8000, 16, 1, false, 0), s16({-3, 0, 5, 6}), s16({-1, 5})},
      {Pcm(8000, 8, 2, true, 2), Pcm(8000, 8, 1, true, 0), {0xFF, 0xFE}, {0xFE}},
      {Pcm(8000, 8, 1, false, 2), Pcm(8000, 8, 2, false, 0), {1, 2}, {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    AudFormat to = c.m_To;
    // The extra bytes hold a known pattern, so a write past the expected end shows up.
    std::vector<std::uint8_t> out(c.m_Out.size() + 4, 0xEE);
    ASSERT_EQ(AudConvertSize(&c.m_From, c.m_In.data(), &to), c.m_Out.size());
    ASSERT_EQ(AudConvert(&c.m_From, c.m_In.data(), 0, &to, out.data()), c.m_Out.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.m_Out.size()), c.m_Out);
    EXPECT_EQ(out[c.m_Out.size()], 0xEE) << "nothing written past the result";
  }
  // Float 1.0 keeps only the low 16 bits of 32768.
  const float floats[3] = {1.0f, -0.5f, 0.25f};
  AudFormat fromFloat = Kind(&kAudFormatFloat, 8000, 32, 1);
  fromFloat.m_u32Size = sizeof(floats);
  AudFormat to16 = Pcm(8000, 16, 1, false, 0);
  std::int16_t out[3] = {};
  ASSERT_EQ(AudConvert(&fromFloat, floats, 0, &to16, out), 6u);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], -16384);
  EXPECT_EQ(out[2], 8192);
  float back[3] = {};
  // The output of the first conversion becomes a source now, so it needs its size in bytes.
  to16.m_u32Size = 6;
  AudFormat toFloat = Kind(&kAudFormatFloat, 8000, 32, 1);
  ASSERT_EQ(AudConvert(&to16, out, 0, &toFloat, back), 12u);
  EXPECT_EQ(back[0], -1.0f);
  EXPECT_EQ(AudConvertOffset(&to16, out, 2, &toFloat), 4u);
}

// Doubling the rate moves half a source frame per output frame, and values in between are
// truncated: 100 and 201 give 150, 201 and 300 give 250. The last source frame, 1000, shows up
// only in the average 650.
TEST_F(AudioEngineTest, ResamplingWithStepOneHalf) {
  const std::int16_t in[4] = {100, 201, 300, 1000};
  AudFormat from = Pcm(11025, 16, 1, false, sizeof(in));
  AudFormat to = Pcm(22050, 16, 1, false, 0);
  ASSERT_EQ(AudConvertSize(&from, in, &to), 16u);
  std::int16_t out[8] = {};
  ASSERT_EQ(AudConvert(&from, in, 0, &to, out), 16u);
  // p reaching exactly 1 stays there, so f0 is given three times.
  const std::int16_t expected[8] = {100, 100, 100, 150, 201, 250, 300, 650};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // Downsampling stops at the last source frame.
  AudFormat down = Pcm(4000, 16, 1, false, 0);
  std::int16_t few[2] = {};
  // 8 bytes x 4000 / 11025 is about 2.9, so there is room for just one 16-bit sample.
  ASSERT_EQ(AudConvertSize(&from, in, &down), 2u);
  ASSERT_EQ(AudConvert(&from, in, 0, &down, few), 2u);
  EXPECT_EQ(few[0], 100);
}

TEST_F(AudioEngineTest, ConversionsWithoutAChainOrWithBadFormatsFail) {
  const std::int16_t in[4] = {};
  AudFormat from = Pcm(8000, 16, 2, false, sizeof(in));
  // No chain of converters ends in MP3, so the call must return 0.
  AudFormat to = Kind(&kAudFormatMp3, 8000, 16, 2);
  std::uint8_t out[64] = {};
  EXPECT_EQ(AudConvert(&from, in, 0, &to, out), 0u);
  AudFormat zeroRate = Pcm(0, 16, 2, false, sizeof(in));
  AudFormat mono = Pcm(8000, 16, 1, false, 0);
  EXPECT_EQ(AudConvert(&zeroRate, in, 0, &mono, out), 0u);
  AudFormat empty = Pcm(8000, 16, 2, false, 0);
  EXPECT_EQ(AudConvert(&empty, in, 0, &mono, out), 0u);
  // The formats are valid and stereo to mono has a converter, so the refused allocation is the
  // only cause of failure. The limit is lifted again right after the call.
  Memory().m_i32FailAfter = 0;
  EXPECT_EQ(AudConvert(&from, in, 0, &mono, out), 0u) << "no temporary buffer";
  Memory().m_i32FailAfter = -1;
}

}  // namespace
