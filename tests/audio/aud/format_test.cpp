/*
 * Checks the audio format helpers against worked numbers: frames and block sizes from byte counts
 * and bit rates, equality, range matching, byte swapping and the serialised layout in both byte
 * orders. Most tests call plain functions on formats built by Make and need no engine. The last
 * two use the engine fixture, because media types depend on a pool that has to be opened first and
 * codecs are looked up in the running engine. There the fixture's teardown also proves that media
 * types and codecs gave their memory back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aud/format.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "engine_fixture.h"

namespace {

using audtest::AudioEngineTest;

// Leaves the flags, size and extra data at zero. The id is kept as a pointer, so it must outlive
// the format.
AudFormat Make(const AudGuid* id, std::uint32_t rate, std::uint8_t bits, std::uint8_t channels) {
  AudFormat format{};
  format.m_pId = id;
  format.m_u32Rate = rate;
  format.m_u8Bits = bits;
  format.m_u8Channels = channels;
  return format;
}

TEST(AudFormat, FramesFollowTheBlockGeometry) {
  struct Case {
    const AudGuid* m_pId;
    std::uint8_t m_u8Bits;
    std::uint8_t m_u8Channels;
    std::uint8_t m_u8Flags;
    std::uint32_t m_u32Bytes;
    std::uint32_t m_u32Frames;
  };
  // PCM with 16 bits and 2 channels takes 4 bytes a frame, so 400 bytes give 100. DSP ADPCM gives
  // 14 frames for 8 bytes: 80 / 8 x 14 = 140. PS ADPCM gives 28 for 16 bytes: 64 bytes are 4
  // blocks, shared by two channels for 56 frames, or 112 when the flag says a block covers all
  // channels. Zero channels must answer 0 without dividing.
  const Case cases[] = {
      {&kAudFormatImaAdpcm, 4, 1, 0, 3600, 6400},
      {&kAudFormatImaAdpcm, 4, 2, 0, 3600, 3200},  // 900 x 7.111111 in single precision is 6400
      {&kAudFormatImaAdpcm2, 4, 2, 0, 3600, 3200},
      {&kAudFormatPcm, 16, 2, 0, 400, 100},
      {&kAudFormatPcm, 4, 1, 0, 400, 0},  // no whole bytes per sample: no frames, no division
      {&kAudFormatDspAdpcm, 4, 1, 0, 80, 140},
      {&kAudFormatPsAdpcm, 4, 2, 0, 64, 56},
      {&kAudFormatPsAdpcm, 4, 2, kAudFormatBlockAllChannels, 64, 112},
      {&kAudFormatUnblocked, 16, 2, 0, 1000, 0},
      {&kAudFormatPcm, 16, 0, 0, 400, 0},
  };
  for (const Case& c : cases) {
    AudFormat format = Make(c.m_pId, 44100, c.m_u8Bits, c.m_u8Channels);
    format.m_u8Flags = c.m_u8Flags;
    EXPECT_EQ(AudFormatFrames(&format, c.m_u32Bytes), c.m_u32Frames)
        << c.m_u32Bytes << " bytes, " << int{c.m_u8Channels} << " channels";
  }
}

TEST(AudFormat, Mp3BlocksFromTheBitRate) {
  AudFormat format = Make(&kAudFormatMp3, 44100, 16, 2);
  // 144 x 128000 / 44100 is 417.96, cut down to 417.
  EXPECT_EQ(AudFormatBlockBytes(&format), 417u) << "128000 bits/s without extra data";
  std::uint32_t bitRate = 0;
  // The extra data of an MP3 format is its 32-bit bit rate. The format points at the local
  // variable, so the later assignment to bitRate is seen without setting the pointer again.
  format.m_pExtra = &bitRate;
  format.m_u32ExtraSize = 4;
  EXPECT_EQ(AudFormatBlockBytes(&format), 0u) << "a bit rate of 0 gives no block, not a division";
  EXPECT_EQ(AudFormatFrames(&format, 1000), 0u);
  format.m_u32Rate = 0;
  bitRate = 96000;
  // 144 x 96000 / 48000 = 288.
  EXPECT_EQ(AudFormatBlockBytes(&format), 288u) << "rate 0 counts as 48000";
}

TEST(AudFormat, EqualityIgnoresOnlyTheOwnershipBit) {
  AudFormat a = Make(&kAudFormatPcm, 22050, 16, 1);
  AudFormat b = a;
  // The same id at another address: equality has to compare the GUID's value, not the pointer.
  const AudGuid copy = kAudFormatPcm;
  b.m_pId = &copy;
  b.m_u8Flags = kAudFormatExtraNotOwned;
  EXPECT_TRUE(AudFormatEqual(&a, &b));
  b.m_u8Flags = kAudFormatUnsigned;
  EXPECT_FALSE(AudFormatEqual(&a, &b));
}

TEST(AudFormat, RangesAcceptTheirRates) {
  const AudFormatRange range = {&kAudFormatPcm, 16, 2, {}, 8000, kAudRateUnlimited, 0};
  // The highest 32-bit rate must pass a range whose upper end is unlimited.
  AudFormat format = Make(&kAudFormatPcm, 0xFFFFFFFFu, 16, 2);
  EXPECT_TRUE(AudRangeAccepts(&range, &format));
  format.m_u32Rate = 7999;
  EXPECT_FALSE(AudRangeAccepts(&range, &format));
  format.m_u32Rate = 8000;
  // A sample flag that the range does not carry is enough to refuse the format.
  format.m_u8Flags = kAudFormatUnsigned;
  EXPECT_FALSE(AudRangeAccepts(&range, &format));
  AudFormat made = Make(&kAudFormatFloat, 11025, 32, 1);
  made.m_u32Size = 77;
  const AudFormatRange blocks = {&kAudFormatPsAdpcm, 4, 1, {}, 1, 192000, kAudRangeCompressed | kAudRangeBlockAllChannels};
  // Called with false, this keeps the rate and size already in the format, although the range has
  // rates of its own, and takes the flags from the range.
  AudFormatFromRange(&blocks, &made, false);
  EXPECT_EQ(made.m_u32Rate, 11025u);
  EXPECT_EQ(made.m_u32Size, 77u);
  EXPECT_EQ(made.m_u8Flags, kAudFormatBlockAllChannels) << "the compressed bit is a range flag only";
}

TEST(AudFormat, SerialisedFormsRoundTripInBothByteOrders) {
  std::uint8_t extra[6] = {1, 2, 3, 4, 5, 6};
  AudFormat source = Make(&kAudFormatDspAdpcm, 32000, 4, 1);
  source.m_u32Size = 0x01020304;
  source.m_pExtra = extra;
  source.m_u32ExtraSize = sizeof(extra);
  source.m_u8StoredFlags = 1;
  for (const bool bigEndian : {false, true}) {
    // Writing raises the not-owned flag on the source, so it is cleared again for the second byte
    // order.
    source.m_u8Flags = 0;
    std::vector<std::uint8_t> bytes(AudFormatSerialSize(&source));
    // 28 bytes of fixed fields, 16 of GUID, then the 6 extra bytes: 50 in all.
    ASSERT_EQ(bytes.size(), 44u + sizeof(extra));
    AudFormatWrite(&source, bytes.data(), bigEndian);
    EXPECT_EQ(source.m_u8Flags, kAudFormatExtraNotOwned) << "the written extra data now belongs to the bytes";
    // The size 0x01020304 sits at offset 8, so its first byte tells the byte order: 01 in
    // big-endian, 04 in little-endian.
    EXPECT_EQ(bytes[8], bigEndian ? 0x01 : 0x04);
    EXPECT_EQ(bytes[28], bigEndian ? 0xF8 : 0xB0) << "the GUID's first field in the file's order";
    // The GUID starts at 28, and its two 16-bit fields end at 36, where the byte array begins.
    EXPECT_EQ(bytes[36], 0xBD) << "the last eight GUID bytes are never swapped";
    AudFormat read{};
    ASSERT_NE(AudFormatRead(&read, bytes.data(), bytes.size(), bigEndian), nullptr);
    EXPECT_EQ(read.m_pId, &kAudFormatDspAdpcm) << "ids become the engine's own records";
    EXPECT_EQ(read.m_u32Size, source.m_u32Size);
    EXPECT_EQ(read.m_u8StoredFlags, 1);
    // The extra data is not copied: the result points into the buffer and is valid only as long as
    // the buffer is.
    EXPECT_EQ(read.m_pExtra, bytes.data() + 44);
    EXPECT_EQ(read.m_u32ExtraSize, sizeof(extra));
    EXPECT_EQ(AudFormatRead(&read, bytes.data(), bytes.size() - 1, bigEndian), nullptr)
        << "extra data past the buffer fails the read";
  }
  // A format without an id is written without the 16 GUID bytes, so 28 bytes hold it exactly and
  // it reads back with a null id.
  AudFormat plain = Make(nullptr, 8000, 8, 1);
  std::uint8_t bytes[28];
  AudFormatWrite(&plain, bytes, false);
  EXPECT_EQ(AudFormatSerialSize(&plain), 28u);
  AudFormat read{};
  ASSERT_NE(AudFormatRead(&read, bytes, sizeof(bytes), false), nullptr);
  EXPECT_EQ(read.m_pId, nullptr);
}

TEST(AudFormat, UnknownIdsFailTheRead) {
  AudFormat source = Make(&kAudFormatBlocks384, 8000, 16, 1);  // known to the engine, not to a reader
  std::uint8_t bytes[44];
  AudFormatWrite(&source, bytes, false);
  AudFormat read{};
  // Writing takes the id as it is, but reading has to match it to a canonical record and fails
  // when there is none.
  EXPECT_EQ(AudFormatRead(&read, bytes, sizeof(bytes), false), nullptr);
  EXPECT_EQ(AudCanonicalFormatIds()[0], &kAudFormatPsAdpcm);
  EXPECT_EQ(AudCanonicalFormatIds()[9], &kAudFormatUnblocked2);
  EXPECT_EQ(AudCanonicalFormatId(&kAudFormatImaAdpcm2), &kAudFormatImaAdpcm2);
}

TEST(AudFormat, SwapHelpers) {
  std::uint16_t samples[2] = {0x1234, 0xABCD};
  // The second argument counts bytes, not samples: 4 bytes are two 16-bit samples, and both are
  // swapped.
  AudSwapSamples(samples, sizeof(samples), 2);
  EXPECT_EQ(samples[0], 0x3412);
  AudSwapSamples(samples, sizeof(samples), 3);
  EXPECT_EQ(samples[1], 0xCDAB) << "other sample sizes are left alone";
  std::uint8_t out[4];
  std::uint8_t* cursor = out;
  const std::uint32_t value = 0x11223344;
  AudReadSwapped(&cursor, &value, 4);
  EXPECT_EQ(cursor, out + 4);
  // On a little-endian host the value lies in memory as 44 33 22 11, so reversed it begins with
  // 11.
  EXPECT_EQ(out[0], 0x11);
}

TEST_F(AudioEngineTest, MediaTypesForPcmMp3AndTheUnnamedKind) {
  AudFormat pcm = Make(&kAudFormatPcm, 44100, 16, 2);
  AudMediaType type{};
  EXPECT_EQ(AudMediaTypeFromFormat(&type, &pcm), 0) << "the format pool is closed";
  ASSERT_EQ(AudWaveFormatPoolOpen(), 1);
  ASSERT_EQ(AudMediaTypeFromFormat(&type, &pcm), 1);
  EXPECT_EQ(type.m_u16FormatTag, 1);
  EXPECT_EQ(type.m_u32FormatSize, 18u);
  // 2 channels x 2 bytes = 4 bytes a frame; at 44100 frames a second that makes the 176400
  // expected at offset 8 below.
  EXPECT_EQ(type.m_u32SampleSize, 4u);
  EXPECT_EQ(type.m_SubType.m_u32Data1, 1u);
  std::uint32_t average;
  std::memcpy(&average, type.m_pFormat + 8, 4);
  EXPECT_EQ(average, 176400u);
  AudMediaType* const copy = AudMediaTypeCopy(&type);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy->m_pFormat, type.m_pFormat, 18), 0);
  // The copy is a record of its own and is deleted whole. The original is a local variable, so
  // only what it holds is freed.
  AudMediaTypeDelete(copy);
  AudMediaTypeFree(&type);

  AudFormat mp3 = Make(&kAudFormatMp3, 44100, 16, 2);
  std::uint32_t bitRate = 128000;
  mp3.m_pExtra = &bitRate;
  mp3.m_u32ExtraSize = 4;
  ASSERT_EQ(AudMediaTypeFromFormat(&type, &mp3), 1);
  EXPECT_EQ(type.m_u16FormatTag, 0x55);
  // The 18 bytes of the plain wave format plus 12 bytes of MP3 fields.
  EXPECT_EQ(type.m_u32FormatSize, 30u);
  // Read low byte first. The block size of 417 appears twice: as the block alignment at 12 and
  // among the MP3 fields at 24.
  EXPECT_EQ(type.m_pFormat[12] | type.m_pFormat[13] << 8, 417);
  EXPECT_EQ(type.m_pFormat[24] | type.m_pFormat[25] << 8, 417);
  AudMediaTypeFree(&type);

  AudFormat unnamed = Make(&kAudFormatUnblocked, 48000, 16, 2);
  ASSERT_EQ(AudMediaTypeFromFormat(&type, &unnamed), 1);
  EXPECT_EQ(type.m_u16FormatTag, 0) << "no codec is named for this kind";
  AudMediaTypeFree(&type);
  AudFormat ps = Make(&kAudFormatPsAdpcm, 48000, 4, 1);
  EXPECT_EQ(AudMediaTypeFromFormat(&type, &ps), 0);
  AudWaveFormatPoolClose();
}

TEST_F(AudioEngineTest, CodecsAreFoundOverTheTypeTreeAndFreedAtStop) {
  // Static, so that the id still exists when the codec is destroyed in the teardown, after the
  // test body has returned.
  static const AudGuid kId = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  AudCodec* const codec = AudCodecCreate(nullptr, nullptr);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->m_u32Flags, kAudCodecPooled);
  EXPECT_EQ(codec->m_u32Four, 4u);
  AudSetIdentity(&codec->m_Identity, &kId, nullptr);
  EXPECT_EQ(AudFindCodec(&kId), codec);
  EXPECT_TRUE(AudCodecAccepts(codec, nullptr)) << "no ranges: everything";
  AudFormatRange range = {&kAudFormatPcm, 16, 1, {}, 0, kAudRateUnlimited, 0};
  AudFormatRange* ranges[] = {&range};
  AudCodecAssignRanges(codec, ranges, 1);
  // One channel more than the range allows, with everything else fitting.
  AudFormat stereo = Make(&kAudFormatPcm, 8000, 16, 2);
  EXPECT_FALSE(AudCodecAccepts(codec, &stereo));
  AudCodec* const second = AudCodecCreate(nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(AudCodecDestroy(second), 1);
  // The first is left for the stop to destroy.
}

}  // namespace
