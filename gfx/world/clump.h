#pragma once
// Clumps: a frame hierarchy with the atomics, lights and cameras placed on
// it. A clump owns all of them and its hierarchy; GfxClumpDestroy destroys
// them. Not thread-safe: one clump is used by one thread at a time.
//
// Chunk 0x10: struct {i32 atomics, i32 lights, i32 cameras}, the frame list
// of the hierarchy, the geometry list (0x1A: struct {i32 count}, then the
// distinct geometries of the atomics in atomic-list order), the atomics; per
// light a struct {i32 frame index} and a light chunk (0x12); per camera a
// struct {i32 frame index} and a camera chunk (0x5); then extensions.
// Reading links atomics, lights and cameras at the front of their lists and
// writing follows list order, so a clump written twice over reads back in
// its first order.

#include <cstdint>

#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/plugin_registry.h"

struct GfxAtomic;
struct GfxCamera;
struct GfxFrame;
struct GfxLight;
struct GfxStream;

struct GfxClump;
using GfxClumpCallback = GfxClump* (*)(GfxClump* clump, void* data);
using GfxClumpAtomicCallback = GfxAtomic* (*)(GfxAtomic* atomic, void* data);
using GfxClumpLightCallback = GfxLight* (*)(GfxLight* light, void* data);
using GfxClumpCameraCallback = GfxCamera* (*)(GfxCamera* camera, void* data);

struct GfxClump {
  GfxObjectHeader m_Header;  // type 2; m_pParent: the hierarchy's root frame
  GfxLink m_Atomics;         // head; GfxAtomic::m_InClump
  GfxLink m_Lights;
  GfxLink m_Cameras;
  GfxLink m_InWorld;  // linked to itself while in no world
  GfxClumpCallback m_pfnCallback;
};

inline constexpr std::uint32_t kGfxClumpHint = 0x30010;
inline constexpr std::uint32_t kGfxClumpGeometryHint = 0x3000F;

// The module's clump pool, sized from the block-count table; the close
// destroys every clump still allocated from it, then the pool.
bool GfxClumpModuleOpen();
void GfxClumpModuleClose();

GfxClump* GfxClumpCreate();
// Plugin destructors, every atomic, the frame hierarchy, the clump. Answers 1.
std::int32_t GfxClumpDestroy(GfxClump* clump);
GfxClump* GfxClumpSetFrame(GfxClump* clump, GfxFrame* frame);
inline GfxFrame* GfxClumpGetFrame(const GfxClump* clump) { return static_cast<GfxFrame*>(clump->m_Header.m_pParent); }
// Links the atomic at the front of the clump's list.
GfxClump* GfxClumpAddAtomic(GfxClump* clump, GfxAtomic* atomic);
GfxClump* GfxClumpRemoveAtomic(GfxClump* clump, GfxAtomic* atomic);
std::int32_t GfxClumpCountAtomics(const GfxClump* clump);
// Stops at the first null callback result.
GfxClump* GfxClumpForAllAtomics(GfxClump* clump, GfxClumpAtomicCallback callback, void* data);
// Lights and cameras join through their clump-link extension (plugin 0x10):
// at the front of the clump's list, leaving any clump they were in.
GfxClump* GfxClumpAddLight(GfxClump* clump, GfxLight* light);
GfxClump* GfxClumpRemoveLight(GfxClump* clump, GfxLight* light);
GfxClump* GfxClumpAddCamera(GfxClump* clump, GfxCamera* camera);
GfxClump* GfxClumpRemoveCamera(GfxClump* clump, GfxCamera* camera);
GfxClump* GfxLightGetClump(const GfxLight* light);
GfxClump* GfxCameraGetClump(const GfxCamera* camera);
GfxClump* GfxClumpForAllLights(GfxClump* clump, GfxClumpLightCallback callback, void* data);
GfxClump* GfxClumpForAllCameras(GfxClump* clump, GfxClumpCameraCallback callback, void* data);
// Registers the clump-link extension (id 0x10) on lights and cameras; 1, or
// 0 when a registration fails. A light or camera destroyed on its own
// leaves its clump's list.
inline constexpr std::int32_t kGfxClumpLinkPluginId = 0x10;
std::int32_t GfxClumpLinkPluginAttach();

// A copy of the hierarchy (modelling matrices) and of every atomic, each on
// the copy of its frame, in the same list order; plugin data copied.
GfxClump* GfxClumpClone(const GfxClump* clump);

std::int32_t GfxClumpRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxClumpRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size);
std::int32_t GfxClumpGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxClumpGetRegistry();

std::int32_t GfxClumpStreamGetSize(const GfxClump* clump);  // payload bytes, -1 on failure
const GfxClump* GfxClumpStreamWrite(const GfxClump* clump, GfxStream* stream);
// Reads after the chunk header of 0x10.
GfxClump* GfxClumpStreamRead(GfxStream* stream);
