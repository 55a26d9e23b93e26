// The skin pipelines' node: instances the skinned atomic, deforms its
// positions and normals on the processor from the cached palette every frame
// it is drawn (unless its shader does), and draws it through the
// vertex-shader or the fixed-function callbacks.
#include <algorithm>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_types.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/resources.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/detail/skin_internal.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/d3d9/vertex_element.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mesh.h"
#include "gfx/world/skin.h"
#include "gfx/world/world_lock.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

constexpr const char* kSkinNodeLog = "gfx.skin";

// Null caps count as no hardware transform and lighting, so callers need no check of their own.
bool SkinHardwareTnL() {
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  return caps != nullptr && (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
}

// The flag belongs to the call site, where it is a function-local static, so each kind of failure
// logs once per run however many atomics or frames hit it later.
void SkinLogOnce(bool* logged, const char* what) {
  if (*logged) return;
  *logged = true;
  PC_LOG(Warn, kSkinNodeLog, "%s: skinned atomic skipped this frame", what);
}

void SkinVSEndNothing(GfxAtomic* /*atomic*/) {}

// The instance of the atomic's geometry (one morph target) or of the atomic:
// kept while its serial matches the mesh header's, else made anew.
GfxResEntry* SkinInstancedData(GfxAtomic* atomic) {
  // Held until the function returns, so the serial check, the freeing and the remaking of the
  // instance happen under one lock.
  const GfxWorldLayerLock lock;
  GfxGeometry* g = atomic->m_pGeometry;
  // With a single morph target all atomics of the geometry share one instance, kept on the
  // geometry. With more, each atomic keeps its own. The blend overwrites the stream at each draw,
  // so sharing does not mix up poses.
  const bool geometryOwned = g->m_i32NumMorphTargets == 1;
  GfxResEntry** where = geometryOwned ? &g->m_pInstancedData : &atomic->m_pInstancedData;
  GfxResEntry* data = *where;
  if (data != nullptr && GfxD3D9InstancedDataHeader(data)->m_u32SerialNumber != g->m_pMesh->m_u16SerialNum) {
    GfxD3D9InstancedDataFree(data);
    data = nullptr;
  }
  if (data == nullptr) {
    data = GfxSkinInstance(atomic, geometryOwned ? static_cast<void*>(g) : static_cast<void*>(atomic),
                           geometryOwned ? kGfxD3D9ObjectGeometry : kGfxD3D9ObjectAtomic, where);
    // A fresh instance leaves no older edits to carry over, so the pending bits are dropped. On
    // failure they stay set for the next attempt.
    if (data != nullptr) g->m_u16Lock = 0;
  } else if (data->m_i32Word != -1) {
    GfxResourceMarkUsed(data);
  }
  return data;
}

// Whether the instance holds positions (and normals) as FLOAT3 at the start
// of stream 0's vertices, as the blend writes them: an instance another
// pipeline made for the same geometry may not.
bool SkinProcessorLayoutFits(const GfxD3D9InstancedHeader* header, bool normals) {
  // Without a declaration the layout cannot be confirmed. The answer is no, which makes
  // SkinOnProcessor rebuild the streams.
  if (header->m_pVertexDeclaration == nullptr) return false;
  D3DVERTEXELEMENT9 elements[64];
  UINT count = 0;
  // The first GetDeclaration call passes no array and only yields the element count. It must be
  // checked against the 64 entries before the second call writes into them.
  if (FAILED(header->m_pVertexDeclaration->GetDeclaration(nullptr, &count)) || count == 0 || count > 64 ||
      FAILED(header->m_pVertexDeclaration->GetDeclaration(elements, &count)))
    return false;
  // When the geometry has no normals the normal test starts out satisfied, and the loop then
  // leaves it alone.
  bool position = false, normal = !normals;
  // Stream 0xFF is Direct3D's end marker for a declaration, so the loop stops there even if the
  // count includes it.
  for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    const bool float3 = e.Stream == 0 && e.Type == D3DDECLTYPE_FLOAT3;
    // A FLOAT3 takes 12 bytes, so a position at offset 0 puts the normal at offset 12. Both must
    // match, because the blend writes to these offsets without consulting the declaration.
    if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0) position = float3 && e.Offset == 0;
    if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0 && normals) normal = float3 && e.Offset == 12;
  }
  return position && normal;
}

