// The sample's stream files as the engine reads them: the music's three
// tracks, each a segment of its tone, and level 1's three speech lines one after
// the other in one segment, found by name and read through the sector reader
// from the data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/engine.h"
#include "audio/aud/output.h"
#include "audio/aud/stream_host.h"
#include "audio/aud/stream_reader.h"
#include "audio/aud/stream_voice.h"
#include "platform/sound/dsound_test.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/capture_output.h"
#include "tests/support/temp_data_files.h"
#include "tests/support/temp_folder.h"
#include "tools/samplegame/streams.h"

namespace {

void OnStatus(AudStreamReader*, std::int32_t status, void* data) { *static_cast<std::int32_t*>(data) = status; }

struct SampleStreams : ::testing::Test, playcore_test::TempDataFiles {
  void SetUp() override {
    const std::filesystem::path data = playcore_test::UniqueTempFolder("playcore_sample_streams");
    for (const sample::SampleFile& file : sample::StreamFiles()) {
      ASSERT_FALSE(file.m_Bytes.empty()) << file.m_Path << " was not made";
      const std::filesystem::path path = data / file.m_Path;
      std::filesystem::create_directories(path.parent_path());
      ASSERT_TRUE(kwn::WriteFile(path.string(), file.m_Bytes));
    }
    ASSERT_EQ(AudEngineStart(nullptr, 0), 1);
    ASSERT_TRUE(Mount(data)) << "a file system on the data folder";
  }
  void TearDown() override {
    Unmount();
    AudEngineStop();
  }
  // The samples of one segment, read from its start.
  std::vector<std::int16_t> Segment(AudStreamReader* reader, const char* name) {
    std::vector<std::int16_t> samples;
    AudStreamReaderSelectSegmentByName(reader, name);
    EXPECT_EQ(AudStreamReaderSeek(reader, 0, 0), 1);
    bool ended = false;
    Pump([&] {
      const std::int32_t answer = AudStreamReaderReadAhead(reader);
      AudStreamReaderPump(reader);
      while (std::uint8_t* const block = AudStreamReaderTakeBlock(reader, nullptr)) {
        const std::size_t at = samples.size();
        samples.resize(at + reader->m_pHeader->m_u32BlockSize / 2);
        std::memcpy(samples.data() + at, block, reader->m_pHeader->m_u32BlockSize);
        AudStreamReaderReleaseBlock(reader, block);
      }
      ended = ended || answer == 4;
      return ended && reader->m_u32BlocksToDeliver == 0;
    });
    return samples;
  }
};

// Frequency from the rising zero crossings over the first `seconds`.
double Frequency(const std::vector<std::int16_t>& samples, double seconds, double rate = sample::kStreamRate) {
  const std::size_t count = std::min(samples.size(), static_cast<std::size_t>(seconds * rate));
  int crossings = 0;
  for (std::size_t i = 1; i < count; ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  return crossings / seconds;
}

TEST_F(SampleStreams, EachSegmentCarriesItsTones) {
  // A part of a segment: its tone from `at` seconds on.
  struct Part {
    const char* m_pSegment;
    double m_dTone;
    double m_dAt;
    double m_dSeconds;
  };
  struct File {
    const char* m_pName;
    std::uint32_t m_u32Segments;
    std::vector<Part> m_Parts;
  };
  const double line = sample::kSpeechSeconds;
  const File files[] = {
      {"MUSIC\\MUSIC.rws",
       sample::kMusicTrackCount - 1,  // the second track is in a file of its own
       {{sample::kMusicTracks[0], sample::kMusicTones[0], 0.0, sample::kMusicSeconds[0]},
        {sample::kMusicTracks[2], sample::kMusicTones[2], 0.0, sample::kMusicSeconds[2]}}},
      {"LVL001\\SPEECH\\0_WIN0.rws;1",
       1,
       {{sample::kSpeechSegment, sample::kSpeechTones[0], 0.0, line},
        {sample::kSpeechSegment, sample::kSpeechTones[1], line, line},
        {sample::kSpeechSegment, sample::kSpeechTones[2], 2 * line, line}}},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.m_pName);
    AudStreamReader reader{};
    std::int32_t status = -1;
    AudStreamOpenParams params{};
    params.m_pFileName = file.m_pName;
    params.m_u32OpenKind = 1;
    params.m_u32BlocksPerRead = 4;
    params.m_pfnStatus = OnStatus;
    params.m_pStatusData = &status;
    ASSERT_EQ(AudStreamReaderOpen(&reader, &params), 1);
    ASSERT_TRUE(Pump([&] { return status != -1; }));
    ASSERT_EQ(status, kAudStreamReady);
    ASSERT_EQ(reader.m_pHeader->m_u32SegmentCount, file.m_u32Segments);
    for (const Part& part : file.m_Parts) {
      const std::vector<std::int16_t> samples = Segment(&reader, part.m_pSegment);
      const auto from = static_cast<std::size_t>(part.m_dAt * sample::kStreamRate);
      EXPECT_GE(samples.size(), from + static_cast<std::size_t>(part.m_dSeconds * sample::kStreamRate));
      const std::vector<std::int16_t> tail(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())),
                                           samples.end());
      EXPECT_NEAR(Frequency(tail, part.m_dSeconds * 0.9), part.m_dTone, 3.0) << part.m_pSegment << " at " << part.m_dAt;
    }
    AudStreamReaderClose(&reader);
  }
}

// The music played through a stream host into stream voices on the capture
// output: each track's tone comes out of the mixer.
struct SampleMusicPlays : SampleStreams {
  AudInstance* m_pOutput = nullptr;
  AudOutputBody* m_pBody = nullptr;

