#include "audio/sound_manager.h"

#include "core/file_manager.h"
#include "core/yellow_pages.h"
#include "platform/sound/dsound.h"

std::int32_t CKSoundManager::Init(CKAppParams* params) {
  (void)params;
  if (g_pYellowPages) g_pYellowPages->m_pSoundManager = this;
  OpenFileSystems();
  return 1;
}

void CKSoundManager::Shutdown() {
  if (g_pYellowPages && g_pYellowPages->m_pSoundManager == this) g_pYellowPages->m_pSoundManager = nullptr;
}

void CKSoundManager::SetMasterVolume(float volume) {
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN counts as silence
  if (volume > 1.0f) volume = 1.0f;
  m_fMasterVolume = volume;
}

// Every machine has a device to open: without a sound card the device runs on
// the null output, so a headless machine never sees the "no sound card" box.
bool CheckSoundCard() {
  dsound::IDirectSound8* device = nullptr;
  if (dsound::FAILED(dsound::DirectSoundCreate8(nullptr, &device, nullptr)) || !device) return false;
  device->Release();
  return true;
}
