/*
 * Draws 2D lines, triangles and primitives from the caller's screen-space vertices. Each render
 * call checks its arguments, describes its vertices as an Im2DSource and copies them into a locked
 * vertex buffer, adding the offset of the current raster; SetDrawState then binds the buffer and
 * flushes the states before the draw. The buffers, their write positions and the vertex
 * declaration live in g_im2d, which is used under the device lock. GfxD3D9Im2DOpen must have
 * succeeded before anything is drawn; after GfxD3D9Im2DClose the render calls return 0.
 */
#include "gfx/core/d3d9/im2d.h"

#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

// The vertices are drawn with clipping off, hence D3DUSAGE_DONOTCLIP. D3DUSAGE_DYNAMIC is what
// permits the DISCARD and NOOVERWRITE locks used on both buffers.
constexpr DWORD kIm2DUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_DONOTCLIP;  // 0x228
constexpr UINT kIm2DMinTextureMemory = 0x800000;
constexpr UINT kIm2DStride = sizeof(GfxIm2DVertex);

// Must match the 28-byte GfxIm2DVertex: four floats at 0, the colour at 16, the texture coordinate
// at 20. POSITIONT marks positions as already transformed, so the device applies no matrix to them
// and the raster offset has to be added while copying.
const D3DVERTEXELEMENT9 kIm2DElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// All zero means closed. The two next values are the first unused elements of the own vertex
// buffer and of the index buffer; the device may still be reading what lies below them.
// m_u32NextVertex is not used while the dynamic buffers serve the vertices.
struct Im2DModule {
  bool m_bOwnBuffer;
  IDirect3DVertexBuffer9* m_pOwnBuffer;
  std::uint32_t m_u32NextVertex;
  IDirect3DIndexBuffer9* m_pIndexBuffer;
  std::uint32_t m_u32NextIndex;
  IDirect3DVertexDeclaration9* m_pDeclaration;
};

Im2DModule g_im2d;

IDirect3DDevice9* Im2DDevice() { return g_GfxD3D9Driver.m_pDevice; }

// Called before every 2D draw: 2D vertices are drawn without shaders.
void Im2DShaderHook() {
  GfxD3D9SetVertexShader(nullptr);
  GfxD3D9SetPixelShader(nullptr);
}

struct Im2DOffset {
  float x;
  float y;
};

Im2DOffset OffsetOf(const GfxRaster* raster) {
  if (raster == nullptr) return {0.0f, 0.0f};
  return {static_cast<float>(raster->m_i16OffsetX), static_cast<float>(raster->m_i16OffsetY)};
}

// The camera frame raster while a camera is current, else the raster context.
Im2DOffset CurrentOffset() {
  if (const GfxCamera* camera = g_GfxD3D9Driver.m_pCurrentCamera) return OffsetOf(camera->m_pFrameBuffer);
  return OffsetOf(GfxRasterGetCurrentContext());
}

bool ToDeviceType(std::int32_t type, D3DPRIMITIVETYPE* out) {
  static constexpr D3DPRIMITIVETYPE kTypes[] = {D3DPT_LINELIST,     D3DPT_LINESTRIP,   D3DPT_TRIANGLELIST,
                                                D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN, D3DPT_POINTLIST};
  // Engine types count from 1, so type 3 (triangle list) reads kTypes[2]. The check keeps 0 and
  // unknown types from indexing outside the table.
  if (type < kGfxPrimitiveLineList || type > kGfxPrimitivePointList) return false;
  *out = kTypes[type - 1];
  return true;
}

// Point lists draw one point per vertex.
std::uint32_t DrawCount(std::int32_t type, std::uint32_t n) {
  // GfxD3D9PrimitiveCount answers 0 for point lists, which DrawVertices would take as nothing to
  // draw.
  return type == kGfxPrimitivePointList ? n : GfxD3D9PrimitiveCount(type, n);
}

