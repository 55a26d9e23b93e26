#pragma once
// The sample's ledge: a thin grabbable ground along the top of the south wall
// (z = -8, 2 high), 0.6 deep over x -60..-53 (west of where the other walks
// meet the wall), and the ledge walk (hero_ledge.script, 420 frames): hero 0
// walks west, then south to the wall, jumps at it and catches its top on the
// way down, hangs, shimmies east to the ledge's end (it stops one radius
// short) and back west, climbs up on top, walks north off it and grabs the
// edge it walks off, then jumps off backwards to the floor. Played with PLAYCORE_INPUT_SCRIPT.

#include "tests/support/collision_writer.h"

namespace sample {

inline constexpr float kLedgeTopY = 2.0f, kLedgeZ0 = -8.6f, kLedgeZ1 = -8.0f;
inline constexpr float kLedgeX0 = -60.0f, kLedgeX1 = -53.0f;

// The wall's top as a sector 0 ground whose second flag word allows grabbing.
kwn::MeshRecord WallTopLedge();

inline constexpr const char* kHeroLedgeScriptFile = "hero_ledge.script";
inline constexpr unsigned kHeroLedgeFrames = 420;
const char* HeroLedgeScript();

}  // namespace sample
