// The material-effects plugin's Direct3D 9 side: attach, the work of its
// first open and last close (pipelines, device facts, pixel shaders), the
// instance callbacks that ask for tangents, and the combined bump texture.
#include <algorithm>
#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/image.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

// Token arrays assembled at build time from shaders/mateffect_pixel.psh.
extern const std::uint32_t kGfxMatFxBumpShader[];
extern const std::uint32_t kGfxMatFxEnvMapShader[];
extern const std::uint32_t kGfxMatFxEnvMapNoBaseShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapFbAlphaShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapFbAlphaNoAlphaShader[];

namespace {

using namespace d3d9;

constexpr const char* kMatFxLog = "gfx.mateffects";

// Shared by the instance callbacks and the render passes. MatFxReadDeviceFacts fills it on open;
// the passes later clear flags in it when the device refuses a set-up.
GfxMaterialEffectsDeviceFacts g_MatFxFacts{};
// The driver's own instance callbacks, saved when the pipelines are made. The replacements below
// call them to do the actual instancing.
GfxD3D9InstanceCallback g_pfnMatFxAtomicInstance = nullptr;
GfxD3D9InstanceCallback g_pfnMatFxSectorInstance = nullptr;
GfxPipeline* g_pMatFxAtomicPipeline = nullptr;
GfxPipeline* g_pMatFxSectorPipeline = nullptr;

// True as soon as one mesh has a bump material, since tangents are requested for the whole
// geometry or sector. A missing mesh header counts as no bump.
bool MatFxMeshesHaveBump(GfxMeshHeader* header) {
  if (header == nullptr) return false;
  GfxMesh* meshes = GfxMeshHeaderGetMeshes(header);
  for (std::uint16_t m = 0; m < header->m_u16NumMeshes; ++m)
    if (GfxMaterialEffectsMaterialHasBump(meshes[m].m_pMaterial)) return true;
  return false;
}

// Adds the tangent request before handing over to the saved callback, because that callback builds
// the vertex data and has to see the flag. The request is made on first instancing only. Without
// pixel shaders it is skipped, and the bump pass derives tangents itself if the instance has none.
// The flag is OR-ed in, so usage flags set elsewhere survive.
std::int32_t MatFxAtomicInstance(void* object, GfxD3D9InstancedHeader* header, std::int32_t reinstance) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxGeometry* geometry = atomic->m_pGeometry;
  if (g_MatFxFacts.m_bPixelShaders && reinstance == 0 && geometry != nullptr && MatFxMeshesHaveBump(geometry->m_pMesh))
    GfxGeometrySetUsageFlags(geometry, GfxGeometryGetUsageFlags(geometry) | kGfxD3D9UsageTangents);
  return g_pfnMatFxAtomicInstance != nullptr ? g_pfnMatFxAtomicInstance(object, header, reinstance) : 0;
}

// The world-sector counterpart of the atomic callback. It makes the request on every call,
// whatever the reinstance value, and returns the result of the saved callback, or 0 if none was
// saved.
std::int32_t MatFxSectorInstance(void* object, GfxD3D9InstancedHeader* header, std::int32_t reinstance) {
  auto* sector = static_cast<GfxWorldSector*>(object);
  if (g_MatFxFacts.m_bPixelShaders && MatFxMeshesHaveBump(sector->m_pMesh))
    GfxWorldSectorSetUsageFlags(sector, GfxWorldSectorGetUsageFlags(sector) | kGfxD3D9UsageTangents);
  return g_pfnMatFxSectorInstance != nullptr ? g_pfnMatFxSectorInstance(object, header, reinstance) : 0;
}

