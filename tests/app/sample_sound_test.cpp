// The sample level is heard: a headless run captures its output, and the
// capture holds sector 0's 440 Hz loop throughout, sector 1's 660 Hz loop only
// while that sector is streamed in, and the 880 Hz blip of the level's start;
// and the level's music and speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_manager.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/thread.h"
#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/streams.h"
#include "tests/app/capture_tones.h"
#include "tests/app/scripted_sample.h"
#include "tests/app/slow_frames.h"
#include "platform/os/file.h"

namespace {

// Hero 0 stands west for 180 frames (past the level's speech), in sector 1 (at
// the music detector) for 180, and so on.
class HeardGame : public CKZqGameManager {
  K_CLASS(HeardGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    playcore_test::ShuttleHeroZero(this, 180);
  }
};

struct SampleSound : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    unsetenv("PLAYCORE_AUDIO_CAPTURE");
    ScriptedSample::TearDown();
  }
  // The slow-frame capture: `frames` frames of `frameMs` each; the speech lines are looked for when `speech`.
  void PlaysUnbroken(std::uint32_t frameMs, int frames, bool speech);
};

using playcore_test::ReadCaptureLeft;

// Amplitude of one frequency in a window (Goertzel).
double Tone(const float* samples, std::size_t count, double frequency, std::uint32_t rate) {
  return playcore_test::ToneLevel(samples, count, frequency, rate);
}

// The same, Hann-windowed: short windows without the leakage of the level's
// loud loops into the tones next to them.
double HannTone(const float* samples, std::size_t count, double frequency, std::uint32_t rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count - 1));
    const double s = w * samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / (0.5 * static_cast<double>(count));
}

// The longest run of 20 ms windows (taken every 2.5 ms) between samples `from` and `to` in which
// none of the music's tones (300, 500 and 1600 Hz) reaches 50, half the level at which a tone
// counts as present: its length in seconds (one window short of the silence: a gap of g ms keeps
// the Hann window under half its level for about g - 10 ms of positions) and where it ends.
// A 20 ms window cannot tell 500 Hz from the level's steady loops next to it (440 Hz reads about
// 600 there): the loops (440, 550 and 660 Hz) are notched out of the signal first.
struct Silence {
  double m_dSeconds = 0.0, m_dEndsAt = 0.0;
};
Silence LongestMusicSilence(const std::vector<float>& left, std::size_t from, std::size_t to, std::uint32_t rate) {
  const std::size_t settle = std::min<std::size_t>(from, rate / 2);
  std::vector<float> music(left.begin() + static_cast<std::ptrdiff_t>(from - settle),
                           left.begin() + static_cast<std::ptrdiff_t>(std::min(to, left.size())));
  for (const double loop : {440.0, 550.0, 660.0}) {
    const double w0 = 2.0 * M_PI * loop / rate, alpha = std::sin(w0) / (2.0 * 30.0), c = -2.0 * std::cos(w0);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (float& sample : music) {
      const double y = (sample + c * x1 + x2 - c * y1 - (1.0 - alpha) * y2) / (1.0 + alpha);
      x2 = x1, x1 = sample, y2 = y1, y1 = y;
      sample = static_cast<float>(y);
    }
  }
  const std::size_t shortWindow = rate / 50, hop = rate / 400;
  Silence longest;
  double silent = 0.0;
  for (std::size_t at = settle; at + shortWindow <= music.size(); at += hop) {
    double best = 0.0;
    for (const double tone : {300.0, 500.0, 1600.0}) best = std::max(best, HannTone(music.data() + at, shortWindow, tone, rate));
    silent = best < 50.0 ? silent + 1.0 / 400 : 0.0;
    if (silent > longest.m_dSeconds) longest = Silence{silent, static_cast<double>(from - settle + at) / rate};
  }
  return longest;
}

