#include "audio/sound_manager.h"

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/engine.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "core/file_manager.h"
#include "core/yellow_pages.h"
#include "platform/os/log.h"
#include "platform/sound/dsound.h"

std::int32_t CKSoundManager::Init(CKAppParams* params) {
  (void)params;
  if (g_pYellowPages) g_pYellowPages->m_pSoundManager = this;
  OpenFileSystems();
  // The game runs without sound when the engine or the device does not start.
  if (!m_bEngineStarted && AudEngineStart(nullptr, 0) != 0) {
    m_bEngineStarted = true;
    if (AudRegisterCoreClasses() != 0 && AudRegisterBuiltinTypes() != 0) {
      const AudInstanceRequest request{AudDirectSoundOutputType(), nullptr, 0, nullptr, nullptr, nullptr};
      m_pOutput = AudCreateInstance(&request);
    }
    if (!m_pOutput) PC_LOG(Warn, "sound", "the audio output did not start; the game runs without sound");
  }
  return 1;
}

void CKSoundManager::Shutdown() {
  if (m_pOutput) AudDestroyInstance(m_pOutput, nullptr, nullptr);
  m_pOutput = nullptr;
  if (m_bEngineStarted) {
    AudUnregisterBuiltinTypes();
    AudEngineStop();
  }
  m_bEngineStarted = false;
  if (g_pYellowPages && g_pYellowPages->m_pSoundManager == this) g_pYellowPages->m_pSoundManager = nullptr;
}

void CKSoundManager::PreUpdate(CKClock*) {
  if (m_pOutput) AudFrameBegin();
}

void CKSoundManager::PostUpdate(CKClock*) {
  if (m_pOutput && AudFrameIsOpen()) AudFrameEnd();
}

void CKSoundManager::SetMasterVolume(float volume) {
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN counts as silence
  if (volume > 1.0f) volume = 1.0f;
  m_fMasterVolume = volume;
  if (m_pOutput) AudOutputSetVolume(m_pOutput, volume);
}

// Every machine has a device to open: without a sound card the device runs on
// the null output, so a headless machine never sees the "no sound card" box.
bool CheckSoundCard() {
  dsound::IDirectSound8* device = nullptr;
  if (dsound::FAILED(dsound::DirectSoundCreate8(nullptr, &device, nullptr)) || !device) return false;
  device->Release();
  return true;
}
