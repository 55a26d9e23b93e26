/*
 * Filters device state changes so that repeating a value costs no Direct3D call. A setter takes
 * the device lock, compares the new value with g_shadows and returns early on a match; otherwise
 * it sends the pending draw first, because work queued under the old state must not be drawn with
 * the new one, then updates the shadow and calls the device. The functions in gfx::d3d9detail
 * clear, free or replay the same shadows without locking, so their caller has to hold the lock.
 * GfxD3D9ResetStateCache has to run before the shadows can be relied on, and again when the device
 * state no longer matches them.
 */
#include "gfx/core/d3d9/state_shadow.h"

#include <cstring>

#include "gfx/core/d3d9/detail/driver_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"
#include "gfx/core/pending_draw.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

// D3DTS_WORLD is 256, so 260 slots reach past the view, projection and texture transforms to the
// first four world matrices, 256 to 259.
constexpr std::int32_t kTransformSlots = 260;
constexpr std::int32_t kStreams = 4;
constexpr std::int32_t kRenderTargets = 4;
constexpr std::uint32_t kHintTransforms = 0x30411;
constexpr std::uint32_t kHintLights = 0x1030411;

struct StreamShadow {
  std::uintptr_t m_VertexBuffer;
  std::uint32_t m_u32Offset;
  std::uint32_t m_u32Stride;
};

struct LightShadow {
  D3DLIGHT9 m_Light;
  std::uint32_t m_u32Enabled;
};

// Static storage starts as zero, which reads as "null is bound" and not as unset. Until
// GfxD3D9ResetStateCache has run, binding a null shader, declaration or index buffer would
// therefore be skipped as already done.
struct Shadows {
  std::uintptr_t m_aRenderTargets[kRenderTargets];
  std::uintptr_t m_DepthStencil;
  std::uintptr_t m_Fvf;
  std::uintptr_t m_Declaration;
  std::uintptr_t m_VertexShader;
  std::uintptr_t m_PixelShader;
  std::uintptr_t m_Indices;
  StreamShadow m_aStreams[kStreams];
  // The matrices belong to m_pMatrices. A null slot means that nothing is remembered for that
  // state, so the next set cannot be skipped.
  D3DMATRIX* m_apTransforms[kTransformSlots];
  GfxFreeList* m_pMatrices;
  // Set when the world transform last sent was requested as identity, by a null matrix or by the
  // matrix type flag. An explicit matrix that merely holds identity values leaves it false.
  bool m_bWorldIsIdentity;
  // Length of m_pLights. It grows to the highest light index set plus one and goes back to 0 only
  // in FreeLightShadow.
  std::int32_t m_i32NumLights;
  LightShadow* m_pLights;
};

Shadows g_shadows;

constexpr D3DMATRIX kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

IDirect3DDevice9* ShadowDevice() { return g_GfxD3D9Driver.m_pDevice; }

// Shadows keep bare addresses as integers, so that kGfxD3D9Unset fits beside real pointers. No
// reference is taken: a shadow does not keep its object alive.
std::uintptr_t Key(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs no more than a
// redundant set.
bool SameMatrix(const D3DMATRIX* a, const D3DMATRIX* b) { return std::memcmp(a, b, sizeof(D3DMATRIX)) == 0; }

// Stores the matrix in its slot (taking an entry when empty) and sends it.
bool StoreAndSendTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  D3DMATRIX*& slot = g_shadows.m_apTransforms[state];
  // When no entry can be had the matrix still goes to the device, but the slot stays null and
  // later sets of the same matrix are sent again.
  if (slot == nullptr && g_shadows.m_pMatrices)
    slot = static_cast<D3DMATRIX*>(GfxEngineFreeListAlloc(g_shadows.m_pMatrices, kHintTransforms));
  if (slot) std::memcpy(slot, matrix, sizeof(D3DMATRIX));
  IDirect3DDevice9* device = ShadowDevice();
  return device && SUCCEEDED(device->SetTransform(state, matrix));
}

