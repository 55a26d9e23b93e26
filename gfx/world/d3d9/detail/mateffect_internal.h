#pragma once
// Shared between the material-effect files: the device facts the passes
// read and lower, and the small state helpers of the passes.

#include <cstdint>

#include "gfx/world/d3d9/mateffect_d3d9.h"

struct GfxMaterialEffect;

// The facts as the passes change them (validation results).
GfxMaterialEffectsDeviceFacts& GfxMaterialEffectsDeviceFactsForPasses();

namespace gfx::matfx {

// The first slot of that kind of the material's record, or null.
const GfxMaterialEffect* FindSlot(const GfxMaterial* material, std::uint32_t kind);
// Stage helpers through the render-state cache.
void StageOps(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2);
void ColourOp(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2);
void AlphaOp(std::uint32_t stage, std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2);
void DisableStage(std::uint32_t stage);
void BindTexture(const GfxTexture* texture, std::uint32_t stage);
bool TextureHasAlpha(const GfxTexture* texture);
// The environment pass's coefficient constant c0.
void SetCoefficientConstant(float coefficient);
// The mesh drawn from the instance's buffers with its own vertex shader (or none).
void DrawInstanced(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh);
// Whether the device runs the current stage set-up in one pass.
bool ValidatesInOnePass();

// The dual texture's factor pairs with a single-pass set-up.
enum class DualPair { DestZero, AlphaInvAlpha, DestSrc, OneOne, ZeroSrcAlpha, Other };
DualPair DualPairOf(std::uint32_t source, std::uint32_t destination);
// Sets the stages of the pair's single pass (with the base texture on stage
// 0, or without: the dual texture there); false when the pair takes two
// passes on this device.
bool SetUpDualSinglePass(DualPair pair, bool base, const GfxMaterialEffectsDeviceFacts& facts, bool textured);

}  // namespace gfx::matfx
