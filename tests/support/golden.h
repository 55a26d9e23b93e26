#pragma once
// Golden-image comparison shared by the drawing tests.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace playcore_test {

// Compares with tests/golden/<name>.png (RGB; a channel may differ by
// `tolerance`, and at most `maxBadFraction` of the pixels beyond that).
// With PLAYCORE_UPDATE_GOLDEN=1 the golden file is rewritten instead.
// On a mismatch the actual image is written beside the test binary.
::testing::AssertionResult MatchesGolden(const char* name, const std::vector<std::uint32_t>& pixels, int width,
                                         int height, int tolerance = 3, double maxBadFraction = 0.001);

}  // namespace playcore_test
