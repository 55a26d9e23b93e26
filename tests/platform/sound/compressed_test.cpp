// Compressed-audio decoders: a tone encoded to MPEG layer 3 comes back at its
// frequency and level through FFmpeg; damaged data gives silence and a count;
// the test scheme's rules that the engine's node tests lean on.
#include "platform/sound/compressed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/sound/compressed_test.h"
#include "platform/sound/encoder/mp3_encoder.h"

namespace {

using sound::CompressedInput;
using sound::PcmOutput;

// Level of `frequency` in the samples (one channel of `channels`), as the
// amplitude of a sine at that frequency.
double Level(const std::vector<std::int16_t>& samples, std::uint32_t channels, std::size_t from, std::size_t count,
             double frequency, double rate) {
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
    const double value = samples[(from + i) * channels];
    re += value * std::cos(phase);
    im += value * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

// The strongest of 20 Hz steps from 100 Hz to 4 kHz.
double Dominant(const std::vector<std::int16_t>& samples, std::uint32_t channels, std::size_t from, std::size_t count,
                double rate) {
  double best = 0.0, bestLevel = -1.0;
  for (double f = 100.0; f <= 4000.0; f += 20.0) {
    const double level = Level(samples, channels, from, count, f, rate);
    if (level > bestLevel) {
      bestLevel = level;
      best = f;
    }
  }
  return best;
}

std::vector<std::int16_t> DecodeAll(sound::CompressedDecoder& decoder, const std::vector<std::uint8_t>& bytes,
                                    std::size_t piece, std::uint32_t channels) {
  std::vector<std::int16_t> out;
  std::int16_t chunk[1000 * 2];
  auto pull = [&] {
    while (const std::uint32_t got = decoder.Pull(chunk, 1000)) out.insert(out.end(), chunk, chunk + got * channels);
  };
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    decoder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    pull();
  }
  decoder.Drain();
  pull();
  return out;
}

std::vector<std::uint8_t> Tone(double frequency, double seconds, const sound::Mp3Options& options) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(sound::EncodeMp3Tone(frequency, seconds, 12000.0, options, &bytes, &error)) << error;
  return bytes;
}

CompressedInput Mp3Input(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitRate) {
  CompressedInput input;
  input.formatTag = sound::kFormatTagMpegLayer3;
  input.rate = rate;
  input.channels = channels;
  input.bitRate = bitRate;
  return input;
}

TEST(CompressedDecoder, AToneComesBackAtItsFrequencyAndLevelInTheOutputsFormat) {
  // Lossy: the tone's frequency and level, never the samples.
  struct Case {
    std::uint32_t m_u32InRate, m_u32InChannels, m_u32OutRate, m_u32OutChannels;
    double m_dTone;
  };
  const Case kCases[] = {{48000, 1, 48000, 1, 440.0}, {44100, 2, 48000, 2, 1000.0}, {32000, 1, 22050, 2, 700.0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.m_u32InRate << " Hz x" << c.m_u32InChannels << " -> " << c.m_u32OutRate
                                    << " Hz x" << c.m_u32OutChannels);
    const sound::Mp3Options options{c.m_u32InRate, c.m_u32InChannels, 128000};
    const std::vector<std::uint8_t> bytes = Tone(c.m_dTone, 1.0, options);
    std::string error;
    auto decoder = sound::OpenCompressedDecoder(Mp3Input(c.m_u32InRate, c.m_u32InChannels, 128000),
                                                PcmOutput{c.m_u32OutRate, c.m_u32OutChannels}, &error);
    ASSERT_NE(decoder, nullptr) << error;
    // Odd pieces: frames cross every feed.
    const std::vector<std::int16_t> out = DecodeAll(*decoder, bytes, 333, c.m_u32OutChannels);
    const std::size_t frames = out.size() / c.m_u32OutChannels;
    // The encoder's and decoder's delays add up to well under a tenth of a second.
    EXPECT_NEAR(static_cast<double>(frames), c.m_u32OutRate * 1.0, c.m_u32OutRate * 0.1);
    const std::size_t window = c.m_u32OutRate / 4;
    ASSERT_GT(frames, window + c.m_u32OutRate / 4);
    const std::size_t from = c.m_u32OutRate / 4;
    for (std::uint32_t channel = 0; channel < c.m_u32OutChannels; ++channel) {
      std::vector<std::int16_t> one(frames);
      for (std::size_t i = 0; i < frames; ++i) one[i] = out[i * c.m_u32OutChannels + channel];
      EXPECT_NEAR(Dominant(one, 1, from, window, c.m_u32OutRate), c.m_dTone, 20.0);
      EXPECT_NEAR(Level(one, 1, from, window, c.m_dTone, c.m_u32OutRate), 12000.0, 1500.0) << "channel " << channel;
    }
    EXPECT_EQ(decoder->Errors(), 0u);
  }
}

