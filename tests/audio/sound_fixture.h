#pragma once
// A sound manager started on the capture backend (kept in memory) with its
// output thread stopped, so that tests drive the mixing periods themselves,
// and helpers that make waves, sounds and frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_manager.h"
#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"

struct AudWave;

namespace soundtest {

class TestClock : public CKClock {
 public:
  void SetStep(float step) { m_afStep[1] = step; }
};

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A CKWave bound to a memory wave of a sine (16-bit mono).
  CKWave* MakeWave(float seconds, std::uint32_t rate = 8000, double frequency = 440.0, bool positional = true);
  // A registered sound on the wave at a place, or null place for the origin.
  CKSound* MakeSound(CKWave* wave, std::uint32_t flags = 0, float x = 0.0f, float y = 0.0f, float z = 5.0f);
  // One game frame of the sound manager: pre-update, update, post-update.
  void Frame(float step = 1.0f / 60.0f);
  CKSoundVoiceManager* Voices() { return m_pManager->GetVoiceManager(); }
  std::uint32_t ActiveVoices() const;
  // One mixing period of the output (stereo interleaved).
  std::vector<std::int16_t> Period();

  std::unique_ptr<CKYellowPages> m_pPages;
  CKSoundManager* m_pManager = nullptr;
  TestClock m_Clock;
  std::vector<CKSound*> m_Sounds;
  std::vector<CKWave*> m_Waves;
  std::vector<AudWave*> m_EngineWaves;
};

}  // namespace soundtest
