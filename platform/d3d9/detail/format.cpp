/*
 * Describes how each pixel format is stored and converts texels between that native form and
 * 32-bit A8R8G8B8. One switch on the format supplies sizes and capabilities, and the pitch helpers
 * and the decode loop both work from it. Decoding goes from a rectangle down to either a 4x4 DXT
 * block or a single texel, with the caller's palette handed along for the indexed formats.
 * Encoding works on one colour at a time and covers fewer formats than decoding. The functions
 * keep no state between calls, so they can be called in any order.
 */
#include "platform/d3d9/detail/format.h"

#include <cstring>

namespace d3d9::detail {

// Colour formats go through the lambda, which marks them as textures. Depth formats set their
// fields directly, so texture, renderTarget and displayMode stay false for them. An unlisted
// format keeps the defaults, and its zero bytesPerPixel makes RowPitch return 0.
FormatInfo GetFormatInfo(D3DFORMAT format) {
  FormatInfo info;
  auto colour = [&info](std::uint8_t bytes, bool renderTarget, bool display) {
    info.bytesPerPixel = bytes;
    info.texture = true;
    info.renderTarget = renderTarget;
    info.displayMode = display;
  };
  switch (format) {
    case D3DFMT_A8R8G8B8: colour(4, true, true); break;
    case D3DFMT_X8R8G8B8: colour(4, true, true); break;
    case D3DFMT_R5G6B5: colour(2, true, true); break;
    case D3DFMT_X1R5G5B5: colour(2, true, true); break;
    case D3DFMT_A1R5G5B5: colour(2, true, true); break;
    case D3DFMT_A4R4G4B4: colour(2, false, false); break;
    case D3DFMT_X4R4G4B4: colour(2, false, false); break;
    case D3DFMT_A8: colour(1, false, false); break;
    case D3DFMT_L8: colour(1, false, false); break;
    case D3DFMT_A8L8: colour(2, false, false); break;
    case D3DFMT_A4L4: colour(1, false, false); break;
    case D3DFMT_P8: colour(1, false, false); break;
    case D3DFMT_A8P8: colour(2, false, false); break;
    case D3DFMT_V8U8: colour(2, false, false); break;
    case D3DFMT_Q8W8V8U8: colour(4, false, false); break;
    case D3DFMT_A8B8G8R8: colour(4, false, false); break;
    case D3DFMT_X8B8G8R8: colour(4, false, false); break;
    case D3DFMT_DXT1:
      // The 8 bytes are two 16-bit end points and 32 bits of indices, exactly what
      // DecodeColourBlock reads.
      colour(8, false, false);
      info.blockCompressed = true;
      break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      // The 16 bytes are 8 of alpha followed by an 8-byte colour block. DecodeToArgb steps from
      // block to block by this size.
      colour(16, false, false);
      info.blockCompressed = true;
      break;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      info.bytesPerPixel = 2;
      info.depth = true;
      break;
    case D3DFMT_D15S1:
      info.bytesPerPixel = 2;
      info.depth = info.stencil = true;
      break;
    case D3DFMT_D24X8:
    case D3DFMT_D32:
      info.bytesPerPixel = 4;
      info.depth = true;
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8:
      info.bytesPerPixel = 4;
      info.depth = info.stencil = true;
      break;
    default: break;
  }
  return info;
}

bool IsDepthFormat(D3DFORMAT format) { return GetFormatInfo(format).depth; }

// Narrower than IsDepthFormat: D15S1, D24X4S4, D24FS8 and D16_LOCKABLE are depth formats but
// answer false here.
bool IsSupportedDepthFormat(D3DFORMAT format) {
  return format == D3DFMT_D16 || format == D3DFMT_D24S8 || format == D3DFMT_D24X8 || format == D3DFMT_D32;
}

std::size_t RowPitch(D3DFORMAT format, std::uint32_t width) {
  const FormatInfo info = GetFormatInfo(format);
  // Partial blocks are stored whole, so the width rounds up. A DXT1 row 5 texels wide takes (5 +
  // 3) / 4 = 2 blocks, or 16 bytes.
  if (info.blockCompressed) return static_cast<std::size_t>((width + 3) / 4) * info.bytesPerPixel;
  return static_cast<std::size_t>(width) * info.bytesPerPixel;
}

// Rounds up like RowPitch, so a DXT level 6 texels high has 2 block rows. DecodeToArgb walks the
// same number of rows.
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height) {
  return GetFormatInfo(format).blockCompressed ? (height + 3) / 4 : height;
}

namespace {

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 =
// 255, 16 becomes 128 | 4 = 132, and 0 stays 0. A plain shift would stop at 248.
inline std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
inline std::uint32_t Expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }
// Multiplying by 17 repeats the nibble, so 8 becomes 136 (0x88) and 15 becomes 255.
inline std::uint32_t Expand4(std::uint32_t v) { return v * 17; }
inline std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
// Built byte by byte, low byte first, so p needs no alignment and the result does not depend on
// the host's byte order.
inline std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t From565(std::uint16_t v) {
  return Argb(255, Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31));
}

