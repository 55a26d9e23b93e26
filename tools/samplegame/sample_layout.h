#pragma once
// Level 1's ground plan: the rectangle (x, z) each area of sector 0 covers, walls included.
// A new area takes free ground from this table and enters its own rectangle here; the layout
// test keeps every two rectangles apart (touching sides are allowed: the areas join there).
//
// East of x 12 (the east floor, z -8..12 up to x 70, and the ground north of it):
// - collision: the area's grounds, walls and nodes are sector 0's (its box reaches x 70); sector
//   1's streamed floor (x 0..60) is left as it is and answers first where it lies, so an area
//   that needs a hole in it cuts that floor itself (sectors.cpp, collision.cpp);
// - path graph: node B covers the east floor to x 70 (the ravine x 60..64 walled), node G the
//   ground north of it (x 12..36, z 12..30); an area marks its own walls and obstacles in them
//   (navigation.cpp);
// - numbering: new doors follow the light room's gate (door 1) and new triggers its two
//   (kLightGateTrigger, kLightGateTrigger + 1), each writer checking its first number at write time;
// - the closing hero sequence's box stands on its landing north of the east floor (x 30..36,
//   z 12..18), away from every walk east of x 12 (hero_sequence.h).

#include <array>

#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/hero_contacts.h"
#include "tools/samplegame/hero_grounds.h"
#include "tools/samplegame/hero_sequence.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_cable_car.h"
#include "tools/samplegame/sample_floor_meca.h"
#include "tools/samplegame/sample_linked_beacons.h"
#include "tools/samplegame/sample_push_obstacle.h"
#include "tools/samplegame/sample_crumbly_wall.h"
#include "tools/samplegame/sample_push_stacks.h"
#include "tools/samplegame/sample_rolling_block.h"

namespace sample {

struct SampleArea {
  const char* m_pName;
  float m_fX0, m_fZ0, m_fX1, m_fZ1;
};

// The light room: a walled room west of the courtyard, its south wall (with the gate) on the
// west floor's north side (z = 12).
constexpr float kLightRoomX0 = -14.0f, kLightRoomX1 = -5.0f, kLightRoomZ0 = 12.0f, kLightRoomZ1 = 24.0f;
constexpr float kLightRoomWallHalf = 0.1f;

inline constexpr std::array<SampleArea, 14> kSampleLayout{{
    // The floors the walks cross (west, round the hole, east), z -8..12.
    {"floors", -60.0f, -8.0f, 12.0f, 12.0f},
    // The hero's other grounds north of the west floor: pit, ramp, slope and pool.
    {"hero grounds", kPitX0, kNorthZ0, kSlopeX1, kPoolZ1},
    // The contact strip and its deep pit at the west end.
    {"contact strip", kStripX0, kStripZ0, kStripX1, kDeepPitZ1},
    // The courtyard with its walls; its south wall straddles the joint with the floors.
    {"courtyard", kCourtyardX0 - 0.1f, kCourtyardZ0, kCourtyardX1 + 0.1f, kCourtyardZ1 + 0.1f},
    {"arena", kArenaFloorMin[0], kArenaFloorMin[1], kArenaFloorMax[0], kArenaFloorMax[1]},
    {"light room", kLightRoomX0 - kLightRoomWallHalf, kLightRoomZ0, kLightRoomX1 + kLightRoomWallHalf,
     kLightRoomZ1 + kLightRoomWallHalf},
    // The push stacks on the east floor (sector 1's), on path node B's grid.
    {"push stacks", kPushStacksX0, kPushStacksZ0, kPushStacksX1, kPushStacksZ1},
    // The floor mechanisms north of the east floor (node G), from the courtyard's east wall.
    {"floor mechanisms", kCourtyardX1 + 0.1f, kFloorMecaZ0, kFloorMecaX1, kFloorMecaZ1},
    // The closing hero sequence's landing north of the east floor (sector 0's, node G).
    {"closing landing", kHeroSequenceLandingX0, kHeroSequenceLandingZ0, kHeroSequenceLandingX1, kHeroSequenceLandingZ1},
    // The push obstacle, its hole and the run of cells it fills, east of the push stacks.
    {"push obstacle", kPushObstacleX0, kPushObstacleZ0, kPushObstacleX1, kPushObstacleZ1},
    // The cable car over its ravine and the towed car on its slope, to the east floor's end.
    {"cable cars", kCableCarX0, kCableCarZ0, kCableCarX1, kCableCarZ1},
    // The strip west of the west floor with the crumbly wall across it.
    {"crumbly wall", kZonesStripX0, kZonesStripZ0, kZonesStripX1, kZonesStripZ1},
    // The rolling block south of the east floor (sector 0's, node H).
    {"rolling block", kRollingBlockX0, kRollingBlockZ0, kRollingBlockX1, kRollingBlockZ1},
    // The linked beacons' chain north of the hero grounds (sector 0's, no path cells).
    {"linked beacons", kBeaconsX0, kBeaconsZ0, kBeaconsX1, kBeaconsZ1},
}};

// True when the two areas share more than a side.
constexpr bool SampleAreasOverlap(const SampleArea& a, const SampleArea& b) {
  return a.m_fX0 < b.m_fX1 && b.m_fX0 < a.m_fX1 && a.m_fZ0 < b.m_fZ1 && b.m_fZ0 < a.m_fZ1;
}

}  // namespace sample
