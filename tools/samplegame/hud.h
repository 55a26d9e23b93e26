#pragma once
// The sample level's HUD values in the game manager's level record: show times, combo times and
// the gauges' tuning. The sample has no HUD panels yet: the manager logs what it would show
// ("hud" at debug level).

#include "tests/support/manager_record_writer.h"

namespace sample {

// Message the detector box's entering trigger sends the game manager: one damage to the player.
constexpr std::uint16_t kMsgDamagePlayer = 0x26C9;
constexpr std::uint8_t kBoxDamage = 1;

void SetSampleHudValues(kwn::GameManagerLevelRecord& manager);

}  // namespace sample
