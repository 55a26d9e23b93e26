#pragma once
// The states of plain-colour 2D overlay drawing (immediate mode over the
// frame): no texture, culling, depth test, blending or fog for the scope's
// life; the cached states it changed come back when it ends.

#include <cstdint>

#include "gfx/core/d3d9/render_state.h"
#include "platform/d3d9/d3d9.h"

class CPlainOverlayStates {
 public:
  CPlainOverlayStates() {
    GfxGetRenderStateCached(d3d9::D3DRS_CULLMODE, &m_u32Cull);
    GfxGetRenderStateCached(d3d9::D3DRS_ZFUNC, &m_u32Depth);
    GfxGetRenderStateCached(d3d9::D3DRS_FOGENABLE, &m_u32Fog);
    m_i32Blend = GfxD3D9GetAlphaBlendEnable();
    GfxD3D9SetTexture(nullptr, 0);
    GfxD3D9SetCullMode(d3d9::D3DCULL_NONE);
    GfxD3D9SetDepthTest(0);
    GfxSetRenderStateCached(d3d9::D3DRS_FOGENABLE, 0);
    GfxD3D9SetAlphaBlendEnable(0);
  }
  ~CPlainOverlayStates() {
    GfxD3D9SetAlphaBlendEnable(m_i32Blend);
    GfxSetRenderStateCached(d3d9::D3DRS_FOGENABLE, m_u32Fog);
    GfxD3D9SetDepthTest(m_u32Depth != d3d9::D3DCMP_ALWAYS);
    GfxD3D9SetCullMode(m_u32Cull);
  }
  CPlainOverlayStates(const CPlainOverlayStates&) = delete;
  CPlainOverlayStates& operator=(const CPlainOverlayStates&) = delete;

 private:
  std::uint32_t m_u32Cull = 0, m_u32Depth = 0, m_u32Fog = 0;
  std::int32_t m_i32Blend = 0;
};
