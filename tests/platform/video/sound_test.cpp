// Sound tracks: chosen by index among the file's audio streams, heard through
// the capture backend, and the feeder thread beside the video's calls.

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"
#include "video_fixture.h"

namespace video_test {
namespace {

using namespace bink;

// Strength of one frequency in the left channel (Goertzel).
double ToneLevel(const std::vector<std::int16_t>& stereo, double frequency, double rate) {
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < stereo.size(); i += 2) {
    const double s0 = stereo[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(stereo.size() / 2);
  return std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / n;
}

class SoundTrackTest : public VideoTest {
 protected:
  void MakeCaptureDevice() {
    dsound::TestBackendOptions options;
    options.backend = dsound::SoundBackend::Capture;
    dsound::SetTestBackendOptions(options);
    ASSERT_EQ(dsound::DirectSoundCreate8(nullptr, &m_device, nullptr), dsound::DS_OK);
    ASSERT_EQ(m_device->SetCooperativeLevel(nullptr, dsound::DSSCL_PRIORITY), dsound::DS_OK);
    dsound::DSBUFFERDESC desc{sizeof(dsound::DSBUFFERDESC), dsound::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    dsound::IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &primary, nullptr), dsound::DS_OK);
    const dsound::WAVEFORMATEX format{dsound::WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    ASSERT_EQ(primary->SetFormat(&format), dsound::DS_OK);
    primary->Release();
    BinkSetSoundSystem(&BinkOpenDirectSound, m_device);
  }
  void TearDown() override {
    if (m_device) m_device->Release();
    VideoTest::TearDown();
  }
  // Plays `periods` device periods, refilling before each.
  void Play(HBINK bink, std::uint32_t periods) {
    const std::uint32_t period = dsound::GetDevicePeriodFrames(m_device);
    for (std::uint32_t i = 0; i < periods; ++i) {
      ASSERT_TRUE(FeedSoundNowForTest(bink));
      ASSERT_TRUE(dsound::Advance(m_device, period));
    }
  }
  dsound::IDirectSound8* m_device = nullptr;
};

TEST_F(SoundTrackTest, TheChosenTracksAreHeardAndTheOthersNot) {
  MakeCaptureDevice();
  ClipOptions clip;
  clip.frames = 50;  // two seconds
  clip.trackTones = {500.0, 1100.0, 2300.0};
  const std::string path = Write("tracks.mkv", clip);
  const std::uint32_t chosen[] = {0, 2};
  BinkSetSoundTrack(2, chosen);
  HBINK bink = BinkOpen(path.c_str(), 0x204000);
  ASSERT_NE(bink, nullptr) << BinkGetError();
  EXPECT_EQ(bink->NumTracks, 3u);
  EXPECT_EQ(GetPlayingTracksForTest(bink), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(GetSoundDeviceForTest(bink), m_device);
  Play(bink, 60);
  const std::vector<std::int16_t> heard = dsound::GetCapturedSamples(m_device);
  ASSERT_GT(heard.size(), 48000u);
  const double track0 = ToneLevel(heard, 500.0, 48000.0);
  const double track1 = ToneLevel(heard, 1100.0, 48000.0);
  const double track2 = ToneLevel(heard, 2300.0, 48000.0);
  EXPECT_GT(track0, 1000.0) << "track 0 is heard";
  EXPECT_GT(track2, 1000.0) << "track 2 is heard";
  EXPECT_LT(track1, track0 / 50.0) << "track 1 is not";

  // After a seek the tracks go on from the new time.
  BinkGoto(bink, 30, 0);
  Play(bink, 40);
  const std::vector<std::int16_t> all = dsound::GetCapturedSamples(m_device);
  const std::vector<std::int16_t> after(all.begin() + static_cast<std::ptrdiff_t>(heard.size()), all.end());
  EXPECT_GT(ToneLevel(after, 500.0, 48000.0), 1000.0) << "track 0 after the seek";
  EXPECT_GT(ToneLevel(after, 2300.0, 48000.0), 1000.0) << "track 2 after the seek";
  EXPECT_LT(ToneLevel(after, 1100.0, 48000.0), 20.0) << "track 1 still not";
  BinkClose(bink);
}

TEST_F(SoundTrackTest, WhichTracksPlayFollowsTheFlagsAndTheFile) {
  MakeCaptureDevice();
  SyntheticClip clip;
  clip.trackTones = {300.0, 600.0};
  SetSyntheticClip("two tracks", clip);
  struct Case {
    std::vector<std::uint32_t> choice;
    std::uint32_t flags;
    std::vector<std::uint32_t> playing;
  };
  const Case cases[] = {
      {{0, 1}, 0x204000, {0, 1}},
      {{0, 5}, 0x204000, {0}},  // a track past the file's is silent
      {{}, 0x204000, {}},       // no tracks chosen
      {{1}, 0x2000, {0}},       // without the track flag the first track plays
  };
  for (const Case& c : cases) {
    BinkSetSoundTrack(static_cast<std::uint32_t>(c.choice.size()), c.choice.data());
    HBINK bink = BinkOpen("two tracks", c.flags);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(GetPlayingTracksForTest(bink), c.playing) << "flags " << std::hex << c.flags;
    BinkClose(bink);
  }
  BinkSetSoundSystem(nullptr, nullptr);
  HBINK silent = BinkOpen("two tracks", 0);
  EXPECT_EQ(GetSoundDeviceForTest(silent), nullptr) << "no sound system: no sound";
  BinkClose(silent);
}

// A clip whose sound track no decoder reads (its codec name damaged) plays
// without sound, says so once, and leaves the caller's device as it was: the
// video takes no reference it does not give back.
TEST_F(SoundTrackTest, ASoundTrackWithoutADecoderPlaysSilentAndKeepsTheDevice) {
  MakeCaptureDevice();
  ClipOptions clip;
  clip.frames = 5;
  clip.trackTones = {500.0};
  const std::string path = Write("xcm.mkv", clip);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("A_PCM");
    ASSERT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at + 2));
    file.write("X", 1);
  }
  os::SetLogLevelForTest(os::LogLevel::Info);
  testing::internal::CaptureStderr();
  HBINK bink = BinkOpen(path.c_str(), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  os::SetLogLevelForTest(os::LogLevel::Warn);
  ASSERT_NE(bink, nullptr) << BinkGetError();
  EXPECT_EQ(GetPlayingTracksForTest(bink), std::vector<std::uint32_t>{});
  EXPECT_EQ(GetSoundDeviceForTest(bink), nullptr);
  std::size_t lines = 0;
  for (std::size_t at = log.find("silent"); at != std::string::npos; at = log.find("silent", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(BinkDoFrame(bink), 0);
  BinkClose(bink);
  // One reference (ours) is left: taking a second answers 2.
  EXPECT_EQ(m_device->AddRef(), 2u);
  m_device->Release();
}

// A paused video is not heard; volume 0 mutes one track.
TEST_F(SoundTrackTest, PauseAndVolumeReachTheBuffers) {
  MakeCaptureDevice();
  SyntheticClip clip;
  clip.frames = 100;
  clip.trackTones = {700.0};
  SetSyntheticClip("tone", clip);
  HBINK bink = BinkOpen("tone", 0);
  ASSERT_NE(bink, nullptr);
  BinkPause(bink, 1);
  Play(bink, 20);
  std::vector<std::int16_t> heard = dsound::GetCapturedSamples(m_device);
  EXPECT_LT(ToneLevel(heard, 700.0, 48000.0), 1.0) << "paused";
  BinkPause(bink, 0);
  BinkSetVolume(bink, 0, 0);
  Play(bink, 20);
  heard = dsound::GetCapturedSamples(m_device);
  EXPECT_LT(ToneLevel(heard, 700.0, 48000.0), 1.0) << "volume 0";
  BinkSetVolume(bink, 0, 65536);
  Play(bink, 20);
  heard = dsound::GetCapturedSamples(m_device);
  EXPECT_GT(ToneLevel(heard, 700.0, 48000.0), 100.0) << "full volume";
  BinkClose(bink);
}

// The feeder thread refills on its own while the video's thread decodes,
// pauses, seeks and finally closes (ThreadSanitizer checks the sharing).
TEST_F(SoundTrackTest, TheFeederRunsBesideTheVideosCalls) {
  dsound::TestBackendOptions options;
  options.backend = dsound::SoundBackend::Null;
  options.followCounter = true;
  dsound::SetTestBackendOptions(options);
  BinkSetSoundSystem(&BinkOpenDirectSound, nullptr);  // the layer's own device
  SyntheticClip clip;
  clip.frames = 20;
  clip.trackTones = {440.0, 880.0};
  SetSyntheticClip("busy", clip);
  const std::uint32_t chosen[] = {0, 1};
  BinkSetSoundTrack(2, chosen);
  for (int round = 0; round < 3; ++round) {
    HBINK bink = BinkOpen("busy", 0x204000);
    ASSERT_NE(bink, nullptr);
    ASSERT_NE(GetSoundDeviceForTest(bink), nullptr);
    for (int step = 0; step < 200; ++step) {
      g_ticks += 5000;
      if (BinkWait(bink) == 0) {
        BinkDoFrame(bink);
        BinkNextFrame(bink);
      }
      if (step % 37 == 0) BinkPause(bink, step % 2);
      if (step % 53 == 0) BinkGoto(bink, static_cast<std::uint32_t>(step % 20 + 1), 0);
      if (step % 29 == 0) BinkSetVolume(bink, 1, 30000);
      if (step % 10 == 0) os::Sleep(1);
    }
    BinkClose(bink);
  }
}

}  // namespace
}  // namespace video_test
