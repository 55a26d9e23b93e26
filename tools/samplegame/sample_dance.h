#pragma once
// Level 1's dance spot (x -60..-32, z -30..-8, south of the west floor, behind its wall): a floor
// at y = 0 in sector 0's grounds, a screen (a quad textured "dancescreen") standing at its south
// end, and a CKHkZqDDR whose video is the game file's dance clip (videos.h: 150 frames, three
// 50-frame clips: the two miss clips, then one dance clip), one play list of the third music
// track (looping, above the level music), one chart of 16 steps over that track, three colours,
// the rhythm notes' four input-icon data (event key 0, the HUD's note icons), a tone bank (hit,
// miss, late) and a sway shake. Input blocks 50 to 53 (left, right, up, down: game actions 10 to
// 13, once a press) are the dance's; the dance makes them the dancer's player's.
//
// The dance is in the awake chain but waits, enabled by nothing else: a detector box in front of
// the screen sends it 0x996 when a leader enters it (trigger kDanceTrigger, the next after the
// floor mechanisms'), and only then, with two leaders (a second pad's Start), does it take the
// dancer and draw on the shared random numbers. Path node K covers the area, with no way on or off: the sample's run
// places the heroes there (the west floor's wall along z = -8 closes it off).

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/sample_bar.h"
#include "tools/samplegame/sample_floor_meca.h"

namespace sample {

struct LevelDrawables;

constexpr float kDanceX0 = -60.0f, kDanceX1 = -32.0f, kDanceZ0 = -30.0f, kDanceZ1 = -8.0f;
constexpr std::uint32_t kDanceClass = 146;  // family 2: CKHkZqDDR
inline KwnObjectRef DanceRef() { return MakeKwnObjectRef(kFamilyHook, kDanceClass, 0); }
// The area's trigger: the next after the swinging bar's.
inline constexpr std::uint32_t kDanceTrigger = kBarGateTrigger + 1;
// The dance's input blocks (root numbers), one per direction.
inline constexpr std::uint32_t kDanceFirstBlock = 50, kDanceBlocks = 4;

// The clip: 32 x 32, 150 frames at 25 a second.
constexpr std::uint32_t kDanceClipSize = 32, kDanceClipFrames = 150;
// Paints frame `frame` (1-based) of the dance clip: each 50-frame clip its own background (dark
// red, dark blue, then gold), a white bar sweeping left to right across it.
void PaintDanceClip(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch);

// The screen's side-0 base (its centre, world) and scale; the right panel's marker (screen
// units) is added to the base.
inline constexpr float kDanceScreenBase[3] = {-46.8f, 2.3f, -27.0f};
inline constexpr float kDanceScreenScale[3] = {4.0f, 3.0f, 1.0f};
// The trigger box (min and max corners) a leader walks into.
inline constexpr float kDanceBoxMin[3] = {-48.0f, -1.0f, -16.0f}, kDanceBoxMax[3] = {-44.0f, 3.0f, -12.0f};
// The chart: its arrows travel this long; step i is due at kDanceFirstStep + i x kDanceStepGap
// seconds of the track, in the direction kDanceSteps[i].
inline constexpr float kDanceTravel = 1.0f, kDanceFirstStep = 0.5f, kDanceStepGap = 0.15f;
inline constexpr std::uint32_t kDanceStepCount = 16;
inline constexpr std::uint8_t kDanceSteps[kDanceStepCount] = {0, 1, 2, 3, 0, 0, 1, 1, 2, 3, 2, 3, 0, 1, 2, 3};

// Sector 0's ground of the area: its floor.
std::vector<kwn::MeshRecord> DanceGroundRecords();
// The floor box, the screen quad and its picture (before AddSampleGeometries). False (reported)
// when the graphics engine could not write them.
bool AddSampleDanceDrawables(LevelDrawables* drawables);
// The dance's input blocks at roots 50 to 53 (`roots` grows to hold them).
void AddSampleDanceBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);
// The nodes, the video's level record, the play list, the note data, sounds, shake, the detector
// and its trigger, and the hook (after the floor mechanisms' triggers and the courtyard door).
// False (reported) when something it needs is missing.
bool AddSampleDance(kwn::LevelFile& level);

// The dance (dance.script): the two pads connect and the second's Start joins player 2; the test
// places the heroes (hero 1 before the screen, hero 0 beside the box, then into it); the run lasts
// the whole chart (nobody presses yet).
inline constexpr const char* kDanceScriptFile = "dance.script";
inline constexpr unsigned kDanceScriptFrames = 400;
const char* DanceScript();
// Where the test places the heroes, and the update after player 2 joined at which hero 0 enters
// the box.
inline constexpr float kDanceDancerAt[3] = {-46.0f, 0.0f, -24.0f};
inline constexpr float kDanceThirdAt[3] = {-52.0f, 0.0f, -18.0f};
inline constexpr float kDanceLeaderAt[3] = {-46.0f, 0.0f, -14.0f};
inline constexpr float kDanceWaitAt[3] = {-40.0f, 0.0f, -18.0f};
inline constexpr unsigned kDanceEnterAfterJoin = 40;

}  // namespace sample
