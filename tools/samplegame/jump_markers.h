#pragma once
// The jump's markers in level 1: boxes on plain nodes of their own in sector 0's child list,
// hidden until the hook shows them during the take-off: the aiming marker (a flat yellow square
// it places at the hero) and the angle arrow (a red bar it places just ahead of the hero).

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kJumpMarkerNodes = 2;  // the marker, the arrow

// Adds the boxes to `drawables` (before AddSampleGeometries writes them), appends their nodes after
// sector 0's zone node and names them in the hook's record (after AddSampleLogic). False (reported on stderr) when the boxes could not be written or the level has
// no scene yet.
bool AddSampleJumpMarkers(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
