#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/voice.h"
#include "voice_fixture.h"

namespace audtest {
namespace {

// Software voice set indices.
enum : std::uint32_t { kLoopStart, kPos3D, kVel3D, kMin, kMax, kFrequency, kVolume, kPlay, kPlayPosition, kLoop,
                       kWave, kPan, kSend };

template <class T>
void Set(AudInstance* voice, std::uint32_t index, T value) {
  AudSoftwareVoiceSet(voice, index, &value);
}

std::vector<std::int16_t> Ramp(std::uint32_t frames, std::int16_t from = 0) {
  std::vector<std::int16_t> s(frames);
  for (std::uint32_t i = 0; i < frames; ++i) s[i] = static_cast<std::int16_t>(from + 7 * i);
  return s;
}

class SoftwareVoiceTest : public VoiceTest {
 protected:
  AudInstance* MakeSoftware() {
    AudInstance* const v = AudSoftwareVoiceCreate(m_pOutputBody->m_pStreamer, 0, nullptr, nullptr);
    if (v != nullptr) m_Voices.push_back(v);
    return v;
  }
  void Frame() { AudInstancePreUpdate(m_pOutputBody->m_pStreamer, false); }
  // The voice's resampled period, as the mixing step will read it.
  std::vector<std::int16_t> Resampled(AudInstance* voice) {
    AudSoftwareVoice* const v = AudSoftwareVoiceBody(voice);
    AudMixResample(v, Frames());
    return std::vector<std::int16_t>(v->m_pScratch, v->m_pScratch + Frames() * (v->m_u8Channels == 2 ? 2 : 1));
  }
};

TEST(SoftwareVoiceMath, TheTableRootAndThePanLaw) {
  EXPECT_EQ(AudTableSqrt(0.5f), 0.70703125f);
  EXPECT_EQ(AudTableSqrt(4.0f), 2.0f);
  EXPECT_EQ(AudTableSqrt(0.0f), 0.0f);
  float length = -1.0f;
  const AudVector v{3.0f, 4.0f, 0.0f};
  AudVectorLength(&length, &v);
  EXPECT_NEAR(length, 5.0f, 5.0f / 64);
  const AudVector zero{};
  AudVectorLength(&length, &zero);
  EXPECT_EQ(length, 0.0f);
}

TEST(SoftwareVoiceMath, RampsMoveIn64FramesRoundedTowardsZero) {
  AudGainRamp ramp{};
  AudGainRampSet(&ramp, 255, 255);
  EXPECT_EQ(ramp.m_u32Frames, 64u);
  EXPECT_EQ(ramp.m_i32LeftStep, 1020);
  for (int i = 0; i < 64; ++i) ramp.m_i32Left += ramp.m_i32LeftStep;
  EXPECT_EQ(ramp.m_i32Left, 65280);
  AudGainRampSet(&ramp, 255, 0);
  EXPECT_EQ(ramp.m_u32Frames, 0u) << "the target is where the ramp stands";
  ramp = AudGainRamp{0, 100, 0, 0, 0};
  AudGainRampSet(&ramp, 0, 0);
  EXPECT_EQ(ramp.m_i32LeftStep, -1) << "-100 / 64 rounds towards zero";
}

TEST(SoftwareVoiceMath, SaturationAndMillibels) {
  const struct {
    std::int32_t in;
    std::int16_t out;
  } saturation[] = {{8388352, 32767}, {8388353, 32767}, {9000000, 32767}, {-8388608, -32768},
                    {-8388609, -32768}, {-9000000, -32768}, {256, 1}, {-1, -1}, {255, 0}};
  for (const auto& c : saturation) EXPECT_EQ(AudMixSaturateOne(c.in), c.out) << c.in;
  const std::int32_t mix[4] = {256, -1, 9000000, -9000000};
  std::int16_t out[4] = {};
  AudMixSaturate(mix, out, 2);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], -32768);
  const struct {
    float in;
    std::int32_t mb;
  } millibels[] = {{0.5f, -602}, {1.0f, 0}, {2.0f, 0}, {0.00001f, -10000}, {0.0000099f, -10000}, {0.0f, -10000},
                   {NAN, -10000}};
  for (const auto& c : millibels) EXPECT_EQ(AudLinearToMillibels(c.in), c.mb) << c.in;
}

