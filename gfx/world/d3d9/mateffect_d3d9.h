#pragma once
// The Direct3D 9 side of the material effects: the plugin's attach, its two
// pipelines (copies of the fixed-function all-in-one nodes whose render
// callback draws each mesh by its effect), the device facts those passes
// choose by, the six ps_1_1 pixel shaders, the combined bump texture, and the
// vertex-shader variants the skinned pipeline draws with. Rendering thread
// only.
//
//   GfxEngineInit(...); GfxWorldPluginAttach(); GfxMaterialEffectsPluginAttach();
//   GfxEngineOpen(...); GfxEngineStart();   // first open: pipelines, facts, shaders

#include <cstdint>

#include "gfx/core/resources.h"
#include "gfx/world/d3d9/vertex_shader.h"

namespace d3d9 {
class IDirect3DPixelShader9;
class IDirect3DVertexShader9;
}  // namespace d3d9

struct GfxD3D9InstancedHeader;
struct GfxD3D9InstancedMesh;
struct GfxFrame;
struct GfxMaterial;
struct GfxTexture;

// Registers the plugin (records, streams, engine open and close) with the
// Direct3D 9 work installed; 1, or 0 at the first step that fails.
std::int32_t GfxMaterialEffectsPluginAttach();

// The six pixel shaders, by the effect they draw.
enum GfxMaterialEffectsShader : std::uint32_t {
  kGfxMatFxShaderBump = 0,
  kGfxMatFxShaderEnvMap = 1,            // environment over a base texture
  kGfxMatFxShaderEnvMapNoBase = 2,
  kGfxMatFxShaderBumpEnvMap = 3,
  kGfxMatFxShaderBumpEnvMapFbAlpha = 4,  // frame-buffer alpha, environment texture with alpha
  kGfxMatFxShaderBumpEnvMapFbAlphaNoAlpha = 5,
  kGfxMatFxShaderCount = 6,
};

// What the passes choose by, from the device's capabilities at the first
// open; a failed validation lowers the single-pass environment flag or
// MODULATE2X until the plugin reopens.
struct GfxMaterialEffectsDeviceFacts {
  bool m_bMultitexture;
  bool m_bMultiplyAdd;
  bool m_bModulate2x;
  std::uint32_t m_u32Stages;
  bool m_bPixelShaders;
  bool m_bSinglePassEnvMap;
  bool m_bEnvMapValidateOnce;
  bool m_bDualValidateOnce;
  d3d9::IDirect3DPixelShader9* m_pShaders[kGfxMatFxShaderCount];
};
const GfxMaterialEffectsDeviceFacts& GfxMaterialEffectsGetDeviceFacts();

// The combined bump texture of a base (or null: white) and a bump map: the
// bump image at the base's size, alpha the largest of its red, green and
// blue, copied into the base image. Null for a block-compressed raster or a
// failed image or raster.
GfxTexture* GfxMaterialEffectsCreateBumpTexture(GfxTexture* baseTexture, GfxTexture* bumpTexture);

// The coefficient level of an environment effect: x 255, rounded, 8 bits.
std::uint32_t GfxMaterialEffectsEnvMapLevel(float coefficient);

// Render callback of the plugin's pipelines and its per-mesh passes.
void GfxMaterialEffectsRender(GfxResEntry* data, void* object, std::int32_t type, std::uint32_t flags);
void GfxMaterialEffectsRenderUVTransform(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                         std::uint32_t flags);
void GfxMaterialEffectsRenderEnvMap(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    std::uint32_t flags, std::uint32_t slot, GfxTexture* baseTexture,
                                    GfxTexture* envTexture);
void GfxMaterialEffectsRenderBump(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh, std::uint32_t flags,
                                  GfxTexture* baseTexture, GfxTexture* bumpTexture, GfxTexture* envTexture);
void GfxMaterialEffectsRenderDual(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh, std::uint32_t flags,
                                  GfxTexture* baseTexture, GfxTexture* dualTexture);
// Binds the environment texture on the stage with its coordinate
// generation and transform (cube: reflection vector, else camera-space
// normal through the frame).
void GfxMaterialEffectsSetEnvMapTransform(GfxTexture* envTexture, std::uint32_t stage, const GfxFrame* frame);

// 44 bytes a vertex (FVF 0x252): position, normal, diffuse, coordinates 0
// and 1, the second moved towards the light along the surface. Reads the
// mesh's vertices from the instance's buffers; answers false when they cannot
// be read. A triangle whose index leaves the mesh's vertex range gives no
// tangent.
inline constexpr std::uint32_t kGfxMatFxBumpVertexSize = 44;
inline constexpr std::uint32_t kGfxMatFxBumpFvf = 0x252;
bool GfxMaterialEffectsBuildBumpVertices(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                         void* vertices);

// Vertex-shader variants (skinned atomics).
d3d9::IDirect3DVertexShader9* GfxSkinMatFxVSGetShader(const GfxMaterial* material,
                                                      GfxVertexShaderDescriptor descriptor,
                                                      GfxVertexShaderRegisters* registers);
void GfxSkinMatFxVSRenderMesh(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                              const GfxVertexShaderRegisters* registers);
void GfxMaterialEffectsVSRenderBump(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    GfxTexture* bumpTexture, GfxTexture* envTexture);
void GfxMaterialEffectsVSRenderEnvMap(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                      GfxTexture* baseTexture, GfxTexture* envTexture,
                                      const GfxVertexShaderRegisters* registers);
void GfxMaterialEffectsVSRenderDual(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    GfxTexture* baseTexture, GfxTexture* dualTexture,
                                    const GfxVertexShaderRegisters* registers);
