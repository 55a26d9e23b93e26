/*
 * Manages atomics from allocation to streaming, with one plugin registry and one optional pool
 * behind all of them. Cloning and stream reading both start from GfxAtomicCreate, and a failed
 * read ends in GfxAtomicDestroy, so setup and teardown stay in one place each. Bounding spheres
 * are lazy: morph and frame changes set dirty flags, and GfxAtomicGetWorldBoundingSphere does the
 * work when asked. Plugins that enlarge the atomic have to be registered before the pool opens,
 * because its entry size is taken from the registry at that moment.
 */
#include "gfx/world/atomic.h"

#include <algorithm>
#include <cmath>

#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/pipeline.h"
#include "gfx/core/resources.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/vector.h"
#include "gfx/world/block_counts.h"
#include "gfx/world/geometry.h"
#include "gfx/world/rights.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

// Allocations use the registry's struct size instead of sizeof(GfxAtomic), so that plugin data
// fits in the same block behind the atomic.
GfxPluginRegistry g_AtomicRegistry = GfxPluginRegistryMake(sizeof(GfxAtomic));
// Atomics come from the atomic and clump module's pool while it is open, else
// from the memory functions; guarded by the world-layer lock.
GfxFreeList* g_pAtomicFreeList = nullptr;
constexpr std::uint32_t kAtomicFreeListHint = 0x40010;

// Fits GfxAtomicDestroy to the free-list callback. It releases the entry being visited, so the
// walk has to cope with that.
void AtomicDestroyLeftOver(void* entry, void* /*data*/) { GfxAtomicDestroy(static_cast<GfxAtomic*>(entry)); }

GfxAtomic* AtomicAlloc() {
  const GfxWorldLayerLock lock;
  return static_cast<GfxAtomic*>(GfxFreeListAllocOrHeap(
      g_pAtomicFreeList, static_cast<std::size_t>(g_AtomicRegistry.m_i32SizeOfStruct), kGfxAtomicHint));
}

void AtomicRelease(GfxAtomic* atomic) {
  const GfxWorldLayerLock lock;
  GfxFreeListFreeOrHeap(g_pAtomicFreeList, atomic);
}

constexpr std::uint32_t kAtomicStructSize = 16;

// The cast relies on m_Object being the first member of GfxAtomic. The world sphere is merely
// marked stale here; its transform waits until someone asks for it.
GfxFrameObject* AtomicSyncCallback(GfxFrameObject* object) {
  auto* atomic = reinterpret_cast<GfxAtomic*>(object);
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) GfxAtomicResyncMorphSphere(atomic);
  atomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
  return object;
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void AtomicPut32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t AtomicGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Returns null so that the reader can log, record the error and leave in a single statement.
GfxAtomic* AtomicCorrupt(const char* what) {
  PC_LOG(Warn, "gfx", "atomic chunk: %s", what);
  GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
  return nullptr;
}

}  // namespace

// A second call finds the pool and succeeds without making another.
bool GfxAtomicModuleOpen() {
  const GfxWorldLayerLock lock;
  if (g_pAtomicFreeList != nullptr) return true;
  g_pAtomicFreeList =
      GfxWorldPoolCreate(kGfxWorldPoolAtomics, g_AtomicRegistry.m_i32SizeOfStruct, kAtomicFreeListHint);
  return g_pAtomicFreeList != nullptr;
}

void GfxAtomicModuleClose() {
  const GfxWorldLayerLock lock;
  if (g_pAtomicFreeList == nullptr) return;
  // The pool pointer must still be set during this walk, as AtomicRelease uses it to give each
  // entry back. AtomicRelease also takes the world-layer lock again, so the lock has to be
  // re-entrant on one thread.
  GfxFreeListForAllUsed(g_pAtomicFreeList, AtomicDestroyLeftOver, nullptr);
  GfxFreeListDestroy(g_pAtomicFreeList);
  g_pAtomicFreeList = nullptr;
}

