#pragma once
// The sample's input configuration: the input manager's game-file entry.

#include <array>
#include <cstdint>

#include "tests/support/input_config_writer.h"

namespace sample {

// Two pad records, a mouse and a keyboard; "IKCommonGameManager" in context 0 (88 actions, 44 per
// player, and the sequence down, right, confirm within 0.6 s) and "Flash Manager" in context 1 (40,
// 20 per player: 0-3 and 6-9 left, right, up, down on the arrows, stick and d-pad; 4 validate on
// Enter, pad A and mouse button 0; 5 back on Escape and pad B; 14 start on Enter and pad Start);
// prompt 1 (the confirm action), prompt 2 (left and right by turns) and prompt 3 (the hero's
// action control, shown by the push stacks' grab icon).
constexpr std::uint32_t kHeroActionPrompt = 3;
kwn::InputConfig SampleInputConfig();
// The game manager's action table: positions 0-3 (zoom out, zoom in and the two camera turns) name
// game actions 20-23 (PageDown, PageUp, Q and E, and the pad's right stick); the rest none.
std::array<std::uint8_t, 9> CameraActionTable();
// Appends the fetched input manager entry (mode 1) to the game file.
void AddInputEntry(kwn::GameFile& game);

}  // namespace sample
