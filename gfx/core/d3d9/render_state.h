#pragma once
// Render-state cache of the driver. Render states and texture-stage states
// are deferred: a set stores the value and marks it dirty, and
// GfxD3D9FlushRenderStates sends, just before a draw, each dirty state whose
// final value differs from what the device has. Sampler states are compared
// with their shadow and sent at once.
//
// The engine sets state in its own terms through GfxD3D9SetRenderState and
// GfxD3D9GetRenderState (engine render-state ids below); the driver maps
// them onto Direct3D states and keeps a mirror of what the engine asked for.
//
// All functions take the device lock (driver.h).

#include <cstdint>

#include "gfx/core/surface_properties.h"
#include "platform/d3d9/d3d9_types.h"

struct GfxRaster;
struct GfxTexture;

// Engine render-state ids.
enum GfxRenderState : std::int32_t {
  kGfxRenderStateTextureRaster = 1,
  kGfxRenderStateTextureAddress = 2,
  kGfxRenderStateTextureAddressU = 3,
  kGfxRenderStateTextureAddressV = 4,
  kGfxRenderStateTexturePerspective = 5,
  kGfxRenderStateZTestEnable = 6,
  kGfxRenderStateShadeMode = 7,
  kGfxRenderStateZWriteEnable = 8,
  kGfxRenderStateTextureFilter = 9,
  kGfxRenderStateSrcBlend = 10,
  kGfxRenderStateDestBlend = 11,
  kGfxRenderStateVertexAlphaEnable = 12,
  kGfxRenderStateBorderColor = 13,
  kGfxRenderStateFogEnable = 14,
  kGfxRenderStateFogColor = 15,
  kGfxRenderStateFogType = 16,
  kGfxRenderStateFogDensity = 17,
  kGfxRenderStateCullMode = 20,
  kGfxRenderStateStencilEnable = 21,
  kGfxRenderStateStencilFail = 22,
  kGfxRenderStateStencilZFail = 23,
  kGfxRenderStateStencilPass = 24,
  kGfxRenderStateStencilFunction = 25,
  kGfxRenderStateStencilFunctionRef = 26,
  kGfxRenderStateStencilFunctionMask = 27,
  kGfxRenderStateStencilFunctionWriteMask = 28,
  kGfxRenderStateAlphaTestFunction = 29,
  kGfxRenderStateAlphaTestFunctionRef = 30,
};

// Engine texture filter modes (0 none .. 13) and addressing modes (1 wrap,
// 2 mirror, 3 clamp, 4 border).
inline constexpr std::int32_t kGfxD3D9FilterModeCount = 14;

// Texture filter-and-addressing word: bits 0..7 filter mode, 8..11 U
// addressing, 12..15 V addressing.
inline constexpr std::uint32_t kGfxTextureFilterMask = 0xFF;
inline constexpr std::uint32_t kGfxTextureAddressUShift = 8;
inline constexpr std::uint32_t kGfxTextureAddressVShift = 12;

// The fields of a texture that the binding reads.
struct GfxD3D9TextureBinding {
  GfxRaster* m_pRaster;
  std::uint32_t m_u32FilterAddressing;
};

// Cached setters by Direct3D number.
void GfxSetRenderStateCached(d3d9::D3DRENDERSTATETYPE state, std::uint32_t value);
void GfxGetRenderStateCached(d3d9::D3DRENDERSTATETYPE state, std::uint32_t* out);
void GfxSetTextureStageStateCached(std::uint32_t stage, d3d9::D3DTEXTURESTAGESTATETYPE state, std::uint32_t value);
void GfxGetTextureStageStateCached(std::uint32_t stage, d3d9::D3DTEXTURESTAGESTATETYPE state, std::uint32_t* out);
void GfxD3D9SetSamplerState(std::uint32_t sampler, d3d9::D3DSAMPLERSTATETYPE state, std::uint32_t value);
void GfxD3D9FlushRenderStates();

// Device record functions.
std::int32_t GfxD3D9SetRenderState(std::int32_t state, std::intptr_t value);
std::int32_t GfxD3D9GetRenderState(std::int32_t state, void* out);

// Textures and alpha.
void GfxD3D9SetTexture(const GfxD3D9TextureBinding* texture, std::uint32_t stage);
void GfxD3D9SetTextureRaster(GfxRaster* raster, std::uint32_t stage);
GfxRaster* GfxD3D9GetStageRaster(std::uint32_t stage);
// Stage 0 of the immediate modes: the texture modulated by the vertex colour
// (colour and alpha) while stage 0 has a raster, else the vertex colour alone.
void GfxD3D9SetImmediateStageZero();
void GfxD3D9SetAlphaBlendEnable(std::int32_t flag);
std::int32_t GfxD3D9GetAlphaBlendEnable();

void GfxD3D9SetSrcBlend(std::uint32_t mode);
void GfxD3D9SetDestBlend(std::uint32_t mode);
void GfxD3D9SetTextureFilter(std::uint32_t mode);
void GfxD3D9SetDepthTest(std::int32_t flag);
void GfxD3D9SetDepthWrite(std::int32_t flag);
void GfxD3D9SetShadeMode(std::uint32_t mode);
void GfxD3D9SetCullMode(std::uint32_t mode);
void GfxD3D9SetStencilEnable(std::int32_t flag);
void GfxD3D9SetStencilFail(std::uint32_t operation);
void GfxD3D9SetStencilZFail(std::uint32_t operation);
void GfxD3D9SetStencilPass(std::uint32_t operation);
void GfxD3D9SetStencilFunction(std::uint32_t function);
void GfxD3D9SetStencilRef(std::uint32_t value);
void GfxD3D9SetStencilMask(std::uint32_t mask);
void GfxD3D9SetStencilWriteMask(std::uint32_t mask);


// The ambient colour the world layer's lights sum before each object (red,
// green, blue, alpha; (0, 0, 0, 1) when no ambient light is set). The
// material set-up derives the Direct3D ambient from it.
extern float GfxD3D9AmbientLightColour[4];

// colour: four bytes r, g, b, a in memory order.
bool GfxD3D9SetMaterialLighting(const GfxSurfaceProperties* surface, const std::uint8_t* colour,
                                std::uint32_t flags);

void GfxD3D9SetRenderStateDefaults();
void GfxD3D9RestoreRenderStates();
