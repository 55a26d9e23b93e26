#include "tools/samplegame/character.h"

#include <cmath>
#include <cstdio>

#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr int kRingSides = 8;
constexpr int kRings = 13;  // every quarter unit over three units
constexpr float kRadius = 0.18f;

// Bone weights of a vertex at height y: mostly the bone of its segment,
// four weights spread over the bones near a joint.
void CharacterWeights(float y, float* weights, std::uint32_t* indices) {
  const int segment = y >= 3.0f ? 2 : static_cast<int>(y);  // bones 1..3 own [0,1), [1,2), [2,3]
  const float fromJoint = std::fabs(y - std::round(y));
  const int joint = static_cast<int>(std::round(y));
  if (joint >= 1 && joint <= 2 && fromJoint < 0.3f) {
    // Where bones meet: the two bones of the joint, then their neighbours.
    const int below = joint, above = joint + 1;
    const int far = joint == 1 ? 3 : 1;
    const std::uint32_t bones[4] = {static_cast<std::uint32_t>(below), static_cast<std::uint32_t>(above),
                                    static_cast<std::uint32_t>(far), 0u};
    const float w[4] = {0.4f, 0.35f, 0.15f, 0.1f};
    for (int k = 0; k < 4; ++k) weights[k] = w[k];
    *indices = bones[0] | bones[1] << 8 | bones[2] << 16 | bones[3] << 24;
    return;
  }
  weights[0] = 1.0f;
  weights[1] = weights[2] = weights[3] = 0.0f;
  *indices = static_cast<std::uint32_t>(segment + 1);
}

GfxGeometry* CharacterTube(GfxMaterial* material) {
  const int vertices = kRings * kRingSides;
  const int triangles = 2 * (kRings - 1) * kRingSides;
  GfxGeometry* g = GfxGeometryCreate(vertices, triangles, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight |
                                                    kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int r = 0; r < kRings; ++r) {
    for (int s = 0; s < kRingSides; ++s) {
      const float a = 6.2831853f * static_cast<float>(s) / kRingSides;
      const int v = r * kRingSides + s;
      target->m_pVerts[v] = GfxV3d{kRadius * std::cos(a), 0.25f * static_cast<float>(r), kRadius * std::sin(a)};
      target->m_pNormals[v] = GfxV3d{std::cos(a), 0.0f, std::sin(a)};
    }
  }
  int t = 0;
  for (int r = 0; r + 1 < kRings; ++r) {
    for (int s = 0; s < kRingSides; ++s) {
      const int a = r * kRingSides + s, b = r * kRingSides + (s + 1) % kRingSides;
      const int c = a + kRingSides, d = b + kRingSides;
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], a, c, b);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], b, c, d);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
    }
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  // Node k stands at height k - 1 (the root and bone 1 at 0): skin-to-bone
  // k moves a vertex into that node's space.
  float weights[4 * kRings * kRingSides];
  std::uint32_t indices[kRings * kRingSides];
  for (int v = 0; v < vertices; ++v) CharacterWeights(target->m_pVerts[v].y, &weights[4 * v], &indices[v]);
  GfxMatrix bones[kCharacterNodes];
  for (int k = 0; k < kCharacterNodes; ++k) {
    GfxMatrixSetIdentityRows(&bones[k]);
    bones[k].type = 0;
    bones[k].pad1 = bones[k].pad2 = bones[k].pad3 = 0;
    bones[k].pos = GfxV3d{0.0f, -static_cast<float>(k > 0 ? k - 1 : 0), 0.0f};
  }
  GfxSkin* skin = GfxSkinCreate(vertices, kCharacterNodes, weights, indices, bones);
  if (skin == nullptr || GfxSkinGeometrySetSkin(g, skin) == nullptr) {
    if (skin != nullptr) GfxSkinDestroy(skin);
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

// Keys at 0, 1 and 2 seconds for every node, in time order; each bone turns
// about z by up to 20 degrees and back, alternating sides.
GfxAnimation* CharacterAnimation() {
  constexpr int kKeys = 3;
  GfxAnimation* animation =
      GfxAnimCreate(kGfxKeyframeTypeCompressed, kKeys * kCharacterNodes, 0, kCharacterDuration);
  if (animation == nullptr || animation->m_pCustomData == nullptr) return animation;
  auto* custom = static_cast<GfxCompressedCustomData*>(animation->m_pCustomData);
  *custom = GfxCompressedCustomData{{0, 0, 0}, {1, 1, 1}};
  for (int k = 0; k < kKeys; ++k) {
    for (int n = 0; n < kCharacterNodes; ++n) {
      auto* key = static_cast<GfxCompressedKeyframe*>(GfxAnimGetKeyframe(animation, k * kCharacterNodes + n));
      const float degrees = (k == 1 && n > 0) ? (n % 2 == 1 ? 20.0f : -20.0f) : 0.0f;
      const float half = 0.5f * degrees * 3.14159265f / 180.0f;
      key->m_Header.m_fTime = static_cast<float>(k);
      key->m_Header.m_pPrevious =
          k > 0 ? static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, (k - 1) * kCharacterNodes + n)) : nullptr;
      const float quat[4] = {0.0f, 0.0f, std::sin(half), std::cos(half)};
      for (int i = 0; i < 4; ++i) key->m_au16Quat[i] = GfxCompressedEncode(quat[i]);
      const float move[3] = {0.0f, n > 1 ? 1.0f : 0.0f, 0.0f};
      for (int i = 0; i < 3; ++i) key->m_au16Translation[i] = GfxCompressedEncode(move[i]);
    }
  }
  return animation;
}

