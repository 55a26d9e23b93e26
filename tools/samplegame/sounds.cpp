/*
 * Synthesizes sine tones, packs them into wave dictionaries and writes the level records that play
 * them. Records refer to one another by class and index: a dictionary names its waves, a sound
 * names one wave, a bank lists sounds, and the sound manager names bank 0 and the output effect.
 * AddSampleSounds assigns whole classes and so lays down the fixed indices; AddToneSounds and
 * AddToneSoundList append after whatever is there. The appending calls must therefore come later,
 * or the assignment would discard their records. Both builders run the audio engine just while the
 * waves are made.
 */
#include "tools/samplegame/sounds.h"

#include <cstdio>
#include <utility>

#include "audio/aud/engine.h"
#include "audio/aud/format.h"
#include "audio/aud/wave.h"
#include "tools/samplegame/lights.h"
#include "tests/support/wave_dictionary_writer.h"

namespace sample {

namespace {

// Classes (family, class id).
constexpr std::uint32_t kSoundManagerClass = 3;     // family 0
constexpr std::uint32_t kOutputEffectClass = 5;     // family 0

constexpr std::uint32_t kSoundRate = kSampleSoundRate;
constexpr std::uint32_t kSoundLoopFrames = kSoundRate;          // one second: whole periods of 440 and 660 Hz
// The multiplication has to come first: in integer arithmetic 3 / 10 alone would be 0 and the blip
// would have no frames.
constexpr std::uint32_t kSoundBlipFrames = kSoundRate * 3 / 10; // 0.3 s
constexpr std::uint32_t kIntroToneFrames = kSoundRate;          // one second

// Sound flags.
constexpr std::uint32_t kSoundLoop = 0x2;
// SoundRecord adds this bit itself, while PositionalSoundRecord stores its flags as given, so
// callers of the latter must leave it out.
constexpr std::uint32_t kSoundNonPositional = 0x4;
constexpr std::uint32_t kSoundAmbient = 0x8;

KwnObjectRef SoundRef(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

}  // namespace

// The references run upward from firstWave, so the chunk must hold its waves in the same order as
// the level's wave records. With firstWave 0 and count 3 the record names waves 0, 1 and 2, then
// carries the chunk.
kwn::Bytes SoundDictionaryRecord(std::uint32_t firstWave, std::uint32_t count, const kwn::Bytes& chunk) {
  kwn::KwnBytes record;
  record.U8(0).U32(count);
  for (std::uint32_t i = 0; i < count; ++i) record.Ref(SoundRef(kFamilyLogic, kWaveClass, firstWave + i));
  record.Append(chunk);
  return record.Take();
}

// Stores the length in seconds, then the rate. The division is done in float, so the blip keeps
// its 0.3 instead of truncating to 0. The rate is narrowed to 16 bits and must stay at or below
// 65535.
kwn::Bytes SoundWaveRecord(std::uint32_t frames) {
  return kwn::KwnBytes().F32(static_cast<float>(frames) / kSoundRate).U16(static_cast<std::uint16_t>(kSoundRate)).Take();
}

// A non-positional sound at pan 0 (straight ahead of the listener).
kwn::Bytes SoundRecord(std::uint32_t wave, float volume, std::uint32_t flags, std::uint32_t sector) {
  kwn::KwnBytes r;
  r.Ref(SoundRef(kFamilyLogic, kWaveClass, wave)).F32(volume).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
  r.U32(flags | kSoundNonPositional).U32(1).U32(0);
  r.F32(0.0f).F32(0.0f).F32(10.0f);  // the pan point, recomputed at load
  r.F32(5.0f).F32(200.0f).F32(0.0f);
  for (int i = 0; i < 6; ++i) r.F32(0.0f);
  r.U32(sector).U32(0);
  return r.Take();
}

namespace {

// A positional sound at (x, y, z), full level up to 5 units away, culled beyond `reach`.
kwn::Bytes PositionalSoundRecord(std::uint32_t wave, float volume, std::uint32_t flags, std::uint32_t sector,
                                 const float (&at)[3], float reach) {
  // The fields follow the same order as in SoundRecord, so a layout change must be made in both.
  // What differs is the flags without the non-positional bit, the real position in place of the
  // pan point, and `reach` in place of the fixed 200.
  kwn::KwnBytes r;
  r.Ref(SoundRef(kFamilyLogic, kWaveClass, wave)).F32(volume).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
  r.U32(flags).U32(1).U32(0);
  r.F32(at[0]).F32(at[1]).F32(at[2]);
  r.F32(5.0f).F32(reach).F32(0.0f);
  for (int i = 0; i < 6; ++i) r.F32(0.0f);
  r.U32(sector).U32(0);
  return r.Take();
}

// The concert hall reverb preset (I3DL2 parameters).
kwn::Bytes SoundEffectRecord() {
  kwn::KwnBytes r;
  // I3DL2 levels are whole hundredths of a decibel, so -1000 means 10 dB down, while the decay of
  // 3.92 is in seconds.
  r.U32(0).I32(-1000).I32(-500).F32(0.0f).F32(3.92f).F32(0.7f).I32(-1230).F32(0.02f).I32(-2).F32(0.029f);
  r.F32(100.0f).F32(100.0f).F32(5000.0f);
  return r.Take();
}

kwn::Bytes SoundManagerRecord() {
  kwn::KwnBytes r;
  // Both references made here use index 0, so the output effect must be the first of its class and
  // the level's own sound list must be bank 0.
  r.U32(1).Ref(SoundRef(kFamilyManager, kOutputEffectClass)).U32(0);  // effect list, second list
  r.F32(1.0f).F32(1.0f).F32(1.0f);                                // listener: Doppler, rolloff, velocity scale
  r.F32(1.0f).Ref(SoundRef(kFamilyDictionary, kSoundBankClass)).U32(0);
  return r.Take();
}

}  // namespace

// Index 1 relies on AddSampleSounds writing the intro's list as the second bank; reordering the
// banks there would redirect this reference.
KwnObjectRef IntroSoundListRef() { return SoundRef(kFamilyDictionary, kSoundBankClass, 1); }

// Returns false before touching the level if the engine does not start, so a failure leaves no
// partial set of sound records.
bool AddSampleSounds(kwn::LevelFile& level) {
  // The IMA ADPCM wave is encoded by the engine's own converters.
  if (AudEngineStart(nullptr, 0) == 0) {
    std::fprintf(stderr, "samplegame: the audio engine did not start; no sounds\n");
    return false;
  }
  wavedict::DictionaryContents loops;
  loops.m_Name = "sample loops";
  loops.m_Waves.push_back(wavedict::PcmWave(wavedict::Sine(kSampleToneHz[0], kSoundRate, kSoundLoopFrames, 1, 9000.0), kSoundRate, 1));
  loops.m_Waves.push_back(wavedict::EncodedWave(wavedict::Sine(kSampleToneHz[1], kSoundRate, kSoundLoopFrames, 1, 9000.0), kSoundRate,
                                                1, &kAudFormatImaAdpcm));
  // The corner's loop is positional: the listener's place and facing decide its level and side.
  wavedict::WaveEntry corner = wavedict::PcmWave(wavedict::Sine(kCornerToneHz, kSoundRate, kSoundLoopFrames, 1, 9000.0), kSoundRate, 1);
  // The wave is marked positional inside the dictionary too, matching its sound record, which is
  // written without the non-positional bit. This must be set before the entry is moved into the
  // list.
  corner.m_u32WaveFlags = kAudWavePositional;
  loops.m_Waves.push_back(std::move(corner));
  wavedict::DictionaryContents blips;
  blips.m_Name = "sample blip";
  blips.m_bBigEndian = true;
  blips.m_Waves.push_back(wavedict::PcmWave(wavedict::Sine(kSampleToneHz[2], kSoundRate, kSoundBlipFrames, 1, 9000.0), kSoundRate, 1));
  // The intro's tone, in a dictionary of its own.
  wavedict::DictionaryContents intro;
  intro.m_Name = "sample intro";
  intro.m_Waves.push_back(wavedict::PcmWave(wavedict::Sine(kIntroToneHz, kSoundRate, kIntroToneFrames, 1, 9000.0), kSoundRate, 1));
  const kwn::Bytes loopChunk = wavedict::WriteWaveDictionary(loops);
  const kwn::Bytes blipChunk = wavedict::WriteWaveDictionary(blips);
  const kwn::Bytes introChunk = wavedict::WriteWaveDictionary(intro);
  // The three chunks already hold the finished bytes, and the records below are plain data, so the
  // engine is no longer needed.
  AudEngineStop();

  // Waves 0-2 are the loops, 3 the blip; the blip stays sound 2, which the sample hook plays.
  level.Class(kFamilyDictionary, kSoundDictionaryClass) =
      kwn::Created(3, 3, {SoundDictionaryRecord(0, 3, loopChunk), SoundDictionaryRecord(3, 1, blipChunk),
                          SoundDictionaryRecord(4, 1, introChunk)});
  // These lengths must follow the wave order of the three dictionaries: three loops, the blip, the
  // intro tone.
  level.Class(kFamilyLogic, kWaveClass) =
      kwn::Created(5, 5, {SoundWaveRecord(kSoundLoopFrames), SoundWaveRecord(kSoundLoopFrames), SoundWaveRecord(kSoundLoopFrames),
                          SoundWaveRecord(kSoundBlipFrames), SoundWaveRecord(kIntroToneFrames)});
  // Sound and wave indices differ in the middle: sounds 0 to 4 play waves 0, 1, 3, 2 and 4. The
  // corner's loop is thus wave 2 but sound 3.
  level.Class(kFamilyLogic, kSoundClass) =
      kwn::Created(5, 5,
                   {SoundRecord(0, 0.5f, kSoundLoop | kSoundAmbient, 0), SoundRecord(1, 0.5f, kSoundLoop | kSoundAmbient, 1),
                    SoundRecord(3, 0.8f, 0, 0),
                    PositionalSoundRecord(2, 0.5f, kSoundLoop | kSoundAmbient, 0, kCornerLightCentre, kCornerSoundReach),
                    SoundRecord(4, 0.8f, 0, 0)});
  // Bank 0 lists the level's sounds for the sound manager; bank 1, the intro's sound list, its tone (sound 4).
  kwn::KwnBytes bank;
  // The count must match the references that follow. Sound 4 is left out here because bank 1 lists
  // it.
  bank.U32(4);
  for (std::uint32_t i = 0; i < 4; ++i) bank.Ref(SoundRef(kFamilyLogic, kSoundClass, i));
  bank.U32(0);
  level.Class(kFamilyDictionary, kSoundBankClass) =
      kwn::Created(2, 2, {bank.Take(), kwn::KwnBytes().U32(1).Ref(SoundRef(kFamilyLogic, kSoundClass, 4)).U32(0).Take()});
  level.Class(kFamilyManager, kOutputEffectClass) = kwn::Created(1, 1, {SoundEffectRecord()});
  level.Class(kFamilyManager, kSoundManagerClass) = kwn::Fetched(1, {SoundManagerRecord()});
  return true;
}

// Returns the index of the first new sound, with the rest following in the order of `tones`, or -1
// with the level unchanged if the engine does not start. The signed 64-bit result keeps -1 apart
// from any 32-bit index.
std::int64_t AddToneSounds(kwn::LevelFile& level, const char* name, const std::vector<ToneSound>& tones) {
  if (AudEngineStart(nullptr, 0) == 0) {
    std::fprintf(stderr, "samplegame: the audio engine did not start; no %s\n", name);
    return -1;
  }
  wavedict::DictionaryContents contents;
  contents.m_Name = name;
  std::vector<std::uint32_t> frames;
  for (const ToneSound& tone : tones) {
    // The fraction of a frame is cut off. The same count sizes the samples here and the wave
    // record below, so the stored length agrees with the data. A looping tone joins its own start
    // smoothly when seconds times Hz is whole: 440 Hz over 0.5 s gives 220 periods.
    frames.push_back(static_cast<std::uint32_t>(tone.m_fSeconds * kSoundRate));
    contents.m_Waves.push_back(wavedict::PcmWave(wavedict::Sine(tone.m_dHz, kSoundRate, frames.back(), 1, 9000.0), kSoundRate, 1));
  }
  const kwn::Bytes chunk = wavedict::WriteWaveDictionary(contents);
  AudEngineStop();

  const auto count = static_cast<std::uint32_t>(tones.size());
  // Both sizes are read before anything is appended, since the loop below makes them grow. With
  // five waves and five sounds present, two tones become waves 5 and 6 and sounds 5 and 6, and 5
  // is returned.
  const auto firstWave = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kWaveClass).m_InstanceData.size());
  const auto firstSound = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kSoundClass).m_InstanceData.size());
  // The dictionary names its waves by the indices they are about to get, so the loop must append
  // exactly `count` waves, in order, with no others in between.
  level.AppendCreated(kFamilyDictionary, kSoundDictionaryClass, SoundDictionaryRecord(firstWave, count, chunk));
  for (std::uint32_t i = 0; i < count; ++i) {
    level.AppendCreated(kFamilyLogic, kWaveClass, SoundWaveRecord(frames[i]));
    level.AppendCreated(kFamilyLogic, kSoundClass,
                        SoundRecord(firstWave + i, tones[i].m_fVolume, tones[i].m_bLoop ? kSoundLoop : 0u, 0));
  }
  return firstSound;
}

// Appends the tones, then a bank listing them in the same order, and returns a reference built
// from the bank's new index. If the tones could not be added it returns the null reference and
// appends no bank.
KwnObjectRef AddToneSoundList(kwn::LevelFile& level, const char* name, const std::vector<ToneSound>& tones) {
  const std::int64_t first = AddToneSounds(level, name, tones);
  if (first < 0) return kKwnNullRef;
  kwn::KwnBytes bank;
  bank.U32(static_cast<std::uint32_t>(tones.size()));
  for (std::size_t i = 0; i < tones.size(); ++i)
    bank.Ref(SoundRef(kFamilyLogic, kSoundClass, static_cast<std::uint32_t>(first + static_cast<std::int64_t>(i))));
  bank.U32(0);
  return SoundRef(kFamilyDictionary, kSoundBankClass, level.AppendCreated(kFamilyDictionary, kSoundBankClass, bank.Take()));
}

}  // namespace sample
