#pragma once
// Internals shared by the driver's files.

#include <cstdint>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {
class IDirect3DDevice9;
}

namespace gfx::d3d9detail {

// Colour depth of a display format: 32 for A8R8G8B8, X8R8G8B8, A2R10G10B10;
// 16 for R5G6B5, X1R5G5B5, A1R5G5B5; else 0.
std::int32_t DisplayFormatDepth(std::uint32_t format);

// Video modes, multisampling, refresh (video_modes.cpp).
bool BuildModeList();
void FreeModeList();
void ProbeMultisampling(d3d9::D3DFORMAT format, bool windowed);
std::int32_t CountAdapterModes();

// Shadows (state_shadow.cpp).
void ResetTargetShadows();
void ResetShaderAndStreamShadows();
void ResetTransformShadow();
void FreeTransformShadow();
void FreeLightShadow();
// Sends every shadowed light and its enable flag again after a reset; false
// when the last enable failed.
bool RestoreLightShadow();

// Textures, indices, streams, shaders and the declaration taken off the
// device before a reset or a stop (reset.cpp).
void UnbindDeviceObjects(d3d9::IDirect3DDevice9* device);
// The one way the device is reset with the driver's presentation parameters:
// a reset ends any open scene, so the in-scene flag is cleared with it.
d3d9::HRESULT ResetWithStoredParameters();

}  // namespace gfx::d3d9detail
