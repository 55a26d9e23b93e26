/*
 * Builds and dismantles the engine, capture output, waves and voices that the software-mixing
 * tests share. SetUp stops the output's own thread, so audio is mixed when a test asks for it
 * through Period or the streamer. The Make functions record what they create, and TearDown
 * destroys it in dependency order.
 */
#include "voice_fixture.h"

#include <cstring>

#include "audio/aud/engine.h"
#include "audio/aud/object_model.h"
#include "audio/aud/voice.h"
#include "audio/aud/wave_dictionary.h"
#include "platform/sound/dsound_test.h"
#include "tests/support/capture_output.h"
#include "tests/support/wave_dictionary_writer.h"

namespace audtest {

// A failed assertion leaves SetUp early but TearDown still runs, which is why that checks
// m_pOutput for null.
void VoiceTest::SetUp() {
  AudioEngineTest::SetUp();
  m_pOutput = playcore_test::CreateCaptureOutput();
  ASSERT_NE(m_pOutput, nullptr);
  m_pOutputBody = static_cast<AudOutputBody*>(m_pOutput->m_pBody);
  ASSERT_NE(m_pOutputBody->m_pStreamer, nullptr) << "the output mixes in software";
  // The tests run the periods themselves.
  AudOutputStopThread(m_pOutputBody);
}

// Voices go first because they may still refer to waves, and the output follows once nothing made
// on it is left. The backend options are global and return to their defaults for the next test.
void VoiceTest::TearDown() {
  for (AudInstance* voice : m_Voices) AudDestroyInstance(voice, nullptr, nullptr);
  for (AudWave* wave : m_Waves) AudWaveDestroy(wave);
  if (m_pOutput != nullptr) AudDestroyInstance(m_pOutput, nullptr, nullptr);
  AudUnregisterBuiltinTypes();
  dsound::SetTestBackendOptions(dsound::TestBackendOptions{});
  AudioEngineTest::TearDown();
}

AudWave* VoiceTest::MakeWave(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint32_t channels,
                             bool positional) {
  const wavedict::Bytes bytes = wavedict::ToBytes(samples);
  const AudFormat format = wavedict::PcmFormat(rate, channels, static_cast<std::uint32_t>(bytes.size()));
  AudWave* const wave = AudMemoryWaveCreate(m_pOutputBody->m_pStreamer, &format, &format,
                                            positional ? kAudWavePositional : 0, nullptr, nullptr);
  if (wave == nullptr) return nullptr;
  // Leaves the wave outside the dictionaries, so that TearDown destroys it through m_Waves alone.
  AudWaveDictionaryRemoveWaveEverywhere(wave);
  AudWaveWrite(wave, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  m_Waves.push_back(wave);
  return wave;
}

AudInstance* VoiceTest::MakeVoice() {
  AudInstance* const voice = AudVoiceCreate(m_pOutput, nullptr, 0, nullptr, nullptr);
  if (voice != nullptr) m_Voices.push_back(voice);
  return voice;
}

std::vector<std::int16_t> VoiceTest::Period() {
  AudBufferStreamer* const streamer = Streamer();
  const AudStreamBuffers* const buffers = AudBufferStreamerPeriod(streamer);
  // Two 16-bit samples per frame, copied out so the result does not depend on the streamer's
  // buffer.
  std::vector<std::int16_t> out(2 * streamer->m_u32FramesPerPeriod);
  std::memcpy(out.data(), buffers->m_ppBuffers[0], out.size() * sizeof(std::int16_t));
  return out;
}

}  // namespace audtest
