#pragma once
// Level 1's save point (game/mechanisms/save_point.h), south of the west floor behind its wall
// (x -32..-4, z -30..-8, sector 0's ground at height 0, no path cells: the heroes are placed
// there by the save run). An altar (a tall block with a light on top, the light its fade node)
// stands north of a platform 6 x 4; the platform is a ground of its own, so a hero standing on it
// is on the platform. Each of the three heroes has an entry spot south of the platform and a
// kneel spot on it, facing the altar. The save point names level 1's spawn point: when the team
// has knelt it becomes the game structure's current one. The altar is live in play (the game
// manager's "game under way" flag), but it only opens to a hero within its detection radius, and
// no other run brings a hero behind the wall; nothing here draws on the shared random numbers.

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

inline constexpr float kSavePointX0 = -32.0f, kSavePointZ0 = -30.0f, kSavePointX1 = -4.0f, kSavePointZ1 = -8.0f;
inline constexpr std::uint32_t kSavePointHookClass = 24;  // family 2: CKHkSavePoint
inline constexpr std::uint32_t kSavePointCpntClass = 12;  // family 6: CKSavePointCpnt
// The altar's node, the platform (x0, z0, x1, z1) in front of it, and the detection radius.
inline constexpr float kSavePointAltar[3] = {-18.0f, 0.0f, -16.0f};
inline constexpr float kSavePointPlatform[4] = {-21.0f, -21.0f, -15.0f, -17.0f};
inline constexpr float kSavePointRadius = 5.0f;
inline constexpr std::uint8_t kSavePointHeroes = 3;
// Where the save run places the heroes: the leader south of the platform, its followers behind it.
inline constexpr float kSavePointHeroStarts[kSavePointHeroes][3] = {
    {-18.0f, 0.0f, -24.0f}, {-20.5f, 0.0f, -26.0f}, {-15.5f, 0.0f, -26.0f}};

// The step-platform airlock north-east of the altar: two coupled platforms 3 x 3 (centres below,
// tops at height 0 when up) over open ground, each a dynamic ground on its node in sector 0's
// cluster, sinking in three steps to 1.5 below; a warning light between them. Platform 0 starts at
// the top, platform 1 at the bottom. The save run's test sends it 0x997 (platform 0 down, platform
// 1 up).
inline constexpr std::uint32_t kAirlockHookClass = 118;  // family 2: CKHkZqStepPlatformAirlock
inline constexpr float kAirlockPlatforms[2][3] = {{-12.5f, 0.0f, -10.5f}, {-8.5f, 0.0f, -10.5f}};
inline constexpr float kAirlockHalf = 1.5f, kAirlockFullDepth = 1.5f;
inline constexpr std::int32_t kAirlockSteps = 3;
// After the ceremony the save run's test places hero 0 south of the airlock, facing it, and
// sends the airlock 0x997 (updates after the spawn point became current).
inline constexpr float kAirlockView[3] = {-10.5f, 0.0f, -14.5f};
inline constexpr unsigned kAirlockViewDelay = 30, kAirlockDownDelay = 60;

// The area's grounds: the floor round the platform (four pieces, the airlock's corner open), then
// the platform, the last.
std::vector<kwn::MeshRecord> SavePointGroundRecords();
// The area's boxes (before AddSampleGeometries). False (reported) when the graphics engine could
// not write them.
bool AddSampleSavePointDrawables(LevelDrawables* drawables);
// The nodes, spots, component and the save point, then the airlock's nodes, grounds and hook, in
// bundle 0's awake chain after the linked beacons. `platform` is the platform ground's reference. False (reported) when something it
// needs is missing.
bool AddSampleSavePoint(kwn::LevelFile& level, KwnObjectRef platform);

// The save run (save_point.script): the test places the three heroes south of the platform; the
// leader walks north onto it (Up), and the altar opens; the team walks in and kneels, the altar
// closes and the spawn point becomes current. Then the airlock's part (below).
inline constexpr const char* kSavePointScriptFile = "save_point.script";
inline constexpr unsigned kSavePointFrames = 640;
const char* SavePointScript();

}  // namespace sample
