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

using namespace gfx::matfx;

constexpr GfxVertexShaderDescriptor kKeepAllButTexGen = 0x03FFFFFFu;
constexpr GfxVertexShaderDescriptor kLightsAndFog = 0x03000FFFu;  // light counts and fog only

std::uint32_t RenderState(D3DRENDERSTATETYPE state) {
  std::uint32_t value = 0;
  GfxGetRenderStateCached(state, &value);
  return value;
}

void SetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value) { GfxSetRenderStateCached(state, value); }

void SetAlphaBlend(bool on) {
  if ((GfxD3D9GetAlphaBlendEnable() != 0) != on) GfxD3D9SetAlphaBlendEnable(on ? 1 : 0);
}

bool IsCube(const GfxTexture* texture) {
  return texture != nullptr && texture->m_pRaster != nullptr && GfxD3D9RasterIsCubeMap(texture->m_pRaster) != 0;
}

// The shader of the current descriptor with another generation kind and
// texture sets (kept when sets is negative).
IDirect3DVertexShader9* ShaderWith(std::uint32_t kind, std::int32_t sets, GfxVertexShaderRegisters* registers,
                                   GfxVertexShaderDescriptor* used) {
  GfxVertexShaderDescriptor d = GfxD3D9VertexShaderCurrentDescriptor() & kKeepAllButTexGen;
  if (sets >= 0) d = (d & ~(0xFu << 12)) | (static_cast<std::uint32_t>(sets) << 12);
  d |= GfxVsTexGen(kind);
  if (used != nullptr) *used = d;
  return GfxD3D9VertexShaderCacheGet(d, registers);
}

void Plain(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh, const GfxVertexShaderRegisters* registers) {
  GfxD3D9SetPixelShader(nullptr);
  GfxD3D9VertexShaderMeshRenderCallback(header, mesh, registers);
}

GfxTexture* BumpTextureOf(const GfxMaterial* material) {
  const GfxMaterialEffect* bump = FindSlot(material, kGfxEffectKindBumpMap);
  if (bump != nullptr && bump->m_Bump.m_pTexture != nullptr) return bump->m_Bump.m_pTexture;
  return TextureHasAlpha(material->m_pTexture) ? material->m_pTexture : nullptr;
}

}  // namespace

