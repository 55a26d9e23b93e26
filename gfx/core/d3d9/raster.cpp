/*
 * Keeps the list of Direct3D 9 rasters that need work around a device reset, hands out palette
 * records with their numbers, destroys native objects and answers capability questions. One linked
 * list in g_rasterState drives the reset: the release pass walks it and drops default-pool
 * objects, and the restore pass walks the same nodes and builds them again from the sizes and
 * formats kept in each raster and its extension. GfxD3D9RasterListOpen must have succeeded before
 * a raster can be listed, and GfxD3D9RasterListClose ends the list and the palette pool together.
 * Only top rasters, which are their own parent, carry native objects through these passes.
 */
#include "gfx/core/d3d9/raster.h"

#include <cstring>

#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

using namespace d3d9;

namespace {

// The list borrows the raster pointer, so a raster has to be unlisted before its memory goes away;
// otherwise the next reset pass follows a dangling pointer.
struct RasterListNode {
  GfxRaster* m_pRaster;
  RasterListNode* m_pNext;
};

constexpr std::uint32_t kRasterListHint = GfxMemoryHint(4, 0x411);
constexpr std::int32_t kRasterListNodesPerBlock = 127;
constexpr std::int32_t kRasterPalettesPerBlock = 64;
// Counted in entries, not bytes: the first growth goes from 0 to 512 numbers, which takes 1024
// bytes at two bytes each.
constexpr std::int32_t kRasterPaletteStackGrowth = 512;

struct RasterDriverState {
  GfxFreeList* m_pNodes;
  RasterListNode* m_pHead;
  GfxFreeList* m_pPalettes;  // created on first use
  // A stack of palette numbers given back and waiting for reuse. Entries 0 up to
  // m_i32NumFreeIndices - 1 are valid, and the count never exceeds m_i32FreeIndexCapacity.
  std::uint16_t* m_pFreeIndices;
  std::int32_t m_i32NumFreeIndices;
  std::int32_t m_i32FreeIndexCapacity;
  // The next number never handed out so far. It advances only when the stack of returned numbers
  // is empty, which keeps the numbers in use small and dense.
  std::uint32_t m_u32NextPaletteIndex;
  // Back-buffer size seen when video memory was released; rescales the
  // cameras that show the device's back buffer.
  std::uint32_t m_u32ReleasedBackBufferWidth;
  std::uint32_t m_u32ReleasedBackBufferHeight;
};

// Shared by the list, palette and reset code. The helpers that change it do not take the device
// lock themselves, so their caller has to hold it.
RasterDriverState g_rasterState;

GfxD3D9Driver& RasterDriver() { return g_GfxD3D9Driver; }

// On failure the outputs are left untouched. Callers rely on this and preset them with zero or a
// fallback format instead of checking the result.
bool RasterSurfaceSize(IDirect3DSurface9* surface, std::uint32_t* width, std::uint32_t* height,
                       D3DFORMAT* format) {
  D3DSURFACE_DESC desc{};
  if (surface == nullptr || FAILED(surface->GetDesc(&desc))) return false;
  *width = desc.Width;
  *height = desc.Height;
  if (format) *format = desc.Format;
  return true;
}

// A new additional swap chain for a camera that presented into its own window.
bool RasterRestoreSwapChain(GfxRaster* raster, GfxD3D9RasterExtension* extension) {
  GfxD3D9Driver& d = RasterDriver();
  // Works on a copy, so the changes below do not reach the device's own present parameters.
  D3DPRESENT_PARAMETERS parameters = d.m_PresentParameters;
  parameters.hDeviceWindow = static_cast<HWND>(extension->m_pWindow);
  os::Rect client{};
  if (extension->m_pWindow) os::GetClientRect(static_cast<os::WindowHandle>(extension->m_pWindow), &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  // A minimised window has an empty client area. Both sizes are then passed as 0, which lets
  // Direct3D choose the size from the window instead of refusing a zero or negative extent.
  const bool empty = width <= 0 || height <= 0;
  parameters.BackBufferWidth = empty ? 0 : static_cast<UINT>(width);
  parameters.BackBufferHeight = empty ? 0 : static_cast<UINT>(height);
  // Additional swap chains share the device's depth buffer.
  parameters.EnableAutoDepthStencil = 0;
  // The camera's chain is windowed even when the device itself runs full screen, and a windowed
  // chain requires a refresh rate of 0.
  parameters.Windowed = 1;
  parameters.FullScreen_RefreshRateInHz = 0;
  IDirect3DSwapChain9* chain = nullptr;
  if (FAILED(d.m_pDevice->CreateAdditionalSwapChain(&parameters, &chain)) || chain == nullptr) {
    PC_LOG(Warn, "gfx", "camera swap chain could not be created again after a reset");
    return false;
  }
  IDirect3DSurface9* back = nullptr;
  if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || back == nullptr) {
    // Nothing has been stored in the extension yet, so the lost mark stays set and a later restore
    // tries this camera again.
    chain->Release();
    return false;
  }
  // The chain keeps its back buffer alive; the raster shows it without a reference.
  back->Release();
  // These fields change together: a chain pointer tells the rest of the code that m_pNative is
  // that chain's back buffer and must not be released on its own.
  extension->m_pSwapChain = chain;
  extension->m_u8SwapChainLost = 0;
  extension->m_pNative = back;
  extension->m_Format = parameters.BackBufferFormat;
  // The size is read back from the surface because the request may have been 0 by 0. If it cannot
  // be read, the raster keeps its earlier size.
  std::uint32_t w = 0, h = 0;
  if (RasterSurfaceSize(back, &w, &h, nullptr)) {
    raster->m_i32Width = static_cast<std::int32_t>(w);
    raster->m_i32Height = static_cast<std::int32_t>(h);
  }
  return true;
}

// A camera that shows the device's back buffer follows the back buffer's size.
void RasterRescaleCamera(GfxRaster* raster, GfxD3D9RasterExtension* extension) {
  // Keeps the camera's share of the back buffer rather than copying its full size. A raster 640
  // wide on a 1280 wide buffer becomes 640 * 1920 / 1280 = 960 when the new buffer is 1920 wide.
  // The product is formed in 64 bits, and the division drops any fraction.
  GfxD3D9Driver& d = RasterDriver();
  std::uint32_t newWidth = 0, newHeight = 0;
  D3DFORMAT format = d.m_PresentParameters.BackBufferFormat;
  RasterSurfaceSize(d.m_pBackBuffer, &newWidth, &newHeight, &format);
  const std::uint32_t oldWidth = g_rasterState.m_u32ReleasedBackBufferWidth;
  const std::uint32_t oldHeight = g_rasterState.m_u32ReleasedBackBufferHeight;
  // A zero means that a size could not be read before or after the reset. The raster's size is
  // then left alone, which also avoids a division by zero.
  if (oldWidth != 0 && oldHeight != 0 && newWidth != 0 && newHeight != 0 &&
      (oldWidth != newWidth || oldHeight != newHeight)) {
    raster->m_i32Width = static_cast<std::int32_t>(static_cast<std::int64_t>(raster->m_i32Width) * newWidth / oldWidth);
    raster->m_i32Height =
        static_cast<std::int32_t>(static_cast<std::int64_t>(raster->m_i32Height) * newHeight / oldHeight);
  }
  const GfxD3D9FormatInfo* info = GfxD3D9GetFormatInfo(format);
  raster->m_i32Depth = info->m_u8Depth;
  // Only the low four bits, the pixel format, are replaced; the flags in the high four stay. With
  // 0x81 stored and a table value of 0x0600 the result is 0x86.
  raster->m_u8Format = static_cast<std::uint8_t>((raster->m_u8Format & 0xF0) | ((info->m_u16RasterFormat >> 8) & 0x0F));
  extension->m_u8HasAlpha = info->m_u8Alpha;
  extension->m_Format = format;
}

// Asks whether the format works for this usage and resource type together with the current display
// format, so an answer can change when the display mode does.
bool RasterCheckFormat(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
  GfxD3D9Driver& d = RasterDriver();
  if (d.m_pD3D == nullptr) return false;
  return SUCCEEDED(d.m_pD3D->CheckDeviceFormat(d.m_u32Adapter, d.m_DeviceType, d.m_ModeFormat, usage, type, format));
}

// The capability bit is tested first because a device without it cannot generate levels for any
// format.
bool RasterCheckAutoMip(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
  GfxD3D9Driver& d = RasterDriver();
  if (d.m_pD3D == nullptr || !(d.m_Caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)) return false;
  // Only an exact D3D_OK counts: D3DOK_NOAUTOGEN is a success code too.
  return d.m_pD3D->CheckDeviceFormat(d.m_u32Adapter, d.m_DeviceType, d.m_ModeFormat, usage, type, format) == D3D_OK;
}

// A depth buffer can be supported by itself and still not work with a given render target, hence
// this second question after the plain format check.
bool RasterCheckDepthMatch(D3DFORMAT renderTarget, D3DFORMAT depth) {
  GfxD3D9Driver& d = RasterDriver();
  return d.m_pD3D &&
         SUCCEEDED(d.m_pD3D->CheckDepthStencilMatch(d.m_u32Adapter, d.m_DeviceType, d.m_ModeFormat, renderTarget, depth));
}

}  // namespace

