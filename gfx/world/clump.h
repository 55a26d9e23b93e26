#pragma once
// Clumps: a frame hierarchy with the atomics placed on it. A clump owns its
// atomics and its hierarchy; GfxClumpDestroy destroys both. Not thread-safe.
//
// Chunk 0x10: struct {i32 atomics, i32 lights, i32 cameras}, the frame list
// of the hierarchy, the geometry list (0x1A: struct {i32 count}, then the
// distinct geometries of the atomics in atomic-list order), the atomics, then
// extensions.

#include <cstdint>

#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/plugin_registry.h"

struct GfxAtomic;
struct GfxFrame;
struct GfxStream;

struct GfxClump;
using GfxClumpCallback = GfxClump* (*)(GfxClump* clump, void* data);
using GfxClumpAtomicCallback = GfxAtomic* (*)(GfxAtomic* atomic, void* data);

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
