#pragma once
// The sample's frog event in level 1: the frog hook (family 2 class 128) at event index 3, six frog
// balls (class 129) and two bombs (class 130), each a small box on a plain node of its own, and a
// free camera of its own that the hook slides between the two sides. The arena lies on the west
// floor along x: the first zone (the computer's side) at kFrogFirstZone, the middle zone, the
// second zone (player 1's side) at kFrogSecondZone, each 8 deep and 10 wide; the net over the
// middle zone is a height for the computer's throws only. Scenery boxes after the balls' nodes
// show the two zones' mats, the net and a low wall in the middle zone; the wall's sides are a
// ground's height records only thrown balls meet (a ball touching it splashes). The bombs
// tick and burst with a tone list of their own and puff (a particle node each as its trail); a
// third puff node is the splash; a bigger cloud for each bomb is its burst effect, puffing where it
// blows up. The event does not move the heroes: level 1's spawn point stands
// them between the first zone and the middle one, and the player walks into the second zone.
// Until the record screens exist a stage's end takes the player back to the front end.

#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kFrogEventIndex = 3;
constexpr std::uint32_t kFrogHookClass = 128;   // family 2: CKHkZendraGameFrog
constexpr std::uint32_t kFrogBallClass = 129;   // CKHkFrogBall
constexpr std::uint32_t kFrogBombClass = 130;   // CKHkCrapombeBall
constexpr std::uint32_t kFrogBalls = 6, kFrogBombs = 2;
constexpr float kFrogDuration = 12.0f;
inline constexpr float kFrogFirstZone[3] = {-54.0f, 0.0f, 2.0f};
inline constexpr float kFrogMiddleZone[3] = {-47.0f, 0.0f, 2.0f};
inline constexpr float kFrogSecondZone[3] = {-40.0f, 0.0f, 2.0f};
// The low wall across the middle zone along its edge on the second zone's side (0.2 thick), where
// the computer's throws come down: one that lands short touches it and splashes.
constexpr float kFrogLowWallX = -44.1f, kFrogLowWallHeight = 0.4f;

// The low wall's collision: a ground under the floor (no ball or hero stands on it) whose four
// sides are height records up to the wall's top, flagged so that only queries without a filter
// (the balls' sweeps) meet them: the heroes' and the cameras' queries leave out bits 3 and 7.
// Sector 0's last ground.
kwn::MeshRecord FrogLowWallGround();

inline KwnObjectRef FrogHookRef() { return MakeKwnObjectRef(kFamilyHook, kFrogHookClass, 0); }
// The hook's record and the balls' (awake in bundle 0 after the camera beacon, before the javelin).
void AddSampleFrog(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The balls' and the arena's boxes, added to `drawables` before AddSampleGeometries writes them,
// and the particle geometries of the bombs' trails and of the splash.
bool AddSampleFrogDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The balls' plain nodes (hung in sector 0's child list), the puffs' particle nodes, the event
// camera and the bombs' sound list (a tick, unused, a burst), appended once the scene is complete;
// the records are written again to name them.
bool AddSampleFrogNodes(kwn::LevelFile& level);

}  // namespace sample