TEST_F(SoftwareVoiceTest, GainsFollowThePanLawAndStepsTheRates) {
  AudInstance* const voice = MakeSoftware();
  ASSERT_NE(voice, nullptr);
  AudSoftwareVoice* const v = AudSoftwareVoiceBody(voice);
  const struct {
    float pan;
    std::int32_t left, right;
  } pans[] = {{0.0f, 180, 180}, {-1.0f, 255, 0}, {1.0f, 0, 255}, {3.0f, 0, 255}, {-7.0f, 255, 0}};
  for (const auto& c : pans) {
    Set(voice, kPan, c.pan);
    Frame();
    EXPECT_EQ(v->m_i32Left, c.left) << c.pan;
    EXPECT_EQ(v->m_i32Right, c.right) << c.pan;
    EXPECT_EQ(v->m_fPan, c.pan) << "the stored pan is kept as given";
  }
  EXPECT_EQ(v->m_i32Send, 255);
  Set(voice, kFrequency, 22050.0f);
  Frame();
  const std::uint64_t expected = ((std::uint64_t{22050} << 32) / 48000) & ~std::uint64_t{0xFFFF};
  EXPECT_EQ(v->m_u64Step, expected);
  EXPECT_EQ(v->m_u64Step >> 32, 0u);
  Set(voice, kFrequency, 48000.0f);
  Frame();
  EXPECT_EQ(v->m_u64Step, kAudStepOne);
}

TEST_F(SoftwareVoiceTest, AttachFrequencyAndPositionWithinOneFrame) {
  AudInstance* const voice = MakeSoftware();
  AudSoftwareVoice* const v = AudSoftwareVoiceBody(voice);
  AudWave* const wave = MakeWave(Ramp(500), 22050, 1);
  AudSoftwareVoiceAttachWave(voice, wave);
  Frame();
  EXPECT_EQ(v->m_fFrequency, 22050.0f) << "the wave's own rate";
  EXPECT_EQ(v->m_u32End, 500u);
  AudSoftwareVoiceAttachWave(voice, wave);
  Set(voice, kFrequency, 30000.0f);
  Set(voice, kPlayPosition, 50u);
  Frame();
  EXPECT_EQ(v->m_fFrequency, 30000.0f) << "a frequency after the attach wins";
  EXPECT_EQ(AudSoftwareVoiceGetPosition(voice), 50u) << "a position set with the attach is kept";
  AudSoftwareVoiceAttachWave(voice, wave);
  Frame();
  EXPECT_EQ(AudSoftwareVoiceGetPosition(voice), 0u);
  AudSoftwareVoicePlay(voice, 1);
  Frame();
  EXPECT_EQ(v->m_State.load(), kAudVoicePlaying);
  AudSoftwareVoicePlay(voice, 0);
  Set(voice, kPlayPosition, 7u);
  Frame();
  EXPECT_EQ(v->m_State.load(), kAudVoiceStopped);
  EXPECT_EQ(AudSoftwareVoiceGetPosition(voice), 7u) << "a position set with the stop is kept";
  AudSoftwareVoicePlay(voice, 1);
  Frame();
  AudSoftwareVoicePlay(voice, 0);
  Frame();
  EXPECT_EQ(AudSoftwareVoiceGetPosition(voice), 0u);
}

TEST_F(SoftwareVoiceTest, OnlyAVoiceWhosePanWasSetFollowsTheMasterVolume) {
  AudInstance* const panned = MakeSoftware();
  AudInstance* const plain = MakeSoftware();
  Set(panned, kPan, 0.0f);
  Set(plain, kVolume, 1.0f);
  Frame();
  EXPECT_EQ(AudSoftwareVoiceBody(plain)->m_i32Left, 180);
  AudBufferStreamerSetVolume(m_pOutputBody->m_pStreamer, 0.5f);
  Frame();
  EXPECT_EQ(AudSoftwareVoiceBody(panned)->m_i32Left, 90);
  EXPECT_EQ(AudSoftwareVoiceBody(plain)->m_i32Left, 180) << "nothing asked it to recompute";
  Set(plain, kSend, 1.0f);
  Frame();
  EXPECT_EQ(AudSoftwareVoiceBody(plain)->m_i32Left, 90);
}

