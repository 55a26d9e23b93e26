#pragma once
// A started engine with its built-in types and a sound-device output on the
// capture backend that mixes in software. The output thread is stopped so that
// tests drive the periods by hand (AudBufferStreamerPeriod).

#include <cstdint>
#include <vector>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/output.h"
#include "audio/aud/wave.h"
#include "engine_fixture.h"

namespace audtest {

class VoiceTest : public AudioEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A memory wave of 16-bit samples (interleaved when stereo), in no dictionary.
  AudWave* MakeWave(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint32_t channels,
                    bool positional = false);
  AudInstance* MakeVoice();  // an AudVoice of the output
  AudBufferStreamer* Streamer() const { return static_cast<AudBufferStreamer*>(m_pOutputBody->m_pStreamer->m_pBody); }
  // One period; the main output's samples (stereo interleaved).
  std::vector<std::int16_t> Period();
  std::uint32_t Frames() const { return Streamer()->m_u32FramesPerPeriod; }

  AudInstance* m_pOutput = nullptr;
  AudOutputBody* m_pOutputBody = nullptr;
  std::vector<AudInstance*> m_Voices;
  std::vector<AudWave*> m_Waves;
};

}  // namespace audtest
