#pragma once
// Golden-image comparison and back-buffer read-back shared by the drawing
// tests.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace d3d9 {
class IDirect3DDevice9;
}

namespace playcore_test {

// Compares with tests/golden/<name>.png (RGB; a channel may differ by
// `tolerance`, and at most `maxBadFraction` of the pixels beyond that).
// With PLAYCORE_UPDATE_GOLDEN=1 the golden file is rewritten instead.
// On a mismatch the actual image is written beside the test binary.
::testing::AssertionResult MatchesGolden(const char* name, const std::vector<std::uint32_t>& pixels, int width,
                                         int height, int tolerance = 3, double maxBadFraction = 0.001);

// A picture of either device against the software device's golden: the
// software device exactly, the OpenGL device within 4 levels on 0.1% of the pixels.
inline ::testing::AssertionResult MatchesDeviceGolden(const char* name, const std::vector<std::uint32_t>& pixels,
                                                      int width, int height, bool gl) {
  return gl ? MatchesGolden(name, pixels, width, height, 4, 0.001) : MatchesGolden(name, pixels, width, height, 0, 0.0);
}

// True while PLAYCORE_UPDATE_GOLDEN=1 rewrites the goldens. The goldens are the
// software device's pictures, so a comparison on another device leaves itself out then.
bool UpdatingGoldens();

// The back buffer as 32-bit pixels, width a row, through a system-memory copy
// (GetRenderTargetData). Empty when it cannot be read. Once the back buffer
// was found, width and height (when not null) receive its size.
std::vector<std::uint32_t> ReadDeviceBackBuffer(d3d9::IDirect3DDevice9* device, int* width = nullptr,
                                                int* height = nullptr);

}  // namespace playcore_test
