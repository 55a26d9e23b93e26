#pragma once
// Level 1's push obstacle (CKHkPushObstacle): a stone block on the east floor
// (x 34..44, z -8..12, sector 0's own grounds there, drawn as flat slabs) that
// hero 0 grabs from its west or east face with the action control and pushes
// cell by cell along x with the arrows. Three cells east of its start lies a
// one-cell hole, 1 deep: pushed to its edge the block falls in, the slab's
// explosion goes off in the hole and the block's fill (a stone top flush with
// the floor, its ground off until then) takes its place, so that the hero
// walks over it. Three pushing places a face (the team's three heroes), an
// input-icon grab marker of its own, dust along the pushed face's foot at each
// step, grit and dust at the pushers' hands when a push is refused, the
// block's sounds as tones and a rumble. Its
// hook follows the crumbling ledge's in bundle 0's awake chain; its nodes come
// after every other plain node. The push walk (push_obstacle.script): hero 0,
// placed west of the block, grabs it and pushes it three times east into the
// hole, lets go and walks east onto the filled cell.
//
// Its grounds are in sector 0's list; sector 1's floor is open over the hole (the streamed floor is
// asked first), and path node B marks the block's run of cells, its hole's included, as kind 4.
// It adds no door and no trigger: a door or trigger it gains comes after the floor mechanisms'
// (from door 4 and kLightGateTrigger + 6).

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

// The area's rectangle in level 1.
inline constexpr float kPushObstacleX0 = 34.0f, kPushObstacleX1 = 44.0f;
inline constexpr float kPushObstacleZ0 = -8.0f, kPushObstacleZ1 = 12.0f;
// The block's start (the centre of its cell, on the floor) and the hole's cell, 3 cells east.
inline constexpr float kPushObstacleStart[3] = {37.5f, 0.0f, 0.5f};
inline constexpr std::int8_t kPushObstacleHoleCells = 3;
inline constexpr float kPushObstacleHoleX0 = 40.0f, kPushObstacleHoleX1 = 41.0f;
inline constexpr float kPushObstacleHoleZ0 = 0.0f, kPushObstacleHoleZ1 = 1.0f;
inline constexpr float kPushObstacleHoleDepth = 1.0f;
inline constexpr std::uint32_t kPushObstacleClass = 33;  // family 2: CKHkPushObstacle
// Where the push walk places hero 0: two cells west of the block, on the walk line z ~ 0.5.
inline constexpr float kPushObstacleHeroStart[3] = {35.5f, 0.0f, 0.5f};

// The area's grounds in sector 0 (the fill first, then the hole's bottom, the floor round the
// hole, then the block's and its step's collision grounds under the floor, which no walker
// ever reaches).
std::vector<kwn::MeshRecord> PushObstacleGrounds();

// A floor rectangle at y = 0 in `sector` with the hole's cell left open (the streamed sector's
// floor, which is looked at before sector 0's grounds: the hole and its fill answer from sector 0).
kwn::MeshRecord PushObstacleOpenFloor(float x0, float z0, float x1, float z1, std::uint16_t sector);

// The block, its fill, the floor slabs, the hole's bottom and the dust, blocked-effect and
// hand-particle emitters among the level's extra drawables
// (before AddSampleGeometries). False (reported) when the graphics engine could not write them.
bool AddSamplePushObstacleDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The nodes, hot spots, volumes, sounds, rumble, speech launcher, grab marker and the hook (after
// AddSampleCrumblingLedge: its hook follows the ledge's; after AddSampleSlab: the impact is the
// slab's explosion). False (reported) without the drawables, the ledge or the grounds.
bool AddSamplePushObstacle(kwn::LevelFile& level);

inline constexpr const char* kPushObstacleScriptFile = "push_obstacle.script";
inline constexpr unsigned kPushObstacleFrames = 600;
const char* PushObstacleScript();

}  // namespace sample
