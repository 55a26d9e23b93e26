#pragma once
// The timed input script (PLAYCORE_INPUT_SCRIPT), replayed by frame count.

#include <cstdint>

namespace os::detail {

// Called once per presented frame: plays the events of the frame that just ended.
void PlayInputScript();

// A frame that is not shown passes (the game waits for a message): the script and the frame
// limit move on as after a presented frame. False, and nothing done, when neither has
// anything left to do.
bool AdvanceIdleFrame();

}  // namespace os::detail
