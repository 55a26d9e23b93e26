#pragma once
// The sample level's drawables until level records carry them: a
// graphics-engine stream of our own beside level 1 with one clump. A lit cube
// (normals, two materials: one on the level's "sample" texture, one plain),
// a second atomic sharing the cube on a child frame, and a two-target
// morphing atomic, and two atomics with particle emitters (particles.h) on
// the root frame.
//
// Frames: the clump's root; child 0 carries the second cube, child 1 the
// morphing atomic. The stand-in renderer finds them in that order.

#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr const char* kSampleClumpFile = "LVL001/SAMPLE.GFX";

// The clump chunk; empty when the graphics engine could not write it. Starts
// the graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleClumpStream();

}  // namespace sample
