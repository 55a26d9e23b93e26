// Decoding one second of IMA, DSP and PS ADPCM (mono, 44100 Hz) to 16-bit PCM,
// each reported as a ratio to a plain copy of the same output bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aud/convert.h"
#include "audio/aud/engine.h"

namespace {

// A sine is encoded once per codec before any timing, and the timed loop then decodes it through
// the same AudConvert call, so encoding never counts. Each pass times the copy and then the
// decodes, all into one output buffer, so the summed times cover equally many passes and divide
// directly. The engine starts before the first conversion and stops after the codecs' formats are
// released.
constexpr std::uint32_t kRate = 44100;

struct Encoded {
  AudFormat m_Format{};
  std::vector<std::uint8_t> m_Data;
};

// bytes is the length of the samples described, 88200 for the one-second source; a decode target
// passes 0.
AudFormat Pcm(std::uint32_t bytes) {
  AudFormat format{};
  format.m_pId = &kAudFormatPcm;
  format.m_u32Rate = kRate;
  format.m_u8Bits = 16;
  format.m_u8Channels = 1;
  format.m_u32Size = bytes;
  return format;
}

// The size is asked for first so that the buffer fits before AudConvert writes to it. It is then
// stored in the format, because the decode call passes the data pointer without a length. The
// caller must release the format's extra data.
Encoded Encode(const std::vector<std::int16_t>& pcm, const AudGuid* id) {
  AudFormat source = Pcm(static_cast<std::uint32_t>(pcm.size() * 2));
  Encoded out;
  out.m_Format.m_pId = id;
  out.m_Format.m_u32Rate = kRate;
  out.m_Format.m_u8Bits = 4;
  out.m_Format.m_u8Channels = 1;
  const std::uint32_t size = AudConvertSize(&source, pcm.data(), &out.m_Format);
  out.m_Data.resize(size);
  AudConvert(&source, pcm.data(), 0, &out.m_Format, out.m_Data.data());
  out.m_Format.m_u32Size = size;
  return out;
}

void AdpcmDecodeRatios(benchmark::State& state) {
  if (AudEngineStart(nullptr, 0) == 0) {
    state.SkipWithError("audio engine did not start");
    return;
  }
  std::vector<std::int16_t> pcm(kRate);
  // 0.0627 radians a sample is about 440 Hz at this rate.
  for (std::uint32_t i = 0; i < kRate; ++i) pcm[i] = static_cast<std::int16_t>(12000 * std::sin(i * 0.0627));
  Encoded codecs[3] = {Encode(pcm, &kAudFormatImaAdpcm), Encode(pcm, &kAudFormatDspAdpcm),
                       Encode(pcm, &kAudFormatPsAdpcm)};
  std::vector<std::uint8_t> out(kRate * 2 + 4096);
  std::vector<std::uint8_t> copySource(out.size());
  using Clock = std::chrono::steady_clock;
  double copy = 0;
  double decode[3] = {};
  for (auto _ : state) {
    auto start = Clock::now();
    std::memcpy(out.data(), copySource.data(), kRate * 2);
    // Keeps the compiler from dropping a copy whose result is never read.
    benchmark::ClobberMemory();
    copy += std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < 3; ++i) {
      AudFormat target = Pcm(0);
      start = Clock::now();
      benchmark::DoNotOptimize(AudConvert(&codecs[i].m_Format, codecs[i].m_Data.data(), 0, &target, out.data()));
      decode[i] += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  state.counters["ima_to_copy"] = decode[0] / copy;
  state.counters["dsp_to_copy"] = decode[1] / copy;
  state.counters["ps_to_copy"] = decode[2] / copy;
  state.counters["copy_us"] = 1e6 * copy / static_cast<double>(state.iterations());
  for (Encoded& codec : codecs) AudFormatReleaseExtra(&codec.m_Format);
  AudEngineStop();
}
BENCHMARK(AdpcmDecodeRatios)->Unit(benchmark::kMillisecond);

}  // namespace
