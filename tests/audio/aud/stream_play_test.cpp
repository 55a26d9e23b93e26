// Streams played through the stream host on the software-mixing output: the
// chain ends in stream voices, and the mixed periods carry the file's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../support/rws_writer.h"
#include "../../support/temp_folder.h"
#include "audio/aud/compressed_decoder.h"
#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/stream_host.h"
#include "audio/aud/stream_voice.h"
#include "audio/aud/sync.h"
#include "audio/aud/voice.h"
#include "platform/sound/compressed_test.h"
#include "platform/sound/encoder/mp3_encoder.h"
#include "tests/support/temp_data_files.h"
#include "voice_fixture.h"

namespace {

constexpr std::uint32_t kRate = 48000;  // the output's: one source frame per output frame
constexpr std::uint32_t kBlockFrames = 2048;
constexpr std::uint32_t kBlocks = 6;

std::vector<std::int16_t> Tone(double hertz, std::uint32_t frames) {
  std::vector<std::int16_t> samples(frames);
  for (std::uint32_t i = 0; i < frames; ++i)
    samples[i] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * hertz * i / kRate)));
  return samples;
}

rws::Bytes ToBytes(const std::vector<std::int16_t>& samples) {
  rws::Bytes bytes;
  for (const std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  return bytes;
}

// True while a read the host's source asked for has not landed. The tests mix
// periods far faster than real time: a pass run while a read is still out finds
// its block missing, and the voice rightly fills that segment with silence (a
// starving stream). Each pass waits for the reads instead, as a disk that keeps
// up with the output would have them in time.
bool ReadsOut(AudStreamHost* stream) {
  if (stream->m_pSource == nullptr) return false;
  AudStreamReader* const reader = &static_cast<AudStreamSourceBody*>(stream->m_pSource->m_pBody)->m_Reader;
  if (reader->m_pDescriptors == nullptr) return false;
  bool out = false;
  AudSemaphoreTake(&reader->m_Lock);
  for (std::uint32_t i = 0; i < reader->m_u32BlockCount; ++i)
    out = out || (reader->m_pDescriptors[i].m_u32State & kAudBlockReading) != 0;
  AudSemaphoreGive(&reader->m_Lock);
  return out;
}

class StreamPlayTest : public audtest::VoiceTest, protected playcore_test::TempDataFiles {
 protected:
  void SetUp() override {
    audtest::VoiceTest::SetUp();
    ASSERT_TRUE(Mount(playcore_test::UniqueTempFolder("playcore_aud_play"))) << "a file system on the data folder";
    ASSERT_NE(AudStreamHostRegister(), nullptr);
    ASSERT_NE(AudStreamVoiceType(), nullptr) << "the host registers the stream voice beside the output";
    AudStreamUpdateThreadSuspend(true);  // this test runs the passes
  }
  void TearDown() override {
    if (m_pHost != nullptr) AudDestroyInstance(m_pHost, nullptr, nullptr);
    AudStreamHostUnregister();
    Unmount();
    audtest::VoiceTest::TearDown();
  }
  void Set(std::uint32_t index, void* value) {
    AudBinding* const binding = AudGetBinding(AudFindClass(&m_HostClassId), m_pHost->m_pType, nullptr, nullptr);
    AudBindingSet(m_pHost, binding, index, value);
    AudReleaseBinding(binding);
  }
  AudStreamHost* Stream() { return &AudStreamHostOf(m_pHost)->m_Stream; }

  const AudGuid m_HostClassId{0x8C852CAD, 0x64A1, 0x479A, {0xB4, 0x45, 0x5E, 0xBB, 0x6D, 0x57, 0xCB, 0x27}};
  AudInstance* m_pHost = nullptr;
};

TEST_F(StreamPlayTest, TwoSubStreamsComeOutAsTheWrittenSamplesAfterTheGains) {
  const std::vector<std::int16_t> left = Tone(1000.0, kBlocks * kBlockFrames);
  const std::vector<std::int16_t> right = Tone(1500.0, kBlocks * kBlockFrames);
  rws::Stream stream;
  rws::Segment segment;
  for (const auto* samples : {&left, &right}) {
    stream.m_SubStreams.push_back(rws::PcmSubStream(kRate, 1, 16, kBlockFrames / 16));
    segment.m_Data.push_back(ToBytes(*samples));
  }
  stream.m_Segments.push_back(segment);
  const rws::Bytes file = rws::WriteStreamFile({stream});
  WriteFile("two.rws", file);

  m_pHost = AudStreamHostCreate(m_pOutput, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(m_pHost, nullptr);
  AudStreamPlayRequest request{"two.rws", 1, nullptr, nullptr, nullptr, 0, 2, 4, 0, nullptr};
  Set(kAudHostSetPlay, &request);
  ASSERT_TRUE(Pump([&] {
    AudStreamHostUpdate(m_pHost);
    return Stream()->m_u32State >= kAudStreamRunning;
  }));
  ASSERT_EQ(Stream()->m_u32State, kAudStreamRunning);
  AudInstance* const voices[2] = {AudStreamHostNode(Stream(), 0), AudStreamHostNode(Stream(), 1)};
  for (AudInstance* voice : voices) {
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->m_pType, AudStreamVoiceType());
  }
  // Sub-stream 0 only on the left speaker, sub-stream 1 only on the right.
  AudStreamGainRequest mute0{0, -1, 1, 0.0f};
  AudStreamGainRequest mute1{1, -1, 0, 0.0f};
  Set(kAudHostSetGains, &mute0);
  Set(kAudHostSetGains, &mute1);
  std::uint32_t play = kAudCommandPlay;
  Set(kAudHostSetCommand, &play);

  // A period is mixed only while both rings are full, so nothing starves.
  auto ready = [&] {
    for (AudInstance* voice : voices) {
      const AudStreamVoiceBody* const body = AudStreamVoiceOf(voice);
      if (body->m_Node.m_u32State != kAudNodePlaying || body->m_u32Filled < body->m_u32SegmentCount) return false;
    }
    return true;
  };
  std::vector<std::int16_t> out;
  const std::size_t wanted = 2 * 5 * Frames();
  ASSERT_TRUE(Pump([&] {
    if (ReadsOut(Stream())) return false;
    AudStreamUpdatePass();
    if (ready()) {
      AudInstancePreUpdate(AudRootInstance(), true);
      const std::vector<std::int16_t> period = Period();
      out.insert(out.end(), period.begin(), period.end());
    }
    return out.size() >= wanted;
  }));
  EXPECT_FLOAT_EQ(AudVoiceBody(AudStreamVoiceOf(voices[0])->m_pVoice)->m_fPan, -1.0f);
  EXPECT_FLOAT_EQ(AudVoiceBody(AudStreamVoiceOf(voices[1])->m_pVoice)->m_fPan, 1.0f);
  const std::int32_t gainLeft = AudSoftwareVoiceBody(AudVoiceBody(AudStreamVoiceOf(voices[0])->m_pVoice)->m_pSoftware)->m_i32Left;
  const std::int32_t gainRight = AudSoftwareVoiceBody(AudVoiceBody(AudStreamVoiceOf(voices[1])->m_pVoice)->m_pSoftware)->m_i32Right;
  EXPECT_EQ(gainLeft, 255);
  EXPECT_EQ(gainRight, 255);
  // Past the start's 64-frame gain ramp, over several segment boundaries.
  for (std::size_t i = 64; i < out.size() / 2; ++i) {
    ASSERT_EQ(out[2 * i], AudMixSaturateOne(left[i] * gainLeft)) << "left frame " << i;
    ASSERT_EQ(out[2 * i + 1], AudMixSaturateOne(right[i] * gainRight)) << "right frame " << i;
  }
}

// ---- MPEG layer 3 sub-streams: through the compressed decoder to the stream voice ----------------------

// Plays a one-sub-stream file on its own host; null when the chain was not built.
AudInstance* PlayFile(AudInstance* output, const char* name) {
  AudInstance* const host = AudStreamHostCreate(output, nullptr, 0, nullptr, nullptr);
  if (host == nullptr) return nullptr;
  const AudGuid classId{0x8C852CAD, 0x64A1, 0x479A, {0xB4, 0x45, 0x5E, 0xBB, 0x6D, 0x57, 0xCB, 0x27}};
  AudBinding* const binding = AudGetBinding(AudFindClass(&classId), host->m_pType, nullptr, nullptr);
  AudStreamPlayRequest request{name, 1, nullptr, nullptr, nullptr, 0, 2, 4, 0, nullptr};
  AudBindingSet(host, binding, kAudHostSetPlay, &request);
  AudReleaseBinding(binding);
  return host;
}

class StreamDecodePlayTest : public StreamPlayTest {
 protected:
  void TearDown() override {
    for (AudInstance* host : m_Hosts) AudDestroyInstance(host, nullptr, nullptr);
    sound::SetCompressedBackendForTest(sound::CompressedBackend::Ffmpeg);
    StreamPlayTest::TearDown();
  }
  void HostSet(AudInstance* host, std::uint32_t index, void* value) {
    AudBinding* const binding = AudGetBinding(AudFindClass(&m_HostClassId), host->m_pType, nullptr, nullptr);
    AudBindingSet(host, binding, index, value);
    AudReleaseBinding(binding);
  }
  // Starts every file on a host of its own, with play commanded; the voices
  // are the hosts' first.
  void Start(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      AudInstance* const host = PlayFile(m_pOutput, name);
      ASSERT_NE(host, nullptr);
      m_Hosts.push_back(host);
      AudStreamHost* const stream = &AudStreamHostOf(host)->m_Stream;
      ASSERT_TRUE(Pump([&] {
        AudStreamHostUpdate(host);
        return stream->m_u32State >= kAudStreamRunning;
      }));
      ASSERT_EQ(stream->m_u32State, kAudStreamRunning) << name;
      AudInstance* const voice = AudStreamHostNode(stream, 0);
      ASSERT_NE(voice, nullptr);
      ASSERT_EQ(voice->m_pType, AudStreamVoiceType());
      AudInstance* const decoder = AudStreamVoiceOf(voice)->m_Node.m_Input.m_pProvider;
      ASSERT_NE(decoder, nullptr);
      ASSERT_EQ(AudCompareGuid(decoder->m_pType->m_Identity.m_pId, &kAudCompressedDecoderTypeId), 0)
          << "the voice is fed by the compressed decoder";
      m_StreamVoices.push_back(voice);
    }
  }
  void Gain(std::size_t host, std::int32_t speaker, float gain) {
    AudStreamGainRequest request{0, -1, speaker, gain};
    HostSet(m_Hosts[host], kAudHostSetGains, &request);
  }
  void PlayAll() {
    for (AudInstance* host : m_Hosts) {
      std::uint32_t play = kAudCommandPlay;
      HostSet(host, kAudHostSetCommand, &play);
    }
  }
  // The mixed stereo output, `periods` periods of it, each mixed only while
  // every voice's ring is full and every read has landed (nothing starves).
  std::vector<std::int16_t> Mix(std::uint32_t periods) {
    std::vector<std::int16_t> out;
    const std::size_t wanted = 2 * periods * Frames();
    EXPECT_TRUE(Pump([&] {
      for (AudInstance* host : m_Hosts)
        if (ReadsOut(&AudStreamHostOf(host)->m_Stream)) return false;
      AudStreamUpdatePass();
      bool ready = true;
      for (AudInstance* voice : m_StreamVoices) {
        const AudStreamVoiceBody* const body = AudStreamVoiceOf(voice);
        ready = ready && body->m_Node.m_u32State == kAudNodePlaying && body->m_u32Filled >= body->m_u32SegmentCount;
      }
      if (ready) {
        AudInstancePreUpdate(AudRootInstance(), true);
        const std::vector<std::int16_t> period = Period();
        out.insert(out.end(), period.begin(), period.end());
      }
      return out.size() >= wanted;
    }));
    return out;
  }

  std::vector<AudInstance*> m_Hosts;
  std::vector<AudInstance*> m_StreamVoices;
};

