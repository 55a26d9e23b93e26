#pragma once
// The sample's material-effect cubes, drawn as level geometries (clump.h
// places them): four cubes whose engine materials carry an effect of the
// material-effects plugin, in this order: chrome reflecting the 2D picture
// "chrome" (coefficient 0.6; CMaterial kind 2), stone bump-mapped by
// "stonebump" (kind 1), the "glow" ring added over the level's picture with
// ONE, ONE (kind 4) and the level's picture through a coordinate transform
// (kind 5, the scroll its CMaterial animates). Their pictures join sector 0's
// own list (geometries.cpp).

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr int kEffectsCubeCount = 4;
inline constexpr int kEffectsPictureCount = 4;
inline constexpr int kEffectsPictureSize = 16;
inline constexpr const char* kEffectsPictureNames[kEffectsPictureCount] = {"chrome", "stone", "stonebump", "glow"};
inline constexpr float kEffectsChromeCoefficient = 0.6f;
// Each cube's CMaterial kind and geometry colour (RGBA, alpha the most
// significant byte: the draw gives it to the engine material).
inline constexpr std::uint32_t kEffectsCubeKinds[kEffectsCubeCount] = {2, 1, 4, 5};
inline constexpr std::uint32_t kEffectsCubeColours[kEffectsCubeCount] = {0xFF695F5Au, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                                         0xFFFFFFFFu};

// The fourth cube's scroll along U: its rate (per second), steps and the
// rest at each step (seconds).
inline constexpr float kEffectsScrollRate = 0.6f;
inline constexpr std::uint8_t kEffectsScrollSteps = 5;
inline constexpr float kEffectsScrollPause = 0.3f;

// Pixel (x, y) of picture `picture` (kEffectsPictureNames), R, G, B, A.
void EffectsPicturePixel(int picture, int x, int y, std::uint8_t* rgba);

// The cubes' atomic chunks (0x14), in order; false (and none) when one could
// not be made. Needs the running graphics engine with the material-effects
// plugin attached.
bool EffectsAtomicChunks(std::vector<kwn::Bytes>* chunks);

}  // namespace sample
