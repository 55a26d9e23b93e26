/*
 * Draws an instanced atomic or world sector through the Direct3D 9 fixed-function pipeline, after
 * choosing the lights for it. The two lighting callbacks set and queue lights and end in
 * GfxD3D9EnableLights, which leaves D3DRS_LIGHTING on or off. The default render callback reads
 * that state back to choose between lit, unlit and plain black drawing, so lighting has to run
 * first for the same object. It then binds the buffers once and walks the meshes, setting
 * blending, material and texture stages before GfxD3D9DrawMesh issues each draw.
 */
#include <cstddef>
#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/lights.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "platform/d3d9/d3d9.h"

namespace {

using namespace d3d9;

void Stage(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE state, std::uint32_t value) {
  GfxSetTextureStageStateCached(stage, state, value);
}

// Colour and alpha get the same operation and arguments; a caller that wants them to differ
// changes the alpha operation afterwards, as the silhouette path below does.
void StageOps(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2) {
  Stage(stage, D3DTSS_COLOROP, op);
  Stage(stage, D3DTSS_COLORARG1, arg1);
  Stage(stage, D3DTSS_COLORARG2, arg2);
  Stage(stage, D3DTSS_ALPHAOP, op);
  Stage(stage, D3DTSS_ALPHAARG1, arg1);
  Stage(stage, D3DTSS_ALPHAARG2, arg2);
}

void BindTexture(const GfxTexture* texture) {
  if (texture == nullptr) {
    GfxD3D9SetTexture(nullptr, 0);
    return;
  }
  const GfxD3D9TextureBinding binding{texture->m_pRaster, texture->m_u32Sampling};
  GfxD3D9SetTexture(&binding, 0);
}

// Either source of alpha is enough: a material alpha below 255, or a mesh marked with vertex
// alpha. The texture's alpha plays no part in this answer.
bool MaterialTranslucent(const GfxMaterial* material, const GfxD3D9InstancedMesh& mesh) {
  return material->m_Colour.m_u8Alpha < 255 || mesh.m_u32VertexAlpha != 0;
}

void SetAlphaBlend(bool on) {
  // Both sides are compared as booleans, so any nonzero state counts as on and the setter runs
  // only on a real change.
  if ((GfxD3D9GetAlphaBlendEnable() != 0) != on) GfxD3D9SetAlphaBlendEnable(on ? 1 : 0);
}

}  // namespace

// With no engine globals, no current camera or another type value, inside stays false and clipping
// is left on, which draws correctly wherever the object lies. The type decides the cast of object,
// so the two must match.
void GfxD3D9SetClipping(void* object, std::int32_t type) {
  const GfxCamera* camera = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentCamera : nullptr;
  bool inside = false;
  if (camera != nullptr) {
    if (type == kGfxD3D9ObjectAtomic) {
      inside = GfxCameraSphereInFrustum(camera, GfxAtomicGetWorldBoundingSphere(static_cast<GfxAtomic*>(object)));
    } else if (type == kGfxD3D9ObjectWorldSector) {
      inside = GfxCameraBoxInFrustum(camera, &static_cast<GfxWorldSector*>(object)->m_BoundingBox);
    }
  }
  GfxSetRenderStateCached(D3DRS_CLIPPING, inside ? 0 : 1);
}

void GfxD3D9SetInstancedBuffers(const GfxD3D9InstancedHeader* header) {
  // Without an index buffer the earlier one stays bound; GfxD3D9DrawMesh then takes the
  // DrawPrimitive path, which reads no indices.
  if (header->m_pIndexBuffer != nullptr) GfxD3D9SetIndices(header->m_pIndexBuffer);
  GfxD3D9VertexStream streams[2] = {};
  for (int s = 0; s < 2; ++s) {
    streams[s].m_pVertexBuffer = header->m_Streams[s].m_pVertexBuffer;
    streams[s].m_u32Offset = header->m_Streams[s].m_u32Offset;
    streams[s].m_u32Stride = header->m_Streams[s].m_u32Stride;
  }
  GfxD3D9SetStreams(streams, header->m_u32UseOffsets != 0);
  GfxD3D9SetVertexDeclaration(header->m_pVertexDeclaration);
}

void GfxD3D9DrawMesh(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh) {
  // Direct3D 9 rejects a draw of zero primitives, so an empty mesh ends here before the lock is
  // taken.
  if (mesh->m_u32NumPrimitives == 0) return;
  GfxD3D9DeviceLockGuard lock;
  // Cached render and stage states have to reach the device before the draw call, or the mesh
  // would be drawn with those of an earlier one.
  GfxD3D9FlushRenderStates();
  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  if (device == nullptr) return;
  const auto type = static_cast<D3DPRIMITIVETYPE>(header->m_u32PrimType);
  if (header->m_pIndexBuffer != nullptr) {
    // The base index is added to each index, so the vertex range given here, 0 to the vertex
    // count, is relative to it. Without indices the same field serves as the first vertex.
    device->DrawIndexedPrimitive(type, static_cast<INT>(mesh->m_u32BaseIndex), 0, mesh->m_u32NumVertices,
                                 mesh->m_u32StartIndex, mesh->m_u32NumPrimitives);
  } else {
    device->DrawPrimitive(type, mesh->m_u32BaseIndex, mesh->m_u32NumPrimitives);
  }
}

