#pragma once
// The grounds of the hero's other movement states, north of the west floor
// (z = 12): a pit 4 deep at x -50..-46 whose edge the west floor refuses
// (the hero teeters there and hops back), a ramp out of it rising east to a
// landing level with the floor, a 35-degree slope at x -20..-15 rising north
// (the hero slides back down it), and a pool at x -30..-24 whose floor lies
// 1.5 under its water. (The level's older slope lies over the floor, which the
// ground search finds first.)

#include <vector>

#include "tests/support/collision_writer.h"

namespace sample {

// The pit's edge on the west floor's north side, a height record down to the
// pit's floor: its vertices are appended to `westFloor`, the edge's normal
// facing the pit.
void AddPitEdge(kwn::MeshRecord& westFloor);
// The pit, its ramp and landing, and the pool, as sector 0 grounds.
std::vector<kwn::MeshRecord> HeroStateGrounds();

inline constexpr float kPitX0 = -50.0f, kPitX1 = -46.0f, kPitY = -4.0f;
inline constexpr float kSlopeX0 = -20.0f, kSlopeX1 = -15.0f;
inline constexpr float kPoolX0 = -30.0f, kPoolX1 = -24.0f, kPoolFloorY = -1.5f, kPoolWaterY = 0.0f;
inline constexpr float kNorthZ0 = 12.0f, kNorthZ1 = 16.0f, kPoolZ1 = 17.0f;

}  // namespace sample