// Blends morph target 0 straight into the instance's first stream:
// positions at the start of each vertex, normals 12 bytes on. Sets *written
// when it wrote the stream. False when the buffer cannot be had (nothing
// drawn this frame).
bool SkinOnProcessor(GfxAtomic* atomic, GfxGeometry* g, GfxSkin* skin, GfxD3D9InstancedHeader* header, bool* written) {
  *written = false;
  // Says whether this atomic should now have its own static region. If the stream is of the other
  // kind, the test below rebuilds it even when its layout fits.
  const bool own = GfxSkinUseOwnVertexBuffer(atomic, header);
  const bool hasNormals = (g->m_u32Flags & kGfxGeometryNormals) != 0;
  if (own != (header->m_Streams[0].m_u8SharedStatic != 0) || !SkinProcessorLayoutFits(header, hasNormals)) {
    if (!GfxSkinCreateVertexStreams(atomic, header, true)) {
      static bool logged = false;
      SkinLogOnce(&logged, "vertex streams could not be rebuilt");
      return false;
    }
    // Rebuilt streams hold no data yet, so every element is marked as pending. The blend below
    // clears positions and normals, and the fill in GfxSkinNodeAllInOne takes care of what is
    // left.
    g->m_u16Lock = static_cast<std::uint16_t>(g->m_u16Lock | kGfxGeometryLockAll);
  }
  // Taken only after the possible rebuild, since that may change what the stream describes.
  GfxD3D9InstancedStream& stream = header->m_Streams[0];
  const std::uint32_t vertices = header->m_u32TotalNumVertex;
  // Nothing to blend, more vertices than the geometry has, or a first stream without positions:
  // true with *written still false means "carry on", and the caller fills the stream unskinned if
  // it needs to.
  if (vertices == 0 || vertices > static_cast<std::uint32_t>(g->m_i32NumVertices) ||
      (stream.m_u16LockBits & kGfxGeometryLockVertices) == 0)
    return true;
  const GfxMorphTarget& target = g->m_pMorphTargets[0];
  // Three things must agree before normals are blended: the geometry flag, an actual array in the
  // morph target, and a stream that carries them.
  const bool normals = (g->m_u32Flags & kGfxGeometryNormals) != 0 && target.m_pNormals != nullptr &&
                       (stream.m_u16LockBits & kGfxGeometryLockNormals) != 0;

  const std::uint16_t frame = GfxEngineRenderFrame();
  // The processor feature picks both the palette layout and the blend routines. Exactly one of the
  // two palettes is asked for, and the branches at the blend below must follow the same flag.
  const bool sse = GfxD3D9GetDriver()->m_Features.m_i32Sse != 0;
  std::int32_t count = 0;
  const GfxMatrix* palette4 = sse ? GfxSkinBuildPaletteSSE(atomic, frame, &count) : nullptr;
  const GfxSkinMatrix3x4* palette3 = sse ? nullptr : GfxSkinBuildPaletteX87(atomic, frame, &count);
  if (palette4 == nullptr && palette3 == nullptr) return true;
  // Bones beyond the palette's entries would read stale matrices: such a
  // skin is drawn as it stands. Every skin is made with its weighted bones
  // below its bone count, so only a palette shorter than that (a smaller
  // hierarchy) needs the vertices looked at.
  if (count < static_cast<std::int32_t>(skin->m_u32NumBones)) {
    for (std::uint32_t v = 0; v < vertices; ++v) {
      for (std::uint32_t k = 0; k < skin->m_u32MaxWeights && k < 4; ++k) {
        // Each vertex packs four bone indices, one per byte, lowest first. For 0x05020100 and k =
        // 3 the shift by 24 gives bone 5, which is out of range when count is 5. Slots with zero
        // weight are passed over, as their index has no effect on the result.
        if (skin->m_pWeights[4 * v + k] != 0.0f &&
            static_cast<std::int32_t>((skin->m_pBoneIndices[v] >> (8 * k)) & 0xFF) >= count)
          return true;
      }
    }
  }

  // Lock: the own static region at its offset; room in the ring; or the
  // dedicated buffer whole, discarding it.
  void* memory = nullptr;
  IDirect3DVertexBuffer9* buffer = stream.m_pVertexBuffer;
  const bool ring = GfxSkinStreamUsesRing(stream);
  bool locked = false;
  if (stream.m_u8SharedStatic != 0) {
    // Locks just this stream's bytes, for example 32 * 500 = 16000 from its offset.
    // D3DLOCK_DISCARD must not be added here: it would throw away the contents of the whole
    // buffer, beyond this region.
    locked = SUCCEEDED(buffer->Lock(stream.m_u32Offset, stream.m_u32Stride * vertices, &memory, D3DLOCK_NOSYSLOCK));
  } else if (ring) {
    std::uint32_t base = 0;
    locked = GfxD3D9DynamicVertexBufferLock(stream.m_u32Stride, vertices, &buffer, &memory, &base);
    if (locked) {
      stream.m_pVertexBuffer = buffer;
      // The ring returns its position in vertices, while the stream offset is in bytes: base 100
      // with a stride of 24 gives 2400.
      stream.m_u32Offset = base * stream.m_u32Stride;
      if (header->m_u32UseOffsets == 0) {
        // When the instance does not use offsets, the meshes reach the new room through their base
        // index instead. With base 100, a mesh whose lowest vertex is 20 gets 120. A lowest vertex
        // of 0xFFFFFFFF counts as 0. This has to be redone after each ring lock, because the base
        // moves.
        GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
        for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m)
          meshes[m].m_u32BaseIndex = base + (meshes[m].m_u32MinVertex == 0xFFFFFFFFu ? 0 : meshes[m].m_u32MinVertex);
      }
    }
  } else if (buffer != nullptr) {
    // Offset and size 0 lock the whole buffer. Discarding lets the driver hand out new memory
    // while the device may still read the old, so nothing written earlier can be relied on
    // afterwards.
    locked = SUCCEEDED(buffer->Lock(0, 0, &memory, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK));
  }
  if (!locked || memory == nullptr) {
    // A lock that succeeded but gave no memory must still be released, and through the call that
    // matches how it was taken.
    if (locked) ring ? static_cast<void>(GfxD3D9VertexBufferUnlock(buffer)) : static_cast<void>(buffer->Unlock());
    static bool logged = false;
    SkinLogOnce(&logged, "vertex buffer lock failed");
    return false;
  }
  auto* base = static_cast<std::uint8_t*>(memory);
  // The blend reads the morph target's arrays and writes into the locked memory, stepping by the
  // stream's stride. Null normal pointers leave normals out. The last value is the single bone for
  // the rigid routines, or 0 when no bone is listed as used.
  GfxSkinBlendArgs args{static_cast<std::int32_t>(vertices),
                        skin->m_pWeights,
                        skin->m_pBoneIndices,
                        &target.m_pVerts->x,
                        normals ? &target.m_pNormals->x : nullptr,
                        base,
                        normals ? base + 12 : nullptr,
                        static_cast<std::int32_t>(stream.m_u32Stride),
                        skin->m_u32NumUsedBones > 0 ? skin->m_pUsedBones[0] : 0u};
  // With at most one weight per vertex and one bone in use, the same matrix serves all vertices,
  // so no index has to be looked up per vertex.
  const bool rigid = skin->m_u32MaxWeights <= 1 && skin->m_u32NumUsedBones == 1;
  if (sse) {
    // Skins with three weights take the general routine, as do those with four. Two, one and rigid
    // have narrower ones. The order of the tests matters, since rigid is just a special case of
    // one weight.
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
  if (stream.m_u8SharedStatic == 0) {
    // Fresh memory: the stream's other elements go in with the same lock.
    std::uint8_t* streams[2] = {base, nullptr};
    // Positions and normals are masked out because the blend has just written them. A shared
    // static stream skips this step: its memory keeps the other elements from before, and changed
    // ones are left to the caller's fill.
    const std::uint32_t rest = stream.m_u16LockBits & ~(kGfxGeometryLockVertices | kGfxGeometryLockNormals);
    if (rest != 0) GfxSkinWriteElements(atomic, header, streams, rest);
  }
  ring ? static_cast<void>(GfxD3D9VertexBufferUnlock(buffer)) : static_cast<void>(buffer->Unlock());
  // Only the two bits handled here are cleared. Others remain set so that GfxSkinNodeAllInOne
  // still sees them as pending.
  g->m_u16Lock = static_cast<std::uint16_t>(g->m_u16Lock & ~(kGfxGeometryLockVertices | kGfxGeometryLockNormals));
  *written = true;
  return true;
}

}  // namespace

