#pragma once
// The sample level's drawables until level records carry them: a
// graphics-engine stream of our own beside level 1 with one clump. A lit cube
// (normals, two materials: one on the level's "sample" texture, one plain and
// half-transparent), a second atomic sharing the cube on a child frame, a
// two-target morphing atomic, a ring built as a triangle strip, the clump's
// own point light and camera on a lamp frame, and two atomics with particle
// emitters (particles.h) on the root frame.
//
// The stand-in renderer finds the spinning cube and the morph by their
// geometries, the lamp by the clump's light and the ring by its strip flag.

#include "tests/support/kwn_writer.h"

struct GfxGeometry;
struct GfxMaterial;

namespace sample {

inline constexpr const char* kSampleClumpFile = "LVL001/SAMPLE.GFX";

// The clump chunk; empty when the graphics engine could not write it. Starts
// the graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleClumpStream();

// A cube of 24 vertices (4 a face, each face its own normal and whole texture)
// and 12 triangles, half an edge `half`; the faces facing +z, -z and +y take
// the textured material, the others the plain one.
GfxGeometry* SampleCube(GfxMaterial* textured, GfxMaterial* plain, float half);

}  // namespace sample