// Climbs from a sub-raster to the raster that owns the native object. A top raster may have a null
// parent or be its own parent, and both end the climb; null in gives null out.
GfxRaster* TopRaster(GfxRaster* raster) {
  while (raster && raster->m_pParent && raster->m_pParent != raster) raster = raster->m_pParent;
  return raster;
}

}  // namespace

namespace gfx::d3d9detail {

// Targets are cleared to 0, the key of a null surface, and not to kGfxD3D9Unset. After this a real
// surface is sent to the device, while a null one counts as bound already.
void ResetTargetShadows() {
  for (std::uintptr_t& target : g_shadows.m_aRenderTargets) target = 0;
  g_shadows.m_DepthStencil = 0;
}

void ResetShaderAndStreamShadows() {
  g_shadows.m_Fvf = kGfxD3D9Unset;
  g_shadows.m_Declaration = kGfxD3D9Unset;
  g_shadows.m_VertexShader = kGfxD3D9Unset;
  g_shadows.m_PixelShader = kGfxD3D9Unset;
  g_shadows.m_Indices = kGfxD3D9Unset;
  for (StreamShadow& stream : g_shadows.m_aStreams) stream = {kGfxD3D9Unset, 0, 0};
}

// The first call creates the free list; later calls keep it and only hand the used entries back,
// so a repeated reset does not leak matrices.
void ResetTransformShadow() {
  if (g_shadows.m_pMatrices == nullptr) {
    g_shadows.m_pMatrices = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(D3DMATRIX)), 15, 16, kHintTransforms);
    for (D3DMATRIX*& slot : g_shadows.m_apTransforms) slot = nullptr;
  } else {
    for (D3DMATRIX*& slot : g_shadows.m_apTransforms) {
      if (slot) GfxEngineFreeListFree(g_shadows.m_pMatrices, slot);
      slot = nullptr;
    }
  }
  // The world slot always holds a matrix after a reset; the identity flag
  // stays clear so that the first identity world transform is still sent.
  if (g_shadows.m_pMatrices) {
    auto* world = static_cast<D3DMATRIX*>(GfxEngineFreeListAlloc(g_shadows.m_pMatrices, kHintTransforms));
    if (world) *world = kIdentity;
    g_shadows.m_apTransforms[D3DTS_WORLD] = world;
  }
}

// Entries go back before their list is destroyed, and the list pointer ends as null, so that a
// later ResetTransformShadow creates a new list.
void FreeTransformShadow() {
  if (g_shadows.m_pMatrices) {
    for (D3DMATRIX*& slot : g_shadows.m_apTransforms) {
      if (slot) GfxEngineFreeListFree(g_shadows.m_pMatrices, slot);
      slot = nullptr;
    }
    GfxFreeListDestroy(g_shadows.m_pMatrices);
  }
  g_shadows.m_pMatrices = nullptr;
  g_shadows.m_bWorldIsIdentity = false;
}

void FreeLightShadow() {
  if (g_shadows.m_pLights) GfxFree(g_shadows.m_pLights);
  g_shadows.m_pLights = nullptr;
  g_shadows.m_i32NumLights = 0;
}

// Replays the stored lights into a device that has lost them, with index i of the table as the
// device's light index. The answer is that of the last LightEnable, or true when the table is
// empty; without a device it is false.
bool RestoreLightShadow() {
  IDirect3DDevice9* device = ShadowDevice();
  if (device == nullptr) return false;
  bool last = true;
  for (std::int32_t i = 0; i < g_shadows.m_i32NumLights; ++i) {
    const LightShadow& shadow = g_shadows.m_pLights[i];
    device->SetLight(static_cast<DWORD>(i), &shadow.m_Light);
    last = SUCCEEDED(device->LightEnable(static_cast<DWORD>(i), shadow.m_u32Enabled ? 1 : 0));
  }
  return last;
}

}  // namespace gfx::d3d9detail