TEST_F(SampleSound, TheCaptureHoldsTheLoopsOfTheSectorsAndTheBlip) {
  const std::string wav = (m_Data / "heard.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  Play<HeardGame>("", 600);

  std::vector<float> left;
  std::uint32_t rate = 0;
  ASSERT_TRUE(ReadCaptureLeft(wav, &left, &rate)) << "no capture at " << wav;
  const std::size_t window = rate / 4;
  // A tone counts as present above 100 (a loop at full level gives about 1000).
  constexpr double kPresent = 100.0, kAbsent = 30.0;
  std::size_t with660 = 0, without660 = 0, windows = 0;
  bool blipEarly = false;
  bool silentAfterStart = false;
  std::size_t start = 0;  // the first window of the level's loop: the output runs before the level is loaded
  while (start * window + window <= left.size() && Tone(left.data() + start * window, window, 440.0, rate) < kPresent)
    ++start;
  ASSERT_LT((start + 8) * window, left.size()) << "the level's loop is heard for two seconds";
  for (std::size_t at = start * window; at + window <= left.size(); at += window, ++windows) {
    const float* w = left.data() + at;
    if (windows < 4 && Tone(w, window, 880.0, rate) > kPresent) blipEarly = true;
    if (Tone(w, window, 440.0, rate) < kPresent) silentAfterStart = true;
    const double tone660 = Tone(w, window, 660.0, rate);
    if (tone660 > kPresent) ++with660;
    if (tone660 < kAbsent) ++without660;
  }
  EXPECT_FALSE(silentAfterStart) << "440 Hz sounds throughout";
  EXPECT_TRUE(blipEarly) << "880 Hz near the start";
  EXPECT_GT(with660, 0u) << "660 Hz while sector 1 is in";
  EXPECT_GT(without660, 0u) << "and not while it is out";
}

}  // namespace

namespace {

// The camera stands by the corner's red light, facing -z with the light ahead
// of it and on its left (the camera's +x row, the screen's left, is -x then),
// until frame kTurnFrame, and then turned round to face +z.
constexpr std::uint32_t kTurnFrame = 300;
constexpr GfxV3d kCameraPlace{1.5f, 0.0f, 7.5f};
std::uint32_t g_TurnFrames = 0;

class TurningGame : public CKZqGameManager {
  K_CLASS(TurningGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // The test holds the camera service with a free camera of its own.
    CKSrvCamera* service = CKSrvCamera::Get();
    if (!service) return;
    const float facing = ++g_TurnFrames < kTurnFrame ? -1.0f : 1.0f;
    m_Camera.m_vEye = CKVector3(kCameraPlace.x, kCameraPlace.y, kCameraPlace.z);
    m_Camera.m_vLookAt = CKVector3(kCameraPlace.x, kCameraPlace.y, kCameraPlace.z + facing);
    if (service->m_pCurrentCamera != &m_Camera) service->RequestCameraSwitch(this, &m_Camera, 0.0f);
  }