// Decides whether Direct3D should renormalize normals. It is unnecessary without lighting. With
// hardware transform it is simply switched on, and otherwise only when the world matrix scales.
bool GfxSkinNormalizeNormals(bool lighting, bool hardwareTnL, const GfxMatrix* world) {
  if (!lighting) return false;
  if (hardwareTnL) return true;
  if (world == nullptr || (world->type & (kGfxMatrixIdentity | kGfxMatrixNormal)) != 0) return false;
  for (const GfxV3d* axis : {&world->right, &world->up, &world->at}) {
    // This is the squared length, so the limits apply to the square of the scale: 1.04 gives about
    // 1.08 and passes, while 1.1 gives 1.21 and asks for normalization.
    const float length = axis->x * axis->x + axis->y * axis->y + axis->z * axis->z;
    if (length < 0.9f || length > 1.1f) return true;
  }
  return false;
}

void GfxSkinRenderFixedFunction(GfxAtomic* atomic, GfxResEntry* data, const GfxSkinNodeCallbacks* callbacks) {
  // Runs before D3DRS_LIGHTING is read below, so a change the callback makes to that state counts
  // in the choice about normals.
  if (callbacks->m_pfnLighting != nullptr) callbacks->m_pfnLighting(atomic);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  const GfxMatrix* world = frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
  GfxD3D9SetWorldMatrix(world);
  std::uint32_t lighting = 0;
  GfxGetRenderStateCached(D3DRS_LIGHTING, &lighting);
  GfxSetRenderStateCached(D3DRS_NORMALIZENORMALS, GfxSkinNormalizeNormals(lighting != 0, SkinHardwareTnL(), world) ? 1 : 0);
  callbacks->m_pfnRender(data, atomic, kGfxD3D9ObjectAtomic, atomic->m_pGeometry->m_u32Flags);
}

