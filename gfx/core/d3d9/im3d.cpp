/*
 * Draws batches of 3D vertices without shaders, as an instance node and a submit node of a
 * pipeline. The instance node stores the batch pointer in g_im3d; the submit node, which has to
 * run after it, sets the states and draws. Vertices are normally packed into a smaller layout in a
 * dynamic buffer, with drawing straight from the caller's memory as a fallback. Open creates the
 * index buffer and the declarations, and Release and Restore drop and recreate them, reopening
 * only a module that was open.
 */
#include "gfx/core/d3d9/im3d.h"

#include <cstring>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/im2d.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/pipeline.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

constexpr DWORD kIm3DIndexUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;  // 0x208
constexpr UINT kIm3DFullStride = sizeof(GfxIm3DVertex);

// Layout of the caller's own 36-byte vertices, needed when the UP calls draw them from user
// memory.
const D3DVERTEXELEMENT9 kIm3DFullElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};
// Must match Im3DTexturedVertex. The normal can be left out because SetSubmitState turns lighting
// off.
const D3DVERTEXELEMENT9 kIm3DTexturedElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};
const D3DVERTEXELEMENT9 kIm3DPlainElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

// Stream layouts written from a 36-byte vertex: position and colour, plus the
// texture coordinate when textured.
struct Im3DTexturedVertex {
  float x, y, z;
  std::uint32_t colour;
  float u, v;
};
struct Im3DPlainVertex {
  float x, y, z;
  std::uint32_t colour;
};
static_assert(sizeof(Im3DTexturedVertex) == 24 && sizeof(Im3DPlainVertex) == 16, "stream strides");

// All zero means closed. m_u32NextIndex is the first unused index in the buffer, except between
// CopyIndices and the draw, when it marks the start of the indices just copied.
struct Im3DModule {
  IDirect3DIndexBuffer9* m_pIndexBuffer;
  std::uint32_t m_u32NextIndex;
  IDirect3DVertexDeclaration9* m_pFull;
  IDirect3DVertexDeclaration9* m_pTextured;
  IDirect3DVertexDeclaration9* m_pPlain;
  const GfxIm3DBatch* m_pBatch;  // kept by the instance node
};

Im3DModule g_im3d;
// Carries the open state from GfxD3D9Im3DRelease to GfxD3D9Im3DRestore, because closing clears
// g_im3d.
bool g_bIm3DReleasedOpen = false;

IDirect3DDevice9* Im3DDevice() { return g_GfxD3D9Driver.m_pDevice; }

// Point lists have no entry here, so SubmitBody refuses such a batch before it changes any state.
bool Im3DDeviceType(std::int32_t type, D3DPRIMITIVETYPE* out) {
  static constexpr D3DPRIMITIVETYPE kTypes[] = {D3DPT_LINELIST, D3DPT_LINESTRIP, D3DPT_TRIANGLELIST,
                                                D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN};
  if (type < kGfxPrimitiveLineList || type > kGfxPrimitiveTriFan) return false;
  *out = kTypes[type - 1];
  return true;
}

void WriteVertex(void* out, bool textured, const GfxIm3DVertex& v) {
  if (textured) {
    *static_cast<Im3DTexturedVertex*>(out) = {v.m_Position.x, v.m_Position.y, v.m_Position.z, v.m_u32Colour, v.m_fU,
                                              v.m_fV};
  } else {
    *static_cast<Im3DPlainVertex*>(out) = {v.m_Position.x, v.m_Position.y, v.m_Position.z, v.m_u32Colour};
  }
}