 private:
  // Outlives the run: the service may still name it while the program ends.
  static inline CKCamera m_Camera;
};

// The corner's 550 Hz loop is heard from the side of the camera it is on:
// louder on the left while the camera faces it with the light on its left,
// louder on the right once the camera has turned round. The light stands
// across the camera's x, where a voice mirrored against the listener (x
// negated for one and not the other) comes out on the wrong side.
TEST_F(SampleSound, TheCornerLoopIsHeardFromItsSideOfTheCamera) {
  const float* light = sample::kCornerLightCentre;
  ASSERT_LT(light[0], 0.0f);
  ASSERT_GT(kCameraPlace.x, 0.0f) << "the light on the camera's other side in x";
  ASSERT_LT(light[2], kCameraPlace.z) << "ahead of the camera facing -z";
  const float dx = light[0] - kCameraPlace.x, dz = light[2] - kCameraPlace.z;
  ASSERT_LT(std::sqrt(dx * dx + dz * dz), sample::kCornerSoundReach) << "in reach";
  const std::string wav = (m_Data / "corner.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  g_TurnFrames = 0;
  Play<TurningGame>("", 600);

  std::vector<float> left, right;
  std::uint32_t rate = 0;
  ASSERT_TRUE(ReadCaptureLeft(wav, &left, &rate, &right)) << "no capture at " << wav;
  const std::size_t window = rate / 4;
  constexpr double kPresent = 100.0;
  // Lifted to the listener's height (the engine's 3D lifts a source's height to
  // at least 7 units), the light stands about 57 degrees to the side: the dry
  // mix puts 1.8 times the level on the near side, and the hall's reverb adds
  // to both. Mirrored against the listener the voice is louder on the far side.
  constexpr double kNearOverFar = 1.4;
  std::size_t leftLouder = 0, rightLouder = 0, lastLeft = 0, firstRight = left.size();
  for (std::size_t i = 0; (i + 1) * window <= left.size(); ++i) {
    const double l = Tone(left.data() + i * window, window, sample::kCornerToneHz, rate);
    const double r = Tone(right.data() + i * window, window, sample::kCornerToneHz, rate);
    if (std::max(l, r) < kPresent) continue;
    if (l > kNearOverFar * r) {
      ++leftLouder;
      lastLeft = i;
    } else if (r > kNearOverFar * l) {
      ++rightLouder;
      firstRight = std::min(firstRight, i);
    }
  }
  // The camera faces one way for about four seconds and the other for five.
  EXPECT_GE(leftLouder, 8u) << "louder on the left while the light is on the camera's left";
  EXPECT_GE(rightLouder, 8u) << "louder on the right once the camera has turned round";
  EXPECT_LT(lastLeft, firstRight) << "left first, right after the turn";
}

}  // namespace

namespace {

// Level 1's music and speech: the looping list of tracks 1 and 2 (300 and 500 Hz;
// the second an MP3 stream) from the level's start, track 3 (1600 Hz) while the hero is in the music
// detector's box in sector 1 and the first list back after it, and the three
// speech lines (1000, 1200 and 1400 Hz) in order over the ducked music.
TEST_F(SampleSound, TheMusicChangesAndComesBackAndTheLinesSpeakOverIt) {
  const std::string wav = (m_Data / "music.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  Play<HeardGame>("", 600);

  std::vector<float> left;
  std::uint32_t rate = 0;
  ASSERT_TRUE(ReadCaptureLeft(wav, &left, &rate)) << "no capture at " << wav;
  const std::size_t window = rate / 4;
  constexpr double kPresent = 100.0;
  std::vector<double> music, lines[3], change;
  std::size_t mp3Windows = 0;
  for (std::size_t at = 0; at + window <= left.size(); at += window) {
    const float* w = left.data() + at;
    const double track1 = Tone(w, window, 300.0, rate), track2 = Tone(w, window, 500.0, rate);
    music.push_back(std::max(track1, track2));
    if (track2 >= kPresent && track1 < kPresent) ++mp3Windows;
    change.push_back(Tone(w, window, 1600.0, rate));
    for (int i = 0; i < 3; ++i) lines[i].push_back(Tone(w, window, 1000.0 + 200.0 * i, rate));
  }
  const auto first = [&](const std::vector<double>& tone, std::size_t from) {
    std::size_t i = from;
    while (i < tone.size() && tone[i] < kPresent) ++i;
    return i;
  };
  const std::size_t n = music.size();
  EXPECT_GE(mp3Windows, 2u) << "track 2 (500 Hz, MPEG layer 3 through the compressed decoder) is heard";
  // The lines, in order.
  const std::size_t line1 = first(lines[0], 0), line2 = first(lines[1], 0), line3 = first(lines[2], 0);
  ASSERT_LT(line3, n) << "all three lines are heard";
  EXPECT_LT(line1, line2);
  EXPECT_LT(line2, line3);
  // The change of list and the way back.
  const std::size_t musicStart = first(music, 0);
  const std::size_t changed = first(change, musicStart);
  ASSERT_LT(changed, n) << "1600 Hz is heard";
  EXPECT_LT(musicStart, changed) << "the first list plays before the change";
  std::size_t back = changed;
  while (back < n && (change[back] >= kPresent || music[back] < kPresent)) ++back;
  EXPECT_LT(back, n) << "the first list comes back after 1600 Hz";
  // Ducked: the music's level while a line speaks against its level after the speech.
  std::vector<double> speaking, after;
  const std::size_t speechEnd = line3 + 6;
  for (std::size_t i = musicStart; i < std::min(n, changed); ++i) {
    const bool line = lines[0][i] >= kPresent || lines[1][i] >= kPresent || lines[2][i] >= kPresent;
    if (line && music[i] >= kPresent / 2) speaking.push_back(music[i]);
    if (i > speechEnd && music[i] >= kPresent / 2) after.push_back(music[i]);
  }
  ASSERT_FALSE(speaking.empty());
  ASSERT_FALSE(after.empty()) << "the first list plays on after the speech";
  std::sort(speaking.begin(), speaking.end());
  std::sort(after.begin(), after.end());
  EXPECT_LT(speaking[speaking.size() / 2], 0.7 * after[after.size() / 2]) << "the music is lower while they speak";
}

}  // namespace

namespace {

// On a machine that draws four frames a second the music and speech still
// stream unbroken: each track, once it starts, plays whole, every quarter
// second of it holds its tone, and it never falls silent for 20 ms, nor does
// the music where one track follows another; the three speech lines are heard.
TEST_F(SampleSound, AtFourFramesASecondTheStreamsPlayUnbroken) { PlaysUnbroken(250, 60, true); }

// At two frames a second too: in the two-track list the next track is the one
// still fading out, and it must be opened ahead all the same (waiting for the
// fade-out to end, then a frame or two for the open, left 0.25-1 s of silence).
TEST_F(SampleSound, AtTwoFramesASecondTheMusicPlaysUnbroken) { PlaysUnbroken(500, 30, false); }

// At fifteen frames a second the hero stands at the music detector for twelve
// seconds: the detector's one-track list ends and is played again at once, on
// a stream its player still holds as it fades out; played there it read the
// old play's position, the list ended it each frame, and the music fell silent
// for a second and a quarter.
TEST_F(SampleSound, AtFifteenFramesASecondTheDetectorsListPlaysAgainUnbroken) { PlaysUnbroken(66, 300, true); }

void SampleSound::PlaysUnbroken(std::uint32_t frameMs, int frames, bool speech) {
  const std::string wav = (m_Data / "slow.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  {
    playcore_test::SlowFrames slow(frameMs);
    Play<HeardGame>("", frames);
  }
  std::vector<float> left;
  std::uint32_t rate = 0;
  ASSERT_TRUE(ReadCaptureLeft(wav, &left, &rate)) << "no capture at " << wav;
  const std::size_t window = rate / 4;
  constexpr double kPresent = 100.0;
  // Runs of quarter seconds that hold one track's tone.
  struct Run {
    std::size_t m_From, m_To;  // windows [from, to)
    double m_dTone;
  };
  // Each tone's runs on their own: one track's start may meet the last
  // quarter second of the one before (its room echo dying away).
  std::vector<Run> runs;
  bool lines[3] = {};
  const std::size_t windows = left.size() / window;
  for (const double tone : {300.0, 500.0, 1600.0}) {
    for (std::size_t i = 0; i < windows; ++i) {
      if (Tone(left.data() + i * window, window, tone, rate) < kPresent) continue;
      if (!runs.empty() && runs.back().m_dTone == tone && runs.back().m_To == i) ++runs.back().m_To;
      else runs.push_back(Run{i, i + 1, tone});
    }
    // The capture ends where it ends: a run up to its end may be cut short.
    if (!runs.empty() && runs.back().m_dTone == tone && runs.back().m_To == windows) runs.pop_back();
  }
  for (std::size_t i = 0; i < windows; ++i)
    for (int k = 0; k < 3; ++k) lines[k] = lines[k] || Tone(left.data() + i * window, window, 1000.0 + 200.0 * k, rate) >= kPresent;
  if (speech) {
    EXPECT_TRUE(lines[0] && lines[1] && lines[2]) << "the three speech lines are heard";
  }
  ASSERT_GE(runs.size(), 2u) << "two tracks played to their end";
  for (const Run& run : runs) {
    SCOPED_TRACE(testing::Message() << run.m_dTone << " Hz from " << static_cast<double>(run.m_From) / 4 << " s");
    // A 2 s track fills at least seven whole quarter seconds.
    EXPECT_GE(run.m_To - run.m_From, 7u) << "the track plays whole";
    // Inside the run (its edge windows hold its start and end): 20 ms windows
    // every 2.5 ms, none without the tone. A gap of g ms keeps the Hann window
    // under half its level for about g - 10 ms of positions.
    const std::size_t shortWindow = rate / 50, hop = rate / 400;
    double run_ = 0.0, longest = 0.0;
    for (std::size_t at = (run.m_From + 1) * window; at + shortWindow <= (run.m_To - 1) * window; at += hop) {
      run_ = HannTone(left.data() + at, shortWindow, run.m_dTone, rate) < kPresent / 2 ? run_ + 1.0 / 400 : 0.0;
      longest = std::max(longest, run_);
    }
    EXPECT_LT(longest, 0.010) << "no silence of 20 ms inside the track";
  }
  // Across the tracks' ends too: from the music's start to the end of the
  // capture every quarter second holds one of the tones, and no 20 ms of it
  // falls silent where one track hands over to the next.
  const double tones[] = {300.0, 500.0, 1600.0};
  const auto music = [&](auto&& level, const float* at, std::size_t count) {
    double best = 0.0;
    for (const double tone : tones) best = std::max(best, level(at, count, tone, rate));
    return best;
  };
  std::size_t start = 0;
  while (start < windows && music(Tone, left.data() + start * window, window) < kPresent) ++start;
  ASSERT_LT(start + 16, windows) << "the music plays for four seconds";
  std::size_t dropouts = 0;
  for (std::size_t i = start; i < windows; ++i) {
    if (music(Tone, left.data() + i * window, window) >= kPresent) continue;
    ++dropouts;
    ADD_FAILURE() << "no music in the quarter second from " << static_cast<double>(i) / 4 << " s";
  }
  EXPECT_EQ(dropouts, 0u);
  const Silence longest = LongestMusicSilence(left, (start + 1) * window, windows * window, rate);
  EXPECT_LT(longest.m_dSeconds, 0.010) << "no silence of 20 ms in the music, the longest ending at " << longest.m_dEndsAt << " s";
}

}  // namespace

namespace {

// Hero 0 stands west for 16 frames (four seconds at four frames a second), in
// sector 1 at the music detector for 16, and so on.
class BriefVisitGame : public CKZqGameManager {
  K_CLASS(BriefVisitGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    playcore_test::ShuttleHeroZero(this, 16);
  }
};

// At four frames a second the music goes on where the play list changes: into
// the 1600 Hz list at the music detector and back to the first list once that
// track has played and the hero has left; no quarter second without music and
// no 20 ms of silence from the music's start to the end of the capture.
TEST_F(SampleSound, AtFourFramesASecondTheMusicChangesListsUnbroken) {
  const std::string wav = (m_Data / "change.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  {
    playcore_test::SlowFrames slow(250);
    Play<BriefVisitGame>("", 88);
  }
  std::vector<float> left;
  std::uint32_t rate = 0;
  ASSERT_TRUE(ReadCaptureLeft(wav, &left, &rate)) << "no capture at " << wav;
  const std::size_t window = rate / 4;
  const std::size_t windows = left.size() / window;
  constexpr double kPresent = 100.0;
  const auto level = [&](std::size_t i, double tone) { return Tone(left.data() + i * window, window, tone, rate); };
  std::string heard;
  for (std::size_t i = 0; i < windows; ++i) {
    const double first = std::max(level(i, 300.0), level(i, 500.0)), change = level(i, 1600.0);
    heard += change >= kPresent ? 'C' : first >= kPresent ? 'm' : '.';
  }
  SCOPED_TRACE(heard);
  const std::size_t start = heard.find_first_not_of('.');
  const std::size_t changed = heard.find('C');
  ASSERT_LT(changed, heard.size()) << "1600 Hz is heard";
  const std::size_t back = heard.find('m', heard.find_first_not_of('C', changed));
  EXPECT_LT(back, heard.size()) << "the first list comes back after 1600 Hz";
  EXPECT_EQ(heard.find('.', start), std::string::npos) << "a quarter second without music";
  const Silence longest = LongestMusicSilence(left, (start + 1) * window, windows * window, rate);
  EXPECT_LT(longest.m_dSeconds, 0.010) << "no silence of 20 ms in the music, the longest ending at " << longest.m_dEndsAt << " s";
}

}  // namespace

namespace {

std::thread::id g_GameThread;
std::atomic<std::uint32_t> g_GameSleeps{0};
// The game thread's sleeps are counted: each pass of a wait for the stream
// players sleeps once.
void CountingSleep(std::uint32_t milliseconds) {
  if (std::this_thread::get_id() == g_GameThread) g_GameSleeps.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Each of the sample's languages has its speech file: a French run opens every stream it plays.
TEST_F(SampleSound, AFrenchRunFindsItsSpeechFile) {
  setenv("LC_ALL", "fr_FR", 1);
  testing::internal::CaptureStderr();
  Play<HeardGame>("", 150);
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("LC_ALL");
  EXPECT_EQ(log.find("cannot be opened"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed to open"), std::string::npos) << log;
}

// A speech file that cannot be opened ends its player at once: the level's
// stops find nothing to wait for (they used to wait out their bound, about ten
// seconds).
TEST_F(SampleSound, AMissingSpeechFileHoldsUpNoStopOfTheLevel) {
  ASSERT_TRUE(std::filesystem::remove(m_Data / sample::kSpeechFile));
  g_GameThread = std::this_thread::get_id();
  g_GameSleeps.store(0);
  os::SetSleepForTest(&CountingSleep);
  Play<HeardGame>("", 150);
  os::SetSleepForTest(nullptr);
  // Stopping the music takes a few passes; one wait that runs out its bound takes them all.
  EXPECT_LT(g_GameSleeps.load(), CKSoundManager::kWaitPassLimit) << "passes of the waits for the stream players";
}

// A folder under the music's name and a FIFO under the speech file's are
// refused at open with their reason, hold up no stop of the level or the
// exit, and leave nothing open for the shutdown to abort.
TEST_F(SampleSound, StreamFilesThatAreNoFilesAreRefusedAndHoldUpNothing) {
  const std::filesystem::path music = m_Data / sample::kMusicFile;
  const std::filesystem::path speech = m_Data / sample::kSpeechFile;
  ASSERT_TRUE(std::filesystem::remove(music));
  ASSERT_TRUE(std::filesystem::create_directory(music));
  ASSERT_TRUE(std::filesystem::remove(speech));
  ASSERT_TRUE(os::MakeFifoForTest(speech.c_str()));
  g_GameThread = std::this_thread::get_id();
  g_GameSleeps.store(0);
  os::SetSleepForTest(&CountingSleep);
  testing::internal::CaptureStderr();
  Play<HeardGame>("", 150);
  const std::string log = testing::internal::GetCapturedStderr();
  os::SetSleepForTest(nullptr);
  auto refused = [&log](const char* name) {
    for (std::size_t at = log.find("not a regular file"); at != std::string::npos;
         at = log.find("not a regular file", at + 1)) {
      const std::size_t start = log.rfind('\n', at);
      if (log.find(name, start == std::string::npos ? 0 : start) < at) return true;
    }
    return false;
  };
  EXPECT_TRUE(refused("MUSIC.")) << log;
  EXPECT_TRUE(refused("0_WIN0.")) << log;
  EXPECT_LT(g_GameSleeps.load(), CKSoundManager::kWaitPassLimit) << "passes of the waits for the stream players";
}

}  // namespace
