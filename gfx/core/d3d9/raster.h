#pragma once
// The Direct3D 9 side of rasters: creation of textures, cube textures,
// depth-stencil surfaces and camera rasters, format choice, locking, palettes,
// the video-memory raster list and its release and rebuilding around a
// device reset, and the vertex-declaration cache of the driver.
//
// The standard functions below have the engine's shape (out, in, value) and
// are installed in the engine's table by the device system:
//   4  GfxD3D9RasterCreate          (raster, -, create word)
//   5  GfxD3D9RasterDestroy         (raster, -, -)
//   12 GfxD3D9RasterSubRaster       (sub-raster, parent, -)
//   15 GfxD3D9RasterLock            (&pixels, raster, lock word: bit 0 write, bit 1 read, bits 8..15 level)
//   16 GfxD3D9RasterUnlock          (raster, -, -)
//   23 GfxD3D9RasterLockPalette     (&palette, raster, lock word)
//   24 GfxD3D9RasterUnlockPalette   (raster, -, -)
//   28 GfxD3D9RasterGetMipLevelCount(&count, raster, -)
//
// The raster list holds every raster whose native object lives in the
// default pool or needs work after a reset: all camera rasters, z-buffers,
// camera textures, depth-format textures and palettised textures. Managed
// textures survive a reset by themselves and are not listed.
//
// Ownership: a raster's extension owns its native object (one reference),
// except the default depth-stencil surface shown by a window-sized z-buffer
// and a swap chain's back buffer shown by a camera, which belong to the
// device and the swap chain.
//
// Threading: the thread that owns the device; every entry takes the device
// lock (driver.h).

#include <cstdint>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {
class IDirect3DVertexDeclaration9;
class IDirect3DVertexShader9;
class IDirect3DPixelShader9;
class IUnknown;
}  // namespace d3d9

struct GfxCamera;
struct GfxRaster;
struct GfxTexture;
struct GfxSphere;
struct GfxBBox;

std::int32_t GfxD3D9RasterCreate(void* raster, void* unused, std::int32_t createWord);
std::int32_t GfxD3D9RasterDestroy(void* raster, void* unused, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterSubRaster(void* subRaster, void* parent, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterLock(void* pixelsOut, void* raster, std::int32_t lockWord);
std::int32_t GfxD3D9RasterUnlock(void* raster, void* unused, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterLockPalette(void* paletteOut, void* raster, std::int32_t lockWord);
std::int32_t GfxD3D9RasterUnlockPalette(void* raster, void* unused, std::int32_t unusedValue);
std::int32_t GfxD3D9RasterGetMipLevelCount(void* countOut, void* raster, std::int32_t unusedValue);

// A texture raster on an explicit Direct3D format (native-texture reading).
// Null on failure; nothing is left in the raster list then.
GfxRaster* GfxD3D9RasterCreateWithFormat(std::int32_t width, std::int32_t height, d3d9::D3DFORMAT format,
                                         std::int32_t createWord);
// A cube texture raster of the given edge on the create word's format
// (texture type, not palettised); null on failure.
GfxRaster* GfxD3D9RasterCreateCube(std::int32_t edge, std::int32_t createWord);

// Rebuilds a top texture or camera texture in a true-colour format (with
// alpha when the raster has alpha) with a generated mip chain, keeping its
// level-0 pixels. False when the pixels cannot be read or the new native
// object cannot be made (the raster then has no native object).
bool GfxD3D9RasterConvertToTrueColour(GfxRaster* raster);

// The supported format word for a raster type and request, creating nothing;
// only bits 8..15 of the request survive. Errors as the creation records them.
std::int32_t GfxD3D9CheckRasterFormat(std::int32_t type, std::int32_t createWord);
// Stores type, flags, the chosen format and its bits per pixel in a record.
std::int32_t GfxD3D9RasterSetFormat(GfxRaster* raster, std::int32_t createWord);

// After a level-0 write lock of a raster whose format asks for generated
// mip levels, the unlock runs the texture module's generation on the top
// raster unless the device generates the levels itself.

// Device start and stop: the list's node pool, the palette pool and the
// palette numbers.
std::int32_t GfxD3D9RasterListOpen();
void GfxD3D9RasterListClose();
// Around a device reset (reset.h calls them).
std::int32_t GfxD3D9RasterReleaseVideoMemory();
bool GfxD3D9RasterRestoreVideoMemory();
// Lists a raster whose native object was attached after its creation (a
// camera given its own swap chain); false when no node could be had.
bool GfxD3D9RasterListAdd(GfxRaster* raster);
// Inspection of the list (tests, diagnostics).
bool GfxD3D9RasterListContains(const GfxRaster* raster);
std::int32_t GfxD3D9RasterListCount();

std::uint8_t GfxD3D9RasterIsCubeMap(GfxRaster* raster);
bool GfxD3D9RasterIsCompressed(GfxRaster* raster);
std::uint8_t GfxD3D9RasterHasAlpha(GfxRaster* raster);

// Capability checks against the adapter, device type and display format in use.
bool GfxD3D9CheckTextureFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckCubeTextureFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckRenderTargetFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckRenderTargetCubeFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckDepthTextureFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckAutoMipmapFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckAutoMipmapRenderTargetFormat(d3d9::D3DFORMAT format);
bool GfxD3D9CheckAutoMipmapCubeFormat(d3d9::D3DFORMAT format);

// The has-alpha byte of the texture's raster; 0 without a raster.
std::uint8_t GfxD3D9TextureHasAlpha(const GfxTexture* texture);

// Vertex declarations shared by equal element lists. The list ends with the
// record of type 17 (D3DDECL_END). A hit adds a reference; release drops it
// and forgets the object at zero (the element copy stays, so the next
// request creates it again).
bool GfxD3D9GetVertexDeclaration(const d3d9::D3DVERTEXELEMENT9* elements,
                                 d3d9::IDirect3DVertexDeclaration9** declaration);
void GfxD3D9ReleaseVertexDeclaration(d3d9::IDirect3DVertexDeclaration9* declaration);
// Device stop: every cached declaration released until its count is 0.
void GfxD3D9VertexDeclarationCacheClose();

bool GfxD3D9CreateVertexShader(const std::uint32_t* tokens, d3d9::IDirect3DVertexShader9** shader);
bool GfxD3D9CreatePixelShader(const std::uint32_t* tokens, d3d9::IDirect3DPixelShader9** shader);
std::uint32_t GfxD3D9Release(d3d9::IUnknown* object);
void GfxD3D9SetPixelShaderConstants(std::uint32_t startRegister, const float* data, std::uint32_t count);

// Wholly inside every frustum plane (touching from inside counts).
bool GfxCameraSphereInFrustum(const GfxCamera* camera, const GfxSphere* sphere);
bool GfxCameraBoxInFrustum(const GfxCamera* camera, const GfxBBox* box);
