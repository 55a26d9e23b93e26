#pragma once
// The sample's sports event in level 1 and the event values of the level's game-manager record.
//
// Event index map (which event class the game manager's event hooks hold at each index; the
// record tables keep 5, 6, 5, 5, 8, 4, 6, 6, 5 items per index):
//   0 jump, 1 race, 2 rope, 3 frog, 4 arena, 5 hammer, 6 javelin, 7 musical fight, 8 chariot race.
// Index 0 holds the jump (sample_jump.h), 1 the race, 2 the rope, 7 the musical fight (sample_musical.h).
// The sample event (CKHkZendraGameSample, family 2 class kSampleEventClass) is in the level without an
// event index of its own (a test hands it index 7): a 2-second stage whose player 1 scores 2 on its first
// item (20 points at the weight of 10 every item has) against index 7's points targets of 12, 20 and 28
// for the three stages.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kSampleEventIndex = 7;  // whose targets the sample event plays to
constexpr std::uint32_t kSampleEventWeight = 10;

void AddSampleEvent(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
