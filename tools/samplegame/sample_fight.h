#pragma once
// The heroes' fight input in level 1: the input blocks the heroes read through the input-block
// service's roots (each block's number is its root):
//   56, 57 attack of players 0 and 1: a single block on action 3 (Left Ctrl, pad X), done at the press;
//   58, 59 power of hero 0 and 1: action 3 twice (a sequence of two presses);
//   60, 61 twister of hero 0 and 1: Left, Right, then action 3.
// The sequences start again at each success, so every completed run is one result.
// And the level potion (CKGrpZqLevelPotion, family 4 class 35), the third of the game manager's
// level texts, updated in a bundle of its own at the end of the bundle list; game action 19 (P)
// drinks it, and so does a key-6 bonus.

#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kFightAttackRoot = 56, kFightPowerRoot = 58, kFightTwisterRoot = 60;
constexpr std::uint32_t kFightAction = 3;      // Left Ctrl, pad X
constexpr std::uint32_t kLevelPotionClass = 35;  // family 4: CKGrpZqLevelPotion
constexpr float kLevelPotionSeconds = 20.0f, kLevelPotionWarningSeconds = 3.0f, kLevelPotionGuardSeconds = 1.0f;
constexpr std::uint8_t kLevelPotionWeatherPreset = 1;  // the storm
constexpr std::uint32_t kLevelPotionBundleClass = 3;  // family 12: the bundles
constexpr std::uint32_t kLevelPotionUpdateKey = 100;

// A root sequence of `player`'s presses of `actions` (each let go before the next; result value 1),
// block number `number` for it and its steps, started again at each success. With `numbered` its
// steps are a prompt row's places 0, 1, ... (CKInputBlock::NextFreeIndex counts them).
KwnObjectRef AddPressSequence(kwn::LevelFile& level, std::uint16_t number, std::uint8_t player,
                              const std::vector<std::uint32_t>& actions, bool numbered = false);
// The six blocks above, placed at their roots of the input-block service's root list.
void AddSampleFightBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);
// The level potion group, its bundle and its place in the game manager's level record. False
// (reported) without a bundle list to join.
bool AddSampleLevelPotion(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
