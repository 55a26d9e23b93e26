/*
 * Runs the sound manager on the capture backend under the test's control. Frame advances the game
 * side and Period mixes the output, so nothing moves on between those calls. MakeWave and
 * MakeSound record what they create in the fixture's lists, and TearDown frees it from the users
 * down to what they use: sounds, waves, engine waves, then the manager.
 */
#include "sound_fixture.h"

#include <cstring>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "core/objects/app_shell.h"
#include "platform/sound/dsound_test.h"
#include "tests/support/wave_dictionary_writer.h"

namespace soundtest {

namespace {
// Null when the output has no instance. SetUp asserts that it isn't, which is why MakeWave and
// Period use the result directly.
AudOutputBody* OutputBody(CKSoundManager* manager) {
  AudInstance* output = manager->GetOutput()->m_pInstance;
  return output ? static_cast<AudOutputBody*>(output->m_pBody) : nullptr;
}
}  // namespace

void SoundTest::SetUp() {
  m_pPages = std::make_unique<CKYellowPages>();
  // An active program: the stream wait's message pump does not wait for the focus.
  g_App.bActive = 1;
  dsound::TestBackendOptions options;
  options.backend = dsound::SoundBackend::Capture;
  dsound::SetTestBackendOptions(options);
  m_pManager = new CKSoundManager();
  ASSERT_EQ(m_pManager->Init(nullptr), 1);
  AudOutputBody* body = OutputBody(m_pManager);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->m_pStreamer, nullptr) << "the output mixes in software";
  // The tests run the periods themselves.
  AudOutputStopThread(body);
}

void SoundTest::TearDown() {
  for (CKSound* sound : m_Sounds) {
    sound->ReleaseData();
    delete sound;
  }
  for (CKWave* wave : m_Waves) delete wave;
  // The engine waves are kept in a list of their own, so they are destroyed even if a test has
  // cleared a CKWave's m_pEngineWave.
  for (AudWave* wave : m_EngineWaves) AudWaveDestroy(wave);
  delete m_pManager;
  dsound::SetTestBackendOptions({});
  m_pPages.reset();
  g_App.bActive = 0;
}

CKWave* SoundTest::MakeWave(float seconds, std::uint32_t rate, double frequency, bool positional) {
  // For example 0.5 s at 8000 Hz gives 4000 frames, which is 8000 bytes of 16-bit mono.
  const auto frames = static_cast<std::uint32_t>(seconds * static_cast<float>(rate));
  const wavedict::Bytes bytes = wavedict::ToBytes(wavedict::Sine(frequency, rate, frames, 1, 16000.0));
  const AudFormat format = wavedict::PcmFormat(rate, 1, static_cast<std::uint32_t>(bytes.size()));
  AudWave* engine = AudMemoryWaveCreate(OutputBody(m_pManager)->m_pStreamer, &format, &format,
                                        positional ? kAudWavePositional : 0, nullptr, nullptr);
  if (!engine) return nullptr;
  // The fixture destroys this wave itself, so no dictionary may go on listing it.
  AudWaveDictionaryRemoveWaveEverywhere(engine);
  AudWaveWrite(engine, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  m_EngineWaves.push_back(engine);
  auto* wave = new CKWave();
  wave->m_fDuration = seconds;
  // The field has 16 bits, so rates above 65535 don't fit.
  wave->m_u16SampleRate = static_cast<std::uint16_t>(rate);
  wave->m_pEngineWave = engine;
  m_Waves.push_back(wave);
  return wave;
}

CKSound* SoundTest::MakeSound(CKWave* wave, std::uint32_t flags, float x, float y, float z) {
  auto* sound = new CKSound();
  sound->m_pWave = wave;
  sound->m_u32Flags = flags;
  sound->m_Position = CKVector3(x, y, z);
  sound->m_fMinDistance = 1.0f;
  sound->m_fMaxDistance = 100.0f;
  // Comes last, once the wave, flags, position and distances are filled in.
  sound->AfterLoad(kModeLevel);
  m_Sounds.push_back(sound);
  return sound;
}

void SoundTest::Frame(float step) {
  m_Clock.SetStep(step);
  m_pManager->PreUpdate(&m_Clock);
  m_pManager->Update(&m_Clock);
  m_pManager->PostUpdate(&m_Clock);
}

std::uint32_t SoundTest::ActiveVoices() const { return m_pManager->GetVoiceManager()->m_u32ActiveCount; }

std::vector<std::int16_t> SoundTest::Period() {
  auto* streamer = static_cast<AudBufferStreamer*>(OutputBody(m_pManager)->m_pStreamer->m_pBody);
  const AudStreamBuffers* buffers = AudBufferStreamerPeriod(streamer);
  // Two samples a frame, left then right. The samples are copied out because the buffer belongs to
  // the streamer.
  std::vector<std::int16_t> out(2 * streamer->m_u32FramesPerPeriod);
  std::memcpy(out.data(), buffers->m_ppBuffers[0], out.size() * sizeof(std::int16_t));
  return out;
}

}  // namespace soundtest