namespace gfx::d3d9detail {

// Follows parents until a raster is its own parent or has none. Null comes back as null, so
// callers can pass the result on to the extension lookup and test that.
GfxRaster* RasterTop(GfxRaster* raster) {
  // A parent chain never holds a cycle other than a top raster's own link;
  // the bound guards against a corrupt chain.
  for (int guard = 0; raster && raster->m_pParent && raster->m_pParent != raster && guard < 64; ++guard)
    raster = raster->m_pParent;
  return raster;
}

// The range runs from D3DFMT_D16_LOCKABLE (70) to D3DFMT_D16 (80) and takes in the D24 and D32
// formats between them.
bool IsDepthFormat(std::uint32_t format) { return format >= 70 && format <= 80; }

// Without a message nothing is logged, but the error is still recorded for the engine's caller.
void RasterFail(std::int32_t code, const char* message) {
  if (message) PC_LOG(Warn, "gfx", "%s", message);
  GfxErrorRecord(kGfxErrorModuleCore, GfxErrorCode(code, message));
}

// Adds at the head without looking for duplicates. Since RasterListRemove takes out one node per
// call, a raster listed twice would leave a stale node behind after its destruction.
bool RasterListAdd(GfxRaster* raster) {
  if (g_rasterState.m_pNodes == nullptr) return false;
  auto* node = static_cast<RasterListNode*>(GfxEngineFreeListAlloc(g_rasterState.m_pNodes, kRasterListHint));
  if (node == nullptr) return false;
  node->m_pRaster = raster;
  node->m_pNext = g_rasterState.m_pHead;
  g_rasterState.m_pHead = node;
  return true;
}

void RasterListRemove(GfxRaster* raster) {
  // Walks over the links rather than the nodes, so removing the head needs no special case. A
  // raster that is not listed passes through without effect, which lets destruction call this
  // freely.
  for (RasterListNode** link = &g_rasterState.m_pHead; *link; link = &(*link)->m_pNext) {
    if ((*link)->m_pRaster != raster) continue;
    RasterListNode* node = *link;
    *link = node->m_pNext;
    GfxEngineFreeListFree(g_rasterState.m_pNodes, node);
    return;
  }
}

// Gives the extension a zeroed palette record with a device palette number. The extension is
// changed only on success. The most recently returned number is used first: after 0, 1 and 2 were
// taken and 1 was given back, the next palette gets 1 and the one after it gets 3.
bool PaletteTake(GfxD3D9RasterExtension* extension) {
  if (g_rasterState.m_pPalettes == nullptr) {
    g_rasterState.m_pPalettes = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(GfxD3D9Palette)),
                                                  kRasterPalettesPerBlock, 0, kRasterListHint);
    if (g_rasterState.m_pPalettes == nullptr) return false;
  }
  auto* palette = static_cast<GfxD3D9Palette*>(GfxEngineFreeListAlloc(g_rasterState.m_pPalettes, kRasterListHint));
  if (palette == nullptr) return false;
  std::memset(palette, 0, sizeof(GfxD3D9Palette));
  if (g_rasterState.m_i32NumFreeIndices > 0) {
    palette->m_u32Index = g_rasterState.m_pFreeIndices[--g_rasterState.m_i32NumFreeIndices];
  } else {
    palette->m_u32Index = g_rasterState.m_u32NextPaletteIndex++;
  }
  extension->m_pPalette = palette;
  return true;
}

