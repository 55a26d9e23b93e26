/*
 * Draws atomics and world sectors through Direct3D 9 pipeline nodes and makes the default
 * pipelines that hold them. A node body takes its object from the node parameter, gets instanced
 * data whose serial matches the mesh, building it where needed, and hands that data to the
 * callbacks in the node's private data, which the node's init function filled. The device caps
 * decide, when a pipeline is created, whether it gets the plain or the vertex-shader node. The
 * create and destroy functions share two pipeline pointers and pass both to the driver defaults
 * whenever one changes.
 */
#include <cstddef>
#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/resources.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/lights.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "gfx/world/world_lock.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

using namespace d3d9;

constexpr std::int32_t kDriverPluginId = 2;
constexpr std::uint32_t kVertexShader20 = 0x200;

// Null while the pipeline does not exist. Creating or destroying one pipeline passes the other's
// pointer along unchanged, so the driver defaults keep it.
GfxPipeline* g_pD3D9AtomicPipeline = nullptr;
GfxPipeline* g_pD3D9WorldSectorPipeline = nullptr;

// The cast is unchecked: T must be the struct that the node's init function wrote,
// GfxD3D9AllInOneCallbacks for the plain nodes and GfxD3D9ShaderCallbacks for the vertex-shader
// ones.
template <typename T>
T* PrivateData(GfxPipelineNode* node) {
  return static_cast<T*>(node->m_pPrivateData);
}

}  // namespace

// Returns instanced data that is ready to draw, or null when it is missing or could not be made.
// Data with a matching serial is kept and at most refreshed in place; data with another serial is
// freed and built anew. A null reinstance callback selects the default one. The geometry must have
// a mesh, because its serial is read without a test, and the node bodies check that first.
GfxResEntry* GfxD3D9AtomicInstancedData(GfxAtomic* atomic, GfxD3D9InstanceCallback instance,
                                        GfxD3D9ReinstanceCallback reinstance) {
  // The resources arena is shared with loads on the streaming thread.
  const GfxWorldLayerLock lock;
  GfxGeometry* g = atomic->m_pGeometry;
  GfxMeshHeader* mesh = g->m_pMesh;
  const bool native = (g->m_u32Flags & kGfxGeometryNative) != 0;
  // With one morph target the vertices are the same for every atomic, so the data hangs on the
  // geometry and is shared. With several, each atomic blends by its own interpolator and needs its
  // own data. Native data is looked up on the geometry whatever its target count.
  GfxResEntry** where = native || g->m_i32NumMorphTargets == 1 ? &g->m_pInstancedData : &atomic->m_pInstancedData;
  void* owner = where == &g->m_pInstancedData ? static_cast<void*>(g) : static_cast<void*>(atomic);
  const std::int32_t ownerType = where == &g->m_pInstancedData ? kGfxD3D9ObjectGeometry : kGfxD3D9ObjectAtomic;
  GfxResEntry* data = *where;
  // Native data is neither checked against the serial nor rebuilt here: what the geometry holds is
  // returned as it is. The static flag keeps the warning to one line per run instead of one per
  // draw.
  if (native) {
    if (data == nullptr) {
      static bool logged = false;
      if (!logged) PC_LOG(Warn, "gfx", "native geometry without instanced data cannot be drawn");
      logged = true;
    }
    return data;
  }
  // The serial tells whether the data was built from the current mesh. Data with serial 7 and a
  // mesh at 7 is reused; once the mesh is at 8, control falls through to the free and the rebuild
  // below.
  if (data != nullptr && GfxD3D9InstancedDataHeader(data)->m_u32SerialNumber == mesh->m_u16SerialNum) {
    // A nonzero lock word means that geometry elements changed since the last instancing. Geometry
    // with several morph targets is refreshed on every call, even with a lock word of 0, because
    // the blend can change without a lock.
    if (g->m_u16Lock != 0 || g->m_i32NumMorphTargets > 1) {
      const std::int32_t ok = reinstance != nullptr
                                  ? reinstance(atomic, data, instance)
                                  : GfxD3D9AtomicReinstanceCallback(atomic, data, instance);
      // Data whose refresh failed is given up rather than drawn. The return comes before the lock
      // word is cleared, so the pending changes stay marked.
      if (ok == 0) {
        GfxD3D9InstancedDataFree(data);
        return nullptr;
      }
    }
    atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtyInstance;
    g->m_u16Lock = 0;
    if (data->m_i32Word != -1) GfxResourceMarkUsed(data);
    return data;
  }
  if (data != nullptr) GfxD3D9InstancedDataFree(data);
  data = GfxD3D9InstancedDataCreate(atomic, owner, ownerType, where, mesh, instance,
                                    g->m_u32Flags & kGfxGeometryNativeInstance);
  if (data == nullptr) return nullptr;
  // A fresh build already reads the current vertices, so pending lock bits and the dirty flag are
  // settled here just as after a refresh.
  g->m_u16Lock = 0;
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtyInstance;
  return data;
}

