#pragma once
// The search the options screens use to step the aspect: a selectable video
// mode of the graphics manager that has a given aspect.

#include <cstdint>

// Walks the selectable modes from `start` upwards (while below the count) or
// downwards (while at least 0); the first mode of depth 32 and width above 600
// whose width / height x 1000, rounded to the nearest integer, equals the
// aspect's ratio x 1000 rounded the same way is written to `outMode` and the
// answer is true. Aspect 3 ("any other") takes a mode whose rounded ratio
// differs from all four. False when no mode fits or there is no graphics manager.
bool FindDisplayModeWithAspect(bool downwards, std::int32_t start, std::uint32_t aspect, std::int32_t* outMode);
