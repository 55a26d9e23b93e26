#pragma once
// The sample level's material-effect showcase until level records carry
// drawables: a graphics-engine stream of our own beside level 1 holding the
// effect textures as image chunks, in this order, and then one clump.
//   0-5  the faces of a small cube texture (+x, -x, +y, -y, +z, -z): "chrome"
//   6    "stone", the base of the bump-mapped cube
//   7    "stonebump", its bump map (the combined texture is built at load)
//   8    "glow", the second texture added over the glowing cube
// The clump has four cubes on child frames of its root, in this order:
// cube-mapped chrome (coefficient 0.6), bump-mapped stone, a dual-texture
// glow (ONE, ONE) and a texture-transform cube whose matrix the renderer
// owns and scrolls. Every atomic has material effects enabled.

#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr const char* kEffectsFile = "LVL001/EFFECTS.GFX";
inline constexpr int kEffectsImageCount = 9;
inline constexpr const char* kEffectsImageNames[kEffectsImageCount] = {"chrome", "chrome", "chrome", "chrome",   "chrome",
                                                                       "chrome", "stone",  "stonebump", "glow"};
inline constexpr float kEffectsChromeCoefficient = 0.6f;

// The stream; empty when the graphics engine could not write it. Starts the
// graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleEffectsStream();

}  // namespace sample
