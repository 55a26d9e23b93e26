#pragma once
// The sample's sports event in level 1 and the event values of the level's game-manager record.
//
// Event index map (which event class the game manager's event hooks hold at each index; the
// record tables keep 5, 6, 5, 5, 8, 4, 6, 6, 5 items per index):
//   0 jump, 1 race, 2 rope, 3 frog, 4 arena, 5 hammer, 6 javelin, 7 musical fight, 8 chariot race.
// Index 0 holds the jump (sample_jump.h), 1 the race, 2 the rope; index 7 the sample event (CKHkZendraGameSample, family 2
// class kSampleEventClass): a 2-second stage whose player 1 scores 2 on its first item (20 points at the
// weight of 10 every item has) against points targets of 12, 20 and 28 for the three stages.
// Nothing in the level starts the event sequence yet (the intro and record screens come with the
// menus): message 0x26CC to the game manager does.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kSampleEventIndex = 7;  // the musical fight's index until that event exists
constexpr std::uint32_t kSampleEventWeight = 10;

void AddSampleEvent(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