// A target that is bound already counts as success without a device call. An index of 4 or more is
// refused before any shadow is read.
bool GfxD3D9SetRenderTarget(std::uint32_t index, IDirect3DSurface9* surface) {
  GfxD3D9DeviceLockGuard lock;
  if (index >= kRenderTargets) return false;
  if (g_shadows.m_aRenderTargets[index] == Key(surface)) return true;
  GfxSendPendingDraw();
  g_shadows.m_aRenderTargets[index] = Key(surface);
  IDirect3DDevice9* device = ShadowDevice();
  return device && SUCCEEDED(device->SetRenderTarget(index, surface));
}

void GfxD3D9SetDepthStencilSurface(IDirect3DSurface9* surface) {
  GfxD3D9DeviceLockGuard lock;
  if (g_shadows.m_DepthStencil == Key(surface)) return;
  GfxSendPendingDraw();
  g_shadows.m_DepthStencil = Key(surface);
  if (IDirect3DDevice9* device = ShadowDevice()) device->SetDepthStencilSurface(surface);
}

// Finds the surface behind a raster and passes it to GfxD3D9SetRenderTarget, which does the shadow
// check. Texture rasters have to be asked for their level 0 surface, which adds a reference that
// is released below; for other types m_pNative is the surface itself and no reference is taken. A
// null raster, or one without a native object, binds null.
bool GfxD3D9SetRenderTargetRaster(std::uint32_t index, GfxRaster* raster) {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DSurface9* surface = nullptr;
  bool taken = false;
  if (GfxRaster* top = TopRaster(raster)) {
    GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(top);
    if (extension && extension->m_pNative) {
      const std::uint8_t type = top->m_u8Type & 0x7;
      if (type == GfxRasterTypeTexture || type == GfxRasterTypeCameraTexture) {
        // The low four bits mark a cube texture and the high four hold the face: 0x21 is a cube
        // map with face 2, the positive Y side.
        if (extension->m_u8Cube & 0x0F) {
          const auto face = static_cast<D3DCUBEMAP_FACES>(extension->m_u8Cube >> 4);
          taken = SUCCEEDED(
              static_cast<IDirect3DCubeTexture9*>(extension->m_pNative)->GetCubeMapSurface(face, 0, &surface));
        } else {
          taken = SUCCEEDED(static_cast<IDirect3DTexture9*>(extension->m_pNative)->GetSurfaceLevel(0, &surface));
        }
      } else {
        surface = static_cast<IDirect3DSurface9*>(extension->m_pNative);
      }
    }
  }
  const bool result = GfxD3D9SetRenderTarget(index, surface);
  // The device holds its own reference while the surface is bound.
  if (taken && surface) surface->Release();
  return result;
}

// The device has one vertex format at a time, so a new declaration invalidates the FVF shadow, as
// GfxD3D9SetFvf does in the other direction. Without this, going back to the earlier FVF would be
// skipped.
void GfxD3D9SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  GfxD3D9DeviceLockGuard lock;
  if (g_shadows.m_Declaration == Key(declaration)) return;
  GfxSendPendingDraw();
  g_shadows.m_Fvf = kGfxD3D9Unset;
  IDirect3DDevice9* device = ShadowDevice();
  const bool ok = device && SUCCEEDED(device->SetVertexDeclaration(declaration));
  // A failed call leaves the shadow unset, so the same declaration is tried again next time
  // instead of being taken for bound. The FVF and shader setters follow the same rule.
  g_shadows.m_Declaration = ok ? Key(declaration) : kGfxD3D9Unset;
}

void GfxD3D9SetFvf(std::uint32_t fvf) {
  GfxD3D9DeviceLockGuard lock;
  if (g_shadows.m_Fvf == fvf) return;
  GfxSendPendingDraw();
  g_shadows.m_Declaration = kGfxD3D9Unset;
  IDirect3DDevice9* device = ShadowDevice();
  const bool ok = device && SUCCEEDED(device->SetFVF(fvf));
  g_shadows.m_Fvf = ok ? fvf : kGfxD3D9Unset;
}

