#pragma once
// The heroes' drawn figures: each hero's node is an animated node under
// sector 0's root (the level's animated nodes 2, 3 and 4, after the two
// figures, after figure 1 in sector 0's child list), a skinned body of boxes over a six-node skeleton (hips, body,
// two arms, two legs; +z is the hero's front), unlit, one colour per hero.
// The node's controller is the hero's main-layer blender over two keyframe
// controllers; the hero's blend driver cross-fades it, and the hero's
// animation states advance its time (the node never advances it).
//
// Their keyframe animations form the animation manager's list 1 (a sector
// animation of their own): idle and a fidget, turn, walk, run, brake, the
// five phases of each of the two jumps, landings, the teeter, and the ledge's
// grab, hang, shimmy, side jump, pull, climb and drop, and the knock-out's
// fall, settling and lying. One animation table (the level's
// first CAnimationDictionary, one row) puts them at the numbers the heroes'
// animation states play; the numbers between stay empty.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kHeroFigureFirstNode = 2;  // among the level's animated nodes
// The hero's node: animated node kHeroFigureFirstNode + i.
KwnObjectRef HeroFigureRef(std::uint32_t i);
// The main-layer blender of hero i (the hero record's first layer reference).
KwnObjectRef HeroLayerBlenderRef(std::uint32_t i);
// The heroes' animation table.
KwnObjectRef HeroAnimationTableRef();
// The animation numbers the heroes' states play (the animation table's columns).
constexpr std::uint32_t kHeroAnimationColumns = 95;

// The animation table; before any other animation table is added.
bool AddSampleHeroAnimationTable(kwn::LevelFile& level);
// The figures, their controllers and the animations. After AddSampleFigures
// (the two figures and the animation manager) and before
// AddSampleGeometries (which writes the materials put into `drawables`).
// False (reported on stderr) when they could not be written.
bool AddSampleHeroFigures(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
