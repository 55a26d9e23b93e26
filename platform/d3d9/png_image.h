#pragma once
// PNG files of 32-bit A8R8G8B8 pixels: screenshots of presented frames and
// golden images. Errors are logged and answered with false.

#include <cstdint>
#include <vector>

namespace d3d9 {

// Rows are pitchBytes apart. withAlpha false writes RGB (alpha dropped).
bool SavePng(const char* path, const std::uint32_t* pixels, int width, int height, int pitchBytes, bool withAlpha);
// Any PNG colour type and depth is expanded to A8R8G8B8 (opaque without alpha).
bool LoadPng(const char* path, std::vector<std::uint32_t>* pixels, int* width, int* height);

}  // namespace d3d9
