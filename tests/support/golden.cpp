#include "tests/support/golden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/d3d9/png_image.h"

namespace playcore_test {

using d3d9::LoadPng;
using d3d9::SavePng;

::testing::AssertionResult MatchesGolden(const char* name, const std::vector<std::uint32_t>& pixels, int width,
                                         int height, int tolerance, double maxBadFraction) {
  if (pixels.size() != static_cast<std::size_t>(width) * height)
    return ::testing::AssertionFailure() << "no image to compare with " << name;
  const std::string path = std::string(PLAYCORE_GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("PLAYCORE_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    if (!SavePng(path.c_str(), pixels.data(), width, height, width * 4, false))
      return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess() << "rewrote " << path;
  }
  std::vector<std::uint32_t> golden;
  int goldenWidth = 0, goldenHeight = 0;
  if (!LoadPng(path.c_str(), &golden, &goldenWidth, &goldenHeight))
    return ::testing::AssertionFailure() << "cannot read " << path << " (PLAYCORE_UPDATE_GOLDEN=1 writes it)";
  if (goldenWidth != width || goldenHeight != height) {
    return ::testing::AssertionFailure() << name << ": expected " << goldenWidth << "x" << goldenHeight
                                         << ", drew " << width << "x" << height;
  }
  int bad = 0, worst = 0, firstBad = -1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    int difference = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = static_cast<int>((pixels[i] >> shift) & 0xFF), b = static_cast<int>((golden[i] >> shift) & 0xFF);
      difference = std::max(difference, std::abs(a - b));
    }
    worst = std::max(worst, difference);
    if (difference > tolerance) {
      if (firstBad < 0) firstBad = static_cast<int>(i);
      ++bad;
    }
  }
  if (bad > static_cast<int>(maxBadFraction * static_cast<double>(pixels.size()))) {
    const std::string actual = std::string(name) + ".actual.png";
    SavePng(actual.c_str(), pixels.data(), width, height, width * 4, false);
    char first[64];
    std::snprintf(first, sizeof(first), "0x%08X vs golden 0x%08X", pixels[firstBad] & 0xFFFFFFu,
                  golden[firstBad] & 0xFFFFFFu);
    return ::testing::AssertionFailure() << name << ": " << bad << " pixels differ by more than " << tolerance
                                         << " (worst " << worst << "); first at (" << firstBad % width << ", "
                                         << firstBad / width << "): " << first << "; drawn image in " << actual;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace playcore_test
