#pragma once
// Plugin registries: one per extensible object type. A plugin registers a
// block of private data; every object of that type then carries the block
// behind its own fields at a fixed offset, so the plugin reaches its data by
// adding the offset. Plugins register only while no engine is open.
//
// Offsets and sizes are rounded to kGfxPluginDataAlignment so that any plugin
// data (pointers, SSE vectors) is naturally aligned inside an object that its
// free list aligns to at least that much.

#include <cstddef>
#include <cstdint>

struct GfxStream;
struct GfxPluginRegistry;

inline constexpr std::int32_t kGfxPluginDataAlignment = 16;

// Constructor and destructor answer the object, or null on failure.
using GfxPluginConstructor = void* (*)(void* object, std::int32_t offset, std::int32_t size);
using GfxPluginDestructor = void* (*)(void* object, std::int32_t offset, std::int32_t size);
using GfxPluginCopy = void* (*)(void* destination, const void* source, std::int32_t offset, std::int32_t size);
using GfxPluginStreamRead = GfxStream* (*)(GfxStream* stream, std::int32_t length, void* object,
                                           std::int32_t offset, std::int32_t size);
using GfxPluginStreamWrite = GfxStream* (*)(GfxStream* stream, std::int32_t length, const void* object,
                                            std::int32_t offset, std::int32_t size);
using GfxPluginStreamSize = std::int32_t (*)(const void* object, std::int32_t offset, std::int32_t size);
using GfxPluginAlways = std::int32_t (*)(void* object, std::int32_t offset, std::int32_t size);
using GfxPluginRights = std::int32_t (*)(void* object, std::int32_t offset, std::int32_t size, std::uint32_t extra);

struct GfxPluginEntry {
  std::int32_t m_i32Offset;  // of the plugin data inside the object
  std::int32_t m_i32Size;    // as requested, before rounding
  std::int32_t m_i32PluginId;
  GfxPluginStreamRead m_pfnStreamRead;
  GfxPluginStreamWrite m_pfnStreamWrite;
  GfxPluginStreamSize m_pfnStreamSize;
  GfxPluginAlways m_pfnAlways;
  GfxPluginRights m_pfnRights;
  GfxPluginConstructor m_pfnConstructor;
  GfxPluginDestructor m_pfnDestructor;
  GfxPluginCopy m_pfnCopy;
  GfxPluginEntry* m_pNext;
  GfxPluginEntry* m_pPrev;
  GfxPluginRegistry* m_pRegistry;
};

struct GfxPluginRegistry {
  std::int32_t m_i32SizeOfStruct;      // base size plus every plugin's rounded block
  std::int32_t m_i32OrigSizeOfStruct;  // base size: sizeof the object's own fields
  std::int32_t m_i32MaxSizeOfStruct;   // 0: no limit
  GfxPluginEntry* m_pFirst;
  GfxPluginEntry* m_pLast;
};

constexpr GfxPluginRegistry GfxPluginRegistryMake(std::size_t baseSize, std::int32_t sizeLimit = 0) {
  return GfxPluginRegistry{static_cast<std::int32_t>(baseSize), static_cast<std::int32_t>(baseSize), sizeLimit,
                           nullptr, nullptr};
}

// Answers the data offset, or -1. An id registered already answers its first
// offset and records 0x80000017; so does any registration while an engine is
// open (answering -1). Null callbacks become do-nothing functions.
std::int32_t GfxRegistryAddPlugin(GfxPluginRegistry* registry, std::int32_t size, std::int32_t pluginId,
                                  GfxPluginConstructor constructor, GfxPluginDestructor destructor,
                                  GfxPluginCopy copy);
std::int32_t GfxRegistryGetPluginOffset(const GfxPluginRegistry* registry, std::int32_t pluginId);
GfxPluginEntry* GfxRegistryFindEntry(const GfxPluginRegistry* registry, std::int32_t pluginId);
// Constructors in registration order; when one fails, the ones before it are
// undone (destructors from its predecessor back to the first) and null answers.
const GfxPluginRegistry* GfxRegistryInitObject(const GfxPluginRegistry* registry, void* object);
// Destructors in reverse registration order.
const GfxPluginRegistry* GfxRegistryDeinitObject(const GfxPluginRegistry* registry, void* object);
// Copy callbacks in registration order.
const GfxPluginRegistry* GfxRegistryCopyObject(const GfxPluginRegistry* registry, void* destination,
                                               const void* source);

template <class T>
T* GfxPluginData(void* object, std::int32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}
