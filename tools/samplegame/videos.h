#pragma once
// The sample's videos: three Matroska clips written with the clip writer, the
// game file's three video objects that name them and the video manager's
// record that lists them.
//   0 loading: 2 s (50 frames at 25 a second), 320 x 240, no sound track; the
//     loading video of every level (it loops, keeps its aspect and leaves the
//     game's sounds alone).
//   1 screen: 128 x 128, a music track and one track per language, made to
//     loop into a texture with the scene still drawn.
//   2 full screen: 10 s of 320 x 180, letterboxed on a 4:3 screen.
//   3 dance screen: 150 frames of 32 x 32 (three 50-frame clips, sample_dance.h), looping
//     into level 1's texture "dancescreen", no sound track: it leaves the game's sounds and
//     music running (flag 0x1000).

#include <cstdint>
#include <string>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kVideoClass = 41;         // WIN32_CKVideo, family 13
constexpr std::uint32_t kVideoManagerClass = 39;  // CVideoManager, family 13
constexpr std::uint32_t kVideoCount = 4;
constexpr std::uint32_t kLoadingVideo = 0;
constexpr std::uint32_t kScreenVideo = 1;
constexpr std::uint32_t kFullScreenVideo = 2;
constexpr std::uint32_t kDanceVideo = 3;

constexpr const char* kVideoFiles[kVideoCount] = {"VIDEO/LOADING.MKV", "VIDEO/SCREEN.MKV", "VIDEO/FULL.MKV",
                                                  "VIDEO/DANCE.MKV"};
// Data flags of the game file's records.
constexpr std::uint32_t kVideoFlags[kVideoCount] = {0x400 | 0x800 | 0x1000 | 0x20000, 0x10 | 0x20 | 0x40 | 0x400, 0x800,
                                                 0x40 | 0x400 | 0x1000};
constexpr float kVideoAspects[kVideoCount] = {0.75f, 1.0f, 0.5625f, 1.0f};

// The game file's id of video i.
inline CKUniqueId VideoId(std::uint32_t i) { return kwn::MakeId(0x71DE0001 + i); }
// The loading video, as the game manager's record names it.
KwnObjectRef LoadingVideoRef();
// Appends the four video objects and the video manager's record to the game file.
void AddSampleVideos(kwn::GameFile& game);
// Writes the four clips below `folder`. False with the reason in `error`.
bool WriteSampleClips(const std::string& folder, std::string* error);

}  // namespace sample
