#pragma once
// Golden traces: a text trace, a line per frame and object with named fields
// ("frame=12 hero=0 x=1.25 state=walk w0=0x00000001"), compared with
// tests/golden/<name>.trace. Fields compare by name and order: integers, flag
// words (0x...) and words exactly, decimal numbers within 1e-4. With
// PLAYCORE_UPDATE_GOLDEN=1 the golden file is rewritten instead.

#include <string>

#include <gtest/gtest.h>

namespace playcore_test {

::testing::AssertionResult MatchesGoldenTrace(const char* name, const std::string& trace, double tolerance = 1e-4);

}  // namespace playcore_test
