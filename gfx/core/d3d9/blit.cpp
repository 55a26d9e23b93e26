#include "gfx/core/d3d9/blit.h"

#include <algorithm>
#include <cstring>

#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/reset.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

struct BlitState {
  GfxRaster* m_pContext;
  GfxD3D9BlitVertex m_aQuad[4];
};

BlitState g_blit;

constexpr DWORD kBlitFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr char kBlitRefused[] = "SRC, DST Raster render combination not supported";

enum class BlitMode { Plain, Scaled, Fast };

GfxD3D9Driver& BlitDriver() { return g_GfxD3D9Driver; }

std::int32_t BlitRefuse() {
  RasterFail(2, kBlitRefused);
  return 0;
}

// Pixel value of a raster format to the device's A8R8G8B8 colour; false for
// formats without a colour (depth, unknown codes).
bool BlitPixelToColour(std::uint32_t pixel, std::uint8_t formatByte, D3DCOLOR* colour) {
  std::uint32_t r, g, b, a;
  if (formatByte & kRasterFormatBytePal8) {
    r = pixel & 0xFF;
    g = (pixel >> 8) & 0xFF;
    b = (pixel >> 16) & 0xFF;
    a = pixel >> 24;
  } else {
    switch ((formatByte & 0x0F) << 8) {
      case GfxRasterFormat1555:
        r = ((pixel >> 10) & 31) << 3;
        g = ((pixel >> 5) & 31) << 3;
        b = (pixel & 31) << 3;
        a = (pixel & 0x8000) ? 255 : 0;
        break;
      case GfxRasterFormat565:
        r = ((pixel >> 11) & 31) << 3;
        g = ((pixel >> 5) & 63) << 2;
        b = (pixel & 31) << 3;
        a = 255;
        break;
      case GfxRasterFormat4444:
        r = ((pixel >> 8) & 15) << 4;
        g = ((pixel >> 4) & 15) << 4;
        b = (pixel & 15) << 4;
        a = ((pixel >> 12) & 15) == 15 ? 255 : ((pixel >> 12) & 15) << 4;
        break;
      case GfxRasterFormatLum8:
        r = g = b = pixel & 0xFF;
        a = 255;
        break;
      case GfxRasterFormatDefault:
      case GfxRasterFormat8888:
        *colour = pixel;
        return true;
      case GfxRasterFormat888: *colour = pixel | 0xFF000000u; return true;
      case GfxRasterFormat555:
        r = ((pixel >> 10) & 31) << 3;
        g = ((pixel >> 5) & 31) << 3;
        b = (pixel & 31) << 3;
        a = 255;
        break;
      default: return false;
    }
  }
  *colour = (a << 24) | (r << 16) | (g << 8) | b;
  return true;
}

// Index of the palette entry nearest to the colour bytes of the pixel (red,
// green, blue, alpha in memory order); the first of equal distances wins.
std::uint8_t BlitNearestPaletteIndex(const GfxD3D9Palette& palette, std::uint32_t pixel) {
  const std::int32_t wanted[4] = {static_cast<std::int32_t>(pixel & 0xFF), static_cast<std::int32_t>((pixel >> 8) & 0xFF),
                                  static_cast<std::int32_t>((pixel >> 16) & 0xFF),
                                  static_cast<std::int32_t>(pixel >> 24)};
  std::int32_t best = 0;
  std::int32_t bestDistance = 0x7FFFFFFF;
  for (std::int32_t i = 0; i < 256; ++i) {
    const PALETTEENTRY& entry = palette.m_aEntries[i];
    const std::int32_t have[4] = {entry.peRed, entry.peGreen, entry.peBlue, entry.peFlags};
    std::int32_t distance = 0;
    for (int c = 0; c < 4; ++c) distance += (have[c] - wanted[c]) * (have[c] - wanted[c]);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
      if (distance == 0) break;
    }
  }
  return static_cast<std::uint8_t>(best);
}