void PaletteGiveBack(GfxD3D9RasterExtension* extension) {
  GfxD3D9Palette* palette = extension->m_pPalette;
  // Cleared before the early return, so the extension never keeps a pointer into a pool that has
  // been destroyed.
  extension->m_pPalette = nullptr;
  // After the device stopped the pool and its records are gone already.
  if (palette == nullptr || g_rasterState.m_pPalettes == nullptr) return;
  // A full stack grows before the push. Pointer and capacity are replaced only when the allocation
  // succeeded, so after a failure the two still agree.
  if (g_rasterState.m_i32NumFreeIndices == g_rasterState.m_i32FreeIndexCapacity) {
    const std::int32_t capacity = g_rasterState.m_i32FreeIndexCapacity + kRasterPaletteStackGrowth;
    const std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(std::uint16_t);
    void* grown = g_rasterState.m_pFreeIndices ? GfxRealloc(g_rasterState.m_pFreeIndices, bytes, kRasterListHint)
                                               : GfxMalloc(bytes, kRasterListHint);
    if (grown) {
      g_rasterState.m_pFreeIndices = static_cast<std::uint16_t*>(grown);
      g_rasterState.m_i32FreeIndexCapacity = capacity;
    }
  }
  // Without room on the stack the number is simply not reused.
  if (g_rasterState.m_i32NumFreeIndices < g_rasterState.m_i32FreeIndexCapacity)
    g_rasterState.m_pFreeIndices[g_rasterState.m_i32NumFreeIndices++] = static_cast<std::uint16_t>(palette->m_u32Index);
  // The record goes back last because its number is read from it just above.
  if (g_rasterState.m_pPalettes) GfxEngineFreeListFree(g_rasterState.m_pPalettes, palette);
}