namespace {

// The pointers are tested before what they point to, so a null geometry or mesh is fine. The
// bodies answer true with 1, since an empty object is no failure.
bool NothingToDraw(const GfxGeometry* g) {
  return g == nullptr || g->m_i32NumVertices == 0 || g->m_pMesh == nullptr || g->m_pMesh->m_u16NumMeshes == 0;
}

// Normals need normalising under lighting when the world matrix scales.
void SetNormalizeNormals(const GfxMatrix* world) {
  std::uint32_t lighting = 0;
  GfxGetRenderStateCached(D3DRS_LIGHTING, &lighting);
  bool normalise = false;
  // A matrix typed as normal or identity has unit axes, so measuring them is skipped. A null world
  // matrix cannot scale either and leaves normalising off.
  if (lighting != 0 && world != nullptr && (world->type & (kGfxMatrixNormal | kGfxMatrixIdentity)) == 0) {
    for (const GfxV3d* axis : {&world->right, &world->up, &world->at}) {
      // This is the squared length, so the bounds allow real lengths from about 0.95 to 1.05. A
      // scale of 1.02 gives 1.04 and leaves normalising off; a scale of 2 gives 4 and turns it on.
      const float length = axis->x * axis->x + axis->y * axis->y + axis->z * axis->z;
      if (length < 0.9f || length > 1.1f) normalise = true;
    }
  }
  // Written on both outcomes, or a scaled object would leave the state on for the next one.
  GfxSetRenderStateCached(D3DRS_NORMALIZENORMALS, normalise ? 1 : 0);
}

// Returns 0 only when no instanced data could be had; an empty geometry or one that is merely
// instanced counts as done. The lighting callback may be null, but the instance and render
// callbacks are needed.
std::int32_t AtomicAllInOneBody(GfxPipelineNode* self, const GfxPipelineNodeParam* params) {
  auto* atomic = static_cast<GfxAtomic*>(params->m_pData);
  GfxGeometry* g = atomic->m_pGeometry;
  if (NothingToDraw(g)) return 1;
  const auto* callbacks = PrivateData<GfxD3D9AllInOneCallbacks>(self);
  GfxResEntry* data = GfxD3D9AtomicInstancedData(atomic, callbacks->m_pfnInstance, callbacks->m_pfnReinstance);
  if (data == nullptr) return 0;
  // Under the native-instance flag the run serves to build the data, so nothing is drawn.
  if ((g->m_u32Flags & kGfxGeometryNativeInstance) != 0) return 1;
  // Lighting comes before SetNormalizeNormals, which reads the lighting render state and so sees
  // whatever the callback set.
  if (callbacks->m_pfnLighting != nullptr) callbacks->m_pfnLighting(atomic);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  const GfxMatrix* world = frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
  GfxD3D9SetWorldMatrix(world);
  SetNormalizeNormals(world);
  callbacks->m_pfnRender(data, atomic, kGfxD3D9ObjectAtomic, g->m_u32Flags);
  return 1;
}

// Draws mesh by mesh instead of through one render callback: begin once, then material and mesh
// render for each mesh, then end. The descriptor, lighting and shader-getter callbacks are not
// called from here directly.
std::int32_t VertexShaderAtomicAllInOneBody(GfxPipelineNode* self, const GfxPipelineNodeParam* params) {
  auto* atomic = static_cast<GfxAtomic*>(params->m_pData);
  GfxGeometry* g = atomic->m_pGeometry;
  if (NothingToDraw(g)) return 1;
  auto* callbacks = PrivateData<GfxD3D9ShaderCallbacks>(self);
  // The null makes GfxD3D9AtomicInstancedData fall back to the default re-instance callback, as
  // the shader callbacks carry none of their own.
  GfxResEntry* data = GfxD3D9AtomicInstancedData(atomic, callbacks->m_pfnInstance, nullptr);
  if (data == nullptr) return 0;
  if ((g->m_u32Flags & kGfxGeometryNativeInstance) != 0) return 1;
  GfxSetRenderStateCached(D3DRS_CLIPPING, 1);
  callbacks->m_pfnBegin(self, atomic, kGfxD3D9ObjectAtomic, params->m_pData);
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(data);
  GfxD3D9SetInstancedBuffers(header);
  GfxD3D9InstancedMesh* meshes = GfxD3D9InstancedMeshes(header);
  // Read once, after the begin callback has run, so all meshes of the atomic are drawn with the
  // same descriptor.
  const GfxVertexShaderDescriptor descriptor = GfxD3D9VertexShaderCurrentDescriptor();
  for (std::uint32_t m = 0; m < header->m_u32NumMeshes; ++m) {
    GfxD3D9InstancedMesh& mesh = meshes[m];
    // Either source of transparency is enough: a material alpha of 128 turns blending on, and so
    // does a material alpha of 255 with vertex alpha. Only an opaque material without vertex alpha
    // turns it off.
    GfxD3D9SetAlphaBlendEnable(mesh.m_pMaterial->m_Colour.m_u8Alpha < 255 || mesh.m_u32VertexAlpha != 0 ? 1 : 0);
    // Zeroed anew for each mesh, so no register value carries over from the mesh before.
    GfxVertexShaderRegisters registers{};
    callbacks->m_pfnMaterial(self, &mesh, atomic, descriptor, &registers);
    callbacks->m_pfnMeshRender(header, &mesh, &registers);
    // The mesh entry stays in the instanced data after the draw, so the pointer is cleared to keep
    // this draw's shader from being found there later.
    mesh.m_pVertexShader = nullptr;
  }
  if (callbacks->m_pfnEnd != nullptr) callbacks->m_pfnEnd(atomic, kGfxD3D9ObjectAtomic, params->m_pData);
  return 1;
}

// A sector's data: kept while the serial matches (sectors never re-instance).
GfxResEntry* SectorInstancedData(GfxWorldSector* sector, GfxWorld* world, GfxD3D9InstanceCallback instance) {
  const GfxWorldLayerLock lock;
  GfxResEntry* data = sector->m_pInstancedData;
  // A native world returns what the sector holds, without a serial check. That may be null, which
  // the node body reports as 0.
  if ((world->m_u32Flags & kGfxGeometryNative) != 0) return data;
  if (data != nullptr && GfxD3D9InstancedDataHeader(data)->m_u32SerialNumber == sector->m_pMesh->m_u16SerialNum) {
    if (data->m_i32Word != -1) GfxResourceMarkUsed(data);
    return data;
  }
  if (data != nullptr) GfxD3D9InstancedDataFree(data);
  return GfxD3D9InstancedDataCreate(sector, sector, kGfxD3D9ObjectWorldSector, &sector->m_pInstancedData,
                                    sector->m_pMesh, instance, world->m_u32Flags & kGfxGeometryNativeInstance);
}

bool SectorNothingToDraw(const GfxWorldSector* sector) {
  return sector->m_u16NumVertices == 0 || sector->m_pMesh == nullptr || sector->m_pMesh->m_u16NumMeshes == 0;
}

// The world comes from the engine globals, not from the node parameter. Without a current world
// nothing is drawn and the result is still 1, as for an empty sector.
std::int32_t WorldSectorAllInOneBody(GfxPipelineNode* self, const GfxPipelineNodeParam* params) {
  auto* sector = static_cast<GfxWorldSector*>(params->m_pData);
  GfxWorld* world = g_pGfxEngineGlobals != nullptr ? g_pGfxEngineGlobals->m_pCurrentWorld : nullptr;
  if (SectorNothingToDraw(sector) || world == nullptr) return 1;
  const auto* callbacks = PrivateData<GfxD3D9AllInOneCallbacks>(self);
  GfxResEntry* data = SectorInstancedData(sector, world, callbacks->m_pfnInstance);
  if (data == nullptr) return 0;
  if ((world->m_u32Flags & kGfxGeometryNativeInstance) != 0) return 1;
  if (callbacks->m_pfnLighting != nullptr) callbacks->m_pfnLighting(sector);
  // A sector has no frame to take a matrix from. With no matrix that could scale the normals,
  // normalising is switched off without measuring.
  GfxD3D9SetWorldMatrix(nullptr);
  GfxSetRenderStateCached(D3DRS_NORMALIZENORMALS, 0);
  callbacks->m_pfnRender(data, sector, kGfxD3D9ObjectWorldSector, world->m_u32Flags);
  return 1;
}

// Fills the private data before the body first reads it. The instance and render callbacks can be
// replaced afterwards through the setters below.
std::int32_t AtomicNodeInit(GfxPipelineNode* node) {
  *PrivateData<GfxD3D9AllInOneCallbacks>(node) =
      GfxD3D9AllInOneCallbacks{GfxD3D9AtomicInstanceCallback, GfxD3D9AtomicReinstanceCallback,
                               GfxD3D9AtomicLightingCallback, GfxD3D9DefaultRenderCallback};
  return 1;
}

// The re-instance slot stays null because SectorInstancedData never takes such a callback: a
// sector's data is either kept or rebuilt whole.
std::int32_t WorldSectorNodeInit(GfxPipelineNode* node) {
  *PrivateData<GfxD3D9AllInOneCallbacks>(node) = GfxD3D9AllInOneCallbacks{
      GfxD3D9WorldSectorInstance, nullptr, GfxD3D9WorldSectorLightingCallback, GfxD3D9DefaultRenderCallback};
  return 1;
}

// Both vertex-shader nodes share this table and differ only in the instance callback. The
// initialisers are positional, so their order must follow the struct's fields.
GfxD3D9ShaderCallbacks ShaderCallbacks(GfxD3D9InstanceCallback instance) {
  return GfxD3D9ShaderCallbacks{instance,
                                GfxD3D9VertexShaderBeginCallback,
                                GfxD3D9VertexShaderDescriptorCallback,
                                GfxD3D9VertexShaderLightingCallback,
                                GfxD3D9VertexShaderGetCallback,
                                GfxD3D9VertexShaderMaterialCallback,
                                GfxD3D9VertexShaderMeshRenderCallback,
                                GfxD3D9VertexShaderEndCallback};
}

std::int32_t VertexShaderAtomicNodeInit(GfxPipelineNode* node) {
  *PrivateData<GfxD3D9ShaderCallbacks>(node) = ShaderCallbacks(GfxD3D9AtomicInstanceCallback);
  return 1;
}

std::int32_t VertexShaderWorldSectorNodeInit(GfxPipelineNode* node) {
  *PrivateData<GfxD3D9ShaderCallbacks>(node) = ShaderCallbacks(GfxD3D9WorldSectorInstance);
  return 1;
}

GfxNodeDefinition MakeNode(const char* name, GfxNodeBodyFunction body, GfxPipelineNodeInitFunction init,
                           std::int32_t privateSize) {
  GfxNodeDefinition d{};
  d.m_pName = name;
  d.m_pfnBody = body;
  d.m_pfnPipelineNodeInit = init;
  d.m_i32PrivateDataSize = privateSize;
  return d;
}

// The private size given with each definition must be that of the struct its init function writes,
// or the init would write past the node's private data.
GfxNodeDefinition g_AtomicNode = MakeNode("nodeD3D9AtomicAllInOne", AtomicAllInOneBody, AtomicNodeInit,
                                          sizeof(GfxD3D9AllInOneCallbacks));
GfxNodeDefinition g_VertexShaderAtomicNode =
    MakeNode("nodeD3D9VertexShaderAtomicAllInOne", VertexShaderAtomicAllInOneBody, VertexShaderAtomicNodeInit,
             sizeof(GfxD3D9ShaderCallbacks));
GfxNodeDefinition g_WorldSectorNode = MakeNode("nodeD3D9WorldSectorAllInOne", WorldSectorAllInOneBody,
                                               WorldSectorNodeInit, sizeof(GfxD3D9AllInOneCallbacks));
GfxNodeDefinition g_VertexShaderWorldSectorNode =
    MakeNode("nodeD3D9VertexShaderWorldSectorAllInOne", GfxD3D9VertexShaderWorldSectorNodeBody,
             VertexShaderWorldSectorNodeInit, sizeof(GfxD3D9ShaderCallbacks));

// The low word holds the version as major and minor bytes: 0xFFFE0200 masks to 0x200 and passes,
// 0xFFFE0101 masks to 0x101 and does not. Missing caps select the plain nodes.
bool UseVertexShaders() {
  const D3DCAPS9* caps = GfxD3D9GetCaps();
  return caps != nullptr && (caps->VertexShaderVersion & 0xFFFFu) >= kVertexShader20;
}

// Returns an unlocked one-node pipeline or null. Nodes can only be added between lock and unlock;
// the chain stops at the first step that fails, and the half-made pipeline is destroyed.
GfxPipeline* MakePipeline(GfxNodeDefinition* node) {
  GfxPipeline* pipeline = GfxPipelineCreate();
  if (pipeline == nullptr) return nullptr;
  pipeline->m_i32PluginId = kDriverPluginId;
  if (GfxPipelineLock(pipeline) == nullptr || GfxPipelineAddNodes(pipeline, nullptr, node, nullptr) == nullptr ||
      GfxPipelineUnlock(pipeline) == nullptr) {
    GfxPipelineDestroy(pipeline);
    return nullptr;
  }
  return pipeline;
}

}  // namespace

