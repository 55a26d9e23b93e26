#pragma once
// Materials: colour, surface coefficients and an optional texture shared by
// the triangles of geometries. Materials are reference counted: every list or
// mesh that keeps one holds a reference, and the last GfxMaterialDestroy frees
// it. The pool and the counts are guarded by the world-layer lock, so loads
// on the streaming thread and drawing on the main thread may share
// materials; a material's other fields are set by the thread that made it.
//
// Chunk 0x7: struct (28 bytes), a texture chunk when textured, extensions.
// Chunk 0x8 (material list): struct {i32 n, n x i32}, where entry i is -1 when
// material i is written in full and otherwise the index of the nearest earlier
// entry holding the same material; then one material chunk per -1 entry.

#include <cstdint>

#include "gfx/core/plugin_registry.h"
#include "gfx/core/surface_properties.h"

struct GfxPipeline;
struct GfxStream;
struct GfxTexture;

struct GfxRGBA {
  std::uint8_t m_u8Red;
  std::uint8_t m_u8Green;
  std::uint8_t m_u8Blue;
  std::uint8_t m_u8Alpha;
};


struct GfxMaterial {
  GfxTexture* m_pTexture;  // one reference held, or null
  GfxRGBA m_Colour;
  GfxPipeline* m_pPipeline;  // null: the default
  GfxSurfaceProperties m_SurfaceProps;
  std::int32_t m_i32RefCount;  // starts at 1; 32 bits, so no count of sharers wraps
};

// Growable array of material references (all 32-bit fields).
struct GfxMaterialList {
  GfxMaterial** m_ppMaterials;
  std::int32_t m_i32NumMaterials;
  std::int32_t m_i32Space;
};

// Module id of the errors the world layer records.
inline constexpr std::int32_t kGfxWorldErrorModule = 2;

inline constexpr std::uint32_t kGfxMaterialHint = 0x30007;
inline constexpr std::uint32_t kGfxMaterialListHint = 0x1030008;
inline constexpr std::int32_t kGfxMaterialListGrowth = 20;

// The material module's pool, sized from the block-count table: made at the
// module's open (after every extension has registered), destroyed at its
// close. Materials made while it is closed come from the memory functions.
bool GfxMaterialModuleOpen();
void GfxMaterialModuleClose();

// Null when memory runs out or a plugin constructor fails.
GfxMaterial* GfxMaterialCreate();
// Drops one reference; the last frees the material (plugin destructors, the
// texture's reference). Answers 1.
std::int32_t GfxMaterialDestroy(GfxMaterial* material);
GfxMaterial* GfxMaterialAddRef(GfxMaterial* material);
// A new material with the same fields, texture (one more reference) and
// plugin data copied; reference count 1.
GfxMaterial* GfxMaterialClone(const GfxMaterial* material);
// Takes a reference of the new texture and drops the old one; null allowed.
GfxMaterial* GfxMaterialSetTexture(GfxMaterial* material, GfxTexture* texture);

std::int32_t GfxMaterialRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                       GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxMaterialRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                             GfxPluginStreamWrite write, GfxPluginStreamSize size);
// The plugin's callback that gives a read material its pipeline back.
std::int32_t GfxMaterialRegisterRightsCallback(std::int32_t pluginId, GfxPluginRights callback);
std::int32_t GfxMaterialGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxMaterialGetRegistry();

// Payload bytes of chunk 0x7; -1 when a part cannot be sized.
std::int32_t GfxMaterialStreamGetSize(const GfxMaterial* material);
const GfxMaterial* GfxMaterialStreamWrite(const GfxMaterial* material, GfxStream* stream);
// Reads after the chunk header of 0x7; a new material with one reference.
GfxMaterial* GfxMaterialStreamRead(GfxStream* stream);

void GfxMaterialListInit(GfxMaterialList* list);
// Appends with one more reference; the index, or -1 (0x80000013, list unchanged).
std::int32_t GfxMaterialListAppend(GfxMaterialList* list, GfxMaterial* material);
// The highest index holding the material, or -1.
std::int32_t GfxMaterialListFind(const GfxMaterialList* list, const GfxMaterial* material);
inline GfxMaterial* GfxMaterialListGet(const GfxMaterialList* list, std::int32_t index) {
  return list->m_ppMaterials[index];
}
// Drops every entry's reference, frees the array, empties the list.
void GfxMaterialListDestroy(GfxMaterialList* list);
// A copy holding one more reference of every entry; null when memory runs out.
GfxMaterialList* GfxMaterialListCopy(GfxMaterialList* destination, const GfxMaterialList* source);

std::int32_t GfxMaterialListStreamGetSize(const GfxMaterialList* list);  // payload bytes, -1 on failure
const GfxMaterialList* GfxMaterialListStreamWrite(const GfxMaterialList* list, GfxStream* stream);
// Reads after the chunk header of 0x8 into an initialised, empty list.
GfxMaterialList* GfxMaterialListStreamRead(GfxStream* stream, GfxMaterialList* list);