// The surface comes with a reference of its own, which the caller must release. Null means there
// is no native texture or the level could not be fetched.
IDirect3DSurface9* RasterLevelSurface(GfxRaster* top, std::uint32_t level) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(top);
  if (extension == nullptr || extension->m_pNative == nullptr) return nullptr;
  IDirect3DSurface9* surface = nullptr;
  HRESULT hr;
  // The low four bits of m_u8Cube mark a cube texture and the high four hold the selected face:
  // 0x31 is a cube texture with face 3, the negative Y side. The test also decides the cast, so a
  // wrong mark would call through the wrong interface.
  if (extension->m_u8Cube & 0x0F) {
    const auto face = static_cast<D3DCUBEMAP_FACES>(extension->m_u8Cube >> 4);
    hr = static_cast<IDirect3DCubeTexture9*>(extension->m_pNative)->GetCubeMapSurface(face, level, &surface);
  } else {
    hr = static_cast<IDirect3DTexture9*>(extension->m_pNative)->GetSurfaceLevel(level, &surface);
  }
  return SUCCEEDED(hr) ? surface : nullptr;
}

// Unlike RasterLevelSurface this returns a borrowed pointer that the caller must not release. A
// camera whose swap chain is gone falls back to the device's back buffer.
IDirect3DSurface9* CameraSurface(GfxRaster* top) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(top);
  if (extension && extension->m_pSwapChain && extension->m_pNative)
    return static_cast<IDirect3DSurface9*>(extension->m_pNative);
  return RasterDriver().m_pBackBuffer;
}

}  // namespace gfx::d3d9detail