// One node copied from the driver's all-in-one node, instance callback saved
// and replaced, render callback ours.
GfxPipeline* MatFxMakePipeline(GfxNodeDefinition* node, GfxD3D9InstanceCallback instance, GfxD3D9InstanceCallback* saved) {
  GfxPipeline* pipeline = GfxPipelineCreate();
  if (pipeline == nullptr) return nullptr;
  pipeline->m_i32PluginId = kGfxPluginMaterialEffects;
  // The steps run in this order through short-circuiting, and a failure at any of them destroys
  // the half-built pipeline. The node count is checked because the code below takes node 0. On
  // failure the saved callback is left untouched.
  if (GfxPipelineLock(pipeline) == nullptr || GfxPipelineAddNodes(pipeline, nullptr, node, nullptr) == nullptr ||
      GfxPipelineUnlock(pipeline) == nullptr || pipeline->m_i32NumNodes < 1) {
    GfxPipelineDestroy(pipeline);
    return nullptr;
  }
  GfxPipelineNode* copy = &pipeline->m_pNodes[0];
  *saved = GfxD3D9AllInOneGetInstanceCallback(copy);
  // The old callback has to be read before this line. Saving it afterwards would store our own
  // callback, which would then call itself without end.
  GfxD3D9AllInOneSetInstanceCallback(copy, instance);
  GfxD3D9AllInOneSetRenderCallback(copy, GfxMaterialEffectsRender);
  return pipeline;
}

// Clears each pointer after releasing it, so the method can be called again without a double
// release. It runs before the facts are read, after a refused shader and on close.
void MatFxReleaseShaders() {
  for (IDirect3DPixelShader9*& shader : g_MatFxFacts.m_pShaders) {
    if (shader != nullptr) GfxD3D9Release(shader);
    shader = nullptr;
  }
}

// Accepts a missing pipeline, which happens when only one of the two could be made. The registered
// pipelines are cleared as well, so nothing keeps a pointer to a destroyed one.
void MatFxDestroyPipelines() {
  if (g_pMatFxAtomicPipeline != nullptr) GfxPipelineDestroy(g_pMatFxAtomicPipeline);
  if (g_pMatFxSectorPipeline != nullptr) GfxPipelineDestroy(g_pMatFxSectorPipeline);
  g_pMatFxAtomicPipeline = g_pMatFxSectorPipeline = nullptr;
  GfxMaterialEffectsSetPipelines(nullptr, nullptr);
}

void MatFxReadDeviceFacts() {
  // Shaders are released before the struct is reset, because the reset overwrites the pointers and
  // their references would be lost.
  MatFxReleaseShaders();
  g_MatFxFacts = GfxMaterialEffectsDeviceFacts{};
  // Both one-time checks start armed. The first environment or dual draw that needs an answer asks
  // the device and disarms its check.
  g_MatFxFacts.m_bEnvMapValidateOnce = true;
  g_MatFxFacts.m_bDualValidateOnce = true;
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  if (caps == nullptr) return;
  if (caps->MaxTextureBlendStages >= 2) {
    g_MatFxFacts.m_bMultitexture = caps->MaxSimultaneousTextures > 1;
    g_MatFxFacts.m_bMultiplyAdd = (caps->TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD) != 0;
    g_MatFxFacts.m_bModulate2x = (caps->TextureOpCaps & D3DTEXOPCAPS_MODULATE2X) != 0;
  } else {
    // With fewer than two blend stages there is no single-pass set-up to validate, so the checks
    // are disarmed.
    g_MatFxFacts.m_bEnvMapValidateOnce = false;
    g_MatFxFacts.m_bDualValidateOnce = false;
  }
  g_MatFxFacts.m_u32Stages = caps->MaxTextureBlendStages;
  // The low word holds major version times 256 plus minor, so 0x101 is version 1.1. A version 2.0
  // device has 0x200 there and passes.
  if ((caps->PixelShaderVersion & 0xFFFFu) >= 0x101u) {
    g_MatFxFacts.m_bPixelShaders = true;
    // The passes index m_pShaders with the shader enum, so the order of this table must match the
    // enum's values.
    const std::uint32_t* tokens[kGfxMatFxShaderCount] = {
        kGfxMatFxBumpShader,          kGfxMatFxEnvMapShader,           kGfxMatFxEnvMapNoBaseShader,
        kGfxMatFxBumpEnvMapShader, kGfxMatFxBumpEnvMapFbAlphaShader, kGfxMatFxBumpEnvMapFbAlphaNoAlphaShader};
    for (std::uint32_t i = 0; i < kGfxMatFxShaderCount; ++i) {
      if (!GfxD3D9CreatePixelShader(tokens[i], &g_MatFxFacts.m_pShaders[i])) {
        // Without all six the effects draw with the stages.
        PC_LOG(Warn, kMatFxLog, "pixel shader %u refused by the device; effects use texture stages", i);
        // It is all or nothing. If shader 3 is refused, shaders 0 to 2 are released too and the
        // flag is cleared, so no pass can pick an index that holds null.
        MatFxReleaseShaders();
        g_MatFxFacts.m_bPixelShaders = false;
        break;
      }
    }
  }
}

