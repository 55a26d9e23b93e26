// Skinned atomics drawn through generated vertex shaders: the descriptor,
// the transform, light and bone constants, and the per-mesh budget that
// drops lights when the bones would not fit the device's constants.
#include <algorithm>
#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"

namespace {

using namespace d3d9;

// Stands for "not uploaded yet" in the register caches, so the first comparison with a real
// register number differs and forces an upload.
constexpr std::uint8_t kSkinVSNoRegister = 255;

GfxSkinVSCaches g_SkinVSCaches{};
// The atomic being drawn: its instance and the palette its begin built.
GfxD3D9InstancedHeader* g_pSkinVSHeader = nullptr;
// Twelve floats per bone, that is three registers of four. The pointer comes from
// GfxSkinBuildPaletteVS, is replaced by the next begin and is not freed here.
const float* g_pSkinVSPalette = nullptr;
std::int32_t g_i32SkinVSPaletteCount = 0;

// Runs before an atomic's first mesh, since the cached values describe constants of the previous
// atomic. Surface factors of 1 stand for light constants that no material has scaled yet.
void SkinVSResetCaches() {
  g_SkinVSCaches = GfxSkinVSCaches{1.0f, 1.0f, kSkinVSNoRegister, kSkinVSNoRegister, kSkinVSNoRegister, 0};
}

// Uploads count bones' registers (three each) from the palette entry of
// firstBone to register at; nothing beyond the device's constants.
void SkinVSUploadBones(std::uint32_t at, std::uint32_t firstBone, std::uint32_t count) {
  const std::uint32_t limit = GfxSkinGetDeviceCaps().m_u32MaxConstants;
  if (g_pSkinVSPalette == nullptr || count == 0) return;
  // Tested before the subtraction below, which is unsigned and would wrap for a first bone past
  // the palette.
  if (firstBone >= static_cast<std::uint32_t>(g_i32SkinVSPaletteCount)) return;
  count = std::min(count, static_cast<std::uint32_t>(g_i32SkinVSPaletteCount) - firstBone);
  if (at >= limit) return;
  // Rounds down to whole bones: with a limit of 256 and at = 250, six registers are left and at
  // most two bones go up.
  count = std::min(count, (limit - at) / 3);
  if (count == 0) return;
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  if (device != nullptr) device->SetVertexShaderConstantF(at, g_pSkinVSPalette + 12 * firstBone, 3 * count);
}

// Uploads a list of bones, bone list[k] to base + 3 x slot(k), in runs of
// consecutive bone numbers and consecutive slots.
template <typename Slot>
void SkinVSUploadList(std::uint32_t base, const std::uint8_t* list, std::uint32_t count, Slot slot) {
  // With the list 2, 3, 4, 7 and slot(k) = k, the first run sends bones 2 to 4 to base in one
  // call, and the second sends bone 7 to base + 9. If slot(k) is the bone number instead, bone 7
  // lands at base + 21. Both the bones and their slots must be consecutive, because one call
  // copies a single contiguous block.
  std::uint32_t k = 0;
  while (k < count) {
    std::uint32_t n = 1;
    while (k + n < count && list[k + n] == list[k] + n && slot(k + n) == slot(k) + n) ++n;
    SkinVSUploadBones(base + 3 * slot(k), list[k], n);
    k += n;
  }
}

// Chooses the bones and the registers they go to. A split skin gives each mesh its own selection,
// so it uploads for every mesh; an unsplit skin shares one layout among the atomic's meshes, so
// the upload is skipped while the base register stays the same.
void SkinVSUploadPalette(const GfxAtomic* atomic, const GfxSkin* skin, const GfxD3D9InstancedMesh* mesh,
                         std::uint32_t base) {
  const GfxSkinSplitData& split = skin->m_SplitData;
  if (split.m_u32NumMeshes > 0 && split.m_pBlock != nullptr) {
    // Each mesh its own runs; a mesh past the run table uploads nothing.
    const std::uint32_t m = g_pSkinVSHeader != nullptr
                                ? static_cast<std::uint32_t>(mesh - GfxD3D9InstancedMeshes(g_pSkinVSHeader))
                                : split.m_u32NumMeshes;
    if (m >= split.m_u32NumMeshes) return;
    // Indexed by bone number, this gives the bone's slot within the mesh's registers; 255 means
    // the bone has none.
    const std::uint8_t* remap = split.m_pBlock;
    // Two tables of pairs: a mesh names its first run and run count, a run its first bone and bone
    // count. With mesh pair (0, 2) and runs (3, 2) and (9, 1), bones 3, 4 and 9 go up. They go one
    // at a time, because neighbouring bones may be remapped to slots that are not neighbours.
    const std::uint32_t firstRun = split.m_pMeshRuns[2 * m];
    const std::uint32_t runs = split.m_pMeshRuns[2 * m + 1];
    for (std::uint32_t r = firstRun; r < firstRun + runs && r < split.m_u32NumRuns; ++r) {
      const std::uint32_t first = split.m_pRuns[2 * r], count = split.m_pRuns[2 * r + 1];
      for (std::uint32_t b = first; b < first + count && b < skin->m_u32NumBones; ++b)
        if (remap[b] != 255) SkinVSUploadBones(base + 3u * remap[b], b, 1);
    }
    return;
  }
  // The palette does not change between the meshes of an atomic, so only a shader with another
  // first bone register needs it again.
  if (base == g_SkinVSCaches.m_u8BoneRegister) return;
  g_SkinVSCaches.m_u8BoneRegister = static_cast<std::uint8_t>(base);
  const GfxAnimHierarchy* hierarchy = GfxSkinAtomicGetHierarchy(atomic);
  const std::uint32_t nodes = hierarchy != nullptr ? static_cast<std::uint32_t>(hierarchy->m_i32NumNodes) : 0;
  // Too many nodes for the shader: the used bones are packed, entry k of the list taking slot k.
  // Otherwise bones keep their own number as slot, and unused ones are merely left out. Without a
  // hierarchy nodes is 0, which leads to the last branch and the whole palette.
  if (nodes > GfxSkinGetDeviceCaps().m_u32MaxVertexShaderBones) {
    SkinVSUploadList(base, skin->m_pUsedBones, skin->m_u32NumUsedBones, [](std::uint32_t k) { return k; });
  } else if (skin->m_u32NumUsedBones < nodes) {
    const std::uint8_t* used = skin->m_pUsedBones;
    SkinVSUploadList(base, used, skin->m_u32NumUsedBones, [used](std::uint32_t k) { return std::uint32_t{used[k]}; });
  } else {
    SkinVSUploadBones(base, 0, static_cast<std::uint32_t>(g_i32SkinVSPaletteCount));
  }
}

}  // namespace

