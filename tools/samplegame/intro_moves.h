#pragma once
// The blocs level 1's intro runs beside its camera, sound and picture blocs: a 0.5 s pause, then a
// group of a start-event bloc (its list fires a trigger that sends the sample
// hook kMsgSampleIntroEvent) and a particle bloc that bursts sector 0's smoke;
// when the group ends a flagged-path bloc walks the intro's actor (sample hook
// 1, the spinning cube) along a flagged path of its own, a straight line across
// the intro camera's view, whose two flags send the hook kMsgSampleIntroFlag;
// then a teleport bloc puts the actor on hero placement beacon 1 and a
// path-finding bloc walks it through the path-finding graph to pickup beacon 0,
// where it turns to the beacon's facing. An attach bloc started with the pause
// hangs the cube under sector 0's root while the scene runs.

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/cinematic.h"

namespace sample {

// Numbered slots the intro's blocs take in level 1's logic.
constexpr std::uint32_t kIntroEventTrigger = 12, kIntroFlagTrigger = 13;  // triggers 12, 13 and 14
constexpr std::uint32_t kIntroEventValue = 13;                            // compared values 13 to 15, comparators 13 to 15
constexpr std::uint32_t kIntroPathIndex = 2;                              // the third flagged path (after the villager's)
constexpr std::uint32_t kIntroSplineIndex = 1;                            // the second sampled spline
constexpr float kIntroWalkSpeed = 3.0f;                                   // units a second
inline constexpr float kIntroFlags[2] = {1.0f, 3.0f};                     // along the path
// The walk's line: along +x from its start, above the grass, 2.6 beyond the intro camera's flight.
inline constexpr float kIntroLineStart[3] = {-2.0f, 0.8f, 4.5f};
constexpr float kIntroLineLength = 4.0f;
constexpr std::uint32_t kIntroLineSamples = 9;
// The teleport's beacon (slot 0: a hero placement) and the path-finding walk's (slot 1: a pickup's).
constexpr std::uint16_t kIntroTeleportBeacon = 1, kIntroWalkBeacon = 0;
// The path-finding walk ends (about 3.8 s into the scene) before the camera flight ends the scene (4 s).
constexpr float kIntroPathWalkSpeed = 8.0f;      // units a second
constexpr float kIntroPathWalkTurnRate = 6.0f;   // radians a second
constexpr float kIntroArrival = 0.3f;            // the walk arrives this near the beacon
// The actor's animation table (one row): sector 0's figure animations sway, bow and sway again.
inline constexpr std::uint32_t kIntroAnimations[3] = {0, 1, 0};

// The actor and the link-table entries the blocs add to the intro scene.
IntroAdditions IntroMoveAdditions();
// After AddSampleIntro: the blocs, the actor, the path and their logic. False
// (reported on stderr) when the level's logic is not numbered as expected.
// Without the intro in the game level the particle bloc names no emitter: a
// listed emitter always advances, and the smoke of a level that never plays
// its intro keeps its own pace.
// `spinner` is the spinning cube's node.
bool AddIntroMoves(kwn::LevelFile& level, bool withIntro, KwnObjectRef spinner);

}  // namespace sample