TEST_F(SoftwareVoiceTest, ResamplingCopiesAtTheOutputRateAndInterpolatesOtherwise) {
  std::vector<std::int16_t> sine(4000);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(i * 0.05)));
  AudInstance* const same = MakeSoftware();
  AudSoftwareVoiceAttachWave(same, MakeWave(sine, 48000, 1));
  AudSoftwareVoicePlay(same, 1);
  Frame();
  const std::vector<std::int16_t> copied = Resampled(same);
  EXPECT_EQ(copied, std::vector<std::int16_t>(sine.begin(), sine.begin() + Frames()));

  AudInstance* const slow = MakeSoftware();
  AudSoftwareVoiceAttachWave(slow, MakeWave(sine, 22050, 1));
  AudSoftwareVoicePlay(slow, 1);
  Frame();
  const std::uint64_t step = ((std::uint64_t{22050} << 32) / 48000) & ~std::uint64_t{0xFFFF};
  const std::vector<std::int16_t> out = Resampled(slow);
  std::uint64_t position = 0;
  for (std::uint32_t j = 0; j < Frames(); ++j, position += step) {
    const std::uint32_t i = static_cast<std::uint32_t>(position >> 32);
    const std::int32_t f = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) >> 17);
    const std::int32_t expected = sine[i] + (((sine[i + 1] - sine[i]) * f) >> 15);
    ASSERT_EQ(out[j], expected) << "frame " << j;
  }
  EXPECT_EQ(AudSoftwareVoiceBody(slow)->m_Position64.load(), position);
}

TEST_F(SoftwareVoiceTest, StereoFramesKeepTheirSides) {
  std::vector<std::int16_t> stereo;
  for (int i = 0; i < 2000; ++i) {
    stereo.push_back(static_cast<std::int16_t>(i));
    stereo.push_back(static_cast<std::int16_t>(-i));
  }
  AudInstance* const voice = MakeSoftware();
  AudSoftwareVoiceAttachWave(voice, MakeWave(stereo, 24000, 2));
  AudSoftwareVoicePlay(voice, 1);
  Frame();
  const std::vector<std::int16_t> out = Resampled(voice);
  // Half the rate: every other frame lies half-way (f = 0x4000) between two.
  for (std::int32_t j = 0; j < 10; ++j) {
    const std::int32_t f = (j % 2) * 0x4000;
    EXPECT_EQ(out[2 * j], j / 2 + ((1 * f) >> 15)) << j;
    EXPECT_EQ(out[2 * j + 1], -(j / 2) + ((-1 * f) >> 15)) << j;
  }
}

TEST_F(SoftwareVoiceTest, EndsLoopsAndSilentVoicesKeepTime) {
  // A non-looping end inside the period: frames up to the end, silence after,
  // mixed once more in state 1 and then stopped at position 0.
  AudInstance* const ending = MakeSoftware();
  AudSoftwareVoiceAttachWave(ending, MakeWave(Ramp(100, 1), 48000, 1));
  AudSoftwareVoicePlay(ending, 1);
  Frame();
  AudSoftwareVoice* const e = AudSoftwareVoiceBody(ending);
  std::vector<std::int16_t> out = Resampled(ending);
  EXPECT_EQ(e->m_State.load(), kAudVoiceStopping);
  EXPECT_EQ(out[99], 1 + 7 * 99);
  EXPECT_EQ(out[100], 0) << "no stale scratch after the end";
  std::vector<std::int32_t> mainMix(2 * Frames()), sendMix(2 * Frames());
  AudMixAdd(e, Frames(), mainMix.data(), sendMix.data());
  EXPECT_NE(mainMix[2 * 99], 0);
  EXPECT_EQ(e->m_State.load(), kAudVoiceStopped);
  EXPECT_EQ(e->m_Position64.load(), 0u);

  // A loop wraps to its start without a gap, keeping the fraction.
  AudInstance* const looping = MakeSoftware();
  const std::vector<std::int16_t> source = Ramp(100, 1);
  AudSoftwareVoiceAttachWave(looping, MakeWave(source, 48000, 1));
  Set(looping, kLoop, 1u);
  AudSoftwareVoicePlay(looping, 1);
  Frame();
  Set(looping, kLoopStart, 10);
  out = Resampled(looping);
  for (std::uint32_t j = 0; j < Frames(); ++j) {
    const std::uint32_t i = j < 100 ? j : 10 + (j - 100) % 90;
    ASSERT_EQ(out[j], source[i]) << j;
  }
  EXPECT_EQ(AudSoftwareVoiceBody(looping)->m_State.load(), kAudVoicePlaying);

  // A loop that starts past its end is treated as an end.
  Set(looping, kLoopStart, 100);
  for (int period = 0; period < 2; ++period) Resampled(looping);
  EXPECT_EQ(AudSoftwareVoiceBody(looping)->m_State.load(), kAudVoiceStopping);

  // Both gains 0: nothing written, the position still moves and the end comes on time.
  AudInstance* const silent = MakeSoftware();
  AudSoftwareVoiceAttachWave(silent, MakeWave(Ramp(1500), 48000, 1));
  Set(silent, kVolume, 0.0f);
  AudSoftwareVoicePlay(silent, 1);
  Frame();
  Frame();  // the fade-in ramp towards 0 has no frames: the gains are 0
  AudSoftwareVoice* const s = AudSoftwareVoiceBody(silent);
  ASSERT_EQ(s->m_i32Left, 0);
  Resampled(silent);
  EXPECT_EQ(AudSoftwareVoiceGetPosition(silent), Frames());
  Resampled(silent);
  EXPECT_EQ(s->m_State.load(), kAudVoiceStopping) << "1500 frames end in the second period";
}

