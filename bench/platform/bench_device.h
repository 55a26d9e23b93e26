#pragma once
// The device set-up the Direct3D 9 benchmarks share: a windowed back buffer's
// present parameters and a checkered test texture.

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace benchd3d9 {

// The engine's generator: 15-bit LCG, bits 16..30.
struct Lcg {
  std::uint32_t state = 1;
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
  float Unit() { return static_cast<float>(Next()) / 32767.0f; }
};

// A windowed X8R8G8B8 back buffer, with a D24S8 depth buffer when `depth`.
inline d3d9::D3DPRESENT_PARAMETERS WindowedParameters(d3d9::UINT width, d3d9::UINT height, bool depth) {
  d3d9::D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = d3d9::D3DSWAPEFFECT_DISCARD;
  pp.Windowed = 1;
  if (depth) {
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = d3d9::D3DFMT_D24S8;
  }
  return pp;
}

// A 64x64 A8R8G8B8 managed texture: texel (x, y) is `a` where (x ^ y) & cell
// is set, else `b`.
inline d3d9::IDirect3DTexture9* CheckerTexture(d3d9::IDirect3DDevice9* device, std::uint32_t a, std::uint32_t b,
                                               int cell) {
  d3d9::IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(64, 64, 1, 0, d3d9::D3DFMT_A8R8G8B8, d3d9::D3DPOOL_MANAGED, &texture, nullptr);
  d3d9::D3DLOCKED_RECT locked;
  texture->LockRect(0, &locked, nullptr, 0);
  for (int y = 0; y < 64; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
    for (int x = 0; x < 64; ++x) row[x] = ((x ^ y) & cell) ? a : b;
  }
  texture->UnlockRect(0);
  return texture;
}

}  // namespace benchd3d9
