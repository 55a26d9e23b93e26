/*
 * Draws an atomic as a surface that shows the copied screen shifted along its normals.
 * RefractionRenderAtomic drives the rest: it places the vertices in the material's work buffer, by
 * the world matrix or through the bone palette, then derives texture coordinates and colours and
 * draws up to two immediate-mode passes. The steps share that buffer, so their order matters:
 * coordinates need finished positions and normals, and the overlay pass overwrites the coordinates
 * the screen pass used. The palette is one array that each skinned atomic refills.
 */
#include "render/refraction_render.h"

#include <cstdint>
#include <cstring>

#include "core/math/math.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/math_cpu.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/skin.h"
#include "platform/os/log.h"
#include "render/material.h"
#include "render/pbuffer.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr const char* kRefractionLog = "refraction";

// Engine render-state values.
constexpr std::uint32_t kRefrCullBack = 2;
constexpr std::uint32_t kRefrFilterLinear = 2;
constexpr std::uint32_t kRefrAddressClamp = 3;
constexpr std::uint32_t kRefrBlendZero = 1;
constexpr std::uint32_t kRefrBlendOne = 2;
constexpr std::uint32_t kRefrBlendSourceAlpha = 5;
constexpr std::uint32_t kRefrAlphaAlways = 8;

// A projected depth of exactly 0 would divide by 0.
constexpr float kRefrDepthFloor = 0.000001f;

// The palette shared by every skinned refraction draw.
alignas(16) GfxMatrix g_aRefractionPalette[kRefractionMaxBones];

// The renderer's viewport comes first; the one in the yellow pages is the fallback when there is
// no renderer or it has no viewport. Null when neither exists, which makes
// RefractionProjectCoordinates answer false.
GfxCamera* RefrMainCamera() {
  CRenderer* renderer = GetRenderer();
  CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (viewport == nullptr && g_pYellowPages != nullptr) viewport = g_pYellowPages->m_pViewport;
  return viewport != nullptr ? viewport->GetMainCamera() : nullptr;
}

// Goes to the device directly because RenderPassSetState takes a 32-bit value, which would cut a
// 64-bit pointer. A null raster is passed on as it is.
void RefrSetRaster(GfxRaster* raster) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(raster));
}

// Positions by the world matrix, normals by its orthonormalised rotation.
void RefrTransformStatic(GfxIm3DVertex* buffer, std::int32_t count, const GfxMatrix& world, const GfxV3d* positions,
                         const GfxV3d* normals) {
  const auto& matrix = static_cast<const CKMatrix&>(world);
  matrix.TransformPointsStrided(&buffer[0].m_Position, sizeof(GfxIm3DVertex), positions, sizeof(GfxV3d), count);
  // The work buffer is reused, so normals left unwritten would be old ones; zeros give no
  // displacement in RefractionProjectCoordinates.
  if (normals == nullptr) {
    for (std::int32_t i = 0; i < count; ++i) buffer[i].m_Normal = GfxV3d{0.0f, 0.0f, 0.0f};
    return;
  }
  // Works on a copy since the world matrix is const. Without orthonormalising, a scaled atomic
  // would get longer normals and so a stronger bend: at scale 2 the push along the normal would
  // double.
  CKMatrix rotation;
  CopyMatrix(&rotation, &matrix);
  rotation.Orthonormalize();
  rotation.TransformVectorsStrided(&buffer[0].m_Normal, sizeof(GfxIm3DVertex), normals, sizeof(GfxV3d), count);
}

// Prelit colour x material colour / 255 per channel, packed ARGB. A geometry
// without prelit colours counts as opaque white.
void RefrColours(GfxIm3DVertex* buffer, std::int32_t count, const GfxGeometry* geometry, const GfxRGBA& colour) {
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxRGBA prelit =
        geometry->m_pPreLitColours != nullptr ? geometry->m_pPreLitColours[i] : GfxRGBA{255, 255, 255, 255};
    // 32 bits hold the largest product, 65025, and the division truncates: 128 x 128 / 255 gives
    // 64, while 255 leaves the other factor unchanged.
    const std::uint32_t r = prelit.m_u8Red * std::uint32_t{colour.m_u8Red} / 255u;
    const std::uint32_t g = prelit.m_u8Green * std::uint32_t{colour.m_u8Green} / 255u;
    const std::uint32_t b = prelit.m_u8Blue * std::uint32_t{colour.m_u8Blue} / 255u;
    const std::uint32_t a = prelit.m_u8Alpha * std::uint32_t{colour.m_u8Alpha} / 255u;
    buffer[i].m_u32Colour = (a << 24) | (r << 16) | (g << 8) | b;
  }
}

