#pragma once
// The sample's stream files: the music (two tracks, one segment each: tones of
// 300 and 500 Hz) and level 1's speech file (three lines as three segments:
// 1000, 1200 and 1400 Hz), 16-bit mono PCM at 22050 Hz.

#include <cstdint>
#include <vector>

#include "tools/samplegame/structure.h"

namespace sample {

inline constexpr const char* kMusicFile = "MUSIC/MUSIC.RWS";
inline constexpr const char* kSpeechFile = "LVL001/SPEECH/0_WIN0.RWS";
inline constexpr std::uint32_t kStreamRate = 22050;
inline constexpr double kMusicTones[2] = {300.0, 500.0};
inline constexpr const char* kMusicTracks[2] = {"Track1", "Track2"};
inline constexpr double kSpeechTones[3] = {1000.0, 1200.0, 1400.0};
inline constexpr const char* kSpeechLines[3] = {"Line1", "Line2", "Line3"};
inline constexpr double kMusicSeconds = 2.0;
inline constexpr double kSpeechSeconds = 0.8;

std::vector<SampleFile> StreamFiles();

}  // namespace sample