const GfxSkinVSCaches& GfxSkinVSGetCaches() { return g_SkinVSCaches; }

// Fills in the vertex format and fog parts; two texture coordinate sets, for example, give 0x2000.
// The light counts in the low twelve bits stay 0 here, and GfxSkinVSBegin adds the weight count.
GfxVertexShaderDescriptor GfxSkinVSBuildDescriptor(const GfxAtomic* atomic) {
  const GfxGeometry* g = atomic->m_pGeometry;
  GfxVertexShaderDescriptor d = static_cast<std::uint32_t>(std::clamp(g->m_i32NumTexCoordSets, 0, 8)) << 12;
  if ((g->m_u32Flags & kGfxGeometryPrelit) != 0) d |= kGfxVsPrelit;
  if ((g->m_u32Flags & kGfxGeometryNormals) != 0) d |= kGfxVsNormals | kGfxVsNormalise;
  if ((g->m_u32Flags & kGfxGeometryModulateMaterialColour) != 0) d |= kGfxVsMaterialColour;
  std::uint32_t fog = 0;
  GfxD3D9GetRenderState(kGfxRenderStateFogEnable, &fog);
  if (fog != 0) {
    std::uint32_t type = 0;
    GfxD3D9GetRenderState(kGfxRenderStateFogType, &type);
    // Other fog types leave the fog bits clear, so the shader is built without fog.
    if (type >= 1 && type <= 3) d |= GfxVsFog(type);
  }
  return d;
}

// Takes one feature off per call: spot lights first, then point lights, directional lights and
// finally fog. Each light count is a four-bit field, so subtracting 1 shifted to its field lowers
// it by one, and the test for nonzero keeps it from borrowing from the next field. False means
// nothing is left to drop.
bool GfxSkinVSDropOne(GfxVertexShaderDescriptor* d) {
  if (GfxVsSpotCount(*d) != 0) {
    *d -= 1u << 8;
  } else if (GfxVsPointCount(*d) != 0) {
    *d -= 1u << 4;
  } else if (GfxVsDirectionalCount(*d) != 0) {
    *d -= 1u;
  } else if (GfxVsFogMode(*d) != 0) {
    *d &= ~GfxVsFog(3);
  } else {
    return false;
  }
  return true;
}

