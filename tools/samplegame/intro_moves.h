#pragma once
// The blocs level 1's intro runs beside its camera, sound and picture blocs: a 0.5 s pause, then a
// group of a start-event bloc (its list fires a trigger that sends the sample
// hook kMsgSampleIntroEvent) and a particle bloc that bursts sector 0's smoke;
// when the group ends a teleport bloc puts the intro's actor (sample hook 1,
// the spinning cube) on hero placement beacon 1, and a flagged-path bloc walks
// it along a flagged path of its own over the sample spline, whose two flags send
// the hook kMsgSampleIntroFlag.

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/cinematic.h"

namespace sample {

// Numbered slots the intro's blocs take in level 1's logic.
constexpr std::uint32_t kIntroEventTrigger = 12, kIntroFlagTrigger = 13;  // triggers 12, 13 and 14
constexpr std::uint32_t kIntroEventValue = 13;                            // compared values 13 to 15, comparators 13 to 15
constexpr std::uint32_t kIntroPathIndex = 2;                              // the third flagged path (after the villager's)
constexpr float kIntroWalkSpeed = 3.0f;                                   // units a second
inline constexpr float kIntroFlags[2] = {1.0f, 3.0f};                     // along the path

// The actor and the link-table entries the blocs add to the intro scene.
IntroAdditions IntroMoveAdditions();
// After AddSampleIntro: the blocs, the actor, the path and their logic. False
// (reported on stderr) when the level's logic is not numbered as expected.
// Without the intro in the game level the particle bloc names no emitter: a
// listed emitter always advances, and the smoke of a level that never plays
// its intro keeps its own pace.
bool AddIntroMoves(kwn::LevelFile& level, bool withIntro);

}  // namespace sample