GfxNodeDefinition* GfxD3D9GetAtomicAllInOneNode() { return &g_AtomicNode; }
GfxNodeDefinition* GfxD3D9GetVertexShaderAtomicAllInOneNode() { return &g_VertexShaderAtomicNode; }
GfxNodeDefinition* GfxD3D9GetWorldSectorAllInOneNode() { return &g_WorldSectorNode; }
GfxNodeDefinition* GfxD3D9GetVertexShaderWorldSectorAllInOneNode() { return &g_VertexShaderWorldSectorNode; }

// For plain all-in-one nodes only: a vertex-shader node keeps a different struct in its private
// data. The change affects this node alone, not others made from the same definition.
void GfxD3D9AllInOneSetInstanceCallback(GfxPipelineNode* node, GfxD3D9InstanceCallback callback) {
  PrivateData<GfxD3D9AllInOneCallbacks>(node)->m_pfnInstance = callback;
}
GfxD3D9InstanceCallback GfxD3D9AllInOneGetInstanceCallback(GfxPipelineNode* node) {
  return PrivateData<GfxD3D9AllInOneCallbacks>(node)->m_pfnInstance;
}
void GfxD3D9AllInOneSetRenderCallback(GfxPipelineNode* node, GfxD3D9RenderCallback callback) {
  PrivateData<GfxD3D9AllInOneCallbacks>(node)->m_pfnRender = callback;
}

