#pragma once
// CKSoundManager: the sound manager over the audio engine. Stand-in: the master
// volume and the file systems it opens at Init.

#include <cstdint>

#include "core/manager.h"

class CKSoundManager : public CKManager {
  K_CLASS(CKSoundManager, CKManager, kFamilyManager, 3)
 public:
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  // Clamps to 0..1, keeps the value and passes it to the audio engine.
  void SetMasterVolume(float volume);
  float GetMasterVolume() const { return m_fMasterVolume; }

 private:
  float m_fMasterVolume = 1.0f;
};

// The default sound device can be created.
bool CheckSoundCard();
