#pragma once
// The sample level's collision: the sectors' boxes and mesh clusters, sector
// 0's grounds and wall in the level file, sector 1's floor in its own file,
// and the collision service's record.

#include <array>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

// A flat ground rectangle at height y in a sector: two upward triangles.
kwn::MeshRecord SampleGroundRect(float x0, float z0, float x1, float z1, float y, std::uint16_t sector);
// A sector's box {max x, y, z, min x, y, z}.
std::array<float, 6> SampleSectorBox(std::uint16_t sector);
// The first mesh cluster of a sector's chain.
KwnObjectRef SampleSectorClusterRef(std::uint16_t sector);
// Sector 0's grounds in instance order (floors, step, slope, the drawn ground
// in the hole, ..., the courtyard's last), sector 1's floor and the wall along z = -8, as records: the
// level writes them, the benchmarks build the same level in memory.
std::vector<kwn::MeshRecord> SampleSectorZeroGroundRecords();
kwn::MeshRecord SampleSectorOneFloorRecord();
kwn::MeshRecord SampleSouthWallRecord();
// The mesh clusters (sector 1's loaded by its file), the meshes and the service.
void AddSampleCollision(kwn::LevelFile& level);
// Adds dynamic grounds (family 12 class 19 references) to sector 1's mesh cluster, after its
// floor: things that stand on sector 1's floor and that heroes stand on (the push stacks). Where
// both sectors' boxes hold a point sector 1 answers first, so such grounds go in its cluster.
// The cluster is written again with every ground added so far. False (reported) when it is not
// written yet.
bool AddSectorOneDynamicGrounds(kwn::LevelFile& level, const std::vector<KwnObjectRef>& grounds);
// The same for sector 0's cluster: dynamic grounds of areas west of x = 0 that move on nodes
// written after the collision (the airlock's platforms), listed after sector 0's own.
bool AddSectorZeroDynamicGrounds(kwn::LevelFile& level, const std::vector<KwnObjectRef>& grounds);
// The courtyard door's mesh: sector 0's last ground.
KwnObjectRef CourtyardDoorMeshRef();
// The light room's gate mesh: the last of the room's grounds, just before the courtyard's.
KwnObjectRef LightRoomGateMeshRef();
// The floor mechanisms' ground `i` among sector 0's grounds (FloorMecaGroundRecords' order).
KwnObjectRef FloorMecaGroundRef(std::uint32_t i);
// Sector 0's ground i of the swinging bar's area (BarGroundRecords).
KwnObjectRef BarGroundRef(std::uint32_t i);
// The save point's platform: the last of its area's grounds.
KwnObjectRef SavePointPlatformRef();
// The collision service's class (family 1) and reference, for the level's service list.
constexpr std::uint32_t kCollisionServiceClass = 2;
KwnObjectRef CollisionServiceRef();
// The moving platform's node, a movable after the hero's node (which must be
// the only one so far); false when it is not. Its lowest height and place: its
// platform mechanism (floor.h) moves it up by 1 unit over 4 s and back over the next 4.
bool AddSamplePlatformNode(kwn::LevelFile& level);
constexpr float kPlatformLowY = 0.5f;
constexpr float kPlatformX = -10.0f, kPlatformZ = 8.0f;
constexpr std::uint32_t kPlatformNodeIndex = 1;

}  // namespace sample
