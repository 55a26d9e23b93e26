#pragma once
// Blits of one raster into the current raster context and clears of a
// rectangle of it. The engine's context stack sets the context through
// standard function 11; the other functions draw into it:
//   11 GfxD3D9SetRasterContext     (raster, -, -)            no device call
//   13 GfxD3D9RasterClearRect      (rectangle, -, pixel)     the rectangle may also come as in
//   14 GfxD3D9RasterClear          (-, -, pixel)             the whole context raster
//   17 GfxD3D9RasterRender         (raster, position, -)     alpha-blended when the source has alpha
//   18 GfxD3D9RasterRenderScaled   (raster, rectangle, -)    scaled, alpha-blended
//   19 GfxD3D9RasterRenderFast     (raster, position, -)     no blending
// Positions are GfxRect records of which x and y are read. Pixel values are
// in the context raster's format.
//
// A source and destination pair is either a surface copy (UpdateSurface,
// StretchRect or GetRenderTargetData between the top rasters' surfaces), a
// textured quad drawn into a camera or camera texture, nothing (a source of
// an invalid type), or refused (z-buffers, and destinations that are neither
// textures nor cameras): a refusal records error 2 and fails. Every state and
// render target a textured quad changes is put back before returning.
//
// Threading: the thread that owns the device; every entry takes the device
// lock (driver.h).

#include <cstdint>

struct GfxRaster;

std::int32_t GfxD3D9SetRasterContext(void* raster, void* unused, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterClearRect(void* rectangle, void* rectangleIn, std::int32_t pixel);
std::int32_t GfxD3D9RasterClear(void* unused, void* unusedIn, std::int32_t pixel);
std::int32_t GfxD3D9RasterRender(void* raster, void* position, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterRenderScaled(void* raster, void* rectangle, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterRenderFast(void* raster, void* position, std::int32_t unusedValue);

GfxRaster* GfxD3D9GetRasterContext();

// One corner of the blit quad, in the layout of the 2D vertex: screen x, y,
// z, reciprocal w, D3DCOLOR, u, v.
struct GfxD3D9BlitVertex {
  float m_fX;
  float m_fY;
  float m_fZ;
  float m_fRhw;
  std::uint32_t m_u32Colour;
  float m_fU;
  float m_fV;
};

// The four corners of the last textured-quad blit: top-left, bottom-left,
// top-right, bottom-right.
const GfxD3D9BlitVertex* GfxD3D9GetBlitQuad();