// The built-in fields are filled before the registry sets up plugin data, so plugin constructors
// are handed an atomic with defined contents. It starts with no geometry, frame or clump.
GfxAtomic* GfxAtomicCreate() {
  GfxAtomic* atomic = AtomicAlloc();
  if (atomic == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  atomic->m_Object.m_Header = GfxObjectHeader{kGfxObjectTypeAtomic, 0, 5, kGfxAtomicPrivateWorldBoundDirty, nullptr};
  GfxLinkInitHead(&atomic->m_Object.m_InFrame);
  atomic->m_Object.m_pfnSync = AtomicSyncCallback;
  atomic->m_pInstancedData = nullptr;
  atomic->m_pGeometry = nullptr;
  atomic->m_BoundingSphere = GfxSphere{GfxV3d{0.0f, 0.0f, 0.0f}, 0.0f};
  atomic->m_WorldBoundingSphere = atomic->m_BoundingSphere;
  atomic->m_pClump = nullptr;
  GfxLinkInitHead(&atomic->m_InClump);
  atomic->m_pfnRender = GfxAtomicDefaultRenderCallback;
  // Both morph targets are 0 and the position is 0, so the blend factor starts at 0. The dirty
  // sphere flag makes the first sphere query take its sphere from the geometry.
  atomic->m_Interpolator = GfxInterpolator{kGfxInterpolatorDirtyInstance | kGfxInterpolatorDirtySphere, 0, 0, 1.0f,
                                           1.0f, 0.0f};
  atomic->m_i32RenderFrame = 0;
  GfxLinkInitHead(&atomic->m_WorldSectors);
  atomic->m_pPipeline = nullptr;
  if (GfxRegistryInitObject(&g_AtomicRegistry, atomic) == nullptr) {
    // The block goes straight back instead of through GfxAtomicDestroy, which would run plugin
    // teardown on data whose setup failed.
    AtomicRelease(atomic);
    return nullptr;
  }
  return atomic;
}

std::int32_t GfxAtomicDestroy(GfxAtomic* atomic) {
  // Plugin destructors go first, while the geometry and frame they may look at are still attached.
  GfxRegistryDeinitObject(&g_AtomicRegistry, atomic);
  if (atomic->m_pInstancedData != nullptr) GfxWorldFreeInstancedData(atomic->m_pInstancedData);
  if (atomic->m_pGeometry != nullptr) GfxGeometryDestroy(atomic->m_pGeometry);
  if (GfxAtomicGetFrame(atomic) != nullptr) GfxObjectRemoveFromFrame(atomic);
  AtomicRelease(atomic);
  return 1;
}

// Null detaches the geometry and leaves the sphere as it was. Setting the geometry already held
// returns at once, without touching the reference count or the sphere, whatever the flags say.
GfxAtomic* GfxAtomicSetGeometry(GfxAtomic* atomic, GfxGeometry* geometry, std::int32_t flags) {
  if (atomic->m_pGeometry == geometry) return atomic;
  // The new reference is taken before the old one is dropped, so tearing down the old geometry
  // cannot take the new one with it.
  if (geometry != nullptr) GfxGeometryAddRef(geometry);
  if (atomic->m_pGeometry != nullptr) GfxGeometryDestroy(atomic->m_pGeometry);
  atomic->m_pGeometry = geometry;
  if (geometry != nullptr && (flags & kGfxAtomicSameBoundingSphere) == 0) {
    // A geometry set without the keep-sphere flag needs at least one morph target, since the first
    // is read unchecked.
    const GfxMorphTarget& first = geometry->m_pMorphTargets[0];
    atomic->m_BoundingSphere = GfxSphere{first.m_BoundingCenter, first.m_fBoundingRadius};
  }
  // Frames are marked dirty for atomics in a world; worlds come with the
  // world layer's sector code, which keeps the sector list.
  if (GfxAtomicGetFrame(atomic) != nullptr && !GfxLinkIsEmpty(&atomic->m_WorldSectors)) {
    GfxFrameMarkDirty(GfxAtomicGetFrame(atomic));
  }
  return atomic;
}

GfxAtomic* GfxAtomicSetFrame(GfxAtomic* atomic, GfxFrame* frame) {
  GfxObjectSetFrame(atomic, frame);
  // The cached world sphere was computed for the previous frame, or for none.
  atomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
  return atomic;
}

// Instanced data is not carried over; the copy starts without any.
GfxAtomic* GfxAtomicClone(const GfxAtomic* atomic) {
  GfxAtomic* copy = GfxAtomicCreate();
  if (copy == nullptr) return nullptr;
  const GfxObjectHeader& header = atomic->m_Object.m_Header;
  copy->m_Object.m_Header.m_u8Type = header.m_u8Type;
  copy->m_Object.m_Header.m_u8SubType = header.m_u8SubType;
  copy->m_Object.m_Header.m_u8Flags = header.m_u8Flags;
  // The world sphere is not copied, so the clone is marked stale even if the source was up to
  // date.
  copy->m_Object.m_Header.m_u8PrivateFlags = header.m_u8PrivateFlags | kGfxAtomicPrivateWorldBoundDirty;
  GfxAtomicSetGeometry(copy, atomic->m_pGeometry, 0);
  // Has to follow GfxAtomicSetGeometry, which has just set the sphere from the first morph target
  // and would otherwise overwrite a sphere the source had of its own.
  copy->m_BoundingSphere = atomic->m_BoundingSphere;
  copy->m_pfnRender = atomic->m_pfnRender;
  copy->m_pPipeline = atomic->m_pPipeline;
  copy->m_Interpolator = atomic->m_Interpolator;
  GfxRegistryCopyObject(&g_AtomicRegistry, copy, atomic);
  return copy;
}

// Without a geometry the sphere is left alone, yet the dirty flag is still cleared, so the work is
// not repeated on every query.
GfxAtomic* GfxAtomicResyncMorphSphere(GfxAtomic* atomic) {
  const GfxGeometry* geometry = atomic->m_pGeometry;
  if (geometry != nullptr) {
    const std::int32_t count = geometry->m_i32NumMorphTargets;
    const std::int32_t start = atomic->m_Interpolator.m_i16StartMorphTarget;
    const std::int32_t end = atomic->m_Interpolator.m_i16EndMorphTarget;
    // Indices outside the geometry's targets fall back to target 0 without blending. Equal indices
    // inside it use that one target's sphere directly.
    const bool inRange = start >= 0 && start < count && end >= 0 && end < count;
    const GfxMorphTarget& from = geometry->m_pMorphTargets[inRange ? start : 0];
    if (inRange && start != end) {
      const GfxMorphTarget& to = geometry->m_pMorphTargets[end];
      // A time of 2 has reciprocal 0.5, so position 0.5 gives t = 0.25, and radii 1 and 3 blend to
      // 1.5. For t from 0 to 1 the blended sphere still holds the blended vertices, provided each
      // target's sphere holds its own.
      const float t = atomic->m_Interpolator.m_fPosition * atomic->m_Interpolator.m_fRecipTime;
      atomic->m_BoundingSphere.m_Center =
          GfxV3d{from.m_BoundingCenter.x + t * (to.m_BoundingCenter.x - from.m_BoundingCenter.x),
                 from.m_BoundingCenter.y + t * (to.m_BoundingCenter.y - from.m_BoundingCenter.y),
                 from.m_BoundingCenter.z + t * (to.m_BoundingCenter.z - from.m_BoundingCenter.z)};
      atomic->m_BoundingSphere.m_fRadius =
          from.m_fBoundingRadius + t * (to.m_fBoundingRadius - from.m_fBoundingRadius);
    } else {
      atomic->m_BoundingSphere = GfxSphere{from.m_BoundingCenter, from.m_fBoundingRadius};
    }
  }
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  // The world sphere derives from the object sphere, so it is stale from here on.
  atomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
  return atomic;
}

// The morph sphere comes first, because resyncing it also marks the world sphere stale for the
// test further down. The returned pointer refers to the atomic's own cache, so a later call can
// change what it shows.
const GfxSphere* GfxAtomicGetWorldBoundingSphere(GfxAtomic* atomic) {
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) GfxAtomicResyncMorphSphere(atomic);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  GfxObjectHeader& header = atomic->m_Object.m_Header;
  if (frame == nullptr) {
    // The stale flag is not cleared on this path.
    atomic->m_WorldBoundingSphere = atomic->m_BoundingSphere;
    return &atomic->m_WorldBoundingSphere;
  }
  // A dirty frame counts as well, since its change may not have reached the atomic through
  // AtomicSyncCallback yet.
  if (GfxFrameGetDirtyFlags(frame) != 0 || (header.m_u8PrivateFlags & kGfxAtomicPrivateWorldBoundDirty) != 0) {
    const GfxMatrix* matrix = GfxFrameGetWorldMatrix(frame);
    GfxV3dTransformPoint(&atomic->m_WorldBoundingSphere.m_Center, &atomic->m_BoundingSphere.m_Center, matrix);
    float radius = atomic->m_BoundingSphere.m_fRadius;
    // A scaled matrix stretches the radius by its longest axis, so with perpendicular axes the
    // sphere still encloses the object. Axis lengths 1, 2 and 3 give squares 1, 4 and 9, hence a
    // factor of 3, and a radius of 2 becomes 6.
    if ((matrix->type & kGfxMatrixOrthonormal) != kGfxMatrixOrthonormal) {
      const float right = GfxV3dDot(matrix->right, matrix->right);
      const float up = GfxV3dDot(matrix->up, matrix->up);
      const float at = GfxV3dDot(matrix->at, matrix->at);
      radius *= std::sqrt(std::max(right, std::max(up, at)));
    }
    atomic->m_WorldBoundingSphere.m_fRadius = radius;
    header.m_u8PrivateFlags &= static_cast<std::uint8_t>(~kGfxAtomicPrivateWorldBoundDirty);
  }
  return &atomic->m_WorldBoundingSphere;
}

