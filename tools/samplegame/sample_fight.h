#pragma once
// The heroes' fight input in level 1: the input blocks the heroes read through the input-block
// service's roots (each block's number is its root):
//   56, 57 attack of players 0 and 1: a single block on action 3 (Left Ctrl, pad X), done at the press;
//   58, 59 power of hero 0 and 1: action 3 twice (a sequence of two presses);
//   60, 61 twister of hero 0 and 1: Left, Right, then action 3.
// The sequences start again at each success, so every completed run is one result.
// And the level potion (CKGrpZqLevelPotion, family 4 class 35), the third of the game manager's
// level texts; game action 19 (P) switches it on for 20 s.

#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kFightAttackRoot = 56, kFightPowerRoot = 58, kFightTwisterRoot = 60;
constexpr std::uint32_t kFightAction = 3;      // Left Ctrl, pad X
constexpr std::uint32_t kLevelPotionClass = 35;  // family 4: CKGrpZqLevelPotion

// A root sequence of `player`'s presses of `actions` (each let go before the next; result value 1),
// block number `number` for it and its steps, started again at each success. With `numbered` its
// steps are a prompt row's places 0, 1, ... (CKInputBlock::NextFreeIndex counts them).
KwnObjectRef AddPressSequence(kwn::LevelFile& level, std::uint16_t number, std::uint8_t player,
                              const std::vector<std::uint32_t>& actions, bool numbered = false);
// The six blocks above, placed at their roots of the input-block service's root list.
void AddSampleFightBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);
// The level potion group and its place in the game manager's level record.
void AddSampleLevelPotion(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
