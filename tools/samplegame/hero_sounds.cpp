#include "tools/samplegame/hero_sounds.h"

#include <cstdio>

#include "audio/aud/engine.h"
#include "tests/support/wave_dictionary_writer.h"
#include "tools/samplegame/sounds.h"

namespace sample {

namespace {

constexpr std::uint32_t kHeroBank = 2;
constexpr std::uint32_t kBankPlaces = 21;

struct HeroTone {
  double m_Hz;
  float m_Seconds;
  std::uint32_t m_Places[2];  // bank places; 0 after the first: one place only
};
constexpr HeroTone kTones[] = {{300.0, 0.06f, {0, 1}}, {600.0, 0.12f, {2, 3}}, {200.0, 0.1f, {4, 5}}, {1000.0, 0.1f, {20, 0}}};
constexpr std::uint32_t kToneCount = sizeof(kTones) / sizeof(kTones[0]);

}  // namespace

KwnObjectRef HeroSoundBankRef() { return MakeKwnObjectRef(kFamilyDictionary, kSoundBankClass, kHeroBank); }

bool AddSampleHeroSounds(kwn::LevelFile& level) {
  kwn::ClassEntry& waves = level.Class(kFamilyLogic, kWaveClass);
  kwn::ClassEntry& sounds = level.Class(kFamilyLogic, kSoundClass);
  kwn::ClassEntry& banks = level.Class(kFamilyDictionary, kSoundBankClass);
  if (banks.m_InstanceData.size() != kHeroBank || waves.m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the heroes' sound bank is to be bank %u, after the level's sounds\n", kHeroBank);
    return false;
  }
  if (AudEngineStart(nullptr, 0) == 0) {
    std::fprintf(stderr, "samplegame: the audio engine did not start; no hero sounds\n");
    return false;
  }
  wavedict::DictionaryContents contents;
  contents.m_Name = "sample hero";
  for (const HeroTone& tone : kTones) {
    const auto frames = static_cast<std::uint32_t>(tone.m_Seconds * kSampleSoundRate);
    contents.m_Waves.push_back(
        wavedict::PcmWave(wavedict::Sine(tone.m_Hz, kSampleSoundRate, frames, 1, 9000.0), kSampleSoundRate, 1));
  }
  const kwn::Bytes chunk = wavedict::WriteWaveDictionary(contents);
  AudEngineStop();

  const auto firstWave = static_cast<std::uint32_t>(waves.m_InstanceData.size());
  const auto firstSound = static_cast<std::uint32_t>(sounds.m_InstanceData.size());
  level.AppendCreated(kFamilyDictionary, kSoundDictionaryClass, SoundDictionaryRecord(firstWave, kToneCount, chunk));
  KwnObjectRef places[kBankPlaces];
  for (KwnObjectRef& place : places) place = kKwnNullRef;
  for (std::uint32_t i = 0; i < kToneCount; ++i) {
    level.AppendCreated(kFamilyLogic, kWaveClass,
                        SoundWaveRecord(static_cast<std::uint32_t>(kTones[i].m_Seconds * kSampleSoundRate)));
    level.AppendCreated(kFamilyLogic, kSoundClass, SoundRecord(firstWave + i, 0.7f, 0, 0));
    const KwnObjectRef sound = MakeKwnObjectRef(kFamilyLogic, kSoundClass, firstSound + i);
    places[kTones[i].m_Places[0]] = sound;
    if (kTones[i].m_Places[1] != 0) places[kTones[i].m_Places[1]] = sound;
  }
  kwn::KwnBytes bank;
  bank.U32(kBankPlaces);
  for (KwnObjectRef place : places) bank.Ref(place);
  bank.U32(0);
  level.AppendCreated(kFamilyDictionary, kSoundBankClass, bank.Take());
  return true;
}

}  // namespace sample
