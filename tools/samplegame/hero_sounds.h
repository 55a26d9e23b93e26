#pragma once
// The heroes' sound bank: short tones for a step (300 Hz), a take-off
// (600 Hz), a landing (200 Hz) and a grab of a ledge (1000 Hz) in a sound
// dictionary of their own, their waves and sounds after the level's, and a
// bank (the level's third) that puts each sound at the place the team's sound
// table names for its kind: steps at 0 and 1 (the two step surfaces),
// take-offs at 2 and 3 (the two jumps), landings at 4 and 5, the grab at 20;
// the places between stay empty and play nothing.

#include "tests/support/kwn_writer.h"

namespace sample {

KwnObjectRef HeroSoundBankRef();
// Appends the heroes' sounds to what AddSampleSounds wrote; false (reported
// on stderr) when the level's sounds are not in place or the audio engine
// could not start.
bool AddSampleHeroSounds(kwn::LevelFile& level);

}  // namespace sample
