#pragma once
// The engine's random generator: the classic 15-bit linear congruential one
// (state = state * 214013 + 2531011, result = bits 16..30), seed 1 at start.
// Main-thread use; the state is not locked.

#include <cstdint>

// 0..32767.
int RandomInt();
void SeedRandom(std::uint32_t seed);