// Also answers 0 when there is no geometry. The result belongs to the geometry, so other atomics
// sharing it are affected too.
std::int32_t GfxAtomicInstance(GfxAtomic* atomic) {
  GfxGeometry* geometry = atomic->m_pGeometry;
  if (geometry == nullptr || geometry->m_i32NumMorphTargets > 1) return 0;
  if ((geometry->m_u32Flags & kGfxGeometryNative) != 0) return 1;
  // Earlier instanced data is dropped first, so that the render call below does not find it.
  if (geometry->m_pInstancedData != nullptr) {
    GfxWorldFreeInstancedData(geometry->m_pInstancedData);
    geometry->m_pInstancedData = nullptr;
  }
  geometry->m_u32Flags |= kGfxGeometryNativeInstance;
  atomic->m_pfnRender(atomic);
  // The instancing flag is set for that one render call and then exchanged for the native flag,
  // which makes a later call return early.
  geometry->m_u32Flags = (geometry->m_u32Flags & ~kGfxGeometryNativeInstance) | kGfxGeometryNative;
  return 1;
}

// The atomic's own pipeline wins over the default one. Null is returned when the pipeline ran and
// failed; having no pipeline at all counts as success.
GfxAtomic* GfxAtomicDefaultRenderCallback(GfxAtomic* atomic) {
  GfxPipeline* pipeline = atomic->m_pPipeline != nullptr ? atomic->m_pPipeline : GfxAtomicGetDefaultPipeline();
  // Without any pipeline (the world layer's driver side not open) there is
  // nothing to draw with.
  if (pipeline == nullptr) return atomic;
  return GfxPipelineExecute(pipeline, atomic, 1) != nullptr ? atomic : nullptr;
}

