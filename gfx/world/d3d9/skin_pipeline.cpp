// The skin plugin's Direct3D 9 side: its attach, the two skin pipelines made
// at the plugin's first open, and the cached palettes in their three layouts.
#include <algorithm>
#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/hanim.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSkinPipeLog = "gfx.skin";

// Both node kinds share one body and one private data size. They differ only in the init function,
// which picks the callbacks the body will call.
GfxNodeDefinition SkinNodeDefinition(GfxPipelineNodeInitFunction init) {
  GfxNodeDefinition d{};
  d.m_pName = "nodeD3D9SkinAtomicAllInOne";
  d.m_pfnBody = GfxSkinNodeAllInOne;
  d.m_pfnPipelineNodeInit = init;
  d.m_i32PrivateDataSize = sizeof(GfxSkinNodeCallbacks);
  return d;
}

// Set in GfxSkinCreateGenericPipeline and read through GfxSkinGetDeviceCaps, also by the node's
// init.
GfxSkinDeviceCaps g_SkinCaps{};

GfxNodeDefinition g_SkinNode = SkinNodeDefinition(GfxSkinNodeInit);
GfxNodeDefinition g_SkinMatFxNode = SkinNodeDefinition(GfxSkinMatFxNodeInit);

// Returns a finished pipeline that the caller owns, or null. Each failure after creation destroys
// the half-made pipeline first.
GfxPipeline* SkinMakePipeline(std::int32_t id) {
  GfxPipeline* pipeline = GfxPipelineCreate();
  if (pipeline == nullptr) return nullptr;
  pipeline->m_i32PluginId = kGfxPluginSkin;
  pipeline->m_i32PipelineId = id;
  if (GfxPipelineLock(pipeline) == nullptr) {
    GfxPipelineDestroy(pipeline);
    return nullptr;
  }
  // Nodes are added between lock and unlock. A pipeline that unlocks but ends up with no nodes is
  // treated as a failure too.
  if (GfxPipelineAddNodes(pipeline, nullptr, id == kGfxSkinPipelineMatFx ? &g_SkinMatFxNode : &g_SkinNode, nullptr) == nullptr ||
      GfxPipelineUnlock(pipeline) == nullptr || pipeline->m_i32NumNodes < 1) {
    GfxPipelineDestroy(pipeline);
    return nullptr;
  }
  return pipeline;
}

// Names the atomic's hierarchy, frame and render stamp that a palette was built for. The valid
// flag keeps a default key from matching an atomic with null pointers and stamp 0.
struct SkinPaletteKey {
  const GfxAnimHierarchy* m_pHierarchy = nullptr;
  std::uint32_t m_u32Stamp = 0;
  const GfxFrame* m_pFrame = nullptr;
  bool m_bValid = false;
};

// One key and one count per layout, so each remembers a single palette. Drawing two atomics with
// different hierarchies in turn rebuilds it each time.
SkinPaletteKey g_KeySSE, g_Key3x4, g_KeyVS;
std::int32_t g_CountSSE = 0, g_Count3x4 = 0, g_CountVS = 0;
// Shared working space of the 3x4 and shader builders. Either build overwrites it, so cached
// results live in the arrays below and not here.
GfxMatrix g_Scratch[kGfxSkinPaletteSize];
GfxSkinMatrix3x4 g_Palette3x4[kGfxSkinPaletteSize];
// Twelve floats per bone, three rows of four: bone 2 starts at float 24.
alignas(16) float g_PaletteVS[kGfxSkinPaletteSize * 12];
std::uint32_t g_PaletteBuilds = 0;

// True when the palette for this key is already built.
bool SkinPaletteCached(SkinPaletteKey* key, GfxAtomic* atomic, std::uint32_t stamp) {
  const SkinPaletteKey now{GfxSkinAtomicGetHierarchy(atomic), stamp, GfxAtomicGetFrame(atomic), true};
  if (key->m_bValid && key->m_pHierarchy == now.m_pHierarchy && key->m_u32Stamp == now.m_u32Stamp &&
      key->m_pFrame == now.m_pFrame) {
    return true;
  }
  *key = now;
  // The new key is already stored here, before any matrices exist. The caller must therefore build
  // at once, and reset the key if that fails, or the next call would take stale data for a hit.
  return false;
}

