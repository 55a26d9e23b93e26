#pragma once
// The path marker's figure: a small pink box on a plain node of its own in
// sector 0's child list, at the start of the camera's flagged path. The
// sample hook moves it with the marker each frame (game/flow/sample_path.h),
// so the walk round the path is seen.

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

// Adds the box to `drawables` (AddSampleGeometries writes them, so this
// comes first) and its node after sector 0's zone node. False (reported on
// stderr) when the graphics engine could not write the box, the level has no
// scene yet or the node would not be plain node kSamplePathFigure.
bool AddSamplePathMarkerFigure(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
