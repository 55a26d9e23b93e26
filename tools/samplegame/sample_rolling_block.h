#pragma once
// Level 1's rolling block (push_stack_variants.h), south of the east floor (x 12..24, z -24..-8,
// sector 0's ground, path node H): a CKHkPushStackType1 of size 1, a member of the push stacks'
// group (push stack 3 after A, B and C), at the head of a row of three cells running north along
// x = 18.5 that ends at a pit 0.6 deep (x 17..20, z -16..-13). East of its start's cell a kerb
// 0.5 high (x 19..20, z -22..-16) stops a roll eastwards, so a hero walking at it from the west
// makes it flee one cell east onto the row's head, where it rests. Its collision is a dynamic
// ground of its own on its node, in sector 1's mesh cluster as the other blocks' are.

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr float kRollingBlockX0 = 12.0f, kRollingBlockX1 = 24.0f, kRollingBlockZ0 = -24.0f, kRollingBlockZ1 = -8.0f;
constexpr std::uint32_t kRollingBlockClass = 35;  // family 2: CKHkPushStackType1
// Where the block starts, the row's head (one cell east, where the flee takes it), the first
// cell over the pit, and the pit's floor.
inline constexpr float kRollingBlockStart[3] = {17.5f, 0.0f, -19.5f};
inline constexpr float kRollingBlockRowHead[3] = {18.5f, 0.0f, -19.5f};
inline constexpr float kRollingBlockDropCell[3] = {18.5f, -0.6f, -15.5f};
constexpr float kRollingBlockFleeDistance = 2.0f;
constexpr float kRollingBlockRestSeconds = 3.0f;

inline KwnObjectRef RollingBlockRef() { return MakeKwnObjectRef(kFamilyHook, kRollingBlockClass, 0); }

// Sector 0's grounds of the area: the floor round the pit, the kerb and the pit's floor.
std::vector<kwn::MeshRecord> RollingBlockGroundRecords();
// The rolling block played (push_stack_variants.script): the test places hero 0 west of the
// block (kRollingBlockFleeHero), facing north; hero 0 walks east (Right) until the block flees
// onto the row's head and rests. The test then places hero 0 south of it (kRollingBlockPushHero)
// while it rests; hero 0 grabs it (Left Ctrl) and pushes it north (Up): it rolls along the row
// and falls into the pit. Then the ball eater's part (sample_ball_eater.h).
inline constexpr const char* kPushStackVariantsScriptFile = "push_stack_variants.script";
inline constexpr unsigned kPushStackVariantsScriptFrames = 800;
const char* PushStackVariantsScript();
inline constexpr float kRollingBlockFleeHero[3] = {14.5f, 0.0f, -19.5f};
inline constexpr float kRollingBlockPushHero[3] = {18.5f, 0.0f, -21.0f};
// Frames of the script (the game's update count) at which the test places hero 0 for the push.
inline constexpr unsigned kRollingBlockPushPlaceFrame = 400;

// The area's boxes (before AddSampleGeometries). False (reported) when the graphics engine could
// not write them.
bool AddSampleRollingBlockDrawables(LevelDrawables* drawables);
// The area's nodes, sounds, ground and the block (after the push stacks, which it joins). False
// (reported) when something it needs is missing.
bool AddSampleRollingBlock(kwn::LevelFile& level);

}  // namespace sample