RECT BlitOffsetRect(const GfxRaster* raster, const GfxRect& rect) {
  const LONG x = raster->m_i16OffsetX + rect.x, y = raster->m_i16OffsetY + rect.y;
  return RECT{x, y, x + rect.w, y + rect.h};
}

D3DPOOL BlitTexturePool(GfxD3D9RasterExtension* extension) {
  D3DSURFACE_DESC desc{};
  HRESULT hr;
  if (extension->m_u8Cube & 0x0F)
    hr = static_cast<IDirect3DCubeTexture9*>(extension->m_pNative)->GetLevelDesc(0, &desc);
  else
    hr = static_cast<IDirect3DTexture9*>(extension->m_pNative)->GetLevelDesc(0, &desc);
  return SUCCEEDED(hr) ? desc.Pool : D3DPOOL_MANAGED;
}

bool BlitColorFill(GfxRaster* top, const RECT& rect, D3DCOLOR colour) {
  IDirect3DSurface9* surface = RasterLevelSurface(top, 0);
  if (surface == nullptr) return false;
  const bool ok = SUCCEEDED(BlitDriver().m_pDevice->ColorFill(surface, &rect, colour));
  surface->Release();
  return ok;
}

// Fills a rectangle of a managed texture through a write lock; the
// rectangle is clipped to the raster so that no write leaves the lock.
std::int32_t BlitFillByLock(GfxRaster* raster, const GfxRect& rect, std::uint32_t pixel) {
  std::uint8_t* pixels = nullptr;
  if (!GfxD3D9RasterLock(&pixels, raster, kGfxRasterLockWrite)) {
    RasterFail(kGfxErrorRasterFormat);
    return 0;
  }
  const std::int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  const std::int32_t x1 = std::min(rect.x + rect.w, raster->m_i32Width);
  const std::int32_t y1 = std::min(rect.y + rect.h, raster->m_i32Height);
  const std::int32_t stride = raster->m_i32Stride;
  std::int32_t result = 1;
  switch (raster->m_i32Depth) {
    case 32:
      for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) std::memcpy(pixels + y * stride + x * 4, &pixel, 4);
      break;
    case 16: {
      const auto half = static_cast<std::uint16_t>(pixel & 0xFFFF);
      for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) std::memcpy(pixels + y * stride + x * 2, &half, 2);
      break;
    }
    case 8: {
      GfxD3D9RasterExtension* top = GfxD3D9GetRasterExtension(RasterTop(raster));
      if ((raster->m_u8Format & kRasterFormatBytePal8) && top && top->m_pPalette) {
        const std::uint8_t index = BlitNearestPaletteIndex(*top->m_pPalette, pixel);
        for (std::int32_t y = y0; y < y1; ++y)
          if (x1 > x0) std::memset(pixels + y * stride + x0, index, static_cast<std::size_t>(x1 - x0));
        break;
      }
      result = 0;
      break;
    }
    default: result = 0; break;
  }
  GfxD3D9RasterUnlock(raster, nullptr, 0);
  if (!result) RasterFail(kGfxErrorRasterFormat);
  return result;
}

