#pragma once
// The heroes' drawn figures: each hero's node is an animated node under
// sector 0's root (the level's animated nodes 2, 3 and 4, after the two
// figures, after figure 1 in sector 0's child list), a skinned body of boxes over a six-node skeleton (hips, body,
// two arms, two legs; +z is the hero's front), unlit, one colour per hero.
// The hero's main layer is a blender over two keyframe controllers; the
// hero's blend driver cross-fades it, and the hero's animation states advance
// its time (the node never advances it). A hero's later layers (hero 1 has
// three layers, hero 0 two) are blenders over keyframe controllers that move
// the arms alone, each joined over the layers before it; over them all an
// arm layer the sports events drive (their overlays); the node's
// controller is the last join.

//
// Their keyframe animations form the animation manager's list 1 (a sector
// animation of their own): idle and a fidget, turn, walk, run, brake, the
// five phases of each of the two jumps, landings, the teeter, and the ledge's
// grab, hang, shimmy, side jump, pull, climb and drop, the slide, the special
// move, the knock-out's fall, settling and lying, the combat stance, the attack combo, its recovery and the air attack,
// then the sports events' poses (set, jog, sprint, the long jump's flight, tuck and landing, the
// ends, shoves, the dive and the arm drive, the chariot driver's stances, leans, braces, lash and wreck,
// the hammer throw's seven, the tug of war's hold, pull and fall).
// One animation table (the level's first CAnimationDictionary, one row per
// layer) puts them at the numbers the heroes' animation states play on the
// main layer; the numbers between stay empty, and so do the later layers' rows.

#include <cstdint>
#include <vector>

#include "gfx/world/material.h"
#include "tests/support/kwn_writer.h"

struct GfxGeometry;

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kHeroFigureFirstNode = 2;  // among the level's animated nodes
// The hero's node: animated node kHeroFigureFirstNode + i.
KwnObjectRef HeroFigureRef(std::uint32_t i);
// The main-layer blender of hero i (the hero record's first layer reference).
KwnObjectRef HeroLayerBlenderRef(std::uint32_t i);
// Hero i's layers (the team's count for it: 2, 3 and 1).
constexpr std::uint32_t HeroLayerCount(std::uint32_t i) { return i == 0 ? 2 : (i == 1 ? 3 : 1); }
// The blenders of hero i's layers, the main layer's first (the hero record's layer references).
std::vector<KwnObjectRef> HeroLayerRefs(std::uint32_t i);
// Hero i's arm layer for the sports events' overlays (a blender over two keyframe controllers that
// move the arms alone, joined over all the hero's layers; the hero never drives it).
KwnObjectRef HeroEventArmsRef(std::uint32_t i);
// The heroes' animation table.
KwnObjectRef HeroAnimationTableRef();
// The animation numbers the heroes' states play (the animation table's columns).
constexpr std::uint32_t kHeroAnimationColumns = 95;

// The table entry (animation list << 24 | index) of the animation the heroes
// play at that number; kNoAnimationRef when none stands there. Other
// hero-shaped figures name the heroes' animations by it.
std::uint32_t HeroAnimationEntry(std::uint32_t number);
// The sports events' animation sets over the heroes' animations (table entries, as above). The
// jump's: ready, run-up start, the slow, medium and fast run cycles, take-off, flight, bounce,
// landing, failure, failure end, happy end, sad end. The race's: standing, the three run cycles,
// the two shoves, the two shoved, the dive, the final stretch's arm overlay, winner, loser. The
// hammer thrower's, one a phase: ready, wind-up, the arms lowered, the first turn, the spin, the
// release, the follow-through.
std::vector<std::uint32_t> HeroJumpAnimationRow();
std::vector<std::uint32_t> HeroRaceAnimationRow();
// The javelin thrower's steps: ready, the sequences' five (standing about), taking the javelin,
// the run-up's start, the run and its final strides, the aim, the wind-up, the throw, the foul.
std::vector<std::uint32_t> HeroJavelinAnimationRow();
// The chariot driver's: standing, driving, leaning into a turn to +x and to -x, thrown towards -x
// and +x, ducking (dodging), recovering, ducking under a leap, the leap, the lash held up and
// swung, hit by a lash from -x and from +x, slumped over the rail (held at its end).
std::vector<std::uint32_t> HeroChariotAnimationRow();
std::vector<std::uint32_t> HeroHammerAnimationRow();
// The tug of war's, the same for both competitors (competitor 2's five, then competitor 1's): ready,
// pulling (leaning back), pulled (a stumble forward), won (cheer), lost (a fall forward).
std::vector<std::uint32_t> HeroRopeAnimationRow();
// A hero turning an orientable mirror: reaching for the handle (the ledge's grab), letting go
// (none: the hero is put down at the grab spot at once), holding it (the tug of war's ready
// stance), turning it one way (the pull) and the other (the shove).
std::vector<std::uint32_t> HeroMirrorAnimationRow();
// The javelin's marker figure's: waiting (standing about), walking to the landing point, an arm
// held up over the mark, both arms raised (the throw is measured).
std::vector<std::uint32_t> HeroJavelinMarkerAnimationRow();
// A hero's body in another colour over the heroes' six-bone skeleton (a
// frame list chunk), for other hero-shaped figures; both need a started
// engine with the skinned writer plugins (writer_engine.h). Null or empty on
// failure.
GfxGeometry* HeroBody(GfxMaterial* material, GfxRGBA colour);
kwn::Bytes HeroSkeletonChunk();
// The head of a keyframe controller's (or a blender's) record for a figure on that skeleton:
// enabled, its node, every bone.
kwn::KwnBytes HeroControllerHead(KwnObjectRef node);

// The animation table; before any other animation table is added.
bool AddSampleHeroAnimationTable(kwn::LevelFile& level);
// An event's animation set: a one-row animation table of `row` (one of the rows above), appended
// after the level's other tables. Its reference.
KwnObjectRef AddHeroAnimationSet(kwn::LevelFile& level, const std::vector<std::uint32_t>& row);
// The figures, their controllers and the animations. After AddSampleFigures
// (the two figures and the animation manager) and before
// AddSampleGeometries (which writes the materials put into `drawables`).
// False (reported on stderr) when they could not be written.
bool AddSampleHeroFigures(kwn::LevelFile& level, LevelDrawables* drawables);

}  // namespace sample