// Runs once per atomic drawn: finds or makes the instance, blends on the processor if the skin
// needs it, fills whatever elements are still pending, then draws. Returns 1 when drawn or when
// there is nothing to draw, and 0 when the instance or its buffers could not be had. The pipeline
// must be given a GfxAtomic as its data.
std::int32_t GfxSkinNodeAllInOne(GfxPipelineNode* node, const GfxPipelineNodeParam* params) {
  auto* atomic = static_cast<GfxAtomic*>(params->m_pData);
  GfxGeometry* g = atomic->m_pGeometry;
  if (g == nullptr || g->m_i32NumVertices == 0 || g->m_pMesh == nullptr || g->m_pMesh->m_u16NumMeshes == 0) return 1;
  const GfxSkinNodeCallbacks* callbacks = GfxSkinNodeGetCallbacks(node);
  GfxResEntry* data = SkinInstancedData(atomic);
  if (data == nullptr) return 0;
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  GfxSkin* skin = GfxSkinGeometryGetSkin(g);
  GfxAnimHierarchy* hierarchy = GfxSkinAtomicGetHierarchy(atomic);
  bool written = false;
  // The blend comes before the fill because it settles the streams and clears the position and
  // normal bits. Run the other way round, the fill would write unskinned vertices that are then
  // replaced.
  if (skin != nullptr && skin->m_u32UseVertexShader == 0 && hierarchy != nullptr &&
      !SkinOnProcessor(atomic, g, skin, header, &written))
    return 0;
  // A ring stream holds last frame's room only: refilled when not skinned.
  std::uint32_t pending = g->m_u16Lock;
  if (!written && GfxSkinStreamUsesRing(header->m_Streams[0])) pending |= header->m_Streams[0].m_u16LockBits;
  if (pending != 0 && !GfxSkinFillVertexStreams(atomic, header, hierarchy, pending)) return 0;
  // Reached only once the streams are up to date. The early returns above leave the bits set, so
  // the work is tried again on the next draw.
  g->m_u16Lock = 0;
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtyInstance;

  // The shader path needs all five of these callbacks. GfxSkinNodeInit clears three of them on
  // devices without vertex shaders, which sends such atomics to the fixed-function path.
  if (skin != nullptr && skin->m_u32UseVertexShader != 0 && hierarchy != nullptr && callbacks->m_pfnVSBegin != nullptr &&
      callbacks->m_pfnVSRenderMesh != nullptr && callbacks->m_pfnDescriptor != nullptr &&
      callbacks->m_pfnGetShader != nullptr && callbacks->m_pfnMeshDraw != nullptr) {
    GfxSkinRenderVertexShader(atomic, header, callbacks);
  } else {
    GfxSkinRenderFixedFunction(atomic, data, callbacks);
  }
  return 1;
}