// The vertices a 2D call draws, in order: vertices[k], or vertices[indices[k]]
// when indices are given. A fan piece starts again from the first vertex.
struct Im2DSource {
  const GfxIm2DVertex* m_pVertices;
  const std::uint16_t* m_pIndices;
  const std::int32_t* m_pSlots;  // explicit vertex numbers (lines, triangles)
  Im2DOffset m_Offset;
  bool m_bAddOffset;

  // Slots take precedence over indices. Nothing is checked here: the render functions compare
  // slots and indices with the vertex count before a source is drawn.
  const GfxIm2DVertex& At(std::uint32_t k) const {
    if (m_pSlots) return m_pVertices[m_pSlots[k]];
    return m_pVertices[m_pIndices ? m_pIndices[k] : k];
  }
};

// The offset goes into the copy, so the caller's vertices keep their values and can be drawn again
// under another raster.
void Copy(GfxIm2DVertex* out, const Im2DSource& source, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i] = source.At(first + i);
    if (source.m_bAddOffset) {
      out[i].m_fX += source.m_Offset.x;
      out[i].m_fY += source.m_Offset.y;
    }
  }
}

// Locks room for count vertices; base receives the index of the first one.
bool LockVertices(std::uint32_t count, IDirect3DVertexBuffer9** buffer, GfxIm2DVertex** out, std::uint32_t* base) {
  void* pointer = nullptr;
  // The dynamic buffers keep their own write position and report it through base.
  if (!g_im2d.m_bOwnBuffer) {
    if (!GfxD3D9DynamicVertexBufferLock(kIm2DStride, count, buffer, &pointer, base)) return false;
    *out = static_cast<GfxIm2DVertex*>(pointer);
    return true;
  }
  if (count > kGfxD3D9Im2DOwnBufferVertices) return false;
  HRESULT hr;
  // NOOVERWRITE promises not to touch vertices that earlier draws may still read; DISCARD asks for
  // fresh memory and starts again at 0. With 9,000 vertices used, 362 more fill the buffer
  // exactly, while 400 would reach 9,400 and therefore start over.
  if (g_im2d.m_u32NextVertex + count > kGfxD3D9Im2DOwnBufferVertices) {
    hr = g_im2d.m_pOwnBuffer->Lock(0, count * kIm2DStride, &pointer, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    g_im2d.m_u32NextVertex = 0;
  } else {
    hr = g_im2d.m_pOwnBuffer->Lock(g_im2d.m_u32NextVertex * kIm2DStride, count * kIm2DStride, &pointer,
                                   D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
  }
  if (FAILED(hr)) return false;
  *buffer = g_im2d.m_pOwnBuffer;
  *out = static_cast<GfxIm2DVertex*>(pointer);
  *base = g_im2d.m_u32NextVertex;
  return true;
}

// Writes count vertices of the source from first on, the fan's first vertex
// ahead of them when fanHead is set; unlocks.
bool WriteVertices(const Im2DSource& source, bool fanHead, std::uint32_t first, std::uint32_t count,
                   IDirect3DVertexBuffer9** buffer, std::uint32_t* base) {
  GfxIm2DVertex* out = nullptr;
  // The fan head needs a slot of its own: 100 vertices with fanHead lock room for 101, filled with
  // vertex 0 and then the 100 from first on.
  const std::uint32_t total = count + (fanHead ? 1 : 0);
  if (!LockVertices(total, buffer, &out, base)) return false;
  if (fanHead) Copy(out++, source, 0, 1);
  Copy(out, source, first, count);
  return GfxD3D9VertexBufferUnlock(*buffer);
}

// Flushing comes last so that the render states cached above reach the device before the draw that
// the caller issues next.
void SetDrawState(IDirect3DVertexBuffer9* buffer) {
  GfxD3D9SetVertexDeclaration(g_im2d.m_pDeclaration);
  Im2DShaderHook();
  GfxSetRenderStateCached(D3DRS_CLIPPING, 0);
  GfxSetRenderStateCached(D3DRS_LIGHTING, 0);
  GfxD3D9SetImmediateStageZero();
  GfxD3D9SetStreamSource(0, buffer, 0, kIm2DStride);
  GfxD3D9FlushRenderStates();
}

bool DrawPiece(std::int32_t type, D3DPRIMITIVETYPE deviceType, const Im2DSource& source, bool fanHead,
               std::uint32_t first, std::uint32_t count) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  std::uint32_t base = 0;
  if (!WriteVertices(source, fanHead, first, count, &buffer, &base)) return false;
  const std::uint32_t drawn = count + (fanHead ? 1 : 0);
  SetDrawState(buffer);
  const bool ok = SUCCEEDED(Im2DDevice()->DrawPrimitive(deviceType, base, DrawCount(type, drawn)));
  // Moves past the written vertices even when the draw failed. base was taken before this, so it
  // still names the start of this piece.
  if (g_im2d.m_bOwnBuffer) g_im2d.m_u32NextVertex += drawn;
  return ok;
}

// Draws n vertices of the source as one primitive. The dynamic buffers grow to
// any size; the own buffer holds 9,362 vertices, so longer runs are cut into
// pieces that continue the primitive: lists on whole primitives, strips
// overlapping by one (lines) or two vertices (triangles, on an even vertex so
// that the winding is kept), fans restarting from the first vertex.
bool DrawVertices(std::int32_t type, const Im2DSource& source, std::uint32_t n) {
  D3DPRIMITIVETYPE deviceType;
  // A run too short for one primitive, such as 2 vertices of a triangle list, is refused before a
  // buffer is locked.
  if (!ToDeviceType(type, &deviceType) || DrawCount(type, n) == 0) return false;
  const std::uint32_t capacity = kGfxD3D9Im2DOwnBufferVertices;
  if (!g_im2d.m_bOwnBuffer || n <= capacity) return DrawPiece(type, deviceType, source, false, 0, n);

  // With a capacity of 9,362, a triangle list is cut every 9,360 vertices, and a fan takes 9,361
  // so that its head still fits.
  std::uint32_t piece = capacity;
  std::uint32_t overlap = 0;
  switch (type) {
    case kGfxPrimitiveLineList: piece = capacity - capacity % 2; break;
    case kGfxPrimitivePolyLine: overlap = 1; break;
    case kGfxPrimitiveTriList: piece = capacity - capacity % 3; break;
    case kGfxPrimitiveTriStrip: piece = capacity - capacity % 2; overlap = 2; break;
    case kGfxPrimitiveTriFan: piece = capacity - 1; overlap = 1; break;
    default: break;
  }
  const bool fan = type == kGfxPrimitiveTriFan;
  // A fan starts at vertex 1 because vertex 0 is written ahead of every piece.
  std::uint32_t first = fan ? 1 : 0;
  bool ok = true;
  while (ok && first + overlap < n) {
    const std::uint32_t count = n - first < piece ? n - first : piece;
    // Leftover vertices that form no whole primitive end the loop without counting as a failure. A
    // triangle list of 18,721 vertices draws two pieces of 9,360 and drops the last vertex.
    if (DrawCount(type, count + (fan ? 1 : 0)) == 0) break;
    ok = DrawPiece(type, deviceType, source, fan, first, count);
    if (first + count >= n) break;
    // Steps back by the overlap so that the next piece joins on. A triangle strip of 10,000
    // vertices draws 0 to 9,361 and then 9,360 to 9,999, which is 9,360 plus 638 triangles, the
    // same 9,998 as in one piece.
    first += count - overlap;
  }
  return ok;
}

// The declaration is the last object that GfxD3D9Im2DOpen creates, so its presence shows that the
// open succeeded.
bool Usable() { return Im2DDevice() != nullptr && g_im2d.m_pDeclaration != nullptr; }

// Runs before anything is written, since Im2DSource::At follows the indices into the caller's
// array and an indexed draw would reach buffer contents that belong to other calls.
bool IndicesInRange(const std::uint16_t* indices, std::uint32_t count, std::uint32_t vertexCount) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (indices[i] >= vertexCount) return false;
  return true;
}

