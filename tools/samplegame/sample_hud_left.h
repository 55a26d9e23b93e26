#pragma once
// Level 1's adventure HUD left panel (family 12 class 358, "InGame Gauche"), entry 1 of the game
// manager's HUD panel record. It carries its load record only: no clip, pairs or textures yet,
// so it shows nothing on screen; the health the manager gives it is laid out in its elements.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kHudLeftClass = 358;

void AddSampleHudLeft(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
