#pragma once
// The sample level's screen effects: a colour fade (which the sample's game
// manager starts from black as level 1 begins), a distortion and a lens
// flare, each a level object listed among the renderer's renderables in the
// graphics manager's record (after the renderables already listed there);
// and the refraction: the screen capture with its screen texture, the
// post-rendering chain that keeps it updated each frame, and two glass balls
// in front of the picture's quad, one bending the scene behind it (material
// kind 7), one adding an overlay texture (kind 8).

#include <cstdint>
#include <vector>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

constexpr std::uint32_t kColourFxClass = 51;      // family 13 (CColorizedScreenFx)
constexpr std::uint32_t kDistortionFxClass = 49;  // family 13 (CDistortionScreenFx)
constexpr std::uint32_t kLensFlareFxClass = 109;  // family 13 (CLensFlareFx)

inline KwnObjectRef ColourFxRef() { return MakeKwnObjectRef(kFamilyGraphics, kColourFxClass, 0); }
inline KwnObjectRef DistortionFxRef() { return MakeKwnObjectRef(kFamilyGraphics, kDistortionFxClass, 0); }
inline KwnObjectRef LensFlareFxRef() { return MakeKwnObjectRef(kFamilyGraphics, kLensFlareFxClass, 0); }


// Adds the three effects (each a renderable head: no parent, no light set;
// no flags but the colour fade's "keep running while paused") and lists them with the renderer. Call after AddSampleTextures
// and whatever else rewrites the graphics manager's record.
bool AddSampleScreenEffects(kwn::LevelFile& level);

// The refraction's objects: the capture (its screen texture "screen" a
// registry entry without a raster), the post-rendering chain (listed with
// the renderer, kept updating by its flag 0x400, the distortion as its
// overlay), and the two glass balls: their geometries and materials go to
// the drawables (before AddSampleGeometries writes them), their nodes hang
// first under the scene root. Call after AddSampleTextures and the figures;
// false (reported on stderr) when something could not be written.
inline constexpr const char* kScreenTextureName = "screen";
inline constexpr float kGlassRadius = 0.3f;
// Glass centres, in front of the picture's quad: kind 7 over its right edge, kind 8
// over its upper right corner (+x is screen left).
inline constexpr float kGlassCentres[2][3] = {{-0.45f, -0.2f, 1.6f}, {-0.45f, 0.45f, 1.6f}};
bool AddSampleRefraction(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
