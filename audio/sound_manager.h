#pragma once
// CKSoundManager: the sound manager over the audio engine. Stand-in: the master
// volume and the file systems it opens at Init, and the audio engine with its
// sound-device output, started at Init and stopped at Shutdown, with one
// engine frame per game frame.

#include <cstdint>

#include "core/manager.h"

struct AudInstance;

class CKSoundManager : public CKManager {
  K_CLASS(CKSoundManager, CKManager, kFamilyManager, 3)
 public:
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  // Each game frame is one audio engine frame: begun here, ended after the frame.
  void PreUpdate(CKClock* frame) override;
  void PostUpdate(CKClock* frame) override;
  // Clamps to 0..1, keeps the value and passes it to the audio engine.
  void SetMasterVolume(float volume);
  float GetMasterVolume() const { return m_fMasterVolume; }
  // Master volume of the output, the two volumes of the stream player and the manager's own.
  void SetVolumes(float master, float first, float second, float third) {
    SetMasterVolume(master);
    m_afVolumes[0] = first;
    m_afVolumes[1] = second;
    m_afVolumes[2] = third;
  }
  float GetVolume(std::uint32_t which) const { return which < 3 ? m_afVolumes[which] : 0.0f; }
  // Output mode 0..5 (the stand-in output keeps what it is given).
  void SetOutputMode(std::uint32_t mode) { m_u32OutputMode = mode; }
  std::uint32_t GetOutputMode() const { return m_u32OutputMode; }

 private:
  float m_fMasterVolume = 1.0f;
  float m_afVolumes[3] = {1.0f, 1.0f, 1.0f};
  std::uint32_t m_u32OutputMode = 0;
  bool m_bEngineStarted = false;
  AudInstance* m_pOutput = nullptr;
};

// The default sound device can be created.
bool CheckSoundCard();
