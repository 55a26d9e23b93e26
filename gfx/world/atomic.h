#pragma once
// Atomics: one geometry placed on a frame, with a morph interpolator, a
// bounding sphere and a render pipeline. An atomic is owned by its creator or
// its clump and holds one reference of its geometry. The pool is guarded by
// the world-layer lock; an atomic itself is used by one thread at a time.
//
// Chunk 0x14: struct {i32 frame index, i32 geometry index, u32 flags, u32 0},
// a geometry chunk when written on its own, then extensions. In a clump the
// indices name the clump's frame list and geometry list.

#include <cstdint>

#include "gfx/core/camera.h"
#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/plugin_registry.h"

struct GfxClump;
struct GfxFrame;
struct GfxFrameList;
struct GfxGeometry;
struct GfxPipeline;
struct GfxResEntry;
struct GfxStream;

struct GfxAtomic;
using GfxAtomicRenderCallback = GfxAtomic* (*)(GfxAtomic* atomic);

// Interpolator flags.
inline constexpr std::int32_t kGfxInterpolatorDirtyInstance = 0x1;
inline constexpr std::int32_t kGfxInterpolatorDirtySphere = 0x2;
// Private flag: the world bounding sphere is out of date.
inline constexpr std::uint8_t kGfxAtomicPrivateWorldBoundDirty = 0x1;
// GfxAtomicSetGeometry flag: keep the atomic's bounding sphere.
inline constexpr std::int32_t kGfxAtomicSameBoundingSphere = 0x1;

struct GfxInterpolator {
  std::int32_t m_i32Flags;  // starts at 3
  std::int16_t m_i16StartMorphTarget;
  std::int16_t m_i16EndMorphTarget;
  float m_fTime;            // 1.0
  float m_fRecipTime;       // 1.0
  float m_fPosition;        // 0.0; factor = position x reciprocal time
};

struct GfxAtomic {
  GfxFrameObject m_Object;  // type 1, flags 5, private flags 1
  GfxResEntry* m_pInstancedData;
  GfxGeometry* m_pGeometry;  // one reference held, or null
  GfxSphere m_BoundingSphere;       // object space
  GfxSphere m_WorldBoundingSphere;  // cached
  GfxClump* m_pClump;
  GfxLink m_InClump;  // linked to itself while in no clump
  GfxAtomicRenderCallback m_pfnRender;
  GfxInterpolator m_Interpolator;
  std::int32_t m_i32RenderFrame;
  GfxLink m_WorldSectors;  // head of the sectors the atomic lies in
  GfxPipeline* m_pPipeline;  // null: the default atomic pipeline
};

inline constexpr std::uint32_t kGfxAtomicHint = 0x30014;

// The module's pool, sized from the block-count table; the close destroys
// every atomic still allocated from it (clumps go first), then the pool.
bool GfxAtomicModuleOpen();
void GfxAtomicModuleClose();

GfxAtomic* GfxAtomicCreate();
// Plugin destructors, instanced data, geometry reference, frame link; frees
// the atomic. The caller unlinks it from a clump first. Answers 1.
std::int32_t GfxAtomicDestroy(GfxAtomic* atomic);
// Same geometry (one more reference), sphere, render callback, pipeline,
// interpolator and plugin data; no frame, no clump.
GfxAtomic* GfxAtomicClone(const GfxAtomic* atomic);
GfxAtomic* GfxAtomicSetGeometry(GfxAtomic* atomic, GfxGeometry* geometry, std::int32_t flags);
GfxAtomic* GfxAtomicSetFrame(GfxAtomic* atomic, GfxFrame* frame);
inline GfxFrame* GfxAtomicGetFrame(const GfxAtomic* atomic) { return GfxObjectGetFrame(&atomic->m_Object); }
// Interpolates the sphere between the start and end morph targets.
GfxAtomic* GfxAtomicResyncMorphSphere(GfxAtomic* atomic);
// The cached world sphere, brought up to date; without a frame the object
// sphere is taken as it is.
const GfxSphere* GfxAtomicGetWorldBoundingSphere(GfxAtomic* atomic);
// Pre-instances a geometry with one morph target for good: 0 with several
// targets, 1 at once when the geometry is native already.
std::int32_t GfxAtomicInstance(GfxAtomic* atomic);
// Runs the atomic's pipeline (or the default atomic pipeline).
GfxAtomic* GfxAtomicDefaultRenderCallback(GfxAtomic* atomic);

std::int32_t GfxAtomicRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                     GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxAtomicRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                     GfxPluginStreamSize size);
// Runs after every atomic's extensions are read, whether or not the plugin
// had data in them.
std::int32_t GfxAtomicRegisterAlwaysCallback(std::int32_t pluginId, GfxPluginAlways callback);
// Gives a read atomic the pipeline its rights extension names.
std::int32_t GfxAtomicRegisterRightsCallback(std::int32_t pluginId, GfxPluginRights callback);
std::int32_t GfxAtomicGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxAtomicGetRegistry();

// What an atomic write inside a clump needs; any failure clears m_i32Success.
struct GfxAtomicWriteContext {
  GfxStream* m_pStream;
  const GfxFrameList* m_pFrames;  // null or empty: frame index 0
  GfxGeometry* const* m_ppGeometries;
  std::int32_t m_i32NumGeometries;  // 0: the geometry is written with the atomic
  std::int32_t m_i32Success;
};

// Payload bytes of an atomic written on its own; -1 on failure.
std::int32_t GfxAtomicStreamGetSize(const GfxAtomic* atomic);
GfxStream* GfxAtomicStreamWriteSingle(const GfxAtomic* atomic, GfxStream* stream);
GfxStream* GfxAtomicStreamWrite(const GfxAtomic* atomic, GfxAtomicWriteContext* context);
// Reads after the chunk header of 0x14. With a non-empty frame list the atomic
// is put on frames[frame index]; with a non-empty geometry array it takes
// geometries[geometry index]; indices outside them fail the read.
GfxAtomic* GfxAtomicStreamReadIndexed(GfxStream* stream, const GfxFrameList* frames, GfxGeometry* const* geometries,
                                      std::int32_t numGeometries);
GfxAtomic* GfxAtomicStreamRead(GfxStream* stream);
