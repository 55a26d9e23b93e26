// Streams played through the stream host on the software-mixing output: the
// chain ends in stream voices, and the mixed periods carry the file's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../support/rws_writer.h"
#include "../../support/temp_folder.h"
#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/stream_host.h"
#include "audio/aud/stream_voice.h"
#include "audio/aud/voice.h"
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

}  // namespace