// Sets up what the atomic's meshes share: the current descriptor, the transform and light
// constants from register 0 upwards, and the bone palette. It must run before GfxSkinVSRenderMesh,
// which reads all three.
void GfxSkinVSBegin(GfxAtomic* atomic, const GfxSkinNodeCallbacks* callbacks) {
  const GfxSkin* skin = GfxSkinGeometryGetSkin(atomic->m_pGeometry);
  GfxVertexShaderDescriptor d = callbacks->m_pfnDescriptor(atomic);
  d |= GfxVsWeights(skin != nullptr ? std::clamp(skin->m_u32MaxWeights, 1u, 4u) : 1u);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  GfxD3D9SetShaderWorldMatrix(frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr);
  float* constants = GfxD3D9VertexShaderConstantStore();
  GfxD3D9GetTransformConstants(constants);
  float* end = constants + 16;
  if (callbacks->m_pfnVSLighting != nullptr) {
    // The callback gets the descriptor by pointer and may change it, so the descriptor becomes
    // current only afterwards. The returned end pointer decides how many registers are uploaded.
    end = callbacks->m_pfnVSLighting(atomic, kGfxD3D9ObjectAtomic, constants + 16, &d);
  } else {
    // Without a lighting callback one register (0, 0, 0, 1) follows the four transform registers,
    // five in all.
    constants[16] = constants[17] = constants[18] = 0.0f;
    constants[19] = 1.0f;
    end = constants + 20;
  }
  const auto registers = static_cast<std::uint32_t>(end - constants) / 4;
  GfxD3D9VertexShaderSetCurrent(d, registers);
  {
    GfxD3D9DeviceLockGuard lock;
    IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
    if (device != nullptr) device->SetVertexShaderConstantF(0, constants, registers);
  }
  const std::uint16_t stamp = GfxEngineRenderFrame();
  g_pSkinVSPalette = GfxSkinBuildPaletteVS(atomic, stamp, &g_i32SkinVSPaletteCount);
  if (g_pSkinVSPalette == nullptr) g_i32SkinVSPaletteCount = 0;
}

