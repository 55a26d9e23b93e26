// The skin pipelines' node: instances the skinned atomic, deforms its
// positions and normals on the processor from the cached palette every frame
// it is drawn, and draws it through the fixed-function callbacks.
#include <algorithm>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_types.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mesh.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

constexpr const char* kSkinNodeLog = "gfx.skin";

GfxD3D9AllInOneCallbacks* SkinCallbacks(GfxPipelineNode* node) {
  return static_cast<GfxD3D9AllInOneCallbacks*>(node->m_pPrivateData);
}

bool SkinHardwareTnL() {
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  return caps != nullptr && (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
}

// Scratch for the blended vertices before they are written in the
// buffer's types; grows to the largest skin drawn and stays.
std::vector<float> g_SkinScratch;

void SkinLogOnce(bool* logged, const char* what) {
  if (*logged) return;
  *logged = true;
  PC_LOG(Warn, kSkinNodeLog, "%s: skinned atomic skipped this frame", what);
}

// Blends morph target 0 into the instance's first stream: positions at the
// start of each vertex, normals 12 bytes on. False when the buffer cannot be
// locked (nothing drawn this frame).
bool SkinOnProcessor(GfxAtomic* atomic, GfxGeometry* g, GfxSkin* skin, GfxD3D9InstancedHeader* header) {
  GfxD3D9InstancedStream& stream = header->m_Streams[0];
  const std::uint32_t vertices = header->m_u32TotalNumVertex;
  if (stream.m_pVertexBuffer == nullptr || vertices == 0 || vertices > static_cast<std::uint32_t>(g->m_i32NumVertices))
    return true;
  const GfxMorphTarget& target = g->m_pMorphTargets[0];
  const bool normals = (g->m_u32Flags & kGfxGeometryNormals) != 0 && target.m_pNormals != nullptr &&
                       (stream.m_u16LockBits & kGfxGeometryLockNormals) != 0;
  if ((stream.m_u16LockBits & kGfxGeometryLockVertices) == 0) return true;

  const std::uint16_t frame = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_u16RenderFrame : 0;
  const bool sse = GfxD3D9GetDriver()->m_Features.m_i32Sse != 0;
  std::int32_t count = 0;
  const GfxMatrix* palette4 = sse ? GfxSkinBuildPaletteSSE(atomic, frame, &count) : nullptr;
  const GfxSkinMatrix3x4* palette3 = sse ? nullptr : GfxSkinBuildPaletteX87(atomic, frame, &count);
  if (palette4 == nullptr && palette3 == nullptr) return true;

  g_SkinScratch.resize(static_cast<std::size_t>(vertices) * 6);
  float* positions = g_SkinScratch.data();
  float* blendedNormals = positions + 3 * static_cast<std::size_t>(vertices);
  GfxSkinBlendArgs args{static_cast<std::int32_t>(vertices),
                        skin->m_pWeights,
                        skin->m_pBoneIndices,
                        &target.m_pVerts->x,
                        normals ? &target.m_pNormals->x : nullptr,
                        positions,
                        normals ? blendedNormals : nullptr,
                        12,
                        skin->m_u32NumUsedBones > 0 ? skin->m_pUsedBones[0] : 0u};
  // Bones beyond the palette's entries would read stale matrices: such a
  // skin is drawn as it stands. Every skin is made with its weighted bones
  // below its bone count, so only a palette shorter than that (a smaller
  // hierarchy) needs the vertices looked at.
  if (count < static_cast<std::int32_t>(skin->m_u32NumBones)) {
    for (std::uint32_t v = 0; v < vertices; ++v) {
      for (std::uint32_t k = 0; k < skin->m_u32MaxWeights && k < 4; ++k) {
        if (skin->m_pWeights[4 * v + k] != 0.0f &&
            static_cast<std::int32_t>((skin->m_pBoneIndices[v] >> (8 * k)) & 0xFF) >= count)
          return true;
      }
    }
  }
  const bool rigid = skin->m_u32MaxWeights <= 1 && skin->m_u32NumUsedBones == 1;
  if (sse) {
    if (skin->m_u32MaxWeights > 2) GfxSkinTransformVerticesSSE(args, palette4);
    else if (skin->m_u32MaxWeights == 2) GfxSkinBlend2SSE(args, palette4);
    else if (rigid) GfxSkinRigidSSE(args, palette4);
    else GfxSkinBlend1SSE(args, palette4);
  } else {
    if (skin->m_u32MaxWeights > 2) GfxSkinBlend4(args, palette3);
    else if (skin->m_u32MaxWeights == 2) GfxSkinBlend2(args, palette3);
    else if (rigid) GfxSkinRigid(args, palette3);
    else GfxSkinBlend1(args, palette3);
  }

  DWORD flags = D3DLOCK_NOSYSLOCK;
  if (stream.m_u8SharedStatic == 0) flags |= D3DLOCK_DISCARD;
  void* memory = nullptr;
  if (FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, stream.m_u32Stride * vertices, &memory, flags)) ||
      memory == nullptr) {
    static bool logged = false;
    SkinLogOnce(&logged, "vertex buffer lock failed");
    return false;
  }
  auto* base = static_cast<std::uint8_t*>(memory);
  GfxD3D9WriteVectors(D3DDECLTYPE_FLOAT3, base, positions, vertices, stream.m_u32Stride);
  if (normals) {
    const D3DCAPS9* caps = GfxD3D9GetCaps();
    const std::uint32_t type =
        caps != nullptr && (caps->DeclTypes & D3DDTCAPS_DEC3N) != 0 ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3;
    GfxD3D9WriteVectors(type, base + 12, blendedNormals, vertices, stream.m_u32Stride);
  }
  stream.m_pVertexBuffer->Unlock();
  return true;
}

}  // namespace