// count is the size of the caller's vertex array, n the number of slots. One slot that is negative
// or not below count makes the call return 0 with nothing drawn.
std::int32_t DrawSlots(GfxIm2DVertex* vertices, std::int32_t count, const std::int32_t* slots, std::int32_t n,
                       std::int32_t type) {
  GfxD3D9DeviceLockGuard lock;
  if (!Usable() || vertices == nullptr) return 0;
  for (std::int32_t i = 0; i < n; ++i)
    if (slots[i] < 0 || slots[i] >= count) return 0;
  const Im2DSource source = {vertices, nullptr, slots, CurrentOffset(), true};
  return DrawVertices(type, source, static_cast<std::uint32_t>(n)) ? 1 : 0;
}

}  // namespace

// Counts whole primitives and drops the remainder: 8 vertices give 2 triangles as a list and 6 as
// a strip or fan. The tests against 0 and 2 keep the unsigned subtraction from wrapping for short
// input.
std::uint32_t GfxD3D9PrimitiveCount(std::int32_t type, std::uint32_t n) {
  switch (type) {
    case kGfxPrimitiveLineList: return n / 2;
    case kGfxPrimitivePolyLine: return n > 0 ? n - 1 : 0;
    case kGfxPrimitiveTriList: return n / 3;
    case kGfxPrimitiveTriStrip:
    case kGfxPrimitiveTriFan: return n > 2 ? n - 2 : 0;
    default: return 0;
  }
}

