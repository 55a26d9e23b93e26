// The material-effect passes of skinned atomics drawn through generated
// vertex shaders: the shader a material's effect needs (its texture-
// coordinate generation kind) and the per-mesh passes, whose coordinates the
// vertex shader writes.
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/math_types.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/detail/mateffect_internal.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

// Covers the low 26 bits. The generation kind has to be cleared before a new one is ORed in,
// because ORing onto the old kind would mix the two: 2 over 1 would read as 3.
constexpr GfxVertexShaderDescriptor kMatFxKeepAllButTexGen = 0x03FFFFFFu;
// Bits 12 to 23 are dropped, and with them the texture set count in bits 12 to 15, so a descriptor
// cut down with this mask asks for no texture sets.
constexpr GfxVertexShaderDescriptor kMatFxLightsAndFog = 0x03000FFFu;  // light counts and fog only

// A missing texture or raster counts as not a cube, so callers can pass null and get the ordinary
// environment kinds.
bool MatFxIsCube(const GfxTexture* texture) {
  return texture != nullptr && texture->m_pRaster != nullptr && GfxD3D9RasterIsCubeMap(texture->m_pRaster) != 0;
}

// The shader of the current descriptor with another generation kind and
// texture sets (kept when sets is negative).
IDirect3DVertexShader9* MatFxShaderWith(std::uint32_t kind, std::int32_t sets, GfxVertexShaderRegisters* registers,
                                   GfxVertexShaderDescriptor* used) {
  // Starts from the descriptor in use, so lights, fog and the other low bits carry over to the
  // replacement shader. Both callers below pass -1 and so keep the set count.
  GfxVertexShaderDescriptor d = GfxD3D9VertexShaderCurrentDescriptor() & kMatFxKeepAllButTexGen;
  if (sets >= 0) d = (d & ~(0xFu << 12)) | (static_cast<std::uint32_t>(sets) << 12);
  d |= GfxVsTexGen(kind);
  if (used != nullptr) *used = d;
  return GfxD3D9VertexShaderCacheGet(d, registers);
}

// Clears the pixel shader first, so one left bound by an earlier draw can't shade this mesh. The
// passes below fall back to this when their effect has nothing to add, and it also serves as the
// base pass under a separate environment layer.
void MatFxPlainDraw(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh, const GfxVertexShaderRegisters* registers) {
  GfxD3D9SetPixelShader(nullptr);
  GfxD3D9VertexShaderMeshRenderCallback(header, mesh, registers);
}

// The effect's own bump texture wins. Otherwise the material's base texture is used, but only if
// it has alpha. Null means there is nothing to bump with, and the caller then draws another way.
GfxTexture* MatFxBumpTextureOf(const GfxMaterial* material) {
  const GfxMaterialEffect* bump = MatFxFindSlot(material, kGfxEffectKindBumpMap);
  if (bump != nullptr && bump->m_Bump.m_pTexture != nullptr) return bump->m_Bump.m_pTexture;
  return MatFxTextureHasAlpha(material->m_pTexture) ? material->m_pTexture : nullptr;
}

}  // namespace

