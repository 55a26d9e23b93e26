#pragma once
// Level 1's adventure HUD right panel (family 12 class 359, "InGame Droit", entry 2 of the game
// manager's HUD panel record) and centre panel (class 357, "InGame Centre", entry 0). Like the
// left panel they carry their load records only (no clip yet); the right panel holds the combo
// thresholds and rewards the game manager pays from. The wave overlay (class 466, "InGame Hola",
// entry 10) has its patterns but no pictures yet; the rhythm panels (classes 465 and 467, entries
// 11 and 12) their screen records.

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kHudCenterClass = 357, kHudRightClass = 359, kHudHolaClass = 466, kHudRhythmLeftClass = 465,
                        kHudRhythmRightClass = 467;
// A combo of at least threshold k pays reward k when it ends; reaching threshold k >= 1
// celebrates with wave rung k - 1.
constexpr std::int32_t kComboThresholds[6] = {3, 5, 8, 12, 16, 20};
constexpr std::int32_t kComboRewards[6] = {1, 2, 4, 8, 12, 20};

void AddSampleHudPanels(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

}  // namespace sample
