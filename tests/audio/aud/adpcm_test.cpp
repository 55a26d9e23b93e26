/*
 * Feeds small hand-made ADPCM blocks to the audio converter and compares the result with samples
 * worked out by integer arithmetic, then runs the test writer's encoders and checks their headers
 * and their error after decoding. The helpers describe a format and build the header that DSP data
 * needs, and decoding first asks for the output size, then converts. A refused input comes back as
 * size 0, which is how the bad predictors, filters and step indexes are detected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aud/convert.h"
#include "engine_fixture.h"
#include "tests/support/wave_dictionary_writer.h"

namespace {

using audtest::AudioEngineTest;

// The rate is fixed at 22050 and everything not given stays zero. DSP data also needs its header
// in m_pExtra, which the caller sets afterwards.
AudFormat Kind(const AudGuid* id, std::uint8_t bits, std::uint8_t channels, std::uint32_t size) {
  AudFormat format{};
  format.m_pId = id;
  format.m_u32Rate = 22050;
  format.m_u8Bits = bits;
  format.m_u8Channels = channels;
  format.m_u32Size = size;
  return format;
}

// High byte first. Negative values go out as two's complement: -1664 becomes F9 80.
void PutBe16(std::uint8_t* p, std::int32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Builds a 96-byte header: the sample count big-endian in bytes 0 to 3, sixteen coefficients from
// byte 28 and the two history samples at 64 and 66. The other bytes stay zero.
std::vector<std::uint8_t> DspHeader(std::uint32_t samples, std::int32_t history1, std::int32_t history2) {
  std::vector<std::uint8_t> header(96, 0);
  header[0] = static_cast<std::uint8_t>(samples >> 24);
  header[1] = static_cast<std::uint8_t>(samples >> 16);
  header[2] = static_cast<std::uint8_t>(samples >> 8);
  header[3] = static_cast<std::uint8_t>(samples);
  // Eight pairs, one for each predictor: predictor p uses entries 2p and 2p + 1, so predictor 2
  // has 3680 and -1664.
  const std::int32_t coefs[16] = {0, 0, 1920, 0, 3680, -1664, 3136, -1760, 3904, -1920, 2632, -1696, 3976, -1968, 3560, -1552};
  for (int i = 0; i < 16; ++i) PutBe16(&header[28 + 2 * i], coefs[i]);
  PutBe16(&header[64], history1);
  PutBe16(&header[66], history2);
  return header;
}

std::vector<std::int16_t> Decode(AudFormat from, const void* data, std::uint32_t* size) {
  AudFormat to = Kind(&kAudFormatPcm, 16, from.m_u8Channels, 0);
  *size = AudConvertSize(&from, data, &to);
  // The one extra sample keeps the buffer non-empty even for size 0. The fill value makes a sample
  // the converter did not write stand out from a decoded zero.
  std::vector<std::int16_t> out(*size / 2 + 1, 0x5555);
  const std::uint32_t written = *size != 0 ? AudConvert(&from, data, 0, &to, out.data()) : 0;
  // Writing fewer or more bytes than announced counts as a failure too, so callers need to look
  // only at the size.
  if (written != *size) *size = 0;
  out.resize(*size / 2);
  return out;
}

TEST_F(AudioEngineTest, DspFramesDecodeWithSeparatelyShiftedProducts) {
  // Frame: predictor 2, scale 0; codes 0, 1, -1, 7 then zeros.
  const std::uint8_t frame[8] = {0x20, 0x01, 0xF7, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> header = DspHeader(16, 3, 1);
  AudFormat dsp = Kind(&kAudFormatDspAdpcm, 4, 1, sizeof(frame));
  dsp.m_pExtra = header.data();
  dsp.m_u32ExtraSize = 96;
  std::uint32_t size = 0;
  std::vector<std::int16_t> out = Decode(dsp, frame, &size);
  ASSERT_EQ(size, 32u) << "N = 16: the two histories and one frame of 14";
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 1);
  // h1 = 1, h2 = 3: (3680 x 1) >> 11 = 1 and (-1664 x 3) >> 11 = -3, not (3680 - 4992) >> 11 = -1.
  EXPECT_EQ(out[2], -2);
  // h1 is the newest sample and h2 the one before. Each product is shifted, and so rounded down,
  // by itself: for code 1 the sum is 1 + (-7360 >> 11) + (-1664 >> 11) = 1 - 4 - 1 = -4, and the
  // next code, -1, gives -1 - 8 + 1 = -8.
  std::int32_t h1 = -2;
  std::int32_t h2 = 1;
  const std::int32_t codes[4] = {0, 1, -1, 7};
  h2 = 1;
  for (int k = 1; k < 4; ++k) {
    const std::int32_t value = codes[k] + ((3680 * h1) >> 11) + ((-1664 * h2) >> 11);
    EXPECT_EQ(out[2 + k], value) << k;
    h2 = h1;
    h1 = value;
  }

  header = DspHeader(2, 100, -50);
  dsp.m_pExtra = header.data();
  out = Decode(dsp, frame, &size);
  ASSERT_EQ(size, 4u) << "N = 2: just the two header samples";
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], -50);

  header = DspHeader(1000, 0, 0);
  dsp.m_pExtra = header.data();
  out = Decode(dsp, frame, &size);
  EXPECT_EQ(size, 32u) << "a header asking for more than the data holds decodes what it holds";

  header = DspHeader(16, 0, 0);
  dsp.m_pExtra = header.data();
  const std::uint8_t badPredictor[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  Decode(dsp, badPredictor, &size);
  EXPECT_EQ(size, 0u) << "predictor 8 has no coefficients";
  dsp.m_pExtra = nullptr;
  dsp.m_u32ExtraSize = 0;
  Decode(dsp, frame, &size);
  EXPECT_EQ(size, 0u) << "no header, no decoding";
}

TEST_F(AudioEngineTest, PsBlocksDecodeWithoutClamping) {
  // Two blocks of 16 bytes with 28 samples each, so 56 samples or 112 bytes. The first byte holds
  // the filter in its high nibble and the shift in its low one; the codes begin at the third byte.
  std::uint8_t block[32] = {0x0C, 0x02, 0x21, 0xF8};  // filter 0, shift 12: each code is itself
  block[16] = 0x10;  // filter 1, shift 0: codes << 12 plus 60/64 of the last sample
  block[18] = 0x07;
  std::uint32_t size = 0;
  std::vector<std::int16_t> out = Decode(Kind(&kAudFormatPsAdpcm, 4, 1, sizeof(block)), block, &size);
  ASSERT_EQ(size, 112u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], -8) << "the low nibble comes first";
  EXPECT_EQ(out[3], -1);
  // Code 7 shifted left by 12. The first block ends in zeros, so the filter adds nothing yet.
  EXPECT_EQ(out[28], 28672);
  // 61440 / 65536 is the same as 60 / 64, and the code here is 0, so 28672 decays to 26880. The
  // product still fits in 32 bits.
  EXPECT_EQ(out[29], static_cast<std::int16_t>((61440 * 28672) >> 16));
  block[16] = 0x50;
  Decode(Kind(&kAudFormatPsAdpcm, 4, 1, sizeof(block)), block, &size);
  EXPECT_EQ(size, 0u) << "filter 5 does not exist";
}

TEST_F(AudioEngineTest, ImaBlocksDecodeToSixtyFourSamples) {
  std::uint8_t block[36] = {};
  // The low 16 bits are the predictor and the step index sits above them. The predictor is itself
  // the first sample, so only 63 of the block's 64 codes yield samples.
  const std::uint32_t header = 1000;  // predictor 1000, step index 0
  std::memcpy(block, &header, 4);
  block[4] = 0x07;  // first code 7, second 0
  std::uint32_t size = 0;
  std::vector<std::int16_t> out = Decode(Kind(&kAudFormatImaAdpcm, 4, 1, sizeof(block)), block, &size);
  ASSERT_EQ(size, 128u);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 1013) << "step 7: (7 x 15) >> 3";
  EXPECT_EQ(out[2], 1015) << "index 8, step 16: 16 >> 3";

  const std::uint32_t top = 0x7FFF;
  std::memcpy(block, &top, 4);
  // Each code 7 pushes upwards with a growing step from a predictor already at the maximum, so a
  // missing clamp would wrap to negative values.
  std::memset(block + 4, 0x77, 32);
  out = Decode(Kind(&kAudFormatImaAdpcm, 4, 1, sizeof(block)), block, &size);
  ASSERT_EQ(size, 128u);
  for (std::int16_t value : out) EXPECT_EQ(value, 32767);
  const std::uint32_t badIndex = 89u << 16;
  std::memcpy(block, &badIndex, 4);
  Decode(Kind(&kAudFormatImaAdpcm, 4, 1, sizeof(block)), block, &size);
  EXPECT_EQ(size, 0u) << "step index 89 is past the table";
}

// Needs b to be at least as long as a, and from to be below a's length. One factor is converted to
// double because the square of a 16-bit difference can overflow an int.
double RmsError(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(sum / double(a.size() - from));
}

TEST_F(AudioEngineTest, EncodersRoundTripWithinTheQuantisationError) {
  struct Case {
    const AudGuid* m_pId;
    std::uint32_t m_u32Channels;
    double m_dMaxRms;
  };
  const Case cases[] = {{&kAudFormatImaAdpcm, 1, 400},
                        {&kAudFormatImaAdpcm, 2, 400},
                        {&kAudFormatImaAdpcm2, 1, 400},
                        {&kAudFormatDspAdpcm, 1, 200},
                        {&kAudFormatPsAdpcm, 1, 200}};
  for (const Case& c : cases) {
    const std::vector<std::int16_t> pcm = wavedict::Sine(440.0, 22050, 2000, c.m_u32Channels, 8000.0);
    const wavedict::WaveEntry wave = wavedict::EncodedWave(pcm, 22050, c.m_u32Channels, c.m_pId);
    ASSERT_FALSE(wave.m_Data.empty());
    AudFormat encoded = wave.m_Source;
    // The header stays the property of wave, which outlives the decoding; the flag below marks it
    // as not owned by the format.
    encoded.m_pExtra = wave.m_SourceExtra.empty() ? nullptr : const_cast<std::uint8_t*>(wave.m_SourceExtra.data());
    encoded.m_u32ExtraSize = static_cast<std::uint32_t>(wave.m_SourceExtra.size());
    encoded.m_u8Flags = kAudFormatExtraNotOwned;
    std::uint32_t size = 0;
    std::vector<std::int16_t> decoded = Decode(encoded, wave.m_Data.data(), &size);
    ASSERT_GE(decoded.size(), pcm.size());
    // Whole blocks are decoded, so the result can run past the source; the surplus must not count
    // as error.
    decoded.resize(pcm.size());
    EXPECT_LT(RmsError(pcm, decoded, 0), c.m_dMaxRms) << "format " << std::hex << c.m_pId->m_u32Data1;
  }
}

TEST_F(AudioEngineTest, EncoderChoicesAndHeaders) {
  // Silence: every DSP pair has a peak of 0 and the later pair wins the tie.
  std::vector<std::int16_t> quiet(30, 0);
  quiet[0] = 5;
  quiet[1] = -6;
  wavedict::WaveEntry dsp = wavedict::EncodedWave(quiet, 22050, 1, &kAudFormatDspAdpcm);
  ASSERT_EQ(dsp.m_Data.size(), 24u) << "(30 + 13) / 14 frames";
  ASSERT_EQ(dsp.m_SourceExtra.size(), 96u);
  const std::uint8_t* header = dsp.m_SourceExtra.data();
  EXPECT_EQ(header[3], 30) << "N counts the two history samples";
  // Two full frames of 16 nibbles and 2 samples more, rounded to an even number: 35 becomes 34.
  EXPECT_EQ(header[7], ((30 / 14) * 16 + 30 % 14 + 1) & ~1);
  // Byte 36 is coefficient 4, the first one of predictor 2.
  EXPECT_EQ(header[36] << 8 | header[37], 3680);
  EXPECT_EQ(static_cast<std::int16_t>(header[64] << 8 | header[65]), 5);
  EXPECT_EQ(static_cast<std::int16_t>(header[66] << 8 | header[67]), -6);
  EXPECT_EQ(dsp.m_Data[16] >> 4, 7) << "an all-zero frame takes the last pair";

  // PS: a block peaking at 7 or less takes filter 0 at once; every flag byte is 2.
  std::vector<std::int16_t> small(56, 0);
  for (std::size_t i = 0; i < 28; ++i) small[i] = static_cast<std::int16_t>(i % 8);
  for (std::size_t i = 28; i < 56; ++i) small[i] = static_cast<std::int16_t>(4000 + 100 * i);
  const wavedict::WaveEntry ps = wavedict::EncodedWave(small, 22050, 1, &kAudFormatPsAdpcm);
  ASSERT_EQ(ps.m_Data.size(), 32u) << "(2 x 112) / 7 = 32 bytes";
  EXPECT_EQ(ps.m_Data[0] >> 4, 0);
  EXPECT_EQ(ps.m_Data[1], 2);
  EXPECT_NE(ps.m_Data[16] >> 4, 0) << "a ramp is better predicted by a filter";
  EXPECT_EQ(ps.m_Data[17], 2);

  // PS to DSP: nibbles exchanged, scale = 12 - shift, N = bytes x 7 / 4.
  AudFormat psFormat = ps.m_Source;
  AudFormat target{};
  target.m_pId = &kAudFormatDspAdpcm;
  target.m_u32Rate = 22050;
  target.m_u8Bits = 4;
  target.m_u8Channels = 1;
  std::uint8_t out[32] = {};
  ASSERT_EQ(AudConvert(&psFormat, ps.m_Data.data(), 0, &target, out), 32u);
  ASSERT_NE(target.m_pExtra, nullptr);
  EXPECT_EQ(static_cast<std::uint8_t*>(target.m_pExtra)[3], 56);
  // The filter number stays in the high nibble and becomes the predictor; a shift of 9, for
  // example, becomes scale 3.
  EXPECT_EQ(out[0], (ps.m_Data[0] & 0xF0) | (12 - (ps.m_Data[0] & 0xF)));
  EXPECT_EQ(out[1], static_cast<std::uint8_t>(ps.m_Data[2] << 4 | ps.m_Data[2] >> 4));
  // One 16-byte PS block becomes two DSP frames of 8 bytes. Each has a header byte and 7 code
  // bytes, so the second frame's codes start at PS byte 2 + 7 = 9.
  EXPECT_EQ(out[8 + 1], static_cast<std::uint8_t>(ps.m_Data[9] << 4 | ps.m_Data[9] >> 4));
  // The conversion attached a DSP header to the target, whose pointer began as null, so it is
  // released here.
  AudFormatReleaseExtra(&target);
}

TEST_F(AudioEngineTest, ImaStereoInterleavesWordByWord) {
  std::vector<std::int16_t> stereo(128);
  for (std::size_t i = 0; i < 64; ++i) {
    stereo[2 * i] = static_cast<std::int16_t>(100 * i);
    stereo[2 * i + 1] = static_cast<std::int16_t>(-50 * static_cast<int>(i));
  }
  const wavedict::WaveEntry wave = wavedict::EncodedWave(stereo, 22050, 2, &kAudFormatImaAdpcm);
  // 64 samples a channel fill one 36-byte block each. The words alternate: left header, right
  // header, then four bytes of left codes and four of right.
  ASSERT_EQ(wave.m_Data.size(), 72u);
  std::uint32_t left;
  std::uint32_t right;
  std::memcpy(&left, wave.m_Data.data(), 4);
  std::memcpy(&right, wave.m_Data.data() + 4, 4);
  EXPECT_EQ(left, 0u) << "left header: first sample 0, index 0";
  EXPECT_EQ(right, 0u);
  std::memcpy(&left, wave.m_Data.data() + 8, 4);
  // The low nibble is the first code. A jump from 0 to 100 is far more than step 7 can cover, so
  // the code is the largest, 7.
  EXPECT_EQ(left & 0xF, 7u) << "left rises";
  std::memcpy(&right, wave.m_Data.data() + 12, 4);
  // Bit 3 of a code is its sign.
  EXPECT_EQ(right & 0x8, 8u) << "right falls";
}

}  // namespace
