/*
 * Lets plugins reserve extra bytes at the end of a registered object type and hooks their
 * constructors, destructors and copy functions into the life of each object. Adding a plugin
 * appends an entry to the registry's doubly linked list and grows the recorded struct size; the
 * init, deinit and copy calls then walk that list. Entries come from one shared free list, which
 * must be opened before plugins are added. Closing it returns the entries and puts the registries
 * back to their original sizes.
 */
#include "gfx/core/plugin_registry.h"

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"

namespace {

GfxFreeList* g_pEntryList = nullptr;
bool g_bPooled = true;
// Without pooling the entries cannot be walked through the free list, so the
// registries that received plugins are remembered here.
GfxPluginRegistry** g_ppRegistries = nullptr;
std::int32_t g_i32RegistryCount = 0;

// Stands in for a missing constructor or destructor. It returns the object because a null result
// from a constructor would make GfxRegistryInitObject fail.
void* DoNothing(void* object, std::int32_t, std::int32_t) { return object; }
void* CopyNothing(void* destination, const void*, std::int32_t, std::int32_t) { return destination; }

// Integer division drops the remainder after the bias: with an alignment of 8, 13 becomes 20 / 8 *
// 8 = 16, while 16 stays 16.
std::int32_t RoundUpPluginSize(std::int32_t value) {
  return (value + kGfxPluginDataAlignment - 1) / kGfxPluginDataAlignment * kGfxPluginDataAlignment;
}

// Adds the registry once, however many plugins it receives, so that closing handles it a single
// time. If growing fails, the old array and count stay in use.
bool RememberRegistry(GfxPluginRegistry* registry) {
  for (std::int32_t i = 0; i < g_i32RegistryCount; ++i)
    if (g_ppRegistries[i] == registry) return true;
  auto* grown = static_cast<GfxPluginRegistry**>(
      GfxRealloc(g_ppRegistries, sizeof(GfxPluginRegistry*) * static_cast<std::size_t>(g_i32RegistryCount + 1),
                 kGfxHintEngine));
  if (grown == nullptr) return false;
  g_ppRegistries = grown;
  g_ppRegistries[g_i32RegistryCount++] = registry;
  return true;
}

void ResetRegistry(GfxPluginRegistry* registry) {
  registry->m_i32SizeOfStruct = registry->m_i32OrigSizeOfStruct;
  registry->m_pFirst = nullptr;
  registry->m_pLast = nullptr;
}

// Called for each used entry in no assumed order. The first entry met of a registry resets it,
// which nulls m_pFirst, so its later entries skip the reset. The list links are not needed here.
void ReleasePooledEntry(void* entry, void*) {
  auto* plugin = static_cast<GfxPluginEntry*>(entry);
  GfxPluginRegistry* registry = plugin->m_pRegistry;
  if (registry != nullptr && registry->m_pFirst != nullptr) ResetRegistry(registry);
  GfxEngineFreeListFree(g_pEntryList, entry);
}

}  // namespace

std::int32_t GfxRegistryAddPlugin(GfxPluginRegistry* registry, std::int32_t size, std::int32_t pluginId,
                                  GfxPluginConstructor constructor, GfxPluginDestructor destructor,
                                  GfxPluginCopy copy) {
  if (g_pEntryList == nullptr || registry == nullptr || size < 0) return -1;
  // Plugins must be added before the engine opens, since each one changes the struct size and
  // objects made earlier would lack its bytes.
  if (GfxEngineGetOpenCount() > 0) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorPluginRefused);
    return -1;
  }
  if (!g_bPooled && !RememberRegistry(registry)) return -1;
  // A repeated id records an error yet still answers the offset of the first registration; the new
  // size and callbacks are ignored.
  if (const GfxPluginEntry* existing = GfxRegistryFindEntry(registry, pluginId)) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorPluginRefused);
    return existing->m_i32Offset;
  }
  // Both the start and the length are aligned. With an alignment of 8, a struct of 20 bytes and a
  // plugin of 10 give offset 24 and a new size of 24 + 16 = 40.
  const std::int32_t offset = RoundUpPluginSize(registry->m_i32SizeOfStruct);
  const std::int32_t newSize = offset + RoundUpPluginSize(size);
  // A maximum of 0 means no limit; reaching the maximum exactly is allowed. Nothing has been
  // linked yet, so returning here leaves the sizes and list unchanged.
  if (registry->m_i32MaxSizeOfStruct != 0 && registry->m_i32MaxSizeOfStruct < newSize) return -1;

  auto* entry = static_cast<GfxPluginEntry*>(GfxEngineFreeListAlloc(g_pEntryList, kGfxHintEngine));
  if (entry == nullptr) return -1;
  *entry = GfxPluginEntry{};
  entry->m_i32Offset = offset;
  // Callbacks are later given this requested size, not the rounded one.
  entry->m_i32Size = size;
  entry->m_i32PluginId = pluginId;
  entry->m_pfnConstructor = constructor != nullptr ? constructor : DoNothing;
  entry->m_pfnDestructor = destructor != nullptr ? destructor : DoNothing;
  entry->m_pfnCopy = copy != nullptr ? copy : CopyNothing;
  entry->m_pRegistry = registry;
  entry->m_pPrev = registry->m_pLast;
  if (registry->m_pLast != nullptr)
    registry->m_pLast->m_pNext = entry;
  else
    registry->m_pFirst = entry;
  // Appending keeps the list in order of rising offsets, which the construction and destruction
  // order rests on.
  registry->m_pLast = entry;
  registry->m_i32SizeOfStruct = newSize;
  return offset;
}

