/*
 * Routes the engine's allocations through a table of four functions kept in the engine globals,
 * and manages the free lists that live alongside it. GfxMemoryOpen installs the table, then
 * creates the record list and the small-record list; GfxMemoryClose takes the lists down again. A
 * block should be released through the same table that supplied it, so the table must not change
 * while blocks are outstanding.
 */
#include "gfx/core/memory.h"

#include <cstdlib>

#include "gfx/core/detail/engine_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/free_list.h"

namespace {

// The C runtime has no use for the hint, so these adapters drop it.
void* RuntimeAlloc(std::size_t size, std::uint32_t) { return std::malloc(size); }
void RuntimeFree(void* memory) { std::free(memory); }
void* RuntimeRealloc(void* memory, std::size_t size, std::uint32_t) { return std::realloc(memory, size); }
void* RuntimeCalloc(std::size_t count, std::size_t size, std::uint32_t) { return std::calloc(count, size); }

constexpr GfxMemoryFunctions kRuntimeFunctions = {RuntimeAlloc, RuntimeFree, RuntimeRealloc, RuntimeCalloc};

GfxFreeList g_smallRecordStorage;
GfxFreeList* g_pSmallRecords = nullptr;
bool g_bOpen = false;

}  // namespace

// Points at the live table: a write through it affects the next allocation.
GfxMemoryFunctions* GfxEngineGetMemoryFunctions() { return &GfxEngineGetGlobals()->m_Memory; }

void GfxFree(void* memory) { GfxEngineGetGlobals()->m_Memory.m_pfnFree(memory); }

void* GfxMalloc(std::size_t size, std::uint32_t hint) { return GfxEngineGetGlobals()->m_Memory.m_pfnAlloc(size, hint); }

void* GfxRealloc(void* memory, std::size_t size, std::uint32_t hint) {
  return GfxEngineGetGlobals()->m_Memory.m_pfnRealloc(memory, size, hint);
}

void* GfxCalloc(std::size_t count, std::size_t size, std::uint32_t hint) {
  return GfxEngineGetGlobals()->m_Memory.m_pfnCalloc(count, size, hint);
}

std::int32_t GfxMemoryOpen(const GfxMemoryFunctions* functions) {
  // A second open fails and leaves the installed table as it is.
  if (g_bOpen) return 0;
  GfxMemoryFunctions chosen = kRuntimeFunctions;
  if (functions != nullptr) {
    // A partial table would crash the first caller that reaches the missing
    // entry; it is refused instead.
    if (!functions->m_pfnAlloc || !functions->m_pfnFree || !functions->m_pfnRealloc || !functions->m_pfnCalloc)
      return 0;
    chosen = *functions;
  }
  // The table is copied in before the lists are created, so allocations made through it during
  // their creation already use the chosen functions.
  GfxEngineGetGlobals()->m_Memory = chosen;

  GfxFreeList* records = gfx::detail::CreateRecordList(kGfxHintEngine);
  GfxFreeList* small = records != nullptr
                           ? GfxFreeListCreatePreallocated(static_cast<std::int32_t>(kGfxSmallRecordSize), 256, 0, 0,
                                                           &g_smallRecordStorage, kGfxHintEngine)
                           : nullptr;
  if (small == nullptr) {
    // Also reached when the record list itself could not be created. The open flag stays false, so
    // a later open may try again.
    gfx::detail::DestroyRecordList();
    return 0;
  }
  g_pSmallRecords = small;
  g_bOpen = true;
  return 1;
}

void GfxMemoryClose() {
  if (!g_bOpen) return;
  // The small-record list goes first, while the record list still exists; the record list goes
  // last, after the remaining free lists.
  GfxFreeListDestroy(g_pSmallRecords);
  g_pSmallRecords = nullptr;
  gfx::detail::DestroyAllFreeLists();
  gfx::detail::DestroyRecordList();
  g_bOpen = false;
}

bool GfxMemoryIsOpen() { return g_bOpen; }

// Null whenever the module is not open.
GfxFreeList* GfxMemorySmallRecordList() { return g_pSmallRecords; }