// Writes count vertices (vertices[indices[k]] when indices are given) into a
// dynamic buffer and binds it as stream 0.
bool WriteStream(const GfxIm3DBatch& batch, const std::uint16_t* indices, std::uint32_t count, bool textured,
                 std::uint32_t* base) {
  // The stride has to agree with the declaration that SetSubmitState chooses; both follow the same
  // textured flag, giving 24 or 16 bytes.
  const std::uint32_t stride = textured ? sizeof(Im3DTexturedVertex) : sizeof(Im3DPlainVertex);
  IDirect3DVertexBuffer9* buffer = nullptr;
  void* pointer = nullptr;
  if (!GfxD3D9DynamicVertexBufferLock(stride, count, &buffer, &pointer, base)) {
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(pointer);
  for (std::uint32_t k = 0; k < count; ++k)
    WriteVertex(out + static_cast<std::size_t>(k) * stride, textured, batch.m_pVertices[indices ? indices[k] : k]);
  if (!GfxD3D9VertexBufferUnlock(buffer)) return false;
  GfxD3D9SetStreamSource(0, buffer, 0, stride);
  return true;
}

// count must not exceed kGfxD3D9Im3DMaxIndices, which SubmitIndexed checks first. On success
// m_u32NextIndex is where these indices begin; the caller draws from there and only then advances
// it.
bool CopyIndices(const std::uint16_t* indices, std::uint32_t count) {
  void* pointer = nullptr;
  HRESULT hr;
  // Indices that fit, up to filling the buffer exactly, go behind the earlier ones, which draws in
  // progress may still read. Otherwise the contents are discarded and writing starts at 0.
  if (g_im3d.m_u32NextIndex + count < kGfxD3D9Im3DMaxIndices + 1) {
    hr = g_im3d.m_pIndexBuffer->Lock(g_im3d.m_u32NextIndex * 2, count * 2, &pointer, D3DLOCK_NOOVERWRITE);
  } else {
    hr = g_im3d.m_pIndexBuffer->Lock(0, count * 2, &pointer, D3DLOCK_DISCARD);
    g_im3d.m_u32NextIndex = 0;
  }
  if (FAILED(hr)) return false;
  std::memcpy(pointer, indices, static_cast<std::size_t>(count) * 2);
  return SUCCEEDED(g_im3d.m_pIndexBuffer->Unlock());
}

void SetSubmitState(const GfxIm3DBatch& batch, bool textured) {
  // Blending is switched on unless the batch carries kGfxIm3DAllOpaque.
  GfxD3D9SetAlphaBlendEnable((batch.m_u32Flags & kGfxIm3DAllOpaque) == 0);
  GfxD3D9Im3DRenderHook(&batch);
  GfxSetRenderStateCached(D3DRS_LIGHTING, 0);
  GfxSetRenderStateCached(D3DRS_NORMALIZENORMALS, 0);
  GfxSetRenderStateCached(D3DRS_CLIPPING, (batch.m_u32Flags & kGfxIm3DNoClip) ? 0 : 1);
  GfxD3D9SetImmediateStageZero();
  GfxD3D9SetVertexDeclaration(textured ? g_im3d.m_pTextured : g_im3d.m_pPlain);
}

// Tries up to three ways: expanded vertices without indices, packed vertices with the index
// buffer, and the caller's arrays through DrawIndexedPrimitiveUP. The primitive count comes from
// the indices in each case, so 6 indices of a triangle list give 2 triangles.
bool SubmitIndexed(const GfxIm3DBatch& batch, D3DPRIMITIVETYPE deviceType, bool textured) {
  IDirect3DDevice9* device = Im3DDevice();
  const std::uint32_t n = batch.m_u16NumVertices;
  const auto m = static_cast<std::uint32_t>(batch.m_i32NumIndices);
  const std::uint32_t primitives = GfxD3D9PrimitiveCount(batch.m_i32PrimitiveType, m);
  std::uint32_t base = 0;
  // Expanding costs no extra vertices when there are at least as many vertices as indices. A quad
  // of 4 vertices and 6 indices does not qualify and goes on to the index buffer.
  if (n >= m && m <= kGfxD3D9Im3DExpandedIndices) {
    if (!WriteStream(batch, batch.m_pIndices, m, textured, &base)) return false;
    GfxD3D9FlushRenderStates();
    return SUCCEEDED(device->DrawPrimitive(deviceType, base, primitives));
  }
  // The order of the tests matters: vertices are written only once the index buffer exists and the
  // indices are known to fit. If either write fails, control falls through to the draw from user
  // memory.
  if (g_im3d.m_pIndexBuffer && m <= kGfxD3D9Im3DMaxIndices && WriteStream(batch, nullptr, n, textured, &base) &&
      CopyIndices(batch.m_pIndices, m)) {
    GfxD3D9SetIndices(g_im3d.m_pIndexBuffer);
    GfxD3D9FlushRenderStates();
    const bool ok = SUCCEEDED(
        device->DrawIndexedPrimitive(deviceType, static_cast<INT>(base), 0, n, g_im3d.m_u32NextIndex, primitives));
    g_im3d.m_u32NextIndex += m;
    return ok;
  }
  // The UP draw reads the caller's 36-byte vertices, so the packed declaration set by
  // SetSubmitState has to be replaced by the full one.
  GfxD3D9SetVertexDeclaration(g_im3d.m_pFull);
  GfxD3D9SetIndices(nullptr);
  GfxD3D9FlushRenderStates();
  const bool ok = SUCCEEDED(device->DrawIndexedPrimitiveUP(deviceType, 0, n, primitives, batch.m_pIndices,
                                                           D3DFMT_INDEX16, batch.m_pVertices, kIm3DFullStride));
  // Direct3D leaves stream 0 unset after a UP draw. Noting that keeps the recorded binding in step
  // with the device, so that a later bind of the same buffer is not mistaken for a repeat.
  GfxD3D9NoteStreamSource(0, nullptr, 0, 0);
  return ok;
}

// Draws the vertices in order from a dynamic buffer. If the write or the draw fails, the same
// vertices are drawn from the caller's memory with the full declaration.
bool SubmitPlain(const GfxIm3DBatch& batch, D3DPRIMITIVETYPE deviceType, bool textured) {
  IDirect3DDevice9* device = Im3DDevice();
  const std::uint32_t n = batch.m_u16NumVertices;
  const std::uint32_t primitives = GfxD3D9PrimitiveCount(batch.m_i32PrimitiveType, n);
  std::uint32_t base = 0;
  if (WriteStream(batch, nullptr, n, textured, &base)) {
    GfxD3D9FlushRenderStates();
    if (SUCCEEDED(device->DrawPrimitive(deviceType, base, primitives))) return true;
  }
  GfxD3D9SetVertexDeclaration(g_im3d.m_pFull);
  GfxD3D9FlushRenderStates();
  const bool ok = SUCCEEDED(device->DrawPrimitiveUP(deviceType, primitives, batch.m_pVertices, kIm3DFullStride));
  GfxD3D9NoteStreamSource(0, nullptr, 0, 0);
  return ok;
}

// Only the pointer is kept, so the batch and its arrays must stay valid until the submit node has
// run. Without params or data the stored batch becomes null and the node returns 0, which also
// stops a later submit from drawing an older batch.
std::int32_t InstanceBody(GfxPipelineNode*, const GfxPipelineNodeParam* params) {
  GfxD3D9DeviceLockGuard lock;
  g_im3d.m_pBatch = params ? static_cast<const GfxIm3DBatch*>(params->m_pData) : nullptr;
  return g_im3d.m_pBatch != nullptr ? 1 : 0;
}

std::int32_t SubmitBody(GfxPipelineNode*, const GfxPipelineNodeParam*) {
  GfxD3D9DeviceLockGuard lock;
  const GfxIm3DBatch* batch = g_im3d.m_pBatch;
  if (batch == nullptr || Im3DDevice() == nullptr || g_im3d.m_pFull == nullptr) return 0;
  D3DPRIMITIVETYPE deviceType;
  if (!Im3DDeviceType(batch->m_i32PrimitiveType, &deviceType)) return 0;
  const bool textured = (batch->m_u32Flags & kGfxIm3DTextured) != 0;
  SetSubmitState(*batch, textured);
  // An empty batch counts as success, and the states and world matrix set above stay in effect.
  if (batch->m_u16NumVertices == 0 || batch->m_pVertices == nullptr) return 1;
  if (batch->m_pIndices && batch->m_i32NumIndices > 0) {
    // An index past the batch would read outside the caller's vertices.
    for (std::int32_t i = 0; i < batch->m_i32NumIndices; ++i)
      if (batch->m_pIndices[i] >= batch->m_u16NumVertices) return 0;
  }
  const bool ok = batch->m_pIndices && batch->m_i32NumIndices > 0 ? SubmitIndexed(*batch, deviceType, textured)
                                                                  : SubmitPlain(*batch, deviceType, textured);
  // Reached after failed draws too. The returns between SetSubmitState and here can skip this
  // because GfxD3D9Im3DRenderHook has already set both shaders to null.
  GfxD3D9SetVertexShader(nullptr);
  GfxD3D9SetPixelShader(nullptr);
  return ok ? 1 : 0;
}

// Only the name and the body are filled in; the remaining fields are null or zero, as in the
// submit node below.
GfxNodeDefinition g_InstanceNode = {"ImmInstance", InstanceBody, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,       0,            nullptr, nullptr, 0,       nullptr, 0,
                                    0,             0};
GfxNodeDefinition g_SubmitNode = {"nodeD3D9SubmitNoLight", SubmitBody, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr,                 0,          nullptr, nullptr, 0,       nullptr, 0,
                                  0,                       0};

bool OpenForModule() { return GfxD3D9Im3DOpen(); }
// Clearing the flag first means that a restore after this close does not open the module again.
void CloseForModule() {
  GfxD3D9DeviceLockGuard lock;
  g_bIm3DReleasedOpen = false;
  GfxD3D9Im3DClose();
}

const GfxIm3DDevice kIm3DDevice = {GfxD3D9Im3DGetInstanceNode, GfxD3D9Im3DGetSubmitNode, OpenForModule,
                                   CloseForModule};

}  // namespace