using namespace gfx::d3d9detail;

// Runs for each raster as its plugin data is set up. The cleared chain pointer lets the destruct
// callback tell a raster that owns a swap chain from one that does not.
void* GfxD3D9RasterExtensionConstruct(void* object, std::int32_t offset, std::int32_t) {
  auto* extension = GfxPluginData<GfxD3D9RasterExtension>(object, offset);
  extension->m_pSwapChain = nullptr;
  extension->m_pWindow = nullptr;
  extension->m_u8SwapChainLost = 0;
  return object;
}

// The place where a camera's swap chain is released for good; GfxD3D9RasterDestroy leaves it
// alone.
void* GfxD3D9RasterExtensionDestruct(void* object, std::int32_t offset, std::int32_t) {
  auto* extension = GfxPluginData<GfxD3D9RasterExtension>(object, offset);
  if (extension->m_pSwapChain) {
    extension->m_pSwapChain->Release();
    // The native pointer showed the chain's back buffer.
    extension->m_pNative = nullptr;
  }
  extension->m_pSwapChain = nullptr;
  extension->m_u8SwapChainLost = 0;
  return object;
}

// Returns 1 when the node pool exists and 0 when it could not be created. A pool that is already
// there is kept, and the palette pool waits for the first PaletteTake.
std::int32_t GfxD3D9RasterListOpen() {
  GfxD3D9DeviceLockGuard lock;
  if (g_rasterState.m_pNodes == nullptr) {
    g_rasterState.m_pNodes =
        GfxFreeListCreate(static_cast<std::int32_t>(sizeof(RasterListNode)), kRasterListNodesPerBlock, 0,
                          kRasterListHint);
  }
  g_rasterState.m_pHead = nullptr;
  return g_rasterState.m_pNodes != nullptr ? 1 : 0;
}

void GfxD3D9RasterListClose() {
  GfxD3D9DeviceLockGuard lock;
  // The nodes go back one by one before their pool is destroyed. The rasters themselves are not
  // touched and keep their native objects.
  while (RasterListNode* node = g_rasterState.m_pHead) {
    g_rasterState.m_pHead = node->m_pNext;
    GfxEngineFreeListFree(g_rasterState.m_pNodes, node);
  }
  if (g_rasterState.m_pNodes) GfxFreeListDestroy(g_rasterState.m_pNodes);
  g_rasterState.m_pNodes = nullptr;
  g_rasterState.m_u32NextPaletteIndex = 0;
  g_rasterState.m_i32NumFreeIndices = 0;
  g_rasterState.m_i32FreeIndexCapacity = 0;
  if (g_rasterState.m_pFreeIndices) GfxFree(g_rasterState.m_pFreeIndices);
  g_rasterState.m_pFreeIndices = nullptr;
  // Palettes still held by rasters vanish with the pool. The null pointer set afterwards is what
  // PaletteGiveBack checks when such a raster is destroyed later.
  if (g_rasterState.m_pPalettes) GfxFreeListDestroy(g_rasterState.m_pPalettes);
  g_rasterState.m_pPalettes = nullptr;
}

