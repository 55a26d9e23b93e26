#pragma once
// The sample's music and speech. The game file: the sound manager's record
// with the "Musics" and "Speech" stream groups and one stream wave per music
// track (each naming its track's file, its unique id the GUID of the track's segment),
// the music service's byte and the speech service's time table. Level 1: a
// looping, resumable play list of tracks 1 and 2 (priority 0), a play list of
// track 3 (priority 1, no loop), a music detector on the default walk's east
// point in sector 1 that plays the second list, and a play-once sequence of
// three blocks on the level's speech file; its localisation record comes with
// the level's localisation files. The game manager's on-level-start list starts
// the first list and the sequence through a trigger (logic.cpp).

#include <cstdint>
#include <initializer_list>

#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kPlayListClass = 187;   // family 12 (CKMusicPlayList)
constexpr std::uint32_t kSekensClass = 61;      // family 12 (CKSekens)
constexpr std::uint32_t kMusicServiceClass = 20;   // family 1
constexpr std::uint32_t kSpeechServiceClass = 10;  // family 1
constexpr std::uint16_t kMsgPlayList = 0x100;
constexpr std::uint16_t kMsgLaunchSekens = 0x2701;

inline KwnObjectRef PlayListRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilyLogic, kPlayListClass, index); }
// The level's stream object of music track `track` (0 to 2): what a play list and a dance chart name.
inline KwnObjectRef MusicStreamRef(std::uint32_t track) { return MakeKwnObjectRef(kFamilyLogic, 361, track); }
inline KwnObjectRef SekensRef() { return MakeKwnObjectRef(kFamilyLogic, kSekensClass, 0); }
inline KwnObjectRef MusicServiceRef() { return MakeKwnObjectRef(kFamilyService, kMusicServiceClass, 0); }
inline KwnObjectRef SpeechServiceRef() { return MakeKwnObjectRef(kFamilyService, kSpeechServiceClass, 0); }

void AddMusicGameEntries(kwn::GameFile& game);
// A play list of the level's tracks (0 to 2): priority, flags (bit 0 loops), resumable.
kwn::Bytes PlayListRecord(std::initializer_list<std::uint32_t> tracks, std::uint8_t priority, std::uint8_t flags,
                          std::uint8_t resumable);
// Level 1's objects (after AddSampleDetection, whose geometry class gains the detector's box).
void AddSampleMusic(kwn::LevelFile& level);
// The speech service's entry of level 1's localisation files; `speech` false: the lines are
// subtitles only (the front end's); `guide`: with the guides' sequence's record after the
// three lines' (level 1, AddGuideSpeech).
kwn::LocEntry SpeechLocalisationEntry(bool speech = true, bool guide = false);
// Level 1's guides' speech: a sequence of the first line, cuttable, second in the speech
// service (after AddSampleMusic), and a launcher whose sequence 0 it is. Answers the launcher.
KwnObjectRef AddGuideSpeech(kwn::LevelFile& level);
// The front end's commentary: one sequence of level 1's three lines in the speech service, as
// subtitles (a playing video cuts the music, and the speech service refuses sequences with speech
// then: the film carries its own sound), and a launcher (component class 53) whose sequence 0 it
// is, for the bonus screen's first film. The level's service list must name SpeechServiceRef().
// Answers the launcher.
KwnObjectRef AddFrontEndSpeech(kwn::LevelFile& level);

}  // namespace sample