// Picks the shader for one mesh, then uploads the constants whose value or register differs from
// the cache. The shader is left in mesh->m_pVertexShader for the draw, and registers tells where
// its constants live.
void GfxSkinVSRenderMesh(GfxAtomic* atomic, GfxD3D9InstancedMesh* mesh, const GfxSkinNodeCallbacks* callbacks,
                         GfxVertexShaderRegisters* registers) {
  const GfxMaterial* material = mesh->m_pMaterial;
  const GfxSkin* skin = GfxSkinGeometryGetSkin(atomic->m_pGeometry);
  GfxD3D9SetAlphaBlendEnable(material->m_Colour.m_u8Alpha != 255 || mesh->m_u32VertexAlpha != 0 ? 1 : 0);
  GfxVertexShaderDescriptor d = GfxD3D9VertexShaderCurrentDescriptor();
  mesh->m_pVertexShader = callbacks->m_pfnGetShader(material, d, registers);

  // The bones must fit beside the lights: drop lights, then fog, until they do.
  const std::uint32_t bones = skin != nullptr ? skin->m_u32NumVertexShaderBones : 0;
  // With a limit of 256 and 80 bones taking 240 registers, a descriptor needing 20 is reduced
  // until it needs 16 or fewer. If nothing is left to drop, the loop ends anyway and
  // SkinVSUploadBones cuts the bones at the limit.
  const std::uint32_t limit = GfxSkinGetDeviceCaps().m_u32MaxConstants;
  bool dropped = false;
  while (GfxVertexShaderDescriptorRegisterCount(d) + 3 * bones > limit && GfxSkinVSDropOne(&d)) dropped = true;
  std::uint32_t lightRegisters = 0;
  const float* constants = GfxD3D9VertexShaderConstants(&lightRegisters);
  if (dropped) {
    // The constants past the remaining lights now belong to other registers
    // (the bones): later light uploads stop where the lights do.
    lightRegisters = std::min(lightRegisters, GfxVertexShaderDescriptorRegisterCount(d & 0xFFFu));
    GfxD3D9VertexShaderSetCurrent(d, lightRegisters);
    // The first shader was chosen for the fuller descriptor; both it and its register numbers must
    // be replaced.
    mesh->m_pVertexShader = callbacks->m_pfnGetShader(material, d, registers);
  }

  const GfxSurfaceProperties& surface = material->m_SurfaceProps;
  GfxSkinVSCaches& cache = g_SkinVSCaches;
  if (dropped || surface.m_fAmbient != cache.m_fAmbient || surface.m_fDiffuse != cache.m_fDiffuse) {
    // Rescaled from what the constants hold now; after a drop the light
    // constants go up again even when the material did not change.
    const float a = cache.m_fAmbient != 0.0f ? surface.m_fAmbient / cache.m_fAmbient : surface.m_fAmbient;
    const float k = cache.m_fDiffuse != 0.0f ? surface.m_fDiffuse / cache.m_fDiffuse : surface.m_fDiffuse;
    // The factors are ratios because the stored constants are scaled in place. Going from ambient
    // 0.5 to 0.25 multiplies by 0.5, so the cache must name the factor the constants hold now.
    GfxD3D9VertexShaderScaleLightConstants(const_cast<float*>(constants), d, a, k);
    cache.m_fAmbient = surface.m_fAmbient;
    cache.m_fDiffuse = surface.m_fDiffuse;
  }
  std::uint32_t colour = 0;
  std::memcpy(&colour, &material->m_Colour, sizeof(colour));
  // The register is compared as well as the colour, since another shader may expect the same
  // colour elsewhere.
  if (registers->m_u8MaterialColour != cache.m_u8MaterialColourRegister || colour != cache.m_u32MaterialColour) {
    GfxD3D9VertexShaderSetMaterialColour(material, registers);
    cache.m_u8MaterialColourRegister = registers->m_u8MaterialColour;
    cache.m_u32MaterialColour = colour;
  }
  if (registers->m_u8Fog != cache.m_u8FogRegister) {
    GfxD3D9VertexShaderSetFogConstants(d, registers);
    cache.m_u8FogRegister = registers->m_u8Fog;
  }
  if (skin != nullptr && registers->m_u8FirstBone != kGfxVsRegisterUnused)
    SkinVSUploadPalette(atomic, skin, mesh, registers->m_u8FirstBone);
  // Null selects the fixed-function pixel stage.
  GfxD3D9SetPixelShader(nullptr);
  GfxD3D9SetVertexShader(mesh->m_pVertexShader);
}

// Draws an atomic from start to end: caches reset, begin, buffers, then shader choice and draw for
// each mesh. The header is published before the callbacks run because SkinVSUploadPalette derives
// the mesh number from it.
void GfxSkinRenderVertexShader(GfxAtomic* atomic, GfxD3D9InstancedHeader* header,
                               const GfxSkinNodeCallbacks* callbacks) {
  SkinVSResetCaches();
  g_pSkinVSHeader = header;
  GfxSetRenderStateCached(D3DRS_CLIPPING, 1);
  callbacks->m_pfnVSBegin(atomic, callbacks);
  GfxD3D9SetInstancedBuffers(header);
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    // Starts out unused for each mesh, so no register number carries over from the previous mesh's
    // shader.
    GfxVertexShaderRegisters registers{kGfxVsRegisterUnused, kGfxVsRegisterUnused, kGfxVsRegisterUnused,
                                       kGfxVsRegisterUnused, kGfxVsRegisterUnused};
    callbacks->m_pfnVSRenderMesh(atomic, &meshes[m], callbacks, &registers);
    // A shader that could not be made draws nothing rather than the raw
    // bind-pose stream through whatever the device had.
    if (meshes[m].m_pVertexShader != nullptr) callbacks->m_pfnMeshDraw(header, &meshes[m], &registers);
    // The pointer is valid just for this draw; the next pass over the mesh chooses again.
    meshes[m].m_pVertexShader = nullptr;
  }
  if (callbacks->m_pfnVSEnd != nullptr) callbacks->m_pfnVSEnd(atomic);
  g_pSkinVSHeader = nullptr;
}
