#pragma once
// The driver's side of 3D immediate mode: the instance node "ImmInstance",
// which keeps the batch the immediate-mode module transforms, and the submit
// node "nodeD3D9SubmitNoLight", which draws it unlit for every primitive
// type. Batches are written into the dynamic vertex buffers; indices go
// through a 65,535-index buffer, except small indexed batches (at most 8
// indices), which are expanded into plain vertices. When neither buffer can
// be used the batch is drawn from the caller's arrays.
//
// Open when the immediate-mode module builds its pipelines and after every
// reset; closed before every reset and when the module closes. All functions
// take the device lock.

#include <cstdint>

struct GfxIm3DBatch;
struct GfxIm3DDevice;
struct GfxNodeDefinition;

inline constexpr std::uint32_t kGfxD3D9Im3DMaxIndices = 65535;
inline constexpr std::uint32_t kGfxD3D9Im3DExpandedIndices = 8;

bool GfxD3D9Im3DOpen();
void GfxD3D9Im3DClose();
// Around a device reset: release closes what is open; restore opens it again
// when release found it open (true when there was nothing to open).
void GfxD3D9Im3DRelease();
bool GfxD3D9Im3DRestore();
GfxNodeDefinition* GfxD3D9Im3DGetInstanceNode();
GfxNodeDefinition* GfxD3D9Im3DGetSubmitNode();
// What the driver hands to the immediate-mode module.
const GfxIm3DDevice* GfxD3D9Im3DDevice();

// The hook called with the batch before every 3D draw: its world matrix, no
// shaders.
void GfxD3D9Im3DRenderHook(const GfxIm3DBatch* batch);

// The next free index of the 3D index buffer (tests).
std::uint32_t GfxD3D9Im3DGetNextIndex();
