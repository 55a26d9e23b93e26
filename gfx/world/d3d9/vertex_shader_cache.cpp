/*
 * Keeps up to 256 device vertex shaders sorted by descriptor and builds the missing ones. Init
 * empties the cache and derives the target from the device caps. A lookup tries the last hit, then
 * a binary search; on a miss it goes through text, assembly and device creation and inserts the
 * result. Target, cache and text buffer are shared by these functions without a lock of their own,
 * so calls must not overlap. Init has to run before the first lookup, because the target starts at
 * level 0.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/engine.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "platform/d3dx9/d3dx9.h"
#include "platform/os/log.h"

namespace {

using d3d9::IDirect3DVertexShader9;

// Entries are shifted with memmove, so the struct must stay trivially copyable. The shader
// reference travels with the entry and is counted once.
struct CacheEntry {
  GfxVertexShaderDescriptor m_u32Descriptor;
  std::uint32_t m_u32LastUse;  // render frame
  IDirect3DVertexShader9* m_pShader;
  GfxVertexShaderRegisters m_Registers;
};

constexpr std::uint32_t kCacheSize = 256;
constexpr std::uint32_t kMaxConstants = 256;
// Declaration types a vs_1_1 device cannot read: UBYTE4N, SHORT2N, SHORT4N,
// USHORT2N, USHORT4N.
constexpr std::uint32_t kLevel11DeclTypesMask = 0x3E;

// The first m_u32Count entries are in use, ascending by descriptor and without duplicates; both
// binary searches depend on that. m_pLastHit is never null, so a lookup reads through it
// unchecked.
struct ShaderCache {
  CacheEntry m_Entries[kCacheSize];
  std::uint32_t m_u32Count;
  CacheEntry* m_pLastHit;
};

// The sentinel never matches a real descriptor search start: it stands as
// the last hit of an empty cache.
CacheEntry g_Sentinel = {0xFFFFFFFFu, 0, nullptr, {255, 255, 255, 255, 255}};
ShaderCache g_Cache = {{}, 0, &g_Sentinel};
GfxVertexShaderTarget g_Target = {kGfxVsLevelNone, false, kMaxConstants};
std::string g_Text;

std::uint32_t RenderFrame() { return GfxEngineRenderFrame(); }

}  // namespace

void GfxD3D9VertexShaderCacheInit() {
  // Entries are keyed by descriptor alone, so a shader written for the former level or limit would
  // still be found if it stayed.
  GfxD3D9VertexShaderCacheEmpty();
  GfxD3D9DeviceLockGuard lock;
  d3d9::D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  // The low word holds the major and minor version, a byte each: 0xFFFE0200 becomes 0x200, version
  // 2.0.
  const std::uint32_t version = caps.VertexShaderVersion & 0xFFFFu;
  if (version >= 0x300) {
    g_Target.m_i32Level = kGfxVsLevel2x;
  } else if (version >= 0x200) {
    g_Target.m_i32Level = caps.VS20Caps.DynamicFlowControlDepth <= 0 ? kGfxVsLevel20 : kGfxVsLevel2x;
  } else if (version >= 0x100) {
    g_Target.m_i32Level = kGfxVsLevel11;
    caps.DeclTypes &= ~kLevel11DeclTypesMask;
  } else {
    g_Target.m_i32Level = kGfxVsLevelNone;
  }
  g_Target.m_bWFog = (caps.RasterCaps & d3d9::D3DPRASTERCAPS_WFOG) != 0;
  // A device that reports 1024 constants is treated as having 256.
  g_Target.m_u32Limit = std::min<std::uint32_t>(caps.MaxVertexShaderConst, kMaxConstants);
}

void GfxD3D9VertexShaderCacheEmpty() {
  for (std::uint32_t i = 0; i < g_Cache.m_u32Count; ++i) {
    // A null shader marks a descriptor whose generation failed; it has no reference to give back.
    if (g_Cache.m_Entries[i].m_pShader != nullptr) g_Cache.m_Entries[i].m_pShader->Release();
  }
  g_Cache.m_u32Count = 0;
  g_Cache.m_pLastHit = &g_Sentinel;
}

const GfxVertexShaderTarget& GfxD3D9VertexShaderGetTarget() { return g_Target; }
std::uint32_t GfxD3D9VertexShaderCacheCount() { return g_Cache.m_u32Count; }

IDirect3DVertexShader9* GfxD3D9VertexShaderGenerate(GfxVertexShaderDescriptor descriptor,
                                                    GfxVertexShaderRegisters* registers) {
  if (!GfxD3D9VertexShaderWriteText(descriptor, g_Target, registers, &g_Text)) return nullptr;
  d3d9::ID3DXBuffer* tokens = nullptr;
  const d3d9::HRESULT result = d3d9::D3DXAssembleShader(g_Text.data(), static_cast<d3d9::UINT>(g_Text.size()),
                                                        nullptr, nullptr, d3d9::D3DXSHADER_SKIPVALIDATION, &tokens,
                                                        nullptr);
  if (result != d3d9::D3D_OK || tokens == nullptr) {
    PC_LOG(Warn, "gfx", "vertex shader 0x%08X does not assemble", descriptor);
    return nullptr;
  }
  IDirect3DVertexShader9* shader = nullptr;
  if (!GfxD3D9CreateVertexShader(static_cast<const std::uint32_t*>(tokens->GetBufferPointer()), &shader)) {
    PC_LOG(Warn, "gfx", "vertex shader 0x%08X refused by the device", descriptor);
    shader = nullptr;
  }
  // The tokens are needed only for the creation call, so they go whether it succeeded or not.
  tokens->Release();
  return shader;
}

IDirect3DVertexShader9* GfxD3D9VertexShaderCacheGet(GfxVertexShaderDescriptor descriptor,
                                                    GfxVertexShaderRegisters* registers) {
  ShaderCache& cache = g_Cache;
  CacheEntry* hit = nullptr;
  // A descriptor with all bits set compares equal to the sentinel, hence the second test on the
  // pointer.
  if (cache.m_pLastHit->m_u32Descriptor == descriptor && cache.m_pLastHit != &g_Sentinel) {
    hit = cache.m_pLastHit;
  } else {
    CacheEntry* end = cache.m_Entries + cache.m_u32Count;
    CacheEntry* at = std::lower_bound(cache.m_Entries, end, descriptor, [](const CacheEntry& e, std::uint32_t d) {
      return e.m_u32Descriptor < d;
    });
    if (at != end && at->m_u32Descriptor == descriptor) hit = at;
  }
  if (hit != nullptr) {
    hit->m_u32LastUse = RenderFrame();
    *registers = hit->m_Registers;
    cache.m_pLastHit = hit;
    return hit->m_pShader;
  }

  CacheEntry fresh{descriptor, RenderFrame(), nullptr, {}};
  // A null result is stored like a shader, so a failing descriptor is not assembled and logged
  // again at each draw.
  fresh.m_pShader = GfxD3D9VertexShaderGenerate(descriptor, &fresh.m_Registers);
  *registers = fresh.m_Registers;
  if (cache.m_u32Count == kCacheSize) {
    // The least recently used entry goes (the first of equals).
    std::uint32_t oldest = 0;
    for (std::uint32_t i = 1; i < kCacheSize; ++i)
      if (cache.m_Entries[i].m_u32LastUse < cache.m_Entries[oldest].m_u32LastUse) oldest = i;
    if (cache.m_Entries[oldest].m_pShader != nullptr) cache.m_Entries[oldest].m_pShader->Release();
    std::memmove(cache.m_Entries + oldest, cache.m_Entries + oldest + 1,
                 (kCacheSize - oldest - 1) * sizeof(CacheEntry));
    --cache.m_u32Count;
  }
  CacheEntry* end = cache.m_Entries + cache.m_u32Count;
  // The search runs after the eviction, which may have shifted the slots. With 5 and 9 stored, 7
  // finds the slot of 9, which moves up one place.
  CacheEntry* at = std::lower_bound(cache.m_Entries, end, descriptor,
                                    [](const CacheEntry& e, std::uint32_t d) { return e.m_u32Descriptor < d; });
  std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(CacheEntry));
  *at = fresh;
  ++cache.m_u32Count;
  // The shifts above may have moved the entry this pointed at, so it is set anew.
  cache.m_pLastHit = at;
  // No reference is added for the caller: the cache owns the shader and releases it on eviction or
  // emptying.
  return fresh.m_pShader;
}