// Picks the generation kind from the effect type, then asks the cache for the descriptor with that
// kind in place of its old one. The passes below depend on this choice, since they draw with the
// coordinates this shader writes. Effects not listed, the plain dual effect among them, keep kind
// 0.
IDirect3DVertexShader9* GfxSkinMatFxVSGetShader(const GfxMaterial* material, GfxVertexShaderDescriptor descriptor,
                                                GfxVertexShaderRegisters* registers) {
  const std::uint32_t sets = GfxVsTexCoordCount(descriptor);
  const GfxTexture* env = nullptr;
  std::uint32_t kind = 0;
  switch (GfxMaterialEffectsGetType(material)) {
    case kGfxMaterialEffectEnvMap:
      env = GfxMaterialEffectsGetEnvMapTexture(material);
      kind = MatFxIsCube(env) ? 10 : 2;
      break;
    case kGfxMaterialEffectBumpEnvMap:
      env = GfxMaterialEffectsGetEnvMapTexture(material);
      if (env != nullptr) {
        // The kind depends on both the texture and the set count. With one set, a cube map gives
        // 11 and a flat map gives 3; with no sets they give 10 and 2, the same kinds as an
        // environment map without bump.
        kind = MatFxIsCube(env) ? (sets == 0 ? 10 : 11) : (sets == 0 ? 2 : 3);
      } else {
        // With no environment texture this matches the plain bump case below, where bump
        // coordinates need at least one texture set.
        kind = sets > 0 ? 1 : 0;
      }
      break;
    case kGfxMaterialEffectBumpMap:
      kind = sets > 0 ? 1 : 0;
      break;
    case kGfxMaterialEffectUvTransform:
    case kGfxMaterialEffectDualUvTransform:
      kind = 6;
      break;
    default:
      break;
  }
  return GfxD3D9VertexShaderCacheGet((descriptor & kMatFxKeepAllButTexGen) | GfxVsTexGen(kind), registers);
}

// Draws bump, with or without environment, in one pass through a pixel shader. The caller must
// already have uploaded the view constants, and the environment constants if envTexture is given,
// because only the pixel shader's coefficient is set here.
void GfxMaterialEffectsVSRenderBump(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    GfxTexture* bumpTexture, GfxTexture* envTexture) {
  const GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsGetDeviceFacts();
  const GfxMaterialEffect* env = MatFxFindSlot(mesh->m_pMaterial, kGfxEffectKindEnvMap);
  const float coefficient = env != nullptr ? env->m_Env.m_fCoefficient : 0.0f;
  MatFxBindTexture(bumpTexture, 0);
  MatFxBindTexture(bumpTexture, 1);
  // Both states are saved before being forced off, so the values the caller had can be put back
  // after the draw.
  const std::uint32_t blend = MatFxRenderState(D3DRS_ALPHABLENDENABLE), test = MatFxRenderState(D3DRS_ALPHATESTENABLE);
  MatFxSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  MatFxSetRenderState(D3DRS_ALPHATESTENABLE, 0);
  GfxMaterialEffectsShader shader = kGfxMatFxShaderBump;
  // All three conditions are needed. A coefficient whose level comes out as 0 would add nothing,
  // so the bump-only shader is kept and stage 2 is left alone.
  const bool withEnv = envTexture != nullptr && env != nullptr && GfxMaterialEffectsEnvMapLevel(coefficient) > 0;
  if (withEnv) {
    MatFxSetCoefficientConstant(coefficient);
    MatFxBindTexture(envTexture, 2);
    shader = MatFxBumpEnvShader(*env, envTexture);
  }
  GfxD3D9SetPixelShader(facts.m_pShaders[shader]);
  MatFxDrawInstanced(header, mesh);
  GfxD3D9SetPixelShader(nullptr);
  MatFxSetRenderState(D3DRS_ALPHABLENDENABLE, blend);
  MatFxSetRenderState(D3DRS_ALPHATESTENABLE, test);
  // Stage 0 keeps the bump texture; only the extra stages are unbound. Stage 2 is cleared only if
  // it was used.
  MatFxBindTexture(nullptr, 1);
  if (withEnv) MatFxBindTexture(nullptr, 2);
}

