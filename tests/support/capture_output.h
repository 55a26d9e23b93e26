#pragma once
// The audio engine's DirectSound output on the sound device's capture
// backend, as the audio tests make it: 48 kHz, 16 bits, fixed stereo, 40 ms
// of stream latency (20 ms periods of 960 frames).

#include "audio/aud/engine.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "platform/sound/dsound_test.h"

namespace playcore_test {

// Registers the engine's core classes and built-in types on the capture
// backend with `options` (backend forced to capture) and makes the output;
// null when any step fails.
inline AudInstance* CreateCaptureOutput(dsound::TestBackendOptions options = {}) {
  options.backend = dsound::SoundBackend::Capture;
  dsound::SetTestBackendOptions(options);
  if (AudRegisterCoreClasses() != 1 || AudRegisterBuiltinTypes() != 1) return nullptr;
  AudOutputSettings settings{};
  settings.m_u32HardwareCapable = 1;
  settings.m_u32SampleRate = 48000;
  settings.m_u8Bits = 16;
  settings.m_u32StreamLatency = 40;
  settings.m_u32FixedStereo = 1;
  const AudInstanceRequest request{AudDirectSoundOutputType(), nullptr, 0, &settings, nullptr, nullptr};
  return AudCreateInstance(&request);
}

}  // namespace playcore_test
