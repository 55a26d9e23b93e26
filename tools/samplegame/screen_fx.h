#pragma once
// The sample level's screen effects: a colour fade (which the sample's game
// manager starts from black as level 1 begins), a distortion and a lens
// flare, each a level object listed among the renderer's renderables in the
// graphics manager's record (after the renderables already listed there).

#include <cstdint>
#include <vector>

#include "core/object.h"
#include "core/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kColourFxClass = 51;      // family 13 (CColorizedScreenFx)
constexpr std::uint32_t kDistortionFxClass = 49;  // family 13 (CDistortionScreenFx)
constexpr std::uint32_t kLensFlareFxClass = 109;  // family 13 (CLensFlareFx)

inline KwnObjectRef ColourFxRef() { return MakeKwnObjectRef(kFamilyGraphics, kColourFxClass, 0); }
inline KwnObjectRef DistortionFxRef() { return MakeKwnObjectRef(kFamilyGraphics, kDistortionFxClass, 0); }
inline KwnObjectRef LensFlareFxRef() { return MakeKwnObjectRef(kFamilyGraphics, kLensFlareFxClass, 0); }

// Appends the references to the renderer's list in the graphics manager's
// level record (written before by AddSampleTextures); false when the level
// has no such record.
bool AppendRendererRenderables(kwn::LevelFile& level, const std::vector<KwnObjectRef>& refs);

// Adds the three effects (each a renderable head: no parent, no light set,
// no flags) and lists them with the renderer. Call after AddSampleTextures
// and whatever else rewrites the graphics manager's record.
bool AddSampleScreenEffects(kwn::LevelFile& level);

}  // namespace sample