std::int32_t BlitClear(const GfxRect& rect, std::uint32_t pixel) {
  GfxRaster* raster = g_blit.m_pContext;
  GfxD3D9Driver& d = BlitDriver();
  if (raster == nullptr || d.m_pDevice == nullptr) return 0;
  GfxRaster* top = RasterTop(raster);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(top);
  const RECT area = BlitOffsetRect(raster, rect);
  D3DCOLOR colour = 0;
  switch (RasterType(raster)) {
    case GfxRasterTypeNormal:
    case GfxRasterTypeTexture:
      if (extension->m_pNative == nullptr) return 0;
      if (BlitTexturePool(extension) == D3DPOOL_DEFAULT) {
        if (!BlitPixelToColour(pixel, raster->m_u8Format, &colour)) {
          RasterFail(kGfxErrorRasterFormat);
          return 0;
        }
        return BlitColorFill(top, area, colour) ? 1 : 0;
      }
      return BlitFillByLock(raster, rect, pixel);
    case GfxRasterTypeZBuffer: {
      if (extension->m_pNative == nullptr) return 0;
      GfxD3D9SetDepthStencilSurface(static_cast<IDirect3DSurface9*>(extension->m_pNative));
      const D3DRECT cleared{area.left, area.top, area.right, area.bottom};
      const bool ok = SUCCEEDED(d.m_pDevice->Clear(1, &cleared, D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
      GfxD3D9SetDepthStencilSurface(d.m_pDepthStencil);
      return ok ? 1 : 0;
    }
    case GfxRasterTypeCamera: {
      if (!BlitPixelToColour(pixel, raster->m_u8Format, &colour)) {
        RasterFail(kGfxErrorRasterFormat);
        return 0;
      }
      GfxD3D9SetRenderTarget(0, d.m_pBackBuffer);
      GfxD3D9SetDepthStencilSurface(d.m_pDepthStencil);
      const D3DRECT cleared{area.left, area.top, area.right, area.bottom};
      return SUCCEEDED(d.m_pDevice->Clear(1, &cleared, D3DCLEAR_TARGET, colour, 1.0f, 0)) ? 1 : 0;
    }
    case GfxRasterTypeCameraTexture:
      if (extension->m_pNative == nullptr || !BlitPixelToColour(pixel, raster->m_u8Format, &colour)) return 0;
      return BlitColorFill(top, area, colour) ? 1 : 0;
    default: RasterFail(kGfxErrorRasterFormat); return 0;
  }
}

// The colour surface of a top raster for a surface copy; one reference.
IDirect3DSurface9* BlitSurfaceOf(GfxRaster* top) {
  if (RasterType(top) == GfxRasterTypeCamera) {
    IDirect3DSurface9* surface = CameraSurface(top);
    if (surface) surface->AddRef();
    return surface;
  }
  return RasterLevelSurface(top, 0);
}

D3DTEXTUREFILTERTYPE BlitStretchFilter(bool scaled) {
  const DWORD caps = BlitDriver().m_Caps.StretchRectFilterCaps;
  if (scaled && (caps & D3DPTFILTERCAPS_MINFLINEAR) && (caps & D3DPTFILTERCAPS_MAGFLINEAR)) return D3DTEXF_LINEAR;
  if (!scaled && (caps & D3DPTFILTERCAPS_MINFPOINT) && (caps & D3DPTFILTERCAPS_MAGFPOINT)) return D3DTEXF_POINT;
  return D3DTEXF_NONE;
}

bool BlitSurfaceCopy(GfxRaster* source, GfxRaster* dest, const GfxRect& at, BlitMode mode) {
  GfxD3D9Driver& d = BlitDriver();
  GfxRaster* sourceTop = RasterTop(source);
  GfxRaster* destTop = RasterTop(dest);
  IDirect3DSurface9* from = BlitSurfaceOf(sourceTop);
  IDirect3DSurface9* to = BlitSurfaceOf(destTop);
  const std::uint8_t sourceType = RasterType(source);
  const std::uint8_t destType = RasterType(dest);
  const RECT sourceRect{source->m_i16OffsetX, source->m_i16OffsetY, source->m_i16OffsetX + source->m_i32Width,
                        source->m_i16OffsetY + source->m_i32Height};
  const LONG x = dest->m_i16OffsetX + at.x, y = dest->m_i16OffsetY + at.y;
  const bool scaled = mode == BlitMode::Scaled;
  const RECT destRect{x, y, x + (scaled ? at.w : source->m_i32Width), y + (scaled ? at.h : source->m_i32Height)};
  bool ok = false;
  if (from && to && d.m_pDevice) {
    const bool cameraSource = sourceType == GfxRasterTypeCamera || sourceType == GfxRasterTypeCameraTexture;
    const bool cameraDest = destType == GfxRasterTypeCamera || destType == GfxRasterTypeCameraTexture;
    if (sourceType == GfxRasterTypeCamera && cameraDest) {
      ok = SUCCEEDED(d.m_pDevice->StretchRect(from, &sourceRect, to, &destRect, BlitStretchFilter(scaled)));
    } else if (cameraSource && !cameraDest) {
      ok = SUCCEEDED(d.m_pDevice->GetRenderTargetData(from, to));
    } else {
      const POINT point{destRect.left, destRect.top};
      ok = SUCCEEDED(d.m_pDevice->UpdateSurface(from, &sourceRect, to, &point));
    }
  }
  if (from) from->Release();
  if (to) to->Release();
  return ok;
}

struct BlitSavedStates {
  std::int32_t m_aEngine[7];
  GfxRaster* m_pRaster;
  std::uint32_t m_aDevice[6];
  std::uint32_t m_aStage[6];
};

constexpr std::int32_t kBlitEngineStates[7] = {
    kGfxRenderStateSrcBlend,      kGfxRenderStateDestBlend,     kGfxRenderStateVertexAlphaEnable,
    kGfxRenderStateFogEnable,     kGfxRenderStateTextureFilter, kGfxRenderStateTextureAddressU,
    kGfxRenderStateTextureAddressV};
constexpr D3DRENDERSTATETYPE kBlitDeviceStates[6] = {D3DRS_ZENABLE,          D3DRS_CULLMODE, D3DRS_ALPHABLENDENABLE,
                                                     D3DRS_ALPHATESTENABLE, D3DRS_LIGHTING, D3DRS_CLIPPING};
constexpr D3DTEXTURESTAGESTATETYPE kBlitStageStates[6] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                          D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};

void BlitSaveStates(BlitSavedStates* saved) {
  for (int i = 0; i < 7; ++i) GfxD3D9GetRenderState(kBlitEngineStates[i], &saved->m_aEngine[i]);
  saved->m_pRaster = nullptr;
  GfxD3D9GetRenderState(kGfxRenderStateTextureRaster, &saved->m_pRaster);
  for (int i = 0; i < 6; ++i) GfxGetRenderStateCached(kBlitDeviceStates[i], &saved->m_aDevice[i]);
  for (int i = 0; i < 6; ++i) GfxGetTextureStageStateCached(0, kBlitStageStates[i], &saved->m_aStage[i]);
}

void BlitPutBackStates(const BlitSavedStates& saved) {
  for (int i = 0; i < 7; ++i) GfxD3D9SetRenderState(kBlitEngineStates[i], saved.m_aEngine[i]);
  GfxD3D9SetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(saved.m_pRaster));
  // The raw states last: the engine states above may have written the alpha
  // states from their flags.
  for (int i = 0; i < 6; ++i) GfxSetRenderStateCached(kBlitDeviceStates[i], saved.m_aDevice[i]);
  for (int i = 0; i < 6; ++i) GfxSetTextureStageStateCached(0, kBlitStageStates[i], saved.m_aStage[i]);
}

