#include "tools/samplegame/hero_grounds.h"

#include "physics/collision/collision_object.h"
#include "tools/samplegame/collision.h"

namespace sample {

void AddPitEdge(kwn::MeshRecord& westFloor) {
  const auto first = static_cast<std::uint16_t>(westFloor.vertices.size());
  westFloor.vertices.push_back({kPitX0, 0.0f, kNorthZ0});
  westFloor.vertices.push_back({kPitX1, 0.0f, kNorthZ0});
  // Running west, (dz, -dx) faces north: over the pit. Like the hole's edges it
  // is a height record spanning down to the pit's floor: the wall sweep, raised
  // above the feet, passes over it (a hero stopped at the edge teeters there
  // instead of touching a wall), and the edge-crossing query at the feet finds it.
  westFloor.heights.push_back({static_cast<std::uint16_t>(first + 1), first, kPitY, kPitY});
}

std::vector<kwn::MeshRecord> HeroStateGrounds() {
  std::vector<kwn::MeshRecord> grounds;
  grounds.push_back(SampleGroundRect(kPitX0, kNorthZ0, kPitX1, kNorthZ1, kPitY, 0));
  // The ramp rises 4 over 8 (about 27 degrees, under the steep angle) to the landing.
  constexpr float kRampX1 = kPitX1 + 8.0f;
  kwn::MeshRecord ramp = SampleGroundRect(kPitX1, kNorthZ0, kRampX1, kNorthZ1, kPitY, 0);
  ramp.vertices[2][1] = ramp.vertices[3][1] = 0.0f;
  grounds.push_back(ramp);
  grounds.push_back(SampleGroundRect(kRampX1, kNorthZ0, kRampX1 + 4.0f, kNorthZ1, 0.0f, 0));
  // A 35-degree slope rising north from the floor's edge: steeper than the hero's 30.
  kwn::MeshRecord slope = SampleGroundRect(kSlopeX0, kNorthZ0, kSlopeX1, kNorthZ1, 0.0f, 0);
  slope.vertices[1][1] = slope.vertices[2][1] = (kNorthZ1 - kNorthZ0) * 0.7002075f;  // tan 35 degrees
  grounds.push_back(slope);
  kwn::MeshRecord pool = SampleGroundRect(kPoolX0, kNorthZ0, kPoolX1, kPoolZ1, kPoolFloorY, 0);
  pool.flags = kCollisionActive | kCollisionWater;
  pool.water = kPoolWaterY;
  grounds.push_back(pool);
  return grounds;
}

}  // namespace sample
