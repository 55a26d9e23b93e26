/*
 * Writes a few tones as sounds of the level, then appends a bank whose places refer to them. The
 * tone table drives both steps: its order gives the sound indices and its place pairs the slots to
 * fill.
 */
#include "tools/samplegame/hero_sounds.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "tools/samplegame/sounds.h"

namespace sample {

namespace {

constexpr std::uint32_t kHeroBank = 2;
constexpr std::uint32_t kBankPlaces = 21;

// Tone, length and volume; the bank places each sound fills (a second place of 0: one place only).
struct HeroTone {
  ToneSound m_Tone;
  std::uint32_t m_Places[2];
};
const HeroTone kTones[] = {{{300.0, 0.06f, 0.7f, false}, {0, 1}},
                           {{600.0, 0.12f, 0.7f, false}, {2, 3}},
                           {{200.0, 0.1f, 0.7f, false}, {4, 5}},
                           {{1000.0, 0.1f, 0.7f, false}, {20, 0}}};

}  // namespace

KwnObjectRef HeroSoundBankRef() { return MakeKwnObjectRef(kFamilyDictionary, kSoundBankClass, kHeroBank); }

bool AddSampleHeroSounds(kwn::LevelFile& level) {
  kwn::ClassEntry& waves = level.Class(kFamilyLogic, kWaveClass);
  kwn::ClassEntry& banks = level.Class(kFamilyDictionary, kSoundBankClass);
  // HeroSoundBankRef names index 2 whatever the level holds, so exactly two banks must come before
  // this one.
  if (banks.m_InstanceData.size() != kHeroBank || waves.m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the heroes' sound bank is to be bank %u, after the level's sounds\n", kHeroBank);
    return false;
  }
  std::vector<ToneSound> tones;
  for (const HeroTone& tone : kTones) tones.push_back(tone.m_Tone);
  const std::int64_t first = AddToneSounds(level, "sample hero", tones);
  if (first < 0) return false;
  KwnObjectRef places[kBankPlaces];
  // Places that no tone claims, such as 6 to 19, stay null in the record.
  for (KwnObjectRef& place : places) place = kKwnNullRef;
  for (std::uint32_t i = 0; i < std::size(kTones); ++i) {
    // Tone i is sound first + i: if first were 10, the last tone (i = 3) would be sound 13, put at
    // place 20.
    const KwnObjectRef sound = MakeKwnObjectRef(kFamilyLogic, kSoundClass, static_cast<std::uint32_t>(first) + i);
    places[kTones[i].m_Places[0]] = sound;
    // Since 0 means no second place here, place 0 can be filled through a first entry only.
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