// The first mesh as a strip when the geometry says so, else as a list.
void RefrDrawFirstMesh(const GfxGeometry* geometry, GfxMesh* mesh) {
  // Valid only between a successful GfxIm3DTransform and GfxIm3DEnd. The indices select from the
  // vertices given to that transform, so the whole geometry is passed there although one mesh is
  // drawn.
  const std::int32_t type = (geometry->m_u32Flags & kGfxGeometryTriStrip) != 0 ? kGfxPrimitiveTriStrip
                                                                               : kGfxPrimitiveTriList;
  GfxIm3DRenderIndexedPrimitive(type, mesh->m_pIndices, static_cast<std::int32_t>(mesh->m_u32NumIndices));
}

// Lays the screen copy over the atomic's shape as an opaque surface: one/zero factors with
// blending off replace what is there, and depth is tested and written as for solid geometry.
void RefrScreenPass(GfxIm3DVertex* buffer, std::int32_t count, const GfxGeometry* geometry, GfxMesh* mesh,
                    GfxRaster* screen) {
  if (GfxIm3DTransform(buffer, count, nullptr, kGfxIm3DTextured | kGfxIm3DAllOpaque) == nullptr) return;
  RenderPassSetState(kGfxRenderStateCullMode, kRefrCullBack);
  RefrSetRaster(screen);
  RenderPassSetState(kGfxRenderStateTextureFilter, kRefrFilterLinear);
  // A strong push can take coordinates beyond the copy's edge; clamping repeats the border there
  // instead of bringing in the opposite side.
  RenderPassSetState(kGfxRenderStateTextureAddress, kRefrAddressClamp);
  RenderPassSetState(kGfxRenderStateZTestEnable, 1);
  RenderPassSetState(kGfxRenderStateZWriteEnable, 1);
  RenderPassSetState(kGfxRenderStateSrcBlend, kRefrBlendOne);
  RenderPassSetState(kGfxRenderStateDestBlend, kRefrBlendZero);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, kRefrAlphaAlways);
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, 0);
  GfxD3D9SetAlphaBlendEnable(0);
  RefrDrawFirstMesh(geometry, mesh);
  GfxIm3DEnd();
}

// Adds the effect texture, weighted by source alpha, to what is in the target. Culling and depth
// states are not set here, so those of the screen pass stay in force when it ran.
void RefrOverlayPass(GfxIm3DVertex* buffer, std::int32_t count, const GfxGeometry* geometry, GfxMesh* mesh,
                     const GfxTexture* overlay) {
  RefractionNormalCoordinates(buffer, count);
  if (GfxIm3DTransform(buffer, count, nullptr, kGfxIm3DTextured) == nullptr) return;
  // Without an overlay the raster is set to null, or the screen copy bound by the previous pass
  // would be drawn a second time.
  RefrSetRaster(overlay != nullptr ? GfxTextureGetRaster(overlay) : nullptr);
  if (overlay != nullptr) {
    RenderPassSetState(kGfxRenderStateTextureFilter, GfxTextureGetFilterMode(overlay));
    const std::uint32_t u = GfxTextureGetAddressingU(overlay);
    // One state serves both axes, so the texture's mode is used only when U and V agree; otherwise
    // 0 is set.
    RenderPassSetState(kGfxRenderStateTextureAddress, u == GfxTextureGetAddressingV(overlay) ? u : 0u);
  }
  RenderPassSetState(kGfxRenderStateSrcBlend, kRefrBlendSourceAlpha);
  RenderPassSetState(kGfxRenderStateDestBlend, kRefrBlendOne);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, kRefrAlphaAlways);
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, 0);
  GfxD3D9SetAlphaBlendEnable(1);
  RefrDrawFirstMesh(geometry, mesh);
  GfxIm3DEnd();
}

}  // namespace