  void SetUp() override {
    SampleStreams::SetUp();
    m_pOutput = playcore_test::CreateCaptureOutput();
    ASSERT_NE(m_pOutput, nullptr);
    m_pBody = static_cast<AudOutputBody*>(m_pOutput->m_pBody);
    ASSERT_NE(m_pBody->m_pStreamer, nullptr);
    // The test mixes the periods itself and runs the stream passes.
    AudOutputStopThread(m_pBody);
    ASSERT_NE(AudStreamHostRegister(), nullptr);
    AudStreamUpdateThreadSuspend(true);
  }
  void TearDown() override {
    AudStreamHostUnregister();
    if (m_pOutput != nullptr) AudDestroyInstance(m_pOutput, nullptr, nullptr);
    AudUnregisterBuiltinTypes();
    dsound::SetTestBackendOptions(dsound::TestBackendOptions{});
    SampleStreams::TearDown();
  }
  void Set(AudInstance* host, std::uint32_t index, void* value) {
    const AudGuid hostClass{0x8C852CAD, 0x64A1, 0x479A, {0xB4, 0x45, 0x5E, 0xBB, 0x6D, 0x57, 0xCB, 0x27}};
    AudBinding* const binding = AudGetBinding(AudFindClass(&hostClass), host->m_pType, nullptr, nullptr);
    AudBindingSet(host, binding, index, value);
    AudReleaseBinding(binding);
  }
  // Plays `track` of the music from its file and returns the left channel of
  // `periods` mixed periods. Frozen: the file system is never synced, as
  // while the frame loop stands still.
  std::vector<std::int16_t> PlayTrack(const char* file, const char* track, std::uint32_t periods, bool frozen = false) {
    const auto wait = [&](const std::function<bool()>& done) { return frozen ? WaitUnsynced(done) : Pump(done); };
    std::vector<std::int16_t> left;
    AudInstance* const host = AudStreamHostCreate(m_pOutput, nullptr, 0, nullptr, nullptr);
    EXPECT_NE(host, nullptr);
    if (host == nullptr) return left;
    AudStreamHost* const stream = &AudStreamHostOf(host)->m_Stream;
    AudStreamPlayRequest request{file, 1, nullptr, nullptr, nullptr, 0, 4, 4, 0, nullptr};
    Set(host, kAudHostSetPlay, &request);
    EXPECT_TRUE(wait([&] {
      AudStreamHostUpdate(host);
      return stream->m_u32State >= kAudStreamRunning;
    }));
    AudInstance* const voice = stream->m_u32State == kAudStreamRunning ? AudStreamHostNode(stream, 0) : nullptr;
    EXPECT_NE(voice, nullptr);
    if (voice != nullptr) {
      AudStreamPosition position{track, kAudSelectName, 0, kAudUnitSamples};
      AudStreamPositionRequest at{&position, 0};
      Set(host, kAudHostSetPosition, &at);
      std::uint32_t play = kAudCommandPlay;
      Set(host, kAudHostSetCommand, &play);
      AudBufferStreamer* const streamer = static_cast<AudBufferStreamer*>(m_pBody->m_pStreamer->m_pBody);
      const AudStreamVoiceBody* const body = AudStreamVoiceOf(voice);
      const AudStreamReader* const reader = &static_cast<AudStreamSourceBody*>(stream->m_pSource->m_pBody)->m_Reader;
      EXPECT_TRUE(wait([&] {
        AudStreamUpdatePass();
        // Mixed only on a full ring with the next block read: the mix runs ahead
        // of real time, and a refill that found no block would play silence.
        const bool blockRead = (reader->m_pDescriptors[reader->m_u32Delivery].m_u32State & kAudBlockFilled) != 0;
        if (body->m_Node.m_u32State == kAudNodePlaying && body->m_u32Filled >= body->m_u32SegmentCount && blockRead) {
          AudInstancePreUpdate(AudRootInstance(), true);
          const AudStreamBuffers* const buffers = AudBufferStreamerPeriod(streamer);
          const auto* const mixed = static_cast<const std::int16_t*>(buffers->m_ppBuffers[0]);
          for (std::uint32_t i = 0; i < streamer->m_u32FramesPerPeriod; ++i) left.push_back(mixed[2 * i]);
        }
        return left.size() >= periods * streamer->m_u32FramesPerPeriod;
      }));
    }
    AudDestroyInstance(host, nullptr, nullptr);
    return left;
  }
};

TEST_F(SampleMusicPlays, EachTracksToneComesOutOfTheMixer) {
  for (std::uint32_t i = 0; i < sample::kMusicTrackCount; ++i) {
    SCOPED_TRACE(sample::kMusicTracks[i]);
    const std::vector<std::int16_t> left = PlayTrack(sample::kMusicTrackFiles[i], sample::kMusicTracks[i], 35);  // 0.7 s
    ASSERT_GE(left.size(), 33600u);
    // From 0.1 s on: the MP3 track starts with its codec's delay.
    const std::vector<std::int16_t> tail(left.begin() + 4800, left.end());
    EXPECT_NEAR(Frequency(tail, 0.6, 48000.0), sample::kMusicTones[i], 5.0);
  }
}

TEST_F(SampleMusicPlays, ATrackPlaysWholeWhileTheFrameLoopStandsStill) {
  // Two seconds of the longest track, and not one sync of the file system.
  const std::vector<std::int16_t> left = PlayTrack(sample::kMusicTrackFiles[2], sample::kMusicTracks[2], 100, true);
  ASSERT_GE(left.size(), 96000u) << "two seconds were mixed";
  std::size_t run = 0, longest = 0;
  for (const std::int16_t sample : left) {
    run = std::abs(sample) < 64 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 960u) << "no silence of 20 ms or more";
  EXPECT_NEAR(Frequency(left, 1.9, 48000.0), sample::kMusicTones[2], 5.0);
}

}  // namespace