// Also opens the lights and the vertex shader cache, which GfxD3D9DestroyAtomicPipeline closes.
// The sector pipeline pointer may still be null here, as GfxD3D9WorldPipelinesOpen makes the
// atomic pipeline first.
std::int32_t GfxD3D9CreateAtomicPipeline() {
  GfxPipeline* pipeline = MakePipeline(UseVertexShaders() ? &g_VertexShaderAtomicNode : &g_AtomicNode);
  if (pipeline == nullptr) return 0;
  g_pD3D9AtomicPipeline = pipeline;
  GfxPipelineSetDriverDefaults(g_pD3D9AtomicPipeline, g_pD3D9WorldSectorPipeline);
  GfxAtomicSetDefaultPipeline(pipeline);
  GfxD3D9LightsOpen();
  GfxD3D9VertexShaderCacheInit();
  return 1;
}

void GfxD3D9DestroyAtomicPipeline() {
  // These three run before the null test, so they happen even when no atomic pipeline was made.
  GfxD3D9DynamicGeometryClear();
  GfxD3D9VertexShaderCacheEmpty();
  GfxD3D9LightsClose();
  if (g_pD3D9AtomicPipeline == nullptr) return;
  GfxPipelineDestroy(g_pD3D9AtomicPipeline);
  g_pD3D9AtomicPipeline = nullptr;
  // The defaults may still name the pipeline just destroyed, so both are reset at once.
  GfxPipelineSetDriverDefaults(nullptr, g_pD3D9WorldSectorPipeline);
  GfxAtomicSetDefaultPipeline(nullptr);
}