bool BlitTexturedQuad(GfxRaster* source, GfxRaster* dest, const GfxRect& at, BlitMode mode) {
  GfxD3D9Driver& d = BlitDriver();
  IDirect3DDevice9* device = d.m_pDevice;
  if (device == nullptr) return false;
  GfxRaster* sourceTop = RasterTop(source);
  GfxD3D9RasterExtension* sourceExtension = GfxD3D9GetRasterExtension(sourceTop);
  const bool toCameraTexture = RasterType(dest) == GfxRasterTypeCameraTexture;
  bool targetIsTexture = false;
  if (toCameraTexture) targetIsTexture = GfxD3D9SetRenderTargetRaster(0, dest);
  if (!targetIsTexture) GfxD3D9SetRenderTarget(0, d.m_pBackBuffer);
  GfxD3D9SetDepthStencilSurface(nullptr);
  const D3DVIEWPORT9 viewport{static_cast<DWORD>(std::max<std::int32_t>(0, dest->m_i16OffsetX)),
                              static_cast<DWORD>(std::max<std::int32_t>(0, dest->m_i16OffsetY)),
                              static_cast<DWORD>(std::max(0, dest->m_i32Width)),
                              static_cast<DWORD>(std::max(0, dest->m_i32Height)), 0.0f, 1.0f};
  device->SetViewport(&viewport);

  const bool scaled = mode == BlitMode::Scaled;
  const float x0 = static_cast<float>(dest->m_i16OffsetX + at.x);
  const float y0 = static_cast<float>(dest->m_i16OffsetY + at.y);
  const float x1 = x0 + static_cast<float>(scaled ? at.w : source->m_i32Width);
  const float y1 = y0 + static_cast<float>(scaled ? at.h : source->m_i32Height);
  const float topWidth = sourceTop->m_i32Width > 0 ? static_cast<float>(sourceTop->m_i32Width) : 1.0f;
  const float topHeight = sourceTop->m_i32Height > 0 ? static_cast<float>(sourceTop->m_i32Height) : 1.0f;
  const float u0 = static_cast<float>(source->m_i16OffsetX) / topWidth;
  const float v0 = static_cast<float>(source->m_i16OffsetY) / topHeight;
  const float u1 = static_cast<float>(source->m_i16OffsetX + source->m_i32Width) / topWidth;
  const float v1 = static_cast<float>(source->m_i16OffsetY + source->m_i32Height) / topHeight;
  g_blit.m_aQuad[0] = {x0, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v0};
  g_blit.m_aQuad[1] = {x0, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v1};
  g_blit.m_aQuad[2] = {x1, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v0};
  g_blit.m_aQuad[3] = {x1, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v1};

  bool drawn = false;
  if (GfxD3D9EnsureInScene()) {
    BlitSavedStates saved{};
    BlitSaveStates(&saved);

    GfxD3D9SetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(sourceTop));
    const bool blend = mode != BlitMode::Fast && sourceExtension && sourceExtension->m_u8HasAlpha;
    if (blend) {
      GfxD3D9SetRenderState(kGfxRenderStateVertexAlphaEnable, 1);
      GfxD3D9SetRenderState(kGfxRenderStateSrcBlend, D3DBLEND_SRCALPHA);
      GfxD3D9SetRenderState(kGfxRenderStateDestBlend, D3DBLEND_INVSRCALPHA);
    } else {
      GfxD3D9SetRenderState(kGfxRenderStateVertexAlphaEnable, 0);
      // Binding a raster with alpha switches blending on by itself.
      GfxSetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
      GfxSetRenderStateCached(D3DRS_ALPHATESTENABLE, 0);
    }
    GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 0);
    GfxD3D9SetRenderState(kGfxRenderStateTextureFilter, scaled ? 2 : 1);
    GfxD3D9SetRenderState(kGfxRenderStateTextureAddressU, 3);
    GfxD3D9SetRenderState(kGfxRenderStateTextureAddressV, 3);
    GfxSetRenderStateCached(D3DRS_ZENABLE, 0);
    GfxSetRenderStateCached(D3DRS_CULLMODE, D3DCULL_NONE);
    GfxSetRenderStateCached(D3DRS_LIGHTING, 0);
    GfxSetRenderStateCached(D3DRS_CLIPPING, 0);
    GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GfxSetTextureStageStateCached(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    GfxD3D9SetVertexShader(nullptr);
    GfxD3D9SetPixelShader(nullptr);
    // The quad is drawn from the caller's memory with a fixed vertex format;
    // the declaration shadow is cleared so that the next declaration set
    // reaches the device.
    GfxD3D9SetVertexDeclaration(nullptr);
    device->SetFVF(kBlitFvf);
    GfxD3D9NoteFvf(kBlitFvf);
    GfxD3D9FlushRenderStates();
    drawn = SUCCEEDED(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, g_blit.m_aQuad, sizeof(GfxD3D9BlitVertex)));
    // A user-pointer draw leaves stream 0 unbound.
    GfxD3D9NoteStreamSource(0, nullptr, 0, 0);
    BlitPutBackStates(saved);
  }

  if (toCameraTexture) {
    if (targetIsTexture) {
      GfxD3D9SetRenderTarget(0, d.m_pBackBuffer);
      GfxD3D9SetDepthStencilSurface(d.m_pDepthStencil);
    } else if (drawn) {
      // The quad went to the back buffer; copy it into the camera texture.
      IDirect3DSurface9* level = RasterLevelSurface(RasterTop(dest), 0);
      const RECT rect{static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1), static_cast<LONG>(y1)};
      if (level) {
        device->StretchRect(d.m_pBackBuffer, &rect, level, &rect, BlitStretchFilter(scaled));
        level->Release();
      }
    }
  }
  GfxD3D9SetDepthStencilSurface(d.m_pDepthStencil);
  return drawn;
}

