/*
 * Tests the path from a voice's parameters to mixed samples, comparing with arithmetic worked out
 * beside each case. Software voices are driven directly: setters leave changes pending, a frame's
 * pre-update turns them into gains and steps, and resampling then moves the position and state.
 * Engine voices add a layer whose post-update commits changes down to the software voice, so those
 * tests run post-update, pre-update and then a period. A second fixture has no software mixer and
 * checks what a commit sends to hardware buffers. The last tests cover the sample codec and the
 * captured output.
 */
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/aud/engine.h"
#include "audio/aud/listener.h"
#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/voice.h"
#include "audio/aud/wave_dictionary.h"
#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"
#include "tests/support/capture_output.h"
#include "tests/support/wave_dictionary_writer.h"
#include "voice_fixture.h"

namespace audtest {
namespace {

// Software voice set indices.
enum : std::uint32_t { kLoopStart, kPos3D, kVel3D, kMin, kMax, kFrequency, kVolume, kPlay, kPlayPosition, kLoop,
                       kWave, kPan, kSend };

// T is deduced from the argument and passed by address, so the literal's type decides which bytes
// the voice reads: 1.0f for a volume, 50u for a position.
template <class T>
void Set(AudInstance* voice, std::uint32_t index, T value) {
  AudSoftwareVoiceSet(voice, index, &value);
}

// Neighbouring samples differ by 7, so a wrong index shows up as a wrong value. Starting from 0,
// index 4681 gives 32767, the last value that fits.
std::vector<std::int16_t> Ramp(std::uint32_t frames, std::int16_t from = 0) {
  std::vector<std::int16_t> s(frames);
  for (std::uint32_t i = 0; i < frames; ++i) s[i] = static_cast<std::int16_t>(from + 7 * i);
  return s;
}

class SoftwareVoiceTest : public VoiceTest {
 protected:
  // The voice is made on the streamer itself, with no engine voice above it, and joins m_Voices
  // for the fixture to destroy.
  AudInstance* MakeSoftware() {
    AudInstance* const v = AudSoftwareVoiceCreate(m_pOutputBody->m_pStreamer, 0, nullptr, nullptr);
    if (v != nullptr) m_Voices.push_back(v);
    return v;
  }
  // The engine frame's pre-updates: the streamer runs its voices' under its semaphore.
  void Frame() { AudInstancePreUpdate(AudRootInstance(), true); }
  // The voice's resampled period, as the mixing step will read it.
  std::vector<std::int16_t> Resampled(AudInstance* voice) {
    // This consumes a period: the call moves the voice's position and may change its state, so two
    // calls return successive stretches of sound.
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
  // Overwrites the earlier length of about 5, so the 0 below must come from this call.
  AudVectorLength(&length, &zero);
  EXPECT_EQ(length, 0.0f);
}

TEST(SoftwareVoiceMath, RampsMoveIn64FramesRoundedTowardsZero) {
  AudGainRamp ramp{};
  // Ramp gains carry 8 fraction bits: 255 becomes 65280, and 65280 / 64 frames is 1020 a frame.
  AudGainRampSet(&ramp, 255, 255);
  EXPECT_EQ(ramp.m_u32Frames, 64u);
  EXPECT_EQ(ramp.m_i32LeftStep, 1020);
  for (int i = 0; i < 64; ++i) ramp.m_i32Left += ramp.m_i32LeftStep;
  EXPECT_EQ(ramp.m_i32Left, 65280);
  // The loop above moved just the left side, so the ramp stands at 255 on the left and still 0 on
  // the right. Asking for exactly that leaves no frames to run.
  AudGainRampSet(&ramp, 255, 0);
  EXPECT_EQ(ramp.m_u32Frames, 0u) << "the target is where the ramp stands";
  // Left stands at 100 in 1/256 units. -100 / 64 is about -1.56, which rounding down would have
  // made -2.
  ramp = AudGainRamp{0, 100, 0, 0, 0};
  AudGainRampSet(&ramp, 0, 0);
  EXPECT_EQ(ramp.m_i32LeftStep, -1) << "-100 / 64 rounds towards zero";
}

TEST(SoftwareVoiceMath, SaturationAndMillibels) {
  // The mix carries 8 fraction bits, so 32767 * 256 = 8388352 is the largest input that is not
  // clipped, and -32768 * 256 = -8388608 the smallest. Within that range the shift rounds down:
  // 255 gives 0, but -1 gives -1.
  const struct {
    std::int32_t in;
    std::int16_t out;
  } saturation[] = {{8388352, 32767}, {8388353, 32767}, {9000000, 32767}, {-8388608, -32768},
                    {-8388609, -32768}, {-9000000, -32768}, {256, 1}, {-1, -1}, {255, 0}};
  for (const auto& c : saturation) EXPECT_EQ(AudMixSaturateOne(c.in), c.out) << c.in;
  const std::int32_t mix[4] = {256, -1, 9000000, -9000000};
  std::int16_t out[4] = {};
  // The count is in stereo frames, so 2 covers the four samples.
  AudMixSaturate(mix, out, 2);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], -32768);
  // The value is 2000 * log10(x): 0.5 gives -602. Gains above 1 stop at 0, and tiny values, zero
  // and NaN end at -10000.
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
  // A centred pan takes the root of 0.5 on both sides, and 0.7070 * 255 truncates to 180. Pans
  // outside -1 to 1 are limited for the gains, although the stored value is not.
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
  // The step is source frames per output frame with 32 fraction bits, of which the low 16 are
  // cleared. 22050 / 48000 is about 0.46, so the whole part is 0.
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
  // Attaching restores the wave's rate and rewinds, so the order matters: the frequency and
  // position set after it, within the same frame, replace those defaults.
  AudSoftwareVoiceAttachWave(voice, wave);
  Set(voice, kFrequency, 30000.0f);
  Set(voice, kPlayPosition, 50u);
  Frame();
  EXPECT_EQ(v->m_fFrequency, 30000.0f) << "a frequency after the attach wins";
  EXPECT_EQ(AudSoftwareVoiceGetPosition(voice), 50u) << "a position set with the attach is kept";
  // The same attach with nothing after it takes the position from 50 back to 0.
  AudSoftwareVoiceAttachWave(voice, wave);
  Frame();
  EXPECT_EQ(AudSoftwareVoiceGetPosition(voice), 0u);
  AudSoftwareVoicePlay(voice, 1);
  Frame();
  EXPECT_EQ(v->m_State.load(), kAudVoicePlaying);
  // A stop also rewinds unless a position comes with it. The plain play and stop further down end
  // at 0.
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
  // Half the master volume turns 180 into 90, but just for voices that recompute. The plain voice
  // keeps its old gain until setting its send makes it recompute as well.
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
  // At the output rate the samples come through unchanged, without interpolation.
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
    // The index is the upper 32 bits of the position and the fraction its next 15. Keeping 15 bits
    // lets the largest 16-bit difference, 65535 * 32767, still fit in 32 signed bits.
    const std::int32_t f = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) >> 17);
    const std::int32_t expected = sine[i] + (((sine[i + 1] - sine[i]) * f) >> 15);
    ASSERT_EQ(out[j], expected) << "frame " << j;
  }
  // The voice must have advanced by the same trimmed step on each frame, so an error in the low
  // bits would show here.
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
    // The shift rounds down, so the sides are not mirror images: at j = 1 the left is 0 + (16384
    // >> 15) = 0 and the right is 0 + (-16384 >> 15) = -1.
    EXPECT_EQ(out[2 * j], j / 2 + ((1 * f) >> 15)) << j;
    EXPECT_EQ(out[2 * j + 1], -(j / 2) + ((-1 * f) >> 15)) << j;
  }
}