IDirect3DVertexShader9* GfxSkinMatFxVSGetShader(const GfxMaterial* material, GfxVertexShaderDescriptor descriptor,
                                                GfxVertexShaderRegisters* registers) {
  const std::uint32_t sets = GfxVsTexCoordCount(descriptor);
  const GfxTexture* env = nullptr;
  std::uint32_t kind = 0;
  switch (GfxMaterialEffectsGetType(material)) {
    case kGfxMaterialEffectEnvMap:
      env = GfxMaterialEffectsGetEnvMapTexture(material);
      kind = IsCube(env) ? 10 : 2;
      break;
    case kGfxMaterialEffectBumpEnvMap:
      env = GfxMaterialEffectsGetEnvMapTexture(material);
      if (env != nullptr) {
        kind = IsCube(env) ? (sets == 0 ? 10 : 11) : (sets == 0 ? 2 : 3);
      } else {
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
  return GfxD3D9VertexShaderCacheGet((descriptor & kKeepAllButTexGen) | GfxVsTexGen(kind), registers);
}

void GfxMaterialEffectsVSRenderBump(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                    GfxTexture* bumpTexture, GfxTexture* envTexture) {
  const GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsGetDeviceFacts();
  const GfxMaterialEffect* env = FindSlot(mesh->m_pMaterial, kGfxEffectKindEnvMap);
  const float coefficient = env != nullptr ? env->m_Env.m_fCoefficient : 0.0f;
  BindTexture(bumpTexture, 0);
  BindTexture(bumpTexture, 1);
  const std::uint32_t blend = RenderState(D3DRS_ALPHABLENDENABLE), test = RenderState(D3DRS_ALPHATESTENABLE);
  SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  GfxMaterialEffectsShader shader = kGfxMatFxShaderBump;
  const bool withEnv = envTexture != nullptr && env != nullptr && GfxMaterialEffectsEnvMapLevel(coefficient) > 0;
  if (withEnv) {
    SetCoefficientConstant(coefficient);
    BindTexture(envTexture, 2);
    shader = env->m_Env.m_u32FbAlpha == 0    ? kGfxMatFxShaderBumpEnvMap
             : TextureHasAlpha(envTexture) ? kGfxMatFxShaderBumpEnvMapFbAlpha
                                           : kGfxMatFxShaderBumpEnvMapFbAlphaNoAlpha;
  }
  GfxD3D9SetPixelShader(facts.m_pShaders[shader]);
  DrawInstanced(header, mesh);
  GfxD3D9SetPixelShader(nullptr);
  SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
  SetRenderState(D3DRS_ALPHATESTENABLE, test);
  BindTexture(nullptr, 1);
  if (withEnv) BindTexture(nullptr, 2);
}

void GfxMaterialEffectsVSRenderEnvMap(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                      GfxTexture* baseTexture, GfxTexture* envTexture,
                                      const GfxVertexShaderRegisters* registers) {
  const GfxMaterial* material = mesh->m_pMaterial;
  const GfxMaterialEffect* effect = FindSlot(material, kGfxEffectKindEnvMap);
  const float coefficient = effect != nullptr ? effect->m_Env.m_fCoefficient : 0.0f;
  const std::uint32_t level = GfxMaterialEffectsEnvMapLevel(coefficient);
  if (level == 0 || envTexture == nullptr || effect == nullptr) {
    Plain(header, mesh, registers);
    return;
  }
  GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsDeviceFactsForPasses();
  GfxTexture* base = baseTexture;
  const bool opaque = mesh->m_u32VertexAlpha == 0 && material->m_Colour.m_u8Alpha == 255 &&
                      (base == nullptr || !TextureHasAlpha(base));
  const bool envAlpha = TextureHasAlpha(envTexture);
  if (effect->m_Env.m_u32FbAlpha != 0 || opaque) {
    if (envAlpha && facts.m_bPixelShaders) {
      // The shader writes the environment coordinates for the stage after the base.
      SetCoefficientConstant(coefficient);
      const std::uint32_t envStage = base != nullptr ? 1 : 0;
      if (base != nullptr) BindTexture(base, 0);
      BindTexture(envTexture, envStage);
      GfxD3D9SetPixelShader(facts.m_pShaders[base != nullptr ? kGfxMatFxShaderEnvMap : kGfxMatFxShaderEnvMapNoBase]);
      DrawInstanced(header, mesh);
      GfxD3D9SetPixelShader(nullptr);
      BindTexture(nullptr, envStage);
      return;
    }
    const bool singlePass =
        !envAlpha && (facts.m_bMultiplyAdd ||
                      (level == 255 && (base == nullptr || facts.m_bSinglePassEnvMap || facts.m_bEnvMapValidateOnce)));
    if (singlePass) {
      BindTexture(base, 0);
      if (base != nullptr) StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      else StageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
      BindTexture(envTexture, 1);
      AlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
      bool oneDraw = true;
      if (level == 255) {
        ColourOp(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
        if (facts.m_bEnvMapValidateOnce) {
          facts.m_bSinglePassEnvMap = ValidatesInOnePass();
          facts.m_bEnvMapValidateOnce = false;
          oneDraw = facts.m_bSinglePassEnvMap || base == nullptr;
        }
      } else {
        SetRenderState(D3DRS_TEXTUREFACTOR, level * 0x01010101u);
        GfxSetTextureStageStateCached(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        GfxSetTextureStageStateCached(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
        GfxSetTextureStageStateCached(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GfxSetTextureStageStateCached(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      }
      GfxD3D9SetPixelShader(nullptr);
      if (oneDraw) DrawInstanced(header, mesh);
      DisableStage(1);
      BindTexture(nullptr, 1);
      if (oneDraw) return;
    }
  }
  Plain(header, mesh, registers);  // the base pass
  // The environment pass through a shader with the same lights and fog, no
  // texture sets and the environment coordinates.
  GfxVertexShaderRegisters envRegisters{};
  GfxVertexShaderDescriptor descriptor = 0;
  GfxVertexShaderDescriptor current = GfxD3D9VertexShaderCurrentDescriptor() & kLightsAndFog;
  descriptor = current | GfxVsTexGen(2);
  IDirect3DVertexShader9* envShader = GfxD3D9VertexShaderCacheGet(descriptor, &envRegisters);
  if (envShader == nullptr) return;
  GfxD3D9SetVertexShader(envShader);
  GfxD3D9VertexShaderSetEnvMapConstants(effect->m_Env.m_pFrame, descriptor, &envRegisters);
  BindTexture(envTexture, 0);
  const std::uint32_t src = RenderState(D3DRS_SRCBLEND), dst = RenderState(D3DRS_DESTBLEND);
  const std::uint32_t lighting = RenderState(D3DRS_LIGHTING), zwrite = RenderState(D3DRS_ZWRITEENABLE);
  const std::uint32_t fog = RenderState(D3DRS_FOGENABLE), fogColour = RenderState(D3DRS_FOGCOLOR);
  SetAlphaBlend(true);
  SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  if (level == 255) {
    StageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  } else {
    SetRenderState(D3DRS_TEXTUREFACTOR, level * 0x01010101u);
    ColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR);
    AlphaOp(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  }
  SetRenderState(D3DRS_LIGHTING, 0);
  SetRenderState(D3DRS_ZWRITEENABLE, 0);
  if (fog != 0) SetRenderState(D3DRS_FOGCOLOR, 0);
  GfxD3D9SetPixelShader(nullptr);
  GfxD3D9DrawMesh(header, mesh);
  if (fog != 0) SetRenderState(D3DRS_FOGCOLOR, fogColour);
  SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
  SetRenderState(D3DRS_LIGHTING, lighting);
  StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  SetRenderState(D3DRS_SRCBLEND, src);
  SetRenderState(D3DRS_DESTBLEND, dst);
  SetAlphaBlend(false);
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
  GfxTexture* base = textured ? baseTexture : nullptr;
  if (textured) {
    BindTexture(base, 0);
    StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  } else {
    BindTexture(nullptr, 0);
    StageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  }
  GfxD3D9SetPixelShader(nullptr);
  const DualPair pair = DualPairOf(src, dst);
  bool single = false;
  if (facts.m_bMultitexture) {
    const std::uint32_t dualStage = base != nullptr ? 1 : 0;
    single = SetUpDualSinglePass(pair, base != nullptr, facts, textured);
    if (single) {
      BindTexture(dualTexture, dualStage);
      // One texture set: the shader writes it for both stages.
      if (sets == 1 && dualStage == 1) {
        GfxVertexShaderRegisters both{};
        if (IDirect3DVertexShader9* shader = ShaderWith(5, -1, &both, nullptr)) GfxD3D9SetVertexShader(shader);
      }
      if (pair == DualPair::DestSrc && facts.m_bDualValidateOnce) {
        facts.m_bDualValidateOnce = false;
        if (!ValidatesInOnePass()) {
          facts.m_bModulate2x = false;
          single = false;
        }
      }
      if (single) GfxD3D9DrawMesh(header, mesh);
    }
    DisableStage(1);
    DisableStage(2);
    BindTexture(nullptr, 1);
    if (textured) {
      BindTexture(base, 0);
      StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    } else {
      StageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    }
    GfxD3D9SetVertexShader(mesh->m_pVertexShader);
  }
  if (!single) {
    DrawInstanced(header, mesh);  // the base pass
    // The dual layer's coordinates: the second set (kind 4) or the first
    // (kind 0), through the second matrix when there is one (6 or 7).
    const bool secondMatrix = second != nullptr && (second->type & kGfxMatrixIdentity) == 0;
    const std::uint32_t kind = secondMatrix ? (sets >= 2 ? 7 : 6) : (sets >= 2 ? 4 : 0);
    GfxVertexShaderRegisters layer{};
    if (IDirect3DVertexShader9* shader = ShaderWith(kind, -1, &layer, nullptr)) {
      GfxD3D9SetVertexShader(shader);
      if (secondMatrix) GfxD3D9VertexShaderSetTextureMatrix(second, &layer);
    }
    BindTexture(dualTexture, 0);
    const std::uint32_t savedSrc = RenderState(D3DRS_SRCBLEND), savedDst = RenderState(D3DRS_DESTBLEND);
    const std::uint32_t zwrite = RenderState(D3DRS_ZWRITEENABLE), test = RenderState(D3DRS_ALPHATESTENABLE);
    const std::uint32_t fog = RenderState(D3DRS_FOGENABLE), fogColour = RenderState(D3DRS_FOGCOLOR);
    SetAlphaBlend(true);
    const bool testOff = pair == DualPair::DestZero || pair == DualPair::DestSrc;
    if (testOff) SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    SetRenderState(D3DRS_SRCBLEND, src);
    SetRenderState(D3DRS_DESTBLEND, dst);
    SetRenderState(D3DRS_ZWRITEENABLE, 0);
    if (fog != 0) {
      if (dst == D3DBLEND_ONE) SetRenderState(D3DRS_FOGCOLOR, 0);
      else if (src == D3DBLEND_DESTCOLOR || dst == D3DBLEND_SRCCOLOR) SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFFu);
    }
    GfxD3D9DrawMesh(header, mesh);
    SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
    if (fog != 0) SetRenderState(D3DRS_FOGCOLOR, fogColour);
    if (testOff) SetRenderState(D3DRS_ALPHATESTENABLE, test);
    SetAlphaBlend(false);
    SetRenderState(D3DRS_SRCBLEND, savedSrc);
    SetRenderState(D3DRS_DESTBLEND, savedDst);
    GfxD3D9SetVertexShader(mesh->m_pVertexShader);
  }
  (void)registers;
}

void GfxSkinMatFxVSRenderMesh(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                              const GfxVertexShaderRegisters* registers) {
  const GfxMaterial* material = mesh->m_pMaterial;
  const GfxVertexShaderDescriptor descriptor = GfxD3D9VertexShaderCurrentDescriptor();
  const bool sets = GfxVsTexCoordCount(descriptor) > 0;
  auto bump = [&](GfxTexture* envTexture) {
    GfxTexture* texture = BumpTextureOf(material);
    const GfxMaterialEffect* slot = FindSlot(material, kGfxEffectKindBumpMap);
    if (texture == nullptr || !sets || slot == nullptr) return false;
    GfxD3D9VertexShaderSetScaledViewConstants(slot->m_Bump.m_pFrame,
                                              slot->m_Bump.m_fFactor * slot->m_Bump.m_fInvBumpWidth, registers);
    GfxMaterialEffectsVSRenderBump(header, mesh, texture, envTexture);
    return true;
  };
  switch (GfxMaterialEffectsGetType(material)) {
    case kGfxMaterialEffectBumpMap:
      if (!bump(nullptr)) Plain(header, mesh, registers);
      return;
    case kGfxMaterialEffectEnvMap:
    case kGfxMaterialEffectBumpEnvMap: {
      const GfxMaterialEffect* env = FindSlot(material, kGfxEffectKindEnvMap);
      GfxTexture* envTexture = env != nullptr ? env->m_Env.m_pTexture : nullptr;
      const bool withEnv = envTexture != nullptr && env->m_Env.m_fCoefficient > 0.0f;
      if (withEnv) GfxD3D9VertexShaderSetEnvMapConstants(env->m_Env.m_pFrame, descriptor, registers);
      if (GfxMaterialEffectsGetType(material) == kGfxMaterialEffectBumpEnvMap && bump(withEnv ? envTexture : nullptr))
        return;
      if (withEnv) GfxMaterialEffectsVSRenderEnvMap(header, mesh, material->m_pTexture, envTexture, registers);
      else Plain(header, mesh, registers);
      return;
    }
    case kGfxMaterialEffectDual:
    case kGfxMaterialEffectDualUvTransform: {
      GfxTexture* dual = GfxMaterialEffectsGetDualTexture(material);
      if (dual != nullptr) GfxMaterialEffectsVSRenderDual(header, mesh, material->m_pTexture, dual, registers);
      else Plain(header, mesh, registers);
      return;
    }
    case kGfxMaterialEffectUvTransform: {
      GfxMatrix* first = nullptr;
      GfxMaterialEffectsGetTransforms(material, &first, nullptr);
      if (first != nullptr) GfxD3D9VertexShaderSetTextureMatrix(first, registers);
      Plain(header, mesh, registers);
      return;
    }
    default:
      Plain(header, mesh, registers);
      return;
  }
}