std::int32_t GfxD3D9CreateWorldSectorPipeline() {
  GfxPipeline* pipeline =
      MakePipeline(UseVertexShaders() ? &g_VertexShaderWorldSectorNode : &g_WorldSectorNode);
  if (pipeline == nullptr) return 0;
  g_pD3D9WorldSectorPipeline = pipeline;
  GfxPipelineSetDriverDefaults(g_pD3D9AtomicPipeline, g_pD3D9WorldSectorPipeline);
  GfxWorldSectorSetDefaultPipeline(pipeline);
  return 1;
}

void GfxD3D9DestroyWorldSectorPipeline() {
  if (g_pD3D9WorldSectorPipeline == nullptr) return;
  GfxPipelineDestroy(g_pD3D9WorldSectorPipeline);
  g_pD3D9WorldSectorPipeline = nullptr;
  GfxPipelineSetDriverDefaults(g_pD3D9AtomicPipeline, nullptr);
  GfxWorldSectorSetDefaultPipeline(nullptr);
}

// Leaves both pipelines or neither. The close can follow a half-finished open because each destroy
// function skips a pipeline that is null.
bool GfxD3D9WorldPipelinesOpen() {
  GfxPipelineClearDefaults();
  if (GfxD3D9CreateAtomicPipeline() == 0 || GfxD3D9CreateWorldSectorPipeline() == 0) {
    GfxD3D9WorldPipelinesClose();
    return false;
  }
  return true;
}

void GfxD3D9WorldPipelinesClose() {
  GfxD3D9DestroyWorldSectorPipeline();
  GfxD3D9DestroyAtomicPipeline();
}
