#pragma once
// The resources arena: a fixed budget of memory for instanced drawing data,
// run as a least-recently-used cache. It exists while the engine is started
// and is stepped by every presented frame (GfxRasterShowRaster).
//
// Entries sit on two lists, the recent one (used this frame) and the older one
// (used in earlier frames only), both most recently inserted first. An
// allocation that does not fit evicts from the end of the older list first,
// then from the end of the recent list. A user marks an entry used with
// GfxResourceMarkUsed (unlink, insert at the front of the recent list).

#include <cstdint>

#include "gfx/core/link.h"

struct GfxResEntry;
using GfxResEntryDestroy = void (*)(GfxResEntry* entry);

// Header of an arena entry; the caller's data follows it.
struct alignas(16) GfxResEntry {
  GfxLink m_Link;  // first, so that a link is its entry
  std::int32_t m_i32Size;  // caller's data bytes
  std::int32_t m_i32Word;  // caller's word
  GfxResEntry** m_ppOwner;  // cleared when the entry goes; may be null
  GfxResEntryDestroy m_pfnDestroy;  // may be null
};

inline void* GfxResEntryData(GfxResEntry* entry) { return entry + 1; }

// Stores the entry through owner and answers it; on failure clears *owner,
// records {1, 12} when the arena is exhausted, and answers null.
GfxResEntry* GfxResourceAlloc(std::int32_t word, GfxResEntry** owner, std::int32_t size,
                              GfxResEntryDestroy destroy);
void GfxResourceFree(GfxResEntry* entry);
void GfxResourceMarkUsed(GfxResEntry* entry);
void GfxResourcesNextFrame();
void GfxResourcesEmptyArena();

std::int32_t GfxResourcesGetBytesInUse();
std::int32_t GfxResourcesGetEvictedBytes();  // since the last frame step
