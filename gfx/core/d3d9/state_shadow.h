#pragma once
// Shadows of the device state the driver sets most often: render targets,
// depth-stencil surface, vertex format and declaration, shaders, indices,
// streams, transforms and lights. A set reaches the device only when it
// differs from the shadow. An unset shadow holds kGfxD3D9Unset, which never
// equals a real pointer, so the next set always reaches the device.
//
// All functions take the device lock (driver.h).

#include <cstdint>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {
class IDirect3DSurface9;
class IDirect3DVertexDeclaration9;
class IDirect3DVertexShader9;
class IDirect3DPixelShader9;
class IDirect3DIndexBuffer9;
class IDirect3DVertexBuffer9;
}  // namespace d3d9

struct GfxMatrix;
struct GfxRaster;

inline constexpr std::uintptr_t kGfxD3D9Unset = ~std::uintptr_t{0};

// One vertex stream as the pipelines pass it: 16 bytes in the original
// layout, the fourth word unused.
struct GfxD3D9VertexStream {
  d3d9::IDirect3DVertexBuffer9* m_pVertexBuffer;
  std::uint32_t m_u32Offset;
  std::uint32_t m_u32Stride;
  std::uint32_t m_u32Unused;
};

bool GfxD3D9SetRenderTarget(std::uint32_t index, d3d9::IDirect3DSurface9* surface);
void GfxD3D9SetDepthStencilSurface(d3d9::IDirect3DSurface9* surface);
bool GfxD3D9SetRenderTargetRaster(std::uint32_t index, GfxRaster* raster);
void GfxD3D9SetVertexDeclaration(d3d9::IDirect3DVertexDeclaration9* declaration);
// Sets a flexible vertex format; the declaration shadow becomes unset (the
// device replaces its declaration with the format's).
void GfxD3D9SetFvf(std::uint32_t fvf);
void GfxD3D9SetVertexShader(d3d9::IDirect3DVertexShader9* shader);
d3d9::HRESULT GfxD3D9SetPixelShader(d3d9::IDirect3DPixelShader9* shader);
void GfxD3D9SetIndices(d3d9::IDirect3DIndexBuffer9* buffer);
void GfxD3D9SetStreamSource(std::uint32_t stream, d3d9::IDirect3DVertexBuffer9* buffer, std::uint32_t offset,
                            std::uint32_t stride);
// streams: entries for streams 0 and 1.
void GfxD3D9SetStreams(const GfxD3D9VertexStream* streams, bool useOffsets);

bool GfxD3D9SetTransform(d3d9::D3DTRANSFORMSTATETYPE state, const d3d9::D3DMATRIX* matrix);
void GfxD3D9GetTransform(d3d9::D3DTRANSFORMSTATETYPE state, d3d9::D3DMATRIX* out);
bool GfxD3D9SetWorldMatrix(const GfxMatrix* matrix);

bool GfxD3D9SetLight(std::uint32_t index, const d3d9::D3DLIGHT9* light);
bool GfxD3D9EnableLight(std::uint32_t index, bool enable);
bool GfxD3D9LightEquals(const d3d9::D3DLIGHT9* a, const d3d9::D3DLIGHT9* b);

bool GfxD3D9CreateIndexBuffer(std::uint32_t count, d3d9::IDirect3DIndexBuffer9** out);

void GfxD3D9ResetStateCache();

// Direct writes of the format and stream shadows by pipelines that set them
// on the device themselves.
void GfxD3D9NoteFvf(std::uint32_t fvf);
void GfxD3D9NoteStreamSource(std::uint32_t stream, d3d9::IDirect3DVertexBuffer9* buffer, std::uint32_t offset,
                             std::uint32_t stride);