void GfxD3D9DefaultRenderCallback(GfxResEntry* data, void* object, std::int32_t type, std::uint32_t flags) {
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  // Transform and lighting are the device's: a vertex shader left bound by a
  // node drawn before (a skin or material-effect shader) would place these
  // vertices by its own constants, most of them off the screen.
  GfxD3D9SetVertexShader(nullptr);
  GfxD3D9SetPixelShader(nullptr);
  GfxD3D9SetClipping(object, type);
  GfxD3D9SetInstancedBuffers(header);
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  const bool textured = (flags & (kGfxGeometryTextured | kGfxGeometryTextured2)) != 0;
  std::uint32_t lighting = 0;
  // This is the state GfxD3D9EnableLights left for the object, not a property of the geometry.
  GfxGetRenderStateCached(D3DRS_LIGHTING, &lighting);

  if (lighting == 0 && (flags & kGfxGeometryPrelit) == 0) {
    // Unlit without colours: an opaque black silhouette, through the alpha
    // of the texture where it has some.
    std::uint32_t dither = 0, shade = 0;
    // Dithering and shade mode are saved because this path changes them and later objects rely on
    // them; both are put back after the loop.
    GfxGetRenderStateCached(D3DRS_DITHERENABLE, &dither);
    GfxGetRenderStateCached(D3DRS_SHADEMODE, &shade);
    SetAlphaBlend(false);
    GfxSetRenderStateCached(D3DRS_TEXTUREFACTOR, 0xFF000000u);
    GfxSetRenderStateCached(D3DRS_DITHERENABLE, 0);
    GfxSetRenderStateCached(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // SELECTARG2 takes the factor for colour and alpha alike, giving opaque black. The texture is
    // already argument 1, so changing only the alpha operation to MODULATE brings its alpha in: a
    // texel alpha of 128 times the factor's 255 stays 128.
    StageOps(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR);
    BindTexture(nullptr);
    // Remembers whether the stage is in its MODULATE form, so the operation changes only where
    // meshes with and without texture alpha meet.
    bool alphaTexture = false;
    for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
      const GfxTexture* texture = meshes[m].m_pMaterial->m_pTexture;
      const bool withAlpha = textured && texture != nullptr && GfxD3D9TextureHasAlpha(texture) != 0;
      if (withAlpha) {
        BindTexture(texture);
        if (!alphaTexture) Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        alphaTexture = true;
      } else if (alphaTexture) {
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        BindTexture(nullptr);
        alphaTexture = false;
      }
      GfxD3D9DrawMesh(header, &meshes[m]);
    }
    GfxSetRenderStateCached(D3DRS_DITHERENABLE, dither);
    GfxSetRenderStateCached(D3DRS_SHADEMODE, shade);
    return;
  }

  // The start value -1 equals none of the combinations 0 to 3, so the first mesh sets the stages
  // whatever the previous object left in them.
  int previous = -1;  // texture << 1 | factor of the previous mesh
  bool stage1 = false;
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    const GfxD3D9InstancedMesh& mesh = meshes[m];
    const GfxMaterial* material = mesh.m_pMaterial;
    SetAlphaBlend(MaterialTranslucent(material, mesh));
    bool factor = false;
    std::uint32_t colour = 0;
    // Copying the four channels into one word lets a single comparison find opaque white, which is
    // 0xFFFFFFFF in any byte order. Multiplying by white changes nothing, so such a material needs
    // no factor.
    std::memcpy(&colour, &material->m_Colour, sizeof(colour));
    if (lighting != 0) {
      // A lit mesh hands its material colour to the lighting setup, so factor stays false and the
      // colour is not applied a second time.
      GfxD3D9SetMaterialLighting(&material->m_SurfaceProps, &material->m_Colour.m_u8Red, flags);
    } else if ((flags & kGfxGeometryModulateMaterialColour) != 0 && colour != 0xFFFFFFFFu) {
      const GfxRGBA& c = material->m_Colour;
      // D3DCOLOR order is alpha, red, green, blue from the top byte: alpha 128, red 255, green 0,
      // blue 64 gives 0x80FF0040.
      GfxSetRenderStateCached(D3DRS_TEXTUREFACTOR, static_cast<std::uint32_t>(c.m_u8Alpha) << 24 |
                                                       static_cast<std::uint32_t>(c.m_u8Red) << 16 |
                                                       static_cast<std::uint32_t>(c.m_u8Green) << 8 | c.m_u8Blue);
      factor = true;
    }
    const bool texture = textured && material->m_pTexture != nullptr;
    BindTexture(texture ? material->m_pTexture : nullptr);
    const int combination = (texture ? 2 : 0) | (factor ? 1 : 0);
    // Only the stage layout is skipped for an equal combination; the texture and the factor's
    // value were already set above for this mesh.
    if (combination != previous) {
      if (texture) {
        StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      } else if (factor) {
        StageOps(0, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TFACTOR);
      } else {
        StageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
      }
      // Stage 0 has room for two arguments, texture and diffuse, so the factor needs a second
      // stage that multiplies the result so far.
      if (texture && factor) {
        StageOps(1, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TFACTOR);
        stage1 = true;
      } else if (stage1) {
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Stage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        stage1 = false;
      }
      previous = combination;
    }
    GfxD3D9DrawMesh(header, &mesh);
  }
  // A stage 1 left on would multiply the next object by this one's factor.
  if (stage1) {
    Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Stage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
}

