// The Direct3D 9 side of particle tanks: instancing into the dynamic vertex
// ring, the draw with its render states, and the shared quad index buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_quads.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

// Draws particle tanks with Direct3D 9 in two steps that share the state in g_ptankD3D9. The
// instance step writes the particles into a dynamic vertex-buffer lock and records the buffer,
// first vertex, stride and vertex format; the render step draws from that record, so it must
// follow the instancing of the same tank with the same count. A failed instancing leaves the
// recorded buffer null, and render then draws nothing. Quad tanks also need the shared index
// buffer, which must have been made before render; point sprites do without it.
constexpr const char* kPTankDrawLogCategory = "gfx.ptank";

// 16-bit indices reach 65,536 vertices: 16,383 quads a call.
constexpr std::int32_t kPTankMaxIndexedQuads = 16383;
// One point-list call draws at most this many points.
constexpr std::int32_t kPTankMaxSpritesPerCall = 65535;

// One record serves every tank, so each instancing overwrites the one before. The index buffer is
// owned here and released by GfxParticleTankD3D9ReleaseIndices; the vertex-buffer pointer is
// stored without taking a reference.
struct PTankD3D9State {
  IDirect3DIndexBuffer9* m_pQuadIndices = nullptr;
  std::int32_t m_i32QuadIndexCount = 0;
  // The last instancing: its buffer, first vertex and vertex stride.
  IDirect3DVertexBuffer9* m_pVertexBuffer = nullptr;
  // Counted in vertices, not bytes: the stream is bound at offset 0 and this value goes to the
  // draw call.
  std::uint32_t m_u32BaseVertex = 0;
  std::uint32_t m_u32Stride = 0;
  std::uint32_t m_u32Fvf = 0;
};
PTankD3D9State g_ptankD3D9;

// Only the first material of the geometry is used. Null means no geometry or an empty material
// list, and both steps then return without drawing.
GfxMaterial* PTankMaterial(const GfxAtomic* atomic) {
  const GfxGeometry* geometry = atomic->m_pGeometry;
  if (geometry == nullptr || geometry->m_MatList.m_i32NumMaterials <= 0) return nullptr;
  return geometry->m_MatList.m_ppMaterials[0];
}

// Colour and alpha get the same operation. With D3DTOP_SELECTARG2 the texture argument is ignored,
// so an untextured tank shows arg2 alone.
void PTankStage0(std::uint32_t op, std::uint32_t arg2) {
  GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, op);
  GfxSetTextureStageStateCached(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  GfxSetTextureStageStateCached(0, D3DTSS_COLORARG2, arg2);
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAOP, op);
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  GfxSetTextureStageStateCached(0, D3DTSS_ALPHAARG2, arg2);
}

// Direct3D takes float render states as the raw bits in a 32-bit word, so a numeric cast would be
// wrong: 0.5f must arrive as 0x3F000000, not as 0.
std::uint32_t PTankFloatBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Packs to A8R8G8B8: alpha 255, red 255, green 128, blue 0 gives 0xFFFF8000. The casts come before
// the shifts because an alpha of 128 or more shifted by 24 would overflow a signed int.
std::uint32_t PTankColourWord(const GfxRGBA& colour) {
  return static_cast<std::uint32_t>(colour.m_u8Alpha) << 24 | static_cast<std::uint32_t>(colour.m_u8Red) << 16 |
         static_cast<std::uint32_t>(colour.m_u8Green) << 8 | colour.m_u8Blue;
}

}  // namespace

bool GfxParticleTankD3D9EnsureIndices(std::int32_t maxParticles) {
  // Quads past the first 16,383 are drawn by moving the base vertex, so
  // the buffer never needs more; maximum x 6 would wrap 16-bit indices.
  const std::int32_t quads = std::min(maxParticles, kPTankMaxIndexedQuads);
  // Six indices make the two triangles of a quad: 100 particles need 600, and 20,000 are capped at
  // 16,383 quads, or 98,298 indices.
  const std::int32_t needed = quads * 6;
  GfxD3D9DeviceLockGuard lock;
  // The buffer only grows; a smaller tank reuses the larger one.
  if (g_ptankD3D9.m_pQuadIndices != nullptr && g_ptankD3D9.m_i32QuadIndexCount >= needed) return true;
  // This call takes the device lock again while it is held here, so the guard has to be
  // re-entrant. It also clears the recorded vertex buffer, so growing between a tank's instancing
  // and its render would cancel that draw.
  GfxParticleTankD3D9ReleaseIndices();
  IDirect3DIndexBuffer9* buffer = nullptr;
  if (!GfxD3D9CreateIndexBuffer(static_cast<std::uint32_t>(needed), &buffer) || buffer == nullptr) {
    PC_LOG(Warn, kPTankDrawLogCategory, "quad index buffer of %d indices could not be made", needed);
    return false;
  }
  void* data = nullptr;
  if (FAILED(buffer->Lock(0, 0, &data, 0)) || data == nullptr) {
    buffer->Release();
    return false;
  }
  auto* indices = static_cast<std::uint16_t*>(data);
  // The largest buffer addresses vertices up to 16,383 x 4 - 1 = 65,531, which still fits the
  // 16-bit index.
  for (std::int32_t i = 0; i < needed; ++i) indices[i] = GfxPTankQuadIndex(static_cast<std::uint32_t>(i));
  buffer->Unlock();
  // Stored only once filled, so a failed creation or lock leaves no half-written buffer for render
  // to find.
  g_ptankD3D9.m_pQuadIndices = buffer;
  g_ptankD3D9.m_i32QuadIndexCount = needed;
  return true;
}