// Also false for a null raster and for one already listed, so false does not always mean that
// memory ran out. The nested call takes the device lock a second time on the same thread, so that
// lock has to be recursive.
bool GfxD3D9RasterListAdd(GfxRaster* raster) {
  GfxD3D9DeviceLockGuard lock;
  return raster != nullptr && !GfxD3D9RasterListContains(raster) && RasterListAdd(raster);
}

bool GfxD3D9RasterListContains(const GfxRaster* raster) {
  GfxD3D9DeviceLockGuard lock;
  for (const RasterListNode* node = g_rasterState.m_pHead; node; node = node->m_pNext)
    if (node->m_pRaster == raster) return true;
  return false;
}

std::int32_t GfxD3D9RasterListCount() {
  GfxD3D9DeviceLockGuard lock;
  std::int32_t count = 0;
  for (const RasterListNode* node = g_rasterState.m_pHead; node; node = node->m_pNext) ++count;
  return count;
}

// Releases what the raster owns and returns 1, or 0 for null or an unknown type. The raster's own
// memory is not freed here.
std::int32_t GfxD3D9RasterDestroy(void* object, void*, std::int32_t) {
  GfxD3D9DeviceLockGuard lock;
  auto* raster = static_cast<GfxRaster*>(object);
  if (raster == nullptr) return 0;
  // Unbinds the raster from the eight texture stages first, so no stage still refers to it once
  // its native object is released.
  for (std::uint32_t stage = 0; stage < 8; ++stage)
    if (GfxD3D9GetStageRaster(stage) == raster) GfxD3D9SetTextureRaster(nullptr, stage);
  const std::uint8_t type = RasterType(raster);
  // A sub-raster shares its parent's native object and owns none. Only a camera sub-raster may
  // have a list node to remove.
  if (raster->m_pParent != raster) {
    if (type == GfxRasterTypeCamera) RasterListRemove(raster);
    return 1;
  }
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  // A raster created with the don't-allocate flag has no native object to release here, so most
  // types return early.
  const bool allocated = (raster->m_u8Flags & kRasterFlagDontAllocate) == 0;
  switch (type) {
    case GfxRasterTypeNormal:
    case GfxRasterTypeTexture:
      if (!allocated) return 1;
      // Among ordinary textures only palettised and depth-format ones are listed, so other
      // textures skip the walk through the list.
      if (extension->m_pPalette) {
        RasterListRemove(raster);
        PaletteGiveBack(extension);
      } else if (IsDepthFormat(extension->m_Format)) {
        RasterListRemove(raster);
      }
      if (extension->m_pNative) extension->m_pNative->Release();
      extension->m_pNative = nullptr;
      return 1;
    case GfxRasterTypeZBuffer:
      if (!allocated) return 1;
      RasterListRemove(raster);
      // The default depth-stencil surface belongs to the device. Releasing it here would drop a
      // reference this raster never took.
      if (extension->m_pNative && extension->m_pNative != RasterDriver().m_pDepthStencil)
        extension->m_pNative->Release();
      extension->m_pNative = nullptr;
      return 1;
    case GfxRasterTypeCamera: RasterListRemove(raster); return 1;
    case GfxRasterTypeCameraTexture:
      if (!allocated) return 1;
      RasterListRemove(raster);
      if (extension->m_pNative) extension->m_pNative->Release();
      extension->m_pNative = nullptr;
      return 1;
    default: RasterFail(kGfxErrorRasterFormat); return 0;
  }
}

