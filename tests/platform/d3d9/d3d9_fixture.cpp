/*
 * Sets up and tears down a device for one test and gives the tests short ways to draw, read
 * pixels, fill textures and assemble shaders. The constructor picks a backend, creates the factory
 * and then the device; a failure leaves a null pointer that Ok() reports, so tests check Ok()
 * before using anything else. The drawing and reading helpers work on that one device and its
 * current state. Textures handed out belong to the caller, while the device and factory are
 * released by the destructor.
 */
#include <gtest/gtest.h>

#include "tests/platform/d3d9/d3d9_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3d9/png_image.h"
#include "platform/d3dx9/d3dx9.h"
#include "tests/support/golden.h"

namespace d3d9::testing {

TestDevice::TestDevice(DeviceBackend backend, UINT width, UINT height, D3DFORMAT depthFormat) {
  SetDeviceBackend(backend);
  m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // The backend choice is global, so it goes back to Software at once, even when the factory
  // failed. It is therefore already reset when CreateDevice runs: the choice has to be taken up by
  // Direct3DCreate9.
  SetDeviceBackend(DeviceBackend::Software);
  if (!m_d3d) return;
  m_parameters.BackBufferWidth = width;
  m_parameters.BackBufferHeight = height;
  m_parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  m_parameters.BackBufferCount = 1;
  m_parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_parameters.Windowed = 1;
  m_parameters.EnableAutoDepthStencil = depthFormat != D3DFMT_UNKNOWN;
  m_parameters.AutoDepthStencilFormat = depthFormat;
  m_parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // CreateDevice may write into the struct it is given, so it gets a copy and m_parameters keeps
  // what was asked for.
  D3DPRESENT_PARAMETERS parameters = m_parameters;
  if (FAILED(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                 &parameters, &m_device))) {
    m_device = nullptr;
  }
}

TestDevice::~TestDevice() {
  if (m_device) m_device->Release();
  if (m_d3d) m_d3d->Release();
}

std::vector<std::uint32_t> TestDevice::ReadBackBuffer() const {
  return playcore_test::ReadDeviceBackBuffer(m_device);
}

HRESULT TestDevice::DrawScreenTriangles(const ScreenVertex* vertices, UINT triangles) const {
  HRESULT hr = m_device->BeginScene();
  if (FAILED(hr)) return hr;
  m_device->SetFVF(kScreenFvf);
  hr = m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, vertices, sizeof(ScreenVertex));
  // The scene is closed even when the draw failed, since an open scene would make the next
  // BeginScene fail; the draw's own result is what the caller gets.
  m_device->EndScene();
  return hr;
}

IDirect3DTexture9* TestDevice::MakeTexture(UINT width, UINT height, const std::vector<std::uint32_t>& argb) const {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(m_device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
    return nullptr;
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
    // Copied row by row because Pitch may be larger than width * 4. The pixel vector has to hold
    // at least width * height entries.
    for (UINT y = 0; y < height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, argb.data() + y * width, width * 4);
    texture->UnlockRect(0);
  }
  return texture;
}

std::vector<DWORD> Assemble(const std::string& text) {
  ID3DXBuffer* tokens = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT result =
      D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &tokens, &errors);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(result, D3D_OK) << text << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  std::vector<DWORD> out;
  if (tokens != nullptr) {
    const auto* words = static_cast<const DWORD*>(tokens->GetBufferPointer());
    out.assign(words, words + tokens->GetBufferSize() / 4);
    tokens->Release();
  }
  if (errors != nullptr) errors->Release();
  return out;
}

}  // namespace d3d9::testing
