#pragma once
// The one BMP decoder of the dialog layer, for picture files and embedded resources.
// Accepts uncompressed (BI_RGB) pictures of 1, 4, 8, 16, 24 and 32 bits in either row
// order, at most 16384 pixels a side. Everything is checked against the file before
// memory is taken; any other file is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gui {

struct DecodedBmp {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, top row first
};

constexpr int kMaxBmpSide = 16384;

bool DecodeBmp(const std::uint8_t* data, std::size_t size, DecodedBmp* out, std::string* reason);

}  // namespace gui