// Tries the cheapest route first: one draw with a pixel shader, then one draw with two texture
// stages, and last a base pass followed by a separate environment layer. Each route that draws the
// whole effect returns at once, so the mesh isn't drawn twice.
void GfxMaterialEffectsVSRenderEnvMap(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                      GfxTexture* baseTexture, GfxTexture* envTexture,
                                      const GfxVertexShaderRegisters* registers) {
  const GfxMaterial* material = mesh->m_pMaterial;
  const GfxMaterialEffect* effect = MatFxFindSlot(material, kGfxEffectKindEnvMap);
  const float coefficient = effect != nullptr ? effect->m_Env.m_fCoefficient : 0.0f;
  const std::uint32_t level = GfxMaterialEffectsEnvMapLevel(coefficient);
  if (level == 0 || envTexture == nullptr || effect == nullptr) {
    MatFxPlainDraw(header, mesh, registers);
    return;
  }
  GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsDeviceFactsForPasses();
  GfxTexture* base = baseTexture;
  // Any source of transparency makes this false: vertex alpha, a material alpha of 254 or less, or
  // a base texture with alpha. Such a mesh goes to the two-pass route unless the effect's
  // frame-buffer alpha flag is set.
  const bool opaque = mesh->m_u32VertexAlpha == 0 && material->m_Colour.m_u8Alpha == 255 &&
                      (base == nullptr || !MatFxTextureHasAlpha(base));
  const bool envAlpha = MatFxTextureHasAlpha(envTexture);
  if (effect->m_Env.m_u32FbAlpha != 0 || opaque) {
    if (envAlpha && facts.m_bPixelShaders) {
      // The shader writes the environment coordinates for the stage after the base.
      MatFxSetCoefficientConstant(coefficient);
      // The environment takes the first free stage: 1 above a base texture, 0 without one. The
      // pixel shader chosen below must match that layout.
      const std::uint32_t envStage = base != nullptr ? 1 : 0;
      if (base != nullptr) MatFxBindTexture(base, 0);
      MatFxBindTexture(envTexture, envStage);
      GfxD3D9SetPixelShader(facts.m_pShaders[base != nullptr ? kGfxMatFxShaderEnvMap : kGfxMatFxShaderEnvMapNoBase]);
      MatFxDrawInstanced(header, mesh);
      GfxD3D9SetPixelShader(nullptr);
      MatFxBindTexture(nullptr, envStage);
      return;
    }
    // Without multiply-add, only full strength fits in one pass. Level 128 then needs two passes,
    // while level 255 with no base texture still takes one.
    const bool singlePass =
        !envAlpha && (facts.m_bMultiplyAdd ||
                      (level == 255 && (base == nullptr || facts.m_bSinglePassEnvMap || facts.m_bEnvMapValidateOnce)));
    if (singlePass) {
      MatFxBindTexture(base, 0);
      // With no base texture there is nothing to modulate, so stage 0 passes the diffuse colour
      // through.
      if (base != nullptr) MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      else MatFxStageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
      MatFxBindTexture(envTexture, 1);
      // The setup can still refuse. Stage 1 is then reset below and control falls through to the
      // two-pass route.
      const bool oneDraw = MatFxSetUpEnvStageOne(level, base != nullptr, facts);
      GfxD3D9SetPixelShader(nullptr);
      if (oneDraw) MatFxDrawInstanced(header, mesh);
      // Done whether or not the draw happened, because the base pass below would otherwise still
      // blend the environment in from stage 1.
      MatFxDisableStage(1);
      MatFxBindTexture(nullptr, 1);
      if (oneDraw) return;
    }
  }
  MatFxPlainDraw(header, mesh, registers);  // the base pass
  // The environment pass through a shader with the same lights and fog, no
  // texture sets and the environment coordinates.
  GfxVertexShaderRegisters envRegisters{};
  GfxVertexShaderDescriptor descriptor = 0;
  GfxVertexShaderDescriptor current = GfxD3D9VertexShaderCurrentDescriptor() & kMatFxLightsAndFog;
  descriptor = current | GfxVsTexGen(2);
  IDirect3DVertexShader9* envShader = GfxD3D9VertexShaderCacheGet(descriptor, &envRegisters);
  // The base pass is already drawn, so without a shader the mesh just lacks its environment layer.
  if (envShader == nullptr) return;
  GfxD3D9SetVertexShader(envShader);
  // The constants go up again because this shader has its own register layout, which the cache
  // call filled into envRegisters.
  GfxD3D9VertexShaderSetEnvMapConstants(effect->m_Env.m_pFrame, descriptor, &envRegisters);
  MatFxBindTexture(envTexture, 0);
  MatFxDrawEnvLayer(header, mesh, level, GfxD3D9DrawMesh);
  // Puts the mesh's own shader back in place of the layer's.
  GfxD3D9SetVertexShader(mesh->m_pVertexShader);
}

