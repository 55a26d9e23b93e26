#pragma once
// The sample clump as level objects in sector 0: plain nodes (CNode) with
// their geometries after the figures' nodes. A clump node (turned to show
// three faces, beside the quad) holds a lit cube on the level's "sample"
// picture with half-transparent plain faces; its children: a spinning cube
// (a clone of the first cube's atomic; hook 1 names its node and turns it),
// a two-target morphing square, a ring built as one triangle strip, the
// fountain and sparks emitters (particles.h) as particle geometries, and the
// lamp's light leaf. An effects node below the quad holds the four
// material-effect cubes (effects.h).

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

struct GfxAtomic;
struct GfxGeometry;
struct GfxMaterial;

namespace sample {

struct LevelDrawables;

// The spinning cube's turn (about its node's y axis).
inline constexpr float kSpinnerDegreesPerSecond = 180.0f;

// Adds the nodes under sector 0's root (after its zone node), their
// geometries and materials to `drawables` (AddSampleGeometries writes them)
// and the particle geometries to the level. Needs the scene (sector roots)
// and the figures' nodes first. Answers the spinning cube's node, or null
// (reported on stderr) when the graphics engine could not write the atomics.
KwnObjectRef AddSampleClump(kwn::LevelFile& level, LevelDrawables* drawables);

// The atomic chunk (0x14) of one atomic; empty when it could not be written.
kwn::Bytes AtomicChunkBytes(GfxAtomic* atomic);
// The chunk of an atomic made for `geometry` (unlocked here) and drawn by the material-effects
// pipeline; empty when it could not be written. The geometry stays the caller's.
kwn::Bytes EffectsAtomicChunkBytes(GfxGeometry* geometry);

// A cube of 24 vertices (4 a face, each face its own normal and whole texture)
// and 12 triangles, half an edge `half`; the faces facing +z, -z and +y take
// the textured material, the others the plain one.
GfxGeometry* SampleCube(GfxMaterial* textured, GfxMaterial* plain, float half);

}  // namespace sample