// The chrome of the effect cubes: a gold body reflecting the cube texture
// the effects stream holds, found by name when the character is read.
bool CharacterChrome(GfxMaterial* material) {
  material->m_Colour = GfxRGBA{200, 150, 60, 255};
  GfxTexture* chrome = GfxTextureCreate(nullptr);
  if (chrome == nullptr) return false;
  GfxTextureSetName(chrome, kCharacterChromeTexture);
  const bool ok = GfxMaterialEffectsSetType(material, kGfxMaterialEffectEnvMap) != nullptr &&
                  GfxMaterialEffectsSetEnvMapTexture(material, chrome) != nullptr &&
                  GfxMaterialEffectsSetEnvMapCoefficient(material, kCharacterChromeCoefficient) != nullptr;
  GfxTextureRelease(chrome);  // the material holds its own reference
  return ok;
}

kwn::Bytes CharacterWrite() {
  kwn::Bytes bytes;
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  if (stream == nullptr) return bytes;
  GfxMaterial* material = GfxMaterialCreate();
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxGeometry* tube = nullptr;
  GfxAnimation* animation = nullptr;
  bool ok = material && clump && root && frame && atomic;
  if (ok) {
    tube = CharacterChrome(material) ? CharacterTube(material) : nullptr;
    animation = CharacterAnimation();
    const std::int32_t flags[kCharacterNodes] = {0, 0, 0, kGfxAnimNodePop};
    const std::int32_t ids[kCharacterNodes] = {1, 2, 3, 4};
    GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(kCharacterNodes, flags, ids, kGfxAnimHierarchyLocalSpace,
                                                         sizeof(GfxInterpKeyframe));
    ok = tube != nullptr && animation != nullptr && hierarchy != nullptr;
    if (hierarchy != nullptr && !GfxFrameSetAnimHierarchy(frame, hierarchy)) {
      GfxAnimHierarchyDestroy(hierarchy);
      ok = false;
    }
  }
  if (ok) {
    GfxClumpSetFrame(clump, root);
    GfxFrameAddChild(root, frame);
    GfxAtomicSetGeometry(atomic, tube, 0);
    GfxAtomicSetFrame(atomic, frame);
    GfxMaterialEffectsAtomicEnable(atomic, 1);  // read back with the material-effects skin pipeline
    GfxClumpAddAtomic(clump, atomic);
    atomic = nullptr;  // the clump's now
    ok = GfxClumpStreamWrite(clump, stream) != nullptr && GfxAnimStreamWrite(animation, stream) != nullptr;
  }
  GfxStreamMemoryDescriptor out{};
  GfxStreamClose(stream, &out);
  if (ok && out.m_pStart != nullptr) {
    const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
    bytes.assign(start, start + out.m_u32Length);
  }
  GfxFree(out.m_pStart);
  if (animation != nullptr) GfxAnimDestroy(animation);
  if (tube != nullptr) GfxGeometryDestroy(tube);
  if (atomic != nullptr) GfxAtomicDestroy(atomic);
  if (clump != nullptr && GfxClumpGetFrame(clump) == root) {
    GfxClumpDestroy(clump);  // with its frames
  } else {
    if (clump != nullptr) GfxClumpDestroy(clump);
    if (frame != nullptr) GfxFrameDestroy(frame);
    if (root != nullptr) GfxFrameDestroy(root);
  }
  if (material != nullptr) GfxMaterialDestroy(material);
  return bytes;
}

}  // namespace

kwn::Bytes SampleCharacterStream() {
  return WriteWithGraphicsEngine("character", AttachSkinnedWriterPlugins, CharacterWrite);
}

}  // namespace sample
