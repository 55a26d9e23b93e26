#pragma once
// What the sample's rules read of the game's actions.

#include <cstdint>

namespace sample_actions {

// A pulse action reads above this on the frame of its press only; a held action stays above it.
inline constexpr std::uint8_t kPressed = 127;

}  // namespace sample_actions
