// The effects pipelines' render callback and the dual-texture pass.
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/detail/mateffect_internal.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

// The matrix belongs to a texture-transform slot and the count flag to a stage, and Direct3D pairs
// them by number, so callers pass the same number for both. The flag outlives the draw, so the
// caller has to disable it afterwards or the next mesh on that stage is transformed too.
void MatFxSetUvTransform(std::uint32_t stage, std::uint32_t slot, const GfxMatrix* m) {
  MatFxSetTextureTransform(slot, MatFxUvMatrix(*m));
  GfxSetTextureStageStateCached(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

}  // namespace

// This is the state of a plain base pass: texture times diffuse, or diffuse alone. The dual pass
// calls it once before trying a single pass and again after that attempt, so that the two-pass
// path and later meshes find stage 0 in a known state.
void MatFxDualStageZero(bool textured, const GfxTexture* texture) {
  if (textured) {
    MatFxBindTexture(texture, 0);
    MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  } else {
    MatFxBindTexture(nullptr, 0);
    MatFxStageOps(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  }
}

// Asks the device once, for the first DestSrc draw, whether the stages now set run in one pass.
// Textures and stage states must already be in place, because validation judges the current device
// state. A refusal clears m_bModulate2x, so later DestSrc meshes get false from
// MatFxSetUpDualSinglePass and go straight to two passes.
bool MatFxDualSinglePassValidated(MatFxDualPair pair, GfxMaterialEffectsDeviceFacts& facts) {
  if (pair != MatFxDualPair::DestSrc || !facts.m_bDualValidateOnce) return true;
  facts.m_bDualValidateOnce = false;
  if (MatFxValidatesInOnePass()) return true;
  facts.m_bModulate2x = false;
  return false;
}

// Blends a second copy of the mesh over the base pass already in the frame buffer. The caller has
// bound the dual texture and its coordinates to stage 0; this method handles just the render
// states, saving them first and putting them back after the draw.
void MatFxDrawDualLayer(const GfxD3D9InstancedHeader* header, const GfxD3D9InstancedMesh* mesh, MatFxDualPair pair,
                        std::uint32_t src, std::uint32_t dst, MatFxMeshDraw draw) {
  const std::uint32_t savedSrc = MatFxRenderState(D3DRS_SRCBLEND), savedDst = MatFxRenderState(D3DRS_DESTBLEND);
  const std::uint32_t zwrite = MatFxRenderState(D3DRS_ZWRITEENABLE), test = MatFxRenderState(D3DRS_ALPHATESTENABLE);
  const std::uint32_t fog = MatFxRenderState(D3DRS_FOGENABLE), fogColour = MatFxRenderState(D3DRS_FOGCOLOR);
  MatFxSetAlphaBlend(true);
  // These two pairs multiply by colour and do not use source alpha, so an alpha test would drop
  // pixels by a value that has no part in the blend.
  const bool testOff = pair == MatFxDualPair::DestZero || pair == MatFxDualPair::DestSrc;
  if (testOff) MatFxSetRenderState(D3DRS_ALPHATESTENABLE, 0);
  MatFxSetRenderState(D3DRS_SRCBLEND, src);
  MatFxSetRenderState(D3DRS_DESTBLEND, dst);
  // The base pass has already laid down depth for the same triangles, so the layer does not need
  // to write it again.
  MatFxSetRenderState(D3DRS_ZWRITEENABLE, 0);
  // Fog colours the layer before it is blended, so the fog colour must suit the blend. An additive
  // layer fades to black and then adds 0. A layer that multiplies fades to white, and a plain
  // product with 1 leaves the fogged base as it was.
  if (fog != 0) {
    if (dst == D3DBLEND_ONE) MatFxSetRenderState(D3DRS_FOGCOLOR, 0);
    else if (src == D3DBLEND_DESTCOLOR || dst == D3DBLEND_SRCCOLOR) MatFxSetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFFu);
  }
  draw(header, mesh);
  MatFxSetRenderState(D3DRS_ZWRITEENABLE, zwrite);
  if (fog != 0) MatFxSetRenderState(D3DRS_FOGCOLOR, fogColour);
  if (testOff) MatFxSetRenderState(D3DRS_ALPHATESTENABLE, test);
  // Blending is switched off, not restored. GfxMaterialEffectsRender sets it afresh for each mesh,
  // which makes this sufficient.
  MatFxSetAlphaBlend(false);
  MatFxSetRenderState(D3DRS_SRCBLEND, savedSrc);
  MatFxSetRenderState(D3DRS_DESTBLEND, savedDst);
}

// Sorts blend factors by the result they give. DESTCOLOR with ZERO is source times destination
// plus 0, and ZERO with SRCCOLOR is 0 plus destination times source, so both become DestZero. A
// combination not listed becomes Other, which has no single-pass set-up and is drawn as a layer
// with the original factors.
MatFxDualPair MatFxDualPairOf(std::uint32_t src, std::uint32_t dst) {
  if ((src == D3DBLEND_DESTCOLOR && dst == D3DBLEND_ZERO) || (src == D3DBLEND_ZERO && dst == D3DBLEND_SRCCOLOR))
    return MatFxDualPair::DestZero;
  if (src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA) return MatFxDualPair::AlphaInvAlpha;
  if (src == D3DBLEND_DESTCOLOR && dst == D3DBLEND_SRCCOLOR) return MatFxDualPair::DestSrc;
  if (src == D3DBLEND_ONE && dst == D3DBLEND_ONE) return MatFxDualPair::OneOne;
  if (src == D3DBLEND_ZERO && dst == D3DBLEND_SRCALPHA) return MatFxDualPair::ZeroSrcAlpha;
  return MatFxDualPair::Other;
}

// Stage set-ups of the single pass; false when the pair takes two passes on
// this device.
bool MatFxSetUpDualSinglePass(MatFxDualPair pair, bool base, const GfxMaterialEffectsDeviceFacts& facts, bool textured) {
  // The test is for exactly 3. A device that reports 8 stages keeps the shorter set-up, in which
  // stage 0 has already multiplied by diffuse; for a product the order of the factors does not
  // change the result.
  const bool threeStages = facts.m_u32Stages == 3;
  if (base) {
    auto modulateByDiffuseLast = [&] {
      // Three stages: stage 0 takes the texture alone and stage 2 the diffuse colour.
      if (!threeStages) return;
      MatFxStageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      MatFxStageOps(2, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE);
    };
    switch (pair) {
      case MatFxDualPair::DestZero:
      case MatFxDualPair::ZeroSrcAlpha:
        // ZeroSrcAlpha scales the base by the dual texture's alpha, so alpha is replicated into
        // the colour channels before the multiply. DestZero uses the texture's colour directly.
        // Alpha is carried over from stage 0, so the dual texture does not alter the mesh's own
        // transparency.
        MatFxColourOp(1, D3DTOP_MODULATE, pair == MatFxDualPair::ZeroSrcAlpha ? (D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE) : D3DTA_TEXTURE,
                 D3DTA_CURRENT);
        MatFxAlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
        modulateByDiffuseLast();
        return true;
      case MatFxDualPair::AlphaInvAlpha:
        // Diffuse must multiply the blended result, which takes a stage of its own after the two
        // texture stages.
        if (facts.m_u32Stages < 3) return false;
        MatFxStageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
        MatFxStageOps(1, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT);
        MatFxStageOps(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
        return true;
      case MatFxDualPair::DestSrc:
        if (!facts.m_bModulate2x) return false;
        // DESTCOLOR with SRCCOLOR gives s*d + d*s, which is twice the product, so one MODULATE2X
        // replaces it: 0.5 and 0.6 give 0.6 either way.
        MatFxColourOp(1, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT);
        MatFxAlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
        modulateByDiffuseLast();
        return true;
      case MatFxDualPair::OneOne:
        if (!facts.m_bMultiplyAdd) return false;
        // Multiply-add computes argument 0 plus argument 1 times argument 2. Here that is the lit
        // base from stage 0 plus dual texture times diffuse, the same sum that two lit passes
        // blended ONE, ONE would leave.
        GfxSetTextureStageStateCached(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        GfxSetTextureStageStateCached(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
        GfxSetTextureStageStateCached(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GfxSetTextureStageStateCached(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        MatFxAlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
        return true;
      default:
        return false;
    }
  }
  // With no base texture the dual texture moves down to stage 0, and the untextured base counts as
  // plain diffuse colour.
  switch (pair) {
    case MatFxDualPair::DestZero:
      MatFxStageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      return true;
    case MatFxDualPair::AlphaInvAlpha:
      // White stands in for the missing base: the dual texture is blended over it by its own
      // alpha, then stage 1 multiplies by diffuse. With alpha 0.25 and texture colour 0 the blend
      // gives 0.75 before lighting.
      MatFxSetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
      MatFxColourOp(0, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR);
      MatFxAlphaOp(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR);
      MatFxStageOps(1, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
      return true;
    case MatFxDualPair::DestSrc:
      if (!facts.m_bModulate2x) return false;
      MatFxColourOp(0, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      MatFxAlphaOp(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      return true;
    case MatFxDualPair::OneOne:
      if (textured) MatFxColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      else MatFxColourOp(0, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
      MatFxAlphaOp(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      MatFxColourOp(1, D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_CURRENT);
      MatFxAlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
      return true;
    case MatFxDualPair::ZeroSrcAlpha:
      MatFxColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE);
      MatFxAlphaOp(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE);
      return true;
    default:
      return false;
  }
}

void GfxMaterialEffectsRenderDual(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh, std::uint32_t flags,
                                  GfxTexture* baseTexture, GfxTexture* dualTexture) {
  const GfxMaterial* material = mesh->m_pMaterial;
  std::uint32_t src = kGfxBlendSrcAlpha, dst = kGfxBlendInvSrcAlpha;
  GfxMaterialEffectsGetDualBlendModes(material, &src, &dst);
  const bool textured = MatFxTextured(flags);
  const bool secondSet = (flags & kGfxGeometryTextured2) != 0;
  GfxMatrix* first = nullptr;
  GfxMatrix* second = nullptr;
  // Both matrices stay null unless the material has the combined dual and UV-transform type, and
  // an identity matrix is treated as none, so the transform flags are enabled only when they
  // change something.
  const bool transforms = GfxMaterialEffectsGetType(material) == kGfxMaterialEffectDualUvTransform &&
                          GfxMaterialEffectsGetTransforms(material, &first, &second) != nullptr;
  const bool firstTransform = transforms && MatFxUsesTransform(first);
  const bool secondTransform = transforms && MatFxUsesTransform(second);
  bool transformed = false;
  GfxTexture* base = textured ? baseTexture : nullptr;
  MatFxDualStageZero(textured, base);
  if (firstTransform) {
    MatFxSetUvTransform(0, 0, first);
    transformed = true;
  }
  // Done before either path binds the texture, so both sample the converted raster.
  MatFxConvertPalettised(dualTexture);
  GfxD3D9SetPixelShader(nullptr);
  // A mutable reference to the shared device facts: a failed validation here changes the choice
  // for later meshes as well.
  GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsDeviceFactsForPasses();
  const MatFxDualPair pair = MatFxDualPairOf(src, dst);
  bool single = false;
  if (facts.m_bMultitexture) {
    // The dual texture takes the first free stage: 1 behind a base texture, otherwise 0.
    const std::uint32_t dualStage = base != nullptr ? 1 : 0;
    single = MatFxSetUpDualSinglePass(pair, base != nullptr, facts, textured);
    if (single) {
      MatFxBindTexture(dualTexture, dualStage);
      GfxSetTextureStageStateCached(dualStage, D3DTSS_TEXCOORDINDEX, secondSet ? 1 : 0);
      if (secondTransform && dualStage == 1) {
        MatFxSetUvTransform(1, 1, second);
        transformed = true;
      }
      // Validation comes last because it needs the finished set-up. If it fails, nothing has been
      // drawn yet, and the code below undoes the stages and draws this same mesh in two passes.
      single = MatFxDualSinglePassValidated(pair, facts);
    }
    if (single) MatFxDrawInstanced(header, mesh);
    // Stages 1 and 2 off and stage 0 as step 2 left it, after the pass or
    // before the two passes.
    MatFxDisableStage(1);
    MatFxDisableStage(2);
    MatFxBindTexture(nullptr, 1);
    // Stage 1 goes back to its default coordinate set, since the single pass may have pointed it
    // at set 0.
    GfxSetTextureStageStateCached(1, D3DTSS_TEXCOORDINDEX, 1);
    MatFxDualStageZero(textured, base);
  }
  if (!single) {
    MatFxDrawInstanced(header, mesh);  // the base pass
    MatFxBindTexture(dualTexture, 0);
    if (secondSet) GfxSetTextureStageStateCached(0, D3DTSS_TEXCOORDINDEX, 1);
    // The layer reuses stage 0, so its matrix replaces the base's. If the layer has none, the
    // base's transform must be disabled or the dual texture would move with it.
    if (secondTransform) {
      MatFxSetUvTransform(0, 0, second);
      transformed = true;
    } else if (firstTransform) {
      GfxSetTextureStageStateCached(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    MatFxDrawDualLayer(header, mesh, pair, src, dst, MatFxDrawInstanced);
    GfxSetTextureStageStateCached(0, D3DTSS_TEXCOORDINDEX, 0);
  }
  if (transformed) {
    GfxSetTextureStageStateCached(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    GfxSetTextureStageStateCached(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
}

// Draws the meshes of one instanced object. Clipping and buffers are set once for the object, then
// blending and material lighting per mesh, before the effect's own method draws it. Those methods
// rely on the instanced buffers staying bound between meshes.
void GfxMaterialEffectsRender(GfxResEntry* data, void* object, std::int32_t type, std::uint32_t flags) {
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  GfxD3D9SetClipping(object, type);
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  const std::uint32_t lighting = MatFxRenderState(D3DRS_LIGHTING);
  GfxD3D9SetInstancedBuffers(header);
  if (lighting == 0 && (flags & kGfxGeometryPrelit) == 0) {
    // Nothing lights it and it has no colours of its own: flat black.
    GfxD3D9SetPixelShader(nullptr);
    MatFxBindTexture(nullptr, 0);
    // Opaque black goes through the texture factor, so the result depends on neither a texture nor
    // vertex colours. Materials and effects are skipped on this path.
    MatFxSetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
    MatFxStageOps(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR);
    for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) MatFxDrawInstanced(header, &meshes[m]);
    return;
  }
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    GfxD3D9InstancedMesh* mesh = &meshes[m];
    GfxMaterial* material = mesh->m_pMaterial;
    // A mesh blends if its vertices carry alpha or its material is not fully opaque; a material
    // alpha of 128 turns blending on, while 255 leaves the decision to the vertices.
    MatFxSetAlphaBlend(mesh->m_u32VertexAlpha != 0 || material->m_Colour.m_u8Alpha != 255);
    if (lighting != 0) GfxD3D9SetMaterialLighting(&material->m_SurfaceProps, &material->m_Colour.m_u8Red, flags);
    const GfxMaterialEffectsData* effects = GfxMaterialEffectsGetData(material);
    // A material without effect data counts as having no effect and reaches the default case,
    // which still draws it.
    const std::uint32_t effectType = effects != nullptr ? effects->m_u32Type : kGfxMaterialEffectNone;
    switch (effectType) {
      case kGfxMaterialEffectBumpMap:
        GfxMaterialEffectsRenderBump(header, mesh, flags, material->m_pTexture, effects->m_Effects[0].m_Bump.m_pTexture,
                                     nullptr);
        break;
      case kGfxMaterialEffectEnvMap:
        GfxMaterialEffectsRenderEnvMap(header, mesh, flags, 0, material->m_pTexture,
                                       effects->m_Effects[0].m_Env.m_pTexture);
        break;
      case kGfxMaterialEffectBumpEnvMap:
        // The combined effect keeps its bump data in entry 0 and its environment data in entry 1,
        // so the environment texture is read from a different entry than in the plain environment
        // case.
        GfxMaterialEffectsRenderBump(header, mesh, flags, material->m_pTexture, effects->m_Effects[0].m_Bump.m_pTexture,
                                     effects->m_Effects[1].m_Env.m_pTexture);
        break;
      case kGfxMaterialEffectDual:
        GfxMaterialEffectsRenderDual(header, mesh, flags, material->m_pTexture, effects->m_Effects[0].m_Dual.m_pTexture);
        break;
      case kGfxMaterialEffectDualUvTransform:
        // For this type the dual texture is in entry 1, not entry 0 as for the plain dual effect.
        GfxMaterialEffectsRenderDual(header, mesh, flags, material->m_pTexture, effects->m_Effects[1].m_Dual.m_pTexture);
        break;
      default:
        GfxMaterialEffectsRenderUVTransform(header, mesh, flags);
        break;
    }
  }
}
