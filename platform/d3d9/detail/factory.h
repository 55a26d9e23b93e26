#pragma once
// The IDirect3D9 factory: one adapter with a fixed mode list and fixed
// capabilities.

#include <atomic>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/detail/device.h"

namespace d3d9::detail {

class Direct3D final : public IDirect3D9 {
 public:
  // gl: devices draw through OpenGL when a context can be made.
  Direct3D(DeviceBackendKind backend, bool gl);

  ULONG AddRef() override;
  ULONG Release() override;
  UINT GetAdapterCount() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multiSampleType, DWORD* qualityLevels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                 D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT sourceFormat,
                                      D3DFORMAT targetFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* presentationParameters,
                       IDirect3DDevice9** returnedDeviceInterface) override;

 private:
  ~Direct3D() override = default;
  bool ValidAdapter(UINT adapter, D3DDEVTYPE type) const { return adapter == 0 && type == D3DDEVTYPE_HAL; }

  std::atomic<ULONG> m_refs{1};
  DeviceBackendKind m_backend;
  bool m_gl;
  std::vector<D3DDISPLAYMODE> m_modes;
};

// The capabilities devices report: the table's, or the test override.
D3DCAPS9 FixedCaps();
// The texture memory devices report: the built amount unless a test overrides it.
UINT ReportedTextureMemory(UINT built);
// The adapter's current (desktop) mode.
D3DDISPLAYMODE DesktopMode();
// Formats accepted for a back buffer on an adapter format.
bool ValidBackBufferFormat(D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat);

}  // namespace d3d9::detail
