#pragma once
// The sample's input configuration: the input manager's game-file entry.

#include "tests/support/input_config_writer.h"

namespace sample {

// Two pad records, a mouse and a keyboard; "IKCommonGameManager" in context 0 (88 actions, 44 per
// player) and "Flash Manager" in context 1 (40, 20 per player).
kwn::InputConfig SampleInputConfig();
// Appends the fetched input manager entry (mode 1) to the game file.
void AddInputEntry(kwn::GameFile& game);

}  // namespace sample
