#pragma once
// Level 1's ground plan: the rectangle (x, z) each area of sector 0 covers, walls included.
// A new area takes free ground from this table and enters its own rectangle here; the layout
// test keeps every two rectangles apart (touching sides are allowed: the areas join there).

#include <array>

#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/hero_contacts.h"
#include "tools/samplegame/hero_grounds.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_crumbly_wall.h"
#include "tools/samplegame/sample_push_stacks.h"

namespace sample {

struct SampleArea {
  const char* m_pName;
  float m_fX0, m_fZ0, m_fX1, m_fZ1;
};

// The light room: a walled room west of the courtyard, its south wall (with the gate) on the
// west floor's north side (z = 12).
constexpr float kLightRoomX0 = -14.0f, kLightRoomX1 = -5.0f, kLightRoomZ0 = 12.0f, kLightRoomZ1 = 24.0f;
constexpr float kLightRoomWallHalf = 0.1f;

inline constexpr std::array<SampleArea, 8> kSampleLayout{{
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
    // The strip west of the west floor with the crumbly wall across it.
    {"crumbly wall", kZonesStripX0, kZonesStripZ0, kZonesStripX1, kZonesStripZ1},
}};

// True when the two areas share more than a side.
constexpr bool SampleAreasOverlap(const SampleArea& a, const SampleArea& b) {
  return a.m_fX0 < b.m_fX1 && b.m_fX0 < a.m_fX1 && a.m_fZ0 < b.m_fZ1 && b.m_fZ0 < a.m_fZ1;
}

}  // namespace sample