std::int32_t BlitRender(void* sourceObject, void* rectangle, BlitMode mode) {
  GfxD3D9DeviceLockGuard lock;
  auto* source = static_cast<GfxRaster*>(sourceObject);
  auto* at = static_cast<GfxRect*>(rectangle);
  GfxRaster* dest = g_blit.m_pContext;
  if (source == nullptr || at == nullptr || dest == nullptr) return BlitRefuse();
  const std::uint8_t sourceType = RasterType(source);
  // The destination type byte is compared whole, flag bits included.
  const std::uint8_t destType = dest->m_u8Type;
  const bool destTexture = destType == GfxRasterTypeNormal || destType == GfxRasterTypeTexture;
  const bool destCamera = destType == GfxRasterTypeCamera || destType == GfxRasterTypeCameraTexture;
  if (!destTexture && !destCamera) return BlitRefuse();
  if (sourceType == GfxRasterTypeZBuffer) return BlitRefuse();
  if (sourceType != GfxRasterTypeNormal && sourceType != GfxRasterTypeCamera && sourceType != GfxRasterTypeTexture &&
      sourceType != GfxRasterTypeCameraTexture)
    return 1;
  const bool copy = destTexture || sourceType == GfxRasterTypeCamera;
  if (copy) return BlitSurfaceCopy(source, dest, *at, mode) ? 1 : BlitRefuse();
  return BlitTexturedQuad(source, dest, *at, mode) ? 1 : 0;
}

}  // namespace