GfxPluginEntry* GfxRegistryFindEntry(const GfxPluginRegistry* registry, std::int32_t pluginId) {
  if (registry == nullptr) return nullptr;
  for (GfxPluginEntry* entry = registry->m_pFirst; entry != nullptr; entry = entry->m_pNext)
    if (entry->m_i32PluginId == pluginId) return entry;
  return nullptr;
}

// -1 marks an unknown plugin, as 0 could be a real offset.
std::int32_t GfxRegistryGetPluginOffset(const GfxPluginRegistry* registry, std::int32_t pluginId) {
  const GfxPluginEntry* entry = GfxRegistryFindEntry(registry, pluginId);
  return entry != nullptr ? entry->m_i32Offset : -1;
}

// Constructs in order of registration. When one constructor answers null, the plugins before it
// are destroyed in reverse and null is returned; the failing plugin's own destructor is not
// called, so it must clean up after itself.
const GfxPluginRegistry* GfxRegistryInitObject(const GfxPluginRegistry* registry, void* object) {
  for (GfxPluginEntry* entry = registry->m_pFirst; entry != nullptr; entry = entry->m_pNext) {
    if (entry->m_pfnConstructor(object, entry->m_i32Offset, entry->m_i32Size) != nullptr) continue;
    for (GfxPluginEntry* undo = entry->m_pPrev; undo != nullptr; undo = undo->m_pPrev)
      undo->m_pfnDestructor(object, undo->m_i32Offset, undo->m_i32Size);
    return nullptr;
  }
  return registry;
}

// Runs backwards, so a plugin may still use the data of those registered before it while it is
// torn down.
const GfxPluginRegistry* GfxRegistryDeinitObject(const GfxPluginRegistry* registry, void* object) {
  for (GfxPluginEntry* entry = registry->m_pLast; entry != nullptr; entry = entry->m_pPrev)
    entry->m_pfnDestructor(object, entry->m_i32Offset, entry->m_i32Size);
  return registry;
}

// Copy results are not checked; every plugin is called even if an earlier one answers null.
const GfxPluginRegistry* GfxRegistryCopyObject(const GfxPluginRegistry* registry, void* destination,
                                               const void* source) {
  for (GfxPluginEntry* entry = registry->m_pFirst; entry != nullptr; entry = entry->m_pNext)
    entry->m_pfnCopy(destination, source, entry->m_i32Offset, entry->m_i32Size);
  return registry;
}

namespace gfx::detail {

bool OpenPluginRegistry(bool pooled) {
  // A second open fails without touching the mode, because closing must release entries the way
  // they were tracked.
  if (g_pEntryList != nullptr) return false;
  g_bPooled = pooled;
  g_pEntryList = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(GfxPluginEntry)), 64, 0, kGfxHintEngine);
  return g_pEntryList != nullptr;
}

void ClosePluginRegistry() {
  if (g_pEntryList == nullptr) return;
  if (g_bPooled) {
    GfxFreeListForAllUsed(g_pEntryList, ReleasePooledEntry, nullptr);
  } else {
    for (std::int32_t i = 0; i < g_i32RegistryCount; ++i) {
      GfxPluginRegistry* registry = g_ppRegistries[i];
      GfxPluginEntry* entry = registry->m_pFirst;
      while (entry != nullptr) {
        // The link is read first, since the entry's memory may not be used once it is freed.
        GfxPluginEntry* next = entry->m_pNext;
        GfxEngineFreeListFree(g_pEntryList, entry);
        entry = next;
      }
      ResetRegistry(registry);
    }
    GfxFree(g_ppRegistries);
    g_ppRegistries = nullptr;
    g_i32RegistryCount = 0;
  }
  // Comes after the registries are reset, so none keeps pointers into the destroyed list.
  GfxFreeListDestroy(g_pEntryList);
  g_pEntryList = nullptr;
}

bool PluginRegistryIsOpen() { return g_pEntryList != nullptr; }

}  // namespace gfx::detail
