/*
 * Compares a drawn picture with a stored PNG pixel by pixel, or stores the picture as the new PNG
 * in update mode, and reads a device's back buffer into the flat pixel array that the comparison
 * takes. The comparison counts the pixels whose worst channel is beyond the tolerance and fails
 * when that count passes a share of the picture. A back buffer that could not be read gives an
 * empty array, which the size test in MatchesGolden turns into a failed assertion for any nonzero
 * size.
 */
#include "tests/support/golden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/png_image.h"

namespace playcore_test {

using d3d9::LoadPng;
using d3d9::SavePng;

bool UpdatingGoldens() {
  const char* update = std::getenv("PLAYCORE_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

::testing::AssertionResult MatchesGolden(const char* name, const std::vector<std::uint32_t>& pixels, int width,
                                         int height, int tolerance, double maxBadFraction) {
  // Comes before the update branch, so an empty read-back cannot replace a golden, and it lets the
  // loop below index both pictures with one i.
  if (pixels.size() != static_cast<std::size_t>(width) * height)
    return ::testing::AssertionFailure() << "no image to compare with " << name;
  const std::string path = std::string(PLAYCORE_GOLDEN_DIR) + "/" + name + ".png";
  if (UpdatingGoldens()) {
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
    // Shifts 0, 8 and 16 cover the three colour channels; the top byte is left out. A pixel's
    // difference is its largest channel difference, not their sum.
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
  // The allowed count is cut to a whole number: 640 x 480 pixels at 0.001 allow 307, and a
  // fraction of 0 allows none. More bad pixels than that means at least one, so firstBad is a
  // valid index here.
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

std::vector<std::uint32_t> ReadDeviceBackBuffer(d3d9::IDirect3DDevice9* device, int* width, int* height) {
  using namespace d3d9;
  std::vector<std::uint32_t> pixels;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  D3DSURFACE_DESC desc{};
  if (device == nullptr || FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) return pixels;
  back->GetDesc(&desc);
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      pixels.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
      // Rows are copied one by one because the locked surface's pitch may be larger than width *
      // 4, while the result has no padding.
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(pixels.data() + y * desc.Width, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                    desc.Width * 4);
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  back->Release();
  if (width) *width = static_cast<int>(desc.Width);
  if (height) *height = static_cast<int>(desc.Height);
  return pixels;
}

}  // namespace playcore_test
