#pragma once
// The sample level's sounds: two sound dictionaries (a 440 Hz PCM loop, a
// 660 Hz IMA ADPCM loop and a 550 Hz PCM loop in one, an 880 Hz blip in a
// big-endian one), their four waves and sounds, the bank that lists the sounds,
// a concert-hall output effect and the sound manager's level record: the 440 Hz
// loop is sector 0's ambient sound and the 660 Hz loop sector 1's, both heard
// straight ahead wherever the listener stands; the 550 Hz loop is sector 0's
// one positional sound, at the corner's red light (lights.h), heard up to
// kCornerSoundReach units from it and from the side of the listener it is on.
// The sample hook applies the effect and plays the blip when the level starts.
// A third dictionary holds the intro's 2000 Hz tone, sound 4, listed alone by
// a second bank that the intro scene names as its sound list.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr double kSampleToneHz[3] = {440.0, 660.0, 880.0};
inline constexpr double kCornerToneHz = 550.0;
inline constexpr float kCornerSoundReach = 30.0f;
// The intro scene's sound list (a second bank): sound 0 a one-second tone.
inline constexpr double kIntroToneHz = 2000.0;
KwnObjectRef IntroSoundListRef();

// Records other sound writers share: a sound dictionary naming waves
// firstWave.. of its chunk, a wave's record (frames at the sample's rate) and
// a non-positional sound of a wave.
inline constexpr std::uint32_t kSampleSoundRate = 22050;
inline constexpr std::uint32_t kSoundDictionaryClass = 3;  // family 9
inline constexpr std::uint32_t kSoundBankClass = 4;        // family 9
inline constexpr std::uint32_t kSoundClass = 171;          // family 12
inline constexpr std::uint32_t kWaveClass = 323;           // family 12
kwn::Bytes SoundDictionaryRecord(std::uint32_t firstWave, std::uint32_t count, const kwn::Bytes& chunk);
kwn::Bytes SoundWaveRecord(std::uint32_t frames);
kwn::Bytes SoundRecord(std::uint32_t wave, float volume, std::uint32_t flags, std::uint32_t sector);

// Adds the sound objects to the level; false (reported on stderr) when the
// audio engine could not encode the waves.
bool AddSampleSounds(kwn::LevelFile& level);

// One non-positional PCM tone of a sound list made by AddToneSoundList.
struct ToneSound {
  double m_dHz;
  float m_fSeconds;
  float m_fVolume;
  bool m_bLoop;
};
// Appends a wave dictionary of the tones, their waves and sounds (sound
// first + i plays tone i); returns the first sound's instance, or -1
// (reported on stderr) when the audio engine could not start.
std::int64_t AddToneSounds(kwn::LevelFile& level, const char* name, const std::vector<ToneSound>& tones);
// Appends a wave dictionary of the tones, their waves and sounds, and a
// sound bank listing them in order (sound i plays tone i); returns the bank,
// or the null reference (reported on stderr) when the audio engine could not
// start. Called after AddSampleSounds.
KwnObjectRef AddToneSoundList(kwn::LevelFile& level, const char* name, const std::vector<ToneSound>& tones);

}  // namespace sample
