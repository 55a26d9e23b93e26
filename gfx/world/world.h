#pragma once
// Worlds: the space that holds lights (and, through clumps, atomics). A world
// owns its sector tree and material list; lights added to it stay owned by
// their creator and must be removed (or destroyed) before the world goes.
// The sector tree of every world built here is one leaf sector without
// triangles. Rendering thread only; nothing here is locked.

#include <cstdint>

#include "gfx/core/bbox.h"
#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/plugin_registry.h"
#include "gfx/world/material.h"

struct GfxAtomic;
struct GfxClump;
struct GfxLight;
struct GfxMeshHeader;
struct GfxPipeline;
struct GfxResEntry;
struct GfxRGBA;
struct GfxTexCoords;
struct GfxTriangle;
struct GfxV3d;
struct GfxWorld;
struct GfxWorldSector;

inline constexpr std::uint32_t kGfxWorldHint = 0x3000B;
inline constexpr std::uint8_t kGfxObjectTypeWorld = 7;
// Sector kinds: a leaf, or a plane node splitting on x, y or z (the value is
// the byte offset of the axis in a GfxV3d).
inline constexpr std::int32_t kGfxSectorLeaf = -1;
// Render orders.
inline constexpr std::int32_t kGfxWorldFrontToBack = 1;
inline constexpr std::int32_t kGfxWorldBackToFront = 2;

using GfxWorldSectorCallback = GfxWorldSector* (*)(GfxWorldSector* sector);

struct GfxWorldSector {
  std::int32_t m_i32Kind;  // kGfxSectorLeaf
  GfxTriangle* m_pTriangles;
  GfxV3d* m_pVertices;
  std::int8_t* m_pNormals;  // packed: x, y, z, pad per vertex, scale 1/128
  GfxTexCoords* m_pTexCoords[8];
  GfxRGBA* m_pPreLitColours;
  GfxResEntry* m_pInstancedData;
  GfxLink m_AtomicLinks;
  GfxLink m_LightLinks;
  GfxBBox m_BoundingBox;
  GfxBBox m_TightBoundingBox;  // the same values at creation; used for clipping
  GfxMeshHeader* m_pMesh;
  GfxPipeline* m_pPipeline;  // null: the world's or the default
  std::uint16_t m_u16MatListWindowBase;
  std::uint16_t m_u16NumVertices;
  std::uint16_t m_u16NumTriangles;
};

struct GfxWorld {
  GfxObjectHeader m_Header;  // type 7
  std::uint32_t m_u32Flags;  // geometry flag bits
  std::int32_t m_i32RenderOrder;
  GfxMaterialList m_MatList;
  GfxWorldSector* m_pRootSector;
  std::int32_t m_i32Reserved;
  std::int32_t m_i32NumClumps;
  GfxLink* m_pClumpList;
  GfxLink m_Clumps;
  GfxLink m_LocalLights;   // point and spot lights
  GfxLink m_GlobalLights;  // directional and ambient lights
  std::int32_t m_i32Counters[3];
  GfxBBox m_BoundingBox;
  GfxWorldSectorCallback m_pfnRenderSector;
  GfxPipeline* m_pPipeline;  // null: the default world-sector pipeline
};

// The world module's list of live worlds: its pool of entries is made at the
// module's open and destroyed at its close.
bool GfxWorldModuleOpen();
void GfxWorldModuleClose();

// box: maximum then minimum corner. Null on out of memory ({2, 0x80000013}).
GfxWorld* GfxWorldCreate(const GfxBBox* box);
// Builds the mesh header of every leaf that has none, from its triangles
// and the world's materials from its first-material index (strips with world
// flag 0x1); a leaf without triangles takes the shared empty header. Creation
// runs it; a world whose sectors are filled in later runs it again. False
// when memory runs out (the leaves built so far keep their headers).
bool GfxWorldBuildSectorMeshes(GfxWorld* world);
// The engine's current world (the one a camera last began an update in), or null.
GfxWorld* GfxWorldGetCurrent();
// Frees the sector tree (mesh headers, then the material list, then each
// leaf's instanced data, links and extensions, then the arrays and records);
// lights, cameras and clumps still in the world leave it. Answers 1.
std::int32_t GfxWorldDestroy(GfxWorld* world);

// A local light (type bit 0x80) joins the local-light list and marks its
// frame dirty; any other light joins the global-light list. A light in
// another world leaves it first. Answers the world.
GfxWorld* GfxWorldAddLight(GfxWorld* world, GfxLight* light);
// Clears the light's world, drops its sector links and unlinks it. Answers
// the world.
GfxWorld* GfxWorldRemoveLight(GfxWorld* world, GfxLight* light);

using GfxWorldLightCallback = GfxLight* (*)(GfxLight* light, void* data);
// Calls back for every global (directional and ambient) light, stopping when
// the callback answers null. Answers the world.
GfxWorld* GfxWorldForAllGlobalLights(GfxWorld* world, GfxWorldLightCallback callback, void* data);
GfxWorld* GfxWorldForAllLocalLights(GfxWorld* world, GfxWorldLightCallback callback, void* data);

// Clumps in a world (the world-object module, plugin 0x509, extends clumps
// and atomics with their world). A clump joins when a clump already in a
// world is copied; its atomics join with it; a destroyed clump leaves. An
// atomic in a world re-links to the sectors its bounding sphere reaches at
// every synchronisation of its frame, and lights from those sectors only.
inline constexpr std::int32_t kGfxWorldObjectPluginId = 0x509;
std::int32_t GfxWorldObjectPluginAttach();
// Links the clump (leaving any other world), stores the world in it and its
// atomics, marks their frames dirty. Null before the module is attached.
GfxWorld* GfxWorldAddClump(GfxWorld* world, GfxClump* clump);
void GfxWorldRemoveAllClumps(GfxWorld* world);
GfxWorld* GfxAtomicGetWorld(const GfxAtomic* atomic);
GfxWorld* GfxClumpGetWorld(const GfxClump* clump);

// The world whose sector tree holds the sector, or null.
GfxWorld* GfxWorldSectorGetWorld(const GfxWorldSector* sector);
// Nothing to do for a sector without triangles; otherwise runs the sector's,
// the current world's or the default world-sector pipeline.
GfxWorldSector* GfxWorldSectorRenderCallback(GfxWorldSector* sector);

std::int32_t GfxWorldRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxWorldGetPluginOffset(std::int32_t pluginId);
// Stream callbacks of a registered extension. No world or sector chunk is
// read or written by the engine itself; the registries hold them for the
// plugins that register. Offset of the extension, or -1 when none is
// registered under the id.
std::int32_t GfxWorldRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size);
std::int32_t GfxWorldSectorRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                          GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxWorldSectorGetPluginOffset(std::int32_t pluginId);
std::int32_t GfxWorldSectorRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                          GfxPluginStreamWrite write, GfxPluginStreamSize size);