// This and the registration functions below hand their arguments to the shared atomic registry and
// pass its answer back.
std::int32_t GfxAtomicRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                     GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_AtomicRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxAtomicRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                     GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_AtomicRegistry, pluginId, read, write, size);
}

std::int32_t GfxAtomicRegisterAlwaysCallback(std::int32_t pluginId, GfxPluginAlways callback) {
  return GfxRegistrySetAlwaysCallback(&g_AtomicRegistry, pluginId, callback);
}

std::int32_t GfxAtomicRegisterRightsCallback(std::int32_t pluginId, GfxPluginRights callback) {
  return GfxRegistrySetRightsCallback(&g_AtomicRegistry, pluginId, callback);
}

std::int32_t GfxAtomicGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_AtomicRegistry, pluginId);
}

const GfxPluginRegistry* GfxAtomicGetRegistry() { return &g_AtomicRegistry; }

// The 52 bytes are the 16-byte struct plus three 12-byte chunk headers: struct, geometry and
// extension. A missing geometry gives -1, and the sum is 64-bit so that a total above INT32_MAX is
// caught instead of wrapping.
std::int32_t GfxAtomicStreamGetSize(const GfxAtomic* atomic) {
  const std::int32_t extensions = GfxRegistryExtensionsSize(&g_AtomicRegistry, atomic);
  const std::int32_t geometry = atomic->m_pGeometry != nullptr ? GfxGeometryStreamGetSize(atomic->m_pGeometry) : -1;
  if (extensions < 0 || geometry < 0) return -1;
  const std::int64_t size = 52 + static_cast<std::int64_t>(geometry) + extensions;
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

// Without a geometry list the geometry is written inside the atomic and index 0 is stored. With a
// list, its position there is stored instead. The checks all run before the first write, so an
// atomic refused by them leaves the stream untouched.
GfxStream* GfxAtomicStreamWrite(const GfxAtomic* atomic, GfxAtomicWriteContext* context) {
  GfxStream* stream = context->m_pStream;
  const bool single = context->m_i32NumGeometries == 0;
  std::int32_t geometryIndex = 0;
  if (!single) {
    // Geometries are matched by pointer. The -1 survives when none matches and fails the write
    // below.
    geometryIndex = -1;
    for (std::int32_t index = 0; index < context->m_i32NumGeometries; ++index) {
      if (context->m_ppGeometries[index] == atomic->m_pGeometry) {
        geometryIndex = index;
        break;
      }
    }
  }
  const std::int32_t extensions = GfxRegistryExtensionsSize(&g_AtomicRegistry, atomic);
  // With an index there is no geometry chunk, so its header drops out: 16 + 2 x 12 = 40.
  const std::int32_t size = single ? GfxAtomicStreamGetSize(atomic) : (extensions < 0 ? -1 : 40 + extensions);
  if (geometryIndex < 0 || size < 0 || atomic->m_pGeometry == nullptr) {
    context->m_i32Success = 0;
    return nullptr;
  }
  std::int32_t frameIndex = 0;
  // With a non-empty frame list, an atomic whose frame is not in it cannot be written; without
  // one, index 0 stands in.
  if (context->m_pFrames != nullptr && context->m_pFrames->m_i32NumFrames > 0 &&
      GfxFrameListFindFrame(context->m_pFrames, GfxAtomicGetFrame(atomic), &frameIndex) == 0) {
    context->m_i32Success = 0;
    return nullptr;
  }
  // Starting from zeros keeps the last four bytes, which are not set below, at 0.
  std::uint8_t record[kAtomicStructSize] = {};
  AtomicPut32(record, static_cast<std::uint32_t>(frameIndex));
  AtomicPut32(record + 4, static_cast<std::uint32_t>(geometryIndex));
  AtomicPut32(record + 8, atomic->m_Object.m_Header.m_u8Flags);
  // Each header states its size before the payload, which is why the sizes had to be known first.
  // The chain stops at the first failure and keeps the order the reader expects: struct, geometry,
  // extensions.
  const bool ok =
      GfxStreamWriteChunkHeader(stream, kGfxChunkAtomic, static_cast<std::uint32_t>(size), kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) != nullptr &&
      GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, kAtomicStructSize, kGfxChunkLibraryVersion,
                                kGfxChunkLibraryBuild) != nullptr &&
      GfxStreamWrite(stream, record, kAtomicStructSize) != nullptr &&
      (!single || GfxGeometryStreamWrite(atomic->m_pGeometry, stream) != nullptr) &&
      GfxRegistryWriteExtensions(&g_AtomicRegistry, stream, atomic) != nullptr;
  if (!ok) {
    context->m_i32Success = 0;
    return nullptr;
  }
  return stream;
}

