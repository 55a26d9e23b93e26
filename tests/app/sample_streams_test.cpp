// The sample's stream files as the engine reads them: the music's two tracks
// and level 1's three speech lines, each a segment of its tone, found by name
// and read through the sector reader from the data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "audio/aud/engine.h"
#include "audio/aud/stream_reader.h"
#include "gfx/core/fs.h"
#include "platform/os/path.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/temp_folder.h"
#include "tools/samplegame/streams.h"

namespace {

void OnStatus(AudStreamReader*, std::int32_t status, void* data) { *static_cast<std::int32_t*>(data) = status; }

struct SampleStreams : ::testing::Test {
  std::filesystem::path m_Data;
  GfxFileSystem* m_pWindows = nullptr;

  void SetUp() override {
    m_Data = playcore_test::UniqueTempFolder("playcore_sample_streams");
    for (const sample::SampleFile& file : sample::StreamFiles()) {
      const std::filesystem::path path = m_Data / file.m_Path;
      std::filesystem::create_directories(path.parent_path());
      ASSERT_TRUE(kwn::WriteFile(path.string(), file.m_Bytes));
    }
    ASSERT_EQ(AudEngineStart(nullptr, 0), 1);
    os::SetDataFolder(m_Data.c_str());
    GfxFsManagerInit(2, 0);
    m_pWindows = GfxWindowsFileSystemCreate(4, "", "");
    ASSERT_NE(m_pWindows, nullptr);
    ASSERT_TRUE(GfxFsRegister(m_pWindows));
    GfxFsSetDefault(m_pWindows);
  }
  void TearDown() override {
    GfxFsManagerClose();
    AudEngineStop();
    os::SetDataFolder(nullptr);
    std::filesystem::remove_all(m_Data);
  }
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 2000000; ++i) {
      if (done()) return true;
      GfxFsSyncAll(m_pWindows);
      std::this_thread::yield();
    }
    return done();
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
double Frequency(const std::vector<std::int16_t>& samples, double seconds) {
  const std::size_t count = std::min(samples.size(), static_cast<std::size_t>(seconds * sample::kStreamRate));
  int crossings = 0;
  for (std::size_t i = 1; i < count; ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  return crossings / seconds;
}

TEST_F(SampleStreams, EachSegmentCarriesItsTone) {
  struct File {
    const char* m_pName;
    const double* m_pTones;
    const char* const* m_ppSegments;
    std::uint32_t m_u32Count;
    double m_dSeconds;
  };
  const File files[] = {
      {"MUSIC\\MUSIC.rws", sample::kMusicTones, sample::kMusicTracks, 2, sample::kMusicSeconds},
      {"LVL001\\SPEECH\\0_WIN0.rws;1", sample::kSpeechTones, sample::kSpeechLines, 3, sample::kSpeechSeconds},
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
    ASSERT_EQ(reader.m_pHeader->m_u32SegmentCount, file.m_u32Count);
    for (std::uint32_t i = 0; i < file.m_u32Count; ++i) {
      const std::vector<std::int16_t> samples = Segment(&reader, file.m_ppSegments[i]);
      EXPECT_GE(samples.size(), static_cast<std::size_t>(file.m_dSeconds * sample::kStreamRate));
      EXPECT_NEAR(Frequency(samples, file.m_dSeconds * 0.9), file.m_pTones[i], 3.0) << file.m_ppSegments[i];
    }
    AudStreamReaderClose(&reader);
  }
}

}  // namespace