void GfxMaterialEffectsVSRenderDual(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    GfxTexture* baseTexture, GfxTexture* dualTexture,
                                    const GfxVertexShaderRegisters* registers) {
  const GfxMaterial* material = mesh->m_pMaterial;
  std::uint32_t src = kGfxBlendSrcAlpha, dst = kGfxBlendInvSrcAlpha;
  GfxMaterialEffectsGetDualBlendModes(material, &src, &dst);
  const std::uint32_t sets = GfxVsTexCoordCount(GfxD3D9VertexShaderCurrentDescriptor());
  GfxMatrix* second = nullptr;
  const bool transforms = GfxMaterialEffectsGetType(material) == kGfxMaterialEffectDualUvTransform;
  if (transforms) GfxMaterialEffectsGetTransforms(material, nullptr, &second);
  GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsDeviceFactsForPasses();
  const bool textured = sets > 0;
  // Without texture sets there are no coordinates to sample the base with, so it is dropped and
  // the dual texture moves down to stage 0.
  GfxTexture* base = textured ? baseTexture : nullptr;
  MatFxDualStageZero(textured, base);
  GfxD3D9SetPixelShader(nullptr);
  const MatFxDualPair pair = MatFxDualPairOf(src, dst);
  bool single = false;
  if (facts.m_bMultitexture) {
    const std::uint32_t dualStage = base != nullptr ? 1 : 0;
    single = MatFxSetUpDualSinglePass(pair, base != nullptr, facts, textured);
    if (single) {
      MatFxBindTexture(dualTexture, dualStage);
      // One texture set: the shader writes it for both stages.
      if (sets == 1 && dualStage == 1) {
        GfxVertexShaderRegisters both{};
        if (IDirect3DVertexShader9* shader = MatFxShaderWith(5, -1, &both, nullptr)) GfxD3D9SetVertexShader(shader);
      }
      // Checked after the textures and shader are bound, so the check sees the state that would be
      // drawn. A failure clears single and leads to the two passes below.
      single = MatFxDualSinglePassValidated(pair, facts);
      if (single) GfxD3D9DrawMesh(header, mesh);
    }
    // Undoes the single-pass setup in either outcome, leaving stage 0 with the base alone, as the
    // base pass below needs.
    MatFxDisableStage(1);
    MatFxDisableStage(2);
    MatFxBindTexture(nullptr, 1);
    if (textured) {
      MatFxBindTexture(base, 0);
      MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    } else {
      MatFxStageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    }
    GfxD3D9SetVertexShader(mesh->m_pVertexShader);
  }
  if (!single) {
    MatFxDrawInstanced(header, mesh);  // the base pass
    // The dual layer's coordinates: the second set (kind 4) or the first
    // (kind 0), through the second matrix when there is one (6 or 7).
    const bool secondMatrix = second != nullptr && (second->type & kGfxMatrixIdentity) == 0;
    // Two sets with a non-identity second matrix give 7, and one set with it gives 6. Without such
    // a matrix, two sets give 4 and one gives 0.
    const std::uint32_t kind = secondMatrix ? (sets >= 2 ? 7 : 6) : (sets >= 2 ? 4 : 0);
    GfxVertexShaderRegisters layer{};
    // If no shader comes back, the layer is still drawn with the mesh's own shader. The matrix
    // upload needs the registers filled by this lookup, so it has to follow it.
    if (IDirect3DVertexShader9* shader = MatFxShaderWith(kind, -1, &layer, nullptr)) {
      GfxD3D9SetVertexShader(shader);
      if (secondMatrix) GfxD3D9VertexShaderSetTextureMatrix(second, &layer);
    }
    MatFxBindTexture(dualTexture, 0);
    MatFxDrawDualLayer(header, mesh, pair, src, dst, GfxD3D9DrawMesh);
    GfxD3D9SetVertexShader(mesh->m_pVertexShader);
  }
  (void)registers;
}