void GfxD3D9SetVertexShader(IDirect3DVertexShader9* shader) {
  GfxD3D9DeviceLockGuard lock;
  if (g_shadows.m_VertexShader == Key(shader)) return;
  GfxSendPendingDraw();
  IDirect3DDevice9* device = ShadowDevice();
  const bool ok = device && SUCCEEDED(device->SetVertexShader(shader));
  g_shadows.m_VertexShader = ok ? Key(shader) : kGfxD3D9Unset;
}

// Answers D3D_OK when the shader is bound already and D3DERR_INVALIDCALL when there is no device.
HRESULT GfxD3D9SetPixelShader(IDirect3DPixelShader9* shader) {
  GfxD3D9DeviceLockGuard lock;
  if (g_shadows.m_PixelShader == Key(shader)) return D3D_OK;
  GfxSendPendingDraw();
  IDirect3DDevice9* device = ShadowDevice();
  const HRESULT hr = device ? device->SetPixelShader(shader) : D3DERR_INVALIDCALL;
  g_shadows.m_PixelShader = SUCCEEDED(hr) ? Key(shader) : kGfxD3D9Unset;
  return hr;
}

void GfxD3D9SetIndices(IDirect3DIndexBuffer9* buffer) {
  GfxD3D9DeviceLockGuard lock;
  if (g_shadows.m_Indices == Key(buffer)) return;
  GfxSendPendingDraw();
  g_shadows.m_Indices = Key(buffer);
  if (IDirect3DDevice9* device = ShadowDevice()) device->SetIndices(buffer);
}

void GfxD3D9SetStreamSource(std::uint32_t stream, IDirect3DVertexBuffer9* buffer, std::uint32_t offset,
                            std::uint32_t stride) {
  GfxD3D9DeviceLockGuard lock;
  if (stream >= kStreams) return;
  StreamShadow& shadow = g_shadows.m_aStreams[stream];
  // All three values have to match, since the same buffer at another offset or stride is a
  // different binding.
  if (shadow.m_VertexBuffer == Key(buffer) && shadow.m_u32Offset == offset && shadow.m_u32Stride == stride) return;
  GfxSendPendingDraw();
  shadow = {Key(buffer), offset, stride};
  if (IDirect3DDevice9* device = ShadowDevice()) device->SetStreamSource(stream, buffer, offset, stride);
}

// Relies on the device lock being re-entrant: it is held here while GfxD3D9SetStreamSource takes
// it again. With useOffsets false the entries' offsets are ignored and 0 is bound.
void GfxD3D9SetStreams(const GfxD3D9VertexStream* streams, bool useOffsets) {
  GfxD3D9DeviceLockGuard lock;
  if (streams == nullptr) return;
  for (std::uint32_t stream = 0; stream < 2; ++stream) {
    const GfxD3D9VertexStream& entry = streams[stream];
    StreamShadow& shadow = g_shadows.m_aStreams[stream];
    if (entry.m_pVertexBuffer == nullptr) {
      // An unset shadow also differs from 0, so after a cache reset the first null entry really
      // unbinds the stream.
      if (shadow.m_VertexBuffer != 0) {
        GfxSendPendingDraw();
        shadow = {0, 0, 0};
        if (IDirect3DDevice9* device = ShadowDevice()) device->SetStreamSource(stream, nullptr, 0, 0);
      }
      continue;
    }
    GfxD3D9SetStreamSource(stream, entry.m_pVertexBuffer, useOffsets ? entry.m_u32Offset : 0, entry.m_u32Stride);
  }
}

void GfxD3D9NoteFvf(std::uint32_t fvf) {
  GfxD3D9DeviceLockGuard lock;
  g_shadows.m_Fvf = fvf;
}