TEST_F(SoftwareVoiceTest, AWaveOfNoUsableFormatIsNotAttached) {
  AudInstance* const voice = MakeSoftware();
  AudWave* const wave = MakeWave(Ramp(10), 48000, 1);
  wave->m_Stored.m_u8Channels = 0;
  AudSoftwareVoiceAttachWave(voice, wave);
  EXPECT_EQ(AudSoftwareVoiceBody(voice)->m_pWave, nullptr);
  wave->m_Stored.m_u8Channels = 1;
}

// A DC wave through an engine voice: the fade-in ramp, then the steady gain,
// exactly as the arithmetic gives them.
TEST_F(VoiceTest, AWavePlaysThroughAnEngineVoice) {
  AudInstance* const voice = MakeVoice();
  ASSERT_NE(voice, nullptr);
  const std::int16_t dc = 1000;
  AudVoiceAttachWave(voice, MakeWave(std::vector<std::int16_t>(5000, dc), 48000, 1));
  AudVoiceSetReverbMix(voice, 0.0f);
  AudVoicePlay(voice, true);
  AudInstancePostUpdate(AudRootInstance(), true);  // the commit: frequency, volume, pan
  AudInstancePreUpdate(AudRootInstance(), true);   // the software voice takes them
  const std::vector<std::int16_t> out = Period();
  for (std::uint32_t n = 0; n < Frames(); ++n) {
    const std::int32_t ramp = n < 64 ? static_cast<std::int32_t>(720 * n) : -1;
    const std::int32_t mixed = ramp >= 0 ? (dc * ramp) >> 8 : 180 * dc;
    ASSERT_EQ(out[2 * n], AudMixSaturateOne(mixed)) << "frame " << n;
    ASSERT_EQ(out[2 * n + 1], out[2 * n]);
  }
  EXPECT_TRUE(AudVoiceIsPlaying(voice));
  AudInstancePostUpdate(AudRootInstance(), true);
  EXPECT_EQ(AudVoiceBody(voice)->m_u32Position, Frames()) << "the commit reads the position back";
  AudVoiceSetPosition(voice, 99999);
  EXPECT_EQ(AudSoftwareVoiceGetPosition(AudVoiceBody(voice)->m_pSoftware), 5000u) << "clamped to the end";
}

TEST_F(VoiceTest, TheOutputThreadMixesWhileTheMainThreadSetsParameters) {
  std::vector<AudInstance*> voices;
  for (int i = 0; i < 4; ++i) {
    AudInstance* const voice = MakeVoice();
    ASSERT_NE(voice, nullptr);
    AudVoiceAttachWave(voice, MakeWave(Ramp(3000), 22050 + 1000 * i, 1));
    AudVoiceSetLoop(voice, true);
    AudVoicePlay(voice, true);
    voices.push_back(voice);
  }
  std::atomic<bool> stop{false};
  std::thread mixer([&] {
    while (!stop.load()) AudBufferStreamerPeriod(Streamer());
  });
  for (int frame = 0; frame < 200; ++frame) {
    AudInstancePreUpdate(AudRootInstance(), true);
    for (std::size_t i = 0; i < voices.size(); ++i) {
      AudInstance* const voice = voices[i];
      const float pan = static_cast<float>((frame + i) % 5) * 0.5f - 1.0f;
      AudVoiceSet(voice, 26, &pan);
      AudVoiceSetLoop(voice, frame % 3 != 0);
      AudVoiceSetPosition(voice, static_cast<std::uint32_t>(frame * 7));
      if (frame % 17 == 0) AudVoicePlay(voice, frame % 34 == 0);
    }
    AudInstancePostUpdate(AudRootInstance(), true);
  }
  stop.store(true);
  mixer.join();
  SUCCEED();
}

}  // namespace
}  // namespace audtest