// Colour block of the DXT formats: two 565 end points and 2-bit indices.
// threeColour selects DXT1's mode (c0 <= c1: third colour is the midpoint,
// fourth is transparent black).
void DecodeColourBlock(const std::uint8_t* block, bool dxt1, std::uint32_t out[16]) {
  const std::uint16_t c0 = Read16(block), c1 = Read16(block + 2);
  std::uint32_t colours[4];
  colours[0] = From565(c0);
  colours[1] = From565(c1);
  // Blends the two end points one 8-bit channel at a time, leaving alpha opaque. Division
  // truncates: channel values 255 and 0 with weights 2 and 1 give 510 / 3 = 170.
  auto mix = [&](int w0, int w1, int div) {
    std::uint32_t result = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const std::uint32_t a = (colours[0] >> shift) & 0xFF, b = (colours[1] >> shift) & 0xFF;
      result |= ((a * w0 + b * w1) / div) << shift;
    }
    return result;
  };
  // The order test compares the packed 565 words, not brightness. Formats other than DXT1 carry
  // alpha in a separate block, so they use four colours whatever the order of the end points.
  if (!dxt1 || c0 > c1) {
    colours[2] = mix(2, 1, 3);
    colours[3] = mix(1, 2, 3);
  } else {
    colours[2] = mix(1, 1, 2);
    colours[3] = 0;
  }
  const std::uint32_t bits = Read32(block + 4);
  // Indices run row by row from the lowest bits. Texel 5, at x 1 and y 1, uses bits 10 and 11.
  for (int i = 0; i < 16; ++i) out[i] = colours[(bits >> (2 * i)) & 3];
}

// Decodes one whole block into 16 texels, row by row. The colour half is decoded first and leaves
// alpha at 255; the alpha half then replaces only the top byte, so the order matters. DXT2 is
// handled as DXT3 and DXT4 as DXT5, with no division of colour by alpha.
void DecodeDxtBlock(D3DFORMAT format, const std::uint8_t* block, std::uint32_t out[16]) {
  if (format == D3DFMT_DXT1) {
    DecodeColourBlock(block, true, out);
    return;
  }
  DecodeColourBlock(block + 8, false, out);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      // Each byte holds two texels, the even one in the low nibble. Texel 5 is the high nibble of
      // byte 2.
      const std::uint32_t alpha = Expand4((block[i / 2] >> ((i & 1) * 4)) & 0xF);
      out[i] = (out[i] & 0x00FFFFFFu) | (alpha << 24);
    }
    return;
  }
  // DXT4/5: two 8-bit end points and 3-bit indices (48 bits, little-endian).
  const std::uint32_t a0 = block[0], a1 = block[1];
  std::uint32_t alphas[8] = {a0, a1};
  // The order of the end points selects the table. With a0 = 255 and a1 = 0, six steps are
  // interpolated, from 1530 / 7 = 218 in entry 2 down to 255 / 7 = 36 in entry 7.
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    // Only four steps are interpolated here, leaving two entries for exact 0 and 255. With a0 = 0
    // and a1 = 255 the steps are 51, 102, 153 and 204.
    for (int i = 1; i < 5; ++i) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alphas[6] = 0;
    alphas[7] = 255;
  }
  // The indices need a 64-bit value because some cross a 32-bit boundary: texel 10 uses bits 30 to
  // 32.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t alpha = alphas[(bits >> (3 * i)) & 7];
    out[i] = (out[i] & 0x00FFFFFFu) | (alpha << 24);
  }
}

// The mask keeps the index within the 256 entries. Without a palette the result is opaque black.
std::uint32_t PaletteColour(const PALETTEENTRY* palette, std::uint32_t index) {
  if (!palette) return 0xFF000000u;
  const PALETTEENTRY& e = palette[index & 0xFF];
  return Argb(e.peFlags, e.peRed, e.peGreen, e.peBlue);
}

// Reads up to bytesPerPixel bytes at p. Formats without a case give opaque black and leave p
// unread, which matters for unknown formats, whose texel size is 0.
std::uint32_t DecodeTexel(D3DFORMAT format, const std::uint8_t* p, const PALETTEENTRY* palette) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return Read32(p);
    case D3DFMT_X8R8G8B8: return Read32(p) | 0xFF000000u;
    case D3DFMT_A8B8G8R8: {
      const std::uint32_t v = Read32(p);
      // Swaps red and blue and keeps alpha and green in place: 0x11223344 becomes 0x11443322.
      return (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
    }
    case D3DFMT_X8B8G8R8: {
      const std::uint32_t v = Read32(p);
      return 0xFF000000u | (v & 0x0000FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
    }
    case D3DFMT_R5G6B5: return From565(Read16(p));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const std::uint16_t v = Read16(p);
      // The conditional applies to the whole "or" expression, so X1R5G5B5 is opaque whatever its
      // top bit holds.
      const std::uint32_t a = format == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 255 : 0;
      return Argb(a, Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const std::uint16_t v = Read16(p);
      const std::uint32_t a = format == D3DFMT_X4R4G4B4 ? 255 : Expand4(v >> 12);
      return Argb(a, Expand4((v >> 8) & 15), Expand4((v >> 4) & 15), Expand4(v & 15));
    }
    case D3DFMT_A8: return static_cast<std::uint32_t>(p[0]) << 24;
    case D3DFMT_L8: return Argb(255, p[0], p[0], p[0]);
    case D3DFMT_A8L8: return Argb(p[1], p[0], p[0], p[0]);
    case D3DFMT_A4L4: {
      const std::uint32_t l = Expand4(p[0] & 15);
      return Argb(Expand4(p[0] >> 4), l, l, l);
    }
    case D3DFMT_P8: return PaletteColour(palette, p[0]);
    // The index is the first byte and alpha the second, which replaces the alpha taken from the
    // palette entry.
    case D3DFMT_A8P8: return (PaletteColour(palette, p[0]) & 0x00FFFFFFu) | (static_cast<std::uint32_t>(p[1]) << 24);
    // Signed bump formats sample as their raw bytes: U in red, V in green
    // (and W, Q in blue, alpha). The bump-mapping stage operations read them.
    case D3DFMT_V8U8: return Argb(255, p[0], p[1], 0);
    case D3DFMT_Q8W8V8U8: return Argb(p[3], p[0], p[1], p[2]);
    default: return 0xFF000000u;
  }
}

}  // namespace