// Builds both pipelines before registering either. If one is missing, the other is destroyed and
// the open fails, so the plugin does not run with half its pipelines.
bool MatFxOpen() {
  g_pMatFxAtomicPipeline = MatFxMakePipeline(GfxD3D9GetAtomicAllInOneNode(), MatFxAtomicInstance, &g_pfnMatFxAtomicInstance);
  g_pMatFxSectorPipeline = MatFxMakePipeline(GfxD3D9GetWorldSectorAllInOneNode(), MatFxSectorInstance, &g_pfnMatFxSectorInstance);
  if (g_pMatFxAtomicPipeline == nullptr || g_pMatFxSectorPipeline == nullptr) {
    MatFxDestroyPipelines();
    return false;
  }
  GfxMaterialEffectsSetPipelines(g_pMatFxAtomicPipeline, g_pMatFxSectorPipeline);
  MatFxReadDeviceFacts();
  return true;
}

void MatFxClose() {
  MatFxDestroyPipelines();
  MatFxReleaseShaders();
}

// The 32-bit image of a raster, or null.
GfxImage* MatFxImageOf(GfxRaster* raster) {
  GfxImage* image = GfxImageCreate(raster->m_i32Width, raster->m_i32Height, 32);
  if (image == nullptr) return nullptr;
  // On failure the image is destroyed here, so the caller receives either a filled image it must
  // destroy or null.
  if (GfxImageAllocatePixels(image) == nullptr || GfxImageSetFromRaster(image, raster) == nullptr) {
    GfxImageDestroy(image);
    return nullptr;
  }
  return image;
}

}  // namespace

// Hands the plugin core the open and close functions and the bump-texture maker, and passes its
// result back unchanged. No device work is done until the open function runs.
std::int32_t GfxMaterialEffectsPluginAttach() {
  return GfxMaterialEffectsRegisterParts(
      GfxMaterialEffectsDriver{MatFxOpen, MatFxClose, GfxMaterialEffectsCreateBumpTexture});
}

const GfxMaterialEffectsDeviceFacts& GfxMaterialEffectsGetDeviceFacts() { return g_MatFxFacts; }

// The same object as the const getter above, but writable, so that the render passes can record
// what device validation told them.
GfxMaterialEffectsDeviceFacts& GfxMaterialEffectsDeviceFactsForPasses() { return g_MatFxFacts; }

