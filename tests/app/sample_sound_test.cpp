// The sample level is heard: a headless run captures its output, and the
// capture holds sector 0's 440 Hz loop throughout, sector 1's 660 Hz loop only
// while that sector is streamed in, and the 880 Hz blip of the level's start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/flow/zq_game_manager.h"
#include "tests/app/scripted_sample.h"

namespace {

class HeardGame : public CKZqGameManager {
  K_CLASS(HeardGame, CKZqGameManager, kFamilyLogic, 335)
};

struct SampleSound : playcore_test::ScriptedSample {
  void TearDown() override {
    unsetenv("PLAYCORE_AUDIO_CAPTURE");
    ScriptedSample::TearDown();
  }
};

// The left channel of a 16-bit stereo WAV, with its rate.
bool ReadLeft(const std::string& path, std::vector<float>* left, std::uint32_t* rate) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return false;
  std::uint32_t data = 0;
  std::memcpy(rate, bytes.data() + 24, 4);
  std::memcpy(&data, bytes.data() + 40, 4);
  if (bytes.size() < 44u + data) return false;
  for (std::size_t at = 44; at + 4 <= 44u + data; at += 4) {
    std::int16_t sample = 0;
    std::memcpy(&sample, bytes.data() + at, 2);
    left->push_back(sample);
  }
  return true;
}

// Amplitude of one frequency in a window (Goertzel).
double Tone(const float* samples, std::size_t count, double frequency, std::uint32_t rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / static_cast<double>(count);
}

TEST_F(SampleSound, TheCaptureHoldsTheLoopsOfTheSectorsAndTheBlip) {
  const std::string wav = (m_Data / "heard.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  Play<HeardGame>("", 600);

  std::vector<float> left;
  std::uint32_t rate = 0;
  ASSERT_TRUE(ReadLeft(wav, &left, &rate)) << "no capture at " << wav;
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
