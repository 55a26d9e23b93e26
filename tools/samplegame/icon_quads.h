#pragma once
// The input icons' quads: one textured unit quad per input icon node of the level, each with a
// material of its own (the icon sets its texture and texture-coordinate transform to the glyph it
// shows) on a node of its own that hangs nowhere until the icon starts and attaches it (under
// sector 0's root in the world, under the screen root in screen space).

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

// Every input icon node the sample writes: the shared prompts', the rhythm notes', the chariot
// race's and the javelin rows'.
std::uint32_t SampleIconQuadCount();

// Writes the quads' geometries and materials into the extra drawables (before
// AddSampleGeometries). False (reported on stderr) when the graphics engine could not write them.
bool AddSampleIconQuadDrawables(LevelDrawables* drawables);

// Appends the quads' nodes and names them as the scene objects of the level's input icon nodes
// (after every icon node is written). False (reported on stderr) when the drawables are missing or
// the level has more icon nodes than quads.
bool AttachSampleIconQuads(kwn::LevelFile& level);

}  // namespace sample
