#pragma once
// The jump's markers and track in level 1: boxes on plain nodes of their own in sector 0's child
// list. The markers are hidden until the hook shows them during the take-off: the aiming marker (a
// flat yellow square it places at the hero) and the angle arrow (a red bar it places just ahead of
// the hero). The track's boxes stay where they are, drawn only: the run-up strip, the start line,
// the take-off zone and its line, and the landing area's sand.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kJumpMarkerNodes = 2;  // the marker, the arrow
constexpr std::uint32_t kJumpTrackBoxes = 5;   // their nodes follow the markers'

// Adds the boxes to `drawables` (before AddSampleGeometries writes them), appends their nodes after
// sector 0's zone node and names the markers in the hook's record (after AddSampleLogic). False
// (reported on stderr) when the boxes could not be written or the level has no scene yet.
bool AddSampleJumpMarkers(kwn::LevelFile& level, LevelDrawables* drawables);

// The jump's particles (slot 0 the run dust, a thin stream of small puffs; slots 1-4 the particle
// marks: the take-off and bounce bursts, the landing and record marks, small puffs), each an
// emitter geometry added to `drawables` (before AddSampleGeometries writes them); answers the
// geometries, none when they could not be written.
std::vector<KwnObjectRef> AddSampleJumpMarkDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// Their particle nodes at the track's start, after every other particle node, named in the hook's
// record (after AddSampleHeroes): the dust emitting from the start, the marks waiting.
void AddSampleJumpMarks(kwn::LevelFile& level, const std::vector<KwnObjectRef>& geometries);

}  // namespace sample