void GfxD3D9NoteStreamSource(std::uint32_t stream, IDirect3DVertexBuffer9* buffer, std::uint32_t offset,
                             std::uint32_t stride) {
  GfxD3D9DeviceLockGuard lock;
  if (stream < kStreams) g_shadows.m_aStreams[stream] = {Key(buffer), offset, stride};
}

// A null matrix stands for identity. The slot comparison comes before the pending draw is sent, so
// setting an unchanged transform does not break up a batch.
bool GfxD3D9SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  GfxD3D9DeviceLockGuard lock;
  // The unsigned cast turns a negative state into a large number, so one comparison guards both
  // ends of the table.
  if (static_cast<std::uint32_t>(state) >= kTransformSlots) return false;
  const D3DMATRIX* value = matrix ? matrix : &kIdentity;
  const D3DMATRIX* slot = g_shadows.m_apTransforms[state];
  if (slot && SameMatrix(slot, value)) return true;
  GfxSendPendingDraw();
  // GfxD3D9SetWorldMatrix trusts this flag without looking at the stored matrix, so an explicit
  // world matrix must clear it.
  if (state == D3DTS_WORLD) g_shadows.m_bWorldIsIdentity = matrix == nullptr;
  return StoreAndSendTransform(state, value);
}

// Reads the shadow and does not ask the device. A state that is out of range or has no stored
// matrix answers identity.
void GfxD3D9GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* out) {
  GfxD3D9DeviceLockGuard lock;
  if (out == nullptr) return;
  const D3DMATRIX* slot =
      static_cast<std::uint32_t>(state) < kTransformSlots ? g_shadows.m_apTransforms[state] : nullptr;
  *out = slot ? *slot : kIdentity;
}

bool GfxD3D9SetWorldMatrix(const GfxMatrix* matrix) {
  GfxD3D9DeviceLockGuard lock;
  if (matrix == nullptr || (matrix->type & kGfxMatrixIdentity) != 0) {
    if (g_shadows.m_bWorldIsIdentity) return true;
    GfxSendPendingDraw();
    g_shadows.m_bWorldIsIdentity = true;
    return StoreAndSendTransform(D3DTS_WORLD, &kIdentity);
  }
  // Widens the engine's four rows of three to a 4x4 row-vector matrix, with the translation in the
  // last row: a position of (10, 0, 5) becomes 10, 0, 5, 1.
  const D3DMATRIX world = {{{matrix->right.x, matrix->right.y, matrix->right.z, 0.0f},
                            {matrix->up.x, matrix->up.y, matrix->up.z, 0.0f},
                            {matrix->at.x, matrix->at.y, matrix->at.z, 0.0f},
                            {matrix->pos.x, matrix->pos.y, matrix->pos.z, 1.0f}}};
  const D3DMATRIX* slot = g_shadows.m_apTransforms[D3DTS_WORLD];
  // While the flag is set the shortcut is not taken, so an explicit matrix goes on to clear the
  // flag even when its values equal the stored identity.
  if (!g_shadows.m_bWorldIsIdentity && slot && SameMatrix(slot, &world)) return true;
  GfxSendPendingDraw();
  g_shadows.m_bWorldIsIdentity = false;
  return StoreAndSendTransform(D3DTS_WORLD, &world);
}

// Compares type, diffuse colour and the geometry that matters for the type: a directional light
// has no position or range, and a point light no direction.
bool GfxD3D9LightEquals(const D3DLIGHT9* a, const D3DLIGHT9* b) {
  if (a->Type != b->Type || a->Diffuse.r != b->Diffuse.r || a->Diffuse.g != b->Diffuse.g ||
      a->Diffuse.b != b->Diffuse.b)
    return false;
  const auto samePosition = [&] {
    return a->Position.x == b->Position.x && a->Position.y == b->Position.y && a->Position.z == b->Position.z;
  };
  const auto sameDirection = [&] {
    return a->Direction.x == b->Direction.x && a->Direction.y == b->Direction.y && a->Direction.z == b->Direction.z;
  };
  switch (a->Type) {
    case D3DLIGHT_POINT: return samePosition() && a->Range == b->Range;
    case D3DLIGHT_SPOT:
      return samePosition() && sameDirection() && a->Range == b->Range && a->Theta == b->Theta && a->Phi == b->Phi;
    case D3DLIGHT_DIRECTIONAL: return sameDirection();
    default: return true;
  }
}