// Clears the record without releasing anything, so a module that is open must be closed first. The
// own vertex buffer is optional: if its creation fails, vertices go through the dynamic buffers.
// The index buffer and the declaration are required, and a failure of either releases whatever was
// created.
bool GfxD3D9Im2DOpen() {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = Im2DDevice();
  g_im2d = Im2DModule{};
  if (device == nullptr) return false;
  if ((g_GfxD3D9Driver.m_Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) == 0 &&
      device->GetAvailableTextureMem() > kIm2DMinTextureMemory) {
    if (SUCCEEDED(device->CreateVertexBuffer(kGfxD3D9Im2DOwnBufferBytes, kIm2DUsage, 0, D3DPOOL_DEFAULT,
                                             &g_im2d.m_pOwnBuffer, nullptr)) &&
        g_im2d.m_pOwnBuffer) {
      g_im2d.m_bOwnBuffer = true;
    } else {
      g_im2d.m_pOwnBuffer = nullptr;
    }
  }
  if (FAILED(device->CreateIndexBuffer(kGfxD3D9Im2DMaxIndices * 2, kIm2DUsage, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                       &g_im2d.m_pIndexBuffer, nullptr)) ||
      FAILED(device->CreateVertexDeclaration(kIm2DElements, &g_im2d.m_pDeclaration))) {
    GfxD3D9Im2DClose();
    return false;
  }
  return true;
}

// The buffers are in D3DPOOL_DEFAULT, and Direct3D 9 refuses a device reset while such resources
// exist. Clearing the record lets a second close find nothing to release. The call from
// GfxD3D9Im2DOpen already holds the device lock, which works because the lock is recursive.
void GfxD3D9Im2DClose() {
  GfxD3D9DeviceLockGuard lock;
  if (g_im2d.m_pDeclaration) g_im2d.m_pDeclaration->Release();
  if (g_im2d.m_pOwnBuffer) g_im2d.m_pOwnBuffer->Release();
  if (g_im2d.m_pIndexBuffer) g_im2d.m_pIndexBuffer->Release();
  g_im2d = Im2DModule{};
}

std::int32_t GfxD3D9Im2DRenderLine(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2) {
  const std::int32_t slots[] = {i1, i2};
  return DrawSlots(vertices, count, slots, 2, kGfxPrimitiveLineList);
}

std::int32_t GfxD3D9Im2DRenderTriangle(GfxIm2DVertex* vertices, std::int32_t count, std::int32_t i1, std::int32_t i2,
                                       std::int32_t i3) {
  const std::int32_t slots[] = {i1, i2, i3};
  return DrawSlots(vertices, count, slots, 3, kGfxPrimitiveTriList);
}

