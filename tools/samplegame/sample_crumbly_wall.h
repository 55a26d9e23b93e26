#pragma once
// Level 1's crumbly wall (CKHkCrumblyZone), on a floor of its own west of the west floor (the
// strip x -70..-60, z -8..12, a sector 0 ground joining the west floor at x = -60): a wall 4
// wide and 2.5 high across the strip south of the walk line, at x = kCrumblyWallX,
// z = kCrumblyWallZ, facing north. It has 2 hit points;
// strong hits of the heroes' attack spheres (volume type 3, strong bit) count, through a piece
// volume (a sphere over the wall) that the collision service pairs with each attack sphere and
// whose contacts go to the zone. Two blows shake it, then it crumbles: the crumbled pile shows,
// eight pieces of rubble (a scrap type of its own, with drawn pieces) fly north, a burst of dust
// rises from its foot, the level's explosion goes off and a coin drops. The zone's hook stands on a plain node in sector 0 with
// the wall and the pile as its children, and joins bundle 0's awake chain after the crumbling
// ledge. The zones walk (zones.script): hero 0 walks west along the walk line to the wall,
// strikes it twice (Left Ctrl), walks back east to the crumbling ledge, hangs from it until it
// falls and waits for it to come back.

#include <cstdint>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

// The strip's floor (x0, z0, x1, z1).
inline constexpr float kZonesStripX0 = -70.0f, kZonesStripZ0 = -8.0f, kZonesStripX1 = -60.0f, kZonesStripZ1 = 12.0f;
inline constexpr float kCrumblyWallX = -66.0f, kCrumblyWallZ = -4.0f;
inline constexpr float kCrumblyWallHalfWidth = 2.0f, kCrumblyWallHeight = 2.5f;
inline constexpr std::uint16_t kCrumblyWallHitPoints = 2;
inline constexpr std::uint32_t kCrumblyZoneHookClass = 102;  // family 2: CKHkCrumblyZone
inline constexpr std::uint32_t kCrumblyWallRubblePieces = 8;

// The strip's floor: a sector 0 ground at height 0.
kwn::MeshRecord ZonesStripGround();
// The wall's, the pile's and the rubble's boxes among the extra drawables, and the dust burst's
// particle geometry. False (reported) when they could not be written.
bool AddSampleCrumblyWallDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The wall's nodes, piece volume, attack pairs, rubble type, coin and hook (after
// AddSampleCrumblingLedge: it follows the ledge in the awake chain; after the projectile
// service's list, which it extends with its rubble). False (reported) when something it builds
// on is missing.
bool AddSampleCrumblyWall(kwn::LevelFile& level);
// The wall's zone (its index among the level's crumbly zones), for the tests.
std::uint32_t CrumblyWallZoneIndex();

inline constexpr const char* kZonesScriptFile = "zones.script";
inline constexpr unsigned kZonesFrames = 1400;
const char* ZonesScript();

}  // namespace sample