// Chooses the passes for one mesh by effect type and uploads the vertex constants they rely on.
// The mesh's shader must already be current, since the descriptor is read from it. Each path ends
// in a plain draw when its effect lacks what it needs.
void GfxSkinMatFxVSRenderMesh(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                              const GfxVertexShaderRegisters* registers) {
  const GfxMaterial* material = mesh->m_pMaterial;
  const GfxVertexShaderDescriptor descriptor = GfxD3D9VertexShaderCurrentDescriptor();
  const bool sets = GfxVsTexCoordCount(descriptor) > 0;
  // Returns false without drawing if there is no bump texture, texture set or bump slot, which
  // leaves the caller to draw the mesh.
  auto bump = [&](GfxTexture* envTexture) {
    GfxTexture* texture = MatFxBumpTextureOf(material);
    const GfxMaterialEffect* slot = MatFxFindSlot(material, kGfxEffectKindBumpMap);
    if (texture == nullptr || !sets || slot == nullptr) return false;
    // The factor is scaled by the inverse bump width: a factor of 2 with an inverse width of 1/256
    // gives 1/128.
    GfxD3D9VertexShaderSetScaledViewConstants(slot->m_Bump.m_pFrame,
                                              slot->m_Bump.m_fFactor * slot->m_Bump.m_fInvBumpWidth, registers);
    GfxMaterialEffectsVSRenderBump(header, mesh, texture, envTexture);
    return true;
  };
  switch (GfxMaterialEffectsGetType(material)) {
    case kGfxMaterialEffectBumpMap:
      if (!bump(nullptr)) MatFxPlainDraw(header, mesh, registers);
      return;
    case kGfxMaterialEffectEnvMap:
    case kGfxMaterialEffectBumpEnvMap: {
      const GfxMaterialEffect* env = MatFxFindSlot(material, kGfxEffectKindEnvMap);
      GfxTexture* envTexture = env != nullptr ? env->m_Env.m_pTexture : nullptr;
      const bool withEnv = envTexture != nullptr && env->m_Env.m_fCoefficient > 0.0f;
      // Uploaded before the bump attempt, because both the combined bump pass and the environment
      // pass after it use these constants.
      if (withEnv) GfxD3D9VertexShaderSetEnvMapConstants(env->m_Env.m_pFrame, descriptor, registers);
      // If bump can't be drawn, control goes on to the environment pass alone, or to a plain draw
      // when there is no environment either.
      if (GfxMaterialEffectsGetType(material) == kGfxMaterialEffectBumpEnvMap && bump(withEnv ? envTexture : nullptr))
        return;
      if (withEnv) GfxMaterialEffectsVSRenderEnvMap(header, mesh, material->m_pTexture, envTexture, registers);
      else MatFxPlainDraw(header, mesh, registers);
      return;
    }
    case kGfxMaterialEffectDual:
    case kGfxMaterialEffectDualUvTransform: {
      GfxTexture* dual = GfxMaterialEffectsGetDualTexture(material);
      if (dual != nullptr) GfxMaterialEffectsVSRenderDual(header, mesh, material->m_pTexture, dual, registers);
      else MatFxPlainDraw(header, mesh, registers);
      return;
    }
    case kGfxMaterialEffectUvTransform: {
      GfxMatrix* first = nullptr;
      GfxMaterialEffectsGetTransforms(material, &first, nullptr);
      if (first != nullptr) GfxD3D9VertexShaderSetTextureMatrix(first, registers);
      MatFxPlainDraw(header, mesh, registers);
      return;
    }
    default:
      MatFxPlainDraw(header, mesh, registers);
      return;
  }
}
