#include "audio/sound_manager.h"

#include "core/file_manager.h"
#include "core/yellow_pages.h"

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

bool CheckSoundCard() { return true; }
