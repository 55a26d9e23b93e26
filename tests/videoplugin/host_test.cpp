// The real libWyxPlayBink.so loaded by the host, headless, on a clip written
// at test time whose frames are all one picture (so the picture does not
// depend on which frame is showing).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/os/library.h"
#include "platform/video/writer/clip_writer.h"
#include "tests/support/golden.h"
#include "tests/support/temp_folder.h"
#include "tools/wyxhost/host.h"

namespace {

// A framed picture: a blue field with a yellow border and a red square.
void Picture(std::uint32_t, std::uint8_t* pixels, std::uint32_t pitch) {
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      const bool border = x < 4 || y < 4 || x >= 92 || y >= 60;
      const bool square = x >= 36 && x < 60 && y >= 20 && y < 44;
      p[0] = border ? 0x20 : square ? 0x30 : 0xC0;
      p[1] = border ? 0xE0 : square ? 0x30 : 0x60;
      p[2] = border ? 0xF0 : square ? 0xE0 : 0x20;
      p[3] = 0xFF;
    }
}

// Half a second of the picture at 50 frames a second.
bink::ClipOptions PictureClip() {
  bink::ClipOptions clip;
  clip.width = 96;
  clip.height = 64;
  clip.frames = 25;
  clip.rate = 50;
  clip.paint = &Picture;
  return clip;
}

// The left channel of a 16-bit stereo WAV the capture wrote, and its rate.
std::vector<float> ReadLeftChannel(const std::string& path, std::uint32_t* rate) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> left;
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return left;
  std::memcpy(rate, bytes.data() + 24, sizeof(*rate));
  for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    std::int16_t sample = 0;
    std::memcpy(&sample, bytes.data() + at, sizeof(sample));
    left.push_back(sample / 32768.0f);
  }
  return left;
}

// Amplitude of one frequency over the samples (Goertzel).
double ToneAmplitude(const std::vector<float>& samples, double frequency, std::uint32_t rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (const float sample : samples) {
    const double s = sample + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return 2.0 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / static_cast<double>(samples.size());
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PLAYCORE_PLATFORM", "headless", 1);
    // The plug-in's own platform layer reads the log setting when it loads.
    setenv("PLAYCORE_LOG", "warn,videoplugin=info", 1);
    m_folder = playcore_test::UniqueTempFolder("wyxhost");
    m_clip = (m_folder / "picture.mkv").string();
    std::string error;
    ASSERT_TRUE(bink::WriteClip(m_clip, PictureClip(), &error)) << error;
    ASSERT_TRUE(m_host.Open(320, 240));
    m_library = os::LoadLibrary(PLAYCORE_PLUGIN_PATH);
    ASSERT_NE(m_library, nullptr);
    m_play = reinterpret_cast<PluginFunction>(os::GetProcAddress(m_library, "Play"));
    m_stop = reinterpret_cast<PluginFunction>(os::GetProcAddress(m_library, "Stop"));
    ASSERT_NE(m_play, nullptr);
    ASSERT_NE(m_stop, nullptr);
  }
  void TearDown() override {
    if (m_library) os::FreeLibrary(m_library);
    unsetenv("PLAYCORE_LOG");
    std::filesystem::remove_all(m_folder);
  }
  void Call(PluginFunction function, const std::vector<std::string>& strings) {
    InstallerStackNode* top = wyxhost::PushStrings(strings);
    function(m_host.Installer(), 1024, m_variables, &top, nullptr);
    wyxhost::FreeStrings(top);
  }
  std::vector<wyxhost::HostChild> Videos() {
    std::vector<wyxhost::HostChild> found;
    for (const auto& child : m_host.Children())
      if (child.title == "WyxPlayBink") found.push_back(child);
    return found;
  }
  // Waits for shown frames (each present wakes the wait).
  void WaitForPresents(std::uint32_t count) {
    ASSERT_TRUE(m_host.WaitForChildren(
        [count](const std::vector<wyxhost::HostChild>& children) {
          for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (it->title == "WyxPlayBink") return it->presents >= count;
          return false;
        },
        60000))
        << "the plug-in never showed " << count << " frames";
  }

  std::filesystem::path m_folder;
  std::string m_clip;
  wyxhost::Host m_host;
  os::LibraryHandle m_library = nullptr;
  PluginFunction m_play = nullptr;
  PluginFunction m_stop = nullptr;
  char m_variables[1024] = {};
};