std::int32_t GfxD3D9SetRasterContext(void* raster, void*, std::int32_t) {
  GfxD3D9DeviceLockGuard lock;
  g_blit.m_pContext = static_cast<GfxRaster*>(raster);
  return 1;
}

GfxRaster* GfxD3D9GetRasterContext() {
  GfxD3D9DeviceLockGuard lock;
  return g_blit.m_pContext;
}

const GfxD3D9BlitVertex* GfxD3D9GetBlitQuad() { return g_blit.m_aQuad; }

std::int32_t GfxD3D9RasterClearRect(void* rectangle, void* rectangleIn, std::int32_t pixel) {
  GfxD3D9DeviceLockGuard lock;
  const auto* rect = static_cast<const GfxRect*>(rectangle ? rectangle : rectangleIn);
  if (rect == nullptr) return 0;
  return BlitClear(*rect, static_cast<std::uint32_t>(pixel));
}

std::int32_t GfxD3D9RasterClear(void*, void*, std::int32_t pixel) {
  GfxD3D9DeviceLockGuard lock;
  GfxRaster* raster = g_blit.m_pContext;
  if (raster == nullptr) return 0;
  const GfxRect whole{0, 0, raster->m_i32Width, raster->m_i32Height};
  return BlitClear(whole, static_cast<std::uint32_t>(pixel));
}

std::int32_t GfxD3D9RasterRender(void* raster, void* position, std::int32_t) {
  return BlitRender(raster, position, BlitMode::Plain);
}

std::int32_t GfxD3D9RasterRenderScaled(void* raster, void* rectangle, std::int32_t) {
  return BlitRender(raster, rectangle, BlitMode::Scaled);
}

std::int32_t GfxD3D9RasterRenderFast(void* raster, void* position, std::int32_t) {
  return BlitRender(raster, position, BlitMode::Fast);
}