void SkinForgetPalettes() { g_KeySSE = g_Key3x4 = g_KeyVS = SkinPaletteKey{}; }

}  // namespace

// Only hands over the two functions; no pipeline is made and no device caps are read at this
// point.
std::int32_t GfxSkinPluginAttach() {
  return GfxSkinRegisterParts(GfxSkinDriver{GfxSkinCreatePipelines, GfxSkinDestroyPipelines});
}

GfxSkinDeviceCaps GfxSkinReadDeviceCaps(const d3d9::D3DCAPS9& caps) {
  GfxSkinDeviceCaps result{};
  result.m_bHardwareTnL = (caps.DevCaps & d3d9::D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
  // The low word holds the shader version, so 0xFFFE0101 becomes 0x0101, version 1.1. Both shader
  // kinds must reach it, along with hardware transform.
  result.m_bVertexShaders = result.m_bHardwareTnL && (caps.VertexShaderVersion & 0xFFFFu) >= 0x101u &&
                            (caps.PixelShaderVersion & 0xFFFFu) >= 0x101u;
  if (result.m_bVertexShaders) {
    result.m_u32MaxConstants = caps.MaxVertexShaderConst;
    // Twelve constants are set aside and each bone takes three: 96 constants leave (96 - 12) / 3 =
    // 28 bones. The comparison keeps the unsigned subtraction from wrapping on small values.
    result.m_u32MaxVertexShaderBones = caps.MaxVertexShaderConst > 12 ? (caps.MaxVertexShaderConst - 12) / 3 : 0;
  }
  return result;
}

const GfxSkinDeviceCaps& GfxSkinGetDeviceCaps() { return g_SkinCaps; }

// False without a geometry or a skin, and for a skin with more shader bones than the constants can
// hold.
bool GfxSkinUseVertexShader(const GfxAtomic* atomic) {
  const GfxSkin* skin = atomic->m_pGeometry != nullptr ? GfxSkinGeometryGetSkin(atomic->m_pGeometry) : nullptr;
  return g_SkinCaps.m_bHardwareTnL && g_SkinCaps.m_bVertexShaders && skin != nullptr &&
         skin->m_u32NumVertexShaderBones <= g_SkinCaps.m_u32MaxVertexShaderBones;
}

GfxPipeline* GfxSkinCreateGenericPipeline() {
  const d3d9::D3DCAPS9* caps = GfxD3D9GetCaps();
  // Must precede the pipeline's creation, because GfxSkinNodeInit chooses its callbacks from these
  // caps.
  g_SkinCaps = caps != nullptr ? GfxSkinReadDeviceCaps(*caps) : GfxSkinDeviceCaps{};
  return SkinMakePipeline(kGfxSkinPipelineGeneric);
}

GfxPipeline* GfxSkinCreateMatFxPipeline() { return SkinMakePipeline(kGfxSkinPipelineMatFx); }

// The generic pipeline comes first because making it refreshes the caps that the material-effects
// node also depends on. A pipeline that fails is stored as null, the other is still attempted, and
// the result is 0 if either failed.
std::int32_t GfxSkinCreatePipelines(std::uint32_t mask) {
  bool ok = true;
  if ((mask & kGfxSkinPipelineBitGeneric) != 0) {
    GfxPipeline* pipeline = GfxSkinCreateGenericPipeline();
    GfxSkinSetPipeline(kGfxSkinPipelineGeneric, pipeline);
    ok = pipeline != nullptr;
  }
  if ((mask & kGfxSkinPipelineBitMatFx) != 0) {
    GfxPipeline* pipeline = GfxSkinCreateMatFxPipeline();
    GfxSkinSetPipeline(kGfxSkinPipelineMatFx, pipeline);
    ok = ok && pipeline != nullptr;
  }
  if (!ok) PC_LOG(Warn, kSkinPipeLog, "a skin pipeline could not be created");
  SkinForgetPalettes();
  return ok ? 1 : 0;
}

void GfxSkinDestroyPipelines() {
  for (std::int32_t id : {kGfxSkinPipelineGeneric, kGfxSkinPipelineMatFx}) {
    if (GfxPipeline* pipeline = GfxSkinGetPipeline(id)) GfxPipelineDestroy(pipeline);
    // Cleared even when there was no pipeline, so that no slot keeps a pointer to a destroyed one.
    GfxSkinSetPipeline(id, nullptr);
  }
  SkinForgetPalettes();
}

// Builds into the storage behind GfxSkinUpdatePaletteStorage instead of an array here, and on a
// hit returns that storage with the remembered count. The pointer is good only until the next
// build for another atomic or frame.
GfxMatrix* GfxSkinBuildPaletteSSE(GfxAtomic* atomic, std::uint16_t frameCounter, std::int32_t* count) {
  const bool cached = SkinPaletteCached(&g_KeySSE, atomic, frameCounter);
  std::int32_t written = g_CountSSE;
  GfxMatrix* palette = nullptr;
  if (cached) {
    palette = GfxSkinUpdatePaletteStorage();
  } else {
    palette = GfxSkinUpdatePalette(atomic, &written);
    if (palette != nullptr) {
      ++g_PaletteBuilds;
      // These entries then carry no identity or normal flags, so they should not go to code that
      // chooses a shortcut by matrix type.
      for (std::int32_t i = 0; i < written; ++i) palette[i].type = palette[i].pad1 = palette[i].pad2 = palette[i].pad3 = 0;
    } else {
      // Forgets the key stored by SkinPaletteCached, so the next call tries again instead of
      // reporting a hit.
      g_KeySSE = SkinPaletteKey{};
      written = 0;
    }
    g_CountSSE = written;
  }
  if (count != nullptr) *count = palette != nullptr ? written : 0;
  return palette;
}

// Multiplies nothing: it transposes the matrix into three rows. Row 0 becomes right.x, up.x, at.x,
// pos.x, so a position of (5, 6, 7) ends up as the last entries of rows 0, 1 and 2.
void GfxSkinMultiply3x4(GfxSkinMatrix3x4* out, const GfxMatrix& m) {
  const float* columns[4] = {&m.right.x, &m.up.x, &m.at.x, &m.pos.x};
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 4; ++c) out->m_fRow[row][c] = columns[c][row];
}