TEST_F(SoftwareVoiceTest, EndsLoopsAndSilentVoicesKeepTime) {
  // A non-looping end inside the period: frames up to the end, silence after,
  // mixed once more in state 1 and then stopped at position 0.
  AudInstance* const ending = MakeSoftware();
  // Starting from 1 keeps the first sample apart from silence; the last one is 694.
  AudSoftwareVoiceAttachWave(ending, MakeWave(Ramp(100, 1), 48000, 1));
  AudSoftwareVoicePlay(ending, 1);
  Frame();
  AudSoftwareVoice* const e = AudSoftwareVoiceBody(ending);
  std::vector<std::int16_t> out = Resampled(ending);
  // Resampling just marks the voice as stopping, because these frames have yet to be mixed.
  // AudMixAdd adds them and then completes the stop.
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
  // The mixing step reads the loop start directly, so no further Frame is needed before Resampled.
  Set(looping, kLoopStart, 10);
  out = Resampled(looping);
  for (std::uint32_t j = 0; j < Frames(); ++j) {
    // After the first pass the loop is 90 frames long: output 100 reads source 10, and output 190
    // reads source 10 again.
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
  // Both resampling calls below depend on the gains having reached 0, so this is asserted first.
  ASSERT_EQ(s->m_i32Left, 0);
  Resampled(silent);
  EXPECT_EQ(AudSoftwareVoiceGetPosition(silent), Frames());
  Resampled(silent);
  EXPECT_EQ(s->m_State.load(), kAudVoiceStopping) << "1500 frames end in the second period";
}

TEST_F(SoftwareVoiceTest, InterpolationPastTheLastFrameReadsTheGuardFrame) {
  // With a guard frame the last frame leads back to the first (for loops);
  // without one ("no guard frame" stored) it repeats itself.
  const std::vector<std::int16_t> samples = {100, 200, 300, 1000};
  for (const std::uint8_t noGuard : {std::uint8_t{0}, std::uint8_t{1}}) {
    // 8 bytes hold the four samples. At 24000 Hz each source frame spans two output frames, so
    // output 6 is the last sample and output 7 lies half-way beyond it.
    AudFormat format = wavedict::PcmFormat(24000, 1, 8);
    AudFormat stored = format;
    stored.m_u8StoredFlags = noGuard;
    // Created by hand because MakeWave uses one format for both arguments, while here the stored
    // one carries its own flag. The steps below give it the same ownership as MakeWave would.
    AudWave* const wave = AudMemoryWaveCreate(m_pOutputBody->m_pStreamer, &format, &stored, 0, nullptr, nullptr);
    ASSERT_NE(wave, nullptr);
    AudWaveDictionaryRemoveWaveEverywhere(wave);
    m_Waves.push_back(wave);
    ASSERT_EQ(AudWaveWrite(wave, 0, samples.data(), 8), 1);
    AudInstance* const voice = MakeSoftware();
    AudSoftwareVoiceAttachWave(voice, wave);
    AudSoftwareVoicePlay(voice, 1);
    Frame();
    const std::vector<std::int16_t> out = Resampled(voice);
    EXPECT_EQ(out[6], 1000);
    // The guard frame holds the first sample, giving (1000 + 100) / 2 = 550. Without it the last
    // sample is held at 1000.
    EXPECT_EQ(out[7], noGuard ? 1000 : (1000 + 100) / 2) << "half-way past the last frame";
    EXPECT_EQ(out[8], 0) << "then the end";
  }
}

TEST_F(SoftwareVoiceTest, PositionalWavesTakeGainPanAndPitchFromTheListener) {
  AudInstance* const listener = AudListenerCreate(0, 0, 0);
  ASSERT_NE(listener, nullptr);
  // The streamer keeps using this listener, so it is detached at the end of the test before the
  // listener is destroyed.
  AudBufferStreamerSetListener(m_pOutputBody->m_pStreamer, listener);
  AudInstance* const voice = MakeSoftware();
  AudSoftwareVoice* const v = AudSoftwareVoiceBody(voice);
  AudSoftwareVoiceAttachWave(voice, MakeWave(Ramp(4000), 22050, 1, true));
  const AudVector at{-6.0f, 0.0f, 8.0f};
  Set(voice, kPos3D, at);
  Set(voice, kMax, 100.0f);
  AudSoftwareVoicePlay(voice, 1);
  Frame();
  // Mirrors the voice's own settings, with no velocity and a minimum distance of 1, so the
  // listener's result can serve as the expected value.
  const AudSource3D source{at, AudVector{}, 1.0f, 100.0f};
  float out[6] = {};
  AudListenerCompute3D(static_cast<const AudListenerBody*>(listener->m_pBody), &source, out, 1);
  // This turns the 0 to 1 side value into a pan and back. It equals the input in exact arithmetic,
  // but the truncated gains are compared exactly, so the rounding steps count.
  const float d = (2.0f * out[kAud3DLeftRight] - 1.0f) * 0.5f + 0.5f;
  EXPECT_EQ(v->m_i32Left, static_cast<std::int32_t>(AudTableSqrt(1.0f - d) * out[kAud3DGain] * 255.0f));
  EXPECT_EQ(v->m_i32Right, static_cast<std::int32_t>(AudTableSqrt(d) * out[kAud3DGain] * 255.0f));
  EXPECT_NE(v->m_i32Left, v->m_i32Right) << "the source is off to one side";
  EXPECT_EQ(v->m_fDistanceGain, 1.0f) << "a start resets the factors after using them";
  // Stopped with nothing pending: left alone, even though it is positional.
  AudSoftwareVoicePlay(voice, 0);
  Frame();
  const std::int32_t left = v->m_i32Left;
  const float gain = v->m_fDistanceGain;
  // 500 lies well beyond the maximum distance of 100, so a recomputation would change both values.
  Set(voice, kPos3D, AudVector{500.0f, 0.0f, 0.0f});
  Frame();
  EXPECT_EQ(v->m_i32Left, left);
  EXPECT_EQ(v->m_fDistanceGain, gain) << "the far position is not looked at";
  AudBufferStreamerSetListener(m_pOutputBody->m_pStreamer, nullptr);
  AudDestroyInstance(listener, nullptr, nullptr);
}

TEST_F(SoftwareVoiceTest, AWaveOfNoUsableFormatIsNotAttached) {
  AudInstance* const voice = MakeSoftware();
  AudWave* const wave = MakeWave(Ramp(10), 48000, 1);
  wave->m_Stored.m_u8Channels = 0;
  AudSoftwareVoiceAttachWave(voice, wave);
  EXPECT_EQ(AudSoftwareVoiceBody(voice)->m_pWave, nullptr);
  // Puts the channel count back before TearDown destroys the wave.
  wave->m_Stored.m_u8Channels = 1;
}

// A DC wave through an engine voice: the fade-in ramp, then the steady gain,
// exactly as the arithmetic gives them.
TEST_F(VoiceTest, AWavePlaysThroughAnEngineVoice) {
  AudInstance* const voice = MakeVoice();
  ASSERT_NE(voice, nullptr);
  const std::int16_t dc = 1000;
  AudVoiceAttachWave(voice, MakeWave(std::vector<std::int16_t>(5000, dc), 48000, 1));
  // Without a reverb send the output is the dry signal alone, which the arithmetic below assumes.
  AudVoiceSetReverbMix(voice, 0.0f);
  AudVoicePlay(voice, true);
  AudInstancePostUpdate(AudRootInstance(), true);  // the commit forwards the wave's rate
  AudInstancePreUpdate(AudRootInstance(), true);   // the software voice takes it
  const std::vector<std::int16_t> out = Period();
  for (std::uint32_t n = 0; n < Frames(); ++n) {
    // The centred gain 180 is 46080 in 1/256 units, so each of the 64 ramp frames adds 720. Frame
    // 1 gives 1000 * 720 >> 8 = 2812, which comes out as 10; the steady level is 180000 / 256, or
    // 703.
    const std::int32_t ramp = n < 64 ? static_cast<std::int32_t>(720 * n) : -1;
    const std::int32_t mixed = ramp >= 0 ? (dc * ramp) >> 8 : 180 * dc;
    ASSERT_EQ(out[2 * n], AudMixSaturateOne(mixed)) << "frame " << n;
    ASSERT_EQ(out[2 * n + 1], out[2 * n]);
  }
  EXPECT_TRUE(AudVoiceIsPlaying(voice));
  // The engine voice holds its own copy of the position, which this commit refreshes.
  AudInstancePostUpdate(AudRootInstance(), true);
  EXPECT_EQ(AudVoiceBody(voice)->m_u32Position, Frames()) << "the commit reads the position back";
  // This reaches the software voice at once, with no frame in between.
  AudVoiceSetPosition(voice, 99999);
  EXPECT_EQ(AudSoftwareVoiceGetPosition(AudVoiceBody(voice)->m_pSoftware), 5000u) << "clamped to the end";
}

// A voice stopped from outside fades out over one gain ramp: no sample jumps
// from the level it played at to silence.
TEST_F(VoiceTest, AStopFromOutsideFadesOutInsteadOfClicking) {
  AudInstance* const voice = MakeVoice();
  ASSERT_NE(voice, nullptr);
  AudVoiceAttachWave(voice, MakeWave(std::vector<std::int16_t>(48000, 20000), 48000, 1));
  AudVoiceSetReverbMix(voice, 0.0f);
  AudVoicePlay(voice, true);
  AudInstancePostUpdate(AudRootInstance(), true);
  AudInstancePreUpdate(AudRootInstance(), true);
  std::vector<std::int16_t> left;
  // Appends one period's left channel, so the level check and the jump scan see one continuous
  // signal.
  const auto mix = [&] {
    const std::vector<std::int16_t> out = Period();
    for (std::uint32_t n = 0; n < Frames(); ++n) left.push_back(out[2 * n]);
  };
  mix();
  mix();
  // The fade-in is over by the end of the second period, so this is the steady level: 20000 * 180
  // / 256, about 14062.
  const std::int32_t level = left.back();
  ASSERT_GT(level, 5000) << "the voice plays";
  AudVoicePlay(voice, false);
  AudInstancePostUpdate(AudRootInstance(), true);  // the commit stops the software voice
  mix();
  mix();
  EXPECT_EQ(left.back(), 0) << "silent after the stop";
  std::int32_t largest = 0;
  // The scan covers the fade-in as well as the fade-out. A 64-frame ramp moves about 220 a sample,
  // while the limit is 14062 / 32 = 439; an abrupt stop would jump by the whole level.
  for (std::size_t i = 1; i < left.size(); ++i) largest = std::max(largest, std::abs(left[i] - left[i - 1]));
  EXPECT_LE(largest, level / 32) << "a step of " << largest << " against a level of " << level
                                 << ": a 64-frame ramp moves by a 64th";
  EXPECT_FALSE(AudVoiceIsPlaying(voice));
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
  // No fatal assertion may follow until the join: returning early would destroy a running
  // std::thread, which ends the program.
  std::thread mixer([&] {
    while (!stop.load()) AudBufferStreamerPeriod(Streamer());
  });
  for (int frame = 0; frame < 200; ++frame) {
    AudInstancePreUpdate(AudRootInstance(), true);
    for (std::size_t i = 0; i < voices.size(); ++i) {
      AudInstance* const voice = voices[i];
      // Cycles through -1, -0.5, 0, 0.5 and 1, shifted by one for each voice.
      const float pan = static_cast<float>((frame + i) % 5) * 0.5f - 1.0f;
      AudVoiceSet(voice, 26, &pan);
      AudVoiceSetLoop(voice, frame % 3 != 0);
      AudVoiceSetPosition(voice, static_cast<std::uint32_t>(frame * 7));
      // Toggles playback every 17 frames: on at 0, off at 17, on again at 34.
      if (frame % 17 == 0) AudVoicePlay(voice, frame % 34 == 0);
    }
    AudInstancePostUpdate(AudRootInstance(), true);
  }
  stop.store(true);
  // The mixer has to finish before TearDown destroys the voices it is reading.
  mixer.join();
  // No sample values are checked. The test passes by finishing, and says more when a race detector
  // watches it.
  SUCCEED();
}

}  // namespace
}  // namespace audtest