// Amplitude of `frequency` in every other sample from `from` (one channel of the stereo mix).
double Level(const std::vector<std::int16_t>& stereo, std::size_t from, std::size_t count, double frequency) {
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / kRate;
    re += stereo[2 * (from + i)] * std::cos(phase);
    im += stereo[2 * (from + i)] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

TEST_F(StreamDecodePlayTest, AnMp3ToneComesOutOfTheMixerAtItsFrequencyAndLevel) {
  // 1 s of 880 Hz at half scale, 128 kbit/s: 384-byte frames, four to a block.
  constexpr double kTone = 880.0;
  constexpr double kAmplitude = 16000.0;
  rws::Bytes mp3;
  std::string error;
  ASSERT_TRUE(sound::EncodeMp3Tone(kTone, 1.0, kAmplitude, sound::Mp3Options{kRate, 1, 128000}, &mp3, &error)) << error;
  rws::Stream stream;
  stream.m_SubStreams.push_back(rws::Mp3SubStream(kRate, 1, 128000, 4));
  rws::Segment segment;
  segment.m_Data.push_back(mp3);
  stream.m_Segments.push_back(segment);
  WriteFile("tone.rws", rws::WriteStreamFile({stream}));
  ASSERT_NO_FATAL_FAILURE(Start({"tone.rws"}));
  PlayAll();
  const std::vector<std::int16_t> out = Mix(25);  // 0.5 s
  ASSERT_GE(out.size(), 2u * 24000);
  // Past the codec's start delay and the voice's gain ramp: a tenth of a second on.
  const std::size_t from = 4800, count = 9600;
  double best = 0.0, bestLevel = 0.0;
  for (double f = 200.0; f <= 3000.0; f += 10.0) {
    const double level = Level(out, from, count, f);
    if (level > bestLevel) {
      bestLevel = level;
      best = f;
    }
  }
  // MP3 is lossy: the tone's frequency within 10 Hz and its level within 10 %.
  EXPECT_NEAR(best, kTone, 10.0);
  EXPECT_NEAR(Level(out, from, count, kTone), kAmplitude, kAmplitude * 0.1);
  // The host's position is what the voice has played (the frames mixed, within
  // a period), not how far the reader and the decoder have read ahead.
  AudStreamUpdatePass();  // the voice follows its cursor past the last period
  AudStreamPosition position{nullptr, kAudSelectIndex, 0, kAudUnitSamples};
  AudBinding* const binding = AudGetBinding(AudFindClass(&m_HostClassId), m_Hosts[0]->m_pType, nullptr, nullptr);
  AudBindingGet(m_Hosts[0], binding, kAudHostGetPosition, &position);
  AudReleaseBinding(binding);
  EXPECT_NEAR(static_cast<double>(position.m_u32Position), static_cast<double>(out.size() / 2), Frames());
  EXPECT_EQ(AudCompressedDecoderOf(AudStreamVoiceOf(m_StreamVoices[0])->m_Node.m_Input.m_pProvider)->m_u32Errors, 0u);
}

TEST_F(StreamDecodePlayTest, TwoDecodersInTwoHostsPlaySideBySide) {
  // The test scheme: 384-byte pieces of two frames, 380 equal sample bytes; one file on
  // the left speaker only, the other on the right.
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Test);
  const std::uint8_t kBytes[2] = {0xC0, 0x40};  // +16384, -16384
  for (std::uint32_t f = 0; f < 2; ++f) {
    rws::Bytes data;
    for (std::uint32_t frame = 0; frame < 64; ++frame) {
      data.push_back(sound::kTestFrameMark);
      data.push_back(255);
      data.insert(data.end(), 255, kBytes[f]);
      data.push_back(sound::kTestFrameMark);
      data.push_back(125);
      data.insert(data.end(), 125, kBytes[f]);
    }
    rws::Stream stream;
    stream.m_SubStreams.push_back(rws::Mp3SubStream(kRate, 1, 128000, 4));
    rws::Segment segment;
    segment.m_Data.push_back(data);
    stream.m_Segments.push_back(segment);
    WriteFile(f == 0 ? "left.rws" : "right.rws", rws::WriteStreamFile({stream}));
  }
  ASSERT_NO_FATAL_FAILURE(Start({"left.rws", "right.rws"}));
  Gain(0, 1, 0.0f);
  Gain(1, 0, 0.0f);
  PlayAll();
  const std::vector<std::int16_t> out = Mix(10);
  ASSERT_GE(out.size(), 2u * 9600);
  const std::int32_t left = AudMixSaturateOne(16384 * 255);
  const std::int32_t right = AudMixSaturateOne(-16384 * 255);
  // A voice that starved anyway fills a block with silence and ramps back in: every
  // frame carries its file's value (or less) on its own speaker only.
  std::size_t exact[2] = {0, 0};
  const std::int32_t expected[2] = {left, right};
  for (std::size_t i = 64; i < out.size() / 2; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const std::int16_t v = out[2 * i + c];
      const bool between = expected[c] > 0 ? v >= 0 && v <= expected[c] : v <= 0 && v >= expected[c];
      ASSERT_TRUE(between) << (c == 0 ? "left" : "right") << " frame " << i << ": " << v;
      exact[c] += v == expected[c] ? 1 : 0;
    }
  }
  // A whole period of each file's exact value shows both decoders delivering.
  EXPECT_GE(exact[0], Frames());
  EXPECT_GE(exact[1], Frames());
}

}  // namespace