TEST(CompressedDecoder, DamagedFramesGiveSilenceAndACountAndDecodingGoesOn) {
  const sound::Mp3Options options{48000, 1, 64000};  // 192-byte frames
  std::vector<std::uint8_t> bytes = Tone(500.0, 1.0, options);
  ASSERT_GT(bytes.size(), 192u * 40);
  // Frames 10-12 overwritten by noise (their headers included); the file cut mid-frame.
  for (std::size_t i = 192 * 10; i < 192 * 13; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  bytes.resize(bytes.size() - 100);
  std::string error;
  auto decoder = sound::OpenCompressedDecoder(Mp3Input(48000, 1, 64000), PcmOutput{48000, 1}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  const std::vector<std::int16_t> out = DecodeAll(*decoder, bytes, 500, 1);
  // The tone is back after the damage.
  ASSERT_GT(out.size(), 36000u);
  EXPECT_NEAR(Dominant(out, 1, 24000, 12000, 48000.0), 500.0, 20.0);
  EXPECT_GT(decoder->Errors(), 0u) << "the damaged frames are counted";
  // Garbage alone: nothing decodes and nothing hangs.
  std::vector<std::uint8_t> noise(4000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
  auto second = sound::OpenCompressedDecoder(Mp3Input(48000, 1, 64000), PcmOutput{48000, 1}, &error);
  ASSERT_NE(second, nullptr) << error;
  const std::vector<std::int16_t> none = DecodeAll(*second, noise, 4000, 1);
  for (const std::int16_t s : none) ASSERT_EQ(s, 0);
}

TEST(CompressedDecoder, ZeroPaddingBetweenAndAfterFramesIsNoError) {
  // Stream files pad their last block with zeros, and a looping stream runs on
  // from that padding into its first frame again.
  const sound::Mp3Options options{48000, 1, 128000};
  const std::vector<std::uint8_t> tone = Tone(600.0, 0.5, options);
  std::vector<std::uint8_t> bytes = tone;
  bytes.insert(bytes.end(), 3000, 0);
  bytes.insert(bytes.end(), tone.begin(), tone.end());
  bytes.insert(bytes.end(), 2500, 0);
  std::string error;
  auto decoder = sound::OpenCompressedDecoder(Mp3Input(48000, 1, 128000), PcmOutput{48000, 1}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  const std::vector<std::int16_t> out = DecodeAll(*decoder, bytes, 6144, 1);
  EXPECT_EQ(decoder->Errors(), 0u);
  EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 4800.0) << "the padding adds no sound";
}

TEST(CompressedDecoder, PullHandsOutNoMoreThanAskedAndFlushStartsOver) {
  const sound::Mp3Options options{48000, 2, 128000};
  const std::vector<std::uint8_t> bytes = Tone(800.0, 0.5, options);
  std::string error;
  auto decoder = sound::OpenCompressedDecoder(Mp3Input(48000, 2, 128000), PcmOutput{48000, 2}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  decoder->Feed(bytes.data(), bytes.size());
  decoder->Drain();
  const std::uint32_t pending = decoder->Pending();
  ASSERT_GT(pending, 1000u);
  std::vector<std::int16_t> small(2 * 100 + 2, 0x7777);
  EXPECT_EQ(decoder->Pull(small.data(), 100), 100u);
  EXPECT_EQ(small[200], 0x7777) << "written past the frames asked for";
  EXPECT_EQ(decoder->Pending(), pending - 100);
  // After a flush (and after a drain) the same bytes decode again from the start.
  decoder->Flush();
  EXPECT_EQ(decoder->Pending(), 0u);
  decoder->Feed(bytes.data(), bytes.size());
  decoder->Drain();
  EXPECT_EQ(decoder->Pending(), pending);
}

TEST(CompressedDecoder, AFiveMinuteLoopKeepsOnlyAFewFramesPending) {
  // As a stream node decodes: pieces in, whole output buffers out, so some
  // frames always wait and the store is never drained to exactly nothing.
  const sound::Mp3Options options{48000, 2, 128000};
  const std::vector<std::uint8_t> bytes = Tone(500.0, 2.0, options);
  std::string error;
  auto decoder = sound::OpenCompressedDecoder(Mp3Input(48000, 2, 128000), PcmOutput{48000, 2}, &error);
  ASSERT_NE(decoder, nullptr) << error;
  constexpr std::uint32_t kBuffer = 1000;
  std::vector<std::int16_t> buffer(kBuffer * 2);
  std::uint64_t frames = 0;
  std::size_t peak = 0;
  for (int loop = 0; loop < 150; ++loop) {
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      decoder->Feed(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
      while (decoder->Pending() >= kBuffer) frames += decoder->Pull(buffer.data(), kBuffer);
      peak = std::max(peak, decoder->PendingAllocatedBytes());
    }
  }
  EXPECT_GT(frames, 48000u * 295) << "five minutes decoded";
  EXPECT_LT(peak, 256u * 1024) << "the frames waiting stay a few decoded frames long";
}

TEST(CompressedDecoder, RefusesWhatItCannotDecodeWithAReason) {
  struct Case {
    std::uint16_t m_u16Tag;
    std::uint32_t m_u32Rate, m_u32Channels, m_u32OutRate, m_u32OutChannels;
  };
  const Case kCases[] = {{0x55, 0, 1, 48000, 1}, {0x55, 48000, 0, 48000, 1}, {0x55, 48000, 1, 0, 1},
                         {0x55, 48000, 1, 48000, 0}, {0, 48000, 1, 48000, 1}, {1, 48000, 1, 48000, 1}};
  for (const Case& c : kCases) {
    CompressedInput input = Mp3Input(c.m_u32Rate, c.m_u32Channels, 128000);
    input.formatTag = c.m_u16Tag;
    std::string error;
    EXPECT_EQ(sound::OpenCompressedDecoder(input, PcmOutput{c.m_u32OutRate, c.m_u32OutChannels}, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST(CompressedDecoder, TheTestSchemeDecodesMarkedFramesAndSilencesTheRest) {
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Test);
  std::string error;
  auto decoder = sound::OpenCompressedDecoder(Mp3Input(8000, 1, 0), PcmOutput{8000, 2}, &error);
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Ffmpeg);
  ASSERT_NE(decoder, nullptr) << error;
  const std::uint8_t bytes[] = {0xA5, 2, 129, 127, 0x00, 0x01, 0xA5, 1, 130, 0xA5, 3, 1};
  decoder->Feed(bytes, 3);  // a frame split across feeds
  decoder->Feed(bytes + 3, sizeof bytes - 3);
  decoder->Drain();  // the last frame is truncated
  std::vector<std::int16_t> out(64);
  const std::uint32_t frames = decoder->Pull(out.data(), 32);
  const std::vector<std::int16_t> expected = {256, 256, -256, -256, 0, 0, 0, 0, 0, 0, 0, 0, 512, 512,
                                              0,   0,   0,    0,    0, 0, 0, 0};
  ASSERT_EQ(frames, expected.size() / 2);
  EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + frames * 2), expected);
  EXPECT_EQ(decoder->Errors(), 2u);
}

}  // namespace
