#pragma once
// The heroes' footstep puffs: one particle node per hero under sector 0's
// root (after the zone node), off until a step moves it to the foot that
// stepped and bursts it once (the hero's first effect node, for steps on dry
// ground). Each draws a small version of the smoke's emitter (a few grey
// puffs rising for about half a second) from a particle geometry of its own.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

namespace sample {

// The emitter geometries, one per hero; before AddSampleGeometries (which
// writes the materials put into `drawables`). Empty (reported on stderr) when
// the graphics engine could not write them.
std::vector<KwnObjectRef> AddSampleHeroFootstepDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The particle nodes over those geometries, appended to the level's particle
// nodes and hung after the zone node; answers them (one per geometry).
std::vector<KwnObjectRef> AddSampleHeroFootsteps(kwn::LevelFile& level, const std::vector<KwnObjectRef>& geometries);

}  // namespace sample
