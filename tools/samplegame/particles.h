#pragma once
// The sample clump's particle emitters: a textured fountain drawn as quads
// and sparks drawn as point sprites, each on an atomic of its own on the
// given frame (their emission boxes place them beside the cube).

struct GfxClump;
struct GfxFrame;
struct GfxGeometry;
struct GfxTexture;

namespace sample {

// Adds both emitter atomics to the clump; nothing when the standard
// particle plugin is not attached. False when one could not be made.
bool AddSampleEmitters(GfxClump* clump, GfxFrame* frame, GfxGeometry* geometry, GfxTexture* texture);

}  // namespace sample