GfxSkinMatrix3x4* GfxSkinBuildPaletteX87(GfxAtomic* atomic, std::uint16_t frameCounter, std::int32_t* count) {
  if (!SkinPaletteCached(&g_Key3x4, atomic, frameCounter)) {
    g_Count3x4 = GfxSkinBuildMatrices(atomic, g_Scratch, kGfxSkinPaletteSize);
    // A negative count means failure and gives null. Zero is accepted and returns the palette with
    // a count of 0, which SkinOnProcessor then checks against the skin's bones.
    if (g_Count3x4 < 0) {
      g_Key3x4 = SkinPaletteKey{};
      g_Count3x4 = 0;
      if (count != nullptr) *count = 0;
      return nullptr;
    }
    ++g_PaletteBuilds;
    for (std::int32_t i = 0; i < g_Count3x4; ++i) GfxSkinMultiply3x4(&g_Palette3x4[i], g_Scratch[i]);
  }
  if (count != nullptr) *count = g_Count3x4;
  return g_Palette3x4;
}

// Works like GfxSkinBuildPaletteX87 but returns the rows as one flat, 16-byte aligned float array.
// The count is in bones, not floats.
const float* GfxSkinBuildPaletteVS(GfxAtomic* atomic, std::uint16_t frameCounter, std::int32_t* count) {
  // The complement keeps this layout's key apart from the processor ones.
  if (!SkinPaletteCached(&g_KeyVS, atomic, static_cast<std::uint16_t>(~frameCounter))) {
    g_CountVS = GfxSkinBuildMatrices(atomic, g_Scratch, kGfxSkinPaletteSize);
    if (g_CountVS < 0) {
      g_KeyVS = SkinPaletteKey{};
      g_CountVS = 0;
      if (count != nullptr) *count = 0;
      return nullptr;
    }
    ++g_PaletteBuilds;
    for (std::int32_t i = 0; i < g_CountVS; ++i) {
      GfxSkinMatrix3x4 rows{};
      GfxSkinMultiply3x4(&rows, g_Scratch[i]);
      std::memcpy(&g_PaletteVS[12 * i], &rows, sizeof(rows));
    }
  }
  if (count != nullptr) *count = g_CountVS;
  return g_PaletteVS;
}

// Counts successful builds over all three layouts. Cache hits and failures leave it unchanged.
std::uint32_t GfxSkinPaletteBuildCount() { return g_PaletteBuilds; }
