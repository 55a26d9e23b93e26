#pragma once
// Pixel-format knowledge of the software device: storage sizes, which
// resource kinds accept a format, and conversion to and from the 32-bit
// A8R8G8B8 form that sampling and presentation work on.

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9::detail {

struct FormatInfo {
  std::uint8_t bytesPerPixel = 0;  // per texel; per 4x4 block for block-compressed formats
  bool blockCompressed = false;
  bool depth = false;
  bool stencil = false;
  bool texture = false;       // sampleable
  bool renderTarget = false;  // the rasteriser can draw into it
  bool displayMode = false;   // a back-buffer / adapter format
};

// Zeroed info (bytesPerPixel 0) for formats the device does not know.
FormatInfo GetFormatInfo(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// The depth formats the device creates: D16, D24S8, D24X8 and D32.
bool IsSupportedDepthFormat(D3DFORMAT format);

// Bytes of one row (of blocks for DXT) and rows (block rows for DXT) of a level.
std::size_t RowPitch(D3DFORMAT format, std::uint32_t width);
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height);

// Decodes a rectangle of native pixels into A8R8G8B8 (formats without alpha
// read as opaque). palette: 256 entries for P8 and A8P8 (peFlags is alpha),
// may be null (then black). Rows are byte pitches.
void DecodeToArgb(D3DFORMAT format, const std::uint8_t* source, std::size_t sourcePitch, std::uint32_t width,
                  std::uint32_t height, const PALETTEENTRY* palette, std::uint32_t* dest, std::size_t destPitchTexels);

// Encodes one A8R8G8B8 colour into a non-compressed, non-palettised colour
// format; answers false for formats it cannot write.
bool EncodeArgb(D3DFORMAT format, std::uint32_t argb, std::uint8_t* dest);
bool CanEncode(D3DFORMAT format);

}  // namespace d3d9::detail