// Closes first, so opening twice does not leak the earlier objects, and index writing starts again
// at 0. If one creation fails, everything made so far is released, so the module is never left
// half open.
bool GfxD3D9Im3DOpen() {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = Im3DDevice();
  GfxD3D9Im3DClose();
  if (device == nullptr) return false;
  // Decides the memory pool of the index buffer: the default pool with hardware transform and
  // lighting, system memory otherwise.
  const bool hardwareTnl = (g_GfxD3D9Driver.m_Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
  if (FAILED(device->CreateIndexBuffer(kGfxD3D9Im3DMaxIndices * 2, kIm3DIndexUsage, D3DFMT_INDEX16,
                                       hardwareTnl ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM, &g_im3d.m_pIndexBuffer,
                                       nullptr)) ||
      FAILED(device->CreateVertexDeclaration(kIm3DFullElements, &g_im3d.m_pFull)) ||
      FAILED(device->CreateVertexDeclaration(kIm3DTexturedElements, &g_im3d.m_pTextured)) ||
      FAILED(device->CreateVertexDeclaration(kIm3DPlainElements, &g_im3d.m_pPlain))) {
    GfxD3D9Im3DClose();
    return false;
  }
  return true;
}

// Also forgets the current batch, so the instance node has to run again before the next submit.
void GfxD3D9Im3DClose() {
  GfxD3D9DeviceLockGuard lock;
  if (g_im3d.m_pIndexBuffer) g_im3d.m_pIndexBuffer->Release();
  if (g_im3d.m_pFull) g_im3d.m_pFull->Release();
  if (g_im3d.m_pTextured) g_im3d.m_pTextured->Release();
  if (g_im3d.m_pPlain) g_im3d.m_pPlain->Release();
  g_im3d = Im3DModule{};
}

// The open state must be read before the close clears it. Calls should pair with
// GfxD3D9Im3DRestore: a second release in a row would find the module closed and record that
// instead.
void GfxD3D9Im3DRelease() {
  GfxD3D9DeviceLockGuard lock;
  g_bIm3DReleasedOpen = g_im3d.m_pFull != nullptr;
  GfxD3D9Im3DClose();
}

// Returns true when the module was not open at release, since there is nothing to bring back.
// Otherwise the result is that of GfxD3D9Im3DOpen.
bool GfxD3D9Im3DRestore() {
  GfxD3D9DeviceLockGuard lock;
  if (!g_bIm3DReleasedOpen) return true;
  g_bIm3DReleasedOpen = false;
  return GfxD3D9Im3DOpen();
}

GfxNodeDefinition* GfxD3D9Im3DGetInstanceNode() { return &g_InstanceNode; }
GfxNodeDefinition* GfxD3D9Im3DGetSubmitNode() { return &g_SubmitNode; }
const GfxIm3DDevice* GfxD3D9Im3DDevice() { return &kIm3DDevice; }

// Runs for every submitted batch, so the matrix and the null shaders do not depend on what was
// drawn before.
void GfxD3D9Im3DRenderHook(const GfxIm3DBatch* batch) {
  GfxD3D9SetWorldMatrix(batch ? batch->m_pMatrix : nullptr);
  GfxD3D9SetVertexShader(nullptr);
  GfxD3D9SetPixelShader(nullptr);
}

std::uint32_t GfxD3D9Im3DGetNextIndex() {
  GfxD3D9DeviceLockGuard lock;
  return g_im3d.m_u32NextIndex;
}
