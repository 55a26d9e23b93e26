#pragma once
// The blocs of level 1's intro scene: a camera bloc that flies a path camera
// once round the sampled spline (about 4 s) and ends at the path's end, which
// leads to the scene's end door; a play-sound bloc with the 2000 Hz tone of the
// scene's sound list; a display-picture bloc that fades the sample picture in
// and out over 2 s in the middle of the screen.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kManageCameraBlocClass = 23;  // family 8
constexpr std::uint32_t kPlaySoundBlocClass = 28;     // family 8
constexpr std::uint32_t kDisplayPictureBlocClass = 22;  // family 8
constexpr std::uint32_t kIntroPathCameraClass = 4;    // family 7: CKCameraPathTrack
constexpr std::uint32_t kIntroPictureBillboard = 5;   // the level's sixth billboard
inline constexpr float kIntroFlightSeconds = 4.0f;
inline constexpr float kIntroPictureFade = 2.0f;

inline KwnObjectRef IntroCameraBlocRef() { return MakeKwnObjectRef(kFamilyCinematic, kManageCameraBlocClass, 0); }
inline KwnObjectRef IntroSoundBlocRef() { return MakeKwnObjectRef(kFamilyCinematic, kPlaySoundBlocClass, 0); }
inline KwnObjectRef IntroPictureBlocRef() { return MakeKwnObjectRef(kFamilyCinematic, kDisplayPictureBlocClass, 0); }

// The blocs, the path camera and the picture's billboard (after the intro's
// other billboards). `endLink` is the camera bloc's list-1 entry in the
// scene's link table.
void AddIntroBlocs(kwn::LevelFile& level, KwnObjectRef scene, std::uint16_t endLink);

}  // namespace sample
