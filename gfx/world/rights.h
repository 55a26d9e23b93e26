#pragma once
// Pipeline rights (plugin 0x1F of atomics, materials, worlds and world
// sectors): which plugin's pipeline draws the object. Written as {u32 plugin
// id, u32 pipeline id} when the object's pipeline has an owner plugin;
// nothing otherwise. Reading only records the ids: after the object's
// extensions are read, its reader hands them to the owning plugin's rights
// callback, which gives the object its pipeline back.
//
// The record is per thread, so a streaming-thread load and a main-thread load
// never see each other's ids.

#include <cstdint>

struct GfxPluginRegistry;
struct GfxStream;

inline constexpr std::int32_t kGfxRightsPluginId = 0x1F;

struct GfxRightsRecord {
  std::uint32_t m_u32PluginId;  // 0: none recorded
  std::uint32_t m_u32Extra;     // the pipeline id; 0 for a 4-byte payload
};

// Empties the calling thread's record (before an object's extensions).
void GfxRightsRecordClear();
GfxRightsRecord GfxRightsRecordGet();
// After an object's extensions: a recorded id goes to that plugin's rights
// callback on the object's registry; the record is cleared. Answers false
// only when a recorded id found no callback or the callback failed.
bool GfxRightsRecordApply(const GfxPluginRegistry* registry, void* object);

// The stream callbacks. Every read takes the payload: under 4 bytes fails,
// beyond 8 bytes the rest is skipped.
GfxStream* GfxAtomicRightsStreamRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset,
                                     std::int32_t size);
GfxStream* GfxAtomicRightsStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                      std::int32_t offset, std::int32_t size);
// Atomics: 8 when the atomic's pipeline has a non-zero owner plugin, else 0.
std::int32_t GfxRightsStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);
GfxStream* GfxMaterialRightsStreamRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset,
                                       std::int32_t size);
GfxStream* GfxMaterialRightsStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                        std::int32_t offset, std::int32_t size);
std::int32_t GfxMaterialRightsStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);
GfxStream* GfxWorldRightsStreamRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset,
                                    std::int32_t size);
GfxStream* GfxWorldRightsStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                     std::int32_t offset, std::int32_t size);
std::int32_t GfxWorldRightsStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);
GfxStream* GfxWorldSectorRightsStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                          std::int32_t offset, std::int32_t size);
GfxStream* GfxWorldSectorRightsStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                           std::int32_t offset, std::int32_t size);
std::int32_t GfxWorldSectorRightsStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);

// Registers the extension (no per-object data) on atomics, materials, worlds
// and world sectors; 1, or 0 when a registration fails.
std::int32_t GfxRightsPluginAttach();