bool RefractionComputeBoneMatrices(const GfxMatrix* world, const GfxSkin* skin, const GfxAnimHierarchy* hierarchy) {
  if (skin == nullptr || hierarchy == nullptr) return false;
  if (skin->m_u32NumBones > kRefractionMaxBones) {
    PC_LOG(Error, kRefractionLog, "a skin of %u bones: the palette holds %u; nothing drawn", skin->m_u32NumBones,
           kRefractionMaxBones);
    return false;
  }
  GfxMatrix identity{};
  MatrixSetIdentity(static_cast<CKMatrix*>(&identity));
  GfxMatrix atomicWorld = identity;
  if (world != nullptr) atomicWorld = *world;
  const bool frames = (hierarchy->m_i32Flags & kGfxAnimHierarchyNoMatrices) != 0;
  const bool local = (hierarchy->m_i32Flags & kGfxAnimHierarchyLocalSpace) != 0;
  // A negative count becomes 0 here; cast straight to unsigned it would turn huge and let the loop
  // index past the node arrays.
  const auto nodes = static_cast<std::uint32_t>(hierarchy->m_i32NumNodes > 0 ? hierarchy->m_i32NumNodes : 0);
  for (std::uint32_t i = 0; i < skin->m_u32NumBones; ++i) {
    const GfxMatrix& inverseBind = skin->m_pSkinToBoneMatrices[i];
    // A bone the hierarchy does not reach (data that disagree) stays where
    // its inverse bind puts it instead of reading past the hierarchy.
    const GfxMatrix* node = &identity;
    if (i < nodes) {
      // A missing node array, frame or matrix array leaves the node at the identity, the same
      // fallback as for a bone out of reach.
      if (frames) {
        GfxFrame* frame = hierarchy->m_pNodeInfo != nullptr ? hierarchy->m_pNodeInfo[i].m_pFrame : nullptr;
        if (frame != nullptr) node = GfxFrameGetWorldMatrix(frame);
      } else if (hierarchy->m_pMatrixArray != nullptr) {
        node = &hierarchy->m_pMatrixArray[i];
      }
    }
    GfxMatrix& out = g_aRefractionPalette[i];
    // Only node matrices relative to their owner still need the atomic's world matrix; the others
    // are used as already placed, and multiplying again would move the skin twice. The frame flag
    // wins when both are set.
    if (!frames && local) {
      GfxMatrix bone{};
      GfxMatrixMultiply(&bone, &inverseBind, node);
      GfxMatrixMultiply(&out, &bone, &atomicWorld);
    } else {
      GfxMatrixMultiply(&out, &inverseBind, node);
    }
  }
  return true;
}

// The contents last until the next RefractionComputeBoneMatrices, which writes just the entries of
// its own skin; those beyond keep older values.
const GfxMatrix* RefractionGetBonePalette() { return g_aRefractionPalette; }

// The palette must have been filled for this same skin just before, as nothing here checks whose
// matrices it holds. Missing input or a count of 0 returns without writing.
void RefractionSkinVertices(GfxIm3DVertex* buffer, std::int32_t count, const GfxSkin* skin, const GfxV3d* positions,
                            const GfxV3d* normals) {
  if (buffer == nullptr || skin == nullptr || positions == nullptr || count <= 0) return;
  if (normals == nullptr)
    for (std::int32_t i = 0; i < count; ++i) buffer[i].m_Normal = GfxV3d{0.0f, 0.0f, 0.0f};
  void* outNormals = normals != nullptr ? &buffer[0].m_Normal : nullptr;
  const auto* inPositions = reinterpret_cast<const float*>(positions);
  const auto* inNormals = reinterpret_cast<const float*>(normals);
  constexpr auto stride = static_cast<std::int32_t>(sizeof(GfxIm3DVertex));
  if (GfxCpuHasSse() != 0) {
    const GfxSkinBlendArgs args{count,      skin->m_pWeights, skin->m_pBoneIndices, inPositions, inNormals,
                                &buffer[0].m_Position, outNormals, stride, 0};
    GfxSkinTransformVerticesSSE(args, g_aRefractionPalette);
  } else {
    GfxSkinTransformVertices(count, skin->m_pWeights, skin->m_pBoneIndices, g_aRefractionPalette,
                             &buffer[0].m_Position, inPositions, outNormals, inNormals, stride);
  }
}

bool RefractionProjectCoordinates(GfxIm3DVertex* buffer, std::int32_t count, float strength) {
  const GfxCamera* camera = RefrMainCamera();
  if (camera == nullptr || buffer == nullptr) return false;
  const GfxMatrix& view = camera->m_ViewMatrix;
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxV3d& position = buffer[i].m_Position;
    // Adding the rotated push to the transformed position equals transforming position + strength
    // x normal, with the translation counted once. Only u and v change, so the shape itself stays
    // in place. With an identity view, position (2, 1, 4), normal (0, 1, 0) and strength 0.5, the
    // point is (2, 1.5, 4), giving u = 0.5 and v = 0.375.
    const GfxV3d n{strength * buffer[i].m_Normal.x, strength * buffer[i].m_Normal.y, strength * buffer[i].m_Normal.z};
    const float x = position.x * view.right.x + position.y * view.up.x + position.z * view.at.x + view.pos.x +
                    n.x * view.right.x + n.y * view.up.x + n.z * view.at.x;
    const float y = position.x * view.right.y + position.y * view.up.y + position.z * view.at.y + view.pos.y +
                    n.x * view.right.y + n.y * view.up.y + n.z * view.at.y;
    float z = position.x * view.right.z + position.y * view.up.z + position.z * view.at.z + view.pos.z +
              n.x * view.right.z + n.y * view.up.z + n.z * view.at.z;
    if (z == 0.0f) z = kRefrDepthFloor;
    buffer[i].m_fU = x / z;
    buffer[i].m_fV = y / z;
  }
  return true;
}

