#pragma once
// The sample's jump in level 1: the jump hook (family 2 class 137) at event index 0, its camera (the
// level's fixed track) and the input blocks it reads through the input-block service's roots:
//   8  take-off: Space (pad A) held, game action kJumpTakeOffAction;
//   28 run: Left then Right (a sequence whose result value is the run gain's multiplier);
//   30-32 bounce of character sets 0-2: Up (pad Y), game action kJumpBounceAction once a press.
// The track runs along +x from its start far west of the heroes' spawn (level 1's other pictures
// do not see it; the jump places its competitors there): the take-off line 10 ahead, its zone the
// 3 before it, the landing area beyond (jump_markers.h draws them). Until the record screens
// exist a stage's end takes the player back to the front end.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kJumpEventIndex = 0;
constexpr std::uint32_t kJumpHookClass = 137;  // family 2: CKHkZendraGameJump
// Game action of player 0 (and 44 later of player 1): Space and pad A while held.
constexpr std::uint8_t kJumpTakeOffAction = 24;
// Game action of player 0 (and 44 later of player 1): the Up key and pad Y, once a press.
constexpr std::uint8_t kJumpBounceAction = 31;
// The track: start, run direction, take-off line and the zone before it.
inline constexpr float kJumpStart[3] = {-200.0f, 0.5f, 0.0f};
constexpr float kJumpLine = 10.0f, kJumpZone = 3.0f;

// The prompts: the run's icon row (set 3: Left, Right) and the take-off prompt (Space), input icons
// (family 12 data class 279, nodes class 278) of the level's effect service (family 0 class 14), in
// normalised screen units (y up); icon sizes are fractions of the screen's height.
constexpr std::uint32_t kFxServiceClass = 14, kInputIconDataClass = 279, kInputIconNodeClass = 278;
constexpr std::uint32_t kJumpIconNodes = 3;
// The effect service's input icon nodes, taken by every event's prompts (the race shows up to four at once).
constexpr std::uint32_t kPromptIconNodes = 6;
constexpr std::uint8_t kJumpRunPromptSet = 3;
inline constexpr float kJumpPromptRow[2] = {0.85f, 0.5f};
inline constexpr float kJumpTakeOffPrompt[2] = {0.85f, 0.4f};
constexpr float kJumpRowIconSize = 0.08f, kJumpTakeOffIconSize = 0.1f, kJumpIconSpacing = 0.1f;
inline KwnObjectRef FxServiceRef() { return MakeKwnObjectRef(kFamilyService, kFxServiceClass, 0); }
// The effect service: its table lists every input icon node of the level, then its explosion nodes
// (write it after them).
void WriteSampleFxService(kwn::LevelFile& level);

// The jump hook; it is awake in bundle 0 after the camera beacon, before the sample hook 0.
inline KwnObjectRef JumpHookRef() { return MakeKwnObjectRef(kFamilyHook, kJumpHookClass, 0); }
// The hook's record and the event's points and distance targets for the three stages.
void AddSampleJump(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The jump's sound list (tones: footsteps of the three character sets, the run-up's loop, launch,
// bounce, landing, failure), named in the hook's record; after the other sounds of the level.
void AddSampleJumpSounds(kwn::LevelFile& level);
// The competitors' animation set (hero_figures.h's jump row): one animation dictionary appended
// after the level's others, named by the jump for every hero index. Answers it.
KwnObjectRef AddSampleJumpAnimations(kwn::LevelFile& level);
// Names the aiming marker and the angle arrow in the hook's record (jump_markers.h writes them).
void SetSampleJumpMarkers(kwn::LevelFile& level, KwnObjectRef aimMarker, KwnObjectRef arrow);
// The blocks above and the input-block service's root list that places them (after AddSampleCircuits).
void AddSampleJumpBlocks(kwn::LevelFile& level);
// An input icon data record: event key, the control glyphs of the 2D manager's first font, no
// prompt, `size` for both sizes (no change with the distance), offset `raised` along the up axis
// of the matrix it is placed at, no texture or projection.
kwn::Bytes InputIconDataRecord(std::uint8_t eventKey, float size, float raised = 0.0f);

}  // namespace sample