bool GfxSkinNormalizeNormals(bool lighting, bool hardwareTnL, const GfxMatrix* world) {
  if (!lighting) return false;
  if (hardwareTnL) return true;
  if (world == nullptr || (world->type & (kGfxMatrixIdentity | kGfxMatrixNormal)) != 0) return false;
  for (const GfxV3d* axis : {&world->right, &world->up, &world->at}) {
    const float length = axis->x * axis->x + axis->y * axis->y + axis->z * axis->z;
    if (length < 0.9f || length > 1.1f) return true;
  }
  return false;
}

std::int32_t GfxSkinNodeAllInOne(GfxPipelineNode* node, const GfxPipelineNodeParam* params) {
  auto* atomic = static_cast<GfxAtomic*>(params->m_pData);
  GfxGeometry* g = atomic->m_pGeometry;
  if (g == nullptr || g->m_i32NumVertices == 0 || g->m_pMesh == nullptr || g->m_pMesh->m_u16NumMeshes == 0) return 1;
  const GfxD3D9AllInOneCallbacks* callbacks = SkinCallbacks(node);
  GfxResEntry* data = GfxD3D9AtomicInstancedData(atomic, callbacks->m_pfnInstance, callbacks->m_pfnReinstance);
  if (data == nullptr) return 0;
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  GfxSkin* skin = GfxSkinGeometryGetSkin(g);
  if (skin != nullptr && skin->m_u32UseVertexShader == 0 && GfxSkinAtomicGetHierarchy(atomic) != nullptr &&
      !SkinOnProcessor(atomic, g, skin, header)) {
    return 0;
  }
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtyInstance;

  if (callbacks->m_pfnLighting != nullptr) callbacks->m_pfnLighting(atomic);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  const GfxMatrix* world = frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
  GfxD3D9SetWorldMatrix(world);
  std::uint32_t lighting = 0;
  GfxGetRenderStateCached(D3DRS_LIGHTING, &lighting);
  GfxSetRenderStateCached(D3DRS_NORMALIZENORMALS, GfxSkinNormalizeNormals(lighting != 0, SkinHardwareTnL(), world) ? 1 : 0);
  callbacks->m_pfnRender(data, atomic, kGfxD3D9ObjectAtomic, g->m_u32Flags);
  return 1;
}

std::int32_t GfxSkinNodeInit(GfxPipelineNode* node) {
  *SkinCallbacks(node) = GfxD3D9AllInOneCallbacks{GfxD3D9AtomicInstanceCallback, GfxD3D9AtomicReinstanceCallback,
                                                  GfxD3D9AtomicLightingCallback, GfxD3D9DefaultRenderCallback};
  return 1;
}

std::int32_t GfxSkinMatFxNodeInit(GfxPipelineNode* node) {
  GfxSkinNodeInit(node);
  SkinCallbacks(node)->m_pfnRender = GfxMaterialEffectsRender;
  return 1;
}
