/*
 * Gives the video tests a repeatable world: a headless platform, a clock that moves only when a
 * test changes g_ticks, and a temporary folder. SetUp puts these in place before the test body;
 * TearDown removes the counter, synthetic clips, sound choices and folder, so they don't reach the
 * next test.
 */
#include "video_fixture.h"

#include <cstdlib>

#include "platform/os/thread.h"
#include "platform/sound/dsound_test.h"
#include "tests/support/temp_folder.h"

namespace video_test {

std::atomic<std::int64_t> g_ticks{0};
std::int64_t InjectedCounter() { return g_ticks.load(); }

void VideoTest::SetUp() {
  unsetenv("PLAYCORE_AUDIO_CAPTURE");
  setenv("PLAYCORE_PLATFORM", "headless", 1);
  g_ticks.store(1000);
  os::SetCounterForTest(&InjectedCounter, kTicksPerSecond);
  m_folder = playcore_test::UniqueTempFolder("video");
}

void VideoTest::TearDown() {
  os::SetCounterForTest(nullptr, 0);
  bink::ClearSyntheticClips();
  bink::BinkSetSoundSystem(nullptr, nullptr);
  bink::BinkSetSoundTrack(0, nullptr);
  dsound::SetTestBackendOptions({});
  std::filesystem::remove_all(m_folder);
}

std::string VideoTest::Write(const std::string& name, const bink::ClipOptions& clip) {
  const std::string path = (m_folder / name).string();
  std::string error;
  EXPECT_TRUE(bink::WriteClip(path, clip, &error)) << error;
  return path;
}

std::vector<std::uint32_t> VideoTest::Copy32(bink::HBINK bink) {
  std::vector<std::uint32_t> pixels(std::size_t{bink->Width} * bink->Height, 0);
  // The pitch is exactly Width * 4, so pixel x, y is at index y * Width + x.
  EXPECT_EQ(bink::BinkCopyToBufferRect(bink, pixels.data(), static_cast<std::int32_t>(bink->Width * 4), bink->Height,
                                       0, 0, 0, 0, bink->Width, bink->Height, bink::BINK_SURFACE_32),
            0)
      << bink::BinkGetError();
  return pixels;
}

}  // namespace video_test