namespace audtest {
namespace {

// An output with hardware voices and a hardware reverb: voices play duplicates
// of their waves' static buffers and send their changes to them.
class HardwareVoiceTest : public AudioEngineTest {
 protected:
  // The options must be in place before the output is created. The two checks on m_pBody confirm
  // that it really chose hardware voices and reverb, without which the tests here would examine
  // the wrong path.
  void SetUp() override {
    AudioEngineTest::SetUp();
    dsound::TestBackendOptions options;
    options.hardwareBuffers = 8;
    options.propertySets = true;
    m_pOutput = playcore_test::CreateCaptureOutput(options);
    ASSERT_NE(m_pOutput, nullptr);
    m_pBody = static_cast<AudOutputBody*>(m_pOutput->m_pBody);
    ASSERT_EQ(m_pBody->m_pStreamer, nullptr) << "voices play in hardware";
    ASSERT_NE(m_pBody->m_Flags.load() & kAudOutputI3DL2, 0u);
  }
  // Voices go before the waves whose buffers they duplicate. The listener is null unless a test
  // made one, and the output outlives whatever was attached to it.
  void TearDown() override {
    for (AudInstance* voice : m_Voices) AudDestroyInstance(voice, nullptr, nullptr);
    for (AudWave* wave : m_Waves) AudWaveDestroy(wave);
    if (m_pListener != nullptr) AudDestroyInstance(m_pListener, nullptr, nullptr);
    if (m_pOutput != nullptr) AudDestroyInstance(m_pOutput, nullptr, nullptr);
    AudUnregisterBuiltinTypes();
    dsound::SetTestBackendOptions(dsound::TestBackendOptions{});
    AudioEngineTest::TearDown();
  }
  // 4800 frames of a constant level, a tenth of a second at 48000 Hz. Passing the output and the
  // codec gives the wave a sound buffer that voices can duplicate.
  AudWave* MakeWave(bool positional) {
    const std::vector<std::int16_t> samples(4800, 500);
    const AudFormat format = wavedict::PcmFormat(48000, 1, static_cast<std::uint32_t>(samples.size() * 2));
    AudWave* const wave = AudWaveCreate(AudVoiceCodec(), m_pOutput, &format, &format,
                                        positional ? kAudWavePositional : 0, nullptr, nullptr);
    if (wave != nullptr) {
      AudWaveWrite(wave, 0, samples.data(), format.m_u32Size);
      m_Waves.push_back(wave);
    }
    return wave;
  }
  AudInstance* MakeVoice() {
    AudInstance* const voice = AudVoiceCreate(m_pOutput, nullptr, 0, nullptr, nullptr);
    if (voice != nullptr) m_Voices.push_back(voice);
    return voice;
  }
  template <class T>
  static void Set(AudInstance* voice, std::uint32_t index, T value) {
    AudVoiceSet(voice, index, &value);
  }
  AudInstance* m_pOutput = nullptr;
  AudOutputBody* m_pBody = nullptr;
  AudInstance* m_pListener = nullptr;
  std::vector<AudInstance*> m_Voices;
  std::vector<AudWave*> m_Waves;
};

// Voice parameter indices used below.
enum : std::uint32_t { kVoicePosition = 16, kVoiceMin = 18, kVoiceMax = 19, kVoiceVolume = 21, kVoicePan = 26 };

TEST_F(HardwareVoiceTest, CommitsSendVolumePanAndTheInert3DBlock) {
  AudInstance* const voice = MakeVoice();
  ASSERT_NE(voice, nullptr);
  AudVoice* const v = AudVoiceBody(voice);
  Set(voice, kVoiceVolume, 0.5f);
  Set(voice, kVoicePan, -1.0f);
  AudVoiceCommit(voice);
  EXPECT_EQ(v->m_Buffer.m_pBuffer, nullptr) << "without a wave nothing is sent";
  EXPECT_EQ(v->m_u32Position, 0u);
  EXPECT_EQ(v->m_u32Flags & 0xFC, 0u);

  AudVoiceAttachWave(voice, MakeWave(false));
  ASSERT_NE(v->m_Buffer.m_pBuffer, nullptr);
  // Set again after the attach, so that this commit has changes to send to the new buffer.
  Set(voice, kVoiceVolume, 0.5f);
  Set(voice, kVoicePan, -1.0f);
  Set(voice, kVoiceMax, 50.0f);
  AudVoiceCommit(voice);
  dsound::LONG volume = 0, pan = 0;
  dsound::DWORD frequency = 0;
  ASSERT_TRUE(dsound::SUCCEEDED(v->m_Buffer.m_pBuffer->GetVolume(&volume)));
  ASSERT_TRUE(dsound::SUCCEEDED(v->m_Buffer.m_pBuffer->GetPan(&pan)));
  ASSERT_TRUE(dsound::SUCCEEDED(v->m_Buffer.m_pBuffer->GetFrequency(&frequency)));
  // Both values are in hundredths of a decibel: half volume is -602, and a pan of -1 lowers the
  // right side by 50 dB.
  EXPECT_EQ(volume, -602);
  EXPECT_EQ(pan, -5000);
  EXPECT_EQ(frequency, 48000u) << "the wave's own rate";
  // The minimum is 0.9999 of the maximum, 50 * 0.9999 = 49.995, which leaves hardly any range over
  // which distance could lower the volume.
  EXPECT_FLOAT_EQ(v->m_3D.flMinDistance, 49.995f);
  EXPECT_EQ(v->m_3D.flMaxDistance, 50.0f);
  EXPECT_EQ(AudVoiceGetReverbMix(voice), 1.0f) << "room 0 mB";
  AudVoiceSetReverbMix(voice, 0.5f);
  // The reverb value changes at once, before the next commit.
  EXPECT_EQ(v->m_Reverb.lRoom, -602);

  AudVoiceSetPosition(voice, 100);
  AudVoicePlay(voice, true);
  AudVoiceCommit(voice);
  EXPECT_TRUE(AudVoiceIsPlaying(voice));
  AudVoicePlay(voice, false);
  AudVoiceSetPosition(voice, 1 << 30);
  AudVoiceCommit(voice);
  EXPECT_FALSE(AudVoiceIsPlaying(voice));
  EXPECT_EQ(v->m_u32Position, 4800u) << "a position past the end stands at the end";
}

TEST_F(HardwareVoiceTest, TheDistanceGainMovesHalfwayExceptAfterAnAttach) {
  // Kept in the fixture's member so that TearDown destroys the listener even if an assertion ends
  // the test early.
  m_pListener = AudListenerCreate(0, 0, 0);
  ASSERT_NE(m_pListener, nullptr);
  AudOutputSetListener(m_pOutput, m_pListener);
  AudInstance* const voice = MakeVoice();
  AudVoice* const v = AudVoiceBody(voice);
  // Asks the listener for the gain at a position, using the same distances of 1 and 100 that the
  // voice is given.
  const auto gain = [&](const AudVector& at) {
    const AudSource3D source{at, AudVector{}, 1.0f, 100.0f};
    float out[6] = {};
    AudListenerCompute3D(static_cast<const AudListenerBody*>(m_pListener->m_pBody), &source, out, 1);
    return out[kAud3DGain];
  };
  const AudVector near{0.0f, 0.0f, 10.0f}, far{0.0f, 0.0f, 40.0f};
  Set(voice, kVoiceMin, 1.0f);
  Set(voice, kVoiceMax, 100.0f);
  Set(voice, kVoicePosition, near);
  AudVoiceAttachWave(voice, MakeWave(true));
  AudVoiceCommit(voice);
  EXPECT_EQ(v->m_fDistanceGain, gain(near)) << "taken at once after the attach";
  Set(voice, kVoicePosition, far);
  AudVoiceCommit(voice);
  // Half the difference is covered per commit, which smooths sudden moves. The position sent to
  // the buffer is not smoothed: z is already 40 below.
  EXPECT_FLOAT_EQ(v->m_fDistanceGain, gain(near) + (gain(far) - gain(near)) * 0.5f);
  dsound::DS3DBUFFER sent{};
  // DirectSound requires the structure's size to be filled in before the call.
  sent.dwSize = sizeof(sent);
  ASSERT_NE(v->m_Buffer.m_p3DBuffer, nullptr);
  v->m_Buffer.m_p3DBuffer->GetAllParameters(&sent);
  EXPECT_EQ(sent.flMaxDistance, 100.0f);
  EXPECT_EQ(sent.vPosition.z, 40.0f);
  // Detached here because TearDown destroys the listener before the output.
  AudOutputSetListener(m_pOutput, nullptr);
}

// With software effects the codec keeps the samples in a memory wave that no
// dictionary holds, and a voice plays it through its software voice.
TEST_F(VoiceTest, TheSoundBufferCodecKeepsSamplesInAMemoryWaveOfNoDictionary) {
  // Runs from -3000 to 10993 without repeating, so the read-back would reveal shifted or swapped
  // samples.
  const std::vector<std::int16_t> samples = Ramp(2000, -3000);
  const AudFormat format = wavedict::PcmFormat(48000, 1, static_cast<std::uint32_t>(samples.size() * 2));
  AudWave* const wave = AudWaveCreate(AudVoiceCodec(), m_pOutput, &format, &format, 0, nullptr, nullptr);
  ASSERT_NE(wave, nullptr);
  m_Waves.push_back(wave);
  ASSERT_EQ(AudWaveWrite(wave, 0, samples.data(), format.m_u32Size), 1);
  AudWave* const memory = AudVoiceMemoryWave(wave);
  ASSERT_NE(memory, nullptr);
  EXPECT_NE(memory, wave);
  EXPECT_FALSE(AudWaveDictionaryHolds(AudWaveDictionaryGetDefault(), memory));
  std::vector<std::int16_t> back(samples.size());
  AudFormat wanted = format;
  ASSERT_NE(AudWaveRead(wave, &wanted, 0, back.data()), nullptr);
  EXPECT_EQ(back, samples);

  AudInstance* const voice = MakeVoice();
  AudVoiceAttachWave(voice, wave);
  // The software voice must hold the inner memory wave, not the codec's wave that was attached.
  EXPECT_EQ(AudSoftwareVoiceBody(AudVoiceBody(voice)->m_pSoftware)->m_pWave, memory);
}

// The same sound reaches the capture: the output's refills write the periods
// the streamer mixed (no send, so the reverb adds nothing).
TEST_F(VoiceTest, TheCaptureHoldsTheMixedSamples) {
  AudInstance* const voice = MakeVoice();
  const std::int16_t dc = -2000;
  AudVoiceAttachWave(voice, MakeWave(std::vector<std::int16_t>(48000, dc), 48000, 1));
  AudVoiceSetReverbMix(voice, 0.0f);
  AudVoicePlay(voice, true);
  // Ending the frame commits the voice and beginning the next one lets the software voice take it
  // up, the same order as the separate update calls in the earlier tests.
  AudFrameEnd();
  AudFrameBegin();
  for (int block = 0; block < 8; ++block) {
    // The device consumes one period before each refill, which gives the output room for the next
    // one.
    ASSERT_TRUE(dsound::Advance(m_pOutputBody->m_pDevice, Frames()));
    AudOutputRefill(m_pOutputBody);
  }
  const std::vector<std::int16_t> captured = dsound::GetCapturedSamples(m_pOutputBody->m_pDevice);
  ASSERT_GE(captured.size(), 8u * 2 * Frames());
  // Blocks 0 and 1 played the silence the buffer started with; block 2 is the first period.
  const std::size_t first = 2 * 2 * Frames();
  for (std::uint32_t n = 0; n < 200; ++n) {
    // For negative samples both shifts round down: frame 1 gives -1440000 >> 8 = -5625 and comes
    // out as -22, and the steady -360000 comes out as -1407.
    const std::int32_t mixed = n < 64 ? (dc * static_cast<std::int32_t>(720 * n)) >> 8 : 180 * dc;
    ASSERT_EQ(captured[first + 2 * n], AudMixSaturateOne(mixed)) << "frame " << n;
  }
}

}  // namespace
}  // namespace audtest