// The node's private data must be a GfxSkinNodeCallbacks. SkinNodeDefinition asks for exactly that
// size.
GfxSkinNodeCallbacks* GfxSkinNodeGetCallbacks(GfxPipelineNode* node) {
  return static_cast<GfxSkinNodeCallbacks*>(node->m_pPrivateData);
}

std::int32_t GfxSkinNodeInit(GfxPipelineNode* node) {
  GfxSkinNodeCallbacks* callbacks = GfxSkinNodeGetCallbacks(node);
  *callbacks = GfxSkinNodeCallbacks{GfxD3D9DefaultRenderCallback,
                                    GfxD3D9AtomicLightingCallback,
                                    GfxSkinVSBegin,
                                    GfxSkinVSRenderMesh,
                                    GfxSkinVSBuildDescriptor,
                                    GfxD3D9VertexShaderLightingCallback,
                                    GfxD3D9VertexShaderGetCallback,
                                    GfxD3D9VertexShaderMeshRenderCallback,
                                    SkinVSEndNothing};
  // Relies on the caps that GfxSkinCreateGenericPipeline stores before it makes its pipeline.
  // Clearing these pointers is what turns the shader path off, so m_pfnVSBegin and
  // m_pfnVSRenderMesh can keep their values.
  if (!GfxSkinGetDeviceCaps().m_bVertexShaders) {
    callbacks->m_pfnDescriptor = nullptr;
    callbacks->m_pfnVSLighting = nullptr;
    callbacks->m_pfnGetShader = nullptr;
    callbacks->m_pfnMeshDraw = nullptr;
    callbacks->m_pfnVSEnd = nullptr;
  }
  return 1;
}

// Starts from the plain skin callbacks and replaces those that draw, so GfxSkinNodeInit has to run
// first.
std::int32_t GfxSkinMatFxNodeInit(GfxPipelineNode* node) {
  GfxSkinNodeInit(node);
  GfxSkinNodeCallbacks* callbacks = GfxSkinNodeGetCallbacks(node);
  callbacks->m_pfnRender = GfxMaterialEffectsRender;
  // A null here means the plain init found no vertex shaders. Setting the material-effect versions
  // anyway would make part of the shader path look available again.
  if (callbacks->m_pfnGetShader != nullptr) {
    callbacks->m_pfnGetShader = GfxSkinMatFxVSGetShader;
    callbacks->m_pfnMeshDraw = GfxSkinMatFxVSRenderMesh;
  }
  return 1;
}