// The source pitch counts bytes, per block row for DXT, while the destination pitch counts 32-bit
// texels. A zero width or height writes nothing. The buffers must not overlap, since one path uses
// memcpy.
void DecodeToArgb(D3DFORMAT format, const std::uint8_t* source, std::size_t sourcePitch, std::uint32_t width,
                  std::uint32_t height, const PALETTEENTRY* palette, std::uint32_t* dest,
                  std::size_t destPitchTexels) {
  const FormatInfo info = GetFormatInfo(format);
  if (info.blockCompressed) {
    std::uint32_t block[16];
    for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
      const std::uint8_t* row = source + by * sourcePitch;
      for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
        DecodeDxtBlock(format, row + bx * info.bytesPerPixel, block);
        // Clips edge blocks to the rectangle. At width 5 the second block writes only its first
        // column, though the source must still hold the whole block.
        for (std::uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
          for (std::uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
            dest[(by * 4 + y) * destPitchTexels + bx * 4 + x] = block[y * 4 + x];
          }
        }
      }
    }
    return;
  }
  // The native layout already equals the output on a little-endian host, so rows are copied whole.
  // They go one at a time because the two pitches may differ.
  if (format == D3DFMT_A8R8G8B8) {
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(dest + y * destPitchTexels, source + y * sourcePitch, width * 4u);
    return;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source + y * sourcePitch;
    std::uint32_t* out = dest + y * destPitchTexels;
    for (std::uint32_t x = 0; x < width; ++x) out[x] = DecodeTexel(format, row + x * info.bytesPerPixel, palette);
  }
}

// Must list the same formats for which EncodeArgb returns true. A4L4 and the signed formats can be
// decoded but not encoded.
bool CanEncode(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A8L8: return true;
    default: return false;
  }
}

// Writes 1, 2 or 4 bytes according to the format, and leaves dest untouched when it returns false.
// Channels are narrowed by dropping low bits, which undoes the Expand helpers: 16 expands to 132,
// and 132 >> 3 is 16 again.
bool EncodeArgb(D3DFORMAT format, std::uint32_t argb, std::uint8_t* dest) {
  const std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  auto write16 = [dest](std::uint32_t v) {
    dest[0] = static_cast<std::uint8_t>(v);
    dest[1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto write32 = [dest](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dest[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Luminance with the usual video weights, rounded.
  const std::uint32_t luminance = (r * 77 + g * 150 + b * 29 + 128) >> 8;
  switch (format) {
    case D3DFMT_A8R8G8B8: write32(argb); return true;
    case D3DFMT_X8R8G8B8: write32(argb | 0xFF000000u); return true;
    case D3DFMT_A8B8G8R8: write32((a << 24) | (b << 16) | (g << 8) | r); return true;
    case D3DFMT_X8B8G8R8: write32(0xFF000000u | (b << 16) | (g << 8) | r); return true;
    case D3DFMT_R5G6B5: write16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); return true;
    case D3DFMT_X1R5G5B5: write16(0x8000u | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); return true;
    case D3DFMT_A1R5G5B5:
      // One bit of alpha is left, set from 128 upwards: 127 stores 0 and 128 stores 1.
      write16((a >= 128 ? 0x8000u : 0u) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      return true;
    case D3DFMT_A4R4G4B4: write16(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)); return true;
    case D3DFMT_X4R4G4B4: write16(0xF000u | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)); return true;
    case D3DFMT_A8: dest[0] = static_cast<std::uint8_t>(a); return true;
    // The weights add up to 256, so a grey keeps its value and white stays at 255 without
    // overflowing the byte.
    case D3DFMT_L8: dest[0] = static_cast<std::uint8_t>(luminance); return true;
    case D3DFMT_A8L8:
      dest[0] = static_cast<std::uint8_t>(luminance);
      dest[1] = static_cast<std::uint8_t>(a);
      return true;
    default: return false;
  }
}

}  // namespace d3d9::detail
