#pragma once
// Shared set-up of the graphics-device tests: a windowless device with an
// explicit back buffer, read-back of the back buffer, small vertex types.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace d3d9::testing {

// A small repeatable random sequence for scenes of many triangles.
struct Lcg {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  float Unit() { return static_cast<float>(Next() & 0xFFFF) / 65535.0f; }
};

struct ScreenVertex {  // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct WorldVertex {  // D3DFVF_XYZ | D3DFVF_DIFFUSE
  float x, y, z;
  D3DCOLOR colour;
};
constexpr DWORD kWorldFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

class TestDevice {
 public:
  TestDevice(DeviceBackend backend, UINT width, UINT height, D3DFORMAT depthFormat = D3DFMT_D24S8);
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  bool Ok() const { return m_device != nullptr; }
  IDirect3DDevice9* operator->() const { return m_device; }
  IDirect3DDevice9* Get() const { return m_device; }
  IDirect3D9* Factory() const { return m_d3d; }
  D3DPRESENT_PARAMETERS& Parameters() { return m_parameters; }

  // The back buffer as A8R8G8B8 pixels, width a row (through GetRenderTargetData).
  std::vector<std::uint32_t> ReadBackBuffer() const;
  // Begin, draw a user-pointer list of screen triangles with the current state, end.
  HRESULT DrawScreenTriangles(const ScreenVertex* vertices, UINT triangles) const;
  // A texture filled from A8R8G8B8 pixels (managed pool).
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::vector<std::uint32_t>& argb) const;

 private:
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  D3DPRESENT_PARAMETERS m_parameters{};
};

// Shader tokens from assembly text; a text that does not assemble fails the
// test and gives no tokens.
std::vector<DWORD> Assemble(const std::string& text);

using playcore_test::MatchesGolden;

}  // namespace d3d9::testing