void RefractionNormalCoordinates(GfxIm3DVertex* buffer, std::int32_t count) {
  if (buffer == nullptr) return;
  CKMatrix r;
  MatrixSetIdentity(&r);
  const CRenderer* renderer = GetRenderer();
  if (renderer != nullptr && renderer->m_pInvCameraMatrix != nullptr) CopyMatrix(&r, renderer->m_pInvCameraMatrix);
  // Scales the local copy, not the renderer's matrix. Halving and then adding 0.5 takes components
  // from -1..1 to 0..1, and the minus signs below turn that into -1..0. With the identity, normal
  // (1, 0, 0) gives u = -1 and v = -0.5.
  MatrixScaleAxes(&r, 0.5f, 0.5f, 0.5f);
  r.pos = GfxV3d{0.5f, 0.5f, r.pos.z};
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxV3d& n = buffer[i].m_Normal;
    buffer[i].m_fU = -(n.x * r.right.x + n.y * r.up.x + n.z * r.at.x + r.pos.x);
    buffer[i].m_fV = -(n.x * r.right.y + n.y * r.up.y + n.z * r.at.y + r.pos.y);
  }
}

GfxAtomic* RefractionRenderAtomic(GfxAtomic* atomic) {
  // The checks that return null all come before PushRenderStates, so a push is not left without
  // its pop.
  GfxGeometry* geometry = atomic != nullptr ? atomic->m_pGeometry : nullptr;
  if (geometry == nullptr || geometry->m_i32NumVertices <= 0 || geometry->m_i32NumTriangles <= 0) return nullptr;
  GfxMeshHeader* header = geometry->m_pMesh;
  if (header == nullptr || header->m_u16NumMeshes == 0 || geometry->m_pMorphTargets == nullptr) return nullptr;
  GfxMesh* mesh = GfxMeshHeaderGetMeshes(header);
  GfxMaterial* gfxMaterial = geometry->m_MatList.m_i32NumMaterials > 0 ? GfxMaterialListGet(&geometry->m_MatList, 0)
                                                                       : nullptr;
  CMaterial* material = CMaterial::FromGfxMaterial(gfxMaterial);
  if (material == nullptr) return nullptr;
  const std::int32_t count = geometry->m_i32NumVertices;
  const GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
  if (target->m_pVerts == nullptr) return nullptr;

  GfxMatrix world{};
  MatrixSetIdentity(static_cast<CKMatrix*>(&world));
  if (GfxFrame* frame = GfxAtomicGetFrame(atomic)) world = *GfxFrameGetWorldMatrix(frame);

  // A skinned geometry without a hierarchy to move it is drawn undeformed.
  const GfxSkin* skin = GfxSkinGeometryGetSkin(geometry);
  const GfxAnimHierarchy* hierarchy = skin != nullptr ? GfxSkinAtomicGetHierarchy(atomic) : nullptr;
  if (hierarchy != nullptr && !RefractionComputeBoneMatrices(&world, skin, hierarchy)) return nullptr;
  GfxIm3DVertex* buffer = material->GetWorkBuffer(atomic, static_cast<std::uint32_t>(count));
  if (buffer == nullptr) return nullptr;
  if (hierarchy != nullptr)
    RefractionSkinVertices(buffer, count, skin, target->m_pVerts, target->m_pNormals);
  else
    RefrTransformStatic(buffer, count, world, target->m_pVerts, target->m_pNormals);

  RefractionProjectCoordinates(buffer, count, material->GetStrength());
  RefrColours(buffer, count, geometry, gfxMaterial->m_Colour);

  CRenderer* renderer = GetRenderer();
  if (renderer != nullptr) renderer->PushRenderStates();
  // Without a screen copy this pass is left out, yet a kind 8 overlay still draws and the atomic
  // is still returned.
  if (GfxRaster* screen = CKPBuffer::GetScreenCopy()) RefrScreenPass(buffer, count, geometry, mesh, screen);
  if (material->GetKind() == 8) RefrOverlayPass(buffer, count, geometry, mesh, material->GetEffectTexture());
  // This draw has read the capture, whether it showed it or not.
  CKPBuffer::UseCapture();
  if (renderer != nullptr) renderer->PopRenderStates();
  return atomic;
}
