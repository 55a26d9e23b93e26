// One 20 ms period at 48000 Hz of 64 software voices, all resampled (22050
// and 44100 Hz sources, varied pans and send levels), mixed and saturated,
// reported as a ratio to a plain copy of the same output bytes, and as the
// share of real time that one period takes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"

namespace {

// Mixer sets up by hand a streamer and its linked voices, pointing them at buffers it owns, so
// that periods can be mixed without starting an audio engine. Each period goes from the voices
// into two 32-bit sums, main and send, and from there into 16-bit output. Only that path is timed;
// the copies run afterwards, once per period mixed, so the two totals compare directly.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 960;  // 20 ms
constexpr std::uint32_t kVoices = 64;

// The streamer and the voices hold raw pointers into this object's members, so it must stay in
// place and its vectors must keep their size once constructed.
struct Mixer {
  AudBufferStreamer m_Streamer{};
  std::vector<std::int16_t> m_Block = std::vector<std::int16_t>(4 * kFrames);  // send out | main out
  std::vector<std::int32_t> m_Main = std::vector<std::int32_t>(2 * kFrames);
  std::vector<std::int32_t> m_Send = std::vector<std::int32_t>(2 * kFrames);
  std::vector<std::int16_t> m_Source;
  std::vector<AudSoftwareVoice> m_Voices = std::vector<AudSoftwareVoice>(kVoices);

  Mixer() {
    // Filled before the voices take its address, since push_back may reallocate. The extra sample
    // keeps index 44100, the voices' end, inside the vector.
    for (std::uint32_t i = 0; i < 44101; ++i)
      m_Source.push_back(static_cast<std::int16_t>(std::lround(12000.0 * std::sin(i * 0.031))));
    AudStreamer().m_u32SampleRate = kRate;
    AudStreamer().m_u32FramesPerPeriod = kFrames;
    AudStreamer().m_pMainMix = m_Main.data();
    AudStreamer().m_pSendMix = m_Send.data();
    AudStreamer().m_pBlock = reinterpret_cast<std::uint8_t*>(m_Block.data());
    AudStreamer().m_fVolume = 1.0f;
    AudLinkInit(&AudStreamer().m_Voices);
    for (std::uint32_t i = 0; i < kVoices; ++i) {
      AudSoftwareVoice& v = m_Voices[i];
      v.m_pStreamer = &m_Streamer;
      // All voices share the output block as scratch space, so it holds a finished period only
      // after both saturations.
      v.m_pScratch = m_Block.data();
      v.m_pSource = m_Source.data();
      v.m_u32End = 44100;
      v.m_u8Channels = 1;
      // Neither rate matches the output: a period spans 441 source samples at 22050 Hz and 882 at
      // 44100 Hz.
      v.m_fFrequency = (i % 2) ? 44100.0f : 22050.0f;
      v.m_fPitch = 1.0f;
      // A voice peaks near 12000 * 0.25 = 3000 before panning, so 64 together can pass the 16-bit
      // limit of 32767.
      v.m_fVolume = 0.25f;
      v.m_fDistanceGain = 1.0f;
      // Pans run from -1 to 1 in steps of 0.25; voice 3 gets -0.25.
      v.m_fPan = static_cast<float>(i % 9) / 4.0f - 1.0f;
      v.m_fSend = static_cast<float>(i % 5) / 4.0f;
      v.m_Flags.store(kAudSoftLooping);
      v.m_State.store(kAudVoicePlaying);
      // The step and gains are computed from the fields above, so those must be set first.
      AudSoftwareVoiceComputeStep(&v);
      AudSoftwareVoiceComputeGains(&v);
      v.m_Ramp = AudGainRamp{};
      v.m_SendRamp = AudGainRamp{};
      AudLinkInsertAfter(&AudStreamer().m_Voices, &v.m_Link);
    }
  }
  AudBufferStreamer& AudStreamer() { return m_Streamer; }

  void Period() {
    std::memset(m_Main.data(), 0, m_Main.size() * sizeof(std::int32_t));
    std::memset(m_Send.data(), 0, m_Send.size() * sizeof(std::int32_t));
    AudMixVoices(&m_Streamer);
    // Main goes to the second half of the block, from sample 1920, and send to the first.
    AudMixSaturate(m_Main.data(), m_Block.data() + 2 * kFrames, kFrames);
    AudMixSaturate(m_Send.data(), m_Block.data(), kFrames);
  }
};

void BM_Mix64VoicesOnePeriod(benchmark::State& state) {
  Mixer mixer;
  std::vector<std::int16_t> copy(4 * kFrames);
  using Clock = std::chrono::steady_clock;
  double mixSeconds = 0.0;
  std::int64_t periods = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    mixer.Period();
    mixSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(mixer.m_Block.data());
    ++periods;
  }
  // The same output bytes (both 16-bit stereo buffers) copied, as often.
  const auto start = Clock::now();
  for (std::int64_t i = 0; i < periods; ++i) {
    std::memcpy(copy.data(), mixer.m_Block.data(), copy.size() * sizeof(std::int16_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  const double copySeconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["ratio_to_memcpy"] = copySeconds > 0.0 ? mixSeconds / copySeconds : 0.0;
  // A period lasts 960 / 48000 = 0.02 s, so a mean mixing time of 1 ms gives 0.05.
  state.counters["real_time_share"] = periods > 0 ? mixSeconds / periods / (double(kFrames) / kRate) : 0.0;
}
BENCHMARK(BM_Mix64VoicesOnePeriod);

}  // namespace