// Without normals only the non-directional global lights count, summed as ambient; directional and
// local lights need a normal to shade by. Directional lights are queued before local ones, which
// matters when GfxD3D9EnableLights trims the queue.
void GfxD3D9AtomicLightingCallback(void* object) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  const GfxGeometry* g = atomic->m_pGeometry;
  GfxWorld* world = GfxWorldGetCurrent();
  if ((g->m_u32Flags & kGfxGeometryLight) != 0 && world != nullptr) {
    const bool normals = (g->m_u32Flags & kGfxGeometryNormals) != 0;
    // The sum is shared by all objects, so it starts from black here or it would carry over the
    // previous object's lights.
    GfxD3D9AmbientLightColour[0] = 0.0f;
    GfxD3D9AmbientLightColour[1] = 0.0f;
    GfxD3D9AmbientLightColour[2] = 0.0f;
    GfxD3D9AmbientLightColour[3] = 1.0f;
    bool any = false;
    // The list is circular with the world's own link as its end, so an empty list stops at once.
    for (GfxLink* link = world->m_GlobalLights.m_pNext; link != &world->m_GlobalLights; link = link->m_pNext) {
      GfxLight* light = GfxLightFromWorldLink(link);
      if ((GfxLightGetFlags(light) & kGfxLightLightAtomics) == 0) continue;
      if (GfxLightGetType(light) != kGfxLightDirectional) {
        const GfxLightColour* c = GfxLightGetColour(light);
        GfxD3D9AmbientLightColour[0] += c->red;
        GfxD3D9AmbientLightColour[1] += c->green;
        GfxD3D9AmbientLightColour[2] += c->blue;
        any = true;
      } else if (normals) {
        GfxD3D9SetDirectionalLight(light);
        any = true;
      }
    }
    if (!any) GfxSetRenderStateCached(D3DRS_AMBIENT, 0);
    if (normals) {
      // The local lights of the sectors the atomic lies in, each taken once.
      GfxD3D9ForLocalLightsReaching(
          atomic, kGfxLightLightAtomics, [](GfxLight* light, void*) { GfxD3D9SetLocalLight(light); }, nullptr);
    }
  }
  // Called for unlit atomics too, since passing 0 is what switches off the lighting an earlier
  // object left on.
  GfxD3D9EnableLights((g->m_u32Flags & kGfxGeometryLight) != 0 && world != nullptr ? 1 : 0, kGfxD3D9ObjectAtomic);
}

// Unlike an atomic, a sector takes each matching light linked to it without a distance test, and
// the lit flag is read from the world rather than from a geometry.
void GfxD3D9WorldSectorLightingCallback(void* object) {
  auto* sector = static_cast<GfxWorldSector*>(object);
  GfxWorld* world = GfxWorldGetCurrent();
  const bool lit = world != nullptr && (world->m_u32Flags & kGfxGeometryLight) != 0;
  if (lit) {
    GfxD3D9SetGlobalLights(kGfxLightLightWorld);
    // A fresh number for this pass: a light stamped with it has been taken already and is skipped
    // if met again.
    const std::uint16_t frame = GfxLightNextLightFrame();
    for (GfxLink* link = sector->m_LightLinks.m_pNext; link != &sector->m_LightLinks; link = link->m_pNext) {
      // The cast relies on the link standing at the start of GfxLightSectorLink.
      GfxLight* light = reinterpret_cast<GfxLightSectorLink*>(link)->m_pLight;
      if (light->m_u16LightFrame == frame || (GfxLightGetFlags(light) & kGfxLightLightWorld) == 0) continue;
      light->m_u16LightFrame = frame;
      GfxD3D9SetLocalLight(light);
    }
  }
  GfxD3D9EnableLights(lit ? 1 : 0, kGfxD3D9ObjectWorldSector);
}
