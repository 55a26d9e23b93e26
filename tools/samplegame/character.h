#pragma once
// The sample level's skinned character until level records carry drawables:
// a graphics-engine stream of our own beside level 1 holding one clump and
// one animation.
//   clump: a root frame with one atomic: a lit tube standing along y, three
//     bones long, skinned over a four-node hierarchy (root and three bones,
//     one a unit) kept on the atomic's frame; vertices where bones meet
//     carry four weights; its material is gold chrome reflecting the effect
//     cubes' cube texture "chrome" (drawn by the material-effects skin
//     pipeline);
//   animation: compressed keyframes, two seconds, looping: each bone sways
//     about z and back.
#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr const char* kCharacterFile = "LVL001/CHARACTER.GFX";
inline constexpr int kCharacterNodes = 4;
inline constexpr float kCharacterDuration = 2.0f;
inline constexpr const char* kCharacterChromeTexture = "chrome";
inline constexpr float kCharacterChromeCoefficient = 0.5f;

// The stream; empty when the graphics engine could not write it. Starts the
// graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleCharacterStream();

}  // namespace sample