std::int32_t GfxD3D9Im2DRenderPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t count) {
  GfxD3D9DeviceLockGuard lock;
  if (!Usable() || vertices == nullptr || count <= 0) return 0;
  const Im2DOffset offset = CurrentOffset();
  // With a zero offset the additions are skipped for the whole run.
  const Im2DSource source = {vertices, nullptr, nullptr, offset, offset.x != 0.0f || offset.y != 0.0f};
  return DrawVertices(type, source, static_cast<std::uint32_t>(count)) ? 1 : 0;
}

std::int32_t GfxD3D9Im2DRenderIndexedPrimitive(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t vertexCount,
                                               std::uint16_t* indices, std::int32_t indexCount) {
  GfxD3D9DeviceLockGuard lock;
  if (!Usable() || vertices == nullptr || indices == nullptr || vertexCount <= 0 || indexCount <= 0) return 0;
  const auto n = static_cast<std::uint32_t>(vertexCount);
  const auto m = static_cast<std::uint32_t>(indexCount);
  if (!IndicesInRange(indices, m, n)) return 0;
  const Im2DOffset offset = CurrentOffset();
  // With no more indices than vertices, expanding writes no more vertices than the call brings: 6
  // vertices with 6 indices are expanded, while a quad of 4 vertices and 6 indices goes through
  // the index buffer.
  const Im2DSource expanded = {vertices, indices, nullptr, offset, offset.x != 0.0f || offset.y != 0.0f};
  // The own buffer cannot take more vertices than it holds at once; such a
  // call is drawn from its expanded vertices, piece by piece.
  if (m <= n || (g_im2d.m_bOwnBuffer && n > kGfxD3D9Im2DOwnBufferVertices && m <= kGfxD3D9Im2DMaxIndices))
    return DrawVertices(type, expanded, m) ? 1 : 0;

  D3DPRIMITIVETYPE deviceType;
  if (!ToDeviceType(type, &deviceType) || g_im2d.m_pIndexBuffer == nullptr || m > kGfxD3D9Im2DMaxIndices) return 0;
  const Im2DSource plain = {vertices, nullptr, nullptr, offset, expanded.m_bAddOffset};
  IDirect3DVertexBuffer9* buffer = nullptr;
  std::uint32_t base = 0;
  if (!WriteVertices(plain, false, 0, n, &buffer, &base)) return 0;
  // The vertices are in the buffer now, so the position moves even if the index lock below fails.
  if (g_im2d.m_bOwnBuffer) g_im2d.m_u32NextVertex += n;

  void* pointer = nullptr;
  HRESULT hr;
  // With 9,990 indices used, 10 more still fit behind them, while 12 discard the buffer and start
  // at 0.
  if (g_im2d.m_u32NextIndex + m <= kGfxD3D9Im2DMaxIndices) {
    hr = g_im2d.m_pIndexBuffer->Lock(g_im2d.m_u32NextIndex * 2, m * 2, &pointer,
                                     D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
  } else {
    hr = g_im2d.m_pIndexBuffer->Lock(0, m * 2, &pointer, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    g_im2d.m_u32NextIndex = 0;
  }
  if (FAILED(hr)) return 0;
  std::memcpy(pointer, indices, m * 2);
  g_im2d.m_pIndexBuffer->Unlock();
  SetDrawState(buffer);
  GfxD3D9SetIndices(g_im2d.m_pIndexBuffer);
  // The indices count from the caller's first vertex. Passing base as the base vertex index shifts
  // them to where the vertices were written, so they are copied unchanged.
  const bool ok = SUCCEEDED(Im2DDevice()->DrawIndexedPrimitive(deviceType, static_cast<INT>(base), 0, n,
                                                               g_im2d.m_u32NextIndex, DrawCount(type, m)));
  g_im2d.m_u32NextIndex += m;
  return ok ? 1 : 0;
}

GfxD3D9Im2DState GfxD3D9Im2DGetState() {
  GfxD3D9DeviceLockGuard lock;
  return {g_im2d.m_bOwnBuffer, g_im2d.m_u32NextVertex, g_im2d.m_u32NextIndex};
}
