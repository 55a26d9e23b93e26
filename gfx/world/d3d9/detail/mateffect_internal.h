#pragma once
// Shared between the material-effect files: the device facts the passes
// read and lower, and the small state helpers of the passes.

#include <cstdint>

#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "platform/d3d9/d3d9_types.h"

struct GfxMaterialEffect;
struct GfxMatrix;

// The facts as the passes change them (validation results).
GfxMaterialEffectsDeviceFacts& GfxMaterialEffectsDeviceFactsForPasses();

// The first slot of that kind of the material's record, or null.
const GfxMaterialEffect* MatFxFindSlot(const GfxMaterial* material, std::uint32_t kind);
// Stage helpers through the render-state cache.
void MatFxStageOps(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2);
void MatFxColourOp(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2);
void MatFxAlphaOp(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2);
void MatFxDisableStage(std::uint32_t stage);
void MatFxBindTexture(const GfxTexture* texture, std::uint32_t stage);
bool MatFxTextureHasAlpha(const GfxTexture* texture);
// The pixel shader of a bump pass with the environment (effect env, its
// texture envTexture) on stage 2.
GfxMaterialEffectsShader MatFxBumpEnvShader(const GfxMaterialEffect& env, const GfxTexture* envTexture);
// The environment pass's coefficient constant c0.
void MatFxSetCoefficientConstant(float coefficient);
// The mesh drawn from the instance's buffers with its own vertex shader (or none).
void MatFxDrawInstanced(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh);
// Whether the device runs the current stage set-up in one pass.
bool MatFxValidatesInOnePass();
// A draw of one mesh from the instance's buffers.
using MatFxMeshDraw = void (*)(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh);
// Render states through the cache; alpha blending through its own switch.
std::uint32_t MatFxRenderState(d3d9::D3DRENDERSTATETYPE state);
void MatFxSetRenderState(d3d9::D3DRENDERSTATETYPE state, std::uint32_t value);
void MatFxSetAlphaBlend(bool on);
// The mesh has texture coordinates (geometry flags 0x4 or 0x80).
bool MatFxTextured(std::uint32_t flags);
// A transform matrix that is not flagged identity.
bool MatFxUsesTransform(const GfxMatrix* matrix);
// The texture transform of a stage's coordinates.
void MatFxSetTextureTransform(std::uint32_t stage, const d3d9::D3DMATRIX& matrix);
// A texture-coordinate transform of the material (the x and y of the
// coordinates through right, up and position).
d3d9::D3DMATRIX MatFxUvMatrix(const GfxMatrix& matrix);
// A palettised texture's raster made true-colour (stages cannot sample
// palettes); anything else is left alone.
void MatFxConvertPalettised(GfxTexture* texture);

// The dual texture's factor pairs with a single-pass set-up.
enum class MatFxDualPair { DestZero, AlphaInvAlpha, DestSrc, OneOne, ZeroSrcAlpha, Other };
MatFxDualPair MatFxDualPairOf(std::uint32_t source, std::uint32_t destination);
// Sets the stages of the pair's single pass (with the base texture on stage
// 0, or without: the dual texture there); false when the pair takes two
// passes on this device.
bool MatFxSetUpDualSinglePass(MatFxDualPair pair, bool base, const GfxMaterialEffectsDeviceFacts& facts, bool textured);
// Stage 0 for the dual texture's passes: the base texture modulated by the
// diffuse colour, or the diffuse colour alone (no texture bound).
void MatFxDualStageZero(bool textured, const GfxTexture* texture);
// The modulate-2x pair's single pass is validated once, its textures bound;
// a refusal lowers MODULATE2X until the plugin reopens. False when refused
// now (two passes draw the mesh).
bool MatFxDualSinglePassValidated(MatFxDualPair pair, GfxMaterialEffectsDeviceFacts& facts);
// The dual texture (bound on stage 0) blended over the base pass by the
// material's factors: no depth writes, alpha test off for the multiplying
// pairs, fog that adds nothing (or, multiplying, changes nothing); the states
// are put back after.
void MatFxDrawDualLayer(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh, MatFxDualPair pair,
                        std::uint32_t source, std::uint32_t destination, MatFxMeshDraw draw);


// Stage 1 of the single environment pass (environment bound there): added
// at level 255, else blended in by the level through the texture factor;
// alpha from stage 0. The first full-level set-up is validated once and a
// refusal lowers the single-pass flag. False when that refusal leaves a base
// texture to the two passes (nothing to draw in one).
bool MatFxSetUpEnvStageOne(std::uint32_t level, bool base, GfxMaterialEffectsDeviceFacts& facts);
// The environment (bound on stage 0) added over what is drawn at the level:
// source alpha onto the target, no lighting, no depth writes, black fog;
// the states are put back after.
void MatFxDrawEnvLayer(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh, std::uint32_t level,
                       MatFxMeshDraw draw);
