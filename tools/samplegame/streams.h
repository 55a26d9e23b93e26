#pragma once
// The sample's stream files: the music (three tracks, one segment each: tones of
// 300 and 500 Hz for two seconds and 1600 Hz for three; each segment carries the
// id of the stream wave that plays it) and level 1's speech file (three lines of
// 0.8 s, 1000, 1200 and 1400 Hz, one after the other in one segment), 16-bit
// mono PCM at 22050 Hz, except the music's second track: a file of its own,
// MPEG layer 3 at 48 kHz (128 kbit/s, 16 frames to a block), encoded here.

#include <cstdint>
#include <vector>

#include "tools/samplegame/structure.h"

namespace sample {

inline constexpr const char* kMusicFile = "MUSIC/MUSIC.RWS";
inline constexpr const char* kMusicMp3File = "MUSIC/TRACK2.RWS";
inline constexpr std::uint32_t kMusicMp3Track = 1;
inline constexpr std::uint32_t kMusicMp3Rate = 48000;
inline constexpr std::uint32_t kMusicMp3BitRate = 128000;
inline constexpr const char* kSpeechFile = "LVL001/SPEECH/0_WIN0.RWS";
// The French lines (audio language 1): the same tones, so either language is heard alike.
inline constexpr const char* kSpeechFileFrench = "LVL001/SPEECH/1_WIN0.RWS";
inline constexpr std::uint32_t kStreamRate = 22050;
inline constexpr std::uint32_t kMusicTrackCount = 3;
inline constexpr double kMusicTones[kMusicTrackCount] = {300.0, 500.0, 1600.0};
inline constexpr const char* kMusicTracks[kMusicTrackCount] = {"Track1", "Track2", "Track3"};
inline constexpr double kMusicSeconds[kMusicTrackCount] = {2.0, 2.0, 3.0};
// The file of each track, as its stream wave names it.
inline constexpr const char* kMusicTrackFiles[kMusicTrackCount] = {"MUSIC\\MUSIC.RWS", "MUSIC\\TRACK2.RWS",
                                                                   "MUSIC\\MUSIC.RWS"};
// The segments' GUIDs, as the words of the stream waves' unique ids.
inline constexpr std::uint32_t kMusicTrackIds[kMusicTrackCount][4] = {
    {0x4D550001, 0x00015349, 0x43, 0}, {0x4D550002, 0x00025349, 0x43, 0}, {0x4D550003, 0x00035349, 0x43, 0}};
inline constexpr double kSpeechTones[3] = {1000.0, 1200.0, 1400.0};
inline constexpr const char* kSpeechSegment = "Lines";
inline constexpr double kSpeechSeconds = 0.8;

// A file whose data could not be made (the MP3 encoder missing) comes back
// empty, with the reason on stderr.
std::vector<SampleFile> StreamFiles();

}  // namespace sample
