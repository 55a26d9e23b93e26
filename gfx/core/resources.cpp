/*
 * Hands out variable-sized blocks from one fixed arena and drops the least recently used ones when
 * a request does not fit. New and re-used entries enter the front of the recent list; the frame
 * step swaps the roles of the two lists, so entries not touched since then are evicted first. The
 * state lives in the engine's module data and is reachable only between ResourcesModuleOpen and
 * ResourcesModuleClose; outside that span the public functions do nothing or answer null or 0.
 * Removal always goes through Release, which keeps owner pointers and the byte count in step with
 * the lists.
 */
#include "gfx/core/resources.h"

#include <cstring>

#include "gfx/core/detail/engine_heap.h"
#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"

namespace {

struct ResourcesModule {
  std::int32_t m_i32ArenaSize;
  // Sum of the callers' sizes only. Entry headers are left out, so this never shows how full the
  // arena really is.
  std::int32_t m_i32BytesInUse;
  std::int32_t m_i32Evicted;  // since the last frame step
  void* m_pArena;  // null when the size is 0
  gfx::detail::Heap* m_pHeap;
  GfxLink m_ListA;
  GfxLink m_ListB;
  // These two point at m_ListA and m_ListB, one each. The frame step exchanges the pointers, so
  // neither list has a fixed role.
  GfxLink* m_pOlder;
  GfxLink* m_pRecent;
};

constexpr std::uint32_t kHintArena = GfxMemoryHint(4, kGfxModuleResources);

std::int32_t g_i32ResourcesOffset = -1;
bool g_bResourcesOpen = false;

ResourcesModule* TheResourcesModule() {
  return g_bResourcesOpen ? GfxEngineModuleData<ResourcesModule>(g_i32ResourcesOffset) : nullptr;
}

// Works because m_Link is the first member. Never pass a list head, which has no entry around it.
GfxResEntry* EntryOf(GfxLink* link) { return reinterpret_cast<GfxResEntry*>(link); }

// Destroy callback, owner cleared, unlinked, heap block freed.
void Release(ResourcesModule* module, GfxResEntry* entry) {
  // The callback runs first, while the entry is still linked and its data intact. It must not call
  // GfxResourceFree on this same entry, as that would enter Release again before the unlink.
  if (entry->m_pfnDestroy != nullptr) entry->m_pfnDestroy(entry);
  if (entry->m_ppOwner != nullptr) *entry->m_ppOwner = nullptr;
  GfxLinkRemove(&entry->m_Link);
  module->m_i32BytesInUse -= entry->m_i32Size;
  gfx::detail::HeapFree(entry);
}

// Reads the head afresh each turn, because Release unlinks the entry and its callback may release
// others too.
void EmptyList(ResourcesModule* module, GfxLink* list) {
  while (!GfxLinkIsEmpty(list)) Release(module, EntryOf(list->m_pNext));
}

void Empty(ResourcesModule* module) {
  EmptyList(module, &module->m_ListA);
  EmptyList(module, &module->m_ListB);
  module->m_i32Evicted = 0;
}

}  // namespace

namespace gfx::detail {

std::int32_t ResourcesModuleDataSize() { return static_cast<std::int32_t>(sizeof(ResourcesModule)); }
void SetResourcesModuleOffset(std::int32_t offset) { g_i32ResourcesOffset = offset; }

void* ResourcesModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<ResourcesModule>(object, offset);
  std::memset(static_cast<void*>(module), 0, sizeof(ResourcesModule));
  GfxLinkInitHead(&module->m_ListA);
  GfxLinkInitHead(&module->m_ListB);
  module->m_pOlder = &module->m_ListB;
  module->m_pRecent = &module->m_ListA;
  const std::int32_t size = static_cast<GfxEngineGlobals*>(object)->m_i32ResourcesArenaSize;
  // With size 0 the open still succeeds, but m_pHeap stays null and each allocation is refused.
  if (size > 0) {
    module->m_pArena = GfxMalloc(static_cast<std::size_t>(size), kHintArena);
    if (module->m_pArena == nullptr) {
      GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorOutOfMemory);
      return nullptr;
    }
    module->m_pHeap = HeapCreate(module->m_pArena, static_cast<std::size_t>(size));
    if (module->m_pHeap == nullptr) {
      GfxFree(module->m_pArena);
      module->m_pArena = nullptr;
      GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorArenaExhausted);
      return nullptr;
    }
    module->m_i32ArenaSize = size;
  }
  // Set last, so that after a failed open the public functions still find no module.
  g_bResourcesOpen = true;
  return object;
}

void* ResourcesModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<ResourcesModule>(object, offset);
  // Must come before the arena is freed: the entries and their links lie inside it, and the
  // callbacks still need them.
  Empty(module);
  GfxFree(module->m_pArena);
  module->m_pArena = nullptr;
  module->m_pHeap = nullptr;
  g_bResourcesOpen = false;
  return object;
}

}  // namespace gfx::detail

GfxResEntry* GfxResourceAlloc(std::int32_t word, GfxResEntry** owner, std::int32_t size,
                              GfxResEntryDestroy destroy) {
  ResourcesModule* module = TheResourcesModule();
  // Without an arena (engine not started, or size 0) there is nothing to
  // allocate from; the request fails like an exhausted arena.
  if (module == nullptr || module->m_pHeap == nullptr || size < 0) {
    if (owner != nullptr) *owner = nullptr;
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorArenaExhausted);
    return nullptr;
  }
  // Each failed turn evicts one entry, so the loop ends with a block or with both lists empty. A
  // request larger than the whole arena therefore flushes the cache before it fails.
  for (;;) {
    void* memory = gfx::detail::HeapAlloc(module->m_pHeap, sizeof(GfxResEntry) + static_cast<std::size_t>(size));
    if (memory != nullptr) {
      auto* entry = static_cast<GfxResEntry*>(memory);
      GfxLinkInsertFront(module->m_pRecent, &entry->m_Link);
      entry->m_i32Size = size;
      entry->m_i32Word = word;
      entry->m_ppOwner = owner;
      entry->m_pfnDestroy = destroy;
      module->m_i32BytesInUse += size;
      if (owner != nullptr) *owner = entry;
      return entry;
    }
    GfxLink* victims = !GfxLinkIsEmpty(module->m_pOlder) ? module->m_pOlder : module->m_pRecent;
    if (GfxLinkIsEmpty(victims)) {
      if (owner != nullptr) *owner = nullptr;
      GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorArenaExhausted);
      return nullptr;
    }
    // The head's previous link is the tail, the entry inserted longest ago.
    GfxResEntry* victim = EntryOf(victims->m_pPrev);
    // Counted before Release, which frees the memory the size is read from.
    module->m_i32Evicted += victim->m_i32Size;
    Release(module, victim);
  }
}

void GfxResourceFree(GfxResEntry* entry) {
  ResourcesModule* module = TheResourcesModule();
  if (module == nullptr || entry == nullptr) return;
  Release(module, entry);
}

void GfxResourceMarkUsed(GfxResEntry* entry) {
  ResourcesModule* module = TheResourcesModule();
  if (module == nullptr || entry == nullptr) return;
  GfxLinkRemove(&entry->m_Link);
  GfxLinkInsertFront(module->m_pRecent, &entry->m_Link);
}

void GfxResourcesNextFrame() {
  ResourcesModule* module = TheResourcesModule();
  if (module == nullptr) return;
  GfxLink* older = module->m_pOlder;
  GfxLink* recent = module->m_pRecent;
  if (!GfxLinkIsEmpty(older)) {
    // Splice the whole older list behind the recent list's entries.
    GfxLink* first = older->m_pNext;
    GfxLink* last = older->m_pPrev;
    // recent->m_pPrev is the old tail and is needed twice here, so it is overwritten only in the
    // last of these four steps.
    first->m_pPrev = recent->m_pPrev;
    recent->m_pPrev->m_pNext = first;
    last->m_pNext = recent;
    recent->m_pPrev = last;
    // The head still points at the moved entries and must be made empty before it serves as the
    // new recent list.
    GfxLinkInitHead(older);
  }
  // With recent R1 R2 and older O1 O2, the splice gives R1 R2 O1 O2, which now becomes the older
  // list. The next eviction takes O2, and the recent list starts the frame empty.
  module->m_pOlder = recent;
  module->m_pRecent = older;
  module->m_i32Evicted = 0;
}

void GfxResourcesEmptyArena() {
  if (ResourcesModule* module = TheResourcesModule()) Empty(module);
}

std::int32_t GfxResourcesGetBytesInUse() {
  const ResourcesModule* module = TheResourcesModule();
  return module != nullptr ? module->m_i32BytesInUse : 0;
}

std::int32_t GfxResourcesGetEvictedBytes() {
  const ResourcesModule* module = TheResourcesModule();
  return module != nullptr ? module->m_i32Evicted : 0;
}