bool GfxD3D9SetLight(std::uint32_t index, const D3DLIGHT9* light) {
  GfxD3D9DeviceLockGuard lock;
  if (light == nullptr) return false;
  // A new index grows the table and skips the comparison, so its light is sent. With 2 lights,
  // index 5 makes 6 entries and zeroes 2 to 5; the gaps count as disabled until they are set.
  if (index >= static_cast<std::uint32_t>(g_shadows.m_i32NumLights)) {
    const std::size_t count = static_cast<std::size_t>(index) + 1;
    const std::size_t bytes = count * sizeof(LightShadow);
    void* grown = g_shadows.m_pLights ? GfxRealloc(g_shadows.m_pLights, bytes, kHintLights)
                                      : GfxMalloc(bytes, kHintLights);
    if (grown == nullptr) return false;
    g_shadows.m_pLights = static_cast<LightShadow*>(grown);
    for (std::size_t i = static_cast<std::size_t>(g_shadows.m_i32NumLights); i < count; ++i)
      std::memset(&g_shadows.m_pLights[i], 0, sizeof(LightShadow));
    g_shadows.m_i32NumLights = static_cast<std::int32_t>(count);
  } else if (GfxD3D9LightEquals(light, &g_shadows.m_pLights[index].m_Light)) {
    return true;
  }
  GfxSendPendingDraw();
  g_shadows.m_pLights[index].m_Light = *light;
  IDirect3DDevice9* device = ShadowDevice();
  return device && SUCCEEDED(device->SetLight(index, light));
}

// Only lights given to GfxD3D9SetLight have an entry; for a higher index this does nothing and
// answers true.
bool GfxD3D9EnableLight(std::uint32_t index, bool enable) {
  GfxD3D9DeviceLockGuard lock;
  if (index >= static_cast<std::uint32_t>(g_shadows.m_i32NumLights)) return true;
  LightShadow& shadow = g_shadows.m_pLights[index];
  if ((shadow.m_u32Enabled != 0) == enable) return true;
  GfxSendPendingDraw();
  shadow.m_u32Enabled = enable ? 1 : 0;
  IDirect3DDevice9* device = ShadowDevice();
  return device && SUCCEEDED(device->LightEnable(index, enable ? 1 : 0));
}

// Indices are 16 bits wide, hence two bytes each. The managed pool lets the buffer survive a
// device reset, so it needs no release and restore.
bool GfxD3D9CreateIndexBuffer(std::uint32_t count, IDirect3DIndexBuffer9** out) {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = ShadowDevice();
  // Keeps count * 2 from overflowing: the largest count let through, 1073741823, gives 2147483646
  // bytes.
  if (device == nullptr || out == nullptr || count > 0x7FFFFFFFu / 2) return false;
  return SUCCEEDED(device->CreateIndexBuffer(count * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, out,
                                             nullptr));
}

// Forgets what the device is believed to hold and makes no device call. The light table is freed,
// so lights that must survive a reset have to be replayed by RestoreLightShadow instead.
void GfxD3D9ResetStateCache() {
  GfxD3D9DeviceLockGuard lock;
  gfx::d3d9detail::ResetTargetShadows();
  gfx::d3d9detail::ResetShaderAndStreamShadows();
  g_shadows.m_bWorldIsIdentity = false;
  gfx::d3d9detail::ResetTransformShadow();
  gfx::d3d9detail::FreeLightShadow();
}