// Must run while the driver still holds the old back buffer and depth-stencil surface: the first
// is measured here and the second is compared with each z-buffer. Nodes stay listed, since the
// restore needs them.
std::int32_t GfxD3D9RasterReleaseVideoMemory() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = RasterDriver();
  // Zeroed first, so a failed size query leaves 0 and RasterRescaleCamera skips the scaling
  // instead of using the size from an earlier reset.
  g_rasterState.m_u32ReleasedBackBufferWidth = 0;
  g_rasterState.m_u32ReleasedBackBufferHeight = 0;
  RasterSurfaceSize(d.m_pBackBuffer, &g_rasterState.m_u32ReleasedBackBufferWidth,
                    &g_rasterState.m_u32ReleasedBackBufferHeight, nullptr);
  for (RasterListNode* node = g_rasterState.m_pHead; node; node = node->m_pNext) {
    GfxRaster* raster = node->m_pRaster;
    if (raster->m_pParent != raster) continue;
    GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
    switch (RasterType(raster)) {
      case GfxRasterTypeNormal:
      case GfxRasterTypeTexture:
        // Palettised textures are listed too but keep their native object; only their palette
        // entries have to be sent again afterwards.
        if (IsDepthFormat(extension->m_Format) && extension->m_pNative) {
          extension->m_pNative->Release();
          extension->m_pNative = nullptr;
        }
        break;
      case GfxRasterTypeCameraTexture:
        if (extension->m_pNative) extension->m_pNative->Release();
        extension->m_pNative = nullptr;
        break;
      case GfxRasterTypeZBuffer:
        // One that shows the default surface keeps the pointer: the restore
        // recognises it by that and hands it the new default surface.
        if (extension->m_pNative && extension->m_pNative != d.m_pDepthStencil) {
          extension->m_pNative->Release();
          extension->m_pNative = nullptr;
        }
        break;
      case GfxRasterTypeCamera:
        if (extension->m_pSwapChain) {
          extension->m_pSwapChain->Release();
          extension->m_pSwapChain = nullptr;
          extension->m_pNative = nullptr;
          // Separates a camera that lost its chain from one that never had any. The restore builds
          // a new chain for the first and rescales the second.
          extension->m_u8SwapChainLost = 1;
        }
        break;
      default: break;
    }
  }
  return 1;
}

// Expects the driver to hold the new back buffer and depth-stencil surface already, because
// cameras and z-buffers take their data from them. One failure does not stop the walk; the result
// is false if any raster could not be rebuilt.
bool GfxD3D9RasterRestoreVideoMemory() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = RasterDriver();
  if (d.m_pDevice == nullptr) return false;
  bool ok = true;
  for (RasterListNode* node = g_rasterState.m_pHead; node; node = node->m_pNext) {
    GfxRaster* raster = node->m_pRaster;
    if (raster->m_pParent != raster) continue;
    GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
    switch (RasterType(raster)) {
      case GfxRasterTypeNormal:
      case GfxRasterTypeTexture:
        if (extension->m_pPalette) {
          // The entries are sent again under the number the raster already has, so its texture
          // needs no change.
          d.m_pDevice->SetPaletteEntries(extension->m_pPalette->m_u32Index, extension->m_pPalette->m_aEntries);
        } else if (IsDepthFormat(extension->m_Format) && extension->m_pNative == nullptr &&
                   (raster->m_u8Flags & kRasterFlagDontAllocate) == 0) {
          IDirect3DTexture9* texture = nullptr;
          if (FAILED(d.m_pDevice->CreateTexture(static_cast<UINT>(raster->m_i32Width),
                                                static_cast<UINT>(raster->m_i32Height), 1, D3DUSAGE_DEPTHSTENCIL,
                                                extension->m_Format, D3DPOOL_DEFAULT, &texture, nullptr))) {
            // The native pointer stays null, so another restore attempts this texture again.
            ok = false;
            break;
          }
          extension->m_pNative = texture;
        }
        break;
      case GfxRasterTypeZBuffer:
        if (extension->m_pNative) {
          // It showed the default depth-stencil surface, which the reset replaced.
          os::Rect client{};
          if (d.m_pWindow) os::GetClientRect(static_cast<os::WindowHandle>(d.m_pWindow), &client);
          raster->m_i32Width = client.right - client.left;
          raster->m_i32Height = client.bottom - client.top;
          extension->m_pNative = d.m_pDepthStencil;
          extension->m_Format = d.m_PresentParameters.AutoDepthStencilFormat;
        } else if ((raster->m_u8Flags & kRasterFlagDontAllocate) == 0) {
          // The creation stands left of the && so that it still runs after an earlier raster has
          // failed. The swap-chain and camera-texture cases keep the same order.
          ok = CreateZBufferNative(raster, extension, true) && ok;
        }
        break;
      case GfxRasterTypeCamera:
        if (extension->m_u8SwapChainLost) {
          ok = RasterRestoreSwapChain(raster, extension) && ok;
        } else if (extension->m_pSwapChain == nullptr) {
          RasterRescaleCamera(raster, extension);
        }
        break;
      case GfxRasterTypeCameraTexture:
        if (extension->m_pNative == nullptr && (raster->m_u8Flags & kRasterFlagDontAllocate) == 0)
          ok = CreateCameraTextureNative(raster, extension) && ok;
        break;
      default: break;
    }
  }
  if (!ok) PC_LOG(Warn, "gfx", "some video-memory rasters could not be created again after a reset");
  return ok;
}

