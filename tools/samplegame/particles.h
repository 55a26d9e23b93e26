#pragma once
// The sample's particle emitters: a textured fountain drawn as quads and
// sparks drawn as point sprites (with trails through a sub-emitter), each on
// an atomic of its own. Their emission boxes are in the coordinates of the
// frames kEmitterPlaces describes.

#include "gfx/core/math_types.h"

struct GfxAtomic;
struct GfxGeometry;
struct GfxTexture;

namespace sample {

// Where each emitter atomic's frame stands in its parent's space; the
// fountain's is turned so that its z is the parent's up.
struct EmitterPlace {
  GfxV3d m_At;
  bool m_bUpright;
};
inline constexpr EmitterPlace kEmitterPlaces[2] = {{{1.9f, -1.7f, -0.6f}, true}, {{0.95f, 0.95f, -0.6f}, false}};

// Makes the fountain's and the sparks' atomics (on no frame); false, with
// what was made in atomics, when one could not be made or the standard
// particle plugin is not attached.
bool MakeSampleEmitters(GfxGeometry* geometry, GfxTexture* texture, GfxAtomic* (&atomics)[2]);

}  // namespace sample
