/*
 * Decodes an uncompressed BMP picture held in memory into 32-bit 0xRRGGBB pixels, top row first.
 * DecodeBmp checks the headers, the palette and the extent of the rows against the given size
 * before it touches any pixel, and then converts each supported bit depth in one loop. A refused
 * picture returns false and leaves a short text in reason if the caller passed one.
 */
#include "platform/gui/bmp.h"

#include <new>

namespace gui {
namespace {

std::uint32_t U16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  // The top byte is widened before the shift, because as a promoted int a value of 0x80 or more
  // would reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Fail(std::string* reason, const char* text) {
  if (reason) *reason = text;
  return false;
}

}  // namespace

bool DecodeBmp(const std::uint8_t* data, std::size_t size, DecodedBmp* out, std::string* reason) {
  *out = DecodedBmp{};
  constexpr std::size_t kFileHeader = 14;
  // These 54 bytes cover each fixed header field read below, the last of which ends at info + 36.
  if (!data || size < kFileHeader + 40) return Fail(reason, "too short for the headers");
  if (data[0] != 'B' || data[1] != 'M') return Fail(reason, "no BMP signature");
  const std::uint64_t pixelOffset = U32(data + 10);
  const std::uint32_t infoSize = U32(data + kFileHeader);
  // BITMAPINFOHEADER and its V4/V5 extensions; the old core header is not taken.
  if (infoSize < 40 || infoSize > size - kFileHeader) return Fail(reason, "unsupported info header");
  const std::uint8_t* info = data + kFileHeader;
  const std::int32_t width = static_cast<std::int32_t>(U32(info + 4));
  const std::int32_t rawHeight = static_cast<std::int32_t>(U32(info + 8));
  const std::uint32_t planes = U16(info + 12);
  const std::uint32_t bits = U16(info + 14);
  const std::uint32_t compression = U32(info + 16);
  const std::uint32_t colorsUsed = U32(info + 32);
  if (planes != 1) return Fail(reason, "planes is not 1");
  if (compression != 0) return Fail(reason, "compressed pictures are not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(reason, "unsupported bit depth");
  const bool topDown = rawHeight < 0;
  // Widened before the sign change, since the smallest 32-bit value has no positive 32-bit
  // counterpart.
  const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
  if (width <= 0 || height <= 0 || width > kMaxBmpSide || height > kMaxBmpSide)
    return Fail(reason, "size out of range");

  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    const std::uint32_t maxColors = 1u << bits;
    const std::uint32_t count = colorsUsed == 0 ? maxColors : colorsUsed;
    if (count > maxColors) return Fail(reason, "palette larger than the depth allows");
    const std::uint64_t paletteStart = kFileHeader + static_cast<std::uint64_t>(infoSize);
    // The palette must end before the pixel data as well as within the file. The sums are 64-bit,
    // so a large infoSize cannot wrap them.
    if (paletteStart + count * 4ull > size || paletteStart + count * 4ull > pixelOffset)
      return Fail(reason, "palette outside the file");
    palette.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = data + paletteStart + i * 4;
      palette[i] = (static_cast<std::uint32_t>(entry[2]) << 16) | (entry[1] << 8) | entry[0];
    }
  }
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
  // is 3, and the stride is 12 bytes.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  // Testing pixelOffset first keeps the subtraction on the right from wrapping.
  if (pixelOffset > size || stride * static_cast<std::uint64_t>(height) > size - pixelOffset)
    return Fail(reason, "rows outside the file");

  try {
    out->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return Fail(reason, "out of memory");
  }
  out->width = width;
  out->height = static_cast<int>(height);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* src = data + pixelOffset + stride * static_cast<std::uint64_t>(row);
    // With a positive height the file starts at the bottom row: for height 4, row 0 goes to target
    // row 3.
    const std::int64_t targetRow = topDown ? row : height - 1 - row;
    std::uint32_t* dst = out->pixels.data() + targetRow * width;
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t colour = 0;
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const std::uint32_t perByte = 8 / bits;
          const std::uint8_t byte = src[x / perByte];
          // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0.
          const std::uint32_t shift = 8 - bits * (x % perByte + 1);
          const std::uint32_t index = (byte >> shift) & ((1u << bits) - 1);
          // An index past the palette's entries shows black rather than reading beyond it.
          colour = index < palette.size() ? palette[index] : 0;
          break;
        }
        case 16: {
          const std::uint32_t v = U16(src + x * 2);
          const std::uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          // Repeating the top three bits below stretches five bits to the full range: 31 becomes
          // 248 | 7 = 255, and 0 stays 0.
          colour = (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
          break;
        }
        case 24: colour = (src[x * 3 + 2] << 16) | (src[x * 3 + 1] << 8) | src[x * 3]; break;
        // The fourth byte is ignored, so the top byte of the result is zero as at the other
        // depths.
        case 32: colour = (src[x * 4 + 2] << 16) | (src[x * 4 + 1] << 8) | src[x * 4]; break;
      }
      dst[x] = colour;
    }
  }
  return true;
}

}  // namespace gui