TEST_F(HostTest, ThePluginPlaysInTheHostsWindowAndStopEndsItsThread) {
  Call(m_play, {"/x=40", "/y=60", m_clip});
  WaitForPresents(3);
  const auto videos = Videos();
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].x, 40);
  EXPECT_EQ(videos[0].y, 60);
  EXPECT_EQ(videos[0].width, 96);
  EXPECT_EQ(videos[0].height, 64);
  for (const auto& child : m_host.Children()) {
    if (child.className == "SysListView32") {
      EXPECT_FALSE(child.visible) << "the file list is hidden";
    }
  }
  EXPECT_TRUE(playcore_test::MatchesGolden("wyxhost_window", m_host.Compose(), 320, 240));

  // The plug-in reports how long Stop waited, on its own counter.
  ::testing::internal::CaptureStderr();
  Call(m_stop, {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("playback thread ended after"), std::string::npos) << log;
  EXPECT_EQ(log.find("did not end"), std::string::npos) << log;
  EXPECT_TRUE(Videos()[0].destroyed);
}

// The plug-in's video has a sound track and plays it on a device of its own:
// under the capture backend, the device's WAV holds the clip's tone.
TEST_F(HostTest, TheClipsSoundTrackPlaysThroughThePluginsOwnDevice) {
  bink::ClipOptions clip = PictureClip();
  clip.trackTones = {440.0};
  const std::string toned = (m_folder / "toned.mkv").string();
  std::string error;
  ASSERT_TRUE(bink::WriteClip(toned, clip, &error)) << error;
  const std::string wav = (m_folder / "plugin.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  Call(m_play, {toned});
  WaitForPresents(20);
  Call(m_stop, {});
  unsetenv("PLAYCORE_AUDIO_CAPTURE");

  std::uint32_t rate = 0;
  std::vector<float> left = ReadLeftChannel(wav, &rate);
  ASSERT_GT(rate, 0u) << "the capture wrote " << wav;
  // The sound starts with the video: from its first audible sample on.
  const auto first = std::find_if(left.begin(), left.end(), [](float s) { return std::fabs(s) > 0.01f; });
  ASSERT_NE(first, left.end()) << "the capture is silent";
  left.erase(left.begin(), first);
  ASSERT_GE(left.size(), rate / 10) << "at least a tenth of a second of sound";
  const double tone = ToneAmplitude(left, 440.0, rate);
  EXPECT_GT(tone, 0.05);
  EXPECT_GT(tone, 10.0 * ToneAmplitude(left, 660.0, rate)) << "the clip's tone, not noise";
}

TEST_F(HostTest, StopWithoutPlayAndUnloadingWhilePlaying) {
  Call(m_stop, {});
  EXPECT_TRUE(Videos().empty());
  Call(m_play, {m_clip});
  WaitForPresents(1);
  ASSERT_TRUE(os::FreeLibrary(m_library));
  m_library = nullptr;
  const auto videos = Videos();
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_TRUE(videos[0].destroyed) << "unloading stopped the video";
}

TEST_F(HostTest, AMissingFileLeavesOnlyTheSmallWindow) {
  Call(m_play, {"/x=40", (m_folder / "missing.mkv").string()});
  const auto videos = Videos();
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].x, 300);
  EXPECT_EQ(videos[0].width, 64);
  EXPECT_EQ(videos[0].height, 64);
  EXPECT_EQ(videos[0].presents, 0u);
  Call(m_stop, {});
  EXPECT_TRUE(Videos()[0].destroyed);
}

}  // namespace
