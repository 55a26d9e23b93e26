#pragma once
// The timed input script (PLAYCORE_INPUT_SCRIPT), replayed by frame count.

#include <cstdint>

namespace os::detail {

// Called once per presented frame: plays the events of the frame that just ended.
void PlayInputScript();

}  // namespace os::detail