// Makes a new texture with the base's colour and the bump map's height in alpha. The inputs are
// left unchanged and the result belongs to the caller. Null is returned if the bump has no raster,
// if a base is given without one, or if a later step fails.
GfxTexture* GfxMaterialEffectsCreateBumpTexture(GfxTexture* baseTexture, GfxTexture* bumpTexture) {
  if (bumpTexture == nullptr || bumpTexture->m_pRaster == nullptr) return nullptr;
  GfxRaster* bumpRaster = bumpTexture->m_pRaster;
  GfxRaster* baseRaster = baseTexture != nullptr ? baseTexture->m_pRaster : nullptr;
  if (baseTexture != nullptr && baseRaster == nullptr) return nullptr;
  // The work below needs separate 32-bit pixels, so block-compressed rasters are refused before
  // anything is allocated.
  if (GfxD3D9RasterIsCompressed(bumpRaster) || (baseRaster != nullptr && GfxD3D9RasterIsCompressed(baseRaster))) {
    PC_LOG(Warn, kMatFxLog, "combined bump texture: block-compressed rasters cannot be combined");
    return nullptr;
  }
  GfxImage* bump = MatFxImageOf(bumpRaster);
  GfxImage* base = nullptr;
  if (baseRaster != nullptr) {
    base = MatFxImageOf(baseRaster);
  } else if (bump != nullptr) {
    // With no base texture an all-white image of the bump's size takes its place, so the result
    // has neutral colour and only the height matters. Rows are filled one by one because the
    // stride may exceed width times 4.
    base = GfxImageCreate(bump->m_i32Width, bump->m_i32Height, 32);
    if (base != nullptr && GfxImageAllocatePixels(base) != nullptr) {
      for (std::int32_t y = 0; y < base->m_i32Height; ++y)
        std::memset(base->m_pPixels + static_cast<std::size_t>(y) * base->m_i32Stride, 0xFF,
                    static_cast<std::size_t>(base->m_i32Width) * 4);
    } else if (base != nullptr) {
      GfxImageDestroy(base);
      base = nullptr;
    }
  }
  GfxTexture* result = nullptr;
  // The common exit for success and failure. It captures by reference, so it frees whichever
  // images exist at that moment and returns the current result, which stays null until the texture
  // has been created.
  auto done = [&](const char* failure) {
    if (failure != nullptr) PC_LOG(Warn, kMatFxLog, "combined bump texture: %s", failure);
    if (bump != nullptr) GfxImageDestroy(bump);
    if (base != nullptr) GfxImageDestroy(base);
    return result;
  };
  if (bump == nullptr || base == nullptr) return done("image could not be made");
  // The copy below pairs pixels by position, so the bump image is brought to the base's size: a 64
  // by 64 bump over a 256 by 256 base becomes 256 by 256. The old image is freed only after
  // resampling succeeds; on failure the common exit frees it.
  if (bump->m_i32Width != base->m_i32Width || bump->m_i32Height != base->m_i32Height) {
    GfxImage* resampled = GfxImageResampleNew(bump, base->m_i32Width, base->m_i32Height);
    if (resampled == nullptr) return done("bump image could not be resampled");
    GfxImageDestroy(bump);
    bump = resampled;
  }
  for (std::int32_t y = 0; y < base->m_i32Height; ++y) {
    std::uint8_t* from = bump->m_pPixels + static_cast<std::size_t>(y) * bump->m_i32Stride;
    std::uint8_t* to = base->m_pPixels + static_cast<std::size_t>(y) * base->m_i32Stride;
    for (std::int32_t x = 0; x < base->m_i32Width; ++x) {
      std::uint8_t* b = from + 4 * x;
      // Height is the largest of the three colour channels, so a pixel of 10, 200, 40 gives height
      // 200. It replaces the base's alpha, and the base's colour bytes stay as they are.
      b[3] = std::max({b[0], b[1], b[2]});
      to[4 * x + 3] = b[3];
    }
  }
  std::int32_t width = 0, height = 0, depth = 0, createWord = 0;
  if (GfxImageFindRasterFormat(base, GfxRasterTypeTexture, &width, &height, &depth, &createWord) == nullptr)
    return done("no raster format for the image");
  const GfxRaster* source = baseRaster != nullptr ? baseRaster : bumpRaster;
  // The raster stores its format shifted down by 8 bits, so it is shifted back before the flag
  // test. If the source had mipmaps, the new raster asks for generated ones.
  if (((static_cast<std::int32_t>(source->m_u8Format) << 8) & GfxRasterFormatMipmap) != 0)
    createWord |= GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap;
  GfxRaster* raster = GfxRasterCreate(width, height, depth, createWord);
  if (raster == nullptr) return done("raster could not be created");
  // Until the texture exists nothing else holds the raster, so this failure path and the next must
  // destroy it themselves.
  if (GfxRasterSetFromImage(raster, base) == nullptr) {
    GfxRasterDestroy(raster);
    return done("image could not be uploaded");
  }
  result = GfxTextureCreate(raster);
  if (result == nullptr) {
    GfxRasterDestroy(raster);
    return done("texture could not be created");
  }
  // Filtering, addressing and the first half of the name come from the base texture, or from the
  // bump texture when there is no base.
  const GfxTexture* sourceTexture = baseTexture != nullptr ? baseTexture : bumpTexture;
  GfxTextureSetFilterMode(result, GfxTextureGetFilterMode(sourceTexture));
  const std::uint32_t u = GfxTextureGetAddressingU(sourceTexture), v = GfxTextureGetAddressingV(sourceTexture);
  GfxTextureSetAddressing(result, u == v ? u : 0);
  char name[32];
  GfxMaterialEffectsCombinedName(name, sourceTexture->m_szName, bumpTexture->m_szName);
  GfxTextureSetName(result, name);
  return done(nullptr);
}