std::uint8_t GfxD3D9RasterIsCubeMap(GfxRaster* raster) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(RasterTop(raster));
  return extension ? static_cast<std::uint8_t>(extension->m_u8Cube & 0x0F) : 0;
}

bool GfxD3D9RasterIsCompressed(GfxRaster* raster) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(RasterTop(raster));
  // True when any of the upper four flag bits is set. The low bits do not count: 0x01, a texture
  // whose levels the device generates, gives false, while 0x11 gives true.
  return extension && extension->m_u8NativeFlags > 15;
}

std::uint8_t GfxD3D9RasterHasAlpha(GfxRaster* raster) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(RasterTop(raster));
  return extension ? extension->m_u8HasAlpha : 0;
}

bool GfxD3D9CheckTextureFormat(D3DFORMAT format) { return RasterCheckFormat(0, D3DRTYPE_TEXTURE, format); }

bool GfxD3D9CheckCubeTextureFormat(D3DFORMAT format) { return RasterCheckFormat(0, D3DRTYPE_CUBETEXTURE, format); }

// A render target also has to work with the automatic depth-stencil format, because a supported
// colour format alone does not guarantee that pairing.
bool GfxD3D9CheckRenderTargetFormat(D3DFORMAT format) {
  return RasterCheckFormat(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format) &&
         RasterCheckDepthMatch(format, RasterDriver().m_PresentParameters.AutoDepthStencilFormat);
}

bool GfxD3D9CheckRenderTargetCubeFormat(D3DFORMAT format) {
  return RasterCheckFormat(D3DUSAGE_RENDERTARGET, D3DRTYPE_CUBETEXTURE, format) &&
         RasterCheckDepthMatch(format, RasterDriver().m_PresentParameters.AutoDepthStencilFormat);
}

// Here the pairing is tested the other way round: the depth format is the candidate and the
// display format stands in as the render target.
bool GfxD3D9CheckDepthTextureFormat(D3DFORMAT format) {
  return RasterCheckFormat(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, format) &&
         RasterCheckDepthMatch(RasterDriver().m_ModeFormat, format);
}

bool GfxD3D9CheckAutoMipmapFormat(D3DFORMAT format) {
  return RasterCheckAutoMip(D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, format);
}

bool GfxD3D9CheckAutoMipmapRenderTargetFormat(D3DFORMAT format) {
  return RasterCheckAutoMip(D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format);
}

bool GfxD3D9CheckAutoMipmapCubeFormat(D3DFORMAT format) {
  return RasterCheckAutoMip(D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_CUBETEXTURE, format);
}

std::uint8_t GfxD3D9TextureHasAlpha(const GfxTexture* texture) {
  if (texture == nullptr || texture->m_pRaster == nullptr) return 0;
  return GfxD3D9RasterHasAlpha(texture->m_pRaster);
}
