#include "tools/samplegame/collision.h"
#include "tools/samplegame/sample_ids.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/objects/object.h"
#include "tests/support/collision_writer.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/hero_contacts.h"
#include "tools/samplegame/hero_grounds.h"
#include "tools/samplegame/hero_ledge.h"
#include "tools/samplegame/hero_sequence.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_crumbly_wall.h"
#include "tools/samplegame/sample_hazards.h"
#include "tools/samplegame/sample_linked_beacons.h"
#include "tools/samplegame/sample_save_point.h"
#include "tools/samplegame/sample_bird_cages.h"
#include "tools/samplegame/light_room.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_floor_meca.h"
#include "tools/samplegame/sample_cable_car.h"
#include "tools/samplegame/sample_frog.h"
#include "tools/samplegame/sample_push_obstacle.h"
#include "tools/samplegame/sample_bar.h"
#include "tools/samplegame/sample_rolling_block.h"
#include "tools/samplegame/sample_dance.h"
#include "tools/samplegame/sample_buried_bonus.h"

namespace sample {
namespace {

// Family 12 classes.
constexpr std::uint32_t kSectorClass = 4;
constexpr std::uint32_t kMeshKlusterClass = 66;
constexpr std::uint32_t kGroundClass = 18;
constexpr std::uint32_t kDynamicGroundClass = 19;
constexpr std::uint32_t kWallClass = 20;
// Family 1.

constexpr std::uint16_t kActive = 0x1;
// Cluster 0 is sector 1's (loaded by its file), cluster 1 sector 0's.
constexpr std::uint32_t kSectorOneCluster = 0;
constexpr std::uint32_t kSectorZeroCluster = 1;

// The floor lies at 0 under the tracked walks (z from -5.5 to 10.5, x from
// -60 to 60), with a hole where the drawn ground lies 2.8 lower.
constexpr float kFloorZ0 = -8.0f, kFloorZ1 = 12.0f;
constexpr float kDrawnX = 4.0f, kDrawnZ0 = 2.5f, kDrawnZ1 = 8.5f, kDrawnY = -2.8f;
constexpr float kWallHeight = 2.0f;
// Sector 0's floor ends 2 past the airlock's sector 1 side (x = 10).
constexpr float kSectorZeroEastX = 12.0f;
// Sector 0's box reaches on over the east floor to its far end, so that sector 0's grounds east
// of x 12 (the areas north of the east floor, and those that cut the east floor open) are found.
// Where both boxes hold a point the streamed sector is asked first, so over sector 1's floor
// (x 0..60, z -8..12) that floor answers: a ground of sector 0's there is found only where
// sector 1's floor is cut open under it.
constexpr float kSectorZeroBoxEastX = 70.0f;
// The platform: 2 x 2, north of the walk line, off the tracked walks.
constexpr float kPlatformHalf = 1.0f;
// Each sector cluster's references as written so far: its own grounds (and sector 0's own dynamic
// grounds), then the dynamic grounds areas have added (AddSectorZeroDynamicGrounds,
// AddSectorOneDynamicGrounds).
std::vector<KwnObjectRef> g_collisionClusterRefs[2];


// A flat rectangle at height y: two upward triangles sharing the diagonal (x0, z1)-(x1, z0).
kwn::MeshRecord Rect(float x0, float z0, float x1, float z1, float y, std::uint16_t sector) {
  kwn::MeshRecord mesh;
  mesh.vertices = {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
  mesh.triangles = {{0, 1, 3}, {1, 2, 3}};
  mesh.flags = kActive;
  mesh.sector = Logic(kSectorClass, sector);
  return mesh;
}

}  // namespace

namespace {

// Sector 0's grounds up to the later areas' (theirs come next, in kLaterAreaGrounds' order).
std::vector<kwn::MeshRecord> SectorZeroGroundsBeforeLaterAreas() {
  std::vector<kwn::MeshRecord> grounds;
  // Edges run so that their normal (dz, -dx) faces the walkable side. The
  // floors' edges over the hole carry height records that span down to the
  // drawn ground: a walker's wall sweep, raised above its feet, passes over
  // them and it walks off the drop; the edge-crossing query along the feet
  // still finds them.
  // West floor: its south edge carries the wall's height record, its east
  // edge beside the hole (two extra vertices) is over the drop.
  kwn::MeshRecord west = Rect(-60.0f, kFloorZ0, -kDrawnX, kFloorZ1, 0.0f, 0);
  west.vertices.push_back({-kDrawnX, 0.0f, kDrawnZ1});
  west.vertices.push_back({-kDrawnX, 0.0f, kDrawnZ0});
  west.heights = {{3, 0, kWallHeight, kWallHeight}, {4, 5, kDrawnY, kDrawnY}};
  AddPitEdge(west);
  grounds.push_back(west);
  // South and north of the hole, each with its edge over the drop.
  kwn::MeshRecord south = Rect(-kDrawnX, kFloorZ0, kDrawnX, kDrawnZ0, 0.0f, 0);
  south.heights = {{1, 2, kDrawnY, kDrawnY}};
  grounds.push_back(south);
  kwn::MeshRecord north = Rect(-kDrawnX, kDrawnZ1, kDrawnX, kFloorZ1, 0.0f, 0);
  north.heights = {{3, 0, kDrawnY, kDrawnY}};
  grounds.push_back(north);
  // East floor into the airlock, 2 past its sector 1 side at x = 10: a hero walking
  // east stands on it inside the airlock's sector 1 box while sector 1 streams in.
  kwn::MeshRecord east = Rect(kDrawnX, kFloorZ0, kSectorZeroEastX, kFloorZ1, 0.0f, 0);
  east.vertices.push_back({kDrawnX, 0.0f, kDrawnZ0});
  east.vertices.push_back({kDrawnX, 0.0f, kDrawnZ1});
  east.heights = {{4, 5, kDrawnY, kDrawnY}};
  grounds.push_back(east);
  // The step across the walk line z = 0, 0.3 higher; no outline edges.
  grounds.push_back(Rect(-30.0f, -3.0f, -20.0f, 3.0f, 0.3f, 0));
  // A 35-degree slope rising eastwards, north of the walk line.
  kwn::MeshRecord slope = Rect(-20.0f, 6.0f, -15.0f, 10.0f, 0.0f, 0);
  const float top = 5.0f * std::tan(35.0f * 3.14159265f / 180.0f);
  slope.vertices[2][1] = slope.vertices[3][1] = top;
  grounds.push_back(slope);
  // The drawn ground, with its outline: the hole's walls seen from inside.
  kwn::MeshRecord drawn = Rect(-kDrawnX, kDrawnZ0, kDrawnX, kDrawnZ1, kDrawnY, 0);
  drawn.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  grounds.push_back(drawn);
  for (kwn::MeshRecord& ground : HeroStateGrounds()) grounds.push_back(std::move(ground));
  for (kwn::MeshRecord& ground : HeroContactGrounds()) grounds.push_back(std::move(ground));
  grounds.push_back(WallTopLedge());
  grounds.push_back(CrumblingLedgeGround());
  grounds.push_back(FrogLowWallGround());
  grounds.push_back(ZonesStripGround());
  grounds.push_back(LinkedBeaconsGround());
  grounds.push_back(BirdCagesGround());
  for (kwn::MeshRecord& ground : ArenaGrounds()) grounds.push_back(std::move(ground));
  for (kwn::MeshRecord& ground : RollingBlockGroundRecords()) grounds.push_back(std::move(ground));
  for (kwn::MeshRecord& ground : BuriedBonusGroundRecords()) grounds.push_back(std::move(ground));
  return grounds;
}

// The areas whose grounds follow, in order; each area's first ground is found by counting the
// grounds before it, so an area added at the end moves none of the others.
using AreaGrounds = std::vector<kwn::MeshRecord> (*)();
constexpr AreaGrounds kLaterAreaGrounds[] = {BarGroundRecords, DanceGroundRecords, SavePointGroundRecords};

std::uint32_t FirstGroundOf(AreaGrounds area) {
  std::size_t first = SectorZeroGroundsBeforeLaterAreas().size();
  for (AreaGrounds before : kLaterAreaGrounds) {
    if (before == area) break;
    first += before().size();
  }
  return static_cast<std::uint32_t>(first);
}

// Sector 0's grounds up to the floor mechanisms' (theirs come next).
std::vector<kwn::MeshRecord> SectorZeroGroundsBeforeFloorMeca() {
  std::vector<kwn::MeshRecord> grounds = SectorZeroGroundsBeforeLaterAreas();
  for (AreaGrounds area : kLaterAreaGrounds)
    for (kwn::MeshRecord& ground : area()) grounds.push_back(std::move(ground));
  grounds.push_back(HazardYardGround());
  return grounds;
}

}  // namespace

std::vector<kwn::MeshRecord> SampleSectorZeroGroundRecords() {
  std::vector<kwn::MeshRecord> grounds = SectorZeroGroundsBeforeFloorMeca();
  // The floor mechanisms north of the east floor (their stones before the floor they lie in).
  for (kwn::MeshRecord& ground : FloorMecaGroundRecords()) grounds.push_back(std::move(ground));
  // The closing hero sequence's landing north of the east floor.
  grounds.push_back(Rect(kHeroSequenceLandingX0, kHeroSequenceLandingZ0, kHeroSequenceLandingX1, kHeroSequenceLandingZ1,
                         0.0f, 0));
  // The push obstacle's fill, hole and floor on the east floor (sector 1's floor is open over the hole).
  for (kwn::MeshRecord& ground : PushObstacleGrounds()) grounds.push_back(std::move(ground));
  // The light room, its gate's mesh its last.
  for (kwn::MeshRecord& ground : LightRoomGroundRecords()) grounds.push_back(std::move(ground));
  // Last: the courtyard, its door's mesh the very last.
  for (kwn::MeshRecord& ground : CourtyardGroundRecords()) grounds.push_back(std::move(ground));
  return grounds;
}

// Open over the push obstacle's hole (there sector 0's hole and fill answer), up to the cable
// car's ravine, its east rim walled.
kwn::MeshRecord SampleSectorOneFloorRecord() {
  kwn::MeshRecord floor = PushObstacleOpenFloor(0.0f, kFloorZ0, kCableCarRavineX0, kFloorZ1, 1);
  AddCableCarRimWall(&floor);
  return floor;
}

// The wall along z = -8 over the west floor's height record, 2 high. In its
// own frame the surface lies like a ground: local y is the distance from the
// surface (world +z), local z is world -y.
kwn::MeshRecord SampleSouthWallRecord() {
  kwn::MeshRecord wall;
  wall.vertices = {{-60.0f, 0.0f, -kWallHeight}, {-60.0f, 0.0f, 0.0f}, {-kDrawnX, 0.0f, 0.0f}, {-kDrawnX, 0.0f, -kWallHeight}};
  wall.triangles = {{0, 1, 3}, {1, 2, 3}};
  wall.flags = kActive;
  wall.sector = Logic(kSectorClass, 0);
  wall.box = std::array<float, 6>{-kDrawnX, kWallHeight, kFloorZ0, -60.0f, 0.0f, kFloorZ0};
  wall.first.right = {1, 0, 0};
  wall.first.up = {0, 0, 1};
  wall.first.at = {0, -1, 0};
  wall.first.pos = {0, 0, kFloorZ0};
  wall.second.right = {1, 0, 0};
  wall.second.up = {0, 0, -1};
  wall.second.at = {0, 1, 0};
  wall.second.pos = {0, -kFloorZ0, 0};
  return wall;
}

namespace {

// The platform in its node's frame, the node at its lowest height; the sample
// hook moves the node.
kwn::Bytes Platform() {
  kwn::MeshRecord platform = Rect(-kPlatformHalf, -kPlatformHalf, kPlatformHalf, kPlatformHalf, 0.0f, 0);
  platform.node = MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kPlatformNodeIndex);
  platform.first.pos = {-kPlatformX, -kPlatformLowY, -kPlatformZ};  // world to local
  platform.box = std::array<float, 6>{kPlatformX + kPlatformHalf, kPlatformLowY, kPlatformZ + kPlatformHalf,
                                      kPlatformX - kPlatformHalf, kPlatformLowY, kPlatformZ - kPlatformHalf};
  return kwn::WriteMeshRecord(platform, kwn::MeshKind::DynamicGround);
}

}  // namespace

kwn::MeshRecord SampleGroundRect(float x0, float z0, float x1, float z1, float y, std::uint16_t sector) {
  return Rect(x0, z0, x1, z1, y, sector);
}

std::array<float, 6> SampleSectorBox(std::uint16_t sector) {
  // Sector 0 reaches through the airlock and sector 1 back to x = 0, so that the walk is never between them.
  return sector == 0 ? std::array<float, 6>{kSectorZeroBoxEastX, 30.0f, 30.0f, -100.0f, -20.0f, -30.0f}
                     : std::array<float, 6>{100.0f, 30.0f, 30.0f, 0.0f, -20.0f, -30.0f};
}

KwnObjectRef SampleSectorClusterRef(std::uint16_t sector) {
  return Logic(kMeshKlusterClass, sector == 0 ? kSectorZeroCluster : kSectorOneCluster);
}

KwnObjectRef CourtyardDoorMeshRef() {
  return Logic(kGroundClass, static_cast<std::uint32_t>(SampleSectorZeroGroundRecords().size() - 1));
}

KwnObjectRef LightRoomGateMeshRef() {
  const std::size_t after = SampleSectorZeroGroundRecords().size() - CourtyardGroundRecords().size();
  return Logic(kGroundClass, static_cast<std::uint32_t>(after - 1));
}

KwnObjectRef FloorMecaGroundRef(std::uint32_t i) {
  return Logic(kGroundClass, static_cast<std::uint32_t>(SectorZeroGroundsBeforeFloorMeca().size() + i));
}

KwnObjectRef BarGroundRef(std::uint32_t i) { return Logic(kGroundClass, FirstGroundOf(BarGroundRecords) + i); }

KwnObjectRef SavePointPlatformRef() {
  // The platform is the last of the save point's grounds.
  return Logic(kGroundClass,
               FirstGroundOf(SavePointGroundRecords) + static_cast<std::uint32_t>(SavePointGroundRecords().size()) - 1);
}

KwnObjectRef CollisionServiceRef() { return MakeKwnObjectRef(kFamilyService, kCollisionServiceClass, 0); }

void AddSampleCollision(kwn::LevelFile& level) {
  std::vector<kwn::Bytes> grounds;
  for (const kwn::MeshRecord& record : SampleSectorZeroGroundRecords())
    grounds.push_back(kwn::WriteMeshRecord(record, kwn::MeshKind::Ground));
  const auto zeroGrounds = static_cast<std::uint16_t>(grounds.size());
  std::vector<KwnObjectRef> zeroRefs;
  for (std::uint16_t i = 0; i < zeroGrounds; ++i) zeroRefs.push_back(Logic(kGroundClass, i));
  // The dynamic grounds: the moving platform's, then the floor mechanisms' bridge segments.
  std::vector<kwn::Bytes> dynamics{Platform()};
  for (const kwn::MeshRecord& record : FloorMecaDynamicGroundRecords())
    dynamics.push_back(kwn::WriteMeshRecord(record, kwn::MeshKind::DynamicGround));
  const auto dynamicCount = static_cast<std::uint16_t>(dynamics.size());
  for (std::uint16_t i = 0; i < dynamicCount; ++i) zeroRefs.push_back(Logic(kDynamicGroundClass, i));
  level.Class(kFamilyLogic, kDynamicGroundClass) = kwn::Created(dynamicCount, dynamicCount, std::move(dynamics));

  kwn::ClassEntry& groundClass = level.Class(kFamilyLogic, kGroundClass);
  // Sector 1's floor, from x = 0 over the airlock to past the far end of the walk and up to the
  // cable car's ravine, then the ravine's far side and the towed car's slope.
  const std::vector<kwn::Bytes> oneGrounds = {kwn::WriteMeshRecord(SampleSectorOneFloorRecord(), kwn::MeshKind::Ground),
                                              kwn::WriteMeshRecord(CableCarFarGround(), kwn::MeshKind::Ground),
                                              kwn::WriteMeshRecord(TowedCarSlopeGround(), kwn::MeshKind::Ground)};
  const auto oneCount = static_cast<std::uint16_t>(oneGrounds.size());
  groundClass = kwn::Created(static_cast<std::uint16_t>(zeroGrounds + oneCount), zeroGrounds, std::move(grounds));
  groundClass.m_u16SectorInstances = oneCount;
  groundClass.m_u16SectorStart = zeroGrounds;
  groundClass.m_SectorData = oneGrounds;

  level.Class(kFamilyLogic, kWallClass) = kwn::Created(1, 1, {kwn::WriteMeshRecord(SampleSouthWallRecord(), kwn::MeshKind::Wall)});

  kwn::ClassEntry& clusters = level.Class(kFamilyLogic, kMeshKlusterClass);
  clusters = kwn::Created(2, 1, {kwn::WriteMeshClusterRecord(SampleSectorBox(0), zeroRefs, {Logic(kWallClass, 0)})});
  clusters.m_u16Start = kSectorZeroCluster;
  clusters.m_u16SectorInstances = 1;
  clusters.m_u16SectorStart = kSectorOneCluster;
  std::vector<KwnObjectRef> oneRefs;
  for (std::uint16_t i = 0; i < oneCount; ++i) oneRefs.push_back(Logic(kGroundClass, zeroGrounds + i));
  clusters.m_SectorData = {kwn::WriteMeshClusterRecord(SampleSectorBox(1), oneRefs, {})};
  g_collisionClusterRefs[0] = std::move(zeroRefs);
  g_collisionClusterRefs[1] = std::move(oneRefs);

  // No groups or pairs. The pool's spheres are not named: the level tables hold no sphere records.
  level.Class(kFamilyService, kCollisionServiceClass) = kwn::Fetched(1, {kwn::WriteCollisionServiceRecord({})});
}

namespace {

// Adds `grounds` to the references of sector `sector`'s cluster and writes its record again.
bool CollisionAddClusterGrounds(kwn::LevelFile& level, std::uint32_t sector, const std::vector<KwnObjectRef>& grounds) {
  kwn::ClassEntry& clusters = level.Class(kFamilyLogic, kMeshKlusterClass);
  std::vector<kwn::Bytes>& records = sector == 0 ? clusters.m_InstanceData : clusters.m_SectorData;
  if (records.size() != 1 || g_collisionClusterRefs[sector].empty()) {
    std::fprintf(stderr, "samplegame: sector %u's mesh cluster is not written yet\n", sector);
    return false;
  }
  std::vector<KwnObjectRef>& refs = g_collisionClusterRefs[sector];
  refs.insert(refs.end(), grounds.begin(), grounds.end());
  const std::vector<KwnObjectRef> walls = sector == 0 ? std::vector<KwnObjectRef>{Logic(kWallClass, 0)}
                                                      : std::vector<KwnObjectRef>{};
  records[0] = kwn::WriteMeshClusterRecord(SampleSectorBox(static_cast<std::uint16_t>(sector)), refs, walls);
  return true;
}

}  // namespace

bool AddSectorOneDynamicGrounds(kwn::LevelFile& level, const std::vector<KwnObjectRef>& grounds) {
  return CollisionAddClusterGrounds(level, 1, grounds);
}

bool AddSectorZeroDynamicGrounds(kwn::LevelFile& level, const std::vector<KwnObjectRef>& grounds) {
  return CollisionAddClusterGrounds(level, 0, grounds);
}

bool AddSamplePlatformNode(kwn::LevelFile& level) {
  kwn::ClassEntry& movables = level.Class(kFamilySceneNode, kMovableClass);
  if (movables.m_InstanceData.size() != kPlatformNodeIndex) return false;
  std::vector<kwn::Bytes> records = movables.m_InstanceData;
  records.push_back(kwn::MovableRecord(kPlatformX, kPlatformLowY, kPlatformZ));
  const auto count = static_cast<std::uint16_t>(records.size());
  movables = kwn::Created(count, count, std::move(records));
  return true;
}

}  // namespace sample