GfxStream* GfxAtomicStreamWriteSingle(const GfxAtomic* atomic, GfxStream* stream) {
  // No frames and no geometry list select the self-contained form.
  GfxAtomicWriteContext context{stream, nullptr, nullptr, 0, 1};
  return GfxAtomicStreamWrite(atomic, &context);
}

GfxAtomic* GfxAtomicStreamReadIndexed(GfxStream* stream, const GfxFrameList* frames, GfxGeometry* const* geometries,
                                      std::int32_t numGeometries) {
  std::uint8_t record[kAtomicStructSize];
  std::uint32_t size = 0;
  if (GfxStreamReadStructChunk(stream, record, kAtomicStructSize, &size) == nullptr) return nullptr;
  // A shorter struct would leave part of the record uninitialised, so it is refused before any
  // field is used.
  if (size < kAtomicStructSize) return AtomicCorrupt("short struct");
  const auto frameIndex = static_cast<std::int32_t>(AtomicGet32(record));
  const auto geometryIndex = static_cast<std::int32_t>(AtomicGet32(record + 4));
  const bool onFrame = frames != nullptr && frames->m_i32NumFrames > 0;
  // Both indices are checked before the atomic exists, so these exits have nothing to undo. An
  // index whose list is absent or empty is ignored.
  if (onFrame && (frameIndex < 0 || frameIndex >= frames->m_i32NumFrames)) {
    return AtomicCorrupt("frame index outside the frame list");
  }
  if (numGeometries > 0 && (geometryIndex < 0 || geometryIndex >= numGeometries)) {
    return AtomicCorrupt("geometry index outside the geometry list");
  }
  GfxAtomic* atomic = GfxAtomicCreate();
  if (atomic == nullptr) return nullptr;
  // Takes the lowest byte of the 32-bit flags field, as the header keeps flags in one byte.
  atomic->m_Object.m_Header.m_u8Flags = record[8];
  if (onFrame) GfxAtomicSetFrame(atomic, frames->m_ppFrames[frameIndex]);
  if (numGeometries > 0) {
    GfxAtomicSetGeometry(atomic, geometries[geometryIndex], 0);
  } else {
    GfxGeometry* geometry =
        GfxStreamFindChunk(stream, kGfxChunkGeometry, nullptr, nullptr) != 0 ? GfxGeometryStreamRead(stream) : nullptr;
    if (geometry == nullptr) {
      // Also takes the atomic off the frame it may have been put on above.
      GfxAtomicDestroy(atomic);
      return nullptr;
    }
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxGeometryDestroy(geometry);  // the atomic holds the only reference
  }
  // The rights record is shared between reads: clearing it first keeps an earlier atomic's entry
  // from applying to this one. It is applied after all extensions are read, so the rights callback
  // sees the plugin data complete.
  GfxRightsRecordClear();
  if (GfxRegistryReadExtensions(&g_AtomicRegistry, stream, atomic) == nullptr) {
    GfxRightsRecordClear();
    GfxAtomicDestroy(atomic);
    return nullptr;
  }
  GfxRightsRecordApply(&g_AtomicRegistry, atomic);
  return atomic;
}

// The stored frame index is ignored here and the atomic comes back without a frame; its geometry
// must follow in the chunk.
GfxAtomic* GfxAtomicStreamRead(GfxStream* stream) { return GfxAtomicStreamReadIndexed(stream, nullptr, nullptr, 0); }