void GfxParticleTankD3D9ReleaseIndices() {
  GfxD3D9DeviceLockGuard lock;
  if (g_ptankD3D9.m_pQuadIndices != nullptr) {
    // The buffer is unbound before its release so that the device does not go on using it; without
    // a device there is nothing to unbind.
    if (GfxD3D9GetDriver()->m_pDevice != nullptr) GfxD3D9SetIndices(nullptr);
    g_ptankD3D9.m_pQuadIndices->Release();
  }
  g_ptankD3D9.m_pQuadIndices = nullptr;
  g_ptankD3D9.m_i32QuadIndexCount = 0;
  g_ptankD3D9.m_pVertexBuffer = nullptr;
}

std::int32_t GfxParticleTankD3D9IndexCount() { return g_ptankD3D9.m_i32QuadIndexCount; }

std::int32_t GfxParticleTankD3D9Instance(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t count,
                                         std::uint32_t /*updateFlags*/) {
  // Every particle is rewritten at each render, so the update flags change
  // nothing in what is written.
  g_ptankD3D9.m_pVertexBuffer = nullptr;
  GfxGeometry* geometry = atomic->m_pGeometry;
  const GfxMaterial* material = PTankMaterial(atomic);
  if (geometry == nullptr || material == nullptr || count <= 0) return 0;
  const bool sprites = tank->m_i32UsePointSprites != 0;
  // Sprite vertices carry no texture coordinates, so the flag is cleared for them even when the
  // material has a texture. The flag stays on the geometry: the quad layout below reads it, and
  // render passes it on with the material lighting.
  if (sprites || material->m_pTexture == nullptr) {
    geometry->m_u32Flags &= ~kGfxGeometryTextured;
  } else {
    geometry->m_u32Flags |= kGfxGeometryTextured;
  }

  std::uint32_t stride = 0;
  // The format is built from the layout, where a negative offset means the field is absent.
  // Direct3D expects the fields in the order position, normal, point size, diffuse, texture
  // coordinates, so the layouts must keep that order.
  std::uint32_t fvf = D3DFVF_XYZ;
  GfxPTankQuadLayout quads{};
  GfxPTankSpriteLayout spriteLayout{};
  if (sprites) {
    spriteLayout = GfxPTankGetSpriteLayout(tank);
    stride = static_cast<std::uint32_t>(spriteLayout.m_i32Stride);
    if (spriteLayout.m_i32Normal >= 0) fvf |= D3DFVF_NORMAL;
    if (spriteLayout.m_i32Size >= 0) fvf |= D3DFVF_PSIZE;
    if (spriteLayout.m_i32Colour >= 0) fvf |= D3DFVF_DIFFUSE;
  } else {
    quads = GfxPTankGetQuadLayout(tank, (geometry->m_u32Flags & kGfxGeometryTextured) != 0);
    stride = static_cast<std::uint32_t>(quads.m_i32Stride);
    if (quads.m_i32Normal >= 0) fvf |= D3DFVF_NORMAL;
    if (quads.m_i32Colour >= 0) fvf |= D3DFVF_DIFFUSE;
    if (quads.m_i32TexCoord >= 0) fvf |= D3DFVF_TEX1;
  }

  GfxV3d right{-1.0f, 0.0f, 0.0f};
  GfxV3d up{0.0f, 1.0f, 0.0f};
  if (!sprites) {
    // Without a current camera or a camera frame, the quads are built from the world X and Y axes.
    GfxV3d cameraRight{1.0f, 0.0f, 0.0f};
    GfxV3d cameraUp{0.0f, 1.0f, 0.0f};
    const GfxCamera* camera = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentCamera : nullptr;
    if (camera != nullptr && GfxCameraGetFrame(camera) != nullptr) {
      const GfxMatrix* view = GfxFrameGetWorldMatrix(GfxCameraGetFrame(camera));
      cameraRight = view->right;
      cameraUp = view->up;
    }
    GfxPTankGetQuadAxes(tank, cameraRight, cameraUp, &right, &up);
  }

  // A sprite is one vertex and a quad four, so 100 particles take 100 or 400 vertices.
  const std::uint32_t vertices = static_cast<std::uint32_t>(count) * (sprites ? 1u : 4u);
  IDirect3DVertexBuffer9* buffer = nullptr;
  void* data = nullptr;
  std::uint32_t base = 0;
  if (!GfxD3D9DynamicVertexBufferLock(stride, vertices, &buffer, &data, &base) || data == nullptr) {
    // The frame's particles stay undrawn.
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(data);
  if (sprites) {
    GfxPTankWriteSprites(tank, count, spriteLayout, out);
  } else {
    GfxPTankWriteQuads(tank, count, right, up, quads, out);
  }
  GfxD3D9VertexBufferUnlock(buffer);
  g_ptankD3D9.m_pVertexBuffer = buffer;
  g_ptankD3D9.m_u32BaseVertex = base;
  g_ptankD3D9.m_u32Stride = stride;
  g_ptankD3D9.m_u32Fvf = fvf;
  return 1;
}

// Answers 0 whether or not anything was drawn, so the result cannot be used as a success test. The
// count is not checked against the instanced one; a larger count would draw vertices that
// instancing never wrote.
std::int32_t GfxParticleTankD3D9Render(GfxAtomic* atomic, GfxParticleTankInfo* tank, std::int32_t count) {
  IDirect3DVertexBuffer9* buffer = g_ptankD3D9.m_pVertexBuffer;
  const GfxGeometry* geometry = atomic->m_pGeometry;
  const GfxMaterial* material = PTankMaterial(atomic);
  if (buffer == nullptr || geometry == nullptr || material == nullptr || count <= 0) return 0;
  const bool sprites = tank->m_i32UsePointSprites != 0;
  if (!sprites && g_ptankD3D9.m_pQuadIndices == nullptr) return 0;
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  // Lighting first, outside the device lock: it reads the world's lights.
  GfxD3D9AtomicLightingCallback(atomic);
  GfxD3D9DeviceLockGuard deviceLock;
  GfxD3D9SetWorldMatrix(nullptr);
  // Null shaders select the fixed-function pipeline, which the texture stages, vertex format and
  // lighting states below depend on.
  GfxD3D9SetVertexShader(nullptr);
  GfxD3D9SetPixelShader(nullptr);

  std::uint32_t lighting = 0;
  std::uint32_t shadeMode = 0;
  // Read after the lighting callback, so the choice of colour source below follows the state it
  // left.
  GfxGetRenderStateCached(D3DRS_LIGHTING, &lighting);
  GfxGetRenderStateCached(D3DRS_SHADEMODE, &shadeMode);
  GfxSetRenderStateCached(D3DRS_NORMALIZENORMALS, 0);

  // Point sprites take the texture with coordinates the device generates.
  const GfxTexture* texture = material->m_pTexture;
  const std::uint32_t op = texture != nullptr ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
  const bool vertexColours = (g_ptankD3D9.m_u32Fvf & D3DFVF_DIFFUSE) != 0;
  // Three colour sources: lit tanks use the lighting result, unlit tanks with a diffuse field use
  // the vertex colour, and the rest use the tank's constant colour through the texture factor.
  if (lighting != 0) {
    PTankStage0(op, D3DTA_DIFFUSE);
  } else if (vertexColours) {
    PTankStage0(op, D3DTA_DIFFUSE);
    if ((flags & (kGfxPTankVtxColour | kGfxPTankConstVtxColour)) == 0) {
      GfxSetRenderStateCached(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    }
  } else {
    GfxSetRenderStateCached(D3DRS_TEXTUREFACTOR, PTankColourWord(tank->m_Colour));
    GfxSetRenderStateCached(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    PTankStage0(op, D3DTA_TFACTOR);
  }

  GfxSetRenderStateCached(D3DRS_CLIPPING, 1);
  GfxD3D9SetFvf(g_ptankD3D9.m_u32Fvf);
  if (texture != nullptr) {
    const GfxD3D9TextureBinding binding{texture->m_pRaster, texture->m_u32Sampling};
    GfxD3D9SetTexture(&binding, 0);
  } else {
    GfxD3D9SetTexture(nullptr, 0);
  }

  std::int32_t savedSrc = 0;
  std::int32_t savedDst = 0;
  const bool vertexAlpha = tank->m_i32VertexAlpha != 0;
  // The blend factors are saved only when they are about to be replaced, and the same test guards
  // their restoring at the end. Vertex alpha is set in both branches, so the draw never inherits
  // it from an earlier one.
  if (vertexAlpha) {
    GfxD3D9GetRenderState(kGfxRenderStateSrcBlend, &savedSrc);
    GfxD3D9GetRenderState(kGfxRenderStateDestBlend, &savedDst);
    GfxD3D9SetRenderState(kGfxRenderStateSrcBlend, tank->m_i32SrcBlend);
    GfxD3D9SetRenderState(kGfxRenderStateDestBlend, tank->m_i32DstBlend);
    GfxD3D9SetRenderState(kGfxRenderStateVertexAlphaEnable, 1);
  } else {
    GfxD3D9SetRenderState(kGfxRenderStateVertexAlphaEnable, 0);
  }
  if (lighting != 0) {
    GfxD3D9SetMaterialLighting(&material->m_SurfaceProps, &material->m_Colour.m_u8Red, geometry->m_u32Flags);
  }
  GfxD3D9SetStreamSource(0, buffer, 0, g_ptankD3D9.m_u32Stride);

  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  if (sprites) {
    const float maxSize = GfxParticleTankGetMaxPointSize();
    GfxSetRenderStateCached(D3DRS_POINTSPRITEENABLE, 1);
    GfxSetRenderStateCached(D3DRS_POINTSCALEENABLE, 1);
    // This size applies to vertices without a point-size field; a size in the vertex takes
    // precedence.
    GfxSetRenderStateCached(D3DRS_POINTSIZE, PTankFloatBits(tank->m_afSize[0]));
    GfxSetRenderStateCached(D3DRS_POINTSIZE_MIN, PTankFloatBits(0.0f));
    GfxSetRenderStateCached(D3DRS_POINTSIZE_MAX, PTankFloatBits(maxSize));
    GfxSetRenderStateCached(D3DRS_POINTSCALE_A, PTankFloatBits(0.0f));
    GfxSetRenderStateCached(D3DRS_POINTSCALE_B, PTankFloatBits(0.0f));
    // With A and B at zero, the size on screen is viewport height x size x sqrt(1 / (0.5 x
    // distance squared)). It falls in proportion to distance: a point twice as far away is half as
    // large.
    GfxSetRenderStateCached(D3DRS_POINTSCALE_C, PTankFloatBits(0.5f));
    GfxD3D9FlushRenderStates();
    std::uint32_t base = g_ptankD3D9.m_u32BaseVertex;
    // Splits long lists: 100,000 points go out as 65,535 and then 34,465, with the first vertex
    // moved on by the number already drawn.
    for (std::int32_t left = count; left > 0 && device != nullptr;) {
      const std::int32_t points = std::min(left, kPTankMaxSpritesPerCall);
      device->DrawPrimitive(D3DPT_POINTLIST, base, static_cast<UINT>(points));
      base += static_cast<std::uint32_t>(points);
      left -= points;
    }
    GfxSetRenderStateCached(D3DRS_POINTSPRITEENABLE, 0);
    GfxSetRenderStateCached(D3DRS_POINTSCALEENABLE, 0);
  } else {
    GfxD3D9SetIndices(g_ptankD3D9.m_pQuadIndices);
    // Must stay after the last state change and before the draws, as in the sprite branch.
    GfxD3D9FlushRenderStates();
    if (device != nullptr) {
      // Each call starts again at index 0 and moves only the base vertex, so a call that follows
      // 16,383 quads has to begin 65,532 vertices further on.
      for (const GfxPTankDrawCall& call :
           GfxPTankPlanQuadDraws(static_cast<std::int32_t>(g_ptankD3D9.m_u32BaseVertex), count)) {
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, call.m_i32BaseVertex, 0,
                                     static_cast<UINT>(call.m_i32NumVertices), 0,
                                     static_cast<UINT>(call.m_i32PrimitiveCount));
      }
    }
  }

  GfxSetRenderStateCached(D3DRS_SHADEMODE, shadeMode);
  if (vertexAlpha) {
    GfxD3D9SetRenderState(kGfxRenderStateSrcBlend, savedSrc);
    GfxD3D9SetRenderState(kGfxRenderStateDestBlend, savedDst);
  }
  return 0;
}
